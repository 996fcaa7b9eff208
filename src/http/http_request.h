// One HTTP exchange as an object: build it, start it (on the caller's thread until done, or on
// the client's network thread), then read its outcome. Every report to the outside (delegate,
// queue, progress delegates, blocks) arrives on the main thread (platform/main_thread.h).
//
// Run a request synchronously:
//     auto r = HttpRequest::requestWithURL(*Url::parse("https://example.com/points"));
//     r->appendPostData(body);
//     r->setRequestMethod("POST");
//     r->startSynchronous();           // returns when finished or failed
//     if (r->error()) ...              // "HttpRequestErrorDomain", codes in http/http_errors.h
//     const auto answer = r->responseData();
//
// Delegates are held weakly and read again when a report is delivered: dropping (or clearing) a
// delegate cancels the reports still on their way. A delegate "responds" to a report when its
// callback for it is set. A request stays alive until its reports are delivered.
#pragma once

#include "http/http_cookie_jar.h"
#include "http/http_data_compressor.h"
#include "http/http_authentication.h"
#include "http/http_errors.h"
#include "http/http_input_stream.h"
#include "platform/error_record.h"
#include "platform/growable_bytes.h"
#include "platform/http_exchange.h"
#include "platform/operation_queue.h"
#include "platform/run_loop.h"
#include "platform/tls_channel.h"
#include "platform/url.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class HttpRequest;
using HttpRequestPtr = std::shared_ptr<HttpRequest>;
class HttpCacheDelegate;  // http/http_download_cache.h
struct HttpConnectionEntry;
struct HttpSessionEntry;

// Proxy types as a request carries them.
inline constexpr const char* HttpProxyTypeHTTP = "HTTP";
inline constexpr const char* HttpProxyTypeSOCKS = "SOCKS";

// Header fields by name, compared without regard to case.
struct HttpHeaderLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
using HttpHeaders = std::map<std::string, std::string, HttpHeaderLess>;

struct HttpRequestDelegate {
    std::function<void(HttpRequest&)> requestStarted;
    std::function<void(HttpRequest&, const HttpHeaders&)> didReceiveResponseHeaders;
    // When set, a redirect waits for the delegate to call redirectToURL().
    std::function<void(HttpRequest&, const Url&)> willRedirectToURL;
    std::function<void(HttpRequest&)> requestRedirected;
    std::function<void(HttpRequest&)> requestFinished;
    std::function<void(HttpRequest&)> requestFailed;
    // When set, body chunks come here and are not stored.
    std::function<void(HttpRequest&, const std::string&)> didReceiveData;
    // Asked on the main thread when a server (or proxy) wants credentials the request lacks: set
    // them on the request and call retryUsingSuppliedCredentials(), or cancelAuthentication().
    std::function<void(HttpRequest&)> authenticationNeededForRequest;
    std::function<void(HttpRequest&)> proxyAuthenticationNeededForRequest;
};

struct HttpProgressDelegate {
    std::function<void(HttpRequest&, std::int64_t)> didReceiveBytes;
    std::function<void(HttpRequest&, std::int64_t)> didSendBytes;
    std::function<void(HttpRequest&, std::int64_t)> incrementDownloadSizeBy;
    std::function<void(HttpRequest&, std::int64_t)> incrementUploadSizeBy;
    std::function<void(double)> setMaxValue;     // an indicator's range
    std::function<void(double)> setDoubleValue;  // an indicator's position
};

// A queue that follows its requests: both sets of reports.
struct HttpQueueDelegate : HttpRequestDelegate, HttpProgressDelegate {};

class HttpRequest : public Operation {
public:
    static constexpr const char* kRunLoopMode = "HttpRequestRunLoopMode";
    static constexpr const char* kVersion = "v1.0";

    static HttpRequestPtr requestWithURL(const Url& url);
    // A request that consults `cache` with `cachePolicy` (0: the cache's default policy).
    static HttpRequestPtr requestWithURL(const Url& url, std::shared_ptr<HttpCacheDelegate> cache, int cachePolicy = 0);
    explicit HttpRequest(const Url& url);  // use requestWithURL
    ~HttpRequest() override;

