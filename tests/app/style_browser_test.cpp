// The styles page on the offscreen platform over a recording receiver: listing, titles, search,
// picks while filtered, the selected look clicked again and the panel's own selection changes.
// Screenshots for a person to look at go to $LUMELLE_SCREENSHOTS.
#include "app/style_browser.h"

#include "offscreen_main.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Stands in for the panel: it records each applyStyle call in order and keeps the beingUpdate flag
// in a plain field, so tests can check what the browser applied and can raise the flag themselves.
struct RecordingReceiver : StyleReceiver {
    struct Apply {
        QString path;
        int index;
    };
    std::vector<Apply> applied;
    // Read through beingUpdate and written through setBeingUpdate; a test sets it to true by hand
    // and then checks that the browser wrote false back.
    bool being = false;
    void applyStyle(const QString& stylePath, int index) override { applied.push_back({stylePath, index}); }
    bool beingUpdate() const override { return being; }
    void setBeingUpdate(bool value) override { being = value; }
};

// Writes an 80x100 JPEG filled with one colour as name.jpg. It also writes name.txt with a [Style]
// section naming the look in English. ASSERT_TRUE in this void helper leaves only the helper, not
// the calling test.
void writeStyle(const QDir& dir, const QString& name, const char* englishName, QColor colour) {
    QImage thumb(80, 100, QImage::Format_RGB32);
    thumb.fill(colour);
    ASSERT_TRUE(thumb.save(dir.filePath(name + ".jpg"), "JPEG"));
    // With no English name only the thumbnail exists, so the browser has no title file for that
    // style.
    if (englishName == nullptr) return;
    QFile style(dir.filePath(name + ".txt"));
    ASSERT_TRUE(style.open(QIODevice::WriteOnly));
    style.write(QByteArray("[Style]\nEnglishName=") + englishName + "\n");
}

// Reads the display text of every row the model shows now, in row order; while a search is active
// only the matching rows are counted.
QStringList shownTitles(const StyleBrowser& browser) {
    QStringList titles;
    for (int row = 0; row < browser.model()->rowCount(); ++row)
        titles << browser.model()->data(browser.model()->index(row), Qt::DisplayRole).toString();
    return titles;
}

// Clicks the centre of the row's cell on the viewport, so the view's own mouse handling decides
// what is selected and applied.
void clickRow(StyleBrowser& browser, int row) {
    const QRect cell = browser.view()->visualRect(browser.model()->index(row));
    QTest::mouseClick(browser.view()->viewport(), Qt::LeftButton, {}, cell.center());
}

// Does nothing unless LUMELLE_SCREENSHOTS is set; processing events first lets pending paints land
// before the grab, saved as styles_<name>.png.
void screenshot(QWidget& widget, const char* name) {
    const char* dir = std::getenv("LUMELLE_SCREENSHOTS");
    if (dir == nullptr) return;
    QDir().mkpath(dir);
    QApplication::processEvents();
    ASSERT_TRUE(widget.grab().save(QString::fromUtf8(dir) + "/styles_" + name + ".png")) << name;
}

class StyleBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        // Out of name order on purpose; "x.jpg" is a folder and the PNG is no thumbnail.
        const QDir dir(folder_.path());
        // Written as 0002, 0000, 0001, 0003, so a listing in write order would differ from one in
        // file name order.
        writeStyle(dir, "Style_0002", "Smoky Night", Qt::darkGray);
        writeStyle(dir, "Style_0000", "Natural", Qt::yellow);
        writeStyle(dir, "Style_0001", "Evening", Qt::red);
        writeStyle(dir, "Style_0003", nullptr, Qt::blue);
        QImage(10, 10, QImage::Format_RGB32).save(dir.filePath("Extra.png"));
        dir.mkdir("x.jpg");
        // The size is set before reload and show, so the rows are laid out for this width from the
        // start.
        browser_.resize(420, 360);
        browser_.reload(folder_.path());
        browser_.show();
    }
    QTemporaryDir folder_;
    // Declared before browser_, so the receiver is built before the browser that is given it and
    // is destroyed after it.
    RecordingReceiver receiver_;
    StyleBrowser browser_{receiver_};
};

