/*
 * Drives one HTTP request over a non-blocking socket on a run loop, through phases: Resolving,
 * Connecting, an optional proxy handshake (SOCKS5 or HTTP CONNECT), a TLS handshake, Open while
 * the request is written and the answer parsed, then Finished or Closed. Socket events come back
 * through onSocket into pump, which dispatches by phase. writeSome sends the head and then the
 * body, readSome feeds the parser, and deliver reports events to the client callback. The name
 * lookup and kept connections are file-level state shared across exchanges and guarded by mutexes.
 * A connection left open by a cleanly ended answer can be handed, by connection number, to a later
 * exchange opened on the same terms.
 */
#include "platform/http_exchange.h"

#include "platform/tls_channel.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <map>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// Size of the one read buffer each exchange keeps; readSome reads at most four of these per
// wake-up.
constexpr std::size_t kReadChunk = 256 * 1024;
// Most request-body bytes asked of the body source at a time.
constexpr std::size_t kBodyChunk = 64 * 1024;

// Resolves with getaddrinfo and copies each result's socket address bytes together with its
// family, in the order returned. On failure it sets error with the getaddrinfo code and returns no
// addresses.
std::vector<HttpExchange::Address> systemLookup(const std::string& host, const std::string& port, ErrorPtr& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Only families for which the host has an address configured are returned.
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

// Guards nameLookup, which setNameLookup may replace while exchanges on other threads read it.
std::mutex lookupMutex;
HttpExchange::NameLookup nameLookup;  // empty: the system's

// Connections kept open between exchanges, by connection number.
struct KeptConnection {
    int fd = -1;
    std::unique_ptr<TlsChannel> tls;
    std::string terms;  // what the connection was opened for (see connectionTerms)
};
std::mutex keptMutex;
// Each connection number holds at most one kept connection; keepConnection closes the older one
// when a newer one replaces it.
std::map<std::uint64_t, KeptConnection> keptConnections;

// The TLS channel is released before its descriptor is closed.
void closeKept(KeptConnection& k) {
    k.tls.reset();
    if (k.fd >= 0) ::close(k.fd);
    k.fd = -1;
}

// Text for the SOCKS5 reply codes 1 to 8; it is called only with a nonzero code.
const char* socksReplyText(int code) {
    switch (code) {
        case 1: return "general failure";
        case 2: return "connection not allowed by ruleset";
        case 3: return "network unreachable";
        case 4: return "host unreachable";
        case 5: return "connection refused";
        case 6: return "TTL expired";
        case 7: return "command not supported";
        case 8: return "address type not supported";
        default: return "unknown failure";
    }
}

// A kept connection serves only an exchange opened on the same terms: the same origin, and for
// TLS the same certificate checking and the same client certificate.
std::string connectionTerms(const HttpRequestMessage& request, const HttpExchange::Options& options) {
    std::string terms = request.url.scheme() + "://" + request.url.host() + ":" + std::to_string(request.url.effectivePort());
    if (request.url.scheme() == "https") {
        terms += options.validatesCertificate ? " checked" : " unchecked";
        if (options.clientIdentity) {
            terms += " " + options.clientIdentity->certificatePem + options.clientIdentity->keyPem;
            for (const auto& pem : options.clientIdentity->chainPem) terms += pem;
        }
    }
    return terms;
}

}  // namespace

// The entry is moved out under the lock and closed after it is released, so no close runs while
// the lock is held.
void HttpExchange::dropKeptConnection(std::uint64_t connectionId) {
    KeptConnection k;
    {
        const std::lock_guard lock(keptMutex);
        const auto it = keptConnections.find(connectionId);
        if (it == keptConnections.end()) return;
        k = std::move(it->second);
        keptConnections.erase(it);
    }
    closeKept(k);
}

bool HttpExchange::isKept(std::uint64_t connectionId) {
    const std::lock_guard lock(keptMutex);
    return keptConnections.contains(connectionId);
}

