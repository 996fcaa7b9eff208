// The makeup engine handle: input, outline and anchors, the cache rules, the curve getters, the
// model setters (copies at every pitch) and the model blob.
#include "makeup/afm_internal.h"
#include "makeup/synthetic_face.h"
#include "makeup/pool_probe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using lumelle::test::MakeSyntheticFace;
using lumelle::test::SyntheticFace;

// Wraps one engine handle for a test's lifetime. The optional memory handle is passed straight to
// AFM_InitialEngine, and the destructor releases the engine. Because the check is EXPECT rather
// than ASSERT, a failed initialisation is reported but the test body still runs.
struct Engine {
    AFM_ENGINE e = nullptr;
    explicit Engine(MHandle mem = nullptr) { EXPECT_EQ(AFM_InitialEngine(mem, &e), AFM_OK); }
    ~Engine() { AFM_UnInitialEngine(e); }
};

// The descriptor points into f.yuyv and copies nothing. It is valid only while f lives and its
// vector is not resized. The pitch comes from the fixture rather than from twice the width.
AFM_OFFSCREEN yuyvImage(SyntheticFace& f) {
    AFM_OFFSCREEN img{};
    img.u32PixelArrayFormat = AFM_FMT_YUYV;
    img.i32Width = f.width;
    img.i32Height = f.height;
    img.ppu8Plane[0] = f.yuyv.data();
    img.pi32Pitch[0] = f.pitch();
    return img;
}

// SetInputImage keeps a copy of the descriptor with its format code mapped. The plane pointer
// stays the caller's, so pixels are read in place. A later call replaces the stored descriptor,
// and a code the mapping does not change (0x500 here) comes back as given.
TEST(MakeupEngine, InputImageKeepsAMappedCopyOfTheDescriptor) {
    Engine en;
    SyntheticFace f = MakeSyntheticFace(64, 64, 0.25);
    AFM_OFFSCREEN img = yuyvImage(f);
    ASSERT_EQ(AFM_SetInputImage(en.e, &img), AFM_OK);
    EXPECT_EQ(en.e->input->u32PixelArrayFormat, 0x21200013u);
    EXPECT_EQ(en.e->input->ppu8Plane[0], f.yuyv.data());
    img.u32PixelArrayFormat = 0x500;
    ASSERT_EQ(AFM_SetInputImage(en.e, &img), AFM_OK);
    EXPECT_EQ(en.e->input->u32PixelArrayFormat, 0x500u);
    EXPECT_EQ(AFM_SetInputImage(nullptr, &img), AFM_ERR_ARGUMENT);
    EXPECT_EQ(AFM_SetInputImage(en.e, nullptr), AFM_ERR_ARGUMENT);
    // Releasing a null handle is called only to show that it returns without crashing.
    AFM_UnInitialEngine(nullptr);
}

// Point i is (1000 + 10 i, 2000 + 7 i), so every point is distinct and any pair six apart differs
// by (60, 42). For example, p[39] is (1390, 2273) and p[45] is (1450, 2315).
TEST(MakeupEngine, AnchorsComeFromTheRightPoints) {
    Engine en;
    std::array<MPOINT, 95> p{};
    for (int i = 0; i < 95; ++i) p[static_cast<std::size_t>(i)] = {1000 + 10 * i, 2000 + 7 * i};
    ASSERT_EQ(AFM_SetInputFaceOutline(en.e, p.data(), 95), AFM_OK);
    const AFM_EngineState& s = *en.e;
    EXPECT_EQ(s.browLeft[0], p[19]);
    // Midpoint with integer division: p[21] (1210, 2147) and p[26] (1260, 2182) give (1235, 2164).
    EXPECT_EQ(s.browLeft[1], (MPOINT{(p[21].x + p[26].x) / 2, (p[21].y + p[26].y) / 2}));
    EXPECT_EQ(s.browRight[2], p[34]);
    // 39 moved a sixteenth toward 45: (1390 + 60 / 16, 2273 + 42 / 16).
    EXPECT_EQ(s.eyeLeft[0], (MPOINT{1390 + 3, 2273 + 2}));
    // The right eye's third anchor is p[57] moved back by the same truncated sixteenth: 60 / 16 =
    // 3 and 42 / 16 = 2.
    EXPECT_EQ(s.eyeRight[2], (MPOINT{p[57].x - 60 / 16, p[57].y - 42 / 16}));
    EXPECT_EQ(s.cheekLeft[1], p[39]);  // unmoved
    EXPECT_EQ(s.lip[4], p[89]);
    EXPECT_EQ(s.lip[5], p[93]);
    // Here p[42].y is 2294 and the moved anchor's y is 2275, so the top is 2275. The right and
    // bottom edges are exclusive, one past p[48] (1480, 2336), which gives 1481 and 2337.
    EXPECT_EQ(s.eyeRectLeft, (MRECT{s.eyeLeft[0].x, p[42].y < s.eyeLeft[0].y ? p[42].y : s.eyeLeft[0].y, p[48].x + 1, p[48].y + 1}));
}