TEST_F(StyleBrowserTest, ListsThumbnailsByNameWithTheirTitles) {
    // Order follows the file names, not the write order. Style_0003 has no .txt, so it is titled
    // by its thumbnail's file name. Extra.png and the x.jpg folder are not listed.
    EXPECT_EQ(shownTitles(browser_), (QStringList{"Natural", "Evening", "Smoky Night", "Style_0003.jpg"}));
    EXPECT_TRUE(receiver_.applied.empty());
}

TEST_F(StyleBrowserTest, SearchIgnoresCaseAndAppliesNothing) {
    browser_.searchField()->setText("NIGHT");
    EXPECT_EQ(shownTitles(browser_), QStringList{"Smoky Night"});
    browser_.searchField()->setText("ev");
    EXPECT_EQ(shownTitles(browser_), QStringList{"Evening"});
    browser_.searchField()->setText("nothing like this");
    // A search that matches nothing leaves an empty list, not the full one.
    EXPECT_TRUE(shownTitles(browser_).isEmpty());
    browser_.searchField()->clear();
    EXPECT_EQ(shownTitles(browser_), (QStringList{"Natural", "Evening", "Smoky Night", "Style_0003.jpg"}));
    EXPECT_TRUE(receiver_.applied.empty());
}

TEST_F(StyleBrowserTest, PickWhileFilteredCarriesItsPlaceInTheFullList) {
    // Only Smoky Night matches, so it sits at row 0 while its place in the full list is 2.
    browser_.searchField()->setText("night");
    clickRow(browser_, 0);
    ASSERT_EQ(receiver_.applied.size(), 1u);
    EXPECT_EQ(receiver_.applied[0].index, 2);
    // The path handed on is the style's .txt beside its thumbnail, not the JPEG that was clicked.
    EXPECT_EQ(receiver_.applied[0].path, QDir(folder_.path()).filePath("Style_0002.txt"));
    EXPECT_EQ(browser_.selectedStyleIndex(), 2);
    // Clearing the search shows the same style selected, at its own place, and applies nothing.
    browser_.searchField()->clear();
    const QModelIndexList rows = browser_.view()->selectionModel()->selectedRows();
    ASSERT_EQ(rows.size(), 1);
    // Row 2 is Smoky Night's own place once the filter is gone.
    EXPECT_EQ(rows[0].row(), 2);
    EXPECT_EQ(receiver_.applied.size(), 1u);
}

TEST_F(StyleBrowserTest, ClickingTheSelectedStyleAgainAppliesTheDefault) {
    // The first click applies style 1. The second click on the same row applies an empty path with
    // index -1 and clears the selection.
    clickRow(browser_, 1);
    clickRow(browser_, 1);
    ASSERT_EQ(receiver_.applied.size(), 2u);
    EXPECT_EQ(receiver_.applied[0].index, 1);
    EXPECT_TRUE(receiver_.applied[1].path.isEmpty());
    EXPECT_EQ(receiver_.applied[1].index, -1);
    EXPECT_EQ(browser_.selectedStyleIndex(), -1);
}

TEST_F(StyleBrowserTest, ThePanelsOwnSelectionIsShownNotApplied) {
    // Selects row 3 on screen without calling applyStyle.
    browser_.showStyleIndex(3);
    EXPECT_EQ(browser_.selectedStyleIndex(), 3);
    EXPECT_TRUE(browser_.view()->selectionModel()->isRowSelected(3, {}));
    // The panel raising beingUpdate around a selection change of its own.
    receiver_.being = true;
    // This selection change is made while the flag is raised. It applies nothing, and the flag is
    // found lowered afterwards.
    browser_.view()->selectionModel()->select(browser_.model()->index(0), QItemSelectionModel::ClearAndSelect);
    EXPECT_FALSE(receiver_.being);
    EXPECT_TRUE(receiver_.applied.empty());
}

