/*
 * Exercises the smile engine's C entry points: engine init and uninit argument checks and pool
 * sizing, the argument checks of ASSD_SmileDetect_STATICIMG, faces touching the image edge, a
 * callback that stops detection, randomised inputs that must still give consistent results, and
 * verdicts on two real portraits. The Engine fixture creates one engine per test in its own pool
 * and releases it in TearDown, before the pool itself is freed. Yuyv and read_pgm build the input
 * images; the portraits are written into the luma bytes of a YUYV buffer.
 */
#include "smile/assd.h"

#include "platform/pool_ptr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// An engine over the facade's 5 MB pool with the facade's parameters {12, 1, 0}.
class Engine : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body, and TearDown then finds engine_ still null.
        ASSERT_TRUE(pool_);
        const ASSD_ENGINEPARAM p{12, 1, 0};
        ASSERT_EQ(ASSD_InitSmileEngine(pool_.handle(), &engine_, &p), ASSD_OK);
    }
    void TearDown() override {
        // engine_ stays null when init fails (EngineInit checks this), so uninit runs only for an
        // engine that was created.
        if (engine_ != nullptr) {
            EXPECT_EQ(ASSD_UninitSmileEngine(engine_), ASSD_OK);
        }
    }
    // 0x500000 bytes is 5 MB; the pool must outlive the engine, which TearDown releases first.
    MemPool pool_{0x500000};
    ASSD_ENGINE engine_ = nullptr;
};

// A packed YUYV image (luma in the even bytes) of random texture.
struct Yuyv {
    std::vector<MUInt8> bytes;
    AFD_OFFSCREEN off;
    // The width is widened to size_t before multiplying, so the byte count is computed in size_t
    // rather than MInt32.
    Yuyv(MInt32 w, MInt32 h, std::uint32_t seed) : bytes(static_cast<std::size_t>(w) * h * 2) {
        std::mt19937 rng(seed);
        // Even bytes get random luma; odd bytes hold the neutral chroma value 128.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = i % 2 ? 128 : static_cast<MUInt8>(rng());
        off.u32PixelArrayFormat = ASSD_FMT_YUYV;
        off.i32Width = w;
        off.i32Height = h;
        off.ppu8Plane[0] = bytes.data();
        // The pitch is exactly one row of two bytes per pixel, with no padding.
        off.pi32Pitch[0] = 2 * w;
    }
};

TEST(EngineInit, ChecksItsArgumentsInOrder) {
    MemPool pool(0x500000);
    ASSD_ENGINE e = nullptr;
    ASSD_ENGINEPARAM p{12, 1, 0};
    EXPECT_EQ(ASSD_InitSmileEngine(pool.handle(), nullptr, &p), ASSD_ERR_ARGUMENT);
    // The address of p serves only as a non-null value left in the output handle.
    ASSD_ENGINE busy = reinterpret_cast<ASSD_ENGINE>(&p);
    EXPECT_EQ(ASSD_InitSmileEngine(pool.handle(), &busy, nullptr), ASSD_ERR_HANDLE_IN_USE);  // before the record
    // With the handle null, the missing record is reported as an argument error.
    EXPECT_EQ(ASSD_InitSmileEngine(pool.handle(), &e, nullptr), ASSD_ERR_ARGUMENT);
    struct Case {
        ASSD_ENGINEPARAM p;
        MRESULT want;
    };
    // The record size is checked before level and flag: {16, 5, 0} has both faults and still
    // yields ASSD_ERR_RECORD_SIZE, while levels 5 and -1 and flag 2 are each rejected as argument
    // errors.
    const Case cases[] = {{{16, 1, 0}, ASSD_ERR_RECORD_SIZE}, {{12, 5, 0}, ASSD_ERR_ARGUMENT},
                          {{12, -1, 0}, ASSD_ERR_ARGUMENT},   {{12, 1, 2}, ASSD_ERR_ARGUMENT},
                          {{16, 5, 0}, ASSD_ERR_RECORD_SIZE}};
    for (const Case& c : cases) {
        EXPECT_EQ(ASSD_InitSmileEngine(pool.handle(), &e, &c.p), c.want) << c.p.lSize << "/" << c.p.lLevel;
        // No failed init may write a handle.
        EXPECT_EQ(e, nullptr);
    }
    EXPECT_EQ(ASSD_UninitSmileEngine(nullptr), ASSD_ERR_ARGUMENT);
}

