// The window's sheets and rules on the offscreen platform, over a plain parent widget: the save
// checks and file names, image fitting, the photo encoder read back through the photo decoder,
// the text table, the home sheet's two modes, and how a written file is revealed.
#include "app/app_modal.h"
#include "app/app_texts.h"
#include "app/home_sheet.h"
#include "app/image_scaling.h"
#include "app/main_window.h"
#include "app/makeup_panel.h"
#include "app/save_rules.h"
#include "app/save_sheet.h"
#include "engine/photo_decoder.h"
#include "engine/photo_encoder.h"
#include "platform/file_io.h"
#include "support/alerts.h"
#include "support/offscreen_widget_main.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using lumelle::test::OpenAlert;
using lumelle::test::WaitForAlert;

// A photo-like test image: smooth gradients, so JPEG round trips stay close.
RgbaImage gradient(int w, int h) {
    // Red rises with x, green with y and blue with x + y, all fully opaque, so every pixel differs
    // from its neighbours only a little. The std::max guards keep a width or height of 1 from
    // dividing by zero. For w = 301 the last column x = 300 gives 300 * 255 / 300 = 255, so each
    // ramp ends at full intensity.
    RgbaImage image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            MByte* p = image.pixel(x, y);
            p[0] = MByte(x * 255 / std::max(w - 1, 1));
            p[1] = MByte(y * 255 / std::max(h - 1, 1));
            // Blue reaches 255 only at the bottom-right corner, where x + y equals w + h - 2.
            p[2] = MByte((x + y) * 255 / std::max(w + h - 2, 1));
            p[3] = 255;
        }
    return image;
}

// Decodes a written file with the program's own photo decoder.
RgbaImage decodeFile(const std::filesystem::path& path) {
    // Any failure to read, open or decode returns an empty image, so the caller's size asserts
    // fail instead of reading bad pixels.
    auto bytes = Read_Memory(path);
    if (!bytes) return {};
    PhotoError error;
    DecodeOptions options;
    options.evenSize = false;
    auto decoder = PhotoDecoder::Open(*bytes, path.string(), options, error);
    if (!decoder) return {};
    // The decoder gives ARGB (alpha first).
    std::vector<MByte> argb(std::size_t(decoder->width()) * std::size_t(decoder->height()) * 4);
    // The row stride is exactly width × 4 bytes, matching the packed buffer above with no padding
    // between rows.
    if (decoder->Decode(argb.data(), decoder->width() * 4, nullptr, error) != PHOTO_OK) return {};
    RgbaImage out(decoder->width(), decoder->height());
    // Each group of four bytes is reordered from A,R,G,B to R,G,B,A: bytes 1 to 3 move to 0 to 2,
    // and byte 0 moves to 3.
    for (std::size_t i = 0; i < argb.size(); i += 4) {
        out.pixels[i] = argb[i + 1], out.pixels[i + 1] = argb[i + 2], out.pixels[i + 2] = argb[i + 3];
        out.pixels[i + 3] = argb[i];
    }
    return out;
}

// Returns the largest absolute difference over the colour channels, skipping every fourth byte
// (alpha), and 0 for an empty image. It walks a's bytes and indexes b the same way, so callers
// assert equal sizes first.
int maxDifference(const RgbaImage& a, const RgbaImage& b) {
    int worst = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        if (i % 4 == 3) continue;
        worst = std::max(worst, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    }
    return worst;
}

