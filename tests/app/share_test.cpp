// The share sheet and the upload controller on the offscreen platform, each test with a profile
// folder of its own. The first group drives them over a scripted service (engines and sessions
// of this file put in the framework's service table): what the controller asks for, what it
// stores, the notices and what the sheet shows. The second runs sign-in and uploads end to end
// against the services' loopback fakes.
#include "app/app_modal.h"
#include "app/app_texts.h"
#include "app/favourites_browser.h"
#include "app/favourites_store.h"
#include "app/image_scaling.h"
#include "app/notification_hub.h"
#include "app/run_folder.h"
#include "app/share_sheet.h"
#include "app/url_callbacks.h"
#include "canvas/pp_image_view.h"
#include "engine/image_file.h"
#include "engine/photo_encoder.h"
#include "engine/profile.h"
#include "http/http_cookie_jar.h"
#include "http/http_errors.h"
#include "netvault/nv_service_config.h"
#include "netvault/nv_services.h"
#include "platform/log.h"
#include "share_services.h"
#include "support/loopback_server.h"
#include "support/offscreen_widget_main.h"
#include "support/reserved_port.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>

namespace {

// ---- The scripted service.

constexpr char kCallback[] = "fb123456789012345://authorize";
// Differs from kCallback only in its path. The Twitter tests post answers under kCallback to show
// that a callback meant for another service does not end Twitter's wait.
constexpr char kTwitterCallback[] = "fb123456789012345://twitter";

// Declared ahead so that Script can hold shared pointers to sessions.
class ScriptedSession;

// What the scripted sessions and engines do, and what they saw.
struct Script {
    // prepareStart pops one answer per start. Once the queue is empty every start succeeds. For
    // example, {true, false, true} fails only the second start.
    std::deque<bool> startAnswers;  // the next starts' answers (then true)
    // Read by ScriptedEngine::directGetRequestUrl. Calling reset() leaves Facebook with no page to
    // open, which the failure cases turn into the login error.
    std::optional<std::string> signInPage = "https://web.example/dialog?client_id=k&state=s";
    // Holds only the sessions whose start was answered true. Tests read the last one to see what
    // the controller asked for and to answer it.
    std::vector<std::shared_ptr<ScriptedSession>> started;  // every session that was started

    // A function-local static shared by every engine, session and test. It is reset by
    // ScriptedServices on the way in and out, and before each table case.
    static Script& get() {
        static Script script;
        return script;
    }
};

class ScriptedSession : public NVRequestSession {
public:
    explicit ScriptedSession(std::int32_t type) : NVRequestSession(type) {}
    // The test answers by hand through the base's report methods, so the controller receives the
    // result as if the network had produced it.
    void succeed(NVObject result) { reportSuccess(result); }
    void fail(int code) { reportFailure(errorWithCode(code, "scripted failure")); }
    void fail(ErrorPtr error) { reportFailure(std::move(error)); }
    // Reports sent and total bytes through requestTotalBytesWritten, using a placeholder POST
    // request. This is what lets tests drive the progress bar.
    void progress(std::int64_t sent, std::int64_t total) {
        NVHttpRequest request({}, "POST", {}, NVPostDataNone, {}, "https://upload.example/");
        requestTotalBytesWritten(request, sent, total);
    }
    bool stopped = false;

protected:
    // Decides whether the framework's start succeeds. A false answer makes the controller's start
    // fail, which the "does not start" cases rely on.
    bool prepareStart() override {
        Script& script = Script::get();
        bool answer = true;
        if (!script.startAnswers.empty()) {
            answer = script.startAnswers.front();
            script.startAnswers.pop_front();
        }
        // shared_from_this works here because the session factory in ScriptedServices makes every
        // session with make_shared.
        if (answer) script.started.push_back(std::static_pointer_cast<ScriptedSession>(shared_from_this()));
        return answer;
    }
};

class ScriptedEngine : public NVEngine {
public:
    // Every scripted engine offers the script's page directly, so Facebook opens it without a
    // request session, while Flickr and Twitter still ask a session first.
    std::optional<std::string> directGetRequestUrl() const override { return Script::get().signInPage; }
    // The awaited answer carries "answer"; the service's redirect without it carries nothing.
    std::int32_t checkUrl(std::string_view url) const override {
        return url.find("answer") != std::string_view::npos ? NVCheckUrlAnswer : NVCheckUrlOther;
    }
};

// The scripted services' keys, callbacks and hosts.
NVServicesConfig scriptedConfig() {
    // All three services get the same key, secret, callback and API host, then the per-service
    // hosts below. The callback's scheme is "fb" followed by that key.
    NVServicesConfig config;
    for (NVServiceConfig* service : {&config.facebook, &config.flickr, &config.twitter}) {
        service->configured = true;
        service->appKey = "123456789012345";
        service->appSecret = "secret";
        service->responseUrl = kCallback;
        service->apiHost = "api.example:8443";
    }
    config.facebook.graphHost = "graph.example";
    config.twitter.uploadHost = "upload.example";
    // Twitter answers under its own path, so its answer and the others' can be told apart.
    config.twitter.responseUrl = kTwitterCallback;
    config.facebook.webHost = "webfacebook.example";
    config.flickr.webHost = "webflickr.example";
    config.twitter.webHost = "webtwitter.example";
    return config;
}

// The scripted classes and configuration in place of the real ones while it lives.
class ScriptedServices {
public:
    // config_ copies the live configuration before the body replaces it, so the destructor can put
    // it back.
    ScriptedServices() : config_(*NVServices()) {
        Script::get() = Script{};
        NVSetServices(scriptedConfig());
        // All four web types get scripted classes. Whatever each type had before is kept, in the
        // slot of the same index.
        for (std::int32_t webType = 0; webType < 4; ++webType) {
            previous_[std::size_t(webType)] = NVSetServiceClasses(
                webType, {[] { return std::make_shared<ScriptedEngine>(); },
                          [](std::int32_t type) { return std::make_shared<ScriptedSession>(type); }});
        }
    }
    // Restores the classes, then the configuration, then clears the script, so the next test
    // starts from the real setup and an empty script.
    ~ScriptedServices() {
        for (std::int32_t webType = 0; webType < 4; ++webType) {
            NVSetServiceClasses(webType, std::move(previous_[std::size_t(webType)]));
        }
        NVSetServices(config_);
        Script::get() = Script{};
    }

private:
    NVServicesConfig config_;
    // Four slots, matching the loop bounds 0 to 3 in the constructor and destructor.
    std::array<NVServiceClasses, 4> previous_;
};

// ---- Helpers.

// A connection failure as the framework reports one when nothing listens at the host.
ErrorPtr connectionRefused() {
    // Three levels deep: the service error wraps an HTTP connection failure, which wraps a POSIX
    // ECONNREFUSED. A bare NVErrorConnection gives the plain login error in the failure table, so
    // only this nested cause gives the connection message.
    return NVRequestSession::errorWithCode(
        NVErrorConnection, "A connection failure occurred",
        ErrorRecord::make(HttpRequestErrorDomain, HttpConnectionFailureErrorType, "A connection failure occurred",
                          ErrorRecord::make(kPosixErrorDomain, ECONNREFUSED, "Connection refused")));
}

// The alerts of a failed sign-in, as the user reads them.
QString servicesFileText() { return QString::fromStdString(NVServicesFile().string()); }
// The alert names the service, the missing keys and the path of the services file the user should
// edit.
QString notConfiguredText(int service, const QString& missing) {
    return AppText("SignInNotConfigured").arg(AppText(ShareServiceAt(service).textKey), missing, servicesFileText());
}
QString refusedText(int service) {
    return AppText("SignInRefused").arg(AppText(ShareServiceAt(service).textKey), servicesFileText());
}

// A premultiplied ARGB image filled with one colour. The upload test decodes the file written from
// it and expects the same 300 by 200 size.
QImage solid(QSize size, QColor color) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

// Five passes of the event loop, so queued results and the updates they queue in turn are
// delivered before a test checks them.
void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// The notices posted while it lives.
class HubRecorder {
public:
    // Every notice posted while the recorder lives is recorded, with its name and payload at the
    // same index of names and objects.
    HubRecorder() {
        connection_ = QObject::connect(&NotificationHub::instance(), &NotificationHub::posted,
                                       [this](const QString& name, const QVariant& object) {
                                           names << name;
                                           objects << object;
                                       });
    }
    // Disconnects, so a recorder that goes out of scope is never called through its dangling this.
    ~HubRecorder() { QObject::disconnect(connection_); }
    int count(const char* name) const { return int(names.count(QString::fromUtf8(name))); }
    // The login notices' results, in order.
    std::vector<bool> logins() const {
        std::vector<bool> out;
        for (qsizetype i = 0; i < names.size(); ++i) {
            if (names[i] == kSetLoginNotification) out.push_back(objects[i].value<SetLoginInfo>().isSuccessed);
        }
        return out;
    }
    // Only progress notices are kept, as whole percents in posting order.
    std::vector<int> progress() const {
        std::vector<int> out;
        for (qsizetype i = 0; i < names.size(); ++i) {
            if (names[i] == kShowProgressNotification) out.push_back(objects[i].value<ProgressInfo>().progressValue);
        }
        return out;
    }
    QStringList names;
    QVariantList objects;

private:
    QMetaObject::Connection connection_;
};

std::string profileValue(int service, const char* suffix) {
    return loadAppProfile(ShareProfileKey(service, suffix)).value_or("<none>");
}

// Writes all three keys. An empty value still stores the key, as sign-out leaves it.
void storeTokens(int service, const std::string& token, const std::string& secret, const std::string& userId) {
    saveAppProfile(ShareProfileKey(service, kAccessTokenSuffix), token);
    saveAppProfile(ShareProfileKey(service, kTokenSecretSuffix), secret);
    saveAppProfile(ShareProfileKey(service, kUserIdSuffix), userId);
}

std::shared_ptr<NVUserInfo> user(const std::string& name) {
    auto info = std::make_shared<NVUserInfo>();
    info->dispName = name;
    return info;
}

// Each test: a fresh profile folder, a store of its own and a sheet over a parent window, on
// Facebook with the network up.
class SheetFixture : public testing::Test {
protected:
    // The profile data goes to the test's own temporary folder through XDG_DATA_HOME. The
    // favourites list is removed from QSettings before and after each test, so nothing leaks
    // between tests.
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        qputenv("XDG_DATA_HOME", home_.filePath("data").toUtf8());
        QSettings().remove("lovedImageArray");
        store_ = std::make_unique<VAdozUrManager>();
        parent_ = std::make_unique<QWidget>();
        parent_->resize(800, 600);
        parent_->show();
    }
    // The sheet is released first, then the parent it was made over, then the store it was given.
    void TearDown() override {
        sheet_.reset();
        parent_.reset();
        store_.reset();
        QSettings().remove("lovedImageArray");
        settle();
    }

