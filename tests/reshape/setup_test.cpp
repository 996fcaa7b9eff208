// The reshaping interface: intensity, copy, refusals, roll, several faces and running out of memory.
#include "reshape_fixtures.h"

#include "platform/pool_probe.h"

#include <gtest/gtest.h>

using namespace reshape_test;
using namespace lumelle::reshape;

namespace {

constexpr MInt32 kW = 400, kH = 400;

Face centredFace(double tilt = 0, double scale = 1.0) {
    return turnFace(syntheticFace(200, 200, scale), tilt, 200, 200);
}

}  // namespace

TEST(ReshapeInterface, IntensityIsClampedAndScaledForTheWarps) {
    struct Case {
        MInt32 mode, value, stored;
    };
    for (const Case c : {Case{1, 150, 60}, {3, 150, 60}, {5, 100, 60}, {6, 150, 100}, {1, -5, 0}, {6, -5, 0},
                         {2, 50, 30}, {4, 17, 10}, {6, 37, 37}}) {
        IYG_HANDLE h = nullptr;
        ASSERT_EQ(IYG_Init(nullptr, c.mode, &h), IYG_OK);
        EXPECT_EQ(h->intensity, 50) << "a new handle holds 50";
        ASSERT_EQ(IYG_SetIntensity(h, c.value), IYG_OK);
        EXPECT_EQ(h->intensity, c.stored) << "mode " << c.mode << " value " << c.value;
        IYG_UnInit(&h);
        EXPECT_EQ(h, nullptr);
    }
}

// Intensity 0 gives a byte-exact copy (padding aside) and success in every mode and format.
TEST(ReshapeInterface, ZeroIntensityCopies) {
    for (MUInt32 format : {1u, 2u, 3u})
        for (MInt32 mode = 1; mode <= 6; ++mode) {
            Packed src = format == 3 ? texturedYuyv(kW, kH) : texturedBgr(kW, kH);
            src.format = format;
            const PassResult r = runPass(mode, 0, src, centredFace());
            EXPECT_EQ(r.code, IYG_OK);
            EXPECT_TRUE(r.out.sameAs(src)) << "mode " << mode << " format " << format;
        }
}

TEST(ReshapeInterface, CallsRefuseBadArguments) {
    IYG_HANDLE h = nullptr;
    EXPECT_EQ(IYG_Init(nullptr, 0, &h), IYG_ERR_ARGUMENT);
    EXPECT_EQ(IYG_Init(nullptr, 7, &h), IYG_ERR_ARGUMENT);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(IYG_Init(nullptr, 1, nullptr), IYG_ERR_ARGUMENT);
    EXPECT_EQ(IYG_InitTransform(nullptr, nullptr), IYG_ERR_ARGUMENT);
    EXPECT_EQ(IYG_SetIntensity(nullptr, 10), IYG_ERR_ARGUMENT);
    EXPECT_EQ(IYG_UnInit(nullptr), IYG_ERR_ARGUMENT);
    EXPECT_EQ(IYG_UnInit(&h), IYG_ERR_ARGUMENT);

    ASSERT_EQ(IYG_Init(nullptr, 3, &h), IYG_OK);
    Packed src = texturedYuyv(kW, kH), dst(kW, kH, 3, 0);
    Face face = centredFace();
    MRECT rect{0, 0, kW, kH};
    IygFaceInfo info{&rect, nullptr, 1, face.data(), 95};
    IYG_OFFSCREEN s = src.off(), d = dst.off();
    EXPECT_EQ(IYG_Transform(nullptr, &s, &info, &d), IYG_ERR_ARGUMENT);
    EXPECT_EQ(IYG_Transform(h, nullptr, &info, &d), IYG_ERR_ARGUMENT);
    EXPECT_EQ(IYG_Transform(h, &s, nullptr, &d), IYG_ERR_ARGUMENT);
    EXPECT_EQ(IYG_Transform(h, &s, &info, nullptr), IYG_ERR_ARGUMENT);
    IYG_OFFSCREEN small = d;
    small.width = kW - 2;
    EXPECT_EQ(IYG_Transform(h, &s, &info, &small), IYG_ERR_ARGUMENT);
    IYG_OFFSCREEN empty = s;
    empty.width = 0;
    EXPECT_EQ(IYG_Transform(h, &empty, &info, &d), IYG_ERR_ARGUMENT);
    IYG_OFFSCREEN shortPitch = s;
    shortPitch.pitch = 2 * kW - 2;
    EXPECT_EQ(IYG_Transform(h, &shortPitch, &info, &d), IYG_ERR_ARGUMENT);
    EXPECT_TRUE(std::all_of(dst.px.begin(), dst.px.end(), [](MByte b) { return b == 0; }))
        << "calls refused before the copy write nothing";
    IYG_UnInit(&h);
}

