// A server program a test starts on 127.0.0.1 (nginx, squid, microsocks) and how the fixtures
// start one without racing other tests that do the same at the same time: each instance gets a
// name of its own for its folder and anything else a server keeps by name, its ports are held
// (support/reserved_port.h) until it listens, it counts as started only once this very process
// listens on them (not whatever answers there), and a start that fails is tried again.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace lumelle::test {

// Spawned with standard input from /dev/null and only the standard streams of the test process
// open; stopped (TERM, then KILL after a while) and reaped by stop() or the destructor.
class ServerProcess {
public:
    ServerProcess() = default;
    // Throws when the program cannot be started.
    explicit ServerProcess(const std::vector<std::string>& args);
    ~ServerProcess() { stop(); }
    ServerProcess(ServerProcess&& other) noexcept;
    ServerProcess& operator=(ServerProcess&& other) noexcept;
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The process has ended (it is then reaped).
    bool exited();
    void stop();

    enum class Start { Ready, Exited, Late };
    // Polls `ready` until it holds (Ready), the process ends (Exited) or `within` has passed (Late).
    Start waitUntil(const std::function<bool()>& ready, std::chrono::seconds within);

private:
    pid_t pid_ = -1;
};

// Process `pid` holds a socket listening on 127.0.0.1:`port` (or on every address at that port),
// read from /proc. False also when /proc does not let this process see the other's files.
bool ListensOn(pid_t pid, int port);
// Some socket listens on 127.0.0.1:`port`, whoever owns it.
bool PortListens(int port);

// A name that no other server instance shares, in this process or in any test process running
// now: "lumelle", `kind`, the process id and a count. Letters and digits only, at most 32
// characters (squid's rules for a service name), so `kind` is a short word of letters.
std::string UniqueServerName(const std::string& kind);

// How often a fixture starts its server again when the last start ended at once (a port of its
// configuration taken after all, by a program that does not hold to ReservedPort).
inline constexpr int kServerStartAttempts = 5;
// How long a start may take before the fixture gives up: far more than a loaded machine needs.
inline constexpr std::chrono::seconds kServerStartLimit{60};

}  // namespace lumelle::test
