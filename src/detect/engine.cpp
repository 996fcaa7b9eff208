// The face detector's public interface and engine layer: engine creation over the caller's
// memory manager, the detection call, settings and release.
#include "detect/engine.h"

#include "detect/base/alloc.h"
#include "detect/integral.h"
#include "platform/ammem.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>

namespace lumelle::detect {

// Builds the compiled-in set once, on the first call, as a function-local static whose
// initialisation C++ runs exactly once. A name with no compiled blob gives a {nullptr, 0} blob.
// load_cascades rejects that blob only when the list calls its table generated.
const CascadeTables& compiled_tables() {
    static const CascadeTables tables = [] {
        CascadeTables t{};
        auto blob_of = [](std::string_view name) {
            const tables::Blob* b = tables::compiled_blob(name);
            return b != nullptr ? *b : tables::Blob{nullptr, 0};
        };
        for (MInt32 i = 0; i < kSparseCount; ++i) t.sparse[i] = blob_of(tables::kSparseNames[i]);
        for (MInt32 i = 0; i < kLutCount; ++i) t.lut[i] = blob_of(tables::kLutNames[i]);
        t.list = tables::kTableList;
        return t;
    }();
    return tables;
}

namespace {
// Twin (partner) of each cascade in load order, or -1.
constexpr MInt32 kSparseTwin[kSparseCount] = {-1, -1, 1, -1, 3, -1, 5, -1, 7, -1, 9, -1, -1, 12, -1, 14};
// Every twin index is lower than its own index: sparse 2 pairs with 1 and 13 with 12, LUT 1 with 0
// and 10 with 9. So load_cascades, walking in index order, has each twin loaded before the table
// that names it.
constexpr MInt32 kLutTwin[kLutCount] = {-1, 0, -1, 2, -1, 4, -1, -1, 7, -1, 9};

// Strips spaces, tabs and carriage returns from both ends only, so CRLF line endings and indented
// lines parse like plain ones; other whitespace stays in place.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}
}  // namespace

bool read_table_list(std::string_view text, TableStates& states, std::string* error) {
    auto fail = [error](std::string message) {
        if (error != nullptr) *error = std::move(message);
        return false;
    };
    bool seenSparse[kSparseCount] = {}, seenLut[kLutCount] = {};
    // States are cleared before parsing, so on a false return they hold whatever the lines before
    // the failing one set; only the return value tells whether they are complete.
    states = {};
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        // When no newline is left, the last line is consumed and text becomes empty, which ends
        // the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        // The name ends at the first space or tab. The trimmed rest must be exactly "generated" or
        // "off", so a bare name, or a word after the state, fails.
        const std::size_t gap = line.find_first_of(" \t");
        const std::string_view name = line.substr(0, gap);
        const std::string_view state = gap == std::string_view::npos ? std::string_view{} : trim(line.substr(gap));
        if (state != "generated" && state != "off") {
            return fail("table list: \"" + std::string(line) + "\" is neither generated nor off");
        }
        const bool on = state == "generated";
        bool known = false;
        // Sparse names are searched first and LUT names only when none matched (the !known
        // guards), so a name in both sets would count as sparse.
        for (MInt32 i = 0; i < kSparseCount && !known; ++i) {
            if (tables::kSparseNames[i] != name) continue;
            if (seenSparse[i]) return fail("table list names " + std::string(name) + " twice");
            seenSparse[i] = known = true;
            states.sparse[i] = on;
        }
        for (MInt32 i = 0; i < kLutCount && !known; ++i) {
            if (tables::kLutNames[i] != name) continue;
            if (seenLut[i]) return fail("table list names " + std::string(name) + " twice");
            seenLut[i] = known = true;
            states.lut[i] = on;
        }
        if (!known) return fail("table list names an unknown table: " + std::string(name));
    }
    // Completeness and twin rules are checked only after the whole text is read. The twin rule is
    // one-way: sparse 2 generated with sparse 1 off fails, but sparse 1 generated with sparse 2
    // off passes.
    for (MInt32 i = 0; i < kSparseCount; ++i) {
        if (!seenSparse[i]) return fail("table list leaves out " + std::string(tables::kSparseNames[i]));
        if (states.sparse[i] && kSparseTwin[i] >= 0 && !states.sparse[kSparseTwin[i]]) {
            return fail("table list: " + std::string(tables::kSparseNames[i]) + " is generated, its twin is off");
        }
    }
    for (MInt32 i = 0; i < kLutCount; ++i) {
        if (!seenLut[i]) return fail("table list leaves out " + std::string(tables::kLutNames[i]));
        if (states.lut[i] && kLutTwin[i] >= 0 && !states.lut[kLutTwin[i]]) {
            return fail("table list: " + std::string(tables::kLutNames[i]) + " is generated, its twin is off");
        }
    }
    if (!states.sparse[0]) return fail("table list: the upright sparse table must be generated");
    return true;
}