// Builds every cache of the handle for the synthetic face.
void buildCaches(AFM_ENGINE e) {
    // Every cache is built here so each snapshot pointer is non-null before an outline change, and
    // a null or changed pointer afterwards shows that the cache was dropped.
    ASSERT_EQ(afmEnsureEyeMask(e, true), AFM_OK);
    ASSERT_EQ(afmEnsureEyeMask(e, false), AFM_OK);
    ASSERT_EQ(afmEnsureLipMasks(e), AFM_OK);
    const AFM_CIRCLE c1{10, 10, 3}, c2{20, 10, 3};
    ASSERT_EQ(AFM_SetInputIrisCircle(e, &c1, &c2), AFM_OK);
    e->irisFromUser = 0;  // as after detection: circles the engine found itself
    std::vector<MByte> px(8 * 8, 100);
    // The same 8 by 8 mask buffer serves both eyes. px must outlive the call only if the setter
    // keeps a view; the test does not depend on that.
    const AFM_IRISMASK m{1, px.data(), {0, 0, 8, 8}};
    ASSERT_EQ(AFM_SetInputIrisMask(e, &m, &m), AFM_OK);
}

// The snapshot holds addresses only. Equal before and after means the cache object survived;
// different or null means it was freed or rebuilt.
struct CacheSnapshot {
    const void* eyeCurve[2];
    const void* eyeMask[2];
    const void* lip[2];
    const void* circles;
    const void* irisMasks;
    explicit CacheSnapshot(const AFM_EngineState& s)
        : eyeCurve{s.eyeCurveLeft.pPoints, s.eyeCurveRight.pPoints},
          eyeMask{s.eyeMaskLeft.data, s.eyeMaskRight.data},
          lip{s.lipMask.data, s.lipLineMask.data},
          circles(s.irisCircles.get()),
          irisMasks(s.irisMasks.get()) {}
};

TEST(MakeupEngine, OutlineDropsOnlyTheCachesWhosePointsChanged) {
    SyntheticFace f = MakeSyntheticFace();
    struct Case {
        const char* what;
        int point;  // -1: the same points again
        MPOINT move;
        bool eyeLeft, eyeRight, lip, circles, irisMasks;  // which caches survive
    };
    // Each case moves a single point. The expected flags show which caches depend on it: a lower
    // lip point touches only the lip masks, while eye points also reach the iris circles and, when
    // the eye box changes, the iris masks.
    const Case cases[] = {
        {"same points", -1, {0, 0}, true, true, true, true, true},
        {"lower lip point 84", 84, {0, 3}, true, true, false, true, true},
        // 42 is the left eye's top: its anchors and its rectangle change.
        {"left upper lid point 42", 42, {0, -2}, false, true, true, false, false},
        // 45 moves the first anchor by a sixteenth only (not enough here) but is the corner.
        {"right lower lid point 60 inside the box", 60, {1, 0}, true, false, true, false, true},
    };
    // A fresh engine per case keeps one case's rebuilt caches out of the next one's comparison.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Engine en;
        ASSERT_EQ(AFM_SetInputFaceOutline(en.e, f.points.data(), 95), AFM_OK);
        buildCaches(en.e);
        const CacheSnapshot before(*en.e);
        // Moving a copy leaves f.points intact for later cases.
        auto moved = f.points;
        if (c.point >= 0) {
            moved[static_cast<std::size_t>(c.point)].x += c.move.x;
            moved[static_cast<std::size_t>(c.point)].y += c.move.y;
        }
        ASSERT_EQ(AFM_SetInputFaceOutline(en.e, moved.data(), 95), AFM_OK);
        const CacheSnapshot after(*en.e);
        EXPECT_EQ(after.eyeCurve[0] == before.eyeCurve[0], c.eyeLeft);
        EXPECT_EQ(after.eyeMask[0] == before.eyeMask[0], c.eyeLeft);
        EXPECT_EQ(after.eyeCurve[1] == before.eyeCurve[1], c.eyeRight);
        EXPECT_EQ(after.eyeMask[1] == before.eyeMask[1], c.eyeRight);
        EXPECT_EQ(after.lip[0] == before.lip[0] && after.lip[1] == before.lip[1], c.lip);
        EXPECT_EQ(after.circles == before.circles, c.circles);
        EXPECT_EQ(after.irisMasks == before.irisMasks, c.irisMasks);
        // A dropped eye curve is freed and left null, not rebuilt on the spot; it is built again
        // only when something asks for it.
        if (!c.eyeLeft) {
            EXPECT_EQ(after.eyeCurve[0], nullptr);
        }
    }
}

TEST(MakeupEngine, WrongPointCountChangesNothing) {
    SyntheticFace f = MakeSyntheticFace();
    Engine en;
    ASSERT_EQ(AFM_SetInputFaceOutline(en.e, f.points.data(), 95), AFM_OK);
    buildCaches(en.e);
    const CacheSnapshot before(*en.e);
    const MPOINT lipBefore = en.e->lip[0];
    auto other = f.points;
    for (auto& p : other) p.x += 5;
    // Only 95 and 16 are valid counts (16 is accepted in the next test). Each rejected count must
    // leave the anchors and caches exactly as they were, with nothing half applied.
    for (MInt32 count : {94, 0, -1, 96, 17}) EXPECT_EQ(AFM_SetInputFaceOutline(en.e, other.data(), count), AFM_ERR_POINT_COUNT);
    EXPECT_EQ(AFM_SetInputFaceOutline(en.e, nullptr, 95), AFM_ERR_ARGUMENT);
    const CacheSnapshot after(*en.e);
    EXPECT_EQ(after.lip[0], before.lip[0]);
    EXPECT_EQ(after.eyeMask[0], before.eyeMask[0]);
    EXPECT_EQ(after.irisMasks, before.irisMasks);
    // The lip anchor still matches, so the shifted points never reached the state.
    EXPECT_EQ(en.e->lip[0], lipBefore);
}

