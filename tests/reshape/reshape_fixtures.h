// Images and faces for the reshaping tests: packed images the tests make, a synthetic 95-point
// face, dots to follow through a warp, the labelled portraits, and before/after PNGs.
#pragma once

#include "reshape/engine.h"

#include "engine/convert.h"
#include "engine/photo_decoder.h"
#include "photo_fixtures.h"
#include "platform/pool_ptr.h"
#include "support/points95.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace reshape_test {

using Face = std::array<MPOINT, 95>;

// A packed image of format 1..3 (or any code, laid out with 2 bytes per pixel).
struct Packed {
    MInt32 w = 0, h = 0, bpp = 2, pitch = 0;
    MUInt32 format = IYG_FMT_YUYV;
    std::vector<MByte> px;
    Packed() = default;
    Packed(MInt32 width, MInt32 height, MUInt32 fmt = IYG_FMT_YUYV, MByte fill = 128)
        : w(width), h(height), bpp(fmt == 1 || fmt == 2 ? 3 : 2), pitch(w * bpp + 8), format(fmt),
          px(static_cast<std::size_t>(pitch) * h, fill) {}
    IYG_OFFSCREEN off() {
        IYG_OFFSCREEN o;
        o.width = w;
        o.height = h;
        o.format = format;
        o.pitch = pitch;
        o.pixels = px.data();
        return o;
    }
    MByte* row(MInt32 y) { return px.data() + static_cast<std::size_t>(y) * pitch; }
    const MByte* row(MInt32 y) const { return px.data() + static_cast<std::size_t>(y) * pitch; }
    MByte& luma(MInt32 x, MInt32 y) { return row(y)[2 * x]; }
    MByte luma(MInt32 x, MInt32 y) const { return row(y)[2 * x]; }
    // Bytes of pixel (x, y): its luma and its pair's U and V for YUYV, B G R otherwise.
    std::array<MByte, 3> pixel(MInt32 x, MInt32 y) const {
        const MByte* r = row(y);
        if (bpp == 3) return {r[3 * x], r[3 * x + 1], r[3 * x + 2]};
        return {r[2 * x], r[4 * (x / 2) + 1], r[4 * (x / 2) + 3]};
    }
    // Compares the visible bytes (not the row padding).
    bool sameAs(const Packed& o) const {
        for (MInt32 y = 0; y < h; ++y)
            if (!std::equal(row(y), row(y) + w * bpp, o.row(y))) return false;
        return true;
    }
};

// A YUYV image with smooth, detailed content (gradients and texture) so that any misplaced
// sample shows.
inline Packed texturedYuyv(MInt32 w, MInt32 h, std::uint32_t seed = 7) {
    Packed p(w, h);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-20, 20);
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x) {
            const double v = 128 + 60 * std::sin(x * 0.21) * std::cos(y * 0.17) + noise(rng);
            p.row(y)[2 * x] = static_cast<MByte>(std::clamp(v, 0.0, 255.0));
            if (x % 2 == 0) {
                p.row(y)[2 * x + 1] = static_cast<MByte>(100 + (x * 7 + y * 3) % 60);
                p.row(y)[2 * x + 3] = static_cast<MByte>(110 + (x * 3 + y * 5) % 50);
            }
        }
    return p;
}

inline Packed texturedBgr(MInt32 w, MInt32 h) {
    Packed p(w, h, IYG_FMT_BGR24);
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x)
            for (MInt32 k = 0; k < 3; ++k)
                p.row(y)[3 * x + k] = static_cast<MByte>(128 + 60 * std::sin(x * 0.2 + k) * std::cos(y * 0.15 - k));
    return p;
}

// A frontal face of the 95-point layout centred on (cx, cy): eye corners 140 px apart, mouth
// 110 px below the eyes, scaled by `s`. Points no pass reads lie on a plausible outline.
inline Face syntheticFace(double cx, double cy, double s = 1.0) {
    std::array<std::array<double, 2>, 95> f{};
    auto set = [&](int i, double x, double y) { f[i] = {x, y}; };
    for (int i = 0; i <= 18; ++i) set(i, -150 * std::cos(M_PI * i / 18.0), -10 + 170 * std::sin(M_PI * i / 18.0));
    set(3, -130, 60);
    set(15, 130, 60);
    for (int i = 19; i <= 38; ++i) set(i, i < 29 ? -70 + (i - 19) * 5 : 20 + (i - 29) * 5, -70);
    for (int i = 39; i <= 50; ++i) set(i, -47, i <= 45 ? -46 : -34);  // left eye outline
    for (int i = 51; i <= 62; ++i) set(i, 47, i <= 57 ? -46 : -34);   // right eye outline
    set(39, -70, -40);
    set(45, -25, -40);
    set(51, 25, -40);
    set(57, 70, -40);
    for (int i = 63; i <= 74; ++i) set(i, -15 + 30.0 * (i - 63) / 11.0, 0);
    set(67, -18, 25);
    set(70, 18, 25);
    set(72, 12, 10);
    for (int i = 75; i <= 94; ++i) set(i, -40 + 80.0 * ((i - 75) % 12) / 11.0, 70 + ((i - 75) % 12 < 6 ? -5 : 5));
    set(75, -40, 70);
    set(81, 40, 70);
    Face out;
    for (int i = 0; i < 95; ++i) out[i] = {static_cast<MInt32>(std::lround(cx + s * f[i][0])), static_cast<MInt32>(std::lround(cy + s * f[i][1]))};
    return out;
}