TEST(EngineInit, EveryLevelLoadsAndATooSmallPoolFails) {
    // Ten combinations, levels 0 to 4 with flag 0 and 1, each in a fresh pool.
    for (MInt32 level = 0; level <= 4; ++level)
        for (MInt32 kid = 0; kid <= 1; ++kid) {
            MemPool pool(0x500000);
            ASSD_ENGINE e = nullptr;
            const ASSD_ENGINEPARAM p{12, level, kid};
            ASSERT_EQ(ASSD_InitSmileEngine(pool.handle(), &e, &p), ASSD_OK) << level;
            EXPECT_EQ(ASSD_UninitSmileEngine(e), ASSD_OK);
        }
    // The C heap serves as well, and a failed init there leaks nothing (checked by the sanitizer).
    ASSD_ENGINE e = nullptr;
    const ASSD_ENGINEPARAM p{12, 2, 1};
    ASSERT_EQ(ASSD_InitSmileEngine(nullptr, &e, &p), ASSD_OK);
    EXPECT_EQ(ASSD_UninitSmileEngine(e), ASSD_OK);
    // Pools from just below the init's probe of 510976 bytes upwards: a too small one fails with
    // ASSD_ERR_MEMORY and no handle, a larger one serves the whole engine.
    MInt32 failures = 0;
    bool fitted = false;
    // Sizes grow in 8 KB steps from 510976 and stop at the first pool that serves the engine, or
    // at 2 MB.
    for (std::size_t size = 510976; size < 0x200000 && !fitted; size += 0x2000) {
        MemPool pool(size);
        ASSD_ENGINE s = nullptr;
        const MRESULT r = ASSD_InitSmileEngine(pool.handle(), &s, &p);
        if (r == ASSD_OK) {
            fitted = true;
            EXPECT_EQ(ASSD_UninitSmileEngine(s), ASSD_OK);
        } else {
            EXPECT_EQ(r, ASSD_ERR_MEMORY) << size;
            EXPECT_EQ(s, nullptr) << size;
            ++failures;
        }
    }
    EXPECT_TRUE(fitted);
    // At least one failure shows the starting size really is too small, so the loop crosses the
    // boundary.
    EXPECT_GE(failures, 1);
}

