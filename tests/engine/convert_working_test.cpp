#include "engine/convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// The one-pass conversion against the two whole-image conversions (their portable path), in bands and whole, on both
// the vector and the portable path.
TEST(ConvertWorking, EqualsTheSeparateConversionsToTheBit) {
    const std::uint32_t seed = 2026;
    std::mt19937 rng(seed);
    const struct {
        MInt32 w, h, pad;
    } sizes[] = {{2, 2, 0}, {8, 2, 0}, {17, 9, 4}, {64, 6, 0}, {101, 37, 12}, {3, 3, 0}, {1030, 40, 8}};
    using Fn = void (*)(const MByte*, MInt32, MInt32, MInt32, MByte*, MByte*, MInt32, MInt32);
    for (Fn fn : {Fn(ARGBToYUYVAndYUV420Rows), Fn(ARGBToYUYVAndYUV420RowsPortable)}) {
        for (const auto& s : sizes) {
            const MInt32 pitch = s.w * 4 + s.pad;
            std::vector<MByte> argb(std::size_t(pitch) * s.h);
            for (MByte& b : argb) b = MByte(rng());
            // Extremes too: pure colours drive the chroma clamps.
            for (MInt32 i = 0; i < std::min(s.w, 6); ++i) {
                const MByte extremes[6][4] = {{255, 255, 0, 0},   {255, 0, 0, 255},   {255, 0, 255, 0},
                                              {255, 255, 255, 255}, {255, 0, 0, 0}, {255, 255, 0, 255}};
                std::memcpy(&argb[4 * i], extremes[i], 4);
            }
            std::vector<MByte> yuyvWant(YuyvSize(s.w, s.h)), i420Want(I420Size(s.w, s.h));
            convert_portable::ARGBToYUYV(argb.data(), yuyvWant.data(), s.w, s.h, pitch);
            convert_portable::ARGBToYUV420(argb.data(), i420Want.data(), s.w, s.h, pitch);
            std::vector<MByte> yuyv(yuyvWant.size()), i420(i420Want.size());
            for (MInt32 first = 0; first < s.h; first += 4) fn(argb.data(), pitch, s.w, s.h, yuyv.data(), i420.data(), first, 4);
            // The unwritten odd last column and row of YUYV stay as the reference left them.
            for (MInt32 y = 0; y < (s.h & ~1); ++y)
                ASSERT_EQ(0, std::memcmp(&yuyv[std::size_t(y) * s.w * 2], &yuyvWant[std::size_t(y) * s.w * 2], std::size_t(s.w & ~1) * 2))
                    << s.w << "x" << s.h << " row " << y << " seed " << seed;
            EXPECT_EQ(i420, i420Want) << s.w << "x" << s.h << " seed " << seed;
        }
    }
}

}  // namespace