// The selection frames on screen (the window's backing store, as last painted, not a fresh
// paint): vertical runs of the frame's blue at least half a cell high, adjacent columns taken as
// one edge. A whole frame is two edges.
std::vector<int> FrameEdges(StyleBrowser& browser) {
    // Lets pending paints reach the window before its backing store is grabbed.
    QApplication::processEvents();
    const QImage shot = browser.screen()->grabWindow(browser.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    // Pixels match this blue within 8 per channel, which allows for rounding in the painted
    // colour.
    const QRgb blue = QColor::fromRgbF(0.0f, 0.478f, 0.847f).rgb();
    std::vector<int> edges;
    // Starting far below zero makes the first matching column always open a new edge.
    int last = -10;
    for (int x = 0; x < shot.width(); ++x) {
        int run = 0, best = 0;
        for (int y = 0; y < shot.height(); ++y) {
            const QRgb p = shot.pixel(x, y);
            const bool isBlue = std::abs(qRed(p) - qRed(blue)) < 8 && std::abs(qGreen(p) - qGreen(blue)) < 8 &&
                                std::abs(qBlue(p) - qBlue(blue)) < 8;
            run = isBlue ? run + 1 : 0;
            best = std::max(best, run);
        }
        // A column counts only if its longest unbroken blue run reaches half a cell. For example,
        // matching columns 40, 41, 42 and 150 give edges {40, 150}.
        if (best >= StyleCellDelegate::kCellSize.height() / 2) {
            // A column right after the last matching one belongs to the same edge.
            if (x > last + 1) edges.push_back(x);
            last = x;
        }
    }
    return edges;
}

// Exactly one frame, around the chosen style's cell, after every way of choosing; none without
// a chosen style.
TEST_F(StyleBrowserTest, ExactlyOneSelectionFrameAfterEveryWayOfChoosing) {
    // For a negative row no blue edge may be on screen. Otherwise exactly two edges must lie
    // within 8 pixels of the cell's left and right sides.
    const auto expectFrameOn = [&](int row, const char* how) {
        SCOPED_TRACE(how);
        const std::vector<int> edges = FrameEdges(browser_);
        if (row < 0) {
            EXPECT_TRUE(edges.empty()) << edges.size() << " edges";
            return;
        }
        ASSERT_EQ(edges.size(), 2u);
        const QRect cell = browser_.view()->visualRect(browser_.model()->index(row));
        // Cell rectangles are in viewport coordinates and the grab covers the whole window, so the
        // viewport's offset is added.
        const QPoint origin = browser_.view()->viewport()->mapTo(&browser_, QPoint(0, 0));
        EXPECT_LT(std::abs(edges[0] - (origin.x() + cell.left())), 8);
        EXPECT_LT(std::abs(edges[1] - (origin.x() + cell.right())), 8);
    };
    // The window is made active first, so frames are checked as they are painted in an active
    // window.
    browser_.activateWindow();
    QApplication::processEvents();
    expectFrameOn(-1, "at the start");
    clickRow(browser_, 0);
    expectFrameOn(0, "a click");
    browser_.view()->setFocus();
    QTest::keyClick(browser_.view(), Qt::Key_Right);
    expectFrameOn(1, "the Right key");
    QTest::keyClick(browser_.view(), Qt::Key_Down);
    // The row the Down key reaches depends on how many cells fit across, so it is read back from
    // the selection.
    const int below = browser_.view()->selectionModel()->selectedRows().value(0).row();
    expectFrameOn(below, "the Down key");
    browser_.searchField()->setText("night");
    // Only Smoky Night, at full index 2, survives "night". If Down landed on it, the frame moves
    // to filtered row 0; otherwise the chosen style is hidden and no frame shows.
    expectFrameOn(below == 2 ? 0 : -1, "a search that hides the chosen style");
    browser_.searchField()->clear();
    expectFrameOn(below, "the search cleared");
    // Index -1 is the default look, so no cell may be framed.
    browser_.showStyleIndex(-1);
    expectFrameOn(-1, "a new photo (the default look)");
    browser_.showStyleIndex(3);
    expectFrameOn(3, "another face's style");
    browser_.showStyleIndex(0);
    expectFrameOn(0, "a face switch");
}

TEST(StyleFiles, OnlyTheSuffixChanges) {
    // Only the last suffix becomes .txt, in either case; a ".jpg" inside a folder name is left as
    // it is.
    EXPECT_EQ(StyleFileOf("/a/x.jpg.d/Style_0001.jpg"), "/a/x.jpg.d/Style_0001.txt");
    EXPECT_EQ(StyleFileOf("/a/b.JPG.d/c.JPG"), "/a/b.JPG.d/c.txt");
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkdir("x.jpg.d"));
    const QDir dir(root.filePath("x.jpg.d"));
    writeStyle(dir, "Look", "Garden", Qt::green);
    // With a 64x64 bound the 80x100 thumbnail comes back scaled, no wider than 64.
    const std::vector<StyleEntry> styles = ReadStyleFolder(dir.path(), {64, 64});
    ASSERT_EQ(styles.size(), 1u);
    EXPECT_EQ(styles[0].title, "Garden");
    EXPECT_FALSE(styles[0].thumb.isNull());
    EXPECT_LE(styles[0].thumb.width(), 64);
}

