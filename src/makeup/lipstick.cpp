// Lips: an optional lip line along the outline, a gloss highlight on the brightest spots of the
// lips, smoothing of the lip texture and the lipstick colour, all through the lip masks.
#include "makeup/afm.h"
#include "makeup/afm_internal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

const AFM_VERSION g_lipstick_version = {1, 2, 0, 17, "Lip Stick - 1.2.0.17", "12/07/2010", ""};

namespace {

// Packed colour laid over the gloss spots; its only use below is at full weight 256.
constexpr MUInt32 kGlossColor = 0xF1E5FF;
constexpr MInt32 kBlendGloss = 0;     // flag mode of the gloss
constexpr MInt32 kBlendLipstick = 5;  // flag mode of the lipstick

// A stack of pixel positions with a fixed capacity (the frame's size), from the engine's memory.
struct PixelStack {
    PoolPtr<MInt32> xy;
    std::size_t size = 0, cap = 0;
    PixelStack(MHandle mem, std::size_t n) : xy(mem, 2 * n), cap(n) {}
    bool ok() const { return static_cast<bool>(xy); }
    // A push at capacity is dropped without notice, so the flood loops below keep the size under
    // the frame's pixel count themselves.
    void push(MInt32 x, MInt32 y) {
        if (size >= cap) return;
        xy.get()[2 * size] = x, xy.get()[2 * size + 1] = y;
        ++size;
    }
    void pop(MInt32& x, MInt32& y) {
        --size;
        x = xy.get()[2 * size], y = xy.get()[2 * size + 1];
    }
};

}  // namespace

