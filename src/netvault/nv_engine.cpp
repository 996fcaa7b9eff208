/*
 * Links each engine with the request sessions it hands out and turns a failure into a cause the
 * user can be told. sessionWithWebType picks the service's session class from the service table,
 * and the engine's factory methods pass it a shared login and the request information. start()
 * asks the subclass to build its HTTP request and then sends it. The request reports back through
 * the NVRequestDelegate overrides, which parse the answer with parseAnswer and forward the result
 * or the error to the weakly held delegate. NVFailureCauseOf walks an error's chain of underlying
 * errors to sort it.
 */
#include "netvault/nv_engine.h"

#include "http/http_errors.h"
#include "netvault/nv_service_util.h"
#include "netvault/nv_services.h"
#include "netvault/qk_json.h"
#include "netvault/xml_mapper.h"
#include "platform/log.h"

#include <cerrno>

// ---------------------------------------------------------------- sessions

std::shared_ptr<NVRequestSession> NVRequestSession::sessionWithWebType(std::int32_t webType, std::int32_t requestType,
                                                                        NVObject requestInfo) {
    // Web types above 3 are turned away before the service table is read, and so is any request
    // type the service does not offer.
    if (webType > NVWebTypeYoutube || !NVServiceOffers(webType, requestType)) return nullptr;
    const auto& make = NVServiceClassesFor(webType).sessionWithRequestType;
    if (!make) return nullptr;
    auto session = make(requestType);
    // The request information is set only on a session that was made, so a null session carries
    // nothing.
    if (session) session->setRequestInfo(std::move(requestInfo));
    return session;
}

NVRequestSession::~NVRequestSession() {
    if (httpRequest_) {
        // The delegate is cleared before stop(), so the request cannot call back into a session
        // that is already being destroyed.
        httpRequest_->setDelegate({});
        httpRequest_->stop();
    }
    LumelleLog("%s", "NVRequestSession dealloc");
}

bool NVRequestSession::start() {
    if (!prepareStart()) return false;
    // A subclass whose prepareStart succeeds but builds no request still gets true here, although
    // nothing is sent.
    if (httpRequest_) httpRequest_->start();
    return true;
}

void NVRequestSession::stop() {
    // The flag is set before the request stops, so a paged session that checks isStopped() on a
    // later turn sends no more pages.
    stopped_ = true;
    if (httpRequest_) httpRequest_->stop();
}

ErrorPtr NVRequestSession::errorWithCode(int code, std::string message, ErrorPtr underlying) {
    std::string domain = message;
    // The message is used twice, as the domain and as the message, which keeps the rule that an
    // error's domain is its message.
    return ErrorRecord::make(std::move(domain), code, std::move(message), std::move(underlying));
}

void NVRequestSession::makeHttpRequest(NVHttpParams params, std::string httpMethod, NVOrderedParams headerFields,
                                       std::int32_t postDataType, std::string url) {
    // The session hands itself over as a weak pointer, so the request does not keep it alive. This
    // needs the session to be owned by a shared_ptr.
    httpRequest_ = NVHttpRequest::getRequestWithParams(std::move(params), std::move(httpMethod), std::move(headerFields),
                                                       postDataType, weak_from_this(), std::move(url));
}

std::optional<JsonValue> NVRequestSession::parseJsonAnswer(const std::string& body, ErrorPtr* error) {
    QKJSON json;
    ErrorPtr cause;
    auto value = json.objectWithString(body, &cause);
    // The error's domain and message are NVJsonDataError, and the parser's own error is kept
    // underneath it as the underlying cause.
    if (!value && error) *error = errorWithCode(NVErrorUnparseable, NVJsonDataError, cause);
    return value;
}

std::optional<JsonValue> NVRequestSession::parseXmlAnswer(const std::string& body, ErrorPtr* error) {
    auto value = XMLMapper::dictionaryMappedFromXMLData(body);
    // The XML mapper gives no cause, so this error has no underlying error.
    if (!value && error) *error = errorWithCode(NVErrorUnparseable, NVXmlDataError);
    return value;
}

