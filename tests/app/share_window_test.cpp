// Sharing in the whole window under Xvfb, with the real facade on a sample portrait and the
// services' loopback fakes: the Share item, sign-in whose answer comes back through a second
// launch of the real program (as the desktop starts it for the URL scheme), Twitter's authorize
// sheet, and an upload run of three favourites.
// Screenshots for a person to look at go to $LUMELLE_SCREENSHOTS.
#include "app/app_texts.h"
#include "app/favourites_browser.h"
#include "app/favourites_store.h"
#include "app/home_sheet.h"
#include "app/image_scaling.h"
#include "app/main_window.h"
#include "app/notification_hub.h"
#include "app/share_sheet.h"
#include "app/url_callbacks.h"
#include "canvas/pp_image_view.h"
#include "engine/facade/lumelle_lib.h"
#include "engine/photo_encoder.h"
#include "engine/profile.h"
#include "netvault/nv_service_config.h"
#include "platform/log.h"
#include "share_services.h"
#include "support/loopback_server.h"
#include "support/reserved_port.h"
#include "support/screen_shot.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QSet>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace {

void screenshot(const char* name) {
    ASSERT_TRUE(lumelle::test::SaveScreenShot(QStringLiteral("share_") + name)) << name;
}

// One widget as it draws itself, to $LUMELLE_SCREENSHOTS/share_<name>.png.
void grabWidget(QWidget* widget, const char* name) {
    // Without this variable no file is written and nothing is checked, so a run with no screenshot
    // directory still passes.
    const QString dir = qEnvironmentVariable("LUMELLE_SCREENSHOTS");
    if (dir.isEmpty()) return;
    QDir().mkpath(dir);
    // Lets pending layout and paint events land, so the grab shows the widget as it currently is.
    QApplication::processEvents();
    // EXPECT rather than ASSERT: a failed save is reported under its name, but the test goes on.
    EXPECT_TRUE(widget->grab().save(dir + QStringLiteral("/share_%1.png").arg(name))) << name;
}

// What a later launch printed, and how it ended.
struct Launch {
    // Stays -1 when the launch does not finish within its time or does not exit normally, so
    // callers cannot tell those two cases apart.
    int exitCode = -1;
    QString output;
};

// The window, library, fakes and temporary files live for the whole suite, so each test sees the
// state the earlier ones left. The photo stays loaded, and the favourites store and the services
// file carry over unless a test restores them.
class ShareWindowTest : public testing::Test {
protected:
    // Writes the fakes' services text into a temporary Services.ini and puts it in force before
    // the window is built, so the sign-in engines find the loopback fakes.
    static void SetUpTestSuite() {
        InstallQtMainThreadDispatcher();
        fakes = new sharefake::ShareFakes;
        files = new QTemporaryDir;
        const std::string services = fakes->servicesFile();
        QFile out(files->filePath("Services.ini"));
        (void)out.open(QIODevice::WriteOnly);
        out.write(services.data(), qint64(services.size()));
        out.close();
        NVUseServicesFile(files->filePath("Services.ini").toStdString());

        // This process is the running instance: later launches hand their URL to it.
        forwarder = new UrlForwarder(DefaultInstanceSocket());
        (void)forwarder->listen();
        // The library is created before the window because the window takes it by reference.
        // TearDownTestSuite deletes them in the reverse order.
        lib = new LumelleLib();
        window = new MainWindow(*lib);
        // The network check always reports a connection, so the sheet's behaviour does not depend
        // on the host's network.
        window->setNetworkCheck([] { return true; });
        window->placeOnScreen();
        window->show();
        (void)QTest::qWaitForWindowExposed(window);
        (void)QTest::qWaitFor([] { return window->homeSheet()->isVisible(); }, 3000);
        // Dismisses the home sheet shown at start so tests begin at the bare window. This runs
        // even if the 3-second wait ran out.
        window->homeSheet()->done(0);
    }
    static void TearDownTestSuite() {
        delete window;
        delete lib;
        delete forwarder;
        delete fakes;
        delete files;
    }
    // Closes any message box and open share sheet left behind, so the next test starts with the
    // sheet closed. It then turns every request a fake recorded as one a real server would refuse
    // into a non-fatal failure of this test.
    void TearDown() override {
        for (auto* box : window->findChildren<QMessageBox*>()) box->done(0);
        if (ShareWindowController* sheet = window->shareWindowController(); sheet->isVisible()) sheet->cancel();
        QApplication::processEvents();
        for (const nvfake::FakeService* fake : fakes->all()) {
            for (const std::string& problem : fake->problems()) ADD_FAILURE() << "a real server would refuse: " << problem;
        }
    }

