// Mouth searcher: the state test, the closed and open lip searches, and the map back of all 95
// points to image coordinates.
#include "shape/gvs.h"

#include "shape/fixed_point.h"
#include "shape/gvs_searchers.h"
#include "shape/resample.h"
#include "shape/tables/gvs_tables.h"

#include <algorithm>
#include <array>
#include <span>

namespace gvs {

namespace {

using shape_fx::truncToI32;

constexpr MInt32 kN = kGvsMouthPoints;
constexpr MInt32 kModelSide = 200;
// Window sides: open cascades score 16×16 windows on levels of side 200 >> L, closed lists score
// 12×12 windows on one 200-wide level, and the state test scores 24×16 windows on a 40×40 patch.
constexpr MInt32 kOpenWindow = 16;
constexpr MInt32 kClosedWindow = 12;
constexpr MInt32 kStateSide = 40;
constexpr MInt32 kStateWidth = 24;
constexpr MInt32 kStateHeight = 16;

// Level-major flags of the open search's first pass and of its later passes.
constexpr std::array<MUInt8, kGvsLevels * kN> picksFrom(std::initializer_list<int> l1, std::initializer_list<int> l2) {
    // Level 0 flags every point, and levels 1 and 2 flag only the listed ones, at index L·kN + k,
    // the way searchOpenMouth reads them.
    std::array<MUInt8, kGvsLevels * kN> p{};
    for (int k = 0; k < kN; ++k) p[k] = 1;
    for (int k : l1) p[kN + k] = 1;
    for (int k : l2) p[2 * kN + k] = 1;
    return p;
}
// searchOpenMouth uses this table on its first pass over the levels (t / levels == 0) and
// GVS_PYR_PICKS_OpenMouth_Iter0 on the later passes.
constexpr auto GVS_PYR_PICKS_OpenMouth_Iter1 =
    picksFrom({1, 3, 5, 7, 9, 11, 13, 15, 17, 19}, {1, 2, 4, 5, 7, 8, 10, 12, 14, 16, 18});
constexpr auto GVS_PYR_PICKS_OpenMouth_Iter0 =
    picksFrom({0, 2, 4, 6, 8, 10, 12, 14, 16, 18}, {0, 3, 6, 9, 13, 15, 17, 19});

// Visiting order of the open search: corners and the outer lower middle first, so that the inner
// lower points can search below the windows of the outer lower points.
constexpr MInt32 kVisitOrder[kN] = {0, 6, 7, 11, 17, 16, 15, 3, 1, 2, 4, 5, 10, 9, 8, 13, 18, 19, 12, 14};

// Points scored by three cascades side by side, and which point's region an outer point sets.
bool sideBySide(MInt32 k) { return k == 12 || k == 13 || k == 14 || k == 16 || k == 17 || k == 18; }
// Outer lower points 17, 18 and 16 set the search regions of 13, 12 and 14. kVisitOrder visits
// each outer point before its target, so the region is ready when the target is searched.
MInt32 regionTarget(MInt32 k) {
    switch (k) {
    case 17: return 13;
    case 18: return 12;
    case 16: return 14;
    default: return -1;
    }
}

// These three arrays share one family order with openLists and openStages, which
// makeMouthSearcher's loop over f builds from them.
const WeakTables kFamilyTables[3] = {
    {gvs_pyr_hfeatures_OpenMouth, gvs_lut_range_OpenMouth},
    {gvs_pyr_hfeatures_OpenMouth_Left, gvs_lut_range_OpenMouth_Left},
    {gvs_pyr_hfeatures_OpenMouth_Right, gvs_lut_range_OpenMouth_Right},
};
const MFloat* const kFamilyThresholds[3] = {gvs_cascade_thresh_OpenMouth, gvs_cascade_thresh_OpenMouth_Left,
                                            gvs_cascade_thresh_OpenMouth_Right};
const GvsModelSection kFamilySections[3] = {kGvsSectionOpenMouth, kGvsSectionOpenMouthLeft,
                                            kGvsSectionOpenMouthRight};

// Each (level, point) pair owns three consecutive stages and three consecutive thresholds, so pair
// p reads thresholds 3p, 3p + 1 and 3p + 2.
Cascade openCascade(const MouthSearcher& s, int family, MInt32 pair) {
    return {s.openStages[family][pair], kFamilyThresholds[family] + 3 * pair, 3};
}

}  // namespace

MouthSearcher::~MouthSearcher() = default;

MouthSearcher* makeMouthSearcher(MHandle mem, const MUInt8* blob) {
    if (blob == nullptr) return nullptr;
    MouthSearcher* s = poolNew<MouthSearcher>(mem);
    if (s == nullptr) return nullptr;
    s->mem = mem;
    bool ok = true;
    // For each family, every cascade gets the same three per-stage weak counts, and makeLists
    // reads the family's descriptors, ranges and blob bins one after another. This loop and the
    // steps after it build nothing more once ok turns false.
    for (int f = 0; f < 3 && ok; ++f) {
        std::array<MInt32, kGvsOpenCascades * 3> counts{};
        for (int n = 0; n < kGvsOpenCascades; ++n)
            for (int st = 0; st < 3; ++st) counts[3 * n + st] = gvs_cascade_num_OpenMouth[st];
        ok = makeLists(mem, counts, kOpenWindow, kOpenWindow, kFamilyTables[f], blob + kFamilySections[f].offset,
                       &s->openLists[f], &s->openStages[f][0][0]);
    }
    ok = ok && makeLists(mem, gvs_cascade_num_Mouth_State, kStateWidth, kStateHeight,
                         {gvs_pyr_hfeatures_Mouth_State, gvs_lut_range_Mouth_State},
                         blob + kGvsSectionMouthState.offset, &s->stateLists, s->stateStages);
    std::array<MInt32, kN> closedCounts{};
    closedCounts.fill(kGvsWeaksPerPoint);
    ok = ok && makeLists(mem, closedCounts, kClosedWindow, kClosedWindow,
                         {gvs_pyr_hfeatures_CloseMouth, gvs_lut_range_CloseMouth},
                         blob + kGvsSectionClosedMouth.offset, &s->closedLists, s->closed);
    ok = ok && makeLevels(mem, kModelSide, kGvsLevels, &s->openLevelBlock, s->openLevels) &&
         makeLevels(mem, kModelSide, 1, &s->closedLevelBlock, &s->closedLevel);
    // The five models are packed one after another. Each one advances mean by dim, eigenvalues by
    // modes and eigenvectors by dim·modes, and has dim/2 points. Model 0 gives the open reference
    // shapes, 1 to 3 are constrainOpen's parts and 4 is the closed search's.
    const MFloat* mean = gMeanShapeXY_Mouth;
    const MFloat* values = gEignValues_Mouth;
    const MFloat* vectors = gEignVectors_Mouth;
    for (int m = 0; m < 5 && ok; ++m) {
        const int dim = shape_model_dim_Mouth[m], modes = shape_model_eignnum_Mouth[m];
        ok = makeModel(mem, dim / 2, modes, {mean, values, vectors}, 1.0f, &s->models[m]);
        mean += dim;
        values += modes;
        vectors += dim * modes;
    }
    ok = ok && s->openCurrent.make(mem, kN) && s->openAligned.make(mem, kN) &&
         s->openReference.make(mem, kGvsLevels, kN) && s->closedCurrent.make(mem, kN) &&
         s->closedAligned.make(mem, kN) && s->closedReference.make(mem, 1, kN);
    // Any failure destroys the partly built record through poolDelete and returns null.
    if (!ok) {
        poolDelete(mem, s);
        return nullptr;
    }
    // Reference shapes are scaled by 1/2^L to match level sides 200 >> L: 200, 100 and 50.
    for (MInt32 L = 0; L < kGvsLevels; ++L)
        scaleShape2D(s->models[0].model->mean, &s->openReference.set->shapes[L], 1.0f / static_cast<MFloat>(1 << L));
    scaleShape2D(s->models[4].model->mean, &s->closedReference.set->shapes[0], 1.0f);

    // These are the defaults when the caller passes no settings. The open search runs levels 2
    // down to 0, six passes; the closed search runs only level 0, two passes at radius 9 then 6.
    // Every point is picked.
    s->openSettings = GVS_SEARCHPARAM{};
    s->openSettings.runShapeModel = 1;
    s->openSettings.firstLevel = 2;
    s->openSettings.lastLevel = 0;
    s->openSettings.searchRadius = 16;
    s->openSettings.modeCount = 13;
    std::fill_n(s->openSettings.mouthPicks, kGvsLevels * kN, MUInt8{1});
    s->closedSettings = GVS_SEARCHPARAM{};
    s->closedSettings.runShapeModel = 1;
    s->closedSettings.searchRadius = 12;
    s->closedSettings.modeCount = 13;
    std::fill_n(s->closedSettings.mouthPicks, kN, MUInt8{1});
    return s;
}

bool mouthIsClosed(MouthSearcher& s, MHandle mem, const ImageChar* zoomed) {
    const LevelImage& level = s.openLevels[0];
    MFloat params[4];
    // Fits the open current shape onto the level-0 reference and warps the zoomed crop into
    // openLevels[0]. This overwrites openAligned and that level, which searchOpenMouth recomputes
    // before it uses them.
    ShapeAffine(s.openCurrent.shape, &s.openReference.set->shapes[0], nullptr, nullptr, s.openAligned.shape, params);
    warpIntoLevel(zoomed, params, level);
    PoolPtr<MByte> block;
    LevelImage patch;
    if (!makeLevels(mem, kStateSide, 1, &block, &patch)) return false;
    // The 200×200 level is resampled to 40×40, so scale is 5 and aligned coordinates are divided
    // by it. A failed allocation or resample counts as an open mouth.
    if (ResampleImage(mem, kModelSide, kModelSide, kModelSide, kStateSide, kStateSide, kStateSide, level.gray->rows[0],
                      patch.gray->rows[0], 1, 1) != 0)
        return false;
    IntegImage(patch.gray, patch.sums, patch.squares);
    const MFloat scale = static_cast<MFloat>(level.gray->width) / static_cast<MFloat>(kStateSide);
    const ShapePoint* A = s.openAligned.shape->points;
    // Top-left corner of a 24×16 window centred between the corners and the lip lines' middles.
    const MFloat cx = ((A[0].x + A[6].x) * 0.5f) / scale - 12.0f;
    const MFloat cy = ((A[3].y + A[17].y) * 0.5f) / scale - 8.0f;
    const Cascade state{s.stateStages, gvs_cascade_thresh_Mouth_State, 6};
    // Tries every corner within ±4 of the centred corner that keeps the 24×16 window inside the
    // patch. The first window to pass all six stages makes the mouth closed, and its score is not
    // used.
    for (MInt32 ty = truncToI32(cy - 4.0f); ty <= truncToI32(cy + 4.0f); ++ty)
        for (MInt32 tx = truncToI32(cx - 4.0f); tx <= truncToI32(cx + 4.0f); ++tx) {
            if (tx < 0 || ty < 0 || tx + kStateWidth > kStateSide || ty + kStateHeight > kStateSide) continue;
            MInt32 score = 0;
            if (runCascade(state, patch, tx, ty, &score)) return true;
        }
    return false;
}

void searchClosedMouth(MouthSearcher& s, const ImageChar* zoomed, const GVS_SEARCHPARAM& settings) {
    // Two passes per level in the settings' range: first 0 and last 0 give two, and a last level
    // above the first gives none.
    const MInt32 iterations = (clampLevel(settings.firstLevel) + 1 - clampLevel(settings.lastLevel)) * 2;
    const LevelImage& level = s.closedLevel;
    Shape2D* current = s.closedCurrent.shape;
    Shape2D* aligned = s.closedAligned.shape;
    // This is the largest corner that keeps a 12-wide window inside the integral image.
    const MInt32 last = level.sums->width - 13;
    for (MInt32 t = 0; t < iterations; ++t) {
        MFloat params[4];
        ShapeAffine(current, &s.closedReference.set->shapes[0], nullptr, nullptr, aligned, params);
        warpIntoLevel(zoomed, params, level);
        // The first pass searches 3/4 of the radius and later passes half of it: radius 12 gives
        // 9, then 6.
        const MInt32 r = t == 0 ? (3 * settings.searchRadius) >> 2 : settings.searchRadius >> 1;
        for (MInt32 k = 0; k < kN; ++k) {
            if (settings.mouthPicks[k] == 0) continue;
            const MInt32 cx = truncToI32(aligned->points[k].x + 0.5f);
            const MInt32 cy = truncToI32(aligned->points[k].y + 0.5f);
            const LutListRT* list = s.closed[k];
            MInt32 bx = 0, by = 0;
            // Corners run from the point minus r minus 6 to the point plus r minus 6, so the
            // window centre (corner + 6) covers ±r around the point. When no window scores above
            // 0, the point keeps its aligned position.
            const bool found = bestWindow(
                clipRange(cx - r - 6, cx + r - 6, last), clipRange(cy - r - 6, cy + r - 6, last),
                [&](MInt32 u, MInt32 v) {
                    return RunLutListRT(list, level.sums, level.squares, u, v, kClosedWindow, kClosedWindow);
                },
                &bx, &by);
            if (found) aligned->points[k] = {static_cast<MFloat>(bx + 6), static_cast<MFloat>(by + 6)};
        }
        // The points go back into the crop frame through the inverse fit before the shape model
        // constrains them.
        ShapeAffineBack(aligned, current, params);
        if (settings.runShapeModel != 0) ASMUpdate(s.models[4].model, current, nullptr, nullptr, -1, 1.0f);
    }
}

namespace {

// The search box an outer lower point leaves for its inner partner. Its coordinates are read only
// once set is true.
struct Region {
    bool set = false;
    MInt32 x0, x1, y0, y1;
};

// Whether a 16×16 window at (x, y) lies wholly inside the level's integral image.
bool windowInside(const LevelImage& level, MInt32 x, MInt32 y) {
    // Bounds use width - 1 and height - 1 of the integral image, so the window stays inside its
    // last row and column.
    return x >= 0 && y >= 0 && x + kOpenWindow <= level.sums->width - 1 && y + kOpenWindow <= level.sums->height - 1;
}

ShapePoint blend(ShapePoint outer, ShapePoint inner) {
    return {0.3f * outer.x + 0.7f * inner.x, 0.3f * outer.y + 0.7f * inner.y};
}

// The inner point back from a constrained blend and its constrained outer partner.
ShapePoint unblend(ShapePoint outer, ShapePoint blended) {
    // Inverse of blend: outer 10 and inner 20 blend to 17, and (17 - 3) / 0.7 gives 20 back.
    return {(blended.x - 0.3f * outer.x) / 0.7f, (blended.y - 0.3f * outer.y) / 0.7f};
}

// The open shape's constraint by parts: upper lip, then the lower lip with or without anchors.
// The lower-lip models hold the inner lower points blended with their outer partners (0.3 outer +
// 0.7 inner); the constrained blends are taken back apart against the constrained outer points,
// so that the inner points are not pulled 30 % of the lip's thickness towards the outer line on
// every pass.
void constrainOpen(MouthSearcher& s, Shape2D* upper, Shape2D* lowerAnchored, Shape2D* lower) {
    ShapePoint* P = s.openCurrent.shape->points;
    // Upper lip: the first 12 points are fitted to model 1 and copied back before the lower lip is
    // handled.
    std::copy_n(P, 12, upper->points);
    ASMUpdate(s.models[1].model, upper, nullptr, nullptr, -1, 1.0f);
    std::copy_n(upper->points, 12, P);
    // opening is how far the lower-lip middle P[17] lies below the corners' mean height, and limit
    // is 40 % of the corner span. Corners at x 0 and 100 and height 50 with P[17].y = 95 give 45 >
    // 40, so the free lower model runs; a smaller opening uses the anchored model.
    const MFloat opening = P[17].y - (P[0].y + P[6].y) * 0.5f;
    const MFloat limit = (P[6].x - P[0].x) / 2.5f;
    if (opening > limit) {
        ShapePoint* Q = lower->points;
        Q[0] = blend(P[18], P[12]), Q[1] = blend(P[17], P[13]), Q[2] = blend(P[16], P[14]);
        std::copy_n(P + 15, 5, Q + 3);
        ASMUpdate(s.models[3].model, lower, nullptr, nullptr, -1, 1.0f);
        std::copy_n(Q + 3, 5, P + 15);
        P[12] = unblend(P[18], Q[0]), P[13] = unblend(P[17], Q[1]), P[14] = unblend(P[16], Q[2]);
    } else {
        // The anchored fit takes P[11], P[7], P[6] and P[0] as context but copies back only the
        // lower points and blends, so the upper lip stays as model 1 left it.
        ShapePoint* Q = lowerAnchored->points;
        Q[0] = P[11];
        Q[1] = blend(P[18], P[12]), Q[2] = blend(P[17], P[13]), Q[3] = blend(P[16], P[14]);
        Q[4] = P[7], Q[5] = P[6];
        std::copy_n(P + 15, 5, Q + 6);
        Q[11] = P[0];
        ASMUpdate(s.models[2].model, lowerAnchored, nullptr, nullptr, -1, 1.0f);
        std::copy_n(Q + 6, 5, P + 15);
        P[12] = unblend(P[18], Q[1]), P[13] = unblend(P[17], Q[2]), P[14] = unblend(P[16], Q[3]);
    }
}

}  // namespace

MInt32 searchOpenMouth(MouthSearcher& s, MHandle mem, const ImageChar* zoomed, const GVS_SEARCHPARAM& settings) {
    OwnedShape upper, lowerAnchored, lower;
    if (!upper.make(mem, 12) || !lowerAnchored.make(mem, 12) || !lower.make(mem, 8)) return GVS_ERR_MEMORY;
    const MInt32 levels = clampLevel(settings.firstLevel) + 1 - clampLevel(settings.lastLevel);
    const MInt32 iterations = levels * 2;
    Shape2D* current = s.openCurrent.shape;
    Shape2D* aligned = s.openAligned.shape;
    for (MInt32 t = 0; t < iterations; ++t) {
        // L cycles 2, 1, 0 whatever the settings, and only the pass count follows them, so six
        // passes visit each level twice.
        const MInt32 L = 2 - (t % 3);
        const auto& picks = (t / levels == 0) ? GVS_PYR_PICKS_OpenMouth_Iter1 : GVS_PYR_PICKS_OpenMouth_Iter0;
        const LevelImage& level = s.openLevels[L];
        const MInt32 W = level.gray->width, H = level.gray->height;
        MFloat params[4];
        ShapeAffine(current, &s.openReference.set->shapes[L], nullptr, nullptr, aligned, params);
        warpIntoLevel(zoomed, params, level);
        // Regions reset every pass, so an inner point uses only a box that its outer partner set
        // earlier in the same pass.
        Region regions[kN] = {};
        for (MInt32 k : kVisitOrder) {
            if (picks[L * kN + k] == 0) continue;
            const MFloat px = aligned->points[k].x, py = aligned->points[k].y;
            Range xs{}, ys{};
            const Region& own = regions[k];
            if (!own.set) {
                // Without a region, corners span the 16 pixels above and to the left of the point
                // so that the window covers it; point 13 searches from 12 above to 4 below. W - 17
                // and H - 17 keep the windows inside.
                xs = {std::max(0, truncToI32(px - 16.0f)), std::min(truncToI32(px), W - 17)};
                ys = k == 13 ? Range{std::max(0, truncToI32(py - 12.0f)), std::min(truncToI32(py + 4.0f), H - 17)}
                             : Range{std::max(0, truncToI32(py - 16.0f)), std::min(truncToI32(py), H - 17)};
            } else {
                // With a region, corners sit 8 left of its x range and dy above its y range,
                // matching the centre offsets used below: half the width, and half the height or a
                // quarter for 13.
                const MInt32 dy = k == 13 ? 4 : 8;
                xs = {std::max(0, own.x0 - 8), std::min(own.x1 - 8, W - 17)};
                ys = {std::max(0, own.y0 - dy), std::min(own.y1 - dy, H - 17)};
            }
            const MInt32 pair = L * kN + k;
            const Cascade centre = openCascade(s, kFamilyCentre, pair);
            const Cascade left = openCascade(s, kFamilyLeft, pair);
            const Cascade right = openCascade(s, kFamilyRight, pair);
            RankedRect entries[kRankedRectCapacity];
            RankedRectList ranked{0, entries};
            for (MInt32 ty = ys.from; ty <= ys.to; ++ty)
                for (MInt32 tx = xs.from; tx <= xs.to; ++tx) {
                    MInt32 score = 0;
                    // Side-by-side points must also pass the left family 8 pixels to the left and
                    // the right family 8 to the right. Each cascade overwrites score, so the
                    // ranked score is the centre cascade's.
                    if (sideBySide(k)) {
                        if (!windowInside(level, tx - 8, ty) || !runCascade(left, level, tx - 8, ty, &score)) continue;
                        if (!windowInside(level, tx + 8, ty) || !runCascade(right, level, tx + 8, ty, &score)) continue;
                    }
                    if (!windowInside(level, tx, ty) || !runCascade(centre, level, tx, ty, &score)) continue;
                    InsertSortRankedRects(&ranked, score, tx, ty, kOpenWindow, kOpenWindow);
                }
            Choice c{};
            // No passing window leaves the point where it was; otherwise the chosen window's
            // centre, or a quarter down for point 13, becomes the point.
            if (!chooseFromRanked(mem, ranked, 3, &c)) continue;
            const MInt32 quarter = truncToI32(static_cast<MFloat>(c.height) * 0.25f);
            const MInt32 halfW = truncToI32(static_cast<MFloat>(c.width) * 0.5f);
            const MInt32 dy = k == 13 ? quarter : truncToI32(static_cast<MFloat>(c.height) * 0.5f);
            aligned->points[k] = {static_cast<MFloat>(c.x + halfW), static_cast<MFloat>(c.y + dy)};
            // An outer point's box spans its window's width and runs from above the window's top
            // to a quarter below it. A 16×16 window at (40, 60) on level 0 gives x 40..56 and y
            // 48..64; other levels reach only 4 above.
            if (const MInt32 target = regionTarget(k); target >= 0) {
                const MInt32 above = L == 0 ? truncToI32(static_cast<MFloat>(c.height) * 3.0f * 0.25f) : quarter;
                regions[target] = {true, c.x, c.x + c.width, c.y - above, c.y + quarter};
            }
        }
        ShapeAffineBack(aligned, current, params);
        // With runShapeModel 0, the points stay unconstrained between passes.
        if (settings.runShapeModel != 0) constrainOpen(s, upper.shape, lowerAnchored.shape, lower.shape);
    }
    return GVS_OK;
}

}  // namespace gvs

