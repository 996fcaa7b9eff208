/*
 * Passes the platform digest through in four forms: the raw 16 bytes, hex text, a per-thread C
 * buffer, and a check against expected hex.
 */
#include "engine/md5.h"

#include "platform/digest.h"

#include <cstring>

std::array<std::uint8_t, 16> MD5Digest(std::span<const std::uint8_t> data) { return digest::md5(data); }

std::string MD5Hex(std::string_view text) { return digest::md5Hex(text); }

const char* MD5String(const char* text) {
    thread_local char result[36] = {};
    const std::string hex = MD5Hex(text != nullptr ? std::string_view(text) : std::string_view());
    // 33 bytes are the 32 hex digits plus the zero that c_str ends with.
    std::memcpy(result, hex.c_str(), 33);
    return result;
}

int MD5Check(const char* expected, const char* input) {
    if (expected == nullptr) return 0;
    // A null input is hashed as empty text.
    return MD5Hex(input != nullptr ? input : "") == expected ? 1 : 0;
}
