// Saved credentials in the desktop's keychain, across processes: each case runs the probe
// program (keychain_probe.cpp) on a private session bus of its own, with a private home folder,
// with or without gnome-keyring's Secret Service unlocked for the test. One case puts a Secret
// Service that never answers (mute_secret_service.cpp) on a private bus of the test process.
#include "http/http_request.h"
#include "http/http_test_server.h"
#include "http/http_test_support.h"
#include "http/ntlm_server.h"
#include "platform/base64.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace lumelle::test {
namespace {

constexpr const char* kProbe = LUMELLE_KEYCHAIN_PROBE;
constexpr const char* kMuteService = LUMELLE_MUTE_SECRET_SERVICE;

bool have(const char* program) { return ::access(program, X_OK) == 0; }

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A session bus that starts no service by itself, listening in `socketDir`: the Secret Service is
// there only when the test starts it.
void writeBusConfig(const fs::path& config, const fs::path& socketDir) {
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir="
                          << socketDir.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
}

// A folder of the test's own: "home" (the session's home and XDG folders), "run" (the bus's
// socket) and "out" (what the probes printed).
class KeychainSession {
public:
    KeychainSession() {
        dir_ = fs::temp_directory_path() / ("lumelle-keychain-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        fs::remove_all(dir_);
        for (const char* sub : {"home", "run", "out"}) fs::create_directories(dir_ / sub);
        fs::permissions(dir_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        writeBusConfig(dir_ / "bus.conf", dir_ / "run");
    }
    ~KeychainSession() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Runs `script` (sh) on the private bus; $PROBE names the probe, $OUT the output folder.
    int run(const std::string& script) const {
        const fs::path home = dir_ / "home";
        const std::string env = "env -i PATH=/usr/bin:/bin HOME=" + quoted(home) + " XDG_DATA_HOME=" + quoted(home / "data") +
                                " XDG_CONFIG_HOME=" + quoted(home / "config") + " XDG_CACHE_HOME=" + quoted(home / "cache") +
                                " XDG_RUNTIME_DIR=" + quoted(dir_ / "run") + " PROBE=" + quoted(kProbe) + " OUT=" + quoted(dir_ / "out") +
                                " ASAN_OPTIONS=detect_leaks=1";
        const std::string command = "cd " + quoted(dir_) + " && " + env + " timeout 120 dbus-run-session --config-file=" +
                                    quoted(dir_ / "bus.conf") + " -- sh -c " + quoted(script) + " >" + quoted(dir_ / "out" / "session.log") +
                                    " 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string out(const char* name) const { return slurp(dir_ / "out" / name); }
    const fs::path& dir() const { return dir_; }
    // Every regular file under the home folder, with what it holds.
    std::vector<std::pair<fs::path, std::string>> homeFiles() const {
        std::vector<std::pair<fs::path, std::string>> files;
        for (const auto& e : fs::recursive_directory_iterator(dir_ / "home"))
            if (e.is_regular_file()) files.emplace_back(e.path(), slurp(e.path()));
        return files;
    }

private:
    fs::path dir_;
    static inline int counter_ = 0;
};

// A server behind Basic that lets ann in with s3cret; its realm's bytes go out as they stand.
HttpTestServer::Handler vault(const std::string& realm = "vault") {
    return [realm](const RecordedRequest& q, HttpTestConnection& c) {
        if (q.header("Authorization") == "Basic " + Base64Encode("ann:s3cret")) c.write(Answer(200, "OK", {}, "opened"));
        else c.write(Answer(401, "Unauthorized", {{"WWW-Authenticate", "Basic realm=\"" + realm + "\""}}, "locked"));
    };
}

// Script lines that start gnome-keyring's Secret Service, unlocked, and end it on the script's way
// out; the daemon takes its name on the bus a little after it starts, and the lines wait for that.
const std::string kStartKeyring =
    "printf pw | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &\n"
    "daemon=$!\n"
    "trap 'kill $daemon 2>/dev/null; wait $daemon 2>/dev/null' EXIT\n"
    "i=0\n"
    "until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
    "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do\n"
    "  i=$((i + 1)); [ $i -lt 400 ] || exit 13; sleep 0.05\n"
    "done\n";

class HttpKeychainTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have("/usr/bin/dbus-run-session")) GTEST_SKIP() << "dbus-run-session missing";
    }
};

TEST_F(HttpKeychainTest, CredentialsSavedByOneRequestAreFoundInAnotherProcess) {
    if (!have("/usr/bin/gnome-keyring-daemon")) GTEST_SKIP() << "gnome-keyring-daemon missing";
    HttpTestServer server(vault());
    KeychainSession session;
    const std::string url = quoted(server.url("/box"));
    const int rc = session.run(kStartKeyring +
                               "\"$PROBE\" " + url + " ann s3cret >\"$OUT/first\" 2>&1 || exit 11\n"
                               "\"$PROBE\" " + url + " >\"$OUT/second\" 2>&1 || exit 12\n");
    ASSERT_EQ(rc, 0) << session.out("session.log") << session.out("first") << session.out("second");
    EXPECT_NE(session.out("first").find("status=200 error=0"), std::string::npos) << session.out("first");
    // The second process had no credentials of its own: the keychain gave them.
    EXPECT_NE(session.out("second").find("status=200 error=0"), std::string::npos) << session.out("second");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_FALSE(requests[2].hasHeader("Authorization"));
    EXPECT_EQ(requests[3].header("Authorization"), "Basic " + Base64Encode("ann:s3cret"));
    // The keyring holds it, and not in plain text.
    const auto files = session.homeFiles();
    EXPECT_FALSE(files.empty());
    for (const auto& [path, bytes] : files) EXPECT_EQ(bytes.find("s3cret"), std::string::npos) << path;
}

TEST_F(HttpKeychainTest, WithoutSecretServiceOneLineAndNoFile) {
    HttpTestServer server(vault());
    KeychainSession session;
    const std::string url = quoted(server.url("/box"));
    // The first probe's credentials are taken, which asks the keychain to save them.
    const int rc = session.run("\"$PROBE\" " + url + " ann s3cret >\"$OUT/first\" 2>\"$OUT/first.log\" || exit 11\n"
                               "\"$PROBE\" " + url + " >\"$OUT/second\" 2>\"$OUT/second.log\"\n"
                               "exit 0\n");
    ASSERT_EQ(rc, 0) << session.out("session.log") << session.out("first") << session.out("first.log");
    EXPECT_NE(session.out("first").find("status=200 error=0"), std::string::npos) << session.out("first");
    // One line says why; nothing was kept for the next process.
    const std::string log = session.out("first.log");
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = log.find("kept for this session only", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 1u) << log;
    EXPECT_NE(log.find("org.freedesktop.secrets"), std::string::npos) << log;
    EXPECT_NE(session.out("second").find("error=3"), std::string::npos) << session.out("second");
    EXPECT_TRUE(session.homeFiles().empty());
}

// Saved by one process, refused in the next, and still there for the third: a mistyped password
// never replaces one that the server took. Also for a realm that is not UTF-8 (a Latin-1 server).
TEST_F(HttpKeychainTest, OnlyCredentialsTheServerTookAreKept) {
    if (!have("/usr/bin/gnome-keyring-daemon")) GTEST_SKIP() << "gnome-keyring-daemon missing";
    for (const std::string realm : {"vault", "caf\xe9"}) {
        SCOPED_TRACE(realm);
        HttpTestServer server(vault(realm));
        KeychainSession session;
        const std::string url = quoted(server.url("/box"));
        const int rc = session.run(kStartKeyring +
                                   "\"$PROBE\" " + url + " ann s3cret >\"$OUT/good\" 2>&1 || exit 11\n"
                                   "\"$PROBE\" " + url + " ann mistyped >\"$OUT/refused\" 2>&1\n"
                                   "\"$PROBE\" " + url + " >\"$OUT/later\" 2>&1 || exit 12\n");
        ASSERT_EQ(rc, 0) << session.out("session.log") << session.out("good") << session.out("refused") << session.out("later");
        EXPECT_NE(session.out("good").find("status=200 error=0"), std::string::npos) << session.out("good");
        EXPECT_NE(session.out("refused").find("status=401 error=3"), std::string::npos) << session.out("refused");
        EXPECT_NE(session.out("later").find("status=200 error=0"), std::string::npos) << session.out("later");
        const auto requests = server.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().header("Authorization"), "Basic " + Base64Encode("ann:s3cret"));
    }
}

