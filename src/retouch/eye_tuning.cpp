// Eye brightening, the image side: the soft eye masks cut from the holes of the face's skin, the
// detail raised under them in a three-level luma pyramid, and the whole-engine call.
#include "retouch/aeb.h"

#include "imagekit/block.h"
#include "imagekit/block_pyramid.h"
#include "imagekit/image.h"
#include "imagekit/image_pyramid.h"
#include "imagekit/integral.h"
#include "imagekit/mask.h"
#include "imagekit/memory.h"
#include "imagekit/nl_filter.h"
#include "imagekit/seeds.h"
#include "imagekit/skin_mask.h"
#include "platform/pool_ptr.h"
#include "retouch/scoped.h"

#include <algorithm>
#include <array>

namespace retouch {
namespace {

// Address of sample (x, y) through the mask's pitch. There is no bounds check, so callers keep x
// and y inside the mask.
MUInt8* At(const MASK& m, MInt32 x, MInt32 y) {
    return m.data + std::size_t(y) * std::size_t(m.pitch) + std::size_t(x);
}

// Stores x in the low 16 bits and y in the high 16 bits. Coordinates must fit in 16 bits to
// round-trip.
constexpr MUInt32 Pack(MInt32 x, MInt32 y) { return MUInt32(x & 0xFFFF) | (MUInt32(y) << 16); }

// Grows one seed of colour (ys, us, vs) over the reduced face: skin-coloured pixels near the seed
// take the weight 255 - 2 dV^2 - dU^2 - dY^2 / 32 where it beats what they hold. Returns the
// number of pixels taken.
MInt32 GrowSkin(const InteriorImage& img, MASK& skin, MUInt8* visited, std::span<MUInt32> stack, MInt32 sx, MInt32 sy,
                MUInt32 colour) {
    const MInt32 w = skin.width, h = skin.height;
    const MInt32 ys = MInt32(colour >> 16 & 0xFF), us = MInt32(colour >> 8 & 0xFF), vs = MInt32(colour & 0xFF);
    // Four slots are held back. A stack of 4 entries or fewer grows nothing and returns 0.
    const std::size_t room = stack.size() > 4 ? stack.size() - 4 : 0;
    std::size_t depth = 0;
    MInt32 taken = 0;
    if (room > 0) stack[depth++] = Pack(sx, sy);
    const auto push = [&](MInt32 x, MInt32 y) {
        // Once the stack is full, further neighbours are dropped, so a very large region may be
        // grown only partly.
        if (depth < room && visited[std::size_t(y) * std::size_t(w) + std::size_t(x)] == 0) stack[depth++] = Pack(x, y);
    };
    while (depth > 0) {
        const MUInt32 p = stack[--depth];
        const MInt32 x = MInt32(p & 0xFFFF), y = MInt32(p >> 16);
        MUInt8& seen = visited[std::size_t(y) * std::size_t(w) + std::size_t(x)];
        // A pixel is weighed at most once per visited map. The caller decides when that map is
        // cleared.
        if (seen != 0) continue;
        MUInt8& s = *At(skin, x, y);
        // Pixels already at 220 or more are marked but not re-weighed, and their neighbours are
        // not pushed from here.
        if (s >= 220) {
            seen = 1;
            continue;
        }
        const MUInt8* px = img.data + std::size_t(y) * std::size_t(img.pitch[0]) + std::size_t(3 * x);
        const MInt32 Y = px[0], U = px[1], V = px[2];
        // Pixels outside the skin box in Y, U and V are not marked visited, so another neighbour
        // in the same grow can reach them again.
        if (!(U > 74 && U < 141 && V >= 128 && V < 190 && Y >= 32 && U <= V)) continue;
        // The distance is weighted V twice, U once and Y by 1/32. For dY=16, dU=3 and dV=2: 255 -
        // 8 - 9 - 8 = 230.
        const MInt32 q = 255 - 2 * (V - vs) * (V - vs) - (U - us) * (U - us) - (((Y - ys) * (Y - ys)) >> 5);
        // Weak matches, and weights that do not beat the one already held, stop the growth at this
        // pixel.
        if (q < 64 || q <= s) continue;
        s = static_cast<MUInt8>(q);
        seen = 1;
        ++taken;
        // The up neighbour is pushed last and so pops first, which makes the walk depth-first.
        if (y + 1 < h) push(x, y + 1);
        if (x > 0) push(x - 1, y);
        if (x + 1 < w) push(x + 1, y);
        if (y > 0) push(x, y - 1);
    }
    return taken;
}

// Counts, per pixel, the directions (left, right, up, down) from which skin encloses it; pixels
// enclosed from fewer than three become skin (255).
void KeepEnclosedHoles(MASK& skin, PoolPtr<MUInt8>& count) {
    const MInt32 w = skin.width, h = skin.height;
    const auto C = [&](MInt32 x, MInt32 y) -> MUInt8& { return count[std::size_t(y) * std::size_t(w) + std::size_t(x)]; };
    // The counts start from the skin weights. Grown skin (64 or more) therefore already passes the
    // threshold and keeps its weight, and in practice only zero pixels are judged.
    for (MInt32 y = 0; y < h; ++y) std::copy_n(At(skin, 0, y), w, &C(0, y));
    // One directional pass along a line of n pixels, `xy(i)` the line's i-th pixel.
    const auto pass = [&](MInt32 n, auto xy) {
        bool prev = false;
        for (MInt32 i = 1; i < n; ++i) {
            const auto [x0, y0] = xy(i - 1);
            const auto [x1, y1] = xy(i);
            const bool leftSkin = *At(skin, x0, y0) != 0, here = *At(skin, x1, y1) != 0;
            // A pixel counts as enclosed from this side when the previous pixel is skin, or when
            // it is itself non-skin and the previous one counted. For the row S 0 0 S, both zeros
            // count from the left. The first pixel of a pass never counts.
            const bool c = leftSkin || (!here && prev);
            if (c) C(x1, y1) = static_cast<MUInt8>(std::min(255, C(x1, y1) + 1));
            prev = c;
        }
    };
    for (MInt32 y = 0; y < h; ++y) {
        pass(w, [&](MInt32 i) { return std::pair{i, y}; });
        pass(w, [&](MInt32 i) { return std::pair{w - 1 - i, y}; });
    }
    for (MInt32 x = 0; x < w; ++x) {
        pass(h, [&](MInt32 i) { return std::pair{x, i}; });
        pass(h, [&](MInt32 i) { return std::pair{x, h - 1 - i}; });
    }
    // Pixels enclosed from three or four sides stay 0 and form the holes. Open background becomes
    // 255, like skin.
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x)
            if (C(x, y) < 3) *At(skin, x, y) = 255;
}

// Clears border bands n wide where the set pixels reach them; the rect stays as it was.
void TrimMask(MASK& m, MInt32 n) {
    // The code reads m.rect after MaskRange as the extent of the set pixels, then restores the
    // caller's rect.
    const MRECT keep = m.rect;
    MaskRange(&m);
    const MRECT r = m.rect;
    const bool any = r.right > r.left || r.bottom > r.top;
    if (any) {
        const auto clear = [&](MInt32 x0, MInt32 y0, MInt32 x1, MInt32 y1) {
            for (MInt32 y = std::max(y0, 0); y < std::min(y1, m.height); ++y)
                for (MInt32 x = std::max(x0, 0); x < std::min(x1, m.width); ++x) *At(m, x, y) = 0;
        };
        // With n=4, an extent starting before column 3 clears columns 0 to 3. The other three
        // sides work the same way.
        if (r.left < n - 1) clear(0, 0, n, m.height);
        if (r.right > m.width - n - 1) clear(m.width - n, 0, m.width, m.height);
        if (r.top < n - 1) clear(0, 0, m.width, n);
        if (r.bottom > m.height - n - 1) clear(0, m.height - n, m.width, m.height);
    }
    m.rect = keep;
}

// Breadth-first walk of the 255-valued 4-connected blob from the seed (taken whatever its value),
// marking it 128. Returns its size; the queue's first entries are its pixels and the centroid
// goes to cx, cy.
MInt32 ExtractBlob(MASK& plane, MInt32 sx, MInt32 sy, std::span<MUInt32> queue, MInt32& cx, MInt32& cy) {
    std::size_t read = 0, write = 0;
    MInt64 n = 0, sumX = 0, sumY = 0;
    *At(plane, sx, sy) = 128;
    queue[write++] = Pack(sx, sy);
    while (read < write) {
        const MUInt32 p = queue[read++];
        const MInt32 x = MInt32(p & 0xFFFF), y = MInt32(p >> 16);
        ++n, sumX += x, sumY += y;
        const auto take = [&](MInt32 nx, MInt32 ny) {
            if (nx < 0 || ny < 0 || nx >= plane.width || ny >= plane.height || *At(plane, nx, ny) != 255) return;
            // One slot is always kept free. A blob larger than the queue is cut short, and the
            // rest of it stays 255.
            if (write + 1 >= queue.size()) return;
            *At(plane, nx, ny) = 128;
            queue[write++] = Pack(nx, ny);
        };
        take(x, y + 1), take(x - 1, y), take(x + 1, y), take(x, y - 1);
    }
    // The centroid is rounded to the nearest pixel.
    cx = static_cast<MInt32>((sumX + n / 2) / n);
    cy = static_cast<MInt32>((sumY + n / 2) / n);
    return static_cast<MInt32>(n);
}

// The soft mask of one eye: the skin's hole inside the reduced eye box `box`, weighted toward the
// dark, bluish-neutral middle.
MRESULT OneEyeMask(MHandle mem, const InteriorImage& face, const MASK& skin, MRECT box, MASK& mask, MInt32 f) {
    const MInt32 w = mask.width, h = mask.height;
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x) {
            // Inverts the skin, so holes become 255. Only values above 109 survive, which means
            // skin weights below 146.
            const MInt32 v = 255 - *At(skin, box.left + x, box.top + y);
            *At(mask, x, y) = static_cast<MUInt8>(v > 109 ? v : 0);
        }
    // The rect is cleared, and TrimMask puts it back as cleared, so it stays empty until the end
    // of this function.
    mask.rect = {};
    TrimMask(mask, 4);

