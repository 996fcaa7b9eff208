// The window's drawn controls on the offscreen platform: the face strip, the tab view, callouts
// and popups, the check box and scroller, the About window, and the URL callbacks (scheme,
// desktop registration, one instance per user). Pictures for a person to look at go to
// $LUMELLE_SCREENSHOTS (or ./screenshots).
#include "app/about_window.h"
#include "app/app_modal.h"
#include "app/app_texts.h"
#include "app/attached_window.h"
#include "app/busy_indicator.h"
#include "app/drawn_views.h"
#include "app/kb_controls.h"
#include "app/kb_tab_view.h"
#include "app/kb_table_view.h"
#include "app/notification_hub.h"
#include "app/url_callbacks.h"
#include "platform/file_io.h"
#include "support/offscreen_widget_main.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

namespace {

// Builds the file path for a picture: the directory is $LUMELLE_SCREENSHOTS, or ./screenshots when
// that variable is empty or unset. The directory is created on every call. For example, the name
// "about" becomes <dir>/controls_about.png.
QString screenshotPath(const QString& name) {
    QString dir = qEnvironmentVariable("LUMELLE_SCREENSHOTS");
    if (dir.isEmpty()) dir = QDir::currentPath() + "/screenshots";
    QDir().mkpath(dir);
    return dir + "/controls_" + name + ".png";
}

// A failed save is a non-fatal expectation that names the picture, so the test that asked for it
// still runs its remaining checks.
void saveShot(const QImage& image, const QString& name) { EXPECT_TRUE(image.save(screenshotPath(name))) << qPrintable(name); }

// ---- Face strip.

// Items are flat colours; every call to the delegate is counted.
class StripModel : public KBTableViewDataSource, public KBTableViewDelegate {
public:
    // The defaults of four visible cells and 14 pixels of spacing set the strip geometry the tests
    // rely on. With them each cell steps 36 + 14 = 50 pixels.
    explicit StripModel(int n, int visible = 4, float space = 14) : visible_(visible), space_(space) { setCount(n); }
    // Replaces every item with n flat-coloured pictures. Widths cycle through 80, 87, 94, 101 and
    // 108, and the height is always 100. Hues step by 47 degrees modulo 360, so neighbouring items
    // differ. For example, item 2 is 94 wide with hue 94.
    void setCount(int n) {
        images.clear();
        for (int i = 0; i < n; ++i) {
            QImage image(80 + 7 * (i % 5), 100, QImage::Format_ARGB32_Premultiplied);
            image.fill(QColor::fromHsv((i * 47) % 360, 160, 230));
            images.push_back(image);
        }
    }
    // The count is read from the vector on each call, so setCount changes what the strip sees at
    // its next query.
    int numberOfItems(const KBTableView*) override { return int(images.size()); }
    // Counts every request, which the repaint test needs. An index outside the items fails the
    // test, but an empty image is still returned so the strip can go on.
    QImage imageOfItems(KBTableView*, int index) override {
        ++imageRequests;
        EXPECT_GE(index, 0);
        EXPECT_LT(index, int(images.size()));
        return index >= 0 && index < int(images.size()) ? images[std::size_t(index)] : QImage();
    }
    // The strip takes how many cells it shows from the delegate rather than from its own size.
    int maxVisibleCells() override { return visible_; }
    float cellSpace() override { return space_; }
    // Records the strip's selection at the moment of each notice. Tests compare this sequence to
    // see both how many notices came and which index each carried.
    void tableViewSelectionDidChange(KBTableView* strip) override { selections.push_back(strip->selectionIndex()); }
    // Only counts calls; the start index itself is read back from the strip.
    void tableViewStartIndexChanged(KBTableView*) override { ++startChanges; }