    // A new request of the same kind for the same URL with the caller's settings: delegates,
    // method, body (in memory, or its file path), headers, cookies, persistence and compression
    // switches, download paths, credentials, proxy settings, progress settings, time-out,
    // encoding, resuming, user info and tag, HTTP version, redirect and certificate settings,
    // retries and kept-connection settings. Its outcome starts afresh.
    virtual HttpRequestPtr copy();

    // A HEAD request for the same URL that reports nothing of its own; its failure becomes this
    // request's.
    HttpRequestPtr HEADRequest();

    // ---- Class-wide settings
    static double defaultTimeOutSeconds();
    static void setDefaultTimeOutSeconds(double seconds);
    static std::optional<std::string> defaultUserAgentString();
    static void setDefaultUserAgentString(std::optional<std::string> agent);
    // Largest body kept in memory, and largest inflation (default 256 MiB).
    static std::uint64_t maxInMemoryBodySize();
    static void setMaxInMemoryBodySize(std::uint64_t bytes);
    static std::shared_ptr<OperationQueue> sharedQueue();  // at most 4 at a time
    static std::shared_ptr<RunLoop> networkThreadLoop();   // made on first use
    static std::vector<HttpCookie> sessionCookies();
    static void setSessionCookies(std::vector<HttpCookie> cookies);
    static void addSessionCookie(const HttpCookie& cookie);
    // Forgets the session's credentials and cookies and empties the default cache's session store.
    static void clearSession();
    // The cache new requests take; none unless set.
    static std::shared_ptr<HttpCacheDelegate> defaultCache();
    static void setDefaultCache(std::shared_ptr<HttpCacheDelegate> cache);
    // Requests whose exchange runs now (one paused by throttling does not); the network is in use
    // while there is any.
    static int runningRequestCount();
    static bool isNetworkInUse();

    // ---- Bandwidth throttling, for every request of the process. 0 bytes a second: no limit.
    static constexpr std::uint64_t kWWANBandwidthThrottleAmount = 14800;  // a limit for mobile networks
    using BandwidthClock = std::function<std::chrono::steady_clock::time_point()>;
    static bool isBandwidthThrottled();
    static std::uint64_t maxBandwidthPerSecond();
    static void setMaxBandwidthPerSecond(std::uint64_t bytes);
    static void incrementBandwidthUsedInLastSecond(std::uint64_t bytes);
    // Closes the measurement second: its use becomes a sample (six at most, one dropped for
    // every second that passed unmeasured) and a new second begins.
    static void recordBandwidthUsage();
    static void measureBandwidthUsage();
    static std::uint64_t averageBandwidthUsedPerSecond();
    // The most an upload read may take now: a quarter of the limit, less when this second's
    // allowance is nearly spent.
    static std::uint64_t maxUploadReadLength();
    static std::uint64_t bandwidthUsedInLastSecond();
    static std::vector<std::uint64_t> bandwidthUsageSamples();
    // The end of the current measurement second, and the time before which throttled exchanges
    // stay paused; nothing when not set.
    static std::optional<std::chrono::steady_clock::time_point> bandwidthMeasurementDate();
    static std::optional<std::chrono::steady_clock::time_point> throttleWakeUpTime();
    // Tests: the clock throttling reads (an empty one puts the steady clock back), and a fresh
    // start with no samples.
    static void setBandwidthClock(BandwidthClock clock);
    static void resetBandwidthMeasurement();
    // Pauses this request's exchange while throttling asks for it and resumes it after.
    void performThrottling();
    bool readStreamIsScheduled() const;

    // ---- Addressing and owners (locked)
    Url url() const;
    void setURL(const Url& url);
    Url originalURL() const;
    std::string requestMethod() const;
    void setRequestMethod(const std::string& method);
    std::shared_ptr<HttpRequestDelegate> delegate() const;
    void setDelegate(std::weak_ptr<HttpRequestDelegate> delegate);
    void setQueue(std::shared_ptr<HttpQueueDelegate> queue);
    std::shared_ptr<HttpQueueDelegate> queue() const { return locked(queue_); }
    void setUploadProgressDelegate(std::weak_ptr<HttpProgressDelegate> delegate);
    void setDownloadProgressDelegate(std::weak_ptr<HttpProgressDelegate> delegate);

