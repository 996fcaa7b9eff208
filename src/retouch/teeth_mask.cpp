// Teeth whitening, the mask side: finding the mouth on a reduced copy of the face, picking the
// teeth out of it, and the whole-engine call that whitens every face under its tooth mask.
#include "retouch/atw.h"

#include "imagekit/face_mask.h"
#include "imagekit/image.h"
#include "imagekit/integral.h"
#include "imagekit/mask.h"
#include "imagekit/memory.h"
#include "imagekit/seeds.h"
#include "imagekit/yuv_convert.h"
#include "platform/pool_ptr.h"
#include "retouch/scoped.h"

#include <algorithm>
#include <array>

namespace retouch {
namespace {

MUInt8* At(const MASK& m, MInt32 x, MInt32 y) {
    return m.data + std::size_t(y) * std::size_t(m.pitch) + std::size_t(x);
}

// A view of `m` over the rectangle [x, x + w) x [y, y + h).
MASK View(const MASK& m, MInt32 x, MInt32 y, MInt32 w, MInt32 h) {
    return {At(m, x, y), m.pitch, w, h, MRECT{}};
}

bool Upright(MInt32 orient) {
    switch (orient) {
    case 1: case 4: case 5: case 8: case 9: case 12: return true;
    default: return false;
    }
}

// Packs a position for the seed stacks: x in the low half, y in the high half.
constexpr MUInt32 Pack(MInt32 x, MInt32 y) { return MUInt32(x & 0xFFFF) | (MUInt32(y) << 16); }
constexpr MInt32 PackX(MUInt32 p) { return MInt32(p & 0xFFFF); }
constexpr MInt32 PackY(MUInt32 p) { return MInt32(p >> 16); }

// One seed of the mouth search grown over `ratio` into `mask` (both views of one size). Pixels
// of a colour near the seed's get a weight 255 - 5 d^2 / 4 (at least 64); bit 0 marks a visited
// pixel. Leaves the bounding box of the pixels it took in mask.rect (inclusive) and returns 1
// plus the number of pushes.
MInt32 GrowSeed(const MASK& ratio, MASK& mask, MInt32 sx, MInt32 sy, std::span<MUInt32> stack) {
    const MInt32 s0 = *At(ratio, sx, sy);
    const std::size_t room = stack.size() > 4 ? stack.size() - 4 : 0;
    std::size_t depth = 0;
    MInt32 pushes = 0;
    MRECT box{mask.width, mask.height, -1, -1};
    if (room > 0) stack[depth++] = Pack(sx, sy);
    const auto push = [&](MInt32 x, MInt32 y) {
        if (depth >= room || (*At(mask, x, y) & 1) != 0) return;
        stack[depth++] = Pack(x, y);
        ++pushes;
    };
    while (depth > 0) {
        const MUInt32 p = stack[--depth];
        const MInt32 x = PackX(p), y = PackY(p);
        MUInt8* m = At(mask, x, y);
        if ((*m & 1) != 0) continue;
        const MUInt8 old = *m;
        *m |= 1;
        if (old >= 220) continue;
        const MInt32 d = s0 - *At(ratio, x, y);
        const MInt32 q = 255 - ((5 * d * d) >> 2);
        if (q < 64 || old > q) continue;
        *m = static_cast<MUInt8>(q | 1);
        box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x), std::max(box.bottom, y)};
        if (y + 1 < mask.height) push(x, y + 1);
        if (x > 0) push(x - 1, y);
        if (x + 1 < mask.width) push(x + 1, y);
        if (y > 0) push(x, y - 1);
    }
    mask.rect = box.right < 0 ? MRECT{} : box;
    return 1 + pushes;
}

// Grows a seed and, when it spread, clears the visited marks it left.
void Seed(const MASK& ratio, MASK& mask, MInt32 x, MInt32 y, std::span<MUInt32> stack) {
    if (GrowSeed(ratio, mask, x, y, stack) > 1) ClearMaskFlag(&mask);
}