TEST(MakeupEngine, SixteenPointsSetCheeksAndEyeBoxesOnly) {
    SyntheticFace f = MakeSyntheticFace();
    Engine en;
    ASSERT_EQ(AFM_SetInputFaceOutline(en.e, f.points.data(), 95), AFM_OK);
    buildCaches(en.e);
    const CacheSnapshot before(*en.e);
    std::array<MPOINT, 16> q{};
    // q[i] is (100 + 11 i, 200 + (7 i mod 5)), giving distinct x and small y wobble. For example,
    // q[0] is (100, 200) and q[3] is (133, 201).
    for (int i = 0; i < 16; ++i) q[static_cast<std::size_t>(i)] = {100 + 11 * i, 200 + ((i * 7) % 5)};
    ASSERT_EQ(AFM_SetInputFaceOutline(en.e, q.data(), 16), AFM_OK);
    const AFM_EngineState& s = *en.e;
    EXPECT_EQ(s.cheekLeft[0], q[12]);
    EXPECT_EQ(s.cheekLeft[1], q[0]);
    EXPECT_EQ(s.cheekLeft[2], q[8]);
    EXPECT_EQ(s.cheekRight[0], q[13]);
    EXPECT_EQ(s.cheekRight[1], q[7]);
    EXPECT_EQ(s.cheekRight[2], q[10]);
    // With q[0] and q[3] as above, the box is {100, 200, 134, 202}, with exclusive right and
    // bottom edges.
    EXPECT_EQ(s.eyeRectLeft, (MRECT{q[0].x, std::min(q[0].y, q[3].y), q[3].x + 1, std::max(q[0].y, q[3].y) + 1}));
    // Eye and lip caches stay; the changed eye boxes drop the iris data, as they would for 95.
    const CacheSnapshot after(*en.e);
    EXPECT_EQ(after.eyeMask[0], before.eyeMask[0]);
    EXPECT_EQ(after.lip[0], before.lip[0]);
    EXPECT_EQ(after.irisMasks, nullptr);
    EXPECT_EQ(after.circles, nullptr);
    AFM_CURVE c{};
    // A 16-point outline holds no eye-curve or lip points, so these getters refuse rather than use
    // the curves of the earlier 95-point outline.
    EXPECT_EQ(AFM_GetEyeCurve(en.e, &c, nullptr), AFM_ERR_NO_POINTS);
    EXPECT_EQ(AFM_GetLipCurve(en.e, &c, nullptr), AFM_ERR_NO_POINTS);
    // g is a copy, so any write by the eye-line fix would show as a difference from f.
    SyntheticFace g = f;
    AFM_OFFSCREEN img = yuyvImage(g);
    EXPECT_EQ(AFM_AutoEyeLineFix(en.e, &img), AFM_ERR_NO_POINTS);
    EXPECT_EQ(g.yuyv, f.yuyv);
}

// Before any outline, the getters have no points. Afterwards they hand out pointers into the
// handle's own curves rather than copies.
TEST(MakeupEngine, GettersNeedTheirPointsAndHandOutHandleCurves) {
    Engine en;
    AFM_CURVE a{}, b{};
    EXPECT_EQ(AFM_GetEyebrowCurve(en.e, &a, &b), AFM_ERR_NO_POINTS);
    EXPECT_EQ(AFM_GetEyeCurve(nullptr, &a, &b), AFM_ERR_ARGUMENT);
    SyntheticFace f = MakeSyntheticFace();
    ASSERT_EQ(AFM_SetInputFaceOutline(en.e, f.points.data(), 95), AFM_OK);
    ASSERT_EQ(AFM_GetEyeCurve(en.e, &a, &b), AFM_OK);
    EXPECT_EQ(a.pPoints, en.e->eyeCurveLeft.pPoints);
    // The eye outline repeats its first point at the end.
    EXPECT_EQ(a.pPoints[0], a.pPoints[a.lPtNum - 1]);  // a closed outline
    ASSERT_EQ(AFM_GetLipCurve(en.e, &a, &b), AFM_OK);
    EXPECT_EQ(a.pPoints, en.e->outerLip.pPoints);
    EXPECT_EQ(b.pPoints, en.e->innerLip.pPoints);
    ASSERT_EQ(AFM_GetEyebrowCurve(en.e, &a, &b), AFM_OK);
    EXPECT_EQ(a.pPoints[0], en.e->browLeft[0]);
    EXPECT_EQ(b.pPoints[b.lPtNum - 1], en.e->browRight[2]);
}

// ---- Model setters ---------------------------------------------------------------------------------

