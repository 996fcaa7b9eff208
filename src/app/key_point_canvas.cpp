// The canvas's key-point adjust mode: the key-point frame, the 24 dots drawn over it and the
// press-drag-release that moves one point through the facade.
#include "app/busy_wait.h"
#include "app/face_image_view.h"

#include "canvas/pp_bitmap_image.h"
#include "canvas/pp_multi_image.h"
#include "engine/facade/lumelle_lib.h"

#include <QMouseEvent>
#include <QOpenGLFunctions_2_1>
#include <QTimer>

#include <cmath>
#include <numbers>

namespace {
// The mode's frame is shown as sub-image 2; beginAdjustKeyPoints adds one only while the image
// holds at most two sub-images, and endAdjustKeyPoints removes it only when there are more than
// two.
constexpr int kKeyPointFrame = 2;
// The hit square is in image pixels and centred on the point, so its size on screen grows with the
// zoom: 20 view pixels a side at zoom 2.
constexpr float kKeyPointSquare = 10.0f;  // image pixels a side
// Multiplied by the device pixel ratio when drawn, so dots keep one size on screen at any zoom.
constexpr float kDotRadius = 5.0f;        // view pixels
const QColor kCurrentDot = QColor::fromRgbF(0.98f, 0.01f, 0.01f, 1.0f);
const QColor kOtherDot = QColor::fromRgbF(0.0f, 0.73f, 0.72f, 1.0f);

// Null when the canvas has no image or a single-frame one; every caller then leaves the frames
// alone.
PPMultiImage* multiImage(const std::shared_ptr<PPImage>& image) { return dynamic_cast<PPMultiImage*>(image.get()); }
}  // namespace

// The mode goes on even when no frame is added (no multi-image, no facade, more than two frames,
// or an empty render); only the frame step is skipped. adjustRenders_ rises once per frame
// fetched.
void FaceImageView::beginAdjustKeyPoints() {
    modeAdjustKeyPoint_ = true;
    currentKeyPointIndex_ = -1;
    PPMultiImage* multi = multiImage(image());
    if (multi == nullptr || lib_ == nullptr || multi->subImages().size() > std::size_t(kKeyPointFrame)) return;
    auto frame = lib_->getFaceBeautifulForAdjustPoint();
    if (!frame) return;
    ++adjustRenders_;
    multi->addSubImage(std::move(frame));
    multi->setCurrindex(kKeyPointFrame);
    invalidate();
}

void FaceImageView::endAdjustKeyPoints() {
    modeAdjustKeyPoint_ = false;
    currentKeyPointIndex_ = -1;
    dragIndex_ = -1;
    PPMultiImage* multi = multiImage(image());
    if (multi == nullptr || multi->subImages().size() <= std::size_t(kKeyPointFrame)) return;
    multi->removeSubImage(kKeyPointFrame);
    multi->setCurrindex(1);
    invalidate();
}

// Swaps in a fresh render only when exactly three frames exist; it does not repaint by itself.
void FaceImageView::updateAdjustKeyPointsImage() {
    PPMultiImage* multi = multiImage(image());
    if (multi == nullptr || lib_ == nullptr || multi->subImages().size() != std::size_t(kKeyPointFrame + 1)) return;
    auto frame = lib_->getFaceBeautifulForAdjustPoint();
    if (!frame) return;
    ++adjustRenders_;
    multi->removeSubImage(kKeyPointFrame);
    multi->addSubImage(std::move(frame));
    multi->setCurrindex(kKeyPointFrame);
}

// False when there is no facade, no image or the current face has no rectangle; `points` is then
// left unfilled.
bool FaceImageView::keyPointsInImage(FPoint (&points)[kKeyPointCount]) const {
    if (lib_ == nullptr || !image() || lib_->faceRectAt(lib_->currentFaceIndex()) == nullptr) return false;
    lib_->getShowPointArrayByIndex(lib_->currentFaceIndex(), points);
    // The facade's points are y up; the canvas is y down.
    const float height = float(image()->height());
    // With a height of 600, a facade y of 100 becomes a canvas y of 500.
    for (FPoint& p : points) p.y = height - p.y;
    return true;
}