namespace {

// With scale 51 the search base is 20 × 51 = 1020 pixels, the largest multiple of 20 below 1024.
constexpr MInt32 kMaxScale = 51;          // packed window positions hold columns below 1024
constexpr MInt32 kMaxFaceLimit = 1 << 20;

// Formats for which detection copies three planes and pitches into its local image; for every
// other format only plane 0 is copied.
bool planar(MUInt32 format) {
    return format == 0x601 || format == 0x802 || format == 0x801 || format == 0x10 || format == 0x603;
}

// Formats accepted at engine creation; the detection call accepts a narrower set of three.
bool init_format(MUInt32 f) {
    switch (f) {
    case 0x10: case 0x101: case 0x105: case 0x201: case 0x501: case 0x503: case 0x504:
    case 0x601: case 0x605: case 0x801: case 0x802: case 0xB03:
        return true;
    default:
        return false;
    }
}

// Rounds up to a multiple of 4 for row pitches: 41 gives 44, 40 stays 40.
MInt32 round4(MInt32 v) { return (v + 3) & ~3; }

// Upper bound of the window positions one search collects in a side × side image: one per
// 1.5 pixels while the level scale is at most 3.1, one per pixel on the smaller levels beyond.
MInt32 position_capacity(MInt32 side) {
    // Side 1020: a = 1000 × 1024 / 1536 + 1 = 667 and b = 10200 / 31 − 19 = 310, so the capacity
    // is 667² = 444889. Side 40: a = 14 and b is clamped to 1, so the capacity is 196.
    const MInt64 a = std::max<MInt64>((static_cast<MInt64>(side - 20) * 1024) / 1536 + 1, 1);
    const MInt64 b = std::max<MInt64>(side * 10 / 31 - 20 + 1, 1);
    return static_cast<MInt32>(std::max(a * a, b * b));
}

// Init also calls this on failure, so any cascade or buffer may still be unset. The handle is
// copied first because the Engine is destroyed and freed last, after everything it points to.
void destroy(Engine* e) {
    if (e == nullptr) return;
    MHandle mem = e->mem;
    for (auto*& c : e->lut) fpaf_ReleaseLUTHidCascade(mem, &c);
    for (auto*& c : e->sparse) fpaf_ReleaseLUTHidSparseCascade(mem, &c);
    afDestroyMemManager(&e->arena);
    MMemFree(mem, e->out.rcFace);
    MMemFree(mem, e->out.lfaceOrient);
    MMemFree(mem, e->result.rects);
    MMemFree(mem, e->result.codes);
    MMemFree(mem, e->result.scores);
    e->~Engine();
    MMemFree(mem, e);
}

// Lays out every work buffer for side × side zoomed pixels. With a null arena it only counts the
// bytes; with one it hands the pieces out. Returns the byte count, or 0 when a piece is missing.
std::size_t lay_out(Engine& e, AfMemManager* arena) {
    // D is the buffer side and Dp its pitch; M is the half-size colour-mask side. Example: D = 41
    // gives Dp = 44, M = 21 and Mp = 24.
    const MInt32 D = e.side, Dp = round4(D), M = (D + 1) / 2, Mp = round4(M);
    std::size_t total = 0;
    bool ok = true;
    auto take = [&](std::size_t bytes) -> MUInt8* {
        // Every piece is rounded up to 8 bytes in both passes, so the counted total matches what
        // the arena is asked for. Example: a 44 × 41 = 1804-byte plane takes 1808.
        bytes = (bytes + 7) & ~std::size_t{7};
        total += bytes;
        // On the counting pass every pointer is set to null. The second pass overwrites them all,
        // so both passes must see the same side.
        if (arena == nullptr) return nullptr;
        auto* p = static_cast<MUInt8*>(afAllocMem(bytes, arena));
        if (p == nullptr) ok = false;
        return p;
    };
    const std::size_t plane = static_cast<std::size_t>(Dp) * D;
    for (Plane8* p : {&e.gray, &e.enhanced, &e.level, &e.enhancedLevel}) *p = {take(plane), D, D, Dp};
    e.mask = {take(static_cast<std::size_t>(Mp) * M), M, M, Mp};
    e.planeStep = Dp;
    e.planeBytes = static_cast<MInt32>(plane);
    // Four planes one after another, matching planeBytes and planeStep set above.
    e.planes = take(4 * plane);
    e.sumPitch = D + 1;
    // Each 32-bit integral has one row and one column more than the image, hence sumPitch = D + 1.
    // The 16-bit sparse integrals get two further rows.
    const std::size_t sum32 = static_cast<std::size_t>(D + 1) * (D + 1) * 4;
    const std::size_t sum16Rows = static_cast<std::size_t>(D + 3) * (D + 1);
    e.graySum = reinterpret_cast<MInt32*>(take(sum32));
    e.enhancedSum = reinterpret_cast<MInt32*>(take(sum32));
    e.sparseSum = reinterpret_cast<MUInt16*>(take(sum16Rows * 2));
    e.sparseSq = reinterpret_cast<MUInt32*>(take(sum16Rows * 4));
    e.patch = {take(kPatchSide * kPatchSide), kPatchSide, kPatchSide, kPatchSide};
    const std::size_t patchSum = (kPatchSide + 1) * (kPatchSide + 1) * 4;
    e.patchSum = reinterpret_cast<MInt32*>(take(patchSum));
    e.patchSq = reinterpret_cast<MUInt32*>(take(patchSum));
    // Sized for the larger of the zoomed side and the 50-pixel patch in both directions.
    e.resizeTable = reinterpret_cast<MUInt32*>(take(static_cast<std::size_t>(resize_table_words(std::max(D, kPatchSide), std::max(D, kPatchSide))) * 4));
    e.enhanceScratch = take(2 * plane);
    e.positionCap = position_capacity(D);
    e.positions = reinterpret_cast<SparseWindow*>(take(sizeof(SparseWindow) * static_cast<std::size_t>(e.positionCap)));
    e.kept = reinterpret_cast<SparseWindow*>(take(sizeof(SparseWindow) * static_cast<std::size_t>(e.positionCap)));
    // Returning 0 when any allocation failed makes init report AFD_ERR_MEMORY.
    return ok ? total : 0;
}

// Loads every table the list calls generated (every table when the list is empty).
MRESULT load_cascades(Engine& e, const CascadeTables& t) {
    TableStates on{};
    // An empty list switches every table on and skips validation entirely.
    if (t.list.empty()) {
        std::fill(std::begin(on.sparse), std::end(on.sparse), true);
        std::fill(std::begin(on.lut), std::end(on.lut), true);
    } else if (!read_table_list(t.list, on)) {
        return AFD_ERR_TABLE;
    }
    for (MInt32 i = 0; i < kSparseCount; ++i) {
        if (!on.sparse[i]) continue;
        // A generated table without a blob fails the whole init. Off tables leave their slot null,
        // which every later user checks.
        if (t.sparse[i].data == nullptr) return AFD_ERR_TABLE;
        const SparseCascade* twin = kSparseTwin[i] >= 0 ? e.sparse[kSparseTwin[i]] : nullptr;
        e.sparse[i] = fpaf_LoadLUTHidSparseCascade(e.mem, twin, t.sparse[i].data, t.sparse[i].size, kLevelCount);
        if (e.sparse[i] == nullptr) return AFD_ERR_TABLE;
    }
    for (MInt32 i = 0; i < kLutCount; ++i) {
        if (!on.lut[i]) continue;
        if (t.lut[i].data == nullptr) return AFD_ERR_TABLE;
        const LutCascade* twin = kLutTwin[i] >= 0 ? e.lut[kLutTwin[i]] : nullptr;
        e.lut[i] = fpaf_LoadLUTHidCascade(e.mem, twin, t.lut[i].data, t.lut[i].size, kLevelCount);
        if (e.lut[i] == nullptr) return AFD_ERR_TABLE;
    }
    return AFD_OK;
}

}  // namespace

