/*
 * Places a callout and traces its outline, then hosts a view in a frameless translucent Qt::Popup
 * that uses those rules. CalloutBestSide resolves kCalloutAutomatic once, from the free room on
 * the screen. CalloutFrame sizes the window as view, margins and arrow height, and puts the
 * arrow's edge `distance` from the spot. CalloutBackgroundPath rebuilds the outline from that
 * geometry at every paint. AttachedWindow's setters clamp, then chain from margin to corner radius
 * to arrow base width, which recomputes the geometry; PopupWindow adds a ModalScope, a fade-in and
 * key handling.
 */
#include "app/attached_window.h"

#include "app/app_modal.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace {

// The placement rules work on a y-up plane. Global y-down coordinates map to it by y -> -y; a
// window's own y-down coordinates by y -> height - y.
QRectF screenRectUp(const QRectF& r) { return {r.x(), -(r.y() + r.height()), r.width(), r.height()}; }

// The four groups say where the window lies from the spot; the group fixes the arrow's edge (left
// group: right edge) and the axis that CalloutFrame widens by the arrow height.
bool isLeftSide(int side) { return side == 0 || side == 4 || side == 5; }
bool isRightSide(int side) { return side == 2 || side == 6 || side == 7; }
bool isAboveSide(int side) { return side == 3 || side == 8 || side == 9; }
bool isBelowSide(int side) { return side == 1 || side == 10 || side == 11; }

// A corner rounded with radius r from the current point, through `corner`, toward `next`
// (a tangent arc; the sides meet at a right angle).
void arcThrough(QPainterPath& path, QPointF corner, QPointF next, double r) {
    // Example: from (0,10) through corner (10,10) towards (10,0) with r 4 gives tangent points
    // (6,10) and (10,6), and control points near (8.21,10) and (10,8.21).
    const QPointF from = path.currentPosition();
    auto unit = [](QPointF v) {
        const double len = std::hypot(v.x(), v.y());
        return len > 0 ? v / len : QPointF();
    };
    const QPointF t1 = corner + unit(from - corner) * r, t2 = corner + unit(next - corner) * r;
    constexpr double kappa = 0.5522847498;  // cubic approximation of a quarter circle
    path.lineTo(t1);
    path.cubicTo(t1 + (corner - t1) * kappa, t2 + (corner - t2) * kappa, t2);
}

// From the current point, the tip lies arrowHeight outside the edge and half a base width along
// the direction of travel; the path ends a full base width along, where the caller continues.
// Without hasArrow the edge stays straight.
void appendArrow(QPainterPath& path, const CalloutStyle& style, int side) {
    if (!style.hasArrow) return;
    const QPointF c = path.currentPosition();
    const double ah = style.arrowHeight, b = style.arrowBaseWidth;
    if (isLeftSide(side)) {  // right edge, going down
        path.lineTo(c.x() + ah, c.y() - b / 2);
        path.lineTo(c.x(), c.y() - b);
    } else if (isRightSide(side)) {  // left edge, going up
        path.lineTo(c.x() - ah, c.y() + b / 2);
        path.lineTo(c.x(), c.y() + b);
    } else if (isAboveSide(side)) {  // bottom edge, going left
        path.lineTo(c.x() - b / 2, c.y() - ah);
        path.lineTo(c.x() - b, c.y());
    } else if (isBelowSide(side)) {  // top edge, going right
        path.lineTo(c.x() + b / 2, c.y() + ah);
        path.lineTo(c.x() + b, c.y());
    }
}

}  // namespace

// With the defaults, radius 8 and base 20, this is 8 + 10 = 18; without the rounded corner beside
// the arrow, it is 10.
double CalloutArrowInset(const CalloutStyle& style) {
    return (style.drawsRoundCornerBesideArrow ? style.cornerRadius : 0.0) + style.arrowBaseWidth / 2;
}

