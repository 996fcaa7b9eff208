/*
 * Operates on 8-bit masks that carry a pixel buffer, a pitch and a bounding rectangle, rect. Most
 * loops work inside rect clipped to the plane. Union, intersection, subtraction and flood fill set
 * rect as they go, and MaskRange rebuilds it from the pixels. Pixel tests go through matches,
 * where a null comparator means equality. Writes go through newValue, where a null function means
 * a fixed value. Buffers come from the memory handle via MaskCreate and MaskRelease, and the
 * combining operations return silently when sizes differ.
 */
#include "imagekit/mask.h"

#include "imagekit/image.h"
#include "imagekit/mask_walk.h"
#include "imagekit/memory.h"
#include "platform/pool_ptr.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Also true for inverted rectangles, so a zeroed rect {} counts as empty.
bool rectEmpty(const MRECT& r) { return r.left >= r.right || r.top >= r.bottom; }

using imagekit_detail::WalkPoint;

MUInt8* at(const MASK* m, MInt32 x, MInt32 y) { return imagekit_detail::MaskAt(m, x, y); }

// Any nonzero comparator result counts as a match.
bool matches(MaskComparator cmp, MUInt32 pixel, MUInt32 value) {
    return cmp != nullptr ? cmp(pixel, value) != 0 : pixel == value;
}

// A function result is cut to its low 8 bits.
MUInt8 newValue(MaskValueFn fn, MUInt32 pixel, MUInt8 fixed) {
    return fn != nullptr ? static_cast<MUInt8>(fn(pixel)) : fixed;
}

// Pitch is not compared; copies use each mask's own pitch.
bool sameSize(const MASK* a, const MASK* b) { return a->width == b->width && a->height == b->height; }

// The mask's rectangle cut to its plane: the loops over a rectangle never leave the pixels.
MRECT planeRect(const MASK* m) {
    MRECT r = m->rect;
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, m->width);
    r.bottom = std::min(r.bottom, m->height);
    return r;
}

void copyPixels(const MASK* src, MASK* dst) {
    JImgMemCpy(dst->data, dst->pitch, src->data, src->pitch, src->width, src->height);
}

// Operand choice shared by union and intersection: the operand merged into dst, after b has
// been brought into dst when dst is a third mask.
MASK* chooseMerged(MASK* a, MASK* b, MASK* dst) {
    // When dst already is a, or shares its pixels, b is merged into it.
    if (dst == a || dst->data == a->data) return b;
    // A third mask of the same size first takes b's pixels and rect, and then a is merged in. When
    // dst is b, a is merged in without copying.
    if (dst != b && dst->data != b->data && sameSize(dst, b)) {
        copyPixels(b, dst);
        dst->rect = b->rect;
    }
    return a;
}

template <bool Erode>
MRESULT morph(MHandle mem, MASK* src, MASK* dst, MInt32 n) {
    // The window side is 2h + 1, so n = 4 and n = 5 both give 5 x 5, and n < 2 only copies.
    const MInt32 h = n / 2;
    if (!sameSize(src, dst)) return kIkErrSize;
    MASK temp{};
    MASK* target = dst;
    // When working in place, the result goes to a temporary and is copied back. Later output rows
    // still read source rows that would already be overwritten.
    if (src == dst) {
        if (MaskCreate(mem, &temp, src->width, src->height) != kIkOk) return kIkErrMemory;
        target = &temp;
    }
    // The copy fills the frame of h rows and columns at each edge, which the filter never writes,
    // with source values.
    if (sameSize(target, src) && target->data != src->data) copyPixels(src, target);
    // Masks no larger than the window keep the plain copy.
    if (h > 0 && src->width > 2 * h && src->height > 2 * h) {
        // Separable: the window's extreme over rows of column extremes gives the same result.
        const MInt32 w = src->width;
        std::vector<MUInt8> colExt(static_cast<std::size_t>(w));
        for (MInt32 y = h; y < src->height - h; ++y) {
            for (MInt32 x = 0; x < w; ++x) {
                // Starting from row y - h and folding in rows y - h + 1 .. y + h covers all 2h + 1
                // rows of the window.
                MUInt8 v = *at(src, x, y - h);
                for (MInt32 k = -h + 1; k <= h; ++k) {
                    const MUInt8 s = *at(src, x, y + k);
                    v = Erode ? std::min(v, s) : std::max(v, s);
                }
                colExt[static_cast<std::size_t>(x)] = v;
            }
            MUInt8* out = at(target, 0, y);
            for (MInt32 x = h; x < w - h; ++x) {
                MUInt8 v = colExt[static_cast<std::size_t>(x - h)];
                for (MInt32 k = -h + 1; k <= h; ++k) {
                    const MUInt8 s = colExt[static_cast<std::size_t>(x + k)];
                    v = Erode ? std::min(v, s) : std::max(v, s);
                }
                out[x] = v;
            }
        }
    }
    if (target == &temp) {
        copyPixels(&temp, src);
        MaskRelease(mem, &temp);
    }
    return kIkOk;
}

}  // namespace

