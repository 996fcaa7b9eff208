// The eye-centre locator's interface: validation, the upright and rotated roads, result buffers,
// memory failures and hostile input.
#include "eyes/asfl.h"
#include "eyes/engine_internal.h"
#include "eye_fixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

using namespace eyes_test;

namespace {

// Owns a 16 MiB pool and one engine handle; `older` picks AS_DUDIVERIZ_InitialEngine instead of
// ASFL_InitialEngine, but the destructor releases through ASFL_UnInitialEngine whichever call made
// the handle.
struct Engine {
    MemPool pool{16 << 20};
    ASFL_ENGINE h = nullptr;
    explicit Engine(bool older = false) {
        // Checked with EXPECT rather than ASSERT, so a failed init only records a failure; h then
        // stays null and the destructor skips the release.
        const MRESULT rc = older ? AS_DUDIVERIZ_InitialEngine(pool.handle(), &h) : ASFL_InitialEngine(pool.handle(), &h);
        EXPECT_EQ(rc, ASFL_OK);
    }
    ~Engine() {
        if (h != nullptr) ASFL_UnInitialEngine(h);
    }
};

// A 240 × 200 photo with the face tile pasted at (70, 50), turned by `quarters`.
Gray photo_with_face(int quarters = 0) {
    Gray g = make_gray(240, 200, 128);
    const Gray tile = face_tile();
    paste(g, tile, 70, 50, quarters);
    return g;
}

// The tile's face box and eye centres at (70, 50), turned like the tile.
MRECT face_box() { return {75, 55, 165, 145}; }
// Turns the tile-local marks (35, 40) and (67, 38) by the same quarter turns as paste, with tile
// coordinates running 0..99, then adds the paste offset (70, 50). For quarters = 1, (35, 40)
// becomes (40, 99 − 35 = 64), then (110, 114).
std::array<std::pair<double, double>, 2> eyes_at(int quarters) {
    std::array<std::pair<double, double>, 2> e{{{35, 40}, {67, 38}}};
    for (auto& [x, y] : e) {
        double nx = x, ny = y;
        switch (quarters) {
        case 1: nx = y; ny = 99 - x; break;
        case 2: nx = 99 - x; ny = 99 - y; break;
        case 3: nx = 99 - y; ny = x; break;
        default: break;
        }
        x = nx + 70;
        y = ny + 50;
    }
    return e;
}

// Box centre uses integer halving of width and height, so a box {100, 60, 11, 11} is centred at
// (105, 65), then the straight-line distance to the mark.
double centre_error(const MInt32* box, double x, double y) {
    return std::hypot(box[0] + box[2] / 2 - x, box[1] + box[3] / 2 - y);
}

}  // namespace

TEST(EyeEngine, FindsBothEyesOfUprightAndQuarterTurnedFaces) {
    Engine e;
    // Indexed by the number of turns: q = 2 is sent as code 4 and q = 3 as code 3, so the codes
    // are not in turn order.
    static constexpr MInt32 kCode[4] = {1, 2, 4, 3};  // counter-clockwise quarter turns
    for (int q = 0; q < 4; ++q) {
        Gray g = photo_with_face(q);
        AFD_OFFSCREEN img = gray_image(g);
        MRECT r = face_box();
        MInt32 code = kCode[q];
        ASFL_FACEINPUT faces{&r, &code, 1};
        ASFL_EYERES res{};
        ASSERT_EQ(ASFL_EyeCenterLocation(e.h, &img, &faces, &res), ASFL_OK);
        ASSERT_EQ(res.both, 1) << "turn " << q;
        EXPECT_EQ(res.flags[0], 1);
        EXPECT_EQ(res.eyeData[8], 2);
        const auto marks = eyes_at(q);
        // The boxes come in search order; match each to the nearer mark. IOD is 32 pixels.
        const double straight = std::max(centre_error(res.eyeData, marks[0].first, marks[0].second),
                                         centre_error(res.eyeData + 4, marks[1].first, marks[1].second));
        const double crossed = std::max(centre_error(res.eyeData, marks[1].first, marks[1].second),
                                        centre_error(res.eyeData + 4, marks[0].first, marks[0].second));
        // Each pairing is judged by its worse box, and the better pairing is kept, so the test
        // passes only when both boxes lie within 9 pixels of distinct marks.
        EXPECT_LE(std::min(straight, crossed), 9.0) << "turn " << q;
    }
}

