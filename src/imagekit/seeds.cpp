/*
 * Picks skin-coloured seed points on a grid inside an ellipse fitted to a face rectangle, then
 * ranks, trims and summarises them by colour. Colours are packed words with Y in bits 16-23, U in
 * bits 8-15 and V in bits 0-7, and every helper reads them that way. A SEEDSET's points and colors
 * arrays, plus a parallel distance array from the memory pool, are always moved together.
 * ReduceImage separately subsamples an image by integer factors, either into YUYV or into a packed
 * 3-byte format.
 */
#include "imagekit/seeds.h"

#include "imagekit/image.h"
#include "imagekit/memory.h"
#include "imagekit/sort.h"
#include "imagekit/yuv_convert.h"
#include "platform/pool_ptr.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

MInt32 fieldY(MUInt32 c) { return static_cast<MInt32>((c >> 16) & 255); }
MInt32 fieldU(MUInt32 c) { return static_cast<MInt32>((c >> 8) & 255); }
MInt32 fieldV(MUInt32 c) { return static_cast<MInt32>(c & 255); }
// Each component is masked to 8 bits, so out-of-range values wrap rather than spill into the
// neighbouring field.
MUInt32 pack(MInt32 y, MInt32 u, MInt32 v) {
    return static_cast<MUInt32>(y & 255) << 16 | static_cast<MUInt32>(u & 255) << 8 | static_cast<MUInt32>(v & 255);
}

bool isRgbFormat(MUInt32 f) { return f == kFmtRGB888 || f == kFmtRGB565 || f == kFmtBGR888; }

// The Foundation flavour reads RGB images as colour words and converts them to YUV.
MUInt32 asYuv(MUInt32 pixel, MUInt32 format, IkFlavour flavour) {
    // Other flavours and non-RGB formats pass the pixel through unchanged.
    if (flavour != IkFlavour::Foundation || !isRgbFormat(format)) return pixel;
    // Swaps bytes 0 and 2 so a BGR word reaches RGB2YUV in RGB order.
    if (format == kFmtBGR888) pixel = (pixel & 0xFF00u) | (pixel & 0xFFu) << 16 | (pixel >> 16 & 0xFFu);
    MUInt32 yuv;
    RGB2YUV(pixel, &yuv);
    return yuv;
}

// sx and sy are the grid steps; x0..x1 and y0..y1 are the sampled span; cx and cy are its centre.
// ex and ey are the inverse squared semi-axes, scaled by 2^30.
struct Grid {
    MInt32 sx, sy, x0, y0, x1, y1, cx, cy;
    MInt64 ex, ey;
    bool inside(MInt32 x, MInt32 y) const {
        const MInt64 dx = x - cx, dy = y - cy;
        // This is the ellipse test dx²/ax² + dy²/ay² <= 1 in 2^30 fixed point, computed in 64
        // bits.
        return dx * dx * ex + dy * dy * ey <= (MInt64{1} << 30);
    }
};

// False when the rectangle has no grid.
bool makeGrid(const MRECT& r, MInt32 k, Grid& g) {
    // Steps are a sixteenth of the rectangle rounded up; for example, a width of 100 gives 7.
    g.sx = (r.right - r.left + 15) / 16;
    g.sy = (r.bottom - r.top + 15) / 16;
    // The grid is inset by k steps on each side.
    g.x0 = r.left + k * g.sx;
    g.y0 = r.top + k * g.sy;
    g.x1 = r.right - k * g.sx;
    g.y1 = r.bottom - k * g.sy;
    g.cx = (g.x0 + g.x1) / 2;
    g.cy = (g.y0 + g.y1) / 2;
    const MInt64 ax = g.x1 - g.cx, ay = g.y1 - g.cy;
    // A grid that has collapsed to nothing, or inverted, is rejected before the divisions below.
    if (ax <= 0 || ay < 1 || g.sx < 1 || g.sy < 1) return false;
    // Integer division truncates. For example, a semi-axis of 32 gives 2^30 / 1024 = 2^20.
    g.ex = (MInt64{1} << 30) / (ax * ax);
    g.ey = (MInt64{1} << 30) / (ay * ay);
    return true;
}

void append(SEEDSET* s, MInt32 x, MInt32 y, MUInt32 c) {
    if (s->count >= kMaxSeeds) return;  // a full grid plus the extra row could pass 256
    // Coordinates are narrowed to MInt16.
    s->points[s->count] = {static_cast<MInt16>(x), static_cast<MInt16>(y)};
    s->colors[s->count] = c;
    ++s->count;
}

