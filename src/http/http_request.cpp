/*
 * Runs one HTTP request from start to finish: class-wide defaults and session state kept under
 * process-wide locks, the building of body and headers, one exchange per attempt on a run loop,
 * and the handling of the answer. start posts main to the network thread's loop, while
 * startSynchronous runs main on the caller's loop until the request is complete. main builds body,
 * headers and cache validators, and startRequest then opens an HttpExchange whose events reach
 * handleNetworkEvent. handleBytesAvailable sends bytes to memory, a file or the caller, and
 * handleStreamComplete moves files into place, inflates and caches. Redirects, retries and
 * time-outs re-enter main or startRequest, and reports go to the main thread.
 */
#include "http/http_request.h"

#include "http/http_download_cache.h"
#include "http/http_text.h"
#include "platform/base64.h"
#include "platform/http_message.h"
#include "platform/main_thread.h"
#include "platform/unique_id.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Guards the class-wide defaults below: time-out, user agent, in-memory body limit and default
// cache. Session cookies have a lock of their own.
std::mutex gClassLock;
double gDefaultTimeOut = 10.0;
// An empty outer value means the agent has not been built yet. An empty inner value means no
// User-Agent field is added.
std::optional<std::optional<std::string>> gDefaultUserAgent;  // outer: built yet
// 256 << 20 is 268,435,456 bytes, or 256 MiB.
std::uint64_t gMaxInMemoryBody = 256ull << 20;
std::shared_ptr<HttpCacheDelegate> gDefaultCache;  // under gClassLock
std::mutex gSessionCookiesLock;
std::vector<HttpCookie> gSessionCookies;

// Built once and shared by every request that fails in these ways.
const ErrorPtr kTimedOut = ErrorRecord::make(HttpRequestErrorDomain, HttpRequestTimedOutErrorType, "The request timed out");
const ErrorPtr kCancelled = ErrorRecord::make(HttpRequestErrorDomain, HttpRequestCancelledErrorType, "The request was cancelled");
const ErrorPtr kUnableToCreate = ErrorRecord::make(HttpRequestErrorDomain, HttpUnableToCreateRequestErrorType, "Unable to create request (bad url?)");
const ErrorPtr kTooMuchRedirection = ErrorRecord::make(HttpRequestErrorDomain, HttpTooMuchRedirectionErrorType,
                                                       "The request failed because it redirected too many times");

constexpr const char* kSslText =
    ": SSL problem (Possible causes may include a bad/expired/self-signed certificate, clock set to wrong date)";

// Wraps errno as an underlying error in the POSIX domain, carrying strerror's text.
ErrorPtr fileError(std::string text, int err) {
    return ErrorRecord::make(HttpRequestErrorDomain, HttpFileManagementError, std::move(text),
                             ErrorRecord::make(kPosixErrorDomain, err, std::strerror(err)));
}

// A compressed answer whose body does not inflate (`why`: the decompressor's own error).
ErrorPtr uninflatableBodyError(const ErrorPtr& why) {
    // The decompressor's own description becomes the failure reason and its record becomes the
    // underlying error. A null `why` gives an empty reason.
    return std::make_shared<ErrorRecord>(ErrorRecord{HttpRequestErrorDomain, HttpCompressionError, "The response body is compressed but does not inflate",
                                                     why ? why->description : std::string(), why});
}

// Only names a unique path in the temporary directory; nothing is created here.
std::string newTemporaryPath() { return (fs::temp_directory_path() / NewUniqueId()).string(); }

// Bytes per body read, by the announced length.
std::size_t readSizeFor(std::uint64_t contentLength) {
    // An announced 100,000 bytes gives 65536-byte reads; an unknown length (0) gives 16384.
    if (contentLength > 262144) return 262144;
    if (contentLength > 65536) return 65536;
    return 16384;
}

}  // namespace

// Compares bytes after lower-casing each one, so two names that differ only in case compare equal.
bool HttpHeaderLess::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

// ---------------------------------------------------------------- class-wide settings

double HttpRequest::defaultTimeOutSeconds() {
    std::lock_guard lock(gClassLock);
    return gDefaultTimeOut;
}

void HttpRequest::setDefaultTimeOutSeconds(double seconds) {
    std::lock_guard lock(gClassLock);
    gDefaultTimeOut = seconds;
}

std::optional<std::string> HttpRequest::defaultUserAgentString() {
    std::lock_guard lock(gClassLock);
    // Built on the first call, under the lock, so only one build happens. A value set with
    // setDefaultUserAgentString counts as built, so setting nothing means no User-Agent rather
    // than a rebuild.
    if (!gDefaultUserAgent) gDefaultUserAgent = BuildDefaultUserAgent();
    return *gDefaultUserAgent;
}

void HttpRequest::setDefaultUserAgentString(std::optional<std::string> agent) {
    std::lock_guard lock(gClassLock);
    gDefaultUserAgent = std::move(agent);
}

std::uint64_t HttpRequest::maxInMemoryBodySize() {
    std::lock_guard lock(gClassLock);
    return gMaxInMemoryBody;
}

void HttpRequest::setMaxInMemoryBodySize(std::uint64_t bytes) {
    std::lock_guard lock(gClassLock);
    gMaxInMemoryBody = bytes;
}

std::shared_ptr<OperationQueue> HttpRequest::sharedQueue() {
    // Created once, on the first call, with room for four requests at a time.
    static const std::shared_ptr<OperationQueue> queue = OperationQueue::create(4);
    return queue;
}

std::shared_ptr<RunLoop> HttpRequest::networkThreadLoop() {
    // One thread for the life of the process, serving its loop pass after pass.
    static const std::shared_ptr<RunLoop> loop = [] {
        // The promise hands the new thread's loop back to the first caller, whose future.get waits
        // until the loop exists.
        std::promise<std::shared_ptr<RunLoop>> made;
        auto future = made.get_future();
        std::thread([&made] {
            auto own = RunLoop::current();
            made.set_value(own);
            // The detached thread serves its loop for the life of the process, with no way out.
            for (;;) own->runOnce(RunLoop::kDefaultMode, -1);
        }).detach();
        return future.get();
    }();
    return loop;
}

std::vector<HttpCookie> HttpRequest::sessionCookies() {
    std::lock_guard lock(gSessionCookiesLock);
    return gSessionCookies;
}

void HttpRequest::setSessionCookies(std::vector<HttpCookie> cookies) {
    std::lock_guard lock(gSessionCookiesLock);
    // The old session cookies are deleted from the shared jar before the list is replaced. The new
    // list is not added to the jar here.
    for (const auto& c : gSessionCookies) HttpCookieJar::shared().deleteCookie(c);
    gSessionCookies = std::move(cookies);
}

void HttpRequest::addSessionCookie(const HttpCookie& cookie) {
    std::lock_guard lock(gSessionCookiesLock);
    // Identity is domain, path and name. A cookie with the same identity is replaced, so the list
    // keeps one per identity with the newest last.
    const auto same = std::find_if(gSessionCookies.begin(), gSessionCookies.end(), [&](const HttpCookie& c) {
        return c.domain == cookie.domain && c.path == cookie.path && c.name == cookie.name;
    });
    if (same != gSessionCookies.end()) gSessionCookies.erase(same);
    gSessionCookies.push_back(cookie);
}

void HttpRequest::clearSession() {
    // Clears session credentials, session cookies and their jar entries, and cached answers stored
    // only for the session.
    clearSessionCredentials();
    setSessionCookies({});
    if (auto cache = defaultCache()) cache->clearCachedResponsesForStoragePolicy(HttpCacheForSessionDurationCacheStoragePolicy);
}

std::shared_ptr<HttpCacheDelegate> HttpRequest::defaultCache() {
    std::lock_guard lock(gClassLock);
    return gDefaultCache;
}

void HttpRequest::setDefaultCache(std::shared_ptr<HttpCacheDelegate> cache) {
    std::lock_guard lock(gClassLock);
    gDefaultCache = std::move(cache);
}

// ---------------------------------------------------------------- creation

HttpRequestPtr HttpRequest::requestWithURL(const Url& url) { return std::make_shared<HttpRequest>(url); }

HttpRequestPtr HttpRequest::requestWithURL(const Url& url, std::shared_ptr<HttpCacheDelegate> cache, int cachePolicy) {
    // The cache and policy are set without the lock, because nothing else can hold the request
    // yet.
    auto request = requestWithURL(url);
    request->downloadCache_ = std::move(cache);
    request->cachePolicy_ = cachePolicy;
    return request;
}

// The defaults are read once, at creation; later changes to them do not reach an existing request.
HttpRequest::HttpRequest(const Url& url) : url_(url), timeOutSeconds_(defaultTimeOutSeconds()), downloadCache_(defaultCache()) {}

void HttpRequest::setDownloadCache(std::shared_ptr<HttpCacheDelegate> cache) {
    // cancelledLock_ guards most per-request state, not only the cancelled flag.
    std::lock_guard lock(cancelledLock_);
    downloadCache_ = std::move(cache);
}

void HttpRequest::setCachePolicy(int policy) {
    std::lock_guard lock(cancelledLock_);
    cachePolicy_ = policy;
}

void HttpRequest::setCacheStoragePolicy(int policy) {
    std::lock_guard lock(cancelledLock_);
    cacheStoragePolicy_ = policy;
}

HttpRequest::~HttpRequest() {
    tearingDown_ = true;  // nothing is reported from here on
    // With no challenge pending, the cancelLoad below also removes the temporary upload files.
    authenticationNeeded_ = 0;
    stopStatusTimer();
    cancelLoad();
    releaseBlocksOnMainThread();
}

// Copies connection-level settings only: body, delegates, blocks and response state stay behind.
// HEADRequest relies on this.
void HttpRequest::copyConnectionSettingsTo(HttpRequest& c) const {
    c.requestHeaders_ = requestHeaders_;
    c.requestCookies_ = requestCookies_;
    c.useCookiePersistence_ = useCookiePersistence_;
    c.useKeychainPersistence_ = useKeychainPersistence_;
    c.useSessionPersistence_ = useSessionPersistence_;
    c.allowCompressedResponse_ = allowCompressedResponse_;
    c.username_ = username_;
    c.password_ = password_;
    c.domain_ = domain_;
    c.proxyUsername_ = proxyUsername_;
    c.proxyPassword_ = proxyPassword_;
    c.proxyDomain_ = proxyDomain_;
    c.authenticationScheme_ = authenticationScheme_;
    c.proxyHost_ = proxyHost_;
    c.proxyPort_ = proxyPort_;
    c.proxyType_ = proxyType_;
    c.PACurl_ = PACurl_;
    c.shouldPresentAuthenticationDialog_ = shouldPresentAuthenticationDialog_;
    c.shouldPresentProxyAuthenticationDialog_ = shouldPresentProxyAuthenticationDialog_;
    c.timeOutSeconds_ = timeOutSeconds_.load();
    c.useHTTPVersionOne_ = useHTTPVersionOne_;
    c.validatesSecureCertificate_ = validatesSecureCertificate_;
    c.clientIdentity_ = clientIdentity_;
    c.shouldPresentCredentialsBeforeChallenge_ = shouldPresentCredentialsBeforeChallenge_;
    c.numberOfTimesToRetryOnTimeout_ = numberOfTimesToRetryOnTimeout_;
    c.shouldUseRFC2616RedirectBehaviour_ = shouldUseRFC2616RedirectBehaviour_;
    c.shouldAttemptPersistentConnection_ = shouldAttemptPersistentConnection_;
    c.persistentConnectionTimeoutSeconds_ = persistentConnectionTimeoutSeconds_.load();
}

