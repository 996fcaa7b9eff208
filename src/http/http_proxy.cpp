/*
 * Chooses proxies for a URL from two sources: environment settings and proxy auto-configuration
 * (PAC) scripts. Settings and PAC answers both go through splitHostPort and isUsableHost, so the
 * same hosts are turned away on either path. An environment choice is returned only after the
 * no_proxy list has been checked by NoProxyMatches. EvaluatePacScript runs a script in a separate
 * evaluator process: it writes the URL, its host and the script to the process's standard input
 * and returns its trimmed standard output, which ParsePacResult then reads.
 */
#include "http/http_proxy.h"

#include "http/http_text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>

// Passed to posix_spawn, so the evaluator inherits this process's environment.
extern char** environ;

namespace {

std::string lower(std::string_view s) { return AsciiLower(s); }

std::string_view trim(std::string_view s) { return TrimWhitespace(s); }

// Brackets are not accepted here, so callers pass IPv6 hosts with their brackets already taken
// off.
bool isIpLiteral(const std::string& host) {
    // Sixteen bytes hold either result: an IPv4 address needs 4 and an IPv6 address 16.
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// A host as a setting or a PAC answer may name it: nothing that would end or split the request
// line or field it goes into (white space, control bytes, CR LF), and no brackets but the ones
// around an IPv6 literal, which are taken off before this.
bool isUsableHost(std::string_view host) {
    return !host.empty() && std::none_of(host.begin(), host.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        // Bytes up to 0x20 cover space, tab, CR, LF and the other control bytes; 0x7f is DEL.
        return c <= 0x20 || c == 0x7f || c == '[' || c == ']';
    });
}

// "host:port" (IPv6 in brackets); the port may be left out when `defaultPort` is given.
bool splitHostPort(std::string_view text, int defaultPort, std::string& host, int& port) {
    std::string_view portText;
    // "[::1]:8080" gives host "::1" and port text "8080", and "[::1]" gives no port text. "[::1]x"
    // fails because something other than a colon follows the bracket.
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return false;
        host = std::string(text.substr(1, close - 1));
        const auto rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            portText = rest.substr(1);
        }
    } else {
        // Only a single colon splits host from port. "proxy:3128" splits, but "::1" has more than
        // one colon and stays whole as the host; with a default port of 80 it becomes ::1 on port
        // 80.
        const auto colon = text.rfind(':');
        if (colon != std::string_view::npos && text.find(':') == colon) {
            host = std::string(text.substr(0, colon));
            portText = text.substr(colon + 1);
        } else {
            host = std::string(text);
        }
    }
    if (!isUsableHost(host)) return false;
    // A default port of zero or below means the port must be written out. NoProxyMatches passes -1
    // for that reason.
    if (portText.empty()) {
        if (defaultPort <= 0) return false;
        port = defaultPort;
        return true;
    }
    // Five digits at most keeps stoi from overflowing. "99999" passes this test and is then
    // refused by the range check, while "+80" and "-1" fail here.
    if (portText.size() > 5 || !std::all_of(portText.begin(), portText.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return false;
    port = std::stoi(std::string(portText));
    return port > 0 && port < 65536;
}

// One setting's value: [scheme://][user[:password]@]host[:port][/].
std::optional<HttpProxyChoice> parseProxySetting(std::string_view value) {
    value = trim(value);
    std::string scheme = "http";
    if (const auto sep = value.find("://"); sep != std::string_view::npos) {
        scheme = lower(value.substr(0, sep));
        value.remove_prefix(sep + 3);
    }
    HttpProxyChoice choice;
    int defaultPort = 0;
    if (scheme == "http") {
        choice.type = "HTTP";
        defaultPort = 80;
    } else if (scheme == "socks5" || scheme == "socks5h") {
        choice.type = "SOCKS";
        defaultPort = 1080;
    } else {
        return std::nullopt;
    }
    if (!value.empty() && value.back() == '/') value.remove_suffix(1);
    if (const auto at = value.rfind('@'); at != std::string_view::npos) value.remove_prefix(at + 1);
    if (value.find_first_of("/?# \t") != std::string_view::npos) return std::nullopt;
    if (!splitHostPort(value, defaultPort, choice.host, choice.port)) return std::nullopt;
    return choice;
}

}  // namespace