    // ---- Blocks (run on the main thread, released there)
    void setStartedBlock(std::function<void()> b);
    void setHeadersReceivedBlock(std::function<void(const HttpHeaders&)> b);
    void setCompletionBlock(std::function<void()> b);
    void setFailedBlock(std::function<void()> b);
    void setBytesReceivedBlock(std::function<void(std::uint64_t, std::uint64_t)> b);
    void setBytesSentBlock(std::function<void(std::uint64_t, std::uint64_t)> b);
    void setDownloadSizeIncrementedBlock(std::function<void(std::int64_t)> b);
    void setUploadSizeIncrementedBlock(std::function<void(std::int64_t)> b);
    void setDataReceivedBlock(std::function<void(const std::string&)> b);
    void setRequestRedirectedBlock(std::function<void()> b);

    // ---- Body
    void setupPostBody();
    void appendPostData(std::string_view data);
    // Appends the whole file; a file that cannot be opened or read, or that ends before the size
    // it had when opened, fails the request when it starts, before anything is sent.
    void appendPostDataFromFile(const std::string& path);
    void setShouldStreamPostDataFromDisk(bool v) { shouldStreamPostDataFromDisk_ = v; }
    void setPostBodyFilePath(const std::string& path) { postBodyFilePath_ = path; }
    const std::string& postBodyFilePath() const { return postBodyFilePath_; }
    void setShouldCompressRequestBody(bool v) { shouldCompressRequestBody_ = v; }
    std::uint64_t postLength() const { return postLength_; }
    static bool removeFileAtPath(const std::string& path, ErrorPtr* error);

    // ---- Headers, cookies, identity
    void addRequestHeader(const std::string& name, const std::string& value);
    HttpHeaders requestHeaders() const;
    void setRequestCookies(std::vector<HttpCookie> cookies) { requestCookies_ = std::move(cookies); }
    void setUseCookiePersistence(bool v) { useCookiePersistence_ = v; }
    void setUseSessionPersistence(bool v) { useSessionPersistence_ = v; }
    void setAllowCompressedResponse(bool v) { allowCompressedResponse_ = v; }
    void setUserAgent(std::optional<std::string> ua) { userAgent_ = std::move(ua); }
    void setUsername(const std::string& u) { username_ = u; }
    void setPassword(const std::string& p) { password_ = p; }
    void setAuthenticationScheme(const std::string& s) { authenticationScheme_ = s; }
    void setShouldPresentCredentialsBeforeChallenge(bool v) { shouldPresentCredentialsBeforeChallenge_ = v; }

    // ---- Authentication (locked)
    std::string username() const { return locked(username_); }
    std::string password() const { return locked(password_); }
    void setDomain(const std::string& d);
    void setProxyUsername(const std::string& u);
    void setProxyPassword(const std::string& p);
    void setProxyDomain(const std::string& d);
    void setUseKeychainPersistence(bool v) { useKeychainPersistence_ = v; }
    void setShouldPresentAuthenticationDialog(bool v) { shouldPresentAuthenticationDialog_ = v; }
    void setShouldPresentProxyAuthenticationDialog(bool v) { shouldPresentProxyAuthenticationDialog_ = v; }
    void setAuthenticationNeededBlock(std::function<void()> b);
    void setProxyAuthenticationNeededBlock(std::function<void()> b);
    std::string authenticationScheme() const { return locked(authenticationScheme_); }
    std::string proxyAuthenticationScheme() const { return locked(proxyAuthenticationScheme_); }
    std::string authenticationRealm() const { return locked(authenticationRealm_); }
    std::string proxyAuthenticationRealm() const { return locked(proxyAuthenticationRealm_); }
    int authenticationRetryCount() const { return locked(authenticationRetryCount_); }
    int proxyAuthenticationRetryCount() const { return locked(proxyAuthenticationRetryCount_); }
    // For a delegate that was asked: try again with the credentials now set, or give up.
    void retryUsingSuppliedCredentials();
    void cancelAuthentication();
    // Session credential stores (this process) and saved credentials by protection space.
    static std::size_t sessionCredentialsCount();
    static std::size_t sessionProxyCredentialsCount();
    static void saveCredentials(HttpCredentialsPtr c, const std::string& host, int port, const std::string& protocol,
                                const std::string& realm);
    static void saveCredentialsForProxy(HttpCredentialsPtr c, const std::string& host, int port, const std::string& realm);
    static HttpCredentialsPtr savedCredentials(const std::string& host, int port, const std::string& protocol, const std::string& realm);
    static HttpCredentialsPtr savedCredentialsForProxy(const std::string& host, int port, const std::string& realm);
    static void removeCredentials(const std::string& host, int port, const std::string& protocol, const std::string& realm);
    static void removeCredentialsForProxy(const std::string& host, int port, const std::string& realm);

