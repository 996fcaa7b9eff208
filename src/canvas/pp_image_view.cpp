/*
 * PPImageView is a Qt OpenGL widget that shows one PPImage through a PPViewGeometry, which holds
 * the zoom, the focus and the view size in device pixels. Qt mouse, wheel, key and gesture events
 * are converted to device pixels and become geometry changes or calls on the current tool. Image
 * notices arrive through a listener and lead to redraws or re-zooming. paintGL clears to the
 * background, then draws the image's tiles through per-frame PPTileTextures, then the tool, the
 * overlay and the resize grip. Textures and the grip belong to the GL context and are freed with
 * it; when gl_ is null, only the background is drawn.
 */
#include "canvas/pp_image_view.h"

#include "canvas/pp_bitmap_image.h"
#include "canvas/pp_multi_image.h"
#include "canvas/pp_sample_set.h"
#include "canvas/pp_tile_textures.h"

#include <QCoreApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLFunctions_2_1>
#include <QOpenGLVersionFunctionsFactory>
#include <QThread>
#include <QWheelEvent>
#include <QtDebug>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <mutex>

namespace {

constexpr GLenum kMaxRectangleTextureSize = 0x84F8;
constexpr GLenum kMaxTextureUnits = 0x84E2;  // fixed-function units
// 16 ms gives about 62 scroll steps per second.
constexpr int kScrollIntervalMs = 16;
constexpr int kHideCursorMs = 2000;
constexpr double kZoomInStep = 1.2, kZoomOutStep = 0.8;


// The resize grip: three dark, partly transparent diagonal marks towards the corner (RGBA,
// straight alpha).
std::array<MByte, 16 * 16 * 4> gripPixels() {
    std::array<MByte, 16 * 16 * 4> px{};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // d runs from -15 to 15, and only pixels with d of at least 2 are marked. Dark marks
            // fall on d = 2, 7 and 12, each followed by a light one at d = 3, 8 and 13; every
            // other pixel keeps the zeroed, fully transparent value.
            const int d = x + y - 15;  // 0 on the anti-diagonal, 15 at the corner
            MByte* p = &px[std::size_t(y * 16 + x) * 4];
            if (d >= 2 && d % 5 == 2) {
                p[0] = p[1] = p[2] = 40;
                p[3] = 170;
            } else if (d >= 2 && d % 5 == 3) {
                p[0] = p[1] = p[2] = 230;
                p[3] = 120;
            }
        }
    return px;
}

}  // namespace

// Notices raised on the facade's worker reach the listeners through the application's queue.
void InstallQtMainThreadDispatcher() {
    // Installed once per process, however many views are built.
    static std::once_flag once;
    std::call_once(once, [] {
        PPSetMainThreadDispatcher({
            [] {
                const QCoreApplication* app = QCoreApplication::instance();
                // The current thread counts as the main thread when there is no application or
                // when it is the application's thread.
                return app == nullptr || QThread::currentThread() == app->thread();
            },
            [](std::function<void()> call) {
                // Without an application, the call is dropped rather than run.
                if (QCoreApplication* app = QCoreApplication::instance())
                    QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
            },
        });
    });
}

void PPGLSetColor(QOpenGLFunctions_2_1& gl, const QColor& colour) {
    PPGLSetColorWithAlpha(gl, colour, float(colour.alphaF()));
}

void PPGLSetColorWithAlpha(QOpenGLFunctions_2_1& gl, const QColor& colour, float alpha) {
    // toRgb converts HSV, CMYK and other specs so the red, green and blue components are read in
    // RGB.
    const QColor rgb = colour.toRgb();
    gl.glColor4f(float(rgb.redF()), float(rgb.greenF()), float(rgb.blueF()), alpha);
}

void PPGLSetClearColor(QOpenGLFunctions_2_1& gl, const QColor& colour) {
    const QColor rgb = colour.toRgb();
    gl.glClearColor(float(rgb.redF()), float(rgb.greenF()), float(rgb.blueF()), float(rgb.alphaF()));
}

void PPGLViewPixels(QOpenGLFunctions_2_1& gl, MInt32 width, MInt32 height) {
    gl.glViewport(0, 0, width, height);
    gl.glMatrixMode(GL_PROJECTION);
    gl.glLoadIdentity();
    // Top is 0 and bottom is height, so y grows downward as in view pixels.
    gl.glOrtho(0, width, height, 0, -1, 1);
    gl.glMatrixMode(GL_MODELVIEW);
    gl.glLoadIdentity();
}