TEST(EyeEngine, RefusesBadArgumentsWithoutWriting) {
    Engine e;
    Gray g = photo_with_face();
    // The defaults describe a valid call; each case's positional initialisers override fields in
    // declaration order, so a case must restate every earlier field to reach a later one.
    struct Case {
        const char* what;
        int count = 1;
        bool nullCodes = false;
        MInt32 code = 1;
        MRECT rect{75, 55, 165, 145};
        MUInt32 format = ASFL_FMT_GRAY;
        MInt32 pitch = 240;
        bool nullPlane = false;
        MInt32 width = 240;
    };
    const Case cases[] = {
        {"count 0", 0},
        {"count 16", 16},
        {"null codes", 1, true},
        {"code 0", 1, false, 0},
        {"code 13", 1, false, 13},
        {"left = right", 1, false, 1, {75, 55, 75, 145}},
        {"bottom = height", 1, false, 1, {75, 55, 165, 200}},
        {"negative left", 1, false, 1, {-1, 55, 165, 145}},
        {"right = width", 1, false, 1, {75, 55, 240, 145}},
        {"unknown format", 1, false, 1, {75, 55, 165, 145}, 0x603},
        {"pitch 0", 1, false, 1, {75, 55, 165, 145}, ASFL_FMT_GRAY, 0},
        {"pitch shorter than a gray row", 1, false, 1, {75, 55, 165, 145}, ASFL_FMT_GRAY, 239},
        {"pitch of gray rows for YUYV", 1, false, 1, {75, 55, 165, 145}, ASFL_FMT_YUYV, 240},
        {"null plane", 1, false, 1, {75, 55, 165, 145}, ASFL_FMT_GRAY, 240, true},
        {"width 0", 1, false, 1, {75, 55, 165, 145}, ASFL_FMT_GRAY, 240, false, 0},
    };
    // Both entry points share one handle made by ASFL_InitialEngine and must refuse every case the
    // same way.
    for (const Case& c : cases) {
        AFD_OFFSCREEN img = gray_image(g, c.format);
        img.pi32Pitch[0] = c.pitch;
        img.i32Width = c.width;
        if (c.nullPlane) img.ppu8Plane[0] = nullptr;
        MRECT rects[16];
        MInt32 codes[16];
        // All 16 slots hold the case's rect and code, so the "count 16" case fails on the count
        // itself rather than on unset entries.
        for (int i = 0; i < 16; ++i) rects[i] = c.rect, codes[i] = c.code;
        ASFL_FACEINPUT faces{rects, c.nullCodes ? nullptr : codes, c.count};
        // Sentinel values: the pointers are never dereferenced here, but count 77 and both 88 must
        // survive each refused call, showing nothing was written.
        ASFL_EYERES res{reinterpret_cast<MInt32*>(1), reinterpret_cast<MInt32*>(2), 77, 88};
        EXPECT_EQ(ASFL_EyeCenterLocation(e.h, &img, &faces, &res), ASFL_ERR_ARGUMENT) << c.what;
        EXPECT_EQ(AS_DUDIVERIZ_EyeCenterLocation(e.h, &img, &faces, &res), ASFL_ERR_ARGUMENT) << c.what;
        EXPECT_EQ(res.count, 77) << c.what;
        EXPECT_EQ(res.both, 88) << c.what;
    }
    AFD_OFFSCREEN img = gray_image(g);
    MRECT r = face_box();
    MInt32 code = 1;
    ASFL_FACEINPUT faces{&r, &code, 1};
    ASFL_EYERES res{};
    EXPECT_EQ(ASFL_EyeCenterLocation(nullptr, &img, &faces, &res), ASFL_ERR_ARGUMENT);
    EXPECT_EQ(ASFL_EyeCenterLocation(e.h, nullptr, &faces, &res), ASFL_ERR_ARGUMENT);
    EXPECT_EQ(ASFL_EyeCenterLocation(e.h, &img, nullptr, &res), ASFL_ERR_ARGUMENT);
    EXPECT_EQ(ASFL_EyeCenterLocation(e.h, &img, &faces, nullptr), ASFL_ERR_ARGUMENT);
    MInt32 record[9];
    // The per-face call refuses a null record, code 5 (which the location call accepts, see the
    // two-face memory test), a bottom of 240 beyond the 200-row image, and a null engine.
    EXPECT_EQ(ASFL_EyeDetect0(e.h, &img, 75, 55, 165, 145, 1, nullptr), ASFL_ERR_ARGUMENT);
    EXPECT_EQ(ASFL_EyeDetect0(e.h, &img, 75, 55, 165, 145, 5, record), ASFL_ERR_ARGUMENT);
    EXPECT_EQ(ASFL_EyeDetect0(e.h, &img, 75, 55, 165, 240, 1, record), ASFL_ERR_ARGUMENT);
    EXPECT_EQ(ASFL_EyeDetect0(nullptr, &img, 75, 55, 165, 145, 1, record), ASFL_ERR_ARGUMENT);
    // The per-face road refuses an image the location call refuses, before reading a pixel.
    AFD_OFFSCREEN shortRows = img;
    // A negative pitch, and BGR24 with the 240-byte pitch of a gray row (it needs 360), are both
    // refused before any pixel is read.
    shortRows.pi32Pitch[0] = -240;
    EXPECT_EQ(ASFL_EyeDetect0(e.h, &shortRows, 75, 55, 165, 145, 1, record), ASFL_ERR_ARGUMENT);
    shortRows.pi32Pitch[0] = 240;
    shortRows.u32PixelArrayFormat = ASFL_FMT_BGR24;
    EXPECT_EQ(ASFL_EyeDetect0(e.h, &shortRows, 75, 55, 165, 145, 1, record), ASFL_ERR_ARGUMENT);
}

