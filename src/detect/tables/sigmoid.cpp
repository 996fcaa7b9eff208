// Tone table of the dynamic-range enhancement, 256 rows by local mean m of 256 entries by pixel
// value v. It is built at compile time from nine knots per row at five local means: values
// between knots are interpolated linearly in v, rows between the five means linearly in m. The
// curves rise with v and rise faster for a dark neighbourhood, which lifts shadows and flat
// regions before the enhanced face search.
#include "detect/enhance.h"

#include <array>

namespace lumelle::detect {

namespace {

constexpr int kKnotV[9] = {0, 32, 64, 96, 128, 160, 192, 224, 255};
constexpr int kKnotM[5] = {0, 64, 128, 192, 255};
constexpr int kKnots[5][9] = {
    {0, 163, 231, 249, 253, 254, 254, 254, 254},  // m = 0
    {0, 82, 149, 194, 222, 237, 246, 250, 252},   // m = 64
    {0, 53, 103, 144, 177, 201, 219, 231, 238},   // m = 128
    {0, 39, 78, 112, 142, 167, 188, 204, 217},    // m = 192
    {0, 31, 62, 91, 118, 141, 162, 179, 194},     // m = 255
};

// Row `r` of the knot table at value v, in 1/65536 units (exact at the knots).
constexpr long long knot_row(int r, int v) {
    int i = 0;
    while (i < 7 && v > kKnotV[i + 1]) ++i;
    const long long v0 = kKnotV[i], v1 = kKnotV[i + 1];
    return (static_cast<long long>(kKnots[r][i]) * (v1 - v) + static_cast<long long>(kKnots[r][i + 1]) * (v - v0)) *
           65536 / (v1 - v0);
}

constexpr std::array<MUInt8, 65536> build() {
    std::array<MUInt8, 65536> t{};
    for (int m = 0; m < 256; ++m) {
        int j = 0;
        while (j < 3 && m > kKnotM[j + 1]) ++j;
        const long long m0 = kKnotM[j], m1 = kKnotM[j + 1];
        for (int v = 0; v < 256; ++v) {
            const long long value = (knot_row(j, v) * (m1 - m) + knot_row(j + 1, v) * (m - m0)) / (m1 - m0);
            t[static_cast<std::size_t>(m * 256 + v)] = static_cast<MUInt8>((value + 32768) >> 16);
        }
    }
    return t;
}

}  // namespace

constinit const std::array<MUInt8, 65536> afSigmoid = build();

}  // namespace lumelle::detect