TEST_F(Engine, BadDetectionArgumentsLeaveTheResultAlone) {
    Yuyv img(64, 48, 1);
    // 51 entries, so the "51 faces" case reads valid rectangles and orientations for every face it
    // claims.
    MRECT faces[51];
    MInt32 orient[51];
    std::fill(std::begin(faces), std::end(faces), MRECT{10, 10, 40, 40});
    std::fill(std::begin(orient), std::end(orient), 1);
    struct Case {
        const char* name;
        void (*change)(AFD_OFFSCREEN&, ASSD_FACEINPUT&, MRECT*, MInt32*);
    };
    // Each lambda breaks exactly one thing in a copy of a valid two-face input: 51 faces, a
    // zero-area box, bottom 48 on a 48-row image, a pitch of 127 against the 128 bytes of a row,
    // format 0x204, or a missing pointer.
    const Case cases[] = {
        {"51 faces", [](AFD_OFFSCREEN&, ASSD_FACEINPUT& f, MRECT*, MInt32*) { f.lFaceNum = 51; }},
        {"no faces", [](AFD_OFFSCREEN&, ASSD_FACEINPUT& f, MRECT*, MInt32*) { f.lFaceNum = 0; }},
        {"left = right", [](AFD_OFFSCREEN&, ASSD_FACEINPUT&, MRECT* r, MInt32*) { r[1].right = r[1].left; }},
        {"bottom past the image", [](AFD_OFFSCREEN&, ASSD_FACEINPUT&, MRECT* r, MInt32*) { r[0].bottom = 48; }},
        {"negative left", [](AFD_OFFSCREEN&, ASSD_FACEINPUT&, MRECT* r, MInt32*) { r[0].left = -1; }},
        {"orientation 0", [](AFD_OFFSCREEN&, ASSD_FACEINPUT&, MRECT*, MInt32* o) { o[1] = 0; }},
        {"orientation 13", [](AFD_OFFSCREEN&, ASSD_FACEINPUT&, MRECT*, MInt32* o) { o[0] = 13; }},
        {"format 0x204", [](AFD_OFFSCREEN& i, ASSD_FACEINPUT&, MRECT*, MInt32*) { i.u32PixelArrayFormat = 0x204; }},
        {"pitch shorter than a row", [](AFD_OFFSCREEN& i, ASSD_FACEINPUT&, MRECT*, MInt32*) { i.pi32Pitch[0] = 127; }},
        {"zero pitch", [](AFD_OFFSCREEN& i, ASSD_FACEINPUT&, MRECT*, MInt32*) { i.pi32Pitch[0] = 0; }},
        {"zero width", [](AFD_OFFSCREEN& i, ASSD_FACEINPUT&, MRECT*, MInt32*) { i.i32Width = 0; }},
        {"no plane", [](AFD_OFFSCREEN& i, ASSD_FACEINPUT&, MRECT*, MInt32*) { i.ppu8Plane[0] = nullptr; }},
        {"no rectangles", [](AFD_OFFSCREEN&, ASSD_FACEINPUT& f, MRECT*, MInt32*) { f.prtFace = nullptr; }},
        {"no orientations", [](AFD_OFFSCREEN&, ASSD_FACEINPUT& f, MRECT*, MInt32*) { f.plOrient = nullptr; }},
    };
    for (const Case& c : cases) {
        AFD_OFFSCREEN off = img.off;
        MRECT r[51];
        MInt32 o[51];
        std::copy(std::begin(faces), std::end(faces), r);
        std::copy(std::begin(orient), std::end(orient), o);
        // Only two faces are passed, so the changes to index 0 or 1 always fall inside the counted
        // faces.
        ASSD_FACEINPUT in{r, o, 2};
        c.change(off, in, r, o);
        // Sentinel values reveal any write to the result by a rejected call.
        ASSD_SMILERES res{nullptr, nullptr, -5, -5};
        EXPECT_EQ(ASSD_SmileDetect_STATICIMG(engine_, &off, &in, &res, nullptr, nullptr), ASSD_ERR_ARGUMENT) << c.name;
        EXPECT_EQ(res.lFaceNum, -5) << c.name;
        EXPECT_EQ(res.prtMouth, nullptr) << c.name;
    }
    ASSD_FACEINPUT in{faces, orient, 1};
    ASSD_SMILERES res;
    // Each of the engine, image, face input and result pointers is rejected when null.
    EXPECT_EQ(ASSD_SmileDetect_STATICIMG(nullptr, &img.off, &in, &res, nullptr, nullptr), ASSD_ERR_ARGUMENT);
    EXPECT_EQ(ASSD_SmileDetect_STATICIMG(engine_, nullptr, &in, &res, nullptr, nullptr), ASSD_ERR_ARGUMENT);
    EXPECT_EQ(ASSD_SmileDetect_STATICIMG(engine_, &img.off, nullptr, &res, nullptr, nullptr), ASSD_ERR_ARGUMENT);
    EXPECT_EQ(ASSD_SmileDetect_STATICIMG(engine_, &img.off, &in, nullptr, nullptr, nullptr), ASSD_ERR_ARGUMENT);
}

TEST_F(Engine, FaceTouchingTheLastRowAndColumnIsAccepted) {
    Yuyv img(64, 48, 2);
    // Right and bottom are inclusive: 63 and 47 are the last column and row of the 64 by 48 image.
    MRECT face{20, 10, 63, 47};
    MInt32 orient = 1;
    ASSD_FACEINPUT in{&face, &orient, 1};
    ASSD_SMILERES res;
    ASSERT_EQ(ASSD_SmileDetect_STATICIMG(engine_, &img.off, &in, &res, nullptr, nullptr), ASSD_OK);
    EXPECT_EQ(res.lFaceNum, 1);
}

// Counts its calls and returns 1, which detection takes as a request to stop (ASSD_STOPPED).
MInt32 stop_at_once(MInt32, MVoid* calls) {
    ++*static_cast<int*>(calls);
    return 1;
}