// Hands the open socket and its TLS channel to the kept table under options_.connectionId. It
// first takes the socket off the loop, so no event reaches an exchange that no longer owns it.
// Returns false when the answer did not end in a keepable way, no socket is open, or no connection
// number was given.
bool HttpExchange::keepConnection() {
    if (!keepable_ || fd_ < 0 || options_.connectionId == 0) return false;
    if (source_ != 0 && loop_) {
        loop_->remove(source_);
        source_ = 0;
    }
    // terms records what the connection was opened for; takeKeptConnection compares it later.
    KeptConnection k{fd_, std::move(tls_), connectionTerms(request_, options_)}, old;
    fd_ = -1;
    keepable_ = false;
    {
        const std::lock_guard lock(keptMutex);
        auto& slot = keptConnections[options_.connectionId];
        old = std::move(slot);
        slot = std::move(k);
    }
    closeKept(old);
    return true;
}

// Removes the kept entry whether or not it can be reused, so a rejected connection is closed here
// and not offered again.
bool HttpExchange::takeKeptConnection() {
    KeptConnection k;
    {
        const std::lock_guard lock(keptMutex);
        const auto it = keptConnections.find(options_.connectionId);
        if (it == keptConnections.end()) return false;
        k = std::move(it->second);
        keptConnections.erase(it);
    }
    // A connection the server closed (or wrote to) while it waited is of no use; nor is one
    // opened on other terms.
    char c;
    // A peek that would block means the connection is open with nothing unread. A return of 0
    // (closed), a byte, or any other error makes it unusable.
    const ssize_t n = ::recv(k.fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (!(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) || k.terms != connectionTerms(request_, options_)) {
        closeKept(k);
        return false;
    }
    fd_ = k.fd;
    k.fd = -1;
    tls_ = std::move(k.tls);
    reused_ = true;
    return true;
}

void HttpExchange::setNameLookup(NameLookup lookup) {
    const std::lock_guard lock(lookupMutex);
    nameLookup = std::move(lookup);
}

// Opening is a separate step, so the exchange is already owned by a shared_ptr when open hands out
// weak references to it.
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
    // The loop current on the calling thread serves every later event of this exchange.
    loop_ = RunLoop::current();
    std::weak_ptr<HttpExchange> weak = weak_from_this();
    // A field with a line break would end early and let the rest be read as fields of its own:
    // such a request is not sent at all.
    if (std::string why; !HeadersAreSafe(request_.headers, &why)) {
        // The failure is posted rather than raised inside open, so the client hears of it only
        // after open has returned.
        phase_ = Phase::Resolving;
        loop_->post([weak, why] {
            if (auto self = weak.lock()) self->fail(kPosixErrorDomain, EINVAL, "The request was not sent: " + why);
        }, mode_);
        return;
    }
    // A kept connection is tried only without a proxy, matching readSome, which never keeps one
    // opened through a proxy.
    if (options_.connectionId != 0 && options_.proxy.type == Proxy::Type::None && takeKeptConnection()) {
        phase_ = Phase::Connecting;
        loop_->post([weak] {
            auto self = weak.lock();
            if (!self || self->phase_ != Phase::Connecting) return;
            // The callback holds a raw pointer; closeSocket, which the destructor also calls,
            // removes the source before the exchange can go away. The phase check skips all of
            // this if the exchange was closed before the task ran.
            self->source_ = self->loop_->addFd(self->fd_, POLLOUT, self->mode_, [raw = self.get()](short r) { raw->onSocket(r); });
            self->sendRequest();
        }, mode_);
        return;
    }
    phase_ = Phase::Resolving;
    const bool viaProxy = options_.proxy.type != Proxy::Type::None;
    const std::string host = viaProxy ? options_.proxy.host : request_.url.host();
    const std::string port = std::to_string(viaProxy ? options_.proxy.port : request_.url.effectivePort());
    // A numeric address needs no lookup; a name is looked up on a helper thread, so a slow
    // resolver never stalls the loop.
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* numeric = nullptr;
    // AI_NUMERICHOST makes this call fail at once for a name instead of querying a resolver.
    const bool isNumeric = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &numeric) == 0;
    if (numeric) ::freeaddrinfo(numeric);
    if (isNumeric) {
        ErrorPtr error;
        // For a numeric host systemLookup makes no network query, so it runs here; the result is
        // still posted, so the client always learns it after open returns.
        auto addresses = systemLookup(host, port, error);
        loop_->post([weak, addresses = std::move(addresses), error = std::move(error)]() mutable {
            if (auto self = weak.lock()) self->resolved(std::move(addresses), std::move(error));
        }, mode_);
        return;
    }
    NameLookup lookup;
    {
        const std::lock_guard lock(lookupMutex);
        // A copy is taken under the lock, so the thread uses the lookup as it was set at this
        // moment.
        lookup = nameLookup ? nameLookup : systemLookup;
    }
    // The thread holds only a weak reference: if the exchange is gone when the lookup ends, the
    // result is dropped.
    std::thread([weak, loop = loop_, mode = mode_, lookup = std::move(lookup), host, port] {
        ErrorPtr error;
        auto addresses = lookup(host, port, error);
        loop->post([weak, addresses = std::move(addresses), error = std::move(error)]() mutable {
            if (auto self = weak.lock()) self->resolved(std::move(addresses), std::move(error));
        }, mode);
    }).detach();
}

