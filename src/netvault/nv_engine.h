// The web framework's front: one engine per service hands out one request session per operation;
// a session builds one HTTP request (optionally OAuth-signed), parses the answer and reports to
// its NVEngineDelegate on the main thread. Services plug their engine and session classes into
// the service table (nv_services.h); a web type or request type without one yields no session.
//
// Errors carry their message as the domain and their kind as the code (NVErrorCode). The
// framework's log lines are fixed texts: no header, body, token or query reaches the log.
#pragma once

#include "netvault/json_value.h"
#include "netvault/nv_encoders.h"
#include "netvault/nv_http_request.h"
#include "platform/error_record.h"

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum NVWebType : std::int32_t { NVWebTypeFacebook = 0, NVWebTypeTwitter = 1, NVWebTypeFlickr = 2, NVWebTypeYoutube = 3 };

enum NVRequestType : std::int32_t {
    NVRequestGetRequestUrl = 0,      // -> the authorisation page address (std::string)
    NVRequestAccessToken = 1,        // info: the redirected address -> NVLogin
    NVRequestLoginYoutube = 2,       // info: {"userid", "password"} -> NVLogin
    NVRequestUserInfo = 3,           // info: the user id or nothing -> NVUserInfo
    NVRequestAlbums = 4,             // info: {"userid"} or {} -> albums
    NVRequestUploadMedia = 5,        // info: NVPhotoInfo or NVVideoInfo -> the same, with its new id
    NVRequestCreateAlbum = 6,        // info: NVAlbumInfo -> the same, with its new id
    NVRequestMovePhoto = 7,          // info: {"photoid", "albumid"} -> nothing
    NVRequestRefreshToken = 8,       // -> NVLogin
    NVRequestFlickrUploadStatus = 9, // -> NVFlickrUploadStatus
    NVRequestPhotosInAlbum = 10,     // info: the album id -> photos
};

enum NVErrorCode : int {
    NVErrorFailed = 1,               // no finer code
    NVErrorTokenInvalid = 200,       // the access token expired or is invalid
    NVErrorCredentialsRefused = 201,
    NVErrorNoToken = 202,            // no token in the token exchange
    NVErrorBadRequest = 203,
    NVErrorCannotComplete = 204,     // "This operation can not be completed"
    NVErrorUnparseable = 205,        // the answer does not parse
    NVErrorConnection = NVConnectionFailureErrorCode,  // 206
};

inline constexpr const char* NVJsonDataError = "Json data is error";
inline constexpr const char* NVXmlDataError = "xml data is error";
inline constexpr const char* NVCannotCompleteMessage = "This operation can not be completed";

// checkUrl() results.
enum NVCheckUrlResult : std::int32_t {
    NVCheckUrlNone = 0,        // the plain engine
    NVCheckUrlAnswer = 100,    // the service's redirect, carrying the awaited answer
    NVCheckUrlError = 101,     // the service's redirect, carrying an error
    NVCheckUrlOther = 102,     // not the redirect, or neither
};

// ---------------------------------------------------------------- value objects

// The login record of one service.
struct NVLogin {
    std::string appKey;       // application key or client id
    std::string appSecret;
    std::string responseUrl;  // where the service sends the browser after sign-in
    std::string accessToken;
    std::string tokenSecret;  // OAuth 1.0a token secret; YouTube's refresh token
    std::string developKey;   // YouTube developer key
    std::int32_t expiredTime = 0;  // seconds until the access token expires
    std::string userId;
    friend bool operator==(const NVLogin&, const NVLogin&) = default;
};

struct NVBaseInfo {
    virtual ~NVBaseInfo() = default;
    std::string objId;
    std::string objUrl;  // the object's address; for an upload the media file's path
    std::string objProfileUrl;
    std::string objThumbnailUrl;
    std::optional<NVDate> objCreatedTime, objUpdatedTime;
};

struct NVAlbumInfo : NVBaseInfo {
    std::string albumTitle, albumDesc;
    std::int32_t photoCount = 0;
    std::int32_t albumPrivacy = 0;  // per service
    std::int32_t albumType = 0;
    bool canUpload = false;
};

struct NVPhotoSource {
    std::string sourceUrl;
    std::uint32_t width = 0, height = 0;
};

