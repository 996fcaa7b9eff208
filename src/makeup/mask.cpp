// Weight masks and area masks, and the toolkit that shapes them: comparators, morphology, fills,
// the outline that closes a region, the hole fill and lines into 8-bit planes.
#include "makeup/afm_internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Address of pixel (x, y) in a mask whose rows are pitch bytes apart.
MByte* px(const AFM_MASK* m, MInt32 x, MInt32 y) { return m->data + static_cast<std::ptrdiff_t>(y) * m->pitch + x; }

// With no test, the pixel must equal value exactly.
bool passes(AfmTest test, MUInt32 pixel, MInt32 value) {
    return test != nullptr ? test(pixel, static_cast<MUInt32>(value)) != 0 : pixel == static_cast<MUInt32>(value);
}

// The transform's result, or fill when there is no transform, is cut to its low byte.
MByte writeValue(AfmTransform transform, MUInt32 pixel, MInt32 fill) {
    return static_cast<MByte>(transform != nullptr ? transform(pixel) : static_cast<MUInt32>(fill));
}

}  // namespace

// ---- Masks ---------------------------------------------------------------------------------------

MRESULT afmMaskCreate(MHandle mem, AFM_MASK* mask, MInt32 width, MInt32 height) {
    // Rows are afmAlign4(width) bytes apart. Empty sizes are refused, and so are widths above
    // 2^28.
    if (mask == nullptr || width <= 0 || height <= 0 || width > (1 << 28)) return AFM_ERR_ARGUMENT;
    const MInt32 pitch = afmAlign4(width);
    auto* data = static_cast<MByte*>(MMemAlloc(mem, static_cast<std::size_t>(pitch) * static_cast<std::size_t>(height)));
    if (data == nullptr) return AFM_ERR_MEMORY;
    *mask = {data, pitch, width, height};
    return AFM_OK;
}

MVoid afmMaskRelease(MHandle mem, AFM_MASK* mask) {
    if (mask == nullptr || mask->data == nullptr) return;
    MMemFree(mem, mask->data);
    // Clearing data makes a second release a no-op.
    mask->data = nullptr;
}

MRESULT afmMaskCpy(const AFM_MASK* src, AFM_MASK* dst) {
    if (src == nullptr || dst == nullptr) return AFM_ERR_ARGUMENT;
    // Sizes must match. Copying a mask onto itself, or onto a mask sharing its buffer, does
    // nothing.
    if (src->width != dst->width || src->height != dst->height) return AFM_ERR_INTERNAL;
    if (src == dst || src->data == dst->data) return AFM_OK;
    afmJImgMemCpy(dst->data, dst->pitch, src->data, src->pitch, src->width, src->height);
    return AFM_OK;
}

MVoid afmMaskSet(AFM_MASK* mask, MByte value) {
    if (mask == nullptr || mask->data == nullptr) return;
    // Only width bytes per row are set, leaving the row padding as it was.
    for (MInt32 y = 0; y < mask->height; ++y) MMemSet(px(mask, 0, y), value, static_cast<std::size_t>(mask->width));
}

// The image borrows the mask's buffer and nothing is copied, so the mask must outlive the image.
MVoid afmMask2Img(const AFM_MASK* mask, AFM_OFFSCREEN* img) {
    if (mask == nullptr || img == nullptr) return;
    img->u32PixelArrayFormat = kAfmGray;
    img->i32Width = mask->width;
    img->i32Height = mask->height;
    img->ppu8Plane[0] = mask->data;
    img->pi32Pitch[0] = mask->pitch;
}

MVoid afmImg2Mask(const AFM_OFFSCREEN* img, AFM_MASK* mask) {
    if (mask == nullptr) return;
    // A missing image, or any format other than kAfmGray, yields an empty mask.
    if (img == nullptr || img->u32PixelArrayFormat != kAfmGray) {
        *mask = {};
        return;
    }
    *mask = {img->ppu8Plane[0], img->pi32Pitch[0], img->i32Width, img->i32Height};
}

// ---- Area masks ----------------------------------------------------------------------------------