// An NTLM credential comes back with the account domain it was accepted with, however the domain
// was given.
TEST_F(HttpKeychainTest, NtlmCredentialKeepsItsAccountDomain) {
    if (!have("/usr/bin/gnome-keyring-daemon")) GTEST_SKIP() << "gnome-keyring-daemon missing";
    struct Case {
        const char* name;
        const char* arguments;  // the first probe's user, password and domain
    };
    const Case cases[] = {
        {"domain before a backslash", "'EXAMPLE\\ann' s3cret"},
        {"domain set apart", "ann s3cret EXAMPLE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NtlmChecker checker({{"ann", "EXAMPLE", "s3cret"}}, [](const RecordedRequest&) { return std::string("welcome"); });
        HttpTestServer server(checker.handler());
        KeychainSession session;
        const std::string url = quoted(server.url("/n"));
        const int rc = session.run(kStartKeyring +
                                   "\"$PROBE\" " + url + " " + c.arguments + " >\"$OUT/first\" 2>&1 || exit 11\n"
                                   "\"$PROBE\" " + url + " >\"$OUT/second\" 2>&1 || exit 12\n");
        ASSERT_EQ(rc, 0) << session.out("session.log") << session.out("first") << session.out("second");
        EXPECT_NE(session.out("second").find("status=200 error=0"), std::string::npos) << session.out("second");
        EXPECT_EQ(checker.identities(), (std::vector<std::string>{"EXAMPLE\\ann", "EXAMPLE\\ann"}));
        EXPECT_EQ(checker.counts().accepted, 2);
    }
}

// Realms, users, passwords and domains come back from another process byte for byte, and realms
// that differ only past a NUL, or only in how they could be written down, stay apart.
TEST_F(HttpKeychainTest, SavedValuesComeBackByteForByte) {
    if (!have("/usr/bin/gnome-keyring-daemon")) GTEST_SKIP() << "gnome-keyring-daemon missing";
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string realm, user, password;
        std::optional<std::string> domain;
    };
    const std::vector<Case> cases = {
        {"plain text", "vault", "ann", "s3cret", std::nullopt},
        {"Latin-1 bytes", "caf\xe9", "J\xfcrgen", "gr\xfc\xdf" "e", "B\xdcRO"s},
        {"a NUL inside", "x\0y"s, "nul\0user"s, "pass\0word"s, std::nullopt},
        {"the realm cut at that NUL", "x", "plain-x", "pw", ""s},
        {"text that looks stored encoded", "\x1b" "base64:eA==", "marked", "\x1b" "base64:", "\x1b" "base64:"s},
        {"UTF-8 beyond ASCII", "R\xc3\xa9" "alm \xe2\x9c\x93", "d\xc3\xb6rte", "p\xc3\xa4ss \xe2\x9c\x93", "\xc3\x96" "FFICE"s},
        {"empty realm, spaces kept", "", " spaced ", "  two  ", std::nullopt},
        {"lone continuation byte and backslash", "\x80", "DOM\\x", "\xff\xfe", "\\"s},
    };
    const auto b64 = [](const std::string& bytes) { return quoted(Base64Encode(bytes)); };
    std::string save = "\"$PROBE\" save", find = "\"$PROBE\" find";
    for (const Case& c : cases) {
        for (const std::string& field : {b64(c.realm), b64(c.user), b64(c.password), c.domain ? b64(*c.domain) : "-"s})
            save.append(" ").append(field);
        find.append(" ").append(b64(c.realm));
    }
    KeychainSession session;
    const int rc = session.run(kStartKeyring + save + " >\"$OUT/save\" 2>&1 || exit 11\n" + find + " >\"$OUT/found\" 2>\"$OUT/find.log\" || exit 12\n");
    ASSERT_EQ(rc, 0) << session.out("session.log") << session.out("save") << session.out("find.log");
    std::istringstream found(session.out("found"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string line;
        ASSERT_TRUE(std::getline(found, line)) << session.out("find.log");
        EXPECT_EQ(line, "user=" + Base64Encode(c.user) + " password=" + Base64Encode(c.password) +
                            " domain=" + (c.domain ? Base64Encode(*c.domain) : "-"));
    }
}

// A look-up on its way keeps the keychain's answer through writes of other spaces; a newer write
// of its own space still wins over it. The probe holds the keychain until its write is made.
TEST_F(HttpKeychainTest, ALookUpGivesWayOnlyToAWriteOfItsOwnSpace) {
    if (!have("/usr/bin/gnome-keyring-daemon")) GTEST_SKIP() << "gnome-keyring-daemon missing";
    const std::string saved = "user=" + Base64Encode("ann") + " password=" + Base64Encode("s3cret") + " domain=-";
    const std::string written = "user=" + Base64Encode("ann-new") + " password=" + Base64Encode("pw-new") + " domain=-";
    struct Case {
        const char* name;
        const char* arguments;  // the write made while the look-up of "vault" waits
        std::string answer;
    };
    const Case cases[] = {
        {"another realm saved", "save keychain.test other", saved},
        {"another host's realm removed", "remove elsewhere.test vault", saved},
        {"another host's realm saved", "save Elsewhere.test vault", saved},
        {"its own space saved", "save keychain.test vault", written},
        {"its own space saved, the host in capitals", "save KEYCHAIN.test vault", written},
        {"its own space removed", "remove keychain.test vault", "none"},
    };
    const std::string keep = "\"$PROBE\" save " + quoted(Base64Encode("vault")) + " " + quoted(Base64Encode("ann")) + " " +
                             quoted(Base64Encode("s3cret")) + " - >>\"$OUT/save\" 2>&1 || exit 11\n";
    std::string script = kStartKeyring;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        script += keep + "\"$PROBE\" look-up-beside vault " + cases[i].arguments + " >\"$OUT/case" + std::to_string(i) + "\" 2>&1 || exit 12\n";
    KeychainSession session;
    const int rc = session.run(script);
    ASSERT_EQ(rc, 0) << session.out("session.log") << session.out("save");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string name = "case" + std::to_string(i);
        EXPECT_EQ(session.out(name.c_str()), cases[i].answer + "\n") << cases[i].name;
    }
}

