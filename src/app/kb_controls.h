// Small controls drawn from artwork: a check box with its own on and off pictures, and a scroll
// bar whose knob is a three-part picture on a light-grey rounded slot.
#pragma once

#include <QCheckBox>
#include <QScrollBar>

class KBCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit KBCheckBox(const QString& title = {}, QWidget* parent = nullptr);

    static const QImage& checkedImage();
    static const QImage& uncheckedImage();
    // The picture shown now: off for unchecked, on for checked; a mixed state keeps the last.
    const QImage& currentImage() const { return *image_; }
    // The title in the check box's own style (11-pixel system font, dark grey).
    void setTitle(const QString& title);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    void pickImage(int state);
    const QImage* image_ = nullptr;
};

class KBGradientScroller : public QScrollBar {
    Q_OBJECT
public:
    explicit KBGradientScroller(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
