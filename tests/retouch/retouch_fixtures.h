// Test and tool helpers of the skin engines: portraits as packed YUYV, their face boxes and
// labelled points, synthetic faces, descriptors, PNG output, and pools that run out on purpose.
#pragma once

#include "engine/app_paths.h"
#include "engine/convert.h"
#include "engine/photo_decoder.h"
#include "engine/template_image.h"
#include "platform/ammem.h"
#include "platform/pool_ptr.h"
#include "retouch/skin_frame.h"
#include "support/points95.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace retouch_test {

// A packed YUYV image, pitch 2 x width.
struct Yuyv {
    int width = 0, height = 0;
    std::vector<MUInt8> px;
    MUInt8& y(int x, int r) { return px[std::size_t(r) * std::size_t(2 * width) + std::size_t(2 * x)]; }
    MUInt8 y(int x, int r) const { return px[std::size_t(r) * std::size_t(2 * width) + std::size_t(2 * x)]; }
    // The U (c = 0) or V (c = 1) byte of the pair holding column x.
    MUInt8& c(int x, int r, int k) { return px[std::size_t(r) * std::size_t(2 * width) + std::size_t(4 * (x / 2) + 1 + 2 * k)]; }
    AKFW_OFFSCREEN desc() {
        AKFW_OFFSCREEN d{};
        d.i32Width = width;
        d.i32Height = height;
        d.u32PixelArrayFormat = AKFW_FMT_YUYV;
        d.pi32Pitch[0] = 2 * width;
        d.ppu8Plane[0] = px.data();
        return d;
    }
};

// A portrait of tests/data/faces decoded upright as YUYV, or nullopt.
inline std::optional<Yuyv> loadPortrait(const std::string& file) {
    const auto bytes = Read_Memory(lumelle::test::facesDir() + "/" + file);
    if (!bytes) return std::nullopt;
    PhotoError err;
    auto dec = PhotoDecoder::Open(*bytes, file, DecodeOptions{}, err);
    if (!dec) return std::nullopt;
    std::vector<MByte> argb(std::size_t(dec->width()) * std::size_t(dec->height()) * 4);
    if (dec->Decode(argb.data(), dec->width() * 4, {}, err) != PHOTO_OK) return std::nullopt;
    Yuyv img{dec->width(), dec->height(), std::vector<MUInt8>(YuyvSize(dec->width(), dec->height()))};
    ARGBToYUYV(argb.data(), img.px.data(), img.width, img.height, img.width * 4);
    return img;
}

// The face box of a one-face portrait in checkset.txt, or nullopt.
inline std::optional<MRECT> faceBox(const std::string& file) {
    const auto box = lumelle::test::checkSetBox(file);
    if (!box) return std::nullopt;
    return MRECT{box->x, box->y, box->x + box->size, box->y + box->size};
}

// The labelled 95 points of a portrait's first face, rounded, or nullopt.
inline std::optional<std::vector<MPOINT>> facePoints(const std::string& file) {
    const auto labels = lumelle::test::loadPortraitLabels();
    const auto face = lumelle::test::findFace(labels, file);
    if (!face) return std::nullopt;
    std::vector<MPOINT> pts;
    for (const auto& p : face->points) pts.push_back({int(std::lround(p.x)), int(std::lround(p.y))});
    return pts;
}