TEST_F(Engine, CallbackStopsAfterTheFirstPatch) {
    Yuyv img(96, 96, 3);
    MRECT faces[2] = {{10, 10, 80, 80}, {5, 5, 60, 60}};
    // Orientation 6 puts the second face on the turned path, which the stop must also skip.
    MInt32 orient[2] = {1, 6};
    ASSD_FACEINPUT in{faces, orient, 2};
    ASSD_SMILERES res;
    int calls = 0;
    EXPECT_EQ(ASSD_SmileDetect_STATICIMG(engine_, &img.off, &in, &res, stop_at_once, &calls), ASSD_STOPPED);
    EXPECT_EQ(calls, 1);
    // Both faces are still reported, but neither gets a verdict or a mouth.
    EXPECT_EQ(res.lFaceNum, 2);
    EXPECT_EQ(res.lMouthNum, 0);
    EXPECT_EQ(res.plResult[0], 0);
    EXPECT_EQ(res.plResult[1], 0);
}

TEST_F(Engine, HostileImagesGiveConsistentResults) {
    // Random sizes, formats, faces and orientations over textured noise: every call completes,
    // every result is a verdict or 0, and mouths are counted for exactly the faces with a verdict.
    const std::uint32_t seed = 424242;
    std::mt19937 rng(seed);
    // The bytes per pixel follow from the format: 0x201 gives 3, 0x302 gives 4, a high byte of 5
    // or 1 gives 2 (0x503 >> 8 = 5), and all others give 1 (0xB03 >> 8 = 11).
    const MUInt32 formats[] = {0x201, 0x101, 0x502, 0x501, 0x601, 0x105, 0x503, 0xB03,
                               0x801, 0x802, 0x701, 0x603, 0x504, 0x605, 0x803, 0x302};
    for (int round = 0; round < 24; ++round) {
        // Width and height are at least 2, so w - 1 and h - 1 are never zero in the modulos below.
        const MInt32 w = 2 + static_cast<MInt32>(rng() % 160), h = 2 + static_cast<MInt32>(rng() % 120);
        const MUInt32 format = formats[rng() % 16];
        const MInt32 bpp = format == 0x201 ? 3 : format == 0x302 ? 4 : (format >> 8) == 5 || (format >> 8) == 1 ? 2 : 1;
        std::vector<MUInt8> bytes(static_cast<std::size_t>(w) * h * bpp);
        for (MUInt8& b : bytes) b = static_cast<MUInt8>(rng());
        AFD_OFFSCREEN off;
        off.u32PixelArrayFormat = format;
        off.i32Width = w;
        off.i32Height = h;
        off.ppu8Plane[0] = bytes.data();
        off.pi32Pitch[0] = w * bpp;
        const MInt32 n = 1 + static_cast<MInt32>(rng() % 4);
        std::vector<MRECT> faces(n);
        std::vector<MInt32> orient(n);
        for (MInt32 i = 0; i < n; ++i) {
            // l lies in [0, w - 2] and the right edge in [l + 1, w - 1], so every box is non-empty
            // and inside the image; the same holds vertically.
            const MInt32 l = static_cast<MInt32>(rng() % (w - 1)), t = static_cast<MInt32>(rng() % (h - 1));
            faces[i] = {l, t, l + 1 + static_cast<MInt32>(rng() % (w - 1 - l)), t + 1 + static_cast<MInt32>(rng() % (h - 1 - t))};
            // Codes 1 to 12 cover both the upright and the turned orientations.
            orient[i] = 1 + static_cast<MInt32>(rng() % 12);
        }
        ASSD_FACEINPUT in{faces.data(), orient.data(), n};
        ASSD_SMILERES res;
        // The seed and round in the message are enough to replay a failing input.
        ASSERT_EQ(ASSD_SmileDetect_STATICIMG(engine_, &off, &in, &res, nullptr, nullptr), ASSD_OK) << "seed " << seed << " round " << round;
        MInt32 verdicts = 0;
        for (MInt32 i = 0; i < n; ++i) {
            const MInt32 r = res.plResult[i];
            ASSERT_TRUE(r == 0 || r == ASSD_SMILE || r == ASSD_NO_SMILE) << r;
            verdicts += r != 0;
            if (r == 0) {
                // A face without a verdict must leave its mouth rectangle zeroed.
                EXPECT_EQ(res.prtMouth[i], MRECT{}) << "seed " << seed << " round " << round;
            }
        }
        EXPECT_EQ(res.lMouthNum, verdicts) << "seed " << seed << " round " << round;
    }
}

