/*
 * Paints the favourites' button itself: the store's newest thumbnail centred in the button, dimmed
 * while pressed, then a shaded oval badge holding the count in black over a soft white shadow.
 * paintEvent reads the count and the image from the store at every paint and returns before
 * painting anything when the count is zero or less. The shadow is drawn into an offscreen
 * premultiplied image at the device pixel ratio, softened by the local box blur, and drawn before
 * the text so the text sits on top.
 */
#include "app/loved_button.h"

#include "app/favourites_store.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {
// The badge's left edge sits 11 inside the image's right edge, so the 17-wide badge reaches 6 past
// it.
constexpr double kBadgeWidth = 17.0, kBadgeHeight = 13.0, kBadgeInset = 11.0;
constexpr double kBadgeGrey = 0.643137;
constexpr int kNumberPointSize = 9;
// Halved and scaled to device pixels: lround(2 * 1 / 2) = 1 at ratio 1, and 2 at ratio 2.
constexpr int kShadowBlur = 2;

// A blur of about `radius` pixels: two box passes each way over the alpha-premultiplied pixels.
void blur(QImage& image, int radius) {
    const int w = image.width(), h = image.height();
    // The row or column is copied first, so each average reads original values and not ones this
    // pass already changed.
    std::vector<QRgb> line(std::size_t(std::max(w, h)));
    auto pass = [&](bool across) {
        const int n = across ? w : h, lines = across ? h : w;
        for (int l = 0; l < lines; ++l) {
            auto at = [&](int i) -> QRgb& {
                // Across, `l` is the row and `i` the column; otherwise `i` is the row and `l` the
                // column.
                return reinterpret_cast<QRgb*>(image.scanLine(across ? l : i))[across ? i : l];
            };
            for (int i = 0; i < n; ++i) line[std::size_t(i)] = at(i);
            for (int i = 0; i < n; ++i) {
                int a = 0, r = 0, g = 0, b = 0, count = 0;
                // The window shrinks at the edges and `count` follows it: at i = 0 with radius 2
                // it averages three samples. Radius 0 leaves the pixels as they were.
                for (int k = std::max(0, i - radius); k <= std::min(n - 1, i + radius); ++k, ++count) {
                    const QRgb p = line[std::size_t(k)];
                    a += qAlpha(p), r += qRed(p), g += qGreen(p), b += qBlue(p);
                }
                at(i) = qRgba(r / count, g / count, b / count, a / count);
            }
        }
    };
    // Two box passes each way give a softer falloff than one.
    for (int k = 0; k < 2; ++k) {
        pass(true);
        pass(false);
    }
}
}  // namespace

VAdozUrButton::VAdozUrButton(VAdozUrManager& store, QWidget* parent) : QToolButton(parent), store_(store) {
    setObjectName("vAdozUrButton");
    setFixedSize(kButtonSize);
    // The button's look comes only from paintEvent, which never calls the base class's painting.
    setAutoRaise(true);
    setText(QString());
}

QRectF VAdozUrButton::badgeRect(const QRectF& imageFrame) {
    // A frame at x 10 and 40 wide gives a badge from 39 to 56, six past its right edge at 50.
    return {imageFrame.x() + imageFrame.width() - kBadgeInset, imageFrame.y(), kBadgeWidth, kBadgeHeight};
}

QRectF VAdozUrButton::imageFrame() const {
    const QSizeF size = VAdozUrManager::kThumbnailSize;
    return {(width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height()};
}

void VAdozUrButton::paintEvent(QPaintEvent*) {
    const int count = store_.lovedImagesCount();
    if (count <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame = imageFrame();
    // Opacity is reset after the thumbnail so the badge is always opaque.
    if (isDown()) painter.setOpacity(0.7);
    painter.drawImage(frame, store_.lastLovedImage());
    painter.setOpacity(1.0);

    const QRectF badge = badgeRect(frame);
    const QColor grey = QColor::fromRgbF(kBadgeGrey, kBadgeGrey, kBadgeGrey);
    QLinearGradient fill(badge.topLeft(), badge.bottomLeft());
    fill.setColorAt(0, Qt::white);
    fill.setColorAt(1, grey);
    painter.setBrush(fill);
    painter.setPen(QPen(grey, 1.0));
    // Inset by half a pixel so the 1-pixel outline stays inside the badge rectangle.
    painter.drawEllipse(badge.adjusted(0.5, 0.5, -0.5, -0.5));
    drawBadgeNumber(painter, count, badge);
}

void VAdozUrButton::drawBadgeNumber(QPainter& painter, int number, const QRectF& badge) {
    const QString text = LovedBadgeText(number);
    QFont font = painter.font();
    font.setPointSize(kNumberPointSize);
    const QFontMetricsF metrics(font);
    // The ink's top is above the baseline, so ink.y() is negative and subtracting it moves the
    // baseline down.
    const QRectF ink = metrics.tightBoundingRect(text);
    // Centred across (one point right of centre, as the oval's shading pulls the eye left) and
    // centred upright on the glyphs' ink.
    const QPointF baseline(badge.x() + (badge.width() - metrics.horizontalAdvance(text)) * 0.5 + 1.0,
                           badge.y() + (badge.height() - ink.height()) * 0.5 - ink.y());

    // A soft white shadow one pixel below the text.
    const qreal ratio = painter.device()->devicePixelRatioF();
    // A margin of 4 around the badge, aligned to whole pixels, so the blur is not cut off at the
    // badge's edge.
    const QRect area = badge.adjusted(-4, -4, 4, 4).toAlignedRect();
    // Sized in device pixels; with the ratio set, its painter and drawImage both work in logical
    // pixels.
    QImage shadow(area.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    shadow.setDevicePixelRatio(ratio);
    shadow.fill(Qt::transparent);
    {
        // Scoped so this painter ends before blur reads the pixels.
        QPainter p(&shadow);
        p.setFont(font);
        p.setPen(Qt::white);
        // The baseline moved into the shadow image's coordinates and one pixel down.
        p.drawText(baseline - QPointF(area.topLeft()) + QPointF(0, 1), text);
    }
    blur(shadow, int(std::lround(kShadowBlur * ratio / 2)));
    painter.drawImage(QPointF(area.topLeft()), shadow);

    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(baseline, text);
}