// The window's first place: cut to the available area with its frame, centred, never with its
// title bar above the area.
TEST(WindowPlace, FitsTheAvailableAreaWithItsFrame) {
    const QMargins frame(4, 30, 4, 4);
    // Frame 4, 30, 4, 4 makes a framed window 8 wider and 34 taller than its client. In the first
    // case 1108 × 794 is centred in 1600 × 1200: x = (1600 - 1108) / 2 + 4 = 250 and y = (1200 -
    // 794) / 2 + 30 = 233. When the area is too small, the client shrinks to the area less the
    // frame, e.g. 800 - 8 = 792 and 500 - 34 = 466.
    const struct {
        QSize wanted;
        QRect available;
        QRect client;
    } kCases[] = {
        {{1100, 760}, {0, 0, 1600, 1200}, {250, 233, 1100, 760}},  // fits: centred
        {{1100, 760}, {0, 0, 800, 500}, {4, 30, 792, 466}},        // scale 2 on 1600 x 1000: cut to fit
        {{1100, 760}, {0, 40, 800, 460}, {4, 70, 792, 426}},       // a panel at the top
        {{400, 300}, {1920, 0, 1280, 1024}, {2360, 375, 400, 300}},  // a second screen to the right
    };
    for (const auto& c : kCases) {
        const QRect client = FitWindowToScreen(c.wanted, frame, c.available);
        EXPECT_EQ(client, c.client) << c.available.width() << "x" << c.available.height();
        // The framed rectangle, not just the client, must lie inside the area, so the title bar
        // never sits above its top.
        EXPECT_TRUE(c.available.contains(client.marginsAdded(frame)));
    }
}

// CheckSaveFields returns the text key of the first failing check, or an empty string when all
// pass. The name is checked before the folder, so an empty name with an empty folder reports the
// name. A name of 255 characters passes and 256 fails. A colon, a slash or a leading dot is
// refused, while a dot inside the name is allowed.
TEST(SaveChecks, FirstFailingCheckInOrder) {
    QTemporaryDir dir;
    const QString folder = dir.path();
    const QString file = dir.filePath("plain.txt");
    // An empty regular file, so a path that exists but is not a folder is also refused.
    QFile(file).open(QIODevice::WriteOnly);
    struct Case { QString name, folder, expected; };
    const Case cases[] = {
        {"", folder, "FilenameEmptyError"},
        {"", "", "FilenameEmptyError"},
        {QString(256, 'a'), folder, "FilenameLengthError"},
        {QString(255, 'a'), folder, ""},
        {"my:photo", folder, "FilenameError"},
        {"my/photo", folder, "FilenameError"},
        {".hidden", folder, "FilenameError"},
        {"my.photo", folder, ""},
        {"photo", "", "FolderEmptyError"},
        {"photo", folder + "/missing", "FolderError"},
        {"photo", file, "FolderError"},
        {"photo", folder, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckSaveFields(c.name, c.folder), c.expected) << c.name.left(20).toStdString() << " in "
                                                                 << c.folder.toStdString();
    }
}

// The extension is added unless the name already ends with one for the chosen format, matched
// without regard to case, so "photo.JPEG" and "scan.TIFF" stay as typed. Letters without a dot
// ("myjpg", "Stiff") still get one, and a jpg name saved as TIFF gets ".tif" added. With
// uniqueness on, photo.jpg and photo_1.jpg exist, so the next free suffix is _2. A matching
// extension in the name is dropped before numbering, so "photo.jpg" also gives photo_2.jpg.
TEST(SaveChecks, FileNamesByFormatAndUniqueness) {
    QTemporaryDir dir;
    for (const char* existing : {"photo.jpg", "photo_1.jpg", "shot.tif"}) QFile(dir.filePath(existing)).open(QIODevice::WriteOnly);
    struct Case { const char* name; PhotoFileFormat format; bool unique; const char* expected; };
    const Case cases[] = {
        {"photo", PhotoFileFormat::Jpeg, false, "photo.jpg"},
        {"photo.JPEG", PhotoFileFormat::Jpeg, false, "photo.JPEG"},
        {"photo.jpg", PhotoFileFormat::Tiff, false, "photo.jpg.tif"},
        {"my.photo", PhotoFileFormat::Jpeg, false, "my.photo.jpg"},
        {"Stiff", PhotoFileFormat::Tiff, false, "Stiff.tif"},
        {"myjpg", PhotoFileFormat::Jpeg, false, "myjpg.jpg"},
        {"scan.TIFF", PhotoFileFormat::Tiff, false, "scan.TIFF"},
        {"photo", PhotoFileFormat::Jpeg, true, "photo_2.jpg"},
        {"photo.jpg", PhotoFileFormat::Jpeg, true, "photo_2.jpg"},
        {"shot", PhotoFileFormat::Tiff, true, "shot_1.tif"},
        {"fresh", PhotoFileFormat::Jpeg, true, "fresh.jpg"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MakeSaveName(c.name, dir.path(), c.format, c.unique).toStdString(), c.expected) << c.name;
    }
}