// Two synchronous requests to two servers at once, each with a credential that an earlier process
// saved: the first server's credential taken (and kept again) does not cost the second its answer.
TEST_F(HttpKeychainTest, TwoServersAtOnceEachFindTheirCredential) {
    if (!have("/usr/bin/gnome-keyring-daemon")) GTEST_SKIP() << "gnome-keyring-daemon missing";
    HttpTestServer first(vault()), second(vault());
    KeychainSession session;
    const std::string firstUrl = quoted(first.url("/one")), secondUrl = quoted(second.url("/two"));
    const int rc = session.run(kStartKeyring +
                               "\"$PROBE\" " + firstUrl + " ann s3cret >\"$OUT/saved\" 2>&1 || exit 11\n"
                               "\"$PROBE\" " + secondUrl + " ann s3cret >>\"$OUT/saved\" 2>&1 || exit 11\n"
                               "\"$PROBE\" together vault " + firstUrl + " " + secondUrl + " >\"$OUT/together\" 2>&1 || exit 12\n");
    ASSERT_EQ(rc, 0) << session.out("session.log") << session.out("saved") << session.out("together");
    EXPECT_EQ(session.out("together"), "first: status=200 error=0\nsecond: status=200 error=0\n");
    for (const HttpTestServer* server : {&first, &second}) {
        const auto requests = server->requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().header("Authorization"), "Basic " + Base64Encode("ann:s3cret"));
    }
}