HttpRequestPtr HttpRequest::HEADRequest() {
    std::lock_guard lock(cancelledLock_);
    auto head = makeSameKind(url_);
    copyConnectionSettingsTo(*head);
    // The HEAD copy points back weakly to its main request. Its headers and cookies come from the
    // main request, and isHeadCopy_ keeps its own reports from reaching the caller.
    head->mainRequest_ = std::static_pointer_cast<HttpRequest>(shared_from_this());
    head->isHeadCopy_ = true;
    head->requestMethod_ = "HEAD";
    return head;
}

HttpRequestPtr HttpRequest::copy() {
    std::lock_guard lock(cancelledLock_);
    // The copy starts fresh, with no response state and no blocks. Both requests' locks are held
    // while the fields move across.
    auto c = makeSameKind(url_);
    std::lock_guard copyLock(c->cancelledLock_);
    copyConnectionSettingsTo(*c);
    c->delegate_ = delegate_;
    c->requestMethod_ = requestMethod_;
    c->postBody_ = postBody_;
    c->havePostBody_ = havePostBody_;
    c->shouldStreamPostDataFromDisk_ = shouldStreamPostDataFromDisk_;
    c->postBodyFilePath_ = postBodyFilePath_;
    c->postBodyError_ = postBodyError_;
    c->downloadDestinationPath_ = downloadDestinationPath_;
    c->temporaryFileDownloadPath_ = temporaryFileDownloadPath_;
    c->uploadProgressDelegate_ = uploadProgressDelegate_;
    c->downloadProgressDelegate_ = downloadProgressDelegate_;
    c->postLength_ = postLength_.load();
    c->haveBuiltPostBody_ = haveBuiltPostBody_;
    c->shouldResetUploadProgress_ = shouldResetUploadProgress_;
    c->shouldResetDownloadProgress_ = shouldResetDownloadProgress_;
    c->showAccurateProgress_ = showAccurateProgress_;
    c->defaultResponseEncoding_ = defaultResponseEncoding_;
    c->allowResumeForFileDownloads_ = allowResumeForFileDownloads_;
    c->userInfo_ = userInfo_;
    c->tag_ = tag_;
    c->shouldRedirect_ = shouldRedirect_;
    return c;
}

// ---------------------------------------------------------------- locked accessors

Url HttpRequest::url() const { return locked(url_); }

void HttpRequest::setURL(const Url& url) {
    std::lock_guard lock(cancelledLock_);
    if (url == url_) return;
    url_ = url;
    // A new address makes the built message stale and drops any pending redirect target.
    haveMessage_ = false;
    redirectURL_.reset();
}

Url HttpRequest::originalURL() const { return locked(originalURL_); }

std::string HttpRequest::requestMethod() const { return locked(requestMethod_); }

void HttpRequest::setRequestMethod(const std::string& method) {
    std::lock_guard lock(cancelledLock_);
    if (method == requestMethod_) return;
    requestMethod_ = method;
    // POST, PUT or any body turns persistent connections off. Nothing here turns them back on when
    // the method changes again.
    if (method == "POST" || method == "PUT" || !postBody_.empty() || !postBodyFilePath_.empty())
        shouldAttemptPersistentConnection_ = false;
}

std::shared_ptr<HttpRequestDelegate> HttpRequest::delegate() const {
    std::lock_guard lock(cancelledLock_);
    return delegate_.lock();
}

void HttpRequest::setDelegate(std::weak_ptr<HttpRequestDelegate> delegate) {
    std::lock_guard lock(cancelledLock_);
    delegate_ = std::move(delegate);
}

void HttpRequest::setQueue(std::shared_ptr<HttpQueueDelegate> queue) {
    std::lock_guard lock(cancelledLock_);
    queue_ = std::move(queue);
}

void HttpRequest::setProgressDelegate(std::weak_ptr<HttpProgressDelegate> HttpRequest::*field,
                                      std::weak_ptr<HttpProgressDelegate> delegate) {
    {
        std::lock_guard lock(cancelledLock_);
        this->*field = std::move(delegate);
    }
    // An indicator's range is 0 to 1.
    onMainThread([field](HttpRequest& r) {
        // The field is read again under the lock on the main thread, so the delegate set most
        // recently is the one sized.
        auto d = r.locked(r.*field).lock();
        if (d && d->setMaxValue) d->setMaxValue(1.0);
    });
}

void HttpRequest::setUploadProgressDelegate(std::weak_ptr<HttpProgressDelegate> delegate) {
    setProgressDelegate(&HttpRequest::uploadProgressDelegate_, std::move(delegate));
}

void HttpRequest::setDownloadProgressDelegate(std::weak_ptr<HttpProgressDelegate> delegate) {
    setProgressDelegate(&HttpRequest::downloadProgressDelegate_, std::move(delegate));
}

// Each block setter stores its function under the request's lock.
#define LUMELLE_BLOCK_SETTER(Name, Type, field)     \
    void HttpRequest::Name(Type b) {                 \
        std::lock_guard lock(cancelledLock_);        \
        field = std::move(b);                        \
    }
LUMELLE_BLOCK_SETTER(setStartedBlock, std::function<void()>, startedBlock_)
LUMELLE_BLOCK_SETTER(setHeadersReceivedBlock, std::function<void(const HttpHeaders&)>, headersReceivedBlock_)
LUMELLE_BLOCK_SETTER(setCompletionBlock, std::function<void()>, completionBlock_)
LUMELLE_BLOCK_SETTER(setFailedBlock, std::function<void()>, failureBlock_)
LUMELLE_BLOCK_SETTER(setBytesReceivedBlock, std::function<void(std::uint64_t, std::uint64_t)>, bytesReceivedBlock_)
LUMELLE_BLOCK_SETTER(setBytesSentBlock, std::function<void(std::uint64_t, std::uint64_t)>, bytesSentBlock_)
LUMELLE_BLOCK_SETTER(setDownloadSizeIncrementedBlock, std::function<void(std::int64_t)>, downloadSizeIncrementedBlock_)
LUMELLE_BLOCK_SETTER(setUploadSizeIncrementedBlock, std::function<void(std::int64_t)>, uploadSizeIncrementedBlock_)
LUMELLE_BLOCK_SETTER(setDataReceivedBlock, std::function<void(const std::string&)>, dataReceivedBlock_)
LUMELLE_BLOCK_SETTER(setRequestRedirectedBlock, std::function<void()>, requestRedirectedBlock_)
#undef LUMELLE_BLOCK_SETTER

void HttpRequest::releaseBlocksOnMainThread() {
    // The blocks may hold objects that belong to the main thread: they die there.
    struct Blocks {
        std::function<void()> a, b, c, d;
        std::function<void(const HttpHeaders&)> e;
        std::function<void(std::uint64_t, std::uint64_t)> f, g;
        std::function<void(std::int64_t)> h, i;
        std::function<void(const std::string&)> j;
    };
    // The fields are moved out, so the request is left holding empty functions. The shared pointer
    // lets the capture be copied into PerformOnMainThread.
    auto blocks = std::make_shared<Blocks>(Blocks{std::move(startedBlock_), std::move(completionBlock_), std::move(failureBlock_),
                                                  std::move(requestRedirectedBlock_), std::move(headersReceivedBlock_),
                                                  std::move(bytesReceivedBlock_), std::move(bytesSentBlock_),
                                                  std::move(downloadSizeIncrementedBlock_), std::move(uploadSizeIncrementedBlock_),
                                                  std::move(dataReceivedBlock_)});
    // Resetting the last reference on the main thread destroys the functions there.
    PerformOnMainThread([blocks = std::move(blocks)]() mutable { blocks.reset(); });
}

void HttpRequest::addRequestHeader(const std::string& name, const std::string& value) {
    std::lock_guard lock(cancelledLock_);
    // A name already present, in any case, gets the new value.
    requestHeaders_[name] = value;
}

HttpHeaders HttpRequest::requestHeaders() const { return locked(requestHeaders_); }

HttpHeaders HttpRequest::responseHeaders() const { return locked(responseHeaders_); }

ErrorPtr HttpRequest::error() const { return locked(error_); }

bool HttpRequest::complete() const { return locked(complete_); }

bool HttpRequest::inProgress() const { return locked(inProgress_); }

// ---------------------------------------------------------------- body

void HttpRequest::setupPostBody() {
    // When streaming, a temporary file is made only if the caller gave no path, and only such a
    // file is marked for deletion later.
    if (shouldStreamPostDataFromDisk_) {
        if (postBodyFilePath_.empty()) {
            postBodyFilePath_ = newTemporaryPath();
            didCreateTemporaryPostDataFile_ = true;
        }
        // Opened and truncated once; later appends keep writing to the same stream until
        // buildPostBody closes it.
        if (!postBodyWriteStream_)
            postBodyWriteStream_ = std::make_unique<std::ofstream>(postBodyFilePath_, std::ios::binary | std::ios::trunc);
    } else {
        // Marks the body present even before any bytes are added.
        havePostBody_ = true;
    }
}

void HttpRequest::appendPostData(std::string_view data) {
    setupPostBody();
    // Empty data still sets up the body, so an empty streamed body still gets its file.
    if (data.empty()) return;
    if (shouldStreamPostDataFromDisk_) postBodyWriteStream_->write(data.data(), std::streamsize(data.size()));
    else postBody_.append(data);
}