TEST(EyeEngine, InitAndReleaseResults) {
    MemPool small(200000);
    // Preset to a non-null value so the next check shows a failed init clears the handle.
    ASFL_ENGINE h = reinterpret_cast<ASFL_ENGINE>(1);
    EXPECT_EQ(ASFL_InitialEngine(small.handle(), &h), ASFL_ERR_MEMORY);  // below the probe
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(AS_DUDIVERIZ_InitialEngine(small.handle(), &h), ASFL_ERR_MEMORY);
    EXPECT_EQ(ASFL_InitialEngine(small.handle(), nullptr), ASFL_ERR_ARGUMENT);
    EXPECT_EQ(ASFL_UnInitialEngine(nullptr), ASFL_ERR_ARGUMENT);
    EXPECT_EQ(AS_DUDIVERIZ_UnInitialEngine(nullptr), ASFL_ERR_ARGUMENT);
    // Everything taken is given back.
    MemPool pool(8 << 20);
    // The pool's max_alloc reading must match afterwards, so release returns every block and
    // leaves no hole behind.
    const std::size_t before = max_alloc(pool.handle());
    ASSERT_EQ(ASFL_InitialEngine(pool.handle(), &h), ASFL_OK);
    EXPECT_EQ(ASFL_UnInitialEngine(h), ASFL_OK);
    EXPECT_EQ(max_alloc(pool.handle()), before);
}

TEST(EyeEngine, NarrowFaceSkipsBothSearches) {
    Engine e;
    Gray g = photo_with_face();
    AFD_OFFSCREEN img = gray_image(g);
    // W = 1 gives zero-wide search windows; the call still succeeds, with no boxes and both flags
    // clear.
    MRECT r{80, 60, 81, 140};  // W = 1: windows 0 wide
    MInt32 code = 1;
    ASFL_FACEINPUT faces{&r, &code, 1};
    ASFL_EYERES res{};
    ASSERT_EQ(ASFL_EyeCenterLocation(e.h, &img, &faces, &res), ASFL_OK);
    EXPECT_EQ(res.eyeData[8], 0);
    EXPECT_EQ(res.flags[0], 0);
    EXPECT_EQ(res.both, 0);
}

TEST(EyeEngine, OnlyTheSecondSearchFindsAnEye) {
    // The face's first eye painted over with the skin above it, and a face box reaching so far
    // left that the first (plain) window, the box's left three quarters, ends at the second eye's
    // edge: only the second (mirrored) search finds an eye.
    Engine e;
    Gray g = photo_with_face();
    // Rows 78..101 and columns 90..117 are overwritten with each column's pixel from row 76,
    // erasing the first eye at (105, 90).
    for (int y = 78; y < 102; ++y)
        for (int x = 90; x < 118; ++x) g.at(x, y) = g.at(x, 76);
    AFD_OFFSCREEN img = gray_image(g);
    // W = 140: the plain window spans the left three quarters, 25 + 105 = 130, so x 25..129; the
    // mirrored one starts at 25 + 35 = 60 and runs to 164. The second eye at x = 137 lies only in
    // the mirrored window.
    MRECT r{25, 50, 165, 190};  // first window x 25 .. 129, second 60 .. 164
    MInt32 code = 1;
    ASFL_FACEINPUT faces{&r, &code, 1};
    ASFL_EYERES res{};
    ASSERT_EQ(ASFL_EyeCenterLocation(e.h, &img, &faces, &res), ASFL_OK);
    ASSERT_EQ(res.eyeData[8], 1);
    // The second search's box is the record's first box (it reaches past the first window, so no
    // plain search made it); the second box stays zero.
    EXPECT_GT(res.eyeData[0] + res.eyeData[2], 130);
    EXPECT_LE(centre_error(res.eyeData, eyes_at(0)[1].first, eyes_at(0)[1].second), 8.0);
    for (int i = 4; i < 8; ++i) EXPECT_EQ(res.eyeData[i], 0) << i;
    EXPECT_EQ(res.flags[0], 0);
    EXPECT_EQ(res.both, 0);
}