void swapSeeds(SEEDSET* s, MInt32* dist, MInt32 a, MInt32 b) {
    std::swap(s->points[a], s->points[b]);
    std::swap(s->colors[a], s->colors[b]);
    std::swap(dist[a], dist[b]);
}

// Copies without clearing the source slot. Callers compact forward, so the slot is either
// rewritten or dropped when count shrinks.
void moveSeed(SEEDSET* s, MInt32* dist, MInt32 from, MInt32 to) {
    s->points[to] = s->points[from];
    s->colors[to] = s->colors[from];
    dist[to] = dist[from];
}

const MUInt8* rowOf(const MUInt8* base, MInt32 pitch, MInt32 y) { return base + static_cast<std::ptrdiff_t>(y) * pitch; }

}  // namespace

// Each edge is clamped to [-n, 2n] in 64 bits. For example, with width 100, left -500 becomes -100
// and right 300 becomes 200. Zero or negative sizes count as 1.
MRECT SaneFaceRect(const MRECT& r, MInt32 width, MInt32 height) {
    const MInt32 w = std::max(width, 1), h = std::max(height, 1);
    auto cut = [](MInt32 v, MInt32 n) { return static_cast<MInt32>(std::clamp<MInt64>(v, -MInt64{n}, 2 * MInt64{n})); };
    return {cut(r.left, w), cut(r.top, h), cut(r.right, w), cut(r.bottom, h)};
}

MInt32 SeedDistance(MUInt32 a, MUInt32 b) {
    const MInt32 dy = fieldY(a) - fieldY(b), du = fieldU(a) - fieldU(b), dv = fieldV(a) - fieldV(b);
    // Weights squared differences: Y by 1/32, U by 2 and V by 4. For example, dy 32, du 1 and dv 0
    // give 32 + 2 = 34.
    return ((dy * dy) >> 5) + 2 * du * du + 4 * dv * dv;
}

bool IsSkinColor(MUInt32 c) {
    const MInt32 y = fieldY(c), u = fieldU(c), v = fieldV(c);
    // The test is a box on Y, U and V plus the extra condition u <= v.
    return u >= 75 && u <= 140 && v >= 128 && v <= 189 && y >= 32 && u <= v;
}