    // ---- Proxies (locked). Without a proxy or PAC address set here, the environment decides.
    void setProxyHost(const std::string& host);
    void setProxyPort(int port);
    void setProxyType(const std::string& type);  // HttpProxyTypeHTTP (the default) or HttpProxyTypeSOCKS
    void setPACurl(const Url& url);
    std::string proxyHost() const { return locked(proxyHost_); }
    int proxyPort() const { return locked(proxyPort_); }
    std::string proxyType() const { return locked(proxyType_); }
    std::optional<Url> PACurl() const { return locked(PACurl_); }
    // The PAC evaluator program (default: "lumelle-pac" beside the running program).
    static void setPacEvaluatorPath(std::string path);
    static std::string pacEvaluatorPath();

    // ---- Client certificate, presented when an https server asks for one
    void setClientCertificateIdentity(const std::string& certificatePem, const std::string& keyPem,
                                      std::vector<std::string> extraCertificatesPem = {});

    // ---- Kept-alive connections
    void setShouldAttemptPersistentConnection(bool v) { shouldAttemptPersistentConnection_ = v; }
    void setPersistentConnectionTimeoutSeconds(double s) { persistentConnectionTimeoutSeconds_ = s; }
    // The number of the connection this request uses, or nothing.
    std::optional<std::uint64_t> connectionID() const;
    bool connectionCanBeReused() const { return locked(connectionCanBeReused_); }
    // Drops free connections whose time is up.
    static void expirePersistentConnections();
    // Whether the pool holds a connection of that number.
    static bool hasPersistentConnection(std::uint64_t id);

    // ---- Behaviour
    void setTimeOutSeconds(double s) { timeOutSeconds_ = s; }
    double timeOutSeconds() const { return timeOutSeconds_; }
    void setNumberOfTimesToRetryOnTimeout(int n) { numberOfTimesToRetryOnTimeout_ = n; }
    void setShouldRedirect(bool v) { shouldRedirect_ = v; }
    void setShouldUseRFC2616RedirectBehaviour(bool v) { shouldUseRFC2616RedirectBehaviour_ = v; }
    void setValidatesSecureCertificate(bool v) { validatesSecureCertificate_ = v; }
    void setUseHTTPVersionOne(bool v) { useHTTPVersionOne_ = v; }
    void setShowAccurateProgress(bool v) { showAccurateProgress_ = v; }
    bool showAccurateProgress() const { return showAccurateProgress_; }
    // Whether the request starts its indicators afresh (a queue that sums many clears them).
    void setShouldResetUploadProgress(bool v) { shouldResetUploadProgress_ = v; }
    void setShouldResetDownloadProgress(bool v) { shouldResetDownloadProgress_ = v; }
    bool shouldResetUploadProgress() const { return shouldResetUploadProgress_; }
    bool shouldResetDownloadProgress() const { return shouldResetDownloadProgress_; }
    void setShouldWaitToInflateCompressedResponses(bool v) { shouldWaitToInflateCompressedResponses_ = v; }
    // Largest body this request keeps in memory, counted on the wire and after inflation as the
    // bytes arrive; a declared Content-Length above it fails the request before any body byte is
    // stored. 0 (the default) or anything above it: the class-wide maxInMemoryBodySize().
    void setMaxResponseBodySize(std::uint64_t bytes) { maxResponseBodySize_ = bytes; }
    void setDefaultResponseEncoding(std::uint32_t e) { defaultResponseEncoding_ = e; }
    bool shouldAttemptPersistentConnection() const { return shouldAttemptPersistentConnection_; }
    double persistentConnectionTimeoutSeconds() const { return persistentConnectionTimeoutSeconds_; }
    bool shouldRedirect() const { return shouldRedirect_; }
    bool allowCompressedResponse() const { return allowCompressedResponse_; }
    bool validatesSecureCertificate() const { return validatesSecureCertificate_; }
    bool useCookiePersistence() const { return useCookiePersistence_; }
    bool useSessionPersistence() const { return useSessionPersistence_; }
    std::uint32_t defaultResponseEncoding() const { return defaultResponseEncoding_; }

