#include "detect_run.h"

#include "detect/afd.h"
#include "detect/engine.h"
#include "engine/convert.h"
#include "platform/pool_ptr.h"

#include <algorithm>
#include <ctime>

namespace lumelle::tools {

namespace {
// Processor time of the calling thread: the detection runs on it alone, and unlike the wall
// clock this does not grow with other work on the machine.
double thread_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}
}  // namespace

std::vector<MUInt8> to_i420(const RgbImage& rgb, int& w, int& h) {
    w = rgb.width & ~1;
    h = rgb.height & ~1;
    // The application converts its ARGB working image; this one holds the photo's RGB as A R G B.
    std::vector<MByte> argb(std::size_t(rgb.width) * std::size_t(rgb.height) * 4);
    for (std::size_t i = 0, n = std::size_t(rgb.width) * std::size_t(rgb.height); i < n; ++i) {
        argb[4 * i] = 255;
        std::copy_n(&rgb.pixels[3 * i], 3, &argb[4 * i + 1]);
    }
    std::vector<MUInt8> buf(std::size_t(w) * std::size_t(h) * 3 / 2);
    ARGBToYUV420(argb.data(), buf.data(), rgb.width, rgb.height, rgb.width * 4);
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
    const double t0 = thread_ms();
    const MRESULT r = AFD_StillImageFaceDetection(pool.handle(), engine, &off, enhance, &res, nullptr, nullptr, 0, 0);
    out.ms = thread_ms() - t0;
    // The faces' view codes (pass × 32 + view) stay in the engine's result area, in output order.
    std::vector<MInt32> views;
    if (r == AFD_OK) {
        const detect::ResultArea& area = static_cast<const detect::Engine*>(engine)->result;
        for (int i = 0; i < res.nFace && i < area.count; ++i) {
            const MInt32 code = area.codes[i];
            views.push_back(code - ((code + 1) >> 5) * 32);
        }
    }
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
                                codes[std::size_t(i)], std::size_t(i) < views.size() ? views[std::size_t(i)] : 0};
        out.all.push_back(face);
        // Detections under the size floor are dropped, as the facade drops them.
        if (rc.right - rc.left >= minFace && rc.bottom - rc.top >= minFace) out.faces.push_back(face);
    }
    return true;
}

}  // namespace lumelle::tools
