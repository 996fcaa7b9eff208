// The face detector's boxes of a photo, as the load road finds them (I420, orientation mode 2),
// for the feature detector's quality program and photo tests.
#pragma once

#include "detect/afd.h"
#include "platform/pool_ptr.h"

#include <vector>

namespace lumelle::amfbtools {

// Faces of a w × h I420 photo (w and h even; luma, then the quarter-size U and V planes). Empty
// when the engine cannot be made or the detection fails.
inline std::vector<MRECT> face_boxes(MUInt8* i420, MInt32 w, MInt32 h, MInt32 maxFaces = 100) {
    MemPool pool(25u << 20);
    AFD_ENGINE engine = nullptr;
    if (!pool || AFD_InitialFaceEngine(pool.handle(), &engine, 2, 32, maxFaces) != AFD_OK) return {};
    AFD_OFFSCREEN off;
    off.u32PixelArrayFormat = AFD_FMT_I420;
    off.i32Width = w;
    off.i32Height = h;
    off.ppu8Plane[0] = i420;
    off.ppu8Plane[1] = i420 + std::size_t(w) * h;
    off.ppu8Plane[2] = off.ppu8Plane[1] + std::size_t(w / 2) * (h / 2);
    off.pi32Pitch[0] = w;
    off.pi32Pitch[1] = off.pi32Pitch[2] = w / 2;
    std::vector<MRECT> rects(static_cast<std::size_t>(maxFaces));
    std::vector<MInt32> codes(static_cast<std::size_t>(maxFaces));
    AFD_FACERES res{rects.data(), 0, codes.data()};
    const MRESULT r = AFD_StillImageFaceDetection(pool.handle(), engine, &off, 0, &res, nullptr, nullptr, 0, 0);
    AFD_UninitialFaceEngine(pool.handle(), engine);
    if (r != AFD_OK) return {};
    rects.resize(std::size_t(res.nFace));
    return rects;
}

}  // namespace lumelle::amfbtools