    // The caller's own bookkeeping, untouched by the request.
    void setUserInfo(std::map<std::string, std::string> info) { userInfo_ = std::move(info); }
    const std::map<std::string, std::string>& userInfo() const { return userInfo_; }
    void setTag(int tag) { tag_ = tag; }
    int tag() const { return tag_; }

    // ---- Download cache (http/http_download_cache.h). Only GET requests use one.
    std::shared_ptr<HttpCacheDelegate> downloadCache() const { return locked(downloadCache_); }
    void setDownloadCache(std::shared_ptr<HttpCacheDelegate> cache);
    int cachePolicy() const { return locked(cachePolicy_); }  // HttpCachePolicy bits
    void setCachePolicy(int policy);
    int cacheStoragePolicy() const { return locked(cacheStoragePolicy_); }  // HttpCacheStoragePolicy
    void setCacheStoragePolicy(int policy);
    // Seconds an answer stays current in the cache; 0: as its headers say.
    double secondsToCache() const { return secondsToCache_; }
    void setSecondsToCache(double seconds) { secondsToCache_ = seconds; }
    // The answer came from the cache.
    bool didUseCachedResponse() const { return locked(didUseCachedResponse_); }

    // ---- Downloads to a file
    void setDownloadDestinationPath(const std::string& p) { downloadDestinationPath_ = p; }
    std::string downloadDestinationPath() const { return locked(downloadDestinationPath_); }
    void setTemporaryFileDownloadPath(const std::string& p) { temporaryFileDownloadPath_ = p; }
    void setAllowResumeForFileDownloads(bool v) { allowResumeForFileDownloads_ = v; }
    std::uint64_t partialDownloadSize() const { return partialDownloadSize_; }

    // ---- Starting and stopping
    void startSynchronous();
    void startAsynchronous();
    void start() override;  // as run by a queue: main() on the network thread
    bool isConcurrent() const override { return true; }
    // From any thread: the request fails with code 4 on its own thread, soon.
    void cancel() override;
    void clearDelegatesAndCancel();
    // For a delegate that confirmed a redirect.
    void redirectToURL(const Url& url);