    static void loadSample() {
        // Opens sample 4 only when no photo is loaded, so calling this from several tests keeps
        // the same photo.
        if (lib->sourceCGImage().empty()) window->openPhoto(HomeSheet::samplePath(4), true, false);
        QApplication::processEvents();
    }
    static ShareWindowController* sheet() { return window->shareWindowController(); }
    // Opens the share sheet from the tool bar on `service`, with a browser that follows the
    // sign-in page's redirect and starts the program again with the answer (after `looking`).
    static void openSheetOn(int service, std::function<void()> looking = {}) {
        // Replaces the real browser. The opener returns true at once and defers its work with a
        // zero timer, so the login click returns first. The sheet can then show its waiting state
        // before `looking` runs.
        sheet()->snsController()->setBrowserOpener([looking](const QUrl& page) {
            QTimer::singleShot(0, [page, looking] {
                if (looking) looking();
                // followRedirect yields an answer URL or nothing. With nothing, no launch is
                // recorded and the test's launches stay empty.
                const auto answer = nvfake::followRedirect(page.toString(QUrl::FullyEncoded).toStdString());
                if (answer) launches.push_back(launch(QString::fromStdString(*answer)));
            });
            return true;
        });
        window->toolbarItem("TOOLBAR_ITEM_SHARE")->trigger();
        // `service` is used as the button id in the sheet's service button group.
        sheet()->websitMatrix()->button(service)->click();
    }
    // The real program started with `url`, as the desktop starts it for the scheme.
    static Launch launch(const QString& url) {
        QProcess second;
        // Merged channels, so the recorded output holds stderr too and the log check also covers
        // it.
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(LUMELLE_APP_PATH, {url});
        Launch out;
        // On a 20-second timeout the returned Launch keeps exitCode -1 and empty output.
        if (!second.waitForFinished(20000)) return out;
        out.exitCode = second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
        // Read only after the process has finished, so the output is complete.
        out.output = QString::fromLocal8Bit(second.readAll());
        return out;
    }
    static bool waitForLogin() {
        // Polls for up to 20 seconds. The answer arrives through a later launch, so this covers
        // that process's start-up.
        return QTest::qWaitFor([] { return sheet()->snsController()->getAlreadyLogin(); }, 20000);
    }
    // Returns the last visible box named "alert" among the sheet's children, or nullptr after 30
    // seconds.
    static QMessageBox* waitForAlert() {
        QMessageBox* found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                for (auto* box : sheet()->findChildren<QMessageBox*>("alert")) {
                    if (box->isVisible()) found = box;
                }
                return found != nullptr;
            },
            30000);
        return found;
    }
    // No credential and no query in what was logged here and by the later launches.
    static void expectCleanLogs(const ScopedLogCapture& log) {
        // Gathers this process's captured log lines plus every line each recorded launch printed.
        // The test must clear `launches` first so that only its own launches are checked.
        QStringList lines;
        for (const std::string& line : log.lines()) lines << QString::fromStdString(line);
        for (const Launch& l : launches) lines << l.output.split('\n');
        for (const QString& line : lines) {
            // The mark is carried by the fakes' secrets, as the stored Facebook access token
            // shows, so any line containing it leaked a credential.
            EXPECT_FALSE(line.contains(nvfake::kSecretMark)) << line.toStdString();
            // These are the parameter names a token exchange or callback query would carry.
            EXPECT_FALSE(line.contains("oauth_") || line.contains("access_token") || line.contains("state="))
                << line.toStdString();
        }
    }

    // Puts the fakes' services file in force, with every `from` replaced by `to`.
    static void useServices(const std::string& from = {}, const std::string& to = {}) {
        // Always starts from the fakes' pristine text, so replacements from earlier calls never
        // accumulate and a call with no arguments restores the whole file.
        std::string services = fakes->servicesFile();
        if (!from.empty()) {
            // The search resumes just after the inserted text, so a `to` that contains `from` is
            // not matched again. Example: "[Flickr]" found at 10 and replaced by the 11-character
            // "[Elsewhere]" resumes at 21.
            for (std::size_t at = services.find(from); at != std::string::npos; at = services.find(from, at + to.size())) {
                services.replace(at, from.size(), to);
            }
        }
        QFile out(files->filePath("Services.ini"));
        (void)out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        out.write(services.data(), qint64(services.size()));
        out.close();
        NVUseServicesFile(files->filePath("Services.ini").toStdString());
    }

    static inline LumelleLib* lib = nullptr;
    static inline MainWindow* window = nullptr;
    static inline UrlForwarder* forwarder = nullptr;
    static inline sharefake::ShareFakes* fakes = nullptr;
    static inline QTemporaryDir* files = nullptr;
    // Filled by the browser opener during a test and never cleared by the fixture. Each test that
    // counts launches clears it itself.
    static inline std::vector<Launch> launches;
};