    // The sheet, made as the window makes it, with the seams set.
    ShareWindowController& sheet() {
        if (!sheet_) {
            sheet_ = std::make_unique<ShareWindowController>(parent_.get());
            sheet_->setStore(*store_);
            sheet_->setNetworkCheck([this] { return networkUp_; });
            UploadController* controller = sheet_->snsController();
            // The opener records every page. When browse_ is set it runs on a zero timer, after
            // the opener has returned, much as a browser answers later. The return value tells the
            // controller whether the page opened.
            controller->setBrowserOpener([this](const QUrl& url) {
                opened_ << url;
                if (browse_) QTimer::singleShot(0, [this, url] { browse_(url); });
                return browserWorks_;
            });
            // A fixed clock, so the time-stamped Twitter title in the title test comes out the
            // same on every run.
            controller->setClock([] { return QDateTime(QDate(2026, 12, 13), QTime(9, 8, 7)); });
        }
        return *sheet_;
    }
    UploadController& controller() { return *sheet().snsController(); }
    // The sheet opens on a 300 by 200 solid image, whose size the upload test checks after
    // decoding.
    void open() { sheet().showShareWindow(solid({300, 200}, QColor(30, 120, 200))); }
    // Opens the sheet on `service`.
    void openOn(int service) {
        open();
        sheet().websitMatrix()->button(service)->click();
    }
    std::vector<std::shared_ptr<ScriptedSession>>& started() { return Script::get().started; }
    // Null when nothing has started, so tests can ASSERT_TRUE(last()) before answering it.
    std::shared_ptr<ScriptedSession> last() { return started().empty() ? nullptr : started().back(); }
    // Signs `service` in from stored tokens over the scripted sessions, as its user "Ada".
    void signIn(int service) {
        // Facebook keeps only an access token. Flickr and Twitter also need a secret and a user id
        // to go straight to the user on opening.
        storeTokens(service, "tok", service == kShareFacebook ? "" : "sec", service == kShareFacebook ? "" : "uid");
        openOn(service);
        ASSERT_TRUE(last());
        // With tokens stored, the first session the sheet starts on opening must be the user
        // lookup, answered here as "Ada".
        ASSERT_EQ(last()->requestType(), NVRequestUserInfo);
        last()->succeed(user("Ada"));
        settle();
        ASSERT_TRUE(controller().getAlreadyLogin());
    }
    // The alerts up on the sheet, oldest first.
    QList<QMessageBox*> alerts() {
        QList<QMessageBox*> out;
        // Only the visible boxes named "alert", in the order findChildren returns them. An
        // accepted alert drops out of the list.
        for (QMessageBox* box : sheet().findChildren<QMessageBox*>("alert")) {
            if (box->isVisible()) out << box;
        }
        return out;
    }
    QString lastAlertText() {
        const auto up = alerts();
        return up.isEmpty() ? QString() : up.last()->text();
    }
    QStringList addFavourites(int count) {
        QStringList paths;
        for (int i = 0; i < count; ++i) {
            const QString path = home_.filePath(QStringLiteral("loved%1.jpg").arg(i));
            // Each file gets a different red level (40 times its index), so the favourites are
            // distinct JPEGs.
            EXPECT_TRUE(WritePhotoFile(RgbaFromQImage(solid({120, 90}, QColor(40 * i, 200, 90))), path.toStdString(),
                                       PhotoFileFormat::Jpeg));
            store_->addLovedImage(path);
            // Prepending makes the list run from the last one added to the first. That is the
            // order the run uploads them in, as the Twitter test checks index by index.
            paths.prepend(path);
        }
        return paths;
    }
    // Shows the favourites view and selects every item, so getFileNum() equals the number added.
    void selectAllFavourites() {
        sheet().showLovedButton()->setChecked(true);
        sheet().lovedImagesView()->selectAll();
    }
    // The upload sessions' photos, in order.
    std::vector<std::shared_ptr<NVPhotoInfo>> uploads() {
        std::vector<std::shared_ptr<NVPhotoInfo>> out;
        for (const auto& session : started()) {
            // Only upload sessions are kept. Their requestInfo holds the NVPhotoInfo, so a bad
            // any_cast would throw here.
            if (session->requestType() == NVRequestUploadMedia) {
                out.push_back(std::any_cast<std::shared_ptr<NVPhotoInfo>>(session->requestInfo()));
            }
        }
        return out;
    }
    static QStringList shareFiles() {
        // The temporary upload files are named "share-*" in the private run folder. Tests expect
        // none to be left after a run ends or fails to start.
        return QDir(PrivateRunFolder()).entryList({"share-*"}, QDir::Files);
    }

    QTemporaryDir home_;
    std::unique_ptr<VAdozUrManager> store_;
    std::unique_ptr<QWidget> parent_;
    std::unique_ptr<ShareWindowController> sheet_;
    QList<QUrl> opened_;
    // Runs on a zero timer after the opener returns, with the page that was opened.
    std::function<void(const QUrl&)> browse_;  // what the browser does with a page, later
    bool networkUp_ = true;
    bool browserWorks_ = true;
};

// Over the scripted services.
class ShareTest : public SheetFixture {
protected:
    ScriptedServices services_;
};

// ---- Services and stored tokens.

TEST_F(ShareTest, SwitchHostOutsideTheTableKeepsTheServiceAndRemakesItsEngineWhenSignedOut) {
    // Opens on the default service, then moves to Flickr, which has no stored tokens.
    open();
    controller().switchHost(kShareFlickr);
    ASSERT_EQ(controller().host(), kShareFlickr);
    // The indexes 3 and -1 are outside the service table. The host stays Flickr, but a signed-out
    // service's engine is made again each time.
    for (int index : {3, -1}) {
        const auto before = controller().engine(kShareFlickr);
        controller().switchHost(index);
        EXPECT_EQ(controller().host(), kShareFlickr) << index;
        EXPECT_NE(controller().engine(kShareFlickr), before) << "made again from the stored tokens";
    }
    // A signed-in service with an engine keeps it; only its request in flight goes.
    signIn(kShareTwitter);
    const auto engine = controller().engine(kShareTwitter);
    controller().doUpload(home_.filePath("a.jpg"));
    ASSERT_TRUE(controller().hasRequest(kShareTwitter));
    // Switching to the same signed-in service keeps its engine and drops only its upload in
    // flight.
    controller().switchHost(kShareTwitter);
    EXPECT_EQ(controller().engine(kShareTwitter), engine);
    EXPECT_FALSE(controller().hasRequest(kShareTwitter));
}

TEST_F(ShareTest, StoredTokensGoStraightToTheUserAndEmptyOnesStartNothing) {
    // Empty values, as sign-out leaves them, count as no tokens: opening on Flickr starts no
    // lookup and posts no login start.
    storeTokens(kShareFlickr, "", "", "");  // as sign-out leaves them
    storeTokens(kShareTwitter, "tok", "sec", "42");
    HubRecorder hub;
    openOn(kShareFlickr);
    EXPECT_TRUE(started().empty());
    EXPECT_EQ(hub.count(kStartLoginNotification), 0);

    sheet().websitMatrix()->button(kShareTwitter)->click();
    ASSERT_EQ(started().size(), 1u);
    EXPECT_EQ(last()->requestType(), NVRequestUserInfo);
    // The user lookup carries the stored user id as its requestInfo, and the stored pair goes in
    // its login info.
    EXPECT_EQ(std::any_cast<std::string>(last()->requestInfo()), "42");
    EXPECT_EQ(last()->loginInfo()->accessToken, "tok");
    EXPECT_EQ(last()->loginInfo()->tokenSecret, "sec");
    EXPECT_EQ(hub.count(kStartLoginNotification), 1);
    // While the lookup runs the spinner shows and the service buttons are disabled, so the user
    // cannot switch mid-request.
    EXPECT_FALSE(sheet().spinner()->isHidden());
    EXPECT_FALSE(sheet().websitMatrix()->button(kShareFacebook)->isEnabled());

    last()->succeed(user("Grace"));
    settle();
    EXPECT_EQ(hub.logins(), std::vector<bool>{true});
    EXPECT_TRUE(sheet().spinner()->isHidden());
    EXPECT_EQ(sheet().userNameField()->text(), AppText("Logged").arg("Grace"));
    EXPECT_EQ(sheet().loginButton()->text(), AppText("Switch"));
    EXPECT_TRUE(sheet().logoutButton()->isVisible());
    EXPECT_TRUE(sheet().shareButton()->isEnabled());
}