PPImageView::PPImageView(QWidget* parent) : QOpenGLWidget(parent) {
    QSurfaceFormat f = format();
    f.setRenderableType(QSurfaceFormat::OpenGL);
    // A compatibility profile with deprecated functions is what gives access to the fixed-function
    // calls (glBegin, glOrtho, glTexEnvi) used through QOpenGLFunctions_2_1.
    f.setProfile(QSurfaceFormat::CompatibilityProfile);
    f.setOptions(f.options() | QSurfaceFormat::DeprecatedFunctions);
    setFormat(f);
    // Moves without a pressed button then reach mouseMoveEvent too, for the tool's mouseMovedTo
    // and for cursor updates.
    setMouseTracking(true);
    // Strong focus lets the view receive the arrow keys and zoom shortcuts.
    setFocusPolicy(Qt::StrongFocus);
    InstallQtMainThreadDispatcher();
    // The default clock is seconds from steady_clock; only differences between its readings are
    // used.
    clock_ = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    scrollTimer_.setInterval(kScrollIntervalMs);
    connect(&scrollTimer_, &QTimer::timeout, this, &PPImageView::scrollStep);
    hideTimer_.setSingleShot(true);
    hideTimer_.setInterval(kHideCursorMs);
    // The cursor is blanked 2 s after the last move, since mouseMoveEvent restarts this
    // single-shot timer.
    connect(&hideTimer_, &QTimer::timeout, this, [this] { setCursor(Qt::BlankCursor); });
}

PPImageView::~PPImageView() {
    // The listener captures this view, so it must leave the image before the view is gone.
    if (image_ && listener_ != 0) image_->removeListener(listener_);
    if (tool_) tool_->end();
    if (context() != nullptr) disconnect(context(), nullptr, this, nullptr);  // this part is going already
    if (gl_ != nullptr && context() != nullptr) {
        // The context must be current while textures are deleted.
        makeCurrent();
        releaseTextures(true);
        if (gripTexture_ != 0) gl_->glDeleteTextures(1, &gripTexture_);
        doneCurrent();
    }
}

// ---- What is shown --------------------------------------------------------------------------

void PPImageView::setImage(std::shared_ptr<PPImage> image) {
    // A new image ends keep-last-frame mode so that painting resumes.
    keepingFrame_ = false;
    if (image_ && listener_ != 0) image_->removeListener(listener_);
    listener_ = 0;
    image_ = std::move(image);
    // The listener captures a raw `this`, so it is removed again in setImage and in the
    // destructor.
    if (image_) listener_ = image_->addListener([this](PPImage&, PPImageChange change) { onImageChange(change); });
    syncImageSize();
}

void PPImageView::releaseImageKeepingFrame() {
    // setImage clears keepingFrame_, so the flag has to be set after it.
    setImage(nullptr);
    keepingFrame_ = true;
}

void PPImageView::setTool(std::unique_ptr<PPEditingTool> tool) {
    // Returns early when both are empty, which leaves the tool's begin and end uncalled.
    if (tool.get() == tool_.get()) return;
    // The old tool ends before the new one begins.
    if (tool_) tool_->end();
    tool_ = std::move(tool);
    if (tool_) tool_->begin();
    invalidateImageAndTool();
}

void PPImageView::setBackgroundColor(const QColor& colour) {
    background_ = colour;
    invalidate();
}

void PPImageView::setDrawResizeCorner(bool draw) {
    drawResize_ = draw;
    invalidate();
}

void PPImageView::setCursorShouldHide(bool hide) {
    hideCursor_ = hide;
    if (!hide) hideTimer_.stop();
}

void PPImageView::setForce2DTextures(bool force) {
    force2D_ = force;
    invalidate();
}

void PPImageView::setClock(std::function<double()> seconds) { clock_ = std::move(seconds); }

void PPImageView::onImageChange(PPImageChange change) {
    switch (change) {
        // New rows only need a repaint; the geometry stays as it is.
        case PPImageChange::LoadingProgress: update(); break;
        case PPImageChange::DidChange:
            invalidate();
            emit imageDidChange();
            break;
        case PPImageChange::SizeDidChange:
            // A new displayed size re-runs the zoom before listeners of the signal see it.
            syncImageSize();
            emit imageSizeDidChange();
            break;
        case PPImageChange::PropertiesDidChange: emit imagePropertiesDidChange(); break;
    }
}

