// Facebook (web type 0): sign-in through the OAuth 2 browser dialog, the exchange of its token
// for a long-lived one, the user, albums and their photos, a new album, and photo or video
// uploads over the Graph API (JSON answers). Hosts: the dialog on WebHost, the API on GraphHost,
// videos on GraphVideoHost (nv_service_config.h), all https.
//
// Results handed to didRequestSucceedWithObj (std::any):
//   1  std::shared_ptr<NVLogin>  (only accessToken; the engine's login takes it too)
//   3  std::shared_ptr<NVUserInfo>
//   4  std::vector<std::shared_ptr<NVAlbumInfo>>
//   5  std::shared_ptr<NVPhotoInfo> (an NVVideoInfo for a video) with the new objId
//   6  std::shared_ptr<NVAlbumInfo> with the new objId
//   10 std::vector<std::shared_ptr<NVPhotoInfo>>, every page collected
// and, for any type, an answer of exactly "true": NVDictionary {"result": "true"}.
// Errors: the Graph error's message with 200 (OAuthException with HTTP 400) or 1; 205 for an
// answer that is not JSON; 206 for a connection failure.
#pragma once

#include "netvault/nv_engine.h"
#include "netvault/nv_service_config.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class NVFacebookEngine : public NVEngine {
public:
    // The dialog's address, with a fresh random "state" that checkUrl() then requires back;
    // nothing when the key, the response address or the web host is not configured.
    std::optional<std::string> directGetRequestUrl() const override;
    // 100: the response address (same scheme, host and path) with this engine's state and an
    // access token in its fragment; 101: the response address with "error=" and this state;
    // 102: anything else (another address, no state or another one, neither answer).
    std::int32_t checkUrl(std::string_view url) const override;

    // The state of the last dialog address (empty before one was made).
    const std::string& dialogState() const { return state_; }

private:
    mutable std::string state_;
};

class NVFacebookRequestSession : public NVRequestSession {
public:
    // A session of the class for the type: 1, 3, 4, 5, 6, 10; none for any other.
    static std::shared_ptr<NVRequestSession> sessionWithRequestType(std::int32_t requestType);

    // Privacy text of the "privacy" parameter for a privacy value.
    static std::string getPrivacy(std::int32_t privacy);
    // Album privacy read back ("friends" 0, "everyone" 1, "network" 2, "friends-of-friends" 3,
    // else 5).
    static std::int32_t albumPrivacyFromText(std::string_view text);

protected:
    explicit NVFacebookRequestSession(std::int32_t requestType);

    ParseOutcome parseAnswer(NVHttpRequest& request, const std::string& body) override;
    // The Graph error of an answer, or none.
    static ErrorPtr parseError(const JsonValue& answer, int httpStatus);
    // The type's result from an answer without an error (the base class: none).
    virtual ParseOutcome parseObjects(const JsonValue& answer) { return {}; }

    const NVServiceConfig& service() const { return services_->facebook; }
    // "https://" + the Graph host + path; empty without a Graph host.
    std::string graph(std::string_view path) const;

private:
    std::shared_ptr<const NVServicesConfig> services_;
};

// Type 1: exchanges the dialog's token (in the redirect's fragment) for a long-lived one.
class NVFacebookAccessTokenSession final : public NVFacebookRequestSession {
public:
    NVFacebookAccessTokenSession();

protected:
    bool prepareStart() override;
    ParseOutcome parseAnswer(NVHttpRequest& request, const std::string& body) override;
};

// Type 3: the user ("me" without an id).
class NVFacebookUserInfoSession final : public NVFacebookRequestSession {
public:
    NVFacebookUserInfoSession();

protected:
    bool prepareStart() override;
    ParseOutcome parseObjects(const JsonValue& answer) override;
};

// Type 4: the albums of a user.
class NVFacebookGetAblumsSession final : public NVFacebookRequestSession {
public:
    NVFacebookGetAblumsSession();

protected:
    bool prepareStart() override;
    ParseOutcome parseObjects(const JsonValue& answer) override;
};

// Type 5: a photo (caption) or video (title, description) upload.
class NVFacebookUploadSession final : public NVFacebookRequestSession {
public:
    NVFacebookUploadSession();

protected:
    bool prepareStart() override;
    ParseOutcome parseObjects(const JsonValue& answer) override;

private:
    bool video_ = false;
};

// Type 6: a new album.
class NVFacebookCreateAlbumSession final : public NVFacebookRequestSession {
public:
    NVFacebookCreateAlbumSession();

protected:
    bool prepareStart() override;
    ParseOutcome parseObjects(const JsonValue& answer) override;
};

// Type 10: the photos of an album, page by page (50 a page) until a short page; each next page
// is requested on a later turn of the main loop.
class NVFacebookGetPhotosSession final : public NVFacebookRequestSession {
public:
    NVFacebookGetPhotosSession();
    const std::optional<std::string>& nextRequestUrl() const { return nextRequestUrl_; }

protected:
    bool prepareStart() override;
    void requestDidReceiveRawData(NVHttpRequest& request, const std::string& body) override;

private:
    void requestNextPage();

    std::optional<std::string> nextRequestUrl_;
    std::vector<std::shared_ptr<NVPhotoInfo>> photos_;
};
