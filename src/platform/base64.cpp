/*
 * Encodes and decodes base64 in the standard or URL-safe alphabet, padded or not. Decoding goes
 * through a 256-entry table per alphabet, built at compile time, that maps each byte to its digit
 * value or to a marker for skippable white space, padding, a zero byte or an invalid byte. The
 * decoder copies whole four-digit groups in a fast loop, falls back to one byte at a time for
 * spaces, padding and the end, then checks the incomplete final group.
 */
#include "platform/base64.h"

#include <array>
#include <cstdint>

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Decoding table entries beyond the 64 digit values.
constexpr std::uint8_t kInvalid = 0xFF;
constexpr std::uint8_t kSpace = 0xFE;
constexpr std::uint8_t kPad = 0xFD;
constexpr std::uint8_t kEnd = 0xFC;  // a zero byte

using DecodeTable = std::array<std::uint8_t, 256>;

constexpr DecodeTable makeTable(const char* alphabet) {
    DecodeTable t{};
    for (auto& v : t) v = kInvalid;
    for (int i = 0; i < 64; ++i) t[std::uint8_t(alphabet[i])] = std::uint8_t(i);
    // These bytes are skipped wherever they appear between digits.
    for (int c : {9, 10, 11, 12, 13, 32, 160, 255}) t[std::size_t(c)] = kSpace;
    t['='] = kPad;
    t[0] = kEnd;
    return t;
}

constexpr DecodeTable kStandardTable = makeTable(kStandard);
constexpr DecodeTable kUrlSafeTable = makeTable(kUrlSafe);

}  // namespace

// Example, n = 5: padded, (5 + 2) / 3 * 4 = 8 characters; unpadded, 4 + (2 + 1) = 7, since 1 or 2
// trailing bytes need 2 or 3 digits.
std::size_t Base64EncodedLength(std::size_t n, bool padded) {
    return padded ? (n + 2) / 3 * 4 : (n / 3) * 4 + (n % 3 == 0 ? 0 : n % 3 + 1);
}

std::string Base64Encode(std::string_view bytes, Base64Alphabet alphabet, bool padded) {
    const char* digits = alphabet == Base64Alphabet::Standard ? kStandard : kUrlSafe;
    std::string out(Base64EncodedLength(bytes.size(), padded), '\0');
    const auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data());
    char* o = out.data();
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = std::uint32_t(in[i]) << 16 | std::uint32_t(in[i + 1]) << 8 | in[i + 2];
        o[0] = digits[v >> 18];
        o[1] = digits[(v >> 12) & 63];
        o[2] = digits[(v >> 6) & 63];
        o[3] = digits[v & 63];
        o += 4;
    }
    // One leftover byte gives two digits and, when padded, two "="; two leftover bytes give three
    // digits and one "=".
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = std::uint32_t(in[i]) << 16;
        if (rest == 2) v |= std::uint32_t(in[i + 1]) << 8;
        *o++ = digits[v >> 18];
        *o++ = digits[(v >> 12) & 63];
        if (rest == 2) *o++ = digits[(v >> 6) & 63];
        if (padded) {
            *o++ = '=';
            if (rest == 1) *o++ = '=';
        }
    }
    return out;
}

std::optional<std::string> Base64Decode(std::string_view text, Base64Alphabet alphabet, bool requirePadding) {
    const DecodeTable& table = alphabet == Base64Alphabet::Standard ? kStandardTable : kUrlSafeTable;
    // At most three bytes come from every four input characters, so this buffer always suffices;
    // it is trimmed at the end.
    std::string out((text.size() + 3) / 4 * 3, '\0');
    auto* o = reinterpret_cast<std::uint8_t*>(out.data());
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto* end = p + text.size();

    // Whole groups of four digits go straight through; anything else takes the careful road.
    std::uint32_t acc = 0;
    int state = 0;  // digits of the current group seen
    bool padded = false;
    while (p < end) {
        if (state == 0) {
            while (end - p >= 4) {
                const std::uint8_t a = table[p[0]], b = table[p[1]], c = table[p[2]], d = table[p[3]];
                // Every marker is 0xFC or above, so an OR of 64 or more means some byte is not a
                // digit, and the group goes through the slow path.
                if ((a | b | c | d) >= 64) break;
                const std::uint32_t v = std::uint32_t(a) << 18 | std::uint32_t(b) << 12 | std::uint32_t(c) << 6 | d;
                o[0] = std::uint8_t(v >> 16);
                o[1] = std::uint8_t(v >> 8);
                o[2] = std::uint8_t(v);
                o += 3;
                p += 4;
            }
            if (p == end) break;
        }
        const std::uint8_t v = table[*p++];
        if (v < 64) {
            acc = acc << 6 | v;
            if (++state == 4) {
                o[0] = std::uint8_t(acc >> 16);
                o[1] = std::uint8_t(acc >> 8);
                o[2] = std::uint8_t(acc);
                o += 3;
                acc = 0;
                state = 0;
            }
        } else if (v == kSpace) {
            continue;
        } else if (v == kPad) {
            padded = true;
            break;
        } else if (v == kEnd) {
            // A zero byte ends the text: end is moved onto it, so the later checks stop there.
            end = p - 1;
            break;
        } else {
            return std::nullopt;
        }
    }

    // After "=", at least two digits of the group must have been seen. With exactly two, a second
    // "=" must follow (spaces between are allowed); after that only spaces or a zero byte may
    // remain.
    if (padded) {
        if (state < 2) return std::nullopt;
        if (state == 2) {  // a second "=" must follow
            while (p < end && table[*p] == kSpace) ++p;
            if (p == end || *p != '=') return std::nullopt;
            ++p;
        }
        for (; p < end && *p != 0; ++p)
            if (table[*p] != kSpace) return std::nullopt;
    } else if (state == 1 || (requirePadding && state != 0)) {
        return std::nullopt;
    }
    // The bits of an incomplete group beyond its last whole byte must be zero.
    if (state == 2) {
        if (acc & 0xF) return std::nullopt;
        *o++ = std::uint8_t(acc >> 4);
    } else if (state == 3) {
        if (acc & 0x3) return std::nullopt;
        *o++ = std::uint8_t(acc >> 10);
        *o++ = std::uint8_t(acc >> 2);
    }
    out.resize(std::size_t(o - reinterpret_cast<std::uint8_t*>(out.data())));
    return out;
}