// The gloss weights inside the lip mask's rectangle: the brightest lip pixels of the central
// quadrilateral, grown towards equal or brighter neighbours, smoothed, small spots dropped.
MRESULT afmLipGlossMask(MHandle mem, const AFM_OFFSCREEN* img, const AFM_AREAMASK* lip, const MPOINT* A, MInt32 gloss,
                  AFM_AREAMASK* G) {
    // G takes the lip mask's rectangle. An empty rectangle gives AFM_OK with G holding no data,
    // and the function returns at once.
    MRESULT rc = afmAreaMaskCreate(mem, G, &lip->rect);
    if (rc != AFM_OK || G->data == nullptr) return rc;
    afmAreaMaskSet(G, 0);
    // G starts as the lip mask, and the four trims along the sides of A then cut it down to the
    // part the gloss may cover.
    afmAreaMaskCpy(lip, G);
    afmTrimMaskBy2Pt(G, A[0], A[1], nullptr, 0);
    afmTrimMaskBy2Pt(G, A[1], A[2], nullptr, 0);
    afmTrimMaskBy2Pt(G, A[3], A[0], nullptr, 0);
    afmTrimMaskBy2Pt(G, A[2], A[3], nullptr, 0);
    const MRECT& r = G->rect;
    const MInt32 w = r.right - r.left, h = r.bottom - r.top, W4 = afmAlign4(w);
    const std::size_t n = static_cast<std::size_t>(W4) * static_cast<std::size_t>(h);
    PoolPtr<MByte> Lp(mem, n), Bp(mem, n);
    if (!Lp || !Bp) return AFM_ERR_MEMORY;
    MByte* L = Lp.get();
    MByte* B = Bp.get();
    std::memset(L, 0, n);
    std::memset(B, 0, n);
    std::array<MInt64, 256> hist{};
    MInt64 N = 0;
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x) {
            const MInt32 X = r.left + x, Y = r.top + y;
            // Only pixels at full weight 255 that lie inside the image count. All others stay 0 in
            // L and B.
            if (G->data[static_cast<std::ptrdiff_t>(y) * G->pitch + x] != 255 || X < 0 || Y < 0 || X >= img->i32Width ||
                Y >= img->i32Height)
                continue;
            // Brightness is bits 16..23 of the pixel, the same byte afmLipMaskOffTeeth reads as
            // luma.
            const MByte v = static_cast<MByte>((afmImgGetPixel(img, X, Y) >> 16) & 0xFF);
            L[static_cast<std::ptrdiff_t>(y) * W4 + x] = B[static_cast<std::ptrdiff_t>(y) * W4 + x] = v;
            if (v != 0) ++hist[v], ++N;
        }
    // Threshold: the brightest (gloss / 800) of the lip pixels stay.
    const MInt64 want = MInt64{gloss} * 256 / 100 * N;
    MInt32 T = -1;
    MInt64 sum = 0;
    // The walk goes down from 255 until the pixels at or above a level make up the share. With
    // gloss 50 and N 8000, want is 128 * 8000 = 1,024,000, and the walk stops once sum reaches
    // 500, a 16th of the pixels. T stays -1 only for gloss above 800, and then nothing is cleared.
    for (MInt32 level = 255; level >= 0; --level) {
        sum += hist[static_cast<std::size_t>(level)];
        if (sum * 2048 >= want) {
            T = level;
            break;
        }
    }
    // Level T itself is cleared, so the seeds are strictly brighter than T. They may be fewer than
    // the share when many pixels tie at T.
    for (std::size_t i = 0; i < n; ++i)
        if (B[i] <= T) B[i] = 0;

    const std::size_t frame = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    PixelStack stack(mem, frame);
    if (!stack.ok()) return AFM_ERR_MEMORY;
    auto at = [&](MByte* p, MInt32 x, MInt32 y) -> MByte& { return p[static_cast<std::ptrdiff_t>(y) * W4 + x]; };
    // Grow every spot towards equal or brighter lip pixels.
    for (MInt32 y0 = 0; y0 < h; ++y0)
        for (MInt32 x0 = 0; x0 < w; ++x0) {
            if (at(B, x0, y0) == 0) continue;
            stack.size = 0;
            stack.push(x0, y0);
            // Growing a spot stops when the stack nears the frame size, before any push could be
            // dropped.
            while (stack.size > 0 && stack.size + 3 < frame) {
                MInt32 x, y;
                stack.pop(x, y);
                const MInt32 lp = at(L, x, y);
                const MPOINT nb[4] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
                for (const MPOINT q : nb) {
                    if (q.x < 0 || q.y < 0 || q.x >= w || q.y >= h) continue;
                    // Growth climbs only to neighbours at least as bright as the popped pixel and
                    // not yet in B. Every seed is above T, so each reached pixel is nonzero in L,
                    // and growth stays on the counted lip pixels.
                    if (at(L, q.x, q.y) >= lp && at(B, q.x, q.y) == 0) {
                        at(B, q.x, q.y) = at(L, q.x, q.y);
                        stack.push(q.x, q.y);
                    }
                }
            }
        }
    // Smooths B in place, read and written as one 8-bit plane of stride W4 (format 0x10). The
    // labelling below runs on the smoothed values.
    rc = afmSmoothBlock(mem, B, W4, 0x10, B, W4, 0x10, w, h, 2);  // one 8-bit plane
    if (rc != AFM_OK) return rc;

    // Drop spots of N / 128 + 4 pixels or fewer. Labels are 32-bit, so any number of spots is kept.
    PoolPtr<MInt32> labels(mem, frame);
    if (!labels) return AFM_ERR_MEMORY;
    std::fill(labels.get(), labels.get() + frame, 0);
    auto lab = [&](MInt32 x, MInt32 y) -> MInt32& { return labels.get()[static_cast<std::ptrdiff_t>(y) * w + x]; };
    // With N 8000, smallest is 8000 / 128 + 4 = 66, so spots of 66 pixels or fewer are cleared.
    const MInt64 smallest = N / 128 + 4;
    MInt32 label = 1;
    for (MInt32 y0 = 0; y0 < h; ++y0)
        for (MInt32 x0 = 0; x0 < w; ++x0) {
            if (at(B, x0, y0) == 0 || lab(x0, y0) != 0) continue;
            MInt64 count = 0;
            MRECT box{x0, y0, x0, y0};
            stack.size = 0;
            stack.push(x0, y0);
            while (stack.size > 0) {
                MInt32 x, y;
                stack.pop(x, y);
                if (lab(x, y) != 0) continue;
                lab(x, y) = label, ++count;
                box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x), std::max(box.bottom, y)};
                const MPOINT nb[4] = {{x - 1, y}, {x, y - 1}, {x + 1, y}, {x, y + 1}};
                for (const MPOINT q : nb) {
                    if (q.x < 0 || q.y < 0 || q.x >= w || q.y >= h || stack.size + 4 >= frame) continue;
                    if (lab(q.x, q.y) == 0 && at(B, q.x, q.y) != 0) stack.push(q.x, q.y);
                }
            }
            // A kept spot keeps its label and the next spot gets a new one. A dropped spot's
            // number is reused, which changes nothing, because its pixels already read 0 in B when
            // a later spot clears its box.
            if (count > smallest) {
                ++label;
                continue;
            }
            for (MInt32 y = box.top; y <= box.bottom; ++y)
                for (MInt32 x = box.left; x <= box.right; ++x)
                    if (lab(x, y) == label) at(B, x, y) = 0;
        }
    // Copies the w useful bytes of each B row into G, replacing the trimmed lip mask with the
    // gloss weights.
    for (MInt32 y = 0; y < h; ++y) std::memcpy(G->data + static_cast<std::ptrdiff_t>(y) * G->pitch, B + static_cast<std::ptrdiff_t>(y) * W4, static_cast<std::size_t>(w));
    return AFM_OK;
}

