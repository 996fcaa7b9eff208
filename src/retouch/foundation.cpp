// Foundation (AFD_).
#include "retouch/afd.h"

#include "imagekit/memory.h"
#include "imagekit/skin_mask.h"
#include "imagekit/yuv_convert.h"
#include "platform/pool_ptr.h"
#include "retouch/mask_strips.h"

#include <algorithm>
#include <functional>

namespace {

struct FoundationHandle {
    MHandle mem;
    MInt32 level;
    MUInt32 color;
    MInt32 skinMask;
};

constexpr MInt32 kMaxMaskCells = 0x40000;
constexpr MInt64 kStripBound = 0x2C0000;

}  // namespace

namespace retouch {
namespace {

// Estimated work bytes of a w x h block of the format.
MInt64 workBytes(MUInt32 format, MInt64 w, MInt64 h) {
    if (format < 0x20000000u) return (h + 128) * (3 * w + 384);
    if ((format >> 29) == 1) return 2 * (w + 128) * (h + 128);
    return 3 * (w + 128) * (h + 128) / 2;
}

struct Target {
    MInt32 y, u, v;
};

// The pulls' results for every sample value, one row of 256 per mask weight, each row worked out
// the first time a weight needs it: a photo's face meets a few hundred weights over millions of
// samples.
class PullRows {
public:
    // row(m)[v] is pull(m, v) for every sample value v.
    template <typename Pull>
    PullRows(MHandle mem, Pull pull) : rows_(mem, 256 * 256), filled_(PoolPtr<MUInt8>::zeroed(mem, 256)), pull_(pull) {}
    explicit operator bool() const { return rows_ && filled_; }
    const MUInt8* row(MInt32 m) {
        MUInt8* r = rows_.get() + 256 * m;
        if (filled_[m] == 0) {
            for (MInt32 v = 0; v < 256; ++v) r[v] = static_cast<MUInt8>(pull_(m, v));
            filled_[m] = 1;
        }
        return r;
    }

private:
    PoolPtr<MUInt8> rows_;
    PoolPtr<MUInt8> filled_;
    std::function<MInt32(MInt32, MInt32)> pull_;
};

// The luma pull of sample y under mask weight w (0..255).
MInt32 lumaPull(MInt32 w, MInt32 y, MInt32 level, MInt32 ty) {
    const MInt32 k = w * level / 256;
    if (k == 0 || y == 0) return y;
    return FoundationPull(y, ty, k * y / 256);
}

MRESULT pullLuma(MHandle mem, ChunkBlock& yb, const MaskExpander& weights, MInt32 level, MInt32 ty, PullRows& table) {
    const MInt32 w = ValidWidth(yb), h = ValidHeight(yb);
    PoolPtr<MUInt8> wrow(mem, static_cast<std::size_t>(std::max(w, 1)));
    if (!wrow) return kIkErrMemory;
    MUInt8* rows = ValidData(yb);
    for (MInt32 r = 0; r < h; ++r) {
        MUInt8* y = rows + static_cast<std::ptrdiff_t>(r) * yb.pitch;
        weights.row(yb.posY + r, yb.posX, yb.posX + w, wrow.get());
        for (MInt32 c = 0; c < w; ++c)
            if (wrow[c] != 0) y[c] = table.row(wrow[c])[y[c]];
    }
    return 0;
}

// Chroma weights are constant over a cell of cw x ch chroma samples.
void pullChroma(ChunkBlock& cb, const MASK& mask, MInt32 cw, MInt32 ch, MInt32 level, MInt32 t, PullRows& table) {
    const MInt32 w = ValidWidth(cb), h = ValidHeight(cb);
    MUInt8* rows = ValidData(cb);
    for (MInt32 r = 0; r < h; ++r) {
        const MInt32 my = std::min((cb.posY + r) / ch, mask.height - 1);
        const MUInt8* m = mask.data + static_cast<std::ptrdiff_t>(my) * mask.pitch;
        MUInt8* c = rows + static_cast<std::ptrdiff_t>(r) * cb.pitch;
        for (MInt32 x = 0; x < w;) {
            const MInt32 cell = (cb.posX + x) / cw;
            const MInt32 end = cell >= mask.width - 1 ? w : std::min(w, (cell + 1) * cw - cb.posX);
            const MInt32 mv = m[std::min(cell, mask.width - 1)];
            if (mv == 0) {
                x = end;
                continue;
            }
            const MUInt8* pulled = table.row(mv);
            for (; x < end; ++x) c[x] = pulled[c[x]];
        }
    }
}

// One strip of the facade's packed Y0 U Y1 V image pulled where it lies, row by row: the same
// samples under the same weights and pulls as pullLuma and pullChroma on the strip's planes, with
// no planes to load and store back. Every output sample depends on its own input sample only, so
// the order of the work does not matter. `wrow` holds the image's width.
void pullYuyvStrip(const InteriorImage& src, InteriorImage& dst, const MRECT& px, const MaskExpander& weights,
                   const MASK& mask, MInt32 cw, MInt32 ch, MUInt8* wrow, PullRows& luma, PullRows& u, PullRows& v) {
    const MInt32 w = px.right - px.left;
    if (w <= 0 || px.bottom <= px.top) return;
    const MInt32 firstChroma = px.left / 2, chroma = w / 2;
    for (MInt32 y = px.top; y < px.bottom; ++y) {
        const MUInt8* s = src.data + static_cast<std::ptrdiff_t>(y) * src.pitch[0] + 2 * static_cast<std::ptrdiff_t>(px.left);
        MUInt8* d = dst.data + static_cast<std::ptrdiff_t>(y) * dst.pitch[0] + 2 * static_cast<std::ptrdiff_t>(px.left);
        weights.row(y, px.left, px.right, wrow);
        for (MInt32 c = 0; c < w; ++c) {
            const MUInt8 in = s[2 * c];
            d[2 * c] = wrow[c] != 0 ? luma.row(wrow[c])[in] : in;
        }
        // Chroma weights are constant over a cell of cw samples; past the mask's last cell its
        // value holds.
        const MUInt8* m = mask.data + static_cast<std::ptrdiff_t>(std::min(y / ch, mask.height - 1)) * mask.pitch;
        MInt32 cell = firstChroma / cw, left = cw - firstChroma % cw;
        for (MInt32 k = 0; k < chroma;) {
            const MInt32 mv = m[std::min(cell, mask.width - 1)];
            const MInt32 end = cell >= mask.width - 1 ? chroma : std::min(chroma, k + left);
            if (mv == 0) {
                if (d != s)
                    for (; k < end; ++k) d[4 * k + 1] = s[4 * k + 1], d[4 * k + 3] = s[4 * k + 3];
            } else {
                const MUInt8* pu = u.row(mv);
                const MUInt8* pv = v.row(mv);
                for (; k < end; ++k) d[4 * k + 1] = pu[s[4 * k + 1]], d[4 * k + 3] = pv[s[4 * k + 3]];
            }
            k = end;
            ++cell;
            left = cw;
        }
    }
}

MRESULT skinWhiteByMask(MHandle mem, const InteriorImage& src, InteriorImage& dst, MASK& mask, MUInt32 color,
                        MInt32 level) {
    const MInt32 f = src.width / mask.width;
    if (MRESULT r = SmoothMask(mem, &mask, &mask, 10, IkFlavour::Foundation); r != 0) return r;
    const MUInt32 rgb = (color & 0xFF) << 16 | (color & 0xFF00) | (color >> 16 & 0xFF);
    MUInt32 yuv = 0;
    RGB2YUV(rgb, &yuv);
    const Target t{static_cast<MInt32>(yuv >> 16 & 0xFF), static_cast<MInt32>(yuv >> 8 & 0xFF),
                   static_cast<MInt32>(yuv & 0xFF)};
    // Chroma cell sizes by family: 4:2:0 halves both ways, the other YUV families the width.
    const MUInt32 cls = src.format >> 29;
    const MInt32 cw = cls == 0 ? f : std::max(1, f / 2), ch = cls == 2 ? std::max(1, f / 2) : f;
    const MaskExpander weights(mask, f);
    const auto fits = [&](MInt32 cols, MInt32 rows) {
        return workBytes(src.format, MInt64{cols} * f, MInt64{rows} * f) <= kStripBound;
    };
    PullRows lumaRows(mem, [&](MInt32 m, MInt32 y) { return lumaPull(m, y, level, t.y); });
    PullRows uRows(mem, [&](MInt32 m, MInt32 c) { return FoundationPull(c, t.u, level * m / 100); });
    PullRows vRows(mem, [&](MInt32 m, MInt32 c) { return FoundationPull(c, t.v, level * m / 100); });
    if (!lumaRows || !uRows || !vRows) return kIkErrMemory;
    if (src.format == kFmtYUYV && dst.format == kFmtYUYV) {
        PoolPtr<MUInt8> wrow(mem, static_cast<std::size_t>(std::max(src.width, 1)));
        if (!wrow) return kIkErrMemory;
        return WalkMaskStrips(mask, 0, fits, [&](const MaskStrip& s) {
            const MRECT px = StripPixels(s, f, src.format, src.width, src.height, mask.height, false, false);
            pullYuyvStrip(src, dst, px, weights, mask, cw, ch, wrow.get(), lumaRows, uRows, vRows);
            return MRESULT{0};
        });
    }
    return WalkMaskStrips(mask, 0, fits, [&](const MaskStrip& s) {
        const MRECT px = StripPixels(s, f, src.format, src.width, src.height, mask.height, false, false);
        return RunOnStripBlock(mem, src, dst, px, 1, [&](ScopedPyramid& p) {
            if (MRESULT r = pullLuma(mem, p.gauss(0, 0), weights, level, t.y, lumaRows); r != 0) return r;
            if (p.ipb.planes == 3) {
                pullChroma(p.gauss(1, 0), mask, cw, ch, level, t.u, uRows);
                pullChroma(p.gauss(2, 0), mask, cw, ch, level, t.v, vRows);
            }
            return MRESULT{0};
        });
    });
}

}  // namespace
}  // namespace retouch