// Inputs the face set-up refuses: the destination holds the copy of the source.
TEST(ReshapeInterface, RefusedFacesLeaveTheCopy) {
    struct Case {
        const char* what;
        MUInt32 format;
        MInt32 width;
        MInt32 points;
        double tilt;
        bool collapse;
        bool nullPoints;
    };
    for (const Case c : {Case{"odd width", 3, kW - 1, 95, 0, false, false},
                         Case{"format 4", 4, kW, 95, 0, false, false},
                         Case{"format 0", 0, kW, 95, 0, false, false},
                         Case{"94 points", 3, kW, 94, 0, false, false},
                         Case{"96 points", 3, kW, 96, 0, false, false},
                         Case{"no points", 3, kW, 95, 0, false, true},
                         Case{"all key points collapsed", 3, kW, 95, 0, true, false},
                         Case{"turned face in a three-byte image", 1, kW, 95, 30, false, false},
                         Case{"turned face in a three-byte image, format 2", 2, kW, 95, -30, false, false}}) {
        for (MInt32 mode = 1; mode <= 6; ++mode) {
            Packed src = c.format == 1 || c.format == 2 ? texturedBgr(c.width, kH) : texturedYuyv(c.width, kH);
            src.format = c.format;
            Packed dst(c.width, kH, c.format, 0);
            Face face = centredFace(c.tilt);
            if (c.collapse) face.fill(MPOINT{200, 200});
            std::vector<MPOINT> pts(face.begin(), face.end());
            pts.resize(static_cast<std::size_t>(c.points), MPOINT{200, 200});
            MRECT rect{0, 0, c.width, kH};
            IygFaceInfo info{&rect, nullptr, 1, c.nullPoints ? nullptr : pts.data(), c.points};
            IYG_HANDLE h = nullptr;
            ASSERT_EQ(IYG_Init(nullptr, mode, &h), IYG_OK);
            IYG_SetIntensity(h, 100);
            IYG_OFFSCREEN s = src.off(), d = dst.off();
            // The nose highlight leaves three-byte images alone but a turned face is still refused.
            EXPECT_EQ(IYG_Transform(h, &s, &info, &d), IYG_ERR_ARGUMENT) << c.what << ", mode " << mode;
            EXPECT_TRUE(dst.sameAs(src)) << c.what << ", mode " << mode;
            IYG_UnInit(&h);
        }
    }
}

// Eye lines tilted within 15 degrees count as upright; beyond, the frame is the image turned back
// by the roll, rounded to whole degrees.
TEST(ReshapeSetUp, RollAngleAndFrame) {
    struct Case {
        double tilt;
        MInt32 angle;
    };
    Packed src(kW, 300);
    for (const Case c : {Case{0, 0}, {10, 0}, {-10, 0}, {13, 0}, {20, 20}, {-20, 340}, {30, 30}, {-30, 330},
                         {90, 90}, {180, 180}}) {
        FaceSetUp s(1, 100, src, turnFace(syntheticFace(200, 150, 0.8), c.tilt, 200, 150));
        ASSERT_EQ(s.code, IYG_OK) << c.tilt;
        EXPECT_EQ(s.h->angle, c.angle) << c.tilt;
        const double a = c.angle * M_PI / 180;
        const double fw = c.angle ? std::abs(kW * std::cos(a)) + std::abs(300 * std::sin(a)) : kW;
        const double fh = c.angle ? std::abs(kW * std::sin(a)) + std::abs(300 * std::cos(a)) : 300;
        EXPECT_NEAR(s.h->rotWidth, fw, 2) << c.tilt;
        EXPECT_NEAR(s.h->rotHeight, fh, 2) << c.tilt;
    }
    // Two points straight above each other: 90 or 270 degrees.
    EXPECT_EQ(iygRollAngle({10, 10}, {10, 50}), 90);
    EXPECT_EQ(iygRollAngle({10, 50}, {10, 10}), 270);
    EXPECT_EQ(iygRollAngle({50, 10}, {10, 10}), 180);
}

