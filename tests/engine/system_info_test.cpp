/*
 * Checks the engine's system helpers against fixed inputs. It covers default-route detection on
 * route-table text in the layouts of Linux's /proc/net/route and /proc/net/ipv6_route, the shape
 * and uniqueness of generated UUIDs, and the language tag chosen from the locale environment
 * variables.
 */
#include "engine/system_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace {

// Column header line of the IPv4 table; each case's rows are appended after it, as in the kernel
// file.
constexpr const char* kHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(Network, DefaultRouteIPv4) {
    struct Case {
        const char* rows;
        MInt32 alive;
    } cases[] = {
        {"eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n", 1},
        // Only the local network: no default route.
        {"eth0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n", 0},
        // A default route that is down.
        {"eth0\t00000000\t0100A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n", 0},
        {"", 0},
        {"garbage without columns\n", 0},
    };
    // Only a row with destination 00000000 and the up flag bit set counts. A local-network row, a
    // down route, empty rows or rows without columns all give 0.
    for (const Case& c : cases) EXPECT_EQ(HasDefaultRouteIPv4(std::string(kHeader) + c.rows), c.alive) << c.rows;
    // Input without even the header also gives 0.
    EXPECT_EQ(HasDefaultRouteIPv4(""), 0);
}

TEST(Network, DefaultRouteIPv6) {
    // Thirty-two zero hex digits make the all-zero IPv6 address, used here as the destination and
    // source of a default route.
    const std::string zero(32, '0');
    EXPECT_EQ(HasDefaultRouteIPv6(zero + " 00 " + zero + " 00 fe800000000000000000000000000001 00000400 00000001 "
                                             "00000000 00000003 eth0\n"),
              1);
    // The kernel's unreachable default on the loopback device does not count.
    EXPECT_EQ(HasDefaultRouteIPv6(zero + " 00 " + zero + " 00 " + zero + " ffffffff 00000001 00000000 00200200 lo\n"),
              0);
    // A network that is not the default route.
    EXPECT_EQ(HasDefaultRouteIPv6("fe800000000000000000000000000000 40 " + zero + " 00 " + zero +
                                  " 00000100 00000001 00000000 00000001 eth0\n"),
              0);
}

TEST(Identifiers, FreshUuids) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string id = GetIID();
        ASSERT_EQ(id.size(), 36u);
        // Canonical 8-4-4-4-12 layout with dashes at 8, 13, 18 and 23; the version digit at 14
        // must be 4, which marks a random UUID.
        for (int dash : {8, 13, 18, 23}) EXPECT_EQ(id[dash], '-') << id;
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_TRUE(seen.insert(id).second) << id;
    }
    char16_t buf[37];
    // The sentinel past the 36 characters shows that CreateGUID writes exactly 36 code units.
    buf[36] = u'#';
    CreateGUID(buf);
    EXPECT_EQ(buf[8], u'-');
    EXPECT_EQ(buf[36], u'#');  // no terminator written
}

TEST(Identifiers, Language) {
    struct Case {
        const char* language;
        const char* lang;
        const char* expect;
    } cases[] = {
        {"", "de_DE.UTF-8", "de-DE"}, {"fr:en", "de_DE.UTF-8", "fr"},       {"", "C", "en"},
        {"", "zh_CN.UTF-8", "zh-Hans"}, {"", "pt_BR@euro", "pt-BR"},
    };
    for (const Case& c : cases) {
        setenv("LANGUAGE", c.language, 1);
        // LC_ALL and LC_MESSAGES are cleared so that only LANGUAGE and LANG decide. A non-empty
        // LANGUAGE wins with its first entry; an empty one falls back to LANG, which drops the
        // codeset or @modifier, maps C to en and zh_CN to zh-Hans.
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        setenv("LANG", c.lang, 1);
        EXPECT_EQ(GetCurrentLanguage(), c.expect) << c.language << " / " << c.lang;
    }
}

}  // namespace
