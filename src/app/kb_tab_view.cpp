#include "app/kb_tab_view.h"


#include <QMouseEvent>
#include <QPainter>

namespace {
// One pending press for all tab views of the process: the tab pressed, or -1.
int g_pressedTab = -1;

// Header pictures of the selected tab (start cap, centre, end cap, top to bottom).
struct HeaderArt {
    const char* top;
    const char* middle;
    const char* bottom;
};
constexpr HeaderArt kHeaderArt[] = {{"style_T", "style_M", "style_B"}, {"manual_T", "manual_M", "manual_B"}};
}  // namespace

KBTabView::KBTabView(QWidget* parent) : KBBoxView(parent) {}

int KBTabView::tabCount() { return delegate_ ? std::max(0, delegate_->numberOfTabsInTabView(this)) : 0; }

// Columns are width / n wide: the view's own origin is zero.
QRectF KBTabView::tabHitRect(int index) {
    const double column = double(width()) / tabCount();
    return {index * column, 0.0, column, kHeaderHeight};
}

QRectF KBTabView::tabTitleRect(int index) {
    const double column = double(width()) / tabCount();
    return {index * column, 0.0, column, kTitleHeight};
}

int KBTabView::tabAt(QPointF point) {
    const int n = tabCount();
    for (int i = 0; i < n; ++i) {
        if (tabHitRect(i).contains(point)) return i;
    }
    return -1;
}

void KBTabView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawBox(painter);
    const int n = tabCount();
    // The selected tab's header, drawn over the whole view once per tab.
    if ((selectedTab_ == 0 || selectedTab_ == 1) && n > 0) {
        auto& parts = headers_[std::size_t(selectedTab_)];
        if (parts[0].isNull()) {
            const HeaderArt& art = kHeaderArt[selectedTab_];
            parts = {boxImage(art.top), boxImage(art.middle), boxImage(art.bottom)};
        }
        for (int i = 0; i < n; ++i) DrawThreePartImage(painter, QRectF(rect()), parts[0], parts[1], parts[2], true);
    }
    for (int i = 0; i < n; ++i) {
        const QString title = delegate_->titleOfTabsInTabView(this, i);
        if (!title.isNull()) drawTabTitle(painter, title, tabTitleRect(i));
    }
}

void KBTabView::drawTabTitle(QPainter& painter, const QString& title, const QRectF& rect) {
    const QFontMetricsF metrics(font());
    const QString text = metrics.elidedText(title, Qt::ElideRight, rect.width());
    const QSizeF size(metrics.horizontalAdvance(text), metrics.height());
    // Centred in the rectangle; a white shadow one point below, softened to each side.
    const QRectF box(rect.x() + (rect.width() - size.width()) / 2, rect.y() + (rect.height() - size.height()) / 2,
                     size.width(), size.height());
    painter.save();
    QColor shadow(Qt::white);
    shadow.setAlphaF(0.5f);
    painter.setPen(shadow);
    painter.drawText(box.translated(-1, 1), Qt::AlignCenter, text);
    painter.drawText(box.translated(1, 1), Qt::AlignCenter, text);
    painter.setPen(Qt::white);
    painter.drawText(box.translated(0, 1), Qt::AlignCenter, text);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(box, Qt::AlignCenter, text);
    painter.restore();
}

void KBTabView::mousePressEvent(QMouseEvent* event) {
    if (const int tab = tabAt(event->position()); tab >= 0) g_pressedTab = tab;
    KBBoxView::mousePressEvent(event);
}

void KBTabView::mouseReleaseEvent(QMouseEvent* event) {
    const int tab = tabAt(event->position());
    if (tab >= 0 && tab == g_pressedTab) {
        selectedTab_ = tab;
        delegate_->tabViewDidSwitched(this, tab);
        update();
    }
    KBBoxView::mouseReleaseEvent(event);
    g_pressedTab = -1;
}