TEST_F(ShareTest, AnswersOnTheSchemeAreTakenOnlyWithTheCallbackPrefixAndTheEnginesYes) {
    openOn(kShareFlickr);
    // A foreign scheme, the right prefix without the answer, another path: ignored.
    for (const char* url : {"fb999://authorize?answer=1", "fb123456789012345://authorize?nothing=1",
                            "fb123456789012345://other?answer=1", "https://evil.example/fb123456789012345://authorize?answer"}) {
        PostUrlCallback(url);
        EXPECT_TRUE(started().empty()) << url;
    }
    // The whole callback URL, query included, is handed to the access-token request.
    PostUrlCallback(QString(kCallback) + "?oauth_token=t&answer=v");
    ASSERT_EQ(started().size(), 1u);
    EXPECT_EQ(last()->requestType(), NVRequestAccessToken);
    EXPECT_EQ(std::any_cast<std::string>(last()->requestInfo()), std::string(kCallback) + "?oauth_token=t&answer=v");
}

TEST_F(ShareTest, ATokenWithoutAUserIdKeepsTheStoredOneAndValuesTheAnswerLacksStay) {
    // An empty token with a stored secret and user id. The answer below brings only a token, so
    // the stored secret and id must survive and the lookup must use "u-7".
    storeTokens(kShareFlickr, "", "old-secret", "u-7");
    openOn(kShareFlickr);
    started().clear();
    controller().doGetAccessToken(QString(kCallback) + "?answer");
    ASSERT_TRUE(last());
    NVLogin login;
    login.accessToken = "new-token";
    last()->succeed(std::make_shared<NVLogin>(login));
    settle();
    EXPECT_EQ(profileValue(kShareFlickr, kAccessTokenSuffix), "new-token");
    EXPECT_EQ(profileValue(kShareFlickr, kTokenSecretSuffix), "old-secret");
    EXPECT_EQ(profileValue(kShareFlickr, kUserIdSuffix), "u-7");
    ASSERT_EQ(last()->requestType(), NVRequestUserInfo);
    EXPECT_EQ(std::any_cast<std::string>(last()->requestInfo()), "u-7");
    // The profile file must be readable by its owner only: mode 0600.
    EXPECT_EQ(std::filesystem::status(AppProfileFile()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0600));
}

// ---- Sign-in that fails says so, and keeps what is stored.

