#include "engine/md5.h"

#include <bit>
#include <cstring>

namespace {

constexpr std::uint32_t kInit[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

// Per-step left rotations, four per round.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// floor(abs(sin(i + 1)) * 2^32), the additive constants of the 64 steps.
constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

struct State {
    std::uint32_t h[4] = {kInit[0], kInit[1], kInit[2], kInit[3]};

    void transform(const std::uint8_t* block) {
        std::uint32_t x[16];
        for (int i = 0; i < 16; ++i) {
            x[i] = std::uint32_t(block[4 * i]) | std::uint32_t(block[4 * i + 1]) << 8 |
                   std::uint32_t(block[4 * i + 2]) << 16 | std::uint32_t(block[4 * i + 3]) << 24;
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        for (int i = 0; i < 64; ++i) {
            std::uint32_t f;
            int g;
            switch (i / 16) {
                case 0: f = (b & c) | (~b & d); g = i; break;
                case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
                case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
                default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
            }
            const std::uint32_t t = d;
            d = c;
            c = b;
            b = b + std::rotl(a + f + kSine[i] + x[g], kShift[i / 16][i % 4]);
            a = t;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
};

}  // namespace

std::array<std::uint8_t, 16> MD5Digest(std::span<const std::uint8_t> data) {
    State s;
    const std::size_t whole = data.size() / 64 * 64;
    for (std::size_t off = 0; off < whole; off += 64) s.transform(data.data() + off);

    // Padding: 0x80, zeros to 56 mod 64, then the bit count as 64-bit little-endian.
    std::uint8_t tail[128] = {};
    const std::size_t rest = data.size() - whole;
    if (rest != 0) std::memcpy(tail, data.data() + whole, rest);
    tail[rest] = 0x80;
    const std::size_t tailLen = rest < 56 ? 64 : 128;
    const std::uint64_t bits = std::uint64_t(data.size()) * 8;
    for (int i = 0; i < 8; ++i) tail[tailLen - 8 + i] = std::uint8_t(bits >> (8 * i));
    for (std::size_t off = 0; off < tailLen; off += 64) s.transform(tail + off);

    std::array<std::uint8_t, 16> out;
    for (int i = 0; i < 16; ++i) out[i] = std::uint8_t(s.h[i / 4] >> (8 * (i % 4)));
    return out;
}

std::string MD5Hex(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto digest = MD5Digest({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    std::string hex(32, '0');
    for (int i = 0; i < 16; ++i) {
        hex[2 * i] = kHex[digest[i] >> 4];
        hex[2 * i + 1] = kHex[digest[i] & 15];
    }
    return hex;
}

const char* MD5String(const char* text) {
    thread_local char result[36] = {};
    const std::string hex = MD5Hex(text != nullptr ? std::string_view(text) : std::string_view());
    std::memcpy(result, hex.c_str(), 33);
    return result;
}

int MD5Check(const char* expected, const char* input) {
    if (expected == nullptr) return 0;
    return MD5Hex(input != nullptr ? input : "") == expected ? 1 : 0;
}
