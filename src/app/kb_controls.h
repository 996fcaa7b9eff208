// Small controls drawn from artwork: a check box with its own on and off pictures, and a scroll
// bar whose knob is a three-part picture on a light-grey rounded slot.
#pragma once

#include <QCheckBox>
#include <QPixmap>
#include <QScrollBar>

class KBCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit KBCheckBox(const QString& title = {}, QWidget* parent = nullptr);

    // "check" and "uncheck" of the named images.
    const QPixmap& checkedImage() const { return checked_; }
    const QPixmap& uncheckedImage() const { return unchecked_; }
    // The picture shown now: off for unchecked, on for checked; a mixed state keeps the last.
    const QPixmap& currentImage() const { return *image_; }
    // The title in the check box's own style (11-pixel system font, dark grey).
    void setTitle(const QString& title);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    void pickImage(int state);
    QPixmap checked_;
    QPixmap unchecked_;
    const QPixmap* image_ = nullptr;
};

class KBGradientScroller : public QScrollBar {
    Q_OBJECT
public:
    explicit KBGradientScroller(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The knob's top cap, middle and bottom cap.
    QPixmap thumbTop_;
    QPixmap thumbMiddle_;
    QPixmap thumbBottom_;
};