MVoid RectTrim(MRECT* r, MInt32 minLeft, MInt32 minTop, MInt32 maxRight, MInt32 maxBottom) {
    r->left = std::max(r->left, minLeft);
    r->top = std::max(r->top, minTop);
    r->right = std::min(r->right, maxRight);
    r->bottom = std::min(r->bottom, maxBottom);
}

// The result is built before assignment, so out may alias a or b, as it does in MaskUnion.
MRECT* RectUnion(MRECT* out, const MRECT* a, const MRECT* b) {
    *out = {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
            std::max(a->bottom, b->bottom)};
    return out;
}

// With no overlap the result has left >= right or top >= bottom, which rectEmpty treats as empty.
MRECT* RectIntersect(MRECT* out, const MRECT* a, const MRECT* b) {
    *out = {std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
            std::min(a->bottom, b->bottom)};
    return out;
}

MRESULT MaskCreate(MHandle mem, MASK* mask, MInt32 width, MInt32 height) {
    const MInt32 pitch = JMemLength(width);
    // Rejects sizes whose byte count, pitch * height computed in 64 bits, exceeds INT32_MAX. On
    // any failure data is null and the other fields keep their values.
    if (width <= 0 || height <= 0 || pitch <= 0 || static_cast<MInt64>(pitch) * height > INT32_MAX) {
        mask->data = nullptr;
        return kIkErrMemory;
    }
    mask->data = static_cast<MUInt8*>(JMemAlloc(mem, static_cast<std::size_t>(pitch) * static_cast<std::size_t>(height)));
    if (mask->data == nullptr) return kIkErrMemory;
    mask->width = width;
    mask->height = height;
    mask->pitch = pitch;
    // A new mask starts with an empty rect.
    mask->rect = {};
    return kIkOk;
}

MVoid MaskRelease(MHandle mem, MASK* mask) {
    if (mask == nullptr) return;
    if (mask->data != nullptr) JMemFree(mem, mask->data);
    // Nulling data makes a second release do nothing.
    mask->data = nullptr;
}

MVoid MaskSet(MASK* mask, MUInt8 value) {
    // Only width bytes per row are set; row padding and rect stay as they were.
    for (MInt32 y = 0; y < mask->height; ++y) std::memset(at(mask, 0, y), value, static_cast<std::size_t>(mask->width));
}

MRESULT MaskCpy(const MASK* src, MASK* dst, IkFlavour flavour) {
    if (!sameSize(src, dst)) {
        switch (flavour) {
            // A size mismatch returns a code that depends on the flavour.
            case IkFlavour::Foundation: return -2;
            case IkFlavour::Shine: return -1;
            case IkFlavour::Skin: return kIkErrSize;
        }
    }
    // Aliased masks need no copy, and rect is not touched in that case.
    if (src == dst || src->data == dst->data) return kIkOk;
    copyPixels(src, dst);
    dst->rect = src->rect;
    return kIkOk;
}