// The base side is 40 below scale 2, else 20 × scale. With a 640 × 480 photo and scale 4 the base
// is 80, so the zoom is 8. A 60 × 60 photo fits inside 80 and keeps zoom 1. largeFlag is only ever
// set here, never cleared, so the caller must initialise it.
float GetZoomLevel(MInt32 width, MInt32 height, MInt32 scale, bool* largeFlag) {
    const float base = scale < 2 ? 40.0f : 20.0f * static_cast<float>(scale);
    const float longer = static_cast<float>(std::max(width, height));
    if (base >= static_cast<float>(width) && base >= static_cast<float>(height)) {
        if (longer > 200.0f) *largeFlag = true;
        return 1.0f;
    }
    if (base > 200.0f) *largeFlag = true;
    return longer / base;
}

MRESULT AMFPAF_InitialFaceEngine(MHandle hMemMgr, const InitImage* img, MHandle* phEngine, MInt32 orientMode,
                                 MInt32 scale, MInt32 maxFaces, const CascadeTables* tables) {
    if (img == nullptr || phEngine == nullptr) return AFD_ERR_ARGUMENT;
    MInt32 width = img->width, height = img->height;
    // maxFaces must lie in 1..2^20.
    if (maxFaces < 1 || maxFaces > kMaxFaceLimit || scale > kMaxScale) return AFD_ERR_ARGUMENT;
    if (static_cast<MInt64>(width) < 5LL * scale && static_cast<MInt64>(height) < 5LL * scale) return AFD_ERR_ARGUMENT;
    // Past these checks the scale may shrink. A 100 × 60 init image with scale 8 fits its
    // 160-pixel box, so scale becomes 100 / 20 = 5.
    if (!init_format(img->format) || width < 0 || height < 0) return AFD_ERR_ARGUMENT;
    // The scale follows an init image smaller than its 20 × scale box.
    if (width <= height && height <= 20 * scale) scale = height / 20;
    else if (width > height && width <= 20 * scale) scale = width / 20;
    if (img->format == 0x802) {  // searched as if stretched to 4:3
        // For a 300 × 600 init image the height becomes 300 × 4 / 3 = 400. The 64-bit product is
        // capped at INT32_MAX.
        if (width <= height) height = static_cast<MInt32>(std::min<MInt64>(MInt64{width} * 4 / 3, INT32_MAX));
        else width = static_cast<MInt32>(std::min<MInt64>(MInt64{height} * 4 / 3, INT32_MAX));
    }
    bool large = false;
    const float zoom = GetZoomLevel(width, height, scale, &large);
    // Rounded to the nearest pixel: 640 / 8 + 0.5 gives 80.
    const MInt32 W = static_cast<MInt32>(static_cast<float>(width) / zoom + 0.5f);
    const MInt32 H = static_cast<MInt32>(static_cast<float>(height) / zoom + 0.5f);

    void* raw = MMemAlloc(hMemMgr, sizeof(Engine));
    if (raw == nullptr) return AFD_ERR_MEMORY;
    // The Engine is placement-constructed in memory from the caller's manager, which is why
    // destroy calls its destructor explicitly before freeing.
    auto* e = new (raw) Engine{};
    e->mem = hMemMgr;
    e->maxFaces = maxFaces;
    // The output limit starts at maxFaces; AMFPAF_SetFaceOutNumber can lower it later.
    e->outLimit = maxFaces;
    e->adjustedScale = scale;
    e->largeImage = large;
    e->zoom = zoom;
    e->format = img->format;
    // Modes outside 1..6 become 1.
    e->orientMode = orientMode >= 1 && orientMode <= 6 ? orientMode : 1;
    e->width = width;
    e->height = height;
    e->W = W;
    e->H = H;
    // Every photo is zoomed to at most the search base on its longer side, whatever the init
    // image: the buffers hold the larger of the two.
    e->side = std::max({W, H, scale < 2 ? 40 : 20 * scale});
    const std::size_t faces = static_cast<std::size_t>(maxFaces);
    e->out.rcFace = static_cast<MRECT*>(MMemAlloc(hMemMgr, sizeof(MRECT) * faces));
    e->out.lfaceOrient = static_cast<MInt32*>(MMemAlloc(hMemMgr, sizeof(MInt32) * faces));
    // Twenty slots beyond maxFaces for the raw result area.
    e->result.capacity = maxFaces + 20;
    e->result.rects = static_cast<MRECT*>(MMemAlloc(hMemMgr, sizeof(MRECT) * (faces + 20)));
    e->result.codes = static_cast<MInt32*>(MMemAlloc(hMemMgr, sizeof(MInt32) * (faces + 20)));
    e->result.scores = static_cast<MInt32*>(MMemAlloc(hMemMgr, sizeof(MInt32) * (faces + 20)));
    MRESULT rc = AFD_OK;
    // All five allocations are checked together, and destroy later frees whichever of them
    // succeeded.
    if (e->out.rcFace == nullptr || e->out.lfaceOrient == nullptr || e->result.rects == nullptr ||
        e->result.codes == nullptr || e->result.scores == nullptr) {
        rc = AFD_ERR_MEMORY;
    }
    if (rc == AFD_OK) {
        // Two passes over lay_out: first count the bytes, create an arena of exactly that size,
        // then lay the buffers out again from it.
        e->arena = afCreateMemManager(lay_out(*e, nullptr), hMemMgr);
        if (e->arena == nullptr || lay_out(*e, e->arena) == 0) rc = AFD_ERR_MEMORY;
    }
    // A null table set means the compiled-in one.
    if (rc == AFD_OK) rc = load_cascades(*e, tables != nullptr ? *tables : compiled_tables());
    if (rc != AFD_OK) {
        destroy(e);
        return rc;
    }
    // The level scale for the init size; each detection call recomputes it for its own photo.
    e->scale = first_level_scale(W, H);
    // Binds all eleven LUT slots to the patch integrals, whose pitch kPatchSide + 1 = 51 matches
    // the size lay_out gave them. Off tables are skipped.
    for (LutCascade* c : {e->lut[kLutFrontal], e->lut[kLutYaw60], e->lut[kLutYawn60], e->lut[kLutRoll30],
                          e->lut[kLutRolln30], e->lut[kLutYawRoll30], e->lut[kLutYawRoll30Mirror],
                          e->lut[kLutYawRolln30], e->lut[kLutYawRolln30Mirror], e->lut[kLutYaw90],
                          e->lut[kLutYaw90Mirror]}) {
        if (c != nullptr) fpaf_afInitialCascade(c, e->patchSum, kPatchSide + 1, e->patchSq, kPatchSide + 1);
    }
    for (MInt32 i = 0; i < kSparseCount; ++i) {
        if (e->sparse[i] == nullptr) continue;
        // Sparse cascades are bound to the zoomed-image integrals and the four box-mean planes.
        afInitialSparseCascade_32shift(e->sparse[i], e->sparseSum, e->sumPitch, e->sparseSq, e->sumPitch, e->planes,
                                       e->planeStep, e->planeBytes);
        // The frontal small-face cascade's last stage is never evaluated.
        const MInt32 unrun = tables::unrun_sparse_stages(tables::kSparseNames[i]);
        // The stage count drops only when more stages remain than are unrun, so 10 stages with 1
        // unrun become 9.
        if (e->sparse[i]->stageCount > unrun) e->sparse[i]->stageCount -= unrun;
    }
    *phEngine = e;
    return AFD_OK;
}

