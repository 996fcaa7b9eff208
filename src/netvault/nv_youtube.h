// YouTube (web type 3): sign-in with the OAuth 2 authorisation code (and its refresh) or the
// account login with e-mail and password, the user, the assignable video categories and a video
// upload with an Atom entry in a multipart related body. A login with developKey uses "Bearer"
// tokens, one without the account-login token ("GoogleLogin auth="). Hosts: AccountsHost,
// DataHost, UploadsHost (nv_service_config.h), all https.
//
// Results handed to didRequestSucceedWithObj (std::any):
//   1, 2, 8  std::shared_ptr<NVLogin>: the engine's login with the new tokens
//   3        std::shared_ptr<NVUserInfo>
//   4        std::vector<std::shared_ptr<NVAlbumInfo>>: the categories (objId the term)
//   5        std::shared_ptr<NVPhotoInfo> holding an NVVideoInfo with the new objId
// Errors: the service's "error" with 1 (token answers), 1 "no auth info", 201 (HTTP 401), 1 (any
// other status but 200 and 201, the status as domain), 205 (an answer that does not parse),
// 206 (connection failure).
#pragma once

#include "netvault/nv_engine.h"
#include "netvault/nv_service_config.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class NVYoutubeEngine : public NVEngine {
public:
    // The authorisation page address with a fresh random "state" that checkUrl() then requires
    // back; nothing when the key, the response address or the accounts host is not configured.
    std::optional<std::string> directGetRequestUrl() const override;
    // 100: the response address (same scheme, host and path) with this engine's state and
    // "code="; 101: the response address with "error=access_denied" and this state; 102:
    // anything else.
    std::int32_t checkUrl(std::string_view url) const override;

    const std::string& dialogState() const { return state_; }

private:
    mutable std::string state_;
};

class NVYoutubeRequestSession : public NVRequestSession {
public:
    // A session of the class for the type: 1, 2, 3, 4, 5, 8; none for any other.
    static std::shared_ptr<NVRequestSession> sessionWithRequestType(std::int32_t requestType);

    // The one-line Atom entry of an upload, its texts escaped as XML.
    static std::string atomEntry(const NVPhotoInfo& media);

protected:
    explicit NVYoutubeRequestSession(std::int32_t requestType);

    // Types 3, 4, 5: XML, then the HTTP status, then parseObjects.
    ParseOutcome parseAnswer(NVHttpRequest& request, const std::string& body) override;
    const char* unparseableAnswerMessage() const override { return NVXmlDataError; }
    static ErrorPtr parseError(int httpStatus);
    virtual ParseOutcome parseObjects(const JsonValue& answer) { return {}; }
    // Token answers (types 1 and 8).
    ParseOutcome parseTokenAnswer(const std::string& body, bool refresh);

    const NVServiceConfig& service() const { return services_->youtube; }

private:
    std::shared_ptr<const NVServicesConfig> services_;
};

// Type 1: the authorisation code for an access and a refresh token.
class NVYoutubeAccessTokenSession final : public NVYoutubeRequestSession {
public:
    NVYoutubeAccessTokenSession();

protected:
    bool prepareStart() override;
    ParseOutcome parseAnswer(NVHttpRequest& request, const std::string& body) override;
};

// Type 2: the account login with e-mail and password.
class NVYoutubeLoginSession final : public NVYoutubeRequestSession {
public:
    NVYoutubeLoginSession();

protected:
    bool prepareStart() override;
    ParseOutcome parseAnswer(NVHttpRequest& request, const std::string& body) override;
};

// Type 3: the user profile ("default" without an id).
class NVYoutubeUserInfoSession final : public NVYoutubeRequestSession {
public:
    NVYoutubeUserInfoSession();

protected:
    bool prepareStart() override;
    ParseOutcome parseObjects(const JsonValue& answer) override;
};

// Type 4: the assignable categories.
class NVYoutubeCategorySession final : public NVYoutubeRequestSession {
public:
    NVYoutubeCategorySession();

protected:
    bool prepareStart() override;
    ParseOutcome parseObjects(const JsonValue& answer) override;
};

// Type 5: a video upload.
class NVYoutubeUploadSession final : public NVYoutubeRequestSession {
public:
    NVYoutubeUploadSession();

protected:
    bool prepareStart() override;
    ParseOutcome parseObjects(const JsonValue& answer) override;
};

// Type 8: a new access token from the refresh token.
class NVYoutubeRefreshTokenSession final : public NVYoutubeRequestSession {
public:
    NVYoutubeRefreshTokenSession();

protected:
    bool prepareStart() override;
    ParseOutcome parseAnswer(NVHttpRequest& request, const std::string& body) override;
};
