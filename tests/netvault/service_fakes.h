// What the photo services' loopback fakes share: an HTTPS server on 127.0.0.1 with the test CA
// that routes requests by path and plays scripted answers first; the checks a real server makes
// (an OAuth 1.0a signature rebuilt from what arrived, well-formed multipart bodies); a browser
// that follows one sign-in redirect; and the harness that runs one session on the main loop.
//
// Every credential the fakes hand out or the tests use holds kSecretMark, so that a captured log
// can be searched for all of them at once.
#pragma once

#include "http/http_test_server.h"
#include "http/http_test_support.h"
#include "netvault/nv_engine.h"
#include "netvault/nv_service_config.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace nvfake {

using lumelle::test::RecordedRequest;

inline constexpr const char* kSecretMark = "S3CR3T";

// RFC 3986 percent-encoding (unreserved characters kept) and decoding ("+" is a space in forms).
std::string percentEncode(std::string_view text);
std::string percentDecode(std::string_view text, bool plusIsSpace = true);

using Params = std::vector<std::pair<std::string, std::string>>;
// "a=1&b=2", decoded.
Params parseForm(std::string_view text);
const std::string* findParam(const Params& params, std::string_view key);
// The request target's path and its query's parameters.
std::string pathOf(const RecordedRequest& r);
Params queryOf(const RecordedRequest& r);

struct Part {
    std::string name, filename, contentType;  // from Content-Disposition and Content-Type
    bool hasDisposition = false, hasFilename = false;
    std::string_view body;
};
// The parts of a multipart body whose Content-Type (of the request) names the boundary; nothing
// when the body is not well-formed multipart (missing boundary, a part without its blank line,
// no closing delimiter). The views point into `body`.
std::optional<std::vector<Part>> parseMultipart(std::string_view contentType, std::string_view body);

// An OAuth 1.0a check (RFC 5849, HMAC-SHA1) of a request as it arrived.
struct OAuthResult {
    bool ok = false;
    std::string why;  // what was wrong
    Params params;    // the protocol and request parameters that were signed
    std::string value(std::string_view key) const;
};
struct OAuthKeys {
    std::string consumerKey, consumerSecret;
    // The secret of a token; nothing for an unknown token. Without a token the secret is "".
    std::function<std::optional<std::string>(const std::string& token)> tokenSecret;
};
// `origin` is "https://127.0.0.1:port". Parameters come from the "Authorization" header (without
// realm and signature), the query, a form body and a multipart body's string parts (not its file
// parts); a parameter that arrives in the query and again in the body with the same value is one
// parameter. `signatureHeader` names the header that carries the OAuth parameters ("" when they
// travel as ordinary parameters).
OAuthResult checkOAuth1(const RecordedRequest& r, const std::string& origin, const std::string& method,
                        const std::string& path, const OAuthKeys& keys,
                        const std::string& signatureHeader = "Authorization");

struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    Reply(int s = 200, std::string b = {}, std::string type = "application/json",
          std::vector<std::pair<std::string, std::string>> h = {})
        : status(s), body(std::move(b)), contentType(std::move(type)), headers(std::move(h)) {}
};

// One upload a fake took: its text (caption, title or status), its description, and the size
// and first bytes of its media part.
struct Upload {
    std::string title, description;
    std::size_t bytes = 0;
    std::string head;
};
inline constexpr std::size_t kUploadHeadBytes = 16;

class FakeService {
public:
    using Route = std::function<Reply(const RecordedRequest& request)>;
    FakeService();
    virtual ~FakeService();

    std::string host() const;    // "127.0.0.1:port"
    std::string origin() const;  // "https://127.0.0.1:port"

    // The handler of a path (the request target without its query).
    void route(const std::string& path, Route handler);
    // The next request for `path` gets `reply` instead of its route's answer (queued in order).
    void script(const std::string& path, Reply reply);
    // Records what a real server would have refused; tests expect none.
    void problem(const std::string& text);
    std::vector<std::string> problems() const;
    std::vector<RecordedRequest> requests() const;
    // The requests for one path.
    std::vector<RecordedRequest> requestsFor(const std::string& path) const;
    // The uploads it took, in order, and the sign-ins whose token exchange it answered.
    std::vector<Upload> uploads() const;
    std::size_t signIns() const;

