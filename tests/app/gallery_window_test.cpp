// The favourites and printing in the whole window under Xvfb, with the OpenGL canvas and the real
// facade on a sample portrait: the Love, Loved and Print items, the fly animation, the popup, a
// failed first favourite, the save sheet's favourites and the print sheet.
// Screenshots for a person to look at go to $LUMELLE_SCREENSHOTS.
#include "app/app_modal.h"
#include "app/app_texts.h"
#include "app/attached_window.h"
#include "app/favourites_browser.h"
#include "app/favourites_store.h"
#include "app/fly_animation.h"
#include "app/home_sheet.h"
#include "app/image_scaling.h"
#include "app/loved_button.h"
#include "app/main_window.h"
#include "app/makeup_panel.h"
#include "app/print_view.h"
#include "app/save_sheet.h"
#include "engine/facade/lumelle_lib.h"
#include "support/screen_shot.h"
#include "support/alerts.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPainter>
#include <QPageLayout>
#include <QPrinter>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <gtest/gtest.h>

namespace {

using lumelle::test::WaitForAlert;

void screenshot(const char* name) {
    // ASSERT_TRUE in a void helper only returns from the helper on failure. The calling test goes
    // on but is marked failed, with the screenshot's name in the message.
    ASSERT_TRUE(lumelle::test::SaveScreenShot(QStringLiteral("gallery_") + name)) << name;
}

// One LumelleLib and one MainWindow serve every test in the suite. Both live in static members,
// and state carries over from test to test: the loaded photo, the favourites store, the printer
// setup and the preferences. The tests therefore depend on running in the order they are declared.
// The first two assert that no photo is loaded yet, later ones assume the store they left behind,
// and the last one quits.
class GalleryWindowTest : public testing::Test {
protected:
    // TearDownTestSuite deletes in reverse order: the window first, then the library it was built
    // on by reference.
    static void SetUpTestSuite() {
        lib = new LumelleLib();
        window = new MainWindow(*lib);
        window->show();
        (void)QTest::qWaitForWindowExposed(window);  // every test checks what the window shows
        // The first start's wizard comes after half a second; end it.
        (void)QTest::qWaitFor([] { return window->homeSheet()->isVisible(); }, 3000);
        // The qWaitFor result above is discarded, so done(0) runs whether or not the sheet came
        // within 3000 ms.
        window->homeSheet()->done(0);
    }
    static void TearDownTestSuite() {
        delete window;
        delete lib;
    }
    // A failing test can return early with a message box, the save sheet or the loved popup still
    // up. Closing them here, and letting processEvents carry out the closes, means the next test
    // starts with no sheet shown.
    void TearDown() override {
        for (auto* box : window->findChildren<QMessageBox*>()) box->done(0);
        if (window->saveSheet()->isVisible()) window->saveSheet()->cancel();
        if (window->lovedPopup()) window->lovedPopup()->close();
        QApplication::processEvents();
    }
    // The tests read and change favourites only through this shared instance, and they check its
    // count after the window's actions.
    static VAdozUrManager& store() { return VAdozUrManager::sharedVAdozUrManager(); }
    static void loadSample() {
        // The sample is opened only when the library has no source image. The first call in the
        // suite loads it, and every later call keeps the photo and whatever the earlier tests did
        // to it. The second argument marks it as a sample.
        if (lib->sourceCGImage().empty()) window->openPhoto(HomeSheet::samplePath(4), true, false);
        QApplication::processEvents();
    }
    // Presses Love and waits until the flight has landed and the favourite is in.
    static bool addFavourite() {
        // The count is taken before any waiting, so the wait below asks for exactly one new
        // favourite from this press.
        const int before = store().lovedImagesCount();
        // A press during a running flight adds nothing (the two quick presses in
        // BFirstFavourite... show it), so any earlier flight must have landed first.
        if (!QTest::qWaitFor([] { return !window->isAnimationRunning(); }, 5000)) return false;
        window->toolbarItem("TOOLBAR_ITEM_LOVE")->trigger();
        // Success needs both conditions at once, within 10 s: the flight has stopped and the count
        // is one higher. A landed flight whose write failed therefore returns false.
        return QTest::qWaitFor(
            [&] { return !window->isAnimationRunning() && store().lovedImagesCount() == before + 1; }, 10000);
    }