TEST_F(ShareTest, EveryFailedSignInStepSaysWhyAndKeepsTheTokens) {
    // Stored once before every case. Each case checks these Twitter values survive its failure and
    // that Flickr never gains a token.
    storeTokens(kShareTwitter, "keep-t", "keep-s", "keep-u");
    struct Case {
        const char* name;
        int service;
        std::function<void()> run;
        std::function<QString()> says;
    };
    const auto loginError = [] { return AppText("LoginError"); };
    const auto unreachable = [] { return AppText("InternetConnectionError"); };
    const Case cases[] = {
        {"Facebook without a sign-in page", kShareFacebook,
         [this] {
             // With no page the Facebook engine has nothing to open, so the sign-in fails without
             // a session.
             Script::get().signInPage.reset();
             sheet().login();
         },
         loginError},
        {"Facebook's page does not open", kShareFacebook,
         [this] {
             browserWorks_ = false;
             sheet().login();
         },
         [] { return AppText("SignInBrowserError"); }},
        {"Flickr without its keys", kShareFlickr,
         [this] {
             NVServicesConfig config = scriptedConfig();
             // Clearing both keys makes the alert list both missing names, "[Flickr] AppKey,
             // AppSecret", in that order.
             config.flickr.appKey.clear();
             config.flickr.appSecret.clear();
             NVSetServices(config);
             sheet().login();
         },
         [] { return notConfiguredText(kShareFlickr, "[Flickr] AppKey, AppSecret"); }},
        {"the sign-in address does not start", kShareFlickr,
         [this] {
             Script::get().startAnswers = {false};
             sheet().login();
         },
         loginError},
        {"the service's host cannot be reached", kShareFlickr,
         [this] {
             sheet().login();
             // Only the nested refused connection gives the connection message. Compare the bare
             // NVErrorConnection two cases below.
             last()->fail(connectionRefused());
         },
         unreachable},
        {"the service refuses the sign-in address", kShareFlickr,
         [this] {
             sheet().login();
             // A missing token from the service reads as a refusal, naming the service and the
             // services file.
             last()->fail(NVErrorNoToken);
         },
         [] { return refusedText(kShareFlickr); }},
        {"a connection failure that says nothing more", kShareFlickr,
         [this] {
             sheet().login();
             last()->fail(NVErrorConnection);
         },
         loginError},
        {"the token exchange does not start", kShareFlickr,
         [this] {
             Script::get().startAnswers = {false};
             controller().doGetAccessToken(QString(kCallback) + "?answer");
         },
         loginError},
        {"the token answer does not parse", kShareFlickr,
         [this] {
             controller().doGetAccessToken(QString(kCallback) + "?answer");
             last()->fail(NVErrorUnparseable);
         },
         loginError},
        {"a token result without tokens", kShareFlickr,
         [this] {
             controller().doGetAccessToken(QString(kCallback) + "?answer");
             // A successful exchange with an empty login holds no token to store, so it ends as
             // the login error.
             last()->succeed(std::make_shared<NVLogin>());
         },
         loginError},
        {"a token without a user id to ask for", kShareFlickr,
         [this] {
             // A token with no user id, and no stored Flickr id to fall back on, leaves nothing to
             // look the user up with. Compare the test above, where a stored id was used.
             controller().doGetAccessToken(QString(kCallback) + "?answer");
             NVLogin login;
             login.accessToken = "t";
             last()->succeed(std::make_shared<NVLogin>(login));
         },
         loginError},
        {"the user information does not start", kShareTwitter,
         [this] {
             Script::get().startAnswers = {false};
             controller().doGetUserInfo();
         },
         loginError},
        {"the user information is something else", kShareTwitter,
         [this] {
             controller().doGetUserInfo();
             // A successful result of the wrong type, a string instead of a user, is treated as
             // the login error.
             last()->succeed(std::string("not a user"));
         },
         loginError},
        {"the stored token is refused", kShareTwitter,
         [this] {
             controller().doGetUserInfo();
             // An invalid stored token reads as a refusal, yet the stored Twitter values still
             // stay, as the loop checks.
             last()->fail(NVErrorTokenInvalid);
         },
         [] { return refusedText(kShareTwitter); }},
        {"the user's host cannot be reached", kShareTwitter,
         [this] {
             controller().doGetUserInfo();
             last()->fail(connectionRefused());
         },
         unreachable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh sheet, script, configuration and a working browser. Opening may
        // start Twitter's stored-token lookup, so started() is cleared, and the recorder is made
        // afterwards so only the case's own notices count.
        sheet_.reset();
        Script::get() = Script{};
        NVSetServices(scriptedConfig());
        browserWorks_ = true;
        openOn(c.service);
        started().clear();
        HubRecorder hub;
        c.run();
        settle();
        EXPECT_EQ(hub.logins(), std::vector<bool>{false});
        EXPECT_EQ(lastAlertText(), c.says());
        if (!alerts().isEmpty()) {
            // The alert's title names the service: Twitter, Flickr, or Facebook otherwise.
            EXPECT_EQ(alerts().last()->windowTitle(), AppText(c.service == kShareTwitter ? "UploadtoTwitter"
                                                              : c.service == kShareFlickr ? "UploadtoFlickr"
                                                                                          : "UploadtoFacebook"));
        }
        EXPECT_FALSE(sheet().authorizeController()->isVisible()) << "the wait ends with the failure";
        EXPECT_FALSE(controller().getAlreadyLogin());
        EXPECT_TRUE(sheet().spinner()->isHidden());
        EXPECT_TRUE(sheet().loginButton()->isEnabled());
        EXPECT_EQ(profileValue(kShareTwitter, kAccessTokenSuffix), "keep-t");
        EXPECT_EQ(profileValue(kShareTwitter, kTokenSecretSuffix), "keep-s");
        EXPECT_EQ(profileValue(kShareTwitter, kUserIdSuffix), "keep-u");
        EXPECT_EQ(profileValue(kShareFlickr, kAccessTokenSuffix), "<none>");
    }
    // The causes read differently.
    const QStringList texts{AppText("LoginError"), AppText("InternetConnectionError"), refusedText(kShareFlickr),
                            notConfiguredText(kShareFlickr, "[Flickr] AppKey"), AppText("SignInBrowserError")};
    // The five causes must give five different texts, so a user can tell them apart.
    EXPECT_EQ(QSet<QString>(texts.begin(), texts.end()).size(), texts.size());
    EXPECT_TRUE(notConfiguredText(kShareFlickr, "[Flickr] AppKey").contains(servicesFileText()));
    // The alert names the services file by its full path, which ends in "Services.ini".
    EXPECT_TRUE(servicesFileText().endsWith("Services.ini"));
}

// ---- Sign-in waits in the authorize sheet, first for the page, then for the browser.

TEST_F(ShareTest, EveryServicesSignInShowsThatItWaitsForTheBrowserWithCancel) {
    // Facebook's page is made here and opens at once.
    openOn(kShareFacebook);
    // Facebook's page comes straight from the engine, so the browser opens on the first click and
    // no session starts.
    started().clear();
    sheet().loginButton()->click();
    AuthorizeWindowController* authorize = sheet().authorizeController();
    ASSERT_TRUE(authorize->isVisible());
    ASSERT_EQ(opened_.size(), 1);
    EXPECT_EQ(authorize->messageField()->text(), AppText("AuthorizeInBrowser").arg("Facebook"));
    EXPECT_FALSE(authorize->indicator()->isHidden());
    EXPECT_TRUE(authorize->cancelButton()->isVisible());
    EXPECT_EQ(authorize->cancelButton()->text(), AppText("Cancel"));
    // The authorize sheet holds the app in its modal state while it waits.
    EXPECT_TRUE(g_isAppInModal);
    // The answer ends the wait and asks for the tokens.
    PostUrlCallback(QString(kCallback) + "?answer");
    EXPECT_FALSE(authorize->isVisible());
    ASSERT_EQ(started().size(), 1u);
    EXPECT_EQ(last()->requestType(), NVRequestAccessToken);
    sheet_.reset();

    // Flickr asks its service for the page first.
    openOn(kShareFlickr);
    started().clear();
    opened_.clear();
    sheet().loginButton()->click();
    authorize = sheet().authorizeController();
    ASSERT_TRUE(authorize->isVisible());
    EXPECT_EQ(authorize->messageField()->text(), AppText("AuthorizeConnecting").arg("Flickr"));
    EXPECT_TRUE(opened_.isEmpty());
    ASSERT_EQ(last()->requestType(), NVRequestGetRequestUrl);
    last()->succeed(std::string("https://webflickr.example/services/oauth/authorize?oauth_token=t"));
    settle();
    ASSERT_EQ(opened_.size(), 1);
    EXPECT_EQ(authorize->messageField()->text(), AppText("AuthorizeInBrowser").arg("Flickr"));
    // Cancel ends the wait without a message; the sheet stays.
    authorize->cancelButton()->click();
    EXPECT_FALSE(authorize->isVisible());
    EXPECT_TRUE(authorize->isCanceled());
    settle();
    EXPECT_TRUE(alerts().isEmpty());
    EXPECT_TRUE(sheet().isVisible());
    EXPECT_TRUE(g_isAppInModal) << "the share sheet is still up";

    // A page that comes after Cancel is not opened.
    opened_.clear();
    // The cancel comes before the page request's answer. The late page is never opened and no
    // alert follows.
    sheet().loginButton()->click();
    authorize->cancelButton()->click();
    last()->succeed(std::string("https://webflickr.example/services/oauth/authorize?oauth_token=t2"));
    settle();
    EXPECT_TRUE(opened_.isEmpty());
    EXPECT_TRUE(alerts().isEmpty());
}

TEST_F(ShareTest, ALateResultOfASupersededSessionIsDropped) {
    openOn(kShareTwitter);
    // The first exchange for Twitter. The second call below replaces it while it is still in
    // flight.
    controller().doGetAccessToken(QString(kTwitterCallback) + "?answer");
    const auto superseded = last();
    // A new sign-in replaces the exchange in flight.
    controller().doGetAccessToken(QString(kTwitterCallback) + "?answer&again");
    const auto current = last();
    ASSERT_NE(superseded, current);
    HubRecorder hub;
    NVLogin late;
    late.accessToken = "late-token";
    late.userId = "late-user";
    // The replaced session reports both a success and a failure. Neither is handled: no notice,
    // and nothing stored.
    superseded->succeed(std::make_shared<NVLogin>(late));
    superseded->fail(NVErrorConnection);
    settle();
    EXPECT_TRUE(hub.names.isEmpty());
    EXPECT_EQ(profileValue(kShareTwitter, kAccessTokenSuffix), "<none>");

    // A result already on its way when the user switches services lands under its own service.
    sheet().websitMatrix()->button(kShareFlickr)->click();
    NVLogin answer;
    answer.accessToken = "twitter-token";
    answer.tokenSecret = "twitter-secret";
    answer.userId = "tw-1";
    current->succeed(std::make_shared<NVLogin>(answer));
    settle();
    EXPECT_EQ(profileValue(kShareTwitter, kAccessTokenSuffix), "twitter-token");
    EXPECT_EQ(profileValue(kShareFlickr, kAccessTokenSuffix), "<none>");
    EXPECT_EQ(profileValue(kShareFlickr, kTokenSecretSuffix), "<none>");
    EXPECT_EQ(controller().userId(kShareTwitter), "tw-1");
    EXPECT_TRUE(controller().userId(kShareFlickr).empty());

    // A result already reported but not yet handled when its request is dropped counts no more:
    // here switching to the signed-in service drops its request for the user again.
    storeTokens(kShareFlickr, "t", "s", "u");
    // Flickr's stored tokens start its lookup on the switch, answered here as "Ada".
    controller().switchHost(kShareFlickr);  // the buttons wait for Twitter's user meanwhile
    ASSERT_EQ(last()->requestType(), NVRequestUserInfo);
    last()->succeed(user("Ada"));
    settle();
    ASSERT_TRUE(controller().getAlreadyLogin());
    HubRecorder later;
    controller().doGetUserInfo();
    // The answer is reported but, without a settle, not yet handled. The switch below drops the
    // request, so after the settle no login notice is posted and the name stays "Ada".
    last()->succeed(user("Late"));
    controller().switchHost(kShareFlickr);
    settle();
    EXPECT_EQ(later.logins(), std::vector<bool>{}) << "the dropped request's answer is not taken";
    EXPECT_EQ(controller().getUserName(), "Ada");
}

TEST_F(ShareTest, SignOutForgetsKeysMemoryAndTheCookiesOfTheServicesHosts) {
    storeTokens(kShareTwitter, "t", "s", "u");
    openOn(kShareTwitter);
    last()->succeed(user("Ada"));
    settle();
    ASSERT_TRUE(controller().getAlreadyLogin());
    HttpCookieJar& jar = HttpCookieJar::shared();
    jar.clear();
    // hostOnly false makes each cookie a domain cookie, so a subdomain such as
    // login.webtwitter.example belongs to Twitter's web host.
    auto cookie = [](const char* domain) {
        HttpCookie c;
        c.name = std::string("c-") + domain;
        c.value = "v";
        c.domain = domain;
        c.hostOnly = false;
        return c;
    };
    // Twitter's web host, its subdomain and the API host it shares with the others all go on
    // sign-out. Flickr's web host and an unrelated domain stay, as checked below.
    jar.setCookies({cookie("webtwitter.example"), cookie("api.example"), cookie("login.webtwitter.example"),
                    cookie("webflickr.example"), cookie("other.example")});
    const auto engineBefore = controller().engine(kShareTwitter);

    sheet().logoutButton()->click();
    for (const char* suffix : {kAccessTokenSuffix, kTokenSecretSuffix, kUserIdSuffix}) {
        EXPECT_EQ(profileValue(kShareTwitter, suffix), "") << suffix;
    }
    EXPECT_FALSE(controller().getAlreadyLogin());
    EXPECT_TRUE(controller().getUserName().isEmpty());
    EXPECT_TRUE(controller().userId(kShareTwitter).empty());
    ASSERT_TRUE(controller().engine(kShareTwitter));
    // Sign-out also replaces the engine with a fresh one that holds no token or secret.
    EXPECT_NE(controller().engine(kShareTwitter), engineBefore);
    EXPECT_TRUE(controller().engine(kShareTwitter)->loginInfo()->accessToken.empty());
    EXPECT_TRUE(controller().engine(kShareTwitter)->loginInfo()->tokenSecret.empty());
    QStringList left;
    for (const HttpCookie& c : jar.allCookies()) left << QString::fromStdString(c.domain);
    left.sort();
    EXPECT_EQ(left, QStringList({"other.example", "webflickr.example"})) << left.join(",").toStdString();
    EXPECT_EQ(sheet().loginButton()->text(), AppText("Login"));
    EXPECT_TRUE(sheet().userNameField()->text().isEmpty());
    EXPECT_FALSE(sheet().shareButton()->isEnabled());
    jar.clear();
}

TEST_F(ShareTest, ClosingTheSheetDuringSignInLetsTheLateAnswerOnlyStopTheSpinner) {
    // A stored Facebook token makes opening start the user lookup, so the spinner is up when the
    // sheet is closed.
    storeTokens(kShareFacebook, "t", "", "");
    open();
    ASSERT_FALSE(sheet().spinner()->isHidden());
    const QString labelBefore = sheet().loginButton()->text();
    sheet().cancelButton()->click();
    EXPECT_FALSE(sheet().isVisible());
    EXPECT_FALSE(g_isAppInModal);
    // The late refusal after the close only hides the spinner: no alert, the button label
    // unchanged, and the service buttons enabled again.
    last()->fail(NVErrorTokenInvalid);
    settle();
    EXPECT_TRUE(sheet().spinner()->isHidden());
    EXPECT_TRUE(alerts().isEmpty());
    EXPECT_EQ(sheet().loginButton()->text(), labelBefore);
    EXPECT_TRUE(sheet().websitMatrix()->button(kShareFlickr)->isEnabled());
}

TEST_F(ShareTest, WithoutANetworkNothingStarts) {
    // With the network check false, neither sign-in nor share may start a session, open a page,
    // show progress or write an upload file. Each click alerts instead.
    networkUp_ = false;
    signIn(kShareFlickr);
    started().clear();
    sheet().loginButton()->click();
    EXPECT_EQ(lastAlertText(), AppText("InternetConnectionError"));
    alerts().last()->accept();
    sheet().shareButton()->click();
    EXPECT_EQ(lastAlertText(), AppText("InternetConnectionError"));
    EXPECT_TRUE(started().empty());
    EXPECT_TRUE(opened_.isEmpty());
    EXPECT_FALSE(sheet().progressController()->isVisible());
    EXPECT_TRUE(shareFiles().isEmpty());
}

// ---- Titles, progress, the comment.

TEST_F(ShareTest, UploadTitlesFollowTheServiceTheCommentAndTheNumber) {
    struct Case {
        int service;
        const char* comment;
        // With current and total both 0, the case calls doUpload without a number.
        int current, total;  // total 0: the plain upload
        const char* title;
        const char* description;
    };
    // Twitter uses the comment as title, or "Untitled" with a timestamp when there is none, and
    // appends "current/total" when numbered. Flickr's title is always "Untitled". Facebook's title
    // is the comment, or "Untitled". The description is the comment in every case.
    const Case cases[] = {
        {kShareTwitter, "", 0, 0, "Untitled 12/13 09:08:07", ""},
        {kShareTwitter, "Look!", 0, 0, "Look!", "Look!"},
        {kShareTwitter, "Look!", 2, 3, "Look! 2/3", "Look!"},
        {kShareTwitter, "", 1, 3, "Untitled 1/3", ""},
        {kShareFlickr, "Look!", 0, 0, "Untitled", "Look!"},
        {kShareFlickr, "Look!", 2, 3, "Untitled", "Look!"},
        {kShareFacebook, "Look!", 0, 0, "Look!", "Look!"},
        {kShareFacebook, "", 0, 0, "Untitled", ""},
    };
    ASSERT_EQ(controller().title(), AppText("IDS_UNTITLEDNAME"));
    ASSERT_EQ(AppText("IDS_UNTITLEDNAME"), "Untitled");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.service << " '" << c.comment << "' " << c.current << "/" << c.total);
        controller().switchHost(c.service);
        controller().setDescription(c.comment);
        const bool started =
            c.total > 0 ? controller().doUpload("/p.jpg", c.current, c.total) : controller().doUpload("/p.jpg");
        ASSERT_TRUE(started);
        const auto photo = uploads().back();
        EXPECT_EQ(photo->photoTitle, c.title);
        EXPECT_EQ(photo->photoDesc, c.description);
        EXPECT_EQ(photo->objUrl, "/p.jpg");
    }
    // An empty path starts nothing and returns false.
    EXPECT_FALSE(controller().doUpload(QString())) << "no file, no upload";
}