    // The test may change these members directly; setCount refills images.
    std::vector<QImage> images;
    std::vector<int> selections;
    int startChanges = 0;
    int imageRequests = 0;

private:
    int visible_;
    float space_;
};

struct StripFixture {
    // The model is declared before the strip, so it is constructed first and destroyed last, and
    // the strip never outlives its data source and delegate. Keyboard support is on by default,
    // which the arrow-key tests need.
    explicit StripFixture(int n, QSize size = {300, 44}) : model(n) {
        strip.setDataSource(&model);
        strip.setDelegate(&model);
        strip.resize(size);
        strip.supportKeyborad(true);
        strip.show();
        (void)QTest::qWaitForWindowExposed(&strip);  // input below is checked by its effects
    }
    // The order of these two members matters; see the constructor.
    StripModel model;
    KBTableView strip;
};

// A 300 × 44 strip has a 292 × 36 contents area inside a 4-pixel rim. Each cell is square at the
// contents height, 36. Three cells take 136 pixels, so they fit with room to spare. The row is
// then centred (first cell at 150 − 68 = 82), and the start index set just before has no effect.
TEST(FaceStrip, ThreeItemsMakeACentredRowThatIgnoresTheStartIndex) {
    StripFixture f(3);  // contents 292 x 36
    f.strip.setStartIndex(2);
    const QRectF first = f.strip.cellRect(0), last = f.strip.cellRect(2);
    EXPECT_DOUBLE_EQ(first.width(), 36.0);
    EXPECT_DOUBLE_EQ(first.height(), 36.0);
    EXPECT_DOUBLE_EQ(first.y(), 4.0);
    EXPECT_DOUBLE_EQ(last.right() - first.left(), 136.0);  // 3 * 36 + 2 * 14
    EXPECT_DOUBLE_EQ(first.left() + 68.0, 150.0);           // centred in 4 .. 296
    EXPECT_DOUBLE_EQ(f.strip.cellRect(1).x(), first.x() + 50.0);
    EXPECT_FALSE(f.strip.canRight());
}

// Six items with four visible allow start indices 0 to 2. At start 2, slots 0 to 3 hold items 2 to
// 5, and cellRect is indexed by item, not by slot.
TEST(FaceStrip, ScrollsByOneCellAndTellsTheDelegate) {
    StripFixture f(6);
    f.strip.setStartIndex(2);
    EXPECT_FALSE(f.strip.canRight());
    EXPECT_TRUE(f.strip.canLeft());
    // Slots 0..3 show items 2..5.
    EXPECT_DOUBLE_EQ(f.strip.cellRect(2).x(), f.strip.cellRect(0).x() + 2 * 50.0);
    // The x of the first slot while item 2 occupies it. It is compared after the scroll back, when
    // item 1 moves into that slot.
    const double slot0 = f.strip.cellRect(2).x();
    // Already at the last start, so right() neither moves nor notifies.
    f.strip.right();
    EXPECT_EQ(f.strip.startIndex(), 2);
    EXPECT_EQ(f.model.startChanges, 0);
    f.strip.left();
    EXPECT_EQ(f.strip.startIndex(), 1);
    EXPECT_TRUE(f.strip.canRight());
    EXPECT_EQ(f.model.startChanges, 1);
    EXPECT_DOUBLE_EQ(f.strip.cellRect(1).x(), slot0);  // item 1 now in slot 0
    EXPECT_EQ(f.strip.selectionIndex(), 0);            // the selection does not move
    EXPECT_TRUE(f.model.selections.empty());
}

// Selection 3 with start 0 sits in the last visible slot. The right arrow selects 4 and scrolls
// the start to 1 at once, and the start-change notice is immediate. The selection notice comes
// only after kKeySelectionDelayMs.
TEST(FaceStrip, ArrowKeyOnTheLastVisibleCellScrollsAndNotifiesLater) {
    StripFixture f(6);
    f.strip.setFocus();
    f.strip.setSelectionIndex(3);
    QElapsedTimer sinceKey;
    sinceKey.start();
    QTest::keyClick(&f.strip, Qt::Key_Right);
    EXPECT_EQ(f.strip.selectionIndex(), 4);
    EXPECT_EQ(f.strip.startIndex(), 1);
    EXPECT_EQ(f.model.startChanges, 1);
    EXPECT_TRUE(f.model.selections.empty());  // not at once
    // The wait is generous; it measures only that the notice arrives, not how fast.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.model.selections.empty(); }, 10000));
    // Not before the delay (a busy machine may only make it later).
    EXPECT_GE(sinceKey.elapsed(), KBTableView::kKeySelectionDelayMs);
    EXPECT_EQ(f.model.selections, std::vector<int>{4});
    // Back to the first: the left arrow scrolls back once the selection leaves the window.
    for (int i = 0; i < 6; ++i) QTest::keyClick(&f.strip, Qt::Key_Left);
    EXPECT_EQ(f.strip.selectionIndex(), 0);
    EXPECT_EQ(f.strip.startIndex(), 0);
    // Waits for five notices: the one from the right arrow, then one for each move from 4 down to
    // 0.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.model.selections.size() == 5; }, 10000));  // one per move
}

// A notice that falls due while any modal scope is alive is held. It is delivered only after the
// last scope ends and control returns to the event loop with no new scope opened. It is then
// delivered once.
TEST(FaceStrip, AKeyNoticeDueWhileSheetsAreUpWaitsForTheLastToEnd) {
    StripFixture f(3);
    f.strip.setFocus();
    QTest::keyClick(&f.strip, Qt::Key_Right);
    // Due with the strip's notice, and after it: once this has run, so has the notice.
    bool noticeDue = false;
    // This timer starts after the key press, with the same delay as the strip's own timer.
    QTimer::singleShot(KBTableView::kKeySelectionDelayMs, [&noticeDue] { noticeDue = true; });
    // The sheet opens before either timer fires, so the strip's notice falls due while it is up.
    auto sheet = std::make_unique<ModalScope>();
    ASSERT_TRUE(QTest::qWaitFor([&noticeDue] { return noticeDue; }, 10000));
    QApplication::processEvents();
    EXPECT_TRUE(f.model.selections.empty()) << "the sheet is up";
    // An alert over the sheet outlives it.
    auto alert = std::make_unique<ModalScope>();
    sheet.reset();
    QApplication::processEvents();
    EXPECT_TRUE(f.model.selections.empty()) << "the alert is still up";
    // A sheet that comes as the alert ends, before control is back in the event loop.
    alert.reset();
    // Opened in the same turn as the alert's end, before processEvents runs, so a release of the
    // held notice must wait for the event loop to be caught by this scope.
    auto next = std::make_unique<ModalScope>();
    QApplication::processEvents();
    EXPECT_TRUE(f.model.selections.empty()) << "the next sheet is up";
    next.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.model.selections.empty(); }, 10000));
    QApplication::processEvents();
    EXPECT_EQ(f.model.selections, std::vector<int>{1}) << "one notice, once";
}

// With no items the arrows leave selection and start at 0, no notice is posted, and no picture is
// asked for.
TEST(FaceStrip, KeysOnAnEmptyStripOrWithoutKeyboardSupportDoNothing) {
    StripFixture f(0);
    f.strip.setFocus();
    for (Qt::Key key : {Qt::Key_Right, Qt::Key_Left, Qt::Key_Right}) QTest::keyClick(&f.strip, key);
    EXPECT_EQ(f.strip.selectionIndex(), 0);
    EXPECT_EQ(f.strip.startIndex(), 0);
    // Waits past the notice delay with a 50 ms margin, so a queued notice would have arrived.
    QTest::qWait(KBTableView::kKeySelectionDelayMs + 50);
    EXPECT_TRUE(f.model.selections.empty());
    EXPECT_EQ(f.model.imageRequests, 0);
    // Within the items, at the last one, the right arrow stays.
    f.model.setCount(2);
    f.strip.setSelectionIndex(1);
    QTest::keyClick(&f.strip, Qt::Key_Right);
    EXPECT_EQ(f.strip.selectionIndex(), 1);
    // Turning keyboard support off also drops the focus policy, and later keys leave the selection
    // alone.
    f.strip.supportKeyborad(false);
    EXPECT_EQ(f.strip.focusPolicy(), Qt::NoFocus);
    QTest::keyClick(&f.strip, Qt::Key_Left);
    EXPECT_EQ(f.strip.selectionIndex(), 1);
}

// A click selects only if the press falls inside the contents area. The 4-pixel rim and the gaps
// between cells never select. Clicking the same cell again sends another notice.
TEST(FaceStrip, ClicksSelectOnlyWhenPressedInsideTheContents) {
    StripFixture f(3);
    const QPoint cell1 = f.strip.cellRect(1).center().toPoint();
    // Pressed outside the contents (the 4-pixel rim), released on a cell: nothing.
    QTest::mousePress(&f.strip, Qt::LeftButton, {}, QPoint(150, 1));
    QTest::mouseRelease(&f.strip, Qt::LeftButton, {}, cell1);
    EXPECT_TRUE(f.model.selections.empty());
    // Between cells: nothing.
    const QPoint gap((f.strip.cellRect(0).right() + f.strip.cellRect(1).left()) / 2, 20);
    QTest::mouseClick(&f.strip, Qt::LeftButton, {}, gap);
    EXPECT_TRUE(f.model.selections.empty());
    QTest::mouseClick(&f.strip, Qt::LeftButton, {}, cell1);
    QTest::mouseClick(&f.strip, Qt::LeftButton, {}, cell1);  // the same cell again notifies again
    EXPECT_EQ(f.model.selections, (std::vector<int>{1, 1}));
    EXPECT_EQ(f.strip.selectionIndex(), 1);
}

