// HttpRequest: credentials for servers and proxies after a 401 or 407 (and before any challenge
// from the session stores), the delegate's prompt and the resumption.
#include "http/http_request.h"

#include "platform/base64.h"
#include "platform/main_thread.h"

#include <algorithm>
#include <cctype>

struct HttpSessionEntry {
    HttpAuthenticationPtr authentication;
    HttpCredentialsPtr credentials;
    std::string scheme;
    // Server entries
    Url url;
    std::optional<std::string> realm;
    // Proxy entries
    std::string host;
    int port = 0;
};

namespace {

using Entry = std::shared_ptr<HttpSessionEntry>;

std::recursive_mutex gSessionCredentialsLock;
std::vector<Entry> gSessionCredentials, gSessionProxyCredentials;
std::recursive_mutex gDelegateAuthenticationLock;

const ErrorPtr kFailedToApply = ErrorRecord::make(HttpRequestErrorDomain, HttpInternalErrorWhileApplyingCredentialsType,
                                                  "Failed to apply credentials to request");
const ErrorPtr kFailedToApplyProxy = ErrorRecord::make(HttpRequestErrorDomain, HttpInternalErrorWhileApplyingCredentialsType,
                                                       "Failed to apply proxy credentials to request");

void storeEntry(std::vector<Entry>& store, Entry entry) {
    std::lock_guard lock(gSessionCredentialsLock);
    std::erase_if(store, [&](const Entry& e) { return e->credentials && e->credentials->id == entry->credentials->id; });
    store.push_back(std::move(entry));
}

// Removes the first entry holding this very record.
void removeEntry(std::vector<Entry>& store, const HttpCredentialsPtr& credentials) {
    if (!credentials) return;
    std::lock_guard lock(gSessionCredentialsLock);
    const auto it = std::find_if(store.begin(), store.end(), [&](const Entry& e) { return e->credentials && e->credentials->id == credentials->id; });
    if (it != store.end()) store.erase(it);
}

std::string percentDecode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += char(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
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
void HttpRequest::setAuthenticationNeededBlock(std::function<void()> b) {
    std::lock_guard lock(cancelledLock_);
    authenticationNeededBlock_ = std::move(b);
}
void HttpRequest::setProxyAuthenticationNeededBlock(std::function<void()> b) {
    std::lock_guard lock(cancelledLock_);
    proxyAuthenticationNeededBlock_ = std::move(b);
}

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
    std::string user, pass;
    const std::string& info = url_.userInfo();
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
            if (auto saved = HttpSavedCredentials::shared().find(url_.host(), url_.effectivePort(), url_.scheme(), authenticationRealm_)) {
                user = saved->username;
                pass = saved->password;
            }
        }
    }
    std::optional<std::string> accountDomain;
    if (requestAuthentication_ && requestAuthentication_->requiresAccountDomain()) {
        auto split = SplitAccountDomain(user, domain_);
        user = split.username;
        accountDomain = split.domain;
    }
    if (user.empty() || pass.empty()) return nullptr;
    return HttpCredentials::make(user, pass, accountDomain);
}

HttpCredentialsPtr HttpRequest::findProxyCredentials() {
    std::string user, pass;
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
    } else if (auto saved = HttpSavedCredentials::shared().find(proxyHost_, proxyPort_, "http-proxy", proxyAuthenticationRealm_)) {
        user = saved->username;
        pass = saved->password;
    }
    std::optional<std::string> accountDomain;
    if (proxyAuthentication_ && proxyAuthentication_->requiresAccountDomain()) {
        auto split = SplitAccountDomain(user, proxyDomain_, domain_);
        user = split.username;
        accountDomain = split.domain;
    }
    if (user.empty() || pass.empty()) return nullptr;
    return HttpCredentials::make(user, pass, accountDomain);
}

std::shared_ptr<HttpSessionEntry> HttpRequest::findSessionAuthenticationCredentials() {
    std::lock_guard lock(gSessionCredentialsLock);
    Entry candidate;
    for (const Entry& e : gSessionCredentials) {
        const bool exact = e->url == url_;
        const bool near = !exact && !candidate && e->url.host() == url_.host() && e->url.port() == url_.port() &&
                          e->url.scheme() == url_.scheme();
        if (!exact && !near) continue;
        if (!authenticationRealm_.empty() && e->realm && *e->realm != authenticationRealm_) continue;
        if (!username_.empty() && !password_.empty() &&
            (e->credentials->username != username_ || e->credentials->password != password_))
            continue;
        if (exact) return e;
        candidate = e;
    }
    return candidate;
}

