// The five engines in the facade's order over one pool: nothing left behind, and every
// allocation failure reported as -201 with the pool empty afterwards.
#include "alloc_hook.h"
#include "imagekit/yuv_convert.h"
#include "platform/pool_probe.h"
#include "retouch_engines.h"

#include <gtest/gtest.h>

using namespace retouch_test;

namespace {

constexpr std::size_t kFacadePool = 60u << 20;

TEST(SkinPipeline, EnginesShareOnePoolAndLeaveItEmpty) {
    MemPool pool(kFacadePool);
    ASSERT_TRUE(pool);
    // This is the largest free block on the fresh pool. Each engine must give the pool back to
    // this size, so nothing stays allocated and no block is left split.
    const std::size_t empty = largestFree(pool.handle());
    const auto runAll = [&](Yuyv& img, const MRECT& rect, const MPOINT* pts) {
        // Engines run in kEngines order on one image, each working on the output of the one
        // before.
        for (const Engine& e : kEngines) {
            // Resetting before each engine makes liveBytes and peakBytes describe that engine's
            // run alone.
            alloc_hook::reset();
            EXPECT_EQ(e.runIn(img, rect, pts, 60, pool.handle()), 0) << e.name;
            EXPECT_EQ(alloc_hook::liveBytes(), 0u) << e.name;
            EXPECT_LE(alloc_hook::peakBytes(), std::size_t(16) << 20) << e.name;
            EXPECT_EQ(largestFree(pool.handle()), empty) << e.name;
        }
    };
    SynthFace f = synthFace(320, 320);
    const Yuyv before = f.img;
    runAll(f.img, f.rect, f.pts.data());
    // The synthetic face must come out changed, so the zero returns cannot come from runs that did
    // nothing.
    EXPECT_NE(f.img.px, before.px);
    for (const char* file : {"grace_hopper.jpg", "astronaut.jpg", "mona_lisa.jpg"}) {
        auto photo = loadPortrait(file);
        const auto box = faceBox(file);
        const auto pts = facePoints(file);
        ASSERT_TRUE(photo && box) << file;
        // A photo or box that fails to load fails the test; a photo without points is skipped.
        if (pts) runAll(*photo, *box, pts->data());
    }
}

TEST(SkinPipeline, EveryAllocationFailureIsReportedAndCleanedUp) {
    MemPool pool(8u << 20);
    ASSERT_TRUE(pool);
    const std::size_t empty = largestFree(pool.handle());
    const SynthFace f = synthFace(96, 96);
    for (const Engine& e : kEngines) {
        Yuyv img = f.img;
        alloc_hook::reset();
        ASSERT_EQ(e.runIn(img, f.rect, f.pts.data(), 60, pool.handle()), 0) << e.name;
        // A clean run first counts the engine's allocations, n, which must be more than one.
        const long n = alloc_hook::allocations();
        ASSERT_GT(n, 1) << e.name;
        // For each k from 1 to n the hook is armed at k, so a different allocation fails each
        // time. Every such failure must come back as -201 with the pool as large as when empty.
        for (long k = 1; k <= n; ++k) {
            // Each attempt gets a fresh copy, so an image left half processed by a failed run does
            // not feed the next.
            Yuyv work = f.img;
            alloc_hook::reset(k);
            EXPECT_EQ(e.runIn(work, f.rect, f.pts.data(), 60, pool.handle()), -201) << e.name << " allocation " << k;
            EXPECT_EQ(largestFree(pool.handle()), empty) << e.name << " allocation " << k;
        }
        // Disarm the hook so the next engine's counting run sees no failures.
        alloc_hook::reset();
    }
}

TEST(SkinPipeline, BadFacesAndTinyImagesLeaveTheImageWhole) {
    const SynthFace f = synthFace(128, 128);
    struct Case {
        const char* what;
        MRECT rect;
        bool unchanged;  // no face to work on
    };
    // Rectangles wholly outside, empty or inverted give no face to work on and must leave every
    // pixel as it was. The partly outside rectangle and the full 32-bit one need only return 0.
    const Case faces[] = {
        {"wholly outside", {-400, -400, -200, -200}, true},
        {"partly outside", {-40, -40, 60, 60}, false},
        {"empty", {60, 60, 60, 60}, true},
        {"inverted", {100, 100, 20, 20}, true},
        {"huge", {-2147483647, -2147483647, 2147483647, 2147483647}, false},
    };
    for (const Engine& e : kEngines) {
        for (const Case& c : faces) {
            Yuyv img = f.img;
            const MRESULT r = e.runIn(img, c.rect, f.pts.data(), 100, nullptr);
            EXPECT_EQ(r, 0) << e.name << ", face " << c.what;
            if (c.unchanged) {
                EXPECT_EQ(img.px, f.img.px) << e.name << ", face " << c.what;
            }
        }
        for (const MInt32 level : {-50, 2147483647}) {
            // Setters store any level: the engines still compute without overflow.
            Yuyv img = f.img;
            EXPECT_EQ(e.runIn(img, f.rect, f.pts.data(), level, nullptr), 0) << e.name << " level " << level;
        }
        for (const int side : {1, 2}) {
            // One and two pixels: the points of the synthetic face lie outside such an image.
            Yuyv tiny{2 * side, side, std::vector<MUInt8>(std::size_t(4 * side * side), 150)};
            const auto before = tiny.px;
            EXPECT_EQ(e.runIn(tiny, {0, 0, side, side}, f.pts.data(), 100, nullptr), 0) << e.name << " " << side;
            EXPECT_EQ(tiny.px, before) << e.name << " " << side;
        }
    }
}

// The synthetic face in another layout: separate planes of exactly the size each holds, so that
// the sanitizer sees any access beyond them.
struct Layout {
    // planes owns the bytes; desc holds their pitches and pointers into them, so desc follows
    // planes only while the vectors stay in place.
    MUInt32 code;
    std::vector<std::vector<MUInt8>> planes;
    AKFW_OFFSCREEN desc{};
};

Layout inLayout(const Yuyv& img, MUInt32 code) {
    const int w = img.width, h = img.height;
    // The YUYV face is widened to four bytes per pixel, then cut to three: bytes 3, 2 and 1 of
    // each group of four become bytes 0, 1 and 2, and byte 0 is dropped.
    std::vector<MUInt8> argb(std::size_t(w) * std::size_t(h) * 4);
    YUYVToARGB(img.px.data(), argb.data(), w, h, w * 4);
    std::vector<MUInt8> bgr(std::size_t(w) * std::size_t(h) * 3);
    for (std::size_t i = 0; i < std::size_t(w) * std::size_t(h); ++i)
        bgr[3 * i] = argb[4 * i + 3], bgr[3 * i + 1] = argb[4 * i + 2], bgr[3 * i + 2] = argb[4 * i + 1];
    Layout l{code, {}, {}};
    // Each call appends a zeroed plane of pitch x rows bytes, records its pitch at the next index,
    // and returns the buffer for the converter to fill.
    const auto plane = [&](int pitch, int rows) {
        l.planes.emplace_back(std::size_t(pitch) * std::size_t(rows));
        const int k = int(l.planes.size()) - 1;
        l.desc.pi32Pitch[k] = pitch;
        return l.planes.back().data();
    };
    MUInt8* d[3] = {};
    MInt32 dp[3] = {};
    // Code 0 gets one plane of pitch w. Codes 1, 2, 7, 8 and 13 get one plane of pitch 2w, and 12
    // and 15 one of pitch 3w. For 14 the BGR bytes are copied as they are.
    switch (code) {
    case 0: BGRIMG2Y(bgr.data(), 3 * w, plane(w, h), w, w, h); break;
    case 1: BGRIMG2Y1VY0U(bgr.data(), 3 * w, plane(2 * w, h), 2 * w, w, h); break;
    case 2: BGRIMG2YUYV(bgr.data(), 3 * w, plane(2 * w, h), 2 * w, w, h); break;
    case 7: BGRIMG2YYUV(bgr.data(), 3 * w, plane(2 * w, h), 2 * w, w, h); break;
    case 8: BGRIMG2UYVY(bgr.data(), 3 * w, plane(2 * w, h), 2 * w, w, h); break;
    case 12: BGRIMG2YUV(bgr.data(), 3 * w, plane(3 * w, h), 3 * w, w, h); break;
    case 13: BGRIMG2Y8U4V4(bgr.data(), 3 * w, plane(2 * w, h), 2 * w, w, h); break;
    case 14: std::copy(bgr.begin(), bgr.end(), plane(3 * w, h)); break;
    case 15: BGRIMG2RGB(bgr.data(), 3 * w, plane(3 * w, h), 3 * w, w, h); break;
    case 3:
    case 4:
        // Two planes, w x h and w x h/2, both with pitch w.
        d[0] = plane(w, h), d[1] = plane(w, h / 2), dp[0] = dp[1] = w;
        if (code == 3) BGRIMG2YUV420LP(bgr.data(), 3 * w, d, dp, w, h);
        else BGRIMG2YUV420VU(bgr.data(), 3 * w, d, dp, w, h);
        break;
    case 5:
    case 6: {
        // Code 5 gets two chroma planes of w/2 x h/2, code 6 two of w/2 x h.
        const int ch = code == 5 ? h / 2 : h;
        d[0] = plane(w, h), d[1] = plane(w / 2, ch), d[2] = plane(w / 2, ch);
        dp[0] = w, dp[1] = dp[2] = w / 2;
        if (code == 5) BGRIMG2YUV420Planar(bgr.data(), 3 * w, d, dp, w, h);
        else BGRIMG2YUV422Planar(bgr.data(), 3 * w, d, dp, w, h);
        break;
    }
    default: plane(2 * w, h); break;  // codes without a converter here: a buffer of the right size
    }
    l.desc.i32Width = w, l.desc.i32Height = h, l.desc.u32PixelArrayFormat = code;
    // Plane pointers are set only after every plane exists, taken from the final vectors.
    for (std::size_t k = 0; k < l.planes.size(); ++k) l.desc.ppu8Plane[k] = l.planes[k].data();
    return l;
}

TEST(SkinPipeline, EveryLayoutOfTheFormatMapRunsOrIsRefused) {
    const SynthFace f = synthFace(128, 128);
    // Layouts each engine maps (the others must be refused with -101, the image untouched).
    const std::vector<MUInt32> codes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15};
    for (const MUInt32 code : codes) {
        for (const char* engine : {"soften", "tone", "foundation", "shine", "pouch"}) {
            Layout l = inLayout(f.img, code);
            const auto before = l.planes;
            MRECT rect = f.rect;
            AKFW_FACEINFO info{&rect, 1};
            MRESULT r = 0;
            const std::string e = engine;
            // This maps the engine name to its format-map column. mapped is true when that column
            // translates the code; in frame_test's table, code 14 is translated only in the
            // Foundation column, so only that engine should run it.
            const retouch::SkinEngine column = e == "soften" ? retouch::SkinEngine::Soften
                                             : e == "tone"   ? retouch::SkinEngine::ToneBright
                                             : e == "foundation" ? retouch::SkinEngine::Foundation
                                             : e == "shine" ? retouch::SkinEngine::Shine
                                                            : retouch::SkinEngine::Pouch;
            const bool mapped = retouch::InteriorFormat(column, code) != code;
            if (e == "soften") {
                ASS_HANDLE h = nullptr;
                ASS_Init(nullptr, &h);
                ASS_SetSoftenLevel(h, 100);
                ASS_SetSoftenModel(h, ASS_MODEL_SKIN);
                // Input and output are the same descriptor, which is why a refused call is checked
                // by comparing the planes with their copy.
                r = ASS_SkinSoften(h, &l.desc, &info, &l.desc);
                ASS_UnInit(h);
            } else if (e == "tone") {
                ASTB_HANDLE h = nullptr;
                ASTB_Init(nullptr, &h);
                ASTB_SetToneBrightLevel(h, 100);
                r = ASTB_SkinWhite(h, &l.desc, &info, &l.desc);
                ASTB_UnInit(h);
            } else if (e == "foundation") {
                AFD_FOUNDATION_HANDLE h = nullptr;
                AFD_Init(nullptr, &h);
                AFD_SetFoundationLevel(h, 100);
                r = AFD_Foundation(h, &l.desc, &info, &l.desc);
                AFD_UnInit(h);
            } else if (e == "shine") {
                AAS_HANDLE h = nullptr;
                AAS_Init(nullptr, &h);
                // Shine and pouch also take the synthetic face's 95 feature points before running;
                // the other three get only the face rectangle.
                AAS_SetFeaturePts(h, f.pts.data(), 95, 1);
                r = AAS_Antishine(h, &l.desc, &info, &l.desc);
                AAS_UnInit(h);
            } else {
                ADP_HANDLE h = nullptr;
                ADP_Init(nullptr, &h);
                ADP_SetFeaturePts(h, f.pts.data(), 95, 1);
                r = ADP_DePouch(h, &l.desc, &info, &l.desc, 0, 0);
                ADP_UnInit(h);
            }
            if (mapped) {
                EXPECT_EQ(r, 0) << engine << " code " << code;
            } else {
                EXPECT_EQ(r, -101) << engine << " code " << code;
                EXPECT_EQ(l.planes, before) << engine << " code " << code;
            }
        }
    }
}

}  // namespace