// The displayed size of the image; the zoom (or the fit) is applied to it again.
void PPImageView::syncImageSize() {
    geometry_.setImageSize(image_ ? image_->width() : 0, image_ ? image_->height() : 0);
    // Re-applying the current zoom value makes the geometry recompute the layout for the new size.
    if (geometry_.isFitin()) geometry_.zoomToFit();
    else geometry_.zoom(geometry_.zoomValue());
    afterResize();
}

// ---- Zoom and position ----------------------------------------------------------------------

void PPImageView::zoom(double z) {
    if (geometry_.zoom(z)) afterResize();
}

void PPImageView::zoomToActual() { zoom(1.0); }

void PPImageView::zoomToFit() {
    if (geometry_.zoomToFit()) afterResize();
}

void PPImageView::afterResize() {
    invalidate();
    // The tool update is deferred until control returns to the event loop.
    QTimer::singleShot(0, this, &PPImageView::invalidateTool);
}

void PPImageView::setFocusPoint(PPPoint point) {
    // The geometry reports false when the point, after its clamping, does not change, and then
    // nothing is redrawn.
    if (geometry_.setFocus(point)) invalidateImageAndTool();
}

void PPImageView::invalidate() { update(); }

void PPImageView::invalidateImageAndTool() {
    invalidate();
    invalidateTool();
}

void PPImageView::invalidateTool() {
    if (!tool_) return;
    // The cursor's current position replays as a move with zero relative movement, so the tool
    // reacts to the view having moved under a still pointer.
    const PPPoint p = toDevice(mapFromGlobal(QCursor::pos()).toPointF());
    if (clicking_) tool_->mouseDraggedTo(p, {0, 0});
    else tool_->mouseMovedTo(p, {0, 0});
    updateCursorForMousePosition(p);
}

// ---- Input ----------------------------------------------------------------------------------

PPPoint PPImageView::toDevice(QPointF logical) const {
    const double dpr = devicePixelRatioF();
    // Example: at ratio 2, logical (10.5, 3) becomes (21, 6).
    return {float(logical.x() * dpr), float(logical.y() * dpr)};
}

PPPoint PPImageView::relativeTo(PPPoint point) {
    const PPPoint rel{point.x - lastPoint_.x, point.y - lastPoint_.y};
    // lastPoint_ is updated on every call, so each relative movement is measured from the previous
    // event.
    lastPoint_ = point;
    return rel;
}

void PPImageView::mousePressEvent(QMouseEvent* event) {
    // Only the left button drives the tool; other buttons go to the base class.
    if (event->button() != Qt::LeftButton) return QOpenGLWidget::mousePressEvent(event);
    pressAt(toDevice(event->position()), false);
}

void PPImageView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QOpenGLWidget::mouseDoubleClickEvent(event);
    pressAt(toDevice(event->position()), true);
}

void PPImageView::pressAt(PPPoint p, bool doubleClick) {
    // Seeding lastPoint_ makes the first drag's relative movement start at the press.
    lastPoint_ = p;
    // Drawing stays low quality while the button is down; the release repaints at full quality.
    clicking_ = lowQuality_ = true;
    // A double click calls mouseDoubleClickedAt instead of mouseDownAt, never both.
    if (tool_ && doubleClick) tool_->mouseDoubleClickedAt(p);
    else if (tool_) tool_->mouseDownAt(p);
    updateCursorForMousePosition(p);
}

void PPImageView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QOpenGLWidget::mouseReleaseEvent(event);
    const PPPoint p = toDevice(event->position());
    // Called only to move lastPoint_ to the release point; the returned movement is not used.
    relativeTo(p);
    clicking_ = lowQuality_ = false;
    if (tool_) tool_->mouseUpAt(p);
    updateCursorForMousePosition(p);
    invalidate();  // the next frame is full quality
}

void PPImageView::mouseMoveEvent(QMouseEvent* event) {
    const PPPoint p = toDevice(event->position());
    const PPPoint rel = relativeTo(p);
    if (tool_) {
        // A drag means the left button is down according to clicking_, whatever other buttons are
        // held.
        if (clicking_) tool_->mouseDraggedTo(p, rel);
        else tool_->mouseMovedTo(p, rel);
    }
    updateCursorForMousePosition(p);
    // Each move restarts the hide countdown.
    if (hideCursor_) hideTimer_.start();
}