// The image shares the mask's buffer; nothing is copied, and fields not set here keep their
// values.
MVoid Mask2Img(const MASK* mask, InteriorImage* img) {
    img->width = mask->width;
    img->height = mask->height;
    img->format = kFmtGray;
    img->pitch[0] = mask->pitch;
    img->data = mask->data;
}

MVoid Img2Mask(const InteriorImage* img, MASK* mask) {
    // Only gray images convert; any other format yields a zeroed mask.
    if (img->format != kFmtGray) {
        *mask = MASK{};
        return;
    }
    InteriorImage view = *img;
    // The mask takes plane 0 of the converted view, so it points into the image's buffer.
    ImgChunky2Plannar(&view);
    mask->width = view.width;
    mask->height = view.height;
    mask->pitch = view.pitch[0];
    mask->data = view.plane[0];
}

MVoid MaskRange(MASK* mask) {
    if (mask == nullptr) return;
    MInt32 left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
    for (MInt32 y = 0; y < mask->height; ++y) {
        const MInt32 r = MaskLineRange(at(mask, 0, y), mask->width, 1);
        // The low 16 bits hold the first column and the high 16 bits the exclusive end.
        const MInt32 first = r & 0xFFFF, end = static_cast<MInt32>(static_cast<MUInt32>(r) >> 16);
        // A row without a nonzero pixel reports first = width and end = 0.
        if (end == 0 && first >= mask->width) continue;
        left = std::min(left, first);
        right = std::max(right, end);
        top = std::min(top, y);
        // Rows are visited top-down, so this ends one past the last marked row.
        bottom = y + 1;
    }
    if (right < 0) {
        mask->rect = {};
        return;
    }
    // right and bottom are exclusive ends, but they are capped at width - 1 and height - 1. On a
    // 10-pixel-wide mask, a mark in column 9 gives right = 9.
    mask->rect = {left, top, std::min(right, mask->width - 1), std::min(bottom, mask->height - 1)};
}

MInt32 MaskLineRange(const MUInt8* row, MInt32 n, MInt32 threshold) {
    MInt32 first = n, end = 0;
    for (MInt32 i = 0; i < n; ++i) {
        if (row[i] >= threshold) {
            first = i;
            break;
        }
    }
    // The backward scan stops at first, so an empty row (first = n) skips it and keeps end = 0.
    // Example: row 0 3 0 5 0 with threshold 1 gives first = 1 and end = 4, returned as (4 << 16) |
    // 1.
    for (MInt32 i = n - 1; i >= first; --i) {
        if (row[i] >= threshold) {
            end = i + 1;
            break;
        }
    }
    return static_cast<MInt32>((static_cast<MUInt32>(end) << 16) | (static_cast<MUInt32>(first) & 0xFFFF));
}

MInt32 MaskSize(const MASK* mask, MaskComparator cmp, MUInt32 value) {
    MInt32 count = 0;
    const MRECT r = planeRect(mask);
    for (MInt32 y = r.top; y < r.bottom; ++y)
        for (MInt32 x = r.left; x < r.right; ++x) count += matches(cmp, *at(mask, x, y), value);
    return count;
}

MInt32 MaskCenter(const MASK* mask) {
    MInt64 s = 0, sx = 0, sy = 0;
    const MRECT r = planeRect(mask);
    // Computes the centroid weighted by pixel values, in plane coordinates, with truncating
    // division.
    for (MInt32 y = r.top; y < r.bottom; ++y)
        for (MInt32 x = r.left; x < r.right; ++x) {
            const MInt64 v = *at(mask, x, y);
            s += v;
            sx += x * v;
            sy += y * v;
        }
    // An all-zero area returns 0, the same value as a centroid at (0, 0).
    if (s == 0) return 0;
    // Example: pixels (2, 1) = 10 and (4, 1) = 30 give s = 40, x = 140 / 40 = 3 and y = 1,
    // returned as (1 << 16) | 3.
    return static_cast<MInt32>((static_cast<MUInt32>(sy / s) << 16) | (static_cast<MUInt32>(sx / s) & 0xFFFF));
}

