// Facts about the machine and the user that the facade and the interface ask for.
#pragma once

#include "platform/mtypes.h"

#include <string>
#include <string_view>

// 1 when a default route is up (IPv4 or IPv6), read from the kernel's routing tables without
// sending any traffic; 0 otherwise, also when the tables cannot be read.
MInt32 IsNetworkAlive();

// 1 when the text of /proc/net/route (IPv4) or /proc/net/ipv6_route (IPv6) holds a default
// route that is up.
MInt32 HasDefaultRouteIPv4(std::string_view routeTable);
MInt32 HasDefaultRouteIPv6(std::string_view routeTable);

// A fresh random UUID in its 36-character textual form (uppercase hex, hyphens).
std::string GetIID();
// Writes the 36 characters of a fresh UUID (no terminator).
void CreateGUID(char16_t* out);

// The user's first preferred language ("de", "zh-Hans", "pt-BR"), from LANGUAGE, LC_ALL,
// LC_MESSAGES or LANG; "en" when none is set or the locale is C or POSIX.
std::string GetCurrentLanguage();
