// The upload controller keeps the sign-in state of the three services the share sheet offers
// (0 Facebook, 1 Flickr, 2 Twitter) and drives the web framework for them: the sign-in page (in
// the user's browser), the token exchange, the signed-in user's name, one upload at a time and
// its progress. Tokens and user ids live in the application profile under "<service>_AcessToken",
// "<service>_TokenSecret" and "<service>_UserId".
//
// It reports to the share sheet only through four notices of the notification hub, posted while a
// sheet is set:
//   "STARTLOGIN"   (no object)       the user-information request has started;
//   "SETLOGIN"     (SetLoginInfo)    sign-in ended, isSuccessed tells how;
//   "DOUPLOADNEXT" (NextUploadInfo)  one upload ended, isSuccessed tells how (and whether its
//                                    file could not be read);
//   "SHOWPROGRESS" (ProgressInfo)    the running upload's bytes sent, in percent.
// Every step of sign-in that fails (no sign-in page, a request that does not start, a failed or
// empty answer) ends in "SETLOGIN" NO with its cause, and the stored tokens stay as they were.
//
// Each request is bound to the service and request type it was started for; its results are
// handled on the main thread, after the framework's callback has returned, and dropped when a
// newer request of that service has replaced it. Everything runs on the main thread.
#pragma once

#include "netvault/nv_engine.h"

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ShareWindowController;

inline constexpr char kStartLoginNotification[] = "STARTLOGIN";
inline constexpr char kSetLoginNotification[] = "SETLOGIN";
inline constexpr char kDoUploadNextNotification[] = "DOUPLOADNEXT";
inline constexpr char kShowProgressNotification[] = "SHOWPROGRESS";

// Why a sign-in did not succeed.
enum class SignInFailure : int {
    None = 0,       // it succeeded
    Failed,         // no finer cause: an answer that does not read, a step that did not start
    NotConfigured,  // the services file lacks the service's keys or hosts
    Unreachable,    // the service's host could not be reached
    Refused,        // the service answered with a refusal
    Declined,       // the user declined on the service's sign-in page
    NoBrowser,      // the sign-in page could not be opened in the browser
};

struct SetLoginInfo {
    bool isSuccessed = false;
    SignInFailure failure = SignInFailure::None;  // why it did not succeed
};
struct NextUploadInfo {
    bool isSuccessed = false;
    std::int32_t errCode = 0;
    bool fileUnreadable = false;  // failed because the file could not be read whole: nothing was sent
};
struct ProgressInfo {
    std::int32_t progressValue = 0;  // percent
};
Q_DECLARE_METATYPE(SetLoginInfo)
Q_DECLARE_METATYPE(NextUploadInfo)
Q_DECLARE_METATYPE(ProgressInfo)

enum ShareServiceIndex : int { kShareFacebook = 0, kShareFlickr = 1, kShareTwitter = 2, kShareServiceCount = 3 };

// The service table: the name in profile keys, the framework's web type and the text key of the
// name a user reads, by service index.
struct ShareService {
    const char* name;
    std::int32_t webType;
    const char* textKey;
};
const ShareService& ShareServiceAt(int service);

// The profile key of a service's value ("FaceBook" + "_AcessToken").
inline constexpr char kAccessTokenSuffix[] = "_AcessToken";
inline constexpr char kTokenSecretSuffix[] = "_TokenSecret";
inline constexpr char kUserIdSuffix[] = "_UserId";
std::string ShareProfileKey(int service, const char* suffix);

// `sent` of `total` bytes in whole percent (truncated, 0..100); nothing for a total of 0 or less.
std::optional<std::int32_t> UploadPercent(std::int64_t sent, std::int64_t total);

// Whether an upload's failure is its file's: it could not be opened, or ended early.
bool IsUnreadableFileError(const ErrorPtr& error);

// The address with its query and fragment taken away, for the log: a sign-in address carries
// tokens there.
QString AddressForLog(const QUrl& url);

class UploadController : public QObject {
    Q_OBJECT
public:
    using BrowserOpener = std::function<bool(const QUrl&)>;
    using Clock = std::function<QDateTime()>;

    // Untitled, on Facebook, observing "OauthCallback".
    explicit UploadController(QObject* parent = nullptr);
    ~UploadController() override;

    // The sheet notices are posted for (none: nothing is posted) and whose authorize sheet
    // carries Twitter's sign-in. Not owned.
    void setShareWindowController(ShareWindowController* sheet);

    // How a sign-in page is shown (default: the desktop's browser) and the clock of Twitter's
    // dated titles (default: now, local time). The services' keys, callbacks and hosts are those
    // of the services file in force (netvault/nv_service_config.h).
    void setBrowserOpener(BrowserOpener opener) { openBrowser_ = std::move(opener); }
    void setClock(Clock clock) { clock_ = std::move(clock); }

