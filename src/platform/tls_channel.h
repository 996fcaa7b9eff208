// TLS over a connected non-blocking socket, with OpenSSL. By default the chain is verified
// against the system store (SSL_CERT_FILE / SSL_CERT_DIR can point elsewhere) and the host name
// or IP address is checked against the certificate; TLS 1.2 at least; SNI for host names.
#pragma once

#include "platform/error_record.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// A certificate the client presents when the server asks for one: PEM certificate and key, and
// further certificates of its chain.
struct TlsClientIdentity {
    std::string certificatePem, keyPem;
    std::vector<std::string> chainPem;
};

class TlsChannel {
public:
    enum class Io { Done, WantRead, WantWrite, Closed, Failed };

    // Nothing, with `error` set, when OpenSSL cannot make the session.
    // `identity`, when given, is presented to a server that asks for a client certificate.
    static std::unique_ptr<TlsChannel> create(int fd, const std::string& host, bool validate, ErrorPtr& error,
                                              const TlsClientIdentity* identity = nullptr);
    ~TlsChannel();
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    Io handshake();
    Io read(char* buffer, std::size_t size, std::size_t& got);
    Io write(const char* bytes, std::size_t size, std::size_t& put);
    // After Failed: OpenSSL's reason (certificate verification result first).
    ErrorPtr error() const { return error_; }

private:
    TlsChannel() = default;
    Io result(int ret, const char* step);

    struct State;
    std::unique_ptr<State> state_;
    ErrorPtr error_;
};