void PPImageView::leaveEvent(QEvent* event) {
    inside_ = false;
    hideTimer_.stop();
    setCursor(Qt::ArrowCursor);
    QOpenGLWidget::leaveEvent(event);
}

void PPImageView::updateCursorForMousePosition(PPPoint point) {
    const bool was = inside_;
    // While clicking, the pointer counts as inside even beyond the active area, so the tool's drag
    // cursor stays during the drag.
    inside_ = clicking_ || geometry_.insideActiveArea(point, drawResize_);
    const auto shape = tool_ ? tool_->cursor() : std::nullopt;
    if (inside_ && shape) setCursor(*shape);
    else if (inside_ && cursor().shape() == Qt::BlankCursor) setCursor(Qt::ArrowCursor);  // the pointer moved
    else if (was && !inside_) setCursor(Qt::ArrowCursor);
}

void PPImageView::wheelEvent(QWheelEvent* event) {
    bool changed;
    // Pixel deltas, as from trackpads, arrive in logical pixels and are scaled to device pixels.
    if (!event->pixelDelta().isNull()) {
        const double dpr = devicePixelRatioF();
        changed = geometry_.scrollPixels(event->pixelDelta().x() * dpr, event->pixelDelta().y() * dpr);
    } else {
        // Angle deltas come in eighths of a degree, 120 per wheel notch, so 240 on y scrolls 2
        // lines.
        changed = geometry_.scrollLines(event->angleDelta().x() / 120.0, event->angleDelta().y() / 120.0);
    }
    if (changed) invalidateImageAndTool();
    // The event is accepted even when nothing moved, so it does not reach the parent.
    event->accept();
}

// Points to the held flag for an arrow key, or null for any other key.
bool* PPImageView::arrowFlag(int key) {
    switch (key) {
        case Qt::Key_Left: return &left_;
        case Qt::Key_Right: return &right_;
        case Qt::Key_Up: return &up_;
        case Qt::Key_Down: return &down_;
        default: return nullptr;
    }
}

void PPImageView::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (event->modifiers() & Qt::ControlModifier) {
        // Ctrl with = or + multiplies the zoom by 1.2, and Ctrl with - by 0.8.
        if (key == Qt::Key_Equal || key == Qt::Key_Plus) return zoom(zoomValue() * kZoomInStep);
        if (key == Qt::Key_Minus) return zoom(zoomValue() * kZoomOutStep);
    }
    bool* flag = arrowFlag(key);
    if (flag == nullptr) return QOpenGLWidget::keyPressEvent(event);
    // Auto-repeat presses do not set the flag again, and startScrolling does nothing while the
    // timer runs.
    if (!event->isAutoRepeat()) *flag = true;
    startScrolling();
}

void PPImageView::keyReleaseEvent(QKeyEvent* event) {
    const int key = event->key();
    bool* flag = arrowFlag(key);
    if (flag == nullptr) return QOpenGLWidget::keyReleaseEvent(event);
    // Auto-repeat releases are ignored, so the flag stays set while the key is held.
    if (event->isAutoRepeat()) return;
    *flag = false;
    // Scrolling stops only when all four arrows are up.
    if (!left_ && !right_ && !up_ && !down_) stopScrolling();
}

bool PPImageView::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        const auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The gesture value is a relative change, so 0.1 zooms to 1.1 times the current value.
            zoom((gesture->value() + 1.0) * zoomValue());
            return true;
        }
    }
    return QOpenGLWidget::event(event);
}

void PPImageView::startScrolling() {
    if (scrollTimer_.isActive()) return;
    // Starting the clock here measures the first step's elapsed time from the start of scrolling,
    // not from any earlier scroll.
    prevTime_ = clock_();
    scrollTimer_.start();
    lowQuality_ = true;
}

void PPImageView::scrollStep() {
    const double now = clock_();
    // The geometry moves by elapsed time, about 0.016 s per step, so the speed does not depend on
    // how regularly the timer fires.
    const bool changed = geometry_.scrollKeys(left_, right_, up_, down_, now - prevTime_);
    prevTime_ = now;
    if (changed) invalidateImageAndTool();
}

void PPImageView::stopScrolling() {
    scrollTimer_.stop();
    lowQuality_ = false;
    // Repaints once at full quality after the low-quality scroll.
    invalidate();
}

// ---- OpenGL ---------------------------------------------------------------------------------