std::shared_ptr<HttpSessionEntry> HttpRequest::findSessionProxyAuthenticationCredentials() {
    std::lock_guard lock(gSessionCredentialsLock);
    for (const Entry& e : gSessionProxyCredentials)
        if (e->host == proxyHost_ && e->port == proxyPort_) return e;
    return nullptr;
}

// ---------------------------------------------------------------- applying

bool HttpRequest::applyCredentials(HttpCredentialsPtr credentials) {
    ++authenticationRetryCount_;
    if (!credentials || !requestAuthentication_ || !haveMessage_) return false;
    if (!requestAuthentication_->apply(*credentials, message_)) {
        removeEntry(gSessionCredentials, credentials);
        return false;
    }
    if (useKeychainPersistence_)
        HttpSavedCredentials::shared().save(credentials, url_.host(), url_.effectivePort(), url_.scheme(), authenticationRealm_);
    if (useSessionPersistence_) {
        auto entry = std::make_shared<HttpSessionEntry>();
        entry->authentication = requestAuthentication_;
        entry->credentials = credentials;
        entry->scheme = authenticationScheme_;
        entry->url = url_;
        if (!authenticationRealm_.empty()) entry->realm = authenticationRealm_;
        storeEntry(gSessionCredentials, std::move(entry));
    }
    requestCredentials_ = std::move(credentials);
    return true;
}

// Proxy credentials answer the request the proxy sees: a CONNECT to "host:port" for https, the
// request with the whole address otherwise.
static bool applyToProxy(HttpAuthentication& auth, const HttpCredentials& credentials, HttpRequestMessage& message) {
    const Url& url = message.url;
    const bool tunnel = url.scheme() == "https";
    const auto value = tunnel ? auth.authorization(credentials, "CONNECT", url.host() + ":" + std::to_string(url.effectivePort()))
                              : auth.authorization(credentials, message.method, url.scheme() + "://" + url.hostHeader() + url.requestTarget());
    if (!value) return false;
    message.setHeader("Proxy-Authorization", *value);
    return true;
}

