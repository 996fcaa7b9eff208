/*
 * Converts between images and sizes for display. `ScaledSizeToFitSize` does the aspect-ratio
 * fitting, and every image function builds on it. The image functions either return the fitted
 * image alone or paint it centred on a canvas of exactly the box's size. The last two functions
 * copy pixels between the engine's `RgbaImage` and `QImage`, both in premultiplied RGBA8888.
 */
#include "app/image_scaling.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

QSize ScaledSizeToFitSize(QSize image, QSize box) {
    if (image.isEmpty() || box.isEmpty()) return {};
    const double w = image.width(), h = image.height(), W = box.width(), H = box.height();
    // Relatively taller than the box: the height fills it; otherwise (equal ratios too) the width.
    const bool taller = W * h > H * w;
    // For example, a 400 x 300 image in a 200 x 200 box gives 200·300 = 60000 against 200·400 =
    // 80000, so it is not taller. The width fills the box at 200 and the height becomes
    // 200·300/400 = 150.
    const double fw = taller ? H * w / h : W;
    const double fh = taller ? H : W * h / w;
    // Rounding can reach zero for extreme ratios, so each side is raised to 1. For example, 1000 x
    // 1 fitted into 10 x 10 gives a height of 0.01, which becomes 1.
    return {std::max(1, int(std::lround(fw))), std::max(1, int(std::lround(fh)))};
}

QImage ScaledImageToRealFitSize(const QImage& image, QSize box) {
    const QSize fitted = ScaledSizeToFitSize(image.size(), box);
    if (fitted.isEmpty()) return {};
    // The target size already keeps the ratio, so ignoring it here scales to exactly the rounded
    // size.
    return image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage ScaledImageToFitWithin(const QImage& image, QSize box) {
    if (image.isNull()) return {};
    // Returned as is, so the result shares its pixel data with the argument.
    if (image.width() <= box.width() && image.height() <= box.height()) return image;
    return ScaledImageToRealFitSize(image, box);
}

QImage ScaledImageToFitSize(const QImage& image, QSize box, bool framed) {
    const QSize fitted = ScaledSizeToFitSize(image.size(), box);
    if (fitted.isEmpty()) return {};
    QImage out(box, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    // Integer halves of the leftover space centre the image. An odd remainder leaves the extra
    // pixel on the right or bottom.
    const QRect target(QPoint((box.width() - fitted.width()) / 2, (box.height() - fitted.height()) / 2), fitted);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (framed) painter.fillRect(target, Qt::white);
    painter.drawImage(target, image);
    if (framed) {
        painter.setPen(Qt::darkGray);
        // The rectangle shrinks by one pixel so that the one-pixel outline lies on the fitted
        // area's last row and column, inside the image.
        painter.drawRect(target.adjusted(0, 0, -1, -1));
    }
    return out;
}

QImage QImageFromRgba(const RgbaImage& image) {
    if (image.empty()) return {};
    // This wraps the facade's buffer without copying it, so the wrapper is only valid while
    // `image` lives.
    QImage wrapped(image.pixels.data(), image.width, image.height, image.pitch(),
                   QImage::Format_RGBA8888_Premultiplied);
    // `copy()` detaches the result, so it stays valid after the `RgbaImage` is freed or changed.
    return wrapped.copy();
}

RgbaImage RgbaFromQImage(const QImage& image) {
    if (image.isNull()) return {};
    // Converted first so that the bytes match the facade's premultiplied RGBA layout whatever the
    // source format was.
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    auto out = RgbaImage::Uninitialised(rgba.width(), rgba.height());
    for (int y = 0; y < rgba.height(); ++y) {
        // Copied one row at a time, `pitch` bytes from each scan line, because the QImage's lines
        // are read from their own starts rather than as one block.
        std::memcpy(out.pixel(0, y), rgba.constScanLine(y), std::size_t(out.pitch()));
    }
    return out;
}
