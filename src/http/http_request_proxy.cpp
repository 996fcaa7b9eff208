// HttpRequest: choosing a proxy (the owner's, the environment's or a PAC script's), fetching PAC
// files, and the client certificate.
#include "http/http_request.h"

#include "http/http_proxy.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

namespace {

std::mutex gPacEvaluatorLock;
// When empty, `pacEvaluatorPath` falls back to a default beside the executable.
std::string gPacEvaluatorPath;
std::mutex gQueueWideningLock;

// One error object, shared by every request that cannot get proxy information.
const ErrorPtr kNoProxyInformation = ErrorRecord::make(HttpRequestErrorDomain, HttpInternalErrorWhileBuildingRequestType,
                                                       "Unable to obtain information on proxy servers needed for request");

}  // namespace

void HttpRequest::setPacEvaluatorPath(std::string path) {
    std::lock_guard lock(gPacEvaluatorLock);
    gPacEvaluatorPath = std::move(path);
}

std::string HttpRequest::pacEvaluatorPath() {
    std::lock_guard lock(gPacEvaluatorLock);
    // The configured path wins. Otherwise "lumelle-pac" is looked for in the directory of the
    // running executable, read through /proc/self/exe; if that link cannot be read, the bare name
    // is returned.
    if (!gPacEvaluatorPath.empty()) return gPacEvaluatorPath;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("lumelle-pac") : (self.parent_path() / "lumelle-pac").string();
}

void HttpRequest::setProxyHost(const std::string& host) {
    // The proxy setters store under `cancelledLock_`, the same lock the PAC callbacks hold while
    // they change these fields.
    std::lock_guard lock(cancelledLock_);
    proxyHost_ = host;
}
void HttpRequest::setProxyPort(int port) {
    std::lock_guard lock(cancelledLock_);
    proxyPort_ = port;
}
void HttpRequest::setProxyType(const std::string& type) {
    std::lock_guard lock(cancelledLock_);
    proxyType_ = type;
}
void HttpRequest::setPACurl(const Url& url) {
    std::lock_guard lock(cancelledLock_);
    PACurl_ = url;
}

void HttpRequest::setClientCertificateIdentity(const std::string& certificatePem, const std::string& keyPem,
                                               std::vector<std::string> extraCertificatesPem) {
    // The identity is built before the lock is taken, so the lock covers only the swap.
    auto identity = std::make_shared<TlsClientIdentity>(TlsClientIdentity{certificatePem, keyPem, std::move(extraCertificatesPem)});
    std::lock_guard lock(cancelledLock_);
    clientIdentity_ = std::move(identity);
}

HttpExchange::Proxy HttpRequest::exchangeProxy() {
    HttpExchange::Proxy proxy;
    // No host, or a port of 0, gives a default Proxy. An empty type is written back as HTTP, and
    // any type other than SOCKS (compared without case) counts as HTTP.
    if (proxyHost_.empty() || proxyPort_ == 0) return proxy;
    if (proxyType_.empty()) proxyType_ = HttpProxyTypeHTTP;
    proxy.type = HttpAuthentication::equalsNoCase(proxyType_, HttpProxyTypeSOCKS) ? HttpExchange::Proxy::Type::Socks
                                                                                  : HttpExchange::Proxy::Type::Http;
    proxy.host = proxyHost_;
    proxy.port = proxyPort_;
    return proxy;
}

bool HttpRequest::configureProxies() {
    // `true` means the request can go on now. `false` means either a PAC fetch will call
    // `startRequest` later, or the request has already failed. PAC downloads themselves, and
    // requests with a proxy already set, skip the lookup.
    if (isPACFileRequest_ || !proxyHost_.empty() || proxyPort_ != 0) return true;
    if (PACurl_) {
        fetchPACFile();
        return false;
    }
    const auto proxies = EnvironmentProxiesForURL(url_);
    // No answer at all is a failure. An empty list means a direct connection and leaves the proxy
    // fields unset.
    if (!proxies) {
        destroyReadStream();
        failWithError(kNoProxyInformation);
        return false;
    }
    if (!proxies->empty()) {
        proxyHost_ = proxies->front().host;
        proxyPort_ = proxies->front().port;
        proxyType_ = proxies->front().type;
    }
    return true;
}

