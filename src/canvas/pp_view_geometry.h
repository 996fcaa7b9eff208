// The canvas view's geometry, without the widget: the view size, the zoomed image size, the
// scroll offset and the zoom, all in device pixels (zoom 1 is one image pixel per screen pixel).
// The image is centred on an axis where it is smaller than the view and scrolls where it is
// larger; the offset is the zoomed-image pixel at the view's top-left corner.
//
// The zoom stays within [kMinZoom, kMaxZoom]; requests that are not finite or not positive
// are ignored, and zoomed sizes are computed in 64 bits.
#pragma once

#include "canvas/pp_geometry.h"

#include <cstdint>
#include <optional>

class PPViewGeometry {
public:
    static constexpr double kMinZoom = 0.01;
    static constexpr double kMaxZoom = 64.0;
    static constexpr double kLinePixels = 24;         // one wheel line
    static constexpr double kKeyScrollSpeed = 1500;   // pixels per second while an arrow is held
    static constexpr MInt32 kGripSize = 16;           // the resize grip, drawn in the corner
    static constexpr MInt32 kGripActiveSize = 15;     // the corner that counts as outside

    // The view's size; the image point at the centre stays there. Negative sizes count as 0.
    void setViewSize(MInt32 width, MInt32 height);
    MInt32 width() const { return width_; }
    MInt32 height() const { return height_; }

    // The displayed size of the image shown (0 x 0: no image). Keeps the zoomed size; call a
    // zoom afterwards to apply it.
    void setImageSize(MInt32 width, MInt32 height);
    bool hasImage() const { return imageWidth_ > 0 && imageHeight_ > 0; }
    MInt32 imageWidth() const { return imageWidth_; }
    MInt32 imageHeight() const { return imageHeight_; }

    // ---- Zoom. Each returns true when something changed (the view then redraws).
    // Zoomed size = the image size times z, rounded; the same image point stays centred.
    bool zoom(double z);
    bool zoomToActual() { return zoom(1.0); }
    // The largest zoom showing the whole image (capped at the limits); remembered as a fit.
    bool zoomToFit();
    // The current zoom times `factor` (Ctrl+= is 1.2, Ctrl+- is 0.8).
    bool zoomBy(double factor);
    // A pinch: the zoom times (magnification + 1).
    bool magnify(double magnification) { return zoomBy(magnification + 1.0); }
    double zoomValue() const { return zoomValue_; }
    bool isFitin() const { return isFitin_; }

    // The zoomed size in view pixels, set directly (the zoom value stays); keeps the centred
    // image point. An old size of 0 leaves the offset at (0, 0).
    void setZoomedSize(std::int64_t width, std::int64_t height);
    std::int64_t zoomedWidth() const { return imgwidth_; }
    std::int64_t zoomedHeight() const { return imgheight_; }

    // ---- Position.
    std::int64_t x() const { return x_; }
    std::int64_t y() const { return y_; }
    // The zoomed image's rectangle in the view; the zero rectangle without an image.
    PPRect imageRect() const;
    // The zoomed-image point at the view's centre.
    PPPoint focus() const;
    // Puts `point` (zoomed-image pixels) at the centre as far as the clamping allows; true when
    // the offset changed.
    bool setFocus(PPPoint point);
    // Keeps the offset within the zoomed image.
    void clampCoords();
    // A wheel turn in lines (one notch is one line) and a touchpad's movement in pixels; a
    // positive delta scrolls towards the image's top-left. True when the offset changed.
    bool scrollLines(double dx, double dy) { return scrollPixels(dx * kLinePixels, dy * kLinePixels); }
    bool scrollPixels(double dx, double dy);
    // Arrow-key scrolling for `seconds` since the last step, at kKeyScrollSpeed.
    bool scrollKeys(bool left, bool right, bool up, bool down, double seconds);

    // Displayed image pixels to view pixels and back; nothing without an image or with an
    // empty zoomed size.
    std::optional<PPImageMatrix> imageToViewTransformMatrix() const;
    std::optional<PPImageMatrix> viewToImageTransformMatrix() const;
    // The view's active area: the whole view, less the grip's corner when the grip is shown.
    bool insideActiveArea(PPPoint viewPoint, bool gripShown) const;

private:
    bool setOffset(std::int64_t x, std::int64_t y);

    MInt32 width_ = 0, height_ = 0;
    MInt32 imageWidth_ = 0, imageHeight_ = 0;
    std::int64_t imgwidth_ = 0, imgheight_ = 0;
    std::int64_t x_ = 0, y_ = 0;
    double zoomValue_ = 1.0;
    bool isFitin_ = false;
};
