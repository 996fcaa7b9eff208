/*
 * Wraps an OpenSSL client session over a socket the caller has connected. create builds the
 * context and the session, adds any client identity, verification, SNI and the host check, and
 * sets the client role. handshake, read and write each clear OpenSSL's error queue and errno. They
 * call OpenSSL under a SIGPIPE guard and map the outcome through result() into an Io value. On
 * Failed they store an ErrorRecord. After WantRead or WantWrite the caller waits on the socket and
 * repeats the same call. State owns both OpenSSL objects and frees them with the channel.
 */
#include "platform/tls_channel.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <csignal>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstring>

struct TlsChannel::State {
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    bool validate = true;
    ~State() {
        // The session is freed before the context it was made from.
        if (ssl) SSL_free(ssl);
        if (ctx) SSL_CTX_free(ctx);
    }
};

namespace {

std::string openSslReason() {
    std::string reason;
    // Drains this thread's whole error queue and joins the entries with "; ". The result is empty
    // when nothing was queued.
    while (const unsigned long e = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(e, text, sizeof text);
        if (!reason.empty()) reason += "; ";
        reason += text;
    }
    return reason;
}

bool isIpLiteral(const std::string& host) {
    unsigned char buf[16];
    // Sixteen bytes hold an IPv6 address. The answer decides between SNI with a name check and an
    // IP address check.
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// OpenSSL writes to the socket with write(), which raises SIGPIPE when the peer has gone. The
// signal is held back for the call and a pending one taken away after, so a closed connection
// is an error and never ends the program.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        // Blocks only this thread's signal; the old mask is kept so it can be restored exactly.
        pthread_sigmask(SIG_BLOCK, &pipe, &old_);
        sigset_t pending;
        sigpending(&pending);
        // A SIGPIPE already pending before the call is left alone. Only one raised during the
        // guarded call is taken away.
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeGuard() {
        sigset_t pending;
        sigpending(&pending);
        if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            const timespec zero{0, 0};
            const int saved = errno;
            // A zero timeout takes the pending signal without waiting. errno is restored so the
            // caller sees the value the OpenSSL call left.
            sigtimedwait(&pipe, nullptr, &zero);
            errno = saved;
        }
        // The mask is restored only after the pending signal is consumed, so unblocking does not
        // deliver it.
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t old_;
    bool wasPending_ = false;
};

}  // namespace

namespace {

// Loads the client's certificate, key and chain into `ctx`; false with `why` set when one does
// not parse or the key does not belong to the certificate.
bool useIdentity(SSL_CTX* ctx, const TlsClientIdentity& identity, std::string& why) {
    const auto pemBio = [](const std::string& pem) {
        // The memory BIO reads the string in place and is freed on every return by its deleter.
        return std::unique_ptr<BIO, decltype(&BIO_free)>(BIO_new_mem_buf(pem.data(), int(pem.size())), &BIO_free);
    };
    auto certBio = pemBio(identity.certificatePem);
    X509* cert = certBio ? PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr) : nullptr;
    if (cert == nullptr) {
        why = "the client certificate does not parse";
        return false;
    }
    const bool certOk = SSL_CTX_use_certificate(ctx, cert) == 1;
    // The context keeps its own reference to the certificate, so this one is released whatever the
    // outcome.
    X509_free(cert);
    auto keyBio = pemBio(identity.keyPem);
    EVP_PKEY* key = keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr) : nullptr;
    if (!certOk || key == nullptr) {
        why = "the client key does not parse";
        if (key) EVP_PKEY_free(key);
        return false;
    }
    const bool keyOk = SSL_CTX_use_PrivateKey(ctx, key) == 1;
    EVP_PKEY_free(key);
    // The key is installed first, then checked against the certificate already in the context.
    if (!keyOk || SSL_CTX_check_private_key(ctx) != 1) {
        why = "the client key does not match its certificate";
        return false;
    }
    for (const std::string& pem : identity.chainPem) {
        auto bio = pemBio(pem);
        X509* extra = bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr;
        if (extra == nullptr) {
            why = "a certificate of the client's chain does not parse";
            return false;
        }
        if (SSL_CTX_add_extra_chain_cert(ctx, extra) != 1) {  // takes ownership on success
            // Ownership passes only on success, so a refused certificate is freed here.
            X509_free(extra);
            why = "a certificate of the client's chain was refused";
            return false;
        }
    }
    return true;
}

}  // namespace