// Bilinear upscale by an integer factor of luma and chroma, chroma taken per pixel and paired
// again.
inline Yuyv upscale(const Yuyv& s, int kScale) {
    const int W = s.width * kScale, H = s.height * kScale;
    Yuyv d{W, H, std::vector<MUInt8>(std::size_t(2 * W) * std::size_t(H))};
    const auto sample = [&](int lane, double fx, double fy) {
        fx = std::clamp(fx, 0.0, s.width - 1.0), fy = std::clamp(fy, 0.0, s.height - 1.0);
        const int x0 = int(fx), y0 = int(fy), x1 = std::min(x0 + 1, s.width - 1), y1 = std::min(y0 + 1, s.height - 1);
        const double ax = fx - x0, ay = fy - y0;
        const auto v = [&](int x, int y) {
            const std::size_t row = std::size_t(y) * std::size_t(2 * s.width);
            return lane == 0 ? double(s.px[row + std::size_t(2 * x)]) : double(s.px[row + std::size_t(4 * (x / 2) + lane)]);
        };
        return (v(x0, y0) * (1 - ax) + v(x1, y0) * ax) * (1 - ay) + (v(x0, y1) * (1 - ax) + v(x1, y1) * ax) * ay;
    };
    for (int y = 0; y < H; ++y) {
        const double fy = (y + 0.5) / kScale - 0.5;
        for (int x = 0; x < W; x += 2) {
            MUInt8* p = &d.px[std::size_t(y) * std::size_t(2 * W) + std::size_t(2 * x)];
            const double fx0 = (x + 0.5) / kScale - 0.5, fx1 = (x + 1.5) / kScale - 0.5;
            p[0] = MUInt8(std::lround(sample(0, fx0, fy)));
            p[2] = MUInt8(std::lround(sample(0, fx1, fy)));
            p[1] = MUInt8(std::lround((sample(1, fx0, fy) + sample(1, fx1, fy)) / 2));
            p[3] = MUInt8(std::lround((sample(3, fx0, fy) + sample(3, fx1, fy)) / 2));
        }
    }
    return d;
}

// A labelled one-face portrait scaled by k, with its check-set box and 95 points scaled alike.
struct Portrait {
    Yuyv img;
    MRECT box{};
    std::vector<MPOINT> pts;
};
inline std::optional<Portrait> scaledPortrait(const std::string& file, int k) {
    auto img = loadPortrait(file);
    auto box = faceBox(file);
    auto pts = facePoints(file);
    if (!img || !box || !pts || pts->size() != 95) return std::nullopt;
    Portrait p{k == 1 ? *img : upscale(*img, k), {box->left * k, box->top * k, box->right * k, box->bottom * k}, {}};
    for (const MPOINT& q : *pts) p.pts.push_back({q.x * k + k / 2, q.y * k + k / 2});
    return p;
}

// `img` on a w x h frame: its upper-left part where it is larger, mid gray where it is smaller.
inline Yuyv onFrame(const Yuyv& img, int w, int h) {
    Yuyv out{w, h, std::vector<MUInt8>(std::size_t(2 * w) * std::size_t(h), 128)};
    const int cw = std::min(w, img.width) & ~1, ch = std::min(h, img.height);
    for (int y = 0; y < ch; ++y)
        std::copy_n(&img.px[std::size_t(y) * std::size_t(2 * img.width)], 2 * cw, &out.px[std::size_t(y) * std::size_t(2 * w)]);
    return out;
}

// Writes YUYV images side by side as a PNG (for a person to look at).
inline bool writePng(const std::string& path, const std::vector<const Yuyv*>& images) {
    int w = 0, h = 0;
    for (const Yuyv* im : images) w += im->width, h = std::max(h, im->height);
    const int pitch = BGRPitch(w);
    std::vector<MByte> bgr(std::size_t(pitch) * std::size_t(h), 255);
    int x0 = 0;
    for (const Yuyv* im : images) {
        std::vector<MByte> argb(std::size_t(im->width) * std::size_t(im->height) * 4);
        YUYVToARGB(im->px.data(), argb.data(), im->width, im->height, im->width * 4);
        for (int r = 0; r < im->height; ++r) {
            for (int c = 0; c < im->width; ++c) {
                const MByte* s = &argb[(std::size_t(r) * std::size_t(im->width) + std::size_t(c)) * 4];
                MByte* d = &bgr[std::size_t(r) * std::size_t(pitch) + std::size_t(x0 + c) * 3];
                d[0] = s[3], d[1] = s[2], d[2] = s[1];
            }
        }
        x0 += im->width;
    }
    const auto png = EncodeTemplatePng(bgr.data(), w, h, pitch, 24);
    return Write_Memory(path, png.data(), png.size());
}