    // Local contrast of the blue-to-red ratio against the mask's mean over a 61 x 61 window.
    {
        // The sum table has one more row and one more column than the mask.
        const MInt32 stride = w + 1;
        PoolPtr<MUInt32> sums(mem, std::size_t(stride) * std::size_t(h + 1));
        if (!sums) return kIkErrMemory;
        Integral_UINT32(mask.data, mask.pitch, kKindU8, sums.get(), nullptr, stride, w, h);
        const auto I = [&](MInt32 x, MInt32 y) { return MInt64{sums[std::size_t(y) * std::size_t(stride) + std::size_t(x)]}; };
        for (MInt32 y = 0; y < h; ++y) {
            // The 61 x 61 window is clipped at the borders. Rows of a one-row mask are left
            // unchanged.
            const MInt32 y1 = std::max(y - 30, 0), y2 = std::min(y + 30, h - 1);
            if (y2 <= y1) continue;
            for (MInt32 x = 0; x < w; ++x) {
                const MInt32 x1 = std::max(x - 30, 0), x2 = std::min(x + 30, w - 1);
                MUInt8& m = *At(mask, x, y);
                // Only samples above 179 after the inversion go on. All others become 0.
                if (m <= 179 || x2 <= x1) {
                    m = 0;
                    continue;
                }
                // The integral comes from the mask before this loop, so overwriting samples in
                // place does not change later means.
                const MInt64 mean = (I(x2, y2) - I(x1, y2) - I(x2, y1) + I(x1, y1)) / (MInt64{x2 - x1} * (y2 - y1));
                const MUInt8* px = face.data + std::size_t(box.top + y) * std::size_t(face.pitch[0]) + std::size_t(3 * (box.left + x));
                const MInt32 Y = px[0], U = px[1], V = px[2];
                // The standard YUV-to-RGB factors in 15-bit fixed point: 45941/32768 ≈ 1.402 for
                // red and 58065/32768 ≈ 1.772 for blue.
                const MInt32 R = std::clamp(Y + ((45941 * (V - 128) + 16384) >> 15), 0, 255);
                const MInt32 B = std::clamp(Y + ((58065 * (U - 128) + 16384) >> 15), 0, 255);
                // Blue over red scaled to 256: R=200 and B=100 give 128. Pixels with blue at or
                // above red take 255.
                const MInt64 ratio = R > B ? 256 * B / R : 255;
                m = static_cast<MUInt8>(std::clamp<MInt64>(ratio - mean, 0, 255));
            }
        }
    }

