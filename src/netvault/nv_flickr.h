// Flickr (web type 2): the OAuth 1.0a sign-in, the user, photo sets, uploads and the upload
// allowance. Every call but the request token sends its signed parameter set as ordinary
// parameters (query, form or multipart string parts; an upload's file is not signed); answers are
// XML (REST) or form text (sign-in). Hosts: WebHost (OAuth, buddy icons, set pages), ApiHost
// (REST, upload), StaticHost (nv_service_config.h), all https.
//
// Results handed to didRequestSucceedWithObj (std::any):
//   0  std::string: the authorisation page address (the engine's login holds the request token)
//   1  std::shared_ptr<NVLogin>: the engine's login with the access token, its secret and userId
//   3  std::shared_ptr<NVUserInfo>
//   4  std::vector<std::shared_ptr<NVAlbumInfo>>
//   5  std::shared_ptr<NVPhotoInfo> holding an NVVideoInfo (for photos too) with the new objId
//   6  std::shared_ptr<NVAlbumInfo> with the new objId
//   7  an empty std::any
//   9  std::shared_ptr<NVFlickrUploadStatus>
// Errors: 202 (no token, the body as domain), 200 (codes 98 and 99), 1 (another code, a missing
// element), 205 (an answer that does not parse), 206 (connection failure).
#pragma once

#include "netvault/nv_engine.h"
#include "netvault/nv_service_config.h"

#include <memory>
#include <string>
#include <string_view>

// Upload privacy bits (photoPrivacy).
enum NVFlickrPrivacy : std::int32_t { NVFlickrPublic = 1, NVFlickrFamily = 2, NVFlickrFriends = 4 };

class NVFlickrEngine : public NVEngine {
public:
    // 100: the login's response address (same scheme, host and path) carrying "oauth_verifier=";
    // 101: the response address with "error=", or declined ("denied" holding the pending
    // request token); 102: anything else.
    std::int32_t checkUrl(std::string_view url) const override;
};

class NVFlickrRequestSession : public NVRequestSession {
public:
    // A session of the class for the type: 0, 1, 3, 4, 5, 6, 7, 9; none for any other.
    static std::shared_ptr<NVRequestSession> sessionWithRequestType(std::int32_t requestType);

protected:
    explicit NVFlickrRequestSession(std::int32_t requestType);

    // REST answers: XML, then parseError, then parseObjects.
    ParseOutcome parseAnswer(NVHttpRequest& request, const std::string& body) override;
    const char* unparseableAnswerMessage() const override { return NVXmlDataError; }
    // The error of a mapped answer ("rsp" with "stat" and "err"), or none.
    static ErrorPtr parseError(const JsonValue& answer);
    virtual ParseOutcome parseObjects(const JsonValue& answer) { return {}; }

    const NVServiceConfig& service() const { return services_->flickr; }
    // The REST address.
    std::string restUrl() const;
    // The login's keys and tokens all present.
    bool hasLogin() const;
    // Signs `params` (method code, address) with the login's token and secret and makes the
    // request with the signed set as its parameters; false when signing is refused.
    bool makeSignedRequest(NVOrderedParams params, std::int32_t method, const std::string& url,
                           std::int32_t postDataType, const NVHttpParams& unsignedParts = {});

private:
    std::shared_ptr<const NVServicesConfig> services_;
};

// Type 0: a request token, then the authorisation page address.
class NVFlickrGetUrlSession final : public NVFlickrRequestSession {
public:
    NVFlickrGetUrlSession();

protected:
    bool prepareStart() override;
    ParseOutcome parseAnswer(NVHttpRequest& request, const std::string& body) override;
};

// Type 1: the access token for the callback's verifier. Refuses to start when the callback's
// "oauth_token" is not the request token the login holds.
class NVFlicrkGetAccessTokenSession final : public NVFlickrRequestSession {
public:
    NVFlicrkGetAccessTokenSession();

protected:
    bool prepareStart() override;
    ParseOutcome parseAnswer(NVHttpRequest& request, const std::string& body) override;
};

// Type 3: the user of an id.
class NVFlickrUserInfoSession final : public NVFlickrRequestSession {
public:
    NVFlickrUserInfoSession();

protected:
    bool prepareStart() override;
    ParseOutcome parseObjects(const JsonValue& answer) override;
};

// Type 4: the photo sets of a user.
class NVFlickrGetAlbumSession final : public NVFlickrRequestSession {
public:
    NVFlickrGetAlbumSession();

protected:
    bool prepareStart() override;
    ParseOutcome parseObjects(const JsonValue& answer) override;

private:
    std::string userId_;
};

// Type 5: a photo or video upload.
class NVFlickrUploadSession final : public NVFlickrRequestSession {
public:
    NVFlickrUploadSession();

protected:
    bool prepareStart() override;
    ParseOutcome parseObjects(const JsonValue& answer) override;
};

// Type 6: a new photo set.
class NVFlickrCreateAlbumSession final : public NVFlickrRequestSession {
public:
    NVFlickrCreateAlbumSession();

protected:
    bool prepareStart() override;
    ParseOutcome parseObjects(const JsonValue& answer) override;
};

// Type 7: a photo added to a photo set.
class NVFlickrMovePhotoSession final : public NVFlickrRequestSession {
public:
    NVFlickrMovePhotoSession();

protected:
    bool prepareStart() override;
    ParseOutcome parseObjects(const JsonValue& answer) override;
};

// Type 9: the upload allowance.
class NVFlickrUploadStatusSession final : public NVFlickrRequestSession {
public:
    NVFlickrUploadStatusSession();

protected:
    bool prepareStart() override;
    ParseOutcome parseObjects(const JsonValue& answer) override;
};