void HttpRequest::appendPostDataFromFile(const std::string& path) {
    setupPostBody();
    // A part cut short would go out as a whole body of the wrong contents: the request fails.
    const auto unreadable = [&](const std::string& what, int err) {
        // Only the first failure is kept; buildPostBody later fails the request with it.
        if (!postBodyError_) postBodyError_ = fileError("The file at path '" + path + "' " + what, err);
    };
    // Not a regular file (a pipe would block the opening, a device never end): not a file part.
    if (std::error_code ec; !fs::is_regular_file(path, ec)) return unreadable("could not be opened", ec ? ec.value() : EINVAL);
    // Cleared so that a failed open which sets no errno is reported as ENOENT.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return unreadable("could not be opened", errno ? errno : ENOENT);
    std::error_code ec;
    const auto size = fs::file_size(path, ec);  // only a regular file has one
    if (ec) return unreadable("could not be opened", ec.value());
    std::string chunk(262144, '\0');
    std::uint64_t total = 0;
    // Reads 256 KiB at a time until a read returns nothing; gcount covers the short last chunk.
    while (in) {
        in.read(chunk.data(), std::streamsize(chunk.size()));
        const auto got = std::size_t(in.gcount());
        if (got == 0) break;
        total += got;
        if (shouldStreamPostDataFromDisk_) postBodyWriteStream_->write(chunk.data(), std::streamsize(got));
        else postBody_.append(chunk, 0, got);
    }
    if (in.bad()) return unreadable("could not be read", EIO);
    // A file that yields fewer bytes than its size at the start, such as one truncated while being
    // read, fails the request.
    if (total < size) return unreadable("ended before its " + std::to_string(size) + " bytes were read", EIO);
}

bool HttpRequest::removeFileAtPath(const std::string& path, ErrorPtr* error) {
    std::error_code ec;
    // A missing file counts as removed.
    if (!fs::exists(path, ec)) return true;
    if (fs::remove(path, ec) && !ec) return true;
    if (error) *error = fileError("Failed to delete file at path '" + path + "'", ec.value());
    return false;
}

bool HttpRequest::removeTemporaryUploadFiles() { return clearTemporaryUploadFiles(true); }

void HttpRequest::discardTemporaryUploadFiles() {
    // The request is over: a file that cannot go is not worth a second report.
    clearTemporaryUploadFiles(false);
}

bool HttpRequest::clearTemporaryUploadFiles(bool reportFailure) {
    // The compressed copy is always the client's own; the body's file only when it made it.
    const bool ownsBodyFile = didCreateTemporaryPostDataFile_;
    if (ownsBodyFile) postBodyWriteStream_.reset();
    // Walks the compressed copy and, only when the client made it, the body's file. The nullptr
    // entry leaves a caller's file and its path untouched.
    for (std::string* path : {&compressedPostBodyFilePath_, ownsBodyFile ? &postBodyFilePath_ : nullptr}) {
        if (!path) continue;
        if (!path->empty()) {
            if (reportFailure) {
                ErrorPtr e;
                if (!removeFileAtPath(*path, &e)) {
                    failWithError(e);
                    return false;
                }
            } else {
                std::error_code ec;
                fs::remove(*path, ec);
            }
        }
        // Cleared even when a silent removal failed, so nothing tries again.
        path->clear();
    }
    didCreateTemporaryPostDataFile_ = false;
    return true;
}

void HttpRequest::buildPostBody() {
    // Built once per request: redirects and retries that keep the body reuse it.
    if (haveBuiltPostBody_) return;
    if (postBodyError_) return failWithError(postBodyError_);
    if (!postBodyFilePath_.empty()) {
        // Closing first puts the buffered bytes on disk before the size is read.
        postBodyWriteStream_.reset();  // flushes and closes
        if (shouldCompressRequestBody_ && compressedPostBodyFilePath_.empty()) {
            compressedPostBodyFilePath_ = newTemporaryPath();
            ErrorPtr e;
            if (!HttpDataCompressor::compressDataFromFile(postBodyFilePath_, compressedPostBodyFilePath_, e)) return failWithError(e);
        }
        // Content-Length is the size of the file actually sent, compressed or not.
        const std::string& sent = shouldCompressRequestBody_ ? compressedPostBodyFilePath_ : postBodyFilePath_;
        std::error_code ec;
        const auto size = fs::file_size(sent, ec);
        if (ec) return failWithError(fileError("Failed to get attributes for file at path '" + sent + "'", ec.value()));
        postLength_ = size;
    } else if (shouldCompressRequestBody_) {
        ErrorPtr e;
        compressedPostBody_ = HttpDataCompressor::compressData(postBody_, e);
        if (e) return failWithError(e);
        // A null compressed result counts as an empty body.
        postLength_ = compressedPostBody_ ? compressedPostBody_->size() : 0;
    } else {
        postLength_ = postBody_.size();
    }
    if (postLength_ > 0) {
        // A body never rides a kept connection: a silent retry after a drop would send it twice.
        shouldAttemptPersistentConnection_ = false;
        // A body sent with GET, DELETE or HEAD goes out as POST; PUT and others keep their method.
        if (requestMethod_ == "GET" || requestMethod_ == "DELETE" || requestMethod_ == "HEAD") requestMethod_ = "POST";
        requestHeaders_["Content-Length"] = std::to_string(postLength_);
    }
    haveBuiltPostBody_ = true;
}

// ---------------------------------------------------------------- starting

void HttpRequest::startSynchronous() {
    // A synchronous request runs on the caller's thread and its loop.
    std::shared_ptr<RunLoop> loop = RunLoop::current();
    {
        std::lock_guard lock(cancelledLock_);
        isSynchronous_ = true;
        runLoopMode_ = kRunLoopMode;
        inProgress_ = true;
        requestLoop_ = loop;
        // A request already cancelled or complete returns at once, without running.
        if (cancelled_ || complete_) {
            inProgress_ = false;
            return;
        }
    }
    markExecuting();
    // The request's work then comes back through the loop run below until complete() is true.
    main();
    // Only this request's sources (and tasks posted in its mode) are served meanwhile.
    while (!complete()) loop->runOnce(kRunLoopMode, -1);
    std::lock_guard lock(cancelledLock_);
    inProgress_ = false;
}

// The request goes into the shared queue, which allows four at a time.
void HttpRequest::startAsynchronous() { sharedQueue()->addOperation(std::static_pointer_cast<HttpRequest>(shared_from_this())); }

void HttpRequest::start() {
    // The strong pointer keeps the request alive until main has run.
    auto self = std::static_pointer_cast<HttpRequest>(shared_from_this());
    {
        std::lock_guard lock(cancelledLock_);
        // A request cancelled or finished while it waited is only marked finished.
        if (cancelled_ || complete_) {  // cancelled while it waited in a queue
            markFinished();
            return;
        }
        inProgress_ = true;
        requestLoop_ = networkThreadLoop();
    }
    markExecuting();
    // main runs on the network thread's loop, not on the queue's thread.
    requestLoop_->post([self] { self->main(); }, RunLoop::kDefaultMode);
}

void HttpRequest::main() {
    // The whole of main runs under the request's lock. performRedirect also calls main again while
    // holding that lock.
    std::lock_guard lock(cancelledLock_);
    try {
        // A request that has already failed, for example on a body error, just finishes.
        if (error_) {
            complete_ = true;
            markAsFinished();
            return;
        }
        complete_ = false;
        didUseCachedResponse_ = false;
        // Only http and https with a host can be sent.
        if ((url_.scheme() != "http" && url_.scheme() != "https") || url_.host().empty()) return failWithError(kUnableToCreate);
        // Set once, from the first address; redirects do not move the credentials' origin.
        if (!credentialsOrigin_) credentialsOrigin_ = url_;
        auto mainRequest = mainRequest_.lock();
        // A HEAD copy sends no body, so only the main request builds one.
        if (!mainRequest) {
            buildPostBody();
            if (error_) return;
        }
        // Only GET answers are cached, and only GET requests are answered from the cache.
        if (requestMethod_ != "GET") downloadCache_.reset();
        message_ = HttpRequestMessage{requestMethod_, url_, useHTTPVersionOne_, {}};
        haveMessage_ = true;
        // The main request builds its headers first so that its HEAD copy can copy them.
        if (mainRequest) mainRequest->buildRequestHeaders();
        // Checked before building: after a redirect that kept the headers, the cookies must be
        // worked out again for the new address.
        const bool alreadyBuilt = haveBuiltRequestHeaders_;
        buildRequestHeaders();
        // A redirect that kept the headers still takes its cookies for the new address.
        if (alreadyBuilt && !mainRequest) applyCookieHeader();
        if (downloadCache_) {
            // A policy of 0 takes the cache's default.
            if (cachePolicy_ == 0) cachePolicy_ = downloadCache_->defaultCachePolicy();
            // Answered entirely from the cache; nothing is sent.
            if (downloadCache_->canUseCachedDataForRequest(*this)) return useDataFromCache();
            // A policy that allows only the cache fails rather than going to the network.
            if (cachePolicy_ & HttpDontLoadCachePolicy) {
                return failWithError(ErrorRecord::make(HttpRequestErrorDomain, HttpConnectionFailureErrorType,
                                                       "The request was not sent: it may only be answered from the cache, "
                                                       "and nothing is cached for its URL"));
            }
            applyCacheValidators();
        }
        applyAuthorizationHeader();
        applySessionCredentialsBeforeChallenge();
        for (const auto& [name, value] : requestHeaders_) message_.setHeader(name, value);
        // A field with a line break or NUL would end early and smuggle in fields of its own.
        if (std::string why; !HeadersAreSafe(message_.headers, &why))
            return failWithError(ErrorRecord::make(HttpRequestErrorDomain, HttpUnableToCreateRequestErrorType,
                                                   "The request was not sent: " + why));
        // The request starts here only when configureProxies returns true.
        if (configureProxies()) startRequest();
    } catch (const std::exception& e) {
        // Any exception thrown during setup becomes the request's failure, with the exception text
        // as both reason and underlying error.
        auto under = ErrorRecord::make(HttpRequestErrorDomain, HttpUnhandledExceptionError, e.what());
        auto err = std::make_shared<ErrorRecord>(ErrorRecord{HttpRequestErrorDomain, HttpUnhandledExceptionError,
                                                             "exception", e.what(), under});
        failWithError(err);
    }
}

void HttpRequest::applyCacheValidators() {
    // Validators of an earlier address (a redirect keeps the headers) go to no other.
    if (addedCacheValidators_) {
        // Removes the validators added for the previous address.
        requestHeaders_.erase("If-None-Match");
        requestHeaders_.erase("If-Modified-Since");
        addedCacheValidators_ = false;
    }
    // Only the two policies that ask the server whether the copy has changed add validators.
    if (!(cachePolicy_ & (HttpAskServerIfModifiedWhenStaleCachePolicy | HttpAskServerIfModifiedCachePolicy))) return;
    const auto cached = downloadCache_->cachedResponseHeadersForURL(url_);
    if (!cached) return;
    for (const auto& [key, value] : *cached) {
        // A stored Etag becomes If-None-Match and Last-Modified becomes If-Modified-Since; other
        // stored fields are ignored.
        const char* field = HeaderNameEquals(key, "Etag") ? "If-None-Match" : HeaderNameEquals(key, "Last-Modified") ? "If-Modified-Since" : nullptr;
        // A stored value that would end the field early (CR, LF, NUL) is not sent back.
        const std::string text = value.asText();
        if (!field || !IsSafeHeaderValue(text)) continue;
        requestHeaders_[field] = text;
        addedCacheValidators_ = true;
    }
}