// The selected cell's frame colour is read at the cell's left edge, halfway down. Enabled, blue
// exceeds red by more than 100. Disabled, the frame is a grey with red equal to blue and above
// 120. Afterwards click, key and wheel must leave selection 1 and post no notice.
TEST(FaceStrip, DisabledStripDrawsAGreyFrameAndIgnoresInput) {
    StripFixture f(3);
    f.strip.setSelectionIndex(1);
    const QRect cell = f.strip.cellRect(1).toRect();
    const QImage enabled = f.strip.grab().toImage();
    f.strip.setEnabled(false);
    const QImage disabled = f.strip.grab().toImage();
    // Grabs are in device pixels.
    const QPoint frame = (QPointF(cell.left(), cell.center().y()) * enabled.devicePixelRatio()).toPoint();
    const QColor frameOn = enabled.pixelColor(frame);
    const QColor frameOff = disabled.pixelColor(frame);
    EXPECT_GT(frameOn.blue(), frameOn.red() + 100) << "blue selection frame";
    EXPECT_EQ(frameOff.red(), frameOff.blue()) << "grey selection frame";
    EXPECT_GT(frameOff.red(), 120);
    saveShot(enabled, "strip_enabled");
    saveShot(disabled, "strip_disabled");

    f.strip.setFocus();
    QTest::mouseClick(&f.strip, Qt::LeftButton, {}, f.strip.cellRect(0).center().toPoint());
    QTest::keyClick(&f.strip, Qt::Key_Left);
    // One notch downwards (angle delta −120) with no pixel delta, buttons or modifiers, outside
    // any scroll gesture, not inverted: the same event the wheel test uses to scroll by one cell.
    QWheelEvent wheel(QPointF(150, 20), f.strip.mapToGlobal(QPointF(150, 20)), {}, QPoint(0, -120), Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&f.strip, &wheel);
    QTest::qWait(KBTableView::kKeySelectionDelayMs + 50);
    EXPECT_EQ(f.strip.selectionIndex(), 1);
    EXPECT_TRUE(f.model.selections.empty());
}

// Eight items allow start indices 0 to 4. Each event outside a gesture moves one cell whatever its
// size, and the direction follows the sign. Begin and end events of a gesture carry no delta and
// move nothing. A horizontal −120 moves right, like a vertical −120.
TEST(FaceStrip, WheelTurnsScrollOneCellAndGestureEndsDoNot) {
    StripFixture f(8);
    // Sends the event straight to the strip at a point inside its contents, so it goes past no
    // other widget.
    auto wheel = [&](QPoint angle, Qt::ScrollPhase phase) {
        QWheelEvent event(QPointF(150, 20), f.strip.mapToGlobal(QPointF(150, 20)), {}, angle, Qt::NoButton, {}, phase,
                          false);
        QApplication::sendEvent(&f.strip, &event);
    };
    wheel({0, -120}, Qt::NoScrollPhase);
    EXPECT_EQ(f.strip.startIndex(), 1);
    wheel({0, -360}, Qt::NoScrollPhase);  // one cell per event
    EXPECT_EQ(f.strip.startIndex(), 2);
    wheel({0, 120}, Qt::NoScrollPhase);
    EXPECT_EQ(f.strip.startIndex(), 1);
    wheel({0, 0}, Qt::ScrollBegin);
    wheel({0, 0}, Qt::ScrollEnd);
    EXPECT_EQ(f.strip.startIndex(), 1);
    wheel({-120, 0}, Qt::NoScrollPhase);  // a sideways turn goes right
    EXPECT_EQ(f.strip.startIndex(), 2);
}

// The strip keeps fitted copies of the pictures it shows, and fittedPictureCount counts each fit
// it makes. Fifty repaints ask the model for the four visible pictures every time but fit none
// again. A scroll by one fits only the picture that comes into view.
TEST(FaceStrip, RepaintOfAHundredFacesUsesTheFittedPictures) {
    StripFixture f(100);
    f.strip.setStartIndex(40);
    // repaint() paints at once, so the counters are final when it returns.
    f.strip.repaint();  // fits the four visible pictures once
    const int requestsAfterFirst = f.model.imageRequests;
    const int fitsAfterFirst = f.strip.fittedPictureCount();
    EXPECT_GE(fitsAfterFirst, 4);
    constexpr int kRuns = 50;
    for (int i = 0; i < kRuns; ++i) f.strip.repaint();
    EXPECT_EQ(f.model.imageRequests - requestsAfterFirst, 4 * kRuns);  // asked each time, as the strip holds no items
    EXPECT_EQ(f.strip.fittedPictureCount(), fitsAfterFirst) << "unchanged pictures are not fitted again";
    // Scrolled by one: only the picture that came into view is fitted.
    f.strip.setStartIndex(41);
    f.strip.repaint();
    EXPECT_EQ(f.strip.fittedPictureCount(), fitsAfterFirst + 1);
}

// At 258 pixels wide with six items, start 0 disables the previous arrow. Two clicks on next reach
// start 2, the last start for four visible cells, which disables next. The test calls
// updateLeftRight before reading the arrows. Disabling the controller disables the strip and both
// arrows, and enabling it brings back the earlier states.
TEST(FaceStrip, ControllerArrowsFollowTheStrip) {
    KBTableViewController controller;
    StripModel model(6);
    controller.tableView()->setDataSource(&model);
    controller.tableView()->setDelegate(&model);
    controller.resize(258, 44);
    controller.show();
    controller.updateLeftRight();
    EXPECT_FALSE(controller.previousButn()->isEnabled());
    EXPECT_TRUE(controller.nextButn()->isEnabled());
    controller.nextButn()->click();
    controller.nextButn()->click();
    controller.updateLeftRight();
    EXPECT_EQ(controller.tableView()->startIndex(), 2);
    EXPECT_TRUE(controller.previousButn()->isEnabled());
    EXPECT_FALSE(controller.nextButn()->isEnabled());
    controller.setEnable(false);
    EXPECT_FALSE(controller.tableView()->isEnabled());
    EXPECT_FALSE(controller.previousButn()->isEnabled());
    controller.setEnable(true);
    EXPECT_TRUE(controller.previousButn()->isEnabled());
    controller.tableView()->setSelectionIndex(3);
    saveShot(controller.grab().toImage(), "strip_controller");
    // Hiding the table shows the logo view in its place.
    controller.showTable(false);
    EXPECT_TRUE(controller.tableView()->isHidden());
    EXPECT_FALSE(controller.logoImageView()->isHidden());
    saveShot(controller.grab().toImage(), "strip_logo");
}

// ---- Tab view.

class TwoTabs : public KBTabViewDelegate {
public:
    // Two tabs, where the second has an empty title; the tests show it still takes clicks.
    int numberOfTabsInTabView(KBTabView*) override { return 2; }
    QString titleOfTabsInTabView(KBTabView*, int index) override { return index == 0 ? "Styles" : QString(); }
    // Records every switch notice, including a repeated click on the tab that is already selected.
    void tabViewDidSwitched(KBTabView*, int index) override { switched.push_back(index); }
    std::vector<int> switched;
};