struct NVPhotoInfo : NVBaseInfo {
    std::string photoTitle, photoDesc, photoTags;
    std::int32_t photoPrivacy = 0;  // per service
    std::vector<std::shared_ptr<NVPhotoSource>> photoSource;
    std::shared_ptr<const std::string> fileData;  // the media bytes; absent: read the file at objUrl
};

struct NVVideoInfo : NVPhotoInfo {
    std::uint32_t videoDuration = 0;  // seconds
};

struct NVUserInfo : NVBaseInfo {
    std::string dispName, email;
    std::int32_t gender = 0;  // 0 not given, 1 male, 2 female
};

struct NVFlickrUploadStatus {
    std::int64_t maxFileSize = 0, usedPhotoBytes = 0, remainedPhotoBytes = 0;
    std::uint32_t uploadedVideoCount = 0, remainedVideoCount = 0;  // the largest value: "lots"
};

// What a session is given and what it hands back: a std::string, an NVDictionary, or a
// shared_ptr to one of the value objects (or a vector of them), as the request type says.
using NVObject = std::any;
using NVDictionary = std::map<std::string, std::string>;

// Optional callbacks, on the main thread. The delegate is not kept alive by a session.
struct NVEngineDelegate {
    std::function<void(const NVObject& result)> didRequestSucceedWithObj;
    std::function<void(const ErrorPtr& error)> didRequestFailedWithError;
    // Body bytes sent so far and the body's size (64-bit: videos pass 2 GiB).
    std::function<void(std::int64_t written, std::int64_t expected)> didRequestRecievedBytes;
};

// ---------------------------------------------------------------- sessions

class NVRequestSession : public NVRequestDelegate, public std::enable_shared_from_this<NVRequestSession> {
public:
    // A session of the service's class for the request type, with `requestInfo` set; nothing for
    // a web type above 3 or a type the service does not offer.
    static std::shared_ptr<NVRequestSession> sessionWithWebType(std::int32_t webType, std::int32_t requestType,
                                                                NVObject requestInfo);
    ~NVRequestSession() override;

    void setDelegate(std::weak_ptr<NVEngineDelegate> delegate) { delegate_ = std::move(delegate); }
    // Builds the request (prepareStart) and sends it; false, with nothing sent and nothing
    // reported, when the login or the request information lacks what the request needs.
    bool start();
    // Cancels the request: nothing more is reported.
    void stop();

    // An error whose domain is its message.
    static ErrorPtr errorWithCode(int code, std::string message, ErrorPtr underlying = {});

    const NVObject& requestInfo() const { return requestInfo_; }
    void setRequestInfo(NVObject info) { requestInfo_ = std::move(info); }
    // The engine's login record, shared by its sessions: tokens stored here are seen by the next.
    const std::shared_ptr<NVLogin>& loginInfo() const { return loginInfo_; }
    void setLoginInfo(std::shared_ptr<NVLogin> login) { loginInfo_ = std::move(login); }
    const std::shared_ptr<NVHttpRequest>& httpRequest() const { return httpRequest_; }
    std::int32_t requestType() const { return requestType_; }
    // stop() was called: a session that sends several requests sends no more.
    bool isStopped() const { return stopped_; }

    // What a parse step found: success (with a result, or none for a type that hands back
    // nothing), or failure with an error.
    struct ParseOutcome {
        bool succeeded = false;
        NVObject result;
        ErrorPtr error;
        static ParseOutcome success(NVObject r = {}) { return {true, std::move(r), nullptr}; }
        static ParseOutcome failure(ErrorPtr e) { return {false, {}, std::move(e)}; }
    };

protected:
    explicit NVRequestSession(std::int32_t requestType) : requestType_(requestType) {}

    // Builds httpRequest(); false when the login or requestInfo() lacks what it needs.
    virtual bool prepareStart() { return true; }
    // Turns the answer into the result. A failure without an error is reported as 205 with
    // unparseableAnswerMessage().
    virtual ParseOutcome parseAnswer(NVHttpRequest& request, const std::string& body) { return {}; }
    virtual const char* unparseableAnswerMessage() const { return NVJsonDataError; }

    // A request whose reports come to this session.
    void makeHttpRequest(NVHttpParams params, std::string httpMethod, NVOrderedParams headerFields,
                         std::int32_t postDataType, std::string url);
    // The answer read as JSON or XML; nothing, with error 205 and the parser's message, when it
    // does not parse.
    static std::optional<JsonValue> parseJsonAnswer(const std::string& body, ErrorPtr* error);
    static std::optional<JsonValue> parseXmlAnswer(const std::string& body, ErrorPtr* error);