// Key points of an upright face: the eye corners and mouth corners, the three-tenths points, the
// points above the eyes a quarter of the eye's span outside and inside it, and the mouth centres.
TEST(ReshapeSetUp, KeyPointsOfAnUprightFace) {
    Packed src(kW, kH);
    FaceSetUp s(3, 100, src, centredFace());
    ASSERT_EQ(s.code, IYG_OK);
    const MPOINT* k = s.h->points;
    // Eyes at y 160, x 130 and 270; mouth corners at (160, 270) and (240, 270); d = 33.
    const std::array<MPOINT, 12> want = {{{130, 160}, {270, 160}, {160, 270}, {240, 270}, {120, 124}, {182, 131},
                                          {172, 160}, {228, 160}, {280, 124}, {218, 131}, {200, 259}, {200, 292}}};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(k[i], want[i]) << "key " << i;
    EXPECT_EQ(k[14], (MPOINT{182, 225}));
    EXPECT_EQ(k[20].x, k[12].x);
    EXPECT_EQ(k[23].x, k[13].x);
    EXPECT_LT(k[20].y, 160) << "the bridge points lie above the eye line";
}

// The second face is found and warped on the image that holds the first face's result: two faces
// whose regions overlap give what two passes one after the other give.
TEST(ReshapeInterface, LaterFacesSeeEarlierResults) {
    const Packed src = texturedYuyv(kW, kH);
    const Face a = syntheticFace(170, 200, 0.9), b = syntheticFace(240, 215, 0.9);
    for (MInt32 mode : {1, 2, 3, 5}) {
        std::vector<MPOINT> both(a.begin(), a.end());
        both.insert(both.end(), b.begin(), b.end());
        MRECT rects[2] = {{0, 0, kW, kH}, {0, 0, kW, kH}};
        IygFaceInfo info{rects, nullptr, 2, both.data(), 190};
        Packed s = src, d(kW, kH, 3, 0);
        IYG_HANDLE h = nullptr;
        ASSERT_EQ(IYG_Init(nullptr, mode, &h), IYG_OK);
        IYG_SetIntensity(h, 100);
        IYG_OFFSCREEN so = s.off(), dof = d.off();
        ASSERT_EQ(IYG_Transform(h, &so, &info, &dof), IYG_OK);
        IYG_UnInit(&h);

        const PassResult first = runPass(mode, 100, src, a);
        const PassResult chained = runPass(mode, 100, first.out, b);
        const PassResult alone = runPass(mode, 100, src, b);
        EXPECT_TRUE(d.sameAs(chained.out)) << "mode " << mode;
        EXPECT_FALSE(chained.out.sameAs(alone.out)) << "mode " << mode << ": the faces' regions overlap";
    }
}

namespace {

// Smallest pool (to 64 bytes) in which the pass succeeds.
std::size_t poolNeed(MInt32 mode, const Packed& src, const Face& face) {
    std::size_t hi = 256;
    while (runPass(mode, 100, src, face, MemPool(hi).handle()).code != IYG_OK) hi *= 2;
    std::size_t lo = hi / 2;
    while (hi - lo > 64) {
        const std::size_t mid = (lo + hi) / 2;
        MemPool pool(mid);
        (runPass(mode, 100, src, face, pool.handle()).code == IYG_OK ? hi : lo) = mid;
    }
    return hi;
}

}  // namespace

