/*
 * Loads resource pictures at the screen's density and uses QPainter to draw a nine-part box, a
 * three-part strip and a grey frame. Each picture carries its device pixel ratio, so every size
 * here is measured in points through deviceIndependentSize. The box reloads its parts whenever its
 * density changes, and the strip draws the pixmaps its owner sets.
 */
#include "app/drawn_views.h"

#include "engine/app_paths.h"

#include <QPainter>

namespace {
const QColor kBorderGrey(155, 155, 155);

// Ordered row by row to match parts_, so index row * 3 + col picks the part.
constexpr const char* kBoxParts[9] = {"preview_LT", "preview_T", "preview_RT", "preview_L", "preview_M",
                                      "preview_R", "preview_LB", "preview_B", "preview_RB"};

QString artworkPath(const char* folder, const std::string& file) {
    return QString::fromStdString(GetFullFileName(folder, file).string());
}

// Size of a picture in points.
QSizeF pointSize(const QPixmap& p) { return p.deviceIndependentSize(); }
}  // namespace

QPixmap LoadArtwork(const char* folder, const char* name, qreal devicePixelRatio) {
    QPixmap picture;
    // A missing @2x file falls through to the 1x file.
    if (devicePixelRatio > 1.5 && picture.load(artworkPath(folder, std::string(name) + "@2x.png"))) {
        picture.setDevicePixelRatio(2);
        return picture;
    }
    // A missing 1x file returns a null pixmap.
    if (picture.load(artworkPath(folder, std::string(name) + ".png"))) picture.setDevicePixelRatio(1);
    return picture;
}

QIcon ArtworkIcon(const char* name) {
    QIcon icon;
    // Where no @2x copy exists, the pass at 2.0 loads the 1x file.
    for (qreal ratio : {1.0, 2.0}) {
        const QPixmap picture = LoadArtwork("Images", name, ratio);
        if (!picture.isNull()) icon.addPixmap(picture);
    }
    return icon;
}

// ---- Nine-part box.

KBBoxView::KBBoxView(QWidget* parent) : QWidget(parent) {}

QPixmap KBBoxView::boxImage(const char* name) const { return LoadArtwork("Background", name, devicePixelRatioF()); }

void KBBoxView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawBox(painter);
}

void KBBoxView::drawBox(QPainter& painter) {
    // Read on the first paint, and again if the window moves to a screen of another density.
    if (loadedRatio_ != devicePixelRatioF()) {
        loadedRatio_ = devicePixelRatioF();
        for (std::size_t i = 0; i < parts_.size(); ++i) parts_[i] = boxImage(kBoxParts[i]);
    }
    const QSizeF lt = pointSize(parts_[0]), rb = pointSize(parts_[8]);
    const qreal W = width(), H = height();
    // Column and row edges: corners keep their size, the middle takes what is left.
    const qreal xs[4] = {0, lt.width(), W - rb.width(), W};
    const qreal ys[4] = {0, lt.height(), H - rb.height(), H};
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            const QPixmap& part = parts_[std::size_t(row * 3 + col)];
            const QRectF target(QPointF(xs[col], ys[row]), QPointF(xs[col + 1], ys[row + 1]));
            // A view smaller than its corners gives a middle with negative size, which is skipped;
            // missing parts draw nothing.
            if (!part.isNull() && target.width() > 0 && target.height() > 0) painter.drawPixmap(target, part, part.rect());
        }
    }
    painter.restore();
}

// ---- Three-part strip.

KBThreePartView::KBThreePartView(QWidget* parent) : QWidget(parent) {}

void KBThreePartView::setImages(const QPixmap& start, const QPixmap& center, const QPixmap& end) {
    start_ = start;
    center_ = center;
    end_ = end;
}

void KBThreePartView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    DrawThreePartImage(painter, QRectF(rect()), start_, center_, end_, vertical_);
}

void DrawThreePartImage(QPainter& painter, const QRectF& rect, const QPixmap& start, const QPixmap& center,
                        const QPixmap& end, bool vertical) {
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal length = vertical ? rect.height() : rect.width(), breadth = vertical ? rect.width() : rect.height();
    // Unlike the QImage overload, cap lengths are the pixmaps' own lengths in points, not scaled
    // to the breadth; a null cap counts as 0.
    const qreal startLength = vertical ? pointSize(start).height() : pointSize(start).width();
    const qreal endLength = vertical ? pointSize(end).height() : pointSize(end).width();
    auto place = [&](const QPixmap& part, qreal from, qreal to) {
        if (part.isNull() || to <= from) return;
        const QRectF target = vertical ? QRectF(rect.x(), rect.y() + from, breadth, to - from)
                                       : QRectF(rect.x() + from, rect.y(), to - from, breadth);
        painter.drawPixmap(target, part, part.rect());
    };
    // On a strip shorter than its caps, the caps share it half and half.
    const qreal startEnd = std::min(startLength, length / 2), endStart = std::max(length - endLength, length / 2);
    // The centre is drawn first, so the caps are painted over it.
    place(center, startEnd, endStart);
    place(start, 0, startEnd);
    place(end, endStart, length);
    painter.restore();
}

// ---- Grey frame.

KBBorderView::KBBorderView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

void KBBorderView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(QPen(kBorderGrey, 1.0));
    painter.setBrush(Qt::NoBrush);
    // A one-point line just inside the bounds at any density.
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}
