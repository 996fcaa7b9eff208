// Deblemish: the handle, its point sets and the call over every face (one face's pipeline is in
// defreckle.cpp).
#include "retouch/adb.h"

#include "imagekit/face_mask.h"
#include "imagekit/memory.h"
#include "retouch/scoped.h"

#include <algorithm>
#include <array>
#include <span>

namespace {

// Holds the pool and the per-face point sets. `points` comes from `mem` and is replaced as a whole
// by ADB_SetFeaturePts.
struct DeblemishHandle {
    MHandle mem = nullptr;
    MInt32 enlargeFaces = 0;  // 1: each face rectangle is widened before detection
    MPOINT* points = nullptr; // 16 per face
    MInt32 faces = 0;
};

}  // namespace

MRESULT ADB_Init(MHandle mem, MInt32 flags, ADB_HANDLE* handle) {
    DeblemishHandle defaults;
    // Only the low four bits of the flags are read. The value 2 turns on face widening.
    defaults.enlargeFaces = (flags & 15) == 2 ? 1 : 0;
    return retouch::InitHandle(mem, handle, defaults);
}

// Accepts kSkinPoints or kFacePoints per face and stores kSkinPoints for each. Null points return
// success and keep any earlier sets.
MRESULT ADB_SetFeaturePts(ADB_HANDLE handle, const MPOINT* points, MInt32 pointsPerFace, MInt32 faceCount) {
    auto* h = static_cast<DeblemishHandle*>(handle);
    if (h == nullptr) return -700;
    if (points == nullptr) return AKFW_OK;
    // Counts are checked before anything is allocated or released.
    if (faceCount < 1 || (pointsPerFace != retouch::kSkinPoints && pointsPerFace != retouch::kFacePoints)) return ADB_ERR_POINTS;
    const std::size_t n = std::size_t(faceCount);
    auto* sets = static_cast<MPOINT*>(JMemAlloc(h->mem, n * retouch::kSkinPoints * sizeof(MPOINT)));
    if (sets == nullptr) return AKFW_ERR_MEMORY;
    for (std::size_t f = 0; f < n; ++f) {
        const MPOINT* face = points + f * std::size_t(pointsPerFace);
        const std::span<MPOINT, retouch::kSkinPoints> out(sets + f * retouch::kSkinPoints, retouch::kSkinPoints);
        if (pointsPerFace == retouch::kSkinPoints) {
            std::copy_n(face, retouch::kSkinPoints, out.begin());
        } else {
            retouch::ReduceTo16(std::span<const MPOINT, retouch::kFacePoints>(face, retouch::kFacePoints), out);
        }
    }
    // The old sets are released only after the new ones are built. A failed allocation therefore
    // leaves the handle as it was.
    JMemFree(h->mem, h->points);
    h->points = sets;
    h->faces = faceCount;
    return AKFW_OK;
}

MRESULT ADB_Deblemish(ADB_HANDLE handle, const AKFW_OFFSCREEN* src, const AKFW_FACEINFO_ORIENT* faces,
                      AKFW_OFFSCREEN* dst, MInt32 /*reserved1*/, MInt32 /*reserved2*/) {
    auto* h = static_cast<DeblemishHandle*>(handle);
    if (h == nullptr || src == nullptr || dst == nullptr || faces == nullptr) return ADB_ERR_ARGUMENT;
    // The checks run in a fixed order: size, format, face count against the stored sets, and
    // finally in-place operation. The first failure decides the code returned.
    if (dst->i32Width != src->i32Width || dst->i32Height != src->i32Height) return ADB_ERR_SIZE;
    if (dst->u32PixelArrayFormat != src->u32PixelArrayFormat) return kIkErrFormat;
    // Every face needs its point set: more faces than sets is refused before any work.
    if (h->points != nullptr && faces->i32FaceCount > h->faces) return ADB_ERR_FACES;
    if (src != dst) return ADB_ERR_ARGUMENT;
    if (faces->i32FaceCount < 1) return AKFW_OK;
    if (faces->prtFaces == nullptr || faces->pi32Orient == nullptr) return ADB_ERR_ARGUMENT;
    InteriorImage in{}, out{};
    if (MRESULT r = retouch::PrepareImages(retouch::SkinEngine::Deblemish, *src, *dst, in, out); r != AKFW_OK) return r;
    if (!retouch::DeblemishLayout(out.format)) return kIkErrFormat;
    // Images smaller than 2 x 2 succeed untouched.
    if (out.width < 2 || out.height < 2) return AKFW_OK;

    // The mask has a resolution of image / f on both axes.
    const MInt32 f = retouch::DeblemishScale(out.width, out.height);
    retouch::ScopedMask mask(h->mem);
    if (MRESULT r = mask.create(std::max(out.width / f, 1), std::max(out.height / f, 1)); r != AKFW_OK) return r;
    // Reorders each stored set into the slot order FaceDefreckle reads: slot k takes stored index
    // kSlots[k]. Slots 0..3 are the eye pairs, 8..11 the mouth and 12 the nose point.
    static constexpr std::array<int, retouch::kSkinPoints> kSlots = {0, 3, 4, 7, 1, 2, 5, 6, 8, 9, 10, 11, 15, 12, 13, 14};
    std::array<MPOINT, retouch::kSkinPoints> slots{};
    for (MInt32 i = 0; i < faces->i32FaceCount; ++i) {
        const std::span<const MPOINT> kept = retouch::DeblemishPoints(handle, i);
        // `kept` is either empty or exactly kSkinPoints long.
        for (std::size_t k = 0; k < kept.size(); ++k) slots[k] = kept[std::size_t(kSlots[k])];
        const std::span<const MPOINT> pts = kept.empty() ? std::span<const MPOINT>{} : std::span<const MPOINT>(slots);
        // Cleared for each face, so no previous face's mask reaches this one.
        MaskSet(&mask.m, 0);
        const MRECT face = faces->prtFaces[i];
        MRESULT r = FaceMaskFromFaceRect(h->mem, &out, &face, 1, f, f, &mask.m, kFaceMaskGrow);
        if (r == AKFW_OK) r = retouch::FaceDefreckle(h->mem, out, face, faces->pi32Orient[i], mask.m, pts, h->enlargeFaces != 0);
        // A face without skin seeds is left as it is; the others still get their turn.
        if (r == kIkErrNoSeeds) continue;
        // Other failures stop at once. Faces already processed remain modified in place.
        if (r != AKFW_OK) return r;
    }
    return AKFW_OK;
}

MVoid ADB_UnInit(ADB_HANDLE handle) { retouch::ReleaseHandleWithPoints<DeblemishHandle>(handle); }

namespace retouch {

std::span<const MPOINT> DeblemishPoints(ADB_HANDLE handle, MInt32 face) {
    const auto* h = static_cast<const DeblemishHandle*>(handle);
    // An out-of-range face index, or a handle without sets, gives an empty span. FaceDefreckle
    // then runs without points.
    if (h == nullptr || h->points == nullptr || face < 0 || face >= h->faces) return {};
    return {h->points + std::size_t(face) * kSkinPoints, std::size_t(kSkinPoints)};
}

bool DeblemishEnlargesFaces(ADB_HANDLE handle) { return static_cast<const DeblemishHandle*>(handle)->enlargeFaces != 0; }

}  // namespace retouch
