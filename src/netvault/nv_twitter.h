// Twitter (web type 1): the three-legged OAuth 1.0a sign-in, the user, and a photo post with a
// status text (or a video through the video host, which checks the user's credentials with the
// API: OAuth echo). Every API call carries an "Authorization" header. Hosts: ApiHost, UploadHost,
// WebHost, VideoHost (nv_service_config.h), all https.
//
// Results handed to didRequestSucceedWithObj (std::any):
//   0  std::string: the authorisation page address (the engine's login holds the request token
//      and its secret)
//   1  std::shared_ptr<NVLogin>: the engine's login with the access token, its secret and userId
//   3  std::shared_ptr<NVUserInfo>
//   5  std::shared_ptr<NVPhotoInfo> (an NVVideoInfo for a video) with the new objId
// Errors: 202 (no token in a token answer, the body as domain), 203 (HTTP 400, 403), 200 (HTTP
// 401 or the video host's code 1001), 1 (any other status, the status as domain), 205 (an answer
// that does not parse), 206 (connection failure).
#pragma once

#include "netvault/nv_engine.h"
#include "netvault/nv_service_config.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>

// The JSON answers an engine's sessions last read for their GET addresses. A 304 ("not
// modified") carries no body: it confirms the answer read before, which then stands for it.
class NVTwitterKnownAnswers {
public:
    const std::string* find(const std::string& address) const;
    void remember(const std::string& address, std::string body);

private:
    static constexpr std::size_t kMaxAnswers = 32;
    std::map<std::string, std::string> answers_;
};

class NVTwitterEngine : public NVEngine {
public:
    // 100: the login's response address (same scheme, host and path) carrying "oauth_verifier=";
    // 101: the response address with "error=", or declined ("denied" holding the pending
    // request token); 102: anything else.
    std::int32_t checkUrl(std::string_view url) const override;

protected:
    void adoptSession(NVRequestSession& session) override;

private:
    std::shared_ptr<NVTwitterKnownAnswers> knownAnswers_ = std::make_shared<NVTwitterKnownAnswers>();
};

class NVTwitterRequestSession : public NVRequestSession {
public:
    // A session of the class for the type: 0, 1, 3, 5; none for any other.
    static std::shared_ptr<NVRequestSession> sessionWithRequestType(std::int32_t requestType);

protected:
    explicit NVTwitterRequestSession(std::int32_t requestType);

    // Types 3 and 5 (photo): the status, then JSON, then parseObjects. A 304 without a body
    // reads the answer last read for the same GET address (none known: 205, as for any answer
    // that does not parse; a post is never taken from an earlier answer).
    ParseOutcome parseAnswer(NVHttpRequest& request, const std::string& body) override;
    // The error for an HTTP status (200 and 304 pass).
    static ErrorPtr parseStatus(int httpStatus);
    virtual ParseOutcome parseObjects(const JsonValue& answer) { return {}; }

    const NVServiceConfig& service() const { return services_->twitter; }

private:
    friend class NVTwitterEngine;
    std::shared_ptr<const NVServicesConfig> services_;
    std::shared_ptr<NVTwitterKnownAnswers> knownAnswers_;  // the engine's; none outside an engine
};

// Type 0: a request token, then the authorisation page address.
class NVTwitterGetUrlSession final : public NVTwitterRequestSession {
public:
    NVTwitterGetUrlSession();

protected:
    bool prepareStart() override;
    ParseOutcome parseAnswer(NVHttpRequest& request, const std::string& body) override;
};

// Type 1: the access token for the callback's verifier. Refuses to start when the callback's
// "oauth_token" is not the request token the login holds.
class NVTwitterGetAccessTokenSession final : public NVTwitterRequestSession {
public:
    NVTwitterGetAccessTokenSession();

protected:
    bool prepareStart() override;
    ParseOutcome parseAnswer(NVHttpRequest& request, const std::string& body) override;
};

// Type 3: the user of an id.
class NVTwitterUserInfoSession final : public NVTwitterRequestSession {
public:
    NVTwitterUserInfoSession();

protected:
    bool prepareStart() override;
    ParseOutcome parseObjects(const JsonValue& answer) override;
};

// Type 5: a photo post, or a video post through the video host.
class NVTwitterUploadSession final : public NVTwitterRequestSession {
public:
    NVTwitterUploadSession();

protected:
    bool prepareStart() override;
    ParseOutcome parseAnswer(NVHttpRequest& request, const std::string& body) override;
    ParseOutcome parseObjects(const JsonValue& answer) override;

private:
    bool video_ = false;
};