// ScaledSizeToFitSize keeps the aspect ratio and scales until one side meets the box, enlarging
// small images too. 4000 × 3000 is width-limited, giving 3000 × 600 / 4000 = 450. 2802 × 3684 is
// height-limited, giving 2802 × 600 / 3684 ≈ 456. A side that would fall below one pixel is kept
// at 1, and a zero side in the image or box gives an empty size.
TEST(ImageScaling, FitSizes) {
    struct Case { QSize image, box, expected; };
    const Case cases[] = {
        {{300, 200}, {600, 600}, {600, 400}},  // enlarged
        {{4000, 3000}, {600, 600}, {600, 450}},
        {{2802, 3684}, {600, 600}, {456, 600}},
        {{600, 600}, {600, 600}, {600, 600}},  // equal ratios: the width fills
        {{1000, 10}, {32, 32}, {32, 1}},       // never below one pixel
        {{0, 10}, {32, 32}, {}},
        {{10, 10}, {0, 32}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(ScaledSizeToFitSize(c.image, c.box), c.expected) << c.image.width() << "x" << c.image.height();
}

TEST(ImageScaling, BoxedFitIsExactlyTheBoxWithTheImageCentred) {
    QImage tall(10, 20, QImage::Format_ARGB32_Premultiplied);
    tall.fill(Qt::red);
    // With boxing on, a 10 × 20 image fits 16 × 32 inside the 32 × 32 box. It is centred at
    // columns 8 to 23, so column 2 lies outside it and column 8 is its left edge, where the
    // outline is drawn.
    const QImage boxed = ScaledImageToFitSize(tall, {32, 32}, true);
    ASSERT_EQ(boxed.size(), QSize(32, 32));
    EXPECT_EQ(qAlpha(boxed.pixel(2, 16)), 0) << "left of the fitted area stays transparent";
    EXPECT_EQ(boxed.pixel(16, 16), QColor(Qt::red).rgba()) << "centre shows the image";
    EXPECT_EQ(boxed.pixel(8, 0), QColor(Qt::darkGray).rgba()) << "the fitted area is outlined";
    const QImage plain = ScaledImageToFitSize(tall, {32, 32}, false);
    EXPECT_EQ(plain.pixel(16, 0), QColor(Qt::red).rgba());
}

TEST(PhotoEncoder, WritesJpegAndTiffThatDecodeBack) {
    QTemporaryDir dir;
    // A 301 × 199 image leaves rows that are not a multiple of four pixels wide.
    const RgbaImage image = gradient(301, 199);  // odd sizes: no row padding assumed
    struct Case { PhotoFileFormat format; const char* name; int tolerance; };
    // JPEG is lossy, so each colour channel may differ by up to 12. TIFF must come back byte for
    // byte in colour, with alpha ignored by maxDifference.
    for (const Case& c : {Case{PhotoFileFormat::Jpeg, "out.jpg", 12}, Case{PhotoFileFormat::Tiff, "out.tif", 0}}) {
        const std::filesystem::path path = dir.filePath(c.name).toStdString();
        ASSERT_TRUE(WritePhotoFile(image, path, c.format)) << c.name;
        const RgbaImage back = decodeFile(path);
        ASSERT_EQ(back.width, image.width) << c.name;
        ASSERT_EQ(back.height, image.height) << c.name;
        EXPECT_LE(maxDifference(back, image), c.tolerance) << c.name;
    }
}

// A good file is written first. An empty image to the same path and a write into a missing folder
// must both return false and leave the first file's bytes unchanged.
TEST(PhotoEncoder, FailedWriteKeepsTheOldFile) {
    QTemporaryDir dir;
    const std::filesystem::path path = dir.filePath("keep.jpg").toStdString();
    ASSERT_TRUE(WritePhotoFile(gradient(8, 8), path, PhotoFileFormat::Jpeg));
    const auto before = Read_Memory(path);
    EXPECT_FALSE(WritePhotoFile(RgbaImage(), path, PhotoFileFormat::Jpeg));
    EXPECT_FALSE(WritePhotoFile(gradient(8, 8), dir.filePath("no/such/folder/x.jpg").toStdString(), PhotoFileFormat::Tiff));
    EXPECT_EQ(Read_Memory(path), before);
}

// A key with no entry comes back as the key itself, so a missing text shows up on screen rather
// than as a blank.
TEST(TextTable, KnownKeysReadAndMissingKeysShowThemselves) {
    EXPECT_EQ(AppText("Upto600"), QString::fromUtf8("Fit within 600 × 600"));
    EXPECT_EQ(AppText("DetectionError"), "No face was found, or the photo could not be read.");
    EXPECT_EQ(AppText("NoSuchKey_For_Test"), "NoSuchKey_For_Test");
}

// Each sheet test gets a fresh, shown 800 × 600 parent widget to attach its sheet to.
class SheetTest : public testing::Test {
protected:
    void SetUp() override {
        parent.resize(800, 600);
        parent.show();
    }
    QWidget parent;
};

TEST_F(SheetTest, SaveSheetRefusesTheTwentyFourthCharacterAndWritesBothFormats) {
    QTemporaryDir dir;
    SaveSheet sheet(&parent);
    int saves = 0;
    // The callback counts saves. While the sheet is shown, the app-wide modal flag is set.
    sheet.showSaveWindow(gradient(300, 200), [&] { ++saves; });
    ASSERT_TRUE(sheet.isVisible());
    EXPECT_TRUE(g_isAppInModal);

    sheet.nameField()->clear();
    // keyClicks types the 24 characters one by one, as a user would. The field keeps no more than
    // kMaxSaveNameLength of them.
    QTest::keyClicks(sheet.nameField(), QString(24, 'n'));
    EXPECT_EQ(sheet.nameField()->text().size(), kMaxSaveNameLength);

    // format is the combo index, cast below to PhotoFileFormat, so the combo's order must match
    // the enum. Size row 0 is the "up to 600" fit, which halves 1200 × 800 to 600 × 400, and row 1
    // keeps the full size.
    struct Case { int format; int sizeRow; const char* name; QSize source, expected; };
    const Case cases[] = {
        {0, 1, "full", {300, 200}, {300, 200}},
        {1, 0, "fit", {300, 200}, {300, 200}},  // "up to 600" never enlarges
        {0, 0, "large", {1200, 800}, {600, 400}},
    };
    for (const Case& c : cases) {
        // Dismissing each success alert closes the sheet, so later cases reopen it with their own
        // source image. The first case uses the sheet opened above.
        if (!sheet.isVisible()) sheet.showSaveWindow(gradient(c.source.width(), c.source.height()), [&] { ++saves; });
        sheet.nameField()->setText(c.name);
        sheet.folderField()->setText(dir.path());
        sheet.formatCombo()->setCurrentIndex(c.format);
        sheet.sizeGroup()->button(c.sizeRow)->click();
        sheet.save();
        QMessageBox* alert = OpenAlert(&sheet);
        ASSERT_NE(alert, nullptr) << c.name;
        // Uniqueness is off, so the expected file is the plain name plus extension. Each case uses
        // a different name, so no case overwrites another.
        const QString file = dir.filePath(MakeSaveName(c.name, dir.path(), PhotoFileFormat(c.format), false));
        // Success says where the file went, with the information icon.
        EXPECT_EQ(alert->text(), AppText("SaveSuccessAt").arg(QDir::toNativeSeparators(file))) << c.name;
        EXPECT_TRUE(alert->text().contains(file)) << c.name;
        EXPECT_EQ(alert->icon(), QMessageBox::Information) << c.name;
        const RgbaImage back = decodeFile(file.toStdString());
        EXPECT_EQ(QSize(back.width, back.height), c.expected) << c.name;
        // Dismissing the success alert ends the sheet with 1; open it again for the next case.
        QSignalSpy finished(&sheet, &QDialog::finished);
        alert->buttons().first()->click();
        ASSERT_EQ(finished.size(), 1);
        EXPECT_EQ(finished.first().first().toInt(), 1);
    }
    // Three successful saves ran the callback once each.
    EXPECT_EQ(saves, 3);
    sheet.showSaveWindow(gradient(300, 200), [&] { ++saves; });
    // Cancelling hides the sheet and clears the modal flag.
    sheet.cancel();
    EXPECT_FALSE(g_isAppInModal);
}

TEST_F(SheetTest, SaveSheetShowsTheFirstProblemAndAsksBeforeReplacing) {
    QTemporaryDir dir;
    SaveSheet sheet(&parent);
    sheet.showSaveWindow(gradient(40, 30), {});
    sheet.nameField()->setText(".dot");
    sheet.folderField()->setText(dir.path());
    // ".dot" fails the name check, so the first problem is reported and nothing is written.
    sheet.save();
    QMessageBox* alert = OpenAlert(&sheet);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), AppText("FilenameError"));
    alert->buttons().first()->click();
    EXPECT_TRUE(sheet.isVisible()) << "a refused name keeps the sheet open";

    // An empty taken.jpg already exists, so saving "taken" as JPEG (index 0) must ask before
    // replacing it.
    QFile(dir.filePath("taken.jpg")).open(QIODevice::WriteOnly);
    sheet.nameField()->setText("taken");
    sheet.formatCombo()->setCurrentIndex(0);
    sheet.save();
    QMessageBox* question = OpenAlert(&sheet);
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->text(), AppText("FileExistError").arg("taken.jpg"));
    question->defaultButton()->click();  // Cancel: nothing written
    // The size is still 0, so the cancelled question left the existing file untouched.
    EXPECT_EQ(QFileInfo(dir.filePath("taken.jpg")).size(), 0);
    EXPECT_TRUE(sheet.isVisible());
    sheet.cancel();
}