TEST_F(ShareWindowTest, AShareItemFollowsSaveAndWaitsForAPhoto) {
    QAction* share = window->toolbarItem("TOOLBAR_ITEM_SHARE");
    ASSERT_NE(share, nullptr);
    EXPECT_EQ(share->text(), AppText("Share"));
    EXPECT_FALSE(share->icon().isNull());
    const QList<QAction*> items = window->findChild<QToolBar*>("toolbar")->actions();
    // Share must sit directly after Save and directly before Order in the tool bar.
    EXPECT_EQ(items.indexOf(share), items.indexOf(window->toolbarItem("TOOLBAR_ITEM_SAVE")) + 1);
    EXPECT_EQ(items.indexOf(window->toolbarItem("TOOLBAR_ITEM_ORDER")), items.indexOf(share) + 1);
    // The suite's first test: no photo is loaded yet.
    ASSERT_TRUE(lib->sourceCGImage().empty());
    // Share stays disabled until a photo is loaded, then becomes enabled.
    EXPECT_FALSE(share->isEnabled());
    loadSample();
    ASSERT_FALSE(lib->sourceCGImage().empty());
    EXPECT_TRUE(share->isEnabled());
    share->trigger();
    ASSERT_TRUE(sheet()->isVisible());
    const QPixmap preview = sheet()->currentImageView()->pixmap();
    EXPECT_FALSE(preview.isNull());
    EXPECT_EQ(sheet()->windowTitle(), AppText("SharetoSNS"));
}

TEST_F(ShareWindowTest, AFacebookAnswerHandedOverByASecondLaunchCompletesSignIn) {
    loadSample();
    // Capture runs until `log` is destroyed at the end of the test, so expectCleanLogs sees
    // everything logged since here.
    ScopedLogCapture log;
    launches.clear();
    openSheetOn(kShareFacebook);
    sheet()->loginButton()->click();
    // On failure, reports the launch's output, or "no launch" when the redirect gave no answer.
    ASSERT_TRUE(waitForLogin()) << (launches.empty() ? "no launch" : launches[0].output.toStdString());
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].exitCode, 0) << launches[0].output.toStdString();
    EXPECT_EQ(sheet()->userNameField()->text(), AppText("Logged").arg(QString::fromStdString(fakes->facebook.userName)));
    // The stored token must contain the fakes' mark, which shows it came from the fake exchange.
    // value_or("") makes a missing profile entry fail the find.
    EXPECT_NE(loadAppProfile(ShareProfileKey(kShareFacebook, kAccessTokenSuffix)).value_or("").find(nvfake::kSecretMark),
              std::string::npos);
    EXPECT_TRUE(sheet()->shareButton()->isEnabled());
    sheet()->commentField()->setText("Before and after");
    QApplication::processEvents();
    screenshot("signed_in");
    expectCleanLogs(log);
}