    // Makes `index` (0..2) the current service (another value keeps the current one), drops its
    // request in flight and, unless it is signed in, makes its engine from the stored tokens and
    // asks for the user's information when there are any.
    void switchHost(int index);
    int host() const { return host_; }
    bool getAlreadyLogin() const { return snsInfo_[std::size_t(host_)].bAlreadyLogin; }
    QString getUserName() const;
    QString title() const { return title_; }
    void setDescription(const QString& description) { description_ = description; }

    // Sign-in of the current service: its page goes to the authorize sheet, which opens it in
    // the browser and waits there for the answer ("SETLOGIN" NotConfigured at once when the
    // services file lacks what the service needs).
    void doAuthorize();
    // Whether `url` is the current service's sign-in answer.
    bool checkUrl(const QString& url) const;
    // When `url` is the current service's answer to this sign-in carrying an error: Declined when
    // the user said no on the service's page, Refused for any other error.
    std::optional<SignInFailure> answerRefusal(const QString& url) const;
    // Opens a sign-in page in the browser; "SETLOGIN" NO (NoBrowser) when it cannot.
    bool openSignInPage(const QUrl& url);
    void doGetAccessToken(const QString& answer);
    void doGetUserInfo() { getUserInfo(host_); }
    // Signs the current service out: its stored values, its engine's tokens, its user and the
    // cookies of its hosts are forgotten.
    void doSignout();

    // Starts the upload of the image file at `path`; false when it did not start. The numbered
    // form titles Twitter uploads "title n/count".
    bool doUpload(const QString& path);
    bool doUpload(const QString& path, int current, int total);
    // Stops the current service's upload in flight; it reports nothing.
    void doUploadCancel();

    // State, for the sheet and tests.
    const std::shared_ptr<NVEngine>& engine(int service) const { return snsInfo_[std::size_t(service)].engine; }
    bool hasRequest(int service) const { return snsInfo_[std::size_t(service)].request != nullptr; }
    std::int32_t requestType(int service) const { return snsInfo_[std::size_t(service)].requestType; }
    const std::string& userId(int service) const { return snsInfo_[std::size_t(service)].userId; }
    // The callback address that answers of the service come back to (empty: none configured).
    static std::string callbackPrefix(int service);

private:
    struct SNSInfo {
        std::shared_ptr<NVEngine> engine;
        std::shared_ptr<NVRequestSession> request;
        std::shared_ptr<NVEngineDelegate> delegate;  // the request's; dropping it silences the request
        std::int32_t requestType = -1;
        std::uint64_t serial = 0;  // of the request in flight; a new one when it is dropped
        std::string userId;
        std::string userName;
        bool bAlreadyLogin = false;
    };

    void oauthCallback(const QVariant& object);
    void makeEngine(int service);
    void dropRequest(int service);
    bool startRequest(int service, std::int32_t type, std::shared_ptr<NVRequestSession> session);
    void getUserInfo(int service);
    void onOk(int service, std::int32_t type, std::uint64_t serial, const NVObject& result);
    void onError(int service, std::int32_t type, std::uint64_t serial, const ErrorPtr& error);
    void onProgress(int service, std::int32_t type, std::uint64_t serial, std::int64_t sent, std::int64_t total);
    void storeLogin(int service, const NVLogin& login);
    static void forgetCookies(int service);
    bool isCurrent(int service, std::uint64_t serial) const { return snsInfo_[std::size_t(service)].serial == serial; }

    // "SETLOGIN" NO, saying why.
    void failLogin(int service, SignInFailure cause);
    // A sign-in step of `service` did not start: its settings are missing, or something else.
    SignInFailure startFailure(int service) const;
    // The sign-in page goes to the authorize sheet (to the browser directly without a sheet).
    void showSignInPage(const QUrl& url);

    void post(const char* name, const QVariant& object = {});
    void postLogin(bool ok) { post(kSetLoginNotification, QVariant::fromValue(SetLoginInfo{ok})); }
    void postUploadNext(bool ok, bool fileUnreadable = false) {
        post(kDoUploadNextNotification, QVariant::fromValue(NextUploadInfo{ok, 0, fileUnreadable}));
    }

    int host_ = kShareFacebook;
    std::array<SNSInfo, kShareServiceCount> snsInfo_;
    QString title_;
    QString description_;
    QPointer<ShareWindowController> shareWindowController_;
    BrowserOpener openBrowser_;
    Clock clock_;
    std::uint64_t nextSerial_ = 0;
    QMetaObject::Connection hubConnection_;
};
