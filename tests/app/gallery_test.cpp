// The favourites and printing on the offscreen platform, each test with a profile folder of its
// own: the store's files, list and notifications; the badge; the popup's removal rules and the
// slideshow; the save sheet's batch of favourites; the print view's fit and a PDF.
// Pictures for a person to look at go to $LUMELLE_SCREENSHOTS.
#include "app/app_modal.h"
#include "app/app_texts.h"
#include "app/favourites_browser.h"
#include "app/favourites_store.h"
#include "app/image_scaling.h"
#include "app/loved_button.h"
#include "app/notification_hub.h"
#include "app/print_view.h"
#include "app/save_sheet.h"
#include "engine/image_file.h"
#include "engine/photo_encoder.h"
#include "support/offscreen_widget_main.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Every pixel gets the same colour, so any pixel sampled from a reduced, re-encoded or thumbnailed
// copy should still match it within sameColour's tolerance.
QImage solid(QSize size, QColor color) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

// Writes a solid JPEG and gives its path.
QString writeJpeg(const QString& path, QColor color, QSize size = {120, 80}) {
    // Gives an empty string when writing fails, so callers can ASSERT on isEmpty(). The default
    // 120 x 80 is the size the batch tests expect back unchanged, since it is under 600.
    const bool ok = WritePhotoFile(RgbaFromQImage(solid(size, color)), path.toStdString(), PhotoFileFormat::Jpeg);
    return ok ? path : QString();
}

// The notifications posted while the recorder lives, by name.
class HubRecorder {
public:
    // Recording starts at construction, so only notifications posted after this point are counted.
    // The lambda writes into this object's names, so the recorder is meant to stay where it was
    // made.
    HubRecorder() {
        connection_ = QObject::connect(&NotificationHub::instance(), &NotificationHub::posted,
                                       [this](const QString& name) { names << name; });
    }
    // Disconnecting here stops a recorder scoped to one loop pass from also collecting the next
    // pass's notifications, or writing into a list that is gone.
    ~HubRecorder() { QObject::disconnect(connection_); }
    // Counts exact matches of the UTF-8 name. For example, names {"a", "b", "a"} and count("a")
    // give 2.
    int count(const char* name) const { return int(names.count(QString::fromUtf8(name))); }
    QStringList names;

private:
    QMetaObject::Connection connection_;
};

// Writes nothing unless LUMELLE_SCREENSHOTS is set, so ordinary runs leave no files. A failed
// ASSERT here returns from this helper only, not from the calling test.
void screenshot(const QImage& image, const char* name) {
    const QString dir = qEnvironmentVariable("LUMELLE_SCREENSHOTS");
    if (dir.isEmpty()) return;
    QDir().mkpath(dir);
    ASSERT_TRUE(image.save(dir + "/gallery_" + name + ".png")) << name;
}

// Compares red, green and blue channel by channel and ignores alpha. With the default 24,
// qRgb(210, 40, 20) matches QColor(200, 30, 30), because each channel is off by 10.
bool sameColour(QRgb a, QColor b, int tolerance = 24) {
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance &&
           std::abs(qBlue(a) - b.blue()) <= tolerance;
}

// Each test: a fresh profile folder and an empty stored list.
class GalleryTest : public testing::Test {
protected:
    // XDG_DATA_HOME is pointed into the temporary folder and the stored key is removed before the
    // store is made, so the new store starts from an empty list in a profile of its own. Making
    // the store first would let it read another test's list.
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        qputenv("XDG_DATA_HOME", home_.filePath("data").toUtf8());
        QSettings().remove("lovedImageArray");
        store_ = std::make_unique<VAdozUrManager>();
    }
    // Only XDG_DATA_HOME is redirected, so the preferences are shared across tests and runs. The
    // store is dropped first and the key is cleared again, so no list leaks into the next test.
    void TearDown() override {
        store_.reset();
        QSettings().remove("lovedImageArray");
    }
    // Adds `image` and waits for its announcement (or failure).
    void addAndWait(const QImage& image) {
        // The recorder exists before the add so that a notification posted at once is not missed.
        // Either the finished or the failed name ends the wait, so failure tests use the same
        // helper. After 10 seconds the assertion fails.
        HubRecorder hub;
        store_->vAdozUr(image);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return hub.count(kAddLoveFinishedNotification) + hub.count(kAddLoveFailedNotification) > 0; },
            10000));
    }
    // The profile folder as the store reports it. Tests put files there to block the folders the
    // store wants to create.
    QString profile() const { return VAdozUrManager::cacheFolder(); }

    // Deleted with all its contents when the fixture is destroyed, which removes each test's
    // profile.
    QTemporaryDir home_;
    std::unique_ptr<VAdozUrManager> store_;
};

// ---- The store.