    // ---- Outcome
    ErrorPtr error() const;
    bool complete() const;
    bool inProgress() const;
    int responseStatusCode() const { return responseStatusCode_; }
    bool haveResponseHeaders() const { return locked(haveResponseHeaders_); }
    const std::string& responseStatusMessage() const { return responseStatusMessage_; }
    HttpHeaders responseHeaders() const;
    const std::vector<HttpCookie>& responseCookies() const { return responseCookies_; }
    std::uint32_t responseEncoding() const { return responseEncoding_; }
    // The body as received (still compressed when the server compressed it).
    std::string_view rawResponseData() const { return rawResponseData_.view(); }
    // The body, inflated when it came compressed; nothing when no body arrived or it does not
    // inflate. The inflated bytes are kept for later calls.
    std::optional<std::string> responseData();
    std::optional<std::string> responseString();  // as UTF-8
    bool isResponseCompressed() const;
    std::uint64_t contentLength() const { return contentLength_; }
    std::uint64_t totalBytesRead() const { return totalBytesRead_; }
    std::uint64_t totalBytesSent() const { return totalBytesSent_; }
    int redirectCount() const { return redirectCount_; }
    int retryCount() const { return retryCount_; }

protected:
    // The request a copy starts from: the same kind, for `url`.
    virtual HttpRequestPtr makeSameKind(const Url& url) const { return requestWithURL(url); }
    // Freezes the body once, just before the first start: its length, and POST for a GET with a
    // body. A kind of request that builds its own body does so here, then calls this.
    virtual void buildPostBody();
    bool haveBuiltPostBody() const { return haveBuiltPostBody_; }
    // Ends the request with `error` (once), reported on the main thread.
    void failWithError(ErrorPtr error);
    std::recursive_mutex& requestLock() const { return cancelledLock_; }

private:
    friend struct HttpRequestAccess;
    friend class HttpNetworkQueue;  // builds a body early, to learn its size
    // Preparing and opening
    void main() override;
    void buildRequestHeaders();
    void applyCookieHeader();
    void applyAuthorizationHeader();
    void updatePartialDownloadSize();
    void startRequest();
    // Running
    void handleNetworkEvent(HttpExchange::Event event);
    void checkRequestStatus();
    bool shouldTimeOut() const;
    void scheduleStatusTimer();
    void stopStatusTimer();
    void destroyReadStream();
    void cancelLoad();
    void cancelOnRequestThread();
    void performRedirect();
    bool willAskDelegateToConfirmRedirect();
    void handleStreamError();
    bool retryUsingNewConnection();
    void markAsFinished();
    // What a copy and a HEAD copy both carry: headers, cookies, credentials, proxy, time-out and
    // connection settings.
    void copyConnectionSettingsTo(HttpRequest& c) const;
    // Response
    bool readResponseHeaders();  // true: the cache answered instead
    bool willRedirect();
    void handleBytesAvailable();
    std::uint64_t bodyLimit() const;
    bool refuseOversizedBody();
    void handleStreamComplete();
    // Answers from the download cache: the stored status, headers and body, as if they had come
    // from the server (a stored redirect is followed).
    void useDataFromCache();
    void applyCacheValidators();
    bool readCachedBody(const std::string& path);
    bool removeTemporaryDownloadFile();
    bool removeTemporaryUncompressedDownloadFile();
    bool removeTemporaryUploadFiles();
    void discardTemporaryUploadFiles();
    bool clearTemporaryUploadFiles(bool reportFailure);
    // Authentication
    HttpCredentialsPtr findCredentials();
    HttpCredentialsPtr findProxyCredentials();
    bool applyCredentials(HttpCredentialsPtr credentials);
    bool applyProxyCredentials(HttpCredentialsPtr credentials);
    std::shared_ptr<HttpSessionEntry> findSessionAuthenticationCredentials();
    std::shared_ptr<HttpSessionEntry> findSessionProxyAuthenticationCredentials();
    void attemptToApplyCredentialsAndResume();
    void attemptToApplyProxyCredentialsAndResume();
    void resumeAfterChallenge(bool proxy);
    bool willAskDelegateForCredentials(bool proxy);
    void failAuthentication();
    void afterDelegateAnswered(void (*step)(HttpRequest&));
    HttpCredentialsPtr keychainCredentials(bool proxy);
    void keychainAnswered(std::uint64_t generation, HttpCredentialsPtr found);
    void endKeychainWait();
    void saveAcceptedCredentials();
    void applySessionCredentialsBeforeChallenge();
    static void clearSessionCredentials();
    ErrorPtr authenticationError(const HttpAuthentication* auth) const;
    // Proxies
    bool configureProxies();
    void fetchPACFile();
    void runPACScript(const std::string& script);
    void finishedDownloadingPACFile(HttpRequest& pacRequest);
    void readPACStream();
    void endPACRead(bool complete);
    HttpExchange::Proxy exchangeProxy();
    // Kept-alive connections
    void selectConnection();
    void freeConnection();
    void setReadStreamScheduled(bool scheduled);  // counts the request in or out of the running ones
    void decideConnectionReuse(const HttpResponseMessage& response);
    void dropConnectionForRetry();
    // Reports
    void onMainThread(std::function<void(HttpRequest&)> call);
    void requestStarted();
    void requestReceivedResponseHeaders(const HttpHeaders& headers);
    void requestRedirected();
    void reportFinished();
    void reportFailure();
    void passOnReceivedData(std::string data);
    void updateProgressIndicators();
    void updateUploadProgress();
    void updateDownloadProgress();
    using SizeReport = std::function<void(HttpRequest&, std::int64_t)>;
    void reportSizeIncrement(std::int64_t size, SizeReport HttpProgressDelegate::*report,
                             std::weak_ptr<HttpProgressDelegate> HttpRequest::*delegate,
                             std::function<void(std::int64_t)> HttpRequest::*block);
    void incrementUploadSizeBy(std::int64_t size);
    void incrementDownloadSizeBy(std::int64_t size);
    void removeUploadProgressSoFar();
    void updateIndicator(std::weak_ptr<HttpProgressDelegate> target, std::uint64_t progress, std::uint64_t total);
    void releaseBlocksOnMainThread();
    void setProgressDelegate(std::weak_ptr<HttpProgressDelegate> HttpRequest::*field, std::weak_ptr<HttpProgressDelegate> delegate);
    // A copy of `field` taken under the request's lock.
    template <typename T>
    T locked(const T& field) const {
        std::lock_guard lock(cancelledLock_);
        return field;
    }

