// Lip colour kept off the teeth. The lip mask follows the six lip points and the eight inner lip
// points; on a wide smile the points' inner line often sits a little below the upper lip's real
// edge, and the mask then lies on the upper teeth. On a mouth the points say is open, the lip
// layers draw through a copy of the mask with the teeth that the whitening engine's tooth mask
// finds in the image taken out; where that mask finds none, the teeth the opening itself shows,
// followed by their colour.
#include "makeup/afm_internal.h"

#include "imagekit/types.h"
#include "retouch/teeth.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace {

// The toolkit's code of a makeup image whose layout the tooth mask reads; 0 for the others.
MUInt32 toolkitFormat(MUInt32 interior) {
    switch (interior) {
        case 0x21200013: return kFmtYUYV;
        default: return 0;
    }
}

// Orientation code of the face for the mouth search: the side of the face the mouth lies on,
// seen from the eyes (below 1, above 4, right 2, left 3).
MInt32 mouthSide(const AFM_EngineState* e) {
    const MInt64 ex = MInt64{e->eyeLeft[0].x} + e->eyeLeft[2].x + e->eyeRight[0].x + e->eyeRight[2].x;
    const MInt64 ey = MInt64{e->eyeLeft[0].y} + e->eyeLeft[2].y + e->eyeRight[0].y + e->eyeRight[2].y;
    const MInt64 dx = 2 * (MInt64{e->lip[0].x} + e->lip[2].x) - ex, dy = 2 * (MInt64{e->lip[0].y} + e->lip[2].y) - ey;
    if (std::llabs(dy) >= std::llabs(dx)) return dy >= 0 ? 1 : 4;
    return dx > 0 ? 2 : 3;
}

MInt64 gapOf(MPOINT a, MPOINT b) {
    const MInt64 dx = a.x - b.x, dy = a.y - b.y;
    return afmLSQRT(static_cast<MUInt32>(std::min<MInt64>(dx * dx + dy * dy, 0xFFFFFFFF)));
}

// Whether (x, y) lies inside the polygon of n points.
bool insidePolygon(const MPOINT* q, int n, double x, double y) {
    bool in = false;
    for (int i = 0, j = n - 1; i < n; j = i++) {
        const double xi = q[i].x, yi = q[i].y, xj = q[j].x, yj = q[j].y;
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
    }
    return in;
}

// Teeth told by their colour where the tooth mask found none (on small faces and in photos
// without colour it often finds none): the bright half of the mouth opening the points draw
// gives the teeth's colour ratio and luma, the redder (then darker) half of the lip mask's strong
// pixels outside it the lips'. Each pixel scores 0..256 from a quarter to three quarters of the
// way from the lips' colour to the teeth's (in ratio and in luma, the lower of the two; in luma
// alone when the two share their ratio). Inside the outer lip quadrilateral, the pixels scoring
// kFloodAt or more that join the opening's own teeth are teeth (`tooth` 256) from kFullAt up and
// partly below (an edge, or a lip's light rim). *found false when the opening shows nothing
// brighter than the lips. AFM_OK or AFM_ERR_MEMORY.
constexpr MInt32 kFloodAt = 32;
constexpr MInt32 kFullAt = 96;
constexpr MInt32 weightOf(MInt32 score) { return score >= kFullAt ? 256 : (score - kFloodAt) * 256 / (kFullAt - kFloodAt); }