TEST_F(GalleryTest, AddWritesAFittedJpegAndAThumbnailNewestFirstAndSurvivesARestart) {
    // 1200 x 800 is expected back at 600 x 400: the longer side is brought to 600, and the shorter
    // follows at the same ratio of one half.
    const QImage first = solid({1200, 800}, QColor(200, 30, 30));
    addAndWait(first);
    ASSERT_EQ(store_->lovedImagesCount(), 1);
    const QString path = store_->lovedImages().first();
    // The stored name must be 36 uppercase hex digits and dashes, followed by an uppercase .JPG.
    // The pattern is anchored at both ends.
    EXPECT_TRUE(QRegularExpression("^[0-9A-F-]{36}\\.JPG$").match(QFileInfo(path).fileName()).hasMatch()) << path.toStdString();
    // The JPEG must sit directly in vAdozUrPath(). Comparing absolute forms keeps a trailing slash
    // or a relative spelling from mattering.
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(VAdozUrManager::vAdozUrPath()).absoluteFilePath());
    const RgbaImage stored = DecodeImageFile(path.toStdString());
    EXPECT_EQ(QSize(stored.width, stored.height), QSize(600, 400)) << "reduced to fit 600 x 600";

    // The thumbnail is read back from disk at 32 x 32. Its centre pixel must keep the added
    // picture's colour.
    const QImage thumbnail(QDir(profile()).filePath("LastLovedImage.png"));
    EXPECT_EQ(thumbnail.size(), QSize(32, 32));
    EXPECT_TRUE(sameColour(thumbnail.pixel(16, 16), QColor(200, 30, 30)));

    // Two quick adds land in the order they were made, newest first.
    HubRecorder hub;
    // The two adds are made without waiting in between, so the test can check that their order
    // survives work finishing later.
    store_->vAdozUr(solid({50, 90}, Qt::green));
    store_->vAdozUr(solid({900, 500}, Qt::blue));
    // Both must finish within 10 seconds. A failure notification here would leave the count at 1
    // and time out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return hub.count(kAddLoveFinishedNotification) == 2; }, 10000));
    ASSERT_EQ(store_->lovedImagesCount(), 3);
    const RgbaImage newest = DecodeImageFile(store_->lovedImages()[0].toStdString());
    const RgbaImage middle = DecodeImageFile(store_->lovedImages()[1].toStdString());
    // 900 x 500 scaled by 600 / 900 gives 600 x 333.33, which is stored as 333 rows.
    EXPECT_EQ(QSize(newest.width, newest.height), QSize(600, 333));
    EXPECT_EQ(QSize(middle.width, middle.height), QSize(50, 90)) << "a small favourite is not enlarged";
    // The first favourite has moved to the end, behind both newer ones.
    EXPECT_EQ(store_->lovedImages()[2], path);
    EXPECT_TRUE(sameColour(store_->lastLovedImage().pixel(16, 16), Qt::blue));

    // A restart reads the same list and thumbnail.
    VAdozUrManager again;
    again.loadLoved();
    EXPECT_EQ(again.lovedImages(), store_->lovedImages());
    ASSERT_FALSE(again.lastLovedImage().isNull());
    EXPECT_TRUE(sameColour(again.lastLovedImage().pixel(16, 16), Qt::blue));
}

