// The key-point guide beside the canvas in adjust mode: a sample face with its 24 shown points
// as small spots, the point being edited on the canvas blinking red and blue.
#pragma once

#include "platform/mtypes.h"

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <array>

class ChangePointImageView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPointCount = 24;
    static constexpr int kSpotSize = 20;  // image pixels a side
    static constexpr int kBlinkMs = 500;

    explicit ChangePointImageView(QWidget* parent = nullptr);

    // The first time: shows the sample face (`path`, else "sample.jpg" of the resources) and
    // reads its points from the key-point record the file carries. Every time: all spots normal.
    void setupChangePointImageView(const QString& path = {});
    // Highlights point `index` and blinks it every half second; -1 highlights none, fits the
    // image and stops the blinking (spots keep their colours).
    void setCurrentKeyPointIndex(int index);
    int currentKeyPointIndex() const { return current_; }

    bool hasPoints() const { return hasPoints_; }
    bool isHighlighted(int index) const { return index >= 0 && index < kPointCount && highlighted_[std::size_t(index)]; }
    bool isBlinking() const { return timer_.isActive(); }
    // One blink step (the timer's tick).
    void lightPoint();
    // The image's rectangle in the widget (fitted, centred).
    QRectF imageRect() const;
    // The spot picture of a highlighted or a normal point (null when the resource is missing).
    static const QImage& spotImage(bool highlighted);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    std::array<MPOINT, kPointCount> points_{};
    std::array<bool, kPointCount> highlighted_{};
    bool hasPoints_ = false;
    bool loaded_ = false;
    int current_ = -1;
    bool light_ = true;
    QTimer timer_;
};
