/*
 * Signs the user in to three share services and uploads images there, keeping one SNSInfo record
 * per service, indexed by service number. Every request goes through startRequest, which binds its
 * delegate to the service, the request type and a serial. dropRequest moves the serial on, so
 * isCurrent turns away results of replaced requests. Results are deferred to onOk and onError,
 * which chain the sign-in: sign-in page, then the callback arriving through the notification hub,
 * then the token exchange, then the user's information, then "SETLOGIN". Tokens persist in the
 * application profile, and doSignout clears them along with the cookies of the service's hosts.
 */
#include "app/upload_controller.h"

#include "app/app_texts.h"
#include "app/notification_hub.h"
#include "app/share_sheet.h"
#include "engine/profile.h"
#include "http/http_cookie_jar.h"
#include "netvault/nv_service_config.h"
#include "netvault/nv_service_util.h"
#include "platform/log.h"

#include <QDesktopServices>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>

namespace {

// Indexed by ShareServiceIndex, so the order must stay Facebook, Flickr, Twitter; the first field
// is the prefix of the profile keys.
constexpr ShareService kServices[kShareServiceCount] = {
    {"FaceBook", NVWebTypeFacebook, "Facebook"},
    {"Flickr", NVWebTypeFlickr, "Flickr"},
    {"Twitter", NVWebTypeTwitter, "Twitter"},
};

// Twitter's dated title, in the user's local time.
constexpr char kTitleDateFormat[] = "MM/dd HH:mm:ss";

bool validService(int service) { return service >= 0 && service < kShareServiceCount; }

// A value missing from the profile reads as an empty string, so an engine made from it carries no
// token.
std::string stored(int service, const char* suffix) {
    return loadAppProfile(ShareProfileKey(service, suffix)).value_or(std::string());
}

// The host of "host" or "host:port", lower case.
std::string hostOnly(std::string_view entry) {
    // Cuts at the last colon, so "Upload.Host:8080" becomes "upload.host"; an entry without a
    // colon is kept whole before lowering.
    std::string host(entry.substr(0, entry.rfind(':') == std::string_view::npos ? entry.size() : entry.rfind(':')));
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return host;
}

// Whether a cookie of `domain` goes to `host`, or belongs to a host under it.
bool cookieOfHost(std::string_view domain, std::string_view host) {
    // A leading dot is dropped, so the cookie domain ".a.b" is compared as "a.b".
    if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
    auto under = [](std::string_view inner, std::string_view outer) {
        // True only on a dot boundary: "x.a.b" is under "a.b", but "xa.b" is not, and equal
        // strings are not either, since the size must be strictly larger.
        return inner.size() > outer.size() && inner.ends_with(outer) && inner[inner.size() - outer.size() - 1] == '.';
    };
    // Matches both ways: a cookie of a parent domain of the host, and a cookie of a host below it.
    return domain == host || under(host, domain) || under(domain, host);
}

}  // namespace

// An out-of-range index falls back to entry 0, so ShareServiceAt(7) yields Facebook rather than
// reading past the table.
const ShareService& ShareServiceAt(int service) { return kServices[validService(service) ? service : 0]; }

// For example, service 1 with "_UserId" gives "Flickr_UserId"; an invalid service gets Facebook's
// key.
std::string ShareProfileKey(int service, const char* suffix) { return std::string(ShareServiceAt(service).name) + suffix; }

std::optional<std::int32_t> UploadPercent(std::int64_t sent, std::int64_t total) {
    // With no usable total nothing is returned, so onProgress posts no progress notice.
    if (total <= 0) return std::nullopt;
    // sent * 100 stays far inside 64 bits for any body a file system holds.
    const std::int64_t percent = std::clamp<std::int64_t>(sent, 0, total) * 100 / total;
    return std::int32_t(percent);
}

bool IsUnreadableFileError(const ErrorPtr& error) {
    // The connection failure of a request whose file part the HTTP client could not read whole.
    return error && error->code == NVConnectionFailureErrorCode && error->underlying &&
           error->underlying->domain == HttpRequestErrorDomain && error->underlying->code == HttpFileManagementError;
}

