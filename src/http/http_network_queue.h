// A batch of requests with one delegate, one upload and one download indicator for the whole
// batch, and one report when the batch is done. Runs at most 4 requests at a time and starts
// suspended: requests added before go() wait for it. With accurate progress, every GET added
// while the queue is suspended is preceded by a HEAD request for its size, so the download total
// is known before any download starts.
//
// Reports reach the delegate on the main thread, as the requests' own reports do.
#pragma once

#include "http/http_request.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CountdownOperation;

class HttpNetworkQueue;

// The queue's delegate; each report may be left unset.
struct HttpNetworkQueueDelegate {
    std::function<void(HttpRequest&)> requestDidStart;
    std::function<void(HttpRequest&, const HttpHeaders&)> requestDidReceiveResponseHeaders;
    // When set (at the time a request is added), that request's redirects wait for the delegate
    // to call redirectToURL().
    std::function<void(HttpRequest&, const Url&)> requestWillRedirect;
    std::function<void(HttpRequest&)> requestDidFinish;
    std::function<void(HttpRequest&)> requestDidFail;
    std::function<void(HttpNetworkQueue&)> queueDidFinish;  // the last request finished or failed
    // Credentials a request lacks (see HttpRequestDelegate), passed on when set at adding time.
    std::function<void(HttpRequest&)> authenticationNeededForRequest;
    std::function<void(HttpRequest&)> proxyAuthenticationNeededForRequest;
};

class HttpNetworkQueue : public std::enable_shared_from_this<HttpNetworkQueue> {
public:
    static constexpr int kMaxConcurrentRequests = 4;

    static std::shared_ptr<HttpNetworkQueue> queue();
    ~HttpNetworkQueue();  // requests still in it forget the queue
    HttpNetworkQueue(const HttpNetworkQueue&) = delete;
    HttpNetworkQueue& operator=(const HttpNetworkQueue&) = delete;

    void go();  // resumes
    void setSuspended(bool suspended);
    bool isSuspended() const;
    // Cancels everything, forgets the delegate and both indicators, zeroes the counters and
    // suspends the queue.
    void reset();
    // Zeroes the four byte counters and cancels every request (each reports its failure).
    void cancelAllOperations();

    // Counts the request, sizes it (see above), makes the queue its queue and adds it.
    void addOperation(HttpRequestPtr request);
    // A HEAD request ahead of the others (priority 10), counted in no total.
    void addHEADOperation(HttpRequestPtr request);
    std::size_t operationCount() const;
    int maxConcurrentOperationCount() const;

    void setDelegate(std::weak_ptr<HttpNetworkQueueDelegate> delegate);
    std::shared_ptr<HttpNetworkQueueDelegate> delegate() const;
    // The indicators start at 0 of 1 when set.
    void setUploadProgressDelegate(std::weak_ptr<HttpProgressDelegate> delegate);
    void setDownloadProgressDelegate(std::weak_ptr<HttpProgressDelegate> delegate);

    std::uint64_t bytesUploadedSoFar() const { return bytesUploadedSoFar_; }
    std::uint64_t totalBytesToUpload() const { return totalBytesToUpload_; }
    std::uint64_t bytesDownloadedSoFar() const { return bytesDownloadedSoFar_; }
    std::uint64_t totalBytesToDownload() const { return totalBytesToDownload_; }
    // Requests added and not yet finished or failed (HEAD requests not counted).
    int requestsCount() const { return requestsCount_; }

    bool shouldCancelAllRequestsOnFailure() const { return shouldCancelAllRequestsOnFailure_; }
    void setShouldCancelAllRequestsOnFailure(bool v) { shouldCancelAllRequestsOnFailure_ = v; }
    bool showAccurateProgress() const { return showAccurateProgress_; }
    void setShowAccurateProgress(bool v) { showAccurateProgress_ = v; }
    std::map<std::string, std::string> userInfo() const;
    void setUserInfo(std::map<std::string, std::string> info);

    // A new, suspended queue with the same delegates, switches and user info.
    std::shared_ptr<HttpNetworkQueue> copy() const;

private:
    HttpNetworkQueue();
    std::shared_ptr<HttpQueueDelegate> makeForwarder(bool forHead);
    void requestStarted(HttpRequest& r);
    void requestReceivedHeaders(HttpRequest& r, const HttpHeaders& headers);
    void requestWillRedirect(HttpRequest& r, const Url& url);
    // Counts a request out and reports it, then the queue's end; a failure may cancel the rest.
    void requestEnded(HttpRequest& r, bool failed);
    // Adds to the bytes downloaded (or uploaded) so far and moves that indicator.
    void requestMovedBytes(bool download, std::int64_t bytes);
    static void resetProgressDelegate(const std::weak_ptr<HttpProgressDelegate>& indicator);
    std::weak_ptr<HttpProgressDelegate> progressDelegate(bool download) const;  // read under the lock
    static void addSigned(std::atomic<std::uint64_t>& counter, std::int64_t amount);
    void zeroCounters();

    std::shared_ptr<OperationQueue> operations_;
    mutable std::mutex lock_;  // guards the fields below that are not atomic
    std::weak_ptr<HttpNetworkQueueDelegate> delegate_;
    std::weak_ptr<HttpProgressDelegate> uploadProgressDelegate_, downloadProgressDelegate_;
    std::map<std::string, std::string> userInfo_;
    std::vector<std::weak_ptr<HttpRequest>> requests_;  // to forget the queue when it goes
    // Finishes once every HEAD request added while the queue was suspended has: the downloads
    // of that batch wait for it, so every size is known before any download starts. A new one
    // is made when the last has finished.
    std::shared_ptr<CountdownOperation> sizesKnown_;

    std::atomic<std::uint64_t> bytesUploadedSoFar_{0}, totalBytesToUpload_{0}, bytesDownloadedSoFar_{0}, totalBytesToDownload_{0};
    std::atomic<int> requestsCount_{0};
    std::atomic<bool> shouldCancelAllRequestsOnFailure_{true}, showAccurateProgress_{false};
};
