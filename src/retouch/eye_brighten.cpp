/*
 * Keeps, per handle, a level and two eye centres plus an enabled word for each face, all allocated
 * from the handle's memory pool. AEB_SetFeaturePts derives the centres from landmark points and
 * swaps in new arrays only once both are allocated. The retouch accessors read the level, pool and
 * centres for the image pass. EyeRects turns a face rectangle, orientation code and centres into
 * two eye boxes on a grid of 4. AEB_Init must come first, and AEB_UnInit releases the arrays and
 * then the record through the same pool.
 */
#include "retouch/eye_brighten.h"

#include "imagekit/memory.h"
#include "retouch/store_level.h"

#include <algorithm>

namespace {

// The record behind an AEB_HANDLE. `mem` supplies the record itself and both arrays, so every free
// goes back to it.
struct EyeHandle {
    MHandle mem = nullptr;
    MInt32 level = 50;
    MInt32 faces = 0;
    MPOINT* centres = nullptr;  // two per face
    MInt32* enabled = nullptr;  // one word per face, non-zero to process
};

// Signed division truncating toward zero, in 64 bits so that no coordinate sum overflows.
MInt32 Mean(MInt64 sum, MInt64 bias, MInt64 n) { return static_cast<MInt32>((sum + bias) / n); }

}  // namespace

MRESULT AEB_Init(MHandle mem, AEB_HANDLE* handle) { return retouch::InitHandle(mem, handle, EyeHandle{}); }

MRESULT AEB_SetEyeBrightLevel(AEB_HANDLE handle, MInt32 level) {
    return retouch::StoreLevel(handle, &EyeHandle::level, level);
}

MRESULT AEB_SetFeaturePts(AEB_HANDLE handle, const MPOINT* points, MInt32 pointsPerFace, MInt32 faceCount) {
    auto* h = static_cast<EyeHandle*>(handle);
    if (h == nullptr) return AKFW_ERR_ARGUMENT;
    if (points == nullptr) return AKFW_OK;
    // Rejected before anything is allocated, so a bad call leaves the centres kept before in
    // place.
    if (faceCount < 1 || (pointsPerFace != retouch::kFacePoints && pointsPerFace != retouch::kSkinPoints)) {
        return AKFW_ERR_ARGUMENT;
    }
    const std::size_t n = std::size_t(faceCount);
    // Both new arrays are taken before the old ones are freed, so running out of room changes
    // nothing in the handle.
    auto* centres = static_cast<MPOINT*>(JMemAlloc(h->mem, n * 2 * sizeof(MPOINT)));
    auto* enabled = static_cast<MInt32*>(JMemAlloc(h->mem, n * sizeof(MInt32)));
    if (centres == nullptr || enabled == nullptr) {
        JMemFree(h->mem, centres);
        JMemFree(h->mem, enabled);
        return AKFW_ERR_MEMORY;
    }
    // The bytes are filled with 1, so each word reads 0x01010101, which is non-zero, and every
    // face is enabled.
    JMemSet(enabled, 1, n * sizeof(MInt32));
    for (std::size_t f = 0; f < n; ++f) {
        const MPOINT* p = points + f * std::size_t(pointsPerFace);
        const auto mean4 = [p](int a, int b, int c, int d) {
            // Rounds by adding half the count, then truncates toward zero: x values 10, 11, 12 and
            // 13 sum to 46, and (46 + 2) / 4 = 12.
            return MPOINT{Mean(MInt64{p[a].x} + p[b].x + p[c].x + p[d].x, 2, 4),
                          Mean(MInt64{p[a].y} + p[b].y + p[c].y + p[d].y, 2, 4)};
        };
        const auto mean2 = [p](int a, int b) {
            return MPOINT{Mean(MInt64{p[a].x} + p[b].x, 1, 2), Mean(MInt64{p[a].y} + p[b].y, 1, 2)};
        };
        if (pointsPerFace == retouch::kFacePoints) {
            // The first centre takes points 39, 45, 42 and 48, the second 51, 57, 54 and 60. A
            // face's points start at f * pointsPerFace.
            centres[2 * f] = mean4(39, 45, 42, 48);
            centres[2 * f + 1] = mean4(51, 57, 54, 60);
        } else {
            centres[2 * f] = mean2(0, 3);
            centres[2 * f + 1] = mean2(4, 7);
        }
    }
    // The old arrays are released only after the new ones are complete.
    JMemFree(h->mem, h->centres);
    JMemFree(h->mem, h->enabled);
    h->centres = centres;
    h->enabled = enabled;
    h->faces = faceCount;
    return AKFW_OK;
}

