/*
 * Shows the sample face fitted and centred in the widget with one spot per key point and blinks
 * the current point. setupChangePointImageView reads the image and its points from the file's
 * insert header only once; later calls only reset the highlights. setCurrentKeyPointIndex moves
 * the highlight and starts the timer, whose ticks call lightPoint to flip the current spot.
 * paintEvent draws only from image_, points_ and highlighted_.
 */
#include "app/point_guide.h"

#include "app/image_scaling.h"
#include "engine/app_paths.h"
#include "engine/image_file.h"
#include "engine/keypoint_record.h"

#include <QPainter>

namespace {
// A spot picture of the resources ("spot_red.png", "spot_blue.png"), read once and kept for the
// life of the process; null when it is missing, and then no spot is drawn.
QImage loadSpot(const char* name) { return QImageFromRgba(CreateAppImageWithName(name)); }
}  // namespace

// Function-local statics, so each picture is read on the first call only.
const QImage& ChangePointImageView::spotImage(bool highlighted) {
    static const QImage red = loadSpot("spot_red.png");
    static const QImage blue = loadSpot("spot_blue.png");
    return highlighted ? red : blue;
}

ChangePointImageView::ChangePointImageView(QWidget* parent) : QWidget(parent) {
    setObjectName("changePointImageView");
    setMinimumSize(120, 150);
    timer_.setInterval(kBlinkMs);
    connect(&timer_, &QTimer::timeout, this, &ChangePointImageView::lightPoint);
}

void ChangePointImageView::setupChangePointImageView(const QString& path) {
    if (!loaded_) {
        loaded_ = true;
        const QString file = path.isEmpty() ? QString::fromStdString(GetFullFileName("", "sample.jpg").string()) : path;
        image_ = QImage(file);
        _tagMyInsertHeader record{};
        record.size = kInsertHeaderSize;
        // Without a readable record hasPoints_ stays false, and only the face is drawn.
        if (GetInsertHead(file.toLocal8Bit().constData(), &record)) {
            for (int i = 0; i < kPointCount; ++i) points_[std::size_t(i)] = {record.show[i].x, record.show[i].y};
            hasPoints_ = true;
        }
    }
    // Runs on every call, so a repeat setup also clears the highlights.
    highlighted_.fill(false);
    update();
}

void ChangePointImageView::setCurrentKeyPointIndex(int index) {
    if (index == -1) {
        current_ = -1;
        // Nothing is left to blink.
        timer_.stop();
        update();
        return;
    }
    // Repeating the current index does not restart the blink.
    if (index == current_ || index < -1) return;
    const int previous = current_;
    current_ = index;
    if (hasPoints_) {
        // current_ has already moved here, but the timer is not started.
        if (index >= kPointCount) return;
        highlighted_[std::size_t(index)] = true;
        if (previous >= 0) highlighted_[std::size_t(previous)] = false;
    }
    timer_.start();
    // The first tick keeps the spot red and the second turns it blue, so the first change comes
    // after two ticks.
    light_ = true;
    update();
}

void ChangePointImageView::lightPoint() {
    // The timer keeps running here, but nothing changes.
    if (!hasPoints_ || current_ < 0 || current_ >= kPointCount) return;
    highlighted_[std::size_t(current_)] = light_;
    light_ = !light_;
    update();
}

QRectF ChangePointImageView::imageRect() const {
    if (image_.isNull()) return {};
    // A 400×500 image in a 300×150 widget becomes 120×150, with a left edge at 90.
    const QSizeF fitted = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    return {(width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(), fitted.height()};
}

void ChangePointImageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF target = imageRect();
    if (target.isEmpty()) return;
    painter.drawImage(target, image_);
    if (!hasPoints_) return;
    // Spots are laid in image pixels: they scale with the image.
    const double scale = target.width() / image_.width();
    for (int i = 0; i < kPointCount; ++i) {
        const MPOINT p = points_[std::size_t(i)];
        // Point (100,50) at scale 0.5 gives a 10-pixel spot, 45 right and 20 down from the
        // target's corner.
        const QRectF spot(target.x() + (p.x - kSpotSize / 2) * scale, target.y() + (p.y - kSpotSize / 2) * scale,
                          kSpotSize * scale, kSpotSize * scale);
        painter.drawImage(spot, spotImage(highlighted_[std::size_t(i)]));
    }
}
