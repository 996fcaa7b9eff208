/*
 * Checks well-formed UTF-8 in one pass: runs of ASCII are skipped eight bytes at a time, and each
 * multi-byte sequence is checked by its lead byte and byte ranges.
 */
#include "platform/utf8.h"

#include <cstdint>
#include <cstring>

bool IsValidUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        // Eight ASCII bytes at a time.
        while (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            // Any byte with its high bit set ends the fast path; memcpy reads the word without an
            // alignment requirement.
            if (w & 0x8080808080808080ull) break;
            p += 8;
        }
        if (p == end) break;
        const std::uint8_t c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int n;
        std::uint8_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
        // Leads C0 and C1 could only start overlong two-byte forms, so the range starts at C2.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            // E0 80 80 fails here: its second byte is below A0, which would make it an overlong
            // form of a smaller value.
            if (c == 0xE0) lo = 0xA0;        // overlong
            else if (c == 0xED) hi = 0x9F;   // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            if (c == 0xF0) lo = 0x90;        // overlong
            else if (c == 0xF4) hi = 0x8F;   // past U+10FFFF
        } else {
            return false;  // continuation byte, C0, C1, F5-FF
        }
        // The lead byte needs n bytes after it, so fewer than n+1 remaining bytes means a cut-off
        // sequence.
        if (end - p <= n) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (int k = 2; k <= n; ++k)
            if ((p[k] & 0xC0) != 0x80) return false;
        p += n + 1;
    }
    return true;
}