TEST_F(ShareWindowTest, TwittersAuthorizeSheetWaitsForTheAnswerThenUploadsThreeFavourites) {
    loadSample();
    ScopedLogCapture log;
    launches.clear();
    // Three favourites of the store the window shows.
    VAdozUrManager& store = VAdozUrManager::sharedVAdozUrManager();
    // Three different colours, so the three JPEG files differ.
    const QColor colours[3] = {QColor(220, 90, 120), QColor(90, 170, 220), QColor(120, 200, 110)};
    for (int i = 0; i < 3; ++i) {
        const QString path = files->filePath(QStringLiteral("favourite%1.jpg").arg(i));
        QImage image(480, 360, QImage::Format_RGB32);
        image.fill(colours[i]);
        ASSERT_TRUE(WritePhotoFile(RgbaFromQImage(image), path.toStdString(), PhotoFileFormat::Jpeg));
        store.addLovedImage(path);
    }
    bool sawWaiting = false;
    // Runs on the event loop just before the redirect is followed, which is while the authorize
    // sheet should be waiting for the browser.
    openSheetOn(kShareTwitter, [&] {
        AuthorizeWindowController* authorize = sheet()->authorizeController();
        sawWaiting = authorize->isVisible() && !authorize->indicator()->isHidden() &&
                     authorize->messageField()->text() == AppText("AuthorizeInBrowser").arg(AppText("Twitter"));
        grabWidget(authorize, "authorize_waiting_sheet");
        screenshot("authorize_waiting");
    });
    sheet()->loginButton()->click();
    // Checked right after the click: the authorize sheet appears at once, not after the answer.
    ASSERT_TRUE(sheet()->authorizeController()->isVisible());
    ASSERT_TRUE(waitForLogin());
    EXPECT_TRUE(sawWaiting);
    // Completing sign-in hides the authorize sheet again.
    EXPECT_FALSE(sheet()->authorizeController()->isVisible());
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].exitCode, 0) << launches[0].output.toStdString();
    EXPECT_EQ(sheet()->userNameField()->text(), AppText("Logged").arg(QString::fromStdString(fakes->twitter.userName)));

    // Shows the favourites instead of the current photo and selects all three, so one share
    // uploads three files.
    sheet()->showLovedButton()->setChecked(true);
    sheet()->lovedImagesView()->selectAll();
    sheet()->commentField()->setText("Our trip");
    // The progress sheet, pictured once the first file has arrived.
    bool pictured = false;
    // Only the first "upload next" notice triggers a picture. The screenshot is deferred with a
    // zero timer so it is taken after the handler returns and the progress sheet has updated.
    auto connection = QObject::connect(&NotificationHub::instance(), &NotificationHub::posted,
                                       [&](const QString& name) {
                                           if (name != kDoUploadNextNotification || pictured) return;
                                           pictured = true;
                                           QTimer::singleShot(0, [] { screenshot("progress_midrun"); });
                                       });
    sheet()->shareButton()->click();
    ASSERT_TRUE(sheet()->progressController()->isVisible());
    // The run's end is shown by the finishing alert.
    QMessageBox* finished = waitForAlert();
    // Disconnected before `pictured` goes out of scope, since the handler holds it by reference.
    QObject::disconnect(connection);
    ASSERT_NE(finished, nullptr);
    EXPECT_EQ(finished->text(), AppText("IDS_FINISH_TWITTER").arg(3));
    EXPECT_TRUE(pictured);
    const auto uploads = fakes->twitter.uploads();
    ASSERT_EQ(uploads.size(), 3u);
    // The comment gets each upload's position and the total appended, so the third title ends in
    // "3/3".
    EXPECT_EQ(uploads[2].title, "Our trip 3/3");
    expectCleanLogs(log);
    // Removing index 0 three times clears the three entries added above, provided the store was
    // empty before this test.
    for (int i = 0; i < 3; ++i) store.removeLovedImage(0);
}