int CalloutBestSide(const CalloutStyle& style, QSizeF viewSize, QPointF spot, double distance, const QRectF& screen,
                    const std::optional<QRectF>& reference) {
    const QRectF s = screenRectUp(screen);
    const QRectF f = reference ? screenRectUp(*reference) : s;
    const double px = spot.x(), py = -spot.y();
    const double W = viewSize.width() + 2 * style.viewMargin, H = viewSize.height() + 2 * style.viewMargin;
    const double d = style.arrowHeight + distance, i = CalloutArrowInset(style);
    const double sx = s.x(), sy = s.y(), sw = s.width(), sh = s.height();

    // Tries below, right, left and above, and keeps the first that fits, falling back to below. W
    // and H leave out the arrow, which d counts together with the distance.
    int side = kCalloutBelow;
    if (py - H - d >= sy) side = kCalloutBelow;
    else if (px + W + d < sx + sw) side = kCalloutRight;
    else if (px - W - d >= sx) side = kCalloutLeft;
    else if (py + H + d < sy + sh) side = kCalloutAbove;

    // Moves the arrow to a corner when a centred window would overhang the reference frame and the
    // window extended from a corner arrow fits on the screen. Example: screen 0..1000 wide, frame
    // left edge 0, px 50, W 200, inset 18. Then 0 > 50 - 100, and 50 + 200 - 18 = 232 < 1000, so
    // below becomes kCalloutBelowToRight.
    if (side == kCalloutBelow || side == kCalloutAbove) {
        if (f.x() > px - W / 2) {
            if (px + W - i < sx + sw) side = side == kCalloutBelow ? kCalloutBelowToRight : kCalloutAboveToRight;
        } else if (px + W / 2 >= f.x() + f.width() && px - W + i >= sx) {
            side = side == kCalloutBelow ? kCalloutBelowToLeft : kCalloutAboveToLeft;
        }
    } else {
        // The same on the vertical axis: f.y() is the frame's bottom in y-up, and Upwards extends
        // the window up from an arrow near its bottom.
        if (f.y() > py - H / 2) {
            if (py + H - i < sy + sh) side = side == kCalloutLeft ? kCalloutLeftUpwards : kCalloutRightUpwards;
        } else if (py + H / 2 >= f.y() + f.height() && py - H + i >= sy) {
            side = side == kCalloutLeft ? kCalloutLeftDownwards : kCalloutRightDownwards;
        }
    }
    return side;
}

// W and H grow by the arrow height on the arrow's axis only, and the view shifts past the arrow
// when it is on the left or bottom edge; the arrow's edge ends up `distance` from the spot.
CalloutGeometry CalloutFrame(const CalloutStyle& style, QSizeF viewSize, QPointF spot, int side, double distance) {
    const double m = style.viewMargin, ah = style.arrowHeight, vw = viewSize.width(), vh = viewSize.height();
    QPointF view(m, m);  // y-up, in the window
    double W = vw + 2 * m, H = vh + 2 * m;
    if (isLeftSide(side)) {
        W += ah;
    } else if (isRightSide(side)) {
        W += ah;
        view.rx() += ah;
    } else if (isAboveSide(side)) {
        H += ah;
        view.ry() += ah;
    } else if (isBelowSide(side)) {
        H += ah;
    }
    const double px = spot.x(), py = -spot.y(), i = CalloutArrowInset(style), d = distance;
    double x = 0, y = 0;
    switch (side) {
    case 0: x = px - W - d, y = py - H / 2; break;
    // The corner variants keep the spot CalloutArrowInset from the window's edge, which is where
    // CalloutBackgroundPath puts the arrow's middle.
    case 4: x = px - W - d, y = py - i; break;
    case 5: x = px - W - d, y = py - (H - i); break;
    case 2: x = px + d, y = py - H / 2; break;
    case 6: x = px + d, y = py - i; break;
    case 7: x = px + d, y = py - (H - i); break;
    case 1: x = px - W / 2, y = py - H - d; break;
    case 10: x = px - (W - i), y = py - H - d; break;
    case 11: x = px - i, y = py - H - d; break;
    case 3: x = px - W / 2, y = py + d; break;
    case 8: x = px - (W - i), y = py + d; break;
    case 9: x = px - i, y = py + d; break;
    default: break;
    }
    // Example for above (3), margin 2, arrow 16, view height 100: H is 120 and view.y() is 18 in
    // y-up. In y-down the view therefore starts 120 - 18 - 100 = 2 below the window's top, and the
    // arrow's room is at the bottom.
    return {QRectF(x, -(y + H), W, H), QRectF(view.x(), H - view.y() - vh, vw, vh)};
}