namespace {

MRESULT lipStick(MHandle mem, AFM_OFFSCREEN* img, const AFM_AREAMASK* lip, const MPOINT* A, MUInt32 color, MInt32 lipstick,
                 MInt32 gloss, MInt32 smooth) {
    // With no gloss, smoothing or colour requested, the image is left as it is.
    if (lipstick < 1 && gloss < 1 && smooth < 1) return AFM_OK;
    if (lip->data == nullptr) return AFM_OK;
    if (gloss >= 1) {  // gloss below 1 keeps no spot: its mask would be empty
        AFM_AREAMASK G;
        const MRESULT rc = afmLipGlossMask(mem, img, lip, A, gloss, &G);
        if (rc == AFM_OK) afmImgColorByMask(img, &G, kGlossColor, 256, kBlendGloss);
        afmAreaMaskRelease(mem, &G);
        if (rc != AFM_OK) return rc;
    }
    // Smoothing over the part of the lips inside the photo (a mouth at the photo's edge keeps its
    // colour too).
    const MInt32 radius = (lip->rect.right - lip->rect.left) / 64;
    // radius is a 64th of the lip rectangle's width, so 128 pixels give 2. q maps the 0..100
    // setting to 0..256, so 50 gives 128.
    const MInt32 q = static_cast<MInt32>(MInt64{smooth} * 256 / 100);
    MRECT photo;
    afmRectSet(&photo, 0, 0, img->i32Width, img->i32Height);
    AFM_AREAMASK inside;
    // inside is a view on the lip mask's own data, clipped to the photo; nothing is copied or
    // released.
    afmAreaMaskTrim(&inside, lip, &photo);
    const MRESULT rc = afmImgSmoothByMask(mem, img, &inside, radius, q);
    if (rc != AFM_OK) return rc;
    afmImgColorByMask(img, lip, color, afmLipWeight(lipstick), kBlendLipstick);
    return AFM_OK;
}

}  // namespace

// Maps a 0..100 setting to a 0..256 weight in two straight pieces that meet at 50. Up to 50 it
// halves the value, so 50 gives 25. Above 50 it climbs to 256 at 100; 75 gives (19200 - 12800 +
// 625) / 50 = 140.
MInt32 afmLipWeight(MInt32 x) {
    if (x <= 50) return x * 50 / 100;
    return (256 * x - 12800 + ((100 - x) * 2500) / 100) / 50;
}