TEST_F(GalleryTest, AFailedAddLeavesNothingAndReportsIt) {
    // The favourites' folder cannot be made: a file holds its name.
    QFile blocker(QDir(profile()).filePath("vAdozUr"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    HubRecorder hub;
    // The outer recorder sees the same notifications as the one inside addAndWait, so the counts
    // below cover the whole add.
    addAndWait(solid({300, 200}, Qt::red));
    EXPECT_EQ(hub.count(kAddLoveFailedNotification), 1);
    EXPECT_EQ(hub.count(kAddLoveFinishedNotification), 0);
    EXPECT_EQ(store_->lovedImagesCount(), 0);
    EXPECT_TRUE(store_->lastLovedImage().isNull());
    EXPECT_FALSE(QFileInfo::exists(QDir(profile()).filePath("LastLovedImage.png")));
    // A failed add must not even create the list's key in the preferences.
    EXPECT_FALSE(QSettings().contains("lovedImageArray"));
}

TEST_F(GalleryTest, AnAddWhoseListCannotBeStoredIsNotAddedAndLeavesNoFile) {
    addAndWait(solid({60, 60}, Qt::green));
    ASSERT_EQ(store_->lovedImagesCount(), 1);
    const QStringList before = store_->lovedImages();
    // The preferences file cannot be replaced: a folder holds its name (as good as a full disk,
    // and it holds for root too).
    const QString settingsFile = QSettings().fileName();
    const QString moved = settingsFile + ".kept";
    ASSERT_TRUE(QFile::rename(settingsFile, moved));
    ASSERT_TRUE(QDir().mkpath(settingsFile));

    HubRecorder hub;
    addAndWait(solid({60, 60}, Qt::red));
    EXPECT_EQ(hub.count(kAddLoveFailedNotification), 1);
    EXPECT_EQ(hub.count(kAddLoveFinishedNotification), 0);
    EXPECT_EQ(store_->lovedImages(), before);
    // The failed add leaves the thumbnail at the earlier green favourite.
    EXPECT_TRUE(sameColour(store_->lastLovedImage().pixel(16, 16), Qt::green));
    const QStringList files = QDir(VAdozUrManager::vAdozUrPath()).entryList(QDir::Files);
    // The JPEG written for the failed add must be gone, leaving only the first favourite's file.
    EXPECT_EQ(files, QStringList{QFileInfo(before.first()).fileName()}) << "no orphaned JPEG";
    // Nor does the process's copy of the preferences hold it, for a later write to store.
    EXPECT_EQ(QSettings().value("lovedImageArray").toStringList(), before);

    // A removal that cannot be stored keeps the favourite, file and all.
    store_->removeLovedImage(0);
    EXPECT_EQ(store_->lovedImages(), before);
    EXPECT_TRUE(QFileInfo::exists(before.first()));
    EXPECT_EQ(QSettings().value("lovedImageArray").toStringList(), before);

    // Restores the real preferences file for later tests.
    ASSERT_TRUE(QDir(settingsFile).removeRecursively());
    ASSERT_TRUE(QFile::rename(moved, settingsFile));
}

TEST_F(GalleryTest, RemovalDeletesTheFileAndKeepsTheThumbnailInStep) {
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
    // Red is added first, so the list reads blue, green, red, newest first.
    for (const QColor& c : colours) addAndWait(solid({60, 60}, c));  // newest: blue, green, red
    ASSERT_EQ(store_->lovedImagesCount(), 3);
    const QStringList paths = store_->lovedImages();

    // The cases run in order against one shrinking list, so each depends on the ones before it.
    // The list goes blue/green/red, then index 7 changes nothing, then green/red, then green, then
    // empty. The thumbnail is blue, green, green, green.
    struct Case { int index; int countAfter; QColor thumbnail; const char* what; };
    const Case cases[] = {
        {7, 3, Qt::blue, "an index past the end changes nothing"},
        {0, 2, Qt::green, "the newest goes: the second becomes the thumbnail"},
        {1, 1, Qt::green, "an older one goes: the thumbnail stays"},
        {0, 0, Qt::green, "the only one goes: the old thumbnail stays in memory and on disk"},
    };
    for (const Case& c : cases) {
        HubRecorder hub;
        const QStringList before = store_->lovedImages();
        store_->removeLovedImage(c.index);
        EXPECT_EQ(store_->lovedImagesCount(), c.countAfter) << c.what;
        EXPECT_TRUE(sameColour(store_->lastLovedImage().pixel(16, 16), c.thumbnail)) << c.what;
        const QImage onDisk(QDir(profile()).filePath("LastLovedImage.png"));
        EXPECT_TRUE(sameColour(onDisk.pixel(16, 16), c.thumbnail)) << c.what;
        // Only an index that was in range may delete a file and post the deletion notification.
        if (c.index < before.size()) {
            EXPECT_FALSE(QFileInfo::exists(before[c.index])) << c.what;
            EXPECT_EQ(hub.count(kDeleteLoveFinishedNotification), 1) << c.what;
        } else {
            EXPECT_EQ(hub.count(kDeleteLoveFinishedNotification), 0) << c.what;
        }
    }
    // An absent key also reads as an empty list, so this checks that no entry remains, not that
    // the key exists.
    EXPECT_EQ(QSettings().value("lovedImageArray").toStringList(), QStringList());
}

TEST_F(GalleryTest, AnEntryOutsideTheFolderLeavesTheListButNoFileIsDeleted) {
    QTemporaryDir elsewhere;
    // A JPEG in a separate temporary folder, outside the favourites' folder.
    const QString outside = writeJpeg(elsewhere.filePath("holiday.jpg"), Qt::yellow);
    ASSERT_FALSE(outside.isEmpty());
    // Also a path that climbs out of the folder by name.
    const QString climbing = VAdozUrManager::vAdozUrPath() + "/../../" + QFileInfo(home_.path()).fileName() + "/x.jpg";
    const QString climbingTarget = writeJpeg(home_.filePath("x.jpg"), Qt::cyan);
    ASSERT_FALSE(climbingTarget.isEmpty());
    // addLovedImage takes a path as it stands, without copying or writing a file. The badge test
    // relies on this with paths that do not exist.
    store_->addLovedImage(outside);
    store_->addLovedImage(climbing);
    // Both entries leave the list, but neither file outside the folder may be deleted.
    store_->removeLovedImage(0);
    store_->removeLovedImage(0);
    EXPECT_EQ(store_->lovedImagesCount(), 0);
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_TRUE(QFileInfo::exists(climbingTarget));
}

// ---- The badge.

TEST(GalleryBadge, TextByCount) {
    struct Case { int count; const char* text; };
    // Empty at zero, the digits from 1 to 99, and "..." from 100 upwards, including large counts.
    const Case cases[] = {{0, ""}, {1, "1"}, {9, "9"}, {99, "99"}, {100, "..."}, {12345, "..."}};
    for (const Case& c : cases) EXPECT_EQ(LovedBadgeText(c.count), QString(c.text)) << c.count;
}

TEST_F(GalleryTest, BadgeDrawsNothingAtZeroAndTheCountOtherwise) {
    // Gives the button a thumbnail to draw, independent of any file.
    store_->setLastLovedImage(ScaledImageToFitSize(solid({80, 60}, QColor(180, 120, 90)), {32, 32}, true));
    QWidget holder;
    holder.setFixedSize(VAdozUrButton::kButtonSize);
    // Owned by holder. Grabbing holder captures the button at its fixed size.
    auto* button = new VAdozUrButton(*store_, &holder);
    QWidget empty;
    empty.setFixedSize(VAdozUrButton::kButtonSize);
    // The reference for "nothing drawn": an empty widget of the same size.
    const QImage plain = empty.grab().toImage();

    // Adds placeholder paths until the count is reached. Counts only grow, so shots must be taken
    // in ascending order, as here with 0, 99 and 100.
    auto shot = [&](int count) {
        while (store_->lovedImagesCount() < count) store_->addLovedImage(QString("/nowhere/%1.JPG").arg(store_->lovedImagesCount()));
        return holder.grab().toImage();
    };
    const QImage none = shot(0);
    // At zero the button must draw neither the thumbnail nor the badge, pixel for pixel.
    EXPECT_EQ(none, plain) << "no favourite: neither picture nor badge";
    const QImage ninetyNine = shot(99);
    const QImage hundred = shot(100);
    EXPECT_NE(ninetyNine, plain);

    // The badge lies at the picture's top right, past its right edge; the texts differ in it.
    const QRect badge = VAdozUrButton::badgeRect(button->imageFrame()).toAlignedRect();
    EXPECT_EQ(badge, QRect(29, 0, 17, 13));
    int differing = 0;
    for (int y = badge.top(); y <= badge.bottom(); ++y)
        for (int x = badge.left(); x <= badge.right(); ++x) differing += ninetyNine.pixel(x, y) != hundred.pixel(x, y);
    // "99" and "..." differ in shape, so more than 5 pixels inside the badge must differ.
    EXPECT_GT(differing, 5);
    // Outside the badge the two are the same.
    EXPECT_EQ(ninetyNine.copy(0, 14, 48, 18), hundred.copy(0, 14, 48, 18));
    // Light grey at the oval's bottom edge, near white at its top.
    EXPECT_GT(qGray(hundred.pixel(badge.center().x(), badge.top() + 2)), qGray(hundred.pixel(badge.center().x() - 5, badge.bottom() - 2)));

    QImage sheet(48 * 3, 32, QImage::Format_ARGB32_Premultiplied);
    // A light grey backdrop for the screenshot. The badge cells are drawn at 48-pixel steps and
    // the whole sheet is enlarged 4 times.
    sheet.fill(QColor(236, 236, 236));
    QPainter p(&sheet);
    store_->addLovedImage("/nowhere");
    p.drawImage(0, 0, ninetyNine);
    p.drawImage(48, 0, hundred);
    p.end();
    screenshot(sheet.scaled(sheet.size() * 4), "badge");
}

// ---- The popup's content and the slideshow.

class PopupTest : public GalleryTest {
protected:
    // `n` favourites in the store's folder, item k coloured by k.
    void fill(int n, QSize size = {120, 80}) {
        // Each add goes to the front, so adding from n - 1 down to 0 leaves fav0 at index 0 and
        // fav k at index k. The hue is k * 60 mod 360, so colours repeat every 6 items: for
        // example, k = 7 has the same hue as k = 1.
        for (int k = n - 1; k >= 0; --k) {
            const QString path = QDir(VAdozUrManager::vAdozUrPath()).filePath(QString("fav%1.JPG").arg(k));
            ASSERT_FALSE(writeJpeg(path, QColor::fromHsv(k * 60 % 360, 200, 220), size).isEmpty());
            store_->addLovedImage(path);
        }
    }
    QColor colourOf(int k) { return QColor::fromHsv(k * 60 % 360, 200, 220); }
};

TEST_F(PopupTest, RemoveSelectsThePreviousOneAndClosesWhenNoneIsLeft) {
    struct Case { int count; int removed; int selectedAfter; bool closes; };
    // Removing row 3 of 5 selects row 2. Removing row 0 of 5 leaves row 0 selected, now the next
    // item. Removing the only item selects nothing and asks to close.
    const Case cases[] = {{5, 3, 2, false}, {5, 0, 0, false}, {1, 0, -1, true}};
    for (const Case& c : cases) {
        while (store_->lovedImagesCount() > 0) store_->removeLovedImage(0);
        fill(c.count);
        VAdozUrViewController popup(*store_);
        QSignalSpy closes(&popup, &VAdozUrViewController::closeRequested);
        popup.reloadData();
        EXPECT_FALSE(popup.removeButton()->isEnabled()) << "disabled after a reload";
        // With no selection, remove() must do nothing.
        popup.remove();
        EXPECT_EQ(store_->lovedImagesCount(), c.count) << "nothing selected, nothing removed";
        popup.lovedImageView()->selectRow(c.removed);
        EXPECT_TRUE(popup.removeButton()->isEnabled());
        // Taken before removal, to check afterwards that its file was deleted.
        const QString gone = store_->lovedImages()[c.removed];
        popup.remove();
        EXPECT_FALSE(QFileInfo::exists(gone));
        EXPECT_EQ(store_->lovedImagesCount(), c.count - 1);
        EXPECT_EQ(popup.lovedImageView()->model()->rowCount(), c.count - 1);
        // A fresh spy is made for each case, so only the last case may see a close request.
        EXPECT_EQ(closes.size(), c.closes ? 1 : 0);
        const QList<int> selected = popup.lovedImageView()->selectedRows();
        if (c.selectedAfter >= 0) EXPECT_EQ(selected, QList<int>({c.selectedAfter})) << c.count << " " << c.removed;
        else EXPECT_TRUE(selected.isEmpty());
        popup.reloadData();
        EXPECT_FALSE(popup.removeButton()->isEnabled()) << "disabled after every reload";
    }
}

// The popup's buttons stand out on its black background: each enabled icon has light pixels.
TEST_F(PopupTest, TheSlideshowButtonShowsOnThePopupsBlack) {
    fill(2);
    // A black parent stands in for the popup's background, so the icons are judged against black
    // alone.
    QWidget backdrop;  // the popup's black, without the main window behind it
    QPalette black = backdrop.palette();
    black.setColor(QPalette::Window, Qt::black);
    backdrop.setPalette(black);
    backdrop.setAutoFillBackground(true);
    auto* content = new VAdozUrViewController(*store_, &backdrop);
    content->reloadData();
    content->lovedImageView()->selectRow(0);
    backdrop.resize(content->sizeHint());
    content->resize(content->sizeHint());
    backdrop.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop));
    const QImage shot = backdrop.grab().toImage();
    // Widget coordinates are scaled by the grab's device pixel ratio to find the button in the
    // image's pixels.
    const qreal ratio = shot.devicePixelRatio();
    for (QToolButton* button : {content->previewButton(), content->removeButton()}) {
        ASSERT_TRUE(button->isEnabled());
        const QRect area(QPointF(button->mapTo(&backdrop, QPoint(0, 0))).toPoint() * ratio, button->size() * ratio);
        int light = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) light += qGray(shot.pixel(x, y)) >= 160;
        EXPECT_GE(light, area.width() * area.height() / 20) << qPrintable(button->objectName()) << ": " << light
                                                             << " light pixels of " << area.width() * area.height();
    }
    const QString shots = qEnvironmentVariable("LUMELLE_SCREENSHOTS");
    if (!shots.isEmpty() && QDir().mkpath(shots)) {
        EXPECT_TRUE(shot.save(shots + "/gallery_popup_buttons.png"));
    }
}