    // Static inline members give one definition shared by all tests, with no definition outside
    // the class.
    static inline LumelleLib* lib = nullptr;
    static inline MainWindow* window = nullptr;
};

// This test runs before anything is loaded, so it relies on being the suite's first test.
TEST_F(GalleryWindowTest, AFirstLoveAndPrintWaitForAPhoto) {
    ASSERT_TRUE(lib->sourceCGImage().empty());
    EXPECT_FALSE(window->toolbarItem("TOOLBAR_ITEM_LOVE")->isEnabled());
    EXPECT_FALSE(window->toolbarItem("TOOLBAR_ITEM_ORDER")->isEnabled());
    EXPECT_FALSE(window->menuAction(kTagPrint)->isEnabled()) << "nothing to print";
    EXPECT_FALSE(window->toolbarItem("TOOLBAR_ITEM_SAVE")->isEnabled());
    EXPECT_TRUE(window->toolbarItem("TOOLBAR_ITEM_HOME")->isEnabled());
    EXPECT_EQ(window->toolbarItem("TOOLBAR_ITEM_LOVED"), nullptr) << "no favourite, no button";
    // vAdozUr is called directly, past the disabled Love item, to show that the method itself
    // starts no flight without a photo.
    window->vAdozUr();
    EXPECT_FALSE(window->isAnimationRunning()) << "nothing to love";
    // The items in their order: Love, the favourites' place (a blank of the button's size while
    // there is no button), then the line, Save, Share and Print.
    auto* bar = window->findChild<QToolBar*>("toolbar");
    // indexOf returns -1 for an item that is not in the bar. A missing Love item is caught by
    // ASSERT_GE, and a missing Save, Share or Print item makes its position comparison fail.
    const QList<QAction*> items = bar->actions();
    const qsizetype love = items.indexOf(window->toolbarItem("TOOLBAR_ITEM_LOVE"));
    const qsizetype save = items.indexOf(window->toolbarItem("TOOLBAR_ITEM_SAVE"));
    const qsizetype share = items.indexOf(window->toolbarItem("TOOLBAR_ITEM_SHARE"));
    const qsizetype print = items.indexOf(window->toolbarItem("TOOLBAR_ITEM_ORDER"));
    ASSERT_GE(love, 0);
    // love + 2 must be a valid index before items[love + 1] and items[love + 2] are read.
    ASSERT_LT(love + 2, items.size());
    EXPECT_EQ(items[love + 1]->objectName(), "lovedPlace");
    ASSERT_NE(bar->widgetForAction(items[love + 1]), nullptr);
    // The blank has the button's size, so putting the button in its place moves nothing.
    // CBTheFirstLove... checks this position by position.
    EXPECT_EQ(bar->widgetForAction(items[love + 1])->size(), VAdozUrButton::kButtonSize);
    EXPECT_TRUE(items[love + 2]->isSeparator());
    // Save, Share and Print (TOOLBAR_ITEM_ORDER) follow the separator in consecutive slots.
    EXPECT_EQ(save, love + 3);
    EXPECT_EQ(share, save + 1);
    EXPECT_EQ(print, share + 1);
}

TEST_F(GalleryWindowTest, ASaveInTheFileMenuWaitsForAPhotoAsTheToolbarsDoes) {
    ASSERT_TRUE(lib->sourceCGImage().empty());
    // The home sheet ended in SetUpTestSuite, so no sheet holds the modal flag here.
    ASSERT_FALSE(g_isAppInModal);
    QAction* save = window->menuAction(kTagSave);
    ASSERT_NE(save, nullptr);
    EXPECT_TRUE(window->menuAction(kTagOpen)->isEnabled()) << "no sheet is up";
    EXPECT_FALSE(save->isEnabled()) << "nothing to save without a photo";
    EXPECT_FALSE(window->toolbarItem("TOOLBAR_ITEM_SAVE")->isEnabled());
    // This is the first load of the suite. Every later test finds the photo already there.
    loadSample();
    ASSERT_FALSE(lib->sourceCGImage().empty());
    EXPECT_TRUE(save->isEnabled());
    EXPECT_TRUE(window->toolbarItem("TOOLBAR_ITEM_SAVE")->isEnabled());
}

TEST_F(GalleryWindowTest, BFirstFavouriteBringsTheButtonAndRemovingTheLastTakesItAway) {
    loadSample();
    ASSERT_FALSE(lib->sourceCGImage().empty());
    // The store must start empty for the first-favourite button to appear.
    ASSERT_EQ(store().lovedImagesCount(), 0);
    EXPECT_TRUE(window->toolbarItem("TOOLBAR_ITEM_LOVE")->isEnabled());
    EXPECT_TRUE(window->toolbarItem("TOOLBAR_ITEM_ORDER")->isEnabled());

    // Two quick presses: one flight, one favourite.
    window->toolbarItem("TOOLBAR_ITEM_LOVE")->trigger();
    // The second trigger comes while the first flight is still running.
    window->toolbarItem("TOOLBAR_ITEM_LOVE")->trigger();
    EXPECT_TRUE(window->isAnimationRunning());
    // The Loved item is made at the press, before the favourite has landed.
    ASSERT_NE(window->toolbarItem("TOOLBAR_ITEM_LOVED"), nullptr) << "the button comes for the flight";
    AnimationWindowController* flight = window->animationWindowController();
    ASSERT_NE(flight, nullptr);
    EXPECT_EQ(flight->parentWidget(), window) << "a child of the window";
    const QRect start = flight->geometry();
    EXPECT_EQ(start.size(), QSize(256, 256));
    // At half the flight's duration the window must have shrunk from 256 x 256 and moved right
    // (larger x) and up (smaller y).
    QTest::qWait(AnimationWindowController::kDurationMs / 2);
    screenshot("fly_halfway");
    const QRect halfway = flight->geometry();
    EXPECT_LT(halfway.width(), start.width());
    EXPECT_GT(halfway.x(), start.x()) << "towards the top right";
    EXPECT_LT(halfway.y(), start.y());
    ASSERT_TRUE(QTest::qWaitFor([] { return !window->isAnimationRunning(); }, 5000));
    EXPECT_FALSE(flight->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([] { return store().lovedImagesCount() == 1; }, 5000));
    // The extra 300 ms gives a late second favourite time to show up before the count is checked
    // again.
    QTest::qWait(300);
    EXPECT_EQ(store().lovedImagesCount(), 1) << "the second press added nothing";
    ASSERT_NE(window->vAdozUrButton(), nullptr);
    EXPECT_FALSE(store().lastLovedImage().isNull());
    // The short wait lets the toolbar repaint its badge before the screenshot.
    QTest::qWait(50);
    screenshot("toolbar_badge");

    // The popup under the button.
    window->vAdozUrButton()->click();
    PopupWindow* popup = window->lovedPopup();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->side(), kCalloutBelow);
    // The popup holds the app's modal flag for as long as it is up.
    EXPECT_TRUE(g_isAppInModal);
    VAdozUrViewController* content = window->vAdozUrViewController();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->lovedImageView()->model()->rowCount(), 1);
    // The screenshot waits until the thumbnail cache holds the one image.
    ASSERT_TRUE(QTest::qWaitFor([&] { return content->lovedImageView()->items()->cachedCount() == 1; }, 5000));
    content->lovedImageView()->selectRow(0);
    QTest::qWait(PopupWindow::kFadeInMs + 100);
    screenshot("popup");

    // Removing the last one closes the popup and takes the button away.
    content->remove();
    ASSERT_TRUE(QTest::qWaitFor([] { return window->lovedPopup() == nullptr; }, 3000));
    EXPECT_EQ(store().lovedImagesCount(), 0);
    EXPECT_EQ(window->toolbarItem("TOOLBAR_ITEM_LOVED"), nullptr);
    EXPECT_EQ(window->vAdozUrButton(), nullptr);
    EXPECT_FALSE(g_isAppInModal);
}