QPainterPath CalloutBackgroundPath(const CalloutStyle& style, const CalloutGeometry& geometry, int side) {
    const double H = geometry.window.height();
    const QRectF& v = geometry.viewFrame;
    const double m = style.viewMargin, r = style.cornerRadius, b = style.arrowBaseWidth;
    // The content rectangle, y-up in the window.
    const double x = v.x() - m, y = H - v.y() - v.height() - m, w = v.width() + 2 * m, h = v.height() + 2 * m;
    // Edges on whole pixels, so the one-pixel border lines stay sharp.
    const double minX = std::ceil(x + 0.5), maxX = std::floor(x + w - 0.5);
    const double minY = std::ceil(y + 0.5), maxY = std::floor(y + h - 0.5);
    const double midX = x + w / 2, midY = y + h / 2;
    // Without rounded corners beside the arrow, the corner next to a corner-placed arrow stays
    // square: sides 7 and 11 both put the arrow at the top-left, so roundTL is false for them.
    const bool beside = !style.drawsRoundCornerBesideArrow;
    const bool roundTL = r > 0 && !(beside && (side == 7 || side == 11));
    const bool roundTR = r > 0 && !(beside && (side == 5 || side == 10));
    const bool roundBR = r > 0 && !(beside && (side == 4 || side == 8));
    const bool roundBL = r > 0 && !(beside && (side == 6 || side == 9));

    QPainterPath path;
    path.moveTo(roundTL ? minX + r : minX, maxY);
    // Top edge, rightwards.
    const double E = roundTR ? maxX - r : maxX;
    // On each edge a centred arrow starts half a base before the middle; one corner variant ends
    // its arrow where the next corner begins, and the other starts it where the previous corner
    // ended.
    if (side == 1) path.lineTo(midX - b / 2, maxY), appendArrow(path, style, side);
    else if (side == 10) path.lineTo(E - b, maxY), appendArrow(path, style, side);
    else if (side == 11) appendArrow(path, style, side);
    path.lineTo(E, maxY);
    if (roundTR) arcThrough(path, {maxX, maxY}, {maxX, minY}, r);
    // Right edge, downwards.
    const double F = roundBR ? minY + r : minY;
    if (side == 0) path.lineTo(maxX, midY + b / 2), appendArrow(path, style, side);
    else if (side == 4) path.lineTo(maxX, F + b), appendArrow(path, style, side);
    else if (side == 5) appendArrow(path, style, side);
    path.lineTo(maxX, F);
    if (roundBR) arcThrough(path, {maxX, minY}, {minX, minY}, r);
    // Bottom edge, leftwards.
    const double G = roundBL ? minX + r : minX;
    if (side == 3) path.lineTo(midX + b / 2, minY), appendArrow(path, style, side);
    else if (side == 9) path.lineTo(G + b, minY), appendArrow(path, style, side);
    else if (side == 8) appendArrow(path, style, side);
    path.lineTo(G, minY);
    if (roundBL) arcThrough(path, {minX, minY}, {minX, maxY}, r);
    // Left edge, upwards.
    const double K = roundTL ? maxY - r : maxY;
    if (side == 2) path.lineTo(minX, midY - b / 2), appendArrow(path, style, side);
    else if (side == 7) path.lineTo(minX, K - b), appendArrow(path, style, side);
    else if (side == 6) appendArrow(path, style, side);
    path.lineTo(minX, K);
    if (roundTL) arcThrough(path, {minX, maxY}, {maxX, maxY}, r);
    path.closeSubpath();
    // Back to the window's y-down coordinates.
    return QTransform(1, 0, 0, -1, 0, H).map(path);
}