// A lookup result that arrives after the exchange has moved on, whether failed or closed, is
// ignored.
void HttpExchange::resolved(std::vector<Address> addresses, ErrorPtr error) {
    if (phase_ != Phase::Resolving) return;
    if (error) return fail(std::move(error));
    addresses_ = std::move(addresses);
    nextAddress_ = 0;
    connectNext();
}

// Tries the remaining addresses in order, skipping any whose socket or connect fails at once. When
// a connect is pending, its outcome arrives as a POLLOUT event in onSocket, which comes back here
// on error.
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
        // A non-blocking connect returns EINPROGRESS while the TCP handshake runs.
        if (rc == 0 || errno == EINPROGRESS) {
            phase_ = Phase::Connecting;
            source_ = loop_->addFd(fd_, POLLOUT, mode_, [this](short r) { onSocket(r); });
            return;
        }
        lastConnectErrno_ = errno;
        ::close(fd_);
        fd_ = -1;
    }
    // EHOSTUNREACH is reported when the list was empty, since then no attempt set an errno.
    const int e = lastConnectErrno_ != 0 ? lastConnectErrno_ : EHOSTUNREACH;
    fail(kPosixErrorDomain, e, std::string("Could not connect: ") + std::strerror(e));
}

// The loop source is removed before the descriptor is closed, so no event arrives for a closed or
// reused descriptor number.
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

// Clearing client_ stops every later event to the client, because fail and deliver check it.
void HttpExchange::close() {
    phase_ = Phase::Closed;
    client_ = nullptr;
    closeSocket();
}

// Null until the whole head of the answer has been parsed.
const HttpResponseMessage* HttpExchange::response() const {
    return parser_.message().headerComplete ? &parser_.message() : nullptr;
}

// Copies from body_ starting at bodyRead_; once everything is read, body_ is emptied so it does
// not keep growing. With 10 bytes buffered, read(buf, 4) returns 4 and leaves 6.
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

// Reports at most one failure: a finished or closed exchange ignores any later one.
void HttpExchange::fail(ErrorPtr error) {
    if (phase_ == Phase::Closed || phase_ == Phase::Finished) return;
    error_ = std::move(error);
    phase_ = Phase::Finished;
    closeSocket();
    if (client_) client_(Event::ErrorOccurred);
}

