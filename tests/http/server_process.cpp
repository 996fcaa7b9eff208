#include "http/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

extern char** environ;

namespace lumelle::test {

ServerProcess::ServerProcess(const std::vector<std::string>& args) {
    if (args.empty()) throw std::invalid_argument("server process: no program");
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // No descriptor of the test beyond the standard streams: an inherited socket would keep a
    // connection or a port of the test open for as long as the server runs.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error(args[0] + ": could not start");
    }
}

ServerProcess::ServerProcess(ServerProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

ServerProcess& ServerProcess::operator=(ServerProcess&& other) noexcept {
    if (this != &other) {
        stop();
        pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
}

bool ServerProcess::exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = -1;
    return true;
}

void ServerProcess::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 500 && !exited(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

ServerProcess::Start ServerProcess::waitUntil(const std::function<bool()>& ready, std::chrono::seconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    for (;;) {
        if (ready()) return Start::Ready;
        if (exited()) return Start::Exited;
        if (std::chrono::steady_clock::now() > end) return Start::Late;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

namespace {

// The inodes of the sockets listening at `port` on 127.0.0.1 or on every address, from the
// kernel's table: "sl local rem st queues timer retransmits uid timeout inode ...", addresses as
// "ADDRESS:PORT" in hexadecimal, the address as the 32-bit value in memory order.
std::set<unsigned long> listeningInodes(int port) {
    std::set<unsigned long> inodes;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) continue;
        const std::size_t colon = local.find(':');
        if (state != "0A" || colon == std::string::npos) continue;  // 0A: LISTEN
        const unsigned long address = std::strtoul(local.substr(0, colon).c_str(), nullptr, 16);
        const unsigned long localPort = std::strtoul(local.substr(colon + 1).c_str(), nullptr, 16);
        if (localPort != unsigned(port)) continue;
        if (address == htonl(INADDR_LOOPBACK) || address == htonl(INADDR_ANY)) inodes.insert(inode);
    }
    return inodes;
}

}  // namespace

bool PortListens(int port) { return !listeningInodes(port).empty(); }

bool ListensOn(pid_t pid, int port) {
    const std::set<unsigned long> inodes = listeningInodes(port);
    if (inodes.empty() || pid <= 0) return false;
    // The process may end while its folder is read: every step takes its error as "not listening".
    std::error_code ec;
    constexpr std::string_view kSocket = "socket:[";
    for (std::filesystem::directory_iterator entry("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && entry != end;
         entry.increment(ec)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(entry->path(), linkError).string();
        if (linkError || !target.starts_with(kSocket)) continue;
        if (inodes.contains(std::strtoul(target.c_str() + kSocket.size(), nullptr, 10))) return true;
    }
    return false;
}

std::string UniqueServerName(const std::string& kind) {
    static std::atomic<unsigned> count{0};
    return "lumelle" + kind + std::to_string(::getpid()) + "n" + std::to_string(++count);
}

}  // namespace lumelle::test