// An 8-bit binary PGM from tests/data; empty when it cannot be read.
struct Gray {
    MInt32 width = 0, height = 0;
    std::vector<MUInt8> pixels;
};

Gray read_pgm(const std::string& name) {
    // LUMELLE_TEST_DATA, when set, replaces the tests/data root.
    const char* root = std::getenv("LUMELLE_TEST_DATA");
    Gray g;
    std::ifstream f(std::string(root != nullptr ? root : "tests/data") + "/smile/" + name, std::ios::binary);
    std::string magic;
    int maxval = 0;
    f >> magic >> g.width >> g.height >> maxval;
    // Skips the single whitespace byte between the maxval and the binary pixels.
    f.get();
    // Only 8-bit P5 images up to 4096 by 4096 are accepted; anything else returns an empty Gray.
    if (!f || magic != "P5" || maxval != 255 || g.width < 1 || g.height < 1 || g.width > 4096 || g.height > 4096) return {};
    g.pixels.resize(static_cast<std::size_t>(g.width) * g.height);
    f.read(reinterpret_cast<char*>(g.pixels.data()), static_cast<std::streamsize>(g.pixels.size()));
    // A short read of the pixel data also returns an empty Gray.
    if (!f) return {};
    return g;
}

TEST_F(Engine, SmilingAndNeutralPortraitsAreRatedApart) {
    // Both faces side by side in one YUYV image, as the facade passes it, one call for both.
    const Gray smile = read_pgm("astronaut_face.pgm"), neutral = read_pgm("moseley_face.pgm");
    ASSERT_FALSE(smile.pixels.empty());
    ASSERT_FALSE(neutral.pixels.empty());
    const MInt32 w = smile.width + neutral.width, h = std::max(smile.height, neutral.height);
    // Starting every byte at 128 leaves the chroma neutral; the loop below overwrites only the
    // luma.
    std::vector<MUInt8> yuyv(static_cast<std::size_t>(w) * h * 2, 128);
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x) {
            const bool left = x < smile.width;
            const Gray& g = left ? smile : neutral;
            const MInt32 gx = left ? x : x - smile.width;
            // Rows below the shorter portrait are filled with black luma.
            yuyv[(static_cast<std::size_t>(y) * w + x) * 2] = y < g.height ? g.pixels[y * g.width + gx] : 0;
        }
    AFD_OFFSCREEN img;
    img.u32PixelArrayFormat = ASSD_FMT_YUYV;
    img.i32Width = w;
    img.i32Height = h;
    img.ppu8Plane[0] = yuyv.data();
    img.pi32Pitch[0] = 2 * w;
    // Face boxes of tests/data/smile/README.md.
    MRECT faces[2] = {{28, 28, 121, 121}, {smile.width + 44, 44, smile.width + 194, 194}};
    MInt32 orient[2] = {1, 1};
    ASSD_FACEINPUT in{faces, orient, 2};
    ASSD_SMILERES res;
    ASSERT_EQ(ASSD_SmileDetect_STATICIMG(engine_, &img, &in, &res, nullptr, nullptr), ASSD_OK);
    EXPECT_EQ(res.lFaceNum, 2);
    EXPECT_EQ(res.lMouthNum, 2);
    EXPECT_EQ(res.plResult[0], ASSD_SMILE);
    EXPECT_EQ(res.plResult[1], ASSD_NO_SMILE);
    for (int i = 0; i < 2; ++i) {
        // The mouth lies in the lower half of its face box.
        const MRECT& m = res.prtMouth[i];
        // The mouth centre is taken by integer halving of the rectangle's edges.
        const MInt32 cx = (m.left + m.right) / 2, cy = (m.top + m.bottom) / 2;
        EXPECT_GT(cx, faces[i].left) << i;
        EXPECT_LT(cx, faces[i].right) << i;
        EXPECT_GT(cy, (faces[i].top + faces[i].bottom) / 2) << i;
        EXPECT_LT(cy, faces[i].bottom) << i;
    }
}

}  // namespace