struct TabsFixture {
    // The delegate member is declared before the tab view, so it outlives the view that points at
    // it.
    explicit TabsFixture(QSize size) {
        tabs.setDelegate(&delegate);
        tabs.resize(size);
        tabs.show();
    }
    TwoTabs delegate;
    KBTabView tabs;
};

// At width 300 each of the two tabs is 150 wide, and the clickable header band is 25 high. The
// title rect is only 18 high. A click below the band is ignored. A press on one tab released on
// another does nothing and clears the pending press. Clicking the selected tab notifies again.
TEST(TabView, ClicksInTheHeaderBandSelectATab) {
    TabsFixture f({300, 200});
    // Binds references to the fixture's two members; nothing is copied.
    auto& [delegate, tabs] = f;
    QTest::mouseClick(&tabs, Qt::LeftButton, {}, QPoint(160, 10));
    EXPECT_EQ(tabs.selectedTab(), 1);
    EXPECT_EQ(delegate.switched, std::vector<int>{1});
    QTest::mouseClick(&tabs, Qt::LeftButton, {}, QPoint(40, 30));  // below the band
    EXPECT_EQ(tabs.selectedTab(), 1);
    QTest::mousePress(&tabs, Qt::LeftButton, {}, QPoint(40, 10));  // pressed on 0, released on 1
    QTest::mouseRelease(&tabs, Qt::LeftButton, {}, QPoint(200, 10));
    EXPECT_EQ(tabs.selectedTab(), 1);
    EXPECT_EQ(delegate.switched.size(), 1u);
    // The pending press was reset: a release alone on tab 1 does nothing.
    QTest::mouseRelease(&tabs, Qt::LeftButton, {}, QPoint(200, 10));
    EXPECT_EQ(delegate.switched.size(), 1u);
    QTest::mouseClick(&tabs, Qt::LeftButton, {}, QPoint(200, 10));  // the selected tab again
    EXPECT_EQ(delegate.switched, (std::vector<int>{1, 1}));
    EXPECT_EQ(tabs.tabHitRect(1), QRectF(150, 0, 150, 25));
    EXPECT_EQ(tabs.tabTitleRect(0), QRectF(0, 0, 150, 18));
}

// The pending press is shared by every tab view. A press on a followed by a release on b at the
// same tab index switches b, while a keeps tab 0.
TEST(TabView, OnePendingPressForAllTabViews) {
    TabsFixture a({300, 200}), b({300, 200});
    QTest::mousePress(&a.tabs, Qt::LeftButton, {}, QPoint(200, 10));
    QTest::mouseRelease(&b.tabs, Qt::LeftButton, {}, QPoint(200, 10));
    EXPECT_EQ(b.tabs.selectedTab(), 1);
    EXPECT_EQ(b.delegate.switched, std::vector<int>{1});
    EXPECT_EQ(a.tabs.selectedTab(), 0);
}

// The base delegate reports no tabs. Clicks in the header band then select nothing and the view
// still draws.
TEST(TabView, DelegateWithoutACountGivesNoTabs) {
    KBTabViewDelegate silent;
    KBTabView tabs;
    tabs.resize(300, 200);
    tabs.show();
    EXPECT_EQ(tabs.tabCount(), 0);
    tabs.setDelegate(&silent);
    EXPECT_EQ(tabs.tabCount(), 0);
    QTest::mouseClick(&tabs, Qt::LeftButton, {}, QPoint(160, 10));
    EXPECT_EQ(tabs.selectedTab(), 0);
    (void)tabs.grab();  // draws without tabs
}

// Only the header band changes with the selection: rows 0 to 24 differ between the two grabs and
// rows 60 to 159 match. The header artwork must load at scale 1 for the comparison to mean
// anything.
TEST(TabView, EachSelectionDrawsItsOwnHeader) {
    TabsFixture f({260, 240});
    auto& tabs = f.tabs;
    const QImage styles = tabs.grab().toImage();
    QTest::mouseClick(&tabs, Qt::LeftButton, {}, QPoint(200, 10));
    const QImage manual = tabs.grab().toImage();
    saveShot(styles, "tabs_styles");
    saveShot(manual, "tabs_manual");
    ASSERT_FALSE(LoadArtwork("Background", "style_T", 1.0).isNull());
    // The header band differs between the two states; the page below it does not.
    EXPECT_NE(styles.copy(0, 0, 260, 25), manual.copy(0, 0, 260, 25));
    EXPECT_EQ(styles.copy(0, 60, 260, 100), manual.copy(0, 60, 260, 100));
}

// ---- Callouts.

TEST(Callout, BelowTheSpotWithTheArrowUnderIt) {
    // With the default view margin of 2 and an 8-pixel arrow, a 200 × 100 view gives a 204 × 112
    // window. The window starts 6 below the spot and is centred on it. The view sits at (2, 10),
    // below the arrow strip. The highest point of the outline is the tip, found by scanning every
    // path element, and it lies at half the window width, 102.
    CalloutStyle style;
    style.arrowHeight = 8;
    const QPointF spot(500, 300);
    const CalloutGeometry g = CalloutFrame(style, QSizeF(200, 100), spot, kCalloutBelow, 6);
    EXPECT_EQ(g.window.size(), QSizeF(204, 112));
    EXPECT_DOUBLE_EQ(g.window.top(), spot.y() + 6);
    EXPECT_DOUBLE_EQ(g.window.center().x(), spot.x());
    EXPECT_EQ(g.viewFrame, QRectF(2, 10, 200, 100));  // under the arrow's strip
    const QRectF outline = CalloutBackgroundPath(style, g, kCalloutBelow).boundingRect();
    EXPECT_NEAR(outline.top(), 1.0, 0.01);  // the tip, at the top of the window
    const QPainterPath path = CalloutBackgroundPath(style, g, kCalloutBelow);
    // Starts far below any element so the first element replaces it.
    QPointF tip(0, 1e9);
    for (int i = 0; i < path.elementCount(); ++i) {
        if (path.elementAt(i).y < tip.y()) tip = path.elementAt(i);
    }
    EXPECT_DOUBLE_EQ(tip.x(), g.window.width() / 2);
}

TEST(Callout, RightOfTheSpotWithTheViewPastTheArrow) {
    // In the default style the window is 220 × 104: 20 extra in width means 2 × 2 for the margin
    // plus a 16-pixel arrow. The window starts 3 right of the spot and is centred on its height.
    // Every element at the leftmost x of the outline must be at y 52, half of 104, so the tip
    // points straight at the spot.
    CalloutStyle style;
    const QPointF spot(100, 400);
    const CalloutGeometry g = CalloutFrame(style, QSizeF(200, 100), spot, kCalloutRight, 3);
    EXPECT_EQ(g.window.size(), QSizeF(220, 104));
    EXPECT_DOUBLE_EQ(g.window.left(), spot.x() + 3);
    EXPECT_DOUBLE_EQ(g.window.center().y(), spot.y());
    EXPECT_DOUBLE_EQ(g.viewFrame.x(), style.viewMargin + style.arrowHeight);
    const QPainterPath path = CalloutBackgroundPath(style, g, kCalloutRight);
    const QRectF outline = path.boundingRect();
    EXPECT_NEAR(outline.left(), 1.0, 0.01);  // the tip points left, at the spot's height
    for (int i = 0; i < path.elementCount(); ++i) {
        if (std::abs(path.elementAt(i).x - outline.left()) < 1e-6) {
            EXPECT_DOUBLE_EQ(path.elementAt(i).y, 52.0);
        }
    }
}