    // Reports, when the delegate has the callback.
    void reportSuccess(const NVObject& result);
    void reportFailure(const ErrorPtr& error);

    // NVRequestDelegate
    void requestDidReceiveRawData(NVHttpRequest& request, const std::string& body) override;
    void requestDidFailWithError(NVHttpRequest& request, const ErrorPtr& error) override;
    void requestTotalBytesWritten(NVHttpRequest& request, std::int64_t written, std::int64_t expected) override;

private:
    std::int32_t requestType_;
    NVObject requestInfo_;
    std::shared_ptr<NVLogin> loginInfo_;
    std::shared_ptr<NVHttpRequest> httpRequest_;
    std::weak_ptr<NVEngineDelegate> delegate_;
    bool stopped_ = false;
};

// ---------------------------------------------------------------- engines

class NVEngine : public std::enable_shared_from_this<NVEngine> {
public:
    // An engine of the class for the web type (the plain engine for any other value), with the
    // web type and a copy of `login`.
    static std::shared_ptr<NVEngine> engineWithWebType(std::int32_t webType, const NVLogin& login);
    NVEngine() = default;
    virtual ~NVEngine();

    // A session of the engine's web type sharing the engine's login; nothing when there is none.
    std::shared_ptr<NVRequestSession> createSessionRequestType(std::int32_t requestType, NVObject requestInfo);

    // Sign-in.
    virtual std::optional<std::string> directGetRequestUrl() const { return std::nullopt; }
    std::shared_ptr<NVRequestSession> getRequestUrl();
    std::shared_ptr<NVRequestSession> refreshToken();  // YouTube only
    virtual std::int32_t checkUrl(std::string_view url) const { return NVCheckUrlNone; }
    std::shared_ptr<NVRequestSession> loginYoutube(const std::string& user, const std::string& password);
    std::shared_ptr<NVRequestSession> getAccessTokenWithResponse(const std::string& redirectedUrl);

    // Service operations.
    std::shared_ptr<NVRequestSession> getUserInfoWithUserId(std::optional<std::string> userId);
    std::shared_ptr<NVRequestSession> getAlbumsWithParams(std::optional<std::string> userId);
    std::shared_ptr<NVRequestSession> uploadMedia(std::shared_ptr<NVPhotoInfo> media);
    std::shared_ptr<NVRequestSession> createAlbum(std::shared_ptr<NVAlbumInfo> album);
    std::shared_ptr<NVRequestSession> movePhotoToAlbum(const std::string& photoId, const std::string& albumId);
    std::shared_ptr<NVRequestSession> getFlickrUploadStatus();
    std::shared_ptr<NVRequestSession> getPhotosInAlbums(const std::string& albumId);

    std::int32_t webType() const { return webType_; }
    void setWebType(std::int32_t type) { webType_ = type; }
    // The engine's own copy, shared by every session it creates.
    const std::shared_ptr<NVLogin>& loginInfo() const { return loginInfo_; }
    void setLoginInfo(const NVLogin& login) { loginInfo_ = std::make_shared<NVLogin>(login); }

protected:
    // Hands a new session what the engine shares with its sessions beyond the login.
    virtual void adoptSession(NVRequestSession& session) {}

private:
    std::int32_t webType_ = -1;
    std::shared_ptr<NVLogin> loginInfo_ = std::make_shared<NVLogin>();
};

// An engine whose sign-in is an OAuth 2 dialog in the browser: each dialog address carries a
// fresh random "state", and only an answer that brings it back counts.
class NVDialogEngine : public NVEngine {
public:
    // The state of the last dialog address (empty before one was made).
    const std::string& dialogState() const { return state_; }

protected:
    // A fresh state for a new dialog address; the previous one no longer counts.
    const std::string& newDialogState() const;
    // `url` is the login's response address (same scheme, host, port and path) and carries this
    // engine's state in its query or fragment.
    bool isDialogAnswer(std::string_view url) const;

private:
    mutable std::string state_;
};

// ---------------------------------------------------------------- failure causes

// What a session's failure says about its cause, for telling the user.
enum class NVFailureCause {
    Other,        // no error, an answer that does not parse, a failure of this side
    Unreachable,  // the service's host could not be reached: no route, no name, refused, timed out
    Refused,      // the service answered, and its answer refuses the request
};
NVFailureCause NVFailureCauseOf(const ErrorPtr& error);