    // Blobs of the mask: a large centre blob is the eye; otherwise the blobs are weighted by their
    // distance from the box centre.
    if (w > 1 && h > 1) {
        // A binary copy (samples of 16 or more become 255), dilated by 2, is used only for finding
        // blobs.
        ScopedMask work(mem);
        if (work.create(w, h) != kIkOk) return kIkErrMemory;
        for (MInt32 y = 0; y < h; ++y)
            for (MInt32 x = 0; x < w; ++x) *At(work.m, x, y) = *At(mask, x, y) >= 16 ? 255 : 0;
        if (MaskDilate(mem, &work.m, &work.m, 2) != kIkOk) return kIkErrMemory;
        PoolPtr<MUInt32> queue(mem, std::size_t(w) * std::size_t(h) + 1);
        if (!queue) return kIkErrMemory;
        const MInt64 area = MInt64{w} * h;
        const MInt32 ox = (w + 1) / 2, oy = (h + 1) / 2;
        MInt32 cx = 0, cy = 0;
        // The blob is seeded at the box centre pixel, which is taken even if it is empty, so
        // centre is at least 1.
        const MInt32 centre = ExtractBlob(work.m, std::min(ox, w - 1), std::min(oy, h - 1), queue.span(), cx, cy);
        const auto blob = [&](MInt32 n, auto fn) {
            for (MInt32 i = 0; i < n; ++i) fn(MInt32(queue[std::size_t(i)] & 0xFFFF), MInt32(queue[std::size_t(i)] >> 16));
        };
        // 5% of the box, rounded. For a 40 x 20 box, (4000 + 50)/100 = 40 pixels.
        if (centre <= (area * 5 + 50) / 100) {
            // Every other blob is weighted by its centroid's distance from the box centre.
            const MInt64 r2 = MInt64{(w + 1) / 3} * ((h + 1) / 3);
            for (MInt32 y = 0; y < h; ++y)
                for (MInt32 x = 0; x < w; ++x) {
                    if (*At(work.m, x, y) != 255) continue;
                    MInt32 bx = 0, by = 0;
                    const MInt32 n = ExtractBlob(work.m, x, y, queue.span(), bx, by);
                    const MInt64 d2 = MInt64{bx - ox} * (bx - ox) + MInt64{by - oy} * (by - oy);
                    const MUInt8 v = d2 > r2 || r2 == 0 ? 0 : static_cast<MUInt8>(255 - (d2 * 255 + r2 / 2) / r2);
                    blob(n, [&](MInt32 bx2, MInt32 by2) {
                        MUInt8& m = *At(mask, bx2, by2);
                        if (m != 0) m = v;
                    });
                }
        } else {
            // A large centre blob alone becomes the mask at 220. Above 20% of the box, it is also
            // eroded by 2.
            MaskSet(&mask, 0);
            blob(centre, [&](MInt32 bx2, MInt32 by2) { *At(mask, bx2, by2) = 220; });
            if (centre > (area * 20 + 50) / 100 && MaskErode(mem, &mask, &mask, 2) != kIkOk) return kIkErrMemory;
        }
    }