void HttpRequest::buildRequestHeaders() {
    std::lock_guard lock(cancelledLock_);
    // Built once; willRedirect clears the flag when a redirect resets the headers.
    if (haveBuiltRequestHeaders_) return;
    haveBuiltRequestHeaders_ = true;
    if (auto mainRequest = mainRequest_.lock()) {
        // A HEAD copy takes its main request's fields, overwriting any of the same name.
        for (const auto& [n, v] : mainRequest->requestHeaders()) requestHeaders_[n] = v;
        return;
    }
    applyCookieHeader();
    if (!requestHeaders_.contains("User-Agent")) {
        // The request's own agent wins over the default; if neither gives one, no User-Agent is
        // sent.
        const std::optional<std::string> agent = userAgent_ ? userAgent_ : defaultUserAgentString();
        if (agent) requestHeaders_["User-Agent"] = *agent;
    }
    // gzip is the only encoding offered.
    if (allowCompressedResponse_) requestHeaders_["Accept-Encoding"] = "gzip";
    if (shouldCompressRequestBody_) requestHeaders_["Content-Encoding"] = "gzip";
    updatePartialDownloadSize();
    // A partial file of 1000 bytes asks for "bytes=1000-".
    if (partialDownloadSize_ != 0) requestHeaders_["Range"] = "bytes=" + std::to_string(partialDownloadSize_) + "-";
}

void HttpRequest::applyCookieHeader() {
    if (useCookiePersistence_) {
        // Jar cookies for this address are added to the ones set on the request.
        for (auto& c : HttpCookieJar::shared().cookiesForUrl(url_)) requestCookies_.push_back(std::move(c));
    }
    auto mainRequest = mainRequest_.lock();
    // A HEAD copy sends its main request's cookies.
    const auto& cookies = mainRequest ? mainRequest->requestCookies_ : requestCookies_;
    // With no cookies the field is removed, so cookies meant for an earlier address do not ride
    // along.
    if (cookies.empty()) requestHeaders_.erase("Cookie");
    else requestHeaders_["Cookie"] = CookieHeaderValue(cookies);
}

void HttpRequest::applyAuthorizationHeader() {
    // Credentials are sent before any challenge only for Basic, only when both name and password
    // are set, and never over an Authorization field the caller set.
    if (!shouldPresentCredentialsBeforeChallenge_ || requestHeaders_.contains("Authorization")) return;
    // The caller's user name and password belong to the address it gave, never to another
    // origin a redirect leads to.
    if (!username_.empty() && !password_.empty() && HeaderNameEquals(authenticationScheme_, "Basic") &&
        credentialsOrigin_ && url_.sameOrigin(*credentialsOrigin_))
        requestHeaders_["Authorization"] = "Basic " + Base64Encode(username_ + ":" + password_);
}

void HttpRequest::updatePartialDownloadSize() {
    // Resuming needs all three: resume allowed, a destination and an earlier temporary file. The
    // size of that file becomes the start of the range.
    if (!allowResumeForFileDownloads_ || downloadDestinationPath_.empty() || temporaryFileDownloadPath_.empty()) return;
    std::error_code ec;
    if (!fs::exists(temporaryFileDownloadPath_, ec)) return;
    const auto size = fs::file_size(temporaryFileDownloadPath_, ec);
    // A partial file that cannot be measured fails the request.
    if (ec) return failWithError(fileError("Failed to get attributes for file at path '" + temporaryFileDownloadPath_ + "'", ec.value()));
    partialDownloadSize_ = size;
}

void HttpRequest::startRequest() {
    // A cancelled request opens no new exchange.
    if (cancelled_) return;
    requestStarted();
    destroyReadStream();
    downloadComplete_ = false;
    complete_ = false;
    totalBytesRead_ = 0;
    lastBytesRead_ = 0;
    // The first attempt's address is recorded; redirects keep it.
    if (redirectCount_ == 0) originalURL_ = url_;
    // A restart takes back what the last attempt reported as sent, so totals count the body once.
    if (uploadProgressReported_ != 0) removeUploadProgressSoFar();
    lastBytesSent_ = 0;
    totalBytesSent_ = 0;
    contentLength_ = 0;
    responseHeaders_.clear();
    haveResponseHeaders_ = false;
    // An in-memory body is emptied for the new attempt; a file download keeps its temporary file
    // for resuming.
    if (downloadDestinationPath_.empty()) rawResponseData_.clear();
    inflatedResponseData_.reset();
    dataDecompressor_.reset();
    fileDownloadOutputStream_.reset();
    inflatedFileDownloadOutputStream_.reset();

    // The body goes through the throttling stream, from its file or from memory.
    HttpExchange::BodySource body;
    std::error_code ec;
    const std::weak_ptr<HttpRequest> self = std::static_pointer_cast<HttpRequest>(shared_from_this());
    if (postLength_ > 0 && shouldStreamPostDataFromDisk_ && !postBodyFilePath_.empty() && fs::exists(postBodyFilePath_, ec)) {
        // The compressed copy is sent when it exists, otherwise the body's own file.
        const std::string& path =
            !compressedPostBodyFilePath_.empty() && fs::exists(compressedPostBodyFilePath_, ec) ? compressedPostBodyFilePath_ : postBodyFilePath_;
        body = HttpInputStream::inputStreamWithFileAtPath(path, self)->asBodySource();
    } else if (postLength_ > 0) {
        // An in-memory body sends its compressed form when there is one.
        body = HttpInputStream::inputStreamWithData(compressedPostBody_ ? *compressedPostBody_ : postBody_, self)->asBodySource();
    }
    // The exchange holds only a weak pointer, so it does not keep the request alive;
    // handleNetworkEvent takes a strong one for each event.
    std::weak_ptr<HttpRequest> weak = std::static_pointer_cast<HttpRequest>(shared_from_this());
    // Reuse is decided again from each answer, in decideConnectionReuse.
    connectionCanBeReused_ = false;
    selectConnection();
    HttpExchange::Options options;
    options.validatesCertificate = validatesSecureCertificate_;
    options.proxy = exchangeProxy();
    options.clientIdentity = clientIdentity_;
    if (const auto id = connectionID()) options.connectionId = *id;
    readStream_ = HttpExchange::create(message_, std::move(body), std::move(options), runLoopMode_,
                                       [weak](HttpExchange::Event event) {
                                           if (auto self = weak.lock()) self->handleNetworkEvent(event);
                                       });
    readStream_->open();
    setReadStreamScheduled(true);
    // A wake-up time still ahead keeps the new exchange paused until then.
    if (isBandwidthThrottled()) performThrottling();

    if (!mainRequest_.lock()) {
        if (shouldResetUploadProgress_) {
            // With accurate progress the body's length is added; otherwise one unit.
            incrementUploadSizeBy(showAccurateProgress_ ? std::int64_t(postLength_) : 1);
            updateIndicator(uploadProgressDelegate_, 0, 1);
        }
        // A resumed download does not set its indicator back to zero.
        if (shouldResetDownloadProgress_ && partialDownloadSize_ == 0) updateIndicator(downloadProgressDelegate_, 0, 1);
    }
    // Idle time for the time-out counts from here.
    lastActivityTime_ = std::chrono::steady_clock::now();
    scheduleStatusTimer();
}

// ---------------------------------------------------------------- running

void HttpRequest::scheduleStatusTimer() {
    stopStatusTimer();
    std::weak_ptr<HttpRequest> weak = std::static_pointer_cast<HttpRequest>(shared_from_this());
    // Fires every quarter second in the request's mode and stops itself once the request is no
    // longer in progress.
    statusTimer_ = requestLoop_->addTimer(0.25, true, runLoopMode_, [weak] {
        if (auto self = weak.lock()) {
            self->checkRequestStatus();
            if (!self->inProgress()) self->stopStatusTimer();
        }
    });
}

void HttpRequest::stopStatusTimer() {
    // The timer is removed only on its own loop's thread; anywhere else its id is simply dropped.
    if (statusTimer_ != 0 && requestLoop_ && requestLoop_->isCurrent()) requestLoop_->remove(statusTimer_);
    statusTimer_ = 0;
}

void HttpRequest::destroyReadStream() {
    // The throttle timer is handled the same way as the status timer.
    if (throttleTimer_ != 0 && requestLoop_ && requestLoop_->isCurrent()) requestLoop_->remove(throttleTimer_);
    throttleTimer_ = 0;
    setReadStreamScheduled(false);
    if (readStream_) {
        // A connection that may be reused stays open for the next request on it.
        if (connectionCanBeReused_) readStream_->keepConnection();
        readStream_->close();
        readStream_.reset();
    }
}

void HttpRequest::handleNetworkEvent(HttpExchange::Event event) {
    // Keeps the request alive while the event is handled, even if every other owner lets go.
    auto keep = std::static_pointer_cast<HttpRequest>(shared_from_this());
    {
        std::lock_guard lock(cancelledLock_);
        // Events that arrive after completion or cancellation are ignored.
        if (complete_ || cancelled_) return;
        switch (event) {
            case HttpExchange::Event::BytesAvailable: handleBytesAvailable(); break;
            case HttpExchange::Event::EndEncountered: handleStreamComplete(); break;
            case HttpExchange::Event::ErrorOccurred: handleStreamError(); break;
        }
    }
    // Throttling is applied between the two locked steps.
    performThrottling();
    std::lock_guard lock(cancelledLock_);
    if (downloadComplete_ && needsRedirect_) {
        // When a delegate or queue is asked, the redirect waits for redirectToURL.
        if (!willAskDelegateToConfirmRedirect()) performRedirect();
    } else if (downloadComplete_ && authenticationNeeded_ != 0 && !error_) {
        // A 401 or 407 answer that has been fully read moves on to credentials.
        attemptToApplyCredentialsAndResume();
    }
}