QString AddressForLog(const QUrl& url) {
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

UploadController::UploadController(QObject* parent)
    : QObject(parent),
      title_(AppText("IDS_UNTITLEDNAME")),
      openBrowser_([](const QUrl& url) { return QDesktopServices::openUrl(url); }),
      clock_([] { return QDateTime::currentDateTime(); }) {
    // Only the "OauthCallback" notice is acted on; the connection is kept so the destructor can
    // end it.
    hubConnection_ = connect(&NotificationHub::instance(), &NotificationHub::posted, this,
                             [this](const QString& name, const QVariant& object) {
                                 if (name == kOauthCallbackNotification) oauthCallback(object);
                             });
}

UploadController::~UploadController() {
    // Disconnected first, so a notice posted while the controller is being torn down no longer
    // reaches oauthCallback.
    disconnect(hubConnection_);
    // Requests in flight go with their records and report nothing.
}

void UploadController::setShareWindowController(ShareWindowController* sheet) { shareWindowController_ = sheet; }

QString UploadController::getUserName() const {
    // Reads the current service's record; it is empty until a user-information answer carried a
    // display name.
    return QString::fromStdString(snsInfo_[std::size_t(host_)].userName);
}

std::string UploadController::callbackPrefix(int service) {
    // An invalid service gives an empty prefix, which makes oauthCallback ignore every answer.
    return validService(service) ? NVServiceLogin(ShareServiceAt(service).webType).responseUrl : std::string();
}

void UploadController::post(const char* name, const QVariant& object) {
    // shareWindowController_ is a QPointer, so a sheet that was destroyed counts as none and
    // nothing is posted.
    if (shareWindowController_) NotificationHub::instance().post(name, object);
}

void UploadController::failLogin(int service, SignInFailure cause) {
    LumelleLog("share: signing in to %s did not succeed (cause %d)", ShareServiceAt(service).name, int(cause));
    post(kSetLoginNotification, QVariant::fromValue(SetLoginInfo{false, cause}));
}

SignInFailure UploadController::startFailure(int service) const {
    const auto services = NVServices();
    // NotConfigured as soon as the services file lacks anything the service needs; otherwise the
    // generic Failed.
    return NVMissingSignInSettings(*services, ShareServiceAt(service).webType).empty() ? SignInFailure::Failed
                                                                                      : SignInFailure::NotConfigured;
}

void UploadController::showSignInPage(const QUrl& url) {
    // Without a sheet, a page that cannot be opened still ends in "SETLOGIN" through
    // openSignInPage.
    if (shareWindowController_) shareWindowController_->authorizeController()->loadURL(url);
    else openSignInPage(url);
}

// ---- Service state.

void UploadController::switchHost(int index) {
    // An invalid index keeps the current service, but that service's request in flight is still
    // dropped.
    if (index != host_ && validService(index)) host_ = index;
    dropRequest(host_);
    SNSInfo& info = snsInfo_[std::size_t(host_)];
    // A signed-in service keeps its engine; any other gets a new engine from the stored tokens on
    // every switch.
    if (info.engine && info.bAlreadyLogin) return;
    makeEngine(host_);
    // Either token is enough to try; Facebook stores no secret, so its access token alone decides.
    if (!info.engine->loginInfo()->accessToken.empty() || !info.engine->loginInfo()->tokenSecret.empty()) {
        getUserInfo(host_);
    }
}

void UploadController::makeEngine(int service) {
    SNSInfo& info = snsInfo_[std::size_t(service)];
    NVLogin login = NVServiceLogin(ShareServiceAt(service).webType);
    login.accessToken = stored(service, kAccessTokenSuffix);
    // Facebook's engine gets no token secret; any secret stored under its key is ignored.
    if (service != kShareFacebook) login.tokenSecret = stored(service, kTokenSecretSuffix);
    info.userId = stored(service, kUserIdSuffix);
    info.engine = NVEngine::engineWithWebType(ShareServiceAt(service).webType, login);
}

void UploadController::dropRequest(int service) {
    SNSInfo& info = snsInfo_[std::size_t(service)];
    // Without its delegate a session reports nothing; releasing it stops its connection. A result
    // it reported that is still on its way to onOk or onError no longer counts.
    info.delegate.reset();
    // Releasing the session last, after its delegate, means a stop it causes reports to nobody.
    info.request.reset();
    // nextSerial_ is shared by all services, so no serial is ever reused by any record.
    info.serial = ++nextSerial_;
}

// Any earlier request of the service is dropped first; the type is recorded even when the session
// is null and false is returned.
bool UploadController::startRequest(int service, std::int32_t type, std::shared_ptr<NVRequestSession> session) {
    SNSInfo& info = snsInfo_[std::size_t(service)];
    dropRequest(service);
    info.requestType = type;
    if (!session) return false;
    // Captured after dropRequest, so this request owns the fresh serial and any older result fails
    // isCurrent.
    const std::uint64_t serial = info.serial;
    auto delegate = std::make_shared<NVEngineDelegate>();
    // Results are handled once the framework's callback has returned, so that handling may drop
    // or replace the request that reported.
    delegate->didRequestSucceedWithObj = [this, service, type, serial](const NVObject& result) {
        QTimer::singleShot(0, this, [this, service, type, serial, result] { onOk(service, type, serial, result); });
    };
    delegate->didRequestFailedWithError = [this, service, type, serial](const ErrorPtr& error) {
        QTimer::singleShot(0, this, [this, service, type, serial, error] { onError(service, type, serial, error); });
    };
    delegate->didRequestRecievedBytes = [this, service, type, serial](std::int64_t sent, std::int64_t total) {
        // Progress is handled at once, not deferred, since it neither drops nor replaces the
        // request; onProgress still checks the serial.
        onProgress(service, type, serial, sent, total);
    };
    session->setDelegate(delegate);
    info.request = std::move(session);
    info.delegate = std::move(delegate);
    if (info.request->start()) return true;
    LumelleLog("share: request type %d of %s did not start", int(type), ShareServiceAt(service).name);
    // A request that did not start is dropped again, which releases its session and delegate and
    // retires its serial.
    dropRequest(service);
    return false;
}

// ---- Sign-in.

void UploadController::doAuthorize() {
    SNSInfo& info = snsInfo_[std::size_t(host_)];
    if (!info.engine) return;
    // Without its keys and hosts a service can only fail; the user learns which are missing.
    if (startFailure(host_) == SignInFailure::NotConfigured) {
        dropRequest(host_);
        return failLogin(host_, SignInFailure::NotConfigured);
    }
    // Facebook's page address is built by the engine without a request, so only an older request
    // is dropped here.
    if (host_ == kShareFacebook) {
        dropRequest(host_);
        const std::optional<std::string> page = info.engine->directGetRequestUrl();
        if (!page) return failLogin(host_, startFailure(host_));
        showSignInPage(QUrl(QString::fromStdString(*page)));
        return;
    }
    // The other services first ask their server for the page; the answer comes back through onOk
    // as NVRequestGetRequestUrl.
    if (!startRequest(host_, NVRequestGetRequestUrl, info.engine->getRequestUrl())) failLogin(host_, startFailure(host_));
}

bool UploadController::openSignInPage(const QUrl& url) {
    LumelleLog("share: opening the sign-in page %s", qPrintable(AddressForLog(url)));
    // An invalid address ends in Failed; a valid one ends in NoBrowser when there is no opener or
    // the opener returns false.
    if (url.isValid() && openBrowser_ && openBrowser_(url)) return true;
    LumelleLog("%s", "share: the sign-in page could not be opened");
    failLogin(host_, url.isValid() ? SignInFailure::NoBrowser : SignInFailure::Failed);
    return false;
}

bool UploadController::checkUrl(const QString& url) const {
    const auto& engine = snsInfo_[std::size_t(host_)].engine;
    return engine && engine->checkUrl(url.toStdString()) == NVCheckUrlAnswer;
}

std::optional<SignInFailure> UploadController::answerRefusal(const QString& url) const {
    const auto& engine = snsInfo_[std::size_t(host_)].engine;
    // Only answers the engine classifies as an error are looked at; anything else, or no engine,
    // is not a refusal.
    if (!engine || engine->checkUrl(url.toStdString()) != NVCheckUrlError) return std::nullopt;
    // OAuth 2 names the error in the query or the fragment; an OAuth 1.0a refusal carries none.
    const QUrl answer(url);
    QString error = QUrlQuery(answer.query()).queryItemValue("error");
    if (error.isEmpty()) error = QUrlQuery(answer.fragment()).queryItemValue("error");
    // For example, "?error=access_denied" gives Declined, "#error=server_error" gives Refused, and
    // no error item at all gives Declined.
    return error.isEmpty() || error == "access_denied" ? SignInFailure::Declined : SignInFailure::Refused;
}

void UploadController::oauthCallback(const QVariant& object) {
    const QUrl url = object.toUrl();
    if (!url.isValid()) return;
    const std::string text = url.toString(QUrl::FullyEncoded).toStdString();
    // Answers of the service signing in only: at its callback address, matched as its engine
    // matches them (the desktop may hand the scheme and host over in another case).
    const std::string callback = callbackPrefix(host_);
    // Compared against the current service's callback only, so an answer for another service is
    // dropped.
    if (callback.empty() || !nvutil::isResponseAddress(text, callback)) return;
    AuthorizeWindowController* authorize = shareWindowController_ ? shareWindowController_->authorizeController() : nullptr;
    // A refusal ends the wait with its message; once nothing waits, there is nothing to end.
    if (const auto refusal = answerRefusal(QString::fromStdString(text))) {
        if (authorize && authorize->isWaiting()) failLogin(host_, *refusal);
        return;
    }
    // An answer that is neither a refusal nor a sign-in answer is ignored.
    if (!checkUrl(QString::fromStdString(text))) return;
    // The answer ends the authorize sheet waiting for it, which then asks for the tokens.
    if (authorize && authorize->isWaiting()) return authorize->answerArrived(QString::fromStdString(text));
    // Twitter's answer counts only while its sheet waits; Facebook's and Flickr's also when the
    // user finished in the browser after leaving the sheet.
    if (host_ == kShareTwitter) return;
    doGetAccessToken(QString::fromStdString(text));
}

void UploadController::doGetAccessToken(const QString& answer) {
    SNSInfo& info = snsInfo_[std::size_t(host_)];
    if (!info.engine) return;
    // The token answer arrives in onOk as NVRequestAccessToken.
    if (!startRequest(host_, NVRequestAccessToken, info.engine->getAccessTokenWithResponse(answer.toStdString()))) {
        failLogin(host_, startFailure(host_));
    }
}

void UploadController::getUserInfo(int service) {
    SNSInfo& info = snsInfo_[std::size_t(service)];
    dropRequest(service);
    // The type is set before the checks below, so requestType reads as user information even when
    // it failed.
    info.requestType = NVRequestUserInfo;
    if (!info.engine) return failLogin(service, SignInFailure::Failed);
    std::optional<std::string> userId;
    // An empty stored id is passed as no id at all.
    if (!info.userId.empty()) userId = info.userId;
    // Facebook asks for the signed-in user; Flickr and Twitter need the id.
    if (!userId && service != kShareFacebook) {
        LumelleLog("share: %s has no user id to ask for", ShareServiceAt(service).name);
        return failLogin(service, SignInFailure::Failed);
    }
    if (!startRequest(service, NVRequestUserInfo, info.engine->getUserInfoWithUserId(userId))) {
        return failLogin(service, startFailure(service));
    }
    // "STARTLOGIN" is posted only once the request has actually started.
    post(kStartLoginNotification);
}

void UploadController::storeLogin(int service, const NVLogin& login) {
    SNSInfo& info = snsInfo_[std::size_t(service)];
    // A new id replaces the stored one; an empty id keeps it, and the loop below writes
    // info.userId back.
    if (!login.userId.empty()) info.userId = login.userId;
    // Values the answer lacks keep what is stored.
    using Entry = std::pair<const char*, const std::string*>;
    for (const auto& [suffix, value] : {Entry{kAccessTokenSuffix, &login.accessToken},
                                        Entry{kTokenSecretSuffix, &login.tokenSecret},
                                        Entry{kUserIdSuffix, &info.userId}}) {
        // Skipping empty values leaves the profile's previous entry in place, so a partial answer
        // never erases a token.
        if (value->empty()) continue;
        const ProfileStatus status = saveAppProfile(ShareProfileKey(service, suffix), *value);
        if (!status.ok) LumelleLog("share: the profile could not be written: %s", status.error.c_str());
    }
}

void UploadController::doSignout() {
    const int service = host_;
    dropRequest(service);
    SNSInfo& info = snsInfo_[std::size_t(service)];
    info.bAlreadyLogin = false;
    for (const char* suffix : {kAccessTokenSuffix, kTokenSecretSuffix, kUserIdSuffix}) {
        // Empty strings are written over all three values; the profile status is not checked here.
        saveAppProfile(ShareProfileKey(service, suffix), std::string());
    }
    info.userName.clear();
    forgetCookies(service);
    // A fresh engine without tokens, ready for the next sign-in.
    makeEngine(service);
}

void UploadController::forgetCookies(int service) {
    const auto services = NVServices();
    const NVServiceConfig& config = services->forWebType(ShareServiceAt(service).webType);
    std::vector<std::string> hosts;
    // Every host the services file names for the service counts; empty entries are skipped.
    for (const std::string* entry : {&config.webHost, &config.graphHost, &config.graphVideoHost, &config.apiHost,
                                     &config.uploadHost, &config.videoHost}) {
        if (!entry->empty()) hosts.push_back(hostOnly(*entry));
    }
    HttpCookieJar& jar = HttpCookieJar::shared();
    for (const HttpCookie& cookie : jar.allCookies()) {
        // A cookie is deleted when it matches any of these hosts under cookieOfHost.
        if (std::any_of(hosts.begin(), hosts.end(), [&](const std::string& host) { return cookieOfHost(cookie.domain, host); })) {
            jar.deleteCookie(cookie);
        }
    }
}

// ---- Upload.

bool UploadController::doUpload(const QString& path) { return doUpload(path, 0, 0); }

bool UploadController::doUpload(const QString& path, int current, int total) {
    SNSInfo& info = snsInfo_[std::size_t(host_)];
    // The current service's request is dropped before the checks, so even a rejected upload stops
    // whatever was in flight.
    dropRequest(host_);
    info.requestType = NVRequestUploadMedia;
    // Returns false without posting "DOUPLOADNEXT"; the caller learns of it only from the result.
    if (!info.engine || path.isEmpty()) return false;
    auto photo = std::make_shared<NVPhotoInfo>();
    photo->objUrl = path.toStdString();
    QString title = title_;
    // Facebook and Twitter take the description as title when there is one; Flickr always keeps
    // title_.
    if ((host_ == kShareFacebook || host_ == kShareTwitter) && !description_.isEmpty()) title = description_;
    if (host_ == kShareTwitter) {
        // With the title "Untitled", no description, current 2 and total 5, Twitter gets "Untitled
        // 2/5"; with no total and no description, the local time in kTitleDateFormat is appended.
        if (total > 0) title = QStringLiteral("%1 %2/%3").arg(title).arg(current).arg(total);
        else if (description_.isEmpty()) title += ' ' + clock_().toString(kTitleDateFormat);
    }
    photo->photoTitle = title.toStdString();
    photo->photoDesc = description_.toStdString();
    return startRequest(host_, NVRequestUploadMedia, info.engine->uploadMedia(std::move(photo)));
}

void UploadController::doUploadCancel() {
    SNSInfo& info = snsInfo_[std::size_t(host_)];
    // Only an upload in flight can be cancelled; stopping and then dropping it means no result is
    // reported.
    if (info.requestType != NVRequestUploadMedia || !info.request) return;
    info.request->stop();
    dropRequest(host_);
}

// ---- Results.

void UploadController::onOk(int service, std::int32_t type, std::uint64_t serial, const NVObject& result) {
    if (!isCurrent(service, serial)) return;  // a newer request replaced this one
    // Dropped before handling, so the handler below may start the next request of the same
    // service.
    dropRequest(service);
    SNSInfo& info = snsInfo_[std::size_t(service)];
    switch (type) {
    case NVRequestGetRequestUrl: {
        const std::string* page = std::any_cast<std::string>(&result);
        // A result that is not a non-empty string ends the sign-in as Failed.
        if (!page || page->empty()) return failLogin(service, SignInFailure::Failed);
        showSignInPage(QUrl(QString::fromStdString(*page)));
        return;
    }
    case NVRequestAccessToken: {
        const NVLogin* login = nullptr;
        // The token answer is accepted both as a shared pointer and as a plain NVLogin; any other
        // type ends in Failed.
        if (const auto* shared = std::any_cast<std::shared_ptr<NVLogin>>(&result)) login = shared->get();
        else login = std::any_cast<NVLogin>(&result);
        if (!login || login->accessToken.empty()) {
            LumelleLog("share: %s answered the token exchange without a token", ShareServiceAt(service).name);
            return failLogin(service, SignInFailure::Failed);
        }
        // Flickr and Twitter ask for their user by id: without one the sign-in cannot finish.
        if (service != kShareFacebook && login->userId.empty() && info.userId.empty()) {
            LumelleLog("share: %s answered the token exchange without a user id", ShareServiceAt(service).name);
            return failLogin(service, SignInFailure::Failed);
        }
        storeLogin(service, *login);
        // The tokens are stored before the user-information request, so they remain even if that
        // request fails.
        getUserInfo(service);
        return;
    }
    case NVRequestUserInfo: {
        const auto* user = std::any_cast<std::shared_ptr<NVUserInfo>>(&result);
        if (!user || !*user) return failLogin(service, SignInFailure::Failed);
        // An empty display name keeps the name already known.
        if (!(*user)->dispName.empty()) info.userName = (*user)->dispName;
        info.bAlreadyLogin = true;
        postLogin(true);
        return;
    }
    // Success is posted with errCode 0; results of unknown types are dropped silently.
    case NVRequestUploadMedia: postUploadNext(true); return;
    default: return;
    }
}

void UploadController::onError(int service, std::int32_t type, std::uint64_t serial, const ErrorPtr& error) {
    if (!isCurrent(service, serial)) return;
    dropRequest(service);
    // The code only: a message may hold the service's whole answer, tokens included.
    LumelleLog("share: request type %d of %s failed with code %d", int(type), ShareServiceAt(service).name,
               error ? error->code : 0);
    // An upload failure is always reported, flagged unreadable when the HTTP client could not read
    // the file.
    if (type == NVRequestUploadMedia) return postUploadNext(false, IsUnreadableFileError(error));
    if (type != NVRequestGetRequestUrl && type != NVRequestAccessToken && type != NVRequestUserInfo) return;
    // Each framework cause maps to the sign-in failure the user is shown.
    switch (NVFailureCauseOf(error)) {
    case NVFailureCause::Unreachable: return failLogin(service, SignInFailure::Unreachable);
    case NVFailureCause::Refused: return failLogin(service, SignInFailure::Refused);
    case NVFailureCause::Other: return failLogin(service, SignInFailure::Failed);
    }
}

void UploadController::onProgress(int service, std::int32_t type, std::uint64_t serial, std::int64_t sent,
                                  std::int64_t total) {
    // Only progress of the current upload request is posted, as a percentage from UploadPercent.
    if (type != NVRequestUploadMedia || !isCurrent(service, serial)) return;
    if (const auto percent = UploadPercent(sent, total)) {
        post(kShowProgressNotification, QVariant::fromValue(ProgressInfo{*percent}));
    }
}
