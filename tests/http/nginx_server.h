// Debian's nginx, started for a test on 127.0.0.1 with a configuration written into a fresh
// temporary folder (its own pid, log and temporary files; no root-owned paths), and stopped by
// the destructor. Plain HTTP and HTTPS (with the test CA's certificate) on free ports.
//   /files/...      static files written by the test
//   /gz/...         the same files, gzip-compressed for clients that accept it
//   /ssi/...        the same files through SSI, so the answer is chunked
//   /redirect       302 to /files/small.txt
//   /private/...    Basic authentication, user "ann", password "secret"
//   /expiring/...   the same files with "Cache-Control: max-age=60" and "Expires"
// With a client CA, a third port speaks HTTPS only to clients presenting a certificate that CA
// signed (clientCertificateUrl). Any number run at once, in one test process or in several
// (server_process.h).
#pragma once

#include "http/server_process.h"

#include <filesystem>
#include <string>

namespace lumelle::test {

class NginxServer {
public:
    // `tlsCertificatePem` / `tlsKeyPem`: the HTTPS identity. Throws when nginx cannot start.
    NginxServer(const std::string& tlsCertificatePem, const std::string& tlsKeyPem, const std::string& clientCaPem = "");
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    static bool available();  // nginx is installed

    // Writes a file served under /files/, /gz/, /ssi/, /private/ and /expiring/.
    void addFile(const std::string& name, const std::string& bytes);
    std::string url(const std::string& path) const;       // http://127.0.0.1:port/path
    std::string secureUrl(const std::string& path) const;  // https://127.0.0.1:port/path
    std::string clientCertificateUrl(const std::string& path) const;
    std::string errorLog() const;
    // nginx's combined format: request line, status, size, ...; waits (up to 30 s) until it holds
    // at least `lines` lines.
    std::string accessLog(std::size_t lines = 0) const;
    // One line a request: the connection's serial number, the request's number on it, the URI.
    std::string connectionsLog() const;

private:
    std::filesystem::path dir_;
    int port_ = 0, tlsPort_ = 0, clientTlsPort_ = 0;
    ServerProcess process_;
};

}  // namespace lumelle::test