TEST_F(ShareWindowTest, FlickrsSignInSaysWhyItFailedAndShowsItsWaitForTheBrowser) {
    loadSample();
    const QString file = files->filePath("Services.ini");
    const QString flickr = AppText("Flickr");
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString says;
    };
    const lumelle::test::ReservedPort closed;  // nothing listens there while the cases run
    // Each case breaks the services file in its own way and names the alert text it should
    // produce.
    const Case cases[] = {
        {"no_key", [] { useServices("[Flickr]", "[Elsewhere]"); },
         AppText("SignInNotConfigured").arg(flickr, "[Flickr] AppKey, AppSecret, WebHost, ApiHost", file)},
        {"unreachable",
         [&closed] { useServices(fakes->flickr.host(), "127.0.0.1:" + std::to_string(closed.port())); },
         AppText("InternetConnectionError")},
        {"refused",
         [] {
             // Restores the whole file first, so only the scripted answer differs from a working
             // setup.
             useServices();
             // The fake answers Flickr's request-token call with a 401, so the refusal arrives at
             // the first step.
             fakes->flickr.script("/services/oauth/request_token", {401, "oauth_problem=consumer_key_rejected", "text/plain"});
         },
         AppText("SignInRefused").arg(flickr, file)},
    };
    QStringList said;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Changes the services file before the sheet opens. The service's engine is then built
        // from the broken file.
        c.arrange();
        // The service's engine is made again from the file in force when the sheet switches to it.
        openSheetOn(kShareFlickr);
        // Every case must start signed out, or the login button would not run a sign-in.
        ASSERT_FALSE(sheet()->snsController()->getAlreadyLogin());
        sheet()->loginButton()->click();
        QMessageBox* alert = waitForAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->text(), c.says);
        EXPECT_EQ(alert->windowTitle(), AppText("UploadtoFlickr"));
        // A failed sign-in never gets as far as showing the authorize sheet.
        EXPECT_FALSE(sheet()->authorizeController()->isVisible());
        said << alert->text();
        grabWidget(alert, (std::string("signin_") + c.name).c_str());
        screenshot((std::string("signin_") + c.name + "_window").c_str());
        // The alert and the share sheet are closed, so the next case reopens the sheet and its
        // engine is built from its own file.
        alert->done(0);
        sheet()->cancel();
        QApplication::processEvents();
    }
    // The three failures must each give a different message.
    EXPECT_EQ(QSet<QString>(said.begin(), said.end()).size(), 3);

    // With the file whole again, the page opens and the sheet waits for the browser, with Cancel.
    useServices();
    openSheetOn(kShareFlickr);
    QUrl opened;
    // Installed after openSheetOn so it replaces that opener. It only records the page and starts
    // no launch, so the wait ends only by Cancel or by a posted callback.
    sheet()->snsController()->setBrowserOpener([&](const QUrl& page) {
        opened = page;
        return true;
    });
    sheet()->loginButton()->click();
    AuthorizeWindowController* authorize = sheet()->authorizeController();
    ASSERT_TRUE(authorize->isVisible());
    // Before the page is known the sheet says it is connecting. The text switches once the page
    // has been opened.
    EXPECT_EQ(authorize->messageField()->text(), AppText("AuthorizeConnecting").arg(flickr));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.isEmpty(); }, 20000));
    QApplication::processEvents();
    EXPECT_EQ(authorize->messageField()->text(), AppText("AuthorizeInBrowser").arg(flickr));
    EXPECT_TRUE(authorize->cancelButton()->isVisible());
    EXPECT_TRUE(authorize->indicator()->isVisible());
    grabWidget(authorize, "signin_waiting_for_browser");
    screenshot("signin_waiting_for_browser_window");
    // Cancel hides only the authorize sheet. The share sheet stays open for another try.
    authorize->cancelButton()->click();
    EXPECT_FALSE(authorize->isVisible());
    EXPECT_TRUE(sheet()->isVisible());
    QApplication::processEvents();
    // Passes when no alert exists or the newest one is hidden, so Cancel is not treated as a
    // failure.
    EXPECT_TRUE(sheet()->findChildren<QMessageBox*>("alert").isEmpty() ||
                !sheet()->findChildren<QMessageBox*>("alert").last()->isVisible());

    // Declining on the service's page ends the wait with its own message.
    opened.clear();
    // Reuses the recording opener. `opened` was cleared, so the wait below only ends on the new
    // page.
    sheet()->loginButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.isEmpty(); }, 20000));
    QApplication::processEvents();
    ASSERT_TRUE(authorize->isWaiting());
    // The page's oauth_token is echoed back as the `denied` value, the form a service uses for a
    // refusal on its page.
    const QString token = QUrlQuery(opened).queryItemValue("oauth_token");
    ASSERT_FALSE(token.isEmpty());
    // Posts the callback as a later launch would hand it over, without starting a process.
    PostUrlCallback(QString::fromStdString(nvfake::flickr::kCallback) + "?denied=" + token);
    QMessageBox* alert = waitForAlert();
    ASSERT_NE(alert, nullptr);
    // Declining gets its own message and also closes the authorize sheet.
    EXPECT_EQ(alert->text(), AppText("SignInDeclined").arg(flickr));
    EXPECT_FALSE(authorize->isVisible());
    grabWidget(alert, "signin_declined");
    screenshot("signin_declined_window");
    alert->done(0);
}

}  // namespace

int main(int argc, char** argv) {
    // The QApplication must exist before the suite set-up creates any widget. The names are set
    // before any test runs, so everything the tests build sees them.
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Lumelle");
    QApplication::setApplicationName("Lumelle");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