void PPImageView::initializeGL() {
    // Connected first, so textures and the grip are freed while their context still exists. gl_
    // becomes null so that later paints draw only the background.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] {
        if (gl_ == nullptr) return;
        makeCurrent();
        releaseTextures(true);
        if (gripTexture_ != 0) gl_->glDeleteTextures(1, &gripTexture_);
        gripTexture_ = 0;
        gl_ = nullptr;
        doneCurrent();
    });
    gl_ = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_2_1>(context());
    // The factory gives null when the context cannot provide the 2.1 functions.
    if (gl_ != nullptr && !gl_->initializeOpenGLFunctions()) gl_ = nullptr;
    if (gl_ == nullptr) {
        const QSurfaceFormat f = context()->format();
        qWarning("Canvas: the OpenGL %d.%d context has no fixed-function calls; only the background is drawn",
                 f.majorVersion(), f.minorVersion());
        return;
    }
    const QOpenGLContext* ctx = context();
    rectangleTextures_ = ctx->hasExtension("GL_ARB_texture_rectangle") ||
                         ctx->hasExtension("GL_EXT_texture_rectangle") || ctx->hasExtension("GL_NV_texture_rectangle");
    GLint value = 0;
    gl_->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &value);
    maxTextureSize_ = value;
    // Each query starts from a default, so a query that writes nothing leaves 0, or 1 for the
    // units.
    value = 0;
    if (rectangleTextures_) gl_->glGetIntegerv(kMaxRectangleTextureSize, &value);
    maxRectangleSize_ = value;
    value = 1;
    gl_->glGetIntegerv(kMaxTextureUnits, &value);
    // At least one texture unit is assumed.
    textureUnits_ = std::max(value, 1);

    const auto grip = gripPixels();
    gl_->glGenTextures(1, &gripTexture_);
    gl_->glBindTexture(GL_TEXTURE_2D, gripTexture_);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Byte alignment is set for this upload, then the GL default of 4 is restored.
    gl_->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl_->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, grip.data());
    gl_->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl_->glBindTexture(GL_TEXTURE_2D, 0);
}

void PPImageView::resizeGL(int, int) {
    const double dpr = devicePixelRatioF();
    // The geometry works in device pixels; for example, 801 logical pixels at ratio 1.25 round to
    // 1001.
    geometry_.setViewSize(MInt32(std::lround(width() * dpr)), MInt32(std::lround(height() * dpr)));
    invalidate();
}

void PPImageView::releaseTextures(bool all) {
    // With `all`, every texture set is freed; otherwise only stale ones are. The context must be
    // current and gl_ non-null, as each caller ensures.
    std::erase_if(textures_, [&](const std::unique_ptr<PPTileTextures>& t) {
        if (!all && !t->stale()) return false;
        t->release(*gl_);
        return true;
    });
}

PPTileTextures* PPImageView::texturesFor(const std::shared_ptr<PPTileImage>& frame) {
    for (const auto& t : textures_)
        if (t->isFor(frame.get())) return t.get();
    // Rectangle textures are used only when supported and not forced off, each kind with its own
    // size limit.
    const bool rectangle = rectangleTextures_ && !force2D_;
    textures_.push_back(
        std::make_unique<PPTileTextures>(frame, rectangle, rectangle ? maxRectangleSize_ : maxTextureSize_));
    PPTileTextures* made = textures_.back().get();
    if (made->unsupported() && !warnedUnsupported_) {
        // The warning appears once per view, however many such frames appear.
        warnedUnsupported_ = true;
        qWarning("Canvas: grey images with alpha first have no OpenGL pixel type; not drawn");
    }
    return made;
}

// Skipped while keeping the last frame: the frame buffer then still holds it, and the window
// shows it as it is.
void PPImageView::paintEvent(QPaintEvent* event) {
    if (keepingFrame_) return;
    QOpenGLWidget::paintEvent(event);
}

