// The panel's canvas: the OpenGL view over the facade's display image, panning with the move
// tool on the work area's background. In adjust mode it shows the key-point frame (frame 2) with
// the current face's 24 shown points as dots the user drags (key_point_canvas.cpp).
#pragma once

#include "canvas/pp_image_view.h"

#include "engine/geometry.h"

#include <QColor>
#include <QPushButton>

#include <functional>

class LumelleLib;

inline const QColor kWorkAreaColour(0x4a, 0x4a, 0x4a);

class FaceImageView : public PPImageView {
    Q_OBJECT
public:
    explicit FaceImageView(QWidget* parent = nullptr);

    // ---- Key-point adjust mode (key_point_canvas.cpp).
    static constexpr int kKeyPointCount = 24;
    // The facade whose current face's points are edited; the view draws no points without one.
    void setLumelleLib(LumelleLib* lib) { lib_ = lib; }
    bool modeAdjustKeyPoint() const { return modeAdjustKeyPoint_; }
    int currentKeyPointIndex() const { return currentKeyPointIndex_; }
    // Adds the key-point frame (once) and shows it; the current point becomes -1.
    void beginAdjustKeyPoints();
    // Removes the key-point frame and shows the result frame; the current point becomes -1.
    void endAdjustKeyPoints();
    // Renews the key-point frame (only while the image has it); the caller redraws.
    void updateAdjustKeyPointsImage();
    // The point whose 10 x 10 image-pixel square holds the view point (device pixels); where
    // squares overlap, the one whose dot is nearest (the lower index on a tie); -1 for none.
    int isPointInKeyPoint(PPPoint viewPoint) const;
    // Moves point `index` of the current face by a view-pixel offset (divided by the zoom).
    // Whole image pixels go to the facade; the fraction waits for the drag's next step.
    void offsetKeyPointByIndex(int index, float dx, float dy);
    // Called with the point pressed (the guide follows it) and after each drag that moved one.
    void setKeyPointListeners(std::function<void(int)> pressed, std::function<void()> moved) {
        keyPointPressed_ = std::move(pressed);
        keyPointMoved_ = std::move(moved);
    }
    // Key-point renders made so far (diagnostics and tests).
    int adjustRenderCount() const { return adjustRenders_; }

protected:
    void drawOverlay(QOpenGLFunctions_2_1& gl) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

public:
    // Shows frame `index` of the multi-frame image (no-op for any other image).
    void showFrame(int index);
    // The frame shown, or -1 without a multi-frame image.
    int shownFrame() const;

private:
    // The current face's points in image pixels, y down; false without a face.
    bool keyPointsInImage(FPoint (&points)[kKeyPointCount]) const;
    PPPoint devicePoint(const QMouseEvent* event) const;
    // Sends the drag's whole pixels and renders once; posted at most once per event-loop turn.
    void flushDrag();

    LumelleLib* lib_ = nullptr;
    bool modeAdjustKeyPoint_ = false;
    int currentKeyPointIndex_ = -1;
    int dragIndex_ = -1;           // the point being dragged, -1 when no drag
    PPPoint dragPrevious_{};       // the drag's last pointer place (device pixels)
    FPoint dragPending_{};         // image pixels not yet sent, fraction included
    bool flushPosted_ = false;
    bool crosshair_ = false;       // the crosshair is shown over a point
    bool dragMoved_ = false;
    int adjustRenders_ = 0;
    std::function<void(int)> keyPointPressed_;
    std::function<void()> keyPointMoved_;
};

// Shows the untouched photo while held: frame 0 on press, frame 1 (frame 2 in adjust mode) when
// the mouse button goes up anywhere in the application. Keys pressed meanwhile change nothing.
class BeforeAfterButton : public QPushButton {
    Q_OBJECT
public:
    BeforeAfterButton(const QString& text, FaceImageView* canvas, QWidget* parent);
    ~BeforeAfterButton() override;
    bool isHeld() const { return monitoring_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void release();

    FaceImageView* canvas_;
    bool monitoring_ = false;
};
