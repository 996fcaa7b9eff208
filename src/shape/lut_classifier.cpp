#include "shape/lut_classifier.h"

#include "platform/ammem.h"
#include "shape/fixed_point.h"
#include "shape/gutil.h"

#include <algorithm>

namespace {

using shape_fx::align8;

// Per weak classifier: its record, its feature, its bins, each on an 8-byte boundary.
std::size_t weakStride(std::size_t bins) {
    return align8(sizeof(WeakLUT)) + align8(sizeof(HaarFeature)) + align8(sizeof(MInt16) * bins);
}

}  // namespace

MVoid configHaarFeatureBlocks(HaarFeature* feature, MInt32 type) {
    switch (type) {
    case 1: feature->blocksX = 2; feature->blocksY = 1; break;
    case 2: feature->blocksX = 1; feature->blocksY = 2; break;
    case 3: feature->blocksX = 3; feature->blocksY = 1; break;
    case 4: feature->blocksX = 2; feature->blocksY = 2; break;
    default: type = 0; break;
    }
    feature->type = type;
}

std::size_t LutListRTBuffSize(MInt32 weakCount, MInt32 binCount) {
    if (!shape_fx::elementsFit(weakCount, binCount)) return 0;
    const auto n = static_cast<std::size_t>(weakCount);
    return align8(sizeof(LutListRT)) + align8(sizeof(WeakLUT*) * n) + n * weakStride(static_cast<std::size_t>(binCount));
}

LutListRT* makeLutListRT_buff(MVoid* buffer, MInt32 weakCount, MInt32 binCount, MInt32 windowWidth,
                              MInt32 windowHeight) {
    if (buffer == nullptr || !shape_fx::elementsFit(weakCount, binCount)) return nullptr;
    auto* base = static_cast<MByte*>(buffer);
    MMemSet(base, 0, LutListRTBuffSize(weakCount, binCount));
    auto* list = reinterpret_cast<LutListRT*>(base);
    *list = LutListRT{windowWidth, windowHeight, weakCount, binCount, nullptr};
    list->weaks = reinterpret_cast<WeakLUT**>(base + align8(sizeof(LutListRT)));
    MByte* at = base + align8(sizeof(LutListRT)) + align8(sizeof(WeakLUT*) * static_cast<std::size_t>(weakCount));
    for (MInt32 j = 0; j < weakCount; ++j) {
        auto* weak = reinterpret_cast<WeakLUT*>(at);
        weak->feature = reinterpret_cast<HaarFeature*>(at + align8(sizeof(WeakLUT)));
        weak->lut = reinterpret_cast<MInt16*>(at + align8(sizeof(WeakLUT)) + align8(sizeof(HaarFeature)));
        list->weaks[j] = weak;
        at += weakStride(static_cast<std::size_t>(binCount));
    }
    return list;
}

MVoid fillWeakLUT(WeakLUT* weak, const MUInt8 descriptor[5], MFloat min, MFloat max, const MUInt8* bins,
                  MInt32 binCount) {
    HaarFeature* f = weak->feature;
    configHaarFeatureBlocks(f, descriptor[0]);
    f->x = descriptor[1];
    f->y = descriptor[2];
    f->width = descriptor[3];
    f->height = descriptor[4];
    weak->lo = shape_fx::truncToI32(65536.0f * min);
    weak->hi = shape_fx::truncToI32(65536.0f * max);
    // An empty range saturates the scale; the bin is kept inside the table either way.
    weak->scale = shape_fx::truncToI32(32768.0f / (max - min));
    for (MInt32 b = 0; b < binCount; ++b)
        weak->lut[b] = static_cast<MInt16>(static_cast<MUInt16>(bins[2 * b] | (bins[2 * b + 1] << 8)));
}

