// Lip colour kept off the teeth. The lip mask follows the six lip points and the eight inner lip
// points; on a wide smile the points' inner line often sits a little below the upper lip's real
// edge, and the mask then lies on the upper teeth. On a mouth the points say is open, the lip
// layers draw through a copy of the mask with the teeth that the whitening engine's tooth mask
// finds in the image taken out.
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
    PoolPtr<MByte> teeth(e->mem, static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    if (!teeth) return AFM_ERR_MEMORY;
    const std::array<MPOINT, 4> outer = {e->lip[0], e->lip[1], e->lip[2], e->lip[3]};
    const MRESULT found = retouch::ToothWeights(e->mem, src, e->faceBox, mouthSide(e), outer, lip.rect, teeth.get(), w);
    if (found == kIkErrMemory) return AFM_ERR_MEMORY;
    if (found != kIkOk) return AFM_OK;  // no skin or no mouth found: nothing is known to be teeth

    // The tooth mask is found on the face reduced and grown by one of its samples, so it reaches
    // a little past the teeth onto the lips. Inside it each pixel's colour decides: the colour
    // ratio 256 G / R, high on teeth and low on lips, against the midpoint between the lips'
    // mean ratio (lip pixels outside the mask) and the teeth's (pixels of the mask above the
    // lips' mean), with a soft step of a quarter of their distance either side.
    PoolPtr<MInt32> ratio(e->mem, teeth.size());
    if (!ratio) return AFM_ERR_MEMORY;
    MInt64 lipSum = 0, lipCount = 0;
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
            const MUInt32 rgb = afmYUV2RGB(afmImgGetPixel(img, lip.rect.left + x, lip.rect.top + y));
            const MInt32 R = static_cast<MInt32>((rgb >> 16) & 255), G = static_cast<MInt32>((rgb >> 8) & 255);
            ratio[i] = G >= R ? 255 : 256 * G / R;
            if (teeth[i] == 0 && lip.data[static_cast<std::ptrdiff_t>(y) * lip.pitch + x] >= 128) lipSum += ratio[i], ++lipCount;
        }
    if (lipCount == 0) return AFM_OK;
    const MInt64 lipMean = lipSum / lipCount;
    MInt64 toothSum = 0, toothCount = 0;
    for (std::size_t i = 0; i < teeth.size(); ++i)
        if (teeth[i] != 0 && ratio[i] > lipMean) toothSum += ratio[i], ++toothCount;
    if (toothCount == 0) return AFM_OK;
    const MInt64 toothMean = toothSum / toothCount;
    const MInt64 mid = (lipMean + toothMean) / 2, step = std::max<MInt64>(1, (toothMean - lipMean) / 4);

    const MRESULT rc = afmAreaMaskCreate(e->mem, copy, &lip.rect);
    if (rc != AFM_OK || copy->data == nullptr) return rc != AFM_OK ? rc : AFM_ERR_MEMORY;
    for (MInt32 y = 0; y < h; ++y) {
        const MByte* from = lip.data + static_cast<std::ptrdiff_t>(y) * lip.pitch;
        MByte* to = copy->data + static_cast<std::ptrdiff_t>(y) * copy->pitch;
        for (MInt32 x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
            MInt64 keep = 256;
            if (teeth[i] != 0) keep = std::clamp<MInt64>((mid + step - ratio[i]) * 128 / step, 0, 256);
            to[x] = static_cast<MByte>(from[x] * keep / 256);
        }
    }
    *use = copy;
    return AFM_OK;
}