// A pool that runs out at every point of a pass: the result is 0 with the full result, or 4 with
// every pixel either the copy or the full result; the pool is whole again afterwards.
TEST(ReshapeInterface, RunningOutOfMemoryIsReportedAndLeavesNothingBehind) {
    const Packed src = texturedYuyv(200, 200);
    for (double tilt : {0.0, 30.0})
        for (MInt32 mode = 1; mode <= 6; ++mode) {
            const Face face = turnFace(syntheticFace(100, 100, 0.5), tilt, 100, 100);
            const PassResult full = runPass(mode, 100, src, face);
            ASSERT_EQ(full.code, IYG_OK);
            const std::size_t need = poolNeed(mode, src, face);
            int failures = 0;
            for (std::size_t size = 64; size <= need + 64; size += 16) {
                MemPool pool(size);
                const PassResult r = runPass(mode, 100, src, face, pool.handle());
                if (pool) {
                    EXPECT_EQ(poolUsage(pool.handle()).usedBlocks, 0u) << "pool " << size;
                }
                if (r.code == IYG_OK) {
                    ASSERT_TRUE(r.out.sameAs(full.out)) << "mode " << mode << " tilt " << tilt << " pool " << size;
                    continue;
                }
                ASSERT_EQ(r.code, IYG_ERR_MEMORY) << "mode " << mode << " pool " << size;
                ++failures;
                if (r.out.sameAs(Packed(src.w, src.h, src.format, 0))) continue;  // the handle could not be made
                bool ok = true;
                for (MInt32 y = 0; y < src.h && ok; ++y)
                    for (MInt32 x = 0; x < 2 * src.w && ok; ++x)
                        ok = r.out.row(y)[x] == src.row(y)[x] || r.out.row(y)[x] == full.out.row(y)[x];
                EXPECT_TRUE(ok) << "mode " << mode << " tilt " << tilt << " pool " << size;
            }
            EXPECT_GT(failures, 0) << "mode " << mode;
        }
}

// Faces partly outside the image, upright and turned, in every mode: success, and only the pass's
// own area changes (the sanitizers check that nothing outside the images is read or written).
TEST(ReshapeInterface, FacesAtTheBorder) {
    const Packed src = texturedYuyv(kW, 300);
    for (const MPOINT centre : {MPOINT{10, 150}, MPOINT{390, 20}, MPOINT{200, 295}, MPOINT{395, 290}, MPOINT{-30, -20}})
        for (double tilt : {0.0, 30.0, -30.0})
            for (MInt32 mode = 1; mode <= 6; ++mode) {
                const Face face = turnFace(syntheticFace(centre.x, centre.y, 1.2), tilt, centre.x, centre.y);
                const PassResult r = runPass(mode, 100, src, face);
                EXPECT_EQ(r.code, IYG_OK) << "mode " << mode << " at " << centre.x << "," << centre.y << " tilt " << tilt;
            }
}

// Wild coordinates in the points and the face rectangle: a defined result, never a crash.
TEST(ReshapeInterface, WildCoordinates) {
    const Packed src = texturedYuyv(120, 100);
    for (const MInt32 v : {INT32_MIN, -1000000, 1000000, INT32_MAX})
        for (MInt32 mode = 1; mode <= 6; ++mode) {
            Face face = syntheticFace(60, 50, 0.3);
            for (int i = 0; i < 95; i += 3) face[i] = {v, i % 2 ? v : 7};
            Packed dst(120, 100, 3, 0), s = src;
            MRECT rect{v, v, -(v / 2), INT32_MAX};
            IygFaceInfo info{&rect, nullptr, 1, face.data(), 95};
            IYG_HANDLE h = nullptr;
            ASSERT_EQ(IYG_Init(nullptr, mode, &h), IYG_OK);
            IYG_SetIntensity(h, 100);
            IYG_OFFSCREEN so = s.off(), d = dst.off();
            const MInt32 code = IYG_Transform(h, &so, &info, &d);
            EXPECT_TRUE(code == IYG_OK || code == IYG_ERR_ARGUMENT) << code;
            IYG_UnInit(&h);
        }
}

// Positions are Q15 pixels in 32 bits: an image side beyond 32767 is refused, the copy made.
TEST(ReshapeInterface, RefusesSidesPastTheFixedPointRange) {
    for (const auto& [w, h] : {std::pair{32768, 4}, std::pair{8, 32768}}) {
        Packed src(w, h), dst(w, h, 3, 0);
        src.row(1)[3] = 77;
        Face face = syntheticFace(4, 2, 0.01);
        MRECT rect{0, 0, w, h};
        IygFaceInfo info{&rect, nullptr, 1, face.data(), 95};
        IYG_HANDLE hd = nullptr;
        ASSERT_EQ(IYG_Init(nullptr, 1, &hd), IYG_OK);
        IYG_OFFSCREEN s = src.off(), d = dst.off();
        EXPECT_EQ(IYG_Transform(hd, &s, &info, &d), IYG_ERR_ARGUMENT) << w << "x" << h;
        EXPECT_TRUE(dst.sameAs(src));
        IYG_UnInit(&hd);
    }
    const PassResult ok = runPass(1, 100, texturedYuyv(32766, 64), syntheticFace(16000, 32, 0.15));
    EXPECT_EQ(ok.code, IYG_OK) << "32766 is still in range";
}