TEST(Callout, AutomaticSideNearTheScreenBottomExtendsUpwards) {
    // The screen is 1000 high, so a callout hanging below a spot at 950 would overrun the bottom.
    // The chosen side places the window to the right with its bottom 18 below the spot, at 968,
    // inside the screen. The same 200 × 100 view goes below a spot at 300, but leans left near the
    // right edge and right near the left edge.
    CalloutStyle style;
    const QRectF screen(0, 0, 1600, 1000);
    const QPointF spot(800, 950);  // 50 above the bottom
    const int side = CalloutBestSide(style, QSizeF(200, 100), spot, 0, screen, std::nullopt);
    EXPECT_EQ(side, kCalloutRightUpwards);
    const CalloutGeometry g = CalloutFrame(style, QSizeF(200, 100), spot, side, 0);
    EXPECT_DOUBLE_EQ(g.window.bottom(), spot.y() + 18);  // the arrow inset
    EXPECT_LE(g.window.bottom(), screen.bottom());
    // With room below, below it is; near the right edge the window extends to the left.
    EXPECT_EQ(CalloutBestSide(style, QSizeF(200, 100), QPointF(800, 300), 0, screen, std::nullopt), kCalloutBelow);
    EXPECT_EQ(CalloutBestSide(style, QSizeF(200, 100), QPointF(1550, 300), 0, screen, std::nullopt), kCalloutBelowToLeft);
    EXPECT_EQ(CalloutBestSide(style, QSizeF(200, 100), QPointF(30, 300), 0, screen, std::nullopt), kCalloutBelowToRight);
}

TEST(Callout, SettersClampAndTheArrowlessWindowKeepsItsStrip) {
    // Each setter clamps against the geometry. The border stops at 2. The corner radius stops at
    // (2 × margin + 100 − arrow base) / 2, which is 42 with margin 2 and base 20, so 500 and 45
    // both become 42. The arrow base cannot grow past what the corners leave. Setting the margin
    // to −3 clamps it to 0 and re-clamps the radius to 40.
    QWidget parent;
    auto* view = new QLabel("view");
    view->resize(200, 100);
    auto callout = AttachedWindow::create(view, QPointF(50, 50), &parent, kCalloutBelow, 6);
    ASSERT_TRUE(callout);
    // A null view gives no window at all.
    EXPECT_FALSE(AttachedWindow::create(nullptr, QPointF(), &parent));
    callout->setBorderWidth(5);
    EXPECT_DOUBLE_EQ(callout->borderWidth(), 2.0);
    callout->setCornerRadius(500);  // (2 * 2 + 100 - 20) / 2
    EXPECT_DOUBLE_EQ(callout->cornerRadius(), 42.0);
    EXPECT_DOUBLE_EQ(callout->arrowBaseWidth(), 20.0);  // 104 - 42 - 42 = 20: still fits
    callout->setCornerRadius(45);
    EXPECT_DOUBLE_EQ(callout->cornerRadius(), 42.0);
    callout->setArrowBaseWidth(60);
    EXPECT_DOUBLE_EQ(callout->arrowBaseWidth(), 20.0);
    callout->setViewMargin(-3);
    EXPECT_DOUBLE_EQ(callout->viewMargin(), 0.0);
    EXPECT_DOUBLE_EQ(callout->cornerRadius(), 40.0);  // clamped again: (0 + 100 - 20) / 2
    EXPECT_DOUBLE_EQ(callout->arrowBaseWidth(), 20.0);
    const QSizeF withArrow = callout->geometry().window.size();
    // Without an arrow the window keeps its size, strip included, but the outline starts below the
    // strip.
    callout->setHasArrow(0);
    EXPECT_EQ(callout->hasArrow(), 0.0);
    EXPECT_EQ(callout->geometry().window.size(), withArrow);
    const QRectF outline = callout->backgroundPath().boundingRect();
    EXPECT_GT(outline.top(), callout->style().arrowHeight);  // no tip in the strip
}

// ---- Popups.

struct PopupFixture {
    // The line edit takes focus before any popup opens, so it can show where a key goes once a
    // popup closes.
    PopupFixture() {
        window.resize(600, 400);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(field = new QLineEdit(&window));
        layout->addWidget(under = new QPushButton("Under", &window));
        window.show();
        (void)QTest::qWaitForWindowExposed(&window);  // checked through the popups below
        window.activateWindow();
        field->setFocus();
    }
    // Each call builds new content with a fresh Inside button and overwrites inside, so inside
    // always refers to the newest popup. The popup is anchored at (300, 60) with a gap of 4 and
    // run modally, which sets g_isAppInModal.
    std::unique_ptr<PopupWindow> open(int side = kCalloutBelow) {
        auto* content = new QWidget;
        content->resize(180, 90);
        auto* layout = new QVBoxLayout(content);
        layout->addWidget(inside = new QPushButton("Inside", content));
        auto popup = PopupWindow::create(content, QPointF(300, 60), &window, side, 4);
        popup->runModal();
        (void)QTest::qWaitForWindowExposed(popup.get());  // each test checks the popup's state
        return popup;
    }
    QWidget window;
    QLineEdit* field = nullptr;
    QPushButton* under = nullptr;
    QPushButton* inside = nullptr;
};

// Ordinary keys such as A leave the popup open. Escape closes it, clears the modal flag and emits
// closed once, and then reaches the field. The recorder's list shows that the field saw Escape and
// not A. Return closes a popup as well.
TEST(Popup, EscapeClosesAndTheKeyGoesOn) {
    PopupFixture f;
    auto popup = f.open();
    EXPECT_TRUE(g_isAppInModal);
    QSignalSpy closed(popup.get(), &PopupWindow::closed);
    // The field hears Escape after the popup closed.
    struct KeyRecorder : QObject {
        std::vector<int> keys;
        // Returns false so the field still handles each key it receives; the filter only records
        // it.
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::KeyPress) keys.push_back(static_cast<QKeyEvent*>(e)->key());
            return false;
        }
    } recorder;
    f.field->installEventFilter(&recorder);
    QTest::keyClick(popup.get(), Qt::Key_A);
    EXPECT_TRUE(popup->isVisible());
    QTest::keyClick(popup.get(), Qt::Key_Escape);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_FALSE(g_isAppInModal);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(recorder.keys, std::vector<int>{Qt::Key_Escape});
    // Return too.
    auto again = f.open();
    QTest::keyClick(again.get(), Qt::Key_Return);
    EXPECT_FALSE(again->isVisible());
    EXPECT_FALSE(g_isAppInModal);
}