TEST_F(SheetTest, SaveSheetRemembersAFolderTypedIntoLocation) {
    QTemporaryDir dir;
    const QString typed = dir.filePath("typed");
    ASSERT_TRUE(QDir().mkpath(typed));
    // The stored folder is removed first so an earlier test cannot decide the outcome.
    QSettings().remove("SaveDirectory");
    struct Case { QString folder; const char* alert; const char* what; };
    const Case cases[] = {
        {typed, "SaveSuccessAt", "an existing folder typed in is kept"},
        {dir.filePath("missing"), "FolderError", "a folder that is not there is not kept"},
    };
    SaveSheet sheet(&parent);
    for (const Case& c : cases) {
        sheet.showSaveWindow(gradient(40, 30), {});
        // Each case saves under its own name, so the second is not asked about replacing the
        // first.
        sheet.nameField()->setText(QString("photo") + c.alert);
        sheet.folderField()->clear();
        QTest::keyClicks(sheet.folderField(), c.folder);
        sheet.save();
        QMessageBox* alert = OpenAlert(&sheet);
        ASSERT_NE(alert, nullptr) << c.what;
        // Only the text before the %1 placeholder is compared, since the success text has the path
        // filled in. A text without %1 is compared whole.
        EXPECT_TRUE(alert->text().startsWith(AppText(c.alert).section("%1", 0, 0))) << c.what;
        alert->buttons().first()->click();
        if (sheet.isVisible()) sheet.cancel();
        // After the second case the setting still holds the first folder: a folder that failed the
        // check does not replace it.
        EXPECT_EQ(QSettings().value("SaveDirectory").toString(), typed) << c.what;
        // After a restart the sheet offers the kept folder.
        const SaveSheet restarted(&parent);
        EXPECT_EQ(restarted.folderField()->text(), typed) << c.what;
    }
    // Typed and left without saving, as a folder chosen with Choose... and then cancelled.
    const QString left = dir.filePath("left");
    ASSERT_TRUE(QDir().mkpath(left));
    sheet.showSaveWindow(gradient(40, 30), {});
    sheet.folderField()->clear();
    QTest::keyClicks(sheet.folderField(), left);
    // The signal is sent by hand, since typing alone does not leave the field. The folder is then
    // kept even though the sheet is cancelled without saving.
    emit sheet.folderField()->editingFinished();  // as the field does when the user leaves it
    sheet.cancel();
    EXPECT_EQ(QSettings().value("SaveDirectory").toString(), left);
}

