/*
 * Allocates blocks of samples (plain, bordered, or placed in an image plane), fills their borders
 * by mirroring, and copies data between a block and one image channel. The init calls chain from
 * CB_Init_Ex through BE_Init_Ex to B_Init_Ex, and each level sets only its own fields. A chunk
 * block keeps its plane position and the image size. CB_LoadBlock copies the part of the block
 * that lies over the image through B_UpdateBlock, then mirrors the rest with CB_AutoMirrorFill.
 * CB_UpdateValid copies only the valid area.
 */
#include "imagekit/block.h"

#include "imagekit/channel.h"
#include "imagekit/memory.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

MRESULT B_Init_Ex(MHandle mem, Block* b, MUInt32 kind, MInt32 width, MInt32 height) {
    b->kind = kind;
    b->width = width;
    b->height = height;
    // A buffer that is already set keeps its pitch, and the new width is not checked against that
    // pitch.
    if (b->data != nullptr) return kIkOk;
    if (width <= 0 || height <= 0) return kIkErrMemory;
    // Pitch rounds the width up to a multiple of 4 samples: width 5 gives 8, and width 8 stays 8.
    const MInt64 pitch = (static_cast<MInt64>(width) + 3) & ~MInt64{3};
    // Computed in 64 bits so the check below sees overflow. A kind of 0 bytes still counts as 1: a
    // 2-byte kind with width 5 and height 3 takes 2 x 8 x 3 = 48 bytes.
    const MInt64 bytes = std::max(KindBytes(kind), 1) * pitch * height;
    if (pitch > INT32_MAX || bytes > INT32_MAX) return kIkErrMemory;
    b->pitch = static_cast<MInt32>(pitch);
    b->data = static_cast<MUInt8*>(JMemAlloc(mem, static_cast<std::size_t>(bytes)));
    return b->data != nullptr ? kIkOk : kIkErrMemory;
}

MRESULT B_Create(MHandle mem, Block* b, MUInt32 kind, MInt32 width, MInt32 height) {
    return B_Init_Ex(mem, b, kind, width, height);
}

MRESULT B_Init(Block* b, MUInt32 kind, MInt32 width, MInt32 height) {
    return B_Init_Ex(nullptr, b, kind, width, height);
}

MVoid B_Release(MHandle mem, Block* b) {
    if (b == nullptr) return;
    if (b->data != nullptr) JMemFree(mem, b->data);
    b->data = nullptr;
}
MVoid BE_Release(MHandle mem, ExtBlock* b) { B_Release(mem, b); }
MVoid CB_Release(MHandle mem, ChunkBlock* b) { B_Release(mem, b); }

MRESULT BE_Init_Ex(MHandle mem, ExtBlock* b, MUInt32 kind, const ExtRect* ext, MInt32 iw, MInt32 ih) {
    b->border = ext != nullptr ? *ext : ExtRect{};
    // The 64-bit sum makes huge borders return kIkErrMemory instead of wrapping.
    const MInt64 w = MInt64{b->border.left} + b->border.right + iw;
    const MInt64 h = MInt64{b->border.top} + b->border.bottom + ih;
    if (w > INT32_MAX || h > INT32_MAX) return kIkErrMemory;
    return B_Init_Ex(mem, b, kind, static_cast<MInt32>(w), static_cast<MInt32>(h));
}
MRESULT BE_Create(MHandle mem, ExtBlock* b, MUInt32 kind, const ExtRect* ext, MInt32 iw, MInt32 ih) {
    return BE_Init_Ex(mem, b, kind, ext, iw, ih);
}
MRESULT BE_Init(ExtBlock* b, MUInt32 kind, const ExtRect* ext, MInt32 iw, MInt32 ih) {
    return BE_Init_Ex(nullptr, b, kind, ext, iw, ih);
}

MRESULT CB_Init_Ex(MHandle mem, ChunkBlock* b, MUInt32 kind, const ExtRect* ext, const MInt32 size[2],
                   MInt32 imageWidth, MInt32 imageHeight) {
    b->imageWidth = imageWidth;
    b->imageHeight = imageHeight;
    b->posX = 0;
    b->posY = 0;
    // The inner size is the chunk size, and the position starts at the image origin.
    return BE_Init_Ex(mem, b, kind, ext, size[0], size[1]);
}
MRESULT CB_Create(MHandle mem, ChunkBlock* b, MUInt32 kind, const ExtRect* ext, const MInt32 size[2],
                  MInt32 imageWidth, MInt32 imageHeight) {
    return CB_Init_Ex(mem, b, kind, ext, size, imageWidth, imageHeight);
}
MRESULT CB_Init(ChunkBlock* b, MUInt32 kind, const ExtRect* ext, const MInt32 size[2], MInt32 imageWidth,
                MInt32 imageHeight) {
    return CB_Init_Ex(nullptr, b, kind, ext, size, imageWidth, imageHeight);
}