    mutable std::recursive_mutex cancelledLock_;

    Url url_, originalURL_;
    std::optional<Url> redirectURL_;
    std::weak_ptr<HttpRequestDelegate> delegate_;
    std::shared_ptr<HttpQueueDelegate> queue_;
    std::weak_ptr<HttpProgressDelegate> uploadProgressDelegate_, downloadProgressDelegate_;
    std::string requestMethod_ = "GET";
    std::weak_ptr<HttpRequest> mainRequest_;
    bool isHeadCopy_ = false;
    bool tearingDown_ = false;

    // Body
    std::string postBody_;
    bool havePostBody_ = false;
    std::optional<std::string> compressedPostBody_;
    bool shouldStreamPostDataFromDisk_ = false;
    std::string postBodyFilePath_, compressedPostBodyFilePath_;
    bool didCreateTemporaryPostDataFile_ = false;
    std::unique_ptr<std::ofstream> postBodyWriteStream_;
    ErrorPtr postBodyError_;  // a file of the body that could not be read whole
    bool shouldCompressRequestBody_ = false;
    std::atomic<std::uint64_t> postLength_ = 0;
    bool haveBuiltPostBody_ = false;

    // Headers and cookies
    HttpHeaders requestHeaders_;
    bool haveBuiltRequestHeaders_ = false;
    HttpHeaders responseHeaders_;
    bool haveResponseHeaders_ = false;
    std::vector<HttpCookie> requestCookies_, responseCookies_;
    bool useCookiePersistence_ = true, useSessionPersistence_ = true;
    bool allowCompressedResponse_ = true;
    std::optional<std::string> userAgent_;
    std::string username_, password_, authenticationScheme_;
    bool shouldPresentCredentialsBeforeChallenge_ = true;

    // Files
    std::string downloadDestinationPath_, temporaryFileDownloadPath_, temporaryUncompressedDataDownloadPath_;
    std::unique_ptr<std::ofstream> fileDownloadOutputStream_, inflatedFileDownloadOutputStream_;
    bool allowResumeForFileDownloads_ = false;
    std::atomic<std::uint64_t> partialDownloadSize_ = 0;

    // Outcome and state
    bool complete_ = false, inProgress_ = false, cancelled_ = false, downloadComplete_ = false;
    ErrorPtr error_;
    int responseStatusCode_ = 0;
    std::string responseStatusMessage_;
    std::uint32_t defaultResponseEncoding_ = 5, responseEncoding_ = 5;
    GrowableBytes rawResponseData_;
    std::optional<std::string> inflatedResponseData_;
    std::unique_ptr<HttpDataDecompressor> dataDecompressor_;
    bool shouldWaitToInflateCompressedResponses_ = true;
    std::uint64_t maxResponseBodySize_ = 0;
    int authenticationNeeded_ = 0;

    // Counters and progress
    // Read by other threads (progress, queues): whole 8-byte values, atomically.
    std::atomic<std::uint64_t> contentLength_ = 0, totalBytesRead_ = 0, totalBytesSent_ = 0;
    std::uint64_t lastBytesRead_ = 0, lastBytesSent_ = 0;
    std::uint64_t uploadBufferSize_ = 0;
    std::int64_t uploadProgressReported_ = 0;  // sent amounts reported in this attempt
    bool showAccurateProgress_ = true, updatedProgress_ = false;
    bool shouldResetUploadProgress_ = true, shouldResetDownloadProgress_ = true;