// 4-connected components of the pixels where `on(x, y)`, labelled 1, 2, ... in row-major order of
// their first pixel. `done(label, size, sumX, sumY)` sees each finished component. Returns the
// last label, or -1 when the components outnumber `maxLabel` (labelling stops there).
template <typename Label, typename On, typename Done>
MInt32 LabelRegions(MInt32 w, MInt32 h, Label* labels, MInt32 pitch, std::span<MUInt32> stack, MInt32 maxLabel,
                    On on, Done done) {
    const auto label = [&](MInt32 x, MInt32 y) -> Label& { return labels[std::size_t(y) * std::size_t(pitch) + std::size_t(x)]; };
    MInt32 next = 0;
    for (MInt32 y0 = 0; y0 < h; ++y0) {
        for (MInt32 x0 = 0; x0 < w; ++x0) {
            if (label(x0, y0) != 0 || !on(x0, y0)) continue;
            if (next == maxLabel) return -1;
            ++next;
            std::size_t depth = 0;
            MInt64 size = 0, sx = 0, sy = 0;
            const auto push = [&](MInt32 x, MInt32 y) {
                if (label(x, y) != 0 || !on(x, y)) return;
                label(x, y) = static_cast<Label>(next);
                stack[depth++] = Pack(x, y);
                ++size, sx += x, sy += y;
            };
            push(x0, y0);
            while (depth > 0) {
                const MUInt32 p = stack[--depth];
                const MInt32 x = PackX(p), y = PackY(p);
                if (y + 1 < h) push(x, y + 1);
                if (x > 0) push(x - 1, y);
                if (x + 1 < w) push(x + 1, y);
                if (y > 0) push(x, y - 1);
            }
            done(next, size, sx, sy);
        }
    }
    return next;
}

void ClearPlane(MASK& m) {
    for (MInt32 y = 0; y < m.height; ++y) std::fill_n(At(m, 0, y), m.width, MUInt8{0});
}

// The search box of the mouth: the half of the skin rectangle below the mouth's side of the face.
MRECT SearchBox(MRECT r, MInt32 orient) {
    switch (orient) {
    case 4: case 8: case 9: r.bottom = (r.top + r.bottom) / 2; break;
    case 3: case 10: case 11: r.right = (r.left + r.right) / 2; break;
    case 2: case 6: case 7: r.left = (r.left + r.right) / 2; break;
    default: r.top = (r.top + r.bottom) / 2; break;
    }
    return r;
}

// Along one line of n samples (`at(i)`), a skin run leaving or entering is marked into the
// non-skin samples beside it, at most d of them.
template <typename At_>
void MarkGaps(MInt32 n, MInt32 d, At_ at) {
    for (MInt32 i = 1; i < n; ++i) {
        const bool was = *at(i - 1) > 64, is = *at(i) > 64;
        if (was && !is) {
            for (MInt32 k = i; k < n && k < i + d && *at(k) <= 64; ++k) ++*at(k);
        } else if (!was && is) {
            for (MInt32 k = i - 1; k >= 0 && k > i - 1 - d && *at(k) <= 64; --k) ++*at(k);
        }
    }
}

}  // namespace

