// Skin-tone brightening (ASTB_).
#include "retouch/astb.h"

#include "imagekit/integral.h"
#include "imagekit/memory.h"
#include "imagekit/seeds.h"
#include "imagekit/skin_mask.h"
#include "platform/pool_ptr.h"
#include "retouch/mask_strips.h"

#include <algorithm>

namespace {

// Handle state: the pool the handle came from, the brightening level (30 after ASTB_Init; 0 makes
// ASTB_SkinWhite leave the image as it is) and the flag handed to BuildWholeImageMask, set through
// ASTB_SetToneBrightModel.
struct ToneHandle {
    MHandle mem;
    MInt32 level;
    MInt32 skinMask;
};

// Cap on the mask cells handed to BuildWholeImageMask.
constexpr MInt32 kMaxMaskCells = 65536;
constexpr MInt64 kStripBound = 0x16FFFF;  // estimated bytes of a strip's luma block

}  // namespace

namespace retouch {

// Histograms the step-strided samples whose mask value is above 200, finds the level just below
// the brightest 10/256 of them and turns it into a strength: the brighter that level, the smaller
// the strength, at most 128. Returns kIkErrMemory when the histogram cannot be allocated.
MInt32 AutoWhiteLevel(MHandle mem, const MUInt8* luma, MInt32 step, MInt32 pitch, const MUInt8* mask,
                      MInt32 maskPitch, MInt32 width, MInt32 height) {
    // 32-bit bins: a large face cannot wrap a count.
    PoolPtr<MUInt32> hist = PoolPtr<MUInt32>::zeroed(mem, 256);
    if (!hist) return kIkErrMemory;
    MInt64 n = 0;
    for (MInt32 y = 0; y < height; ++y) {
        const MUInt8* l = luma + static_cast<std::ptrdiff_t>(y) * pitch;
        const MUInt8* m = mask + static_cast<std::ptrdiff_t>(y) * maskPitch;
        for (MInt32 x = 0; x < width; ++x) {
            if (m[x] > 200) {
                ++hist[l[static_cast<std::ptrdiff_t>(x) * step]];
                ++n;
            }
        }
    }
    // Walk down from white until more than 10/256 of the bright skin lies above.
    const MInt64 t = 10 * n / 256;
    MInt64 sum = 0;
    MInt32 i = 255;
    while (i >= 0 && sum <= t) sum += hist[static_cast<std::size_t>(i--)];
    // With no masked samples t is 0, the walk never passes it and runs down to -1, so an empty
    // mask gives 128; i of 0 lands here too.
    if (i < 1) return 128;
    if (i > 199) return 16;
    // i is one below the last bin added. For example, i 180 gives 20 x 256 / (180 - 126) = 94, i
    // 199 gives 256 / 45 = 5, and i 100 gives 419, which is capped to 128.
    return std::min(128, (200 - i) * 256 / (i - ((i * i) >> 8)));
}

namespace {

// Lifts the luma block of one strip under the mask. `lift` = a x level / 50, capped at 256.
MRESULT liftStrip(MHandle mem, ChunkBlock& yb, const MaskExpander& weights, MInt32 lift) {
    // Only the valid rows and columns are lifted; the weight row holds one of those rows and is at
    // least one byte.
    const MInt32 w = ValidWidth(yb), h = ValidHeight(yb);
    MUInt8* rows = ValidData(yb);
    PoolPtr<MUInt8> wrow(mem, static_cast<std::size_t>(std::max(w, 1)));
    if (!wrow) return kIkErrMemory;
    for (MInt32 r = 0; r < h; ++r) {
        MUInt8* y = rows + static_cast<std::ptrdiff_t>(r) * yb.pitch;
        // The expander works in image coordinates, so it gets the strip's absolute row and column
        // span.
        weights.row(yb.posY + r, yb.posX, yb.posX + w, wrow.get());
        for (MInt32 c = 0; c < w; ++c) {
            // The weight is scaled by lift / 256: weight 200 with lift 128 gives 100, and with
            // lift 256 the weight passes whole.
            const MInt32 wt = (wrow[c] * lift) >> 8;
            if (wt > 0 && y[c] != 0) y[c] = static_cast<MUInt8>(LiftLuma(y[c], wt));
        }
    }
    return 0;
}

// The same lift on one strip of the facade's packed Y0 U Y1 V image, where its luma lies: no
// plane to load and store back. A weight of 0 and a sample of 0 lift to themselves, so every
// sample takes the one expression.
void liftYuyvStrip(InteriorImage& img, const MRECT& px, const MaskExpander& weights, MInt32 lift, MUInt8* wrow) {
    const MInt32 w = px.right - px.left;
    if (w <= 0) return;
    for (MInt32 y = px.top; y < px.bottom; ++y) {
        // px is in pixels and each pixel takes two bytes with luma at the even one, so pixel c of
        // the strip is byte 2c from the strip's left edge.
        MUInt8* row = img.data + static_cast<std::ptrdiff_t>(y) * img.pitch[0] + 2 * static_cast<std::ptrdiff_t>(px.left);
        weights.row(y, px.left, px.right, wrow);
        for (MInt32 c = 0; c < w; ++c) row[2 * c] = static_cast<MUInt8>(LiftLuma(row[2 * c], (wrow[c] * lift) >> 8));
    }
}

MRESULT skinWhiteByMask(MHandle mem, const InteriorImage& src, InteriorImage& dst, MASK& mask, MInt32 level) {
    // Image pixels per mask cell along x, by integer division; the same factor scales both axes
    // below.
    const MInt32 f = src.width / mask.width;
    // The mask is smoothed in place before both the histogram and the weights read it.
    if (MRESULT r = SmoothMask(mem, &mask, &mask, 8, IkFlavour::Skin); r != 0) return r;
    MInt32 a = 0;
    {
        // The reduced copy lives only in this block and is freed before the strips are walked.
        ScopedImage small(mem);
        if (MRESULT r = ImgCreate(mem, &small.img, kFmtPacked3, src.width / f, src.height / f); r != 0) return r;
        // Shrinking by f makes each mask cell meet one pixel of the packed three-byte copy;
        // AutoWhiteLevel reads the first byte of each pixel (step 3), over the overlap of mask and
        // copy.
        ReduceImage(&src, &small.img, f, f, IkFlavour::Skin);
        a = AutoWhiteLevel(mem, small.img.data, 3, small.img.pitch[0], mask.data, mask.pitch,
                           std::min(mask.width, small.img.width), std::min(mask.height, small.img.height));
        if (a < 0) return a;
    }
    // For example, strength 94 at the default level 30 gives 94 x 30 / 50 = 56; anything above 256
    // is capped.
    const MInt32 lift = static_cast<MInt32>(std::min<MInt64>(256, MInt64{a} * level / 50));
    if (lift <= 0) return 0;
    const MaskExpander weights(mask, f);
    // A strip fits when its pixel extent plus 64 on each axis stays within kStripBound: f 4 and
    // 100 x 100 cells give 464 x 464 = 215296.
    const auto fits = [f](MInt32 cols, MInt32 rows) {
        return (MInt64{cols} * f + 64) * (MInt64{rows} * f + 64) <= kStripBound;
    };
    // The engine works in place (the caller's source is its destination).
    if (src.format == kFmtYUYV && dst.data == src.data && dst.pitch[0] == src.pitch[0]) {
        // One weight row of the full image width serves every strip, because the strips run one at
        // a time.
        PoolPtr<MUInt8> wrow(mem, static_cast<std::size_t>(std::max(src.width, 1)));
        if (!wrow) return kIkErrMemory;
        return WalkMaskStrips(mask, 0, fits, [&](const MaskStrip& s) {
            const MRECT px = StripPixels(s, f, src.format, src.width, src.height, mask.height, true, true);
            liftYuyvStrip(dst, px, weights, lift, wrow.get());
            return MRESULT{0};
        });
    }
    return WalkMaskStrips(mask, 0, fits, [&](const MaskStrip& s) {
        const MRECT px = StripPixels(s, f, src.format, src.width, src.height, mask.height, true, true);
        // Other layouts, and calls out of place, go through RunOnStripBlock, and the lift works on
        // level (0, 0) of the strip's pyramid.
        return RunOnStripBlock(mem, src, dst, px, 0, [&](ScopedPyramid& p) {
            return liftStrip(mem, p.gauss(0, 0), weights, lift);
        });
    });
}

}  // namespace
}  // namespace retouch