namespace {

// The hot path lives in internal functions: the library is built position-independent, and the
// compiler does not inline exported functions into each other there.

MInt32 featureValue(const ImageInt* sums, const HaarFeature* f, MInt32 x, MInt32 y) {
    // Blocks share their corners, so each type reads every grid corner once (six, eight or nine
    // look-ups) and weighs it by how many blocks touch it. Modulo 2^32 like the integral itself;
    // the value of any feature inside the patch fits 32 bits.
    const MInt32 x0 = x + f->x, y0 = y + f->y;
    const MInt32 x1 = x0 + f->width, y1 = y0 + f->height;
    const MInt32* top = sums->rows[y0];
    const MInt32* bottom = sums->rows[y1];
    const auto at = [](const MInt32* row, MInt32 c) { return static_cast<MUInt32>(row[c]); };
    // Sum of the columns left of c between the top and bottom rows.
    const auto column = [&](MInt32 c) { return at(bottom, c) - at(top, c); };
    switch (f->type) {
    case 1: {  // left − right
        const MInt32 xm = x0 + (f->width >> 1);
        return shape_fx::wrap32(2 * column(xm) - column(x0) - column(x1));
    }
    case 2: {  // top − bottom
        const MInt32* mid = sums->rows[y0 + (f->height >> 1)];
        const auto row = [&](const MInt32* r) { return at(r, x1) - at(r, x0); };
        return shape_fx::wrap32(2 * row(mid) - row(top) - row(bottom));
    }
    case 3: {  // outer thirds − middle third
        const MInt32 xa = x0 + ((f->width * 1365) >> 12);
        const MInt32 xb = x0 + ((f->width * 1365) >> 11);
        return shape_fx::wrap32(column(x1) - column(x0) + 2 * column(xa) - 2 * column(xb));
    }
    case 4: {  // top-left + bottom-right − top-right − bottom-left
        const MInt32 xm = x0 + (f->width >> 1);
        const MInt32* mid = sums->rows[y0 + (f->height >> 1)];
        const MUInt32 corners = at(top, x0) + at(top, x1) + at(bottom, x0) + at(bottom, x1);
        const MUInt32 edges = at(top, xm) + at(mid, x0) + at(mid, x1) + at(bottom, xm);
        return shape_fx::wrap32(corners - 2 * edges + 4 * at(mid, xm));
    }
    default:
        return 0;
    }
}

MInt32 weakScore(const WeakLUT* weak, MInt32 binCount, const ImageInt* sums, MInt32 norm, MInt32 x, MInt32 y) {
    // Wide product: a full-window feature (up to 65280 on a 16x16 window) times the norm of a
    // low-contrast window (easily 10^6 and more) does not fit 32 bits.
    const MInt64 v = static_cast<MInt64>(featureValue(sums, weak->feature, x, y)) * norm;
    if (v >= weak->hi) return weak->lut[binCount - 1];
    if (v <= weak->lo) return weak->lut[0];
    // lo < v < hi, so (v − lo)·scale < 2^32·2^31: no overflow in 64 bits. The product can still
    // reach 2^31 just below hi, where lo and hi were truncated separately (a real range such as
    // 0.69952387..1.69952393 does), and 32-bit arithmetic would wrap it to bin −32; a scale that
    // does not match the range (saturated, negative) or a table shorter than 32 bins can point
    // past the table as well. Such bins go to the table's ends.
    const MInt64 bin = ((v - weak->lo) * weak->scale) >> 26;
    return weak->lut[std::clamp<MInt64>(bin, 0, binCount - 1)];
}

MFloat inverseDeviation(const ImageInt* sums, const ImageInt* squares, MInt32 x, MInt32 y, MInt32 width,
                        MInt32 height, MFloat inverseArea) {
    const auto s = static_cast<MInt32>(IntegralWindow(sums, x, y, width, height));
    const MUInt32 q = IntegralWindow(squares, x, y, width, height);
    const MFloat mean = static_cast<MFloat>(s) * inverseArea;
    const MFloat variance = static_cast<MFloat>(q) * inverseArea - mean * mean;
    // Rounding, or a caller's 1/area slightly too large, can take a flat window's variance below
    // zero: that window counts as flat.
    if (!(variance > 0.0f)) return 0.0f;
    return FastSqrtInver(variance);
}

}  // namespace

MInt32 HaarFeatureExtractor(const ImageInt* sums, const HaarFeature* feature, MInt32 x, MInt32 y) {
    return featureValue(sums, feature, x, y);
}

MInt32 weakLUTRT(const WeakLUT* weak, MInt32 binCount, const ImageInt* sums, MInt32 norm, MInt32 x, MInt32 y,
                 MFloat) {
    return weakScore(weak, binCount, sums, norm, x, y);
}

MFloat InvDev_II_II2_puzzle(const ImageInt* sums, const ImageInt* squares, MInt32 x, MInt32 y, MInt32 width,
                            MInt32 height, MFloat inverseArea) {
    return inverseDeviation(sums, squares, x, y, width, height, inverseArea);
}

MFloat InvDev_II_II2(const ImageInt* sums, const ImageInt* squares, MInt32 x, MInt32 y, MInt32 width, MInt32 height) {
    return inverseDeviation(sums, squares, x, y, width, height, InvFloat(static_cast<MFloat>(width * height)));
}

namespace {

MInt32 listScore(const LutListRT* list, const ImageInt* sums, const ImageInt* squares, MInt32 x, MInt32 y,
                 MInt32 width, MInt32 height, MFloat inverseArea) {
    const MInt32 norm =
        shape_fx::truncToI32(inverseDeviation(sums, squares, x, y, width, height, inverseArea) * 65536.0f);
    MInt32 score = 0;
    for (MInt32 j = 0; j < list->weakCount; ++j)
        score = shape_fx::wrap32(static_cast<MInt64>(score) + weakScore(list->weaks[j], list->binCount, sums, norm, x, y));
    return score;
}

}  // namespace

MInt32 RunLutListRT_puzzle(const LutListRT* list, const ImageInt* sums, const ImageInt* squares, MInt32 x, MInt32 y,
                           MInt32 width, MInt32 height, MFloat inverseArea) {
    return listScore(list, sums, squares, x, y, width, height, inverseArea);
}

MInt32 RunLutListRT(const LutListRT* list, const ImageInt* sums, const ImageInt* squares, MInt32 x, MInt32 y,
                    MInt32 width, MInt32 height) {
    return listScore(list, sums, squares, x, y, width, height, InvFloat(static_cast<MFloat>(width * height)));
}