TEST(MakeupEngine, SettersCopyRowsAtAnyPitchAndOutliveTheCaller) {
    // For each case, width is in pixels and pitch is the caller's row stride in bytes; the stride
    // is raised to the row size when smaller.
    struct Case {
        MInt32 width, pitch, planes, format;
    };
    // The cases cover a padded pitch, a pitch equal to an unaligned row (66), three planes, and a
    // BGR row of 63 bytes at pitch 64.
    const Case cases[] = {{66, 68, 1, AFM_FMT_GRAY1}, {66, 66, 1, AFM_FMT_GRAY1}, {66, 70, 3, 0x13}, {21, 64, 1, AFM_FMT_BGR24}};
    using Setter = MRESULT (*)(AFM_ENGINE, const AFM_MODEL*);
    struct Slot {
        const char* name;
        Setter set;
        AfmOwnedModel AFM_EngineState::*field;
        // Blush and iris store rows rounded up to 4 bytes (66 to 68, 63 to 64). The others store
        // exactly the row bytes.
        MInt32 stride4;  // 1: stored rows rounded up to 4 bytes
    };
    const Slot slots[] = {{"blush", AFM_SetBlushModel, &AFM_EngineState::blushModel, 1},
                          {"brow", AFM_SetEyeBrowModel, &AFM_EngineState::browModel, 0},
                          {"shadow", AFM_SetEyeShadowModel, &AFM_EngineState::shadowModel, 0},
                          {"iris", AFM_SetIrisModel, &AFM_EngineState::irisModel, 1},
                          {"lip", AFM_SetLipModel, &AFM_EngineState::lipModel, 0}};
    for (const Case& c : cases)
        for (const Slot& slot : slots) {
            SCOPED_TRACE(std::string(slot.name) + " width " + std::to_string(c.width) + " pitch " + std::to_string(c.pitch));
            const MInt32 h = 9, bpp = c.format == AFM_FMT_BGR24 ? 3 : 1;
            const MInt32 pitch = std::max(c.pitch, c.width * bpp);
            auto* buffer = static_cast<MByte*>(std::malloc(static_cast<std::size_t>(pitch) * h * c.planes));
            // A byte pattern that varies along the buffer, so a row copied from the wrong offset
            // shows up in the comparison.
            for (MInt32 i = 0; i < pitch * h * c.planes; ++i) buffer[i] = static_cast<MByte>(i * 7 + 3);
            auto* anchors = static_cast<MPOINT*>(std::malloc(3 * sizeof(MPOINT)));
            anchors[0] = {1, 2}, anchors[1] = {30, 4}, anchors[2] = {5, 8};
            AFM_MODEL m{};
            m.image.u32PixelArrayFormat = static_cast<MUInt32>(c.format);
            m.image.i32Width = c.width;
            m.image.i32Height = h;
            for (MInt32 p = 0; p < c.planes; ++p) m.image.ppu8Plane[p] = buffer + p * pitch * h, m.image.pi32Pitch[p] = pitch;
            m.keyPoints = {anchors, 3};
            // The expected bytes are taken before the setter runs, because the buffer is
            // overwritten and freed right after it.
            std::vector<MByte> expected(buffer, buffer + pitch * h * c.planes);
            Engine en;
            ASSERT_EQ(slot.set(en.e, &m), AFM_OK);
            // Overwriting first means a stored view instead of a copy would read 0xEE even where
            // the freed memory is not reused.
            std::memset(buffer, 0xEE, static_cast<std::size_t>(pitch) * h * c.planes);
            std::free(buffer);  // ASan reports any later read of the caller's rows
            std::free(anchors);
            const AFM_MODEL& stored = (en.e->*slot.field).model;
            const MInt32 row = c.width * bpp;
            EXPECT_EQ(stored.image.pi32Pitch[0], slot.stride4 ? afmAlign4(row) : row);
            // The stored format goes through the same interior mapping as the input image.
            EXPECT_EQ(stored.image.u32PixelArrayFormat, afmInteriorFormat(static_cast<MUInt32>(c.format)));
            // Only the row bytes are compared; the stored padding is not checked.
            for (MInt32 p = 0; p < c.planes; ++p)
                for (MInt32 y = 0; y < h; ++y)
                    ASSERT_EQ(std::memcmp(stored.image.ppu8Plane[p] + y * stored.image.pi32Pitch[p], &expected[static_cast<std::size_t>(p * pitch * h + y * pitch)], static_cast<std::size_t>(row)), 0)
                        << "plane " << p << " row " << y;
            ASSERT_EQ(stored.keyPoints.lPtNum, 3);
            EXPECT_EQ(stored.keyPoints.pPoints[1], (MPOINT{30, 4}));
        }
}

