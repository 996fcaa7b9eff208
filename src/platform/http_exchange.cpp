#include "platform/http_exchange.h"

#include "platform/tls_channel.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

constexpr std::size_t kReadChunk = 256 * 1024;
constexpr std::size_t kBodyChunk = 64 * 1024;

std::vector<HttpExchange::Address> systemLookup(const std::string& host, const std::string& port, ErrorPtr& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) {
        error = ErrorRecord::make(kNameLookupErrorDomain, rc, std::string("Name lookup failed: ") + gai_strerror(rc));
        return {};
    }
    std::vector<HttpExchange::Address> out;
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
        const auto* p = reinterpret_cast<const unsigned char*>(a->ai_addr);
        out.push_back({a->ai_family, std::vector<unsigned char>(p, p + a->ai_addrlen)});
    }
    ::freeaddrinfo(list);
    return out;
}

std::mutex lookupMutex;
HttpExchange::NameLookup nameLookup;  // empty: the system's

}  // namespace

void HttpExchange::setNameLookup(NameLookup lookup) {
    const std::lock_guard lock(lookupMutex);
    nameLookup = std::move(lookup);
}

std::shared_ptr<HttpExchange> HttpExchange::create(HttpRequestMessage request, BodySource body, Options options,
                                                   std::string mode, Client client) {
    std::shared_ptr<HttpExchange> x(new HttpExchange);
    x->request_ = std::move(request);
    x->bodySource_ = std::move(body);
    x->options_ = options;
    x->mode_ = std::move(mode);
    x->client_ = std::move(client);
    x->parser_ = HttpResponseParser(x->request_.method);
    return x;
}

HttpExchange::~HttpExchange() { closeSocket(); }

void HttpExchange::open() {
    loop_ = RunLoop::current();
    phase_ = Phase::Resolving;
    const std::string host = request_.url.host();
    const std::string port = std::to_string(request_.url.effectivePort());
    // A numeric address needs no lookup; a name is looked up on a helper thread, so a slow
    // resolver never stalls the loop.
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* numeric = nullptr;
    const bool isNumeric = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &numeric) == 0;
    if (numeric) ::freeaddrinfo(numeric);
    std::weak_ptr<HttpExchange> weak = weak_from_this();
    if (isNumeric) {
        ErrorPtr error;
        auto addresses = systemLookup(host, port, error);
        loop_->post([weak, addresses = std::move(addresses), error = std::move(error)]() mutable {
            if (auto self = weak.lock()) self->resolved(std::move(addresses), std::move(error));
        }, mode_);
        return;
    }
    NameLookup lookup;
    {
        const std::lock_guard lock(lookupMutex);
        lookup = nameLookup ? nameLookup : systemLookup;
    }
    std::thread([weak, loop = loop_, mode = mode_, lookup = std::move(lookup), host, port] {
        ErrorPtr error;
        auto addresses = lookup(host, port, error);
        loop->post([weak, addresses = std::move(addresses), error = std::move(error)]() mutable {
            if (auto self = weak.lock()) self->resolved(std::move(addresses), std::move(error));
        }, mode);
    }).detach();
}

void HttpExchange::resolved(std::vector<Address> addresses, ErrorPtr error) {
    if (phase_ != Phase::Resolving) return;
    if (error) return fail(std::move(error));
    addresses_ = std::move(addresses);
    nextAddress_ = 0;
    connectNext();
}

void HttpExchange::connectNext() {
    closeSocket();
    while (nextAddress_ < addresses_.size()) {
        const Address& a = addresses_[nextAddress_++];
        fd_ = ::socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            lastConnectErrno_ = errno;
            continue;
        }
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const int rc = ::connect(fd_, reinterpret_cast<const sockaddr*>(a.sockaddr.data()), socklen_t(a.sockaddr.size()));
        if (rc == 0 || errno == EINPROGRESS) {
            phase_ = Phase::Connecting;
            source_ = loop_->addFd(fd_, POLLOUT, mode_, [this](short r) { onSocket(r); });
            return;
        }
        lastConnectErrno_ = errno;
        ::close(fd_);
        fd_ = -1;
    }
    const int e = lastConnectErrno_ != 0 ? lastConnectErrno_ : EHOSTUNREACH;
    fail(kPosixErrorDomain, e, std::string("Could not connect: ") + std::strerror(e));
}