MRESULT MouthMask(MHandle mem, const MASK& ratio, const MASK& skin, MInt32 orient, std::span<const MPOINT> points,
                  MASK* out) {
    ScopedMask work(mem);
    if (work.create(out->width, out->height) != kIkOk) return kIkErrMemory;
    ClearPlane(work.m);
    ClearPlane(*out);
    out->rect = {};

    MRECT box = SearchBox(skin.rect, orient);
    box.left = std::max(box.left, 0), box.top = std::max(box.top, 0);
    box.right = std::min(box.right, out->width), box.bottom = std::min(box.bottom, out->height);
    const MInt32 bw = box.right - box.left, bh = box.bottom - box.top;
    if (bw < 1 || bh < 1) return kIkOk;
    const MInt64 stackBytes = MInt64{skin.rect.right - skin.rect.left} * (skin.rect.bottom - skin.rect.top) * 4;
    PoolPtr<MUInt32> stack(mem, std::size_t(std::max<MInt64>(stackBytes / 4, 1)));
    if (!stack) return kIkErrMemory;

    const MASK r = View(ratio, box.left, box.top, bw, bh);
    const MASK s = View(skin, box.left, box.top, bw, bh);
    MASK w = View(work.m, box.left, box.top, bw, bh);

    // Seeds along the box's outer lines where the skin starts and ends, then from the skin's
    // edge on every line in between.
    const bool rows = Upright(orient);
    const MInt32 lines = rows ? bh : bw, len = rows ? bw : bh;
    const auto skinAt = [&](MInt32 line, MInt32 i) { return rows ? *At(s, i, line) : *At(s, line, i); };
    const auto seedAt = [&](MInt32 line, MInt32 i) {
        if (rows) Seed(r, w, i, line, stack.span());
        else Seed(r, w, line, i, stack.span());
    };
    for (MInt32 line : {0, lines - 1}) {
        MInt32 first = -1, last = -1;
        for (MInt32 i = 0; i < len; ++i)
            if (skinAt(line, i) >= 1) {
                if (first < 0) first = i;
                last = i;
            }
        if (first >= 0)
            for (MInt32 i = first; i <= last; ++i) seedAt(line, i);
        if (lines == 1) break;
    }
    for (MInt32 line = 1; line + 1 < lines; ++line) {
        for (MInt32 i = 1; i < len; ++i)
            if (skinAt(line, i) >= 220) {
                seedAt(line, i);
                break;
            }
        for (MInt32 i = len - 2; i >= 0; --i)
            if (skinAt(line, i) >= 220) {
                seedAt(line, i);
                break;
            }
    }

    // Skin where the growing took hold; non-skin reached from three directions or more is an
    // enclosed gap: the mouth's candidates.
    MASK& wm = work.m;
    ImgThresh(wm.data, wm.pitch, wm.data, wm.pitch, wm.width, wm.height, 64, 0);
    const MInt32 d = std::min(wm.width, wm.height) / 2;
    for (MInt32 y = 0; y < wm.height; ++y) MarkGaps(wm.width, d, [&](MInt32 i) { return At(wm, i, y); });
    for (MInt32 x = 0; x < wm.width; ++x) MarkGaps(wm.height, d, [&](MInt32 i) { return At(wm, x, i); });
    for (MInt32 y = 0; y < wm.height; ++y) {
        MUInt8* row = At(wm, 0, y);
        for (MInt32 x = 0; x < wm.width; ++x) row[x] = (row[x] >= 3 && row[x] <= 254) ? 255 : 0;
    }

    // The gap nearest the lip points (without points the largest) is the mouth.
    const std::size_t area = std::size_t(wm.width) * std::size_t(wm.height);
    PoolPtr<MUInt16> labels = PoolPtr<MUInt16>::zeroed(mem, area);
    PoolPtr<MUInt32> regionStack(mem, area);
    if (!labels || !regionStack) return kIkErrMemory;
    MInt64 mx = 0, my = 0;
    for (const MPOINT& p : points) mx += p.x, my += p.y;
    if (!points.empty()) mx /= MInt64(points.size()), my /= MInt64(points.size());
    MInt32 winner = 0;
    MInt64 best = INT64_MAX, bestSize = 0;
    LabelRegions(wm.width, wm.height, labels.get(), wm.width, regionStack.span(), 65535,
                 [&](MInt32 x, MInt32 y) { return *At(wm, x, y) != 0; },
                 [&](MInt32 label, MInt64 size, MInt64 sx, MInt64 sy) {
                     if (size <= MInt64(area / 128)) return;
                     if (!points.empty()) {
                         const MInt64 dx = sx / size - mx, dy = sy / size - my;
                         if (dx * dx + dy * dy + 1 < best) best = dx * dx + dy * dy + 1, winner = label;
                     } else if (size > bestSize) {
                         bestSize = size, winner = label;
                     }
                 });
    if (winner == 0) return kIkOk;
    for (MInt32 y = 0; y < out->height; ++y)
        for (MInt32 x = 0; x < out->width; ++x)
            if (labels[std::size_t(y) * std::size_t(wm.width) + std::size_t(x)] == winner) *At(*out, x, y) = 255;
    MaskRange(out);
    return kIkOk;
}

