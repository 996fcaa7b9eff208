/*
 * Starts a private nginx for one test. The constructor writes the certificates, a password file
 * and a configuration into a fresh temporary folder, reserves ports, and launches nginx in the
 * foreground. It then waits until that very process listens on every port, and retries with a new
 * folder and new ports if nginx exits at start. The URL helpers build addresses from the ports
 * chosen then; addFile and the log readers work on files in that folder. The destructor stops the
 * process before removing the folder.
 */
#include "http/nginx_server.h"

#include "support/reserved_port.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <thread>

namespace lumelle::test {

namespace {

// Reads the whole file; a file that does not exist yet gives an empty string, because the stream
// then yields no characters.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

constexpr const char* kNginx = "/usr/sbin/nginx";

}  // namespace

bool NginxServer::available() { return ::access(kNginx, X_OK) == 0; }

NginxServer::NginxServer(const std::string& certificatePem, const std::string& keyPem, const std::string& clientCaPem) {
    // Each attempt gets a new folder name and new ports; the loop ends only by returning on Ready
    // or by throwing.
    for (int attempt = 1;; ++attempt) {
        dir_ = std::filesystem::temp_directory_path() / UniqueServerName("nginx");
        // Clears anything left under the same name before the folders are made.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "www" / "files");
        // Each of these prefixes is a symlink to www/files, so one file written by addFile is
        // served under /files/ and under all four of these paths.
        for (const char* link : {"gz", "ssi", "private", "expiring"})
            std::filesystem::create_directory_symlink(dir_ / "www" / "files", dir_ / "www" / link);
        std::ofstream(dir_ / "server.pem") << certificatePem;
        std::ofstream(dir_ / "server.key") << keyPem;
        std::ofstream(dir_ / "htpasswd") << "ann:{PLAIN}secret\n";
        // Held until nginx listens on them, so that no other test's server or connection takes
        // one in between.
        ReservedPort plain, tls;
        // Filled only when a client CA is given; otherwise clientTlsPort_ stays 0, which the
        // readiness check below reads as "no third port".
        std::optional<ReservedPort> clientTls;
        port_ = plain.port();
        tlsPort_ = tls.port();
        const std::string d = dir_.string();
        std::string clientServer;
        if (!clientCaPem.empty()) {
            clientTlsPort_ = clientTls.emplace().port();
            std::ofstream(dir_ / "client-ca.pem") << clientCaPem;
            clientServer = "  server {\n"
                           "    listen 127.0.0.1:" + std::to_string(clientTlsPort_) + " ssl;\n"
                           "    ssl_certificate " + d + "/server.pem;\n"
                           "    ssl_certificate_key " + d + "/server.key;\n"
                           "    ssl_client_certificate " + d + "/client-ca.pem;\n"
                           "    ssl_verify_client on;\n"
                           "    root " + d + "/www;\n"
                           "  }\n";
        }
        // daemon off and master_process off keep nginx in the foreground as a single process, so
        // the pid ServerProcess holds is the one that opens the sockets; every pid, log and temp
        // path points into d.
        std::ofstream(dir_ / "nginx.conf") << "daemon off;\n"
            "master_process off;\n"
            "worker_processes 1;\n"
            "pid " << d << "/nginx.pid;\n"
            "error_log " << d << "/error.log warn;\n"
            "events { worker_connections 64; }\n"
            "http {\n"
            "  access_log " << d << "/access.log;\n"
            "  log_format connections '$connection $connection_requests $request_uri';\n"
            "  access_log " << d << "/connections.log connections;\n"
            "  client_body_temp_path " << d << "/body;\n"
            "  proxy_temp_path " << d << "/proxy;\n"
            "  fastcgi_temp_path " << d << "/fastcgi;\n"
            "  uwsgi_temp_path " << d << "/uwsgi;\n"
            "  scgi_temp_path " << d << "/scgi;\n"
            "  types { text/plain txt; }\n"
            "  default_type application/octet-stream;\n"
            "  sendfile on;\n"
            "  keepalive_timeout 5;\n"
            "  server {\n"
            "    listen 127.0.0.1:" << port_ << ";\n"
            "    listen 127.0.0.1:" << tlsPort_ << " ssl;\n"
            "    ssl_certificate " << d << "/server.pem;\n"
            "    ssl_certificate_key " << d << "/server.key;\n"
            "    root " << d << "/www;\n"
            "    location /gz/ { gzip on; gzip_min_length 1; gzip_types *; }\n"
            "    location /ssi/ { ssi on; ssi_types *; }\n"
            "    location = /redirect { return 302 /files/small.txt; }\n"
            "    location /expiring/ { expires 60s; }\n"
            "    location /private/ { auth_basic \"Lumelle\"; auth_basic_user_file " << d << "/htpasswd; }\n"
            "  }\n" << clientServer <<
            "}\n";
        const std::string conf = d + "/nginx.conf", errors = d + "/error.log";
        process_ = ServerProcess({kNginx, "-p", d, "-c", conf, "-e", errors});
        // This nginx listening on every port, not whatever answers there.
        const auto started = process_.waitUntil([this] {
            const pid_t pid = process_.pid();
            return ListensOn(pid, port_) && ListensOn(pid, tlsPort_) && (clientTlsPort_ == 0 || ListensOn(pid, clientTlsPort_));
        }, kServerStartLimit);
        if (started == ServerProcess::Start::Ready) return;
        // The error log is read before the folder is removed. A Late start (running but not
        // listening in time) throws at once, while an early exit tries again with a fresh folder
        // and fresh ports until kServerStartAttempts is reached.
        const std::string why = errorLog();
        process_.stop();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        if (started == ServerProcess::Start::Late) throw std::runtime_error("nginx: not listening:\n" + why);
        if (attempt == kServerStartAttempts) throw std::runtime_error("nginx: exited at start:\n" + why);
    }
}

NginxServer::~NginxServer() {
    process_.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void NginxServer::addFile(const std::string& name, const std::string& bytes) {
    // Binary mode writes the bytes unchanged; std::ofstream creates no folders, so a name
    // containing slashes needs its subfolders to exist already.
    std::ofstream(dir_ / "www" / "files" / name, std::ios::binary) << bytes;
}

std::string NginxServer::url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
std::string NginxServer::secureUrl(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(tlsPort_) + path;
}

std::string NginxServer::clientCertificateUrl(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(clientTlsPort_) + path;
}

std::string NginxServer::accessLog(std::size_t lines) const {
    // nginx writes a request's line once its answer has gone out, so a client can hold the answer
    // before the line is there.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        std::string text = readFile(dir_ / "access.log");
        // Returns as soon as the text holds at least `lines` newlines, or whatever is there once
        // 30 s have passed; with the default 0 it returns after the first read.
        if (std::size_t(std::count(text.begin(), text.end(), '\n')) >= lines || std::chrono::steady_clock::now() >= end) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Read once, without the wait that accessLog applies.
std::string NginxServer::connectionsLog() const { return readFile(dir_ / "connections.log"); }

std::string NginxServer::errorLog() const { return readFile(dir_ / "error.log"); }

}  // namespace lumelle::test