void HttpExchange::closeSocket() {
    if (source_ != 0 && loop_) {
        loop_->remove(source_);
        source_ = 0;
    }
    tls_.reset();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void HttpExchange::close() {
    phase_ = Phase::Closed;
    client_ = nullptr;
    closeSocket();
}

const HttpResponseMessage* HttpExchange::response() const {
    return parser_.message().headerComplete ? &parser_.message() : nullptr;
}

std::size_t HttpExchange::read(char* buffer, std::size_t size) {
    const std::size_t n = std::min(size, body_.size() - bodyRead_);
    std::memcpy(buffer, body_.data() + bodyRead_, n);
    bodyRead_ += n;
    if (bodyRead_ == body_.size()) {
        body_.clear();
        bodyRead_ = 0;
    }
    return n;
}

void HttpExchange::fail(ErrorPtr error) {
    if (phase_ == Phase::Closed || phase_ == Phase::Finished) return;
    error_ = std::move(error);
    phase_ = Phase::Finished;
    closeSocket();
    if (client_) client_(Event::ErrorOccurred);
}

void HttpExchange::onSocket(short revents) {
    auto keep = shared_from_this();
    if (phase_ == Phase::Connecting) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            lastConnectErrno_ = err;
            connectNext();
            return;
        }
        onConnected();
        return;
    }
    pump();
}

void HttpExchange::onConnected() {
    if (request_.url.scheme() == "https") {
        ErrorPtr error;
        tls_ = TlsChannel::create(fd_, request_.url.host(), options_.validatesCertificate, error);
        if (!tls_) return fail(std::move(error));
        phase_ = Phase::Handshake;
    } else {
        phase_ = Phase::Open;
    }
    out_ = request_.head();
    headLeft_ = out_.size();
    outSent_ = 0;
    pump();
}

void HttpExchange::pump() {
    auto keep = shared_from_this();
    if (phase_ == Phase::Handshake) {
        switch (tls_->handshake()) {
            case TlsChannel::Io::Done:
                phase_ = Phase::Open;
                break;
            case TlsChannel::Io::WantRead:
                tlsWantsWrite_ = false;
                return updateInterest();
            case TlsChannel::Io::WantWrite:
                tlsWantsWrite_ = true;
                return updateInterest();
            default:
                return fail(tls_->error());
        }
    }
    if (phase_ != Phase::Open) return;
    if (!writeSome()) return;
    if (!readSome()) return;
    if (phase_ == Phase::Open) updateInterest();
}

void HttpExchange::updateInterest() {
    if (source_ == 0) return;
    short events = POLLIN;
    if (phase_ == Phase::Handshake) {
        events = tlsWantsWrite_ ? POLLOUT : POLLIN;
    } else if (outSent_ < out_.size() || !bodyDone_ || tlsWantsWrite_) {
        events |= POLLOUT;
    }
    loop_->setFdEvents(source_, events);
}

