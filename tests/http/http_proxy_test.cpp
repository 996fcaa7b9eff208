/*
 * Tests how HttpRequest picks and uses proxies. Table tests call EnvironmentProxiesForURL,
 * NoProxyMatches, ParsePacResult and DecodePacText directly, with no network. HttpPacTest points
 * HttpRequest at the evaluator binary LUMELLE_PAC_EVALUATOR and writes PAC files into a
 * per-process temporary directory. It runs scripts directly or through requests, then uses
 * evaluatorChildren() to count evaluator processes left under this one. HttpProxyTest extends it
 * and, only when squid and microsocks are available, sends real requests through them: forward
 * proxying, CONNECT and SOCKS tunnels, Basic and Digest proxy authentication, refused tunnels, and
 * proxies chosen by the environment or a PAC script. ScopedEnv changes environment variables for
 * one block and restores them when destroyed.
 */
#include "http/http_proxy.h"
#include "http/http_request.h"

#include "http/http_test_server.h"
#include "http/http_test_support.h"
#include "http/proxy_servers.h"
#include "http/test_certificates.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace lumelle::test {
namespace {

namespace fs = std::filesystem;

// Url::parse's result is dereferenced unchecked, so callers must pass URLs that parse.
HttpRequestPtr requestFor(const std::string& url) { return HttpRequest::requestWithURL(*Url::parse(url)); }
// Returns 0 when there is no error, so callers can compare codes without dereferencing a null
// error.
int errorCode(const HttpRequestPtr& r) { return r->error() ? r->error()->code : 0; }

// Sets environment variables for one test and puts them back after.
class ScopedEnv {
public:
    // Only the first set of a name records its prior value, so repeated sets in one scope still
    // restore what was there before the scope.
    void set(const char* name, const char* value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            // std::nullopt records that the variable was unset, which is distinct from it being
            // set to an empty string.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        // A null value unsets the variable instead of setting it.
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    // Restores every recorded variable, putting back old values and unsetting those that had none.
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    // Maps each changed variable's name to its value before the first change.
    std::map<std::string, std::optional<std::string>> saved_;
};

// Answers every request with what it was asked and who passed it on.
HttpTestServer::Handler echo() {
    // The " via proxy" suffix shows whether the request arrived carrying a Via header, which the
    // proxy tests use to tell forwarded requests from direct ones.
    return [](const RecordedRequest& q, HttpTestConnection& c) {
        c.write(Answer(200, "OK", {}, q.method + " " + q.target + (q.hasHeader("Via") ? " via proxy" : "")));
    };
}

// ---- Settings from the environment

TEST(HttpProxySettings, EnvironmentTable) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        const char* url;
        // false means the settings were rejected (std::nullopt), which differs from an empty list
        // meaning go direct.
        bool hasList;
        const char* type;  // "" with an empty list
        const char* host;
        int port;
    };
    // Per the table, lower-case http_proxy counts but upper-case HTTP_PROXY does not. https uses
    // https_proxy or HTTPS_PROXY, never http_proxy. all_proxy serves either scheme, and socks5h
    // with no port yields port 1080. User info is dropped, and no_proxy can empty the list.
    // Unparsable entries, including bad ports, unsupported schemes and hosts with control bytes,
    // spaces or stray brackets, reject the whole setting.
    const Case cases[] = {
        {"nothing set", {}, "http://a.test/", true, "", "", 0},
        {"http_proxy", {{"http_proxy", "http://proxy.test:3128"}}, "http://a.test/", true, "HTTP", "proxy.test", 3128},
        {"upper-case HTTP_PROXY is ignored", {{"HTTP_PROXY", "http://evil.test:1"}}, "http://a.test/", true, "", "", 0},
        {"https_proxy", {{"https_proxy", "proxy.test:8080"}}, "https://a.test/", true, "HTTP", "proxy.test", 8080},
        {"HTTPS_PROXY", {{"HTTPS_PROXY", "http://p.test:81/"}}, "https://a.test/", true, "HTTP", "p.test", 81},
        {"http_proxy is not for https", {{"http_proxy", "http://p.test:81"}}, "https://a.test/", true, "", "", 0},
        {"all_proxy", {{"all_proxy", "socks5://s.test:1080"}}, "https://a.test/", true, "SOCKS", "s.test", 1080},
        {"ALL_PROXY socks5h", {{"ALL_PROXY", "socks5h://s.test"}}, "http://a.test/", true, "SOCKS", "s.test", 1080},
        {"user info dropped", {{"http_proxy", "http://u:p@p.test:9"}}, "http://a.test/", true, "HTTP", "p.test", 9},
        {"IPv6 proxy", {{"http_proxy", "http://[::1]:3128"}}, "http://a.test/", true, "HTTP", "::1", 3128},
        {"no_proxy domain", {{"http_proxy", "p.test:1"}, {"no_proxy", "example.com"}}, "http://www.example.com/", true, "", "", 0},
        {"NO_PROXY star", {{"http_proxy", "p.test:1"}, {"NO_PROXY", "*"}}, "http://a.test/", true, "", "", 0},
        {"malformed port", {{"https_proxy", "http://p.test:99999"}}, "https://a.test/", false, "", "", 0},
        {"unsupported scheme", {{"https_proxy", "https://p.test:443"}}, "https://a.test/", false, "", "", 0},
        {"garbage", {{"http_proxy", "http://p.test:1/some path"}}, "http://a.test/", false, "", "", 0},
        // Hosts that would end or split the request line or a field: refused like a bad port.
        {"CR LF in the host", {{"http_proxy", "http://evil\r\nX-Evil: 1:3128"}}, "http://a.test/", false, "", "", 0},
        {"stray bracket", {{"http_proxy", "http://p]q.test:3128"}}, "http://a.test/", false, "", "", 0},
        {"control byte", {{"https_proxy", "p\x01q.test:3128"}}, "https://a.test/", false, "", "", 0},
        {"space in brackets", {{"all_proxy", "socks5://[::1 ]:1080"}}, "http://a.test/", false, "", "", 0},
        {"delete byte", {{"http_proxy", "p\x7fq.test"}}, "http://a.test/", false, "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reads from the case's map instead of the real environment, so results do not depend on
        // the process environment.
        const auto reader = [&c](const char* name) -> const char* {
            const auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        const auto list = EnvironmentProxiesForURL(*Url::parse(c.url), reader);
        ASSERT_EQ(list.has_value(), c.hasList);
        if (!list) continue;
        // An empty type string marks cases that expect an empty list, meaning go direct.
        if (*c.type == '\0') {
            EXPECT_TRUE(list->empty());
            continue;
        }
        ASSERT_EQ(list->size(), 1u);
        EXPECT_EQ(list->front().type, c.type);
        EXPECT_EQ(list->front().host, c.host);
        EXPECT_EQ(list->front().port, c.port);
    }
}

TEST(HttpProxySettings, NoProxyMatching) {
    struct Case {
        const char* list;
        const char* url;
        bool matches;
    };
    // Per the table, entries match whole domain labels, with or without a leading dot: example.com
    // covers a.b.example.com but not badexample.com. An IP entry matches only that exact address.
    // A port in the entry must equal the URL's port. Entries are split on commas with surrounding
    // spaces ignored. An empty list matches nothing.
    const Case cases[] = {
        {"example.com", "http://example.com/", true},
        {"example.com", "http://a.b.example.com/", true},
        {".example.com", "http://example.com/", true},
        {".example.com", "http://www.example.com/", true},
        {"example.com", "http://badexample.com/", false},
        {"*", "http://anything.test/", true},
        {"other.test, example.com ", "http://x.example.com/", true},
        {"127.0.0.1", "http://127.0.0.1:8080/", true},
        {"127.0.0.1", "http://127.0.0.10/", false},
        {"0.1", "http://127.0.0.1/", false},
        {"example.com:8080", "http://example.com:8080/", true},
        {"example.com:8080", "http://example.com/", false},
        {"[::1]:81", "http://[::1]:81/", true},
        {"::1", "http://[::1]/", true},
        {"", "http://example.com/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " / " + c.url);
        EXPECT_EQ(NoProxyMatches(c.list, *Url::parse(c.url)), c.matches);
    }
}

TEST(HttpProxySettings, PacAnswers) {
    struct Case {
        const char* answer;
        const char* type;
        const char* host;
        int port;
    };
    // Per the table, only the first entry counts, so "DIRECT; PROXY ..." goes direct. Keywords
    // match regardless of case. SOCKS5 is reported as SOCKS, while HTTPS is unsupported and gives
    // an empty choice. A missing or non-numeric port, or a host with a bracket, CR LF, space or
    // control byte, also gives an empty choice.
    const Case cases[] = {
        {"PROXY p.test:3128", "HTTP", "p.test", 3128},
        {"PROXY p.test:3128; DIRECT", "HTTP", "p.test", 3128},
        {"  proxy p.test:81 ;SOCKS s:1", "HTTP", "p.test", 81},
        {"SOCKS s.test:1080", "SOCKS", "s.test", 1080},
        {"SOCKS5 s.test:9", "SOCKS", "s.test", 9},
        {"DIRECT; PROXY p.test:1", "", "", 0},
        {"HTTPS p.test:443", "", "", 0},
        {"PROXY", "", "", 0},
        {"PROXY p.test:notaport", "", "", 0},
        {"", "", "", 0},
        {"PROXY [::1]:3128", "HTTP", "::1", 3128},
        {"PROXY p]q.test:80", "", "", 0},
        {"PROXY p\r\nX-Evil: 1:80", "", "", 0},
        {"PROXY p q.test:80", "", "", 0},
        {"SOCKS [::1\x01]:1080", "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        const auto choice = ParsePacResult(c.answer);
        EXPECT_EQ(choice.type, c.type);
        EXPECT_EQ(choice.host, c.host);
        EXPECT_EQ(choice.port, c.port);
    }
    // Input that is already valid UTF-8 passes through unchanged.
    EXPECT_EQ(DecodePacText("caf\xc3\xa9"), "caf\xc3\xa9");
    EXPECT_EQ(DecodePacText("caf\xe9"), "caf\xc3\xa9");  // not UTF-8: read as Latin-1
}

// ---- Evaluating scripts

// Evaluator processes this test program started and has not reaped.
int evaluatorChildren() {
    int count = 0;
    // Scans every /proc entry, and entries that are not processes fail the getline below and are
    // skipped. Unreaped children still have a stat file, so they count too.
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::ifstream stat(e.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // The command name sits between the first '(' and the last ')', because the name itself
        // may contain parentheses or spaces.
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string comm = line.substr(open + 1, close - open - 1);
        // Skips the ") " after the name, so the next fields read are the state and then the parent
        // PID.
        std::istringstream rest(line.substr(close + 2));
        char state;
        int ppid = 0;
        rest >> state >> ppid;
        // Counts only processes named lumelle-pac whose parent is this test process.
        if (ppid == ::getpid() && comm == "lumelle-pac") ++count;
    }
    return count;
}

class HttpPacTest : public MainLoopTest {
protected:
    void SetUp() override {
        MainLoopTest::SetUp();
        HttpRequest::setPacEvaluatorPath(LUMELLE_PAC_EVALUATOR);
        // Putting the PID in the directory name keeps test processes that run at the same time
        // from sharing files.
        dir_ = fs::temp_directory_path() / ("lumelle-pac-test-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    // Removes the directory before the base class tears down.
    void TearDown() override {
        fs::remove_all(dir_);
        MainLoopTest::TearDown();
    }
    std::string writeFile(const std::string& name, const std::string& bytes) {
        // Binary mode writes the bytes unchanged, which the Latin-1 PAC case relies on.
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return "file://" + (dir_ / name).string();
    }
    fs::path dir_;
};

TEST_F(HttpPacTest, EvaluatorRunsTheStandardFunctions) {
    struct Case {
        const char* body;
        const char* url;
        std::optional<std::string> answer;
    };
    // Each body is wrapped into FindProxyForURL(url, host). A throw, a non-string result or a
    // syntax error must all give std::nullopt rather than an answer.
    const Case cases[] = {
        {"return isPlainHostName(host) ? 'DIRECT' : 'PROXY p:1';", "http://intranet/", "DIRECT"},
        {"return dnsDomainIs(host, '.example.com') ? 'PROXY p:1' : 'DIRECT';", "http://www.Example.com/", "PROXY p:1"},
        {"return shExpMatch(url, 'http://*.test/*.pac') ? 'A' : 'B';", "http://x.test/a.pac", "A"},
        {"return isInNet('10.1.2.3', '10.0.0.0', '255.0.0.0') && !isInNet('11.1.2.3', '10.0.0.0', '255.0.0.0') ? 'A' : 'B';",
         "http://x/", "A"},
        {"return String(dnsDomainLevels('a.b.c'));", "http://x/", "2"},
        {"return dnsResolve('127.0.0.1') + ' ' + (typeof myIpAddress());", "http://x/", "127.0.0.1 string"},
        {"return localHostOrDomainIs('www', 'www.example.com') ? 'A' : 'B';", "http://x/", "A"},
        {"return String(weekdayRange('SUN', 'SAT') && timeRange(0, 0, 23, 59) && dateRange('JAN', 'DEC'));", "http://x/", "true"},
        {"throw new Error('no');", "http://x/", std::nullopt},
        {"return 42;", "http://x/", std::nullopt},
        {"return 'unterminated;", "http://x/", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const std::string script = std::string("function FindProxyForURL(url, host) { ") + c.body + " }";
        // Every evaluation gets a 5-second time-out.
        EXPECT_EQ(EvaluatePacScript(LUMELLE_PAC_EVALUATOR, script, *Url::parse(c.url), 5.0), c.answer);
    }
    // Every evaluator started above must have exited and been reaped.
    EXPECT_EQ(evaluatorChildren(), 0);
}

TEST_F(HttpPacTest, ScriptThatNeverReturnsGoesDirectInTime) {
    const std::string endless = "function FindProxyForURL(u, h) { while (true) {} }";
    // The evaluator is stopped at the time-out: no answer, and no process left behind.
    const auto start = std::chrono::steady_clock::now();
    // The one-second limit must end the endless loop with no answer.
    EXPECT_EQ(EvaluatePacScript(LUMELLE_PAC_EVALUATOR, endless, *Url::parse("http://x.test/"), 1.0), std::nullopt);
    // Without the stop the evaluation would never end; the margin is for a busy machine.
    EXPECT_LT(secondsSince(start), 1.0 + 20.0);
    EXPECT_EQ(evaluatorChildren(), 0);

    // A request with that script goes direct.
    HttpTestServer server(echo());
    auto r = requestFor(server.url("/x"));
    // The same endless script is served as a file, and the request's 1-second time-out must let it
    // fall back to a direct connection.
    r->setPACurl(*Url::parse(writeFile("loop.pac", endless)));
    r->setTimeOutSeconds(1.0);
    r->startSynchronous();
    ASSERT_EQ(r->error(), nullptr) << r->error()->description;
    // No " via proxy" suffix and an empty proxyHost both show the request went direct.
    EXPECT_EQ(r->responseData(), "GET /x");
    EXPECT_TRUE(r->proxyHost().empty());
    EXPECT_EQ(evaluatorChildren(), 0);
}

// A request without a time-out (0) still runs its PAC script: the script keeps a deadline of
// its own.
TEST_F(HttpPacTest, RequestWithoutTimeOutStillGoesThroughThePacProxy) {
    // A stand-in forward proxy: it answers with the whole address it was asked for.
    HttpTestServer proxy([](const RecordedRequest& q, HttpTestConnection& c) { c.write(Answer(200, "OK", {}, "proxied " + q.target)); });
    const std::string choice = "PROXY 127.0.0.1:" + std::to_string(proxy.port());
    const std::string script = "function FindProxyForURL(u, h) { return '" + choice + "'; }";
    HttpTestServer pacServer([&script](const RecordedRequest&, HttpTestConnection& c) { c.write(Answer(200, "OK", {}, script)); });
    // A time-out of 0.0 still lets a quick script answer.
    EXPECT_EQ(EvaluatePacScript(LUMELLE_PAC_EVALUATOR, script, *Url::parse("http://origin.invalid/"), 0.0), choice);
    for (const std::string& pac : {writeFile("proxy.pac", script), pacServer.url("/proxy.pac")}) {
        SCOPED_TRACE(pac);
        // origin.invalid is never reached: the chosen proxy answers in its place.
        auto r = requestFor("http://origin.invalid/p");
        r->setPACurl(*Url::parse(pac));
        r->setTimeOutSeconds(0);
        r->startSynchronous();
        ASSERT_EQ(r->error(), nullptr) << r->error()->description;
        EXPECT_EQ(r->responseData(), "proxied http://origin.invalid/p");
        EXPECT_EQ(r->proxyHost(), "127.0.0.1");
        EXPECT_EQ(r->proxyPort(), proxy.port());
    }
    // A script that never returns is still stopped, on that deadline.
    const std::string endless = "function FindProxyForURL(u, h) { while (true) {} }";
    // Even with a 0.0 time-out, the endless script is stopped on the script's own deadline.
    EXPECT_EQ(EvaluatePacScript(LUMELLE_PAC_EVALUATOR, endless, *Url::parse("http://x.test/"), 0.0), std::nullopt);
    EXPECT_EQ(evaluatorChildren(), 0);
}

TEST_F(HttpPacTest, PacFileThatNeverEndsIsAbandoned) {
    HttpTestServer server(echo());
    const auto fifo = dir_ / "endless.pac";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A writer that sends the start of a script and never closes.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    // Writes the 25 bytes of "function FindProxyForURL(", an unfinished script.
    ASSERT_GT(::write(writer, "function FindProxyForURL(", 25), 0);
    auto r = requestFor(server.url("/y"));
    r->setPACurl(*Url::parse("file://" + fifo.string()));
    // The 0.5-second time-out bounds the PAC read; the expected outcome is a direct request.
    r->setTimeOutSeconds(0.5);
    r->startSynchronous();
    ::close(writer);
    ASSERT_EQ(r->error(), nullptr) << r->error()->description;
    EXPECT_EQ(r->responseData(), "GET /y");
}

TEST_F(HttpPacTest, OtherPacSchemesGoDirect) {
    HttpTestServer server(echo());
    auto r = requestFor(server.url("/z"));
    r->setPACurl(*Url::parse("ftp://127.0.0.1/proxy.pac"));
    r->startSynchronous();
    ASSERT_EQ(r->error(), nullptr);
    EXPECT_EQ(r->responseData(), "GET /z");
}

// ---- Against squid and microsocks

class HttpProxyTest : public HttpPacTest {
protected:
    void SetUp() override {
        // Skips before the base SetUp, so no temporary directory is made for a skipped test.
        if (!SquidServer::available() || !SocksServer::available()) GTEST_SKIP() << "squid or microsocks missing";
        HttpPacTest::SetUp();
        // Clears session state so earlier tests' state does not carry into this one.
        HttpRequest::clearSession();
    }
};

TEST_F(HttpProxyTest, ForwardProxySeesTheWholeAddress) {
    SquidServer squid({});
    HttpTestServer server(echo());
    auto r = requestFor(server.url("/f?q=1"));
    r->setProxyHost("127.0.0.1");
    r->setProxyPort(squid.port());
    r->startSynchronous();
    ASSERT_EQ(r->error(), nullptr) << r->error()->description << "\n" << squid.log();
    // squid's Via header produces the " via proxy" suffix.
    EXPECT_EQ(r->responseData(), "GET /f?q=1 via proxy");

    // What a forward proxy is sent: the whole address, and its own credentials only.
    HttpTestServer fake([](const RecordedRequest& q, HttpTestConnection& c) {
        // The body reports the target, the Host header and whether Proxy-Authorization was sent.
        c.write(Answer(200, "OK", {}, q.target + " " + q.header("Host") + (q.hasHeader("Proxy-Authorization") ? " +auth" : "")));
    });
    auto f = requestFor("http://origin.test:8080/g?x=1#frag");
    f->setProxyHost("127.0.0.1");
    f->setProxyPort(fake.port());
    f->startSynchronous();
    ASSERT_EQ(f->error(), nullptr) << f->error()->description;
    // The proxy gets the absolute URL without the fragment, and Host with its port. No "+auth"
    // appears because no proxy credentials were set.
    EXPECT_EQ(f->responseData(), "http://origin.test:8080/g?x=1 origin.test:8080");
}

TEST_F(HttpProxyTest, ProxyCredentialsAnswerTheChallenge) {
    const auto& certs = TestCertificates::get();
    struct Case {
        const char* name;
        SquidServer::Auth auth;
        const char* user;
        bool https;
    };
    const Case cases[] = {
        {"Basic, forward", SquidServer::Auth::Basic, "pat", false},
        {"Basic, CONNECT", SquidServer::Auth::Basic, "pat", true},
        {"Digest, forward", SquidServer::Auth::Digest, "dee", false},
        {"Digest, CONNECT", SquidServer::Auth::Digest, "dee", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case, so credentials or a scheme learned in the previous case cannot answer
        // this proxy's challenge.
        HttpRequest::clearSession();
        SquidServer squid({.auth = c.auth});
        // The https cases pass through a CONNECT tunnel, so squid never sees the inner request to
        // add Via; hence no suffix at the check below.
        HttpTestServer server(echo(), {.tls = c.https ? &certs.good : nullptr});
        auto r = requestFor(server.url("/secret"));
        r->setProxyHost("127.0.0.1");
        r->setProxyPort(squid.port());
        r->setProxyUsername(c.user);
        r->setProxyPassword("pw");
        r->startSynchronous();
        // On failure, prints the error, its reason, any underlying error and squid's log.
        ASSERT_EQ(r->error(), nullptr) << r->error()->description << " / " << r->error()->failureReason << " / "
                                       << (r->error()->underlying ? r->error()->underlying->domain + " " +
                                                                        std::to_string(r->error()->underlying->code) + " " +
                                                                        r->error()->underlying->description
                                                                  : std::string("no underlying error"))
                                       << "\n" << squid.log();
        EXPECT_EQ(r->responseData(), std::string("GET /secret") + (c.https ? "" : " via proxy"));
        // The scheme recorded on the request must match the one squid demanded.
        EXPECT_EQ(r->proxyAuthenticationScheme(), c.auth == SquidServer::Auth::Basic ? "Basic" : "Digest");
        // The proxy's credentials never reach the server.
        for (const auto& q : server.requests()) EXPECT_FALSE(q.hasHeader("Proxy-Authorization"));
    }
}

TEST_F(HttpProxyTest, WrongProxyPasswordFailsWithTheAuthenticationError) {
    SquidServer squid({.auth = SquidServer::Auth::Basic});
    HttpTestServer server(echo());
    auto r = requestFor(server.url("/"));
    r->setProxyHost("127.0.0.1");
    r->setProxyPort(squid.port());
    r->setProxyUsername("pat");
    r->setProxyPassword("nope");
    r->startSynchronous();
    // A rejected proxy password surfaces as the authentication error, and nothing reaches the
    // server.
    EXPECT_EQ(errorCode(r), HttpAuthenticationErrorType);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(HttpProxyTest, RefusedTunnelsFailWithTheProxysAnswer) {
    const auto& certs = TestCertificates::get();
    // squid refuses every CONNECT, and the SOCKS server demands a user and password that the
    // request never sets.
    SquidServer squid({.refuseConnect = true});
    SocksServer socksWithPassword("u", "p");
    HttpTestServer server(echo(), {.tls = &certs.good});
    struct Case {
        const char* name;
        std::string type;
        int port;
        const char* reasonHas;
    };
    const Case cases[] = {
        {"CONNECT denied", HttpProxyTypeHTTP, squid.port(), "403"},
        {"SOCKS wants a password", HttpProxyTypeSOCKS, socksWithPassword.port(), "authentication"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = requestFor(server.url("/"));
        r->setProxyHost("127.0.0.1");
        r->setProxyPort(c.port);
        r->setProxyType(c.type);
        r->startSynchronous();
        EXPECT_EQ(errorCode(r), HttpConnectionFailureErrorType);
        ASSERT_TRUE(r->error());
        // failureReason must carry the proxy's own refusal, "403" or "authentication", as the case
        // expects.
        EXPECT_NE(r->error()->failureReason.find(c.reasonHas), std::string::npos) << r->error()->failureReason;
    }
    // Neither tunnel was set up, so the server got no request in either case.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(HttpProxyTest, SocksCarriesPlainAndTlsRequests) {
    // The proxy connects to the first address it finds for "localhost": ::1 where the hosts file
    // lists that first (as Debian's own does), 127.0.0.1 elsewhere. The server listens there.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo("localhost", nullptr, &hints, &found) != 0) GTEST_SKIP() << "\"localhost\" has no address on this system";
    // The server is made to listen on the family of the first address "localhost" resolves to.
    const bool ipv6 = found->ai_family == AF_INET6;
    ::freeaddrinfo(found);
    const auto& certs = TestCertificates::get();
    SocksServer socks;
    for (bool https : {false, true}) {
        SCOPED_TRACE(https ? "https" : "http");
        HttpTestServer server(echo(), {.ipv6 = ipv6, .tls = https ? &certs.good : nullptr});
        // A name only the proxy resolves: the client never looks it up.
        const std::string url = std::string(https ? "https" : "http") + "://localhost:" + std::to_string(server.port()) + "/s";
        auto r = requestFor(url);
        r->setProxyHost("127.0.0.1");
        r->setProxyPort(socks.port());
        r->setProxyType(HttpProxyTypeSOCKS);
        r->startSynchronous();
        ASSERT_EQ(r->error(), nullptr) << r->error()->description;
        EXPECT_EQ(r->responseData(), "GET /s");
    }
}

TEST_F(HttpProxyTest, EnvironmentChoosesTheProxy) {
    SquidServer squid({});
    HttpTestServer server(echo());
    const std::string proxy = "http://127.0.0.1:" + std::to_string(squid.port());
    {
        ScopedEnv env;
        env.set("http_proxy", proxy.c_str());
        env.set("no_proxy", nullptr);
        // Both no_proxy spellings are unset, so any value in the runner's environment cannot send
        // the request direct.
        env.set("NO_PROXY", nullptr);
        auto r = requestFor(server.url("/e"));
        r->startSynchronous();
        ASSERT_EQ(r->error(), nullptr) << r->error()->description;
        EXPECT_EQ(r->responseData(), "GET /e via proxy");
        EXPECT_EQ(r->proxyPort(), squid.port());
    }
    {
        ScopedEnv env;
        // Nothing listens at port 1, so the request succeeds only if no_proxy sends it direct.
        env.set("http_proxy", "http://127.0.0.1:1");  // nothing listens there
        env.set("no_proxy", "localhost,127.0.0.1");
        auto r = requestFor(server.url("/n"));
        r->startSynchronous();
        ASSERT_EQ(r->error(), nullptr) << r->error()->description;
        EXPECT_EQ(r->responseData(), "GET /n");
    }
    {
        ScopedEnv env;
        // A non-numeric port rejects the https setting. The request then fails while being built,
        // before any connection is made.
        env.set("https_proxy", "http://127.0.0.1:notaport");
        env.set("no_proxy", nullptr);
        env.set("NO_PROXY", nullptr);
        auto r = requestFor("https://127.0.0.1:" + std::to_string(server.port()) + "/m");
        r->startSynchronous();
        EXPECT_EQ(errorCode(r), HttpInternalErrorWhileBuildingRequestType);
        ASSERT_TRUE(r->error());
        EXPECT_EQ(r->error()->description, "Unable to obtain information on proxy servers needed for request");
    }
}

TEST_F(HttpProxyTest, PacScriptsChooseTheProxy) {
    SquidServer squid({});
    HttpTestServer server(echo());
    // The script includes a non-UTF-8 byte in a comment and falls back to DIRECT after the proxy.
    const std::string script = "function FindProxyForURL(url, host) {\n  // caf\xe9\n"
                               "  if (shExpMatch(url, '*/via/*')) return 'PROXY 127.0.0.1:" + std::to_string(squid.port()) +
                               "; DIRECT';\n  return 'DIRECT';\n}\n";
    HttpTestServer pacServer([&script](const RecordedRequest&, HttpTestConnection& c) {
        c.write(Answer(200, "OK", {{"Content-Type", "application/x-ns-proxy-autoconfig"}}, script));
    });
    struct Case {
        const char* name;
        std::string pac;
        const char* path;
        bool viaProxy;
    };
    // An upper-case scheme must still be fetched over HTTP.
    const std::string upperHttp = "HTTP://127.0.0.1:" + std::to_string(pacServer.port()) + "/proxy.pac";
    const Case cases[] = {
        {"Latin-1 file", writeFile("latin1.pac", script), "/via/a", true},
        {"file, direct branch", writeFile("latin1b.pac", script), "/plain", false},
        {"over HTTP (upper case)", upperHttp, "/via/b", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = requestFor(server.url(c.path));
        r->setPACurl(*Url::parse(c.pac));
        r->startSynchronous();
        ASSERT_EQ(r->error(), nullptr) << r->error()->description;
        EXPECT_EQ(r->responseData(), std::string("GET ") + c.path + (c.viaProxy ? " via proxy" : ""));
    }
    EXPECT_EQ(evaluatorChildren(), 0);
}

TEST_F(HttpProxyTest, AsynchronousPacDownloadLeavesTheQueueLimitAsItWas) {
    SquidServer squid({});
    HttpTestServer server(echo());
    const std::string script = "function FindProxyForURL(u, h) { return 'PROXY 127.0.0.1:" + std::to_string(squid.port()) + "'; }";
    HttpTestServer pacServer([&script](const RecordedRequest& q, HttpTestConnection& c) {
        // Serves the script only for /good.pac; any other path is closed with no answer, so that
        // download fails.
        if (q.target == "/good.pac") return (void)c.write(Answer(200, "OK", {}, script));
        c.close();  // the failing download: no answer at all
    });
    // Records the shared queue's limit before any PAC download runs.
    const int limit = HttpRequest::sharedQueue()->maxConcurrentOperationCount();
    struct Case {
        const char* pac;
        const char* answer;
    };
    // A failed download makes the request go direct, so it has no " via proxy" suffix.
    const Case cases[] = {{"/good.pac", "GET /q via proxy"}, {"/broken.pac", "GET /q"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pac);
        auto delegate = std::make_shared<RecordingDelegate>();
        auto r = requestFor(server.url("/q"));
        r->setPACurl(*Url::parse(pacServer.url(c.pac)));
        r->setDelegate(delegate);
        r->startAsynchronous();
        // Waits until the delegate reports either outcome.
        ASSERT_TRUE(pumpUntil([&] { return delegate->count("finished") + delegate->count("failed") > 0; }, 15));
        ASSERT_EQ(r->error(), nullptr) << r->error()->description;
        EXPECT_EQ(r->responseData(), c.answer);
        // Whether the PAC download succeeded or failed, the shared queue's limit must end where it
        // started.
        EXPECT_EQ(HttpRequest::sharedQueue()->maxConcurrentOperationCount(), limit);
    }
}

}  // namespace
}  // namespace lumelle::test
