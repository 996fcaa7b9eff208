// The searcher records behind GVS_HANDLE, internal to the library and its tests.
#pragma once

#include "shape/gvs.h"
#include "shape/gvs_internal.h"

#include <array>

namespace gvs {

struct GlobalSearcher {
    MHandle mem = nullptr;
    ListBlock lists;
    LutListRT* classifiers[kGvsGlobalPoints] = {};  // level 0, point i
    PoolPtr<MByte> levelBlock;
    LevelImage level;  // 200×200 model frame
    OwnedModel model;
    OwnedShape current;  // crop frame
    OwnedShape aligned;  // model frame
    OwnedSet reference;  // one shape: the mean
    GVS_SEARCHPARAM settings{};
    ~GlobalSearcher();
};

GlobalSearcher* makeGlobalSearcher(MHandle mem, const MUInt8* blob);
// The classifier search and shape constraint over the levels of `settings`, on `s.current`.
void searchGlobalLevels(GlobalSearcher& s, const ImageChar* zoomed, const GVS_SEARCHPARAM& settings);

// Whether every point of a cloud answer (image frame) lies within one crop side of the crop.
bool cloudAnswerUsable(const MPOINT* initial, const Crop& crop);
// Image-frame points → the current shape in the crop frame (64-bit, truncating division).
void loadCropFrame(const MPOINT* initial, const Crop& crop, Shape2D* current);

// Left-eye, right-eye and two-eye searchers share one record.
enum class EyeKind { Left, Right, Pair };

// Level-major pick flags of an eye searcher over n points: level 0 every point, level 1 the odd
// points, level 2 every third. One eye: 12 + 6 + 4 = 22 pairs; both: 24 + 12 + 8 = 44. The
// classifier tables and their trainer take the picked pairs in this order.
constexpr std::array<MUInt8, kGvsLevels * kGvsEyePairPoints> eyePicks(MInt32 n) {
    std::array<MUInt8, kGvsLevels * kGvsEyePairPoints> p{};
    n = n < kGvsEyePairPoints ? n : kGvsEyePairPoints;
    for (MInt32 k = 0; k < n; ++k) {
        p[k] = 1;
        p[n + k] = (k % 2 == 1) ? 1 : 0;
        p[2 * n + k] = (k % 3 == 0) ? 1 : 0;
    }
    return p;
}

// The two-eye searcher moves a point to its best window's corner plus this, on both axes.
inline constexpr MInt32 kPairWindowToPoint = 5;

struct EyeSearcher {
    MHandle mem = nullptr;
    EyeKind kind = EyeKind::Left;
    MInt32 first = 39;       // first of the searcher's points among the 95
    MInt32 pointCount = 12;  // 12 or 24
    ListBlock lists;
    LutListRT* classifiers[kGvsLevels * kGvsEyePairPoints] = {};  // level·points + k; null when not picked
    PoolPtr<MByte> levelBlock;
    LevelImage levels[kGvsLevels];  // 200, 100, 50
    OwnedModel models[3];            // one for an eye; three for the pair (the first is used)
    OwnedShape current;
    OwnedShape aligned;
    OwnedSet reference;  // mean scaled by 1, 1/2, 1/4
    GVS_SEARCHPARAM settings{};
    ~EyeSearcher();
};

EyeSearcher* makeEyeSearcher(MHandle mem, EyeKind kind, const MUInt8* blob);
// The level loop on `s.current` (ranked windows and clusters for an eye, best window for the pair).
void searchEyeLevels(EyeSearcher& s, MHandle mem, const ImageChar* zoomed, const GVS_SEARCHPARAM& settings);

// Mouth searcher.
struct MouthSearcher {
    MHandle mem = nullptr;
    ListBlock openLists[3];  // per family: 60 cascades × 3 stages
    ListBlock stateLists;    // the 6 state stages
    LutListRT* openStages[3][kGvsLevels * kGvsMouthPoints][3] = {};  // family, level·20 + k, stage
    LutListRT* stateStages[6] = {};
    ListBlock closedLists;
    LutListRT* closed[kGvsMouthPoints] = {};
    PoolPtr<MByte> openLevelBlock;
    LevelImage openLevels[kGvsLevels];
    PoolPtr<MByte> closedLevelBlock;
    LevelImage closedLevel;
    OwnedModel models[5];
    OwnedShape openCurrent;
    OwnedShape openAligned;
    OwnedSet openReference;  // model 0's mean scaled by 1, 1/2, 1/4
    OwnedShape closedCurrent;
    OwnedShape closedAligned;
    OwnedSet closedReference;  // model 4's mean
    GVS_SEARCHPARAM openSettings{};
    GVS_SEARCHPARAM closedSettings{};
    ~MouthSearcher();
};

// Open-family indices.
inline constexpr int kFamilyCentre = 0;
inline constexpr int kFamilyLeft = 1;
inline constexpr int kFamilyRight = 2;

MouthSearcher* makeMouthSearcher(MHandle mem, const MUInt8* blob);
// The state test on `s.openCurrent`: true when a window of the 40×40 patch passes (closed mouth).
bool mouthIsClosed(MouthSearcher& s, MHandle mem, const ImageChar* zoomed);
void searchClosedMouth(MouthSearcher& s, const ImageChar* zoomed, const GVS_SEARCHPARAM& settings);
// GVS_OK, or GVS_ERR_MEMORY when the constraint's work shapes cannot be allocated.
MInt32 searchOpenMouth(MouthSearcher& s, MHandle mem, const ImageChar* zoomed, const GVS_SEARCHPARAM& settings);

// Open order: open index → point of the 95.
inline constexpr MInt32 kOpenOrder[kGvsMouthPoints] = {75, 76, 77, 78, 79, 80, 81, 91, 90, 89,
                                                       88, 87, 94, 93, 92, 82, 83, 84, 85, 86};

}  // namespace gvs