// Walks the comma-separated entries. Using <= also visits the entry after a final comma, and an
// empty list yields one empty entry, which is skipped, so the answer is false.
bool NoProxyMatches(std::string_view list, const Url& url) {
    const std::string host = lower(url.host());
    std::size_t from = 0;
    while (from <= list.size()) {
        auto to = list.find(',', from);
        if (to == std::string_view::npos) to = list.size();
        const std::string item = lower(trim(list.substr(from, to - from)));
        from = to + 1;
        if (item.empty()) continue;
        if (item == "*") return true;
        std::string name;
        int port = 0;
        // An unbracketed entry with more than one colon, such as "::1", is an IPv6 literal without
        // a port; splitting it at a colon would cut the address.
        const bool bareV6 = item.front() != '[' && std::count(item.begin(), item.end(), ':') > 1;
        if (bareV6) {
            name = item;
        } else if (!splitHostPort(item, -1, name, port)) {
            name = item;
            port = 0;
        }
        if (!bareV6 && item.find(':') == std::string::npos) port = 0;
        // An entry such as "proxy.local:8080" matches only URLs whose effective port is 8080.
        if (port != 0 && port != url.effectivePort()) continue;
        // ".example.com" is treated as "example.com", which matches the domain itself and its
        // subdomains.
        if (!name.empty() && name.front() == '.') name.erase(0, 1);
        if (name.empty()) continue;
        if (isIpLiteral(name) || isIpLiteral(host)) {
            if (name == host) return true;
            continue;
        }
        if (host == name || (host.size() > name.size() && host.compare(host.size() - name.size(), name.size(), name) == 0 &&
                             host[host.size() - name.size() - 1] == '.'))
            return true;
    }
    return false;
}

std::optional<std::vector<HttpProxyChoice>> EnvironmentProxiesForURL(const Url& url, const EnvironmentReader& reader) {
    // Reads through the caller's reader when one is given, else getenv. An unset variable reads as
    // an empty string.
    const auto env = [&](const char* name) -> std::string {
        const char* v = reader ? reader(name) : std::getenv(name);
        return v ? std::string(v) : std::string();
    };
    std::string value;
    // A URL with any scheme other than http or https finds only all_proxy or ALL_PROXY below.
    if (url.scheme() == "http") value = env("http_proxy");
    else if (url.scheme() == "https") value = !env("https_proxy").empty() ? env("https_proxy") : env("HTTPS_PROXY");
    // The fallback applies when the per-scheme value is empty or holds only white space.
    if (trim(value).empty()) value = !env("all_proxy").empty() ? env("all_proxy") : env("ALL_PROXY");
    if (trim(value).empty()) return std::vector<HttpProxyChoice>{};
    const std::string noProxy = !env("no_proxy").empty() ? env("no_proxy") : env("NO_PROXY");
    // The setting is parsed before no_proxy is consulted, so a bad setting gives nothing at all
    // even for a host no_proxy would have excluded.
    auto choice = parseProxySetting(value);
    if (!choice) return std::nullopt;
    if (NoProxyMatches(noProxy, url)) return std::vector<HttpProxyChoice>{};
    return std::vector<HttpProxyChoice>{*choice};
}

HttpProxyChoice ParsePacResult(std::string_view result) {
    // Only the entry before the first ';' counts: "PROXY a:8080; DIRECT" gives HTTP a:8080. The
    // keyword is upper-cased, so "proxy" is read the same way.
    auto first = trim(result.substr(0, result.find(';')));
    const auto space = first.find_first_of(" \t");
    const std::string keyword = [&] {
        std::string k(first.substr(0, space));
        for (char& c : k) c = char(std::toupper(static_cast<unsigned char>(c)));
        return k;
    }();
    HttpProxyChoice choice;
    // A lone word such as "DIRECT" leaves the type empty.
    if (space == std::string_view::npos) return choice;  // DIRECT, or nothing we know
    const auto where = trim(first.substr(space));
    if (keyword == "PROXY") choice.type = "HTTP";
    else if (keyword == "SOCKS" || keyword == "SOCKS5") choice.type = "SOCKS";
    else return {};
    // When the answer leaves out the port, it defaults to 80 for PROXY and to 1080 for SOCKS and
    // SOCKS5.
    if (!splitHostPort(where, choice.type == "HTTP" ? 80 : 1080, choice.host, choice.port)) return {};
    return choice;
}

