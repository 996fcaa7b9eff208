#include "app/point_guide.h"

#include "engine/app_paths.h"
#include "engine/image_file.h"
#include "engine/keypoint_record.h"

#include <QPainter>

namespace {
// A spot picture of the resources, or a plain round spot in its colour when it is missing.
QImage spotImage(const char* name, const QColor& colour) {
    const RgbaImage art = CreateAppImageWithName(name);
    if (!art.empty())
        return QImage(art.pixels.data(), art.width, art.height, art.pitch(), QImage::Format_RGBA8888_Premultiplied).copy();
    QImage spot(ChangePointImageView::kSpotSize, ChangePointImageView::kSpotSize, QImage::Format_ARGB32_Premultiplied);
    spot.fill(Qt::transparent);
    QPainter p(&spot);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(colour);
    p.drawEllipse(QRectF(2, 2, spot.width() - 4, spot.height() - 4));
    return spot;
}
}  // namespace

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
        if (GetInsertHead(file.toLocal8Bit().constData(), &record)) {
            for (int i = 0; i < kPointCount; ++i) points_[std::size_t(i)] = {record.show[i].x, record.show[i].y};
            hasPoints_ = true;
        }
        spotRed_ = spotImage("spot_red.png", QColor(220, 30, 30));
        spotBlue_ = spotImage("spot_blue.png", QColor(40, 110, 230));
    }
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
    if (index == current_ || index < -1) return;
    const int previous = current_;
    current_ = index;
    if (hasPoints_) {
        if (index >= kPointCount) return;
        highlighted_[std::size_t(index)] = true;
        if (previous >= 0) highlighted_[std::size_t(previous)] = false;
    }
    timer_.start();
    light_ = true;
    update();
}

void ChangePointImageView::lightPoint() {
    if (!hasPoints_ || current_ < 0 || current_ >= kPointCount) return;
    highlighted_[std::size_t(current_)] = light_;
    light_ = !light_;
    update();
}

QRectF ChangePointImageView::imageRect() const {
    if (image_.isNull()) return {};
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
        const QRectF spot(target.x() + (p.x - kSpotSize / 2) * scale, target.y() + (p.y - kSpotSize / 2) * scale,
                          kSpotSize * scale, kSpotSize * scale);
        painter.drawImage(spot, highlighted_[std::size_t(i)] ? spotRed_ : spotBlue_);
    }
}
