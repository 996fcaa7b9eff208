// Saved credentials in the desktop's keychain, across processes: each case runs the probe
// program (keychain_probe.cpp) on a private session bus of its own, with a private home folder,
// with or without gnome-keyring's Secret Service unlocked for the test.
#include "http/http_test_server.h"
#include "platform/base64.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace lumelle::test {
namespace {

constexpr const char* kProbe = LUMELLE_KEYCHAIN_PROBE;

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

// A folder of the test's own: "home" (the session's home and XDG folders), "run" (the bus's
// socket) and "out" (what the probes printed).
class KeychainSession {
public:
    KeychainSession() {
        dir_ = fs::temp_directory_path() / ("lumelle-keychain-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        fs::remove_all(dir_);
        for (const char* sub : {"home", "run", "out"}) fs::create_directories(dir_ / sub);
        fs::permissions(dir_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        // A session bus that starts no service by itself: the Secret Service is there only when
        // the test starts it.
        std::ofstream(dir_ / "bus.conf") << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                            "<busconfig><type>session</type><listen>unix:dir="
                                         << (dir_ / "run").string()
                                         << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                            "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                            "<allow own=\"*\"/></policy></busconfig>\n";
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

// A server behind Basic, realm "vault", that lets ann in with s3cret.
HttpTestServer::Handler vault() {
    return [](const RecordedRequest& q, HttpTestConnection& c) {
        if (q.header("Authorization") == "Basic " + Base64Encode("ann:s3cret")) c.write(Answer(200, "OK", {}, "opened"));
        else c.write(Answer(401, "Unauthorized", {{"WWW-Authenticate", "Basic realm=\"vault\""}}, "locked"));
    };
}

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
    // The script starts the daemon and ends it on its way out; the daemon takes its name on the bus
    // a little after it starts, and the probes wait for that.
    const int rc = session.run("printf pw | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &\n"
                               "daemon=$!\n"
                               "trap 'kill $daemon 2>/dev/null; wait $daemon 2>/dev/null' EXIT\n"
                               "i=0\n"
                               "until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                               "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do\n"
                               "  i=$((i + 1)); [ $i -lt 400 ] || exit 13; sleep 0.05\n"
                               "done\n"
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
    // Each probe applies its credentials, which asks the keychain to save them.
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

}  // namespace
}  // namespace lumelle::test