bool HttpRequest::shouldTimeOut() const {
    // Without an exchange, or with a time-out of zero or less, nothing times out.
    if (!readStream_ || timeOutSeconds_ <= 0) return false;
    const auto now = std::chrono::steady_clock::now();
    // Challenges and answers count as one wait, however briskly each of them comes.
    if (authenticationStarted_ && std::chrono::duration<double>(now - *authenticationStarted_).count() > timeOutSeconds_) return true;
    const double idle = std::chrono::duration<double>(now - lastActivityTime_).count();
    if (idle <= timeOutSeconds_) return false;
    // With no body, idling past the time-out is enough.
    if (postLength_ == 0) return true;
    if (uploadBufferSize_ != 0 && totalBytesSent_ > uploadBufferSize_) return true;
    // A body that may still sit in the socket buffer gets half as long again: with a 10-second
    // time-out, 15 seconds idle. Once more than the buffer has gone, the plain time-out applies.
    return idle > 1.5 * timeOutSeconds_;
}

void HttpRequest::checkRequestStatus() {
    std::lock_guard lock(cancelledLock_);
    if (complete_ || cancelled_) return;
    if (shouldTimeOut()) {
        // Retries while the count allows, asking for the rest of a partial download when there is
        // one.
        if (numberOfTimesToRetryOnTimeout_ > retryCount_) {
            updatePartialDownloadSize();
            if (partialDownloadSize_ != 0) message_.setHeader("Range", "bytes=" + std::to_string(partialDownloadSize_) + "-");
            ++retryCount_;
            authenticationStarted_.reset();  // a retry starts its own run of challenges
            destroyReadStream();
            startRequest();
            return;
        }
        // The time-out error is recorded before the load is torn down, and the request is then
        // marked complete.
        failWithError(kTimedOut);
        cancelLoad();
        complete_ = true;
        return;
    }
    if (readStream_ && postLength_ > 0) {
        lastBytesSent_ = totalBytesSent_;
        // The exchange's own count of body bytes written; only growth counts as activity.
        totalBytesSent_ = readStream_->bodyBytesWritten();
        if (totalBytesSent_ > lastBytesSent_) lastActivityTime_ = std::chrono::steady_clock::now();
    }
    // Upload bytes were counted by the body stream as it read them: counting the growth of the
    // bytes sent as well would halve an upload's limit.
    performThrottling();
    // Progress is reported on every status check.
    updateProgressIndicators();
}

bool HttpRequest::willAskDelegateToConfirmRedirect() {
    auto d = delegate_.lock();
    // Confirmation is needed when the delegate or the queue has a willRedirectToURL handler.
    const bool asks = (d && d->willRedirectToURL) || (queue_ && queue_->willRedirectToURL);
    if (!asks || !redirectURL_) return false;
    const Url target = *redirectURL_;
    redirectURL_.reset();
    // A failed request or a HEAD copy asks no one, yet still returns true, so the redirect waits.
    if (!error_ && !isHeadCopy_) {
        onMainThread([target](HttpRequest& r) {
            if (auto d = r.delegate(); d && d->willRedirectToURL) d->willRedirectToURL(r, target);
            const auto q = r.locked(r.queue_);
            if (q && q->willRedirectToURL) q->willRedirectToURL(r, target);
        });
    }
    return true;
}

void HttpRequest::redirectToURL(const Url& url) {
    std::shared_ptr<RunLoop> loop;
    std::string mode;
    {
        std::lock_guard lock(cancelledLock_);
        redirectURL_ = url;
        // A request with no loop of its own is served by the network thread's loop.
        loop = requestLoop_ ? requestLoop_ : networkThreadLoop();
        mode = runLoopMode_;
    }
    auto self = std::static_pointer_cast<HttpRequest>(shared_from_this());
    loop->post([self] {
        std::lock_guard lock(self->cancelledLock_);
        // A cancelled request, or one with no pending target, does not redirect.
        if (!self->cancelled_ && self->redirectURL_) self->performRedirect();
    }, mode);
}

void HttpRequest::performRedirect() {
    // Called only with a target already set.
    const Url target = *redirectURL_;
    setURL(target);
    // Marked complete while main rebuilds the request; main clears the flag again.
    complete_ = true;
    needsRedirect_ = false;
    ++redirectCount_;
    // With the count starting at zero, five redirects are followed and the sixth fails.
    if (redirectCount_ < 6) {
        main();
    } else {
        failWithError(kTooMuchRedirection);
        complete_ = true;
    }
}

void HttpRequest::handleStreamError() {
    const ErrorPtr streamError = readStream_ ? readStream_->error() : nullptr;
    if (!error_) {
        // A dropped connection (ENOTCONN, EPIPE or ECONNRESET) is retried once on a fresh one.
        const bool dropped = streamError && streamError->domain == kPosixErrorDomain &&
                             (streamError->code == ENOTCONN || streamError->code == EPIPE || streamError->code == ECONNRESET);
        if (dropped && retryUsingNewConnection()) return;
        std::string description = "A connection failure occurred";
        // TLS failures get the certificate hint appended.
        if (streamError && streamError->domain == kTlsErrorDomain) description += kSslText;
        cancelLoad();
        // Wraps the exchange's error as the underlying cause.
        auto failure = std::make_shared<ErrorRecord>(ErrorRecord{HttpRequestErrorDomain, HttpConnectionFailureErrorType, description, {}, streamError});
        // A proxy that refused: its answer says why.
        if (streamError && streamError->domain == kProxyErrorDomain) failure->failureReason = streamError->description;
        failWithError(failure);
    } else {
        cancelLoad();
    }
    checkRequestStatus();
}

bool HttpRequest::retryUsingNewConnection() {
    // The counter is shared with time-out retries, so a request that has already retried once gets
    // no retry on a dropped connection.
    if (retryCount_ != 0) return false;
    // The flag keeps cancelLoad from deleting the upload files the retry still needs.
    willRetryRequest_ = true;
    cancelLoad();
    willRetryRequest_ = false;
    ++retryCount_;
    dropConnectionForRetry();
    startRequest();
    return true;
}

void HttpRequest::cancel() {
    std::shared_ptr<RunLoop> loop;
    std::string mode;
    {
        std::lock_guard lock(cancelledLock_);
        // A second cancel, or one after completion, does nothing.
        if (cancelled_ || complete_) return;
        loop = requestLoop_ ? requestLoop_ : networkThreadLoop();
        mode = requestLoop_ ? runLoopMode_ : RunLoop::kDefaultMode;
    }
    // On the request's own loop, in its own mode: a synchronous request hears it at once.
    auto self = std::static_pointer_cast<HttpRequest>(shared_from_this());
    loop->post([self] { self->cancelOnRequestThread(); }, mode);
}

void HttpRequest::cancelOnRequestThread() {
    std::lock_guard lock(cancelledLock_);
    if (cancelled_ || complete_) return;
    // The error is recorded before cancelled_ is set, because failWithError ignores a request that
    // is already cancelled.
    failWithError(kCancelled);
    complete_ = true;
    cancelLoad();
    cancelled_ = true;
    Operation::cancel();
}

void HttpRequest::clearDelegatesAndCancel() {
    {
        std::lock_guard lock(cancelledLock_);
        delegate_.reset();
        queue_.reset();
        downloadProgressDelegate_.reset();
        uploadProgressDelegate_.reset();
        // The blocks are released under the lock, before the cancel is posted.
        releaseBlocksOnMainThread();
    }
    cancel();
}

void HttpRequest::cancelLoad() {
    destroyReadStream();
    // An unfinished in-memory body is dropped. An unfinished file is deleted unless it may be
    // resumed later.
    if (temporaryFileDownloadPath_.empty()) {
        if (!complete_) rawResponseData_.clear();
    } else {
        fileDownloadOutputStream_.reset();
        inflatedFileDownloadOutputStream_.reset();
        if (!complete_ && !allowResumeForFileDownloads_) removeTemporaryDownloadFile();
        removeTemporaryUncompressedDownloadFile();
    }
    // While a challenge is pending or a retry is under way, the upload files stay for the resend.
    if (authenticationNeeded_ == 0 && !willRetryRequest_) removeTemporaryUploadFiles();
}

void HttpRequest::markAsFinished() {
    // Releases the connection, the timer and any keychain wait before the operation is marked
    // finished.
    freeConnection();
    stopStatusTimer();
    endKeychainWait();
    haveMessage_ = false;
    inProgress_ = false;
    markFinished();
}

// ---------------------------------------------------------------- response

bool HttpRequest::readResponseHeaders() {
    // Reset so that the need for credentials is decided from this answer alone.
    authenticationNeeded_ = 0;
    const HttpResponseMessage* response = readStream_ ? readStream_->response() : nullptr;
    // No answer yet: false, and the caller goes on.
    if (response == nullptr) return false;
    haveResponseHeaders_ = true;
    responseHeaders_.clear();
    for (const auto& [n, v] : response->headers) responseHeaders_[n] = v;
    responseStatusCode_ = response->statusCode;
    responseStatusMessage_ = response->statusLine;
    // Credentials that got this far are kept for later requests.
    saveAcceptedCredentials();
    // A "not modified" (or an answer that matches the stored one) renews the stored copy, which
    // then answers.
    if (downloadCache_ && downloadCache_->canUseCachedDataForRequest(*this)) {
        // Returns true because the stored copy has answered and the caller stops.
        downloadCache_->updateExpiryForRequest(*this, secondsToCache_);
        useDataFromCache();
        return true;
    }
    // 401 asks for server credentials and 407 for proxy credentials.
    if (responseStatusCode_ == 401) authenticationNeeded_ = 1;
    if (responseStatusCode_ == 407) authenticationNeeded_ = 2;
    if (authenticationNeeded_ == 0) authenticationStarted_.reset();  // the run of challenges is over
    decideConnectionReuse(*response);

    // The default encoding holds unless Content-Type names a character set.
    responseEncoding_ = defaultResponseEncoding_;
    if (const auto it = responseHeaders_.find("Content-Type"); it != responseHeaders_.end()) {
        std::string mime;
        ParseMimeType(it->second, mime, responseEncoding_);
    }

    responseCookies_.clear();
    // Each Set-Cookie line is read against the current address; lines that do not parse are
    // skipped.
    for (const auto& line : response->setCookies)
        if (auto c = HttpCookieJar::parse(line, url_)) responseCookies_.push_back(std::move(*c));
    if (useCookiePersistence_ && !responseCookies_.empty()) {
        HttpCookieJar::shared().setCookies(responseCookies_);
        for (const auto& c : responseCookies_) addSessionCookie(c);
    }

    // Size is counted only for an answer that is not leading to a redirect.
    if (!willRedirect()) {
        auto mainRequest = mainRequest_.lock();
        HttpRequest& target = mainRequest ? *mainRequest : *this;
        // This request's own switches decide: a HEAD copy counts the size for its main request,
        // which a network queue told not to count it again.
        const bool counts = showAccurateProgress_ && shouldResetDownloadProgress_;
        const auto length = responseHeaders_.find("Content-Length");
        if (length == responseHeaders_.end()) {
            // With no length known, progress turns inaccurate and the size grows by one unit.
            if (counts) {
                target.showAccurateProgress_ = false;
                target.incrementDownloadSizeBy(1);
            }
        } else {
            // A length that does not parse counts as 0.
            const std::uint64_t value = ParseContentLength(length->second).value_or(0);  // checked by the parser
            // 20 bytes is the size of an empty gzip stream.
            if (mainRequest && allowCompressedResponse_ && value == 20 && counts) {
                // A compressed empty body says nothing about the real size.
                mainRequest->showAccurateProgress_ = false;
                // The main request's size grows by a single unit, because its real size is
                // unknown.
                mainRequest->incrementDownloadSizeBy(1);
            } else {
                target.contentLength_ = value;
                // A 5000-byte answer to a download resumed at 1000 bytes adds 6000.
                if (counts) target.incrementDownloadSizeBy(std::int64_t(value + target.partialDownloadSize_));
            }
        }
    }
    requestReceivedResponseHeaders(responseHeaders_);
    // False: reading continues with the body.
    return false;
}