TEST_F(ShareTest, ProgressIsPostedInWholePercentFrom64BitCounts) {
    // For example, 512 of 2048 gives 25. 3e9 of 6e9 needs 64-bit counts. 22,000,000 times 100 is
    // 2.2e9, past 2^31, and the result is 99 because it rounds down. A zero total gives nullopt,
    // and sent beyond the total is held at 100.
    EXPECT_EQ(UploadPercent(512, 2048), 25);
    EXPECT_EQ(UploadPercent(3'000'000'000LL, 6'000'000'000LL), 50) << "past 32 bits";
    EXPECT_EQ(UploadPercent(22'000'000, 22'000'001), 99) << "sent x 100 passes 2^31 at 21.5 MB";
    EXPECT_EQ(UploadPercent(5, 0), std::nullopt);
    EXPECT_EQ(UploadPercent(7, 5), 100);

    signIn(kShareFlickr);
    HubRecorder hub;
    ASSERT_TRUE(controller().doUpload("/p.jpg"));
    const auto upload = last();
    // 512 of 2048 posts 25. A zero total posts nothing. 30 of 40 million posts 75. Hence {25, 75}.
    upload->progress(512, 2048);
    upload->progress(100, 0);
    upload->progress(30'000'000, 40'000'000);
    EXPECT_EQ(hub.progress(), (std::vector<int>{25, 75}));
    // Progress of any other request is not the upload's.
    controller().doGetUserInfo();
    last()->progress(1, 2);
    EXPECT_EQ(hub.count(kShowProgressNotification), 2);
}

TEST_F(ShareTest, TheCommentHoldsAHundredAndTenCharacters) {
    signIn(kShareFacebook);
    QLineEdit* comment = sheet().commentField();
    // The label counts the characters left out of 110.
    EXPECT_EQ(sheet().wordCountLabel()->text(), "110");
    comment->setFocus();
    // Typing goes through the field's own limit: the 111th key is refused, leaving 0 left, shown
    // in dark grey, and sharing still allowed.
    QTest::keyClicks(comment, QString(111, 'a'));
    EXPECT_EQ(comment->text().size(), 110) << "the 111th character is refused";
    EXPECT_EQ(sheet().wordCountLabel()->text(), "0");
    EXPECT_EQ(sheet().wordCountLabel()->palette().color(QPalette::WindowText), QColor(Qt::darkGray));
    EXPECT_TRUE(sheet().shareButton()->isEnabled());
    // Text set around the field's check counts below zero, in red, and cannot be shared.
    comment->setText(QString(111, 'b'));
    EXPECT_EQ(sheet().wordCountLabel()->text(), "-1");
    EXPECT_EQ(sheet().wordCountLabel()->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_FALSE(sheet().shareButton()->isEnabled());
    EXPECT_FALSE(sheet().logoutButton()->isVisible());
}

// ---- The upload run.

TEST_F(ShareTest, ThePhotoIsUploadedFromAPrivateJpegThatTheRunRemoves) {
    signIn(kShareFacebook);
    started().clear();
    // The comment becomes the Facebook upload's title, as checked below.
    sheet().commentField()->setText("Hello");
    EXPECT_EQ(sheet().getFileNum(), 1);
    sheet().shareButton()->click();
    ASSERT_EQ(uploads().size(), 1u);
    const QString path = QString::fromStdString(uploads()[0]->objUrl);
    // The current image is written as a JPEG in the private run folder, readable by its owner
    // only, at the size the sheet was opened with.
    EXPECT_EQ(QFileInfo(path).absolutePath(), PrivateRunFolder());
    EXPECT_EQ(std::filesystem::status(path.toStdString()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0600));
    const RgbaImage written = DecodeImageFile(path.toStdString());
    EXPECT_EQ(QSize(written.width, written.height), QSize(300, 200));
    EXPECT_EQ(uploads()[0]->photoTitle, "Hello");

    ProgressWindowController* progress = sheet().progressController();
    ASSERT_TRUE(progress->isVisible());
    // With one file the run's overall bar and text stay hidden, and only the file's own bar shows.
    EXPECT_FALSE(progress->progressAll()->isVisible()) << "one file: no run bar";
    EXPECT_FALSE(progress->textfieldAll()->isVisible());
    EXPECT_EQ(progress->textfield()->text(), AppText("Uploading").arg(0));
    EXPECT_FALSE(progress->imageView()->pixmap().isNull());
    // 1024 of 4096 sets the file's bar and its text to 25.
    last()->progress(1024, 4096);
    EXPECT_EQ(progress->progress()->value(), 25);
    EXPECT_EQ(progress->textfield()->text(), AppText("Uploading").arg(25));

    last()->succeed(uploads()[0]);
    settle();
    EXPECT_FALSE(progress->isVisible());
    EXPECT_EQ(lastAlertText(), AppText("IDS_FINISH_FACEBOOK").arg(1));
    EXPECT_EQ(alerts().last()->windowTitle(), AppText("UploadtoFacebook"));
    // Success closes the progress sheet, reports one upload, and removes the temporary JPEG.
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(shareFiles().isEmpty());
}

TEST_F(ShareTest, ThreeFavouritesToTwitterAreNumberedAndTheFinishCountsTheSuccesses) {
    const QStringList favourites = addFavourites(3);
    signIn(kShareTwitter);
    started().clear();
    ASSERT_TRUE(sheet().showLovedButton()->isEnabled());
    selectAllFavourites();
    ASSERT_EQ(sheet().getFileNum(), 3);
    sheet().commentField()->setText("Trip");
    sheet().shareButton()->click();
    ProgressWindowController* progress = sheet().progressController();
    ASSERT_TRUE(progress->isVisible());
    EXPECT_TRUE(progress->progressAll()->isVisible());
    // The run text starts at file 1 of 3. The overall bar's 33 is one third in whole percent.
    EXPECT_EQ(progress->textfieldAll()->text(), AppText("AllUploadtoing").arg(1).arg(3));
    EXPECT_EQ(progress->progressAll()->value(), 33);

    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(uploads().size(), std::size_t(i + 1));
        last()->progress(4096, 4096);
        EXPECT_EQ(progress->progress()->value(), 100);
        // The second file fails. The finish alert counts only successes, so it reports 2.
        if (i == 1) last()->fail(NVErrorBadRequest);
        else last()->succeed(uploads().back());
        settle();
        if (i < 2) {
            // Each next file's bar starts from 0, and the run text moves on to that file's number.
            EXPECT_EQ(progress->progress()->value(), 0) << "the next file's bar starts again";
            EXPECT_EQ(progress->textfieldAll()->text(), AppText("AllUploadtoing").arg(i + 2).arg(3));
        }
    }
    const auto photos = uploads();
    ASSERT_EQ(photos.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // Each title is the comment followed by the file's number out of 3. The files go in the
        // order addFavourites returned them.
        EXPECT_EQ(photos[std::size_t(i)]->photoTitle, QStringLiteral("Trip %1/3").arg(i + 1).toStdString());
        EXPECT_EQ(QString::fromStdString(photos[std::size_t(i)]->objUrl), favourites[i]);
    }
    EXPECT_FALSE(progress->isVisible());
    EXPECT_EQ(lastAlertText(), AppText("IDS_FINISH_TWITTER").arg(2));
}

TEST_F(ShareTest, NothingSelectedDisablesShare) {
    addFavourites(2);
    signIn(kShareFlickr);
    sheet().showLovedButton()->setChecked(true);
    EXPECT_TRUE(sheet().lovedImagesView()->isVisible());
    EXPECT_FALSE(sheet().currentImageView()->isVisible());
    // Showing the favourites selects the first one, so share stays enabled until the selection is
    // cleared.
    EXPECT_TRUE(sheet().shareButton()->isEnabled()) << "the first favourite is selected to begin with";
    sheet().lovedImagesView()->clearSelection();
    EXPECT_EQ(sheet().getFileNum(), 0);
    EXPECT_FALSE(sheet().shareButton()->isEnabled());
    // Back on the current image there is one file again, so share comes back.
    sheet().showLovedButton()->setChecked(false);
    EXPECT_TRUE(sheet().shareButton()->isEnabled());
}