void HttpExchange::onSocket(short revents) {
    // Keeps the exchange alive even if a client callback it triggers drops the last outside
    // reference.
    auto keep = shared_from_this();
    if (phase_ == Phase::Connecting) {
        // SO_ERROR gives the outcome of the pending connect; a failure moves on to the next
        // address.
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
    const bool https = request_.url.scheme() == "https";
    if (options_.proxy.type == Proxy::Type::Socks) {
        phase_ = Phase::Proxy;
        proxyStep_ = ProxyStep::Greeting;
        out_ = std::string("\x05\x01\x00", 3);  // version 5, one method: no authentication
    } else if (options_.proxy.type == Proxy::Type::Http && https) {
        phase_ = Phase::Proxy;
        proxyStep_ = ProxyStep::Tunnel;
        // An IPv6 literal contains ':' and needs brackets in the authority, for example [::1]:443.
        const std::string authority = request_.url.host().find(':') != std::string::npos
                                          ? "[" + request_.url.host() + "]:" + std::to_string(request_.url.effectivePort())
                                          : request_.url.host() + ":" + std::to_string(request_.url.effectivePort());
        out_ = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
        // Only these two request fields go to the proxy; the rest travel inside the tunnel.
        for (const auto& [name, value] : request_.headers)
            if (HeaderNameEquals(name, "Proxy-Authorization") || HeaderNameEquals(name, "User-Agent")) out_ += name + ": " + value + "\r\n";
        out_ += "\r\n";
    } else if (https) {
        return startTls();
    } else {
        return sendRequest();
    }
    // proxyHandshake sends the handshake bytes from out_ starting at offset zero, with an empty
    // reply buffer.
    outSent_ = 0;
    headLeft_ = 0;
    proxyIn_.clear();
    pump();
}

void HttpExchange::startTls() {
    ErrorPtr error;
    // Created with the request's host, not the proxy's, even when it runs through a tunnel.
    tls_ = TlsChannel::create(fd_, request_.url.host(), options_.validatesCertificate, error, options_.clientIdentity.get());
    if (!tls_) return fail(std::move(error));
    phase_ = Phase::Handshake;
    // sendRequest keeps the phase at Handshake, so pump finishes the TLS handshake before the head
    // is written.
    sendRequest();
}

void HttpExchange::sendRequest() {
    // Proxy credentials go to the proxy alone: only a forward request carries them.
    const bool forward = options_.proxy.type == Proxy::Type::Http && request_.url.scheme() == "http";
    HttpRequestMessage message = request_;
    if (!forward) {
        std::erase_if(message.headers, [](const auto& h) { return HeaderNameEquals(h.first, "Proxy-Authorization"); });
    }
    out_ = message.head();
    if (forward) {
        // Absolute form: the proxy needs the whole address.
        const std::size_t sp = out_.find(' ');
        const std::size_t sp2 = out_.find(' ', sp + 1);
        if (sp != std::string::npos && sp2 != std::string::npos)
            out_.replace(sp + 1, sp2 - sp - 1, request_.url.scheme() + "://" + request_.url.hostHeader() + request_.url.requestTarget());
    }
    // headLeft_ counts head bytes still unsent, so writeSome counts only body bytes into
    // bodyBytesWritten_.
    headLeft_ = out_.size();
    outSent_ = 0;
    if (phase_ != Phase::Handshake) phase_ = Phase::Open;
    pump();
}

// Reads everything available into proxyIn_ and returns false only after failing the exchange. A
// read shorter than the buffer is taken to mean nothing more is waiting.
bool HttpExchange::readHandshakeBytes() {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            const int e = errno;
            fail(kPosixErrorDomain, e, std::strerror(e));
            return false;
        }
        if (n == 0) {
            fail(kProxyErrorDomain, 0, "The proxy closed the connection");
            return false;
        }
        proxyIn_.append(buffer, std::size_t(n));
        // Bounded by the same limit the parser puts on the head of an answer.
        if (proxyIn_.size() > HttpResponseParser::kMaxHeaderBytes) {
            fail(kProxyErrorDomain, 0, "The proxy's answer is too long");
            return false;
        }
        if (std::size_t(n) < sizeof buffer) return true;
    }
}

