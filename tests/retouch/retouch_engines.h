// Each skin engine behind one call, as the facade drives it (fresh handle, level, model, points,
// main call, UnInit), for the tests, the benchmarks and the before/after tool.
#pragma once

#include "retouch/aas.h"
#include "retouch/adp.h"
#include "retouch/aeb.h"
#include "retouch/afd.h"
#include "retouch/ass.h"
#include "retouch/astb.h"
#include "retouch/atw.h"
#include "retouch_fixtures.h"

namespace retouch_test {

// Runs one engine on `img` with one face. `points` holds 95 points (engines that take none
// ignore it); `mem` is the pool (null: the C heap).
using EngineRun = MRESULT (*)(Yuyv& img, const MRECT& face, const MPOINT* points, MInt32 level, MHandle mem);

// A main call's image (as both source and destination) and face record for one face.
struct OneFace {
    AKFW_OFFSCREEN d;
    MRECT rect;
    AKFW_FACEINFO info;
    OneFace(Yuyv& img, const MRECT& r) : d(img.desc()), rect(r), info{&rect, 1} {}
    OneFace(const OneFace&) = delete;
};

inline MRESULT runSoften(Yuyv& img, const MRECT& face, const MPOINT* points, MInt32 level, MHandle mem) {
    ASS_HANDLE h = nullptr;
    if (MRESULT r = ASS_Init(mem, &h); r != 0) return r;
    ASS_SetSoftenLevel(h, level);
    ASS_SetSoftenModel(h, ASS_MODEL_SKIN);
    MRESULT r = points ? ASS_SetFeaturePts(h, points, 95, 1) : 0;
    OneFace a(img, face);
    if (r == 0) r = ASS_SkinSoften(h, &a.d, &a.info, &a.d);
    ASS_UnInit(h);
    return r;
}

inline MRESULT runTone(Yuyv& img, const MRECT& face, const MPOINT*, MInt32 level, MHandle mem) {
    ASTB_HANDLE h = nullptr;
    if (MRESULT r = ASTB_Init(mem, &h); r != 0) return r;
    ASTB_SetToneBrightLevel(h, level);
    ASTB_SetToneBrightModel(h, 16);
    OneFace a(img, face);
    const MRESULT r = ASTB_SkinWhite(h, &a.d, &a.info, &a.d);
    ASTB_UnInit(h);
    return r;
}

inline MRESULT runFoundation(Yuyv& img, const MRECT& face, const MPOINT*, MInt32 level, MHandle mem) {
    AFD_FOUNDATION_HANDLE h = nullptr;
    if (MRESULT r = AFD_Init(mem, &h); r != 0) return r;
    AFD_SetFoundationLevel(h, level);
    AFD_SetFoundationModel(h, 16, AFD_DEFAULT_FOUNDATION_COLOR);
    OneFace a(img, face);
    const MRESULT r = AFD_Foundation(h, &a.d, &a.info, &a.d);
    AFD_UnInit(h);
    return r;
}

// Shine and pouch removal have no level: `level` is not used.
inline MRESULT runShine(Yuyv& img, const MRECT& face, const MPOINT* points, MInt32, MHandle mem) {
    AAS_HANDLE h = nullptr;
    if (MRESULT r = AAS_Init(mem, &h); r != 0) return r;
    MRESULT r = AAS_SetFeaturePts(h, points, 95, 1);
    OneFace a(img, face);
    if (r == 0) r = AAS_Antishine(h, &a.d, &a.info, &a.d);
    AAS_UnInit(h);
    return r;
}

inline MRESULT runPouch(Yuyv& img, const MRECT& face, const MPOINT* points, MInt32, MHandle mem) {
    ADP_HANDLE h = nullptr;
    if (MRESULT r = ADP_Init(mem, &h); r != 0) return r;
    MRESULT r = ADP_SetFeaturePts(h, points, 95, 1);
    OneFace a(img, face);
    if (r == 0) r = ADP_DePouch(h, &a.d, &a.info, &a.d, 0, 0);
    ADP_UnInit(h);
    return r;
}

// Teeth whitening with the face's orientation code (1 upright).
inline MRESULT runTeeth(Yuyv& img, const MRECT& face, const MPOINT* points, MInt32 level, MHandle mem, MInt32 orient = 1) {
    ATW_HANDLE h = nullptr;
    if (MRESULT r = ATW_Init(mem, &h); r != 0) return r;
    ATW_SetTeethWhiteningLevel(h, level);
    if (points) ATW_SetFeaturePts(h, points, 95, 1);
    MRECT rect = face;
    const AKFW_FACEINFO_TEETH info{&rect, 1, &orient};
    AKFW_OFFSCREEN d = img.desc();
    const MRESULT r = ATW_Teeth_Whitening(h, &d, &info, &d);
    ATW_UnInit(h);
    return r;
}

// Eye brightening (the orientation comes from the eye points).
inline MRESULT runEyes(Yuyv& img, const MRECT& face, const MPOINT* points, MInt32 level, MHandle mem) {
    AEB_HANDLE h = nullptr;
    if (MRESULT r = AEB_Init(mem, &h); r != 0) return r;
    AEB_SetEyeBrightLevel(h, level);
    if (points) AEB_SetFeaturePts(h, points, 95, 1);
    MRECT rect = face;
    MInt32 code = 1;
    const AKFW_FACEINFO_ORIENT info{&rect, &code, 1};
    AKFW_OFFSCREEN d = img.desc();
    const MRESULT r = AEB_Eye_Brightening(h, &d, &info, &d);
    AEB_UnInit(h);
    return r;
}

struct Engine {
    const char* name;
    bool needsPoints;
    EngineRun runIn;
    bool hasLevel;
    MRESULT run(Yuyv& img, const MRECT& face, const MPOINT* points, MInt32 level) const {
        return runIn(img, face, points, level, nullptr);
    }
};

// In the facade's order.
inline const Engine kEngines[] = {
    {"pouch", true, runPouch, false},         {"soften", false, runSoften, true}, {"tone", false, runTone, true},
    {"foundation", false, runFoundation, true}, {"shine", true, runShine, false},
};

// Luma samples that differ.
inline long countChanged(const Yuyv& a, const Yuyv& b) {
    long n = 0;
    for (int r = 0; r < a.height; ++r)
        for (int c = 0; c < a.width; ++c) n += a.y(c, r) != b.y(c, r);
    return n;
}

// Draws in `img` (a copy of `before`) the outline of the pixels `after` changed, in bright red.
inline void outlineChanges(Yuyv& img, const Yuyv& before, const Yuyv& after) {
    auto changed = [&](int c, int r) {
        if (c < 0 || r < 0 || c >= before.width || r >= before.height) return false;
        const std::size_t i = std::size_t(r) * std::size_t(2 * before.width) + std::size_t(2 * c);
        return before.px[i] != after.px[i] || before.px[i + 1] != after.px[i + 1];
    };
    for (int r = 0; r < img.height; ++r) {
        for (int c = 0; c < img.width; ++c) {
            if (!changed(c, r)) continue;
            if (changed(c - 1, r) && changed(c + 1, r) && changed(c, r - 1) && changed(c, r + 1)) continue;
            img.y(c, r) = 82;
            img.c(c, r, 0) = 90;
            img.c(c, r, 1) = 240;
        }
    }
}

}  // namespace retouch_test
