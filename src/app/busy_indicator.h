// The panel's busy indicator: twelve spokes round a centre, the bright one stepping round while
// the indicator is shown.
//
// It steps eight times a second, not at the style's animation rate: each step repaints the
// window, and a window holding the OpenGL canvas is composed again whole at every repaint (in
// software where there is no graphics processor, 10-20 ms of processor time a step). A style's
// busy bar, at 30 steps a second, took half of one processor during a 24-MP photo's load and
// first render, time the load then waited for on a single processor.
#pragma once

#include <QBasicTimer>
#include <QWidget>

class BusyIndicator : public QWidget {
public:
    static constexpr int kSpokes = 12;
    static constexpr int kStepMs = 125;

    explicit BusyIndicator(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // The bright spoke, 0 (straight up) to kSpokes - 1, clockwise.
    int step() const { return step_; }
    bool turning() const { return timer_.isActive(); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QBasicTimer timer_;
    int step_ = 0;
};
