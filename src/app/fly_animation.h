// The fly animation of a new favourite: a half-transparent copy of the photo, drawn by a child
// of the main window over everything in it, that moves towards the tool bar and shrinks to
// nothing. A child needs no window manager's help to be placed where it must be.
#pragma once

#include <QImage>
#include <QWidget>

class QPropertyAnimation;

class AnimationWindowController : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDurationMs = 500;
    static constexpr double kOpacity = 0.6;

    explicit AnimationWindowController(QWidget* window);

    void setImage(const QImage& image);
    const QImage& image() const { return image_; }
    // Shows the image at `from` and moves it to `to` (both in the window) over the duration.
    void fly(const QRect& from, const QRect& to);
    bool isRunning() const;

signals:
    // The flight ended: the copy is hidden and its image cleared.
    void done();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    QPropertyAnimation* motion_ = nullptr;
};