TEST_F(GalleryWindowTest, CAFailedFirstFavouriteSaysSoAndTakesTheButtonOutAgain) {
    loadSample();
    ASSERT_EQ(store().lovedImagesCount(), 0);
    const QString folder = QDir(VAdozUrManager::cacheFolder()).filePath("vAdozUr");
    // QDir::removeRecursively also returns true when the folder does not exist.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    // A plain file now holds the folder's name, so no favourite file can be written under it.
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    window->toolbarItem("TOOLBAR_ITEM_LOVE")->trigger();
    // The Loved item appears at the press, before the failure is known.
    EXPECT_NE(window->toolbarItem("TOOLBAR_ITEM_LOVED"), nullptr);
    QMessageBox* alert = WaitForAlert(window);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), AppText("VAdozUrFailed"));
    EXPECT_EQ(window->toolbarItem("TOOLBAR_ITEM_LOVED"), nullptr);
    EXPECT_EQ(store().lovedImagesCount(), 0);
    alert->buttons().first()->click();
    // The blocking file is removed so later tests can write favourites again.
    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QTest::qWaitFor([] { return !window->isAnimationRunning(); }, 5000));
    // The flight may still be landing after the alert. Its end must not put the item back.
    EXPECT_EQ(window->toolbarItem("TOOLBAR_ITEM_LOVED"), nullptr) << "the landing brings no button back";
}