bool HttpRequest::applyProxyCredentials(HttpCredentialsPtr credentials) {
    ++proxyAuthenticationRetryCount_;
    if (!credentials || !proxyAuthentication_ || !haveMessage_) return false;
    if (!applyToProxy(*proxyAuthentication_, *credentials, message_)) {
        removeEntry(gSessionProxyCredentials, credentials);
        return false;
    }
    if (useKeychainPersistence_)
        HttpSavedCredentials::shared().save(credentials, proxyHost_, proxyPort_, "http-proxy", proxyAuthenticationRealm_);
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

void HttpRequest::applySessionCredentialsBeforeChallenge() {
    if (!shouldPresentCredentialsBeforeChallenge_ || !useSessionPersistence_) return;
    if (!requestHeaders_.contains("Authorization")) {
        if (auto entry = findSessionAuthenticationCredentials()) {
            if (entry->authentication) {
                if (entry->authentication->apply(*entry->credentials, message_)) authenticationScheme_ = entry->scheme;
                else removeEntry(gSessionCredentials, entry->credentials);
            } else {
                message_.setHeader("Authorization", "Basic " + Base64Encode(entry->credentials->username + ":" + entry->credentials->password));
            }
        }
    }
    if (!proxyHost_.empty()) {
        if (auto entry = findSessionProxyAuthenticationCredentials()) {
            if (!entry->authentication || !applyToProxy(*entry->authentication, *entry->credentials, message_))
                removeEntry(gSessionProxyCredentials, entry->credentials);
        }
    }
}

ErrorPtr HttpRequest::authenticationError(const HttpAuthentication* auth) const {
    auto e = std::make_shared<ErrorRecord>(ErrorRecord{HttpRequestErrorDomain, HttpAuthenticationErrorType, "Authentication needed", {}, {}});
    if (auth) e->failureReason = auth->failureReason();
    return e;
}

// ---------------------------------------------------------------- after a challenge

void HttpRequest::attemptToApplyCredentialsAndResume() {
    if (error_ || cancelled_) return;
    if (authenticationNeeded_ == 2) return attemptToApplyProxyCredentialsAndResume();

    bool fresh = false;
    if (readStream_) {
        if (const HttpResponseMessage* response = readStream_->response()) {
            challengeResponse_ = *response;
            fresh = true;
        }
        destroyReadStream();
    }
    if (!requestAuthentication_) {
        if (challengeResponse_) requestAuthentication_ = HttpAuthentication::fromResponse(*challengeResponse_, false);
        if (!requestAuthentication_) {
            cancelLoad();
            return failWithError(kFailedToApply);
        }
        authenticationScheme_ = requestAuthentication_->scheme();
    } else if (fresh) {
        requestAuthentication_->update(*challengeResponse_);
    }
    authenticationRealm_.clear();
    if (!requestAuthentication_->requiresAccountDomain()) authenticationRealm_ = requestAuthentication_->realm();

    if (!requestAuthentication_->isValid()) {
        const HttpAuthenticationPtr refused = std::move(requestAuthentication_);
        requestAuthentication_.reset();
        const int code = refused->failureCode();
        if (code == HttpAuthenticationBadUserName || code == HttpAuthenticationBadPassword) {
            std::lock_guard lock(gDelegateAuthenticationLock);
            removeEntry(gSessionCredentials, requestCredentials_);
            requestCredentials_.reset();
            if (error_ || cancelled_) return;
            // The peer's challenge, answered afresh.
            if (challengeResponse_) requestAuthentication_ = HttpAuthentication::fromResponse(*challengeResponse_, false);
            if (requestAuthentication_ && requestAuthentication_->isValid()) {
                if (useSessionPersistence_) {
                    auto entry = findSessionAuthenticationCredentials();
                    if (entry && applyCredentials(entry->credentials)) return startRequest();
                }
                lastActivityTime_ = {};
                if (willAskDelegateForCredentials(false)) return;
            }
        }
        cancelLoad();
        return failWithError(authenticationError(refused.get()));
    }

    cancelLoad();
    if (!requestCredentials_) {
        if (!requestAuthentication_->requiresUsernameAndPassword()) return;
        std::lock_guard lock(gDelegateAuthenticationLock);
        if (error_ || cancelled_) return;
        if (useSessionPersistence_) {
            auto entry = findSessionAuthenticationCredentials();
            if (entry && applyCredentials(entry->credentials)) return startRequest();
        }
        auto credentials = findCredentials();
        if (!credentials) {
            lastActivityTime_ = {};
            if (willAskDelegateForCredentials(false)) return;
            return failWithError(authenticationError(requestAuthentication_.get()));
        }
        if (applyCredentials(credentials)) return startRequest();
        return failWithError(kFailedToApply);
    }
    if (requestAuthentication_->requiresAccountDomain() && authenticationRetryCount_ == 2)
        return failWithError(authenticationError(requestAuthentication_.get()));
    if (applyCredentials(requestCredentials_)) return startRequest();
    failWithError(kFailedToApply);
}

void HttpRequest::attemptToApplyProxyCredentialsAndResume() {
    if (error_ || cancelled_) return;
    // While the delegate has the question, nothing more happens here.
    if (waitingForProxyCredentials_) return;

    bool fresh = false;
    if (readStream_) {
        if (const HttpResponseMessage* response = readStream_->response()) {
            challengeResponse_ = *response;
            fresh = true;
        }
        destroyReadStream();
    }
    if (!proxyAuthentication_) {
        if (challengeResponse_) proxyAuthentication_ = HttpAuthentication::fromResponse(*challengeResponse_, true);
        if (!proxyAuthentication_) {
            cancelLoad();
            return failWithError(kFailedToApplyProxy);
        }
        proxyAuthenticationScheme_ = proxyAuthentication_->scheme();
    } else if (fresh) {
        proxyAuthentication_->update(*challengeResponse_);
    }
    proxyAuthenticationRealm_.clear();
    if (!proxyAuthentication_->requiresAccountDomain()) proxyAuthenticationRealm_ = proxyAuthentication_->realm();

    if (!proxyAuthentication_->isValid()) {
        const HttpAuthenticationPtr refused = std::move(proxyAuthentication_);
        proxyAuthentication_.reset();
        const int code = refused->failureCode();
        if (code == HttpAuthenticationBadUserName || code == HttpAuthenticationBadPassword) {
            std::lock_guard lock(gDelegateAuthenticationLock);
            removeEntry(gSessionProxyCredentials, proxyCredentials_);
            proxyCredentials_.reset();
            if (error_ || cancelled_) return;
            if (challengeResponse_) proxyAuthentication_ = HttpAuthentication::fromResponse(*challengeResponse_, true);
            if (proxyAuthentication_ && proxyAuthentication_->isValid()) {
                if (useSessionPersistence_) {
                    auto entry = findSessionProxyAuthenticationCredentials();
                    if (entry && applyProxyCredentials(entry->credentials)) return startRequest();
                }
                lastActivityTime_ = {};
                if (willAskDelegateForCredentials(true)) return attemptToApplyProxyCredentialsAndResume();
            }
        }
        cancelLoad();
        return failWithError(authenticationError(refused.get()));
    }

    cancelLoad();
    if (!proxyCredentials_) {
        std::lock_guard lock(gDelegateAuthenticationLock);
        if (error_ || cancelled_) return;
        if (useSessionPersistence_) {
            auto entry = findSessionProxyAuthenticationCredentials();
            if (entry && applyProxyCredentials(entry->credentials)) return startRequest();
        }
        auto credentials = findProxyCredentials();
        if (!credentials) {
            lastActivityTime_ = {};
            if (willAskDelegateForCredentials(true)) return attemptToApplyProxyCredentialsAndResume();
            return failWithError(authenticationError(proxyAuthentication_.get()));
        }
        if (applyProxyCredentials(credentials)) return startRequest();
        return failWithError(kFailedToApplyProxy);
    }
    if (proxyAuthentication_->requiresAccountDomain() && proxyAuthenticationRetryCount_ == 2)
        return failWithError(authenticationError(proxyAuthentication_.get()));
    if (applyProxyCredentials(proxyCredentials_)) return startRequest();
    failWithError(kFailedToApplyProxy);
}

// ---------------------------------------------------------------- the delegate

bool HttpRequest::willAskDelegateForCredentials(bool proxy) {
    if (isSynchronous_) return false;
    auto callback = proxy ? &HttpRequestDelegate::proxyAuthenticationNeededForRequest : &HttpRequestDelegate::authenticationNeededForRequest;
    auto d = delegate_.lock();
    const bool targetAnswers = d ? bool((*d).*callback) : (queue_ && (*queue_).*callback);
    const bool haveBlock = proxy ? bool(proxyAuthenticationNeededBlock_) : bool(authenticationNeededBlock_);
    if (!targetAnswers && !haveBlock) return false;
    if (proxy) waitingForProxyCredentials_ = true;
    complete_ = false;  // still running: it can be cancelled while the question is out
    onMainThread([proxy, callback](HttpRequest& r) {
        std::shared_ptr<HttpRequestDelegate> target = r.delegate();
        if (!target) target = r.locked(r.queue_);
        if (target && (*target).*callback) return ((*target).*callback)(r);
        const auto block = r.locked(proxy ? r.proxyAuthenticationNeededBlock_ : r.authenticationNeededBlock_);
        if (block) block();
    });
    return true;
}

void HttpRequest::retryUsingSuppliedCredentials() {
    std::shared_ptr<RunLoop> loop;
    std::string mode;
    {
        std::lock_guard lock(cancelledLock_);
        loop = requestLoop_ ? requestLoop_ : networkThreadLoop();
        mode = runLoopMode_;
    }
    auto self = std::static_pointer_cast<HttpRequest>(shared_from_this());
    loop->post([self] {
        std::lock_guard lock(self->cancelledLock_);
        self->waitingForProxyCredentials_ = false;
        if (self->cancelled_ || self->error_) return;
        if (self->haveMessage_) self->attemptToApplyCredentialsAndResume();
        else self->main();
    }, mode);
}

void HttpRequest::cancelAuthentication() {
    std::shared_ptr<RunLoop> loop;
    std::string mode;
    {
        std::lock_guard lock(cancelledLock_);
        loop = requestLoop_ ? requestLoop_ : networkThreadLoop();
        mode = runLoopMode_;
    }
    auto self = std::static_pointer_cast<HttpRequest>(shared_from_this());
    loop->post([self] {
        std::lock_guard lock(self->cancelledLock_);
        self->waitingForProxyCredentials_ = false;
        self->failAuthentication();
    }, mode);
}

void HttpRequest::failAuthentication() {
    failWithError(authenticationError(authenticationNeeded_ == 2 ? proxyAuthentication_.get() : requestAuthentication_.get()));
}