// A synthetic portrait: a textured skin-coloured face on a blue background, dark eyes and brows,
// a red mouth, its box and 95 points in the places the engines read (the others at the centre).
struct SynthFace {
    Yuyv img;
    MRECT rect{};
    std::vector<MPOINT> pts;
};

inline SynthFace synthFace(int w = 320, int h = 320, unsigned seed = 7) {
    SynthFace f;
    f.img = {w, h, std::vector<MUInt8>(std::size_t(2 * w) * std::size_t(h))};
    const double cx = w / 2.0, cy = h / 2.0, ey = cy - 0.1 * h, my = cy + 0.2 * h;
    std::uint32_t state = seed * 2654435761u + 1;
    auto noise = [&]() {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        return int(state % 17) - 8;
    };
    auto inEllipse = [](double x, double y, double ex, double ey2, double rx, double ry) {
        const double dx = (x - ex) / rx, dy = (y - ey2) / ry;
        return dx * dx + dy * dy <= 1.0;
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; x += 2) {
            int Y[2] = {60, 60}, U = 170, V = 100;
            for (int k = 0; k < 2; ++k) {
                const double px = x + k;
                if (!inEllipse(px, y, cx, cy, 0.3 * w, 0.4 * h)) continue;
                Y[k] = 150 + noise(), U = 110, V = 155;
                for (double side : {-1.0, 1.0}) {
                    if (inEllipse(px, y, cx + side * 0.12 * w, ey, 0.05 * w, 0.025 * h)) Y[k] = 50, U = 128, V = 128;
                    if (inEllipse(px, y, cx + side * 0.12 * w, ey - 0.06 * h, 0.06 * w, 0.012 * h)) Y[k] = 45, U = 124, V = 132;
                }
                if (inEllipse(px, y, cx, my, 0.09 * w, 0.03 * h)) Y[k] = 100, U = 110, V = 175;
            }
            MUInt8* p = &f.img.px[std::size_t(y) * std::size_t(2 * w) + std::size_t(2 * x)];
            p[0] = MUInt8(Y[0]), p[1] = MUInt8(U), p[2] = MUInt8(Y[1]), p[3] = MUInt8(V);
        }
    }
    const int side = int(0.55 * w);
    f.rect = {int(cx) - side / 2, int(cy + 0.03 * h) - side / 2, int(cx) - side / 2 + side, int(cy + 0.03 * h) - side / 2 + side};
    f.pts.assign(95, MPOINT{int(cx), int(cy)});
    auto at = [&](int i, double x, double y) { f.pts[std::size_t(i)] = {int(std::lround(x)), int(std::lround(y))}; };
    at(39, cx - 0.17 * w, ey), at(45, cx - 0.07 * w, ey), at(42, cx - 0.12 * w, ey - 0.025 * h), at(48, cx - 0.12 * w, ey + 0.025 * h);
    at(51, cx + 0.07 * w, ey), at(57, cx + 0.17 * w, ey), at(54, cx + 0.12 * w, ey - 0.025 * h), at(60, cx + 0.12 * w, ey + 0.025 * h);
    at(19, cx - 0.18 * w, ey - 0.06 * h), at(24, cx - 0.06 * w, ey - 0.06 * h);
    at(29, cx + 0.06 * w, ey - 0.06 * h), at(34, cx + 0.18 * w, ey - 0.06 * h);
    at(67, cx - 0.05 * w, cy + 0.08 * h), at(70, cx + 0.05 * w, cy + 0.08 * h);
    at(75, cx - 0.09 * w, my), at(78, cx, my - 0.03 * h), at(81, cx + 0.09 * w, my), at(84, cx, my + 0.03 * h);
    at(89, cx, my - 0.01 * h), at(93, cx, my + 0.01 * h);
    at(3, cx - 0.3 * w, cy), at(9, cx, cy + 0.4 * h), at(15, cx + 0.3 * w, cy);
    return f;
}

// The synthetic face of side `side` with yellowish teeth (Y 190, U 116, V 134) inside its red
// mouth.
inline SynthFace smilingFace(int side = 320) {
    SynthFace f = synthFace(side, side);
    const double cx = side / 2.0, my = side / 2.0 + 0.2 * side;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const double dx = (x - cx) / (0.065 * side), dy = (y - my) / (0.014 * side);
            if (dx * dx + dy * dy > 1) continue;
            f.img.y(x, y) = 190;
            f.img.c(x, y, 0) = 116, f.img.c(x, y, 1) = 134;
        }
    return f;
}

