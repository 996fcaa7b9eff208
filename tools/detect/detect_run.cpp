#include "detect_run.h"

#include "detect/afd.h"
#include "platform/pool_ptr.h"

#include <algorithm>
#include <chrono>

namespace lumelle::tools {

std::vector<MUInt8> to_i420(const RgbImage& rgb, int& w, int& h) {
    w = rgb.width & ~1;
    h = rgb.height & ~1;
    std::vector<MUInt8> buf(std::size_t(w) * std::size_t(h) * 3 / 2);
    MUInt8* Y = buf.data();
    MUInt8* U = Y + std::size_t(w) * std::size_t(h);
    MUInt8* V = U + std::size_t(w / 2) * std::size_t(h / 2);
    auto px = [&](int x, int y, int c) { return int(rgb.pixels[(std::size_t(y) * std::size_t(rgb.width) + std::size_t(x)) * 3 + std::size_t(c)]); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            Y[std::size_t(y) * std::size_t(w) + std::size_t(x)] =
                MUInt8((66 * px(x, y, 0) + 129 * px(x, y, 1) + 25 * px(x, y, 2) + 128 + 4096) >> 8);
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            int r = 0, g = 0, b = 0;
            for (int k = 0; k < 4; ++k) {
                r += px(2 * x + (k & 1), 2 * y + (k >> 1), 0);
                g += px(2 * x + (k & 1), 2 * y + (k >> 1), 1);
                b += px(2 * x + (k & 1), 2 * y + (k >> 1), 2);
            }
            r = (r + 2) / 4, g = (g + 2) / 4, b = (b + 2) / 4;
            U[std::size_t(y) * std::size_t(w / 2) + std::size_t(x)] = MUInt8((-38 * r - 74 * g + 112 * b + 128 + 32768) >> 8);
            V[std::size_t(y) * std::size_t(w / 2) + std::size_t(x)] = MUInt8((112 * r - 94 * g - 18 * b + 128 + 32768) >> 8);
        }
    return buf;
}

bool detect_faces(const RgbImage& photo, int mode, int enhance, int minFace, DetectRun& out, std::string& error) {
    out = DetectRun{};
    int w = 0, h = 0;
    std::vector<MUInt8> i420 = to_i420(photo, w, h);
    MemPool pool(25u << 20);
    AFD_ENGINE engine = nullptr;
    if (!pool || AFD_InitialFaceEngine(pool.handle(), &engine, mode, 32, 100) != AFD_OK) {
        error = "engine init failed";
        return false;
    }
    AFD_OFFSCREEN off;
    off.u32PixelArrayFormat = AFD_FMT_I420;
    off.i32Width = w;
    off.i32Height = h;
    off.ppu8Plane[0] = i420.data();
    off.ppu8Plane[1] = i420.data() + std::size_t(w) * std::size_t(h);
    off.ppu8Plane[2] = off.ppu8Plane[1] + std::size_t(w / 2) * std::size_t(h / 2);
    off.pi32Pitch[0] = w;
    off.pi32Pitch[1] = off.pi32Pitch[2] = w / 2;
    std::vector<MRECT> rects(100);
    std::vector<MInt32> codes(100);
    AFD_FACERES res{rects.data(), 0, codes.data()};
    const auto t0 = std::chrono::steady_clock::now();
    const MRESULT r = AFD_StillImageFaceDetection(pool.handle(), engine, &off, enhance, &res, nullptr, nullptr, 0, 0);
    out.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    AFD_UninitialFaceEngine(pool.handle(), engine);
    if (r != AFD_OK) {
        error = "detection failed with " + std::to_string(int(r));
        return false;
    }
    for (int i = 0; i < res.nFace; ++i) {
        const MRECT& rc = rects[std::size_t(i)];
        const DetectedFace face{rc,
                                {(rc.left + rc.right) / 2.0, (rc.top + rc.bottom) / 2.0,
                                 double(std::max(rc.right - rc.left, rc.bottom - rc.top) + 1)},
                                codes[std::size_t(i)]};
        out.all.push_back(face);
        // Detections under the size floor are dropped, as the facade drops them.
        if (rc.right - rc.left >= minFace && rc.bottom - rc.top >= minFace) out.faces.push_back(face);
    }
    return true;
}

}  // namespace lumelle::tools