    // Shape: samples far from the weighted middle are held down.
    {
        // Weighted sums for the mask's middle and for its spread, E[x²+y²] minus the squared mean.
        MInt64 S = 0, sx = 0, sy = 0, sr = 0;
        for (MInt32 y = 0; y < h; ++y)
            for (MInt32 x = 0; x < w; ++x) {
                const MInt64 v = *At(mask, x, y);
                S += v, sx += v * x, sy += v * y, sr += v * (MInt64{x} * x + MInt64{y} * y);
            }
        if (S > 0) {
            const double mx = double(sx) / double(S), my = double(sy) / double(S);
            const MInt64 v = MInt64(double(sr) / double(S) - (mx * mx + my * my) + 0.5);
            const MInt64 ix = MInt64(mx + 0.5), iy = MInt64(my + 0.5);
            // Skipped when the middle rounds to row or column 0.
            if (ix >= 1 && iy >= 1) {
                // R2 is at least about (min side / 8)². For 40 x 20, m = 3 and the floor is 9.
                // Samples beyond 2 R2 drop to 64, those beyond 1.5 R2 drop to 128, and nearer ones
                // keep their value.
                const MInt64 m = (std::min(w, h) + 4) >> 3;
                const MInt64 R2 = std::max(v, m * m);
                for (MInt32 y = 0; y < h; ++y)
                    for (MInt32 x = 0; x < w; ++x) {
                        MUInt8& p = *At(mask, x, y);
                        if (p == 0) continue;
                        const MInt64 d2 = (x - ix) * (x - ix) + (y - iy) * (y - iy);
                        if (d2 > 2 * R2) p = 64;
                        else if (d2 > (3 * R2 + 1) >> 1) p = 128;
                    }
            }
        }
    }
    // The full rect is set so that SmoothMask covers the whole mask.
    mask.rect = {0, 0, w, h};
    // The smoothing size grows with the reduction: 4 for f ≤ 2, 6 below 8, and 10 otherwise.
    const MInt32 n = f <= 2 ? 4 : f < 8 ? 6 : 10;
    if (MRESULT r = SmoothMask(mem, &mask, &mask, n); r != kIkOk) return r;
    TrimMask(mask, 4);
    return kIkOk;
}

}  // namespace