TEST_F(GalleryWindowTest, CBTheFirstLoveMovesNothingAndASecondClickThereLovesAgain) {
    loadSample();
    ASSERT_TRUE(QTest::qWaitFor([] { return !window->isAnimationRunning(); }, 5000));
    ASSERT_EQ(store().lovedImagesCount(), 0);
    auto* bar = window->findChild<QToolBar*>("toolbar");
    ASSERT_NE(bar, nullptr);
    QWidget* love = bar->widgetForAction(window->toolbarItem("TOOLBAR_ITEM_LOVE"));
    QWidget* faces = bar->widgetForAction(window->toolbarItem("TOOLBAR_ITEM_FACE"));
    ASSERT_NE(love, nullptr);
    ASSERT_NE(faces, nullptr);
    // processEvents lets the toolbar lay out before the geometries are recorded.
    QApplication::processEvents();
    const QRect loveAt = love->geometry(), facesAt = faces->geometry();
    // Where Love is, in toolbar coordinates, and what is there.
    const QPoint press = loveAt.center();
    // The click goes to whatever child sits at Love's centre, as a user's click would, instead of
    // triggering the action. The lambda returns false when nothing is there. mapFrom turns the
    // toolbar point into that child's coordinates.
    const auto clickAtPress = [&] {
        QWidget* hit = bar->childAt(press);
        if (hit == nullptr) return false;
        QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(bar, press));
        return true;
    };
    // Each step: Love, the face strip and the favourites' place where they were.
    const auto inPlace = [&](const char* when) {
        QApplication::processEvents();  // the toolbar's layout
        EXPECT_EQ(love->geometry(), loveAt) << when;
        EXPECT_EQ(faces->geometry(), facesAt) << when;
        // The same point must still hit Love itself, not the favourites' button or blank beside
        // it.
        EXPECT_EQ(bar->childAt(press), love) << when;
    };

    screenshot("toolbar_before_first_love");
    ASSERT_TRUE(clickAtPress());
    ASSERT_TRUE(window->isAnimationRunning()) << "the click missed Love";
    ASSERT_NE(window->vAdozUrButton(), nullptr);
    // The button is made at the press, so only its visibility needs waiting for.
    ASSERT_TRUE(QTest::qWaitFor([] { return window->vAdozUrButton()->isVisible(); }, 5000));
    inPlace("while the first favourite flies");
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return !window->isAnimationRunning() && store().lovedImagesCount() == 1; }, 10000));
    inPlace("once it has landed");
    QTest::qWait(50);
    screenshot("toolbar_after_first_love");

    // The same place again: Love, not the favourites' popup.
    ASSERT_TRUE(clickAtPress());
    // Had the button taken Love's place, this click would open the popup instead of loving again.
    EXPECT_EQ(window->lovedPopup(), nullptr) << "the second click opened the favourites";
    EXPECT_TRUE(window->isAnimationRunning()) << "the second click did not love";
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return !window->isAnimationRunning() && store().lovedImagesCount() == 2; }, 10000));
    inPlace("after the second favourite");

    // Removing them brings the blank back, still with nothing moved.
    while (store().lovedImagesCount() > 0) store().removeLovedImage(0);
    QApplication::processEvents();
    EXPECT_EQ(window->vAdozUrButton(), nullptr);
    inPlace("after the last favourite went");
}

