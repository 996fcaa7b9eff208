// Inside the face detector: the engine state shared by the engine layer (engine.cpp), the
// detection driver and the candidate search (search.cpp).
#pragma once

#include "detect/afd.h"
#include "detect/base/arena.h"
#include "detect/base/seq.h"
#include "detect/fixed.h"
#include "detect/lut_haar.h"
#include "detect/sparse.h"
#include "detect/tables/face_tables.h"

#include <string>
#include <string_view>

namespace lumelle::detect {

inline constexpr MInt32 kSparseCount = 16;
inline constexpr MInt32 kLutCount = 11;
inline constexpr MInt32 kViewCount = 26;  // 0..15 main search, 16..25 enhanced search
inline constexpr MInt32 kPatchSide = 50;  // verification patch

// The blobs an engine loads, in load order (tables/face_tables.h), and the table list saying
// which of them are generated and which are off (an off table's blob is not read). An empty list
// loads every blob: tests pass their own sets that way.
struct CascadeTables {
    tables::Blob sparse[kSparseCount];
    tables::Blob lut[kLutCount];
    std::string_view list;
};
const CascadeTables& compiled_tables();

// Which tables a table list calls generated (true) and which off (false).
struct TableStates {
    bool sparse[kSparseCount];
    bool lut[kLutCount];
};
// Reads a table list: lines "<name> generated" or "<name> off", blank lines and lines starting
// with '#' ignored. False, with `error` set, when a line names an unknown table or another state,
// a table is named twice or not at all, a mirror table is generated while its twin is off, or the
// upright sparse table (the one every candidate search needs) is off.
bool read_table_list(std::string_view text, TableStates& states, std::string* error = nullptr);

// Index of each LUT cascade in load order.
enum LutIndex : MInt32 {
    kLutYawRoll30 = 0, kLutYawRoll30Mirror, kLutYawRolln30, kLutYawRolln30Mirror, kLutYaw90, kLutYaw90Mirror,
    kLutFrontal, kLutYaw60, kLutYawn60, kLutRoll30, kLutRolln30
};

// Candidate record: the element of every candidate list.
struct Candidate {
    MInt32 score;
    MInt32 code;  // pass × 32 + view
    MInt32 x, y;  // top-left, zoomed-image pixels (level pixels for verification hits)
    MInt32 w;
    MInt32 h;     // equal to w; verification hits carry their group label here
    MInt32 n;     // neighbour count
};
static_assert(sizeof(Candidate) == 28);

// Faces found so far, zoomed-image pixels, with view code and score; room for maxFaces + 20.
struct ResultArea {
    MInt32 count = 0;
    MInt32 capacity = 0;
    MRECT* rects = nullptr;
    MInt32* codes = nullptr;
    MInt32* scores = nullptr;
};

// Candidate lists of one detection, in the detection's memory storage.
struct SearchLists {
    AfSeq* view[kViewCount] = {};
    AfSeq* pass = nullptr;       // grouped candidates of the search passes
    AfSeq* range = nullptr;      // candidates of one pass at the final stage
    AfSeq* verify = nullptr;     // ordered candidates awaiting verification
    AfSeq* failed = nullptr;     // candidates that failed verification
    AfSeq* general = nullptr;
    AfSeq* scratch = nullptr;
    AfSeq* split[3] = {};        // final stage: candidates of passes 1, 2, 3
    AfSeq* hits = nullptr;       // hits of one verification
};

struct Engine {
    MHandle mem = nullptr;
    AfMemManager* arena = nullptr;
    // Settings.
    float zoom = 1.0f;
    MUInt32 format = 0;
    MInt32 orientMode = 1;
    MInt32 width = 0, height = 0;  // current photo
    MInt32 pass = 1;
    MInt32 maxFaces = 1;
    MInt32 outLimit = 1;
    MInt32 priority = 0;
    bool enhance = false;
    bool largeImage = false;
    MInt32 adjustedScale = 0;
    MInt32 side = 0;           // buffers hold side × side zoomed pixels
    MInt32 W = 0, H = 0;       // zoomed size of the current photo
    double scale = 1.0;        // current level scale f
    double stopScale = 0.9999999999999998;
    // Per-detection search state.
    MInt32 mode2Pass = 0;      // orientation mode 2: the pass that found the first face
    bool finalStage = false;
    MInt32 labelCounter = 1;
    // Current level.
    MInt32 levelW = 0, levelH = 0, levelQ = 1024;
    bool enhancedPlanesReady = false;  // the box-mean planes hold the enhanced level image
    // The positions of a search depend on the level, the image searched and the colour mask; the
    // passes of a level reuse them while these stay the same.
    MInt32 levelSerial = 0;
    MInt32 maskGeneration = 0;
    MInt32 positionsKey[3] = {-1, -1, -1};
    MInt32 positionCount = 0;
    // Output record (photo pixels) and the raw result area.
    AFD_FACERES out{};
    ResultArea result{};
    // Work images, all side × side at most.
    Plane8 gray{}, enhanced{}, level{}, enhancedLevel{}, mask{};
    MUInt8* planes = nullptr;  // box-mean planes of shifts 0..3, one after another
    MInt32 planeStep = 0, planeBytes = 0;
    MInt32* graySum = nullptr;
    MInt32* enhancedSum = nullptr;
    MInt32 sumPitch = 0;       // entries per row of the integrals above and below
    MUInt16* sparseSum = nullptr;
    MUInt32* sparseSq = nullptr;
    Plane8 patch{};
    MInt32* patchSum = nullptr;
    MUInt32* patchSq = nullptr;
    MUInt32* resizeTable = nullptr;
    MUInt8* enhanceScratch = nullptr;
    SparseWindow* positions = nullptr;
    SparseWindow* kept = nullptr;
    MInt32 positionCap = 0;
    // Cascades; null for a table that is off.
    SparseCascade* sparse[kSparseCount] = {};
    LutCascade* lut[kLutCount] = {};
    // Detection storage and lists.
    AfMemStorage* storage = nullptr;
    SearchLists lists{};
    AFD_FNPROGRESS callback = nullptr;
    MVoid* callbackParam = nullptr;
};

// Init image of the engine layer: the size and format of the photos it will serve.
struct InitImage {
    MInt32 width;
    MInt32 height;
    MUInt32 format;
    MInt32 pitch;
};

// Engine layer. AMFPAF_InitialFaceEngine loads `tables` (the compiled-in set when null); a table
// list it cannot read, or a table it calls generated whose blob is missing or malformed, gives
// AFD_ERR_TABLE.
MRESULT AMFPAF_InitialFaceEngine(MHandle hMemMgr, const InitImage* pInitImage, MHandle* phEngine, MInt32 orientMode,
                                 MInt32 scale, MInt32 maxFaces, const CascadeTables* tables);
MRESULT AMFPAF_UninitialFaceEngine(MHandle hMemMgr, MHandle* phEngine);
MRESULT AMFPAF_SetFaceOutPriority(MHandle hEngine, MInt32 priority);
MRESULT AMFPAF_SetFaceOutNumber(MHandle hEngine, MInt32 n);
MRESULT AMFPAF_TuneRectangleStability(MHandle hEngine);
const AFD_VERSION* Korvane_Face_Detection_GetVersion();
float GetZoomLevel(MInt32 width, MInt32 height, MInt32 scale, bool* largeFlag);

// Detection driver: one search over the prepared engine, output record filled (photo pixels).
MRESULT AMFPAF_StillImageFaceDetection(MHandle hMemMgr, Engine* engine, const AFD_OFFSCREEN* image);

// Pieces of the search exposed for tests.
MInt32 isOverlappedRect(MInt32 l1, MInt32 t1, MInt32 r1, MInt32 b1, MInt32 l2, MInt32 t2, MInt32 r2, MInt32 b2);
MRECT ResizeRectangle(MInt32 l, MInt32 t, MInt32 r, MInt32 b, float factor, MInt32 W, MInt32 H);
// One level of a candidate's confirmation on the verification patch (view v of the current pass):
// windows of side S at x and y from `from` up to but not including `to`, in Q10 steps of `step`;
// `passes(ctx, x, y, &score)` runs the look-up-table cascade on one window (above 0: accepted).
// Each accepted window is a hit of the engine's hit list and is grouped with the earlier ones;
// on the upright pass with a step above one pixel, a hit of views 0..4 that joins none is also
// confirmed by an accepted window one pixel right or, failing that, one pixel down. 1 when the
// candidate is confirmed, 0 when not, -1 when a hit cannot be stored.
using WindowTest = MInt32 (*)(void* ctx, MInt32 x, MInt32 y, MInt32* score);
MInt32 confirm_level(Engine& e, MInt32 v, MInt32 S, MInt32 from, MInt32 to, MInt32 step, WindowTest passes,
                     void* ctx);
// First level scale of a zoomed W × H image: the largest power of 1.2 (at least 1.0) whose
// 20-pixel window stays below min(W - 1, H - 1).
double first_level_scale(MInt32 W, MInt32 H);

}  // namespace lumelle::detect
