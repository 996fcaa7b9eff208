/*
 * Keeps the view size, the image size, the zoomed image size and the scroll offset, and derives
 * the image's place in the view from them. Resizing the view and zooming both keep the focus (the
 * view centre in zoomed-image pixels) over the same image point, then clamp the offset. Along an
 * axis where the zoomed image is smaller than the view, the image is centred and the offset
 * ignored. The matrices map between raw image pixels and the image's rectangle in the view.
 */
#include "canvas/pp_view_geometry.h"

#include <algorithm>
#include <cmath>

namespace {

// Whole pixels toward zero, within what an offset can ever need.
std::int64_t truncPixels(double v) {
    // Clamping to 2^52 keeps the conversion to a 64-bit integer defined; non-finite input gives 0.
    constexpr double kLimit = 0x1p52;
    if (!std::isfinite(v)) return 0;
    return std::int64_t(std::trunc(std::clamp(v, -kLimit, kLimit)));
}

}  // namespace

void PPViewGeometry::setViewSize(MInt32 width, MInt32 height) {
    const PPPoint f = focus();
    // Negative sizes count as 0; the old focus is then set again against the new size.
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    setFocus(f);
}

void PPViewGeometry::setImageSize(MInt32 width, MInt32 height) {
    // Changes neither the zoomed size nor the offset; those follow on the next zoom.
    imageWidth_ = std::max(width, 0);
    imageHeight_ = std::max(height, 0);
}

bool PPViewGeometry::zoom(double z) {
    if (!hasImage() || !std::isfinite(z) || z <= 0) return false;
    z = std::clamp(z, kMinZoom, kMaxZoom);
    // Rounds half up, with at least 1 pixel. E.g. 1000 at zoom 0.3333 gives 333.
    const auto zoomed = [z](MInt32 side) { return std::max<std::int64_t>(std::int64_t(std::floor(side * z + 0.5)), 1); };
    const bool changed = z != zoomValue_ || isFitin_ || zoomed(imageWidth_) != imgwidth_ || zoomed(imageHeight_) != imgheight_;
    setZoomedSize(zoomed(imageWidth_), zoomed(imageHeight_));
    zoomValue_ = z;
    isFitin_ = false;
    return changed;
}

bool PPViewGeometry::zoomToFit() {
    if (!hasImage()) return false;
    // The smaller ratio fits both sides. A view of zero size gives 0, which falls back to
    // kMinZoom.
    const double z = std::min(double(width_) / imageWidth_, double(height_) / imageHeight_);
    const bool changed = zoom(z > 0 ? z : kMinZoom);
    const bool wasFit = isFitin_;
    isFitin_ = true;
    // Turning on fit mode counts as a change even when the size stays the same.
    return changed || !wasFit;
}

bool PPViewGeometry::zoomBy(double factor) { return zoom(zoomValue_ * factor); }

void PPViewGeometry::setZoomedSize(std::int64_t width, std::int64_t height) {
    const PPPoint f = focus();
    const std::int64_t oldWidth = imgwidth_, oldHeight = imgheight_;
    imgwidth_ = std::max<std::int64_t>(width, 0);
    imgheight_ = std::max<std::int64_t>(height, 0);
    // Coming from an empty zoomed size, there is no old focus to scale, so the offset starts at
    // the top-left.
    if (oldWidth == 0 || oldHeight == 0) {
        x_ = y_ = 0;
        clampCoords();
        return;
    }
    // The focus scales with the size. E.g. focus 500 at width 1000 becomes 1000 at width 2000,
    // keeping the same image point centred.
    setFocus({float(double(f.x) * double(imgwidth_) / double(oldWidth)),
              float(double(f.y) * double(imgheight_) / double(oldHeight))});
}

PPRect PPViewGeometry::imageRect() const {
    if (!hasImage()) return {};
    // Integer division centres a smaller image, with an odd gap rounded down; otherwise the image
    // is moved by the offset.
    const double rx = imgwidth_ < width_ ? double((width_ - imgwidth_) / 2) : -double(x_);
    const double ry = imgheight_ < height_ ? double((height_ - imgheight_) / 2) : -double(y_);
    return {float(rx), float(ry), float(imgwidth_), float(imgheight_)};
}

PPPoint PPViewGeometry::focus() const {
    return {float(width_ / 2 + (imgwidth_ < width_ ? 0 : x_)), float(height_ / 2 + (imgheight_ < height_ ? 0 : y_))};
}

bool PPViewGeometry::setFocus(PPPoint point) {
    return setOffset(truncPixels(double(point.x) - width_ / 2), truncPixels(double(point.y) - height_ / 2));
}

bool PPViewGeometry::setOffset(std::int64_t x, std::int64_t y) {
    const std::int64_t oldX = x_, oldY = y_;
    x_ = x;
    y_ = y;
    clampCoords();
    return x_ != oldX || y_ != oldY;
}

void PPViewGeometry::clampCoords() {
    // The offset stays in 0 .. zoomed size - view size; the max comes last, so an image smaller
    // than the view gets 0.
    x_ = std::max<std::int64_t>(std::min(x_, imgwidth_ - width_), 0);
    y_ = std::max<std::int64_t>(std::min(y_, imgheight_ - height_), 0);
}

bool PPViewGeometry::scrollPixels(double dx, double dy) {
    // Moving the content by +dx moves the offset by -dx.
    return setOffset(truncPixels(double(x_) - dx), truncPixels(double(y_) - dy));
}

bool PPViewGeometry::scrollKeys(bool left, bool right, bool up, bool down, double seconds) {
    // The step is the elapsed time times the speed; opposite keys held together cancel.
    const std::int64_t step = truncPixels(std::max(seconds, 0.0) * kKeyScrollSpeed);
    std::int64_t x = x_, y = y_;
    if (left) x -= step;
    if (right) x += step;
    if (up) y -= step;
    if (down) y += step;
    return setOffset(x, y);
}

std::optional<PPImageMatrix> PPViewGeometry::imageToViewTransformMatrix() const {
    if (!hasImage() || imgwidth_ <= 0 || imgheight_ <= 0) return std::nullopt;
    // Maps the unzoomed image size onto the image's rectangle in the view.
    return PP_TransformRectToRectMatrix({0, 0, float(imageWidth_), float(imageHeight_)}, imageRect());
}

std::optional<PPImageMatrix> PPViewGeometry::viewToImageTransformMatrix() const {
    const auto forward = imageToViewTransformMatrix();
    PPImageMatrix inverse;
    if (!forward || !PP_InverseMatrixChecked(*forward, inverse)) return std::nullopt;
    return inverse;
}

bool PPViewGeometry::insideActiveArea(PPPoint p, bool gripShown) const {
    if (!(p.x >= 0 && p.y >= 0 && p.x < float(width_) && p.y < float(height_))) return false;
    // The grip is a kGripActiveSize square at the bottom-right corner; it is excluded only while
    // shown.
    const bool inGrip = p.x >= float(width_ - kGripActiveSize) && p.y >= float(height_ - kGripActiveSize);
    return !(gripShown && inGrip);
}