MRESULT afmAreaMaskCreate(MHandle mem, AFM_AREAMASK* mask, const MRECT* rect) {
    if (mask == nullptr || rect == nullptr) return AFM_ERR_ARGUMENT;
    const MInt64 w = MInt64{rect->right} - rect->left, h = MInt64{rect->bottom} - rect->top;
    // An empty area is no error: data is null and the rectangle is kept, so callers check data
    // before use.
    if (w <= 0 || h <= 0) {  // an empty area holds no pixels
        *mask = {nullptr, 0, *rect};
        return AFM_OK;
    }
    if (w > (1 << 28) || h > (1 << 28)) return AFM_ERR_ARGUMENT;
    const MInt32 pitch = afmAlign4(static_cast<MInt32>(w));
    auto* data = static_cast<MByte*>(MMemAlloc(mem, static_cast<std::size_t>(pitch) * static_cast<std::size_t>(h)));
    if (data == nullptr) return AFM_ERR_MEMORY;
    *mask = {data, pitch, *rect};
    return AFM_OK;
}

MVoid afmAreaMaskRelease(MHandle mem, AFM_AREAMASK* mask) {
    if (mask == nullptr) return;
    if (mask->data != nullptr) MMemFree(mem, mask->data);
    *mask = {};
}

MVoid afmAreaMaskSet(AFM_AREAMASK* mask, MByte value) {
    if (mask == nullptr || mask->data == nullptr) return;
    // Sets pitch bytes for every row, padding included.
    MMemSet(mask->data, value, static_cast<std::size_t>(mask->rect.bottom - mask->rect.top) * mask->pitch);
}

MVoid afmAreaMaskCpy(const AFM_AREAMASK* src, AFM_AREAMASK* dst) {
    if (src == nullptr || dst == nullptr || src->data == nullptr || dst->data == nullptr) return;
    MRECT o;
    // Copies only the rows and columns the two rectangles share, matched by image position.
    // memmove allows the two to share a buffer.
    afmRectIntersect(&o, &src->rect, &dst->rect);
    if (o.right <= o.left || o.bottom <= o.top) return;
    for (MInt32 y = o.top; y < o.bottom; ++y)
        std::memmove(dst->data + static_cast<std::ptrdiff_t>(y - dst->rect.top) * dst->pitch + (o.left - dst->rect.left),
                     src->data + static_cast<std::ptrdiff_t>(y - src->rect.top) * src->pitch + (o.left - src->rect.left),
                     static_cast<std::size_t>(o.right - o.left));
}

MVoid afmAreaMask2Mask(AFM_MASK* out, const AFM_AREAMASK* mask) {
    if (out == nullptr || mask == nullptr) return;
    *out = {mask->data, mask->pitch, mask->rect.right - mask->rect.left, mask->rect.bottom - mask->rect.top};
}

// out is the box, in image coordinates with exclusive right and bottom, of the pixels that pass
// the test.
MVoid afmAreaMaskValid(MRECT* out, const AFM_AREAMASK* mask, AfmTest test, MInt32 value) {
    if (out == nullptr || mask == nullptr) return;
    const MRECT& r = mask->rect;
    MInt32 l = INT32_MAX, t = INT32_MAX, rt = INT32_MIN, b = INT32_MIN;
    if (mask->data != nullptr)
        for (MInt32 y = 0; y < r.bottom - r.top; ++y) {
            const MByte* row = mask->data + static_cast<std::ptrdiff_t>(y) * mask->pitch;
            for (MInt32 x = 0; x < r.right - r.left; ++x)
                if (passes(test, row[x], value)) l = std::min(l, x), rt = std::max(rt, x), t = std::min(t, y), b = y;
        }
    // With no passing pixel, rt stays at INT32_MIN. out is then flipped to {right, bottom, left +
    // 1, top + 1}, whose width and height are not positive for a nonempty area.
    if (rt < 0) {
        *out = {r.right, r.bottom, r.left + 1, r.top + 1};
        return;
    }
    *out = {l + r.left, t + r.top, rt + r.left + 1, b + r.top + 1};
}

// out is a view that shares the mask's buffer, with its data moved to the intersection's corner.
// With an empty intersection, data stays at the mask's start.
MVoid afmAreaMaskTrim(AFM_AREAMASK* out, const AFM_AREAMASK* mask, const MRECT* rect) {
    if (out == nullptr || mask == nullptr || rect == nullptr) return;
    MRECT r;
    afmRectIntersect(&r, &mask->rect, rect);
    AFM_AREAMASK v{mask->data, mask->pitch, r};
    if (mask->data != nullptr && r.right > r.left && r.bottom > r.top)
        v.data = mask->data + static_cast<std::ptrdiff_t>(r.top - mask->rect.top) * mask->pitch + (r.left - mask->rect.left);
    *out = v;
}

