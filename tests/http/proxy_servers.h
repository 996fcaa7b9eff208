// Debian's squid (forward and CONNECT proxy, optionally asking for Basic, Digest or NTLM credentials
// through its own helper programs) and microsocks (SOCKS5), each started by a test on
// 127.0.0.1 from a configuration in a fresh temporary folder, and stopped by the destructor.
// Any number run at once, in one test process or in several (server_process.h).
#pragma once

#include "http/server_process.h"

#include <filesystem>
#include <string>

namespace lumelle::test {

class SquidServer {
public:
    enum class Auth { None, Basic, Digest, Ntlm };
    struct Options {
        Auth auth = Auth::None;
        bool refuseConnect = false;  // every CONNECT is denied (403)
    };
    // Users: "pat" with password "pw" (Basic), "dee" with password "pw" (Digest); NTLM's helper
    // checks the handshake and takes any user and password.
    explicit SquidServer(Options options);
    ~SquidServer();
    SquidServer(const SquidServer&) = delete;
    SquidServer& operator=(const SquidServer&) = delete;

    static bool available();
    int port() const { return port_; }
    std::string log() const;  // cache log and access log

private:
    void clear();  // stops squid and removes its folder and shared-memory segments

    std::string name_;  // squid's service name
    std::filesystem::path dir_;
    int port_ = 0;
    ServerProcess process_;
};

class SocksServer {
public:
    // With a user, the server accepts only clients that authenticate (Lumelle does not).
    explicit SocksServer(const std::string& user = "", const std::string& password = "");
    ~SocksServer();
    SocksServer(const SocksServer&) = delete;
    SocksServer& operator=(const SocksServer&) = delete;

    static bool available();
    int port() const { return port_; }

private:
    int port_ = 0;
    ServerProcess process_;
};

}  // namespace lumelle::test