MVoid AEB_UnInit(AEB_HANDLE handle) {
    auto* h = static_cast<EyeHandle*>(handle);
    if (h == nullptr) return;
    JMemFree(h->mem, h->centres);
    JMemFree(h->mem, h->enabled);
    JMemFree(h->mem, h);
}

namespace retouch {

std::span<const MPOINT> EyeCentres(AEB_HANDLE handle, MInt32 face) {
    const auto* h = static_cast<const EyeHandle*>(handle);
    // An out-of-range index, a handle without centres or a zero enabled word all give an empty
    // span, which callers read as "skip" or "no eyes".
    if (h == nullptr || h->centres == nullptr || face < 0 || face >= h->faces || h->enabled[face] == 0) return {};
    return {h->centres + 2 * std::size_t(face), 2};
}

// These three dereference without a null check, so they need a handle that AEB_Init returned.
MInt32 EyeLevel(AEB_HANDLE handle) { return static_cast<const EyeHandle*>(handle)->level; }
MHandle EyeMemory(AEB_HANDLE handle) { return static_cast<const EyeHandle*>(handle)->mem; }
bool EyeHasCentres(AEB_HANDLE handle) { return static_cast<const EyeHandle*>(handle)->centres != nullptr; }

MInt32 EyeReduceRatio(const MRECT& rect, MInt64 budget) {
    const MInt64 w = MInt64{rect.right} - rect.left, h = MInt64{rect.bottom} - rect.top;
    MInt32 f = 1;
    while (f < (1 << 30) && (w / f) * (h / f) > budget) f *= 2;
    return f;
}

MRESULT EyeRects(const MRECT& face, MInt32 orient, const MPOINT* centres, MRECT& first, MRECT& second) {
    if (centres == nullptr) return AEB_ERR_NO_EYES;
    const MInt64 w = MInt64{face.right} - face.left, h = MInt64{face.bottom} - face.top;
    // Codes 2 and 3 (quarter turns) swap the proportions: the box is w/5 wide and h/4 high instead
    // of w/3 and h/5. For w=600 upright, hx = 603/6 = 100.
    const bool quarter = orient == 2 || orient == 3;
    const MInt64 hx = quarter ? (w + 5) / 10 : (w + 3) / 6;
    const MInt64 hy = quarter ? (h + 4) / 8 : (h + 5) / 10;
    MRECT* out[2] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
        const MPOINT c = centres[i];
        // Checked before writing, so a second eye outside the face returns -3 after the first
        // rectangle has been set.
        if (c.x < face.left || c.x > face.right || c.y < face.top || c.y > face.bottom) return AEB_ERR_EYE_OUTSIDE;
        // Clamped to the face, then rounded up to a multiple of 4. With c.x=250, hx=100 and
        // face.left=100: max(150,100)+3 = 153, and Down4 gives 152.
        const MInt32 left = Down4(static_cast<MInt32>(std::max<MInt64>(c.x - hx, face.left) + 3));
        const MInt32 top = Down4(static_cast<MInt32>(std::max<MInt64>(c.y - hy, face.top) + 3));
        // The width is rounded down, so right never passes the clamped edge. Continuing the
        // example with face.right=500: min(350,500)-152 = 198 → 196, so right = 348.
        const MInt32 right = left + Down4(static_cast<MInt32>(std::min<MInt64>(c.x + hx, face.right) - left));
        const MInt32 bottom = top + Down4(static_cast<MInt32>(std::min<MInt64>(c.y + hy, face.bottom) - top));
        *out[i] = {left, top, right, bottom};
    }
    return AKFW_OK;
}

}  // namespace retouch
