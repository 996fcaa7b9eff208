/*
 * Switches the canvas between the frames of a multi-frame image and drives the before/after
 * button. While held, the button watches mouse releases across the whole application. Letting go
 * anywhere brings back frame 1, or in adjust mode renews frame 2 and shows it.
 */
#include "app/face_image_view.h"

#include "canvas/pp_multi_image.h"

#include <QApplication>
#include <QMouseEvent>

FaceImageView::FaceImageView(QWidget* parent) : PPImageView(parent) {
    setObjectName("faceImageView");
    setBackgroundColor(kWorkAreaColour);
    setTool(std::make_unique<PPMoveTool>(*this));
}

void FaceImageView::showFrame(int index) {
    auto* multi = dynamic_cast<PPMultiImage*>(image().get());
    if (multi == nullptr) return;
    // An index outside the frame list is ignored, and the shown frame stays as it is.
    if (index < 0 || std::size_t(index) >= multi->subImages().size()) return;
    multi->setCurrindex(index);
    invalidate();
}

int FaceImageView::shownFrame() const {
    const auto* multi = dynamic_cast<const PPMultiImage*>(image().get());
    return multi ? multi->currindex() : -1;
}

BeforeAfterButton::BeforeAfterButton(const QString& text, FaceImageView* canvas, QWidget* parent)
    : QPushButton(text, parent), canvas_(canvas) {
    setObjectName("beforeAfterButton");
    setCheckable(true);
}

// Removes the filter if the button is destroyed while still held.
BeforeAfterButton::~BeforeAfterButton() {
    if (monitoring_) qApp->removeEventFilter(this);
}

void BeforeAfterButton::mousePressEvent(QMouseEvent* event) {
    // QPushButton's own press handling is skipped here.
    if (!isEnabled() || event->button() != Qt::LeftButton) return;
    canvas_->showFrame(0);
    setChecked(true);
    // Guarded, so a second press while held installs no second filter.
    if (!monitoring_) {
        qApp->installEventFilter(this);
        monitoring_ = true;
    }
}

bool BeforeAfterButton::eventFilter(QObject* watched, QEvent* event) {
    if (monitoring_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        release();
    }
    // Returns the base result, so the release still reaches its target.
    return QPushButton::eventFilter(watched, event);  // passed on unchanged
}

void BeforeAfterButton::release() {
    if (canvas_->modeAdjustKeyPoint()) {
        canvas_->updateAdjustKeyPointsImage();
        canvas_->showFrame(2);
    } else {
        canvas_->showFrame(1);
    }
    setChecked(false);
    qApp->removeEventFilter(this);
    monitoring_ = false;
}