namespace {

// Clears the pixels of components that fail `keep(label)`.
template <typename Keep>
void DropRegions(MASK& value, MASK& labels, Keep keep) {
    for (MInt32 y = 0; y < value.height; ++y)
        for (MInt32 x = 0; x < value.width; ++x) {
            MUInt8& l = *At(labels, x, y);
            if (l != 0 && !keep(l)) l = 0, *At(value, x, y) = 0;
        }
}

// Labels the non-zero pixels of `value` afresh into `labels` (up to maxLabel components), with
// each component's size. Returns the last label, or -1 past maxLabel.
MInt32 Relabel(const MASK& value, MASK& labels, std::span<MUInt32> stack, MInt32 maxLabel,
               std::array<MInt64, 256>& sizes) {
    ClearPlane(labels);
    sizes.fill(0);
    return LabelRegions(value.width, value.height, labels.data, labels.pitch, stack, maxLabel,
                        [&](MInt32 x, MInt32 y) { return *At(value, x, y) != 0; },
                        [&](MInt32 l, MInt64 size, MInt64, MInt64) { sizes[std::size_t(l)] = size; });
}

}  // namespace

MRESULT ToothMask(MHandle mem, const InteriorImage& src, MRECT face, MInt32 orient, std::span<const MPOINT> points,
                  MASK* out, ToothEdge edge) {
    InteriorImage roi{};
    MRECT box{};
    if (MRESULT r = FaceRoi(src, face, roi, box); r != kIkOk) return r;
    if (roi.width < 2 || roi.height < 2) return kIkOk;
    const MInt32 left = box.left, top = box.top;

    // Reduction: the smallest power of two that brings the face to 32768 pixels or fewer.
    const MInt64 faceArea = (MInt64{face.right} - face.left) * (MInt64{face.bottom} - face.top);
    MInt32 f = 1;
    while (faceArea / (MInt64{f} * f) > 32768 && f < (1 << 14)) f *= 2;
    const MInt32 mw = roi.width / f, mh = roi.height / f;
    if (mw < 1 || mh < 1) return kIkOk;

    // Lip points at the reduced scale.
    std::array<MPOINT, 4> lips{};
    const std::size_t np = std::min<std::size_t>(points.size(), lips.size());
    for (std::size_t i = 0; i < np; ++i) lips[i] = {(points[i].x - left) / f, (points[i].y - top) / f};
    const std::span<const MPOINT> reducedPts(lips.data(), np);

    if (out->data == nullptr) {
        if (MaskCreate(mem, out, mw, mh) != kIkOk) return kIkErrMemory;
    }
    ScopedImage small(mem);
    if (MRESULT r = ImgCreate(mem, &small.img, kFmtPacked3, mw, mh); r != kIkOk) return r;
    ScopedMask skin(mem);
    if (skin.create(mw, mh) != kIkOk) return kIkErrMemory;
    ReduceImage(&roi, &small.img, f, f);
    const MRECT whole{0, 0, mw, mh};
    if (MRESULT r = FaceMaskFromFaceRect(mem, &small.img, &whole, 1, 1, 1, &skin.m, kFaceMaskGrow); r != kIkOk)
        return r;

    // The colour ratio 256 G / R: lips and gums low, teeth and skin high.
    ScopedMask ratio(mem);
    if (ratio.create(mw, mh) != kIkOk) return kIkErrMemory;
    YUVIMG2Hue(small.img.data, small.img.pitch[0], ratio.m.data, ratio.m.pitch, mw, mh);

    MASK& tooth = *out;
    ClearPlane(tooth);
    tooth.rect = {};
    ScopedMask label(mem), mouth(mem);
    if (label.create(mw, mh) != kIkOk || mouth.create(mw, mh) != kIkOk) return kIkErrMemory;
    ClearPlane(label.m);
    ClearPlane(mouth.m);
    if (MRESULT r = MouthMask(mem, ratio.m, skin.m, orient, reducedPts, &mouth.m); r != kIkOk) return r;
    const MRECT mb = mouth.m.rect;
    // A mouth under two rows high leaves no window for the high-pass: no mouth.
    const MInt32 hr = (mb.bottom - mb.top) / 2;
    if (mb.right <= mb.left || mb.bottom <= mb.top || hr < 1) return kIkOk;

    // High-pass of the ratio: the ratio above its mean over a 2r x 2r window.
    {
        const MInt32 stride = mw + 1;
        PoolPtr<MUInt32> sums(mem, std::size_t(stride) * std::size_t(mh + 1));
        if (!sums) return kIkErrMemory;
        Integral_UINT32(ratio.m.data, ratio.m.pitch, 0x10, sums.get(), nullptr, stride, mw, mh);
        const auto I = [&](MInt32 x, MInt32 y) { return MInt64{sums[std::size_t(y) * std::size_t(stride) + std::size_t(x)]}; };
        const MInt64 inv = (MInt64{1} << 21) / (4 * MInt64{hr} * hr);
        for (MInt32 y = 0; y < mh; ++y)
            for (MInt32 x = 0; x < mw; ++x) {
                const MInt32 x0 = std::max(x - hr, 0), x1 = std::min(x + hr, mw);
                const MInt32 y0 = std::max(y - hr, 0), y1 = std::min(y + hr, mh);
                const MInt64 sum = I(x1, y1) - I(x0, y1) - I(x1, y0) + I(x0, y0);
                const bool inner = x >= hr && x < mw - hr && y >= hr && y < mh - hr;
                const MInt64 mean = inner ? (sum * inv) >> 21 : sum / (MInt64{x1 - x0} * (y1 - y0));
                *At(tooth, x, y) = static_cast<MUInt8>(std::clamp<MInt64>(*At(ratio.m, x, y) - mean, 0, 255));
            }
    }

    // Three clusters of (x, y, v^2) over the mouth box; the largest is the background.
    {
        const MInt32 bw = mb.right - mb.left, bh = mb.bottom - mb.top;
        const std::size_t n = std::size_t(bw) * std::size_t(bh);
        PoolPtr<MInt32> samples(mem, 3 * n);
        PoolPtr<MUInt8> km = PoolPtr<MUInt8>::zeroed(mem, n);
        if (!samples || !km) return kIkErrMemory;
        std::size_t i = 0;
        for (MInt32 y = mb.top; y < mb.bottom; ++y)
            for (MInt32 x = mb.left; x < mb.right; ++x, ++i) {
                const MInt32 v = *At(tooth, x, y);
                samples[3 * i] = x, samples[3 * i + 1] = y, samples[3 * i + 2] = v * v;
            }
        std::array<MInt32, 3> sizes{};
        if (MRESULT r = KMeans3(mem, samples.span(), 3, km.span(), 10, 2, sizes); r != kIkOk) return r;
        MUInt8 drop = 0;
        if (sizes[1] > sizes[drop]) drop = 1;
        if (sizes[2] > sizes[drop]) drop = 2;
        i = 0;
        for (MInt32 y = mb.top; y < mb.bottom; ++y)
            for (MInt32 x = mb.left; x < mb.right; ++x, ++i) {
                MUInt8& v = *At(tooth, x, y);
                if (km[i] == drop) {
                    v = 0;
                    *At(label.m, x, y) = 0;
                } else {
                    v = static_cast<MUInt8>(std::min(255, v + *At(ratio.m, x, y) / 2));
                    *At(label.m, x, y) = km[i];
                }
            }
    }
    for (MInt32 y = 0; y < mh; ++y)
        for (MInt32 x = 0; x < mw; ++x)
            if (*At(mouth.m, x, y) == 0) *At(tooth, x, y) = 0;

    const MInt64 area = MInt64{mw} * mh;
    PoolPtr<MUInt32> stack(mem, std::size_t(area));
    if (!stack) return kIkErrMemory;
    std::array<MInt64, 256> sizes{};

    // Size: neither specks nor a block of a sixteenth of the face.
    if (Relabel(tooth, label.m, stack.span(), 254, sizes) >= 0) {
        const MInt64 lo = std::max<MInt64>(area >> 13, 5), hi = area / 16;
        DropRegions(tooth, label.m, [&](MUInt8 l) { return sizes[l] > lo && sizes[l] < hi; });
    }

    // Edge contrast: the ratio's 3 x 3 range along each component's outline, scaled so that the
    // sharpest component keeps its values; components with soft outlines go.
    {
        std::array<MInt64, 256> sum{}, count{};
        for (MInt32 y = 1; y + 1 < mh; ++y)
            for (MInt32 x = 1; x + 1 < mw; ++x) {
                const MUInt8 l = *At(label.m, x, y);
                if (l == 0) continue;
                bool edge = false;
                MInt32 lo = 255, hi = 0;
                for (MInt32 dy = -1; dy <= 1; ++dy)
                    for (MInt32 dx = -1; dx <= 1; ++dx) {
                        edge = edge || *At(label.m, x + dx, y + dy) == 0;
                        const MInt32 v = *At(ratio.m, x + dx, y + dy);
                        lo = std::min(lo, v), hi = std::max(hi, v);
                    }
                if (edge) sum[l] += hi - lo, ++count[l];
            }
        std::array<MInt64, 256> avg{};
        MInt64 top = 0;
        for (std::size_t l = 1; l < 255; ++l) {
            if (sum[l] != 0 && count[l] != 0) avg[l] = sum[l] / count[l];
            top = std::max(top, avg[l]);
        }
        if (top > 0) {
            const MInt64 s = 65536 / top;
            for (MInt32 y = 0; y < mh; ++y)
                for (MInt32 x = 0; x < mw; ++x) {
                    const MUInt8 l = *At(label.m, x, y);
                    MUInt8& v = *At(tooth, x, y);
                    if (l == 0 || v == 0) continue;
                    v = avg[l] > 4 ? static_cast<MUInt8>(std::clamp<MInt64>((v * avg[l] * s) >> 16, 0, 255)) : 0;
                }
        }
    }

    // Lip polygon: components mostly outside the outer lip line go.
    if (np == 4 && Relabel(tooth, label.m, stack.span(), 127, sizes) >= 0) {
        std::array<MInt64, 256> outside{};
        for (MInt32 y = 0; y < mh; ++y)
            for (MInt32 x = 0; x < mw; ++x) {
                const MUInt8 l = *At(label.m, x, y);
                if (l == 0) continue;
                bool in = true;
                for (std::size_t k = 0; k < 4; ++k) {
                    const MPOINT a = lips[k], b = lips[(k + 1) % 4];
                    const MInt64 c = MInt64{y - a.y} * (b.x - a.x) - MInt64{x - a.x} * (b.y - a.y);
                    in = in && c >= -5;
                }
                if (!in) ++outside[l];
            }
        DropRegions(tooth, label.m, [&](MUInt8 l) { return outside[l] * 100 < sizes[l] * 50; });
    }

    // Luma: dark pixels are the mouth's inside, not teeth; each component takes its mean.
    MInt64 total = 0;
    {
        std::array<MInt64, 256> sum{}, count{};
        for (MInt32 y = 0; y < mh; ++y)
            for (MInt32 x = 0; x < mw; ++x) {
                MUInt8& l = *At(label.m, x, y);
                MUInt8& v = *At(tooth, x, y);
                if (l == 0 || v == 0) continue;
                const MInt32 Y = small.img.data[std::size_t(y) * std::size_t(small.img.pitch[0]) + std::size_t(3 * x)];
                if (Y <= 32) {
                    v = 0, l = 0;
                    continue;
                }
                if (Y < 65) v = static_cast<MUInt8>(((Y - 32) * (Y - 32)) >> 6);
                sum[l] += v, ++count[l];
            }
        std::array<MUInt8, 256> mean{};
        for (std::size_t l = 1; l < 256; ++l)
            if (sum[l] != 0 && count[l] != 0) mean[l] = static_cast<MUInt8>(sum[l] / count[l]), total += count[l];
        for (MInt32 y = 0; y < mh; ++y)
            for (MInt32 x = 0; x < mw; ++x) {
                const MUInt8 l = *At(label.m, x, y);
                MUInt8& v = *At(tooth, x, y);
                if (l != 0 && v != 0) v = mean[l];
            }
    }
    if (total * 1024 / area > 16) ImgThresh(tooth.data, tooth.pitch, tooth.data, tooth.pitch, mw, mh, 72, 2);

    // A soft edge: widen, dilate and smooth around the set samples.
    MaskRange(&tooth);
    MRECT r = tooth.rect;
    r = {std::max(r.left - 16, 0), std::max(r.top - 16, 0), std::min(r.right + 16, mw - 1), std::min(r.bottom + 16, mh - 1)};
    if (r.right > r.left && r.bottom > r.top) {
        MASK sub = View(tooth, r.left, r.top, r.right - r.left, r.bottom - r.top);
        if (MaskDilate(mem, &sub, &sub, 3) != kIkOk) return kIkErrMemory;
        if (edge == ToothEdge::Dilated) {
            MaskRange(&tooth);
            return kIkOk;
        }
        if (SmoothBlock(mem, sub.data, sub.pitch, 0x10, sub.data, sub.pitch, 0x10, sub.width, sub.height, 4) != kIkOk)
            return kIkErrMemory;
    }
    MaskRange(&tooth);
    return kIkOk;
}

}  // namespace retouch

