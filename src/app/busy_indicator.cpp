/*
 * Paints a spinner of kSpokes spokes. A QBasicTimer that runs only while the widget is shown
 * advances step_ every kStepMs and schedules a repaint, and each paint fades the spokes behind the
 * current one.
 */
#include "app/busy_indicator.h"

#include <QPainter>
#include <QTimerEvent>

#include <algorithm>

BusyIndicator::BusyIndicator(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize BusyIndicator::sizeHint() const { return {20, 20}; }

void BusyIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_.start(kStepMs, this);
}

void BusyIndicator::hideEvent(QHideEvent* event) {
    timer_.stop();
    QWidget::hideEvent(event);
}

void BusyIndicator::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    step_ = (step_ + 1) % kSpokes;
    update();
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(width(), height());
    painter.translate(width() / 2.0, height() / 2.0);
    QColor colour = palette().color(QPalette::WindowText);
    // The stroke width is a tenth of the shorter side, never below 1.5 pixels.
    QPen pen(colour, std::max(1.5, side / 10), Qt::SolidLine, Qt::RoundCap);
    for (int i = 0; i < kSpokes; ++i) {
        // The bright spoke in full, those behind it fading to a quarter.
        const int behind = (step_ - i + kSpokes) % kSpokes;
        colour.setAlphaF(1.0 - 0.75 * behind / (kSpokes - 1));
        pen.setColor(colour);
        painter.setPen(pen);
        painter.drawLine(QPointF(0, -side * 0.22), QPointF(0, -side * 0.45));
        // Rotating after each spoke puts spoke i at i*30 degrees clockwise from straight up,
        // matching step().
        painter.rotate(360.0 / kSpokes);
    }
}
