/*
 * Flies a half-transparent copy of an image across its parent window by animating the overlay's
 * own geometry. fly() places, raises and shows the overlay at the start rectangle, then a property
 * animation moves and resizes it to the end rectangle. paintEvent() fits the image to whatever
 * size the overlay has at that moment. When the animation finishes, the overlay hides itself,
 * drops the image and emits done().
 */
#include "app/fly_animation.h"

#include "app/image_scaling.h"

#include <QPainter>
#include <QPropertyAnimation>

AnimationWindowController::AnimationWindowController(QWidget* window) : QWidget(window) {
    setObjectName("animationWindow");
    // Clicks pass through to the widgets beneath, so the flight never blocks the window.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
    // Animating the geometry moves and resizes the overlay in one property, and the image shrinks
    // with it.
    motion_ = new QPropertyAnimation(this, "geometry", this);
    motion_->setDuration(kDurationMs);
    connect(motion_, &QPropertyAnimation::finished, this, [this] {
        hide();
        image_ = {};
        emit done();
    });
}

void AnimationWindowController::setImage(const QImage& image) {
    image_ = image;
    update();
}

void AnimationWindowController::fly(const QRect& from, const QRect& to) {
    // Stops a flight still running, so a new one restarts cleanly from `from`.
    motion_->stop();
    setGeometry(from);
    raise();
    show();
    motion_->setStartValue(from);
    motion_->setEndValue(to);
    motion_->start();
}

bool AnimationWindowController::isRunning() const { return motion_->state() == QAbstractAnimation::Running; }

void AnimationWindowController::paintEvent(QPaintEvent*) {
    // A flight that ends at an empty rectangle reaches zero width or height, and nothing is drawn
    // then.
    if (image_.isNull() || width() <= 0 || height() <= 0) return;
    QPainter painter(this);
    painter.setOpacity(kOpacity);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSize fitted = ScaledSizeToFitSize(image_.size(), size());
    painter.drawImage(QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted), image_);
}
