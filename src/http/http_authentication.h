// HTTP authentication for the client: the challenges of "WWW-Authenticate" and
// "Proxy-Authenticate", the authentication object made from them (Basic, Digest with MD5 or
// SHA-256, NTLMv2), credential records, and the session and saved-credential stores.
//
//     auto auth = HttpAuthentication::fromResponse(headers, /*proxy=*/false);
//     if (auth && auth->isValid()) auth->apply(credentials, message);   // adds "Authorization"
#pragma once

#include "http/http_ntlm.h"
#include "platform/http_message.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One challenge: a scheme and its parameters (names compared without regard to case), or its
// token68 form.
struct HttpChallenge {
    std::string scheme;
    std::vector<std::pair<std::string, std::string>> params;  // names lower-cased
    std::string token68;

    const std::string* param(std::string_view name) const;
};

// Every challenge in a field value (several may share one field), or nothing when the value does
// not parse.
std::optional<std::vector<HttpChallenge>> ParseChallenges(std::string_view field);

// A user name and password (and an account domain for schemes that need one). Each record has an
// identity of its own: the stores match records by it, never by their text.
struct HttpCredentials {
    std::string username, password;
    std::optional<std::string> accountDomain;
    std::uint64_t id = 0;

    static std::shared_ptr<const HttpCredentials> make(std::string username, std::string password,
                                                       std::optional<std::string> accountDomain = std::nullopt);
};
using HttpCredentialsPtr = std::shared_ptr<const HttpCredentials>;

// A user name written "DOMAIN\user" splits into the account domain and the user when `domain` is
// empty; a set `domain` wins; otherwise the account domain is `fallback`.
struct AccountSplit {
    std::string domain, username;
};
AccountSplit SplitAccountDomain(const std::string& username, const std::string& domain, const std::string& fallback = "");

// Why an authentication object is no longer valid.
inline constexpr const char* kHttpAuthenticationErrorDomain = "HttpAuthenticationErrorDomain";
enum HttpAuthenticationFailure {
    HttpAuthenticationTypeUnsupported = -1000,
    HttpAuthenticationBadUserName = -1001,
    HttpAuthenticationBadPassword = -1002,
};

// The state of authenticating against one server or proxy: the chosen challenge, and for Digest
// the nonce with its count.
class HttpAuthentication {
public:
    // From a 401 (or 407 when `proxy`) answer's fields; nothing when no challenge parses. An answer
    // offering only schemes Lumelle does not speak gives an object that is not valid (its reason
    // names the scheme). Digest "-sess" without "qop" is one of them: its answer would be keyed
    // with a client nonce that only travels beside "qop", so no peer could check it.
    static std::shared_ptr<HttpAuthentication> fromResponse(const HttpResponseMessage& response, bool proxy);
    static std::shared_ptr<HttpAuthentication> fromChallenges(const std::vector<HttpChallenge>& challenges, bool proxy);

    // A later challenge from the same peer. After credentials were applied, a challenge without
    // stale=true means they were refused; with it the nonce is renewed and the object stays valid,
    // at most kMaxStaleRenewals times: a peer that calls every answer stale refuses them all. A
    // stale challenge Lumelle cannot answer (such as "-sess" without "qop") ends the object as
    // unsupported, not refused.
    // NTLM's challenge message after its negotiate message keeps the object valid for the third
    // message; a bare "NTLM" after the third means refused.
    static constexpr int kMaxStaleRenewals = 2;
    void update(const HttpResponseMessage& response);
    void update(const std::vector<HttpChallenge>& challenges);

    const std::string& scheme() const { return scheme_; }  // "Basic", "Digest", "NTLM", or the peer's own
    const std::string& realm() const { return realm_; }
    bool isProxy() const { return proxy_; }
    bool requiresUsernameAndPassword() const { return true; }
    bool requiresAccountDomain() const { return equalsNoCase(scheme_, "NTLM"); }
    bool isValid() const { return valid_; }
    int failureCode() const { return failureCode_; }
    const std::string& failureReason() const { return failureReason_; }

    // Adds "Authorization" ("Proxy-Authorization" for a proxy) for `message`'s method and target;
    // false when the scheme is not one Lumelle speaks or the object is no longer valid. NTLM's
    // first application gives its negotiate message, the one after the peer's challenge its
    // authenticate message; the two must travel on one connection.
    bool apply(const HttpCredentials& credentials, HttpRequestMessage& message);
    // The header value alone, for `method` and `uri`.
    std::optional<std::string> authorization(const HttpCredentials& credentials, const std::string& method, const std::string& uri);

    // Digest's client nonce comes from here (a fresh random one by default); tests fix it.
    static void setClientNonceSource(std::function<std::string()> source);

    static bool equalsNoCase(std::string_view a, std::string_view b);

private:
    void choose(const std::vector<HttpChallenge>& challenges);
    void updateNtlm(const std::vector<HttpChallenge>& challenges);

    bool proxy_ = false;
    std::string scheme_, realm_;
    // Digest
    std::string nonce_, opaque_, algorithm_;
    bool hasOpaque_ = false, qopAuth_ = false, sha256_ = false, session_ = false;
    std::uint32_t nonceCount_ = 0;
    std::string sessionKey_, sessionCnonce_;  // "-sess": H(A1) of the first answer to this nonce
    // NTLM: the peer's challenge message once it came
    std::optional<ntlm::Challenge> ntlmChallenge_;
    bool applied_ = false;
    int staleRenewals_ = 0;
    bool valid_ = true;
    int failureCode_ = 0;
    std::string failureReason_;
    mutable std::mutex lock_;
};
using HttpAuthenticationPtr = std::shared_ptr<HttpAuthentication>;

// Saved credentials keyed by protection space (host, port, protocol, realm); one default
// credential per space. They persist in the desktop's keychain (http_keychain.h) where the
// session has one, and last for the process alone where it has none. Only find() waits for the
// keychain; everything else answers from what this process knows and leaves the keychain's
// work to its own thread.
class HttpSavedCredentials {
public:
    // The process's store: made on first use and never destroyed, since a keychain look-up may
    // still answer into it while the process exits.
    static HttpSavedCredentials& shared();
    void save(HttpCredentialsPtr credentials, const std::string& host, int port, const std::string& protocol,
              const std::string& realm);
    // What this process saved or read for the space, without asking the keychain.
    HttpCredentialsPtr known(const std::string& host, int port, const std::string& protocol, const std::string& realm) const;
    // The space's credential, from this process or else the keychain: `done` gets it (null when
    // nothing is saved) at once or later on the keychain's thread. It must not wait on locks that
    // a request holds.
    void findLater(const std::string& host, int port, const std::string& protocol, const std::string& realm,
                   std::function<void(HttpCredentialsPtr)> done) const;
    // The same, waiting for the answer: never on a request's thread.
    HttpCredentialsPtr find(const std::string& host, int port, const std::string& protocol, const std::string& realm) const;
    void remove(const std::string& host, int port, const std::string& protocol, const std::string& realm);

private:
    // The count of saves and removals of the space of `key` so far.
    std::uint64_t writesOf(const std::string& key) const;

    mutable std::mutex lock_;
    mutable std::map<std::string, HttpCredentialsPtr> spaces_;  // also what the keychain gave
    // Saves and removals so far, by space: a look-up's answer gives way only to a write of its
    // own space, never to one of another host or realm.
    std::map<std::string, std::uint64_t> writes_;
};
