// Painting a colour into the photo through a weight mask: multiply, screen, grey-weighted and
// additive blends, the lipstick and gloss flag modes, colour templates and smoothing by mask.
// YUYV, the working format, has pair-wise paths; the other 4:2:2 and 4:2:0 layouts share the
// multiply path through their own byte positions, and everything else goes pixel by pixel.
#include "makeup/afm_internal.h"
#include "imagekit/yuv_convert.h"

#include <algorithm>
#include <cstdlib>

namespace {

MInt32 clamp255(MInt64 v) { return static_cast<MInt32>(std::clamp<MInt64>(v, 0, 255)); }

// The nine multiply coefficients of a colour (the pixel's RGB times the colour's over 255, in YUV).
struct MulCoef {
    MInt64 yy, yu, yv, uu, uy, uv, vu, vy, vv;
};

MulCoef mulCoef(MUInt32 color) {
    const MInt64 R = color & 255, G = (color >> 8) & 255, B = (color >> 16) & 255;
    return {9797 * R + 19234 * G + 3735 * B, 7590 * B - 7578 * G, 11169 * R - 11175 * G,
            3731 * G + 29030 * B, 14286 * B - 9469 * G - 4816 * R, 5502 * G - 5491 * R,
            6648 * G - 6658 * B, 20152 * R - 16875 * G - 3276 * B, 22973 * R + 9804 * G};
}

// Byte addresses of one pixel pair: two lumas and the chroma they share.
struct Pair {
    MByte* y0;
    MByte* y1;
    MByte* u;
    MByte* v;
};

// Pixel pair (x, x + 1) of row y (x even) in the layouts that have pair paths; false for others.
bool pairAt(const AFM_OFFSCREEN* img, MInt32 x, MInt32 y, Pair& p) {
    MByte* const* pl = img->ppu8Plane;
    const MInt32* pt = img->pi32Pitch;
    MByte* r0 = pl[0] + static_cast<std::ptrdiff_t>(y) * pt[0];
    switch (img->u32PixelArrayFormat) {
        case kAfmYUYV: p = {r0 + 2 * x, r0 + 2 * x + 2, r0 + 2 * x + 1, r0 + 2 * x + 3}; return true;
        case kAfmY1VY0U: p = {r0 + 2 * x + 2, r0 + 2 * x, r0 + 2 * x + 3, r0 + 2 * x + 1}; return true;
        case kAfmYUV422P: {
            MByte* u = pl[1] + static_cast<std::ptrdiff_t>(y) * pt[1] + x / 2;
            MByte* v = pl[2] + static_cast<std::ptrdiff_t>(y) * pt[2] + x / 2;
            p = {r0 + x, r0 + x + 1, u, v};
            return true;
        }
        case kAfmYUV422SP: {
            MByte* c = pl[1] + static_cast<std::ptrdiff_t>(y) * pt[1] + x;
            p = {r0 + x, r0 + x + 1, c, c + 1};
            return true;
        }
        case kAfmI420: {
            MByte* u = pl[1] + static_cast<std::ptrdiff_t>(y / 2) * pt[1] + x / 2;
            MByte* v = pl[2] + static_cast<std::ptrdiff_t>(y / 2) * pt[2] + x / 2;
            p = {r0 + x, r0 + x + 1, u, v};
            return true;
        }
        case kAfmNV12: {
            MByte* c = pl[1] + static_cast<std::ptrdiff_t>(y / 2) * pt[1] + x;
            p = {r0 + x, r0 + x + 1, c, c + 1};
            return true;
        }
        default: return false;
    }
}

bool hasPairs(MUInt32 code) {
    return code == kAfmYUYV || code == kAfmY1VY0U || code == kAfmYUV422P || code == kAfmYUV422SP || code == kAfmI420 ||
           code == kAfmNV12;
}

bool planesPresent(const AFM_OFFSCREEN* img) {
    if (img->ppu8Plane[0] == nullptr) return false;
    switch (img->u32PixelArrayFormat) {
        case kAfmYUV422P:
        case kAfmI420:
        case kAfmYUV444P: return img->ppu8Plane[1] != nullptr && img->ppu8Plane[2] != nullptr;
        case kAfmYUV422SP:
        case kAfmNV12:
        case kAfmNV21: return img->ppu8Plane[1] != nullptr;
        default: return true;
    }
}

// Mask weight of photo pixel (x, y): pixel (x - left, y - top) of the area.
MInt32 weightAt(const AFM_AREAMASK* m, MInt32 x, MInt32 y) {
    return m->data[static_cast<std::ptrdiff_t>(y - m->rect.top) * m->pitch + (x - m->rect.left)];
}

struct Region {
    MInt32 x0, y0, x1, y1;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// Painted region of the pair paths: the area clipped to the image, its columns widened to whole
// pixel pairs (the pixel of a pair that lies outside the area has weight 0). Rows pair with
// nothing, so every row of the area is painted: a thin line drawn on a small face may be one or
// two rows high, and cutting an odd first or last row away would lose most of it.
Region pairRegion(const AFM_OFFSCREEN* img, const MRECT& r) {
    const MInt32 lastPair = img->i32Width & ~1;
    const MInt32 x0 = std::max(r.left, 0) & ~1, x1 = std::min((std::min(r.right, img->i32Width) + 1) & ~1, lastPair);
    return {x0, std::max(r.top, 0), x1, std::min(r.bottom, img->i32Height)};
}

// The area clipped to the image, for the paths that go pixel by pixel.
Region pixelRegion(const AFM_OFFSCREEN* img, const MRECT& r) {
    return {std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, img->i32Width), std::min(r.bottom, img->i32Height)};
}

// Weights of the pair (x, x + 1) of row y; a pixel outside the area weighs 0.
struct PairWeights {
    MInt32 m0, m1;
};
PairWeights pairWeights(const AFM_AREAMASK* m, MInt32 x, MInt32 y) {
    const MByte* row = m->data + static_cast<std::ptrdiff_t>(y - m->rect.top) * m->pitch - m->rect.left;
    const bool in0 = x >= m->rect.left, in1 = x + 1 < m->rect.right;
    return {in0 ? row[x] : 0, in1 ? row[x + 1] : 0};
}

// Multiply of one pair. mi are the pixels' weights; with `weighted` false (colour templates) the
// weights drop out and the two lumas may use two colours.
MVoid multiplyPair(const Pair& p, const MulCoef& c0, const MulCoef& c1, MInt64 m0, MInt64 m1, MInt64 k, bool weighted) {
    const MInt64 Y0 = *p.y0, Y1 = *p.y1, u = MInt64{*p.u} - 128, v = MInt64{*p.v} - 128;
    const MInt32 shift = weighted ? 23 : 15;
    auto luma = [&](MInt64 Y, MInt64 m, const MulCoef& c) {
        const MInt64 prod = (Y * c.yy + u * c.yu + v * c.yv) >> shift;
        const MInt64 mixed = weighted ? (256 - m) * Y + m * prod : prod;
        return clamp255((256 * (256 - k) * Y + mixed * k) >> 16);
    };
    const MInt64 Ya = (Y0 + Y1) >> 1, ma = (m0 + m1) >> 1;
    auto chroma = [&](MInt64 own, MInt64 prod) {
        const MInt64 mixed = weighted ? (256 - ma) * own + ma * (prod >> shift) : (prod >> shift);
        return clamp255(((256 * (256 - k) * own + mixed * k) >> 16) + 128);
    };
    const MInt32 U = chroma(u, u * c0.uu + Ya * c0.uy + v * c0.uv);
    const MInt32 V = chroma(v, u * c0.vu + Ya * c0.vy + v * c0.vv);
    *p.y0 = static_cast<MByte>(luma(Y0, m0, c0));
    *p.y1 = static_cast<MByte>(luma(Y1, m1, c1));
    *p.u = static_cast<MByte>(U);
    *p.v = static_cast<MByte>(V);
}

// Per-channel rules of the RGB modes, fixed at compile time per mode. p pixel channel, c colour
// channel, m weight, k strength, w the grey-weighted blend weight. `General` picks the
// pixel-by-pixel forms (shifts by 8 where the pair paths divide by 255).
template <MInt32 Mode, bool General>
MInt32 channelOf(MInt64 p, MInt64 c, MInt64 m, MInt64 k, MInt64 w) {
    if constexpr (Mode == kBlendScreen) {
        const MInt64 s = General ? 255 - ((255 - ((m * c) >> 8)) * (255 - p)) / 255 : 255 - ((255 - p) * (255 - m * c / 255)) / 255;
        return clamp255((p * (256 - k) + s * k) / 256);
    } else if constexpr (Mode == kBlendAdd) {
        const MInt64 s = std::min<MInt64>(General ? ((m * c) >> 8) + p : m * c / 255 + p, 255);
        return clamp255((s * k + p * (256 - k)) / 256);
    } else if constexpr (Mode == kBlendGrey) {
        const MInt64 d = std::min<MInt64>((p * c) / (p + 256 - c), 255);
        const MInt64 t = General ? (d * (m - 1) + p * (256 - m)) / 255 : (d * m + (255 - m) * p) / 255;
        return clamp255((p * (256 - w) + t * w) / 256);
    } else {  // multiply, general form
        const MInt64 f = (m * c + (256 - m) * 255) >> 8;
        return clamp255((p * (256 - k) + ((f * p) / 255) * k) / 256);
    }
}

// rgb: 0x00RRGGBB of the pixel; color: 0x00BBGGRR; returns 0x00RRGGBB.
template <MInt32 Mode, bool General>
MUInt32 applyRgb(MUInt32 rgb, MUInt32 color, MInt64 m, MInt64 k, MInt64 w) {
    const MInt64 R = (rgb >> 16) & 255, G = (rgb >> 8) & 255, B = rgb & 255;
    const MInt64 cr = color & 255, cg = (color >> 8) & 255, cb = (color >> 16) & 255;
    return (static_cast<MUInt32>(channelOf<Mode, General>(R, cr, m, k, w)) << 16) |
           (static_cast<MUInt32>(channelOf<Mode, General>(G, cg, m, k, w)) << 8) |
           static_cast<MUInt32>(channelOf<Mode, General>(B, cb, m, k, w));
}

struct GreyGain {
    MInt64 base, gain;
};

GreyGain greyGain(MUInt32 color, MInt64 k) {
    const MInt64 R = color & 255, G = (color >> 8) & 255, B = (color >> 16) & 255;
    const MInt64 g = (R + G + B) / 3;
    return {((255 - g) * k) / 765, (g + 255) * k};
}

MVoid multiplyPairs(AFM_OFFSCREEN* img, const AFM_AREAMASK* mask, MUInt32 color, MInt32 k) {
    const Region rg = pairRegion(img, mask->rect);
    if (rg.empty()) return;
    const MulCoef c = mulCoef(color);
    Pair p;
    for (MInt32 y = rg.y0; y < rg.y1; ++y) {
        for (MInt32 x = rg.x0; x < rg.x1; x += 2) {
            const auto [m0, m1] = pairWeights(mask, x, y);
            if ((m0 | m1) < 2) continue;
            pairAt(img, x, y, p);
            multiplyPair(p, c, c, m0, m1, k, true);
        }
    }
}

// Per-call tables of the pair road's channel rules for one colour: m c / 255 by weight (screen,
// additive) and the grey-weighted darkening d = min(p c / (p + 256 - c), 255) by pixel value, so
// the per-pixel work has no division by a variable.
struct PairTables {
    MInt32 weighted[3][256];  // [channel][m]: m c / 255
    MInt32 darker[3][256];    // [channel][p]
    explicit PairTables(MUInt32 color) {
        const MInt32 c[3] = {static_cast<MInt32>((color >> 0) & 255), static_cast<MInt32>((color >> 8) & 255),
                             static_cast<MInt32>((color >> 16) & 255)};  // red, green, blue
        for (int ch = 0; ch < 3; ++ch)
            for (MInt32 v = 0; v < 256; ++v) {
                weighted[ch][v] = v * c[ch] / 255;
                darker[ch][v] = std::min(v * c[ch] / (v + 256 - c[ch]), 255);
            }
    }
};

// One channel of the pair road: p the pixel's, m its weight, k the strength, w the grey weight.
// T is the arithmetic's width: 32 bits while the strength stays within 2^16 (every layer's), so
// the divisions by 255 and 256 are cheap; 64 bits beyond.
template <MInt32 Mode, typename T>
MInt32 pairChannel(const PairTables& t, int ch, T p, T m, T k, T w) {
    auto clamp = [](T v) { return static_cast<MInt32>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
    if constexpr (Mode == kBlendScreen) {
        const T s = 255 - ((255 - p) * (255 - t.weighted[ch][m])) / 255;
        return clamp((p * (256 - k) + s * k) / 256);
    } else if constexpr (Mode == kBlendAdd) {
        const T s = std::min<T>(t.weighted[ch][m] + p, 255);
        return clamp((s * k + p * (256 - k)) / 256);
    } else {
        const T tt = (t.darker[ch][p] * m + (255 - m) * p) / 255;
        return clamp((p * (256 - w) + tt * w) / 256);
    }
}

template <MInt32 Mode, typename T>
MUInt32 pairRgb(const PairTables& t, MUInt32 rgb, MInt32 m, T k, T w) {
    return (static_cast<MUInt32>(pairChannel<Mode, T>(t, 0, static_cast<T>((rgb >> 16) & 255), m, k, w)) << 16) |
           (static_cast<MUInt32>(pairChannel<Mode, T>(t, 1, static_cast<T>((rgb >> 8) & 255), m, k, w)) << 8) |
           static_cast<MUInt32>(pairChannel<Mode, T>(t, 2, static_cast<T>(rgb & 255), m, k, w));
}

// Screen, additive and grey-weighted on YUYV pairs: both pixels to RGB, blended, back, chroma
// averaged. A pair of weight 0 is left as it is: its blend is the identity, and the conversion
// round trip alone would only wear the pixel down.
template <MInt32 Mode, typename T>
MVoid rgbPairsOf(AFM_OFFSCREEN* img, const AFM_AREAMASK* mask, const Region& rg, const PairTables& tables, const GreyGain& gg, T k) {
    for (MInt32 y = rg.y0; y < rg.y1; ++y) {
        MByte* row = img->ppu8Plane[0] + static_cast<std::ptrdiff_t>(y) * img->pi32Pitch[0];
        for (MInt32 x = rg.x0; x < rg.x1; x += 2) {
            const auto [m0, m1] = pairWeights(mask, x, y);
            if ((m0 | m1) == 0) continue;
            MByte* q = row + 2 * x;  // Y0 U Y1 V
            const MUInt32 rgb0 = YuvToRgbWord(q[0], q[1], q[3]), rgb1 = YuvToRgbWord(q[2], q[1], q[3]);
            const T w = Mode == kBlendGrey ? static_cast<T>((MInt64{q[0]} * gg.gain) / (255 * 255) + gg.base) : 0;
            const MUInt32 yuv0 = RgbToYuvWord(pairRgb<Mode, T>(tables, rgb0, m0, k, w));
            const MUInt32 yuv1 = RgbToYuvWord(pairRgb<Mode, T>(tables, rgb1, m1, k, w));
            q[0] = static_cast<MByte>(yuv0 >> 16);
            q[2] = static_cast<MByte>(yuv1 >> 16);
            q[1] = static_cast<MByte>((((yuv0 >> 8) & 255) + ((yuv1 >> 8) & 255)) >> 1);
            q[3] = static_cast<MByte>(((yuv0 & 255) + (yuv1 & 255)) >> 1);
        }
    }
}

// Screen, additive and grey-weighted on YUYV pairs: both pixels to RGB, blended, back, chroma
// averaged. A pair of weight 0 is left as it is: its blend is the identity, and the conversion
// round trip alone would only wear the pixel down.
template <MInt32 Mode>
MVoid rgbPairs(AFM_OFFSCREEN* img, const AFM_AREAMASK* mask, MUInt32 color, MInt64 k) {
    const Region rg = pairRegion(img, mask->rect);
    if (rg.empty()) return;
    const GreyGain gg = greyGain(color, k);
    const PairTables tables(color);
    if (k >= -(1 << 16) && k <= (1 << 16)) rgbPairsOf<Mode, MInt32>(img, mask, rg, tables, gg, static_cast<MInt32>(k));
    else rgbPairsOf<Mode, MInt64>(img, mask, rg, tables, gg, k);
}

// Pixel by pixel through pixel access, for the layouts and modes without pair paths.
template <MInt32 Mode>
MVoid rgbGeneral(AFM_OFFSCREEN* img, const AFM_AREAMASK* mask, MUInt32 color, MInt64 k) {
    const Region rg = pixelRegion(img, mask->rect);
    if (rg.empty()) return;
    const bool yuv = afmFmtFamily(img->u32PixelArrayFormat) == 2;
    const GreyGain gg = greyGain(color, k);
    const MInt64 kk = std::min<MInt64>(k, 256);
    for (MInt32 y = rg.y0; y < rg.y1; ++y)
        for (MInt32 x = rg.x0; x < rg.x1; ++x) {
            const MInt32 m = weightAt(mask, x, y);
            if (Mode == kBlendGrey && m == 0) continue;  // weight 0 leaves the pixel as it is
            const MUInt32 pix = afmImgGetPixel(img, x, y);
            const MInt64 w = Mode == kBlendGrey ? (MInt64{(pix >> 16) & 255} * gg.gain) / (255 * 255) + gg.base : 0;
            // A BGR pixel reads as 0x00BBGGRR, the colour's own order: swap it into RGB order.
            const MUInt32 rgb = yuv ? afmYUV2RGB(pix) : (((pix & 255) << 16) | (pix & 0xFF00) | ((pix >> 16) & 255));
            const MUInt32 out = applyRgb<Mode, true>(rgb, color, m, kk, w);
            afmImgSetPixel(img, x, y,
                           yuv ? afmRGB2YUV(out) : (((out & 255) << 16) | (out & 0xFF00) | ((out >> 16) & 255)));
        }
}

template <MInt32 Mode>
MVoid rgbMode(AFM_OFFSCREEN* img, const AFM_AREAMASK* mask, MUInt32 color, MInt64 k) {
    if (img->u32PixelArrayFormat == kAfmYUYV && Mode != kBlendMultiply) rgbPairs<Mode>(img, mask, color, k);
    else rgbGeneral<Mode>(img, mask, color, k);
}

// ---- Flag modes (lipstick, gloss, catch light) -----------------------------------------------------

struct FlagColour {
    MInt64 y, u, v;
};

MInt64 flagWeight(MInt64 m, MInt64 k, MInt32 flags, MInt64 Y) {
    MInt64 a = (m * k) / 256;
    if (flags & 2) a = (a * Y) >> 8;
    return a;
}

MInt32 flagLuma(MInt64 Y, MInt64 w, const FlagColour& c, MInt64 mean, MInt32 flags) {
    const MInt64 x = (flags & 4) ? 256 * Y + w * (c.y - mean) : (256 - w) * Y + w * c.y;
    return clamp255((x + 128) >> 8);
}

MInt32 flagChroma(MInt64 own, MInt64 w, MInt64 target) { return clamp255((w * target + (256 - w) * own + 128) / 256); }

// Intensity after the contrast rule of flag 1.
MInt64 contrastK(MInt64 k, MInt64 mean, MInt64 yc) { return (k * (mean + 64) * 64) / (256 * std::llabs(mean - yc) + 8192); }

// The rounded mean luma from the weighted sums, and flag 1's strength; false when no pixel had
// weight (nothing is painted then).
bool settleMean(MInt64 wsum, MInt64 ysum, const FlagColour& c, MInt32 flags, MInt64& mean, MInt64& k) {
    if (wsum == 0) return false;
    mean = (ysum + wsum / 2) / wsum;
    if (flags & 1) k = contrastK(k, mean, c.y);
    return true;
}

// Kernel region: the area clipped to the image.
Region flagRegion(const AFM_OFFSCREEN* img, const MRECT& r) { return pixelRegion(img, r); }

// Packed 4:2:2 kernels (YUYV, Y1VY0U): each pixel mixes its pair's shared chroma in turn.
MVoid flagPacked(AFM_OFFSCREEN* img, const AFM_AREAMASK* mask, const FlagColour& c, MInt64 k, MInt32 flags) {
    const Region rg = flagRegion(img, mask->rect);
    if (rg.empty()) return;
    // Byte offsets within a pair's four bytes: luma of the first and second pixel, U, V.
    const bool yuyv = img->u32PixelArrayFormat == kAfmYUYV;
    const MInt32 yOff[2] = {yuyv ? 0 : 2, yuyv ? 2 : 0}, uOff = yuyv ? 1 : 3, vOff = yuyv ? 3 : 1;
    auto rowOf = [&](MInt32 y) { return img->ppu8Plane[0] + static_cast<std::ptrdiff_t>(y) * img->pi32Pitch[0]; };
    auto maskRow = [&](MInt32 y) { return mask->data + static_cast<std::ptrdiff_t>(y - mask->rect.top) * mask->pitch - mask->rect.left; };
    auto lumaAt = [&](const MByte* row, MInt32 x) { return row[4 * (x >> 1) + yOff[x & 1]]; };
    MInt64 mean = 0;
    if (flags & 5) {
        MInt64 wsum = 0, ysum = 0;
        for (MInt32 y = rg.y0; y < rg.y1; ++y) {
            const MByte* row = rowOf(y);
            const MByte* mrow = maskRow(y);
            for (MInt32 x = rg.x0; x < rg.x1; x += 2) {  // pairs of the region: the second counts with the first
                const MInt32 m0 = mrow[x];
                if (m0 < 2) continue;
                wsum += m0, ysum += MInt64{lumaAt(row, x)} * m0;
                if (x + 1 < rg.x1 && mrow[x + 1] >= 2) wsum += mrow[x + 1], ysum += MInt64{lumaAt(row, x + 1)} * mrow[x + 1];
            }
        }
        if (!settleMean(wsum, ysum, c, flags, mean, k)) return;
    }
    for (MInt32 y = rg.y0; y < rg.y1; ++y) {
        MByte* row = rowOf(y);
        const MByte* mrow = maskRow(y);
        for (MInt32 x = rg.x0; x < rg.x1; ++x) {
            MByte* q = row + 4 * (x >> 1);
            MByte& Y = q[yOff[x & 1]];
            const MInt64 a = flagWeight(mrow[x], k, flags, Y);
            if (a <= 0) continue;
            const MInt64 w = std::min<MInt64>(a, 256);
            Y = static_cast<MByte>(flagLuma(Y, w, c, mean, flags));
            q[uOff] = static_cast<MByte>(flagChroma(q[uOff], w, c.u));
            q[vOff] = static_cast<MByte>(flagChroma(q[vOff], w, c.v));
        }
    }
}

// The mean over every region pixel of weight 2 or more, each pixel alone (planar and general
// kernels).
bool pixelMean(const AFM_OFFSCREEN* img, const AFM_AREAMASK* mask, const Region& rg, const FlagColour& c, MInt32 flags,
               MInt64& mean, MInt64& k) {
    MInt64 wsum = 0, ysum = 0;
    for (MInt32 y = rg.y0; y < rg.y1; ++y)
        for (MInt32 x = rg.x0; x < rg.x1; ++x) {
            const MInt32 m = weightAt(mask, x, y);
            if (m >= 2) wsum += m, ysum += MInt64{(afmImgGetPixel(img, x, y) >> 16) & 255} * m;
        }
    return settleMean(wsum, ysum, c, flags, mean, k);
}

// Planar 4:2:2 and 4:2:0 kernels: the blend starts on the region's first even row and column;
// chroma is mixed once per pair (at its second pixel) or once per 2 x 2 block (at the pixel on
// the odd row and column), with that pixel's weight.
MVoid flagPlanar(AFM_OFFSCREEN* img, const AFM_AREAMASK* mask, const FlagColour& c, MInt64 k, MInt32 flags) {
    const Region rg = flagRegion(img, mask->rect);
    if (rg.empty()) return;
    const bool quad = img->u32PixelArrayFormat == kAfmI420 || img->u32PixelArrayFormat == kAfmNV12;
    MInt64 mean = 0;
    if ((flags & 5) && !pixelMean(img, mask, rg, c, flags, mean, k)) return;
    Pair p;
    for (MInt32 y = (rg.y0 + 1) & ~1; y < rg.y1; ++y)
        for (MInt32 x = (rg.x0 + 1) & ~1; x < rg.x1; ++x) {
            MByte* Y = img->ppu8Plane[0] + static_cast<std::ptrdiff_t>(y) * img->pi32Pitch[0] + x;
            const MInt64 a = flagWeight(weightAt(mask, x, y), k, flags, *Y);
            if (a <= 0) continue;
            const MInt64 w = std::min<MInt64>(a, 256);
            *Y = static_cast<MByte>(flagLuma(*Y, w, c, mean, flags));
            if ((x & 1) == 0 || (quad && (y & 1) == 0)) continue;
            pairAt(img, x & ~1, y, p);
            *p.u = static_cast<MByte>(flagChroma(*p.u, w, c.u));
            *p.v = static_cast<MByte>(flagChroma(*p.v, w, c.v));
        }
}

// Other YUV layouts: every pixel alone through pixel access.
MVoid flagGeneral(AFM_OFFSCREEN* img, const AFM_AREAMASK* mask, const FlagColour& c, MInt64 k, MInt32 flags) {
    const Region rg = flagRegion(img, mask->rect);
    if (rg.empty()) return;
    MInt64 mean = 0;
    if ((flags & 5) && !pixelMean(img, mask, rg, c, flags, mean, k)) return;
    for (MInt32 y = rg.y0; y < rg.y1; ++y)
        for (MInt32 x = rg.x0; x < rg.x1; ++x) {
            const MInt64 m = weightAt(mask, x, y);
            if (m * k < 256) continue;
            const MUInt32 pix = afmImgGetPixel(img, x, y);
            const MInt64 a = flagWeight(m, k, flags, (pix >> 16) & 255);
            if (a <= 0) continue;
            const MInt64 w = std::min<MInt64>(a, 256);
            const MUInt32 Y = static_cast<MUInt32>(flagLuma((pix >> 16) & 255, w, c, mean, flags));
            const MUInt32 U = static_cast<MUInt32>(flagChroma((pix >> 8) & 255, w, c.u));
            const MUInt32 V = static_cast<MUInt32>(flagChroma(pix & 255, w, c.v));
            afmImgSetPixel(img, x, y, (Y << 16) | (U << 8) | V);
        }
}

bool isRgbMode(MInt32 mode) { return mode == kBlendMultiply || mode == kBlendScreen || mode == kBlendGrey || mode == kBlendAdd; }

}  // namespace

MVoid afmImgColorByMask(AFM_OFFSCREEN* img, const AFM_AREAMASK* mask, MUInt32 color, MInt32 k, MInt32 mode) {
    if (img == nullptr || mask == nullptr || mask->data == nullptr || !planesPresent(img)) return;
    const MUInt32 code = img->u32PixelArrayFormat;
    const MUInt32 family = afmFmtFamily(code);
    if (family != 2 && family != 7) return;
    if (isRgbMode(mode)) {
        switch (mode) {
            case kBlendMultiply:
                if (hasPairs(code)) multiplyPairs(img, mask, color, k);
                else rgbMode<kBlendMultiply>(img, mask, color, k);
                break;
            case kBlendScreen: rgbMode<kBlendScreen>(img, mask, color, k); break;
            case kBlendGrey: rgbMode<kBlendGrey>(img, mask, color, k); break;
            default: rgbMode<kBlendAdd>(img, mask, color, k); break;
        }
        return;
    }
    if (family != 2 || k == 0) return;
    const MUInt32 yuv = afmBGR2YUV(color);
    const FlagColour c{(yuv >> 16) & 255, (yuv >> 8) & 255, yuv & 255};
    const MInt32 flags = mode & 7;
    switch (code) {
        case kAfmYUYV:
        case kAfmY1VY0U: flagPacked(img, mask, c, k, flags); break;
        case kAfmYUV422P:
        case kAfmYUV422SP:
        case kAfmI420:
        case kAfmNV12: flagPlanar(img, mask, c, k, flags); break;
        default: flagGeneral(img, mask, c, k, flags); break;
    }
}

MVoid afmImgColorByMaskEx(AFM_OFFSCREEN* img, const AFM_OFFSCREEN* tmpl, MInt32 x, MInt32 y, MInt32 intensity,
                          MUInt32 color, MInt32 mode) {
    if (img == nullptr || tmpl == nullptr || tmpl->ppu8Plane[0] == nullptr || !planesPresent(img)) return;
    const MInt32 k = std::min(intensity, 256);
    if (tmpl->u32PixelArrayFormat == kAfmGray) {
        const AFM_AREAMASK area{tmpl->ppu8Plane[0], tmpl->pi32Pitch[0], {x, y, x + tmpl->i32Width, y + tmpl->i32Height}};
        afmImgColorByMask(img, &area, color, k, mode);
        return;
    }
    if (tmpl->u32PixelArrayFormat != kAfmBGR || mode != kBlendMultiply || !hasPairs(img->u32PixelArrayFormat)) return;
    const MRECT placed{x, y, x + tmpl->i32Width, y + tmpl->i32Height};
    const Region rg = pairRegion(img, placed);
    if (rg.empty()) return;
    Pair p;
    for (MInt32 j = rg.y0; j < rg.y1; ++j) {
        const MByte* trow = tmpl->ppu8Plane[0] + static_cast<std::ptrdiff_t>(j - y) * tmpl->pi32Pitch[0];
        for (MInt32 i = rg.x0; i < rg.x1; i += 2) {
            // A pixel of the pair beside the template is white: no colour there.
            if (i < x) continue;
            const MByte* t0 = trow + 3 * (i - x);
            if (t0[0] >= 254 && t0[1] >= 254 && t0[2] >= 254) continue;  // white: no colour here
            const MUInt32 col0 = (MUInt32{t0[0]} << 16) | (MUInt32{t0[1]} << 8) | t0[2];
            const MByte* t1 = t0 + 3;
            const MUInt32 col1 = i + 1 < placed.right ? (MUInt32{t1[0]} << 16) | (MUInt32{t1[1]} << 8) | t1[2] : 0xFFFFFFu;
            pairAt(img, i, j, p);
            multiplyPair(p, mulCoef(col0), mulCoef(col1), 0, 0, k, false);
        }
    }
}

namespace {

// Running sums for the in-place box mean of the YUYV smoothing: per column the sum of each
// component over the rows of the current window, and across the columns of the current box.
// Every write updates both, so each box sees the already smoothed pixels exactly as a plain loop
// over the box would.
MVoid smoothYuyv(AFM_OFFSCREEN* img, const AFM_AREAMASK* mask, MInt32 r, MInt32 s, MHandle mem, bool& ok) {
    const MRECT& a = mask->rect;
    const MInt32 W = a.right - a.left;
    auto cols = PoolPtr<MInt64>::zeroed(mem, static_cast<std::size_t>(W) * 3);
    if (!cols) {
        ok = false;
        return;
    }
    // Direct YUYV reads and writes: packed value 0x00YYUUVV of pixel (x, y).
    auto pixel = [&](MInt32 x, MInt32 y) {
        const MByte* q = img->ppu8Plane[0] + static_cast<std::ptrdiff_t>(y) * img->pi32Pitch[0] + 4 * (x >> 1);
        return (MUInt32{q[2 * (x & 1)]} << 16) | (MUInt32{q[1]} << 8) | q[3];
    };
    auto store = [&](MInt32 x, MInt32 y, MUInt32 v) {
        MByte* q = img->ppu8Plane[0] + static_cast<std::ptrdiff_t>(y) * img->pi32Pitch[0] + 4 * (x >> 1);
        q[2 * (x & 1)] = static_cast<MByte>(v >> 16), q[1] = static_cast<MByte>(v >> 8), q[3] = static_cast<MByte>(v);
    };
    auto addRow = [&](MInt32 y, MInt64 sign) {
        for (MInt32 x = a.left; x < a.right; ++x) {
            const MUInt32 v = pixel(x, y);
            MInt64* c = &cols[static_cast<std::size_t>(x - a.left) * 3];
            c[0] += sign * ((v >> 16) & 255), c[1] += sign * ((v >> 8) & 255), c[2] += sign * (v & 255);
        }
    };
    for (MInt32 y = a.top; y < std::min(a.top + r, a.bottom); ++y) addRow(y, 1);
    for (MInt32 y = a.top; y < a.bottom; ++y) {
        if (y + r < a.bottom) addRow(y + r, 1);
        if (y - r - 1 >= a.top) addRow(y - r - 1, -1);
        const MInt32 rows = std::min(y + r + 1, a.bottom) - std::max(y - r, a.top);
        MInt64 win[3] = {0, 0, 0};
        MInt32 wl = a.left, wr = a.left;  // columns [wl, wr) summed into win
        const MByte* mrow = mask->data + static_cast<std::ptrdiff_t>(y - a.top) * mask->pitch;
        for (MInt32 x = a.left; x < a.right; ++x) {
            const MInt32 nl = std::max(x - r, a.left), nr = std::min(x + r + 1, a.right);
            while (wr < nr) {
                const MInt64* c = &cols[static_cast<std::size_t>(wr - a.left) * 3];
                win[0] += c[0], win[1] += c[1], win[2] += c[2], ++wr;
            }
            while (wl < nl) {
                const MInt64* c = &cols[static_cast<std::size_t>(wl - a.left) * 3];
                win[0] -= c[0], win[1] -= c[1], win[2] -= c[2], ++wl;
            }
            const MInt64 weight = ((MInt64{mrow[x - a.left]} * 160) >> 8) * s;
            if (weight < 512) continue;
            const MInt64 w = std::min<MInt64>(weight / 256, 256);
            const MInt64 n = MInt64{rows} * (nr - nl);
            const MUInt32 old = pixel(x, y);
            MUInt32 out = 0;
            for (int ci = 0; ci < 3; ++ci) {
                const MInt64 p = (old >> (16 - 8 * ci)) & 255;
                const MInt64 mean = (win[ci] + n / 2) / n;
                out |= static_cast<MUInt32>(clamp255((p * (256 - w) + mean * w + 128) / 256)) << (16 - 8 * ci);
            }
            // The write changes this pixel and the chroma its pair partner shares.
            const MInt32 partner = x ^ 1;
            const MUInt32 oldPartner = (partner >= a.left && partner < a.right) ? pixel(partner, y) : 0;
            store(x, y, out);
            auto account = [&](MInt32 col, MUInt32 before) {
                const MUInt32 after = pixel(col, y);
                MInt64* c = &cols[static_cast<std::size_t>(col - a.left) * 3];
                for (int ci = 0; ci < 3; ++ci) {
                    const MInt64 d = MInt64((after >> (16 - 8 * ci)) & 255) - MInt64((before >> (16 - 8 * ci)) & 255);
                    c[ci] += d;
                    if (col >= wl && col < wr) win[ci] += d;
                }
            };
            account(x, old);
            if (partner >= a.left && partner < a.right) account(partner, oldPartner);
        }
    }
}

// The plain form for the other layouts: each box summed afresh.
MVoid smoothPlain(AFM_OFFSCREEN* img, const AFM_AREAMASK* mask, MInt32 r, MInt32 s) {
    const MRECT& a = mask->rect;
    for (MInt32 y = a.top; y < a.bottom; ++y)
        for (MInt32 x = a.left; x < a.right; ++x) {
            const MInt64 weight = ((MInt64{weightAt(mask, x, y)} * 160) >> 8) * s;
            if (weight < 512) continue;
            const MInt64 w = std::min<MInt64>(weight / 256, 256);
            const MInt32 x0 = std::max(x - r, a.left), x1 = std::min(x + r + 1, a.right);
            const MInt32 y0 = std::max(y - r, a.top), y1 = std::min(y + r + 1, a.bottom);
            MInt64 sum[3] = {0, 0, 0};
            for (MInt32 j = y0; j < y1; ++j)
                for (MInt32 i = x0; i < x1; ++i) {
                    const MUInt32 v = afmImgGetPixel(img, i, j);
                    sum[0] += (v >> 16) & 255, sum[1] += (v >> 8) & 255, sum[2] += v & 255;
                }
            const MInt64 n = MInt64{x1 - x0} * (y1 - y0);
            const MUInt32 old = afmImgGetPixel(img, x, y);
            MUInt32 out = 0;
            for (int ci = 0; ci < 3; ++ci) {
                const MInt64 p = (old >> (16 - 8 * ci)) & 255;
                out |= static_cast<MUInt32>(clamp255((p * (256 - w) + ((sum[ci] + n / 2) / n) * w + 128) / 256))
                       << (16 - 8 * ci);
            }
            afmImgSetPixel(img, x, y, out);
        }
}

}  // namespace

MRESULT afmImgSmoothByMask(MHandle mem, AFM_OFFSCREEN* img, const AFM_AREAMASK* mask, MInt32 r, MInt32 s) {
    if (img == nullptr || mask == nullptr) return AFM_ERR_ARGUMENT;
    const MRECT& a = mask->rect;
    if (a.left < 0 || a.top < 0 || a.right > img->i32Width || a.bottom > img->i32Height) return AFM_ERR_RECT;
    if (r < 1 || s < 1 || mask->data == nullptr || a.right <= a.left || a.bottom <= a.top || !planesPresent(img))
        return AFM_OK;
    if (img->u32PixelArrayFormat == kAfmYUYV) {
        bool ok = true;
        smoothYuyv(img, mask, r, s, mem, ok);
        return ok ? AFM_OK : AFM_ERR_MEMORY;
    }
    smoothPlain(img, mask, r, s);
    return AFM_OK;
}