TEST_F(GalleryWindowTest, CCAFavouriteWhoseListCannotBeStoredIsNotAddedNowOrLater) {
    loadSample();
    // One favourite in, so that the list that must stay is not empty.
    ASSERT_TRUE(addFavourite());
    // The list is written now, so the file moved aside below holds exactly before.
    ASSERT_TRUE(store().storeLoved());
    const QStringList before = store().lovedImages();
    ASSERT_EQ(before.size(), 1);
    // The preferences file cannot be replaced: a folder holds its name (it holds for root too).
    const QString settingsFile = QSettings().fileName();
    const QString kept = settingsFile + ".kept";
    // The file is renamed, not deleted, so the list stored above can be put back.
    ASSERT_TRUE(QFile::rename(settingsFile, kept));
    ASSERT_TRUE(QDir().mkpath(settingsFile));

    window->toolbarItem("TOOLBAR_ITEM_LOVE")->trigger();
    QMessageBox* alert = WaitForAlert(window);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), AppText("VAdozUrFailed")) << "the alert says the photo was not added";
    alert->buttons().first()->click();
    EXPECT_EQ(store().lovedImages(), before);
    // Neither the in-memory list nor the process's QSettings may hold the failed favourite.
    EXPECT_EQ(QSettings().value("lovedImageArray").toStringList(), before) << "the preferences in the process";

    // The preferences can be written again, and the next thing that writes them is the save
    // sheet's format: the list on disk is still the one from before.
    ASSERT_TRUE(QDir(settingsFile).removeRecursively());
    ASSERT_TRUE(QFile::rename(kept, settingsFile));
    window->save();
    SaveSheet* sheet = window->saveSheet();
    ASSERT_TRUE(sheet->isVisible());
    const int format = sheet->formatCombo()->currentIndex();
    // 1 - format swaps index 0 and 1. For example, 0 becomes 1, and this change is what the save
    // sheet writes to the preferences.
    sheet->formatCombo()->setCurrentIndex(1 - format);
    sheet->cancel();
    QTemporaryDir dir;
    const QString copy = dir.filePath("read-back.conf");
    // A copy read as INI shows what is on disk, without the live QSettings' cache.
    ASSERT_TRUE(QFile::copy(settingsFile, copy));
    {
        const QSettings onDisk(copy, QSettings::IniFormat);
        // SaveFormat equal to 1 - format proves that a later write did happen. The list in the
        // same file then shows that this write did not carry the failed favourite.
        ASSERT_EQ(onDisk.value("SaveFormat").toInt(), 1 - format) << "the later write did not happen";
        EXPECT_EQ(onDisk.value("lovedImageArray").toStringList(), before) << "the favourite that was not added";
    }
    // The format is set back so later tests save as before.
    sheet->formatCombo()->setCurrentIndex(format);
    ASSERT_TRUE(QTest::qWaitFor([] { return !window->isAnimationRunning(); }, 5000));
    EXPECT_NE(window->vAdozUrButton(), nullptr);
    const QStringList files = QDir(VAdozUrManager::vAdozUrPath()).entryList(QDir::Files);
    // Only the file of the one real favourite may remain in the favourites folder.
    EXPECT_EQ(files, QStringList{QFileInfo(before.first()).fileName()}) << "no file left for the favourite that was not added";
    // The store is left empty again for the next test.
    store().removeLovedImage(0);
    QApplication::processEvents();
}

TEST_F(GalleryWindowTest, DSaveSheetOffersTheFavourites) {
    loadSample();
    // Two favourites are added, each waiting out the flight before it.
    ASSERT_TRUE(addFavourite());
    ASSERT_TRUE(addFavourite());
    window->save();
    SaveSheet* sheet = window->saveSheet();
    ASSERT_TRUE(sheet->isVisible());
    ASSERT_TRUE(sheet->showLovedButton()->isEnabled());
    sheet->showLovedButton()->setChecked(true);
    // Checking the button shows the favourites with the first row selected.
    EXPECT_EQ(sheet->lovedImagesView()->selectedRows(), QList<int>({0}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->lovedImagesView()->items()->cachedCount() == 2; }, 5000));
    QTest::qWait(100);
    screenshot("save_sheet_favourites");
    sheet->cancel();
    // Cancelling the sheet leaves the favourites, and so the button, in place.
    EXPECT_EQ(window->vAdozUrButton() != nullptr, true);
}

