/*
 * Reports machine facts: whether a default route is up, a fresh unique id, and the user's
 * language. The route checks parse routing-table text passed in as a string. IsNetworkAlive only
 * supplies the two kernel files, and an unreadable file gives empty text and so 0. The language
 * comes from the first non-empty locale variable, trimmed to language and region.
 */
#include "engine/system_info.h"

#include "platform/unique_id.h"

#include "engine/app_paths.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>

namespace {

// Both route parsers test this flag bit.
constexpr unsigned kRouteUp = 0x1;  // RTF_UP

// A file that cannot be read gives an empty string, which both parsers treat as having no routes.
std::string readText(const char* path) {
    const auto bytes = Read_Memory(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

}  // namespace

MInt32 HasDefaultRouteIPv4(std::string_view table) {
    // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask ...; first line is a header.
    std::istringstream in{std::string(table)};
    std::string line;
    // Discards the header line.
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string iface, dest, gateway, flags, refcnt, use, metric, mask;
        // Lines with fewer than eight fields are skipped.
        if (!(fields >> iface >> dest >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
        // The flags are hex, so "0003" gives 3, which has the up bit set. A malformed field parses
        // as 0 and reads as down.
        const unsigned f = static_cast<unsigned>(std::strtoul(flags.c_str(), nullptr, 16));
        // An all-zero destination with an all-zero mask is a default route. The loopback interface
        // is never counted.
        if (dest == "00000000" && mask == "00000000" && (f & kRouteUp) != 0 && iface != "lo") return 1;
    }
    return 0;
}

MInt32 HasDefaultRouteIPv6(std::string_view table) {
    // Columns: dest dest_len src src_len next_hop metric refcnt use flags iface.
    std::istringstream in{std::string(table)};
    std::string line;
    // This table has no header, so every line is parsed.
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string dest, destLen, src, srcLen, hop, metric, refcnt, use, flags, iface;
        if (!(fields >> dest >> destLen >> src >> srcLen >> hop >> metric >> refcnt >> use >> flags >> iface)) continue;
        const unsigned f = static_cast<unsigned>(std::strtoul(flags.c_str(), nullptr, 16));
        constexpr unsigned kReject = 0x200;  // RTF_REJECT: the kernel's unreachable default
        // The destination is 32 zero hex digits with prefix length 00, which is the IPv6 default
        // route.
        if (dest == std::string(32, '0') && destLen == "00" && (f & kRouteUp) != 0 && (f & kReject) == 0 &&
            iface != "lo") {
            return 1;
        }
    }
    return 0;
}

MInt32 IsNetworkAlive() {
    // The || short-circuits, so the IPv6 table is read only when IPv4 has no default route.
    return HasDefaultRouteIPv4(readText("/proc/net/route")) || HasDefaultRouteIPv6(readText("/proc/net/ipv6_route"))
               ? 1
               : 0;
}

std::string GetIID() { return NewUniqueId(); }

void CreateGUID(char16_t* out) {
    if (out == nullptr) return;
    const std::string id = GetIID();
    // Writes exactly id.size() characters and no terminator.
    for (std::size_t i = 0; i < id.size(); ++i) out[i] = char16_t(id[i]);
}

std::string GetCurrentLanguage() {
    std::string locale;
    // Checks the variables in priority order and takes the first non-empty one.
    for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v != nullptr && v[0] != '\0') {
            locale = v;
            break;
        }
    }
    // "pt_BR:en" becomes "pt_BR".
    locale = locale.substr(0, locale.find(':'));  // LANGUAGE lists several
    // Strips the codeset and modifier, so "de_DE.UTF-8" becomes "de_DE".
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") return "en";
    if (locale == "zh_CN" || locale == "zh_SG") return "zh-Hans";
    if (locale == "zh_TW" || locale == "zh_HK") return "zh-Hant";
    // "pt_BR" becomes "pt-BR". Note that "de_DE" stays "de-DE", not "de".
    for (char& c : locale) if (c == '_') c = '-';
    return locale;
}