MVoid MaskUnion(MASK* a, MASK* b, MASK* dst) {
    if (!sameSize(a, b) || !sameSize(a, dst)) return;
    MASK* m = chooseMerged(a, b, dst);
    // An empty rect on the merged mask means there is nothing to add.
    if (rectEmpty(m->rect)) return;
    // An empty dst takes the merged mask's pixels and rect whole.
    if (rectEmpty(dst->rect)) {
        if (sameSize(m, dst) && m->data != dst->data) {
            copyPixels(m, dst);
            dst->rect = m->rect;
        }
        return;
    }
    RectUnion(&dst->rect, &dst->rect, &m->rect);
    // Only pixels inside the merged mask's rect are maximised into dst.
    const MRECT r = planeRect(m);
    for (MInt32 y = r.top; y < r.bottom; ++y) {
        const MUInt8* s = at(m, 0, y);
        MUInt8* d = at(dst, 0, y);
        for (MInt32 x = r.left; x < r.right; ++x) d[x] = std::max(d[x], s[x]);
    }
}

MVoid MaskIntersect(MASK* a, MASK* b, MASK* dst) {
    if (!sameSize(a, b) || !sameSize(a, dst)) return;
    MASK* m = chooseMerged(a, b, dst);
    // An empty dst stays as it is.
    if (rectEmpty(dst->rect)) return;
    if (rectEmpty(m->rect)) {
        // The merged mask is empty, so every dst pixel becomes 0, while dst keeps its rect.
        MaskSet(dst, 0);
        return;
    }
    RectIntersect(&dst->rect, &dst->rect, &m->rect);
    // The min runs only over the narrowed rect; dst pixels outside it keep their values.
    const MRECT r = planeRect(dst);
    for (MInt32 y = r.top; y < r.bottom; ++y) {
        const MUInt8* s = at(m, 0, y);
        MUInt8* d = at(dst, 0, y);
        for (MInt32 x = r.left; x < r.right; ++x) d[x] = std::min(d[x], s[x]);
    }
}

MVoid MaskSub(MASK* a, MASK* b, MASK* dst) {
    if (!sameSize(a, b) || !sameSize(a, dst)) return;
    // dst starts as a copy of a, with a's rect.
    dst->rect = a->rect;
    if (dst != a && dst->data != a->data) copyPixels(a, dst);
    const MRECT r = planeRect(a);
    for (MInt32 y = r.top; y < r.bottom; ++y) {
        const MUInt8* pa = at(a, 0, y);
        const MUInt8* pb = at(b, 0, y);
        MUInt8* d = at(dst, 0, y);
        for (MInt32 x = r.left; x < r.right; ++x) {
            // Applies only where b is nonzero, as a saturating a - b, so a = 5 and b = 9 give 0.
            if (pb[x] != 0) d[x] = pa[x] > pb[x] ? static_cast<MUInt8>(pa[x] - pb[x]) : 0;
        }
    }
}

MRESULT MaskErode(MHandle mem, MASK* src, MASK* dst, MInt32 n) { return morph<true>(mem, src, dst, n); }
MRESULT MaskDilate(MHandle mem, MASK* src, MASK* dst, MInt32 n) { return morph<false>(mem, src, dst, n); }

// Returns the number of matching pixels, whether or not their value changed.
MInt32 MaskFill(MASK* mask, MaskComparator cmp, MUInt32 value, MaskValueFn fn, MUInt8 fill) {
    MInt32 written = 0;
    const MRECT r = planeRect(mask);
    for (MInt32 y = r.top; y < r.bottom; ++y)
        for (MInt32 x = r.left; x < r.right; ++x) {
            MUInt8* p = at(mask, x, y);
            if (!matches(cmp, *p, value)) continue;
            *p = newValue(fn, *p, fill);
            ++written;
        }
    return written;
}