void PPImageView::paintGL() {
    QOpenGLFunctions* core = context()->functions();
    // Clearing uses the core functions, so the background is drawn even when gl_ is null.
    core->glClearColor(background_.redF(), background_.greenF(), background_.blueF(), background_.alphaF());
    core->glClear(GL_COLOR_BUFFER_BIT);
    if (gl_ == nullptr) {
        lastError_ = core->glGetError();
        return;
    }
    // Sets whose images were released or given new buffers are freed before the next draw.
    releaseTextures(false);  // images released or given new buffers since the last frame

    const MInt32 w = geometry_.width(), h = geometry_.height();
    const PPRect r = geometry_.imageRect();
    const float ax = std::max(r.x, 0.0f), ay = std::max(r.y, 0.0f);
    // The image rectangle is clipped to the view and rounded out to whole pixels. Example: view
    // 800 x 600 and image {-100,50,1000,400} give {0,50,800,400}.
    const PPRect area = PP_IntegralRect(
        {ax, ay, std::min(r.x + r.width, float(w)) - ax, std::min(r.y + r.height, float(h)) - ay});
    const PPRect full{0, 0, float(w), float(h)};
    const PPRect& drawing = area.width > 0 && area.height > 0 ? area : full;  // the tool draws without an image too

    // GL's origin is at the bottom left, so y is flipped: 600 - 50 - 400 = 150 in the example
    // above.
    gl_->glViewport(GLint(drawing.x), GLint(float(h) - drawing.y - drawing.height), GLsizei(drawing.width),
                    GLsizei(drawing.height));
    gl_->glMatrixMode(GL_PROJECTION);
    gl_->glLoadIdentity();
    // The projection maps the drawing rectangle onto that viewport with y downward, so everything
    // drawn here stays in view pixels and is clipped to the area.
    gl_->glOrtho(drawing.x, drawing.x + drawing.width, drawing.y + drawing.height, drawing.y, -1, 1);
    gl_->glMatrixMode(GL_MODELVIEW);
    gl_->glLoadIdentity();

    std::shared_ptr<PPImage> shown = image_;
    // A multi-frame image is drawn through its current sub-image.
    if (const auto multi = std::dynamic_pointer_cast<PPMultiImage>(image_)) shown = multi->currentSubImage();
    const bool imageVisible = area.width > 0 && area.height > 0;
    // Only tile images are drawn, and only when part of them is on screen.
    if (const auto frame = std::dynamic_pointer_cast<PPTileImage>(shown); frame && imageVisible) {
        PPTileTextures* textures = texturesFor(frame);
        // The reduced copy is tried first when enabled; a full upload and draw follow only if it
        // is off or reports failure.
        if (!reducedCopies_ || !textures->drawReduced(*gl_, r, lowQuality_)) {
            uploads_ += MUInt64(textures->upload(*gl_));
            textures->draw(*gl_, r, area, {lowQuality_, textureUnits_},
                           PPSampleSet::sampleSetWithCount(32, "bestCandidate", "box"));
        }
    }
    if (tool_) tool_->draw(*gl_);
    drawOverlay(*gl_);
    // The grip is drawn last, over the image and the tool.
    if (drawResize_) drawGrip(*gl_);

    lastError_ = gl_->glGetError();
    // GL keeps several error flags, so the loop reports the first and every further queued one.
    for (GLenum more = lastError_; more != GL_NO_ERROR; more = gl_->glGetError())
        qWarning("Canvas: OpenGL error 0x%04x while drawing", more);
}

void PPImageView::drawOverlay(QOpenGLFunctions_2_1&) {}

void PPImageView::drawGrip(QOpenGLFunctions_2_1& gl) {
    const MInt32 w = geometry_.width(), h = geometry_.height(), s = PPViewGeometry::kGripSize;
    // The full-view projection is restored because paintGL had narrowed the viewport to the image
    // area.
    PPGLViewPixels(gl, w, h);
    gl.glEnable(GL_TEXTURE_2D);
    gl.glBindTexture(GL_TEXTURE_2D, gripTexture_);
    // Replace mode takes colour and alpha from the texture and ignores the current glColor.
    gl.glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    gl.glEnable(GL_BLEND);
    // Straight-alpha blending matches the grip's unpremultiplied pixels.
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl.glBegin(GL_QUADS);
    // Texture row 0 is the top of the grip and y grows downward, so pixel (15,15) of the texture
    // lands in the view's corner.
    gl.glTexCoord2f(0, 0);
    gl.glVertex2f(float(w - s), float(h - s));
    gl.glTexCoord2f(1, 0);
    gl.glVertex2f(float(w), float(h - s));
    gl.glTexCoord2f(1, 1);
    gl.glVertex2f(float(w), float(h));
    gl.glTexCoord2f(0, 1);
    gl.glVertex2f(float(w - s), float(h));
    gl.glEnd();
    gl.glDisable(GL_BLEND);
    gl.glDisable(GL_TEXTURE_2D);
}