bool HttpRequest::willRedirect() {
    const int code = responseStatusCode_;
    // Only 301, 302, 303 and 307 lead on, and only when redirects are allowed.
    if (!shouldRedirect_ || (code != 301 && code != 302 && code != 303 && code != 307)) return false;
    const auto location = responseHeaders_.find("Location");
    if (location == responseHeaders_.end()) return false;
    // A relative Location is resolved against the current address.
    const std::optional<Url> target = url_.resolve(location->second);
    if (!target || (target->scheme() != "http" && target->scheme() != "https") || target->host().empty()) return false;
    requestRedirected();
    // A 303 is followed with GET. A 301 or 302 also becomes GET unless RFC 2616 behaviour is asked
    // for. A 307 keeps its method and body.
    if (code != 307 && (!shouldUseRFC2616RedirectBehaviour_ || code == 303)) {
        requestMethod_ = "GET";
        postBody_.clear();
        compressedPostBody_.reset();
        postLength_ = 0;
        HttpHeaders kept;
        // Only User-Agent and Accept survive; the rest, Cookie and Content-Length included, is
        // built afresh.
        for (const char* name : {"User-Agent", "Accept"})
            if (const auto it = requestHeaders_.find(name); it != requestHeaders_.end()) kept.insert(*it);
        requestHeaders_ = std::move(kept);
        haveBuiltRequestHeaders_ = false;
    }
    // Method, body and headers stay for a 307, but credentials go to no other origin.
    if (!target->sameOrigin(url_)) requestHeaders_.erase("Authorization");
    // The target waits here until the download completes; handleNetworkEvent acts on it then.
    redirectURL_ = target;
    needsRedirect_ = true;
    // Cookies are worked out again for the new address.
    requestCookies_.clear();
    return true;
}

std::uint64_t HttpRequest::bodyLimit() const {
    const std::uint64_t classWide = maxInMemoryBodySize();
    // The request's own limit, capped by the class-wide one: 1 MiB against 256 MiB gives 1 MiB,
    // and 0 gives the class-wide limit.
    return maxResponseBodySize_ != 0 ? std::min(maxResponseBodySize_, classWide) : classWide;
}

bool HttpRequest::refuseOversizedBody() {
    // Only a body that is to be kept in memory, and only one that is coming.
    auto d = delegate_.lock();
    const bool passOn = dataReceivedBlock_ || (d && d->didReceiveData);
    const bool noBody = requestMethod_ == "HEAD" || responseStatusCode_ == 204 || responseStatusCode_ == 304;
    // An unknown length (0) passes here and is checked as bytes arrive.
    if (passOn || noBody || !downloadDestinationPath_.empty() || contentLength_ <= bodyLimit()) return false;
    cancelLoad();
    failWithError(ErrorRecord::make(HttpRequestErrorDomain, HttpConnectionFailureErrorType,
                                    "The response body is larger than the in-memory limit"));
    return true;
}

