// Deblemish: the handle and its point sets (the detection and fill pipeline is still to come).
#include "retouch/adb.h"

#include "imagekit/memory.h"

#include <algorithm>
#include <span>

namespace {

struct DeblemishHandle {
    MHandle mem = nullptr;
    MInt32 enlargeFaces = 0;  // 1: each face rectangle is widened before detection
    MPOINT* points = nullptr; // 16 per face
    MInt32 faces = 0;
};

}  // namespace

MRESULT ADB_Init(MHandle mem, MInt32 flags, ADB_HANDLE* handle) {
    DeblemishHandle defaults;
    defaults.enlargeFaces = (flags & 15) == 2 ? 1 : 0;
    return retouch::InitHandle(mem, handle, defaults);
}

MRESULT ADB_SetFeaturePts(ADB_HANDLE handle, const MPOINT* points, MInt32 pointsPerFace, MInt32 faceCount) {
    auto* h = static_cast<DeblemishHandle*>(handle);
    if (h == nullptr) return -700;
    if (points == nullptr) return AKFW_OK;
    // Counts are checked before anything is allocated or released.
    if (faceCount < 1 || (pointsPerFace != retouch::kSkinPoints && pointsPerFace != retouch::kFacePoints)) return -701;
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
    JMemFree(h->mem, h->points);
    h->points = sets;
    h->faces = faceCount;
    return AKFW_OK;
}

MVoid ADB_UnInit(ADB_HANDLE handle) {
    auto* h = static_cast<DeblemishHandle*>(handle);
    if (h == nullptr) return;
    JMemFree(h->mem, h->points);
    JMemFree(h->mem, h);
}

namespace retouch {

std::span<const MPOINT> DeblemishPoints(ADB_HANDLE handle, MInt32 face) {
    const auto* h = static_cast<const DeblemishHandle*>(handle);
    if (h == nullptr || h->points == nullptr || face < 0 || face >= h->faces) return {};
    return {h->points + std::size_t(face) * kSkinPoints, std::size_t(kSkinPoints)};
}

bool DeblemishEnlargesFaces(ADB_HANDLE handle) { return static_cast<const DeblemishHandle*>(handle)->enlargeFaces != 0; }

}  // namespace retouch