void HttpRequest::fetchPACFile() {
    const Url pac = *PACurl_;
    if (pac.scheme() == "file") {
        PACFileFd_ = ::open(pac.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // A PAC file that cannot be opened is skipped, and the request starts without a proxy.
        if (PACFileFd_ < 0) return startRequest();
        PACFileData_.clear();
        // The request stays alive while its PAC file is read.
        auto self = std::static_pointer_cast<HttpRequest>(shared_from_this());
        // Both callbacks hold the request strongly. `endPACRead` removes them, which ends that
        // hold.
        PACFileSource_ = requestLoop_->addFd(PACFileFd_, POLLIN, runLoopMode_, [self](short) {
            std::lock_guard lock(self->cancelledLock_);
            self->readPACStream();
        });
        PACFileTimer_ = requestLoop_->addTimer(PacTimeOutSeconds(timeOutSeconds_), false, runLoopMode_, [self] {
            std::lock_guard lock(self->cancelledLock_);
            // The id is cleared first, so `endPACRead` does not remove the timer that is firing.
            // Ending with `false` discards whatever was read.
            self->PACFileTimer_ = 0;
            self->endPACRead(false);
        });
        return;
    }
    // A PAC URL with any other scheme is ignored.
    if (pac.scheme() != "http" && pac.scheme() != "https") return startRequest();

    auto pacRequest = requestWithURL(pac);
    pacRequest->isPACFileRequest_ = true;
    // The PAC download takes over this request's time-out and its certificate validation setting.
    pacRequest->timeOutSeconds_ = timeOutSeconds_.load();
    pacRequest->validatesSecureCertificate_ = validatesSecureCertificate_;
    if (isSynchronous_) {
        // The synchronous path blocks on the download. An error or an empty body leaves the proxy
        // unset, and the request starts either way.
        pacRequest->startSynchronous();
        if (!pacRequest->error())
            if (auto data = pacRequest->responseData(); data && !data->empty()) runPACScript(DecodePacText(*data));
        return startRequest();
    }
    PACFileRequest_ = pacRequest;
    pacRequest->setQueuePriority(Operation::High);
    // Weak references, so neither request is kept alive by the finish callback.
    std::weak_ptr<HttpRequest> weak = std::static_pointer_cast<HttpRequest>(shared_from_this());
    std::weak_ptr<HttpRequest> weakPac = pacRequest;
    auto loop = requestLoop_;
    const std::string mode = runLoopMode_;
    pacRequest->whenFinished([weak, weakPac, loop, mode] {
        // The queue narrows again however the download ended, even when the request that
        // wanted it is gone.
        {
            std::lock_guard lock(gQueueWideningLock);
            sharedQueue()->setMaxConcurrentOperationCount(sharedQueue()->maxConcurrentOperationCount() - 1);
        }
        // The result is handled on the request's own loop and mode, under its `cancelledLock_`.
        loop->post([weak, weakPac] {
            auto self = weak.lock();
            auto pacRequest = weakPac.lock();
            if (!self) return;
            std::lock_guard lock(self->cancelledLock_);
            if (pacRequest) self->finishedDownloadingPACFile(*pacRequest);
        }, mode);
    });
    {
        // The PAC request must not wait behind the request that needs it (widened before it is
        // added, so its end never narrows first).
        std::lock_guard lock(gQueueWideningLock);
        sharedQueue()->setMaxConcurrentOperationCount(sharedQueue()->maxConcurrentOperationCount() + 1);
    }
    pacRequest->startAsynchronous();
}

void HttpRequest::finishedDownloadingPACFile(HttpRequest& pacRequest) {
    if (!pacRequest.error())
        if (auto data = pacRequest.responseData(); data && !data->empty()) runPACScript(DecodePacText(*data));
    PACFileRequest_.reset();
    // The request starts only if it was not cancelled or failed while the download ran.
    if (cancelled_ || error_) return;
    startRequest();
}

void HttpRequest::readPACStream() {
    if (PACFileFd_ < 0) return;
    char buffer[16384];
    // Reads at most 16 KiB per readiness event. End of file completes the read, while any other
    // error except EAGAIN/EINTR ends it incomplete and drops the data.
    const ssize_t n = ::read(PACFileFd_, buffer, sizeof buffer);
    if (n > 0) {
        PACFileData_.append(buffer, std::size_t(n));
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    endPACRead(n == 0);
}

void HttpRequest::endPACRead(bool complete) {
    // A closed descriptor makes repeated calls do nothing, so the timer and the read path cannot
    // both finish the read.
    if (PACFileFd_ < 0) return;
    if (PACFileTimer_ != 0) requestLoop_->remove(PACFileTimer_);
    if (PACFileSource_ != 0) requestLoop_->remove(PACFileSource_);
    PACFileTimer_ = PACFileSource_ = 0;
    ::close(PACFileFd_);
    PACFileFd_ = -1;
    if (complete && !PACFileData_.empty()) runPACScript(DecodePacText(PACFileData_));
    PACFileData_.clear();
    if (cancelled_ || error_) return;
    startRequest();
}

void HttpRequest::runPACScript(const std::string& script) {
    const auto answer = EvaluatePacScript(pacEvaluatorPath(), script, url_, timeOutSeconds_);
    // The proxy fields change only when the evaluator answers and the answer parses to a type;
    // otherwise the earlier values stay.
    if (!answer) return;
    const HttpProxyChoice choice = ParsePacResult(*answer);
    if (choice.type.empty()) return;
    proxyHost_ = choice.host;
    proxyPort_ = choice.port;
    proxyType_ = choice.type;
}