using namespace retouch;

MRESULT AFD_Init(MHandle mem, AFD_FOUNDATION_HANDLE* handle) {
    return InitHandle(mem, handle, FoundationHandle{nullptr, 0, AFD_DEFAULT_FOUNDATION_COLOR, 0});
}

MInt32 AFD_SetFoundationLevel(AFD_FOUNDATION_HANDLE handle, MInt32 level) {
    return SetField(handle, &FoundationHandle::level, level, AKFW_ERR_SETTER);
}

MInt32 AFD_SetFoundationModel(AFD_FOUNDATION_HANDLE handle, MInt32 model, MUInt32 color) {
    auto* h = static_cast<FoundationHandle*>(handle);
    if (h == nullptr) return AKFW_ERR_SETTER;
    h->skinMask = (model & 0xFF) >= 16 ? 1 : 0;
    h->color = color;
    return AKFW_OK;
}

MRESULT AFD_Foundation(AFD_FOUNDATION_HANDLE handle, const AKFW_OFFSCREEN* src, const AKFW_FACEINFO* faces,
                       AKFW_OFFSCREEN* dst) {
    if (src == nullptr || dst == nullptr || faces == nullptr) return AKFW_ERR_ARGUMENT;
    auto* h = static_cast<FoundationHandle*>(handle);
    if (h == nullptr) return AKFW_ERR_ARGUMENT;
    InteriorImage in, out;
    if (MRESULT r = PrepareImages(SkinEngine::Foundation, *src, *dst, in, out); r != 0) return r;
    if (in.format != out.format) return kIkErrFormat;
    in.width = std::min(in.width, out.width) & ~1;
    in.height = std::min(in.height, out.height) & ~1;
    out.width = in.width;
    out.height = in.height;
    const auto rects = FacesOf(faces);
    // A level of 0 (or below) asks for no foundation: nothing is laid on.
    if (h->level <= 0 || rects.empty()) return AKFW_OK;
    ScopedMask mask(h->mem);
    MInt32 s = 0;
    MRESULT r = BuildWholeImageMask(h->mem, in, rects, kMaxMaskCells, h->skinMask != 0, IkFlavour::Foundation, mask, s);
    if ((r == 0 || r == kIkErrNoSeeds) && mask.m.data != nullptr) {
        const MRESULT lay = skinWhiteByMask(h->mem, in, out, mask.m, h->color, FoundationLevel(h->level));
        if (r == 0) r = lay;
    }
    return NoSeedsIsOk(r);
}

MVoid AFD_UnInit(AFD_FOUNDATION_HANDLE handle) {
    auto* h = static_cast<FoundationHandle*>(handle);
    if (h != nullptr) JMemFree(h->mem, h);
}
