// Test helpers of the eye locators: gray photos, image descriptors, pools that run out on purpose.
#pragma once

#include "platform/pool_probe.h"

#include "eyes/asfl.h"
#include "platform/ammem.h"
#include "platform/pool_ptr.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace eyes_test {

struct Gray {
    int width = 0, height = 0;
    std::vector<MUInt8> px;
    MUInt8& at(int x, int y) { return px[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
    MUInt8 at(int x, int y) const { return px[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

inline Gray make_gray(int w, int h, MUInt8 v) { return {w, h, std::vector<MUInt8>(std::size_t(w) * h, v)}; }

// The committed 100 × 100 face (tests/data/eyes/SOURCES.md): eyes about (35, 40) and (67, 38).
inline Gray face_tile() {
    const char* d = std::getenv("LUMELLE_TEST_DATA");
    std::ifstream f(std::string(d != nullptr ? d : "tests/data") + "/eyes/grace_hopper_face.pgm", std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxv = 0;
    f >> magic >> w >> h >> maxv;
    f.get();
    Gray g{w, h, std::vector<MUInt8>(std::size_t(w) * h)};
    f.read(reinterpret_cast<char*>(g.px.data()), std::streamsize(g.px.size()));
    if (magic != "P5" || !f) g = {};
    return g;
}

// Pastes `tile` into `dst` at (x, y), turned counter-clockwise by `quarters` quarter turns.
inline void paste(Gray& dst, const Gray& tile, int x, int y, int quarters = 0) {
    for (int ty = 0; ty < tile.height; ++ty) {
        for (int tx = 0; tx < tile.width; ++tx) {
            int nx = tx, ny = ty;
            switch (quarters & 3) {
            case 1: nx = ty; ny = tile.width - 1 - tx; break;
            case 2: nx = tile.width - 1 - tx; ny = tile.height - 1 - ty; break;
            case 3: nx = tile.height - 1 - ty; ny = tx; break;
            default: break;
            }
            dst.at(x + nx, y + ny) = tile.at(tx, ty);
        }
    }
}

inline AFD_OFFSCREEN gray_image(Gray& g, MUInt32 format = ASFL_FMT_GRAY) {
    AFD_OFFSCREEN img{};
    img.u32PixelArrayFormat = format;
    img.i32Width = g.width;
    img.i32Height = g.height;
    img.ppu8Plane[0] = g.px.data();
    img.pi32Pitch[0] = g.width;
    return img;
}

// Largest block the pool can still hand out.
inline std::size_t max_alloc(MHandle mem) { return largestFree(mem); }

// Takes all but about `leave` bytes of the pool; free the result with MMemFree.
inline void* leave_only(MHandle mem, std::size_t leave) {
    const std::size_t m = max_alloc(mem);
    return m > leave ? MMemAlloc(mem, m - leave) : nullptr;
}

}  // namespace eyes_test