// A click inside the popup works and keeps it open. A click outside, sent through the window
// system, closes the popup and is swallowed, so the button underneath is not clicked. The next
// click reaches it.
TEST(Popup, OutsideClickClosesWithoutClickingWhatLiesUnder) {
    PopupFixture f;
    auto popup = f.open();
    QSignalSpy underClicks(f.under, &QPushButton::clicked);
    QSignalSpy insideClicks(f.inside, &QPushButton::clicked);
    QTest::mouseClick(f.inside, Qt::LeftButton);
    EXPECT_EQ(insideClicks.count(), 1);
    EXPECT_TRUE(popup->isVisible());
    // Through the window system, as a real click arrives.
    const QPoint underCentre = f.under->mapTo(&f.window, f.under->rect().center());
    QTest::mouseClick(f.window.windowHandle(), Qt::LeftButton, {}, underCentre);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_FALSE(g_isAppInModal);
    QApplication::processEvents();
    EXPECT_EQ(underClicks.count(), 0);
    // With the popup gone the button works again.
    QTest::mouseClick(f.window.windowHandle(), Qt::LeftButton, {}, underCentre);
    EXPECT_EQ(underClicks.count(), 1);
}

// Every way of ending a popup clears the flag: stopModal, close, hide, and destruction while still
// shown. Each block ends its popup before the next opens, so a flag left set would show in the
// following check.
TEST(Popup, ModalFlagClearsOnEveryClosePath) {
    PopupFixture f;
    {
        auto popup = f.open();
        popup->stopModal();
        EXPECT_FALSE(g_isAppInModal);
    }
    {
        auto popup = f.open();
        popup->close();
        EXPECT_FALSE(g_isAppInModal);
    }
    {
        auto popup = f.open();
        popup->hide();
        EXPECT_FALSE(g_isAppInModal);
    }
    {
        auto popup = f.open();
        EXPECT_TRUE(g_isAppInModal);
    }  // destroyed while shown
    EXPECT_FALSE(g_isAppInModal);
}

// The popup starts fully transparent before running. An event filter records when the first paint
// arrives. The opacity must then reach 1 within ten seconds.
TEST(Popup, FirstPaintFollowsOpeningAtOnceAndFadesIn) {
    PopupFixture f;
    auto* content = new QLabel("A popup");
    content->resize(200, 100);
    auto popup = PopupWindow::create(content, QPointF(300, 60), &f.window, kCalloutBelow, 4);
    struct PaintTimer : QObject {
        QElapsedTimer timer;
        qint64 firstPaintNs = -1;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint && firstPaintNs < 0) firstPaintNs = timer.nsecsElapsed();
            return false;
        }
    } paints;
    popup->installEventFilter(&paints);
    popup->setWindowOpacity(0.0);
    paints.timer.start();
    popup->runModal();
    // Painted within a few passes of the event loop, without waiting for any timer: counted in
    // passes, not milliseconds, so a busy machine cannot fail it.
    int passes = 0;
    // Each pass runs one round of pending events; ten is the most the test allows.
    for (; passes < 10 && paints.firstPaintNs < 0; ++passes) QCoreApplication::processEvents();
    ASSERT_GE(paints.firstPaintNs, 0) << "no paint after " << passes << " passes";
    std::printf("popup first paint after opening: %.2f ms, %d passes\n", double(paints.firstPaintNs) / 1e6, passes);
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup->windowOpacity() >= 1.0; }, 10000));
    popup->close();
}

TEST(Popup, ScreenshotsOnFourSides) {
    // Each popup must have a transparent top-left corner outside its outline, and an opaque point
    // 70 to the left of the view centre. That point is scaled to device pixels because grabs are
    // in device pixels.
    PopupFixture f;
    for (int side : {kCalloutBelow, kCalloutRight, kCalloutAbove, kCalloutLeft}) {
        auto* content = new QLabel(QStringLiteral("Side %1").arg(side));
        content->setAlignment(Qt::AlignCenter);
        content->setStyleSheet("color: white;");
        content->resize(160, 80);
        auto popup = AttachedWindow::create(content, QPointF(300, 200), &f.window, side, 4);
        popup->show();
        const QImage shot = popup->grab().toImage();
        EXPECT_TRUE(shot.hasAlphaChannel());
        EXPECT_EQ(qAlpha(shot.pixel(0, 0)), 0) << "corners outside the outline stay transparent, side " << side;
        const QPointF inside = popup->geometry().viewFrame.center() - QPointF(70, 0);
        EXPECT_GT(qAlpha(shot.pixel((inside * shot.devicePixelRatio()).toPoint())), 150) << "filled inside, side " << side;
        saveShot(shot, QStringLiteral("popup_side%1").arg(side));
    }
}

// ---- Check box, scroller and About.

TEST(Controls, CheckBoxShowsItsPicturesAndMixedKeepsTheLast) {
    // currentImage returns a reference to one of the two stored pictures, so the test compares
    // addresses. A click on the title toggles the box. A partially checked state keeps showing the
    // checked picture. A box with no title is sized to its picture alone.
    QWidget panel;
    auto* layout = new QVBoxLayout(&panel);
    auto* box = new KBCheckBox("Smooth the skin", &panel);
    auto* bare = new KBCheckBox(QString(), &panel);
    layout->addWidget(box);
    layout->addWidget(bare);
    panel.show();
    ASSERT_FALSE(box->checkedImage().isNull());
    ASSERT_FALSE(box->uncheckedImage().isNull());
    EXPECT_EQ(&box->currentImage(), &box->uncheckedImage());
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(40, box->height() / 2));  // on the title
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(&box->currentImage(), &box->checkedImage());
    box->setCheckState(Qt::PartiallyChecked);
    EXPECT_EQ(&box->currentImage(), &box->checkedImage());
    bare->setChecked(false);
    EXPECT_EQ(bare->sizeHint(), bare->uncheckedImage().deviceIndependentSize().toSize());  // picture only
    EXPECT_EQ(box->palette().color(QPalette::WindowText), QColor(36, 36, 36));
    box->setChecked(false);
    const QImage off = panel.grab().toImage();
    box->setChecked(true);
    const QImage on = panel.grab().toImage();
    EXPECT_NE(off, on);
    saveShot(off, "checkbox_off");
    saveShot(on, "checkbox_on");
}

