// HttpRequest: credentials for servers and proxies after a 401 or 407 (and before any challenge
// from the session stores), the delegate's prompt and the resumption.
#include "http/http_request.h"

#include "platform/base64.h"
#include "platform/main_thread.h"

#include <algorithm>
#include <cctype>

// One answer to a challenge, kept in a process-wide session store. Server entries are matched by
// url and realm, proxy entries by host and port. When `authentication` is null,
// applySessionCredentialsBeforeChallenge sends a Basic header for a server entry and drops a proxy
// entry.
struct HttpSessionEntry {
    HttpAuthenticationPtr authentication;
    HttpCredentialsPtr credentials;
    std::string scheme;
    // Server entries
    Url url;
    // Left unset when the challenge had no realm (authenticationRealm_ empty). An unset realm
    // passes the realm filter in findSessionAuthenticationCredentials for any request realm.
    std::optional<std::string> realm;
    // Proxy entries
    std::string host;
    int port = 0;
};

namespace {

using Entry = std::shared_ptr<HttpSessionEntry>;

// Guards both session vectors. Every reader and writer in this file takes it, and it is recursive,
// so a thread that already holds it may take it again.
std::recursive_mutex gSessionCredentialsLock;
// Server and proxy stores in insertion order, with the newest last. Look-ups return the first
// entry that matches, apart from an exact url match, which wins over an earlier near match.
std::vector<Entry> gSessionCredentials, gSessionProxyCredentials;
// Held by resumeAfterChallenge while it looks up, applies or asks for credentials, so those steps
// from different requests do not interleave.
std::recursive_mutex gDelegateAuthenticationLock;

// Shared records, returned whenever no scheme could be built from a challenge or a scheme could
// not apply its credentials to the message.
const ErrorPtr kFailedToApply = ErrorRecord::make(HttpRequestErrorDomain, HttpInternalErrorWhileApplyingCredentialsType,
                                                  "Failed to apply credentials to request");
const ErrorPtr kFailedToApplyProxy = ErrorRecord::make(HttpRequestErrorDomain, HttpInternalErrorWhileApplyingCredentialsType,
                                                       "Failed to apply proxy credentials to request");

// Drops every entry whose credentials share the new entry's id, then appends the new one, so
// entries added here stay unique by id. The new entry's credentials must be non-null, since they
// are dereferenced.
void storeEntry(std::vector<Entry>& store, Entry entry) {
    std::lock_guard lock(gSessionCredentialsLock);
    std::erase_if(store, [&](const Entry& e) { return e->credentials && e->credentials->id == entry->credentials->id; });
    store.push_back(std::move(entry));
}

// Removes the first entry holding this very record.
void removeEntry(std::vector<Entry>& store, const HttpCredentialsPtr& credentials) {
    // A null record has no id to match, so there is nothing to remove.
    if (!credentials) return;
    std::lock_guard lock(gSessionCredentialsLock);
    // Only the first match is erased; storeEntry already keeps at most one entry per id.
    const auto it = std::find_if(store.begin(), store.end(), [&](const Entry& e) { return e->credentials && e->credentials->id == credentials->id; });
    if (it != store.end()) store.erase(it);
}

// Turns each "%XX" with two hex digits into that byte and copies everything else unchanged, so
// "a%20b" gives "a b". A trailing "%4" or a "%zz" is copied as it stands, and "+" stays "+".
std::string percentDecode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            // Two hex digits give 0 to 255, narrowed to char.
            out += char(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            // Steps past the two digits just consumed; the loop's ++i then skips the '%'.
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------- settings

void HttpRequest::setDomain(const std::string& d) {
    // The setters take cancelledLock_, the lock that afterDelegateAnswered and
    // findProxyCredentials hold while they read these fields.
    std::lock_guard lock(cancelledLock_);
    domain_ = d;
}
void HttpRequest::setProxyUsername(const std::string& u) {
    std::lock_guard lock(cancelledLock_);
    proxyUsername_ = u;
}
void HttpRequest::setProxyPassword(const std::string& p) {
    std::lock_guard lock(cancelledLock_);
    proxyPassword_ = p;
}
void HttpRequest::setProxyDomain(const std::string& d) {
    std::lock_guard lock(cancelledLock_);
    proxyDomain_ = d;
}
// Called on the main thread by willAskDelegateForCredentials when neither the delegate nor the
// queue answers the callback.
void HttpRequest::setAuthenticationNeededBlock(std::function<void()> b) {
    std::lock_guard lock(cancelledLock_);
    authenticationNeededBlock_ = std::move(b);
}
void HttpRequest::setProxyAuthenticationNeededBlock(std::function<void()> b) {
    std::lock_guard lock(cancelledLock_);
    proxyAuthenticationNeededBlock_ = std::move(b);
}

// Counts for the process-wide stores. clearSessionCredentials empties only the server store and
// leaves the proxy entries in place.
std::size_t HttpRequest::sessionCredentialsCount() {
    std::lock_guard lock(gSessionCredentialsLock);
    return gSessionCredentials.size();
}
std::size_t HttpRequest::sessionProxyCredentialsCount() {
    std::lock_guard lock(gSessionCredentialsLock);
    return gSessionProxyCredentials.size();
}
void HttpRequest::clearSessionCredentials() {
    std::lock_guard lock(gSessionCredentialsLock);
    gSessionCredentials.clear();
}

// Thin wrappers over HttpSavedCredentials::shared(). The proxy variants use the protocol
// "http-proxy", the same string keychainCredentials and applyProxyCredentials use, so entries
// saved here are found there.
void HttpRequest::saveCredentials(HttpCredentialsPtr c, const std::string& host, int port, const std::string& protocol,
                                  const std::string& realm) {
    HttpSavedCredentials::shared().save(std::move(c), host, port, protocol, realm);
}
void HttpRequest::saveCredentialsForProxy(HttpCredentialsPtr c, const std::string& host, int port, const std::string& realm) {
    HttpSavedCredentials::shared().save(std::move(c), host, port, "http-proxy", realm);
}
HttpCredentialsPtr HttpRequest::savedCredentials(const std::string& host, int port, const std::string& protocol, const std::string& realm) {
    return HttpSavedCredentials::shared().find(host, port, protocol, realm);
}
HttpCredentialsPtr HttpRequest::savedCredentialsForProxy(const std::string& host, int port, const std::string& realm) {
    return HttpSavedCredentials::shared().find(host, port, "http-proxy", realm);
}
void HttpRequest::removeCredentials(const std::string& host, int port, const std::string& protocol, const std::string& realm) {
    HttpSavedCredentials::shared().remove(host, port, protocol, realm);
}
void HttpRequest::removeCredentialsForProxy(const std::string& host, int port, const std::string& realm) {
    HttpSavedCredentials::shared().remove(host, port, "http-proxy", realm);
}

// ---------------------------------------------------------------- finding credentials

HttpCredentialsPtr HttpRequest::findCredentials() {
    // Sources, first usable pair wins: user info in the url, the main request's pair, this
    // request's own pair, then the keychain. A pair is taken only when both halves are non-empty.
    std::string user, pass;
    std::optional<std::string> savedDomain;  // the account domain a saved credential was accepted with
    const std::string& info = url_.userInfo();
    // Both halves must be non-empty: "alice:p%40ss" gives user "alice" and password "p@ss", while
    // "alice:" and ":pw" are ignored.
    if (const auto colon = info.find(':'); colon != std::string::npos && colon > 0 && colon + 1 < info.size()) {
        user = percentDecode(std::string_view(info).substr(0, colon));
        pass = percentDecode(std::string_view(info).substr(colon + 1));
    }
    // The caller's user name and password belong to the address it gave.
    const bool sameOrigin = !credentialsOrigin_ || url_.sameOrigin(*credentialsOrigin_);
    if (user.empty() || pass.empty()) {
        auto mainRequest = mainRequest_.lock();
        if (mainRequest && sameOrigin && !mainRequest->username().empty() && !mainRequest->password().empty()) {
            user = mainRequest->username();
            pass = mainRequest->password();
        } else if (sameOrigin && !username_.empty() && !password_.empty()) {
            user = username_;
            pass = password_;
        } else if (useKeychainPersistence_) {
            if (auto saved = keychainCredentials(false)) {
                user = saved->username;
                pass = saved->password;
                savedDomain = saved->accountDomain;
            }
        }
    }
    std::optional<std::string> accountDomain;
    // Schemes that need an account domain get the user name split into a name and a domain.
    if (requestAuthentication_ && requestAuthentication_->requiresAccountDomain()) {
        // A saved user name was split from its domain when it was saved.
        auto split = savedDomain && domain_.empty() ? AccountSplit{*savedDomain, user} : SplitAccountDomain(user, domain_);
        user = split.username;
        accountDomain = split.domain;
    }
    // A null result sends resumeAfterChallenge on to the pending keychain wait or to the delegate.
    if (user.empty() || pass.empty()) return nullptr;
    return HttpCredentials::make(user, pass, accountDomain);
}

// Sources in order: the main request's proxy pair, this request's proxy pair, then, for
// account-domain proxy schemes, the server pair username_/password_, then the keychain.
HttpCredentialsPtr HttpRequest::findProxyCredentials() {
    std::string user, pass;
    std::optional<std::string> savedDomain;
    auto mainRequest = mainRequest_.lock();
    if (mainRequest && !mainRequest->proxyUsername_.empty() && !mainRequest->proxyPassword_.empty()) {
        std::lock_guard lock(mainRequest->cancelledLock_);
        user = mainRequest->proxyUsername_;
        pass = mainRequest->proxyPassword_;
    } else if (!proxyUsername_.empty() && !proxyPassword_.empty()) {
        user = proxyUsername_;
        pass = proxyPassword_;
    } else if (proxyAuthentication_ && proxyAuthentication_->requiresAccountDomain()) {
        user = username_;
        pass = password_;
    } else if (auto saved = keychainCredentials(true)) {
        user = saved->username;
        pass = saved->password;
        savedDomain = saved->accountDomain;
    }
    std::optional<std::string> accountDomain;
    if (proxyAuthentication_ && proxyAuthentication_->requiresAccountDomain()) {
        // proxyDomain_ and the server's domain_ are both handed to SplitAccountDomain, unless a
        // saved domain is used because proxyDomain_ is empty.
        auto split = savedDomain && proxyDomain_.empty() ? AccountSplit{*savedDomain, user} : SplitAccountDomain(user, proxyDomain_, domain_);
        user = split.username;
        accountDomain = split.domain;
    }
    if (user.empty() || pass.empty()) return nullptr;
    return HttpCredentials::make(user, pass, accountDomain);
}

// What the keychain holds for the request's protection space (the proxy's when `proxy`): known at
// once when this process saved or read it. Else the look-up goes to the keychain's own thread and
// this gives nothing for now, with `keychainWait_` pending: the request waits outside every lock
// and takes the challenge up again with the answer, or with nothing once its time-out has passed.
HttpCredentialsPtr HttpRequest::keychainCredentials(bool proxy) {
    // While keychainAnswered resumes, its answer is handed back here for the same side. A null
    // answer (nothing found, or the time-out) comes back as null without a new look-up, so the
    // caller moves on to the delegate.
    if (keychainWait_.answer && keychainWait_.proxy == proxy) return *keychainWait_.answer;
    const std::string host = proxy ? proxyHost_ : url_.host();
    const int port = proxy ? proxyPort_ : url_.effectivePort();
    const std::string protocol = proxy ? "http-proxy" : url_.scheme();
    const std::string& realm = proxy ? proxyAuthenticationRealm_ : authenticationRealm_;
    HttpSavedCredentials& saved = HttpSavedCredentials::shared();
    // Credentials this process already saved or read are known at once, and no asynchronous
    // look-up is started.
    if (auto known = saved.known(host, port, protocol, realm)) return known;
    // Without a request loop there is nowhere to post the answer, so no look-up is started.
    if (!requestLoop_) return nullptr;
    // endKeychainWait drops an earlier wait. Raising the generation makes keychainAnswered ignore
    // late answers and timers from earlier look-ups.
    endKeychainWait();
    const std::uint64_t generation = ++keychainWait_.generation;
    keychainWait_.pending = true;
    keychainWait_.proxy = proxy;
    const std::weak_ptr<HttpRequest> weak = std::static_pointer_cast<HttpRequest>(shared_from_this());
    // findLater's callback may run on another thread, so it posts to the request's loop in its
    // run-loop mode. The weak pointer lets the request be freed while the look-up is out.
    saved.findLater(host, port, protocol, realm, [weak, generation, loop = requestLoop_, mode = runLoopMode_](HttpCredentialsPtr found) {
        loop->post([weak, generation, found = std::move(found)] {
            if (auto self = weak.lock()) self->keychainAnswered(generation, found);
        }, mode);
    });
    // The timer gets what is left of the time-out. With 10 s allowed and authentication started 3
    // s ago it fires in 7 s; after 12 s it fires at once. With no start time the full 10 s are
    // used.
    if (timeOutSeconds_ > 0) {
        const auto now = std::chrono::steady_clock::now();
        const double waited = std::chrono::duration<double>(now - authenticationStarted_.value_or(now)).count();
        keychainWait_.timer = requestLoop_->addTimer(std::max(timeOutSeconds_ - waited, 0.0), false, runLoopMode_, [weak, generation] {
            if (auto self = weak.lock()) self->keychainAnswered(generation, nullptr);
        });
    }
    return nullptr;
}

// Both the posted answer and the timer land here, and the first one wins: endKeychainWait clears
// `pending`, so the other returns at the check. Answers from an older generation are ignored.
void HttpRequest::keychainAnswered(std::uint64_t generation, HttpCredentialsPtr found) {
    std::lock_guard lock(cancelledLock_);
    if (!keychainWait_.pending || generation != keychainWait_.generation) return;
    endKeychainWait();
    // If the request was cancelled or failed during the wait, the answer is dropped.
    if (cancelled_ || error_) return;
    keychainWait_.answer = std::move(found);
    complete_ = true;  // as when the challenge came in
    // The resumption reaches keychainCredentials, which returns `answer` at its first line. The
    // answer is reset afterwards so a later challenge looks it up again.
    resumeAfterChallenge(keychainWait_.proxy);
    keychainWait_.answer.reset();
}

// The timer is removed only on the request's own loop. If it is left registered, its firing does
// nothing, because `pending` is already false.
void HttpRequest::endKeychainWait() {
    keychainWait_.pending = false;
    if (keychainWait_.timer != 0 && requestLoop_ && requestLoop_->isCurrent()) requestLoop_->remove(keychainWait_.timer);
    keychainWait_.timer = 0;
}

// Credentials that the peer has taken (its answer is no challenge of its own) go to the keychain;
// refused ones never replace what it holds. A proxy's challenge says nothing of the server's.
void HttpRequest::saveAcceptedCredentials() {
    // A 401 means the server refused its credentials. A 407 means the proxy refused, so the server
    // credentials are not yet judged and stay pending. Proxy credentials are saved on any status
    // but 407, including a 401.
    HttpSavedCredentials& saved = HttpSavedCredentials::shared();
    if (credentialsToSave_ && responseStatusCode_ != 401 && responseStatusCode_ != 407) {
        saved.save(credentialsToSave_->credentials, credentialsToSave_->host, credentialsToSave_->port, credentialsToSave_->protocol,
                   credentialsToSave_->realm);
        credentialsToSave_.reset();
    }
    if (proxyCredentialsToSave_ && responseStatusCode_ != 407) {
        saved.save(proxyCredentialsToSave_->credentials, proxyCredentialsToSave_->host, proxyCredentialsToSave_->port,
                   proxyCredentialsToSave_->protocol, proxyCredentialsToSave_->realm);
        proxyCredentialsToSave_.reset();
    }
}

// An exact url match is returned at once. Otherwise the first entry with the same host, port and
// scheme that passes the filters is returned. With [near A, exact B] the result is B; with [near
// A, near C] it is A.
std::shared_ptr<HttpSessionEntry> HttpRequest::findSessionAuthenticationCredentials() {
    std::lock_guard lock(gSessionCredentialsLock);
    Entry candidate;
    for (const Entry& e : gSessionCredentials) {
        const bool exact = e->url == url_;
        // `!candidate` keeps the first near match; later near entries are skipped.
        const bool near = !exact && !candidate && e->url.host() == url_.host() && e->url.port() == url_.port() &&
                          e->url.scheme() == url_.scheme();
        if (!exact && !near) continue;
        // A realm mismatch excludes an entry only when the request's realm and the entry's realm
        // are both known.
        if (!authenticationRealm_.empty() && e->realm && *e->realm != authenticationRealm_) continue;
        // If the request carries its own pair, only an entry holding exactly that pair may be
        // used.
        if (!username_.empty() && !password_.empty() &&
            (e->credentials->username != username_ || e->credentials->password != password_))
            continue;
        if (exact) return e;
        candidate = e;
    }
    return candidate;
}

// Matches by host and port alone; realm and scheme are not compared.
std::shared_ptr<HttpSessionEntry> HttpRequest::findSessionProxyAuthenticationCredentials() {
    std::lock_guard lock(gSessionCredentialsLock);
    for (const Entry& e : gSessionProxyCredentials)
        if (e->host == proxyHost_ && e->port == proxyPort_) return e;
    return nullptr;
}

// ---------------------------------------------------------------- applying

bool HttpRequest::applyCredentials(HttpCredentialsPtr credentials) {
    // Counted on every call, even when nothing is applied. resumeAfterChallenge stops
    // account-domain schemes once this count reaches 2.
    ++authenticationRetryCount_;
    // Without credentials, a scheme or a built message there is nothing to put the header on.
    if (!credentials || !requestAuthentication_ || !haveMessage_) return false;
    // Credentials the scheme cannot apply are removed from the session store, so they are not
    // offered again.
    if (!requestAuthentication_->apply(*credentials, message_)) {
        removeEntry(gSessionCredentials, credentials);
        return false;
    }
    // NTLM authenticates a connection: its next leg must ride this one, also with a body.
    if (requestAuthentication_->requiresAccountDomain()) shouldAttemptPersistentConnection_ = true;
    // Kept once the server takes them (saveAcceptedCredentials).
    if (useKeychainPersistence_)
        credentialsToSave_ = CredentialsToSave{credentials, url_.host(), url_.scheme(), authenticationRealm_, url_.effectivePort()};
    // The entry is stored before the server has accepted it. If the server refuses,
    // resumeAfterChallenge's bad-user-name/password path removes it again.
    if (useSessionPersistence_) {
        auto entry = std::make_shared<HttpSessionEntry>();
        entry->authentication = requestAuthentication_;
        entry->credentials = credentials;
        entry->scheme = authenticationScheme_;
        entry->url = url_;
        if (!authenticationRealm_.empty()) entry->realm = authenticationRealm_;
        storeEntry(gSessionCredentials, std::move(entry));
    }
    // Kept so a later challenge can apply them again, or remove them when they are refused.
    requestCredentials_ = std::move(credentials);
    return true;
}

// Proxy credentials answer the request the proxy sees: a CONNECT to "host:port" for https, the
// request with the whole address otherwise.
static bool applyToProxy(HttpAuthentication& auth, const HttpCredentials& credentials, HttpRequestMessage& message) {
    // For https the value answers a CONNECT to "host:port". Otherwise it answers the request
    // method against the full address: scheme, host header and request target.
    const Url& url = message.url;
    const bool tunnel = url.scheme() == "https";
    const auto value = tunnel ? auth.authorization(credentials, "CONNECT", url.host() + ":" + std::to_string(url.effectivePort()))
                              : auth.authorization(credentials, message.method, url.scheme() + "://" + url.hostHeader() + url.requestTarget());
    // A null value means the scheme built no header, and the message is left untouched.
    if (!value) return false;
    message.setHeader("Proxy-Authorization", *value);
    return true;
}

bool HttpRequest::applyProxyCredentials(HttpCredentialsPtr credentials) {
    // Mirrors applyCredentials on the proxy fields. Proxy session entries keep host and port but
    // no realm.
    ++proxyAuthenticationRetryCount_;
    if (!credentials || !proxyAuthentication_ || !haveMessage_) return false;
    if (!applyToProxy(*proxyAuthentication_, *credentials, message_)) {
        removeEntry(gSessionProxyCredentials, credentials);
        return false;
    }
    if (proxyAuthentication_->requiresAccountDomain()) shouldAttemptPersistentConnection_ = true;
    if (useKeychainPersistence_)
        proxyCredentialsToSave_ = CredentialsToSave{credentials, proxyHost_, "http-proxy", proxyAuthenticationRealm_, proxyPort_};
    if (useSessionPersistence_) {
        auto entry = std::make_shared<HttpSessionEntry>();
        entry->authentication = proxyAuthentication_;
        entry->credentials = credentials;
        entry->scheme = proxyAuthenticationScheme_;
        entry->host = proxyHost_;
        entry->port = proxyPort_;
        storeEntry(gSessionProxyCredentials, std::move(entry));
    }
    proxyCredentials_ = std::move(credentials);
    return true;
}

// Pre-emptive credentials from the session store, sent only when both flags allow it. An
// Authorization header the caller set on the request is never replaced.
void HttpRequest::applySessionCredentialsBeforeChallenge() {
    if (!shouldPresentCredentialsBeforeChallenge_ || !useSessionPersistence_) return;
    if (!requestHeaders_.contains("Authorization")) {
        // NTLM authenticates a connection, never a request ahead of its challenge.
        if (auto entry = findSessionAuthenticationCredentials(); entry && !(entry->authentication && entry->authentication->requiresAccountDomain())) {
            if (entry->authentication) {
                if (entry->authentication->apply(*entry->credentials, message_)) authenticationScheme_ = entry->scheme;
                else removeEntry(gSessionCredentials, entry->credentials);
            } else {
                // An entry without a scheme object gets a Basic header: Base64 of "user:password".
                message_.setHeader("Authorization", "Basic " + Base64Encode(entry->credentials->username + ":" + entry->credentials->password));
            }
        }
    }
    if (!proxyHost_.empty()) {
        // A proxy entry is used only through its scheme object. Entries without one, or whose
        // value cannot be built, are removed.
        if (auto entry = findSessionProxyAuthenticationCredentials(); entry && !(entry->authentication && entry->authentication->requiresAccountDomain())) {
            if (!entry->authentication || !applyToProxy(*entry->authentication, *entry->credentials, message_))
                removeEntry(gSessionProxyCredentials, entry->credentials);
        }
    }
}

// Authentication-error record; the failure reason is taken from the scheme when one is given and
// left empty otherwise.
ErrorPtr HttpRequest::authenticationError(const HttpAuthentication* auth) const {
    auto e = std::make_shared<ErrorRecord>(ErrorRecord{HttpRequestErrorDomain, HttpAuthenticationErrorType, "Authentication needed", {}, {}});
    if (auth) e->failureReason = auth->failureReason();
    return e;
}

// ---------------------------------------------------------------- after a challenge

void HttpRequest::attemptToApplyCredentialsAndResume() {
    // The proxy side is chosen when authenticationNeeded_ is 2, the same test failAuthentication
    // uses.
    if (error_ || cancelled_) return;
    resumeAfterChallenge(authenticationNeeded_ == 2);
}

void HttpRequest::attemptToApplyProxyCredentialsAndResume() {
    // While the delegate has the question, nothing more happens here.
    if (error_ || cancelled_ || waitingForProxyCredentials_) return;
    resumeAfterChallenge(true);
}

// The server's side, or with `proxy` its twin for the proxy: the same steps over the proxy's
// fields, stores and messages.
void HttpRequest::resumeAfterChallenge(bool proxy) {
    // These references bind to one side's own fields, so writes below go to that side. On the
    // proxy side, for example, authentication.reset() clears proxyAuthentication_.
    HttpAuthenticationPtr& authentication = proxy ? proxyAuthentication_ : requestAuthentication_;
    HttpCredentialsPtr& applied = proxy ? proxyCredentials_ : requestCredentials_;
    std::optional<CredentialsToSave>& toSave = proxy ? proxyCredentialsToSave_ : credentialsToSave_;
    std::string& scheme = proxy ? proxyAuthenticationScheme_ : authenticationScheme_;
    std::string& realm = proxy ? proxyAuthenticationRealm_ : authenticationRealm_;
    const int& retries = proxy ? proxyAuthenticationRetryCount_ : authenticationRetryCount_;
    std::vector<Entry>& store = proxy ? gSessionProxyCredentials : gSessionCredentials;
    const ErrorPtr failedToApply = proxy ? kFailedToApplyProxy : kFailedToApply;
    const auto apply = [&](HttpCredentialsPtr c) { return proxy ? applyProxyCredentials(std::move(c)) : applyCredentials(std::move(c)); };
    const auto sessionEntry = [&] { return proxy ? findSessionProxyAuthenticationCredentials() : findSessionAuthenticationCredentials(); };
    // True when the delegate was asked (the proxy's side then runs once more, which does nothing
    // while the question is out).
    const auto askDelegate = [&] {
        // For the proxy, attemptToApplyProxyCredentialsAndResume returns at once because the
        // waiting flag is already set.
        lastActivityTime_ = {};
        authenticationStarted_.reset();  // the time someone takes to answer is no part of the time-out
        if (!willAskDelegateForCredentials(proxy)) return false;
        if (proxy) attemptToApplyProxyCredentialsAndResume();
        return true;
    };
    // True only when a session entry was found and its credentials were applied.
    const auto fromSession = [&] {
        if (!useSessionPersistence_) return false;
        auto entry = sessionEntry();
        return entry && apply(entry->credentials);
    };

    // The start time used by keychainCredentials's timer. It survives keychain round trips and is
    // cleared when the delegate is asked.
    if (!authenticationStarted_) authenticationStarted_ = std::chrono::steady_clock::now();
    bool fresh = false;
    // A fresh challenge is copied out before its read stream is destroyed. A resumption after the
    // keychain or the delegate has no read stream and reuses the stored challengeResponse_.
    if (readStream_) {
        if (const HttpResponseMessage* response = readStream_->response()) {
            challengeResponse_ = *response;
            fresh = true;
        }
        destroyReadStream();
    }
    // A new scheme is built from the stored challenge; if that fails, the request fails with
    // failedToApply. An existing scheme is updated only by a fresh challenge.
    if (!authentication) {
        if (challengeResponse_) authentication = HttpAuthentication::fromResponse(*challengeResponse_, proxy);
        if (!authentication) {
            cancelLoad();
            return failWithError(failedToApply);
        }
        scheme = authentication->scheme();
    } else if (fresh) {
        authentication->update(*challengeResponse_);
    }
    // Schemes that need an account domain keep an empty realm, so saves use an empty realm and
    // session look-ups skip the realm filter.
    realm.clear();
    if (!authentication->requiresAccountDomain()) realm = authentication->realm();

    // A refused scheme is dropped. For a bad user name or password, the refused credentials are
    // forgotten and a scheme built from the same challenge tries the session store and then the
    // delegate. Any other failure code ends in an authentication error.
    if (!authentication->isValid()) {
        const HttpAuthenticationPtr refused = std::move(authentication);
        authentication.reset();
        const int code = refused->failureCode();
        if (code == HttpAuthenticationBadUserName || code == HttpAuthenticationBadPassword) {
            std::lock_guard lock(gDelegateAuthenticationLock);
            removeEntry(store, applied);
            applied.reset();
            toSave.reset();
            // Re-checked once the lock is held.
            if (error_ || cancelled_) return;
            // The peer's challenge, answered afresh.
            if (challengeResponse_) authentication = HttpAuthentication::fromResponse(*challengeResponse_, proxy);
            if (authentication && authentication->isValid()) {
                // The refused entry is already removed, so the session store can only offer a
                // different one.
                if (fromSession()) return startRequest();
                if (askDelegate()) return;
            }
        }
        cancelLoad();
        return failWithError(authenticationError(refused.get()));
    }

    // The current transfer is cancelled before any new one is started with startRequest.
    cancelLoad();
    if (!applied) {
        // For a scheme that needs no user name and password, nothing more is done here.
        if (!authentication->requiresUsernameAndPassword()) return;
        std::lock_guard lock(gDelegateAuthenticationLock);
        if (error_ || cancelled_) return;
        if (fromSession()) return startRequest();
        auto credentials = proxy ? findProxyCredentials() : findCredentials();
        if (!credentials) {
            // keychainAnswered resumes the challenge once the answer or the time-out arrives.
            if (keychainWait_.pending) {
                complete_ = false;  // still running: cancel() reaches it while the keychain is asked
                return;
            }
            if (askDelegate()) return;
            return failWithError(authenticationError(authentication.get()));
        }
        if (apply(credentials)) return startRequest();
        return failWithError(failedToApply);
    }
    // Account-domain schemes get no further try once two applications have been counted. A
    // challenge after the second application ends in an error instead of a third.
    if (authentication->requiresAccountDomain() && retries == 2) return failWithError(authenticationError(authentication.get()));
    // The credentials already applied are sent again against the updated challenge.
    if (apply(applied)) return startRequest();
    failWithError(failedToApply);
}

// ---------------------------------------------------------------- the delegate

bool HttpRequest::willAskDelegateForCredentials(bool proxy) {
    // Synchronous requests never ask, so the caller fails with an authentication error instead.
    if (isSynchronous_) return false;
    auto callback = proxy ? &HttpRequestDelegate::proxyAuthenticationNeededForRequest : &HttpRequestDelegate::authenticationNeededForRequest;
    auto d = delegate_.lock();
    // The queue is consulted only when there is no delegate, and a callback counts only when it is
    // set.
    const bool targetAnswers = d ? bool((*d).*callback) : (queue_ && (*queue_).*callback);
    const bool haveBlock = proxy ? bool(proxyAuthenticationNeededBlock_) : bool(authenticationNeededBlock_);
    if (!targetAnswers && !haveBlock) return false;
    // Set before posting, so the proxy resumption stays idle until afterDelegateAnswered clears
    // it.
    if (proxy) waitingForProxyCredentials_ = true;
    complete_ = false;  // still running: it can be cancelled while the question is out
    // On the main thread the delegate, or the queue when there is none, is read again and used if
    // it holds the callback; otherwise the block is called.
    onMainThread([proxy, callback](HttpRequest& r) {
        std::shared_ptr<HttpRequestDelegate> target = r.delegate();
        if (!target) target = r.locked(r.queue_);
        if (target && (*target).*callback) return ((*target).*callback)(r);
        const auto block = r.locked(proxy ? r.proxyAuthenticationNeededBlock_ : r.authenticationNeededBlock_);
        if (block) block();
    });
    return true;
}

// Runs `step` on the request's own loop, under its lock, once the delegate has answered.
void HttpRequest::afterDelegateAnswered(void (*step)(HttpRequest&)) {
    // The request's own loop is used, or the network thread's loop when it has none. `self` is
    // held strongly until the step has run.
    std::shared_ptr<RunLoop> loop;
    std::string mode;
    {
        std::lock_guard lock(cancelledLock_);
        loop = requestLoop_ ? requestLoop_ : networkThreadLoop();
        mode = runLoopMode_;
    }
    auto self = std::static_pointer_cast<HttpRequest>(shared_from_this());
    loop->post([self, step] {
        std::lock_guard lock(self->cancelledLock_);
        self->waitingForProxyCredentials_ = false;
        step(*self);
    }, mode);
}

// With a built message the challenge is resumed; without one the request starts again through
// main().
void HttpRequest::retryUsingSuppliedCredentials() {
    afterDelegateAnswered([](HttpRequest& r) {
        if (r.cancelled_ || r.error_) return;
        if (r.haveMessage_) r.attemptToApplyCredentialsAndResume();
        else r.main();
    });
}

// Fails the request with an authentication error for the side selected by authenticationNeeded_.
void HttpRequest::cancelAuthentication() {
    afterDelegateAnswered([](HttpRequest& r) { r.failAuthentication(); });
}

void HttpRequest::failAuthentication() {
    failWithError(authenticationError(authenticationNeeded_ == 2 ? proxyAuthentication_.get() : requestAuthentication_.get()));
}
