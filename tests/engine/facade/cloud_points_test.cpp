/*
 * Checks the cloud point request's per-call key, its MD5 signature and the query string built from
 * both, then the parsing of the service address setting into a host and port.
 */
#include "engine/facade/cloud_points.h"

#include "engine/md5.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

// Each GetAppKey call gives a new key: 'p' followed by 32 lower-case hex digits, 33 characters in
// all. The signature is the MD5 hex of a fixed prefix joined to that key, so two keys always give
// two signatures.
TEST(CloudPointsTest, EveryCallHasItsOwnKeyAndTheSignatureCoversThatKey) {
    const std::string a = GetAppKey(), b = GetAppKey();
    EXPECT_NE(a, b);
    for (const std::string& key : {a, b}) {
        ASSERT_EQ(key.size(), 33u);
        EXPECT_EQ(key[0], 'p');
        for (char c : key.substr(1)) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(c));
        EXPECT_EQ(CloudAppSig(key), MD5Hex("tov_gleam_keeper&appkey=" + key));
        EXPECT_EQ(CloudQuery(key), "corekey/?appkey=" + key + "&appsig=" + CloudAppSig(key));
    }
    EXPECT_NE(CloudAppSig(a), CloudAppSig(b));
}

// Accepted forms are a host, host:port, or a bracketed IPv6 host with a port. The host is
// lower-cased and the port defaults to 80. Ports outside 1..65535, empty parts, trailing
// characters, a scheme, user info or a path are all refused.
TEST(CloudPointsTest, ServiceAddressIsAHostWithAnOptionalPort) {
    struct Case {
        const char* setting;
        bool ok;
        const char* host;
        int port;
    } cases[] = {
        {"points.example.com", true, "points.example.com", 80},
        {"127.0.0.1:8080", true, "127.0.0.1", 8080},
        {"[::1]:8080", true, "::1", 8080},
        {"Points.Example.com:81", true, "points.example.com", 81},
        {"[::1", false, "", 0},
        {"user@host", false, "", 0},
        {"", false, "", 0},
        {":80", false, "", 0},
        {"host:", false, "", 0},
        {"host:0", false, "", 0},
        {"host:65536", false, "", 0},
        {"host:80x", false, "", 0},
        {"http://host", false, "", 0},
        {"host/path", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        const auto service = ParsePointServiceHost(c.setting);
        // The outcome must match before the host and port are read, so a wrong parse stops the
        // case there.
        ASSERT_EQ(service.has_value(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(service->host, c.host);
        EXPECT_EQ(service->port, c.port);
    }
}

}  // namespace
