// Callouts: a frameless, translucent popup that holds one view and points at a spot with a
// triangular arrow, placed on a chosen side of the spot or on the side with the most room.
// PopupWindow runs one as a short-lived modal popup: it fades in, takes the keyboard and closes
// on a click outside it (which it swallows) or on Escape or Return (which go on).
//
// The placement rules are written for a y-up screen; CalloutFrame and CalloutBackgroundPath
// convert them to Qt's y-down coordinates in one place each. Lengths are Qt logical pixels,
// which already carry the screen's scale.
#pragma once

#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class ModalScope;
class QPropertyAnimation;

// Where the window lies relative to the spot, and which way it extends from its arrow.
enum CalloutSide {
    kCalloutLeft = 0,          // arrow on the right edge, centred vertically
    kCalloutBelow = 1,         // arrow on the top edge, centred horizontally
    kCalloutRight = 2,         // arrow on the left edge, centred vertically
    kCalloutAbove = 3,         // arrow on the bottom edge, centred horizontally
    kCalloutLeftUpwards = 4,
    kCalloutLeftDownwards = 5,
    kCalloutRightUpwards = 6,
    kCalloutRightDownwards = 7,
    kCalloutAboveToLeft = 8,
    kCalloutAboveToRight = 9,
    kCalloutBelowToLeft = 10,
    kCalloutBelowToRight = 11,
    kCalloutAutomatic = 12,    // replaced at creation by the side with the most room
};

struct CalloutStyle {
    double borderWidth = 2.0;
    double viewMargin = 2.0;
    double arrowBaseWidth = 20.0;
    double arrowHeight = 16.0;
    bool hasArrow = true;
    double cornerRadius = 8.0;
    bool drawsRoundCornerBesideArrow = true;
};

struct CalloutGeometry {
    QRectF window;     // on the screen, y-down
    QRectF viewFrame;  // of the hosted view, in the window
};

// Distance from the window's edge to the middle of an arrow that sits at a corner.
double CalloutArrowInset(const CalloutStyle& style);
// The side with the most room for a view of `viewSize` pointing at `spot` (global, y-down) on
// `screen` (its available geometry); `reference` is the parent window's frame, if there is one.
int CalloutBestSide(const CalloutStyle& style, QSizeF viewSize, QPointF spot, double distance, const QRectF& screen,
                    const std::optional<QRectF>& reference);
// Window and view frames for a concrete side (0 .. 11).
CalloutGeometry CalloutFrame(const CalloutStyle& style, QSizeF viewSize, QPointF spot, int side, double distance);
// The background outline in window coordinates: rounded corners, the arrow on the side's edge.
QPainterPath CalloutBackgroundPath(const CalloutStyle& style, const CalloutGeometry& geometry, int side);

class AttachedWindow : public QWidget {
    Q_OBJECT
public:
    // A callout for `view` pointing at `point`, given in `window`'s coordinates (null: global
    // screen coordinates). The popup's parent is `window` when given. Null for a null view.
    static std::unique_ptr<AttachedWindow> create(QWidget* view, QPointF point, QWidget* window = nullptr,
                                                  int side = kCalloutAutomatic, double distance = 0.0);
    ~AttachedWindow() override;

    int side() const { return side_; }
    QWidget* view() const { return view_; }
    const CalloutStyle& style() const { return style_; }
    const CalloutGeometry& geometry() const { return geometry_; }
    QPainterPath backgroundPath() const { return CalloutBackgroundPath(style_, geometry_, side_); }

    QColor borderColor() const { return borderColor_; }
    void setBorderColor(const QColor& color);
    QColor windowBackgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor& color);
    double borderWidth() const { return style_.borderWidth; }
    // At most the view margin.
    void setBorderWidth(double width);
    double viewMargin() const { return style_.viewMargin; }
    // At least 0; the corner radius is clamped again.
    void setViewMargin(double margin);
    double arrowBaseWidth() const { return style_.arrowBaseWidth; }
    // At most what the view's short side leaves beside the rounded corners.
    void setArrowBaseWidth(double width);
    double arrowHeight() const { return style_.arrowHeight; }
    void setArrowHeight(double height);
    double hasArrow() const { return style_.hasArrow ? 1.0 : 0.0; }
    void setHasArrow(double has);
    // Within 0 .. half of what the view's short side leaves beside the arrow; the base width is
    // clamped again.
    double cornerRadius() const { return style_.cornerRadius; }
    void setCornerRadius(double radius);
    double drawsRoundCornerBesideArrow() const { return style_.drawsRoundCornerBesideArrow ? 1.0 : 0.0; }
    void setDrawsRoundCornerBesideArrow(double draws);

protected:
    AttachedWindow(QWidget* view, QPointF point, QWidget* window, int side, double distance);
    void paintEvent(QPaintEvent* event) override;

private:
    QPointF spotOnScreen() const;
    void updateGeometryNow();
    void redisplay();

    QColor borderColor_ = Qt::white;
    QColor backgroundColor_;
    CalloutStyle style_;
    QWidget* view_ = nullptr;
    QPointer<QWidget> window_;
    QPointF point_;
    int side_ = kCalloutBelow;
    double distance_ = 0.0;
    CalloutGeometry geometry_;
    bool resizing_ = false;
};

class PopupWindow : public AttachedWindow {
    Q_OBJECT
public:
    static constexpr int kFadeInMs = 400;

    static std::unique_ptr<PopupWindow> create(QWidget* view, QPointF point, QWidget* window,
                                               int side = kCalloutAutomatic, double distance = 0.0);
    ~PopupWindow() override;

    // Shows the popup over its window, sets the modal flag and fades in from the current opacity.
    void runModal();
    void stopModal() { close(); }

signals:
    // The popup closed (by a click outside, a key, close() or the window system).
    void closed();

protected:
    using AttachedWindow::AttachedWindow;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void endModal();

    std::unique_ptr<ModalScope> modal_;
    QPropertyAnimation* fade_ = nullptr;
};