bool HttpExchange::writeSome() {
    for (;;) {
        if (outSent_ == out_.size()) {
            out_.clear();
            outSent_ = 0;
            if (bodyDone_ || !bodySource_) {
                bodyDone_ = true;
                return true;
            }
            out_.resize(kBodyChunk);
            const std::ptrdiff_t n = bodySource_(out_.data(), out_.size());
            if (n < 0) {
                fail(kPosixErrorDomain, EIO, "The request body could not be read");
                return false;
            }
            out_.resize(std::size_t(n));
            if (n == 0) {
                bodyDone_ = true;
                return true;
            }
        }
        std::size_t put = 0;
        if (tls_) {
            const auto io = tls_->write(out_.data() + outSent_, out_.size() - outSent_, put);
            tlsWantsWrite_ = io == TlsChannel::Io::WantWrite;
            if (io == TlsChannel::Io::WantRead || io == TlsChannel::Io::WantWrite) return true;
            if (io != TlsChannel::Io::Done) {
                fail(tls_->error() ? tls_->error() : ErrorRecord::make(kPosixErrorDomain, EPIPE, "Broken pipe"));
                return false;
            }
        } else {
            const ssize_t n = ::send(fd_, out_.data() + outSent_, out_.size() - outSent_, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
                // The server may have answered and closed before taking the whole body: read
                // what it said before reporting the write error.
                const int e = errno;
                if (parser_.message().headerComplete) {
                    bodyDone_ = true;
                    out_.clear();
                    outSent_ = 0;
                    return true;
                }
                fail(kPosixErrorDomain, e, std::strerror(e));
                return false;
            }
            put = std::size_t(n);
        }
        const std::size_t headPart = std::min(put, headLeft_);
        headLeft_ -= headPart;
        bodyBytesWritten_ += put - headPart;
        outSent_ += put;
    }
}

bool HttpExchange::readSome() {
    if (!readBuffer_) readBuffer_ = std::make_unique<char[]>(kReadChunk);  // kept: no clearing per wake-up
    const std::span<char> raw(readBuffer_.get(), kReadChunk);
    // Up to 1 MiB per wake-up, then the loop serves others. A plain socket is drained when a
    // read comes back short; TLS hands out one record per read, so it reads until it would block.
    for (std::size_t total = 0; total < 4 * kReadChunk;) {
        std::size_t got = 0;
        bool closed = false;
        if (tls_) {
            const auto io = tls_->read(raw.data(), raw.size(), got);
            if (io == TlsChannel::Io::WantRead || io == TlsChannel::Io::WantWrite) {
                tlsWantsWrite_ = tlsWantsWrite_ || io == TlsChannel::Io::WantWrite;
                break;
            }
            if (io == TlsChannel::Io::Closed) closed = true;
            else if (io == TlsChannel::Io::Failed) {
                fail(tls_->error());
                return false;
            }
        } else {
            const ssize_t n = ::recv(fd_, raw.data(), raw.size(), 0);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                const int e = errno;
                fail(kPosixErrorDomain, e, std::strerror(e));
                return false;
            }
            if (n == 0) closed = true;
            got = std::size_t(n);
        }
        if (closed) {
            if (!parser_.finish()) {
                if (parser_.dropped()) fail(kPosixErrorDomain, ECONNRESET, "The connection was closed before an answer");
                else fail(kHttpParseErrorDomain, 1, parser_.error());
                return false;
            }
            closeSocket();
            deliver();
            return false;
        }
        if (!parser_.feed(std::string_view(raw.data(), got), body_)) {
            fail(kHttpParseErrorDomain, 1, parser_.error());
            return false;
        }
        if (parser_.done()) {
            closeSocket();
            deliver();
            return false;
        }
        total += got;
        // The client takes each read before the next, so no more than one read waits here.
        deliver();
        if (phase_ != Phase::Open) return false;
        if (!tls_ && got < raw.size()) break;
    }
    return phase_ == Phase::Open;
}

void HttpExchange::deliver() {
    auto keep = shared_from_this();
    if (parser_.message().headerComplete) {
        while (client_ && (!headSignalled_ || hasBytesAvailable())) {
            headSignalled_ = true;
            const std::size_t before = body_.size() - bodyRead_;
            client_(Event::BytesAvailable);
            if (before == body_.size() - bodyRead_ && before != 0) break;  // the client stopped reading
            if (before == 0) break;
        }
    }
    if (client_ && parser_.done() && !hasBytesAvailable() && !ended_) {
        ended_ = true;
        phase_ = Phase::Finished;
        client_(Event::EndEncountered);
    }
}