// The keychain answers a look-up while the process exits, after static objects are destroyed:
// the answer lands in a store that is still there. AddressSanitizer (in the sanitizer build) or
// valgrind (elsewhere) stops the probe at a read of freed memory.
TEST_F(HttpKeychainTest, ALookUpAnsweringDuringExitReadsNoFreedMemory) {
    if (!have("/usr/bin/gnome-keyring-daemon")) GTEST_SKIP() << "gnome-keyring-daemon missing";
#if defined(__SANITIZE_ADDRESS__)
    const std::string checked = "\"$PROBE\"";
#else
    if (!have("/usr/bin/valgrind")) GTEST_SKIP() << "valgrind missing: nothing would see a read of freed memory";
    const std::string checked = "valgrind --quiet --error-exitcode=97 \"$PROBE\"";
#endif
    const auto b64 = [](const char* text) { return quoted(Base64Encode(text)); };
    KeychainSession session;
    const int rc = session.run(kStartKeyring + "\"$PROBE\" save " + b64("kept") + " " + b64("kim") + " " + b64("k3pt") + " - " + b64("vault") +
                               " " + b64("ann") + " " + b64("s3cret") + " - >\"$OUT/save\" 2>&1 || exit 11\n" + checked +
                               " exit-during-look-up kept vault >\"$OUT/exit\" 2>\"$OUT/exit.log\" || exit 12\n");
    ASSERT_EQ(rc, 0) << session.out("session.log") << session.out("save") << session.out("exit") << session.out("exit.log");
    EXPECT_EQ(session.out("exit"), "answered during exit: user=" + Base64Encode("ann") + " password=" + Base64Encode("s3cret") + " domain=-\n");
}

