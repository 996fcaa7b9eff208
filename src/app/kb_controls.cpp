/*
 * Draws a check box and a scroll bar from artwork loaded at the widget's device pixel ratio. The
 * check box holds both pictures and points `image_` at the current one. It switches that pointer
 * on each state change and repaints. Its size hint and its painting lay the picture at the left,
 * vertically centred, with the title 4 px after it. The scroll bar lets the style compute the
 * groove and slider rectangles, then paints its own rounded slot and three-part knob inside them.
 */
#include "app/kb_controls.h"

#include "app/drawn_views.h"

#include <QPainter>
#include <QStyleOptionSlider>

namespace {
constexpr int kTitleFontPixels = 11;
const QColor kTitleColor(36, 36, 36);
constexpr int kImageTitleGap = 4;
// Both the slot and the knob sit this far inside the scroll bar's breadth.
constexpr double kScrollerInset = 4.0;
constexpr double kSlotRadius = 4.0;
const QColor kSlotColor(170, 170, 170);
}  // namespace

// ---- Check box.

KBCheckBox::KBCheckBox(const QString& title, QWidget* parent)
    : QCheckBox(parent),
      checked_(LoadArtwork("Images", "check", devicePixelRatioF())),
      unchecked_(LoadArtwork("Images", "uncheck", devicePixelRatioF())) {
    // With tristate off, a click only moves between checked and unchecked. `pickImage` still keeps
    // the last picture if a partial state is set from code.
    setTristate(false);
    setTitle(title);
    // This runs before the signal is connected, so `image_` points at a picture before the first
    // size hint or paint. `paintEvent` dereferences it without a check.
    pickImage(checkState());
    connect(this, &QCheckBox::stateChanged, this, &KBCheckBox::pickImage);
}


void KBCheckBox::pickImage(int state) {
    if (state == Qt::Unchecked) image_ = &unchecked_;
    else if (state == Qt::Checked) image_ = &checked_;
    update();
}

void KBCheckBox::setTitle(const QString& title) {
    // Font and palette are set on the widget itself, overriding what it would inherit from its
    // parent.
    setText(title);
    QFont titleFont = font();
    titleFont.setPixelSize(kTitleFontPixels);
    setFont(titleFont);
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, kTitleColor);
    setPalette(colours);
    // The size hint depends on the title's width, so layouts must be told to ask again.
    updateGeometry();
}

QSize KBCheckBox::sizeHint() const {
    const QSize image = image_ ? image_->deviceIndependentSize().toSize() : QSize();
    if (text().isEmpty()) return image;
    const QFontMetrics metrics(font());
    // For example, a 16 x 16 picture with a 50-pixel title of height 13 gives 16 + 4 + 50 = 70
    // wide and 16 high.
    return {image.width() + kImageTitleGap + metrics.horizontalAdvance(text()), std::max(image.height(), metrics.height())};
}

void KBCheckBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSize size = image_->deviceIndependentSize().toSize();
    const QRect imageRect(QPoint(0, (height() - size.height()) / 2), size);
    // The opacity is never reset, so a disabled box draws both the picture and the title at half
    // strength.
    if (!isEnabled()) painter.setOpacity(0.5);
    painter.drawPixmap(imageRect, *image_);
    if (text().isEmpty()) return;
    painter.setPen(palette().color(QPalette::WindowText));
    // The title starts 4 px after the picture's right edge. The rectangle runs past the widget,
    // but left alignment keeps the text where it starts.
    painter.drawText(QRect(imageRect.right() + 1 + kImageTitleGap, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter,
                     text());
}

// ---- Scroller.

KBGradientScroller::KBGradientScroller(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent),
      thumbTop_(LoadArtwork("Images", "thumb_top", devicePixelRatioF())),
      thumbMiddle_(LoadArtwork("Images", "thumb_middle", devicePixelRatioF())),
      thumbBottom_(LoadArtwork("Images", "thumb_buttom", devicePixelRatioF())) {}

void KBGradientScroller::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QStyleOptionSlider option;
    initStyleOption(&option);
    const bool vertical = orientation() == Qt::Vertical;
    // Only the breadth shrinks: a vertical bar loses 4 on its left and right, a horizontal one on
    // its top and bottom. For example, a 16-wide vertical groove becomes 8 wide.
    auto inset = [vertical](QRectF r) {
        return vertical ? r.adjusted(kScrollerInset, 0, -kScrollerInset, 0) : r.adjusted(0, kScrollerInset, 0, -kScrollerInset);
    };
    const QRectF slot = inset(style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, this));
    painter.setPen(Qt::NoPen);
    painter.setBrush(kSlotColor);
    painter.drawRoundedRect(slot, kSlotRadius, kSlotRadius);
    if (maximum() == minimum()) return;  // nothing to scroll: no knob
    // The style's slider rectangle gives the knob's length and position from the range, page step
    // and value, so the knob follows scrolling without extra arithmetic.
    const QRectF knob = inset(style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this));
    DrawThreePartImage(painter, knob, thumbTop_, thumbMiddle_, thumbBottom_, vertical);
}
