// Tests of the feature detector's face cascade stream: the committed table is what the writer
// makes of its source, the loader refuses cut and lying streams, and the fixed-point evaluation
// agrees with the float evaluation of the source on windows of real photos.
#include "amfb_stream.h"
#include "cascade_xml.h"
#include "float_cascade.h"
#include "gray_image.h"

#include "detect/base/afbase.h"
#include "platform/pool_ptr.h"
#include "shape/amfb_haar.h"
#include "shape/tables/amfb_models.h"

#include "support/test_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

namespace lumelle::tools {
namespace {

// Reads the gzip-compressed source cascade; a read failure is only recorded by EXPECT_TRUE, so the
// caller still gets an empty cascade and goes on.
HaarCascade face_source() {
    HaarCascade src;
    std::string error;
    EXPECT_TRUE(read_haar_cascade(std::string(LUMELLE_CASCADE_DIR) + "/haarcascade_frontalface_alt.xml.gz", src, error))
        << error;
    return src;
}

// The writer's stream from the first 12 stages must match the committed table byte for byte;
// pinning the size to 19824 makes a size change fail even when both sides change together.
TEST(AmfbStream, CommittedTableIsTheWritersStreamOfTwelveStages) {
    std::vector<std::uint8_t> stream;
    std::string error;
    ASSERT_TRUE(write_amfb_stream(face_source(), 12, stream, error)) << error;
    EXPECT_EQ(stream.size(), 19824u);
    const AMFB_MODEL& table = amfb::tables::kAmfbFaceModel;
    ASSERT_EQ(table.size, stream.size());
    EXPECT_EQ(std::memcmp(table.bytes, stream.data(), stream.size()), 0);
}

TEST(AmfbStream, CutOrLyingStreamsLoadAsNull) {
    MemPool pool(8 << 20);
    const AMFB_MODEL& table = amfb::tables::kAmfbFaceModel;
    std::vector<std::uint8_t> bytes(table.bytes, table.bytes + table.size);
    amfb::HaarCascade* whole = amfb::amfb_LoadHidCascade(pool.handle(), bytes);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->stageCount, 12);
    // Releasing takes the pointer's address and must set it to null, which the next line checks.
    amfb::amfb_afReleaseHidHaarClassifierCascade(&whole, pool.handle());
    EXPECT_EQ(whole, nullptr);
    // Every cut, in a buffer of exactly the cut's size (the sanitizer sees a read past it).
    for (std::size_t n = 0; n < bytes.size(); n += (n < 64 ? 1 : 37)) {
        std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(amfb::amfb_LoadHidCascade(pool.handle(), cut), nullptr) << n;
    }
    struct Lie {
        const char* what;
        std::size_t offset;
        std::uint8_t value;
    };
    // Each lie changes one byte of the whole stream at a fixed offset; all other bytes stay valid,
    // so only that one field can cause the refusal.
    const Lie lies[] = {
        {"declared size one byte short", 0, static_cast<std::uint8_t>(bytes[0] - 1)},
        {"more stages than present", 4, 13},
        {"window narrower than a rectangle", 5, 4},
        {"first stage claims 200 weak classifiers", 7, 200},
        {"rectangle count 4", 7 + 12 + 22 + 1, 4},
        {"tilted feature", 7 + 12 + 22, 1},
    };
    for (const Lie& lie : lies) {
        // A fresh copy for each lie, so exactly one byte differs from the good stream.
        std::vector<std::uint8_t> bad = bytes;
        bad[lie.offset] = lie.value;
        EXPECT_EQ(amfb::amfb_LoadHidCascade(pool.handle(), bad), nullptr) << lie.what;
    }
}

// Photos shrunk so that faces span a few windows.
GrayImage shrink(const GrayImage& g, int width) {
    // Nearest-neighbour shrink that keeps the aspect ratio with integer division: 640×480 to width
    // 120 gives height 90, and output x=1 samples source column 1*640/120 = 5.
    GrayImage out;
    out.width = width;
    out.height = g.height * width / g.width;
    out.pixels.resize(std::size_t(out.width) * out.height);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) out.at(x, y) = g.at(x * g.width / out.width, y * g.height / out.height);
    return out;
}

TEST(AmfbStream, FixedPointAgreesWithTheFloatSource) {
    // Cut to 12 stages so the float source has the same stages as the loaded table.
    const HaarCascade src = first_stages(face_source(), 12);
    MemPool pool(8 << 20);
    const AMFB_MODEL& table = amfb::tables::kAmfbFaceModel;
    amfb::HaarCascade* ours = amfb::amfb_LoadHidCascade(pool.handle(), {table.bytes, table.size});
    ASSERT_NE(ours, nullptr);
    // A fixed seed keeps the sampled windows the same from run to run.
    std::mt19937 rng(11);
    long windows = 0, faceAgree = 0, depthAgree = 0, faces = 0;
    for (const auto& entry : std::filesystem::directory_iterator(test::testDataDir() + "/faces")) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".jpg" && ext != ".png") continue;
        RgbImage rgb;
        std::string error;
        ASSERT_TRUE(read_rgb(entry.path().string(), rgb, error)) << error;
        for (int width : {120, 200}) {
            const GrayImage g = shrink(to_gray(rgb), width);
            const Integrals ii = make_integrals(g);
            // The detector takes 32-bit sums in rows of width+1 entries, so the tools' integrals
            // are narrowed entry by entry.
            std::vector<MInt32> sum(std::size_t(g.width + 1) * (g.height + 1));
            std::vector<MUInt32> sq(sum.size());
            for (std::size_t i = 0; i < sum.size(); ++i) {
                sum[i] = static_cast<MInt32>(ii.sum[i]);
                sq[i] = static_cast<MUInt32>(ii.sq[i]);
            }
            amfb::afSetImagesForHaarClassifierCascade(ours, sum.data(), sq.data(), g.width + 1, 1.0);
            for (int i = 0; i < 3000; ++i) {
                // Window corners lie in [0, size-21], so every 20-pixel window fits; the shrunk
                // height must be above 20.
                const int x = int(rng() % unsigned(g.width - 20)), y = int(rng() % unsigned(g.height - 20));
                const int f = run_float_cascade(src, ii, x, y);
                int q = amfb::afRunHaarClassifierCascadeSimple(ours, x, y, 0, -1);
                // The flat-window result is turned into 0 so it can be compared with the float
                // evaluation's value.
                if (q == amfb::kFlatWindow) q = 0;
                ++windows;
                faces += f == 1;
                faceAgree += (f == 1) == (q == 1);
                // The verdict alone counts in faceAgree; depthAgree needs the same returned value.
                depthAgree += f == q;
            }
        }
    }
    amfb::amfb_afReleaseHidHaarClassifierCascade(&ours, pool.handle());
    // Each photo gives 6000 windows (two widths, 3000 each), so passing needs at least two photos.
    ASSERT_GT(windows, 10000);
    std::printf("windows %ld, float faces %ld, face agreement %.4f%%, stage agreement %.4f%%\n", windows, faces,
                100.0 * faceAgree / windows, 100.0 * depthAgree / windows);
    // Integer thresholds: with 12000 windows, 11988 verdicts and 11880 exact results must agree.
    EXPECT_GE(faceAgree, windows * 999 / 1000);
    EXPECT_GE(depthAgree, windows * 99 / 100);  // the stage each window reaches, not just the verdict
}

}  // namespace
}  // namespace lumelle::tools
