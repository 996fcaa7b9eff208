/*
 * Starts squid and microsocks for proxy tests. SquidServer writes password files and a
 * configuration into a fresh temporary folder and reserves a port. When running as root it hands
 * the folder to the proxy user, then launches squid in the foreground under its own service name
 * and waits until the port listens. clear() stops squid and removes its folder and the
 * shared-memory segments named after it, both after a failed start and in the destructor.
 * SocksServer starts microsocks on a reserved port, with a user and password when one is given.
 * Both retry with a new port when the process exits at start, and throw when it keeps running
 * without listening.
 */
#include "http/proxy_servers.h"

#include "support/reserved_port.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace lumelle::test {

namespace {

constexpr const char* kSquid = "/usr/sbin/squid";
constexpr const char* kMicrosocks = "/usr/bin/microsocks";

// An Apache MD5 hash of `password` for the Basic helper's password file.
std::string apr1(const std::string& password) {
    // Runs openssl passwd through popen and keeps the first line it prints, with trailing newline
    // characters removed.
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

// Squid's configuration for one instance whose files live in `d`.
std::string squidConfiguration(const SquidServer::Options& options, const std::string& d, int port) {
    using Auth = SquidServer::Auth;
    // Every file squid writes goes under d; caching is denied, the ICP, HTCP and pinger services
    // are off, and shutdown_lifetime 0 lets it stop without a grace period.
    std::string conf = "http_port 127.0.0.1:" + std::to_string(port) + "\n" +
                       "pid_filename " + d + "/squid.pid\n" +
                       "cache_log " + d + "/cache.log\n" +
                       "access_log " + d + "/access.log\n" +
                       "cache_store_log none\ncache deny all\ncache_mem 8 MB\n" +
                       "coredump_dir " + d + "\n" +
                       "netdb_filename none\nicp_port 0\nhtcp_port 0\npinger_enable off\nshutdown_lifetime 0 seconds\n" +
                       "dns_nameservers 127.0.0.1\n" +
                       "acl CONNECT method CONNECT\n";
    // Written before the access rules because squid applies the first http_access line that
    // matches, so CONNECT is refused even to authenticated clients.
    if (options.refuseConnect) conf += "http_access deny CONNECT\n";
    switch (options.auth) {
        case Auth::None:
            conf += "http_access allow all\n";
            break;
        // Checks user "pat" against passwd, which the constructor writes with the apr1 hash of
        // "pw"; a single helper process serves all requests.
        case Auth::Basic:
            conf += "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + d + "/passwd\n" +
                    "auth_param basic realm squid-basic\nauth_param basic children 1 startup=1 idle=1\n" +
                    "acl authed proxy_auth REQUIRED\nhttp_access allow authed\nhttp_access deny all\n";
            break;
        // digestpw holds the plain line "dee:pw" that the constructor writes.
        case Auth::Digest:
            conf += "auth_param digest program /usr/lib/squid/digest_file_auth " + d + "/digestpw\n" +
                    "auth_param digest realm squid-digest\nauth_param digest children 1 startup=1 idle=1\n" +
                    "acl authed proxy_auth REQUIRED\nhttp_access allow authed\nhttp_access deny all\n";
            break;
        // The NTLM helper is given no file from d.
        case Auth::Ntlm:
            conf += "auth_param ntlm program /usr/lib/squid/ntlm_fake_auth\nauth_param ntlm children 1 startup=1 idle=1\n"
                    "acl authed proxy_auth REQUIRED\nhttp_access allow authed\nhttp_access deny all\n";
            break;
    }
    return conf;
}

}  // namespace

bool SquidServer::available() { return ::access(kSquid, X_OK) == 0; }

// Each squid runs under a service name of its own (-n): squid names its shared-memory segments
// after it ("/dev/shm/NAME-cf__metadata.shm", ...), and two squids under one name collide there
// ("shm_open(/squid-cf__metadata.shm): (17) File exists"). A squid that dies early leaves its
// segments behind; the name tells which are this instance's to remove.
SquidServer::SquidServer(Options options) {
    // Hashed once, outside the retry loop, because each hash runs an external command.
    const std::string basicPassword = apr1("pw");
    for (int attempt = 1;; ++attempt) {
        name_ = UniqueServerName("squid");
        dir_ = std::filesystem::temp_directory_path() / name_;
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        const std::string d = dir_.string();
        std::ofstream(dir_ / "passwd") << "pat:" << basicPassword << "\n";
        std::ofstream(dir_ / "digestpw") << "dee:pw\n";
        // Held until this attempt ends, so nothing else takes the port before squid listens on it.
        ReservedPort reserved;
        port_ = reserved.port();
        std::ofstream(dir_ / "squid.conf") << squidConfiguration(options, d, port_);
        // Started as root, squid runs as "proxy": that user reads the folder and writes the logs.
        if (::geteuid() == 0) {
            if (const passwd* pw = ::getpwnam("proxy")) {
                for (const auto& e : std::filesystem::recursive_directory_iterator(dir_)) ::chown(e.path().c_str(), pw->pw_uid, pw->pw_gid);
                ::chown(d.c_str(), pw->pw_uid, pw->pw_gid);
            }
        }
        // -N keeps squid in the foreground, so the pid held is squid's own; -n sets the service
        // name that its shared-memory segments carry.
        process_ = ServerProcess({kSquid, "-N", "-n", name_, "-f", d + "/squid.conf"});
        // Ready once the port listens. Squid logs "Accepting HTTP Socket connections" before its
        // listen() has run, so the log line alone is not enough; it names the listener where the
        // process's sockets cannot be read (squid may run as another user).
        const std::string listening = "local=127.0.0.1:" + std::to_string(port_) + " ";
        const auto started = process_.waitUntil([&] {
            if (ListensOn(process_.pid(), port_)) return true;
            const std::string text = log();
            const std::size_t at = text.find("Accepting HTTP Socket connections at ");
            return at != std::string::npos && text.find(listening, at) != std::string::npos && PortListens(port_);
        }, kServerStartLimit);
        if (started == ServerProcess::Start::Ready) return;
        // The logs are read before clear() deletes the folder.
        const std::string why = log();
        clear();
        if (started == ServerProcess::Start::Late) throw std::runtime_error("squid: not listening:\n" + why);
        if (attempt == kServerStartAttempts) throw std::runtime_error("squid: exited at start:\n" + why);
    }
}

SquidServer::~SquidServer() { clear(); }

void SquidServer::clear() {
    process_.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    std::vector<std::filesystem::path> segments;
    // The error-code form ends the scan quietly when /dev/shm is missing or a step fails, which
    // matters because clear runs in the destructor.
    for (std::filesystem::directory_iterator entry("/dev/shm", ec), end; !ec && entry != end; entry.increment(ec)) {
        // Paths are collected first and removed afterwards, so the folder is not changed while it
        // is being iterated; the dash keeps one name from matching a longer name that begins with
        // it.
        if (entry->path().filename().string().starts_with(name_ + "-")) segments.push_back(entry->path());
    }
    for (const auto& segment : segments) std::filesystem::remove(segment, ec);
}

std::string SquidServer::log() const {
    std::string out;
    // Each file is preceded by its name and a colon; a missing file adds only that heading.
    for (const char* name : {"cache.log", "access.log"}) {
        std::ifstream in(dir_ / name);
        out += std::string(name) + ":\n" + std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}

bool SocksServer::available() { return ::access(kMicrosocks, X_OK) == 0; }

SocksServer::SocksServer(const std::string& user, const std::string& password) {
    for (int attempt = 1;; ++attempt) {
        ReservedPort reserved;
        port_ = reserved.port();
        std::vector<std::string> args = {kMicrosocks, "-i", "127.0.0.1", "-p", std::to_string(port_)};
        // With an empty user, no -u or -P arguments are passed.
        if (!user.empty()) args.insert(args.end(), {"-u", user, "-P", password});
        process_ = ServerProcess(args);
        // Only the process's own sockets count as ready; there is no log to fall back on.
        const auto started = process_.waitUntil([this] { return ListensOn(process_.pid(), port_); }, kServerStartLimit);
        if (started == ServerProcess::Start::Ready) return;
        process_.stop();
        if (started == ServerProcess::Start::Late) throw std::runtime_error("microsocks: not listening");
        if (attempt == kServerStartAttempts) throw std::runtime_error("microsocks: exited at start");
    }
}

// There is no folder or segment to remove; only the members' own destructors run.
SocksServer::~SocksServer() = default;

}  // namespace lumelle::test