MRESULT AMFPAF_UninitialFaceEngine(MHandle, MHandle* phEngine) {
    // A null pointer or null handle does nothing and returns AFD_OK; the handle is nulled after
    // destruction.
    if (phEngine == nullptr || *phEngine == nullptr) return AFD_OK;
    destroy(static_cast<Engine*>(*phEngine));
    *phEngine = nullptr;
    return AFD_OK;
}

MRESULT AMFPAF_SetFaceOutPriority(MHandle hEngine, MInt32 priority) {
    if (hEngine == nullptr) return AFD_ERR_ARGUMENT;
    // The unsigned cast turns negatives into large values, so −1 and 3 both give 0, while 2 stays
    // 2.
    static_cast<Engine*>(hEngine)->priority = static_cast<MUInt32>(priority) <= 2 ? priority : 0;
    return AFD_OK;
}

MRESULT AMFPAF_SetFaceOutNumber(MHandle hEngine, MInt32 n) {
    if (hEngine == nullptr) return AFD_ERR_ARGUMENT;
    auto* e = static_cast<Engine*>(hEngine);
    // Out-of-range values restore maxFaces rather than clamping: with maxFaces 10, both 0 and 12
    // give 10.
    e->outLimit = n >= 1 && n <= e->maxFaces ? n : e->maxFaces;
    return AFD_OK;
}