using namespace gvs;

GVS_HANDLE gvs_create_mouth(MHandle mem, const MUInt8* blob) { return makeMouthSearcher(mem, blob); }

// The unnamed arguments are ignored. Points arrive in the crop frame, and all 95 are mapped back
// to image coordinates on return, even when cloudFlag is not 1 and the lips are left as given.
MInt32 gvs_search_mouth(GVS_HANDLE handle, MHandle mem, const GVS_IMAGE* image, MInt32 x, MInt32 y, MInt32 w, MInt32,
                        MPOINT* points, const GVS_SEARCHPARAM* settings, MInt32, MInt32 cloudFlag) {
    Crop crop;
    ZoomedCrop zoomed;
    const MInt32 prepared = prepareSearch(mem, handle, image, x, y, w, points, &crop, &zoomed);
    if (prepared != GVS_OK) return prepared;
    auto& s = *static_cast<MouthSearcher*>(handle);
    MPOINT lips[kN];
    std::copy_n(points + 75, kN, lips);
    if (cloudFlag == 1) {
        for (MInt32 k = 0; k < kN; ++k) {
            // The open shape holds the lip points in kOpenOrder's order, and the closed shape
            // holds them in plain order from point 75.
            const MPOINT o = points[kOpenOrder[k]], c = points[75 + k];
            s.openCurrent.shape->points[k] = {static_cast<MFloat>(o.x), static_cast<MFloat>(o.y)};
            s.closedCurrent.shape->points[k] = {static_cast<MFloat>(c.x), static_cast<MFloat>(c.y)};
        }
        if (mouthIsClosed(s, mem, zoomed.image)) {
            // Caller settings replace the defaults for whichever search runs.
            searchClosedMouth(s, zoomed.image, settings != nullptr ? *settings : s.closedSettings);
            // The closed path truncates its points.
            for (MInt32 k = 0; k < kN; ++k) lips[k] = truncPoint(s.closedCurrent.shape->points[k]);
        } else {
            const MInt32 code = searchOpenMouth(s, mem, zoomed.image, settings != nullptr ? *settings : s.openSettings);
            if (code != GVS_OK) return code;
            // Open results return through kOpenOrder and are rounded. A memory failure in the open
            // search returns before any point is changed.
            for (MInt32 k = 0; k < kN; ++k) lips[kOpenOrder[k] - 75] = roundPoint(s.openCurrent.shape->points[k]);
        }
    }
    std::copy_n(lips, kN, points + 75);
    for (MInt32 k = 0; k < kGvsGlobalPoints; ++k)
        points[k] = {fromCrop(points[k].x, crop.x0, crop.width), fromCrop(points[k].y, crop.y0, crop.width)};
    return GVS_OK;
}

// A null handle or a null *handle does nothing; otherwise the record is destroyed and the caller's
// handle is cleared.
MVoid gvs_release_mouth(GVS_HANDLE* handle, MHandle mem) {
    if (handle == nullptr || *handle == nullptr) return;
    auto* s = static_cast<MouthSearcher*>(*handle);
    poolDelete(mem, s);
    *handle = nullptr;
}