MVoid ReduceImage(const InteriorImage* srcIn, InteriorImage* dst, MInt32 fx, MInt32 fy, IkFlavour flavour) {
    if (fx <= 0 || fy <= 0) return;
    // ImgChunky2Plannar runs on a local copy, leaving *srcIn as given.
    InteriorImage src = *srcIn;
    ImgChunky2Plannar(&src);
    const MInt32 W = dst->width, H = dst->height;
    // Nearest-sample coordinates are clamped to the last column and row.
    auto sxAt = [&](MInt32 x) { return std::min(x * fx, src.width - 1); };
    auto syAt = [&](MInt32 y) { return std::min(y * fy, src.height - 1); };
    if (src.format == kFmtYUYV && dst->format == kFmtYUYV) {
        if (fx == 1 && fy == 1) {
            ImgCpy(&src, dst);
            return;
        }
        // yl and yr each sum n lumas per output pair, and su and sv sum n chroma samples. For
        // example, with fx 2, c 0 feeds both lumas to yl and c 2 feeds both to yr.
        const MInt32 n = fx * fy;
        for (MInt32 y = 0; y < H; ++y) {
            MUInt8* out = dst->data + static_cast<std::ptrdiff_t>(y) * dst->pitch[0];
            // Only whole output pairs are written; the last column of an odd W is left as is.
            for (MInt32 j = 0; 2 * j + 1 < W; ++j) {
                MInt32 yl = 0, yr = 0, su = 0, sv = 0;
                for (MInt32 r = 0; r < fy; ++r) {
                    const MInt32 sy = std::min(y * fy + r, src.height - 1);
                    const MUInt8* in = rowOf(src.data, src.pitch[0], sy);
                    for (MInt32 c = 0; c < 2 * fx; c += 2) {
                        // col is the luma index of a pair start, clamped to the last whole pair; a
                        // width of 7 gives 4. Two bytes per pixel makes the byte offset 2 col.
                        const MInt32 col = std::min(2 * j * fx + c, (src.width & ~1) - 2);
                        const MUInt8* pair = in + 2 * col;
                        (c < fx ? yl : yr) += pair[0];
                        (c + 1 < fx ? yl : yr) += pair[2];
                        su += pair[1];
                        sv += pair[3];
                    }
                }
                out[4 * j] = static_cast<MUInt8>(yl / n);
                out[4 * j + 1] = static_cast<MUInt8>(su / n);
                out[4 * j + 2] = static_cast<MUInt8>(yr / n);
                out[4 * j + 3] = static_cast<MUInt8>(sv / n);
            }
        }
        return;
    }
    const bool threeBytes = FmtChannels(dst->format) == 3 && !FmtPlanar(dst->format) && FmtFamily(dst->format) == 0;
    auto out = [&](MInt32 x, MInt32 y) { return dst->data + static_cast<std::ptrdiff_t>(y) * dst->pitch[0] + 3 * x; };
    auto put = [](MUInt8* d, MInt32 a, MInt32 b, MInt32 c) {
        d[0] = static_cast<MUInt8>(a), d[1] = static_cast<MUInt8>(b), d[2] = static_cast<MUInt8>(c);
    };
    if (threeBytes && src.format == kFmtYUYV) {
        for (MInt32 y = 0; y < H; ++y)
            for (MInt32 x = 0; x < W; ++x) {
                const MInt32 sx = sxAt(x);
                const MUInt8* in = rowOf(src.data, src.pitch[0], syAt(y));
                // In YUYV, luma sits at byte 2 sx; the pixel's pair starts at 4 (sx / 2), with U
                // at +1 and V at +3.
                const MUInt8* pair = in + 4 * (sx / 2);
                put(out(x, y), in[2 * sx], pair[1], pair[3]);
            }
        return;
    }
    // As in pixel access, the last row of an odd height shares the last chroma row, and the last
    // column of an odd width the last sample of a half-width chroma plane (an interleaved chroma
    // row keeps that pixel's pair in its padding).
    const MInt32 lastPair = std::max(src.width / 2 - 1, 0), lastPairRow = std::max(src.height / 2 - 1, 0);
    if (threeBytes && src.format == kFmtYUV422P) {
        for (MInt32 y = 0; y < H; ++y)
            for (MInt32 x = 0; x < W; ++x) {
                const MInt32 sx = sxAt(x), sy = syAt(y), cx = std::min(sx / 2, lastPair);
                put(out(x, y), rowOf(src.plane[0], src.pitch[0], sy)[sx], rowOf(src.plane[1], src.pitch[1], sy)[cx],
                    rowOf(src.plane[2], src.pitch[2], sy)[cx]);
            }
        return;
    }
    if (threeBytes && src.format == kFmtNV21) {
        for (MInt32 y = 0; y < H; ++y)
            for (MInt32 x = 0; x < W; ++x) {
                const MInt32 sx = sxAt(x), sy = syAt(y);
                // NV21 chroma is half-height and stores V before U, so vu[1] goes out as U and
                // vu[0] as V.
                const MUInt8* vu = rowOf(src.plane[1], src.pitch[1], std::min(sy / 2, lastPairRow)) + 2 * (sx / 2);
                put(out(x, y), rowOf(src.plane[0], src.pitch[0], sy)[sx], vu[1], vu[0]);
            }
        return;
    }
    if (threeBytes && flavour == IkFlavour::Foundation && isRgbFormat(src.format)) {
        for (MInt32 y = 0; y < H; ++y)
            for (MInt32 x = 0; x < W; ++x) {
                const MUInt8* in = rowOf(src.data, src.pitch[0], syAt(y));
                const MInt32 sx = sxAt(x);
                MUInt32 rgb;
                if (src.format == kFmtRGB565) {
                    const MUInt32 p = MUInt32{in[2 * sx]} | MUInt32{in[2 * sx + 1]} << 8;
                    // The little-endian 565 word is spread to 8 bits per channel by shifts, with
                    // zero low bits: red bits 11-15 go to 19-23, green bits 5-10 to 10-15, blue
                    // bits 0-4 to 3-7.
                    rgb = (p & 0xF800u) << 8 | ((p << 5) & 0xFC00u) | (p & 31u) << 3;
                } else {
                    const MUInt8* b = in + 3 * sx;
                    rgb = src.format == kFmtRGB888 ? (MUInt32{b[0]} << 16 | MUInt32{b[1]} << 8 | b[2])
                                                   : (MUInt32{b[2]} << 16 | MUInt32{b[1]} << 8 | b[0]);
                }
                MUInt32 yuv;
                RGB2YUV(rgb, &yuv);
                put(out(x, y), fieldY(yuv), fieldU(yuv), fieldV(yuv));
            }
        return;
    }
    // Any other format pair goes pixel by pixel through ImgGetPixel and ImgSetPixel, at the same
    // nearest-sample positions.
    for (MInt32 y = 0; y < H; ++y)
        for (MInt32 x = 0; x < W; ++x) ImgSetPixel(dst, x, y, ImgGetPixel(&src, sxAt(x), syAt(y)));
}