// Returns true to wait for more socket events. It returns false once the handshake has moved on or
// failed; pump registers proxy interest only on true.
bool HttpExchange::proxyHandshake() {
    while (outSent_ < out_.size()) {
        const ssize_t n = ::send(fd_, out_.data() + outSent_, out_.size() - outSent_, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            const int e = errno;
            fail(kPosixErrorDomain, e, std::strerror(e));
            return false;
        }
        outSent_ += std::size_t(n);
    }
    if (!readHandshakeBytes()) return false;
    const auto byte = [this](std::size_t i) { return static_cast<unsigned char>(proxyIn_[i]); };
    switch (proxyStep_) {
        case ProxyStep::Greeting: {
            // The greeting answer must be version 5 with method 0, no authentication; anything
            // else fails.
            if (proxyIn_.size() < 2) return true;
            if (byte(0) != 5 || byte(1) != 0) {
                fail(kProxyErrorDomain, byte(1), "The SOCKS proxy accepts no connection without authentication");
                return false;
            }
            proxyIn_.erase(0, 2);
            const std::string& host = request_.url.host();
            const int port = request_.url.effectivePort();
            std::string req("\x05\x01\x00", 3);
            unsigned char v6[16], v4[4];
            // The destination goes in as IPv4 (type 1), IPv6 (type 4) or a name of at most 255
            // bytes (type 3, length-prefixed), then the port in network order, so 443 becomes 0x01
            // 0xBB.
            if (::inet_pton(AF_INET, host.c_str(), v4) == 1) {
                req += '\x01';
                req.append(reinterpret_cast<const char*>(v4), 4);
            } else if (::inet_pton(AF_INET6, host.c_str(), v6) == 1) {
                req += '\x04';
                req.append(reinterpret_cast<const char*>(v6), 16);
            } else {
                if (host.size() > 255) {
                    fail(kProxyErrorDomain, 0, "The host name is too long for a SOCKS proxy");
                    return false;
                }
                req += '\x03';
                req += char(host.size());
                req += host;
            }
            req += char((port >> 8) & 0xff);
            req += char(port & 0xff);
            out_ = std::move(req);
            outSent_ = 0;
            proxyStep_ = ProxyStep::Connect;
            // Recurses to send the connect request at once and to read any reply already buffered.
            return proxyHandshake();
        }
        case ProxyStep::Connect: {
            if (proxyIn_.size() < 5) return true;
            if (byte(0) != 5) {
                fail(kProxyErrorDomain, 0, "The SOCKS proxy answered out of protocol");
                return false;
            }
            if (byte(1) != 0) {
                fail(kProxyErrorDomain, byte(1), std::string("The SOCKS proxy refused the connection: ") + socksReplyText(byte(1)));
                return false;
            }
            // The reply's length depends on the bound address type: 4 bytes, 16 bytes, or a length
            // byte plus the name. An IPv4 reply is 4 + 4 + 2 = 10 bytes.
            const std::size_t address = byte(3) == 1 ? 4 : byte(3) == 4 ? 16 : byte(3) == 3 ? 1 + byte(4) : 0;
            if (address == 0) {
                fail(kProxyErrorDomain, 0, "The SOCKS proxy answered out of protocol");
                return false;
            }
            if (proxyIn_.size() < 4 + address + 2) return true;
            proxyIn_.clear();
            out_.clear();
            outSent_ = 0;
            // Once the tunnel is open the phase changes, so false tells pump not to register proxy
            // interest.
            if (request_.url.scheme() == "https") startTls();
            else sendRequest();
            return false;
        }
        case ProxyStep::Tunnel:
            connectAnswer();
            return false;
    }
    return false;
}

void HttpExchange::connectAnswer() {
    const std::size_t end = proxyIn_.find("\r\n\r\n");
    // Waits until the whole head of the answer has arrived.
    if (end == std::string::npos) return updateInterest();
    // Only the head, up to and including the blank line, is fed to this throwaway parser.
    HttpResponseParser head("HEAD");
    std::string ignored;
    if (!head.feed(std::string_view(proxyIn_).substr(0, end + 4), ignored) || !head.message().headerComplete) {
        return fail(kHttpParseErrorDomain, 1, "The proxy's answer to CONNECT does not parse: " + head.error());
    }
    const int status = head.message().statusCode;
    if (status >= 200 && status < 300) {
        proxyIn_.clear();
        out_.clear();
        outSent_ = 0;
        return startTls();
    }
    if (status == 407) {
        // The proxy's challenge is this exchange's answer: the client applies its proxy
        // credentials and tries again.
        phase_ = Phase::Open;
        out_.clear();
        outSent_ = 0;
        headLeft_ = 0;
        // No request body is sent on this connection, since the answer comes from the proxy.
        bodyDone_ = true;
        // The exchange's own parser is replaced, so response() and read() serve the proxy's
        // answer.
        parser_ = HttpResponseParser("GET");
        std::string bytes = std::move(proxyIn_);
        proxyIn_.clear();
        if (!parser_.feed(bytes, body_)) return fail(kHttpParseErrorDomain, 1, parser_.error());
        // A complete answer closes the socket, so this connection is never kept.
        if (parser_.done()) {
            closeSocket();
            deliver();
            return;
        }
        deliver();
        if (phase_ == Phase::Open) updateInterest();
        return;
    }
    fail(kProxyErrorDomain, status, head.message().statusLine);
}