TEST_F(ShareTest, AFileThatCannotStartCountsAsFailedAndTheRunStillEnds) {
    addFavourites(3);
    signIn(kShareFlickr);
    started().clear();
    selectAllFavourites();
    // The second upload does not start.
    Script::get().startAnswers = {true, false, true};
    sheet().shareButton()->click();
    last()->succeed(uploads().back());
    settle();
    ASSERT_EQ(uploads().size(), 2u) << "the third went on at once";
    // The run text has already reached file 3 of 3, and the finish alert counts the two that
    // arrived.
    EXPECT_EQ(sheet().progressController()->textfieldAll()->text(), AppText("AllUploadtoing").arg(3).arg(3));
    last()->succeed(uploads().back());
    settle();
    EXPECT_FALSE(sheet().progressController()->isVisible());
    EXPECT_EQ(lastAlertText(), AppText("IDS_FINISH_FLICKR").arg(2));

    // None starts: the run ends with the error at once.
    alerts().last()->accept();
    started().clear();
    // When no file starts, the run ends at once with the upload error and no progress sheet.
    Script::get().startAnswers = {false, false, false};
    sheet().shareButton()->click();
    EXPECT_TRUE(uploads().empty());
    EXPECT_FALSE(sheet().progressController()->isVisible());
    EXPECT_EQ(lastAlertText(), AppText("IDS_UPLOAD_ERROR"));
    EXPECT_FALSE(sheet().isRunning());
}

// What the framework reports for a file part the HTTP client could not read whole.
ErrorPtr unreadableFileError() {
    // The top-level code is a connection failure, with the file error only as its cause. The
    // controller must look at the cause to count the file as unreadable.
    const ErrorPtr cause = ErrorRecord::make(HttpRequestErrorDomain, HttpFileManagementError,
                                             "The file at path '/gone.jpg' could not be opened");
    return std::make_shared<ErrorRecord>(
        ErrorRecord{cause->domain, NVConnectionFailureErrorCode, cause->description, {}, cause});
}

TEST_F(ShareTest, AFileThatCannotBeReadIsNamedInTheClosingAlert) {
    addFavourites(3);
    signIn(kShareFlickr);
    started().clear();
    selectAllFavourites();
    sheet().shareButton()->click();
    // The first file cannot be read, the second arrives, and the third fails with a plain
    // connection error that is not counted as unreadable.
    last()->fail(unreadableFileError());
    settle();
    last()->succeed(uploads().back());
    settle();
    last()->fail(NVErrorConnection);  // a failure of another kind is not counted as unreadable
    settle();
    // The closing alert puts the finish count, then the unreadable count, on a second line.
    EXPECT_EQ(lastAlertText(), AppText("IDS_FINISH_FLICKR").arg(1) + "\n" + AppText("IDS_UPLOAD_UNREADABLE").arg(1));
    ASSERT_FALSE(alerts().isEmpty());
    // Saves a picture of the alert to the temporary folder. Nothing here checks the picture.
    alerts().last()->grab().save(QDir::temp().filePath("lumelle-share-unreadable-some.png"));
    alerts().last()->accept();

    // Nothing arrived and a file could not be read: the alert says so, not only that it failed.
    sheet().showShareWindow(QImage(40, 30, QImage::Format_RGB32));
    started().clear();
    sheet().shareButton()->click();
    last()->fail(unreadableFileError());
    settle();
    // With nothing arrived, the alert carries only the unreadable line, without a finish count.
    EXPECT_EQ(lastAlertText(), AppText("IDS_UPLOAD_UNREADABLE").arg(1));
    // The text key must resolve to a real translation, not to the key itself.
    EXPECT_NE(AppText("IDS_UPLOAD_UNREADABLE"), QStringLiteral("IDS_UPLOAD_UNREADABLE"));
    ASSERT_FALSE(alerts().isEmpty());
    alerts().last()->grab().save(QDir::temp().filePath("lumelle-share-unreadable.png"));
}

TEST_F(ShareTest, APhotoThatCannotBeWrittenEndsTheRunWithTheErrorAndUploadsNothing) {
    signIn(kShareFacebook);
    // Closes the sheet so it can be opened again on a null image below.
    sheet().cancel();
    // A photo that encodes to nothing.
    sheet().showShareWindow(QImage());
    started().clear();
    sheet().shareButton()->click();
    EXPECT_TRUE(uploads().empty());
    EXPECT_EQ(lastAlertText(), AppText("IDS_UPLOAD_ERROR"));
    EXPECT_FALSE(sheet().progressController()->isVisible());
    EXPECT_TRUE(shareFiles().isEmpty());
}

TEST_F(ShareTest, CancelStopsTheUploadInFlightWithoutAMessage) {
    addFavourites(2);
    signIn(kShareTwitter);
    started().clear();
    selectAllFavourites();
    sheet().shareButton()->click();
    ASSERT_EQ(uploads().size(), 1u);
    const auto inFlight = last();
    // Cancel on the progress sheet drops the upload in flight and ends the run, with no message.
    sheet().progressController()->cancelButton()->click();
    EXPECT_FALSE(sheet().progressController()->isVisible());
    EXPECT_FALSE(controller().hasRequest(kShareTwitter));
    EXPECT_FALSE(sheet().isRunning());
    // A report that was already on its way changes nothing.
    inFlight->succeed(uploads().back());
    settle();
    EXPECT_EQ(uploads().size(), 1u);
    EXPECT_TRUE(alerts().isEmpty());
    EXPECT_TRUE(sheet().isVisible());
    EXPECT_TRUE(g_isAppInModal) << "the share sheet is still up";
    // Only closing the share sheet itself ends the app's modal state.
    sheet().cancelButton()->click();
    EXPECT_FALSE(g_isAppInModal);
}

TEST_F(ShareTest, TwittersSignInWaitsInTheAuthorizeSheetForTheAnswer) {
    openOn(kShareTwitter);
    started().clear();
    ScopedLogCapture log;
    sheet().loginButton()->click();
    AuthorizeWindowController* authorize = sheet().authorizeController();
    ASSERT_TRUE(authorize->isVisible());
    EXPECT_EQ(authorize->windowTitle(), AppText("Authorize"));
    ASSERT_EQ(last()->requestType(), NVRequestGetRequestUrl);
    // The service's page carries the request token in its query, and the browser opens it
    // unchanged.
    last()->succeed(std::string("https://api.example/oauth/authorize?oauth_token=request-token-secret"));
    settle();
    ASSERT_EQ(opened_.size(), 1);
    EXPECT_EQ(opened_[0].query(), "oauth_token=request-token-secret");
    // An answer for another callback, or without the awaited answer, leaves it waiting.
    PostUrlCallback(QString(kCallback) + "?answer");
    PostUrlCallback(QString(kTwitterCallback) + "?oauth_token=x");
    EXPECT_TRUE(authorize->isVisible());
    PostUrlCallback(QString(kTwitterCallback) + "?oauth_token=x&answer=verifier-v");
    EXPECT_FALSE(authorize->isVisible());
    ASSERT_EQ(last()->requestType(), NVRequestAccessToken);
    EXPECT_EQ(std::any_cast<std::string>(last()->requestInfo()), std::string(kTwitterCallback) + "?oauth_token=x&answer=verifier-v");
    // Neither the request token nor the verifier may appear in any captured log line.
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find("request-token-secret"), std::string::npos) << line;
        EXPECT_EQ(line.find("verifier-v"), std::string::npos) << line;
    }

    // Cancelled, it takes no later answer.
    started().clear();
    sheet().loginButton()->click();
    last()->succeed(std::string("https://api.example/oauth/authorize?oauth_token=t2"));
    settle();
    // Cancelled after its page opened, the wait takes no later answer: posting one starts nothing,
    // and the sheet stays up.
    authorize->cancelButton()->click();
    EXPECT_TRUE(authorize->isCanceled());
    started().clear();
    PostUrlCallback(QString(kTwitterCallback) + "?answer");
    EXPECT_TRUE(started().empty());
    EXPECT_TRUE(sheet().isVisible());
}

// ---- End to end against the services' fakes.

// The real services over the three fakes, their services file in force, and a browser that
// follows the sign-in page's redirect and hands the answer over as a later launch would.
class ShareServicesTest : public SheetFixture {
protected:
    void SetUp() override {
        SheetFixture::SetUp();
        // Installs the main-thread dispatcher the real services need. The live configuration is
        // saved so TearDown can restore it.
        InstallQtMainThreadDispatcher();
        previous_ = *NVServices();
        useServicesFile(fakes_.servicesFile());
        // The browser follows the page's redirect chain through the fakes and posts the final
        // callback URL as a later launch would. A page that leads nowhere only bumps deadPages_,
        // which failure messages print.
        browse_ = [this](const QUrl& page) {
            const auto answer = nvfake::followRedirect(page.toString(QUrl::FullyEncoded).toStdString());
            if (answer) PostUrlCallback(QString::fromStdString(*answer));
            else ++deadPages_;
        };
    }
    void TearDown() override {
        SheetFixture::TearDown();
        NVSetServices(previous_);
        // Every request a fake refused becomes a failure of the test, even when the sign-in
        // recovered or the test did not look.
        for (const nvfake::FakeService* fake : fakes_.all()) {
            for (const std::string& problem : fake->problems()) ADD_FAILURE() << "a real server would refuse: " << problem;
        }
    }
    void useServicesFile(const std::string& contents) {
        const QString file = home_.filePath("Services.ini");
        QFile out(file);
        // The file is truncated on every write, so a changed file fully replaces the previous one
        // before the program is pointed at it.
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(contents.data(), qint64(contents.size()));
        out.close();
        NVUseServicesFile(file.toStdString());
    }
    nvfake::FakeService& fake(int service) {
        return service == kShareFacebook ? static_cast<nvfake::FakeService&>(fakes_.facebook)
               : service == kShareFlickr ? static_cast<nvfake::FakeService&>(fakes_.flickr)
                                         : static_cast<nvfake::FakeService&>(fakes_.twitter);
    }
    // Waits for sign-in to end; true when it succeeded.
    bool waitForLogin() {
        // Stops at the first of a sign-in or an alert, within 20 seconds. It returns true only if
        // the sign-in happened, so an alert or a timeout gives false.
        const bool ended = QTest::qWaitFor([&] { return controller().getAlreadyLogin() || !alerts().isEmpty(); }, 20000);
        return ended && controller().getAlreadyLogin();
    }
    bool waitForAlert() {
        return QTest::qWaitFor([&] { return !alerts().isEmpty(); }, 30000);
    }