// Moves the whole area (all four sides): the pixels keep their place in the record.
AFM_AREAMASK afmAreaMaskOffset(const AFM_AREAMASK* mask, MInt32 dx, MInt32 dy) {
    if (mask == nullptr) return {};
    AFM_AREAMASK m = *mask;
    m.rect = {m.rect.left + dx, m.rect.top + dy, m.rect.right + dx, m.rect.bottom + dy};
    return m;
}

// ---- Comparators and combines --------------------------------------------------------------------

MInt32 afmfunIsLess(MUInt32 a, MUInt32 b) { return a < b; }
MInt32 afmfunIsMore(MUInt32 a, MUInt32 b) { return a > b; }
MInt32 afmfunIsEqual(MUInt32 a, MUInt32 b) { return a == b; }
MInt32 afmfunSub(MInt32 a, MInt32 b) { return std::max(a - b, 0); }
MInt32 afmfunMax(MInt32 a, MInt32 b) { return std::max(a, b); }
MInt32 afmfunMin(MInt32 a, MInt32 b) { return std::min(a, b); }
// Takes the lower of each of the three low bytes separately, and the top byte is 0. With a =
// 0x10FF20 and b = 0x2000FF the result is 0x100020.
MInt32 afmfunMinColor(MInt32 a, MInt32 b) {
    MInt32 out = 0;
    for (int s = 0; s <= 16; s += 8) out |= std::min((a >> s) & 255, (b >> s) & 255) << s;
    return out;
}

// ---- Toolkit -------------------------------------------------------------------------------------

MRESULT afmMaskDilate(MHandle mem, const AFM_MASK* src, AFM_MASK* dst, MInt32 r) {
    // dst must be allocated with src's size. src is copied into it and then dilated in place by r.
    if (src == nullptr || dst == nullptr || dst->data == nullptr) return AFM_ERR_ARGUMENT;
    afmMaskCpy(src, dst);
    return Dilate_Gray(mem, dst->data, dst->pitch, dst->width, dst->height, r);
}

// Works as afmMaskDilate does, but erodes instead.
MRESULT afmMaskErode(MHandle mem, const AFM_MASK* src, AFM_MASK* dst, MInt32 r) {
    if (src == nullptr || dst == nullptr || dst->data == nullptr) return AFM_ERR_ARGUMENT;
    afmMaskCpy(src, dst);
    return Erose_Gray(mem, dst->data, dst->pitch, dst->width, dst->height, r);
}

// Returns how many pixels passed the test and were rewritten.
MInt32 afmMaskFill(AFM_MASK* mask, AfmTest test, MInt32 value, AfmTransform transform, MInt32 fill) {
    if (mask == nullptr || mask->data == nullptr) return 0;
    MInt32 count = 0;
    for (MInt32 y = 0; y < mask->height; ++y)
        for (MInt32 x = 0; x < mask->width; ++x) {
            MByte* p = px(mask, x, y);
            if (!passes(test, *p, value)) continue;
            *p = writeValue(transform, *p, fill);
            ++count;
        }
    return count;
}

namespace {

struct Run {
    MInt32 x, y;
};

// A growable stack of seed pixels from the memory layer. Every pixel is written once, and each
// written run pushes at most one seed per run it touches above and below, so the stack never
// holds more than twice the pixels written plus one: the whole region is filled.
class SeedStack {
public:
    explicit SeedStack(MHandle mem, std::size_t capacity) : mem_(mem), items_(mem, capacity) {}
    bool ok() const { return static_cast<bool>(items_); }
    bool empty() const { return top_ == 0; }
    // There is no empty check, so callers test empty() first.
    Run pop() { return items_[--top_]; }
    bool push(Run r) {
        // At capacity the buffer doubles. If that allocation fails, push returns false and the
        // stack keeps its items.
        if (top_ == items_.size()) {
            PoolPtr<Run> bigger(mem_, items_.size() * 2);
            if (!bigger) return false;
            std::memcpy(bigger.get(), items_.get(), top_ * sizeof(Run));
            items_ = std::move(bigger);
        }
        items_[top_++] = r;
        return true;
    }

private:
    MHandle mem_;
    PoolPtr<Run> items_;
    std::size_t top_ = 0;
};

}  // namespace