// Turns points by `deg` degrees (y down: positive turns clockwise on screen) about (cx, cy).
inline std::array<double, 2> turn(double x, double y, double deg, double cx, double cy) {
    const double a = deg * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    return {cx + c * (x - cx) - s * (y - cy), cy + s * (x - cx) + c * (y - cy)};
}

inline Face turnFace(const Face& f, double deg, double cx, double cy) {
    Face out;
    for (int i = 0; i < 95; ++i) {
        const auto p = turn(f[i].x, f[i].y, deg, cx, cy);
        out[i] = {static_cast<MInt32>(std::lround(p[0])), static_cast<MInt32>(std::lround(p[1]))};
    }
    return out;
}

// A dark Gaussian dot (sigma 1.2 px) on the luma at (x, y).
inline void drawDot(Packed& im, double x, double y) {
    for (int yy = static_cast<int>(y) - 4; yy <= static_cast<int>(y) + 5; ++yy)
        for (int xx = static_cast<int>(x) - 4; xx <= static_cast<int>(x) + 5; ++xx) {
            if (xx < 0 || yy < 0 || xx >= im.w || yy >= im.h) continue;
            const double d2 = (xx - x) * (xx - x) + (yy - y) * (yy - y);
            const double v = im.luma(xx, yy) - 150.0 * std::exp(-d2 / (2 * 1.44));
            im.luma(xx, yy) = static_cast<MByte>(std::clamp(v, 0.0, 255.0));
        }
}

// Centre of darkness (below `background`) within `radius` px of (x, y).
inline std::array<double, 2> dotCentre(const Packed& im, double x, double y, int radius = 9, int background = 200) {
    double sw = 0, sx = 0, sy = 0;
    for (int yy = static_cast<int>(y) - radius; yy <= static_cast<int>(y) + radius; ++yy)
        for (int xx = static_cast<int>(x) - radius; xx <= static_cast<int>(x) + radius; ++xx) {
            if (xx < 0 || yy < 0 || xx >= im.w || yy >= im.h) continue;
            const double w = std::max(0, background - im.luma(xx, yy) - 8);
            sw += w;
            sx += w * xx;
            sy += w * yy;
        }
    return sw > 0 ? std::array<double, 2>{sx / sw, sy / sw} : std::array<double, 2>{-1e9, -1e9};
}

// One face through one handle: create, set, transform, destroy.
struct PassResult {
    MInt32 code = -1;
    Packed out;
};
inline PassResult runPass(MInt32 mode, MInt32 intensity, Packed src, Face face, MHandle mem = nullptr) {
    PassResult r;
    r.out = Packed(src.w, src.h, src.format, 0);
    IYG_HANDLE h = nullptr;
    r.code = IYG_Init(mem, mode, &h);
    if (r.code != IYG_OK) return r;
    IYG_SetIntensity(h, intensity);
    MRECT rect{0, 0, src.w, src.h};
    IygFaceInfo info{&rect, nullptr, 1, face.data(), 95};
    IYG_OFFSCREEN s = src.off(), d = r.out.off();
    r.code = IYG_Transform(h, &s, &info, &d);
    IYG_UnInit(&h);
    return r;
}

// The set-up of one face, kept for the tests to read the engine's regions, key points and frame.
struct FaceSetUp {
    IYG_HANDLE h = nullptr;
    MInt32 code = -1;
    lumelle::reshape::IygRegionList* regions = nullptr;
    FaceSetUp(MInt32 mode, MInt32 intensity, Packed& src, Face face) {
        IYG_Init(nullptr, mode, &h);
        IYG_SetIntensity(h, intensity);
        IYG_OFFSCREEN s = src.off();
        MRECT rect{0, 0, src.w, src.h};
        code = lumelle::reshape::IYG_GetTransformRegion(h, &s, &rect, face.data(), 95, mode, h->intensity, &regions);
    }
    ~FaceSetUp() { IYG_UnInit(&h); }
    FaceSetUp(const FaceSetUp&) = delete;
    FaceSetUp& operator=(const FaceSetUp&) = delete;
};

// ---- Portraits -------------------------------------------------------------------------------

struct Portrait {
    std::string file;
    Packed yuyv;
    Face face;
};