TEST(StyleCells, ImageFitsInsideTheContainer) {
    // A tall thumbnail takes the container's full height, centred; a wide one its full width at the top.
    const QRect cell(0, 0, 112, 132);
    const auto tall = StyleCellDelegate::framesFor(cell, {50, 100});
    // Tall image: it starts 8 pixels down and is 132 - 15 - 16 = 101 high, centred on x = 56 in
    // the 112-wide cell.
    EXPECT_EQ(tall.image.top(), 8);
    EXPECT_EQ(tall.image.height(), 132 - 15 - 16);
    EXPECT_NEAR(tall.image.center().x(), 56, 1);
    const auto wide = StyleCellDelegate::framesFor(cell, {200, 50});
    EXPECT_EQ(wide.image.left(), 8);
    EXPECT_EQ(wide.image.top(), 8);
    // Wide image: it fills 112 - 16 = 96 pixels at left 8 and top 8.
    EXPECT_EQ(wide.image.width(), 112 - 16);
    // The background starts 8 above the image and is 28 taller. The selection frame is the
    // background grown by 5 on every side.
    EXPECT_EQ(wide.background.top(), wide.image.top() - 8);
    EXPECT_EQ(wide.background.height(), wide.image.height() + 28);
    EXPECT_EQ(wide.selection, wide.background.adjusted(-5, -5, 5, 5));
    // A thumbnail with zero width gives a null image rectangle instead of a division result.
    EXPECT_TRUE(StyleCellDelegate::framesFor(cell, {0, 10}).image.isNull());
}

TEST(StyleBrowserShipped, OpensTheShippedStylesQuickly) {
    RecordingReceiver receiver;
    StyleBrowser browser(receiver);
    browser.resize(420, 560);
    QElapsedTimer clock;
    clock.start();
    // The shipped styles are found relative to LUMELLE_TEST_DATA. The timer covers reading them
    // and the first round of events after show.
    browser.reload(QString::fromUtf8(std::getenv("LUMELLE_TEST_DATA")) + "/../../resources/Style");
    browser.show();
    QApplication::processEvents();
    const qint64 ms = clock.elapsed();
    std::printf("style page with %d styles: %lld ms\n", browser.model()->styleCount(), static_cast<long long>(ms));
    // The shipped folder holds 15 styles, and loading them applies none.
    EXPECT_EQ(browser.model()->styleCount(), 15);
    EXPECT_TRUE(receiver.applied.empty());
    clickRow(browser, 3);
    screenshot(browser, "selected");
    browser.searchField()->setText("a");
    screenshot(browser, "searched");
    // Only the click on row 3 applied a style; the search for "a" added nothing.
    EXPECT_EQ(receiver.applied.size(), 1u);
}

}  // namespace

int main(int argc, char** argv) { return RunOffscreenWidgetTests(argc, argv); }