// The image, its box and points turned counter-clockwise by `quarters` quarter turns; chroma of
// each new pixel pair is the mean of the pair's own samples.
inline void turn(Yuyv& img, MRECT& rect, std::vector<MPOINT>& pts, int quarters) {
    for (int q = 0; q < (quarters & 3); ++q) {
        const int W = img.width, H = img.height;
        std::vector<int> Y(std::size_t(W) * H), U(Y.size()), V(Y.size());
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const std::size_t i = std::size_t(y) * W + x;
                Y[i] = img.y(x, y), U[i] = img.c(x, y, 0), V[i] = img.c(x, y, 1);
            }
        Yuyv out{H, W, std::vector<MUInt8>(std::size_t(2 * H) * std::size_t(W))};
        // New (nx, ny) = (y, W - 1 - x).
        for (int ny = 0; ny < W; ++ny) {
            for (int nx = 0; nx < H; nx += 2) {
                const std::size_t a = std::size_t(nx) * W + (W - 1 - ny), b = std::size_t(nx + 1) * W + (W - 1 - ny);
                MUInt8* p = &out.px[std::size_t(ny) * std::size_t(2 * H) + std::size_t(2 * nx)];
                p[0] = MUInt8(Y[a]), p[2] = MUInt8(Y[b]);
                p[1] = MUInt8((U[a] + U[b] + 1) / 2), p[3] = MUInt8((V[a] + V[b] + 1) / 2);
            }
        }
        for (MPOINT& p : pts) p = {p.y, W - 1 - p.x};
        rect = {rect.top, W - rect.right, rect.bottom, W - rect.left};
        img = std::move(out);
    }
}

// Whether pixel (x, y) lies inside the polygon (even-odd rule; the pouch quadrilateral is a dart,
// not convex).
inline bool insidePolygon(const MPOINT* p, int n, double x, double y) {
    bool in = false;
    for (int i = 0, j = n - 1; i < n; j = i++) {
        if ((p[i].y > y) != (p[j].y > y) && x < (p[j].x - p[i].x) * (y - p[i].y) / double(p[j].y - p[i].y) + p[i].x) in = !in;
    }
    return in;
}

// Mean luma over the pixels inside a quadrilateral (corners in order).
inline double quadMeanLuma(const Yuyv& img, const MPOINT q[4]) {
    double sum = 0;
    long n = 0;
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            if (insidePolygon(q, 4, x, y)) sum += img.y(x, y), ++n;
        }
    }
    return n ? sum / double(n) : -1;
}

}  // namespace retouch_test

namespace retouch_test {

// An image of skin everywhere (textured), for the engines whose strips must reach its edges.
inline Yuyv skinEverywhere(int w, int h, unsigned seed = 3) {
    Yuyv img{w, h, std::vector<MUInt8>(std::size_t(2 * w) * std::size_t(h))};
    std::uint32_t s = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < img.px.size(); i += 4) {
        for (int k : {0, 2}) {
            s ^= s << 13, s ^= s >> 17, s ^= s << 5;
            img.px[i + std::size_t(k)] = MUInt8(140 + int(s % 21) - 10);
        }
        img.px[i + 1] = 110, img.px[i + 3] = 155;
    }
    return img;
}

// Mean of one YUYV byte lane (0 luma, 1 U, 3 V: taken per pair) where `where(x, y)` holds.
template <typename Where>
double meanLane(const Yuyv& im, int lane, Where where) {
    double s = 0;
    long n = 0;
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) {
            if (!where(x, y)) continue;
            if (lane == 0) s += im.y(x, y);
            else s += im.px[std::size_t(y) * std::size_t(2 * im.width) + std::size_t(4 * (x / 2) + lane)];
            ++n;
        }
    return n ? s / double(n) : 0;
}

}  // namespace retouch_test