// Only checks the handle; no engine state changes.
MRESULT AMFPAF_TuneRectangleStability(MHandle hEngine) { return hEngine == nullptr ? AFD_ERR_ARGUMENT : AFD_OK; }

namespace {
const AFD_VERSION kVersion{3, 5, 3000, 6, "FD3.5.3000.6", "22/06/2011", "Lumelle face detector"};
}

const AFD_VERSION* Korvane_Face_Detection_GetVersion() { return &kVersion; }

}  // namespace lumelle::detect

using namespace lumelle::detect;

MRESULT AFD_InitialFaceEngine(MHandle hMemMgr, AFD_ENGINE* phEngine, MInt32 orientMode, MInt32 scale, MInt32 maxFaces) {
    // A negative scale gives an init image below 5 × scale in both directions.
    if (scale > 51 || scale < 0) return AFD_ERR_ARGUMENT;
    // A square I420 init image of side 20 × scale with pitch equal to its width: scale 4 gives 80
    // × 80.
    const InitImage img{20 * scale, 20 * scale, AFD_FMT_I420, 20 * scale};
    return AMFPAF_InitialFaceEngine(hMemMgr, &img, phEngine, orientMode, scale, maxFaces, nullptr);
}

MRESULT AFD_StillImageFaceDetection(MHandle hMemMgr, AFD_ENGINE hEngine, AFD_OFFSCREEN* img, MInt32 bEnhance,
                                    AFD_FACERES* res, AFD_FNPROGRESS fnCallback, MVoid* pCallbackParam, MInt32, MInt32) {
    if (img == nullptr) return AFD_ERR_ARGUMENT;
    // Rounded down to even in the caller's own structure, so 641 × 481 is left as 640 × 480 there
    // too.
    img->i32Width &= ~1;
    img->i32Height &= ~1;
    if (hEngine == nullptr) return AFD_ERR_MEMORY;
    auto& e = *static_cast<Engine*>(hEngine);
    const MInt32 w = img->i32Width, h = img->i32Height;
    if (res == nullptr || res->rcFace == nullptr || res->lfaceOrient == nullptr) return AFD_ERR_ARGUMENT;
    if (w < 0 || h < 0) return AFD_ERR_ARGUMENT;
    // More than 7:1 gives zero faces with AFD_OK: 800 × 100 stops here because 800 > 700.
    if (static_cast<MInt64>(h) > 7LL * w || static_cast<MInt64>(w) > 7LL * h) {  // too long to search
        res->nFace = 0;
        return AFD_OK;
    }
    if (w == 0 || h == 0) {  // a photo of one row or column: nothing to search
        res->nFace = 0;
        return AFD_OK;
    }
    // Only formats whose planes the detector reads are searched; any other would leave the gray
    // image of an earlier call in place.
    const MUInt32 f = img->u32PixelArrayFormat;
    if (f != AFD_FMT_I420 && f != AFD_FMT_YUV_FULLCHROMA && f != AFD_FMT_GRAY) return AFD_ERR_ARGUMENT;
    // Plane 0 needs a pitch of at least the width; for the two colour formats, planes 1 and 2 need
    // at least half the width.
    if (img->ppu8Plane[0] == nullptr || img->pi32Pitch[0] < w) return AFD_ERR_ARGUMENT;
    if (f != AFD_FMT_GRAY) {
        for (int p = 1; p <= 2; ++p) {
            if (img->ppu8Plane[p] == nullptr || img->pi32Pitch[p] < w / 2) return AFD_ERR_ARGUMENT;
        }
    }
    // Per-call storage from the caller's manager. It is released at the end whatever the result,
    // and the lists are reset afterwards so the engine keeps no pointers into it.
    e.storage = afCreateMemStorage(0, hMemMgr);
    if (e.storage == nullptr) {
        res->nFace = 0;
        return AFD_ERR_MEMORY;
    }
    // Value-initialised, so the planes the format does not use stay null.
    AFD_OFFSCREEN image{};
    image.u32PixelArrayFormat = f;
    image.i32Width = w;
    image.i32Height = h;
    const int planes = planar(f) ? 3 : 1;
    for (int p = 0; p < planes; ++p) {
        image.ppu8Plane[p] = img->ppu8Plane[p];
        image.pi32Pitch[p] = img->pi32Pitch[p];
    }
    e.format = f;
    // Zoom for this photo.
    const float base = e.adjustedScale < 2 ? 40.0f : 20.0f * static_cast<float>(e.adjustedScale);
    // Same base as GetZoomLevel, computed from the adjusted scale, but largeImage keeps its init
    // value.
    e.zoom = base >= static_cast<float>(w) && base >= static_cast<float>(h)
                 ? 1.0f
                 : static_cast<float>(std::max(w, h)) / base;
    // Per-detection state.
    e.pass = 1;
    e.mode2Pass = 0;
    e.finalStage = false;
    e.enhance = bEnhance == 1;  // any value but 0 or 1 counts as 0
    e.width = w;
    e.height = h;
    // The rounded zoomed size is made even and capped at side so it fits the buffers. A 1000 × 700
    // photo with base 80 has zoom 12.5, giving W = 80 and H = 56.
    e.W = std::min(static_cast<MInt32>(static_cast<float>(w) / e.zoom + 0.5f) & ~1, e.side);
    e.H = std::min(static_cast<MInt32>(static_cast<float>(h) / e.zoom + 0.5f) & ~1, e.side);
    // The colour mask is kept at half the zoomed size.
    e.mask.width = e.W / 2;
    e.mask.height = e.H / 2;
    e.scale = first_level_scale(e.W, e.H);
    e.stopScale = 0.9999999999999998;
    e.result.count = 0;
    e.callback = fnCallback;
    e.callbackParam = pCallbackParam;
    e.lists = {};
    // Marks the stored window positions as not matching any level, so the positions of an earlier
    // call are never reused.
    e.positionsKey[0] = -1;
    const MRESULT rc = AMFPAF_StillImageFaceDetection(hMemMgr, &e, &image);
    // Faces are copied out only on success; on failure nFace is 0.
    const MInt32 n = rc == AFD_OK ? e.out.nFace : 0;
    for (MInt32 i = 0; i < n; ++i) {
        res->rcFace[i] = e.out.rcFace[i];
        res->lfaceOrient[i] = e.out.lfaceOrient[i];
    }
    res->nFace = n;
    afReleaseMemStorage(&e.storage, hMemMgr);
    e.lists = {};
    return rc;
}

MRESULT AFD_UninitialFaceEngine(MHandle hMemMgr, AFD_ENGINE hEngine) {
    // The handle arrives by value, so only this local copy is nulled, and the uninit result is
    // replaced by AFD_OK.
    AMFPAF_UninitialFaceEngine(hMemMgr, &hEngine);
    return AFD_OK;
}

// Returns a copy of the static version record.
AFD_VERSION AFD_GetVersion() { return *Korvane_Face_Detection_GetVersion(); }

MRESULT AFD_SetFaceOutPriority(AFD_ENGINE hEngine, MInt32 priority) { return AMFPAF_SetFaceOutPriority(hEngine, priority); }

MRESULT AFD_SetFaceDetectionOrientaion(AFD_ENGINE hEngine, MInt32 mode) {
    if (hEngine == nullptr) return AFD_ERR_ARGUMENT;
    // Here only modes 2..5 are kept and anything else becomes 3, unlike init, which keeps 1..6 and
    // defaults to 1.
    static_cast<Engine*>(hEngine)->orientMode = mode >= 2 && mode <= 5 ? mode : 3;
    return AFD_OK;
}