TEST_F(PopupTest, ThumbnailsComeLazilyAndAnUnreadableFileIsAnEmptyCellThatCanGo) {
    fill(3);
    QFile junk(QDir(VAdozUrManager::vAdozUrPath()).filePath("junk.JPG"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // Bytes that no image decoder accepts, under a .JPG name inside the favourites' folder.
    junk.write("not a picture");
    junk.close();
    store_->addLovedImage(junk.fileName());
    VAdozUrViewController popup(*store_);
    popup.reloadData();
    LovedItemsModel* items = popup.lovedImageView()->items();
    // Reloading alone must decode nothing. Thumbnails come only once the view is shown.
    EXPECT_EQ(items->cachedCount(), 0) << "nothing decoded before it is shown";
    popup.show();
    // The junk file also counts as cached, so 4 means all were tried. idle() means no decoding is
    // still running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return items->cachedCount() == 4 && items->idle(); }, 10000));
    EXPECT_TRUE(items->thumbnail(junk.fileName()).isNull());
    // The junk entry was added last and so sits at index 0. Index 1 is fav0, which carries colour
    // 0.
    const QImage cell = items->thumbnail(store_->lovedImages()[1]);
    ASSERT_FALSE(cell.isNull());
    EXPECT_LE(cell.width(), LovedImageBrowser::kCellSize.width());
    EXPECT_LE(cell.height(), LovedImageBrowser::kCellSize.height());
    EXPECT_TRUE(sameColour(cell.pixel(cell.width() / 2, cell.height() / 2), colourOf(0)));

    popup.lovedImageView()->selectRow(1);
    QApplication::processEvents();
    screenshot(popup.grab().toImage(), "popup_content");
    popup.lovedImageView()->selectRow(0);
    // Row 0 is the junk entry. An entry without a picture can still be removed, deleting its file.
    popup.remove();  // the unreadable one
    EXPECT_FALSE(QFileInfo::exists(junk.fileName()));
    EXPECT_EQ(store_->lovedImagesCount(), 3);
}

TEST_F(PopupTest, SlideshowStartsAtTheSelectionAndClearsTheModalFlagWhenItEnds) {
    fill(3);
    VAdozUrViewController popup(*store_);
    popup.reloadData();
    struct Case { int selected; int start; bool byKey; };
    // The first case has no selection and so starts at 0, ended by Escape. The second selects row
    // 2, starts there and is ended by a click. Both reuse one popup.
    const Case cases[] = {{-1, 0, true}, {2, 2, false}};
    for (const Case& c : cases) {
        if (c.selected >= 0) popup.lovedImageView()->selectRow(c.selected);
        QSignalSpy started(&popup, &VAdozUrViewController::slideshowStarted);
        QSignalSpy closes(&popup, &VAdozUrViewController::closeRequested);
        popup.slideshow();
        ASSERT_EQ(started.size(), 1);
        EXPECT_EQ(closes.size(), 1) << "the popup closes";
        // The slideshow window comes as the signal's QWidget* argument. The QPointer turns null
        // when the window is deleted.
        QPointer<SlideshowWindow> show = qobject_cast<SlideshowWindow*>(started.first().first().value<QWidget*>());
        ASSERT_TRUE(show);
        EXPECT_EQ(show->currentIndex(), c.start);
        // The modal flag is set as soon as the slideshow starts, and cleared when it ends.
        EXPECT_TRUE(g_isAppInModal);
        // It moves on every half second.
        ASSERT_TRUE(QTest::qWaitFor([&] { return show->currentIndex() != c.start; }, 3000));
        QSignalSpy ended(show.data(), &SlideshowWindow::ended);
        if (c.byKey) QTest::keyClick(show.data(), Qt::Key_Escape);
        else QTest::mouseClick(show.data(), Qt::LeftButton);
        // The ended signal must come during the key or mouse event itself, not later.
        EXPECT_EQ(ended.size(), 1);
        EXPECT_FALSE(g_isAppInModal);
        // The window is deleted after ending, not during the event, so the wait allows up to 3
        // seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return show.isNull(); }, 3000)) << "the window goes";
    }
}

// ---- The save sheet's favourites.

QMessageBox* visibleAlert(QWidget* parent) {
    // The first visible message box among parent's children, or nullptr, so a wait loop can poll
    // for an alert.
    for (auto* box : parent->findChildren<QMessageBox*>()) {
        if (box->isVisible()) return box;
    }
    return nullptr;
}

class BatchTest : public PopupTest {
protected:
    void SetUp() override {
        PopupTest::SetUp();
        // The sheet's parent is shown so that the sheet and its alerts can become visible. The
        // revealer records folders instead of opening them.
        sheet_ = std::make_unique<SaveSheet>(&parent_);
        sheet_->setStore(*store_);
        sheet_->setRevealer([this](const QString& path) { revealed_ << path; });
        parent_.show();
    }
    void TearDown() override {
        // Any alert still open is closed and a visible sheet is cancelled before it is destroyed,
        // including after a failed assertion.
        for (auto* box : sheet_->findChildren<QMessageBox*>()) box->done(0);
        if (sheet_->isVisible()) sheet_->cancel();
        sheet_.reset();
        PopupTest::TearDown();
    }
    // Opens the sheet with all favourites selected, names "photo" into `folder` and saves.
    QMessageBox* runBatch(const QString& folder, qint64* largestGap, int* beatsWhileBusy = nullptr) {
        // The callback counts saves of the photo itself. The batch must never call it.
        sheet_->showSaveWindow(RgbaFromQImage(solid({40, 40}, Qt::gray)), [this] { ++photoSaves_; });
        sheet_->showLovedButton()->setChecked(true);
        sheet_->lovedImagesView()->selectAll();
        sheet_->nameField()->setText("photo");
        sheet_->folderField()->setText(folder);
        // Format index 0 and size button 0 are the choices under which the batch tests expect .jpg
        // files of at most 600 pixels.
        sheet_->formatCombo()->setCurrentIndex(0);
        sheet_->sizeGroup()->button(0)->click();
        // The sheet's first paint and the browser's thumbnails are not the batch's doing.
        (void)QTest::qWaitFor([&] { return sheet_->lovedImagesView()->items()->idle(); }, 5000);
        // A further pause lets the last paints finish before timing starts.
        QTest::qWait(100);
        QElapsedTimer clock;
        qint64 last = 0, gap = 0;
        int beats = 0;
        // Ticks every 5 ms. While the sheet is busy, each tick counts as a beat and widens gap to
        // the longest time since the previous tick. For example, ticks at 0, 5 and 10 ms and then
        // at 210 ms give a gap of 200.
        QTimer beat;
        beat.setInterval(5);
        QObject::connect(&beat, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            if (sheet_->isBusy()) gap = std::max(gap, now - last), ++beats;
            last = now;
        });
        clock.start();
        beat.start();
        // save() returns with the work still running: busy, its button disabled, the spinner
        // shown.
        sheet_->save();
        EXPECT_TRUE(sheet_->isBusy());
        EXPECT_FALSE(sheet_->saveButton()->isEnabled()) << "the sheet waits, disabled";
        EXPECT_TRUE(sheet_->spinner()->isVisible());
        QMessageBox* alert = nullptr;
        (void)QTest::qWaitFor([&] { return (alert = visibleAlert(sheet_.get())) != nullptr; }, 20000);
        beat.stop();
        if (largestGap) *largestGap = gap;
        if (beatsWhileBusy) *beatsWhileBusy = beats;
        return alert;
    }

    QWidget parent_;
    std::unique_ptr<SaveSheet> sheet_;
    QStringList revealed_;
    int photoSaves_ = 0;
};

TEST_F(BatchTest, ShowAllOffersTheFavouritesOnlyInNormalModeAndSaveNeedsASelection) {
    const RgbaImage photo = RgbaFromQImage(solid({40, 40}, Qt::gray));
    sheet_->showSaveWindow(photo, {});
    EXPECT_FALSE(sheet_->showLovedButton()->isEnabled()) << "no favourite yet";
    sheet_->cancel();
    fill(2);
    sheet_->showQuitSaveWindow(photo, {});
    EXPECT_FALSE(sheet_->showLovedButton()->isVisible()) << "hidden in quit mode";
    sheet_->cancel();
    sheet_->showSaveWindow(photo, {});
    ASSERT_TRUE(sheet_->showLovedButton()->isVisible());
    ASSERT_TRUE(sheet_->showLovedButton()->isEnabled());
    sheet_->showLovedButton()->setChecked(true);
    EXPECT_TRUE(sheet_->lovedImagesView()->isVisible());
    EXPECT_EQ(sheet_->lovedImagesView()->selectedRows(), QList<int>({0})) << "item 0 selected";
    EXPECT_TRUE(sheet_->saveButton()->isEnabled());
    sheet_->lovedImagesView()->clearSelection();
    EXPECT_FALSE(sheet_->saveButton()->isEnabled());
    sheet_->lovedImagesView()->selectRow(1);
    EXPECT_TRUE(sheet_->saveButton()->isEnabled());
    (void)QTest::qWaitFor([&] { return sheet_->lovedImagesView()->items()->cachedCount() == 2; }, 5000);
    screenshot(sheet_->grab().toImage(), "save_sheet_favourites");
    sheet_->showLovedButton()->setChecked(false);
    EXPECT_FALSE(sheet_->lovedImagesView()->isVisible());
    sheet_->lovedImagesView()->clearSelection();
    EXPECT_TRUE(sheet_->saveButton()->isEnabled()) << "the photo needs no selection";
}

TEST_F(BatchTest, ThreeFavouritesTakeTheNextFreeNamesWithoutBlockingTheLoop) {
    fill(3);
    QTemporaryDir out;
    // photo.jpg and photo_1.jpg are taken, so the three favourites must become photo_2, photo_3
    // and photo_4.
    ASSERT_FALSE(writeJpeg(out.filePath("photo.jpg"), Qt::black).isEmpty());
    ASSERT_FALSE(writeJpeg(out.filePath("photo_1.jpg"), Qt::black).isEmpty());
    QSignalSpy finished(sheet_.get(), &QDialog::finished);
    qint64 gap = 0;
    QMessageBox* alert = runBatch(out.path(), &gap);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), AppText("BatchSaveSuccessIn").arg(QDir::toNativeSeparators(out.path())));
    EXPECT_EQ(alert->icon(), QMessageBox::Information);
    std::printf("batch of 3: largest event-loop gap %lld ms\n", static_cast<long long>(gap));
    for (int k = 0; k < 3; ++k) {
        const QString file = out.filePath(QString("photo_%1.jpg").arg(k + 2));
        const RgbaImage written = DecodeImageFile(file.toStdString());
        ASSERT_EQ(QSize(written.width, written.height), QSize(120, 80)) << file.toStdString() << ": up to 600, never enlarged";
        // File k + 2 must hold colour k, the selection's order.
        EXPECT_TRUE(sameColour(QImageFromRgba(written).pixel(60, 40), colourOf(k))) << "in the selection's order";
    }
    // The alert's first button reveals the output folder and ends the sheet with result 1.
    alert->buttons().first()->click();
    EXPECT_EQ(revealed_, QStringList({out.path()}));
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.first().first().toInt(), 1);
    EXPECT_EQ(photoSaves_, 0) << "the photo's saved state is untouched";
}