MRESULT _GenerateSeeds(const InteriorImage* work, const MRECT* rect, SEEDSET* seeds, MInt32 k, IkFlavour flavour) {
    // The count is cleared first, so a rectangle without a grid returns kIkOk with no seeds. Only
    // a grid with no skin samples returns kIkErrNoSeeds.
    seeds->count = 0;
    Grid g;
    if (!makeGrid(SaneFaceRect(*rect, work->width, work->height), k, g)) return kIkOk;
    InteriorImage img = *work;
    ImgChunky2Plannar(&img);
    // A face at the photo's edge has grid points beyond it: they are not read.
    for (MInt32 y = g.y0; y < g.y1; y += g.sy)
        for (MInt32 x = g.x0; x < g.x1; x += g.sx) {
            if (!g.inside(x, y) || x < 0 || y < 0 || x >= img.width || y >= img.height) continue;
            const MUInt32 p = asYuv(ImgGetPixel(&img, x, y), img.format, flavour);
            if (IsSkinColor(p)) append(seeds, x, y, p);
        }
    return seeds->count == 0 ? kIkErrNoSeeds : kIkOk;
}

MRESULT GenerateSeeds(const InteriorImage* image, const MRECT* rect, SEEDSET* seeds, MInt32 k, IkFlavour flavour) {
    seeds->count = 0;
    Grid g;
    if (!makeGrid(SaneFaceRect(*rect, image->width, image->height), k, g)) return kIkOk;
    InteriorImage img = *image;
    ImgChunky2Plannar(&img);
    const MInt32 W = img.width, H = img.height;
    // Rows run up to and including min(y1, H - 1), where _GenerateSeeds stops before y1, so one
    // extra row can be sampled.
    for (MInt32 y = g.y0; y <= std::min(g.y1, H - 1); y += g.sy)
        for (MInt32 x = g.x0; x < g.x1; x += g.sx) {
            // The 4x4 window covers x - 2..x + 1 and y - 2..y + 1, so both coordinates must be at
            // least 2 and leave one sample beyond.
            if (!g.inside(x, y) || x <= 1 || y <= 1 || x + 2 > W || y + 2 > H) continue;
            MInt32 s[3] = {0, 0, 0};
            for (MInt32 dy = -2; dy < 2; ++dy)
                for (MInt32 dx = -2; dx < 2; ++dx) {
                    const MUInt32 p = ImgGetPixel(&img, x + dx, y + dy);
                    s[0] += static_cast<MInt32>(p >> 16 & 255), s[1] += static_cast<MInt32>(p >> 8 & 255),
                        s[2] += static_cast<MInt32>(p & 255);
                }
            // The 16 raw words are averaged per byte with rounding, (s + 8) >> 4, before any
            // RGB-to-YUV conversion.
            const MUInt32 mean = asYuv(pack((s[0] + 8) >> 4, (s[1] + 8) >> 4, (s[2] + 8) >> 4), img.format, flavour);
            if (IsSkinColor(mean)) append(seeds, x, y, mean);
        }
    return seeds->count == 0 ? kIkErrNoSeeds : kIkOk;
}

MUInt32 _MidColor(const MUInt32* colors, MInt32 n) {
    MInt64 sy = 0, su = 0, sv = 0;
    MInt32 m = 0;
    for (MInt32 i = 0; i < n; ++i) {
        // Samples with Y of 220 or more are skipped. If every sample is skipped, the mean falls
        // back to all of them; n <= 0 returns 0.
        if (fieldY(colors[i]) >= 220) continue;
        sy += fieldY(colors[i]), su += fieldU(colors[i]), sv += fieldV(colors[i]);
        ++m;
    }
    if (m == 0) {
        for (MInt32 i = 0; i < n; ++i) sy += fieldY(colors[i]), su += fieldU(colors[i]), sv += fieldV(colors[i]);
        m = n;
    }
    if (m <= 0) return 0;
    return pack(static_cast<MInt32>(sy / m), static_cast<MInt32>(su / m), static_cast<MInt32>(sv / m));
}