MRESULT DoubleEyeMask(MHandle mem, const InteriorImage& src, MRECT face, MInt32 f, const MRECT eyes[2], MASK masks[2]) {
    // The copied descriptor becomes a planar view of the face rectangle of src.
    InteriorImage roi = src;
    if (MRESULT r = ImgChunky2Plannar(&roi); r != kIkOk) return r;
    if (MRESULT r = ImgOffset(&roi, face.left, face.top); r != kIkOk) return r;
    roi.width = face.right - face.left;
    roi.height = face.bottom - face.top;
    const MInt32 w = roi.width / f, h = roi.height / f;
    // A face smaller than f in either direction has no reduced pixel.
    if (w < 1 || h < 1) return kIkErrNoSeeds;
    ScopedImage small(mem);
    if (MRESULT r = ImgCreate(mem, &small.img, kFmtPacked3, w, h); r != kIkOk) return r;
    ReduceImage(&roi, &small.img, f, f);
    ScopedMask skin(mem);
    if (skin.create(w, h) != kIkOk) return kIkErrMemory;
    MaskSet(&skin.m, 0);

    const std::size_t area = std::size_t(w) * std::size_t(h);
    PoolPtr<SeedPoint> points(mem, kMaxSeeds);
    PoolPtr<MUInt32> colours(mem, kMaxSeeds);
    // The stack holds one entry per reduced pixel, and visited starts zeroed.
    PoolPtr<MUInt32> stack(mem, area);
    PoolPtr<MUInt8> visited = PoolPtr<MUInt8>::zeroed(mem, area);
    if (!points || !colours || !stack || !visited) return kIkErrMemory;
    SEEDSET seeds{points.get(), colours.get(), 0};
    const MRECT whole{0, 0, w, h};
    if (MRESULT r = GenerateSeeds(&small.img, &whole, &seeds, 2); r != kIkOk) return r;
    if (seeds.count <= 0) return kIkErrNoSeeds;
    // Skin seeds never have the colour 0: a 0 from MidColor means its scratch could not be had.
    const MUInt32 mid = MidColor(mem, seeds.colors, seeds.count);
    if (mid == 0) return kIkErrMemory;
    if (MRESULT r = FilterSeeds(mem, mid, &seeds, 0); r != kIkOk) return r;
    if (seeds.count <= 0) return kIkErrNoSeeds;

    MInt32 last = 0;
    for (MInt32 i = 0; i < seeds.count; ++i) {
        // The visited map is cleared only when the previous grow took two pixels or more. Seeds
        // outside the reduced face are skipped and leave `last` as it was.
        if (last > 1) std::fill_n(visited.get(), area, MUInt8{0});
        const SeedPoint s = seeds.points[i];
        if (s.x < 0 || s.y < 0 || s.x >= w || s.y >= h) continue;
        last = GrowSkin(small.img, skin.m, visited.get(), stack.span(), s.x, s.y, seeds.colors[i]);
    }
    {
        PoolPtr<MUInt8> count(mem, area);
        if (!count) return kIkErrMemory;
        KeepEnclosedHoles(skin.m, count);
    }

    for (int e = 0; e < 2; ++e) {
        // The eye box in reduced face coordinates. Its size is clipped to the reduced face.
        const MRECT box{(eyes[e].left - face.left) / f, (eyes[e].top - face.top) / f, 0, 0};
        const MInt32 bw = std::min((eyes[e].right - eyes[e].left) / f, w - box.left);
        const MInt32 bh = std::min((eyes[e].bottom - eyes[e].top) / f, h - box.top);
        if (bw < 1 || bh < 1) continue;
        // Masks created here belong to the caller, including when a later step fails.
        if (MaskCreate(mem, &masks[e], bw, bh) != kIkOk) return kIkErrMemory;
        MaskSet(&masks[e], 0);
        if (MRESULT r = OneEyeMask(mem, small.img, skin.m, box, masks[e], f); r != kIkOk) return r;
    }
    return kIkOk;
}