// Each invalid model is rejected with an argument error and leaves the previously stored copy in
// place.
TEST(MakeupEngine, SettersRejectBadModelsAndFormatZeroClears) {
    Engine en;
    std::vector<MByte> px(66 * 9, 1);
    MPOINT pts[3] = {{0, 0}, {1, 1}, {2, 0}};
    AFM_MODEL m{};
    m.image = {AFM_FMT_GRAY1, 66, 9, {px.data()}, {66}};
    m.keyPoints = {pts, 3};
    ASSERT_EQ(AFM_SetBlushModel(en.e, &m), AFM_OK);
    const MByte* kept = en.e->blushModel.model.image.ppu8Plane[0];
    AFM_MODEL bad = m;
    bad.image.pi32Pitch[0] = 65;  // a pitch below the row would shear every row
    EXPECT_EQ(AFM_SetBlushModel(en.e, &bad), AFM_ERR_ARGUMENT);
    bad = m;
    // A negative anchor count is refused even though the point array itself is valid.
    bad.keyPoints.lPtNum = -1;
    EXPECT_EQ(AFM_SetBlushModel(en.e, &bad), AFM_ERR_ARGUMENT);
    bad = m;
    bad.image.ppu8Plane[0] = nullptr;
    EXPECT_EQ(AFM_SetBlushModel(en.e, &bad), AFM_ERR_ARGUMENT);
    EXPECT_EQ(AFM_SetBlushModel(en.e, nullptr), AFM_ERR_ARGUMENT);
    EXPECT_EQ(AFM_SetBlushModel(nullptr, &m), AFM_ERR_ARGUMENT);
    EXPECT_EQ(en.e->blushModel.model.image.ppu8Plane[0], kept);  // failures keep the old copy
    // An all-zero model is accepted and clears the slot: format 0 and no plane.
    AFM_MODEL none{};
    ASSERT_EQ(AFM_SetBlushModel(en.e, &none), AFM_OK);
    EXPECT_EQ(en.e->blushModel.model.image.u32PixelArrayFormat, 0u);
    EXPECT_EQ(en.e->blushModel.model.image.ppu8Plane[0], nullptr);
}

TEST(MakeupEngine, ColourListsTakeOneToFourColours) {
    Engine en;
    const MUInt32 colours[5] = {1, 2, 3, 4, 5};
    // Four colours is the largest count accepted.
    ASSERT_EQ(AFM_SetBlushMultiColor(en.e, colours, 4), AFM_OK);
    EXPECT_EQ(en.e->blushColorCount, 4);
    // Blush refuses 5, 0 and -1. Shadow is tried only with 5 and -1, because zero colours is valid
    // for shadow (shown below).
    for (MInt32 bad : {5, 0, -1}) {
        EXPECT_EQ(AFM_SetBlushMultiColor(en.e, colours + 1, bad), AFM_ERR_COLOR_COUNT);
        if (bad != 0) {
            EXPECT_EQ(AFM_SetEyeShadowMultiColor(en.e, colours + 1, bad), AFM_ERR_COLOR_COUNT);
        }
    }
    // Failed calls keep the earlier blush list, and the shadow list keeps its value from
    // initialisation: one colour, 0x45423E.
    EXPECT_EQ(en.e->blushColorCount, 4);
    EXPECT_EQ(en.e->blushColors[0], 1u);
    EXPECT_EQ(en.e->shadowColorCount, 1);
    EXPECT_EQ(en.e->shadowColors[0], 0x45423Eu);
    EXPECT_EQ(AFM_SetEyeShadowMultiColor(en.e, nullptr, 2), AFM_ERR_ARGUMENT);
    // No shadow colour at all: the shadow layer then draws its glitter only.
    EXPECT_EQ(AFM_SetEyeShadowMultiColor(en.e, nullptr, 0), AFM_OK);
    EXPECT_EQ(en.e->shadowColorCount, 0);
}

// ---- Model blob --------------------------------------------------------------------------------------

struct Blob {
    // Writes the low four bytes, least significant first. The 64-bit argument lets negative counts
    // go in as two's complement, so -1 becomes FF FF FF FF.
    std::vector<MByte> bytes;
    void i32(MInt64 v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<MByte>((static_cast<MUInt64>(v) >> (8 * i)) & 255));
    }
    // One record: type, anchors, colours, size, format and planes of `pitch`.
    void record(int type, int anchors, int colours, int w, int h, MUInt32 format, int pitch) {
        // The record layout is: type, anchor count, anchor x y pairs, colour count, colours,
        // width, height, format, then for each plane its pitch followed by pitch × height bytes.
        i32(type);
        i32(anchors);
        for (int i = 0; i < anchors; ++i) i32(i * 3), i32(i * 5 - 2);
        i32(colours);
        for (int i = 0; i < colours; ++i) i32(0x102030 + i);
        i32(w), i32(h), i32(format);
        // Plane count: 0x33 has one plane, 0x11 to 0x14 have the low nibble's count (1 to 4), and
        // any other format writes no planes.
        const int planes = format == 0x33 ? 1 : (format >= 0x11 && format <= 0x14) ? static_cast<int>(format & 0xF) : 0;
        for (int p = 0; p < planes; ++p) {
            i32(pitch);
            // Plane bytes are k + p wrapped to a byte. This is what the brow check uses: stored
            // byte 7 reads blob byte 9.
            for (int k = 0; k < pitch * h; ++k) bytes.push_back(static_cast<MByte>(k + p));
        }
    }
    // A lip record: the built-in lip template and its six anchors (the lip setter builds the
    // lip mask from it at once when the face is known).
    void lipRecord() {
        // Type 8, six anchors, no colours, 120 by 100, one gray plane at pitch 120.
        i32(8);
        i32(6);
        for (int i = 0; i < 6; ++i) i32(g_pStandLipPts[i].x), i32(g_pStandLipPts[i].y);
        i32(0);
        i32(120), i32(100), i32(0x11);
        i32(120);
        bytes.insert(bytes.end(), g_pStandLip, g_pStandLip + 120 * 100);
    }
};