MVoid _MaskLine(MUInt8* base, MInt32 pitch, MInt32 x0, MInt32 y0, MInt32 x1, MInt32 y1, MaskValueFn fn,
                MUInt8 value) {
    auto plot = [&](MInt32 x, MInt32 y) {
        MUInt8* p = base + static_cast<std::ptrdiff_t>(y) * pitch + x;
        *p = newValue(fn, *p, value);
    };
    // Steps along the longer axis. The other coordinate comes from the endpoint equation with
    // integer division, truncating toward zero. 64-bit products keep that equation from
    // overflowing. Callers must keep both endpoints inside the buffer.
    const MInt64 dx = std::abs(MInt64{x1} - x0), dy = std::abs(MInt64{y1} - y0);
    if (dy < dx) {
        const bool swap = x1 < x0;
        const MInt64 xa = swap ? x1 : x0, ya = swap ? y1 : y0, xb = swap ? x0 : x1, yb = swap ? y0 : y1;
        // Example: (0, 0) to (4, 2) gives y = 2k / 4, which is 0, 0, 1, 1, 2.
        for (MInt64 k = 0; k <= xb - xa; ++k)
            plot(static_cast<MInt32>(xa + k), static_cast<MInt32>(((xa - xb) * ya + k * (ya - yb)) / (xa - xb)));
    } else if (y0 != y1) {
        const bool swap = y1 < y0;
        const MInt64 xa = swap ? x1 : x0, ya = swap ? y1 : y0, xb = swap ? x0 : x1, yb = swap ? y0 : y1;
        for (MInt64 k = 0; k <= yb - ya; ++k)
            plot(static_cast<MInt32>(((ya - yb) * xa + k * (xa - xb)) / (ya - yb)), static_cast<MInt32>(ya + k));
    }
}

MVoid MaskConvex(MASK* mask, MaskComparator cmp, MUInt32 value, MaskValueFn fn, MUInt8 drawValue) {
    const MRECT r = planeRect(mask);
    // From here on, coordinates are relative to the clipped rect's top-left corner.
    const MInt32 W = r.right - r.left, H = r.bottom - r.top;
    if (W <= 0 || H <= 0) return;
    MUInt8* base = at(mask, r.left, r.top);
    auto px = [&](MInt32 x, MInt32 y) { return base[static_cast<std::ptrdiff_t>(y) * mask->pitch + x]; };
    MInt32 xL = W, yL1 = 0, yL2 = 0, xR = -1, yR1 = 0, yR2 = 0, yT = -1, xT1 = 0, xT2 = 0, yB = -1, xB1 = 0, xB2 = 0;
    // One row-major scan records the extreme matches. For the leftmost and rightmost columns it
    // keeps the first and last matching rows. For the top and bottom matching rows it keeps the
    // first and last matching columns.
    for (MInt32 y = 0; y < H; ++y)
        for (MInt32 x = 0; x < W; ++x) {
            if (!matches(cmp, px(x, y), value)) continue;
            if (x < xL) xL = x, yL1 = yL2 = y;
            else if (x == xL) yL2 = y;
            if (x > xR) xR = x, yR1 = yR2 = y;
            else if (x == xR) yR2 = y;
            if (yT < 0) yT = y, xT1 = xT2 = x;
            else if (y == yT) xT2 = x;
            if (y > yB) yB = y, xB1 = xB2 = x;
            else xB2 = x;
        }
    if (yT < 0) return;  // nothing matches: no outline to draw
    // Draws the inclusive box from (xa, ya) to (xb, yb); each call here covers one row or one
    // column.
    auto draw = [&](MInt32 xa, MInt32 ya, MInt32 xb, MInt32 yb) {
        for (MInt32 y = ya; y <= yb; ++y)
            for (MInt32 x = xa; x <= xb; ++x) {
                MUInt8* p = base + static_cast<std::ptrdiff_t>(y) * mask->pitch + x;
                *p = newValue(fn, *p, drawValue);
            }
    };
    // The edge segments are drawn first, so the chain searches below already see the drawn values,
    // which can themselves match.
    draw(xT1, yT, xT2, yT);
    draw(xB1, yB, xB2, yB);
    draw(xL, yL1, xL, yL2);
    draw(xR, yR1, xR, yR2);
    // Walks rows from the extreme row toward the side extreme. Each row takes its first match,
    // searched from xL rightward or from xR leftward, and a segment is drawn only when that match
    // does not step back inward. The anchor therefore only moves outward.
    auto chain = [&](MInt32 cx, MInt32 cy, MInt32 yEnd, MInt32 step, bool left) {
        for (MInt32 y = cy + step; step > 0 ? y <= yEnd : y >= yEnd; y += step) {
            MInt32 found = -1;
            if (left) {
                for (MInt32 x = xL; x < W; ++x)
                    if (matches(cmp, px(x, y), value)) {
                        found = x;
                        break;
                    }
            } else {
                for (MInt32 x = xR; x >= 0; --x)
                    if (matches(cmp, px(x, y), value)) {
                        found = x;
                        break;
                    }
            }
            if (found < 0) continue;
            if (left ? found <= cx : found >= cx) {
                _MaskLine(base, mask->pitch, cx, cy, found, y, fn, drawValue);
                cx = found;
                cy = y;
            }
        }
    };
    // Runs four chains: from the top edge down to the left extreme, from the bottom edge up to it,
    // and the same two on the right.
    chain(xT1, yT, yL1, 1, true);
    chain(xB1, yB, yL2, -1, true);
    chain(xT2, yT, yR1, 1, false);
    chain(xB2, yB, yR2, -1, false);
}

