/*
 * Tests the client's NTLM support in layers: first the pure message functions (UTF-16 conversion,
 * the NTOWFv2 key, the negotiate layout, challenge parsing), then an in-process NtlmChecker whose
 * verdicts curl confirms, then the client against that checker as a server and as a proxy, and
 * last against squid with its NTLM helper. Each networked case clears the shared session and
 * builds a fresh checker and server, so stored credentials and counts never leak between cases.
 * The assertions pin the three-leg handshake by counting requests, connections, retries and the
 * identities the checker decoded.
 */
#include "http/http_authentication.h"
#include "http/http_ntlm.h"
#include "http/http_request.h"

#include "http/http_test_server.h"
#include "http/http_test_support.h"
#include "http/ntlm_server.h"
#include "http/proxy_servers.h"
#include "http/test_certificates.h"
#include "platform/base64.h"
#include "platform/digest.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace lumelle::test {
namespace {

// Small helpers: errorCode maps "no error" to 0 so tables can list success as 0, and describe
// gathers an error's description and reason for failure messages.
HttpRequestPtr requestFor(const std::string& url) { return HttpRequest::requestWithURL(*Url::parse(url)); }
int errorCode(const HttpRequestPtr& r) { return r->error() ? r->error()->code : 0; }
std::string describe(const HttpRequestPtr& r) {
    return r->error() ? r->error()->description + " / " + r->error()->failureReason : std::string("no error");
}

// Hex of a string's bytes, used to show byte output and to label traces whose text may not print.
std::string hexOf(const std::string& bytes) {
    return digest::hex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// The body echoes the request target, so "/n" yields "welcome /n" and a test can tell which path
// was answered.
NtlmChecker::Body welcome() {
    return [](const RecordedRequest& q) { return "welcome " + q.target; };
}

// The accounts the checker knows.
const std::vector<NtlmAccount> kAccounts = {
    {"ann", "EXAMPLE", "s3cret"},
    {"bob", "", "hunter2"},
    {"DOM\\carl", "", "pw"},  // a user name that itself holds a backslash, in no domain
    {"dora", "OFFICE", "pässwörd"},
};

// ---- The messages

TEST(HttpNtlmMessages, NtOwfV2MatchesTheProtocolsExample) {
    // The worked example of the NTLM documentation: user "User", domain "Domain", password
    // "Password".
    std::string why;
    // The arguments go user, password, domain; why receives the reason when no key is made.
    const auto key = ntlm::NtOwfV2({"User", "Password", "Domain"}, why);
    ASSERT_TRUE(key) << why;
    EXPECT_EQ(digest::hex(*key), "0c868a403bfd7a93a3001ef22ef02e3f");
}

TEST(HttpNtlmMessages, Utf16AndUpperCase) {
    struct Case {
        const char* text;
        bool upper;
        std::optional<std::string> want;  // hex
    };
    const Case cases[] = {
        {"Ab", false, "41006200"},
        {"Ab", true, "41004200"},
        {"é", true, "c900"},               // Latin small e acute upper-cases beyond ASCII
        {"\xf0\x9f\x98\x80", false, "3dd800de"},  // a surrogate pair
        {"", false, ""},
        {"\xc3", false, std::nullopt},     // cut short
        {"\xc0\xaf", false, std::nullopt},  // overlong
        {"\xed\xa0\x80", false, std::nullopt},  // a surrogate written in UTF-8
        {"\xf4\x90\x80\x80", false, std::nullopt},  // past U+10FFFF
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hexOf(c.text));
        // Utf16Le yields nullopt for text that is not valid UTF-8; with upper set it upper-cases
        // before encoding, so "Ab" gives 41 00 42 00.
        const auto got = ntlm::Utf16Le(c.text, c.upper);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_EQ(hexOf(*got), *c.want);
        }
    }
}

