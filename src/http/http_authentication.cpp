/*
 * Parses WWW-Authenticate and Proxy-Authenticate challenges and picks the strongest one it can
 * answer. It then builds Basic, Digest or NTLM authorization values and follows the peer's further
 * challenges to tell a stale nonce or the next NTLM step from a refusal. The choose, update and
 * authorization methods share the chosen scheme's state, and applied_ records whether credentials
 * went out since the last choice. The second half keeps a process-wide map of credentials per
 * host, port, protocol and realm, backed by the keychain. A per-space write counter keeps late
 * keychain answers from overriding newer saves or removals.
 */
#include "http/http_authentication.h"

#include "http/http_keychain.h"
#include "http/http_text.h"
#include "platform/base64.h"
#include "platform/digest.h"
#include "platform/unique_id.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <future>

namespace {

// The cast to unsigned char is needed because passing a negative char to isalnum is undefined.
bool isTchar(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Covers the token68 body only; trailing '=' padding is consumed separately by ParseChallenges.
bool isToken68Char(char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
}

std::string lower(std::string_view s) { return AsciiLower(s); }

// A cursor over a field value.
struct Scanner {
    std::string_view s;
    std::size_t i = 0;

    bool end() const { return i >= s.size(); }
    // Returns '\0' at the end, so callers can compare the next character without checking bounds
    // first.
    char peek() const { return end() ? '\0' : s[i]; }
    void skipSpace() {
        while (!end() && (s[i] == ' ' || s[i] == '\t')) ++i;
    }
    // Returns an empty view, leaving i unchanged, when the current character is not a token
    // character.
    std::string_view token() {
        const std::size_t from = i;
        while (!end() && isTchar(s[i])) ++i;
        return s.substr(from, i - from);
    }
    // A quoted string with backslash escapes; false when it never closes.
    bool quoted(std::string& out) {
        // Precondition: i is on the opening quote. A backslash takes the next character literally,
        // so "a\"b" yields a"b.
        ++i;  // the opening quote
        while (!end()) {
            const char c = s[i++];
            if (c == '"') return true;
            if (c == '\\') {
                if (end()) return false;
                out += s[i++];
            } else {
                out += c;
            }
        }
        return false;
    }
};

// Each HttpCredentials::make takes the next number, starting at 1. The atomic gives concurrent
// calls distinct ids.
std::atomic<std::uint64_t> gNextCredentialsId{1};

std::mutex gCnonceLock;
// Set through setClientNonceSource and read only under gCnonceLock.
std::function<std::string()> gCnonceSource;

// A set source is called while the lock is held. Otherwise the nonce is a new unique id with its
// dashes removed, in lower case.
std::string freshCnonce() {
    {
        std::lock_guard lock(gCnonceLock);
        if (gCnonceSource) return gCnonceSource();
    }
    std::string id = NewUniqueId();
    id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
    return lower(id);
}

bool isNtlm(const HttpChallenge& c) { return HttpAuthentication::equalsNoCase(c.scheme, "NTLM"); }

// A "-sess" algorithm keys the answer with the client nonce, and the client nonce travels only
// beside "qop": without it no server could check the answer, so such a challenge is not answered.
bool sessionWithoutQop(const HttpChallenge& c) {
    if (!HttpAuthentication::equalsNoCase(c.scheme, "Digest") || c.param("qop")) return false;
    const std::string* algorithm = c.param("algorithm");
    return algorithm && lower(*algorithm).ends_with("-sess");
}

// The strength of a challenge Lumelle can answer (0: none it speaks).
int strength(const HttpChallenge& c) {
    // Higher numbers win in choose: NTLM 4, SHA-256 Digest 3, MD5 Digest 2, Basic 1. NTLM counts
    // only when md4Unavailable returns an empty reason.
    if (HttpAuthentication::equalsNoCase(c.scheme, "Basic")) return 1;
    if (isNtlm(c)) return digest::md4Unavailable().empty() ? 4 : 0;
    if (!HttpAuthentication::equalsNoCase(c.scheme, "Digest")) return 0;
    if (!c.param("nonce")) return 0;
    if (const std::string* qop = c.param("qop")) {
        // A list of options; "auth" must be among them.
        bool auth = false;
        std::size_t from = 0;
        // The <= bound processes the item after the last comma. For example, "auth-int, auth"
        // yields "auth-int" and then "auth", so auth is found. An empty qop yields one empty item
        // and the challenge scores 0.
        while (from <= qop->size()) {
            std::size_t to = qop->find(',', from);
            if (to == std::string::npos) to = qop->size();
            std::string item = lower(std::string_view(*qop).substr(from, to - from));
            item.erase(0, item.find_first_not_of(" \t"));
            item.erase(item.find_last_not_of(" \t") + 1);
            if (item == "auth") auth = true;
            from = to + 1;
        }
        if (!auth) return 0;
    }
    if (sessionWithoutQop(c)) return 0;
    // A missing algorithm means MD5. Any algorithm other than the four named scores 0.
    const std::string algorithm = c.param("algorithm") ? lower(*c.param("algorithm")) : "md5";
    if (algorithm == "md5" || algorithm == "md5-sess") return 2;
    if (algorithm == "sha-256" || algorithm == "sha-256-sess") return 3;
    return 0;
}

// Why none of `challenges` can be answered, for the failure reason.
std::string unsupportedReason(const std::vector<HttpChallenge>& challenges, bool proxy) {
    std::string offered;
    bool ntlmOffered = false;
    const HttpChallenge* sessionOnly = nullptr;
    for (const auto& c : challenges) {
        offered += (offered.empty() ? "" : ", ") + c.scheme;
        ntlmOffered = ntlmOffered || isNtlm(c);
        if (!sessionOnly && sessionWithoutQop(c)) sessionOnly = &c;
    }
    std::string reason = "The " + std::string(proxy ? "proxy" : "server") + " asks for " + offered +
                         " authentication, which Lumelle does not support";
    if (ntlmOffered) reason += " here: NTLM needs MD4, which is not available (" + digest::md4Unavailable() + ")";
    if (sessionOnly)
        reason += std::string(ntlmOffered ? "; " : " here: ") + "Digest " + *sessionOnly->param("algorithm") +
                  " without qop would key the answer with a client nonce the server is never sent";
    return reason;
}

// Escapes '"' and '\' with a backslash, so a"b becomes "a\"b".
std::string quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

// ParseChallenges stores parameter names in lower case, so lowering the requested name makes the
// look-up case-insensitive. When a name repeats, the first one wins.
const std::string* HttpChallenge::param(std::string_view name) const {
    const std::string key = lower(name);
    for (const auto& [n, v] : params)
        if (n == key) return &v;
    return nullptr;
}

// A token followed by '=' is a parameter of the most recent challenge; any other token starts a
// new challenge. For example, Basic realm="x", Digest nonce="n", qop=auth gives two challenges.
// Any malformed piece, or a field with no challenge at all, yields nothing.
std::optional<std::vector<HttpChallenge>> ParseChallenges(std::string_view field) {
    std::vector<HttpChallenge> out;
    Scanner sc{field};
    for (;;) {
        sc.skipSpace();
        // Empty list elements, as in ", ,Basic", are skipped.
        while (sc.peek() == ',') {
            ++sc.i;
            sc.skipSpace();
        }
        if (sc.end()) break;
        const std::size_t start = sc.i;
        const std::string_view name = sc.token();
        if (name.empty()) return std::nullopt;
        sc.skipSpace();
        if (sc.peek() == '=' && !out.empty()) {
            // An auth-param of the current challenge: name = token / quoted-string.
            ++sc.i;
            sc.skipSpace();
            std::string value;
            if (sc.peek() == '"') {
                if (!sc.quoted(value)) return std::nullopt;
            } else {
                value = std::string(sc.token());
                if (value.empty()) return std::nullopt;
            }
            // A challenge that carries a token68 cannot also take parameters.
            if (!out.back().token68.empty()) return std::nullopt;
            out.back().params.emplace_back(lower(name), std::move(value));
            sc.skipSpace();
            if (!sc.end() && sc.peek() != ',') return std::nullopt;
            continue;
        }
        if (sc.peek() == '=') return std::nullopt;  // a parameter before any scheme
        // The scheme must be followed by whitespace, a comma or the end, so Basic"x" is rejected.
        if (sc.i == start + name.size() && !sc.end() && sc.peek() != ',') return std::nullopt;  // no space after the scheme
        HttpChallenge challenge;
        challenge.scheme = std::string(name);
        // A token68 follows when the next item is not a parameter.
        if (!sc.end() && sc.peek() != ',') {
            const std::size_t at = sc.i;
            while (!sc.end() && isToken68Char(sc.peek())) ++sc.i;
            const std::size_t body = sc.i;
            while (sc.peek() == '=') ++sc.i;
            const std::size_t after = sc.i;
            Scanner look{field, after};
            look.skipSpace();
            if (body > at && (look.end() || look.peek() == ',')) {
                // A token68 ("abc==") stands alone up to the next comma.
                challenge.token68 = std::string(field.substr(at, after - at));
                sc.i = look.i;
            } else {
                sc.i = at;  // parameters follow; the loop reads them
            }
        }
        out.push_back(std::move(challenge));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::shared_ptr<const HttpCredentials> HttpCredentials::make(std::string username, std::string password,
                                                             std::optional<std::string> accountDomain) {
    return std::make_shared<const HttpCredentials>(
        HttpCredentials{std::move(username), std::move(password), std::move(accountDomain), gNextCredentialsId++});
}

AccountSplit SplitAccountDomain(const std::string& username, const std::string& domain, const std::string& fallback) {
    if (!domain.empty()) return {domain, username};
    const auto slash = username.find('\\');
    if (slash != std::string::npos && username.find('\\', slash + 1) == std::string::npos)
        return {username.substr(0, slash), username.substr(slash + 1)};
    return {fallback, username};
}

bool HttpAuthentication::equalsNoCase(std::string_view a, std::string_view b) {
    // Compares byte by byte after tolower, and the sizes must match first.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Affects every later Digest answer in the process. An empty function restores the default
// unique-id nonces.
void HttpAuthentication::setClientNonceSource(std::function<std::string()> source) {
    std::lock_guard lock(gCnonceLock);
    gCnonceSource = std::move(source);
}

// Gathers challenges from every matching header and skips headers that do not parse. parsed
// becomes true once any header parses, and such a header always adds at least one challenge.
static std::vector<HttpChallenge> challengesOf(const HttpResponseMessage& response, bool proxy, bool& parsed) {
    parsed = false;
    std::vector<HttpChallenge> all;
    const char* name = proxy ? "Proxy-Authenticate" : "WWW-Authenticate";
    for (const auto& [n, v] : response.headers) {
        if (!HeaderNameEquals(n, name)) continue;
        auto list = ParseChallenges(v);
        if (!list) continue;
        parsed = true;
        for (auto& c : *list) all.push_back(std::move(c));
    }
    return all;
}

std::shared_ptr<HttpAuthentication> HttpAuthentication::fromResponse(const HttpResponseMessage& response, bool proxy) {
    bool parsed = false;
    auto challenges = challengesOf(response, proxy, parsed);
    if (!parsed) return nullptr;
    return fromChallenges(challenges, proxy);
}

// For an unanswerable list the object is still returned, with the failure recorded by choose.
std::shared_ptr<HttpAuthentication> HttpAuthentication::fromChallenges(const std::vector<HttpChallenge>& challenges, bool proxy) {
    if (challenges.empty()) return nullptr;
    auto auth = std::make_shared<HttpAuthentication>();
    auth->proxy_ = proxy;
    auth->choose(challenges);
    return auth;
}

// The strict comparison keeps the first of equally strong challenges, and a challenge of strength
// 0 is never picked. When nothing is answerable, the scheme and realm of the first challenge are
// recorded for the failure.
void HttpAuthentication::choose(const std::vector<HttpChallenge>& challenges) {
    const HttpChallenge* best = nullptr;
    int bestStrength = 0;
    for (const auto& c : challenges) {
        const int s = strength(c);
        if (s > bestStrength) {
            best = &c;
            bestStrength = s;
        }
    }
    if (!best) {
        scheme_ = challenges.front().scheme;
        if (const std::string* r = challenges.front().param("realm")) realm_ = *r;
        valid_ = false;
        failureCode_ = HttpAuthenticationTypeUnsupported;
        failureReason_ = unsupportedReason(challenges, proxy_);
        return;
    }
    if (isNtlm(*best)) {
        // The exchange starts with Lumelle's negotiate message, whatever came with this challenge.
        scheme_ = "NTLM";
        realm_.clear();
        // Dropping any held NTLM challenge makes the next authorization send the negotiate
        // message.
        ntlmChallenge_.reset();
        return;
    }
    scheme_ = equalsNoCase(best->scheme, "Basic") ? "Basic" : "Digest";
    realm_ = best->param("realm") ? *best->param("realm") : "";
    if (scheme_ == "Digest") {
        // strength guarantees a nonce on any Digest challenge that was chosen.
        nonce_ = *best->param("nonce");
        hasOpaque_ = best->param("opaque") != nullptr;
        opaque_ = hasOpaque_ ? *best->param("opaque") : "";
        algorithm_ = best->param("algorithm") ? *best->param("algorithm") : "";
        const std::string alg = lower(algorithm_);
        sha256_ = alg.rfind("sha-256", 0) == 0;
        // Needs more than the five characters of "-sess", so "md5-sess" counts but "-sess" alone
        // does not.
        session_ = alg.size() > 5 && alg.compare(alg.size() - 5, 5, "-sess") == 0;
        qopAuth_ = best->param("qop") != nullptr;
        // A new nonce restarts the count, so the next answer sends nc 00000001 and derives a new
        // session key.
        nonceCount_ = 0;
        sessionKey_.clear();
    }
}

void HttpAuthentication::update(const HttpResponseMessage& response) {
    bool parsed = false;
    // When no header parses, the list is empty and is treated as a refusal once credentials were
    // sent.
    update(challengesOf(response, proxy_, parsed));
}

void HttpAuthentication::update(const std::vector<HttpChallenge>& challenges) {
    std::lock_guard lock(lock_);
    if (!valid_) return;
    // Before any credentials went out, new challenges simply replace the choice.
    if (!applied_) {
        if (!challenges.empty()) choose(challenges);
        return;
    }
    if (scheme_ == "NTLM") return updateNtlm(challenges);
    // Credentials went out and the peer asks again: refused, unless only the nonce went stale.
    const HttpChallenge* unanswerable = nullptr;
    for (const auto& c : challenges) {
        // A stale flag counts only while the current scheme is Digest. An answerable stale
        // challenge renews the nonce, up to kMaxStaleRenewals times, and then the next one fails
        // as a refused password.
        if (scheme_ == "Digest" && equalsNoCase(c.scheme, "Digest") && c.param("stale") &&
            equalsNoCase(*c.param("stale"), "true")) {
            if (strength(c) == 0) {
                if (!unanswerable) unanswerable = &c;
                continue;
            }
            if (staleRenewals_ == kMaxStaleRenewals) {
                valid_ = false;
                failureCode_ = HttpAuthenticationBadPassword;
                failureReason_ = "The " + std::string(proxy_ ? "proxy" : "server") +
                                 " called every answer stale and accepted none of them";
                return;
            }
            ++staleRenewals_;
            choose({c});
            // Clearing applied_ makes the next update treat the renewed nonce as not yet answered.
            applied_ = false;
            return;
        }
    }
    valid_ = false;
    if (unanswerable) {
        // A fresh nonce offered only in a form Lumelle cannot answer: nothing was refused.
        failureCode_ = HttpAuthenticationTypeUnsupported;
        failureReason_ = unsupportedReason({*unanswerable}, proxy_);
        return;
    }
    failureCode_ = HttpAuthenticationBadPassword;
    failureReason_ = "The user name or password was not accepted";
}

void HttpAuthentication::updateNtlm(const std::vector<HttpChallenge>& challenges) {
    const HttpChallenge* ntlm = nullptr;
    // When several NTLM challenges are present, the last one wins.
    for (const auto& c : challenges)
        if (isNtlm(c)) ntlm = &c;
    if (ntlm && !ntlm->token68.empty()) {
        const auto bytes = Base64Decode(ntlm->token68);
        auto challenge = bytes ? ntlm::ParseChallenge(*bytes) : std::nullopt;
        if (!challenge) {
            valid_ = false;
            failureCode_ = HttpAuthenticationTypeUnsupported;
            failureReason_ = std::string("The ") + (proxy_ ? "proxy" : "server") + "'s NTLM challenge does not parse";
            return;
        }
        // The peer's challenge: the next application answers it (after an answer already sent
        // it is a fresh start, which the request's cap of two applications ends).
        ntlmChallenge_ = std::move(challenge);
        applied_ = false;
        return;
    }
    valid_ = false;
    // A challenge held here means the authenticate message already went out and was refused; none
    // held means the negotiate message got no challenge back.
    if (ntlmChallenge_) {
        failureCode_ = HttpAuthenticationBadPassword;
        failureReason_ = "The user name or password was not accepted";
    } else {
        failureCode_ = HttpAuthenticationTypeUnsupported;
        failureReason_ = std::string("The ") + (proxy_ ? "proxy" : "server") + " did not go on with the NTLM exchange";
    }
}

std::optional<std::string> HttpAuthentication::authorization(const HttpCredentials& credentials, const std::string& method,
                                                             const std::string& uri) {
    std::lock_guard lock(lock_);
    // An object that is no longer valid holds a challenge that cannot be answered, or refused.
    if (!valid_) return std::nullopt;
    if (scheme_ == "NTLM") {
        std::string message;
        // With no peer challenge yet, the negotiate message is sent; once one is held, the
        // authenticate message answers it.
        if (!ntlmChallenge_) {
            message = ntlm::NegotiateMessage();
        } else {
            std::string why;
            auto answer = ntlm::AuthenticateMessage(
                *ntlmChallenge_, {credentials.username, credentials.password, credentials.accountDomain.value_or("")}, why);
            if (!answer) {
                // The failure leaves valid_ and applied_ as they were, so the object stays usable.
                failureReason_ = why;
                return std::nullopt;
            }
            message = std::move(*answer);
        }
        applied_ = true;
        return "NTLM " + Base64Encode(message);
    }
    if (scheme_ == "Basic") {
        applied_ = true;
        return "Basic " + Base64Encode(credentials.username + ":" + credentials.password);
    }
    if (scheme_ != "Digest") return std::nullopt;
    const auto H = [this](std::string_view s) { return sha256_ ? digest::sha256Hex(s) : digest::md5Hex(s); };
    const std::string cnonce = freshCnonce();
    // Counts every Digest answer to the current nonce and is written as eight hex digits, so the
    // third answer sends 00000003.
    ++nonceCount_;
    char nc[9];
    std::snprintf(nc, sizeof nc, "%08x", unsigned(nonceCount_));
    std::string ha1 = H(credentials.username + ":" + realm_ + ":" + credentials.password);
    if (session_) {
        // The session key is fixed by the first answer to a nonce.
        if (sessionKey_.empty()) sessionKey_ = H(ha1 + ":" + nonce_ + ":" + cnonce), sessionCnonce_ = cnonce;
        ha1 = sessionKey_;
    }
    const std::string ha2 = H(method + ":" + uri);
    const std::string usedCnonce = session_ ? sessionCnonce_ : cnonce;
    // With qop the hash covers nonce count and client nonce: H(ha1:nonce:nc:cnonce:auth:ha2).
    // Without qop it is H(ha1:nonce:ha2).
    const std::string response = qopAuth_ ? H(ha1 + ":" + nonce_ + ":" + nc + ":" + usedCnonce + ":auth:" + ha2)
                                          : H(ha1 + ":" + nonce_ + ":" + ha2);
    std::string value = "Digest username=" + quote(credentials.username) + ", realm=" + quote(realm_) +
                        ", uri=" + quote(uri);
    // The algorithm is echoed unquoted, spelled as the challenge gave it, and only when the
    // challenge named one.
    if (!algorithm_.empty()) value += ", algorithm=" + algorithm_;
    value += ", nonce=" + quote(nonce_);
    if (qopAuth_) value += ", nc=" + std::string(nc) + ", cnonce=" + quote(usedCnonce) + ", qop=auth";
    value += ", response=" + quote(response);
    if (hasOpaque_) value += ", opaque=" + quote(opaque_);
    // The user's name and the peer's realm, nonce and opaque go in as they stand: a line break in
    // any of them would start a header field of its own.
    if (!IsSafeHeaderValue(value)) {
        failureReason_ = "The user name or the server's challenge holds a line break or NUL";
        return std::nullopt;
    }
    // applied_ is set only when a value is actually produced.
    applied_ = true;
    return value;
}

bool HttpAuthentication::apply(const HttpCredentials& credentials, HttpRequestMessage& message) {
    // The request target of the message's URL serves as the Digest uri.
    auto value = authorization(credentials, message.method, message.url.requestTarget());
    if (!value) return false;
    message.setHeader(proxy_ ? "Proxy-Authorization" : "Authorization", *value);
    return true;
}

// ---------------------------------------------------------------- saved credentials

namespace {
// Host and protocol are lower-cased, but realm keeps its case. ("H", 80, "HTTP", "r") gives
// "h\n80\nhttp\nr".
std::string spaceKey(const std::string& host, int port, const std::string& protocol, const std::string& realm) {
    return lower(host) + '\n' + std::to_string(port) + '\n' + lower(protocol) + '\n' + realm;
}
}  // namespace

HttpSavedCredentials& HttpSavedCredentials::shared() {
    // Never destroyed: the keychain's wait at exit covers its writes, not its look-ups, and a
    // look-up that answers after static objects are gone still lands here.
    static HttpSavedCredentials* const store = new HttpSavedCredentials;
    return *store;
}

// A key that was never written reports 0.
std::uint64_t HttpSavedCredentials::writesOf(const std::string& key) const {
    const auto it = writes_.find(key);
    return it == writes_.end() ? 0 : it->second;
}

// A null pointer is ignored. Every save bumps the write counter and replaces the held pointer. The
// keychain is written only when the user name, password or domain differ from what was held.
void HttpSavedCredentials::save(HttpCredentialsPtr credentials, const std::string& host, int port,
                                const std::string& protocol, const std::string& realm) {
    if (!credentials) return;
    const std::string key = spaceKey(host, port, protocol, realm);
    {
        std::lock_guard lock(lock_);
        ++writes_[key];
        HttpCredentialsPtr& known = spaces_[key];
        // The same credential again (each accepted answer saves it): the keychain has it.
        const bool same = known && known->username == credentials->username && known->password == credentials->password &&
                          known->accountDomain == credentials->accountDomain;
        known = credentials;
        if (same) return;
    }
    keychain::Save({credentials->username, credentials->password, credentials->accountDomain}, {host, port, protocol, realm});
}

// Answers from memory only, without asking the keychain.
HttpCredentialsPtr HttpSavedCredentials::known(const std::string& host, int port, const std::string& protocol,
                                               const std::string& realm) const {
    std::lock_guard lock(lock_);
    const auto it = spaces_.find(spaceKey(host, port, protocol, realm));
    return it == spaces_.end() ? nullptr : it->second;
}

void HttpSavedCredentials::findLater(const std::string& host, int port, const std::string& protocol, const std::string& realm,
                                     std::function<void(HttpCredentialsPtr)> done) const {
    // A hit in memory calls done at once on the calling thread. Otherwise the write count is
    // snapshotted before the keychain look-up.
    if (auto credentials = known(host, port, protocol, realm)) return done(std::move(credentials));
    std::string key = spaceKey(host, port, protocol, realm);
    std::uint64_t writes = 0;
    {
        std::lock_guard lock(lock_);
        writes = writesOf(key);
    }
    // Saved by an earlier run of Lumelle, or by another process.
    keychain::Find({host, port, protocol, realm}, [this, writes, key = std::move(key), done = std::move(done)](
                                                      std::optional<keychain::Account> saved) {
        if (!saved) return done(nullptr);
        auto credentials = HttpCredentials::make(std::move(saved->username), std::move(saved->password), std::move(saved->domain));
        {
            // A save or removal of this space by this process since the look-up was asked may
            // be newer than the keychain's answer: what the process holds then stands. Writes
            // of other spaces say nothing of this one.
            std::lock_guard lock(lock_);
            if (writes == writesOf(key)) {
                // try_emplace keeps any entry that arrived meanwhile without a counted write, such
                // as another look-up's answer.
                credentials = spaces_.try_emplace(key, std::move(credentials)).first->second;
            } else {
                const auto it = spaces_.find(key);
                // After a save the newer entry stands, and after a removal the answer is null.
                credentials = it == spaces_.end() ? nullptr : it->second;
            }
        }
        done(std::move(credentials));
    });
}

HttpCredentialsPtr HttpSavedCredentials::find(const std::string& host, int port, const std::string& protocol,
                                              const std::string& realm) const {
    // The promise is shared with the callback, so it stays alive however late the keychain
    // answers. get blocks until done runs.
    auto answer = std::make_shared<std::promise<HttpCredentialsPtr>>();
    auto future = answer->get_future();
    findLater(host, port, protocol, realm, [answer](HttpCredentialsPtr found) { answer->set_value(std::move(found)); });
    return future.get();
}

void HttpSavedCredentials::remove(const std::string& host, int port, const std::string& protocol, const std::string& realm) {
    {
        std::lock_guard lock(lock_);
        const std::string key = spaceKey(host, port, protocol, realm);
        // Bumping the counter keeps look-ups already in flight from bringing the removed entry
        // back.
        ++writes_[key];
        spaces_.erase(key);
    }
    keychain::Remove({host, port, protocol, realm});
}