// Code 7 takes the rotated road, which refuses BGRX32 with ASFL_ERR_FORMAT, while code 1 on the
// same image succeeds.
TEST(EyeEngine, RotatedRoadFormatsAndAllOrNothing) {
    Engine e;
    std::vector<MUInt8> bgrx(64 * 64 * 4, 90);
    AFD_OFFSCREEN img{};
    img.u32PixelArrayFormat = ASFL_FMT_BGRX32;
    img.i32Width = img.i32Height = 64;
    img.ppu8Plane[0] = bgrx.data();
    img.pi32Pitch[0] = 256;
    MRECT r{10, 10, 50, 50};
    MInt32 code = 7;
    ASFL_FACEINPUT faces{&r, &code, 1};
    ASFL_EYERES res{};
    EXPECT_EQ(ASFL_EyeCenterLocation(e.h, &img, &faces, &res), ASFL_ERR_FORMAT);
    // The upright road reads the same format.
    code = 1;
    EXPECT_EQ(ASFL_EyeCenterLocation(e.h, &img, &faces, &res), ASFL_OK);
    // A flat I420 photo: nothing found, both boxes zero.
    Gray g = make_gray(64, 64, 90);
    img = gray_image(g, ASFL_FMT_I420);
    code = 7;
    // On the rotated road a featureless image gives OK with all nine record values zero, not a
    // partial record.
    ASSERT_EQ(ASFL_EyeCenterLocation(e.h, &img, &faces, &res), ASFL_OK);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(res.eyeData[i], 0);
    EXPECT_EQ(res.flags[0], 0);
}

// The returned pointers alias buffers inside the engine, so a later call overwrites what an
// earlier result shows.
TEST(EyeEngine, ResultPointsIntoTheEngineAndIsReplaced) {
    Engine e;
    Gray g = photo_with_face();
    AFD_OFFSCREEN img = gray_image(g);
    MRECT r = face_box();
    MInt32 code = 1;
    ASFL_FACEINPUT faces{&r, &code, 1};
    ASFL_EYERES first{}, second{};
    ASSERT_EQ(ASFL_EyeCenterLocation(e.h, &img, &faces, &first), ASFL_OK);
    ASSERT_EQ(first.eyeData[8], 2);
    const auto* engine = static_cast<lumelle::eyes::EclEngine*>(e.h);
    EXPECT_EQ(first.eyeData, engine->eyeData);
    EXPECT_EQ(first.flags, engine->flags);
    Gray flat = make_gray(240, 200, 128);
    AFD_OFFSCREEN flatImg = gray_image(flat);
    ASSERT_EQ(ASFL_EyeCenterLocation(e.h, &flatImg, &faces, &second), ASFL_OK);
    // Same pointer as the first call; reading through `first` now shows the second call's empty
    // record.
    EXPECT_EQ(second.eyeData, first.eyeData);
    EXPECT_EQ(first.eyeData[8], 0);  // the same buffer, now holding the second call's record
    EXPECT_EQ(first.flags[0], 0);
    EXPECT_EQ(second.both, 0);
}