MRESULT openingTeeth(const AFM_EngineState* e, const AFM_AREAMASK& lip, MInt32 w, MInt32 h, const PoolPtr<MInt32>& ratio,
                     const PoolPtr<MInt32>& luma, PoolPtr<MInt32>& tooth, bool* found) {
    *found = false;
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    const MPOINT quad[4] = {e->lip[0], e->lip[1], e->lip[2], e->lip[3]};
    // 1 inside the quadrilateral, 2 inside the opening; 4 marks a pixel the flood reached.
    PoolPtr<MByte> where = PoolPtr<MByte>::zeroed(e->mem, n);
    PoolPtr<MInt32> values(e->mem, n);  // the opening's lumas, then the lips' keys
    PoolPtr<std::size_t> stack(e->mem, n);  // a pixel is pushed once at most
    if (!where || !values || !stack) return AFM_ERR_MEMORY;
    MInt32* const v0 = values.get();
    std::size_t count = 0;
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
            const double X = lip.rect.left + x, Y = lip.rect.top + y;
            if (insidePolygon(e->mouthOpening, 8, X, Y)) where[i] = 2, v0[count++] = luma[i];
            else if (insidePolygon(quad, 4, X, Y)) where[i] = 1;
        }
    if (count < 4) return AFM_OK;
    std::nth_element(v0, v0 + count / 2, v0 + count);
    const MInt32 medianLuma = v0[count / 2];
    // The lips: the redder half of the lip mask's strong pixels outside the opening, the darker
    // among equally red ones (the other half may be the very teeth a low inner line leaves under
    // the mask).
    const auto lipWeight = [&](std::size_t i) {
        return lip.data[static_cast<std::ptrdiff_t>(i / static_cast<std::size_t>(w)) * lip.pitch +
                        static_cast<std::ptrdiff_t>(i % static_cast<std::size_t>(w))];
    };
    const auto lipKey = [&](std::size_t i) { return ratio[i] * 256 + luma[i]; };
    count = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (where[i] == 1 && lipWeight(i) >= 128) v0[count++] = lipKey(i);
    if (count < 8) return AFM_OK;
    std::nth_element(v0, v0 + count / 2, v0 + count);
    const MInt32 medianKey = v0[count / 2];
    MInt64 tR = 0, tY = 0, tN = 0, lR = 0, lY = 0, lN = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (where[i] == 2 && luma[i] >= medianLuma) tR += ratio[i], tY += luma[i], ++tN;
        if (where[i] == 1 && lipWeight(i) >= 128 && lipKey(i) <= medianKey) lR += ratio[i], lY += luma[i], ++lN;
    }
    if (tN < 4 || lN < 4) return AFM_OK;
    tR /= tN, tY /= tN, lR /= lN, lY /= lN;
    // A photo without colour (or lips the teeth's hue) leaves the luma alone to tell them apart.
    const bool byRatio = tR - lR >= 16;
    if (tY - lY < 16 || (!byRatio && tY - lY < 32)) return AFM_OK;
    const MInt64 midR = (tR + lR) / 2, stepR = std::max<MInt64>(1, (tR - lR) / 4);
    const MInt64 midY = (tY + lY) / 2, stepY = std::max<MInt64>(1, (tY - lY) / 4);
    const auto score = [&](std::size_t i) {
        const MInt64 r = byRatio ? std::clamp<MInt64>((ratio[i] - midR + stepR) * 128 / stepR, 0, 256) : 256;
        const MInt64 y = std::clamp<MInt64>((luma[i] - midY + stepY) * 128 / stepY, 0, 256);
        return static_cast<MInt32>(std::min(r, y));
    };
    // From the opening's teeth through the quadrilateral's tooth-coloured pixels.
    std::size_t depth = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (where[i] == 2 && score(i) >= kFloodAt) tooth[i] = weightOf(score(i)), where[i] |= 4, stack[depth++] = i;
    while (depth > 0) {
        const std::size_t i = stack[--depth];
        const MInt32 x = static_cast<MInt32>(i % static_cast<std::size_t>(w)), y = static_cast<MInt32>(i / static_cast<std::size_t>(w));
        const std::size_t nb[4] = {x > 0 ? i - 1 : n, x + 1 < w ? i + 1 : n, y > 0 ? i - static_cast<std::size_t>(w) : n,
                                   y + 1 < h ? i + static_cast<std::size_t>(w) : n};
        for (const std::size_t j : nb) {
            if (j >= n || where[j] == 0 || (where[j] & 4) != 0) continue;
            if (score(j) < kFloodAt) continue;
            where[j] |= 4;  // reached
            tooth[j] = weightOf(score(j));
            stack[depth++] = j;
        }
    }
    *found = true;
    return AFM_OK;
}

}  // namespace

bool afmMouthOpen(const AFM_EngineState* e) {
    // The three pairs across the opening: upper inner points 88, 89, 90 and lower 94, 93, 92.
    const MPOINT* q = e->mouthOpening;
    const MInt64 gaps = gapOf(q[1], q[7]) + gapOf(q[2], q[6]) + gapOf(q[3], q[5]);
    const MInt64 width = gapOf(e->lip[0], e->lip[2]);
    // Open: the mean gap is a pixel or more and a 25th of the mouth's width or more.
    return gaps >= 3 && 25 * gaps >= 3 * width;
}