// Types 0 to 10 once each. Types 1 and 2 are BGR at pitch 20 (an 18-byte row), the others gray at
// pitch 8 (a 6-byte row). Type 7 carries two colours, and type 8 is the real lip template.
Blob elevenTypes() {
    Blob b;
    for (int type = 0; type <= 10; ++type) {
        const bool bgr = type == 1 || type == 2;
        if (type == 8) {
            b.lipRecord();
            continue;
        }
        b.record(type, 3, type == 7 ? 2 : 0, 6, 4, bgr ? 0x33u : 0x11u, bgr ? 20 : 8);
    }
    return b;
}

TEST(MakeupEngine, ModelBlobAppliesEveryRecordAndStopsAtTheFirstBadOne) {
    Blob b = elevenTypes();
    {
        Engine en;
        std::vector<MByte> copy = b.bytes;
        ASSERT_EQ(AFM_SetModelData(en.e, copy.data(), static_cast<MInt32>(copy.size())), AFM_OK);
        std::fill(copy.begin(), copy.end(), 0xEE);  // the handle holds copies, not views
        EXPECT_EQ(en.e->shadowColorCount, 2);
        EXPECT_EQ(en.e->shadowColors[1], 0x102031u);
        // The iris slot stores the interior format code of 0x11 as read here.
        EXPECT_EQ(en.e->irisModel.model.image.u32PixelArrayFormat, 0x700013u);
        // Brow rows are stored at the width (6): stored byte 7 is row 1, column 1 of the blob's
        // pitch-8 rows, byte 9.
        EXPECT_EQ(en.e->browModel.model.image.ppu8Plane[0][7], 9);
        // Anchor i of every record is (3 i, 5 i - 2), so anchor 2 is (6, 8).
        EXPECT_EQ(en.e->browModel.model.keyPoints.pPoints[2], (MPOINT{6, 8}));
        // A null blob with size zero is accepted as an empty blob.
        EXPECT_EQ(AFM_SetModelData(en.e, nullptr, 0), AFM_OK);
    }
    // Every truncation: -2 (or a setter's own code), never a read past the end.
    for (std::size_t cut = 1; cut < b.bytes.size(); ++cut) {
        Engine en;
        // The buffer is exactly cut bytes long, so a read past the end lands outside the
        // allocation, where ASan reports it.
        auto* part = static_cast<MByte*>(std::malloc(cut));
        std::memcpy(part, b.bytes.data(), cut);
        const MRESULT rc = AFM_SetModelData(en.e, part, static_cast<MInt32>(cut));
        std::free(part);
        // A prefix may stop inside any field. A colour count cut short can still reach a setter
        // and fail there with its own code.
        ASSERT_TRUE(rc == AFM_OK || rc == AFM_ERR_ARGUMENT || rc == AFM_ERR_COLOR_COUNT) << "cut " << cut << " gave " << rc;
    }
}