std::string DecodePacText(std::string_view bytes) {
    // Bytes that are not valid UTF-8 are decoded as Latin 1 instead. If that decoding also gives
    // nothing, the result is an empty string.
    if (auto utf8 = DecodeToUtf8(bytes, HttpUTF8StringEncoding)) return *utf8;
    return DecodeToUtf8(bytes, HttpISOLatin1StringEncoding).value_or(std::string());
}

double PacTimeOutSeconds(double requestTimeOutSeconds) {
    // A request time-out of 30 gives 30 seconds; 0 or a negative time-out gives
    // kPacDefaultTimeOutSeconds.
    return requestTimeOutSeconds > 0 ? requestTimeOutSeconds : kPacDefaultTimeOutSeconds;
}

std::optional<std::string> EvaluatePacScript(const std::string& evaluator, const std::string& script, const Url& url,
                                             double timeoutSeconds) {
    // The time allowed covers the evaluator's start too.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(PacTimeOutSeconds(timeoutSeconds));
    // A socket for the script going in (writes to a gone reader fail instead of raising SIGPIPE),
    // a pipe for the answer coming out.
    int in[2], out[2];
    // With close-on-exec, the original descriptors do not reach the evaluator. Only the copies the
    // file actions place on 0 and 1 survive the exec, because dup2 clears the flag.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) return std::nullopt;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads the script from its end of the socket pair as standard input.
    posix_spawn_file_actions_adddup2(&actions, in[1], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The evaluator's error output is discarded.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {evaluator.c_str(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, evaluator.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[1]);
    ::close(out[1]);
    // Both child ends were closed above. Once the child exits, reading out[0] returns end of file,
    // and writes to in[0] fail.
    if (rc != 0) {
        ::close(in[0]);
        ::close(out[0]);
        return std::nullopt;
    }
    ::fcntl(in[0], F_SETFL, O_NONBLOCK);
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    // Sent as the URL on the first line, its host on the second, then the script.
    const std::string input = url.str() + "\n" + url.host() + "\n" + script;
    std::size_t sent = 0;
    std::string answer;
    bool ended = false;
    int inFd = in[0];
    while (!ended) {
        const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd fds[2] = {{out[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
        // The wait is rounded up by one millisecond so it does not turn into a busy loop near
        // zero. Once the input is finished and closed, only the output is polled.
        const int n = ::poll(fds, inFd >= 0 ? 2 : 1, int(left * 1000) + 1);
        if (n < 0 && errno != EINTR) break;
        // POLLERR and POLLHUP also lead to a send, so a reader that has gone shows up as a send
        // error that ends the input.
        if (inFd >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t w = ::send(inFd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
            if (w > 0) sent += std::size_t(w);
            // On a hard error the input is counted as fully sent, which closes it.
            if (w < 0 && errno != EAGAIN && errno != EINTR) sent = input.size();
            if (sent == input.size()) {
                ::close(inFd);
                inFd = -1;
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[4096];
            const ssize_t r = ::read(out[0], buffer, sizeof buffer);
            if (r > 0) answer.append(buffer, std::size_t(r));
            else if (r == 0 || (errno != EAGAIN && errno != EINTR)) ended = true;
            // An answer over 64 KiB ends the loop with ended false, so the child is killed and the
            // result is nothing.
            if (answer.size() > 65536) break;
        }
    }
    if (inFd >= 0) ::close(inFd);
    ::close(out[0]);
    int status = 0;
    // The child is killed only when its output never reached end of file. It is reaped in either
    // case, with the wait retried on EINTR.
    if (!ended) ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Success needs end of file, a normal exit and exit status 0.
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return std::string(trim(answer));
}