TEST_F(SheetTest, HomeSheetEndsAsCancelInBothModes) {
    HomeSheet sheet(&parent);
    // Wizard mode hides the close button, and all four sample buttons carry an icon.
    sheet.showAsWizard();
    EXPECT_EQ(sheet.homeMode(), HomeSheet::Wizard);
    EXPECT_FALSE(sheet.closeButton()->isVisible());
    for (int n = 1; n <= 4; ++n) EXPECT_FALSE(sheet.sampleButton(n)->icon().isNull()) << "sample " << n;

    // Escape and the window manager's close end the sheet as Cancel, the wizard too: nothing is
    // chosen, and the window behind is free again.
    QSignalSpy ended(&sheet, &QDialog::finished);
    // Both modes are tried with Escape and with a plain close. Each must hide the sheet, clear the
    // modal flag and finish exactly once with result 0.
    struct Case { HomeSheet::Mode mode; bool escape; };
    const Case cases[] = {{HomeSheet::Wizard, true}, {HomeSheet::Wizard, false}, {HomeSheet::Home, true},
                          {HomeSheet::Home, false}};
    for (const Case& c : cases) {
        if (c.mode == HomeSheet::Wizard) sheet.showAsWizard();
        else sheet.showAsHome();
        ASSERT_TRUE(sheet.isVisible());
        EXPECT_TRUE(g_isAppInModal);
        // Cleared so each case counts only its own finished signal.
        ended.clear();
        if (c.escape) QTest::keyClick(&sheet, Qt::Key_Escape);
        else sheet.close();
        EXPECT_FALSE(sheet.isVisible()) << "mode " << c.mode << (c.escape ? " Escape" : " close");
        EXPECT_FALSE(g_isAppInModal);
        ASSERT_EQ(ended.size(), 1);
        EXPECT_EQ(ended.first().at(0).toInt(), 0) << "ends as Cancel";
    }

    sheet.showAsWizard();
    QSignalSpy chosen(&sheet, &HomeSheet::selected);
    // Clicking a sample ends the sheet through the selected signal, whose first argument is the
    // sample's path.
    sheet.sampleButton(3)->click();
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_FALSE(g_isAppInModal);
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_TRUE(chosen.first().at(0).toString().endsWith("SampleFolder/Sample3.jpg"));
    EXPECT_TRUE(chosen.first().at(1).toBool());

    sheet.showAsHome();
    EXPECT_TRUE(sheet.closeButton()->isVisible());
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_FALSE(g_isAppInModal);
}