std::unique_ptr<TlsChannel> TlsChannel::create(int fd, const std::string& host, bool validate, ErrorPtr& error,
                                               const TlsClientIdentity* identity) {
    std::unique_ptr<TlsChannel> channel(new TlsChannel);
    channel->state_ = std::make_unique<State>();
    State& s = *channel->state_;
    s.validate = validate;
    // The queue is cleared so that openSslReason reports only this call's failures.
    ERR_clear_error();
    s.ctx = SSL_CTX_new(TLS_client_method());
    if (s.ctx == nullptr) {
        error = ErrorRecord::make(kTlsErrorDomain, -1, "TLS set-up failed: " + openSslReason());
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(s.ctx, TLS1_2_VERSION);
    if (identity) {
        std::string why;
        if (!useIdentity(s.ctx, *identity, why)) {
            const std::string queued = openSslReason();
            // The message has the local reason, then any OpenSSL text, as "TLS set-up failed: the
            // client key does not parse: <queued>".
            error = ErrorRecord::make(kTlsErrorDomain, -1, "TLS set-up failed: " + why + (queued.empty() ? "" : ": " + queued));
            return nullptr;
        }
    }
    if (validate) {
        // Trusted roots come from the default paths. With SSL_VERIFY_PEER a bad chain fails the
        // handshake.
        SSL_CTX_set_default_verify_paths(s.ctx);
        SSL_CTX_set_verify(s.ctx, SSL_VERIFY_PEER, nullptr);
    } else {
        // With SSL_VERIFY_NONE the verify result is not checked, and result() also ignores it
        // because validate is false.
        SSL_CTX_set_verify(s.ctx, SSL_VERIFY_NONE, nullptr);
    }
    s.ssl = SSL_new(s.ctx);
    if (s.ssl == nullptr || SSL_set_fd(s.ssl, fd) != 1) {
        error = ErrorRecord::make(kTlsErrorDomain, -1, "TLS set-up failed: " + openSslReason());
        return nullptr;
    }
    const bool ip = isIpLiteral(host);
    // SNI carries only names, so an IP literal is not sent.
    if (!ip) SSL_set_tlsext_host_name(s.ssl, host.c_str());
    if (validate) {
        X509_VERIFY_PARAM* param = SSL_get0_param(s.ssl);
        // The certificate must match the address when host is an IP literal, and the name
        // otherwise.
        const int ok = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) : X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
        if (ok != 1) {
            error = ErrorRecord::make(kTlsErrorDomain, -1, "TLS host check set-up failed: " + openSslReason());
            return nullptr;
        }
    }
    // Client role; nothing is sent until the first handshake() call.
    SSL_set_connect_state(s.ssl);
    return channel;
}

TlsChannel::~TlsChannel() = default;

TlsChannel::Io TlsChannel::result(int ret, const char* step) {
    // SSL_get_error reads this call's return value together with the error queue, which is why
    // each caller clears the queue first.
    const int e = SSL_get_error(state_->ssl, ret);
    switch (e) {
        case SSL_ERROR_WANT_READ:
            return Io::WantRead;
        case SSL_ERROR_WANT_WRITE:
            return Io::WantWrite;
        case SSL_ERROR_ZERO_RETURN:
            return Io::Closed;
        default:
            break;
    }
    std::string reason;
    const long verify = SSL_get_verify_result(state_->ssl);
    // A verification failure comes first in the reason, ahead of the queued OpenSSL text.
    if (state_->validate && verify != X509_V_OK) reason = X509_verify_cert_error_string(verify);
    const std::string queued = openSslReason();
    if (!queued.empty()) reason += (reason.empty() ? "" : "; ") + queued;
    if (reason.empty() && e == SSL_ERROR_SYSCALL) {
        // SSL_ERROR_SYSCALL with an empty queue and errno still 0 is an end of stream, which is
        // reported as Closed.
        if (errno == 0) return Io::Closed;  // the peer closed without a close_notify
        reason = std::strerror(errno);
    }
    // The record's code is the SSL_get_error value, and the message starts with the step name.
    error_ = ErrorRecord::make(kTlsErrorDomain, e, std::string(step) + ": " + reason);
    return Io::Failed;
}

TlsChannel::Io TlsChannel::handshake() {
    SigpipeGuard guard;
    ERR_clear_error();
    // errno is zeroed so result() can tell a plain end of stream from a socket error.
    errno = 0;
    const int r = SSL_do_handshake(state_->ssl);
    if (r == 1) return Io::Done;
    const Io io = result(r, "TLS handshake");
    // A handshake never returns Closed: an early close becomes Failed with code 0.
    return io == Io::Closed ? (error_ = ErrorRecord::make(kTlsErrorDomain, 0, "TLS handshake: connection closed"), Io::Failed) : io;
}

TlsChannel::Io TlsChannel::read(char* buffer, std::size_t size, std::size_t& got) {
    SigpipeGuard guard;
    ERR_clear_error();
    errno = 0;
    got = 0;
    // got is zeroed first, so it holds no stale count from an earlier call.
    const int r = SSL_read_ex(state_->ssl, buffer, size, &got);
    return r == 1 ? Io::Done : result(r, "TLS read");
}

TlsChannel::Io TlsChannel::write(const char* bytes, std::size_t size, std::size_t& put) {
    SigpipeGuard guard;
    ERR_clear_error();
    errno = 0;
    put = 0;
    // put reports the bytes OpenSSL accepted; WantWrite means the same call is to be repeated.
    const int r = SSL_write_ex(state_->ssl, bytes, size, &put);
    return r == 1 ? Io::Done : result(r, "TLS write");
}