TEST_F(GalleryWindowTest, EPrintSheetHoldsTheModalFlagAndAPagePrintsTheResult) {
    loadSample();
    window->print();
    auto* sheet = window->findChild<QDialog*>("printSheet");
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible(); }, 5000));
    EXPECT_TRUE(g_isAppInModal);
    // While the print sheet is up, Print and Page Setup are both disabled.
    EXPECT_FALSE(window->menuAction(kTagPrint)->isEnabled());
    EXPECT_FALSE(window->menuAction(kTagPageSetup)->isEnabled());
    EXPECT_EQ(window->printInfo()->docName(), PrintView::printJobTitle());
    screenshot("print_sheet");
    sheet->reject();
    QApplication::processEvents();
    EXPECT_FALSE(g_isAppInModal);
    EXPECT_TRUE(window->menuAction(kTagPrint)->isEnabled());

    window->pageSetup();
    auto* setup = window->findChild<QDialog*>("pageSetupSheet");
    ASSERT_NE(setup, nullptr);
    EXPECT_TRUE(g_isAppInModal);
    setup->reject();
    QApplication::processEvents();
    EXPECT_FALSE(g_isAppInModal);

    // The page as the printer would get it: the result fitted into the printable area.
    const QSizeF area = window->printInfo()->pageLayout().paintRect(QPageLayout::Point).size();
    // A 20-pixel grey margin surrounds the white printable area, matching the view's origin at
    // (20, 20).
    QImage page(area.toSize() + QSize(40, 40), QImage::Format_RGB32);
    page.fill(QColor(200, 200, 200));
    QPainter painter(&page);
    painter.fillRect(QRect(QPoint(20, 20), area.toSize()), Qt::white);
    const QImage result = QImageFromRgba(*lib->resultCGImage());
    const PrintView view(QRectF(QPointF(20, 20), area), result);
    view.paint(painter);
    painter.end();
    const QRectF placed = view.imageRect();
    // The aspect ratio is kept within 0.01, so the result is not stretched.
    EXPECT_NEAR(placed.width() / placed.height(), double(result.width()) / result.height(), 0.01);
    // At least one side fills the area to within half a point, so the result is fitted and not
    // just placed.
    EXPECT_TRUE(qAbs(placed.width() - area.width()) < 0.5 || qAbs(placed.height() - area.height()) < 0.5);
    // The page image is written only when the screenshot folder is set.
    const QString dir = qEnvironmentVariable("LUMELLE_SCREENSHOTS");
    if (!dir.isEmpty()) {
        QDir().mkpath(dir);
        EXPECT_TRUE(page.save(dir + "/gallery_printed_page.png"));
    }
}

// The page's width and height in points, from the first media box of a PDF file; empty when
// there is none.
QSizeF pdfPageSize(const QString& path) {
    // The file is read whole and decoded as Latin-1, so every byte maps to one character and the
    // regex can run over binary content.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QRegularExpressionMatch box =
        QRegularExpression(R"(/MediaBox\s*\[\s*([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s*\])")
            .match(QString::fromLatin1(file.readAll()));
    if (!box.hasMatch()) return {};
    // Captures 1 to 4 are x0 y0 x1 y1. The size is x1 - x0 by y1 - y0. For example, [0 0 842 595]
    // gives 842 x 595, a landscape page.
    return {box.captured(3).toDouble() - box.captured(1).toDouble(), box.captured(4).toDouble() - box.captured(2).toDouble()};
}

// This polls up to 5 s for a visible child QDialog with that object name. The result of qWaitFor
// is ignored, so a sheet that was found but never shown is still returned, and nullptr comes back
// only when none was found.
QDialog* waitForSheet(QWidget* parent, const char* name) {
    QDialog* sheet = nullptr;
    (void)QTest::qWaitFor([&] { return (sheet = parent->findChild<QDialog*>(name)) && sheet->isVisible(); }, 5000);
    return sheet;
}

