#include "engine/facade/reshape_glue.h"

#include "engine/convert.h"
#include "platform/pool_ptr.h"

#include <algorithm>

namespace {

// Steps 2..9 of a pass over a work image `work` (null: kReshapeNoWorkImage after the handle ends).
MInt32 RunPass(const EngineTable& e, MByte* work, IYG_OFFSCREEN image, MHandle mem, MRECT* rect, MInt32 mode,
               MInt32 intensity, MPOINT* points, MInt32 pointCount, MInt32* roll) {
    if (rect == nullptr) return kReshapeNoFace;
    if (e.IYG_Init == nullptr) return IYG_ERR_MODE;  // no reshaping engine in this build
    IYG_HANDLE handle = nullptr;
    if (const MInt32 r = e.IYG_Init(mem, mode, &handle); r != 0) return r;
    if (const MInt32 r = e.IYG_SetIntensity(handle, intensity); r != 0) {
        e.IYG_UnInit(&handle);
        return r;
    }
    const IygFaceInfo face{rect, roll, 1, points, pointCount};
    if (work == nullptr) {
        e.IYG_UnInit(&handle);
        return kReshapeNoWorkImage;
    }
    const MInt32 w = image.width, h = image.height;
    MemCopyYuyv(image.pixels, w, h, image.pitch, work, w, h, 2 * w);
    IYG_OFFSCREEN src = YuyvImage(work, w, h, 2 * w);
    IYG_OFFSCREEN dst = YuyvImage(image.pixels, w, h, image.pitch);  // the caller's pitch stays
    const MInt32 r = e.IYG_Transform(handle, &src, &face, &dst);
    e.IYG_UnInit(&handle);
    return r;
}

}  // namespace

IYG_OFFSCREEN YuyvImage(MByte* pixels, MInt32 width, MInt32 height, MInt32 pitch) {
    IYG_OFFSCREEN image{};
    image.width = width;
    image.height = height;
    image.format = IYG_FMT_YUYV;
    image.pitch = pitch;
    image.pixels = pixels;
    return image;
}

MInt32 CIYonger::DoIYounger(IYG_OFFSCREEN image, MHandle mem, MRECT* rect, MInt32 mode, MInt32 intensity,
                            MPOINT* points, MInt32 pointCount, MInt32* roll) const {
    return RunPass(engines_, workImage_, image, mem, rect, mode, intensity, points, pointCount, roll);
}

MInt32 DoIYounger(IYG_OFFSCREEN image, MHandle mem, MRECT* rect, MInt32 mode, MInt32 intensity, MPOINT* points,
                  MInt32 pointCount, MInt32* roll, const EngineTable& engines) {
    if (rect == nullptr) return kReshapeNoFace;
    const std::size_t bytes =
        std::size_t(2) * std::size_t(std::max(image.width, 0)) * std::size_t(std::max(image.height, 0));
    PoolPtr<MByte> work(nullptr, bytes);  // C heap
    return RunPass(engines, work.get(), image, mem, rect, mode, intensity, points, pointCount, roll);
}
