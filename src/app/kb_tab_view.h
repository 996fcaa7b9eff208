// A tab switcher drawn from artwork: over the box's nine-part background, a 25-point header band
// of equal columns across the top, the selected tab's header picture behind it and the titles of
// a delegate. A completed click on a
// tab selects it and tells the delegate, which shows the matching page.
#pragma once

#include "app/drawn_views.h"

#include <array>

class KBTabView;

// Every call is optional: the defaults give no tabs, no titles and ignore switches.
class KBTabViewDelegate {
public:
    virtual ~KBTabViewDelegate() = default;
    virtual int numberOfTabsInTabView(KBTabView*) { return 0; }
    // Null for no title.
    virtual QString titleOfTabsInTabView(KBTabView*, int) { return {}; }
    // The user completed a click on tab `index` (also when it was already selected).
    virtual void tabViewDidSwitched(KBTabView*, int) {}
};

class KBTabView : public KBBoxView {
    Q_OBJECT
public:
    static constexpr double kHeaderHeight = 25.0;
    static constexpr double kTitleHeight = 18.0;

    explicit KBTabView(QWidget* parent = nullptr);

    int selectedTab() const { return selectedTab_; }
    void setDelegate(KBTabViewDelegate* delegate) { delegate_ = delegate; }
    KBTabViewDelegate* delegate() const { return delegate_; }
    int tabCount();

    // Tab i's column, its hit rectangle (the header band) and its title rectangle.
    QRectF tabHitRect(int index);
    QRectF tabTitleRect(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int tabAt(QPointF point);
    void drawTabTitle(QPainter& painter, const QString& title, const QRectF& rect);

    int selectedTab_ = 0;
    KBTabViewDelegate* delegate_ = nullptr;
    // Header pictures (top, middle, bottom) per selected tab, read on the first paint that
    // needs them.
    std::array<std::array<QPixmap, 3>, 2> headers_;
};
