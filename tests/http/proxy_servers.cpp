#include "http/proxy_servers.h"

#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <vector>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace lumelle::test {

namespace {

constexpr const char* kSquid = "/usr/sbin/squid";
constexpr const char* kMicrosocks = "/usr/bin/microsocks";

bool accepts(int port) { return LoopbackServer::accepts(port); }

pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

void waitUntilAccepting(pid_t& pid, int port, const char* name, const std::function<std::string()>& log) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!accepts(port)) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            throw std::runtime_error(std::string(name) + ": exited at start:\n" + log());
        }
        if (std::chrono::steady_clock::now() > end) throw std::runtime_error(std::string(name) + ": not listening:\n" + log());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 300 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
}

// An Apache MD5 hash of `password` for the Basic helper's password file.
std::string apr1(const std::string& password) {
    FILE* p = ::popen(("openssl passwd -apr1 " + password).c_str(), "r");
    if (!p) throw std::runtime_error("openssl passwd failed");
    char line[256] = {};
    const bool ok = std::fgets(line, sizeof line, p) != nullptr;
    ::pclose(p);
    std::string hash = ok ? line : "";
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
    if (hash.empty()) throw std::runtime_error("openssl passwd gave nothing");
    return hash;
}

}  // namespace

bool SquidServer::available() { return ::access(kSquid, X_OK) == 0; }

SquidServer::SquidServer(Options options) {
    port_ = LoopbackServer::refusedPort();
    dir_ = std::filesystem::temp_directory_path() / ("lumelle-squid-" + std::to_string(::getpid()) + "-" + std::to_string(port_));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    const std::string d = dir_.string();
    std::ofstream(dir_ / "passwd") << "pat:" << apr1("pw") << "\n";
    std::ofstream(dir_ / "digestpw") << "dee:pw\n";
    std::ofstream conf(dir_ / "squid.conf");
    conf << "http_port 127.0.0.1:" << port_ << "\n"
         << "pid_filename " << d << "/squid.pid\n"
         << "cache_log " << d << "/cache.log\n"
         << "access_log " << d << "/access.log\n"
         << "cache_store_log none\ncache deny all\ncache_mem 8 MB\n"
         << "coredump_dir " << d << "\n"
         << "netdb_filename none\nicp_port 0\nhtcp_port 0\npinger_enable off\nshutdown_lifetime 0 seconds\n"
         << "dns_nameservers 127.0.0.1\n"
         << "acl CONNECT method CONNECT\n";
    if (options.refuseConnect) conf << "http_access deny CONNECT\n";
    switch (options.auth) {
        case Auth::None:
            conf << "http_access allow all\n";
            break;
        case Auth::Basic:
            conf << "auth_param basic program /usr/lib/squid/basic_ncsa_auth " << d << "/passwd\n"
                 << "auth_param basic realm squid-basic\nauth_param basic children 1 startup=1 idle=1\n"
                 << "acl authed proxy_auth REQUIRED\nhttp_access allow authed\nhttp_access deny all\n";
            break;
        case Auth::Digest:
            conf << "auth_param digest program /usr/lib/squid/digest_file_auth " << d << "/digestpw\n"
                 << "auth_param digest realm squid-digest\nauth_param digest children 1 startup=1 idle=1\n"
                 << "acl authed proxy_auth REQUIRED\nhttp_access allow authed\nhttp_access deny all\n";
            break;
        case Auth::Ntlm:
            conf << "auth_param ntlm program /usr/lib/squid/ntlm_fake_auth\nauth_param ntlm children 1 startup=1 idle=1\n"
                 << "acl authed proxy_auth REQUIRED\nhttp_access allow authed\nhttp_access deny all\n";
            break;
    }
    conf.close();
    // Started as root, squid runs as "proxy": that user reads the folder and writes the logs.
    if (::geteuid() == 0) {
        if (const passwd* pw = ::getpwnam("proxy")) {
            for (const auto& e : std::filesystem::recursive_directory_iterator(dir_)) ::chown(e.path().c_str(), pw->pw_uid, pw->pw_gid);
            ::chown(d.c_str(), pw->pw_uid, pw->pw_gid);
        }
    }
    pid_ = spawn({kSquid, "-N", "-f", d + "/squid.conf"});
    if (pid_ < 0) throw std::runtime_error("squid: could not start");
    waitUntilAccepting(pid_, port_, "squid", [this] { return log(); });
}

SquidServer::~SquidServer() {
    stop(pid_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string SquidServer::log() const {
    std::string out;
    for (const char* name : {"cache.log", "access.log"}) {
        std::ifstream in(dir_ / name);
        out += std::string(name) + ":\n" + std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}

bool SocksServer::available() { return ::access(kMicrosocks, X_OK) == 0; }

SocksServer::SocksServer(const std::string& user, const std::string& password) {
    port_ = LoopbackServer::refusedPort();
    std::vector<std::string> args = {kMicrosocks, "-i", "127.0.0.1", "-p", std::to_string(port_)};
    if (!user.empty()) args.insert(args.end(), {"-u", user, "-P", password});
    pid_ = spawn(args);
    if (pid_ < 0) throw std::runtime_error("microsocks: could not start");
    waitUntilAccepting(pid_, port_, "microsocks", [] { return std::string(); });
}

SocksServer::~SocksServer() { stop(pid_); }

}  // namespace lumelle::test
