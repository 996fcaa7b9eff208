/*
 * Groups HTTP requests under one OperationQueue that starts suspended and runs at most
 * kMaxConcurrentRequests at a time. Each added request gets its own forwarder, which relays its
 * reports through weak references into the queue's byte counters, its request count and the
 * current delegate. With accurate progress, each GET added while suspended is preceded by a HEAD
 * request, and a CountdownOperation holds the GETs back until every HEAD in that batch has
 * finished. The mutex guards the delegates, user info, the list of requests and the countdown,
 * while the counters are atomics read without it.
 */
#include "http/http_network_queue.h"

#include "platform/main_thread.h"

// An operation outside any queue that finishes when the last of the operations it waits for
// has finished.
class CountdownOperation final : public Operation {
public:
    // False, waiting for nothing, when the countdown has ended already.
    bool waitFor(const std::shared_ptr<Operation>& op) {
        {
            // Checking ended_ and counting the new wait under one lock means no wait is added
            // after the last arrival has already finished the countdown.
            std::lock_guard lock(lock_);
            if (ended_) return false;
            ++pending_;
        }
        // shared_from_this yields the base pointer, so it needs a cast; the countdown must already
        // be owned by a shared_ptr, as the make_shared in addOperation ensures. The weak capture
        // lets a countdown that is gone ignore late arrivals.
        op->whenFinished([weak = std::weak_ptr<CountdownOperation>(std::static_pointer_cast<CountdownOperation>(shared_from_this()))] {
            if (auto self = weak.lock()) self->arrive();
        });
        return true;
    }

private:
    void arrive() {
        {
            std::lock_guard lock(lock_);
            // Each waitFor is matched by one arrival; the one that brings pending_ to zero seals
            // the countdown and then finishes it outside the lock.
            if (--pending_ > 0) return;
            ended_ = true;
        }
        markFinished();
    }

    std::mutex lock_;
    int pending_ = 0;
    bool ended_ = false;
};

// The constructor is private, so make_shared cannot reach it; queues must be made here so that
// weak_from_this works in makeForwarder.
std::shared_ptr<HttpNetworkQueue> HttpNetworkQueue::queue() { return std::shared_ptr<HttpNetworkQueue>(new HttpNetworkQueue); }

HttpNetworkQueue::HttpNetworkQueue() : operations_(OperationQueue::create(kMaxConcurrentRequests)) {
    // Starts suspended, so requests added before go() wait, which lets the HEADs of a batch be
    // queued ahead of their GETs.
    operations_->setSuspended(true);
}

HttpNetworkQueue::~HttpNetworkQueue() {
    // Only requests still alive are told; expired entries are skipped.
    for (const auto& weak : requests_)
        if (auto r = weak.lock()) r->setQueue(nullptr);
}

void HttpNetworkQueue::go() { operations_->setSuspended(false); }
void HttpNetworkQueue::setSuspended(bool suspended) { operations_->setSuspended(suspended); }
bool HttpNetworkQueue::isSuspended() const { return operations_->isSuspended(); }
std::size_t HttpNetworkQueue::operationCount() const { return operations_->operationCount(); }
int HttpNetworkQueue::maxConcurrentOperationCount() const { return operations_->maxConcurrentOperationCount(); }

void HttpNetworkQueue::zeroCounters() {
    bytesUploadedSoFar_ = 0;
    totalBytesToUpload_ = 0;
    bytesDownloadedSoFar_ = 0;
    totalBytesToDownload_ = 0;
}

void HttpNetworkQueue::cancelAllOperations() {
    // The counters are zeroed before cancelling, so the failures the cancelled requests report
    // land on fresh totals.
    zeroCounters();
    operations_->cancelAllOperations();
}