MUInt32 MidColor(MHandle mem, const MUInt32* colors, MInt32 n) {
    if (n <= 0) return 0;
    // n is capped at kMaxSeeds to fit the 512-byte scratch. A failed allocation returns 0, as n <=
    // 0 does.
    n = std::min(n, kMaxSeeds);
    PoolPtr<MUInt8> scratch(mem, 512);
    if (!scratch) return 0;
    MUInt8* ys = scratch.get();
    for (MInt32 i = 0; i < n; ++i) ys[i] = static_cast<MUInt8>(fieldY(colors[i]));
    const MInt32 medianY = FindMidian(ys, n, kElemU8);
    MUInt16 hist[64];
    auto mode = [&](auto field) {
        std::fill(std::begin(hist), std::end(hist), MUInt16{0});
        for (MInt32 i = 0; i < n; ++i) ++hist[field(colors[i]) >> 2];
        // Bins are 4 wide and reported at their centre. For example, U 130 falls in bin 32,
        // reported as 32 * 4 + 2 = 130.
        return FindMaxIndex(hist, 64, kElemU16) * 4 + 2;
    };
    const MInt32 u = mode(fieldU), v = mode(fieldV);
    return pack(medianY, u, v);
}

// Selection sort by ascending dist, moving points, colors and dist together. It is not stable.
MVoid _SortSeedsByDist(SEEDSET* seeds, MInt32* dist) {
    for (MInt32 i = 0; i < seeds->count; ++i) {
        MInt32 best = i;
        for (MInt32 j = i + 1; j < seeds->count; ++j)
            if (dist[j] < dist[best]) best = j;
        if (best != i) swapSeeds(seeds, dist, i, best);
    }
}

MRESULT _SortSeeds(MHandle mem, SEEDSET* seeds, MUInt32 ref, MInt32 centre) {
    // At least one element is requested, so an empty set still allocates.
    PoolPtr<MInt32> dist(mem, static_cast<std::size_t>(std::max(seeds->count, 1)));
    if (!dist) return kIkErrMemory;
    // centre packs x in its low 16 bits and y in its high 16 bits, each signed. The key is the
    // colour distance plus the squared pixel distance.
    const MInt32 cx = static_cast<MInt16>(centre & 0xFFFF), cy = static_cast<MInt16>((centre >> 16) & 0xFFFF);
    for (MInt32 i = 0; i < seeds->count; ++i) {
        const MInt32 dx = cx - seeds->points[i].x, dy = cy - seeds->points[i].y;
        dist[i] = SeedDistance(ref, seeds->colors[i]) + dx * dx + dy * dy;
    }
    _SortSeedsByDist(seeds, dist.get());
    return kIkOk;
}

MRESULT FilterSeeds(MHandle mem, MUInt32 ref, SEEDSET* seeds, MInt32 s) {
    if (seeds->count <= 0) return kIkOk;  // nothing to filter: an empty set stays empty
    PoolPtr<MInt32> dist(mem, static_cast<std::size_t>(seeds->count));
    if (!dist) return kIkErrMemory;
    for (MInt32 i = 0; i < seeds->count; ++i) dist[i] = SeedDistance(seeds->colors[i], ref);
    _SortSeedsByDist(seeds, dist.get());
    // Keeps the nearest nine tenths, rounded down: 9 seeds become 8, and 1 becomes 0.
    seeds->count = (9 * seeds->count) / 10;
    if (s > 0) {
        MInt32 kept = 0;
        for (MInt32 i = 0; i < seeds->count; ++i)
            if (dist[i] >= s * kept) moveSeed(seeds, dist.get(), i, kept++);
        seeds->count = kept;
    }
    MInt32 j = -1;
    for (MInt32 i = 0; i < seeds->count; ++i)
        if (dist[i] <= 512) j = i;
    MInt32 w = std::max(j, 0);
    for (MInt32 i = w; i < seeds->count; ++i)
        if (fieldY(seeds->colors[i]) > 240) moveSeed(seeds, dist.get(), i, w++);
    // For example, with j 3 and no bright seeds after it, w stays 3 and count becomes 4, which
    // keeps seeds 0..3.
    seeds->count = w + 1;
    return kIkOk;
}
