// A planar I420 photo for the face detector's tests and benchmark: luma, and quarter-size
// chroma planes at neutral gray (the colour mask then allows every place).
#pragma once

#include "detect/afd.h"

#include <vector>

namespace lumelle::detect::test {

struct I420 {
    int w = 0, h = 0;
    std::vector<MUInt8> y, u, v;
    I420(int width, int height, MUInt8 luma = 128) : w(width), h(height), y(w * h, luma), u((w / 2) * (h / 2), 128), v(u) {}
    AFD_OFFSCREEN offscreen() {
        AFD_OFFSCREEN o;
        o.u32PixelArrayFormat = AFD_FMT_I420;
        o.i32Width = w;
        o.i32Height = h;
        o.ppu8Plane[0] = y.data();
        o.ppu8Plane[1] = u.data();
        o.ppu8Plane[2] = v.data();
        o.pi32Pitch[0] = w;
        o.pi32Pitch[1] = w / 2;
        o.pi32Pitch[2] = w / 2;
        return o;
    }
};

}  // namespace lumelle::detect::test
