// The canvas view: an OpenGL widget that shows one PPImage (normally the facade's multi-frame
// display image) at a zoom, centred where it is smaller than the view and scrollable where it
// is larger, and hands the mouse to an editing tool. All geometry is in device pixels: Qt's
// logical positions are multiplied by devicePixelRatioF, so zoom 1 is one image pixel per
// screen pixel on any screen.
//
// Input: a drag goes to the tool (PPMoveTool pans); the wheel scrolls 24 pixels a line, a
// touchpad's pixel deltas as they come; Ctrl+= and Ctrl+- zoom by 1.2 and 0.8; the arrow keys
// scroll at 1500 pixels a second; a pinch zooms (within PPViewGeometry's limits, 0.01 to 64).
// While a button is down or keys scroll the view draws in low quality (no supersampling).
//
// Textures: the view keeps the tiles of every image it has drawn (each frame of a multi-frame
// image keeps its own, so switching frames uploads nothing) for as long as the image lives and
// keeps its buffer; a released image's textures go at the next paint or with the view.
//
// The context is a compatibility profile with the deprecated (fixed-function) calls. Without
// them the view draws its background only and logs why once.
#pragma once

#include "canvas/pp_editing_tool.h"
#include "canvas/pp_image.h"
#include "canvas/pp_view_geometry.h"

#include <QColor>
#include <QOpenGLWidget>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class PPTileImage;
class PPTileTextures;
class QOpenGLFunctions_2_1;

// Colours on the current context (for tools and overlays): the drawing colour, the same with
// another alpha, and the clear colour.
void PPGLSetColor(QOpenGLFunctions_2_1& gl, const QColor& colour);
void PPGLSetColorWithAlpha(QOpenGLFunctions_2_1& gl, const QColor& colour, float alpha);
void PPGLSetClearColor(QOpenGLFunctions_2_1& gl, const QColor& colour);
// Projection and viewport in view pixels: (0, 0) the top-left corner, y down.
void PPGLViewPixels(QOpenGLFunctions_2_1& gl, MInt32 width, MInt32 height);

// Routes the engines' main-thread notices through Qt's event loop. The application calls it at
// start-up, before anything can post; every canvas view calls it too (only the first call counts).
void InstallQtMainThreadDispatcher();

class PPImageView : public QOpenGLWidget {
    Q_OBJECT

public:
    explicit PPImageView(QWidget* parent = nullptr);
    ~PPImageView() override;

    // ---- What is shown.
    // Shows `image` (null: nothing) and listens to its notices. The zoom is kept; call
    // zoomToFit or zoom to choose one for a new photo.
    void setImage(std::shared_ptr<PPImage> image);
    const std::shared_ptr<PPImage>& image() const { return image_; }
    // Lets go of the image but keeps its last frame on screen: the view draws nothing new (paint
    // requests are dropped) until the next setImage, so the image's memory can go while the view
    // still shows it. A resize meanwhile shows the background.
    void releaseImageKeepingFrame();
    bool keepingFrame() const { return keepingFrame_; }
    // Takes the tool: the old one gets end(), the new one begin().
    void setTool(std::unique_ptr<PPEditingTool> tool);
    PPEditingTool* tool() const { return tool_.get(); }
    // The colour around the image (the panel's work area); opaque black by default.
    void setBackgroundColor(const QColor& colour);
    QColor backgroundColor() const { return background_; }
    // The 16 x 16 resize grip in the bottom-right corner; its 15 x 15 corner is not part of the
    // active area.
    void setDrawResizeCorner(bool draw);
    // Hide the cursor 2 s after the pointer stops over the view.
    void setCursorShouldHide(bool hide);
    // Use power-of-two 2-D textures even where rectangle textures exist (takes effect for
    // images drawn afterwards).
    void setForce2DTextures(bool force);
    // The clock for key scrolling, in seconds; the steady clock by default.
    void setClock(std::function<double()> seconds);