MRESULT ATW_Teeth_Whitening(ATW_HANDLE handle, const AKFW_OFFSCREEN* src, const AKFW_FACEINFO_TEETH* faces,
                            AKFW_OFFSCREEN* dst) {
    if (handle == nullptr || src == nullptr || dst == nullptr || faces == nullptr || src != dst) return AKFW_ERR_ARGUMENT;
    const MInt32 level = retouch::TeethLevel(handle);
    if (level < 1) return AKFW_OK;
    if (faces->i32FaceCount < 1) return AKFW_OK;
    if (faces->prtFaces == nullptr || faces->pi32Orient == nullptr) return AKFW_ERR_ARGUMENT;
    InteriorImage in{}, out{};
    if (MRESULT r = retouch::PrepareImages(retouch::SkinEngine::Teeth, *src, *dst, in, out); r != AKFW_OK) return r;
    if (!retouch::TeethLayout(in.format)) return kIkErrFormat;
    const MHandle mem = retouch::TeethMemory(handle);
    for (MInt32 i = 0; i < faces->i32FaceCount; ++i) {
        const MInt32 orient = faces->pi32Orient[i];
        if (orient < 1 || orient > 12) return -902;
        retouch::ScopedMask tooth(mem);
        MRESULT r = retouch::ToothMask(mem, in, faces->prtFaces[i], orient, retouch::TeethPoints(handle, i), &tooth.m);
        if (r == AKFW_OK && tooth.m.data != nullptr) r = retouch::TeethWhite(&out, faces->prtFaces[i], tooth.m, level);
        if (r != AKFW_OK) return retouch::NoSeedsIsOk(r);
    }
    return AKFW_OK;
}