TEST_F(GalleryWindowTest, FPageSetupIsKeptAndUsedByPrint) {
    loadSample();
    // Landscape chosen in Page Setup.
    window->pageSetup();
    QDialog* setup = waitForSheet(window, "pageSetupSheet");
    ASSERT_NE(setup, nullptr);
    auto* landscape = setup->findChild<QRadioButton*>("landscape");
    ASSERT_NE(landscape, nullptr);
    landscape->click();
    screenshot("page_setup");
    // The page setup is accepted through its slot, as its OK button does.
    QMetaObject::invokeMethod(setup, "accept");  // as its OK button does
    QApplication::processEvents();
    // The printer setup keeps the landscape choice after the sheet has gone.
    EXPECT_EQ(window->printInfo()->pageLayout().orientation(), QPageLayout::Landscape);

    // Shown again, it holds the choice.
    window->pageSetup();
    setup = waitForSheet(window, "pageSetupSheet");
    ASSERT_NE(setup, nullptr);
    landscape = setup->findChild<QRadioButton*>("landscape");
    ASSERT_NE(landscape, nullptr);
    EXPECT_TRUE(landscape->isChecked());
    setup->reject();
    QApplication::processEvents();

    // Printed to a PDF file through the print sheet: a landscape page.
    QTemporaryDir dir;
    const QString pdf = dir.filePath("page.pdf");
    // The output format and file are set on the printer before print(), so the print sheet's
    // accept writes the PDF file.
    window->printInfo()->setOutputFormat(QPrinter::PdfFormat);
    window->printInfo()->setOutputFileName(pdf);
    window->print();
    QDialog* sheet = waitForSheet(window, "printSheet");
    ASSERT_NE(sheet, nullptr);
    screenshot("print_sheet_landscape");
    QMetaObject::invokeMethod(sheet, "accept");  // as its Print button does
    QApplication::processEvents();
    // Any message box after this print must be hidden.
    for (auto* box : window->findChildren<QMessageBox*>()) EXPECT_FALSE(box->isVisible()) << "a print that worked says nothing";
    const QSizeF page = pdfPageSize(pdf);
    ASSERT_FALSE(page.isEmpty()) << "no page in " << pdf.toStdString();
    EXPECT_GT(page.width(), page.height()) << "the page printed " << page.width() << " x " << page.height();
    EXPECT_EQ(window->printInfo()->pageLayout().orientation(), QPageLayout::Landscape) << "kept for the next print";
}

TEST_F(GalleryWindowTest, GAFailedPrintSaysSo) {
    loadSample();
    // The printer exists only after a print sheet has been shown once. Opening and rejecting one
    // makes it.
    if (window->printInfo() == nullptr) {  // the printer comes with the first print sheet
        window->print();
        QDialog* first = waitForSheet(window, "printSheet");
        ASSERT_NE(first, nullptr);
        first->reject();
        QApplication::processEvents();
    }
    ASSERT_NE(window->printInfo(), nullptr);
    QTemporaryDir dir;
    struct Case { QString file; const char* why; };
    const Case cases[] = {
        {dir.filePath("no such folder/page.pdf"), "a file that cannot be made"},
        {"/dev/full", "a file whose every write fails, as on a full disk"},
    };
    for (const Case& c : cases) {
        window->printInfo()->setOutputFormat(QPrinter::PdfFormat);
        window->printInfo()->setOutputFileName(c.file);
        window->print();
        QDialog* sheet = waitForSheet(window, "printSheet");
        ASSERT_NE(sheet, nullptr) << c.why;
        // done(QDialog::Accepted) confirms the sheet as Print would, with the bad output file in
        // place.
        sheet->done(QDialog::Accepted);  // confirmed with a file that cannot be written
        QMessageBox* alert = WaitForAlert(window);
        ASSERT_NE(alert, nullptr) << "a failed print said nothing: " << c.why;
        EXPECT_EQ(alert->text(), AppText("PrintFailed")) << c.why;
        if (c.file == "/dev/full") screenshot("print_failed");
        alert->buttons().first()->click();
        // The modal flag must clear after each failure, or the next print() in the loop would find
        // the menus waiting.
        ASSERT_TRUE(QTest::qWaitFor([] { return !g_isAppInModal; }, 5000)) << c.why;
    }
}

// Runs last: it quits.
TEST_F(GalleryWindowTest, ZQuittingStoresAFavouriteStillBeingWritten) {
    loadSample();
    ASSERT_TRUE(QTest::qWaitFor([] { return !window->isAnimationRunning(); }, 5000));
    // With nothing unsaved, requestQuit asks no question.
    ASSERT_FALSE(lib->dirty());
    const int before = store().lovedImagesCount();
    // The favourite starts right before the quit, so it is still being written when the window
    // quits.
    window->vAdozUr();
    window->requestQuit();
    ASSERT_EQ(window->saveQuestion(), nullptr) << "nothing unsaved: it quits at once";
    EXPECT_EQ(store().lovedImagesCount(), before + 1);
    // Quitting stores the list, and the preferences match the store, new favourite included.
    EXPECT_EQ(QSettings().value("lovedImageArray").toStringList(), store().lovedImages());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // These names are set before any QSettings is made, so the tests' QSettings() and the window's
    // use the same file.
    QApplication::setOrganizationName("Lumelle");
    QApplication::setApplicationName("Lumelle");
    // InitGoogleTest runs after QApplication has taken its own arguments, and removes the gtest
    // flags from argv.
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