TEST(Controls, ScrollerDrawsItsKnobOnARoundedSlot) {
    // With range 0 to 100, page step 40 and value 30, part of the 200-pixel column is knob and the
    // rest is slot. The 4-pixel side bands are left unpainted. Down the middle column, slot pixels
    // are exactly (170, 170, 170) and knob pixels have red between 111 and 164.
    KBGradientScroller bar(Qt::Vertical);
    bar.setRange(0, 100);
    bar.setPageStep(40);
    bar.setValue(30);
    bar.resize(16, 200);
    bar.show();
    const QImage shot = bar.grab().toImage();
    saveShot(shot, "scroller");
    const int r = int(shot.devicePixelRatio());  // grabs are in device pixels
    // Left and right 4-pixel bands are not painted; the slot is light grey outside the knob.
    const QColor band = shot.pixelColor(1 * r, 100 * r);
    EXPECT_TRUE(band.alpha() == 0 || band == bar.palette().color(QPalette::Window));
    bool knob = false, slot = false;
    for (int y = 0; y < shot.height(); ++y) {
        const QColor c = shot.pixelColor(8 * r, y);
        if (c == QColor(170, 170, 170)) slot = true;
        else if (c.red() < 165 && c.red() > 110) knob = true;
    }
    EXPECT_TRUE(knob);
    EXPECT_TRUE(slot);
}

TEST(Controls, AboutWindowIsApplicationModalAndHoldsTheFlag) {
    // The About window is application modal and holds g_isAppInModal while shown. Its version
    // label is the "Version" text with "%@" replaced by LUMELLE_VERSION. Escape both hides it and
    // clears the flag.
    QWidget main;
    main.show();
    AboutWindowController about(&main);
    about.showAbout();
    EXPECT_TRUE(about.isVisible());
    EXPECT_EQ(about.windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(g_isAppInModal);
    EXPECT_EQ(about.version()->text(), AppText("Version").replace("%@", LUMELLE_VERSION));
    EXPECT_TRUE(about.version()->text().contains(LUMELLE_VERSION));
    EXPECT_EQ(about.copyright()->text(), AppText("IDS_DOD_COPYRIGHT"));
    saveShot(about.grab().toImage(), "about");
    QTest::keyClick(&about, Qt::Key_Escape);
    EXPECT_FALSE(about.isVisible());
    EXPECT_FALSE(g_isAppInModal);
}

// ---- Busy indicator.

// It turns only while shown; the bright spoke is drawn stronger than the one opposite it.
TEST(BusyIndicator, TurnsWhileShownAndDrawsItsBrightSpoke) {
    // The spinner turns only while shown. Hiding it stops the step, and three step periods later
    // the step is unchanged.
    QWidget window;
    window.resize(60, 60);
    auto* spinner = new BusyIndicator(&window);
    spinner->setGeometry(10, 10, 40, 40);
    spinner->hide();
    window.show();
    EXPECT_FALSE(spinner->turning());
    spinner->show();
    EXPECT_TRUE(spinner->turning());
    const int first = spinner->step();
    EXPECT_TRUE(QTest::qWaitFor([&] { return spinner->step() != first; }, 5000));
    spinner->hide();
    EXPECT_FALSE(spinner->turning());
    const int stopped = spinner->step();
    // Three whole step periods, so a timer still running would have advanced the step.
    QTest::qWait(3 * BusyIndicator::kStepMs);
    EXPECT_EQ(spinner->step(), stopped);

    const QImage shot = spinner->grab().toImage();
    saveShot(shot, "busy_indicator");
    // Spoke k points at k x 30 degrees clockwise from straight up; compare the bright spoke's
    // middle with the middle of the spoke opposite.
    const auto spokeMiddle = [&](int k) {
        // The radius 0.335 × 40 is 13.4 from the centre (20, 20). For example, spoke 3 lies at 90
        // degrees, sampled at (33, 20).
        const double angle = k * 2 * 3.14159265358979 / BusyIndicator::kSpokes;
        const double r = 0.335 * 40;
        return shot.pixelColor(int(20 + r * std::sin(angle)), int(20 - r * std::cos(angle)));
    };
    // The opposite spoke is half the spoke count further round, taken modulo the count.
    const QColor bright = spokeMiddle(stopped), faint = spokeMiddle((stopped + BusyIndicator::kSpokes / 2) % BusyIndicator::kSpokes);
    const QColor ink = spinner->palette().color(QPalette::WindowText);
    // The summed absolute RGB difference from the ink colour. A smaller value means the spoke is
    // drawn stronger.
    const auto distance = [&](const QColor& c) {
        return std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) + std::abs(c.blue() - ink.blue());
    };
    EXPECT_LT(distance(bright), distance(faint));
}

// ---- URL callbacks.

TEST(UrlCallbacks, SchemeComesFromTheFacebookApplicationId) {
    // The scheme is "fb" followed by AppKey only when the FaceBook section has a non-empty key
    // made only of digits. Another section, an empty key, letters or a space all give an empty
    // scheme. So does a missing file.
    QTemporaryDir dir;
    const std::filesystem::path file = dir.filePath("Services.ini").toStdString();
    struct Case {
        const char* content;
        const char* scheme;
    } cases[] = {
        {"[FaceBook]\nAppKey=918273645501928\n", "fb918273645501928"},
        {"[Flickr]\nAppKey=123\n", ""},
        {"[FaceBook]\nAppKey=\n", ""},
        {"[FaceBook]\nAppKey=12ab\n", ""},
        {"[FaceBook]\nAppKey=1 2\n", ""},
    };
    EXPECT_EQ(CallbackSchemeFromFile(file), QString());  // no file
    for (const Case& c : cases) {
        // The temporary stream truncates the file and is flushed and closed at the end of the
        // statement, before the file is read.
        std::ofstream(file) << c.content;
        EXPECT_EQ(CallbackSchemeFromFile(file), QString(c.scheme)) << c.content;
    }
}

// A stale file at the socket path does not stop the first forwarder from listening. A URL handed
// over is posted as kOauthCallbackNotification with a QUrl. Text that is not a URL posts an
// invalid value. An empty hand-over asks the first instance to raise itself and posts nothing.
TEST(UrlCallbacks, TwoForwardersOnOneSocketDeliverUrlsAndNullForBadText) {
    QTemporaryDir dir;
    const QString socket = dir.filePath("lumelle.socket");
    // A file left there by a crashed instance does not stop the first from listening.
    { std::ofstream(socket.toStdString()) << "stale"; }
    UrlForwarder first(socket), second(socket);
    ASSERT_TRUE(first.listen());
    QSignalSpy posted(&NotificationHub::instance(), &NotificationHub::posted);
    QSignalSpy raised(&first, &UrlForwarder::raiseRequested);
    ASSERT_TRUE(second.handOver("fb918273645501928://authorize?code=abc#_=_"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return posted.count() == 1; }, 10000));
    EXPECT_EQ(posted[0][0].toString(), kOauthCallbackNotification);
    EXPECT_EQ(posted[0][1].toUrl(), QUrl("fb918273645501928://authorize?code=abc#_=_"));
    ASSERT_TRUE(second.handOver("not a url at all ::"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return posted.count() == 2; }, 10000));
    EXPECT_FALSE(posted[1][1].isValid());
    ASSERT_TRUE(second.handOver(QString()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return raised.count() == 1; }, 10000));
    EXPECT_EQ(posted.count(), 2);
    // A second listener on a live socket leaves it to the first.
    UrlForwarder late(socket);
    // A later forwarder cannot listen while the first is alive, and hand-overs still reach the
    // first.
    EXPECT_FALSE(late.listen());
    ASSERT_TRUE(second.handOver("fb1://authorize"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return posted.count() == 3; }, 10000));
    // Nobody listening: the hand-over fails and the caller becomes the first.
    UrlForwarder lonely(dir.filePath("other.socket"));
    // With no listener the hand-over fails after the 200 ms timeout given here.
    EXPECT_FALSE(lonely.handOver("fb1://authorize", 200));
}