using namespace retouch;

MRESULT ASTB_Init(MHandle mem, ASTB_HANDLE* handle) { return InitHandle(mem, handle, ToneHandle{nullptr, 30, 0}); }

MInt32 ASTB_SetToneBrightLevel(ASTB_HANDLE handle, MInt32 level) {
    return SetField(handle, &ToneHandle::level, level, AKFW_ERR_SETTER);
}

MInt32 ASTB_SetToneBrightModel(ASTB_HANDLE handle, MInt32 model) {
    auto* h = static_cast<ToneHandle*>(handle);
    if (h == nullptr) return AKFW_ERR_SETTER;
    // Returns the earlier setting as 16 or 0. The new flag is set when the low byte of model is 16
    // or more, so 0x110 sets it and 0x0F clears it.
    const MInt32 previous = h->skinMask ? 16 : 0;
    h->skinMask = (model & 0xFF) >= 16 ? 1 : 0;
    return previous;
}

MRESULT ASTB_SkinWhite(ASTB_HANDLE handle, const AKFW_OFFSCREEN* src, const AKFW_FACEINFO* faces, AKFW_OFFSCREEN* dst) {
    if (src == nullptr || dst == nullptr || faces == nullptr) return AKFW_ERR_ARGUMENT;
    auto* h = static_cast<ToneHandle*>(handle);
    if (h == nullptr) return AKFW_ERR_NULL_HANDLE;
    // Only in-place calls are taken; a distinct dst descriptor is refused.
    if (src != dst) return AKFW_ERR_SIZE;
    InteriorImage in, out;
    if (MRESULT r = PrepareImages(SkinEngine::ToneBright, *src, *dst, in, out); r != 0) return r;
    // Width and height drop to even values (641 becomes 640), and the output takes the same size.
    in.width &= ~1;
    in.height &= ~1;
    out.width = in.width;
    out.height = in.height;
    const auto rects = FacesOf(faces);
    // Level 0, or no face, leaves the image untouched and succeeds.
    if (h->level == 0 || rects.empty()) return AKFW_OK;
    ScopedMask mask(h->mem);
    MInt32 s = 0;
    MRESULT r = BuildWholeImageMask(h->mem, in, rects, kMaxMaskCells, h->skinMask != 0, IkFlavour::Skin, mask, s);
    // With no seeds a mask may still have been built, and it is whitened. In that case the
    // no-seeds code, not the whitening's result, goes on to NoSeedsIsOk.
    if (r == 0 || r == kIkErrNoSeeds) {
        const MRESULT white = mask.m.data ? skinWhiteByMask(h->mem, in, out, mask.m, h->level) : 0;
        if (r == 0) r = white;
    }
    return NoSeedsIsOk(r);
}

MVoid ASTB_UnInit(ASTB_HANDLE handle) {
    auto* h = static_cast<ToneHandle*>(handle);
    // The handle is freed through the pool it keeps.
    if (h != nullptr) JMemFree(h->mem, h);
}