void NVRequestSession::reportSuccess(const NVObject& result) {
    // If the delegate is gone or lacks the callback, the result is dropped without a word.
    if (auto d = delegate_.lock(); d && d->didRequestSucceedWithObj) d->didRequestSucceedWithObj(result);
}

void NVRequestSession::reportFailure(const ErrorPtr& error) {
    if (auto d = delegate_.lock(); d && d->didRequestFailedWithError) d->didRequestFailedWithError(error);
}

void NVRequestSession::requestDidReceiveRawData(NVHttpRequest& request, const std::string& body) {
    // The reference keeps the session alive until both the parse step and the report have
    // finished.
    auto self = shared_from_this();  // a callback may let go of the session
    ParseOutcome outcome = parseAnswer(request, body);
    if (outcome.succeeded) return reportSuccess(outcome.result);
    // A failure always carries an error, so the caller can tell the user something.
    reportFailure(outcome.error ? outcome.error : errorWithCode(NVErrorUnparseable, unparseableAnswerMessage()));
}

void NVRequestSession::requestDidFailWithError(NVHttpRequest&, const ErrorPtr& error) {
    // A delegate callback may drop the last outside reference, and this reference keeps the
    // session alive through the report.
    auto self = shared_from_this();
    reportFailure(error);
}

void NVRequestSession::requestTotalBytesWritten(NVHttpRequest&, std::int64_t written, std::int64_t expected) {
    // Upload progress goes straight through without parsing: the bytes written so far and the
    // body's total size.
    if (auto d = delegate_.lock(); d && d->didRequestRecievedBytes) d->didRequestRecievedBytes(written, expected);
}

// ---------------------------------------------------------------- engines

std::shared_ptr<NVEngine> NVEngine::engineWithWebType(std::int32_t webType, const NVLogin& login) {
    // A service with no engine factory, or a factory that returns null, falls back to the plain
    // engine. The web type is still recorded on that engine.
    const auto& make = NVServiceClassesFor(webType).makeEngine;
    std::shared_ptr<NVEngine> engine = make ? make() : nullptr;
    if (!engine) engine = std::make_shared<NVEngine>();
    engine->setWebType(webType);
    engine->setLoginInfo(login);
    return engine;
}

NVEngine::~NVEngine() { LumelleLog("%s", "NVEngine dealloc"); }

std::shared_ptr<NVRequestSession> NVEngine::createSessionRequestType(std::int32_t requestType, NVObject requestInfo) {
    auto session = NVRequestSession::sessionWithWebType(webType_, requestType, std::move(requestInfo));
    if (session) {
        // The pointer is shared rather than copied, so a token that one session stores is seen by
        // the engine and by every later session.
        session->setLoginInfo(loginInfo_);
        // adoptSession runs after the login is set, so a subclass can rely on the login being
        // there.
        adoptSession(*session);
    }
    return session;
}

std::shared_ptr<NVRequestSession> NVEngine::getRequestUrl() { return createSessionRequestType(NVRequestGetRequestUrl, {}); }

std::shared_ptr<NVRequestSession> NVEngine::refreshToken() {
    if (webType_ != NVWebTypeYoutube) return nullptr;
    return createSessionRequestType(NVRequestRefreshToken, {});
}

std::shared_ptr<NVRequestSession> NVEngine::loginYoutube(const std::string& user, const std::string& password) {
    if (user.empty() || password.empty()) return nullptr;
    // Both fields are required. Either one empty gives no session at all instead of a session that
    // would fail in prepareStart.
    return createSessionRequestType(NVRequestLoginYoutube, NVDictionary{{"userid", user}, {"password", password}});
}

std::shared_ptr<NVRequestSession> NVEngine::getAccessTokenWithResponse(const std::string& redirectedUrl) {
    return createSessionRequestType(NVRequestAccessToken, redirectedUrl);
}

std::shared_ptr<NVRequestSession> NVEngine::getUserInfoWithUserId(std::optional<std::string> userId) {
    // With no id the information is an empty std::any. A service session reads that as "the
    // signed-in user".
    return createSessionRequestType(NVRequestUserInfo, userId ? NVObject(*userId) : NVObject());
}