// ---- A Secret Service that never answers

// A child program whose standard output the test reads; killed and reaped by the destructor.
class Child {
public:
    explicit Child(std::vector<std::string> arguments) {
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        fd_ = out[0];
    }
    ~Child() {
        stop();
        if (fd_ >= 0) ::close(fd_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // The next line of output, waiting up to `seconds` for it; nothing at the end or after that.
    std::optional<std::string> line(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            if (const auto n = pending_.find('\n'); n != std::string::npos) {
                std::string l = pending_.substr(0, n);
                pending_.erase(0, n + 1);
                return l;
            }
            const int left = int(std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count() * 1000);
            if (fd_ < 0 || left <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0) continue;
            char buffer[512];
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) return std::nullopt;
            pending_.append(buffer, std::size_t(got));
        }
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string pending_;
};

class HttpKeychainStallTest : public MainLoopTest {};

// The look-up goes to a Secret Service that takes every call and answers none, so each of its
// calls would wait out D-Bus's own limit of 25 s. Meanwhile another request finishes, cancel()
// returns and ends its request, and a request's 2 s time-out ends the wait as "nothing saved":
// each long before the stalled call could have returned. The test process's own session bus is
// the private one: nothing in the process may have used a session bus before.
TEST_F(HttpKeychainStallTest, MuteSecretServiceHoldsUpNoRequest) {
    if (!have("/usr/bin/dbus-daemon")) GTEST_SKIP() << "dbus-daemon missing";
    using Clock = std::chrono::steady_clock;
    constexpr double kBound = 12.0;  // far below a stalled call's 25 s

    const fs::path dir = fs::temp_directory_path() / ("lumelle-mute-keychain-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all, fs::perm_options::replace);
    writeBusConfig(dir / "bus.conf", dir / "run");
    Child bus({"/usr/bin/dbus-daemon", "--nofork", "--print-address=1", "--config-file=" + (dir / "bus.conf").string()});
    const auto address = bus.line(20);
    ASSERT_TRUE(address && !address->empty()) << "dbus-daemon did not start";
    setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    Child mute({kMuteService});
    ASSERT_EQ(mute.line(20), std::optional<std::string>("owned"));

    HttpTestServer proxy([](const RecordedRequest&, HttpTestConnection& c) {
        c.write(Answer(407, "Proxy Authentication Required", {{"Proxy-Authenticate", "Basic realm=\"gate\""}}, ""));
    });
    HttpTestServer origin([](const RecordedRequest&, HttpTestConnection& c) { c.write(Answer(200, "OK", {}, "direct")); });
    // When each request's report came (kept apart from the test's frame: a report may still come
    // after a failed assertion has left it).
    struct Run {
        HttpRequestPtr request;
        std::shared_ptr<std::optional<Clock::time_point>> ended = std::make_shared<std::optional<Clock::time_point>>();
    };
    const auto start = [](Run& run, const std::string& url, int proxyPort, double timeOut) {
        run.request = HttpRequest::requestWithURL(*Url::parse(url));
        if (proxyPort != 0) {
            run.request->setProxyHost("127.0.0.1");
            run.request->setProxyPort(proxyPort);
        }
        run.request->setTimeOutSeconds(timeOut);
        run.request->setCompletionBlock([ended = run.ended] { *ended = Clock::now(); });
        run.request->setFailedBlock([ended = run.ended] { *ended = Clock::now(); });
        run.request->startAsynchronous();
    };
    const auto seconds = [](Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); };

    // The first request's look-up reaches the mute service.
    Run waiting, timed, direct;
    start(waiting, "http://origin.invalid/waits", proxy.port(), 600);
    const auto dropped = mute.line(kBound);
    ASSERT_TRUE(dropped && dropped->rfind("dropped ", 0) == 0) << "the keychain was never asked";

    const auto began = Clock::now();
    start(timed, "http://origin.invalid/times-out", proxy.port(), 2);
    start(direct, origin.url("/direct"), 0, 600);
    const auto cancelling = Clock::now();
    waiting.request->cancel();
    const double cancelTook = seconds(cancelling, Clock::now());
    pumpUntil([&] { return *waiting.ended && *timed.ended && *direct.ended; }, 2 * kBound);

    EXPECT_LT(cancelTook, kBound);
    ASSERT_TRUE(direct.ended->has_value()) << "the request beside the look-up never finished";
    EXPECT_LT(seconds(began, **direct.ended), kBound);
    EXPECT_EQ(direct.request->error(), nullptr);
    EXPECT_EQ(direct.request->responseData(), "direct");
    ASSERT_TRUE(waiting.ended->has_value()) << "the cancelled request never ended";
    EXPECT_LT(seconds(cancelling, **waiting.ended), kBound);
    ASSERT_NE(waiting.request->error(), nullptr);
    EXPECT_EQ(waiting.request->error()->code, HttpRequestCancelledErrorType);
    // Nothing saved, and nobody to ask: the proxy's challenge stands unanswered.
    ASSERT_TRUE(timed.ended->has_value()) << "the time-out never fired";
    EXPECT_LT(seconds(began, **timed.ended), kBound);
    ASSERT_NE(timed.request->error(), nullptr);
    EXPECT_EQ(timed.request->error()->code, HttpAuthenticationErrorType);

    mute.stop();
    bus.stop();
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

}  // namespace
}  // namespace lumelle::test