void HttpRequest::handleBytesAvailable() {
    if (!haveResponseHeaders_) {
        // True means the cache answered, so nothing is read.
        if (readResponseHeaders()) return;
        // A declared length above the limit is refused now, before a byte of it is stored.
        if (haveResponseHeaders_ && refuseOversizedBody()) return;
    }
    // Nothing is read once the request is over or when no bytes are waiting.
    if (complete_ || !readStream_ || !readStream_->hasBytesAvailable()) return;
    // Throttled, a read takes no more than an upload read may: the second's allowance is never
    // overspent, and once it is spent the exchange waits for the next second.
    std::size_t cap = SIZE_MAX;
    if (isBandwidthThrottled()) {
        const std::uint64_t allowed = maxUploadReadLength();
        // This second's allowance is spent, so the read waits for throttling.
        if (allowed == 0) return performThrottling();
        cap = std::size_t(std::min<std::uint64_t>(allowed, SIZE_MAX));
    }
    // Straight into the in-memory store when nothing else wants the bytes: no copy in between.
    auto d = delegate_.lock();
    const bool passOn = dataReceivedBlock_ || (d && d->didReceiveData);
    const bool inflating = isResponseCompressed() && !shouldWaitToInflateCompressedResponses_;
    const std::uint64_t limit = bodyLimit();
    std::size_t want = std::min(readSizeFor(contentLength_), cap);
    // The fast path applies when the body is plain, kept in memory, passed to no one and not part
    // of a resumable redirect.
    if (!inflating && !passOn && downloadDestinationPath_.empty() && !(needsRedirect_ && shouldRedirect_ && allowResumeForFileDownloads_)) {
        // An announced length sizes the store once; without one it doubles, in place.
        const std::size_t at = rawResponseData_.size();
        // No buffer in between here, so everything waiting is taken at once; reads stop at the
        // announced end, so the last one never outgrows the store, and one byte past the limit,
        // so the store never outgrows the limit.
        want = std::min(std::max(want, readStream_->bytesAvailable()), cap);
        // With 5000 bytes announced and 4000 stored, at most 1000 are read.
        if (contentLength_ > at) want = std::size_t(std::min<std::uint64_t>(want, contentLength_ - at));
        // With a limit of 100 and 90 stored, the read shrinks to 11 bytes, so one byte too many
        // shows the body is too big.
        if (limit - at < want) want = std::size_t(limit - at + 1);
        // The store is sized once, and only when the announced length fits the limit.
        if (at == 0 && contentLength_ > 0 && contentLength_ <= limit) rawResponseData_.reserve(std::size_t(contentLength_));
        rawResponseData_.resize(at + want);
        const std::size_t n = readStream_->read(rawResponseData_.data() + at, want);
        // Shrinks the store back to what was actually read.
        rawResponseData_.resize(at + n);
        totalBytesRead_ += n;
        incrementBandwidthUsedInLastSecond(n);
        lastActivityTime_ = std::chrono::steady_clock::now();
        // The store is more than the limit only by the one extra byte allowed above.
        if (rawResponseData_.size() > limit) {
            cancelLoad();
            failWithError(ErrorRecord::make(HttpRequestErrorDomain, HttpConnectionFailureErrorType,
                                            "The response body is larger than the in-memory limit"));
        }
        return;
    }
    // Every other path reads into its own chunk first.
    std::string chunk(want, '\0');
    chunk.resize(readStream_->read(chunk.data(), chunk.size()));
    if (chunk.empty()) return;
    incrementBandwidthUsedInLastSecond(chunk.size());

    // Inflated as it arrives: the compressed bytes count against the limit as well as the
    // inflated ones, so neither a long body nor a bomb gets further than it.
    const bool inMemory = !passOn && downloadDestinationPath_.empty();
    // The compressed bytes count against the limit as well.
    if (inflating && inMemory && totalBytesRead_ + chunk.size() > limit) {
        cancelLoad();
        return failWithError(ErrorRecord::make(HttpRequestErrorDomain, HttpConnectionFailureErrorType,
                                               "The response body is larger than the in-memory limit"));
    }
    std::string inflated;
    if (inflating) {
        // An in-memory body inflates up to its own limit; a file or passed-on body inflates up to
        // the class-wide size.
        if (!dataDecompressor_) dataDecompressor_ = std::make_unique<HttpDataDecompressor>(inMemory ? limit : maxInMemoryBodySize());
        ErrorPtr e;
        if (!dataDecompressor_->uncompressBytes(chunk, inflated, e)) return failWithError(e);
    }
    totalBytesRead_ += chunk.size();
    lastActivityTime_ = std::chrono::steady_clock::now();

    // A redirect's body is counted but not written into a resumable file.
    if (needsRedirect_ && shouldRedirect_ && allowResumeForFileDownloads_) return;  // not into a resumable file

    if (passOn) {
        // Listeners get inflated bytes when the body is inflated as it comes.
        passOnReceivedData(inflating ? std::move(inflated) : std::move(chunk));
        return;
    }
    if (!downloadDestinationPath_.empty()) {
        if (!fileDownloadOutputStream_) {
            bool append = false;
            // The first write opens the temporary file. A fresh one is made when there is none. A
            // resumed download appends when the server sent Content-Range; otherwise the whole
            // body came again, so the file starts over and the partial size is taken back.
            if (temporaryFileDownloadPath_.empty()) {
                temporaryFileDownloadPath_ = newTemporaryPath();
            } else if (allowResumeForFileDownloads_ && requestHeaders_.contains("Range")) {
                if (responseHeaders_.contains("Content-Range")) {
                    append = true;
                } else {  // the server sent the whole body: start over
                    incrementDownloadSizeBy(-std::int64_t(partialDownloadSize_));
                    partialDownloadSize_ = 0;
                }
            }
            fileDownloadOutputStream_ = std::make_unique<std::ofstream>(
                temporaryFileDownloadPath_, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
        }
        fileDownloadOutputStream_->write(chunk.data(), std::streamsize(chunk.size()));
        // The compressed bytes stay in the temporary file and the inflated copy goes to a second
        // file.
        if (inflating) {
            if (!inflatedFileDownloadOutputStream_) {
                if (temporaryUncompressedDataDownloadPath_.empty()) temporaryUncompressedDataDownloadPath_ = newTemporaryPath();
                inflatedFileDownloadOutputStream_ =
                    std::make_unique<std::ofstream>(temporaryUncompressedDataDownloadPath_, std::ios::binary | std::ios::trunc);
            }
            inflatedFileDownloadOutputStream_->write(inflated.data(), std::streamsize(inflated.size()));
        }
        // A failed write on either stream fails the request.
        if (!*fileDownloadOutputStream_ || (inflatedFileDownloadOutputStream_ && !*inflatedFileDownloadOutputStream_)) {
            cancelLoad();
            failWithError(fileError("Failed to write to file at path '" + temporaryFileDownloadPath_ + "'", errno ? errno : EIO));
        }
        return;
    }
    const std::string& piece = inflating ? inflated : chunk;
    // The limit is checked before appending, so the store never grows past it.
    if (rawResponseData_.size() + piece.size() > limit) {
        cancelLoad();
        return failWithError(ErrorRecord::make(HttpRequestErrorDomain, HttpConnectionFailureErrorType,
                                               "The response body is larger than the in-memory limit"));
    }
    rawResponseData_.append(piece);
}

void HttpRequest::handleStreamComplete() {
    stopStatusTimer();
    downloadComplete_ = true;
    // An empty body may bring its headers only at the end; true means the cache answered.
    if (!haveResponseHeaders_ && readResponseHeaders()) return;
    lastBytesSent_ = totalBytesSent_;
    if (readStream_) totalBytesSent_ = readStream_->bodyBytesWritten();
    complete_ = true;
    // Without an announced length, the bytes read stand in for it.
    if (contentLength_ == 0) contentLength_ = totalBytesRead_.load();
    updateProgressIndicators();
    ErrorPtr problem;  // a download file that could not be made, or a body that does not inflate
    // A body inflated as it came must have come to the end of its compressed stream.
    if (dataDecompressor_ && !dataDecompressor_->streamEnded() && !needsRedirect_ && authenticationNeeded_ == 0)
        problem = uninflatableBodyError(ErrorRecord::make(HttpRequestErrorDomain, HttpCompressionError, "The body ends before its compressed stream does"));
    // A finished decompressor is dropped, so a later attempt starts a fresh one.
    dataDecompressor_.reset();
    // Upload files stay only while a challenge is pending.
    if (authenticationNeeded_ == 0) removeTemporaryUploadFiles();

    if (!downloadDestinationPath_.empty() && !needsRedirect_ && authenticationNeeded_ == 0 && temporaryFileDownloadPath_.empty()) {
        // An empty body still leaves the file the caller asked for.
        std::ofstream(downloadDestinationPath_, std::ios::binary | std::ios::trunc);
    }
    if (!temporaryFileDownloadPath_.empty()) {
        fileDownloadOutputStream_.reset();
        inflatedFileDownloadOutputStream_.reset();
        // A redirect that was to resume into the file leaves the files as they are.
        if (!(needsRedirect_ && shouldRedirect_ && allowResumeForFileDownloads_)) {
            std::error_code ec;
            if (isResponseCompressed() && shouldWaitToInflateCompressedResponses_) {
                // Inflated into a file beside the caller's, then moved over it: a body that does
                // not inflate leaves the caller's file as it was.
                ErrorPtr e;
                // The side file sits beside the destination and takes a short unique suffix.
                const std::string inflating = downloadDestinationPath_ + ".inflating-" + NewUniqueId().substr(0, 8);
                if (!HttpDataDecompressor::uncompressDataFromFile(temporaryFileDownloadPath_, inflating, e)) problem = e;
                else fs::rename(inflating, downloadDestinationPath_, ec);
                if (ec) problem = fileError("Failed to move file from '" + inflating + "' to '" + downloadDestinationPath_ + "'", ec.value());
                if (problem) fs::remove(inflating, ec);
                // The compressed temporary file goes in every case.
                removeTemporaryDownloadFile();
            } else if (isResponseCompressed()) {
                if (problem) {
                    removeTemporaryUncompressedDownloadFile();  // cut short: the caller's file stays as it was
                } else {
                    fs::rename(temporaryUncompressedDataDownloadPath_, downloadDestinationPath_, ec);
                    if (ec) problem = fileError("Failed to move file from '" + temporaryUncompressedDataDownloadPath_ + "' to '" + downloadDestinationPath_ + "'", ec.value());
                }
                temporaryUncompressedDataDownloadPath_.clear();
                removeTemporaryDownloadFile();
            } else {
                ErrorPtr e;
                // The old destination is removed before the rename; if that fails, the temporary
                // file stays.
                if (!removeFileAtPath(downloadDestinationPath_, &e)) {
                    problem = e;
                } else {
                    fs::rename(temporaryFileDownloadPath_, downloadDestinationPath_, ec);
                    if (ec) problem = fileError("Failed to move file from '" + temporaryFileDownloadPath_ + "' to '" + downloadDestinationPath_ + "'", ec.value());
                    else temporaryFileDownloadPath_.clear();
                }
            }
        }
    }
    // A compressed body kept in memory is inflated now, once: one that does not inflate (corrupt,
    // cut short, or past the size limit) fails the request rather than finishing it with no body.
    if (!problem && downloadDestinationPath_.empty() && !needsRedirect_ && authenticationNeeded_ == 0 && isResponseCompressed() &&
        shouldWaitToInflateCompressedResponses_ && !rawResponseData_.empty()) {
        ErrorPtr e;
        // Inflated up to the body limit; a failure becomes the request's problem.
        if (auto inflated = HttpDataDecompressor::uncompressData(rawResponseData_.view(), e, bodyLimit())) inflatedResponseData_ = std::move(inflated);
        else problem = uninflatableBodyError(e);
    }
    // Only a live answer that succeeded is stored in the cache.
    if (downloadCache_ && !didUseCachedResponse_ && !problem) downloadCache_->storeResponseForRequest(*this, secondsToCache_);
    // During a challenge the exchange is kept open.
    if (authenticationNeeded_ == 0) destroyReadStream();
    // A pending redirect or challenge continues through handleNetworkEvent instead of finishing
    // here.
    if (!needsRedirect_ && authenticationNeeded_ == 0) {
        if (problem) {
            failWithError(problem);
        } else {
            reportFinished();
            markAsFinished();
        }
    }
}

bool HttpRequest::removeTemporaryDownloadFile() {
    ErrorPtr e;
    // An empty path counts as removed, because nothing exists there.
    if (!removeFileAtPath(temporaryFileDownloadPath_, &e)) {
        failWithError(e);
        return false;
    }
    temporaryFileDownloadPath_.clear();
    return true;
}

bool HttpRequest::removeTemporaryUncompressedDownloadFile() {
    ErrorPtr e;
    if (!temporaryUncompressedDataDownloadPath_.empty() && !removeFileAtPath(temporaryUncompressedDataDownloadPath_, &e)) {
        failWithError(e);
        return false;
    }
    temporaryUncompressedDataDownloadPath_.clear();
    return true;
}

void HttpRequest::failWithError(ErrorPtr error) {
    // Complete is set even during teardown, when nothing else is done.
    complete_ = true;
    if (tearingDown_) return;
    // Authentication and redirect-limit errors leave the exchange in place.
    if (error && error->code != HttpAuthenticationErrorType && error->code != HttpTooMuchRedirectionErrorType) destroyReadStream();
    if (cancelled_ || error_) return;  // a request fails at most once
    // The request ends here, a challenge still open or not: its body's files go with it.
    discardTemporaryUploadFiles();
    // A load that failed may fall back to the cache; a cancelled one stays cancelled.
    if (downloadCache_ && (cachePolicy_ & HttpFallbackToCacheIfLoadFailsCachePolicy) && error &&
        error->code != HttpRequestCancelledErrorType && downloadCache_->canUseCachedDataForRequest(*this)) {
        return useDataFromCache();
    }
    error_ = error;
    HttpRequest* reporter = this;
    // A HEAD copy's failure becomes its main request's failure and is reported from there.
    if (auto mainRequest = mainRequest_.lock()) {
        std::lock_guard lock(mainRequest->cancelledLock_);
        mainRequest->error_ = error;
        reporter = mainRequest.get();
    }
    reporter->reportFailure();
    // Only a request still in progress is marked finished.
    if (inProgress_) markAsFinished();
}

bool HttpRequest::readCachedBody(const std::string& path) {
    // Straight into the body store: one copy, from the file.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return false;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // A body that cannot be measured, or is over the limit, is not read.
    if (ec || size > bodyLimit()) return false;
    rawResponseData_.clear();
    rawResponseData_.resize(std::size_t(size));
    // A short read counts as failure.
    return std::fread(rawResponseData_.data(), 1, std::size_t(size), file.get()) == size;
}

void HttpRequest::useDataFromCache() {
    auto mainRequest = mainRequest_.lock();
    // A HEAD copy's cached answer belongs to its main request.
    HttpRequest& r = mainRequest ? *mainRequest : *this;
    std::lock_guard lock(r.cancelledLock_);
    destroyReadStream();
    const auto cache = downloadCache_;
    const auto headers = cache->cachedResponseHeadersForURL(url_);
    const auto dataPath = cache->pathToCachedResponseDataForURL(url_);
    if (headers && dataPath) {
        const auto status = headers->find(HttpDownloadCache::kStatusCodeKey);
        // The stored status code is used; a missing or non-numeric value gives 200.
        responseStatusCode_ = status == headers->end() ? 200 : int(status->second.asInteger().value_or(200));
        r.responseStatusCode_ = responseStatusCode_;
        didUseCachedResponse_ = true;
        r.responseHeaders_.clear();
        for (const auto& [key, value] : *headers) r.responseHeaders_[key] = value.asText();
        r.haveResponseHeaders_ = true;
        r.inflatedResponseData_.reset();
        if (r.downloadDestinationPath_.empty()) {
            if (!r.readCachedBody(dataPath->string())) {
                r.rawResponseData_.clear();
                return failWithError(ErrorRecord::make(HttpRequestErrorDomain, HttpFileManagementError,
                                                       "The cached body at path '" + dataPath->string() + "' could not be read"));
            }
        } else {
            // A file download is pointed at the cached file itself instead of a copy.
            r.downloadDestinationPath_ = dataPath->string();
        }
        const auto length = r.responseHeaders_.find("Content-Length");
        const std::uint64_t size = length == r.responseHeaders_.end() ? 0 : ParseContentLength(length->second).value_or(0);
        contentLength_ = size;
        totalBytesRead_ = size;
        responseEncoding_ = defaultResponseEncoding_;
        if (const auto type = r.responseHeaders_.find("Content-Type"); type != r.responseHeaders_.end()) {
            std::string mime;
            ParseMimeType(type->second, mime, responseEncoding_);
        }
        responseCookies_.clear();
        // Only one stored Set-Cookie field is read.
        if (const auto cookie = r.responseHeaders_.find("Set-Cookie"); cookie != r.responseHeaders_.end())
            if (auto c = HttpCookieJar::parse(cookie->second, url_)) responseCookies_.push_back(std::move(*c));
        // A stored redirect leads on as a live one would.
        if (&r == this && willRedirect()) {
            downloadComplete_ = true;
            if (!willAskDelegateToConfirmRedirect()) performRedirect();
            return;
        }
    }
    r.complete_ = true;
    r.downloadComplete_ = true;
    if (r.redirectCount_ == 0) r.originalURL_ = r.url_;
    r.updateProgressIndicators();
    r.reportFinished();
    r.markAsFinished();
    // A HEAD copy that answered its main request finishes too.
    if (&r != this) {
        complete_ = true;
        markAsFinished();
    }
}

std::optional<std::string> HttpRequest::responseData() {
    std::lock_guard lock(cancelledLock_);
    // Before any headers there is nothing; after them, an empty body reads as an empty string.
    if (rawResponseData_.empty() && !haveResponseHeaders_) return std::nullopt;
    // A body held compressed is inflated on first use, and the result is kept for later calls.
    if (isResponseCompressed() && shouldWaitToInflateCompressedResponses_) {
        if (!inflatedResponseData_) {
            ErrorPtr e;
            auto data = HttpDataDecompressor::uncompressData(rawResponseData_.view(), e, bodyLimit());
            if (!data) return std::nullopt;
            inflatedResponseData_ = std::move(data);
        }
        return inflatedResponseData_;
    }
    return std::string(rawResponseData_.view());
}

std::optional<std::string> HttpRequest::responseString() {
    auto data = responseData();
    if (!data) return std::nullopt;
    // Decoded with the encoding taken from Content-Type, or the default.
    return DecodeToUtf8(*data, responseEncoding_);
}

bool HttpRequest::isResponseCompressed() const {
    const auto it = responseHeaders_.find("Content-Encoding");
    // Any Content-Encoding that contains "gzip" counts as compressed.
    return it != responseHeaders_.end() && it->second.find("gzip") != std::string::npos;
}

// ---------------------------------------------------------------- reports

void HttpRequest::onMainThread(std::function<void(HttpRequest&)> call) {
    // Nothing is sent during teardown. The strong pointer keeps the request alive until the call
    // runs.
    if (tearingDown_) return;
    auto self = std::static_pointer_cast<HttpRequest>(shared_from_this());
    PerformOnMainThread([self = std::move(self), call = std::move(call)] { call(*self); });
}

void HttpRequest::requestStarted() {
    if (error_ || isHeadCopy_) return;
    onMainThread([](HttpRequest& r) {
        // A request that failed before this call ran does not report its start.
        if (r.error()) return;
        if (auto d = r.delegate(); d && d->requestStarted) d->requestStarted(r);
        const auto block = r.locked(r.startedBlock_);
        const auto q = r.locked(r.queue_);
        if (block) block();
        if (q && q->requestStarted) q->requestStarted(r);
    });
}

void HttpRequest::requestReceivedResponseHeaders(const HttpHeaders& headers) {
    if (error_ || isHeadCopy_) return;
    onMainThread([headers](HttpRequest& r) {
        if (r.error()) return;
        if (auto d = r.delegate(); d && d->didReceiveResponseHeaders) d->didReceiveResponseHeaders(r, headers);
        const auto block = r.locked(r.headersReceivedBlock_);
        const auto q = r.locked(r.queue_);
        if (block) block(headers);
        if (q && q->didReceiveResponseHeaders) q->didReceiveResponseHeaders(r, headers);
    });
}

void HttpRequest::requestRedirected() {
    if (error_ || isHeadCopy_) return;
    onMainThread([](HttpRequest& r) {
        if (r.error()) return;
        if (auto d = r.delegate(); d && d->requestRedirected) d->requestRedirected(r);
        const auto block = r.locked(r.requestRedirectedBlock_);
        if (block) block();
    });
}

void HttpRequest::reportFinished() {
    // Neither a failed request nor a HEAD copy reports finishing.
    if (error_ || isHeadCopy_) return;
    onMainThread([](HttpRequest& r) {
        if (auto d = r.delegate(); d && d->requestFinished) d->requestFinished(r);
        const auto block = r.locked(r.completionBlock_);
        const auto q = r.locked(r.queue_);
        if (block) block();
        if (q && q->requestFinished) q->requestFinished(r);
    });
}

void HttpRequest::reportFailure() {
    onMainThread([](HttpRequest& r) {
        if (auto d = r.delegate(); d && d->requestFailed) d->requestFailed(r);
        const auto block = r.locked(r.failureBlock_);
        const auto q = r.locked(r.queue_);
        if (block) block();
        if (q && q->requestFailed) q->requestFailed(r);
    });
}

void HttpRequest::passOnReceivedData(std::string data) {
    onMainThread([data = std::move(data)](HttpRequest& r) {
        if (auto d = r.delegate(); d && d->didReceiveData) d->didReceiveData(r, data);
        const auto block = r.locked(r.dataReceivedBlock_);
        if (block) block(data);
    });
}

// ---------------------------------------------------------------- progress

void HttpRequest::updateIndicator(std::weak_ptr<HttpProgressDelegate> target, std::uint64_t progress, std::uint64_t total) {
    auto d = target.lock();
    if (!d || !d->setDoubleValue) return;
    // A total of zero shows as 0.
    const double value = total == 0 ? 0.0 : double(progress) / double(total);
    PerformOnMainThread([target = std::move(target), value] {
        if (auto d = target.lock(); d && d->setDoubleValue) d->setDoubleValue(value);
    });
}

void HttpRequest::updateProgressIndicators() {
    if (isHeadCopy_) return;
    // Without accurate progress, indicators move only once, at completion.
    if (!showAccurateProgress_ && (!complete_ || updatedProgress_)) return;
    updateUploadProgress();
    updateDownloadProgress();
}

void HttpRequest::updateUploadProgress() {
    if (cancelled_ || totalBytesSent_ == 0) return;
    // Take a 1,000,000-byte body whose first count is 131,072: that count is taken as the socket
    // buffer, the upload size shrinks by it, and the indicator starts from there.
    if (uploadBufferSize_ == 0 && totalBytesSent_ != postLength_) {
        // The first count is what the socket buffer swallowed; progress counts what goes beyond.
        uploadBufferSize_ = totalBytesSent_;
        incrementUploadSizeBy(-std::int64_t(uploadBufferSize_));
    }
    std::int64_t amount = 0;
    if (showAccurateProgress_) {
        // The first count is skipped unless the whole body went at once; later counts add the
        // growth since the last check, such as 300,000 − 131,072.
        if (totalBytesSent_ == postLength_ || lastBytesSent_ > 0) amount = std::int64_t(totalBytesSent_ - lastBytesSent_);
    } else {
        amount = 1;
        updatedProgress_ = true;
    }
    if (amount == 0) return;
    uploadProgressReported_ += amount;
    onMainThread([amount, total = postLength_.load()](HttpRequest& r) {
        const auto q = r.locked(r.queue_);
        const auto block = r.locked(r.bytesSentBlock_);
        if (q && q->didSendBytes) q->didSendBytes(r, amount);
        if (auto d = r.locked(r.uploadProgressDelegate_).lock(); d && d->didSendBytes) d->didSendBytes(r, amount);
        if (block) block(std::uint64_t(amount), total);
    });
    updateIndicator(uploadProgressDelegate_, totalBytesSent_ - uploadBufferSize_, postLength_ - uploadBufferSize_);
}

void HttpRequest::updateDownloadProgress() {
    // Progress needs headers, no pending redirect, and a known length or a finished download.
    if (!haveResponseHeaders_ || needsRedirect_ || (contentLength_ == 0 && !complete_)) return;
    const std::uint64_t soFar = totalBytesRead_ + partialDownloadSize_;
    std::int64_t amount;
    if (showAccurateProgress_ && contentLength_ != 0) {
        // 3000 bytes so far after 1000 reported gives 2000.
        amount = std::int64_t(soFar - lastBytesRead_);
        if (amount == 0) return;
    } else {
        amount = 1;
        updatedProgress_ = true;
    }
    // The total includes the part resumed from an earlier attempt.
    const std::uint64_t total = contentLength_ + partialDownloadSize_;
    onMainThread([amount, total](HttpRequest& r) {
        const auto q = r.locked(r.queue_);
        const auto block = r.locked(r.bytesReceivedBlock_);
        if (q && q->didReceiveBytes) q->didReceiveBytes(r, amount);
        if (auto d = r.locked(r.downloadProgressDelegate_).lock(); d && d->didReceiveBytes) d->didReceiveBytes(r, amount);
        if (block) block(std::uint64_t(amount), total);
    });
    updateIndicator(downloadProgressDelegate_, soFar, total);
    lastBytesRead_ = soFar;
}

void HttpRequest::reportSizeIncrement(std::int64_t size, SizeReport HttpProgressDelegate::*report,
                                      std::weak_ptr<HttpProgressDelegate> HttpRequest::*delegate,
                                      std::function<void(std::int64_t)> HttpRequest::*block) {
    // Pointers to members let one helper serve both directions: the queue, the delegate and the
    // block all hear the same change.
    onMainThread([size, report, delegate, block](HttpRequest& r) {
        const auto q = r.locked(r.queue_);
        const auto b = r.locked(r.*block);
        if (q && (*q).*report) ((*q).*report)(r, size);
        if (auto d = r.locked(r.*delegate).lock(); d && (*d).*report) ((*d).*report)(r, size);
        if (b) b(size);
    });
}

void HttpRequest::incrementUploadSizeBy(std::int64_t size) {
    reportSizeIncrement(size, &HttpProgressDelegate::incrementUploadSizeBy, &HttpRequest::uploadProgressDelegate_,
                        &HttpRequest::uploadSizeIncrementedBlock_);
}

void HttpRequest::incrementDownloadSizeBy(std::int64_t size) {
    reportSizeIncrement(size, &HttpProgressDelegate::incrementDownloadSizeBy, &HttpRequest::downloadProgressDelegate_,
                        &HttpRequest::downloadSizeIncrementedBlock_);
}

void HttpRequest::removeUploadProgressSoFar() {
    // Takes back every byte reported as sent, as one negative amount.
    const std::int64_t amount = -uploadProgressReported_;
    uploadProgressReported_ = 0;
    onMainThread([amount, total = postLength_.load()](HttpRequest& r) {
        const auto q = r.locked(r.queue_);
        const auto block = r.locked(r.bytesSentBlock_);
        if (q && q->didSendBytes) q->didSendBytes(r, amount);
        if (auto d = r.locked(r.uploadProgressDelegate_).lock(); d && d->didSendBytes) d->didSendBytes(r, amount);
        if (block) block(std::uint64_t(amount), total);
    });
    updateIndicator(uploadProgressDelegate_, 0, postLength_);
}