TEST(MakeupEngine, ModelBlobRejectsLyingCountsAndUnknownTypes) {
    struct Case {
        const char* what;
        Blob blob;
        MRESULT expected;
        bool blushApplied;
    };
    std::vector<Case> cases;
    {
        Blob b;
        b.record(0, 3, 0, 6, 4, 0x11, 8);
        b.record(11, 3, 0, 6, 4, 0x11, 8);
        // The first record (type 0) is already applied when type 11 stops the parse. Earlier
        // records are not undone.
        cases.push_back({"type 11 after a good record", b, AFM_ERR_MODEL_TYPE, true});
    }
    {
        Blob b;
        b.record(0, 3, 0, 6, 4, 0x11, 8);
        b.i32(10), b.i32(0x7FFFFFFF);  // anchor count far past the end
        cases.push_back({"huge anchor count", b, AFM_ERR_ARGUMENT, true});
    }
    {
        Blob b;
        b.i32(0), b.i32(-1);
        cases.push_back({"negative anchor count", b, AFM_ERR_ARGUMENT, false});
    }
    {
        Blob b;
        b.i32(0), b.i32(0), b.i32(-5);
        cases.push_back({"negative colour count", b, AFM_ERR_ARGUMENT, false});
    }
    {
        Blob b;
        // Width 4, height 1 << 20 and pitch 1 << 20: the plane claims far more bytes than the blob
        // holds, yet its pitch covers the row.
        b.i32(0), b.i32(0), b.i32(0), b.i32(4), b.i32(1 << 20), b.i32(0x11), b.i32(1 << 20);
        cases.push_back({"plane larger than the blob", b, AFM_ERR_ARGUMENT, false});
    }
    {
        Blob b;
        b.i32(0), b.i32(0), b.i32(0), b.i32(4), b.i32(2), b.i32(0x11), b.i32(2);  // pitch below the row
        // Four data bytes, so the plane's 2 × 2 bytes are present and only the pitch is at fault.
        b.bytes.insert(b.bytes.end(), 4, 0);
        cases.push_back({"pitch below the width", b, AFM_ERR_ARGUMENT, false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Engine en;
        EXPECT_EQ(AFM_SetModelData(en.e, c.blob.bytes.data(), static_cast<MInt32>(c.blob.bytes.size())), c.expected);
        // Whether the blush slot holds a format shows whether a record of type 0 was applied
        // before the parse stopped.
        EXPECT_EQ(en.e->blushModel.model.image.u32PixelArrayFormat != 0, c.blushApplied);
    }
    Engine en;
    // The blob entry refuses null data with a non-zero size and refuses a negative size.
    EXPECT_EQ(AFM_SetModelData(en.e, nullptr, 8), AFM_ERR_ARGUMENT);
    EXPECT_EQ(AFM_SetModelData(en.e, elevenTypes().bytes.data(), -1), AFM_ERR_ARGUMENT);
}

TEST(MakeupEngine, EveryEntryRefusesNullArgumentsWithItsCode) {
    Engine en;
    AFM_CURVE c{};
    MRECT r{};
    AFM_CIRCLE circle{1, 1, 1};
    // A two-point list with a null array must be refused, not dereferenced.
    AFM_POINTS two{nullptr, 2};
    AFM_MODEL m{};
    EXPECT_EQ(AFM_InitialEngine(nullptr, nullptr), AFM_ERR_ARGUMENT);
    EXPECT_EQ(AFM_SetInputFaceOutline(nullptr, nullptr, 95), AFM_ERR_ARGUMENT);
    EXPECT_EQ(AFM_SetInputEyeRect(nullptr, &r, &r), AFM_ERR_ARGUMENT);
    EXPECT_EQ(AFM_SetInputEyeRect(en.e, nullptr, &r), AFM_ERR_ARGUMENT);
    EXPECT_EQ(AFM_SetInputIrisCircle(nullptr, &circle, &circle), AFM_ERR_ARGUMENT);
    EXPECT_EQ(AFM_SetInputIrisMask(en.e, nullptr, nullptr), AFM_ERR_ARGUMENT);
    EXPECT_EQ(AFM_SetInputEyebrowPts(en.e, &two, &two), AFM_ERR_ARGUMENT);
    EXPECT_EQ(AFM_GetLipCurve(nullptr, &c, &c), AFM_ERR_ARGUMENT);
    EXPECT_EQ(AFM_GetEyebrowCurve(nullptr, &c, &c), AFM_ERR_ARGUMENT);
    EXPECT_EQ(AFM_AutoEyeLineFix(nullptr, nullptr), AFM_ERR_ARGUMENT);
    EXPECT_EQ(AFM_AutoEyeLineFix(en.e, nullptr), AFM_ERR_ARGUMENT);
    EXPECT_EQ(AFM_SetLenModel(nullptr, &m, 1), AFM_ERR_ARGUMENT);
    EXPECT_EQ(AFM_SetLipModel(en.e, nullptr), AFM_ERR_ARGUMENT);
    EXPECT_EQ(AFM_SetEyeShadowMultiColor(nullptr, nullptr, 1), AFM_ERR_ARGUMENT);
    // AFM_DrawRect returns nothing; a null handle must simply not crash.
    AFM_DrawRect(nullptr, &r, 1, 0);
    EXPECT_STREQ(AFM_GetVersion()->Version, "Face Makeup Common libary - 1.2.0.37");
}

TEST(MakeupEngine, IrisCirclesFromTheUserKeepTheIrisMasksWhenUnchanged) {
    Engine en;
    const AFM_CIRCLE a{10, 20, 5}, b{40, 20, 5}, moved{41, 20, 5}, none{0, 0, 0};
    ASSERT_EQ(AFM_SetInputIrisCircle(en.e, &a, &b), AFM_OK);
    std::vector<MByte> px(16, 9);
    const AFM_IRISMASK m{0, px.data(), {0, 0, 4, 4}};
    ASSERT_EQ(AFM_SetInputIrisMask(en.e, &m, &m), AFM_OK);
    const void* masks = en.e->irisMasks.get();
    // Setting identical circles again keeps the existing iris masks.
    ASSERT_EQ(AFM_SetInputIrisCircle(en.e, &a, &b), AFM_OK);
    EXPECT_EQ(en.e->irisMasks.get(), masks);
    // Moving one circle by one pixel drops the masks and keeps the circles marked as user-given.
    ASSERT_EQ(AFM_SetInputIrisCircle(en.e, &a, &moved), AFM_OK);
    EXPECT_EQ(en.e->irisMasks.get(), nullptr);
    EXPECT_EQ(en.e->irisFromUser, 1);
    // A zero circle clears the user flag and frees the stored circles.
    ASSERT_EQ(AFM_SetInputIrisCircle(en.e, &a, &none), AFM_OK);
    EXPECT_EQ(en.e->irisFromUser, 0);
    EXPECT_EQ(en.e->irisCircles.get(), nullptr);
}

// ---- Memory: every call over a pool that runs out at every step ----------------------------------------

TEST(MakeupEngine, EveryCallSurvivesAPoolRunningOutAtEachStep) {
    // A larger face at 240 by 240 so each call needs sizeable work buffers.
    SyntheticFace f = MakeSyntheticFace(240, 240, 0.8);
    const std::vector<MByte> blob = elevenTypes().bytes;
    struct Call {
        const char* name;
        MRESULT (*run)(AFM_ENGINE, SyntheticFace&, const std::vector<MByte>&);
    };
    const Call calls[] = {
        {"eye curves", [](AFM_ENGINE e, SyntheticFace&, const std::vector<MByte>&) {
             AFM_CURVE a{}, b{};
             return AFM_GetEyeCurve(e, &a, &b);
         }},
        {"lip curves", [](AFM_ENGINE e, SyntheticFace&, const std::vector<MByte>&) {
             AFM_CURVE a{}, b{};
             return AFM_GetLipCurve(e, &a, &b);
         }},
        {"brow curves", [](AFM_ENGINE e, SyntheticFace&, const std::vector<MByte>&) {
             AFM_CURVE a{}, b{};
             return AFM_GetEyebrowCurve(e, &a, &b);
         }},
        {"eye and lip masks", [](AFM_ENGINE e, SyntheticFace&, const std::vector<MByte>&) {
             MRESULT rc = afmEnsureEyeMask(e, true);
             if (rc == AFM_OK) rc = afmEnsureEyeMask(e, false);
             if (rc == AFM_OK) rc = afmEnsureLipMasks(e);
             return rc;
         }},
        {"eye line fix", [](AFM_ENGINE e, SyntheticFace& face, const std::vector<MByte>&) {
             AFM_OFFSCREEN img = yuyvImage(face);
             return AFM_AutoEyeLineFix(e, &img);
         }},
        {"model blob", [](AFM_ENGINE e, SyntheticFace&, const std::vector<MByte>& bytes) {
             return AFM_SetModelData(e, bytes.data(), static_cast<MInt32>(bytes.size()));
         }},
        {"model setter", [](AFM_ENGINE e, SyntheticFace& face, const std::vector<MByte>&) {
             MPOINT pts[3] = {{0, 0}, {9, 1}, {3, 7}};
             AFM_MODEL m{};
             m.image = {AFM_FMT_GRAY1, 100, 40, {face.yuyv.data()}, {100}};
             m.keyPoints = {pts, 3};
             return AFM_SetEyeBrowModel(e, &m);
         }},
        {"iris circles and masks", [](AFM_ENGINE e, SyntheticFace& face, const std::vector<MByte>&) {
             const AFM_CIRCLE a{10, 10, 4}, b{30, 10, 4};
             MRESULT rc = AFM_SetInputIrisCircle(e, &a, &b);
             const AFM_IRISMASK m{1, face.yuyv.data(), {0, 0, 40, 30}};
             if (rc == AFM_OK) rc = AFM_SetInputIrisMask(e, &m, &m);
             return rc;
         }},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        MInt32 failures = 0;
        // Room grows by at least 64 bytes, and past 1024 bytes by a sixteenth of itself (1024,
        // 1088, 1156 and so on), so each search stays short.
        for (std::size_t room = 0;; room += std::max<std::size_t>(64, room / 16)) {
            // A fresh 8 MB pool per try, so every attempt starts from the same free space.
            MemPool pool(8 << 20);
            ASSERT_TRUE(pool);
            // The pool's largest free block before the engine exists is the baseline for the leak
            // check.
            const std::size_t empty = lumelle::test::LargestFree(pool.handle());
            AFM_ENGINE e = nullptr;
            ASSERT_EQ(AFM_InitialEngine(pool.handle(), &e), AFM_OK);
            AFM_OFFSCREEN img = yuyvImage(f);
            ASSERT_EQ(AFM_SetInputImage(e, &img), AFM_OK);
            ASSERT_EQ(AFM_SetInputFaceOutline(e, f.points.data(), 95), AFM_OK);
            // The blocker is held only during the call and freed before the engine, so the leak
            // check sees the engine's memory alone.
            void* blocker = lumelle::test::LeaveRoom(pool.handle(), room);
            const MRESULT rc = call.run(e, f, blob);
            MMemFree(pool.handle(), blocker);
            // Running short must show up as AFM_ERR_MEMORY, never as another code or a crash.
            ASSERT_TRUE(rc == AFM_OK || rc == AFM_ERR_MEMORY) << "room " << room << " gave " << rc;
            if (rc == AFM_ERR_MEMORY) ++failures;
            // Released, the engine leaves the pool as it found it: no work memory leaked.
            AFM_UnInitialEngine(e);
            EXPECT_EQ(lumelle::test::LargestFree(pool.handle()), empty) << "room " << room;
            // The search ends at the first room in which the call succeeds.
            if (rc == AFM_OK) break;
            // Bounds the search: if room reached the pool size without a success, the loop would
            // never end.
            ASSERT_LT(room, std::size_t{8} << 20);
        }
        // At least one starved attempt must have failed, showing that the smallest rooms really
        // cut the call short.
        EXPECT_GT(failures, 0);
    }
}

}  // namespace