    // ---- Zoom and position (device pixels).
    void zoom(double z);
    void zoomToActual();
    void zoomToFit();
    double zoomValue() const { return geometry_.zoomValue(); }
    bool isFitin() const { return geometry_.isFitin(); }
    PPRect imageRect() const { return geometry_.imageRect(); }
    PPPoint focusPoint() const { return geometry_.focus(); }
    void setFocusPoint(PPPoint point);
    const PPViewGeometry& viewGeometry() const { return geometry_; }
    std::optional<PPImageMatrix> imageToViewTransformMatrix() const { return geometry_.imageToViewTransformMatrix(); }
    std::optional<PPImageMatrix> viewToImageTransformMatrix() const { return geometry_.viewToImageTransformMatrix(); }
    bool lowQuality() const { return lowQuality_; }

    // ---- Redrawing.
    void invalidate();
    void invalidateImageAndTool();
    // Replays the pointer's current place to the tool (a drag while a button is down).
    void invalidateTool();

    // ---- Diagnostics.
    // Texture uploads made so far (whole tiles or row bands).
    MUInt64 uploadCount() const { return uploads_; }
    // Below 1:1 the view draws a copy of the image reduced on the CPU (the default); off, it
    // uploads the whole image and supersamples it, as a reference to compare with.
    void setReducedCopies(bool on) {
        reducedCopies_ = on;
        invalidate();
    }
    // Texture sets held (one per image drawn and still alive with the same buffer).
    MInt32 textureSetCount() const { return MInt32(textures_.size()); }
    // glGetError after the last paint (0 when clean).
    MUInt32 lastGLError() const { return lastError_; }
    // False when the context lacks the fixed-function calls (the view then shows its background).
    bool canDraw() const { return gl_ != nullptr; }

signals:
    void imageDidChange();
    void imageSizeDidChange();
    void imagePropertiesDidChange();

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    void paintEvent(QPaintEvent* event) override;
    // Drawn after the tool and before the grip, in view pixels over the drawing area.
    virtual void drawOverlay(QOpenGLFunctions_2_1& gl);
    QOpenGLFunctions_2_1* gl() const { return gl_; }

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    PPPoint toDevice(QPointF logical) const;
    PPPoint relativeTo(PPPoint point);
    void pressAt(PPPoint point, bool doubleClick);
    bool* arrowFlag(int key);  // the held flag of an arrow key, null for other keys
    void onImageChange(PPImageChange change);
    void syncImageSize();
    void afterResize();
    void updateCursorForMousePosition(PPPoint point);
    void startScrolling();
    void stopScrolling();
    void scrollStep();
    void releaseTextures(bool all);
    PPTileTextures* texturesFor(const std::shared_ptr<PPTileImage>& frame);
    void drawGrip(QOpenGLFunctions_2_1& gl);

    std::shared_ptr<PPImage> image_;
    MInt32 listener_ = 0;
    std::unique_ptr<PPEditingTool> tool_;
    PPViewGeometry geometry_;
    QColor background_{Qt::black};
    bool drawResize_ = false;
    bool hideCursor_ = false;
    bool force2D_ = false;
    bool lowQuality_ = false;
    bool reducedCopies_ = true;
    bool keepingFrame_ = false;  // see releaseImageKeepingFrame
    bool inside_ = false;
    bool clicking_ = false;
    bool up_ = false, down_ = false, left_ = false, right_ = false;
    double prevTime_ = 0;
    std::function<double()> clock_;
    PPPoint lastPoint_;
    QTimer scrollTimer_;
    QTimer hideTimer_;

    QOpenGLFunctions_2_1* gl_ = nullptr;
    bool rectangleTextures_ = false;
    MInt32 maxTextureSize_ = 0, maxRectangleSize_ = 0, textureUnits_ = 1;
    MUInt32 gripTexture_ = 0;
    std::vector<std::unique_ptr<PPTileTextures>> textures_;
    MUInt64 uploads_ = 0;
    MUInt32 lastError_ = 0;
    bool warnedUnsupported_ = false;
};