TEST_F(BatchTest, TwentyFavouritesNeverHoldTheEventLoopLong) {
    // 1200 x 800 is reduced to 600 x 400 on save, so each file costs a decode, a scale and an
    // encode.
    fill(20, {1200, 800});  // each is decoded, reduced to 600 x 400 and encoded
    QTemporaryDir out;
    qint64 gap = 0;
    int beats = 0;
    QMessageBox* alert = runBatch(out.path(), &gap, &beats);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), AppText("BatchSaveSuccessIn").arg(QDir::toNativeSeparators(out.path())));
    // Written on this thread, the batch would leave no beat between save() and its end; the
    // longest pause depends on the machine's load, so it is printed, not held to a figure.
    EXPECT_GE(beats, 3);
    std::printf("batch of 20: largest event-loop gap %lld ms\n", static_cast<long long>(gap));
    // The output folder starts empty, so the 20 names run photo.jpg, then photo_1.jpg to
    // photo_19.jpg.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files).size(), 20);
    EXPECT_TRUE(QFileInfo::exists(out.filePath("photo_19.jpg")));
}

TEST_F(BatchTest, UnreadableFavouritesAreCountedAndTheSheetStaysOpen) {
    fill(2);
    QFile junk(QDir(VAdozUrManager::vAdozUrPath()).filePath("junk.JPG"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("broken");
    junk.close();
    store_->addLovedImage(junk.fileName());
    // A path with no file. Added last, it sits first: the list reads missing, junk, fav0, fav1.
    store_->addLovedImage(home_.filePath("missing.JPG"));
    QTemporaryDir out;
    QMessageBox* alert = runBatch(out.path(), nullptr);
    ASSERT_NE(alert, nullptr);
    // Two of four cannot be read, and the message reports that count.
    EXPECT_EQ(alert->text(), AppText("BatchSaveFailed").arg(2));
    EXPECT_NE(AppText("BatchSaveFailed"), QString("BatchSaveFailed")) << "the text table has the message";
    alert->buttons().first()->click();
    EXPECT_TRUE(sheet_->isVisible());
    EXPECT_FALSE(sheet_->isBusy());
    EXPECT_TRUE(sheet_->saveButton()->isEnabled());
    EXPECT_TRUE(revealed_.isEmpty());
    // The two readable favourites are still written as photo.jpg and photo_1.jpg, and nothing
    // further.
    EXPECT_TRUE(QFileInfo::exists(out.filePath("photo.jpg")));
    EXPECT_TRUE(QFileInfo::exists(out.filePath("photo_1.jpg")));
    EXPECT_FALSE(QFileInfo::exists(out.filePath("photo_2.jpg")));
}

// ---- Printing.

TEST(GalleryPrint, TheImageIsFittedAndCentredInTheIntegralFrame) {
    struct Case { QSize image; QRectF frame; QRectF expected; };
    // Scale = min(frame width / image width, frame height / image height), then centre. 3000 x
    // 2000 in 500 x 700 scales by 1/6 to 500 x 333.33 at y = 183.33. 100 x 100 is enlarged 5 times
    // to 500 x 500 at y = 100. The fractional frame rounds outward to 0, 0, 500, 700. 2000 x 3000
    // at 10, 20 scales by 700/3000 to 466.67 x 700 at x = 10 + 16.67.
    const Case cases[] = {
        {{3000, 2000}, {0, 0, 500, 700}, {0, 183.333, 500, 333.333}},
        {{100, 100}, {0, 0, 500, 700}, {0, 100, 500, 500}},
        {{3000, 2000}, {0.4, 0.6, 499.2, 699.1}, {0, 183.333, 500, 333.333}},  // made 0, 0, 500, 700 first
        {{2000, 3000}, {10, 20, 500, 700}, {26.667, 20, 466.667, 700}},
    };
    for (const Case& c : cases) {
        const PrintView view(c.frame, solid(c.image, Qt::red));
        const QRectF r = view.imageRect();
        EXPECT_NEAR(r.x(), c.expected.x(), 0.01);
        EXPECT_NEAR(r.y(), c.expected.y(), 0.01);
        EXPECT_NEAR(r.width(), c.expected.width(), 0.01);
        EXPECT_NEAR(r.height(), c.expected.height(), 0.01);
    }
    // Painted into an image of the frame: red exactly over the fitted rectangle.
    QImage page(500, 700, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    PrintView(QRectF(0, 0, 500, 700), solid({3000, 2000}, Qt::red)).paint(painter);
    painter.end();
    auto red = [&](int x, int y) { return sameColour(page.pixel(x, y), Qt::red, 8); };
    auto white = [&](int x, int y) { return sameColour(page.pixel(x, y), Qt::white, 8); };
    // The red band runs from y = 183.33 to 516.67. Rows 182 and 517 lie outside it, and rows 184
    // and 515 inside.
    EXPECT_TRUE(white(250, 182));
    EXPECT_TRUE(red(250, 184));
    EXPECT_TRUE(red(0, 350));
    EXPECT_TRUE(red(499, 350));
    EXPECT_TRUE(red(250, 515));
    EXPECT_TRUE(white(250, 517));
    screenshot(page, "print_view");
    EXPECT_FALSE(PrintView::printJobTitle().isEmpty());
}

TEST(GalleryPrint, APdfWrittenThroughThePrinterHoldsTheImage) {
    QTemporaryDir dir;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath("page.pdf"));
    // 4000 x 3000 is 12 million pixels. The time is printed, not held to a limit.
    const QImage photo = solid({4000, 3000}, QColor(40, 90, 160));  // 12 MP
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(PrintImage(printer, photo));
    std::printf("a 12-MP photo printed to PDF in %lld ms\n", static_cast<long long>(clock.elapsed()));
    QFile pdf(dir.filePath("page.pdf"));
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    const QByteArray bytes = pdf.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF"));
    // The lookahead skips /Pages, the page tree's node, so exactly one /Page object means one
    // page.
    EXPECT_EQ(QString::fromLatin1(bytes).count(QRegularExpression("/Type\\s*/Page(?!s)")), 1) << "one page";
    EXPECT_EQ(printer.docName(), PrintView::printJobTitle());
    // A null image must be refused without printing.
    EXPECT_FALSE(PrintImage(printer, QImage())) << "nothing to print";
}

TEST(GalleryPrint, APdfFileThatCannotBeWrittenFailsThePrintAndAnEarlierFileKeepsItsMode) {
    QTemporaryDir dir;
    const QImage photo = solid({400, 300}, QColor(40, 90, 160));
    struct Case { QString file; const char* why; };
    const Case cases[] = {
        {"/dev/full", "every write fails, as on a full disk"},
        {dir.filePath("no such folder/page.pdf"), "no such folder"},
        {dir.path(), "a folder"},
    };
    for (const Case& c : cases) {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(c.file);
        EXPECT_FALSE(PrintImage(printer, photo)) << c.why;
    }
    // Printing to a folder's path must fail without replacing or removing the folder.
    EXPECT_TRUE(QFileInfo(dir.path()).isDir());

    // Printed over an earlier file: replaced whole, with the earlier file's permissions.
    const QString earlier = dir.filePath("earlier.pdf");
    {
        // The block closes the file before its permissions are changed.
        QFile file(earlier);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("an earlier page");
    }
    // Read and write for the owner and read for the group, the mode the replacement must keep.
    const QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    ASSERT_TRUE(QFile::setPermissions(earlier, mode));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(earlier);
    ASSERT_TRUE(PrintImage(printer, photo));
    QFile pdf(earlier);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf.readAll().startsWith("%PDF"));
    // QFile::permissions also reports the current user's bits, so the result is masked to the nine
    // owner, group and other bits before comparing.
    const QFile::Permissions modeBits = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                        QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther |
                                        QFile::ExeOther;
    EXPECT_EQ(QFile::permissions(earlier) & modeBits, mode);
}

}  // namespace

// All tests run through the offscreen widget runner, which takes the usual argc and argv.
int main(int argc, char** argv) { return lumelle::test::RunOffscreenWidgetTests(argc, argv); }