int FaceImageView::isPointInKeyPoint(PPPoint viewPoint) const {
    FPoint points[kKeyPointCount];
    const auto toView = imageToViewTransformMatrix();
    if (!toView || !keyPointsInImage(points)) return -1;
    // Squares of close points overlap. Zoomed in, their dots lie well apart while the squares
    // still overlap: a press takes the point whose dot is nearest, the lower index on a tie.
    int nearest = -1;
    // A squared distance in view pixels, read only once `nearest` is set.
    float nearestDistance = 0;
    for (int i = 0; i < kKeyPointCount; ++i) {
        const PPRect square = PP_TransformRect(*toView, {points[i].x - kKeyPointSquare / 2, points[i].y - kKeyPointSquare / 2,
                                                         kKeyPointSquare, kKeyPointSquare});
        // Half open: the left and top edges count as inside, the right and bottom edges do not.
        if (!(viewPoint.x >= square.x && viewPoint.x < square.x + square.width && viewPoint.y >= square.y &&
              viewPoint.y < square.y + square.height))
            continue;
        // Measured from the square's centre, which is the point itself in view pixels.
        const float dx = viewPoint.x - (square.x + square.width / 2), dy = viewPoint.y - (square.y + square.height / 2);
        const float distance = dx * dx + dy * dy;
        if (nearest < 0 || distance < nearestDistance) {
            nearest = i;
            nearestDistance = distance;
        }
    }
    return nearest;
}

void FaceImageView::offsetKeyPointByIndex(int index, float dx, float dy) {
    const double zoom = zoomValue();
    if (zoom <= 0) return;
    // Device pixels become image pixels: at zoom 4 a 3-pixel move adds 0.75. A zoom of zero or
    // less drops the move.
    dragPending_.x += float(dx / zoom);
    dragPending_.y += float(dy / zoom);
}

void FaceImageView::flushDrag() {
    if (BusyWait::active()) {  // the facade is busy: the moves are sent after the wait
        BusyWait::whenIdle(this, [this] { flushDrag(); });
        return;
    }
    // Cleared only once the wait is over, so moves during the wait post no second timer and only
    // add to dragPending_.
    flushPosted_ = false;
    if (lib_ == nullptr || dragIndex_ < 0) return;
    // The facade keeps whole pixels only: send those and keep the fraction for the next step,
    // so a slow drag at a high zoom still moves the point.
    const FPoint whole{std::trunc(dragPending_.x), std::trunc(dragPending_.y)};
    // Trunc goes toward zero: 2.7 sends 2 and keeps 0.7, and -1.4 sends -1 and keeps -0.4. Under
    // one pixel each way nothing is sent or rendered.
    if (whole.x == 0 && whole.y == 0) return;
    dragPending_.x -= whole.x;
    dragPending_.y -= whole.y;
    const MInt32 face = lib_->currentFaceIndex();
    if (face < 0 || face >= lib_->faceCount()) return;
    lib_->offsetPointByIndex(face, MUInt32(dragIndex_), whole);
    lib_->updateDispalyFaceBeautifulForAdjustPoint();
    ++adjustRenders_;
    // Tells the release that at least one whole-pixel move reached the facade.
    dragMoved_ = true;
    invalidate();
}

PPPoint FaceImageView::devicePoint(const QMouseEvent* event) const {
    const double dpr = devicePixelRatioF();
    // Qt gives logical positions; scaling by the ratio matches the device pixels that the
    // transform and the dots use.
    return {float(event->position().x() * dpr), float(event->position().y() * dpr)};
}