// Decodes a portrait of tests/data/faces (without the even cut, so that the labels stay on their
// pixels) into YUYV, dropping an odd last column.
inline std::optional<Packed> decodeYuyv(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<MByte> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PhotoError err;
    DecodeOptions opt;
    opt.evenSize = false;
    auto dec = PhotoDecoder::Open(bytes, path, opt, err);
    if (!dec) return std::nullopt;
    const MInt32 w = dec->width(), h = dec->height();
    std::vector<MByte> argb(static_cast<std::size_t>(w) * h * 4);
    if (dec->Decode(argb.data(), 4 * w, nullptr, err) != PHOTO_OK) return std::nullopt;
    Packed p(w & ~1, h);
    std::vector<MByte> yuyv(static_cast<std::size_t>(p.w) * 2 * h);
    ARGBToYUYV(argb.data(), yuyv.data(), p.w, h, 4 * w);  // an odd last row stays unconverted
    for (MInt32 y = 0; y < h; ++y)
        std::copy_n(yuyv.data() + static_cast<std::size_t>(y < (h & ~1) ? y : y - 1) * 2 * p.w,
                    2 * p.w, p.row(y));
    return p;
}

// Every labelled portrait with its first face; empty with `error` set when the labels are missing.
inline std::vector<Portrait> loadPortraits(std::string* error) {
    std::vector<Portrait> out;
    for (const auto& lf : lumelle::test::loadPortraitLabels(error)) {
        if (lf.face != 0 || lf.file.find('/') != std::string::npos) continue;
        auto im = decodeYuyv(lumelle::test::facesDir() + "/" + lf.file);
        if (!im) continue;
        Portrait p{lf.file, std::move(*im), {}};
        for (int i = 0; i < 95; ++i)
            p.face[i] = {static_cast<MInt32>(std::lround(lf.points[i].x)), static_cast<MInt32>(std::lround(lf.points[i].y))};
        out.push_back(std::move(p));
    }
    return out;
}

// The image turned by `deg` degrees about its centre (bilinear, same size, corners mid gray).
inline Packed turnImage(const Packed& src, double deg) {
    Packed out(src.w, src.h);
    const double cx = src.w / 2.0, cy = src.h / 2.0;
    for (MInt32 y = 0; y < src.h; ++y)
        for (MInt32 x = 0; x < src.w; ++x) {
            const auto s = turn(x, y, -deg, cx, cy);
            const int x0 = static_cast<int>(std::floor(s[0])), y0 = static_cast<int>(std::floor(s[1]));
            if (x0 < 0 || y0 < 0 || x0 + 1 >= src.w || y0 + 1 >= src.h) continue;
            const double fx = s[0] - x0, fy = s[1] - y0;
            auto L = [&](int xx, int yy) { return static_cast<double>(src.luma(xx, yy)); };
            const double v = (L(x0, y0) * (1 - fx) + L(x0 + 1, y0) * fx) * (1 - fy) + (L(x0, y0 + 1) * (1 - fx) + L(x0 + 1, y0 + 1) * fx) * fy;
            out.luma(x, y) = static_cast<MByte>(std::lround(v));
            if (x % 2 == 1) {
                const auto c = src.pixel(x0, y0);
                out.row(y)[2 * x - 1] = c[1];
                out.row(y)[2 * x + 1] = c[2];
            }
        }
    return out;
}

// Writes the same area of the YUYV images side by side (a gap of 4 px), enlarged `zoom` times, as
// an RGB PNG.
inline void writePng(const std::string& path, const std::vector<const Packed*>& images, MRECT area, int zoom = 1) {
    area = {std::max(area.left, 0), std::max(area.top, 0), std::min(area.right, images[0]->w),
            std::min(area.bottom, images[0]->h & ~1)};
    const MInt32 aw = area.right - area.left, ah = area.bottom - area.top;
    const MInt32 n = static_cast<MInt32>(images.size());
    fixtures::Pixels out(n * (aw * zoom + 4), ah * zoom, 3);
    std::fill(out.data.begin(), out.data.end(), 255);
    for (MInt32 i = 0; i < n; ++i) {
        const Packed* p = images[i];
        std::vector<MByte> yuyv(static_cast<std::size_t>(p->w) * 2 * p->h);
        for (MInt32 y = 0; y < p->h; ++y) std::copy_n(p->row(y), 2 * p->w, yuyv.data() + static_cast<std::size_t>(y) * 2 * p->w);
        std::vector<MByte> argb(static_cast<std::size_t>(p->w) * p->h * 4);
        YUYVToARGB(yuyv.data(), argb.data(), p->w, p->h, 4 * p->w);  // even rows only
        for (MInt32 y = 0; y < ah * zoom; ++y)
            for (MInt32 x = 0; x < aw * zoom; ++x) {
                const std::size_t at = (static_cast<std::size_t>(area.top + y / zoom) * p->w + area.left + x / zoom) * 4;
                for (int k = 0; k < 3; ++k) out.at(i * (aw * zoom + 4) + x, y)[k] = argb[at + 1 + k];
            }
    }
    const auto bytes = fixtures::EncodePng(out);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Folder for the PNGs a person looks at: $LUMELLE_PREVIEW_DIR, else reshape_previews under the
// working folder.
inline std::string previewDir() {
    const char* d = std::getenv("LUMELLE_PREVIEW_DIR");
    std::string dir = d ? d : "reshape_previews";
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace reshape_test
