#include "imagekit/block_pyramid.h"

#include "imagekit/block.h"
#include "imagekit/memory.h"
#include "imagekit/pyramid_kernels.h"

#include <algorithm>
#include <cstddef>

namespace {

inline MInt32 Bps(const Block& b) { return KindBytes(b.kind); }
inline MInt32 OriginX(const ChunkBlock& b) { return b.posX - b.border.left; }
inline MInt32 OriginY(const ChunkBlock& b) { return b.posY - b.border.top; }
inline MInt32 ValidW(const ChunkBlock& b) { return b.width - b.border.left - b.border.right; }
inline MInt32 ValidH(const ChunkBlock& b) { return b.height - b.border.top - b.border.bottom; }
inline MUInt8* ValidPtr(const ExtBlock& b) {
    return b.data + (static_cast<std::ptrdiff_t>(b.border.top) * b.pitch + b.border.left) * Bps(b);
}
// Address of the sample at plane position (px, py); it may lie outside the block.
inline MUInt8* SampleAt(const ChunkBlock& b, MInt32 px, MInt32 py) {
    return b.data + ((px - OriginX(b)) + static_cast<std::ptrdiff_t>(py - OriginY(b)) * b.pitch) * Bps(b);
}
inline bool Shares(const ChunkBlock& detail, const ChunkBlock& gauss) {
    return detail.data != nullptr && ValidPtr(detail) == ValidPtr(gauss);
}

// Position at level i: the level-0 position shifted right by i (an arithmetic shift, so negative
// positions round down), defined for any level count.
inline MInt32 LevelPos(MInt32 v, MInt32 i) { return i >= 31 ? (v < 0 ? -1 : 0) : v >> i; }

ExtRect Max(const ExtRect& a, const ExtRect& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// Copies the valid area of S plus common left/top margins into the copy block K, giving K's
// valid area S's valid size.
void GaussCopy(const ChunkBlock& S, ExtBlock& K) {
    const MInt32 l = std::min(S.border.left, K.border.left), t = std::min(S.border.top, K.border.top);
    K.border.right = (K.width - K.border.left) - ValidW(S);
    K.border.bottom = (K.height - K.border.top) - ValidH(S);
    const MInt32 sx = S.border.left - l, sy = S.border.top - t;
    const MInt32 kx = K.border.left - l, ky = K.border.top - t;
    // Kept inside both blocks whatever their right and bottom borders are.
    const MInt32 cols = std::min({ValidW(S) + 2 * l, S.width - sx, K.width - kx});
    const MInt32 rows = std::min({ValidH(S) + 2 * t, S.height - sy, K.height - ky});
    const MInt32 kb = KindBytes(K.kind), sb = Bps(S);
    JImgMemCpy(K.data + (static_cast<std::ptrdiff_t>(ky) * K.pitch + kx) * kb, K.pitch * kb,
               S.data + (static_cast<std::ptrdiff_t>(sy) * S.pitch + sx) * sb, S.pitch * sb, cols * kb, rows);
}

// The part of block E inside its plane that the expansion of C covers, counted from the fine
// position (X0, Y0) = 2 x C's origin.
struct Region {
    MInt32 c0, c1, r0, r1;
    bool empty() const { return c0 >= c1 || r0 >= r1; }
};
Region DetailRegion(const ChunkBlock& E, const ChunkBlock& C) {
    const MInt32 X0 = 2 * OriginX(C), Y0 = 2 * OriginY(C);
    Region r;
    r.c0 = std::max(0, std::max(0, OriginX(E)) - X0);
    r.c1 = std::min(std::min(OriginX(E) + E.width, E.imageWidth) - X0, 2 * C.width);
    r.r0 = std::max(0, std::max(0, OriginY(E)) - Y0);
    r.r1 = std::min(std::min(OriginY(E) + E.height, E.imageHeight) - Y0, 2 * C.height);
    return r;
}

// Rebuilds F from its detail E and the coarser C. The region is the one analysis wrote (E's
// extent inside the plane): F's samples outside it still hold the Gaussian values analysis left
// there, so rebuilding only the region keeps the round trip exact and never reads E outside its
// block.
MRESULT SynthesisStep(MHandle mem, ChunkBlock& F, const ChunkBlock& E, const ChunkBlock& C) {
    const Region g = DetailRegion(E, C);
    if (!g.empty()) {
        const MInt32 X0 = 2 * OriginX(C), Y0 = 2 * OriginY(C);
        const MInt32 fb = Bps(F);
        if (!Shares(E, F)) {
            // A pyramid with separate detail memory takes the detail into F first and then runs
            // the same in-place step: results equal the shared pyramid's, and no expansion reads
            // past the coarse block's last column.
            JImgMemCpy(SampleAt(F, X0 + g.c0, Y0 + g.r0), F.pitch * fb, SampleAt(E, X0 + g.c0, Y0 + g.r0),
                       E.pitch * Bps(E), (g.c1 - g.c0) * fb, g.r1 - g.r0);
        }
        const MInt32 r = SynthesisBlock(mem, SampleAt(F, X0, Y0), F.pitch * fb, g.c0, g.c1, g.r0, g.r1, C.data,
                                        C.pitch * Bps(C), C.width, C.height, F.kind);
        if (r != 0) return r;
    }
    CB_AutoMirrorFill(&F, 0, 0);
    return kIkOk;
}

}  // namespace

MRESULT PB_CreateFrame(MHandle mem, PyramidBlock* pb, MInt32 levels) {
    if (pb->gauss != nullptr) return kIkOk;
    if (levels > 0) {
        const std::size_t n = 2 * static_cast<std::size_t>(levels) - 1;
        auto* recs = static_cast<ChunkBlock*>(JMemAlloc(mem, n * sizeof(ChunkBlock)));
        if (recs == nullptr) return kIkErrMemory;
        for (std::size_t i = 0; i < n; ++i) recs[i] = ChunkBlock{};
        pb->gauss = recs;
        pb->detail = recs + levels;
    }
    pb->levels = levels;
    return kIkOk;
}

MVoid PB_ReleaseFrame(MHandle mem, PyramidBlock* pb) {
    if (pb == nullptr) return;
    if (pb->gauss != nullptr) JMemFree(mem, pb->gauss);
    pb->gauss = nullptr;
    pb->detail = nullptr;
    pb->levels = 0;
    pb->chunkWidth = pb->chunkHeight = 0;
}

MRESULT PB_Create(MHandle mem, PyramidBlock* pb, MUInt32 kind, MInt32 planeWidth, MInt32 planeHeight,
                  const MInt32 chunk[2], const ExtRect* gaussBorder, const ExtRect* detailBorder, MInt32 levels,
                  MInt32 share) {
    levels = std::min(levels, pb->gauss != nullptr ? pb->levels : 0);
    if (levels < 1) return kIkOk;
    MInt32 size[2] = {chunk != nullptr ? chunk[0] : planeWidth, chunk != nullptr ? chunk[1] : planeHeight};
    pb->chunkWidth = size[0];
    pb->chunkHeight = size[1];
    MInt32 W = planeWidth, H = planeHeight;
    ExtRect B = gaussBorder != nullptr ? *gaussBorder : ExtRect{};
    const ExtRect D = detailBorder != nullptr ? *detailBorder : ExtRect{};
    for (MInt32 i = 0; i < levels - 1; ++i) {
        B = Max(B, D);
        ChunkBlock& g = pb->gauss[i];
        ChunkBlock& d = pb->detail[i];
        MRESULT r = CB_Create(mem, &g, kind, &B, size, W, H);
        if (r != kIkOk) return r;
        if (share) {
            d.pitch = g.pitch;
            d.data = g.data + ((B.left - D.left) + static_cast<std::ptrdiff_t>(B.top - D.top) * g.pitch) * Bps(g);
        }
        r = CB_Init_Ex(mem, &d, kind | 0x100, &D, size, W, H);
        if (r != kIkOk) return r;
        B = {B.left / 2, B.top / 2, (B.right + 1) / 2, (B.bottom + 1) / 2};
        size[0] = (size[0] + 1) >> 1;
        size[1] = (size[1] + 1) >> 1;
        W = (W + 1) >> 1;
        H = (H + 1) >> 1;
    }
    B = Max(B, D);
    return CB_Create(mem, &pb->gauss[levels - 1], kind, &B, size, W, H);
}

MVoid PB_Release(MHandle mem, PyramidBlock* pb) {
    if (pb == nullptr) return;
    if (pb->gauss != nullptr) {
        for (MInt32 i = 0; i + 1 < pb->levels; ++i) {
            if (!Shares(pb->detail[i], pb->gauss[i]) && pb->detail[i].data != nullptr) CB_Release(mem, &pb->detail[i]);
            pb->detail[i].data = nullptr;
            CB_Release(mem, &pb->gauss[i]);
        }
        if (pb->levels > 0) CB_Release(mem, &pb->gauss[pb->levels - 1]);
    }
    PB_ReleaseFrame(mem, pb);
}

MVoid PB_SetPosEx(PyramidBlock* pb, MInt32 x, MInt32 y, MInt32 w, MInt32 h, MInt32 W, MInt32 H) {
    // The blocks are never reallocated: a window larger than the chunk is cut to it, a window that
    // starts before the plane is cut at its edge, and one past the far edge keeps no valid samples.
    if (x < 0) w += x, x = 0;
    if (y < 0) h += y, y = 0;
    if (pb->chunkWidth > 0) w = std::min(w, pb->chunkWidth);
    if (pb->chunkHeight > 0) h = std::min(h, pb->chunkHeight);
    w = std::max(w, 0);
    h = std::max(h, 0);
    const auto place = [](ChunkBlock& b, MInt32 xi, MInt32 yi, MInt32 wi, MInt32 hi, MInt32 Wi, MInt32 Hi) {
        b.posX = xi;
        b.posY = yi;
        b.width = b.border.left + b.border.right + std::max(0, wi - std::max(0, xi + wi - Wi));
        b.height = b.border.top + b.border.bottom + std::max(0, hi - std::max(0, yi + hi - Hi));
    };
    for (MInt32 i = 0; i < pb->levels; ++i) {
        const MInt32 xi = LevelPos(x, i), yi = LevelPos(y, i);
        place(pb->gauss[i], xi, yi, w, h, W, H);
        if (i < pb->levels - 1) place(pb->detail[i], xi, yi, w, h, W, H);
        // Window sizes round up like the level sizes do: a window whose size is not a multiple of
        // 2^i still covers the coarse samples over its last fine row and column.
        w = (w + 1) >> 1;
        h = (h + 1) >> 1;
        W = (W + 1) >> 1;
        H = (H + 1) >> 1;
    }
}

MVoid PB_SetPos(PyramidBlock* pb, MInt32 x, MInt32 y) {
    const auto move = [](ChunkBlock& b, MInt32 xi, MInt32 yi) {
        b.posX = xi;
        b.posY = yi;
        b.width -= std::max(0, b.posX + b.width - b.border.left - b.border.right - b.imageWidth);
        b.height -= std::max(0, b.posY + b.height - b.border.top - b.border.bottom - b.imageHeight);
    };
    for (MInt32 i = 0; i < pb->levels; ++i) {
        move(pb->gauss[i], LevelPos(x, i), LevelPos(y, i));
        if (i < pb->levels - 1) move(pb->detail[i], LevelPos(x, i), LevelPos(y, i));
    }
}

MRESULT PB_Analysis(MHandle mem, PyramidBlock* pb, ExtBlock* copies) {
    const MInt32 n = pb->levels;
    if (n < 1) return kIkOk;
    if (copies != nullptr && copies[0].data != nullptr) GaussCopy(pb->gauss[0], copies[0]);
    for (MInt32 i = 0; i + 1 < n; ++i) {
        ChunkBlock& F = pb->gauss[i];
        ChunkBlock& C = pb->gauss[i + 1];
        ChunkBlock& E = pb->detail[i];
        // Reduce F into C over C's part inside its plane, counted from F's first sample.
        const MInt32 hx = OriginX(F) / 2, hy = OriginY(F) / 2;
        const MInt32 cs = std::max(0, std::max(0, OriginX(C)) - hx);
        MInt32 ce = std::min(C.imageWidth, OriginX(C) + C.width) - hx;
        if (2 * ce > F.width) ce = (F.width + 1) / 2;
        const MInt32 rs = std::max(0, std::max(0, OriginY(C)) - hy);
        MInt32 re = std::min(C.imageHeight, OriginY(C) + C.height) - hy;
        if (2 * re > F.height) re = (F.height + 1) / 2;
        MRESULT r = ReduceBlock(mem, F.data, F.pitch * Bps(F), F.width, F.height, cs, ce, rs, re, SampleAt(C, hx, hy),
                                C.pitch * Bps(C), C.kind);
        if (r != 0) return r;
        CB_AutoMirrorFill(&C, 0, 0);
        if (copies != nullptr && copies[i + 1].data != nullptr) GaussCopy(C, copies[i + 1]);

        const Region g = DetailRegion(E, C);
        if (!g.empty()) {
            const MInt32 X0 = 2 * OriginX(C), Y0 = 2 * OriginY(C);
            if (!Shares(E, F)) {
                // Separate detail memory: copy the Gaussian samples over and compute in place, as
                // a shared pyramid does (same detail values either way).
                JImgMemCpy(SampleAt(E, X0 + g.c0, Y0 + g.r0), E.pitch * Bps(E), SampleAt(F, X0 + g.c0, Y0 + g.r0),
                           F.pitch * Bps(F), (g.c1 - g.c0) * Bps(F), g.r1 - g.r0);
            }
            r = AnalysisBlock(mem, SampleAt(E, X0, Y0), E.pitch * Bps(E), g.c0, g.c1, g.r0, g.r1, C.data,
                              C.pitch * Bps(C), C.width, C.height, F.kind);
            if (r != 0) return r;
        }
        CB_AutoMirrorFill(&E, 0, 0);
    }
    return kIkOk;
}

MRESULT PB_Synthesis(MHandle mem, PyramidBlock* pb) {
    for (MInt32 i = pb->levels - 1; i >= 1; --i) {
        const MRESULT r = SynthesisStep(mem, pb->gauss[i - 1], pb->detail[i - 1], pb->gauss[i]);
        if (r != kIkOk) return r;
    }
    return kIkOk;
}

MRESULT CB_Synthesis(MHandle mem, ExtBlock* out, const ChunkBlock* detail, const ChunkBlock* coarse) {
    ChunkBlock view;
    static_cast<Block&>(view) = *detail;
    view.data = ValidPtr(*out) -
                (static_cast<std::ptrdiff_t>(detail->border.top) * out->pitch + detail->border.left) * Bps(*out);
    view.kind = out->kind;
    view.pitch = out->pitch;
    view.border = detail->border;
    view.posX = detail->posX;
    view.posY = detail->posY;
    view.imageWidth = detail->imageWidth;
    view.imageHeight = detail->imageHeight;
    return SynthesisStep(mem, view, *detail, *coarse);
}

MRESULT CB_Expand(const ChunkBlock* C, ChunkBlock* F, MInt32 clip) {
    MRECT fr, cr, proc;
    MUInt8* fa;
    const MUInt8* ca;
    if (clip) {
        fr = {std::max(0, OriginX(*F)), std::max(0, OriginY(*F)), std::min(OriginX(*F) + F->width, F->imageWidth),
              std::min(OriginY(*F) + F->height, F->imageHeight)};
        cr = {std::max(0, OriginX(*C)), std::max(0, OriginY(*C)), std::min(OriginX(*C) + C->width, C->imageWidth),
              std::min(OriginY(*C) + C->height, C->imageHeight)};
        fa = SampleAt(*F, fr.left, fr.top);
        ca = SampleAt(*C, cr.left, cr.top);
        proc = {std::max(2 * C->posX, F->posX), std::max(2 * C->posY, F->posY),
                std::min({2 * cr.right, fr.right, F->posX + ValidW(*F) + 1}),
                std::min({2 * cr.bottom, fr.bottom, F->posY + ValidH(*F) + 1})};
    } else {
        fr = {OriginX(*F), OriginY(*F), OriginX(*F) + F->width, OriginY(*F) + F->height};
        cr = {OriginX(*C), OriginY(*C), OriginX(*C) + C->width, OriginY(*C) + C->height};
        fa = F->data;
        ca = C->data;
        proc = fr;
    }
    return ExpandRect(fa, &fr, F->pitch * Bps(*F), &proc, ca, &cr, C->pitch * Bps(*C), C->kind);
}

MRESULT CB_Reduce(MHandle mem, const ChunkBlock* F, ChunkBlock* C, MInt32 clip) {
    MRECT fr, proc;
    MPOINT cp;
    const MUInt8* fa;
    MUInt8* ca;
    if (clip) {
        fr = {std::max(0, OriginX(*F)), std::max(0, OriginY(*F)), std::min(OriginX(*F) + F->width, F->imageWidth),
              std::min(OriginY(*F) + F->height, F->imageHeight)};
        fa = SampleAt(*F, fr.left, fr.top);
        cp = {std::max(0, OriginX(*C)), std::max(0, OriginY(*C))};
        ca = SampleAt(*C, cp.x, cp.y);
        proc = {std::max(F->posX / 2, C->posX), std::max(F->posY / 2, C->posY),
                std::min((fr.right + 1) >> 1, C->posX + ValidW(*C)), std::min((fr.bottom + 1) >> 1, C->posY + ValidH(*C))};
    } else {
        fr = {OriginX(*F), OriginY(*F), OriginX(*F) + F->width, OriginY(*F) + F->height};
        fa = F->data;
        cp = {OriginX(*C), OriginY(*C)};
        ca = C->data;
        proc = {cp.x, cp.y, cp.x + C->width, cp.y + C->height};
    }
    return ReduceRect(mem, fa, &fr, F->pitch * Bps(*F), &proc, ca, &cp, C->pitch * Bps(*C), C->kind);
}
