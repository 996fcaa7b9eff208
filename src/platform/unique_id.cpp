#include "platform/unique_id.h"

#include <cstdint>
#include <cstdio>
#include <random>

std::string NewUniqueId() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    std::uint8_t b[16];
    for (int i = 0; i < 16; i += 8) {
        const std::uint64_t v = rng();
        for (int k = 0; k < 8; ++k) b[i + k] = std::uint8_t(v >> (8 * k));
    }
    b[6] = std::uint8_t((b[6] & 0x0F) | 0x40);  // version 4: random
    b[8] = std::uint8_t((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

