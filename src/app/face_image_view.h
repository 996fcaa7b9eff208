// The panel's canvas: the OpenGL view over the facade's display image, panning with the move
// tool on the work area's background. Adjust-mode hooks are here for the key-point editing that
// builds on this view; until then the view is never in adjust mode.
#pragma once

#include "canvas/pp_image_view.h"

#include <QColor>
#include <QPushButton>

inline const QColor kWorkAreaColour(0x4a, 0x4a, 0x4a);

class FaceImageView : public PPImageView {
    Q_OBJECT
public:
    explicit FaceImageView(QWidget* parent = nullptr);

    bool modeAdjustKeyPoint() const { return false; }
    // Renews the key-point frame (adjust mode only).
    void updateAdjustKeyPointsImage() {}
    // Shows frame `index` of the multi-frame image (no-op for any other image).
    void showFrame(int index);
    // The frame shown, or -1 without a multi-frame image.
    int shownFrame() const;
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