void HttpNetworkQueue::reset() {
    // Cancelling comes first, while the delegate is still set, so the cancelled requests can still
    // report to it.
    cancelAllOperations();
    {
        std::lock_guard lock(lock_);
        delegate_.reset();
        uploadProgressDelegate_.reset();
        downloadProgressDelegate_.reset();
    }
    setSuspended(true);
}

void HttpNetworkQueue::setDelegate(std::weak_ptr<HttpNetworkQueueDelegate> delegate) {
    std::lock_guard lock(lock_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<HttpNetworkQueueDelegate> HttpNetworkQueue::delegate() const {
    std::lock_guard lock(lock_);
    return delegate_.lock();
}

void HttpNetworkQueue::resetProgressDelegate(const std::weak_ptr<HttpProgressDelegate>& indicator) {
    // The indicator is held weakly across the hop to the main thread; if it is gone by then,
    // nothing happens. A range of 0 to 1 matches the fraction requestMovedBytes sets.
    PerformOnMainThread([indicator] {
        if (auto d = indicator.lock()) {
            if (d->setMaxValue) d->setMaxValue(1.0);
            if (d->setDoubleValue) d->setDoubleValue(0.0);
        }
    });
}

// The indicator is reset once the queue's lock is let go: it may be called at once (on the main
// thread), and an indicator may well read the queue.
void HttpNetworkQueue::setUploadProgressDelegate(std::weak_ptr<HttpProgressDelegate> delegate) {
    {
        std::lock_guard lock(lock_);
        uploadProgressDelegate_ = delegate;
    }
    resetProgressDelegate(delegate);
}

void HttpNetworkQueue::setDownloadProgressDelegate(std::weak_ptr<HttpProgressDelegate> delegate) {
    {
        std::lock_guard lock(lock_);
        downloadProgressDelegate_ = delegate;
    }
    resetProgressDelegate(delegate);
}

std::weak_ptr<HttpProgressDelegate> HttpNetworkQueue::progressDelegate(bool download) const {
    std::lock_guard lock(lock_);
    return download ? downloadProgressDelegate_ : uploadProgressDelegate_;
}

std::map<std::string, std::string> HttpNetworkQueue::userInfo() const {
    std::lock_guard lock(lock_);
    return userInfo_;
}

void HttpNetworkQueue::setUserInfo(std::map<std::string, std::string> info) {
    std::lock_guard lock(lock_);
    userInfo_ = std::move(info);
}

std::shared_ptr<HttpNetworkQueue> HttpNetworkQueue::copy() const {
    // The new queue is unshared, so only this queue's lock is needed. Counters, requests and the
    // countdown are not copied, and the queue() constructor leaves the copy suspended.
    auto q = queue();
    std::lock_guard lock(lock_);
    q->delegate_ = delegate_;
    q->uploadProgressDelegate_ = uploadProgressDelegate_;
    q->downloadProgressDelegate_ = downloadProgressDelegate_;
    q->userInfo_ = userInfo_;
    q->shouldCancelAllRequestsOnFailure_ = shouldCancelAllRequestsOnFailure_.load();
    q->showAccurateProgress_ = showAccurateProgress_.load();
    return q;
}

// ---------------------------------------------------------------- adding

std::shared_ptr<HttpQueueDelegate> HttpNetworkQueue::makeForwarder(bool forHead) {
    // Each request gets its own forwarder, filled before the request runs and never changed
    // after: the request reads it from its own thread. It holds the queue weakly, so a queue
    // that goes away leaves requests that report to nobody.
    auto f = std::make_shared<HttpQueueDelegate>();
    std::weak_ptr<HttpNetworkQueue> weak = weak_from_this();
    f->didReceiveBytes = [weak](HttpRequest&, std::int64_t n) {
        if (auto q = weak.lock()) q->requestMovedBytes(true, n);
    };
    f->didSendBytes = [weak](HttpRequest&, std::int64_t n) {
        if (auto q = weak.lock()) q->requestMovedBytes(false, n);
    };
    f->incrementDownloadSizeBy = [weak](HttpRequest&, std::int64_t n) {
        if (auto q = weak.lock()) addSigned(q->totalBytesToDownload_, n);
    };
    f->incrementUploadSizeBy = [weak](HttpRequest&, std::int64_t n) {
        if (auto q = weak.lock()) addSigned(q->totalBytesToUpload_, n);
    };
    // HEAD forwarders carry only byte and size reports, so HEADs never reach requestEnded or the
    // delegate and never change requestsCount_.
    if (forHead) return f;
    f->requestStarted = [weak](HttpRequest& r) {
        if (auto q = weak.lock()) q->requestStarted(r);
    };
    f->didReceiveResponseHeaders = [weak](HttpRequest& r, const HttpHeaders& h) {
        if (auto q = weak.lock()) q->requestReceivedHeaders(r, h);
    };
    f->requestFinished = [weak](HttpRequest& r) {
        if (auto q = weak.lock()) q->requestEnded(r, false);
    };
    f->requestFailed = [weak](HttpRequest& r) {
        if (auto q = weak.lock()) q->requestEnded(r, true);
    };
    // The delegate is read once, at adding time: the redirect and credential hooks are installed
    // only if it has them now, and a delegate set later does not add them.
    const auto d = delegate();
    if (d && d->requestWillRedirect) {
        f->willRedirectToURL = [weak](HttpRequest& r, const Url& url) {
            if (auto q = weak.lock()) return q->requestWillRedirect(r, url);
            // If the queue is gone, the redirect goes ahead unasked, so the request is not left
            // waiting.
            r.redirectToURL(url);  // nobody left to ask
        };
    }
    // The questions for credentials go to the delegate when it takes them; one that went away
    // meanwhile gets them answered with a refusal, so the request does not wait for ever.
    using Question = std::function<void(HttpRequest&)> HttpNetworkQueueDelegate::*;
    // The pointer-to-member is looked up on whatever delegate is current when the question comes,
    // not on the one seen at adding time.
    const auto ask = [weak](Question question) {
        return [weak, question](HttpRequest& r) {
            auto q = weak.lock();
            auto dd = q ? q->delegate() : nullptr;
            if (dd && (*dd).*question) ((*dd).*question)(r);
            else r.cancelAuthentication();
        };
    };
    if (d && d->authenticationNeededForRequest) f->authenticationNeededForRequest = ask(&HttpNetworkQueueDelegate::authenticationNeededForRequest);
    if (d && d->proxyAuthenticationNeededForRequest)
        f->proxyAuthenticationNeededForRequest = ask(&HttpNetworkQueueDelegate::proxyAuthenticationNeededForRequest);
    return f;
}

void HttpNetworkQueue::addOperation(HttpRequestPtr request) {
    if (!request) return;
    ++requestsCount_;
    if (showAccurateProgress_) {
        {
            // The body is built under the request's lock so postLength() is known before it is
            // added to the upload total.
            std::lock_guard requestLock(request->cancelledLock_);
            request->buildPostBody();
        }
        // Only GETs added while suspended get a HEAD; once the queue runs, a new GET would start
        // before any size arrived.
        if (request->requestMethod() == "GET" && isSuspended()) {
            // Sizes first: the HEADs run ahead, and the downloads wait for all of them.
            auto head = request->HEADRequest();
            std::shared_ptr<CountdownOperation> gate;
            {
                std::lock_guard lock(lock_);
                // A countdown that has ended (its batch's HEADs are done) starts a new one.
                if (!sizesKnown_ || !sizesKnown_->waitFor(head)) {
                    sizesKnown_ = std::make_shared<CountdownOperation>();
                    sizesKnown_->waitFor(head);
                }
                gate = sizesKnown_;
            }
            addHEADOperation(head);
            // The GET cannot run before the countdown finishes, so every size in its batch is
            // already added to totalBytesToDownload_.
            request->addDependency(gate);
            if (request->shouldResetDownloadProgress()) {
                resetProgressDelegate(progressDelegate(true));
                request->setShouldResetDownloadProgress(false);
            }
        }
        totalBytesToUpload_ += request->postLength();
    } else {
        // Without accurate progress, each total grows by one per request rather than by any byte
        // size.
        ++totalBytesToDownload_;
        ++totalBytesToUpload_;
    }
    if (request->shouldResetUploadProgress()) {
        resetProgressDelegate(progressDelegate(false));
        request->setShouldResetUploadProgress(false);
    }
    request->setShowAccurateProgress(showAccurateProgress_);
    request->setQueue(makeForwarder(false));
    {
        std::lock_guard lock(lock_);
        // Expired requests are pruned on each add, so the list does not grow with every finished
        // request.
        std::erase_if(requests_, [](const auto& w) { return w.expired(); });
        requests_.push_back(request);
    }
    operations_->addOperation(request);
}

void HttpNetworkQueue::addHEADOperation(HttpRequestPtr request) {
    if (!request) return;
    request->setRequestMethod("HEAD");
    request->setQueuePriority(10);
    // HEADs always report accurately, since their only purpose is to add sizes to the download
    // total.
    request->setShowAccurateProgress(true);
    request->setQueue(makeForwarder(true));
    {
        std::lock_guard lock(lock_);
        requests_.push_back(request);
    }
    operations_->addOperation(request);
}

// ---------------------------------------------------------------- reports (main thread)

void HttpNetworkQueue::addSigned(std::atomic<std::uint64_t>& counter, std::int64_t amount) {
    // Two's complement: adding the wrapped value subtracts, with no overflow of a signed type.
    counter.fetch_add(std::uint64_t(amount));
}

// For example, 250 bytes so far out of a total of 1000 sets the indicator to 0.25; a total of zero
// shows 0 rather than dividing by zero.
void HttpNetworkQueue::requestMovedBytes(bool download, std::int64_t bytes) {
    auto& soFar = download ? bytesDownloadedSoFar_ : bytesUploadedSoFar_;
    addSigned(soFar, bytes);
    const std::shared_ptr<HttpProgressDelegate> d = progressDelegate(download).lock();
    const std::uint64_t total = download ? totalBytesToDownload_ : totalBytesToUpload_;
    if (d && d->setDoubleValue) d->setDoubleValue(total == 0 ? 0.0 : double(soFar.load()) / double(total));
}

void HttpNetworkQueue::requestStarted(HttpRequest& r) {
    if (auto d = delegate(); d && d->requestDidStart) d->requestDidStart(r);
}

void HttpNetworkQueue::requestReceivedHeaders(HttpRequest& r, const HttpHeaders& headers) {
    if (auto d = delegate(); d && d->requestDidReceiveResponseHeaders) d->requestDidReceiveResponseHeaders(r, headers);
}

void HttpNetworkQueue::requestWillRedirect(HttpRequest& r, const Url& url) {
    if (auto d = delegate(); d && d->requestWillRedirect) d->requestWillRedirect(r, url);
    else r.redirectToURL(url);
}

void HttpNetworkQueue::requestEnded(HttpRequest& r, bool failed) {
    // The decrement and the read happen in one atomic step, so only the request that brings the
    // count to zero reports queueDidFinish. For example, with three requests, the third to end
    // sees left == 0.
    const int left = --requestsCount_;
    auto d = delegate();
    if (d && (failed ? d->requestDidFail : d->requestDidFinish)) (failed ? d->requestDidFail : d->requestDidFinish)(r);
    if (left == 0 && d && d->queueDidFinish) d->queueDidFinish(*this);
    // Cancelling only when others remain keeps the last failure from cancelling an empty queue and
    // zeroing the totals it just reported.
    if (failed && shouldCancelAllRequestsOnFailure_ && left > 0) cancelAllOperations();
}
