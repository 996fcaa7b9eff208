#include "engine/facade/face_outline.h"

#include "engine/app_paths.h"
#include "engine/facade/face_detection_engine.h"
#include "engine/facade/shared_pool.h"
#include "engine/rgba_image.h"
#include "landmarks/point_provider.h"
#include "platform/pool_ptr.h"
#include "shape/face_frame.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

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

landmarks::PointProvider& SharedPointProvider() {
    static landmarks::PointProvider provider(GetFullFileName("landmarks", "face_landmark.lmk"));
    return provider;
}

LocalPointsCall LocalPointsFor(landmarks::PointProvider* provider, const RgbaImage& image,
                               std::optional<std::array<MPOINT, 2>> eyes) {
    if (provider == nullptr || image.empty()) return {};
    return [provider, &image, eyes](const MRECT& rect, InitialPoints& points) {
        landmarks::FaceHint hint;
        hint.cx = 0.5f * (float(rect.left) + float(rect.right));
        hint.cy = 0.5f * (float(rect.top) + float(rect.bottom));
        hint.side = std::max(float(rect.right) - float(rect.left), float(rect.bottom) - float(rect.top));
        if (eyes)
            hint.eyes = std::array<landmarks::PointF, 2>{landmarks::PointF{float((*eyes)[0].x), float((*eyes)[0].y)},
                                                         landmarks::PointF{float((*eyes)[1].x), float((*eyes)[1].y)}};
        const landmarks::PixelView view{image.pixels.data(), image.width, image.height, image.pitch(), 4};
        const auto answer = provider->locate(view, hint);
        if (!answer) return false;
        constexpr float kLimit = 1e9f;  // far outside any photo, well inside 32 bits
        for (std::size_t k = 0; k < points.size(); ++k) {
            const landmarks::PointF p = answer->points[k];
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
            points[k] = {MInt32(std::lround(std::clamp(p.x, -kLimit, kLimit))),
                         MInt32(std::lround(std::clamp(p.y, -kLimit, kLimit)))};
        }
        return true;
    };
}

bool InitialPointsPlausible(const InitialPoints& points, const MRECT& frame) {
    const MInt64 side = std::max<MInt64>(MInt64(frame.right) - frame.left, MInt64(frame.bottom) - frame.top);
    if (side <= 0) return false;
    MInt64 minX = std::numeric_limits<MInt64>::max(), maxX = std::numeric_limits<MInt64>::min();
    MInt64 minY = minX, maxY = maxX;
    for (const MPOINT& p : points) {
        if (p.x < frame.left - side || p.x > frame.right + side || p.y < frame.top - side || p.y > frame.bottom + side)
            return false;
        minX = std::min<MInt64>(minX, p.x), maxX = std::max<MInt64>(maxX, p.x);
        minY = std::min<MInt64>(minY, p.y), maxY = std::max<MInt64>(maxY, p.y);
    }
    // All zeros, one heap of points, or a line: no face's outline.
    return 4 * (maxX - minX) >= side && 4 * (maxY - minY) >= side;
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

// Initial points from the cloud service into `initial`; 1 when plausible points came. A failed
// call or an implausible answer ends the service's turn for the rest of the load.
MInt32 askCloud(CloudPointsForLoad* cloud, const MRECT& frame, InitialPoints& initial) {
    if (cloud == nullptr || cloud->failed || cloud->service.host.empty()) return 0;
    const MInt32 x = frame.left, y = frame.top, w = frame.right - frame.left, h = frame.bottom - frame.top;
    std::array<MByte, kCloudBlockBytes> request{};
    const MInt32 header[4] = {x, y, w, h};
    std::memcpy(request.data(), header, sizeof header);  // little-endian on every target we build
    std::array<MByte, kCloudBlockBytes> answer{};
    if (NetTransform(request.data(), answer.data(), kCloudBlockBytes, cloud->service) != 1) {
        cloud->failed = true;
        return 0;
    }
    std::memcpy(initial.data(), answer.data(), kCloudBlockBytes);
    if (!InitialPointsPlausible(initial, frame)) {
        cloud->failed = true;
        initial.fill({0, 0});
        return 0;
    }
    return 1;
}

// Initial points from the local provider into `initial`; 1 when plausible points came.
MInt32 askLocal(const LocalPointsCall& local, const MRECT& rect, const MRECT& frame, InitialPoints& initial) {
    if (!local) return 0;
    if (local(rect, initial) && InitialPointsPlausible(initial, frame)) return 1;
    initial.fill({0, 0});
    return 0;
}

}  // namespace

MInt32 DoFaceOutline(MInt32 width, MInt32 height, const MByte* yuyv, MInt32 pitch, const MRECT* rect, MPOINT* points,
                     MInt32 count, MInt32* smile, MBool isSample, const OutlineRoad& road) {
    if (rect == nullptr || points == nullptr || count != kOutlinePoints) return OUTLINE_ERR_ARGUMENT;
    // The cloud call and the searches work in the template's framing of the face (the cloud's
    // template answer is compared with the search's own); the smile step takes the face as found.
    const MRECT frame = lumelle::amfb::feature_frame(*rect, width, height);
    const MInt32 x = frame.left, y = frame.top, w = frame.right - frame.left, h = frame.bottom - frame.top;

    // Initial points: the service for user photos (it never sees a sample), else the local
    // provider, which makes no network call and answers for samples too.
    InitialPoints initial{};
    MInt32 useInitial = isSample ? 0 : askCloud(road.cloud, frame, initial);
    if (useInitial == 0) useInitial = askLocal(road.localPoints, *rect, frame, initial);

    if (smile != nullptr) DoSmileDetect(yuyv, width, height, pitch, rect, 1, smile, 1);

    const MByte* model = road.model->model();
    if (model == nullptr) return OUTLINE_ERR_MODEL;
    SharedPool pool(kOutlinePoolBytes, true);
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
