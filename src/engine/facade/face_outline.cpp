#include "engine/facade/face_outline.h"

#include "engine/app_paths.h"
#include "engine/facade/face_detection_engine.h"
#include "platform/pool_ptr.h"
#include "shape/face_frame.h"

#include <array>
#include <cstdio>
#include <cstring>

const MByte* ShapeModelStore::model() {
    std::lock_guard lock(mutex_);
    if (!bytes_.empty()) return bytes_.data();
    ++reads_;
    auto bytes = Read_Memory(path_);
    if (bytes && bytes->size() >= kGvsModelFileMinBytes) {
        bytes_ = std::move(*bytes);
        return bytes_.data();
    }
    if (!failureLogged_) {
        failureLogged_ = true;
        std::fprintf(stderr, "Lumelle: the shape model %s is %s; faces get no feature points until it is there\n",
                     path_.c_str(), bytes ? "too short" : "missing or unreadable");
    }
    return nullptr;
}

int ShapeModelStore::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

ShapeModelStore& SharedShapeModel() {
    static ShapeModelStore store(GetFullFileName("", "config.dat"));
    return store;
}

namespace {

// One search step: make the searcher, search, release. Returns OUTLINE_OK, OUTLINE_ERR_MEMORY
// when the searcher cannot be made, or OUTLINE_ERR_SEARCH.
template <typename Search>
MInt32 runStep(GVS_HANDLE (*create)(MHandle, const MByte*), MVoid (*release)(GVS_HANDLE*, MHandle), MHandle mem,
               const MByte* model, Search&& search) {
    GVS_HANDLE handle = create(mem, model);
    if (handle == nullptr) return OUTLINE_ERR_MEMORY;
    const MInt32 result = search(handle);
    release(&handle, mem);
    return result == 0 ? OUTLINE_OK : OUTLINE_ERR_SEARCH;
}

// Initial points from the cloud service into `cloud`; 1 when they came.
MInt32 askCloud(CloudPointsForLoad* cloud, MInt32 x, MInt32 y, MInt32 w, MInt32 h,
                std::array<MPOINT, kOutlinePoints>& initial) {
    if (cloud == nullptr || cloud->failed || cloud->service.host.empty()) return 0;
    std::array<MByte, kCloudBlockBytes> request{};
    const MInt32 header[4] = {x, y, w, h};
    std::memcpy(request.data(), header, sizeof header);  // little-endian on every target we build
    std::array<MByte, kCloudBlockBytes> answer{};
    if (NetTransform(request.data(), answer.data(), kCloudBlockBytes, cloud->service) != 1) {
        cloud->failed = true;
        return 0;
    }
    std::memcpy(initial.data(), answer.data(), kCloudBlockBytes);
    return 1;
}

}  // namespace

MInt32 DoFaceOutline(MInt32 width, MInt32 height, const MByte* yuyv, MInt32 pitch, const MRECT* rect, MPOINT* points,
                     MInt32 count, MInt32* smile, MBool isSample, const OutlineRoad& road) {
    if (rect == nullptr || points == nullptr || count != kOutlinePoints) return OUTLINE_ERR_ARGUMENT;
    // The cloud call and the searches work in the template's framing of the face (the cloud's
    // template answer is compared with the search's own); the smile step takes the face as found.
    const MRECT frame = lumelle::amfb::feature_frame(*rect, width, height);
    const MInt32 x = frame.left, y = frame.top, w = frame.right - frame.left, h = frame.bottom - frame.top;

    std::array<MPOINT, kOutlinePoints> initial{};
    const MInt32 useInitial = isSample ? 0 : askCloud(road.cloud, x, y, w, h, initial);

    if (smile != nullptr) DoSmileDetect(yuyv, width, height, pitch, rect, 1, smile, 1);

    const MByte* model = road.model->model();
    if (model == nullptr) return OUTLINE_ERR_MODEL;
    MemPool pool(kOutlinePoolBytes, true);
    if (!pool) return OUTLINE_ERR_MEMORY;
    const MHandle mem = pool.handle();

    const GVS_IMAGE image{0x501, const_cast<MByte*>(yuyv), width, height, pitch};  // only read
    std::array<MPOINT, kOutlinePoints> work{};
    const ShapeSearchers& s = *road.searchers;
    MInt32 result = runStep(s.createGlobal, s.releaseGlobal, mem, model, [&](GVS_HANDLE handle) {
        return s.searchGlobal(handle, mem, &image, x, y, w, h, work.data(), nullptr, 0, initial.data(), useInitial);
    });
    for (const ShapeSearchers::Part* part : {&s.leftEye, &s.rightEye, &s.mouth}) {
        if (result != OUTLINE_OK) break;
        result = runStep(part->create, part->release, mem, model, [&](GVS_HANDLE handle) {
            return part->search(handle, mem, &image, x, y, w, h, work.data(), nullptr, 0, useInitial);
        });
    }
    if (result == OUTLINE_OK) std::memcpy(points, work.data(), sizeof work);
    return result;
}
