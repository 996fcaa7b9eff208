#include "http/nginx_server.h"

#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace lumelle::test {

namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";

// A port on 127.0.0.1 that nothing listens on now.
int freePort() { return LoopbackServer::refusedPort(); }

bool accepts(int port) { return LoopbackServer::accepts(port); }

}  // namespace

bool NginxServer::available() { return ::access(kNginx, X_OK) == 0; }

NginxServer::NginxServer(const std::string& certificatePem, const std::string& keyPem, const std::string& clientCaPem) {
    dir_ = std::filesystem::temp_directory_path() / ("lumelle-nginx-" + std::to_string(::getpid()) + "-" + std::to_string(freePort()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "www" / "files");
    for (const char* link : {"gz", "ssi", "private", "expiring"})
        std::filesystem::create_directory_symlink(dir_ / "www" / "files", dir_ / "www" / link);
    std::ofstream(dir_ / "server.pem") << certificatePem;
    std::ofstream(dir_ / "server.key") << keyPem;
    std::ofstream(dir_ / "htpasswd") << "ann:{PLAIN}secret\n";
    port_ = freePort();
    tlsPort_ = freePort();
    const std::string d = dir_.string();
    std::string clientServer;
    if (!clientCaPem.empty()) {
        clientTlsPort_ = freePort();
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
    std::ofstream(dir_ / "nginx.conf") << "daemon off;\n"
        "master_process off;\n"
        "worker_processes 1;\n"
        "pid " << d << "/nginx.pid;\n"
        "error_log " << d << "/error.log warn;\n"
        "events { worker_connections 64; }\n"
        "http {\n"
        "  access_log " << d << "/access.log;\n"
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
    const char* argv[] = {kNginx, "-p", d.c_str(), "-c", conf.c_str(), "-e", errors.c_str(), nullptr};
    if (posix_spawn(&pid_, kNginx, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
        pid_ = -1;
        throw std::runtime_error("nginx: could not start");
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(accepts(port_) && accepts(tlsPort_) && (clientTlsPort_ == 0 || accepts(clientTlsPort_)))) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("nginx: exited at start:\n" + errorLog());
        }
        if (std::chrono::steady_clock::now() > end) throw std::runtime_error("nginx: not listening:\n" + errorLog());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

NginxServer::~NginxServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 300 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void NginxServer::addFile(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / "www" / "files" / name, std::ios::binary) << bytes;
}

std::string NginxServer::url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
std::string NginxServer::secureUrl(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(tlsPort_) + path;
}

std::string NginxServer::clientCertificateUrl(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(clientTlsPort_) + path;
}

std::string NginxServer::accessLog() const {
    std::ifstream in(dir_ / "access.log");
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string NginxServer::errorLog() const {
    std::ifstream in(dir_ / "error.log");
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace lumelle::test