// A stand-in for the desktop's file manager: records every call and answers it.
class FakeFileManager : public QDBusVirtualObject {
public:
    QList<QDBusMessage> calls;
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        calls.append(message);
        connection.send(message.createReply());
        return true;
    }
};

// Takes the place of the desktop for opening file URLs.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    // Kept in order, one entry per URL the desktop was asked to open. QDesktopServices calls the
    // handler's "open" by name, so it must be a slot, which needs Q_OBJECT and the moc include at
    // the end of the file.
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.append(url); }
};

TEST(Reveal, TheFileManagerShowsTheFileOrFolderElseTheFolderOpens) {
    // A private session bus for this test only.
    QProcess daemon;
    // A private bus keeps the test off the user's session. --print-address=1 writes the bus
    // address to standard output, read as the first line below.
    daemon.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
    ASSERT_TRUE(daemon.waitForStarted(5000)) << "needs dbus-daemon";
    ASSERT_TRUE(daemon.waitForReadyRead(5000));
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    OpenedUrls desktop;
    QDesktopServices::setUrlHandler("file", &desktop, "open");
    QTemporaryDir dir;
    // The file is never created; only its path is used.
    const QString file = dir.filePath("keyPoint.jpg");
    FakeFileManager fileManager;
    {
        // A named connection, so it can be closed by name at the end.
        QDBusConnection client = QDBusConnection::connectToBus(address, "reveal-client");
        ASSERT_TRUE(client.isConnected());

        // Nobody answers on the bus: the folder opens instead.
        RevealInFileManager(file, client);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !desktop.urls.isEmpty(); }, 5000));
        EXPECT_EQ(desktop.urls, QList<QUrl>{QUrl::fromLocalFile(dir.path())});

        // A file manager is there: it is asked to show the file, and no folder opens.
        desktop.urls.clear();
        QDBusConnection service = QDBusConnection::connectToBus(address, "reveal-file-manager");
        // The object is registered before the service name appears, so a call made once the name
        // is visible finds a handler.
        ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/FileManager1", &fileManager));
        ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));
        RevealInFileManager(file, client);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !fileManager.calls.isEmpty(); }, 5000));
        // The pause gives a wrong fallback time to open the folder as well, which the empty-URL
        // check below would catch.
        QTest::qWait(100);  // time for a wrong fallback to show
        const QDBusMessage call = fileManager.calls.first();
        EXPECT_EQ(call.interface(), "org.freedesktop.FileManager1");
        EXPECT_EQ(call.member(), "ShowItems");
        // ShowItems takes a list of URIs and a startup id, hence two arguments.
        ASSERT_EQ(call.arguments().size(), 2);
        EXPECT_EQ(call.arguments()[0].toStringList(), QStringList{QUrl::fromLocalFile(file).toString()});
        EXPECT_TRUE(desktop.urls.isEmpty());

        // A folder (a batch's destination) is opened itself, not selected in its parent.
        fileManager.calls.clear();
        // A folder is sent with ShowFolders, so the manager opens it rather than selecting it in
        // its parent.
        RevealFolderInFileManager(dir.path(), client);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !fileManager.calls.isEmpty(); }, 5000));
        QTest::qWait(100);
        EXPECT_EQ(fileManager.calls.first().member(), "ShowFolders");
        ASSERT_EQ(fileManager.calls.first().arguments().size(), 2);
        EXPECT_EQ(fileManager.calls.first().arguments()[0].toStringList(),
                  QStringList{QUrl::fromLocalFile(dir.path()).toString()});
        EXPECT_TRUE(desktop.urls.isEmpty());
        // With the object and name gone, the next call finds no file manager and must fall back.
        service.unregisterObject("/org/freedesktop/FileManager1");
        service.unregisterService("org.freedesktop.FileManager1");
        // Nobody answers: the folder itself opens.
        RevealFolderInFileManager(dir.path(), client);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !desktop.urls.isEmpty(); }, 5000));
        EXPECT_EQ(desktop.urls, QList<QUrl>{QUrl::fromLocalFile(dir.path())});
    }
    // The connections are closed only after the scope has destroyed the QDBusConnection objects
    // that used them.
    QDBusConnection::disconnectFromBus("reveal-client");
    QDBusConnection::disconnectFromBus("reveal-file-manager");
    // The handler is removed and the daemon stopped so nothing outlives this test.
    QDesktopServices::unsetUrlHandler("file");
    daemon.terminate();
    daemon.waitForFinished();
}

}  // namespace

int main(int argc, char** argv) { return lumelle::test::RunOffscreenWidgetTests(argc, argv); }

#include "app_sheets_test.moc"