ExtRect SetRectExt(MInt32 n) { return ExtRect{n, n, n, n}; }
MVoid SetRectExt(ExtRect* ext, MInt32 n) { *ext = SetRectExt(n); }

Block BE_ValidBlock(const ExtBlock* b) {
    Block out;
    // Pitch counts samples, so the offset is scaled by bytes per sample: borders of 2 with pitch
    // 12 start 2 x 12 + 2 = 26 samples in.
    out.data = b->data + (static_cast<std::ptrdiff_t>(b->border.top) * b->pitch + b->border.left) * KindBytes(b->kind);
    out.kind = b->kind;
    out.pitch = b->pitch;
    out.width = b->width - b->border.left - b->border.right;
    out.height = b->height - b->border.top - b->border.bottom;
    return out;
}

namespace {

// Index inside [lo, hi) that mirroring about the end samples (each occurring once) gives for c.
MInt32 Reflect(MInt32 c, MInt32 lo, MInt32 hi) {
    const MInt32 n = hi - lo;
    if (n == 1) return lo;
    // One reflection cycle: for lo 2 and hi 5, the period is 4, c = 5 maps to 3, c = 6 to 2, and c
    // = 7 to 3.
    const MInt32 period = 2 * (n - 1);
    MInt32 d = (c - lo) % period;
    // The C++ remainder keeps the sign of c, so negative offsets are moved into [0, period).
    if (d < 0) d += period;
    return lo + (d < n ? d : period - d);
}

}  // namespace

MVoid MirrorFill(MUInt8* data, MInt32 width, MInt32 height, MInt32 pitch, MUInt32 kind, const MRECT* valid) {
    if ((kind & 0xF0) != 0x10 || data == nullptr || width <= 0 || height <= 0) return;
    const MInt32 left = std::clamp(valid->left, 0, width), right = std::clamp(valid->right, 0, width);
    const MInt32 top = std::clamp(valid->top, 0, height), bottom = std::clamp(valid->bottom, 0, height);
    if (left >= right || top >= bottom) return;  // nothing to mirror from
    MInt32 W = width, H = height;
    // Caps the rows that get filled: for top 0, bottom 3 and height 10, H becomes 6 and rows 6 to
    // 9 stay untouched.
    if (bottom - top < H - bottom) H = 2 * bottom - top;
    if (right - left < W - right) W = 2 * right - left;
    auto row = [&](MInt32 r) { return data + static_cast<std::ptrdiff_t>(r) * pitch; };
    // A left (top) border wider than the valid area would mirror from samples past its right
    // (bottom) edge, which are not filled yet: those reflect again inside the valid area, so a
    // valid area of one sample fills its borders with that sample. The right and bottom borders
    // then only read valid samples or border samples filled before them.
    auto col = [&](MInt32 c) { return std::clamp(c, 0, width - 1); };
    auto rowIdx = [&](MInt32 r) { return std::clamp(r, 0, height - 1); };
    for (MInt32 r = top; r < bottom; ++r) {
        MUInt8* p = row(r);
        for (MInt32 c = 0; c < left; ++c) {
            // For left 2 and right 3, column 0 would read column 4, which is unfilled. Reflect(4,
            // 2, 3) returns 2, the single valid sample.
            const MInt32 src = 2 * left - c;
            p[c] = p[src < right ? src : Reflect(src, left, right)];
        }
        // Column right + k reads right - 2 - k, so the edge is not repeated: for right 5, column 5
        // reads 3 and column 6 reads 2. Negative indices clamp to column 0.
        for (MInt32 c = right; c < W; ++c) p[c] = p[col(2 * (right - 1) - c)];
    }
    for (MInt32 i = 1; i <= top; ++i) {
        const MInt32 src = top + i < bottom ? top + i : Reflect(top + i, top, bottom);
        // Each row copy is W bytes, which matches the one-byte samples that pass the kind check.
        if (src != top - i) std::memmove(row(top - i), row(src), static_cast<std::size_t>(W));
    }
    for (MInt32 i = 0; i < H - bottom; ++i) {
        // Row bottom + i reads bottom - 2 - i; it falls back to row 0 when that index is negative.
        const MInt32 src = rowIdx(bottom - 2 - i);
        if (src != bottom + i) std::memmove(row(bottom + i), row(src), static_cast<std::size_t>(W));
    }
}