std::shared_ptr<NVRequestSession> NVEngine::getAlbumsWithParams(std::optional<std::string> userId) {
    NVDictionary info;
    // A dictionary is always passed, even an empty one, because sessions cast the information to
    // NVDictionary and refuse anything else.
    if (userId) info["userid"] = *userId;
    return createSessionRequestType(NVRequestAlbums, info);
}

std::shared_ptr<NVRequestSession> NVEngine::uploadMedia(std::shared_ptr<NVPhotoInfo> media) {
    return createSessionRequestType(NVRequestUploadMedia, std::move(media));
}

std::shared_ptr<NVRequestSession> NVEngine::createAlbum(std::shared_ptr<NVAlbumInfo> album) {
    return createSessionRequestType(NVRequestCreateAlbum, std::move(album));
}

std::shared_ptr<NVRequestSession> NVEngine::movePhotoToAlbum(const std::string& photoId, const std::string& albumId) {
    if (photoId.empty() || albumId.empty()) return nullptr;
    return createSessionRequestType(NVRequestMovePhoto, NVDictionary{{"photoid", photoId}, {"albumid", albumId}});
}

std::shared_ptr<NVRequestSession> NVEngine::getFlickrUploadStatus() {
    return createSessionRequestType(NVRequestFlickrUploadStatus, {});
}

std::shared_ptr<NVRequestSession> NVEngine::getPhotosInAlbums(const std::string& albumId) {
    if (albumId.empty()) return nullptr;
    return createSessionRequestType(NVRequestPhotosInAlbum, albumId);
}

const std::string& NVDialogEngine::newDialogState() const {
    // state_ is mutable so this const method can replace it. Once replaced, the earlier state no
    // longer matches in isDialogAnswer.
    state_ = nvutil::newState();
    return state_;
}

bool NVDialogEngine::isDialogAnswer(std::string_view url) const {
    const NVLogin& login = *loginInfo();
    if (url.empty() || login.responseUrl.empty() || !nvutil::isResponseAddress(url, login.responseUrl)) return false;
    const NVOrderedParams params = nvutil::addressParams(url);
    const std::string* state = params.find("state");
    // An empty stored state never matches, so no address counts as an answer before a dialog
    // address has been made.
    return !state_.empty() && state && *state == state_;
}

// ---------------------------------------------------------------- failure causes

NVFailureCause NVFailureCauseOf(const ErrorPtr& error) {
    // With no error there is nothing to point at, so the cause is Other.
    if (!error) return NVFailureCause::Other;
    if (error->code == NVErrorUnparseable) return NVFailureCause::Other;
    // Any code other than 205 and 206 came from the service's own answer. For example, 200 (token
    // invalid) or 203 (bad request) both give Refused.
    if (error->code != NVErrorConnection) return NVFailureCause::Refused;
    // The HTTP client's error underneath, and what its connection met.
    const ErrorPtr& client = error->underlying;
    if (!client || client->domain != HttpRequestErrorDomain) return NVFailureCause::Other;
    if (client->code == HttpRequestTimedOutErrorType) return NVFailureCause::Unreachable;
    // A connection failure counts only when the client recorded what the connection met
    // underneath. Without it, the cause is Other.
    if (client->code != HttpConnectionFailureErrorType || !client->underlying) return NVFailureCause::Other;
    const ErrorRecord& met = *client->underlying;
    if (met.domain == kNameLookupErrorDomain) return NVFailureCause::Unreachable;
    if (met.domain != kPosixErrorDomain) return NVFailureCause::Other;  // TLS, a proxy, a malformed answer
    // For example, the chain 206, then the client's connection failure, then POSIX ECONNREFUSED
    // gives Unreachable. EACCES in the same place gives Other.
    switch (met.code) {
    case ECONNREFUSED:
    case ECONNRESET:
    case ECONNABORTED:
    case ENETUNREACH:
    case ENETDOWN:
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ETIMEDOUT:
    case EADDRNOTAVAIL:
    case ENOTCONN:
    case EPIPE: return NVFailureCause::Unreachable;
    default: return NVFailureCause::Other;
    }
}