void FaceImageView::drawOverlay(QOpenGLFunctions_2_1& gl) {
    FPoint points[kKeyPointCount];
    const auto toView = imageToViewTransformMatrix();
    if (!modeAdjustKeyPoint_ || !toView || !keyPointsInImage(points)) return;
    PPGLViewPixels(gl, viewGeometry().width(), viewGeometry().height());
    // Texturing off so the dots fill with the flat colour just set.
    gl.glDisable(GL_TEXTURE_2D);
    const double dpr = devicePixelRatioF();
    for (int i = 0; i < kKeyPointCount; ++i) {
        const PPPoint centre = PP_TransformPoint(*toView, {points[i].x, points[i].y});
        PPGLSetColor(gl, i == currentKeyPointIndex_ ? kCurrentDot : kOtherDot);
        gl.glBegin(GL_POLYGON);
        // 361 vertices: 0 and 360 degrees land on the same point and close the circle.
        for (int degree = 0; degree <= 360; ++degree) {
            const double a = degree * std::numbers::pi / 180.0;
            gl.glVertex2d(centre.x + kDotRadius * dpr * std::cos(a), centre.y + kDotRadius * dpr * std::sin(a));
        }
        gl.glEnd();
    }
}

void FaceImageView::mousePressEvent(QMouseEvent* event) {
    // Other buttons, and every press outside the mode, go to the base view.
    if (!modeAdjustKeyPoint_ || event->button() != Qt::LeftButton) return PPImageView::mousePressEvent(event);
    const PPPoint p = devicePoint(event);
    const int index = isPointInKeyPoint(p);
    // A press off the points neither pans nor changes the current point.
    if (index < 0) return;
    currentKeyPointIndex_ = index;
    dragIndex_ = index;
    dragPrevious_ = p;
    // Cleared so a fraction left from an earlier drag does not move this point.
    dragPending_ = {};
    dragMoved_ = false;
    setCursor(Qt::CrossCursor);
    crosshair_ = true;
    // Reported even when the press never moves the point.
    if (keyPointPressed_) keyPointPressed_(index);
    invalidate();
}

void FaceImageView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!modeAdjustKeyPoint_) return PPImageView::mouseDoubleClickEvent(event);
    // The second click of a double-click picks a point just as a press does.
    mousePressEvent(event);
}

void FaceImageView::mouseMoveEvent(QMouseEvent* event) {
    if (!modeAdjustKeyPoint_) return PPImageView::mouseMoveEvent(event);
    const PPPoint p = devicePoint(event);
    if (dragIndex_ >= 0) {
        offsetKeyPointByIndex(dragIndex_, p.x - dragPrevious_.x, p.y - dragPrevious_.y);
        dragPrevious_ = p;
        // However many moves arrive in one turn of the event loop, one render follows them.
        if (!flushPosted_) {
            flushPosted_ = true;
            QTimer::singleShot(0, this, &FaceImageView::flushDrag);
        }
        return;
    }
    // Hovering over a point shows the crosshair and keeps the move from the base view; the cursor
    // is set only when it changes.
    if (isPointInKeyPoint(p) >= 0) {
        if (!crosshair_) setCursor(Qt::CrossCursor);
        crosshair_ = true;
        return;
    }
    if (crosshair_) unsetCursor();
    crosshair_ = false;
    PPImageView::mouseMoveEvent(event);
}

void FaceImageView::mouseReleaseEvent(QMouseEvent* event) {
    if (!modeAdjustKeyPoint_ || event->button() != Qt::LeftButton) return PPImageView::mouseReleaseEvent(event);
    if (dragIndex_ < 0) return;
    flushDrag();
    dragIndex_ = -1;
    // A fraction under one pixel still pending is dropped.
    dragPending_ = {};
    const bool moved = dragMoved_;
    dragMoved_ = false;
    invalidate();
    // Run with dragIndex_ cleared, so the cursor matches whatever now lies under the pointer.
    mouseMoveEvent(event);
    // Read before the reset; the callback runs only if the drag sent a move.
    if (moved && keyPointMoved_) keyPointMoved_();
}