MVoid BE_MirrorFill(ExtBlock* b) {
    const MRECT r{b->border.left, b->border.top, b->width - b->border.right, b->height - b->border.bottom};
    // MirrorFill wants a byte pitch, while block pitches count samples.
    MirrorFill(b->data, b->width, b->height, b->pitch * KindBytes(b->kind), b->kind & 0xFF0, &r);
}

MVoid CB_AutoMirrorFill(ChunkBlock* b, MInt32 dx, MInt32 dy) {
    MRECT r;
    // Image column 0 sits at block column border.left - posX. For border 4 and posX 1 that is 3,
    // and columns 0 to 2 lie before the image.
    r.left = std::max(0, b->border.left - b->posX);
    r.top = std::max(0, b->border.top - b->posY);
    // The block column just past the image, widened by dx and limited to the block width; computed
    // in 64 bits before narrowing.
    r.right = static_cast<MInt32>(std::min<MInt64>(b->width, MInt64{b->border.left} + b->imageWidth - b->posX + dx));
    r.bottom = static_cast<MInt32>(std::min<MInt64>(b->height, MInt64{b->border.top} + b->imageHeight - b->posY + dy));
    MirrorFill(b->data, b->width, b->height, b->pitch * KindBytes(b->kind), b->kind & 0xFF0, &r);
}

MVoid CB_OffSetValidRect(ChunkBlock* b, MInt32 x, MInt32 y) {
    // Keeps the origin posX - border.left fixed: for border 4, posX 0 and x 8, the left border
    // becomes 12.
    b->border.left = b->border.left - b->posX + x;
    b->border.top = b->border.top - b->posY + y;
    b->posX = x;
    b->posY = y;
}

MVoid B_UpdateBlock(Block* b, MUInt8* img, MInt32 imgPitch, MUInt32 imgKind, MInt32 step, MInt32 offset,
                    MInt32 x, MInt32 y, MInt32 load) {
    if (b->width <= 0 || b->height <= 0) return;
    const MInt32 ib = KindBytes(imgKind);
    if (step != 1) {
        // With interleaved channels, pixel x starts step x samples into the row, and AccessChannel
        // picks out the channel's sample.
        MUInt8* at = img + (static_cast<std::ptrdiff_t>(y) * imgPitch + static_cast<std::ptrdiff_t>(step) * x) * ib;
        AccessChannel(at, imgPitch, b->data, b->pitch, b->width, b->height, step, offset, b->kind & 0xFF0, load);
        return;
    }
    const MInt32 bb = KindBytes(b->kind);
    MUInt8* at = img + (static_cast<std::ptrdiff_t>(y) * imgPitch + x) * ib;
    // Both pitches and the row length are turned into bytes, each by its own kind's sample size.
    if (load) JImgMemCpy(b->data, b->pitch * bb, at, imgPitch * ib, b->width * bb, b->height);
    else JImgMemCpy(at, imgPitch * ib, b->data, b->pitch * bb, b->width * bb, b->height);
}

MVoid CB_LoadBlock(ChunkBlock* b, MUInt8* img, MInt32 imgPitch, MUInt32 imgKind, MInt32 step, MInt32 offset) {
    // (X0, Y0) is the block's first sample in image coordinates. It is clipped to the image, so
    // only samples over the image are read.
    const MInt32 X0 = b->posX - b->border.left, Y0 = b->posY - b->border.top;
    const MInt32 x0 = std::max(0, X0), y0 = std::max(0, Y0);
    const MInt32 x1 = std::min(X0 + b->width, b->imageWidth), y1 = std::min(Y0 + b->height, b->imageHeight);
    if (x1 > x0 && y1 > y0) {
        Block part;
        // Points at the block sample for image position (x0, y0), which is past any part of the
        // block that lies before the image.
        part.data = b->data + (static_cast<std::ptrdiff_t>(y0 - Y0) * b->pitch + (x0 - X0)) * KindBytes(b->kind);
        part.kind = b->kind;
        part.pitch = b->pitch;
        part.width = x1 - x0;
        part.height = y1 - y0;
        B_UpdateBlock(&part, img, imgPitch, imgKind, step, offset, x0, y0, 1);
    }
    CB_AutoMirrorFill(b, 0, 0);
}

MVoid CB_UpdateValid(ChunkBlock* b, MInt32 load, MUInt8* img, MInt32 imgPitch, MUInt32 imgKind, MInt32 step,
                     MInt32 offset) {
    // A position at or beyond the image's right or bottom edge has no image samples to copy.
    if (b->posX >= b->imageWidth || b->posY >= b->imageHeight) return;
    Block v = BE_ValidBlock(b);
    B_UpdateBlock(&v, img, imgPitch, imgKind, step, offset, b->posX, b->posY, load);
}