// Advances the current phase as far as it can without blocking, then sets which socket events to
// wait for.
void HttpExchange::pump() {
    auto keep = shared_from_this();
    if (phase_ == Phase::Proxy) {
        // proxyHandshake may already have moved on to TLS or to sending, so interest is updated
        // only while still in the proxy phase.
        if (proxyHandshake() && phase_ == Phase::Proxy) updateInterest();
        return;
    }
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
    // A completed handshake falls through, so the request is written in the same wake-up.
    if (phase_ != Phase::Open) return;
    if (!writeSome()) return;
    // While paused nothing is read, and unread bytes stay in the socket.
    if (paused_) return updateInterest();
    if (!readSome()) return;
    if (phase_ == Phase::Open) updateInterest();
}

void HttpExchange::setPaused(bool paused) {
    if (paused == paused_) return;
    paused_ = paused;
    updateInterest();
    if (!paused && loop_ && phase_ != Phase::Closed) {
        // Bytes that arrived before the pause wait in the buffer, where no socket event will
        // announce them again.
        std::weak_ptr<HttpExchange> weak = weak_from_this();
        loop_->post([weak] {
            if (auto self = weak.lock(); self && !self->paused_) self->deliver();
        }, mode_);
    }
}

// Chooses poll events from the phase. While paused and open it waits for none. During the TLS
// handshake it waits only for what TLS asked for. Otherwise it always reads, and also writes while
// bytes or body remain or TLS wants to write.
void HttpExchange::updateInterest() {
    if (source_ == 0) return;
    if (paused_ && phase_ == Phase::Open) return loop_->setFdEvents(source_, 0);
    short events = POLLIN;
    if (phase_ == Phase::Proxy) {
        if (outSent_ < out_.size()) events |= POLLOUT;
    } else if (phase_ == Phase::Handshake) {
        events = tlsWantsWrite_ ? POLLOUT : POLLIN;
    } else if (outSent_ < out_.size() || !bodyDone_ || tlsWantsWrite_) {
        events |= POLLOUT;
    }
    loop_->setFdEvents(source_, events);
}

// Sends out_ and refills it from the body source one chunk at a time. Returns true when it has
// sent all it can for now, and false only after failing. A source returning 0 ends the body; a
// negative value fails the exchange.
bool HttpExchange::writeSome() {
    for (;;) {
        if (outSent_ == out_.size()) {
            out_.clear();
            outSent_ = 0;
            if (bodyDone_ || !bodySource_) {
                bodyDone_ = true;
                return true;
            }
            if (paused_) return true;  // the next body bytes wait for the resume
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
            // WantRead during a write means TLS needs incoming bytes first; the exchange keeps
            // listening for POLLIN.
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
        // With a 300-byte head, 100 bytes of it left and put = 250, 100 bytes count as head and
        // 150 as body.
        const std::size_t headPart = std::min(put, headLeft_);
        headLeft_ -= headPart;
        bodyBytesWritten_ += put - headPart;
        outSent_ += put;
    }
}

// Reads and parses until the socket would block, the answer ends, the exchange is paused, or 1 MiB
// has been read. Returns true only while the exchange is still open and should keep its interest.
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
            // A close counts as the end only when finish() accepts the answer. Otherwise dropped()
            // tells a connection lost before any answer apart from a malformed one.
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
            // A cleanly ended answer leaves a connection the next exchange may take up; one
            // framed by the connection's close never does.
            keepable_ = options_.connectionId != 0 && options_.proxy.type == Proxy::Type::None && !parser_.closeDelimited();
            if (keepable_) {
                // The descriptor stays open for keepConnection; only the loop source is removed.
                loop_->remove(source_);
                source_ = 0;
            } else {
                closeSocket();
            }
            deliver();
            return false;
        }
        total += got;
        // The client takes each read before the next, so no more than one read waits here.
        deliver();
        if (phase_ != Phase::Open) return false;
        if (paused_ || (!tls_ && got < raw.size())) break;
    }
    return phase_ == Phase::Open;
}

// Raises BytesAvailable once for the head, and again while unread body bytes remain and the client
// keeps taking them. It then raises EndEncountered once, when the answer is complete and fully
// read. A pass in which the client takes nothing stops the loop, leaving the bytes for the next
// deliver, such as the one setPaused posts on resume.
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
    // ended_ makes EndEncountered fire only once, even when deliver is called again.
    if (client_ && parser_.done() && !hasBytesAvailable() && !ended_) {
        ended_ = true;
        phase_ = Phase::Finished;
        client_(Event::EndEncountered);
    }
}