MInt32 MaskFillBySeed(MHandle mem, MASK* mask, MInt32 seedX, MInt32 seedY, MaskComparator cmp, MUInt32 value,
                      MaskValueFn fn, MUInt8 fill) {
    // Uses rect as given, not clipped to the plane, as the search area; the seed is taken relative
    // to it.
    const MRECT r = mask->rect;
    const MInt32 W = r.right - r.left, H = r.bottom - r.top;
    const MInt32 sx = seedX - r.left, sy = seedY - r.top;
    const MRECT seedBox{seedX, seedY, std::min(seedX + 1, mask->width), std::min(seedY + 1, mask->height)};
    // A seed outside rect fills nothing and leaves rect as the one-pixel box at the seed.
    if (W <= 0 || H <= 0 || sx < 0 || sy < 0 || sx >= W || sy >= H) {
        mask->rect = seedBox;
        return 0;
    }
    // Each pixel is queued at most once (the queued plane), so the stack never runs out and a
    // region is filled whole however large it is.
    const std::size_t area = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
    PoolPtr<WalkPoint> stack(mem, area);
    auto queued = PoolPtr<MUInt8>::zeroed(mem, area);
    // An allocation failure is reported the same way, as 0 with the seed box.
    if (!stack || !queued) {
        mask->rect = seedBox;
        return 0;
    }
    std::size_t top = 0;
    auto push = [&](MInt32 x, MInt32 y) {
        MUInt8& q = queued[static_cast<std::size_t>(y) * static_cast<std::size_t>(W) + static_cast<std::size_t>(x)];
        if (q) return;
        q = 1;
        stack[top++] = {x, y};
    };
    push(sx, sy);
    MInt32 count = 0, bl = sx, bt = sy, br = sx, bb = sy;
    while (top > 0) {
        const WalkPoint p = stack[--top];
        MUInt8* px = at(mask, r.left + p.x, r.top + p.y);
        if (!matches(cmp, *px, value)) continue;
        const MUInt8 nv = newValue(fn, *px, fill);
        // A pixel whose new value equals the old one is neither counted nor expanded, so pixels
        // already holding the fill value stop the spread.
        if (nv == *px) continue;
        *px = nv;
        bl = std::min(bl, p.x), bt = std::min(bt, p.y), br = std::max(br, p.x), bb = std::max(bb, p.y);
        ++count;
        if (p.x > 0) push(p.x - 1, p.y);
        if (p.x + 1 < W) push(p.x + 1, p.y);
        if (p.y > 0) push(p.x, p.y - 1);
        if (p.y + 1 < H) push(p.x, p.y + 1);
    }
    // rect becomes the bounding box of the changed pixels, back in plane coordinates. If the seed
    // itself was not changed, the box is just the seed.
    mask->rect = {r.left + bl, r.top + bt, std::min(r.left + br + 1, mask->width), std::min(r.top + bb + 1, mask->height)};
    return count;
}