// With a 500 ms idle timeout, the listener keeps at most kMaxHeldConnections silent connections at
// once. A real hand-over still gets through while they are open, and every silent one is closed in
// time.
TEST(UrlCallbacks, SilentConnectionsAreClosedAndFewAreHeldAtOnce) {
    QTemporaryDir dir;
    const QString socket = dir.filePath("lumelle.socket");
    UrlForwarder first(socket);
    first.setIdleTimeout(500);
    ASSERT_TRUE(first.listen());
    QSignalSpy posted(&NotificationHub::instance(), &NotificationHub::posted);
    // Connections that say nothing, more than the instance holds at once.
    std::vector<std::unique_ptr<QLocalSocket>> silent;
    for (int i = 0; i < 3 * UrlForwarder::kMaxHeldConnections; ++i) {
        silent.push_back(std::make_unique<QLocalSocket>());
        silent.back()->connectToServer(socket);
        ASSERT_TRUE(silent.back()->waitForConnected(2000)) << i;
        // Runs the event loop after each connect so the listener accepts connections as they
        // arrive.
        QCoreApplication::processEvents();
    }
    auto stillOpen = [&] {
        // Counts only sockets still in the connected state; closed ones are left in the vector.
        return std::count_if(silent.begin(), silent.end(), [](const auto& s) { return s->state() == QLocalSocket::ConnectedState; });
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return stillOpen() <= UrlForwarder::kMaxHeldConnections; }, 5000)) << stillOpen();
    // A later launch is still heard while they hang on.
    UrlForwarder second(socket);
    ASSERT_TRUE(second.handOver("fb1://authorize"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return posted.count() == 1; }, 3000));
    // And after their idle time none is left open.
    EXPECT_TRUE(QTest::qWaitFor([&] { return stillOpen() == 0; }, 10000)) << stillOpen();
}

TEST(UrlCallbacks, RegistrationWritesTheEntryAndTheDefaultHandlerOnce) {
    // An empty scheme writes nothing and returns false. A program path with a space is quoted on
    // the Exec line, followed by %u. When desktop-file-validate is on the PATH, the entry must
    // pass it with exit code 0 and no output.
    QTemporaryDir dir;
    const UrlRegistrationPaths paths{dir.filePath("data/applications/lumelle.desktop").toStdString(),
                                     dir.filePath("config/mimeapps.list").toStdString()};
    EXPECT_FALSE(RegisterUrlScheme(QString(), "/opt/lumelle", paths));  // no scheme: nothing
    EXPECT_FALSE(std::filesystem::exists(paths.entry));
    ASSERT_TRUE(RegisterUrlScheme("fb42", "/opt/my builds/lumelle", paths));
    const auto entry = Read_Memory(paths.entry);
    ASSERT_TRUE(entry);
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(entry->data()), qsizetype(entry->size()));
    EXPECT_TRUE(text.contains("Exec=\"/opt/my builds/lumelle\" %u\n")) << qPrintable(text);
    EXPECT_TRUE(text.contains("MimeType=x-scheme-handler/fb42;\n"));
    // The written entry passes the desktop's validator too.
    if (const QString validator = QStandardPaths::findExecutable("desktop-file-validate"); !validator.isEmpty()) {
        QProcess validate;
        validate.start(validator, {QString::fromStdString(paths.entry.string())});
        ASSERT_TRUE(validate.waitForFinished(10000));
        EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().constData();
        EXPECT_TRUE(validate.readAllStandardOutput().isEmpty());
    }
    // An existing list keeps its lines; a second start changes nothing.
    std::filesystem::remove(paths.mimeapps);
    { std::ofstream(paths.mimeapps) << "[Added Associations]\nimage/png=gimp.desktop;\n\n[Default Applications]\ntext/html=firefox.desktop\n"; }
    std::filesystem::permissions(paths.mimeapps, std::filesystem::perms(0600));
    ASSERT_TRUE(RegisterUrlScheme("fb42", "/opt/lumelle", paths));
    ASSERT_TRUE(RegisterUrlScheme("fb42", "/opt/lumelle", paths));
    const auto list = Read_Memory(paths.mimeapps);
    ASSERT_TRUE(list);
    const std::string listText(list->begin(), list->end());
    EXPECT_EQ(listText,
              "[Added Associations]\nimage/png=gimp.desktop;\n\n[Default Applications]\nx-scheme-handler/fb42=lumelle.desktop\n"
              "text/html=firefox.desktop\n");
    EXPECT_EQ(std::filesystem::status(paths.mimeapps).permissions() & std::filesystem::perms::all, std::filesystem::perms(0600));
    // The first run's entry stays as it was.
    const auto entryAgain = Read_Memory(paths.entry);
    // The entry written first stays byte for byte as it was, even though the later calls gave a
    // different program path.
    EXPECT_EQ(*entryAgain, *entry);
}

TEST(UrlCallbacks, SecondLaunchHandsItsUrlOverAndExitsAtOnce) {
    // A runtime directory only its owner can use holds the socket of a listener in this process.
    // The built program is started with XDG_RUNTIME_DIR pointed there and the offscreen platform.
    // It must exit normally with code 0 within 20 seconds, and its URL must then be posted here.
    const QString program = LUMELLE_APP_PATH;
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    UrlForwarder first(runtime.path() + "/lumelle.socket");
    ASSERT_TRUE(first.listen());
    QSignalSpy posted(&NotificationHub::instance(), &NotificationHub::posted);
    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    second.setProcessEnvironment(env);
    QElapsedTimer timer;
    timer.start();
    second.start(program, {"fb42://authorize?code=xyz"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 20000));
    std::printf("second launch handed over and exited in %lld ms\n", static_cast<long long>(timer.elapsed()));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().constData();
    ASSERT_TRUE(QTest::qWaitFor([&] { return posted.count() == 1; }, 10000));
    EXPECT_EQ(posted[0][1].toUrl(), QUrl("fb42://authorize?code=xyz"));
}

}  // namespace

// Every test runs through the shared offscreen widget runner, which receives the command line
// unchanged.
int main(int argc, char** argv) { return lumelle::test::RunOffscreenWidgetTests(argc, argv); }