TEST(HttpNtlmMessages, NegotiateMessageLayout) {
    // The message is 32 bytes: the signature with its NUL, the type at offset 8 and the flags as a
    // little-endian word at offsets 12 to 15.
    const std::string m = ntlm::NegotiateMessage();
    ASSERT_EQ(m.size(), 32u);
    EXPECT_EQ(m.substr(0, 8), std::string("NTLMSSP\0", 8));
    EXPECT_EQ(m[8], 1);
    // The top byte is widened to 32 bits before the shift by 24, so it is not shifted as a signed
    // int.
    const std::uint32_t flags = std::uint8_t(m[12]) | std::uint8_t(m[13]) << 8 | std::uint8_t(m[14]) << 16 | std::uint32_t(std::uint8_t(m[15])) << 24;
    EXPECT_TRUE(flags & ntlm::kNegotiateNtlm);
    EXPECT_TRUE(flags & ntlm::kNegotiateUnicode);
}

// A challenge message: 48 bytes of header and `payload` after it, the buffers as given.
std::string challengeBytes(std::uint16_t nameLength, std::uint32_t nameOffset, std::uint16_t infoLength, std::uint32_t infoOffset,
                           const std::string& payload, std::uint32_t type = 2) {
    // Header layout, traced by offset: signature 0-7, type 8, target name length, max length and
    // offset 12-19, flags 20, server challenge 24-31 (bytes 1 through 8), eight zero bytes 32-39,
    // target info fields 40-47, so the payload starts at 48.
    std::string m("NTLMSSP\0", 8);
    // Each helper appends low byte first; le32 writes its low 16 bits, then its high 16 bits.
    const auto le16 = [&m](std::uint16_t v) { m += char(v & 0xff), m += char(v >> 8); };
    const auto le32 = [&](std::uint32_t v) { le16(std::uint16_t(v)), le16(std::uint16_t(v >> 16)); };
    le32(type);
    le16(nameLength), le16(nameLength), le32(nameOffset);
    le32(0x00800201);
    m += "\x01\x02\x03\x04\x05\x06\x07\x08";
    m.append(8, '\0');
    le16(infoLength), le16(infoLength), le32(infoOffset);
    return m + payload;
}

TEST(HttpNtlmMessages, ChallengeParsingTable) {
    // A 16-byte target-info block that the table expects to parse into a timestamp.
    const std::string timestamp("\x07\x00\x08\x00\x01\x02\x03\x04\x05\x06\x07\x08\x00\x00\x00\x00", 16);
    struct Case {
        const char* name;
        std::string bytes;
        bool parses;
        bool hasTimestamp;
    };
    // The first 32 bytes, without target info fields, still parse, while 31 bytes are refused; a
    // target name out of bounds is left out, but target info out of bounds or one of its entries
    // overrunning it rejects the whole message.
    const Case cases[] = {
        {"with a timestamp", challengeBytes(0, 48, 16, 48, timestamp), true, true},
        {"no target info", challengeBytes(0, 48, 0, 0, ""), true, false},
        {"the short form (32 bytes)", challengeBytes(0, 32, 0, 0, "").substr(0, 32), true, false},
        {"too short", challengeBytes(0, 48, 0, 0, "").substr(0, 31), false, false},
        {"not a challenge", challengeBytes(0, 48, 0, 0, "", 3), false, false},
        {"bad signature", "NTLMSSQ" + challengeBytes(0, 48, 0, 0, "").substr(7), false, false},
        {"target name past the end (left out)", challengeBytes(10, 0xaaaaaaae, 0, 0, "abc"), true, false},
        {"target info offset past the end", challengeBytes(0, 48, 4, 0xffffffff, ""), false, false},
        {"an AV pair longer than the info", challengeBytes(0, 48, 4, 48, std::string("\x07\x00\x40\x00", 4)), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = ntlm::ParseChallenge(c.bytes);
        ASSERT_EQ(parsed.has_value(), c.parses);
        if (!parsed) continue;
        EXPECT_EQ(parsed->timestamp.has_value(), c.hasTimestamp);
        // These are the first and last of the eight bytes challengeBytes writes at offset 24.
        EXPECT_EQ(parsed->serverChallenge[0], 1);
        EXPECT_EQ(parsed->serverChallenge[7], 8);
    }
}

// ---- The checker server, proved by curl

class HttpNtlmTest : public MainLoopTest {
protected:
    void SetUp() override {
        MainLoopTest::SetUp();
        // Clearing the session keeps credentials stored by an earlier test from answering this
        // one's challenges.
        HttpRequest::clearSession();
    }
};

// curl's status code for `url` with --ntlm and `user:password` (empty on failure to run).
std::string curlStatus(const std::string& url, const std::string& account, bool proxy = false) {
    // -w prints only the status code; --proxy-ntlm with --proxy-user authenticates to a proxy
    // instead of the server. The account sits in single quotes, so its backslash reaches curl
    // unchanged.
    const std::string command = "curl -s -o /dev/null -w '%{http_code}' --max-time 20 " +
                                std::string(proxy ? "--proxy-ntlm --proxy-user '" : "--ntlm -u '") + account + "' " + url + " 2>/dev/null";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return {};
    char buffer[64] = {};
    // At most 63 bytes are read, which is plenty for a three-digit status.
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, p);
    ::pclose(p);
    return std::string(buffer, n);
}