namespace {

// Gains and filter bytes of the three levels for a reduction f.
struct TuningPlan {
    std::array<MInt32, 3> gain;
    std::array<MUInt32, 3> filter;
};
TuningPlan PlanFor(MInt32 level, MInt32 f) {
    // Level 0 always uses gain 4. Level 1 uses level*24/100 and level 2 uses level*14/100 (f=2) or
    // level*16/100, both rounded. For level 50 and f=2 the gains are {4, 12, 7}.
    TuningPlan p{{4, (level * 24 + 50) / 100, (level * (f == 2 ? 14 : 16) + 50) / 100}, {0, 0, 0}};
    // f of 4 or more filters levels 1 and 2, f=2 filters only level 1, and f=1 filters none.
    if (f >= 4) p.filter = {0, 0x21, 0x21};
    else if (f == 2) p.filter = {0, 0x21, 0};
    return p;
}

// The two-pass recursive edge-stopping filter along each row of a level; where the eye mask is
// set, samples above the smoothed row are pushed further from it by gain G.
template <typename Sample>
void RaiseDetail(ChunkBlock& b, const MASK& mask, const std::array<MUInt8, 256>& T, MInt32 G, bool lowPass,
                 std::span<MInt32> back) {
    const MInt32 W = ValidWidth(b), H = ValidHeight(b);
    if (W < 1 || H < 1) return;
    // Detail levels hold signed samples; the low-pass level holds 0..255.
    const MInt32 lo = lowPass ? 0 : -128, hi = lowPass ? 255 : 127;
    // Scale from level pixels to mask pixels in 16.16 fixed point. A mask 50 wide on a level 100
    // wide gives xs = 32768, so x=37 reads mask column 18.
    const MInt64 xs = (MInt64{mask.width} << 16) / W, ys = (MInt64{mask.height} << 16) / H;
    const auto step = [&](MInt32 s, MInt32 v) {
        // The weight falls as the sample difference grows. Equal samples keep the running value
        // (255), while a large jump makes it follow the new sample, so edges stop the smoothing.
        const MInt32 lam = T[std::size_t(std::min(std::abs(s - v), 255))];
        return std::clamp((lam * s + (255 - lam) * v + 128) >> 8, lo, hi);
    };
    for (MInt32 y = 0; y < H; ++y) {
        auto* row = reinterpret_cast<Sample*>(ValidData(b) + std::size_t(y) * std::size_t(b.pitch));
        const MUInt8* mrow = At(mask, 0, std::min(MInt32((y * ys) >> 16), mask.height - 1));
        MInt32 s = row[W - 1];
        // The backward pass is stored in `back`. The forward pass runs in `s`, and the mean of the
        // two is the local mean.
        for (MInt32 x = W - 1; x >= 0; --x) back[std::size_t(x)] = s = step(s, row[x]);
        s = row[0];
        for (MInt32 x = 0; x < W; ++x) {
            const MInt32 v = row[x];
            s = step(s, v);
            const MInt32 m = mrow[std::min(MInt32((x * xs) >> 16), mask.width - 1)];
            if (m == 0) continue;
            const MInt32 d = v - ((back[std::size_t(x)] + s) >> 1);
            // Detail samples are raised only above the local mean. Low-pass samples are raised
            // from 2 below it and up.
            if (lowPass ? d < -2 : d <= 0) continue;
            // Adds about m*G*d/2048. With m=255, G=12, d=10 and v=100: (30604>>3) = 3825, and
            // (25600 + 3825)>>8 = 114.
            row[x] = static_cast<Sample>(std::clamp((((m * G * d + 4) >> 3) + (v << 8)) >> 8, lo, hi));
        }
    }
}

}  // namespace