    // The name its user information answers (set before the fake is used).
    std::string userName;

protected:
    // Held while a route runs: routes and tests share the fake's state through it.
    mutable std::recursive_mutex mutex_;
    void took(Upload upload);
    void countSignIn();

private:
    void handle(const RecordedRequest& r, lumelle::test::HttpTestConnection& c);

    std::map<std::string, Route> routes_;
    std::map<std::string, std::vector<Reply>> scripted_;
    std::vector<std::string> problems_;
    std::vector<RecordedRequest> requests_;
    std::vector<Upload> uploads_;
    std::size_t signIns_ = 0;
    std::unique_ptr<lumelle::test::HttpTestServer> server_;
};

// A fake of an OAuth 1.0a service: its consumer key and secret, the tokens it handed out with
// their secrets, and the verifiers of the sign-ins its authorisation page answered.
class OAuth1Fake : public FakeService {
public:
    OAuth1Fake(std::string consumerKey, std::string consumerSecret);

    // Takes `token` with `secret` as handed out by this fake: also a token that a sign-in before
    // the test left stored.
    void addToken(const std::string& token, const std::string& secret);

protected:
    // checkOAuth1 with this fake's keys and tokens; a failure is recorded as a problem.
    OAuthResult checked(const RecordedRequest& r, const std::string& method, const std::string& path,
                        const std::string& signatureHeader = "Authorization");
    // A new request token (`prefix` + a count) with its secret, as a form answer's pairs.
    std::string issueRequestToken(const std::string& prefix);
    // The authorisation page: a 302 to `callback` with the token and a new verifier; 404 for a
    // token this fake did not hand out.
    Reply authorise(const RecordedRequest& r, const std::string& callback);
    // The signed verifier is the one handed out for the signed request token.
    bool verifierMatches(const OAuthResult& check);

private:
    OAuthKeys keys_;
    std::map<std::string, std::string> secrets_, verifiers_;
    int issued_ = 0;
};

// A "302" answer to `location`.
Reply redirectTo(const std::string& location);

// The browser: GETs `url` and answers the "Location" of a redirect (nothing for another answer).
std::optional<std::string> followRedirect(const std::string& url);

// What a session reported.
struct Outcome {
    std::vector<NVObject> results;
    std::vector<ErrorPtr> errors;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    std::shared_ptr<NVEngineDelegate> delegate = std::make_shared<NVEngineDelegate>();
    Outcome();
    std::size_t count() const { return results.size() + errors.size(); }
    bool succeeded() const { return results.size() == 1 && errors.empty(); }
    int code() const { return errors.size() == 1 && errors[0] ? errors[0]->code : -1; }
    std::string domain() const { return errors.size() == 1 && errors[0] ? errors[0]->domain : std::string(); }
    template <typename T>
    T result() const {
        return results.empty() ? T() : std::any_cast<T>(results.front());
    }
};

// Runs a session on the main loop; waits for one report (and a little longer, so that a second
// report would be seen). A session that does not start reports nothing and is answered at once.
class ServiceTest : public lumelle::test::MainLoopTest {
protected:
    void TearDown() override;
    Outcome run(const std::shared_ptr<NVRequestSession>& session, bool expectStart = true);
    // Runs a session with the client's in-memory limit for answers set to `bytes`.
    Outcome runWithMemoryLimit(std::uint64_t bytes, const std::shared_ptr<NVRequestSession>& session);
    // Puts a services file with these contents in force (written to a file of the test's own).
    void useServicesFile(const std::string& contents);
    // The browser's part of a sign-in: the address the sign-in page sends it to (the OAuth 2
    // dialog, or the authorisation page after a request token).
    std::string browseSignIn(NVEngine& engine);
    // A whole sign-in through the browser: the callback checks as an answer and its token
    // exchange succeeds.
    void signInThroughBrowser(NVEngine& engine);
};

}  // namespace nvfake