TEST_F(HttpNtlmTest, CurlProvesTheCheckerRight) {
    // curl lists NTLM among its features only when built with it; without it the table cannot be
    // checked.
    if (std::system("curl --version 2>/dev/null | grep -q NTLM") != 0) GTEST_SKIP() << "curl without NTLM";
    NtlmChecker checker(kAccounts, welcome());
    HttpTestServer server(checker.handler());
    struct Case {
        const char* account;
        const char* status;
    };
    const Case cases[] = {
        {"EXAMPLE\\ann:s3cret", "200"},
        {"example\\ANN:s3cret", "200"},  // user and domain match without regard to case
        {"EXAMPLE\\ann:S3cret", "401"},
        {"OTHER\\ann:s3cret", "401"},
        {"bob:hunter2", "200"},
        {"bob:hunter3", "401"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        EXPECT_EQ(curlStatus(server.url("/c"), c.account), c.status);
    }
    // Three accepted handshakes match the three "200" rows; the refusals add none.
    EXPECT_EQ(checker.counts().accepted, 3);
    EXPECT_EQ(checker.counts().wrongConnection, 0);
}

// ---- Lumelle against the checker

TEST_F(HttpNtlmTest, ClientAuthenticatesWithUserDomainAndPassword) {
    struct Case {
        const char* name;
        const char *user, *domain, *password;
        bool accepted;
        const char* identity;  // what the checker decoded
    };
    const Case cases[] = {
        {"domain set", "ann", "EXAMPLE", "s3cret", true, "EXAMPLE\\ann"},
        {"backslash form", "EXAMPLE\\ann", "", "s3cret", true, "EXAMPLE\\ann"},
        {"no domain anywhere", "bob", "", "hunter2", true, "\\bob"},
        {"a set domain wins over the backslash", "DOM\\carl", "X", "pw", false, "X\\DOM\\carl"},
        {"two backslashes do not split", "a\\b\\c", "", "pw", false, "\\a\\b\\c"},
        {"text beyond ASCII", "dora", "OFFICE", "pässwörd", true, "OFFICE\\dora"},
        {"wrong password", "ann", "EXAMPLE", "S3cret", false, "EXAMPLE\\ann"},
        {"wrong domain", "ann", "ELSEWHERE", "s3cret", false, "ELSEWHERE\\ann"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh session, checker and server per case keep counts and stored credentials at zero.
        HttpRequest::clearSession();
        NtlmChecker checker(kAccounts, welcome());
        HttpTestServer server(checker.handler());
        auto r = requestFor(server.url("/n"));
        r->setUsername(c.user);
        r->setDomain(c.domain);
        r->setPassword(c.password);
        r->startSynchronous();
        const auto counts = checker.counts();
        // Each case, refused or not, carries exactly one authenticate message that the checker
        // decoded.
        ASSERT_EQ(checker.identities().size(), 1u);
        EXPECT_EQ(checker.identities()[0], c.identity);
        EXPECT_EQ(counts.wrongConnection, 0);
        if (c.accepted) {
            ASSERT_EQ(r->error(), nullptr) << describe(r);
            EXPECT_EQ(r->responseData(), "welcome /n");
            EXPECT_EQ(r->authenticationScheme(), "NTLM");
            // Challenge, negotiate and authenticate on one connection.
            EXPECT_EQ(server.connectionCount(), 1);
            // Two retries: the negotiate leg and the authenticate leg, after the plain first
            // request.
            EXPECT_EQ(r->authenticationRetryCount(), 2);
        } else {
            // A refusal ends with the authentication error after two applications.
            EXPECT_EQ(errorCode(r), HttpAuthenticationErrorType) << describe(r);
            EXPECT_EQ(r->authenticationRetryCount(), 2);
            // Three requests: the plain one, the negotiate and the authenticate, after which the
            // client stops.
            EXPECT_EQ(server.requestCount(), 3u);
        }
    }
}

// Each row fixes the error code, a text the failure reason must contain, and how many requests and
// retries it takes; "Negotiate" alone, for example, ends after one request with no retry.
TEST_F(HttpNtlmTest, EdgeCases) {
    struct Case {
        const char* name;
        NtlmChecker::Options options;
        std::string challenge;  // offered on the first 401
        int code;
        const char* reasonHas;
        std::size_t requests;
        int retries;
    };
    const Case cases[] = {
        // At most two applications of the same credentials, then the authentication error.
        {"challenged for ever", {.challengeForever = true}, "NTLM", HttpAuthenticationErrorType, "", 3, 2},
        // The third message must follow on the challenge's connection.
        {"connection closed after the challenge", {.closeAfterChallenge = true}, "NTLM", HttpAuthenticationErrorType, "not accepted", 3, 2},
        {"challenge that does not parse (\"NTLMSSP\" alone)", {.challengeOverride = "TlRMTVNTUA=="}, "NTLM", HttpAuthenticationErrorType,
         "does not parse", 2, 1},
        {"challenge that is not Base64", {.challengeOverride = "abc"}, "NTLM", HttpAuthenticationErrorType, "does not parse", 2, 1},
        {"Negotiate offered first", {}, "Negotiate, NTLM", 0, "", 3, 2},
        {"Negotiate alone stays refused", {}, "Negotiate", HttpAuthenticationErrorType, "Negotiate", 1, 0},
        {"NTLM beside Basic is chosen", {}, "Basic realm=\"b\", NTLM", 0, "", 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest::clearSession();
        NtlmChecker checker(kAccounts, c.options, welcome());
        auto inner = checker.handler();
        // The wrapper answers any request without Authorization with a 401 offering c.challenge,
        // so the row picks the first offer; later legs go to the checker.
        HttpTestServer server([&](const RecordedRequest& q, HttpTestConnection& conn) {
            if (!q.hasHeader("Authorization")) {
                conn.write(Answer(401, "Unauthorized", {{"WWW-Authenticate", c.challenge}}, "who?"));
                return;
            }
            inner(q, conn);
        });
        auto r = requestFor(server.url("/e"));
        r->setUsername("EXAMPLE\\ann");
        r->setPassword("s3cret");
        r->startSynchronous();
        EXPECT_EQ(errorCode(r), c.code) << describe(r);
        if (c.code != 0) {
            // Rows with an empty reasonHas always match here, so for them only the code is
            // checked.
            EXPECT_NE(r->error()->failureReason.find(c.reasonHas), std::string::npos) << r->error()->failureReason;
        }
        EXPECT_EQ(server.requestCount(), c.requests);
        EXPECT_EQ(r->authenticationRetryCount(), c.retries);
    }
}

TEST_F(HttpNtlmTest, BodyRidesEachLegOnTheHandshakesConnection) {
    // The body echoes method and payload, so "POST photo=1" shows the data came with the accepted
    // leg.
    NtlmChecker checker(kAccounts, [](const RecordedRequest& q) { return q.method + " " + q.body; });
    HttpTestServer server(checker.handler());
    auto r = requestFor(server.url("/post"));
    r->setUsername("EXAMPLE\\ann");
    r->setPassword("s3cret");
    r->appendPostData("photo=1");
    r->startSynchronous();
    ASSERT_EQ(r->error(), nullptr) << describe(r);
    EXPECT_EQ(r->responseData(), "POST photo=1");
    EXPECT_EQ(checker.counts().wrongConnection, 0);
    // The first answer's connection may close (a body asks for none kept); the handshake's stays.
    EXPECT_LE(server.connectionCount(), 2);
}

TEST_F(HttpNtlmTest, PasswordThatIsNotUtf8CannotBeApplied) {
    NtlmChecker checker(kAccounts, welcome());
    HttpTestServer server(checker.handler());
    auto r = requestFor(server.url("/u"));
    r->setUsername("EXAMPLE\\ann");
    // "\xff" is not valid UTF-8, so the password cannot be converted to UTF-16.
    r->setPassword("s3cr\xff");
    r->startSynchronous();
    EXPECT_EQ(errorCode(r), HttpInternalErrorWhileApplyingCredentialsType) << describe(r);
    // The failure comes before any authenticate message is sent.
    EXPECT_EQ(checker.counts().authenticates, 0);
}

TEST_F(HttpNtlmTest, ServerWithoutItsTimestampGetsTheLmAnswer) {
    // The checker's challenge carries no timestamp, yet the client must still be accepted, exactly
    // once.
    NtlmChecker checker(kAccounts, {.sendTimestamp = false}, welcome());
    HttpTestServer server(checker.handler());
    auto r = requestFor(server.url("/t"));
    r->setUsername("ann");
    r->setDomain("EXAMPLE");
    r->setPassword("s3cret");
    r->startSynchronous();
    ASSERT_EQ(r->error(), nullptr) << describe(r);
    EXPECT_EQ(checker.counts().accepted, 1);
}

TEST_F(HttpNtlmTest, SessionCredentialsServeTheNextRequestWithItsOwnHandshake) {
    NtlmChecker checker(kAccounts, welcome());
    HttpTestServer server(checker.handler());
    auto first = requestFor(server.url("/1"));
    first->setUsername("EXAMPLE\\ann");
    first->setPassword("s3cret");
    first->startSynchronous();
    ASSERT_EQ(first->error(), nullptr) << describe(first);
    // No credentials of its own: the session's, through a fresh handshake.
    auto second = requestFor(server.url("/2"));
    second->startSynchronous();
    ASSERT_EQ(second->error(), nullptr) << describe(second);
    EXPECT_EQ(second->responseData(), "welcome /2");
    EXPECT_EQ(checker.counts().accepted, 2);
    EXPECT_EQ(checker.counts().negotiates, 2);
}

// Suites whose names end in DeathTest are run by googletest before the others.
class HttpNtlmDeathTest : public HttpNtlmTest {};

TEST_F(HttpNtlmDeathTest, WithoutMd4TheRequestFailsNamingWhy) {
    // The threadsafe style re-runs the test binary in the child instead of only forking, which
    // suits a process with a running main loop.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process where OpenSSL looks for its providers in a folder that does not exist.
    EXPECT_EXIT(
        {
            ::setenv("OPENSSL_MODULES", "/nonexistent-lumelle-providers", 1);
            NtlmChecker checker(kAccounts, [](const RecordedRequest&) { return std::string("in"); });
            HttpTestServer server(checker.handler());
            auto r = requestFor(server.url("/m"));
            r->setUsername("EXAMPLE\\ann");
            r->setPassword("s3cret");
            r->startSynchronous();
            std::fprintf(stderr, "code %d: %s\n", errorCode(r), r->error() ? r->error()->failureReason.c_str() : "");
            std::exit(errorCode(r) == HttpAuthenticationErrorType && server.requestCount() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "code 3: .*NTLM.*legacy provider");
}

// ---- Proxies

TEST_F(HttpNtlmTest, ProxyFallsBackToTheServersCredentialsAndDomains) {
    // Credential choice for the proxy: its own user if set, otherwise the request's user; the
    // domain comes from the proxy's domain first, then the request's, when the name holds no
    // backslash.
    struct Case {
        const char* name;
        const char *user, *domain, *proxyUser, *proxyDomain;
        const char* identity;
    };
    const Case cases[] = {
        {"its own credentials", "x", "", "EXAMPLE\\ann", "", "EXAMPLE\\ann"},
        {"the server's credentials", "EXAMPLE\\ann", "", "", "", "EXAMPLE\\ann"},
        {"the request's domain when the name has no backslash", "ann", "EXAMPLE", "", "", "EXAMPLE\\ann"},
        {"the proxy's domain first", "ann", "ELSEWHERE", "", "EXAMPLE", "EXAMPLE\\ann"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest::clearSession();
        // In proxy mode the echoed target is the full URL, which shows the request went out in
        // absolute form.
        NtlmChecker checker(kAccounts, {.proxy = true}, [](const RecordedRequest& q) { return q.target + " via checker"; });
        HttpTestServer proxy(checker.handler());
        // origin.test is never contacted; the only connection goes to the proxy on 127.0.0.1.
        auto r = requestFor("http://origin.test:8080/p");
        r->setProxyHost("127.0.0.1");
        r->setProxyPort(proxy.port());
        r->setUsername(c.user);
        r->setDomain(c.domain);
        r->setPassword("s3cret");
        r->setProxyUsername(c.proxyUser);
        // A proxy password is set only when a proxy user is, so fallback rows use the request's
        // password.
        r->setProxyPassword(*c.proxyUser ? "s3cret" : "");
        r->setProxyDomain(c.proxyDomain);
        r->startSynchronous();
        ASSERT_EQ(r->error(), nullptr) << describe(r);
        EXPECT_EQ(r->responseData(), "http://origin.test:8080/p via checker");
        EXPECT_EQ(r->proxyAuthenticationScheme(), "NTLM");
        ASSERT_EQ(checker.identities().size(), 1u);
        EXPECT_EQ(checker.identities()[0], c.identity);
        // All three legs on one connection to the proxy.
        EXPECT_EQ(proxy.connectionCount(), 1);
    }
}

TEST_F(HttpNtlmTest, SquidAsAnNtlmProxy) {
    // The test needs both squid and its fake NTLM helper to be executable.
    if (!SquidServer::available() || ::access("/usr/lib/squid/ntlm_fake_auth", X_OK) != 0) GTEST_SKIP() << "squid or its NTLM helper missing";
    const auto& certs = TestCertificates::get();
    SquidServer squid({.auth = SquidServer::Auth::Ntlm});
    // Plain URLs are forwarded by squid, while https ones go through a CONNECT tunnel.
    for (const bool https : {false, true}) {
        SCOPED_TRACE(https ? "CONNECT" : "forward");
        HttpRequest::clearSession();
        HttpTestServer server([](const RecordedRequest& q, HttpTestConnection& c) { c.write(Answer(200, "OK", {}, "got " + q.target)); },
                              {.tls = https ? &certs.good : nullptr});
        auto r = requestFor(server.url("/s"));
        // The origin's certificate is not checked here, so only the proxy's authentication is
        // under test.
        r->setValidatesSecureCertificate(false);
        r->setProxyHost("127.0.0.1");
        r->setProxyPort(squid.port());
        r->setProxyUsername("OFFICE\\pat");
        r->setProxyPassword("pw");
        r->startSynchronous();
        ASSERT_EQ(r->error(), nullptr) << describe(r) << "\n" << squid.log();
        EXPECT_EQ(r->responseData(), "got /s");
        EXPECT_EQ(r->proxyAuthenticationScheme(), "NTLM");
        EXPECT_EQ(r->proxyAuthenticationRetryCount(), 2);
        // The proxy's credentials stop at squid; the origin server must never see them, on either
        // path.
        for (const auto& q : server.requests()) EXPECT_FALSE(q.hasHeader("Proxy-Authorization"));
    }
    // The helper's handshake as the proxy logged it: the user came through.
    EXPECT_NE(squid.log().find("pat"), std::string::npos) << squid.log();
}

}  // namespace
}  // namespace lumelle::test