MRESULT afmLipMaskOffTeeth(AFM_EngineState* e, const AFM_OFFSCREEN* img, AFM_AREAMASK* copy, const AFM_AREAMASK** use) {
    *copy = {};
    *use = &e->lipMask;
    const AFM_AREAMASK& lip = e->lipMask;
    if (lip.data == nullptr || !afmMouthOpen(e)) return AFM_OK;
    const MUInt32 format = toolkitFormat(img->u32PixelArrayFormat);
    if (format == 0) return AFM_OK;
    const MInt32 w = lip.rect.right - lip.rect.left, h = lip.rect.bottom - lip.rect.top;
    if (w < 1 || h < 1) return AFM_OK;

    InteriorImage src;
    src.width = img->i32Width;
    src.height = img->i32Height;
    src.format = format;
    src.pitch[0] = img->pi32Pitch[0];
    src.data = img->ppu8Plane[0];
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    PoolPtr<MByte> teeth(e->mem, n);
    if (!teeth) return AFM_ERR_MEMORY;
    const std::array<MPOINT, 4> outer = {e->lip[0], e->lip[1], e->lip[2], e->lip[3]};
    const MRESULT found = retouch::ToothWeights(e->mem, src, e->faceBox, mouthSide(e), outer, lip.rect, teeth.get(), w);
    if (found == kIkErrMemory) return AFM_ERR_MEMORY;
    if (found != kIkOk) std::fill(teeth.get(), teeth.get() + n, MByte{0});  // no skin colour: no tooth mask

    // Each pixel's colour ratio 256 G / R (high on teeth, low on lips) and luma.
    PoolPtr<MInt32> ratio(e->mem, n), luma(e->mem, n), tooth = PoolPtr<MInt32>::zeroed(e->mem, n);
    if (!ratio || !luma || !tooth) return AFM_ERR_MEMORY;
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
            const MUInt32 yuv = afmImgGetPixel(img, lip.rect.left + x, lip.rect.top + y);
            const MUInt32 rgb = afmYUV2RGB(yuv);
            const MInt32 R = static_cast<MInt32>((rgb >> 16) & 255), G = static_cast<MInt32>((rgb >> 8) & 255);
            ratio[i] = G >= R ? 255 : 256 * G / R;
            luma[i] = static_cast<MInt32>((yuv >> 16) & 255);
        }
    const auto lipAt = [&](std::size_t i) {
        return lip.data[static_cast<std::ptrdiff_t>(i / static_cast<std::size_t>(w)) * lip.pitch + static_cast<std::ptrdiff_t>(i % static_cast<std::size_t>(w))];
    };
    bool any = false;
    for (std::size_t i = 0; i < n && !any; ++i) any = teeth[i] != 0;
    if (any) {
        // The tooth mask is found on the face reduced and grown by one of its samples, so it
        // reaches a little past the teeth onto the lips. Inside it each pixel's colour decides:
        // its ratio against the midpoint between the lips' mean ratio (lip pixels outside the
        // mask) and the teeth's (pixels of the mask above the lips' mean), with a soft step of a
        // quarter of their distance either side.
        MInt64 lipSum = 0, lipCount = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (teeth[i] == 0 && lipAt(i) >= 128) lipSum += ratio[i], ++lipCount;
        if (lipCount == 0) return AFM_OK;
        const MInt64 lipMean = lipSum / lipCount;
        MInt64 toothSum = 0, toothCount = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (teeth[i] != 0 && ratio[i] > lipMean) toothSum += ratio[i], ++toothCount;
        if (toothCount == 0) return AFM_OK;
        const MInt64 toothMean = toothSum / toothCount;
        const MInt64 mid = (lipMean + toothMean) / 2, step = std::max<MInt64>(1, (toothMean - lipMean) / 4);
        for (std::size_t i = 0; i < n; ++i)
            if (teeth[i] != 0) tooth[i] = static_cast<MInt32>(std::clamp<MInt64>((ratio[i] - mid + step) * 128 / step, 0, 256));
    } else {
        bool shown = false;
        const MRESULT rc = openingTeeth(e, lip, w, h, ratio, luma, tooth, &shown);
        if (rc != AFM_OK || !shown) return rc;
    }

    const MRESULT rc = afmAreaMaskCreate(e->mem, copy, &lip.rect);
    if (rc != AFM_OK || copy->data == nullptr) return rc != AFM_OK ? rc : AFM_ERR_MEMORY;
    for (MInt32 y = 0; y < h; ++y) {
        const MByte* from = lip.data + static_cast<std::ptrdiff_t>(y) * lip.pitch;
        MByte* to = copy->data + static_cast<std::ptrdiff_t>(y) * copy->pitch;
        const MInt32* t = tooth.get() + static_cast<std::ptrdiff_t>(y) * w;
        for (MInt32 x = 0; x < w; ++x) to[x] = static_cast<MByte>(from[x] * (256 - t[x]) / 256);
    }
    *use = copy;
    return AFM_OK;
}