MRESULT EyeTuningByMask(MHandle mem, const InteriorImage& eye, MInt32 level, const MASK& mask, MInt32 f) {
    // The working area is the mask scaled back by f, clipped to the eye. Anything narrower or
    // shorter than 2 is left alone.
    const MInt32 W0 = std::min(f * mask.width, eye.width), H0 = std::min(f * mask.height, eye.height);
    if (W0 < 2 || H0 < 2 || mask.data == nullptr) return kIkOk;
    const TuningPlan plan = PlanFor(level, f);
    constexpr MInt32 kLevels = 3;

    InteriorImage view = eye;
    // The width is made even before the pyramid is built.
    view.width = W0 & ~1;
    view.height = H0;
    ScopedPyramid pyr(mem);
    const ExtRect gaussBorder = SetRectExt(8), detailBorder = SetRectExt(16);
    if (MRESULT r = IPB_Create(mem, &pyr.ipb, view.format, view.width, view.height, nullptr, &gaussBorder, &detailBorder,
                               kLevels, 0, 0);
        r != kIkOk)
        return r;
    IPB_SetPosEx(&pyr.ipb, 0, 0, view.width, view.height, view.width, view.height);
    // Loads the eye into the pyramid. The final call with 0 writes the result back.
    if (MRESULT r = IPB_UpdateBlock(&pyr.ipb, &view, 1); r != kIkOk) return r;
    PyramidBlock& pb = pyr.ipb.pyramids[0];
    if (MRESULT r = PB_Analysis(mem, &pb, nullptr); r != kIkOk) return r;

    // Weight blocks: the eye mask with a mirrored margin of 4, scaled to 0..3.
    const MInt32 ww = mask.width + 8, wh = mask.height + 8;
    std::array<PoolPtr<MUInt8>, kLevels> weights;
    std::array<FltWeightMask, kLevels> wm{};
    PoolPtr<MInt32> back(mem, std::size_t(view.width) + 1);
    if (!back) return kIkErrMemory;
    // Level 0 is raised only when there is no reduction.
    for (MInt32 l = (f == 1 ? 0 : 1); l < kLevels; ++l) {
        const auto li = std::size_t(l);
        const bool lowPass = l == kLevels - 1;
        ChunkBlock& b = lowPass ? pb.gauss[l] : pb.detail[l];
        // p=2 falls off more slowly than p=6. At a difference of 64 it gives 143 against 45, so
        // low-pass levels and narrow levels smooth across larger steps.
        const auto& T = lowPass || ValidWidth(b) < 2 * mask.width ? kLambdaAlpha2 : kLambdaAlpha6;
        if (lowPass) RaiseDetail<MUInt8>(b, mask, T, plan.gain[li], true, back.span());
        else RaiseDetail<MInt8>(b, mask, T, plan.gain[li], false, back.span());
        if (plan.filter[li] == 0) continue;
        // Each filtered level gets its own weight block, which must stay alive until the synthesis
        // loop uses it.
        weights[li] = PoolPtr<MUInt8>(mem, std::size_t(ww) * std::size_t(wh));
        if (!weights[li]) return kIkErrMemory;
        MUInt8* wd = weights[li].get();
        for (MInt32 y = 0; y < mask.height; ++y)
            std::copy_n(At(mask, 0, y), mask.width, wd + std::size_t(y + 4) * std::size_t(ww) + 4);
        const MRECT valid{4, 4, 4 + mask.width, 4 + mask.height};
        MirrorFill(wd, ww, wh, ww, kKindU8, &valid);
        ImgTune(wd, ww, kKindU8, wd, ww, kKindU8, ww, wh, 0, 4);
        FltWeightMask& m = wm[li];
        m.data = wd;
        m.kind = 0;
        m.width = ww;
        m.height = wh;
        m.pitch = ww;
        m.border = SetRectExt(4);
        // Mask pixels per level pixel: f=4 at level 1 gives 2. The value is never below 1.
        m.scaleX = m.scaleY = std::max(1, f >> l);
    }

    // Synthesis from the top, each low-pass level filtered where its weight block says.
    for (MInt32 l = kLevels - 1; l >= 0; --l) {
        const auto li = std::size_t(l);
        if (l < kLevels - 1) {
            if (MRESULT r = CB_Synthesis(mem, &pb.gauss[l], &pb.detail[l], &pb.gauss[l + 1]); r != kIkOk) return r;
        }
        if (plan.filter[li] == 0) continue;
        FltParam fp;
        fp.level = 0;
        fp.weak = 0;
        fp.mode = l;
        fp.reserved = 0;
        fp.kind = plan.filter[li];
        fp.guide = l == kLevels - 1 ? nullptr : &pb.gauss[l + 1];
        fp.refine = 0;
        if (MRESULT r = Flt_Block(mem, &pb.gauss[l], &wm[li], &fp, &pb.gauss[l]); r != kIkOk) return r;
    }
    return IPB_UpdateBlock(&pyr.ipb, &view, 0);
}