    sharefake::ShareFakes fakes_;
    NVServicesConfig previous_;
    int deadPages_ = 0;
};

TEST_F(ShareServicesTest, EachServiceSignsInKeepsItsTokensAcrossARestartAndSignsOut) {
    for (int service : {kShareFacebook, kShareFlickr, kShareTwitter}) {
        SCOPED_TRACE(ShareServiceAt(service).name);
        ScopedLogCapture log;
        openOn(service);
        sheet().loginButton()->click();
        // On failure, shows the alert text and how many pages the browser could not follow.
        ASSERT_TRUE(waitForLogin()) << lastAlertText().toStdString() << " pages not followed: " << deadPages_;
        const QString name = QString::fromStdString(fake(service).userName);
        EXPECT_EQ(sheet().userNameField()->text(), AppText("Logged").arg(name));
        EXPECT_EQ(fake(service).signIns(), 1u);
        const std::string token = profileValue(service, kAccessTokenSuffix);
        // The stored token must be the fake's own, which carries nvfake::kSecretMark.
        EXPECT_NE(token.find(nvfake::kSecretMark), std::string::npos) << token;
        if (service != kShareFacebook) {
            EXPECT_NE(profileValue(service, kTokenSecretSuffix).find(nvfake::kSecretMark), std::string::npos);
            EXPECT_FALSE(profileValue(service, kUserIdSuffix).empty());
        }
        EXPECT_EQ(std::filesystem::status(AppProfileFile()).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms(0600));

        // A new sheet, as after a restart: the stored tokens go straight to the user.
        sheet_.reset();
        openOn(service);
        ASSERT_TRUE(waitForLogin());
        EXPECT_EQ(sheet().userNameField()->text(), AppText("Logged").arg(name));
        EXPECT_EQ(fake(service).signIns(), 1u) << "no second sign-in";

        HttpCookie cookie;
        cookie.name = "session";
        cookie.value = "v";
        cookie.domain = "127.0.0.1";
        HttpCookieJar::shared().setCookies({cookie});
        sheet().logoutButton()->click();
        EXPECT_EQ(profileValue(service, kAccessTokenSuffix), "");
        EXPECT_EQ(profileValue(service, kTokenSecretSuffix), "");
        EXPECT_EQ(profileValue(service, kUserIdSuffix), "");
        EXPECT_TRUE(controller().getUserName().isEmpty());
        EXPECT_TRUE(controller().userId(service).empty());
        EXPECT_TRUE(controller().engine(service)->loginInfo()->accessToken.empty());
        EXPECT_TRUE(HttpCookieJar::shared().allCookies().empty());
        for (const std::string& line : log.lines()) {
            EXPECT_EQ(line.find(nvfake::kSecretMark), std::string::npos) << line;
            // No log line may carry a credential or a query string.
            EXPECT_EQ(line.find('?'), std::string::npos) << line;
        }
        sheet_.reset();
    }
}

TEST_F(ShareServicesTest, ThreeFavouritesReachTwitterNumberedAndTheRunCountsThem) {
    const QStringList favourites = addFavourites(3);
    openOn(kShareTwitter);
    sheet().loginButton()->click();
    ASSERT_TRUE(waitForLogin());
    selectAllFavourites();
    sheet().commentField()->setText("Trip");
    HubRecorder hub;
    QElapsedTimer timer;
    timer.start();
    sheet().shareButton()->click();
    ASSERT_TRUE(waitForAlert());
    const qint64 elapsed = timer.elapsed();
    std::printf("three favourites reached the Twitter fake in %lld ms with %d progress notices\n",
                static_cast<long long>(elapsed), hub.count(kShowProgressNotification));
    // Three photos over loopback should take about a second. The bound allows ten.
    EXPECT_LT(elapsed, 10000) << "a second expected; ten allowed on a busy machine";
    // The client reports progress at most every quarter second, and once more as a body ends.
    EXPECT_LE(hub.count(kShowProgressNotification), int(elapsed / 250) + 2 * 3);
    EXPECT_EQ(lastAlertText(), AppText("IDS_FINISH_TWITTER").arg(3));
    const auto uploads = fakes_.twitter.uploads();
    ASSERT_EQ(uploads.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(uploads[i].title, "Trip " + std::to_string(i + 1) + "/3");
        // Each photo part has the size of its favourite's file, so the favourite is sent byte for
        // byte.
        EXPECT_EQ(uploads[i].bytes, std::size_t(QFileInfo(favourites[int(i)]).size()));
    }
}

TEST_F(ShareServicesTest, ThePhotoGoesToFlickrUntitledWithTheCommentAsDescription) {
    openOn(kShareFlickr);
    sheet().loginButton()->click();
    ASSERT_TRUE(waitForLogin());
    sheet().commentField()->setText("Sunny day");
    sheet().shareButton()->click();
    ASSERT_TRUE(waitForAlert());
    EXPECT_EQ(lastAlertText(), AppText("IDS_FINISH_FLICKR").arg(1));
    const auto uploads = fakes_.flickr.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].title, "Untitled");
    EXPECT_EQ(uploads[0].description, "Sunny day");
    // The upload is a real JPEG of the sheet's image, so it is well over a thousand bytes.
    EXPECT_GT(uploads[0].bytes, 1000u);
    EXPECT_TRUE(shareFiles().isEmpty()) << "no upload file is left after the run";
}

TEST_F(ShareServicesTest, SignInFailuresSayWhyWithTheStoredTokensKept) {
    // Tokens of an earlier sign-in that Twitter still takes. The sheet asks Twitter for their
    // user as it opens there, and a case's sign-in drops that request wherever it is: it may reach
    // the fake or not, and it must be a right request when it does.
    const std::string twitterUser = nvfake::twitter::kUserId;
    // The Twitter fake is told to accept these stored tokens, so the lookup that opening the sheet
    // on Twitter may start is a valid request if it arrives.
    fakes_.twitter.addToken("keep-t", "keep-s");
    storeTokens(kShareTwitter, "keep-t", "keep-s", twitterUser);
    struct Case {
        const char* name;
        int service;
        std::function<void()> arrange;
        std::function<QString()> says;
    };
    // The fakes' file with one line changed.
    const auto changed = [this](const std::string& from, const std::string& to) {
        std::string file = fakes_.servicesFile();
        // Every occurrence is replaced, and the search resumes after the inserted text. A
        // replacement that contains its own pattern, like the callback with a control byte added,
        // is therefore not replaced again.
        for (std::size_t at = file.find(from); at != std::string::npos; at = file.find(from, at + to.size())) {
            file.replace(at, from.size(), to);
        }
        useServicesFile(file);
    };
    // A port reserved with nothing listening, for the unreachable-host case, held until the cases
    // end.
    const lumelle::test::ReservedPort closed;  // nothing listens there while the cases run
    const Case cases[] = {
        {"no Flickr section", kShareFlickr, [&] { changed("[Flickr]", "[Elsewhere]"); },
         [] { return notConfiguredText(kShareFlickr, "[Flickr] AppKey, AppSecret, WebHost, ApiHost"); }},
        {"no Facebook section", kShareFacebook, [&] { changed("[FaceBook]", "[Elsewhere]"); },
         [] { return notConfiguredText(kShareFacebook, "[FaceBook] AppKey, AppSecret, WebHost, GraphHost"); }},
        {"Twitter answering on a web address", kShareTwitter,
         [&] { changed(sharefake::kTwitterCallback, "https://lumelle.example/twitter"); },
         [] { return notConfiguredText(kShareTwitter, "[Twitter] ResponseUrl"); }},
        {"Facebook's keys under a retired section", kShareFacebook, [&] { changed("[FaceBook]", "[FaceBookOld]"); },
         [] { return notConfiguredText(kShareFacebook, "[FaceBook] AppKey, AppSecret, WebHost, GraphHost"); }},
        {"Twitter's answer address with a control byte", kShareTwitter,
         [&] { changed(sharefake::kTwitterCallback, sharefake::kTwitterCallback + "\x01"); },
         [] { return notConfiguredText(kShareTwitter, "[Twitter] ResponseUrl"); }},
        {"Flickr's hosts where nothing listens", kShareFlickr,
         [&] { changed(fakes_.flickr.host(), "127.0.0.1:" + std::to_string(closed.port())); },
         [] { return AppText("InternetConnectionError"); }},
        {"a refused request token", kShareFlickr,
         [this] { fakes_.flickr.script("/services/oauth/request_token", {401, "oauth_problem=signature_invalid", "text/plain"}); },
         [] { return refusedText(kShareFlickr); }},
        {"a token answer without tokens", kShareFlickr,
         [this] { fakes_.flickr.script("/services/oauth/access_token", {200, "oauth_problem=nothing", "text/plain"}); },
         [] { return refusedText(kShareFlickr); }},
        {"a token answer that does not parse", kShareFacebook,
         [this] { fakes_.facebook.script("/oauth/access_token", {200, "<html>Service Unavailable</html>", "text/html"}); },
         [] { return AppText("LoginError"); }},
    };
    QSet<QString> seen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sheet_.reset();
        // Every case starts from the fakes' unchanged file before applying its own change.
        useServicesFile(fakes_.servicesFile());
        c.arrange();
        openOn(c.service);
        HubRecorder hub;
        sheet().loginButton()->click();
        // Waits for the first login notice rather than an alert, so the alert text is only checked
        // after the failure has been handled.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !hub.logins().empty(); }, 20000));
        settle();
        EXPECT_EQ(hub.logins(), std::vector<bool>{false});
        EXPECT_EQ(lastAlertText(), c.says());
        seen << lastAlertText();
        EXPECT_FALSE(sheet().authorizeController()->isVisible());
        EXPECT_TRUE(sheet().loginButton()->isEnabled());
        EXPECT_TRUE(sheet().websitMatrix()->button(kShareFacebook)->isEnabled());
        EXPECT_EQ(profileValue(kShareTwitter, kAccessTokenSuffix), "keep-t");
        EXPECT_EQ(profileValue(kShareTwitter, kTokenSecretSuffix), "keep-s");
        EXPECT_EQ(profileValue(kShareTwitter, kUserIdSuffix), twitterUser);
        EXPECT_EQ(profileValue(kShareFlickr, kAccessTokenSuffix), "<none>");
        EXPECT_EQ(profileValue(kShareFacebook, kAccessTokenSuffix), "<none>");
    }
    EXPECT_TRUE(notConfiguredText(kShareFlickr, "x").contains(home_.filePath("Services.ini"))) << "the file to edit";
    // The six texts: not configured for Flickr, for Facebook and for Twitter, unreachable,
    // refused, and the login error for an answer that does not parse.
    EXPECT_EQ(seen.size(), 6) << "no key (two services), unreachable, refused and an unreadable answer read differently";
}

