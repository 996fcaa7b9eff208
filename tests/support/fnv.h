// FNV-1a, the hash the tests pin whole outputs with.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumelle::test {

inline constexpr std::uint64_t kFnvStart = 0xCBF29CE484222325ull;

// FNV-1a over n bytes, folded into `h`.
inline std::uint64_t fnv(std::uint64_t h, const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

}  // namespace lumelle::test