MRESULT EyeShining(MHandle mem, const InteriorImage& src, MRECT face, MInt32 orient, const MPOINT* centres,
                   MInt32 level, const InteriorImage& dst) {
    // The face on a grid of 4, inside the image.
    MRECT snapped = SnapInward(face);
    // Clipped to the image's grid of 4, so eye rectangles and masks stay inside it.
    snapped = {std::max(snapped.left, 0), std::max(snapped.top, 0), std::min(snapped.right, Down4(src.width)),
               std::min(snapped.bottom, Down4(src.height))};
    const MInt32 f = EyeReduceRatio(snapped, 65536);
    // Faces of 9999 pixels or fewer are skipped: 96 x 100 = 9600 is left alone, while 100 x 100 is
    // processed.
    if (snapped.right <= snapped.left || snapped.bottom <= snapped.top ||
        MInt64{snapped.right - snapped.left} * (snapped.bottom - snapped.top) <= 9999)
        return kIkOk;
    MRECT eyes[2]{};
    if (MRESULT r = EyeRects(snapped, orient, centres, eyes[0], eyes[1]); r != kIkOk) return r;
    ScopedMask m0(mem), m1(mem);
    MASK masks[2]{};
    MRESULT r = DoubleEyeMask(mem, src, snapped, f, eyes, masks);
    // The masks are handed to scoped owners before the result is checked, so masks created before
    // a failure are still released.
    m0.m = masks[0], m1.m = masks[1];
    if (r != kIkOk) return r;
    const MASK* owned[2] = {&m0.m, &m1.m};
    for (int e = 0; e < 2; ++e) {
        if (owned[e]->data == nullptr) continue;
        // Each eye is tuned in place on a planar view of dst cut to the eye rectangle.
        InteriorImage eye = dst;
        if ((r = ImgChunky2Plannar(&eye)) != kIkOk) return r;
        if ((r = ImgOffset(&eye, eyes[e].left, eyes[e].top)) != kIkOk) return r;
        eye.width = eyes[e].right - eyes[e].left;
        eye.height = eyes[e].bottom - eyes[e].top;
        if ((r = EyeTuningByMask(mem, eye, level, *owned[e], f)) != kIkOk) return r;
    }
    return kIkOk;
}

}  // namespace retouch

MRESULT AEB_Eye_Brightening(AEB_HANDLE handle, const AKFW_OFFSCREEN* src, const AKFW_FACEINFO_ORIENT* faces,
                            AKFW_OFFSCREEN* dst) {
    // The image is processed in place: src and dst must be the same descriptor.
    if (handle == nullptr || src == nullptr || dst == nullptr || src != dst || faces == nullptr) return AKFW_ERR_ARGUMENT;
    InteriorImage in{}, out{};
    if (MRESULT r = retouch::PrepareImages(retouch::SkinEngine::EyeBright, *src, *dst, in, out); r != AKFW_OK) return r;
    const MInt32 level = retouch::EyeLevel(handle);
    // A level below 1, or no faces, returns 0 without touching the image.
    if (level < 1 || faces->i32FaceCount < 1) return AKFW_OK;
    if (faces->prtFaces == nullptr) return AKFW_ERR_ARGUMENT;
    if (in.format != kFmtYUYV && in.format != kFmtY1VY0U && in.format != kFmtYUV422P && in.format != kFmtI420 &&
        in.format != kFmtNV12 && in.format != kFmtNV21 && in.format != kFmtYUV444P && in.format != kFmtYUV422SP)
        return kIkErrFormat;
    const MHandle mem = retouch::EyeMemory(handle);
    for (MInt32 i = 0; i < faces->i32FaceCount; ++i) {
        const auto centres = retouch::EyeCentres(handle, i);
        MInt32 orient = 1;
        // When the handle holds no centres at all, the face goes on with null centres. EyeRects
        // then gives -903, which ends the call with 0.
        if (retouch::EyeHasCentres(handle)) {
            if (centres.empty()) continue;  // a disabled face
            orient = retouch::EyeOrientation(centres[0], centres[1]);
        }
        const MRESULT r = retouch::EyeShining(mem, in, faces->prtFaces[i], orient,
                                              centres.empty() ? nullptr : centres.data(), level, out);
        // A face without seeds or eyes ends the whole call with 0, and later faces are left
        // untouched.
        if (r == kIkErrNoSeeds || r == AEB_ERR_NO_EYES) return AKFW_OK;
        if (r != AKFW_OK) return r;
    }
    return AKFW_OK;
}
