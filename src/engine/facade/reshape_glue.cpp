/*
 * Runs one reshaping pass through an engine table in a fixed order: make a handle on the caller's
 * memory, set the intensity, transform the image, and release the handle. The member form only
 * forwards its stored table to the free function, so both forms behave the same.
 */
#include "engine/facade/reshape_glue.h"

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
    return ::DoIYounger(image, mem, rect, mode, intensity, points, pointCount, roll, engines_);
}

MInt32 DoIYounger(IYG_OFFSCREEN image, MHandle mem, MRECT* rect, MInt32 mode, MInt32 intensity, MPOINT* points,
                  MInt32 pointCount, MInt32* roll, const EngineTable& e) {
    if (rect == nullptr) return kReshapeNoFace;
    if (e.IYG_Init == nullptr) return IYG_ERR_MODE;  // no reshaping engine in this build
    IYG_HANDLE handle = nullptr;
    // A non-zero init code is returned at once; there is no handle yet, so nothing is released.
    if (const MInt32 r = e.IYG_Init(mem, mode, &handle); r != 0) return r;
    if (const MInt32 r = e.IYG_SetIntensity(handle, intensity); r != 0) {
        // The handle is released before the intensity code is returned, so no failed pass keeps a
        // handle.
        e.IYG_UnInit(&handle);
        return r;
    }
    const IygFaceInfo face{rect, roll, 1, points, pointCount};
    // Source and destination are the caller's image at its pitch: the engine works in place.
    IYG_OFFSCREEN src = YuyvImage(image.pixels, image.width, image.height, image.pitch);
    // The destination is a copy of the source descriptor, so both point at the same pixels and
    // pitch.
    IYG_OFFSCREEN dst = src;
    const MInt32 r = e.IYG_Transform(handle, &src, &face, &dst);
    // The handle is released whether or not the transform succeeded, and the transform's own code
    // is returned.
    e.IYG_UnInit(&handle);
    return r;
}