// ---- The window.

std::unique_ptr<AttachedWindow> AttachedWindow::create(QWidget* view, QPointF point, QWidget* window, int side,
                                                       double distance) {
    if (view == nullptr) return nullptr;
    return std::unique_ptr<AttachedWindow>(new AttachedWindow(view, point, window, side, distance));
}

// Qt::Popup makes the window system close the window on a click outside it. An automatic side is
// resolved only here, against the available geometry of the parent's screen (or the primary
// screen), with the top-level window's frame as reference; later relayouts keep that side.
AttachedWindow::AttachedWindow(QWidget* view, QPointF point, QWidget* window, int side, double distance)
    : QWidget(window, Qt::Popup | Qt::FramelessWindowHint),
      backgroundColor_(QColor::fromRgbF(0.1f, 0.1f, 0.1f, 0.75f)),
      view_(view),
      window_(window),
      point_(point),
      side_(side),
      distance_(distance) {
    setAttribute(Qt::WA_TranslucentBackground);
    // The click that closes a popup ends there: it does not reach what lies under it.
    setAttribute(Qt::WA_NoMouseReplay);
    view_->setParent(this);
    if (side_ == kCalloutAutomatic) {
        const QScreen* screen = window_ ? window_->screen() : QGuiApplication::primaryScreen();
        const QRectF available = screen ? QRectF(screen->availableGeometry()) : QRectF();
        std::optional<QRectF> reference;
        if (window_) reference = QRectF(window_->window()->frameGeometry());
        side_ = CalloutBestSide(style_, view_->size(), spotOnScreen(), distance_, available, reference);
    }
    updateGeometryNow();
    view_->show();
}

AttachedWindow::~AttachedWindow() = default;

// The point is mapped at each use, so a relayout follows a parent window that has moved; once that
// window is gone, point_ is read as global.
QPointF AttachedWindow::spotOnScreen() const { return window_ ? QPointF(window_->mapToGlobal(point_)) : point_; }

void AttachedWindow::updateGeometryNow() {
    // The view keeps its size; the window is built around it.
    const QSizeF viewSize = geometry_.viewFrame.isEmpty() ? QSizeF(view_->size()) : geometry_.viewFrame.size();
    geometry_ = CalloutFrame(style_, viewSize, spotOnScreen(), side_, distance_);
    setGeometry(geometry_.window.toRect());
    view_->setGeometry(geometry_.viewFrame.toRect());
}

void AttachedWindow::redisplay() {
    if (resizing_) return;
    resizing_ = true;
    updateGeometryNow();
    update();
    resizing_ = false;
}

void AttachedWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Source composition writes transparent pixels outright, clearing the whole window; SourceOver
    // returns so that the fill's antialiased edges blend.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const QPainterPath path = backgroundPath();
    painter.setClipPath(path);
    painter.fillPath(path, backgroundColor_);
    // Stroked at twice the width: the clip keeps the inner half.
    if (style_.borderWidth > 0) painter.strokePath(path, QPen(borderColor_, 2 * style_.borderWidth, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
}

void AttachedWindow::setBorderColor(const QColor& color) {
    borderColor_ = color;
    update();
}

void AttachedWindow::setBackgroundColor(const QColor& color) {
    backgroundColor_ = color;
    update();
}

void AttachedWindow::setBorderWidth(double width) {
    // Example: margin 2 and width 5 store 2. A width of zero or less draws no border.
    width = std::min(width, style_.viewMargin);
    if (width == style_.borderWidth) return;
    style_.borderWidth = width;
    update();
}

void AttachedWindow::setViewMargin(double margin) {
    // Re-applying the radius re-clamps it and the base width, whose setter redisplays, so the new
    // margin reaches the geometry.
    margin = std::max(margin, 0.0);
    if (margin == style_.viewMargin) return;
    style_.viewMargin = margin;
    setCornerRadius(style_.cornerRadius);
}

void AttachedWindow::setCornerRadius(double radius) {
    const QSizeF v = geometry_.viewFrame.size();
    // Example: margin 2, view 100x40, base 20 give a limit of (4 + 40 - 20)/2 = 12, so a radius of
    // 30 becomes 12 and 8 stays 8.
    const double limit = (2 * style_.viewMargin + std::min(v.width(), v.height()) - style_.arrowBaseWidth) / 2;
    style_.cornerRadius = std::clamp(radius, 0.0, std::max(limit, 0.0));
    setArrowBaseWidth(style_.arrowBaseWidth);
}

void AttachedWindow::setArrowBaseWidth(double width) {
    const QSizeF v = geometry_.viewFrame.size();
    // Example with radius 8 beside the arrow: 4 + 40 - 8 - 8 = 28. It always redisplays, even when
    // the value is unchanged, since the margin and radius setters rely on that.
    double limit = 2 * style_.viewMargin + std::min(v.width(), v.height()) - style_.cornerRadius;
    if (style_.drawsRoundCornerBesideArrow) limit -= style_.cornerRadius;
    style_.arrowBaseWidth = std::min(width, limit);
    redisplay();
}

void AttachedWindow::setArrowHeight(double height) {
    if (height == style_.arrowHeight) return;
    style_.arrowHeight = height;
    redisplay();
}

void AttachedWindow::setHasArrow(double has) {
    // Only a repaint is needed: CalloutFrame reserves the arrow's room whether or not the arrow is
    // drawn.
    if (has == hasArrow()) return;
    style_.hasArrow = int(has) != 0;
    update();
}

void AttachedWindow::setDrawsRoundCornerBesideArrow(double draws) {
    if (draws == drawsRoundCornerBesideArrow()) return;
    style_.drawsRoundCornerBesideArrow = int(draws) != 0;
    redisplay();
}

// ---- The modal popup.

std::unique_ptr<PopupWindow> PopupWindow::create(QWidget* view, QPointF point, QWidget* window, int side,
                                                 double distance) {
    if (view == nullptr) return nullptr;
    return std::unique_ptr<PopupWindow>(new PopupWindow(view, point, window, side, distance));
}

PopupWindow::~PopupWindow() { endModal(); }

void PopupWindow::runModal() {
    // Repeated calls keep one scope, so the modal depth rises only once.
    if (!modal_) modal_ = std::make_unique<ModalScope>();
    show();
    raise();
    activateWindow();
    // Without a compositor the opacity is ignored and the popup simply appears.
    if (fade_ == nullptr) fade_ = new QPropertyAnimation(this, "windowOpacity", this);
    fade_->stop();
    fade_->setDuration(kFadeInMs);
    fade_->setStartValue(windowOpacity());
    fade_->setEndValue(1.0);
    fade_->start();
}

void PopupWindow::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key != Qt::Key_Escape && key != Qt::Key_Return && key != Qt::Key_Enter) {
        AttachedWindow::keyPressEvent(event);
        return;
    }
    // The key is re-sent to the top-level window of the popup's parent; with no parent, closing is
    // all that happens.
    QWidget* target = parentWidget() ? parentWidget()->window() : nullptr;
    close();
    // The key goes on to what has the focus under the popup.
    if (target != nullptr) {
        QWidget* receiver = target->focusWidget() ? target->focusWidget() : target;
        // A new event with the same type, key, modifiers, text, repeat flag and count is delivered
        // synchronously; the window itself receives it when nothing has focus.
        QKeyEvent copy(event->type(), key, event->modifiers(), event->text(), event->isAutoRepeat(), ushort(event->count()));
        QCoreApplication::sendEvent(receiver, &copy);
    }
}

void PopupWindow::hideEvent(QHideEvent* event) {
    AttachedWindow::hideEvent(event);
    // Any hide, including the window system closing the popup on an outside click, ends the modal
    // state.
    endModal();
}

void PopupWindow::endModal() {
    if (fade_) fade_->stop();
    // Later calls only stop the fade, so closed is emitted once per runModal.
    if (!modal_) return;
    modal_.reset();
    emit closed();
}