TEST(EyeEngine, MemoryFailureOnALaterFaceKeepsEarlierRecords) {
    Gray g = photo_with_face();
    AFD_OFFSCREEN img = gray_image(g);
    MRECT rects[2] = {face_box(), {20, 20, 120, 120}};
    // The second face's rotated road needs more memory, so some pool size fails on it after the
    // first face's record is complete.
    MInt32 codes[2] = {1, 5};  // the rotated road needs more memory than the upright one
    bool seen = false;
    // Sweeps the free space in 2000-byte steps and stops at the first size where the call fails
    // with ASFL_ERR_MEMORY yet already holds two boxes and both flags for the first face.
    for (std::size_t leave = 20000; leave < 120000 && !seen; leave += 2000) {
        Engine e;
        void* filler = leave_only(e.pool.handle(), leave);
        ASFL_FACEINPUT faces{rects, codes, 2};
        ASFL_EYERES res{};
        const MRESULT rc = ASFL_EyeCenterLocation(e.h, &img, &faces, &res);
        // The filler goes back to the pool right after the call, before the engine is released at
        // the end of the iteration.
        if (filler != nullptr) MMemFree(e.pool.handle(), filler);
        ASSERT_TRUE(rc == ASFL_OK || rc == ASFL_ERR_MEMORY) << rc;
        if (rc == ASFL_ERR_MEMORY && res.eyeData != nullptr && res.eyeData[8] == 2) {
            seen = true;
            EXPECT_EQ(res.flags[0], 1);
            EXPECT_EQ(res.both, 1);
        }
    }
    EXPECT_TRUE(seen) << "no pool size fails on the second face only";
}

TEST(EyeEngine, HostileInputGivesCodes) {
    // Noise and flat photos, tiny faces, faces on the border, every code and format.
    const unsigned seed = 20261212;
    // Fixed seed, printed in each failure message, so a failing round can be replayed.
    std::mt19937 rng(seed);
    Engine e, older(true);
    const MUInt32 formats[] = {ASFL_FMT_I420, ASFL_FMT_GRAY, ASFL_FMT_YUYV, ASFL_FMT_UYVY, ASFL_FMT_BGR24,
                               ASFL_FMT_RGB24, ASFL_FMT_BGRX32, ASFL_FMT_RGB565, ASFL_FMT_BGR565};
    // Bytes per pixel, parallel to `formats`; I420 gets w × h bytes, the size of one plane.
    const int bpp[] = {1, 1, 2, 2, 3, 3, 4, 2, 2};
    for (int round = 0; round < 60; ++round) {
        // Cycles through all nine formats, each used six or seven times in 60 rounds.
        const int fi = round % 9;
        // Width 8..67 and height 8..57.
        const int w = 8 + int(rng() % 60), h = 8 + int(rng() % 50);
        std::vector<MUInt8> px(std::size_t(w) * h * bpp[fi]);
        const bool flat = rng() % 3 == 0;
        for (auto& p : px) p = flat ? 77 : MUInt8(rng());
        AFD_OFFSCREEN img{};
        img.u32PixelArrayFormat = formats[fi];
        img.i32Width = w;
        img.i32Height = h;
        img.ppu8Plane[0] = px.data();
        img.pi32Pitch[0] = w * bpp[fi];
        MRECT rects[15];
        MInt32 codes[15];
        const int n = 1 + int(rng() % 15);
        for (int i = 0; i < n; ++i) {
            // l is 0..w − 2 and r is l + 1..w − 1, so each rect is non-empty with right < width
            // and bottom < height, the bounds the validation test shows are required. With w = 8
            // and l = 6, r can only be 7.
            const int l = int(rng() % (w - 1)), t = int(rng() % (h - 1));
            const int r = l + 1 + int(rng() % (w - 1 - l)), b = t + 1 + int(rng() % (h - 1 - t));
            // One rect in four covers the whole image up to the last column and row.
            rects[i] = rng() % 4 == 0 ? MRECT{0, 0, w - 1, h - 1} : MRECT{l, t, r, b};
            // Codes 1..12, each one the validation test does not refuse.
            codes[i] = 1 + int(rng() % 12);
        }
        ASFL_FACEINPUT faces{rects, codes, n};
        ASFL_EYERES res{};
        const MRESULT rc = ASFL_EyeCenterLocation(e.h, &img, &faces, &res);
        // Every input here is valid, so only success or a format refusal may come back.
        EXPECT_TRUE(rc == ASFL_OK || rc == ASFL_ERR_FORMAT) << "seed " << seed << " round " << round << " rc " << rc;
        const MRESULT rc2 = AS_DUDIVERIZ_EyeCenterLocation(older.h, &img, &faces, &res);
        const bool gray = formats[fi] == ASFL_FMT_I420 || formats[fi] == ASFL_FMT_GRAY;
        // The older variant reads only I420 and GRAY and refuses the other formats as bad
        // arguments; it reuses the same result struct.
        EXPECT_EQ(rc2, gray ? ASFL_OK : ASFL_ERR_ARGUMENT) << "seed " << seed << " round " << round;
    }
}