// Flood fill over src's passing pixels from the seed, writing into dst. It returns a count of
// written pixels, or 0 for a seed outside the area or failing the test.
MInt32 afmMaskFillBySeed(MHandle mem, const AFM_MASK* src, AFM_MASK* dst, MRECT* outRect, MInt32 seedX, MInt32 seedY,
                         AfmTest test, MInt32 value, AfmTransform transform, MInt32 fill) {
    if (src == nullptr || dst == nullptr || src->data == nullptr || dst->data == nullptr) return 0;
    // Only the area both masks cover is filled.
    const MInt32 W = std::min(src->width, dst->width), H = std::min(src->height, dst->height);
    if (seedX < 0 || seedY < 0 || seedX >= W || seedY >= H) return 0;
    if (!passes(test, *px(src, seedX, seedY), value)) return 0;
    // A pixel is filled when its source passes and its destination does not hold its write value
    // yet; after the write it no longer qualifies, so the walk ends.
    auto fillable = [&](MInt32 x, MInt32 y) {
        const MByte s = *px(src, x, y);
        return passes(test, s, value) && *px(dst, x, y) != writeValue(transform, s, fill);
    };
    *px(dst, seedX, seedY) = writeValue(transform, *px(src, seedX, seedY), fill);
    MRECT box{seedX, seedY, seedX + 1, seedY + 1};
    MInt32 count = 0;
    // Starts with room for two seeds per row and grows on demand.
    SeedStack stack(mem, static_cast<std::size_t>(2 * H));
    // AFM_ERR_MEMORY comes back in place of a count.
    if (!stack.ok()) return AFM_ERR_MEMORY;
    auto scanRow = [&](MInt32 l, MInt32 r, MInt32 y) {
        bool inRun = false;
        for (MInt32 x = l; x <= r; ++x) {
            const bool f = fillable(x, y);
            // Only the first pixel of each fillable run is pushed; spread later extends it across
            // the run.
            if (f && !inRun && !stack.push({x, y})) return false;
            inRun = f;
        }
        return true;
    };
    auto spread = [&](MInt32 x, MInt32 y) {  // x is written; extend and queue neighbours
        // Extends x's run left and right, writing each fillable pixel. It then scans the rows
        // above and below over the run's span [l, r].
        MInt32 l = x, r = x;
        while (l > 0 && fillable(l - 1, y)) *px(dst, l - 1, y) = writeValue(transform, *px(src, l - 1, y), fill), --l, ++count;
        while (r + 1 < W && fillable(r + 1, y)) *px(dst, r + 1, y) = writeValue(transform, *px(src, r + 1, y), fill), ++r, ++count;
        // box keeps exclusive right and bottom edges, like the rectangle afmAreaMaskValid gives.
        box = {std::min(box.left, l), std::min(box.top, y), std::max(box.right, r + 1), std::max(box.bottom, y + 1)};
        bool ok = true;
        if (y > 0) ok = scanRow(l, r, y - 1);
        if (ok && y + 1 < H) ok = scanRow(l, r, y + 1);
        return ok;
    };
    bool ok = spread(seedX, seedY);
    while (ok && !stack.empty()) {
        const Run s = stack.pop();
        // A queued seed may have been written by another run since it was pushed.
        if (!fillable(s.x, s.y)) continue;
        *px(dst, s.x, s.y) = writeValue(transform, *px(src, s.x, s.y), fill);
        ++count;
        ok = spread(s.x, s.y);
    }
    if (outRect != nullptr) *outRect = box;
    // After a failed push the walk stops with the region only partly filled, and box covers what
    // was written.
    return ok ? count : AFM_ERR_MEMORY;
}

MVoid afmMaskConvex(AFM_MASK* mask, AfmTest test, MInt32 value, AfmTransform transform, MInt32 fill) {
    if (mask == nullptr || mask->data == nullptr) return;
    // Passes the whole mask as the area MaskConvex works on.
    MASK m{mask->data, mask->pitch, mask->width, mask->height, {0, 0, mask->width, mask->height}};
    MaskConvex(&m, test, static_cast<MUInt32>(value), transform, static_cast<MUInt8>(fill));
}