    // Running
    std::atomic<double> timeOutSeconds_;
    int numberOfTimesToRetryOnTimeout_ = 0, retryCount_ = 0;
    bool willRetryRequest_ = false;
    bool shouldRedirect_ = true, needsRedirect_ = false, shouldUseRFC2616RedirectBehaviour_ = false;
    int redirectCount_ = 0;
    bool validatesSecureCertificate_ = true, useHTTPVersionOne_ = false;
    bool shouldAttemptPersistentConnection_ = true;
    std::atomic<double> persistentConnectionTimeoutSeconds_ = 60.0;
    bool isSynchronous_ = false;
    std::string runLoopMode_ = RunLoop::kDefaultMode;
    std::shared_ptr<RunLoop> requestLoop_;  // the loop the request runs on
    std::shared_ptr<HttpExchange> readStream_;
    bool readStreamIsScheduled_ = false;
    RunLoop::SourceId throttleTimer_ = 0;
    HttpRequestMessage message_;
    bool haveMessage_ = false;
    RunLoop::SourceId statusTimer_ = 0;
    std::chrono::steady_clock::time_point lastActivityTime_{};
    // When the first challenge of a run of them arrived: the time-out covers the whole run.
    std::optional<std::chrono::steady_clock::time_point> authenticationStarted_;
    // The origin the caller's credentials belong to: they go to no other.
    std::optional<Url> credentialsOrigin_;

    std::map<std::string, std::string> userInfo_;
    int tag_ = 0;

    // Authentication
    std::string domain_, proxyUsername_, proxyPassword_, proxyDomain_;
    HttpAuthenticationPtr requestAuthentication_, proxyAuthentication_;
    HttpCredentialsPtr requestCredentials_, proxyCredentials_;
    std::string proxyAuthenticationScheme_, authenticationRealm_, proxyAuthenticationRealm_;
    int authenticationRetryCount_ = 0, proxyAuthenticationRetryCount_ = 0;
    bool useKeychainPersistence_ = false;
    bool shouldPresentAuthenticationDialog_ = false, shouldPresentProxyAuthenticationDialog_ = false;
    bool waitingForProxyCredentials_ = false;  // the delegate was asked and has not answered
    std::function<void()> authenticationNeededBlock_, proxyAuthenticationNeededBlock_;
    std::optional<HttpResponseMessage> challengeResponse_;  // the last 401 or 407
    // Credentials applied and not yet answered: they go to the keychain once the peer takes them.
    struct CredentialsToSave {
        HttpCredentialsPtr credentials;
        std::string host, protocol, realm;
        int port = 0;
    };
    std::optional<CredentialsToSave> credentialsToSave_, proxyCredentialsToSave_;
    // The keychain look-up the request waits for (its proxy's when `proxy`), and its answer while
    // the challenge is taken up again (null: nothing saved, or the time-out passed first).
    struct KeychainWait {
        bool pending = false, proxy = false;
        std::uint64_t generation = 0;
        RunLoop::SourceId timer = 0;
        std::optional<HttpCredentialsPtr> answer;
    };
    KeychainWait keychainWait_;
    // Download cache
    std::shared_ptr<HttpCacheDelegate> downloadCache_;
    int cachePolicy_ = 0, cacheStoragePolicy_ = 0;
    bool didUseCachedResponse_ = false;
    bool addedCacheValidators_ = false;
    std::atomic<double> secondsToCache_ = 0.0;
    // Proxies
    std::string proxyHost_, proxyType_;
    int proxyPort_ = 0;
    std::optional<Url> PACurl_;
    bool isPACFileRequest_ = false;
    HttpRequestPtr PACFileRequest_;
    int PACFileFd_ = -1;
    RunLoop::SourceId PACFileSource_ = 0, PACFileTimer_ = 0;
    std::string PACFileData_;
    // Client certificate
    std::shared_ptr<const TlsClientIdentity> clientIdentity_;
    // Kept-alive connections
    std::shared_ptr<HttpConnectionEntry> connectionInfo_;
    std::uint64_t requestID_ = 0;
    bool connectionCanBeReused_ = false;

    // Blocks
    std::function<void()> startedBlock_, completionBlock_, failureBlock_, requestRedirectedBlock_;
    std::function<void(const HttpHeaders&)> headersReceivedBlock_;
    std::function<void(std::uint64_t, std::uint64_t)> bytesReceivedBlock_, bytesSentBlock_;
    std::function<void(std::int64_t)> downloadSizeIncrementedBlock_, uploadSizeIncrementedBlock_;
    std::function<void(const std::string&)> dataReceivedBlock_;
};