MRESULT AFM_SetLipStickIntensity(AFM_ENGINE e, MInt32 v) { return afmSetField(e, &AFM_EngineState::lipstickIntensity, v); }
MRESULT AFM_SetLipGlossIntensity(AFM_ENGINE e, MInt32 v) { return afmSetField(e, &AFM_EngineState::glossIntensity, v); }
MRESULT AFM_SetLipSmoothIntensity(AFM_ENGINE e, MInt32 v) { return afmSetField(e, &AFM_EngineState::lipSmoothIntensity, v); }
MRESULT AFM_SetLipLineIntensity(AFM_ENGINE e, MInt32 v) { return afmSetField(e, &AFM_EngineState::lipLineIntensity, v); }
MRESULT AFM_SetLipStickColor(AFM_ENGINE e, MUInt32 color) { return afmSetField(e, &AFM_EngineState::lipstickColor, color); }
MRESULT AFM_SetLipLineColor(AFM_ENGINE e, MUInt32 color) { return afmSetField(e, &AFM_EngineState::lipLineColor, color); }

const AFM_VERSION* AFM_GetLipStickVersion() { return &g_lipstick_version; }

MRESULT AFM_GetLipArea(AFM_ENGINE e, MRECT* area) {
    if (e == nullptr || area == nullptr) return AFM_ERR_ARGUMENT;
    if (e->lipFlag == 0) return AFM_ERR_NO_POINTS;
    const AFM_MODEL& m = e->lipModel.model;
    // Without a model image, the lip points are mapped from the built-in 120x100 frame with
    // g_pStandLipPts. A model image must bring exactly 6 key points.
    MInt32 w = 120, h = 100;
    const MPOINT* t = g_pStandLipPts;
    if (m.image.u32PixelArrayFormat != 0) {
        if (m.keyPoints.lPtNum != 6 || m.keyPoints.pPoints == nullptr) return AFM_ERR_POINT_COUNT;
        w = m.image.i32Width, h = m.image.i32Height, t = m.keyPoints.pPoints;
    }
    MRECT frame, upper, lower;
    afmRectSet(&frame, 0, 0, w, h);
    // The frame is deformed twice, by the upper triangle (points 0, 1, 2) and the lower one (0, 3,
    // 2), each mapped onto the engine's lip points. The area is the union of the two rectangles.
    const MPOINT s1[3] = {t[0], t[1], t[2]}, d1[3] = {e->lip[0], e->lip[1], e->lip[2]};
    const MPOINT s2[3] = {t[0], t[3], t[2]}, d2[3] = {e->lip[0], e->lip[3], e->lip[2]};
    MRESULT rc = afmDeformRectByThreePts(&upper, &frame, s1, d1);
    if (rc == AFM_OK) rc = afmDeformRectByThreePts(&lower, &frame, s2, d2);
    if (rc != AFM_OK) return rc;
    afmRectUnion(area, &upper, &lower);
    return AFM_OK;
}

MRESULT AFM_LipStick(AFM_ENGINE e, const AFM_OFFSCREEN* image) {
    if (e == nullptr || image == nullptr) return AFM_ERR_ARGUMENT;
    if (e->lipFlag == 0) return AFM_ERR_NO_POINTS;
    AFM_OFFSCREEN img;
    _TransToInteriorImgFmt(image, &img);
    // The lip line goes on first, so the lip layers below are drawn over it.
    if (e->lipLineIntensity >= 1) {
        const MRESULT rc = afmEnsureLipLineMask(e, &img);
        if (rc != AFM_OK) return rc;
        afmImgColorByMask(&img, &e->lipLineMask, e->lipLineColor, afmLipWeight(e->lipLineIntensity), kBlendMultiply);
    }
    if (e->lipstickIntensity < 1 && e->glossIntensity == 0 && e->lipSmoothIntensity < 1) return AFM_OK;
    MRESULT rc = afmEnsureLipMask(e, &img);
    if (rc != AFM_OK) return rc;
    AFM_AREAMASK offTeeth{};
    const AFM_AREAMASK* lip = nullptr;
    // lip ends up pointing either at the engine's own lip mask or at offTeeth, the copy with the
    // teeth taken out; offTeeth is released on every path after this.
    rc = afmLipMaskOffTeeth(e, &img, &offTeeth, &lip);
    if (rc == AFM_OK)
        rc = lipStick(e->mem, &img, lip, e->lip, e->lipstickColor, e->lipstickIntensity, e->glossIntensity,
                      e->lipSmoothIntensity);
    afmAreaMaskRelease(e->mem, &offTeeth);
    return rc;
}