// Fills holes: pixels that pass the test but that no border pixel valued 0 reaches through passing
// pixels become fill. With test null and value 0, a 0 pocket inside a ring of 255 becomes fill,
// while the 0 background touching the border stays.
MRESULT afmFillHollowInGray(MHandle mem, MByte* data, MInt32 pitch, MInt32 width, MInt32 height, AfmTest test,
                            MInt32 value, MInt32 fill) {
    if (data == nullptr || width <= 0 || height <= 0) return AFM_OK;
    AFM_MASK work;
    const MRESULT rc = afmMaskCreate(mem, &work, width, height);
    if (rc != AFM_OK) return rc;
    afmMaskSet(&work, 0);
    const AFM_MASK plane{data, pitch, width, height};
    bool ok = true;
    // work marks with 255 every pixel reached from a border seed.
    auto seed = [&](MInt32 x, MInt32 y) {
        if (ok && *px(&plane, x, y) == 0)
            ok = afmMaskFillBySeed(mem, &plane, &work, nullptr, x, y, test, value, nullptr, 255) >= 0;
    };
    // Corner pixels are seeded twice; the second fill finds them written and adds nothing.
    for (MInt32 x = 0; x < width; ++x) seed(x, 0), seed(x, height - 1);
    for (MInt32 y = 0; y < height; ++y) seed(0, y), seed(width - 1, y);
    if (!ok) {  // the border regions are not known: change nothing
        afmMaskRelease(mem, &work);
        return AFM_ERR_MEMORY;
    }
    for (MInt32 y = 0; y < height; ++y)
        for (MInt32 x = 0; x < width; ++x)
            if (passes(test, *px(&plane, x, y), value) && *px(&work, x, y) == 0) *px(&plane, x, y) = static_cast<MByte>(fill);
    afmMaskRelease(mem, &work);
    return AFM_OK;
}

MVoid afmDrawLineInGray(MByte* data, MInt32 pitch, MInt32 width, MInt32 height, MPOINT p0, MPOINT p1, MInt32 value,
                        MInt32 t) {
    // Equal end points draw nothing.
    if (data == nullptr || p0 == p1) return;
    const MByte v = static_cast<MByte>(value);
    auto set = [&](MInt32 x, MInt32 y) {
        // Every write is clipped to the plane, so end points may lie outside it.
        if (x >= 0 && y >= 0 && x < width && y < height) data[static_cast<std::ptrdiff_t>(y) * pitch + x] = v;
    };
    const MInt32 dx = p1.x - p0.x, dy = p1.y - p0.y;
    // A steep line steps one row at a time and draws a horizontal span of 2t + 1 pixels around the
    // interpolated x. With t 1, each row gets x - 1, x and x + 1.
    if (std::abs(dx) < std::abs(dy)) {
        const MPOINT a = dy > 0 ? p0 : p1, b = dy > 0 ? p1 : p0;
        for (MInt32 y = a.y; y <= b.y; ++y) {
            // Integer division truncates toward zero, so x follows the exact line within one
            // pixel.
            const MInt32 x = a.x + static_cast<MInt32>(MInt64{b.x - a.x} * (y - a.y) / (b.y - a.y));
            for (MInt32 i = std::max(x - t, 0); i < std::min(x + t + 1, width); ++i) set(i, y);
        }
    } else if (std::abs(dx) > std::abs(dy)) {
        const MPOINT a = dx > 0 ? p0 : p1, b = dx > 0 ? p1 : p0;
        for (MInt32 x = a.x; x <= b.x; ++x) {
            const MInt32 y = a.y + static_cast<MInt32>(MInt64{b.y - a.y} * (x - a.x) / (b.x - a.x));
            for (MInt32 j = std::max(y - t, 0); j < std::min(y + t + 1, height); ++j) set(x, j);
        }
    } else {
        const MInt32 sx = dx > 0 ? 1 : -1, sy = dy > 0 ? 1 : -1;
        for (MInt32 k = 0; k <= std::abs(dx); ++k) {
            const MInt32 x = p0.x + k * sx, y = p0.y + k * sy;
            for (MInt32 j = std::max(y - t, 0); j < std::min(y + t + 1, height); ++j) set(x, j);
        }
    }
}
