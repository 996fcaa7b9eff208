// The Twitter fake: OAuth 1.0a sign-in, users/show, update_with_media and the video host's OAuth
// echo, as Lumelle's Twitter client uses them.
#pragma once

#include "netvault/nv_twitter.h"
#include "netvault/service_fakes.h"

#include <map>
#include <string>

namespace nvfake::twitter {

// The consumer key and secret that every signature check here uses and that servicesSection writes
// as AppKey and AppSecret; the access token and secret are what each successful token exchange
// hands out, so the tests compare the engine's login against them.
const std::string kKey = "tw-key";
const std::string kSecret = "twsecret-S3CR3T";
const std::string kCallback = "https://lumelle.test/twitter-done";
const std::string kAccessToken = "at-S3CR3T-1";
const std::string kAccessSecret = "ats-S3CR3T-1";
// The user id the access-token answer reports and the only one users/show accepts without a
// problem; the users/show body writes the numeric "id" as a literal 42, so changing this alone
// leaves the two out of step.
const std::string kUserId = "42";

// Speaks Twitter's OAuth 1.0a sign-in, users/show, update_with_media and the video host's OAuth
// echo, checking every signature. `callback` is the address the sign-in answers to.
class TwitterFake : public OAuth1Fake {
public:
    // Each route captures this, so the fake must outlive any request the engine sends; userName is
    // set here, before any route can answer with it.
    explicit TwitterFake(std::string callback = kCallback) : OAuth1Fake(kKey, kSecret), callback_(std::move(callback)) {
        userName = "ann";
        route("/oauth/request_token", [this](const RecordedRequest& r) {
            const OAuthResult check = checked(r, "POST", "/oauth/request_token");
            // checked has already recorded the failure as a problem, so TearDown fails the test
            // even when the client copes with this 401.
            if (!check.ok) return Reply(401, "Failed to validate oauth signature", "text/plain");
            // A wrong callback is only recorded: the sign-in goes on, and the test fails through
            // its problems list rather than at the client.
            if (check.value("oauth_callback") != callback_) problem("callback " + check.value("oauth_callback"));
            // The count in issueRequestToken makes the first sign-in's token "rt-S3CR3T-1", as
            // SignInUserAndPhotoPost expects.
            return Reply(200, issueRequestToken("rt-S3CR3T-") + "&oauth_callback_confirmed=true", "text/html; charset=utf-8");
        });
        route("/oauth/authorize", [this](const RecordedRequest& r) { return authorise(r, callback_); });
        route("/oauth/access_token", [this](const RecordedRequest& r) {
            const OAuthResult check = checked(r, "POST", "/oauth/access_token");
            if (!check.ok) return Reply(401, "Invalid request token", "text/plain");
            // RFC 5849: the verifier is one of the signed protocol parameters.
            if (!verifierMatches(check)) {
                problem("the verifier was not signed");
                return Reply(401, "Invalid oauth_verifier", "text/plain");
            }
            // Any occurrence in the body counts, so the client must send the exchange with an
            // empty body, as the first test also checks.
            if (r.body.find("oauth_verifier") != std::string::npos) problem("the verifier travelled again in the body");
            // Registering the access token lets later signed API calls be checked against
            // kAccessSecret; every exchange hands out the same pair.
            addToken(kAccessToken, kAccessSecret);
            countSignIn();
            return Reply(200, "oauth_token=" + kAccessToken + "&oauth_token_secret=" + kAccessSecret + "&user_id=" + kUserId +
                                  "&screen_name=" + userName, "text/html; charset=utf-8");
        });
        route("/1/users/show.json", [this](const RecordedRequest& r) {
            const OAuthResult check = checked(r, "GET", "/1/users/show.json");
            if (!check.ok) return Reply(401, R"({"errors":[{"message":"Could not authenticate you","code":32}]})");
            // checked collects the query's parameters too, so these are the signed user_id and
            // include_entities of the request.
            if (check.value("user_id") != kUserId || check.value("include_entities") != "false") problem("users/show query");
            // The null "url" leaves the client to build a profile address of its own, which the
            // test expects as origin + "/#!/ann".
            return Reply(200, R"({"id":42,"id_str":")" + kUserId + R"(","screen_name":")" + userName +
                                  R"(","profile_image_url":"https://img.test/a.png","url":null})");
        });
        route("/1/statuses/update_with_media.json", [this](const RecordedRequest& r) {
            const OAuthResult check = checked(r, "POST", "/1/statuses/update_with_media.json");
            if (!check.ok) return Reply(401, R"({"errors":[{"message":"Could not authenticate you","code":32}]})");
            if (!findParam(check.params, "status")) problem("status not signed");
            // The file part must stay out of the signature; only the status is signed.
            if (findParam(check.params, "media[]")) problem("media signed");
            // A server checks the signature over the query and a form body, never a multipart
            // body's fields: the signed status must be in the query.
            if (r.target.find("?status=") == std::string::npos) problem("the signed status is not in the query");
            // parseMultipart gives nothing for a malformed body; then media stays null and the
            // request is refused. The last media[] part with a filename wins.
            const auto parts = parseMultipart(r.header("Content-Type"), r.body);
            const Part* media = nullptr;
            if (parts)
                for (const Part& p : *parts)
                    if (p.hasFilename && p.name == "media[]") media = &p;
            if (!media) {
                problem("no media[] part");
                return Reply(403, R"({"errors":[{"message":"Missing or invalid url parameter","code":195}]})");
            }
            // The status becomes the upload's title. For the test photo's 11 bytes, the head is
            // the whole "photo bytes", since kUploadHeadBytes is 16.
            took({check.value("status"), {}, media->body.size(), std::string(media->body.substr(0, kUploadHeadBytes))});
            return Reply(200, R"({"id_str":"99","text":")" + check.value("status") +
                                  R"(","media":{"display_url":"pic.test/x","media_url":"https://pic.test/x.jpg"}})");
        });
        route("/api/uploadAndPost", [this](const RecordedRequest& r) {
            // OAuth echo: the credentials call, signed for the API, checked here.
            if (r.hasHeader("Authorization")) problem("the video host got an Authorization header");
            if (r.header("X-Auth-Service-Provider") != origin() + "/1/account/verify_credentials.json")
                problem("X-Auth-Service-Provider " + r.header("X-Auth-Service-Provider"));
            // The credentials call is rebuilt as the GET it stands for, so checked verifies the
            // delegated header against that method and path, with this fake's origin.
            RecordedRequest echo;
            echo.method = "GET";
            echo.target = "/1/account/verify_credentials.json";
            echo.headers = {{"Authorization", r.header("X-Verify-Credentials-Authorization")}};
            if (!checked(echo, "GET", "/1/account/verify_credentials.json").ok)
                return Reply(200, R"({"rsp":{"stat":"fail","err":{"code":"1001","msg":"Invalid twitter credentials"}}})");
            const auto parts = parseMultipart(r.header("Content-Type"), r.body);
            if (!parts) problem("video body is not multipart");
            std::map<std::string, std::string> fields;
            // A malformed body leaves the map empty, so every field check below fails and one
            // problem is recorded; a repeated name keeps its last part.
            for (const Part& p : parts.value_or(std::vector<Part>())) fields[p.name] = p.body;
            if (fields["message"] != "My clip" || fields["format"] != "JSON" || fields["media"] != "video bytes")
                problem("video fields");
            return Reply(200, R"({"rsp":{"stat":"ok","media_id":"v55","media_url":"https://video.test/v55","message":"My clip"}})");
        });
    }

    // The [Twitter] section of a services file for this fake.
    std::string servicesSection() const {
        // All four hosts point at this one server, which tells API, upload, web and video calls
        // apart only by path.
        return "[Twitter]\nAppKey=" + kKey + "\nAppSecret=" + kSecret + "\nResponseUrl=" + callback_ + "\nApiHost=" + host() +
               "\nUploadHost=" + host() + "\nWebHost=" + host() + "\nVideoHost=" + host() + "\n";
    }

private:
    const std::string callback_;
};

}  // namespace nvfake::twitter