TEST_F(ShareServicesTest, DecliningOnTheServicesPageEndsTheWaitWithItsMessageAndOtherAnswersAreIgnored) {
    const std::string facebookBack = nvfake::facebook::kCallback;
    const std::string flickrBack = nvfake::flickr::kCallback;
    const std::string twitterBack = sharefake::kTwitterCallback;
    struct Case {
        const char* name;
        int service;
        // What the service sends back, from the sign-in page's "state" (Facebook) or
        // "oauth_token" (Flickr, Twitter).
        std::function<std::string(const std::string&)> answer;
        bool ends;  // whether the answer ends the wait; then with `says`
        QString says;
    };
    // A decline names the service. It reads differently from a refusal for another reason.
    const auto declined = [](int service) { return AppText("SignInDeclined").arg(AppText(ShareServiceAt(service).textKey)); };
    const Case cases[] = {
        {"Facebook declined, in the query", kShareFacebook,
         [&](const std::string& state) {
             // Facebook can report a decline in the query or in the fragment. The state must match
             // the dialog's for either to count.
             return facebookBack + "?error=access_denied&error_code=200&error_description=Permissions+error"
                                   "&error_reason=user_denied&state=" + state;
         },
         true, declined(kShareFacebook)},
        {"Facebook declined, in the fragment", kShareFacebook,
         [&](const std::string& state) {
             return facebookBack + "#error=access_denied&error_reason=user_denied&error_description=Permissions%20error"
                                   "&state=" + state;
         },
         true, declined(kShareFacebook)},
        {"Facebook refusing for another reason", kShareFacebook,
         [&](const std::string& state) { return facebookBack + "?error=invalid_scope&state=" + state; }, true,
         refusedText(kShareFacebook)},
        {"Flickr declined", kShareFlickr, [&](const std::string& token) { return flickrBack + "?denied=" + token; },
         true, declined(kShareFlickr)},
        {"Twitter declined", kShareTwitter, [&](const std::string& token) { return twitterBack + "?denied=" + token; },
         true, declined(kShareTwitter)},
        {"Facebook declined under another dialog's state", kShareFacebook,
         [&](const std::string& state) { return facebookBack + "?error=access_denied&state=x" + state; }, false, {}},
        {"Facebook declined without a state", kShareFacebook,
         [&](const std::string&) { return facebookBack + "#error=access_denied&error_reason=user_denied"; }, false, {}},
        {"Twitter declining another sign-in", kShareTwitter,
         [&](const std::string& token) { return twitterBack + "?denied=x" + token; }, false, {}},
        {"Flickr with neither a verifier nor a refusal", kShareFlickr,
         [&](const std::string& token) { return flickrBack + "?oauth_token=" + token; }, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sheet_.reset();
        int answered = 0;
        // Each case's browser reads the state (Facebook) or the request token from the sign-in
        // page's query and posts the case's answer built from it.
        browse_ = [&](const QUrl& page) {
            const QUrlQuery query(page);
            const QString key = c.service == kShareFacebook ? "state" : "oauth_token";
            ASSERT_TRUE(query.hasQueryItem(key)) << page.toString().toStdString();
            PostUrlCallback(QString::fromStdString(c.answer(query.queryItemValue(key).toStdString())));
            ++answered;
        };
        openOn(c.service);
        HubRecorder hub;
        sheet().loginButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return answered > 0; }, 20000));
        settle();
        AuthorizeWindowController* authorize = sheet().authorizeController();
        if (c.ends) {
            EXPECT_EQ(hub.logins(), std::vector<bool>{false});
            EXPECT_FALSE(authorize->isVisible());
            EXPECT_EQ(lastAlertText(), c.says);
        } else {
            EXPECT_TRUE(hub.logins().empty());
            // An answer that is ignored leaves the authorize sheet waiting. Cancel then closes it
            // without an alert.
            EXPECT_TRUE(authorize->isWaiting()) << "still waiting for the browser";
            EXPECT_TRUE(alerts().isEmpty());
            authorize->cancelButton()->click();
            settle();
            EXPECT_TRUE(alerts().isEmpty());
        }
        EXPECT_FALSE(controller().getAlreadyLogin());
        EXPECT_TRUE(sheet().loginButton()->isEnabled());
        EXPECT_TRUE(sheet().websitMatrix()->button(kShareFacebook)->isEnabled());
        // Neither a decline nor an ignored answer may reach any fake's token exchange or store a
        // token.
        EXPECT_TRUE(fakes_.facebook.requestsFor("/oauth/access_token").empty());
        EXPECT_TRUE(fakes_.flickr.requestsFor("/services/oauth/access_token").empty());
        EXPECT_TRUE(fakes_.twitter.requestsFor("/oauth/access_token").empty());
        for (int service : {kShareFacebook, kShareFlickr, kShareTwitter}) {
            EXPECT_EQ(profileValue(service, kAccessTokenSuffix), "<none>");
            EXPECT_EQ(profileValue(service, kTokenSecretSuffix), "<none>");
        }
    }
    // The browser captured the loop's case and counter by reference, so it is cleared before they
    // go out of scope.
    browse_ = nullptr;
}

TEST_F(ShareServicesTest, StoredTokensWhoseUserAnswerDoesNotParseStayStored) {
    storeTokens(kShareFacebook, "keep-fb", "", "");
    // The stored Facebook token goes straight to "/me" on opening, and "/me" is scripted to answer
    // with a page that does not parse.
    fakes_.facebook.script("/me", {200, "<html>Service Unavailable</html>", "text/html"});
    open();
    ASSERT_TRUE(waitForAlert());
    EXPECT_EQ(lastAlertText(), AppText("LoginError"));
    // The unreadable user answer ends as the login error, but the stored token stays for a later
    // try.
    EXPECT_EQ(profileValue(kShareFacebook, kAccessTokenSuffix), "keep-fb");
    EXPECT_FALSE(controller().getAlreadyLogin());
    EXPECT_TRUE(sheet().spinner()->isHidden());
    EXPECT_TRUE(sheet().loginButton()->isEnabled());
    EXPECT_EQ(sheet().loginButton()->text(), AppText("Login"));
}

// Twitter's callback written with its host in capitals: the desktop hands the answer over with the
// host in lower case, and it is still the answer.
TEST_F(ShareServicesTest, TwittersAnswerIsTakenWhateverTheCaseOfTheCallbacksHost) {
    // A separate Twitter fake whose callback host is written as "Twitter". The services file holds
    // only Facebook's section and this fake's.
    nvfake::twitter::TwitterFake twitter("fb" + nvfake::facebook::kAppId + "://Twitter");
    useServicesFile(fakes_.facebook.servicesSection() + twitter.servicesSection());
    openOn(kShareTwitter);
    sheet().loginButton()->click();
    ASSERT_TRUE(waitForLogin()) << lastAlertText().toStdString() << " pages not followed: " << deadPages_;
    EXPECT_EQ(sheet().userNameField()->text(), AppText("Logged").arg(QString::fromStdString(twitter.userName)));
    EXPECT_EQ(twitter.signIns(), 1u);
    // This fake is not one of fakes_, so TearDown would not check it. Its problems are reported
    // here.
    for (const std::string& problem : twitter.problems()) ADD_FAILURE() << "a real server would refuse: " << problem;
}

}  // namespace

// Runs every test on the offscreen widget platform.
int main(int argc, char** argv) { return lumelle::test::RunOffscreenWidgetTests(argc, argv); }