MVoid MaskColor(const MUInt8* area, MInt32 width, MInt32 height, MInt32 pitch, MaskComparator cmp, MUInt32 value,
                MInt32* labels, LabelEntry* table, MInt32 capacity) {
    if (width <= 0 || height <= 0) return;
    // labels is a dense width x height array with no padding. 0 means no label; any other value is
    // entry index + 1.
    std::fill(labels, labels + static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    // An entry label holds an index with an optional kLabelBorder flag. A merged entry stores the
    // complement of its survivor's label, so a negative label means follow it, and indexOf strips
    // the flag that the complement carries.
    auto indexOf = [](MInt32 label) { return label & ~kLabelBorder; };
    auto root = [&](MInt32 e) {
        MInt32 i = e > 0 ? e - 1 : 0;
        while (table[i].label < 0) i = indexOf(~table[i].label);
        return i;
    };
    MInt32 used = 0;
    auto match = [&](MInt32 x, MInt32 y) {
        return matches(cmp, area[static_cast<std::ptrdiff_t>(y) * pitch + x], value);
    };
    for (MInt32 y = 0; y < height; ++y) {
        for (MInt32 x = 0; x < width; ++x) {
            if (!match(x, y)) continue;
            const bool edge = x == 0 || y == 0 || x == width - 1 || y == height - 1;
            MInt32* here = labels + static_cast<std::ptrdiff_t>(y) * width + x;
            const bool hasLeft = x > 0 && match(x - 1, y), hasUp = y > 0 && match(x, y - 1);
            if (!hasLeft && !hasUp) {
                // Once capacity is reached, a new component gets no entry and its pixel keeps 0.
                if (used < capacity) {
                    table[used] = {1, used | (edge ? kLabelBorder : 0)};
                    *here = ++used;
                }
                continue;
            }
            // Uses four-connectivity: only the left and upper neighbours are checked, since those
            // are already labelled.
            const MInt32 ra = hasLeft ? root(here[-1]) : -1, rb = hasUp ? root(here[-width]) : -1;
            // The smaller root survives a merge and takes the other's border flag and count.
            // Example, a U shape: the top pixels at x = 0 and x = 2 get entries 0 and 1. The row
            // below joins them at x = 2, where entry 1 is pointed at entry 0 and their counts are
            // summed.
            MInt32 survivor = ra < 0 ? rb : (rb < 0 ? ra : std::min(ra, rb));
            const MInt32 other = (ra >= 0 && rb >= 0 && ra != rb) ? std::max(ra, rb) : -1;
            if (edge) table[survivor].label |= kLabelBorder;
            if (other >= 0) {
                table[survivor].label |= table[other].label & kLabelBorder;
                table[survivor].count += table[other].count;
                table[other].label = ~table[survivor].label;
            }
            table[survivor].count += 1;
            *here = survivor + 1;
        }
    }
    // Each merged entry takes a copy of its root's entry, so any nonzero label leads straight to
    // its component's count and flags. The labels array itself keeps the pre-merge numbers.
    for (MInt32 i = 0; i < used; ++i) {
        if (table[i].label >= 0) continue;
        const MInt32 r = root(i + 1);
        table[i] = table[r];
    }
}
