/*
 * Adjusts the luma and chroma of pixels under a tooth mask, for the YUV layouts that LayoutOf
 * describes, through a handle holding a level and up to four points per face. ATW_SetFeaturePts
 * picks those points out of a full, skin or four-point layout, and TeethPoints, TeethLevel and
 * TeethMemory read the handle back. ToothWeights turns a tooth mask into per-pixel weights over an
 * area. TeethWhite walks a mask over the face's aligned box and shifts each pixel group. Both map
 * pixels to mask cells in 16.16 fixed point through FaceRoi and MaskAt; KMeans3 clusters triples
 * of samples with a fixed random start.
 */
#include "retouch/teeth.h"

#include "imagekit/image.h"
#include "imagekit/memory.h"
#include "retouch/scoped.h"
#include "retouch/store_level.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

// The point buffer holds faces x kMaxPerFace entries, and each face's row starts perFace entries
// after the previous one.
struct TeethHandle {
    MHandle mem = nullptr;
    // Stored unchecked by ATW_SetTeethWhiteningLevel.
    MInt32 level = 50;
    MInt32 perFace = 4;   // points kept per face
    // Capacity of the point buffer in faces; it only grows.
    MInt32 faces = 0;     // faces the point array has room for
    MPOINT* points = nullptr;
};

// Room per face in the point buffer, so any slot list of up to four fits.
constexpr MInt32 kMaxPerFace = 4;

// Rounds toward zero to an even number.
constexpr MInt32 Even(MInt32 v) { return v / 2 * 2; }

// Saturates to 0 to 255: -7 gives 0 and 300 gives 255.
MUInt8 Clamp8(MInt64 v) { return static_cast<MUInt8>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

MRESULT ATW_Init(MHandle mem, ATW_HANDLE* handle) { return retouch::InitHandle(mem, handle, TeethHandle{}); }

MRESULT ATW_SetTeethWhiteningLevel(ATW_HANDLE handle, MInt32 level) {
    return retouch::StoreLevel(handle, &TeethHandle::level, level);
}

MRESULT ATW_SetFeaturePts(ATW_HANDLE handle, const MPOINT* points, MInt32 pointsPerFace, MInt32 faceCount) {
    auto* h = static_cast<TeethHandle*>(handle);
    // A null handle or points, or no faces, is an argument error.
    if (h == nullptr || points == nullptr || faceCount < 1) return AKFW_ERR_ARGUMENT;
    // Slots read from each face per input layout: four from a full layout, four from the skin
    // layout, and the last two of a four-point layout.
    static constexpr std::array<int, 4> k95 = {75, 78, 81, 84};
    static constexpr std::array<int, 4> k16 = {8, 9, 10, 11};
    static constexpr std::array<int, 2> k4 = {2, 3};
    std::span<const int> slots;
    if (pointsPerFace == retouch::kFacePoints) slots = k95;
    else if (pointsPerFace == retouch::kSkinPoints) slots = k16;
    else if (pointsPerFace == 4) slots = k4;
    else return AKFW_ERR_ARGUMENT;

    // A larger buffer is zeroed and replaces the old one without copying, since the loop below
    // rewrites every face of the call.
    if (faceCount > h->faces) {
        const std::size_t bytes = std::size_t(faceCount) * kMaxPerFace * sizeof(MPOINT);
        auto* grown = static_cast<MPOINT*>(JMemAlloc(h->mem, bytes));
        if (grown == nullptr) return AKFW_ERR_MEMORY;
        JMemSet(grown, 0, bytes);
        JMemFree(h->mem, h->points);
        h->points = grown;
        h->faces = faceCount;
    }
    // Faces are packed perFace apart, so two-point faces sit two points apart in a buffer sized
    // for four.
    h->perFace = static_cast<MInt32>(slots.size());
    for (MInt32 f = 0; f < faceCount; ++f) {
        const MPOINT* face = points + std::size_t(f) * std::size_t(pointsPerFace);
        MPOINT* kept = h->points + std::size_t(f) * std::size_t(h->perFace);
        for (std::size_t i = 0; i < slots.size(); ++i) kept[i] = face[slots[i]];
    }
    return AKFW_OK;
}

MVoid ATW_UnInit(ATW_HANDLE handle) { retouch::ReleaseHandleWithPoints<TeethHandle>(handle); }

namespace retouch {

std::span<const MPOINT> TeethPoints(ATW_HANDLE handle, MInt32 face) {
    const auto* h = static_cast<const TeethHandle*>(handle);
    // Empty for a null handle, no buffer, or a face outside the buffer's capacity.
    if (h == nullptr || h->points == nullptr || face < 0 || face >= h->faces) return {};
    return {h->points + std::size_t(face) * std::size_t(h->perFace), std::size_t(h->perFace)};
}

MInt32 TeethLevel(ATW_HANDLE handle) { return static_cast<const TeethHandle*>(handle)->level; }
MHandle TeethMemory(ATW_HANDLE handle) { return static_cast<const TeethHandle*>(handle)->mem; }

namespace {

// One whitening step of a layout: the luma samples that share one chroma pair, and the pair.
struct Group {
    // Up to four luma samples; only the first lumaCount are used.
    std::array<MUInt8*, 4> luma{};
    int lumaCount = 0;
    MUInt8* u = nullptr;
    MUInt8* v = nullptr;
};

// Which rows a layout's pass covers for a processed box [top, bottom).
enum class Rows { BeforeBottom, ThroughBottom, RowPairs };

struct Layout {
    // Columns advanced per group; x passed to at is always a multiple of it from the box's left
    // edge.
    MInt32 step;  // columns per group
    Rows rows;
    // Maps the roi-relative pixel (x, y) to the samples of the group starting there.
    Group (*at)(const InteriorImage&, MInt32 x, MInt32 y);
};

// Sample (x, y) of plane k, at one byte per sample.
MUInt8* P(const InteriorImage& im, int k, MInt32 x, MInt32 y) {
    return im.plane[k] + std::size_t(y) * std::size_t(im.pitch[k]) + std::size_t(x);
}
// Byte byteX of row y in the packed data.
MUInt8* D(const InteriorImage& im, MInt32 byteX, MInt32 y) {
    return im.data + std::size_t(y) * std::size_t(im.pitch[0]) + std::size_t(byteX);
}

// The step of each layout; three bytes a pixel for the rest.
Layout LayoutOf(MUInt32 format) {
    switch (format) {
    case kFmtYUYV:
        // Two pixels in four bytes, Y0 U Y1 V, so pixel x starts at byte 2x.
        return {2, Rows::BeforeBottom, [](const InteriorImage& im, MInt32 x, MInt32 y) {
                    MUInt8* p = D(im, 2 * x, y);
                    return Group{{p, p + 2}, 2, p + 1, p + 3};
                }};
    case kFmtY1VY0U:
        // The same four bytes read as Y1 V Y0 U, so luma comes from bytes 2 and 0.
        return {2, Rows::BeforeBottom, [](const InteriorImage& im, MInt32 x, MInt32 y) {
                    MUInt8* p = D(im, 2 * x, y);
                    return Group{{p + 2, p}, 2, p + 3, p + 1};
                }};
    case kFmtYUV444P:
        return {1, Rows::ThroughBottom, [](const InteriorImage& im, MInt32 x, MInt32 y) {
                    return Group{{P(im, 0, x, y)}, 1, P(im, 1, x, y), P(im, 2, x, y)};
                }};
    case kFmtYUV422P:
        // Chroma column x / 2 serves luma columns x and x + 1.
        return {2, Rows::ThroughBottom, [](const InteriorImage& im, MInt32 x, MInt32 y) {
                    MUInt8* l = P(im, 0, x, y);
                    return Group{{l, l + 1}, 2, P(im, 1, x / 2, y), P(im, 2, x / 2, y)};
                }};
    case kFmtYUV422SP:
        // Chroma bytes are interleaved in plane 1, with the pair at bytes x and x + 1 of row y.
        return {2, Rows::ThroughBottom, [](const InteriorImage& im, MInt32 x, MInt32 y) {
                    MUInt8* l = P(im, 0, x, y);
                    MUInt8* c = P(im, 1, x, y);
                    return Group{{l, l + 1}, 2, c, c + 1};
                }};
    case kFmtI420:
        // A 2 x 2 luma block shares chroma (x / 2, y / 2).
        return {2, Rows::RowPairs, [](const InteriorImage& im, MInt32 x, MInt32 y) {
                    MUInt8* l = P(im, 0, x, y);
                    MUInt8* l2 = P(im, 0, x, y + 1);
                    return Group{{l, l + 1, l2, l2 + 1}, 4, P(im, 1, x / 2, y / 2), P(im, 2, x / 2, y / 2)};
                }};
    case kFmtNV12:
    case kFmtNV21:
        return {2, Rows::RowPairs, [](const InteriorImage& im, MInt32 x, MInt32 y) {
                    MUInt8* l = P(im, 0, x, y);
                    MUInt8* l2 = P(im, 0, x, y + 1);
                    MUInt8* c = P(im, 1, x, y / 2);
                    // NV21 stores the pair swapped, so u and v are taken the other way round.
                    return im.format == kFmtNV12 ? Group{{l, l + 1, l2, l2 + 1}, 4, c, c + 1}
                                                 : Group{{l, l + 1, l2, l2 + 1}, 4, c + 1, c};
                }};
    default:
        // Byte 0 is read as luma and bytes 1 and 2 as the chroma pair.
        return {1, Rows::BeforeBottom, [](const InteriorImage& im, MInt32 x, MInt32 y) {
                    MUInt8* p = D(im, 3 * x, y);
                    return Group{{p}, 1, p + 1, p + 2};
                }};
    }
}

}  // namespace

bool TeethLayout(MUInt32 format) {
    switch (format) {
    case kFmtYUYV: case kFmtY1VY0U: case kFmtYUV444P: case kFmtYUV422P: case kFmtYUV422SP:
    // kFmtPacked3 is handled by LayoutOf's three-byte default.
    case kFmtI420: case kFmtNV12: case kFmtNV21: case kFmtPacked3:
        return true;
    default:
        return false;
    }
}

MRESULT FaceRoi(const InteriorImage& img, MRECT face, InteriorImage& roi, MRECT& aligned) {
    // The face is clipped to the image, its left edge aligned by ImgAlign and the other edges made
    // even. Face (-3, 5, 101, 77) on a 100 x 60 image gives top 4, right 100 and bottom 60.
    aligned = {ImgAlign(img.format, std::max(face.left, 0)), Even(std::max(face.top, 0)),
               Even(std::min(face.right, img.width)), Even(std::min(face.bottom, img.height))};
    roi = img;
    roi.width = roi.height = 0;
    // A box under 2 pixels either way leaves roi empty and still succeeds.
    if (aligned.right - aligned.left < 2 || aligned.bottom - aligned.top < 2) return kIkOk;
    InteriorImage view = img;
    // The view is planarized and offset over img's memory, then sized to the aligned box.
    if (MRESULT r = ImgChunky2Plannar(&view); r != kIkOk) return r;
    if (MRESULT r = ImgOffset(&view, aligned.left, aligned.top); r != kIkOk) return r;
    view.width = aligned.right - aligned.left;
    view.height = aligned.bottom - aligned.top;
    roi = view;
    return kIkOk;
}

namespace {

// The tooth mask read at mask position (mx16, my16) in 16.16 (inside the mask): 0 when the
// nearest upper-left sample is 0, else the bilinear mix of the four samples around it (the right
// and lower ones held to the last column and row), each stage in 16-bit fractions, its low 8
// bits kept.
MInt32 MaskAt(const MASK& mask, MInt64 mx16, MInt64 my16) {
    const auto sample = [&](MInt32 mx, MInt32 my) {
        return MInt64{mask.data[std::size_t(my) * std::size_t(mask.pitch) + std::size_t(mx)]};
    };
    // With a = 100, a right sample of 200 and fx = 0x8000, upper = 150; a lower row of 200 and 200
    // with fy = 0x8000 gives 175.
    const MInt32 mx = static_cast<MInt32>(mx16 >> 16), my = static_cast<MInt32>(my16 >> 16);
    const MInt64 a = sample(mx, my);
    if (a == 0) return 0;
    const MInt64 fx = mx16 & 0xFFFF, fy = my16 & 0xFFFF;
    // The neighbours are held to the last column and row, so the top-left sample must lie inside
    // the mask.
    const MInt32 mx1 = std::min(mx + 1, mask.width - 1), my1 = std::min(my + 1, mask.height - 1);
    const MInt64 upper = a + (((sample(mx1, my) - a) * fx) >> 16);
    const MInt64 lower0 = sample(mx, my1);
    const MInt64 lower = lower0 + (((sample(mx1, my1) - lower0) * fx) >> 16);
    return static_cast<MInt32>((upper + (((lower - upper) * fy) >> 16)) & 0xFF);
}

}  // namespace

MRESULT ToothWeights(MHandle mem, const InteriorImage& src, MRECT face, MInt32 orient, std::span<const MPOINT> points,
                     MRECT area, MUInt8* out, MInt32 outPitch) {
    // The weights are cleared first, so every early return leaves zeros.
    for (MInt32 y = area.top; y < area.bottom; ++y)
        std::fill_n(out + std::ptrdiff_t(y - area.top) * outPitch, std::max(area.right - area.left, 0), MUInt8{0});
    if (!TeethLayout(src.format)) return kIkErrFormat;
    ScopedMask tooth(mem);
    if (MRESULT r = ToothMask(mem, src, face, orient, points, &tooth.m, ToothEdge::Dilated); r != kIkOk) return r;
    const MASK& mask = tooth.m;
    // An empty mask or empty mask rectangle leaves all weights at zero.
    if (mask.data == nullptr || mask.width < 1 || mask.height < 1 || mask.rect.right <= mask.rect.left) return kIkOk;
    InteriorImage roi{};
    MRECT box{};
    if (MRESULT r = FaceRoi(src, face, roi, box); r != kIkOk) return r;
    if (roi.width < 2 || roi.height < 2) return kIkOk;
    // Mask cells per roi pixel in 16.16: a 50-wide mask over a 200-wide roi gives 16384, a quarter
    // cell per pixel.
    const MInt64 xs = (MInt64{mask.width} << 16) / roi.width;
    const MInt64 ys = (MInt64{mask.height} << 16) / roi.height;
    // Only where the area overlaps the face box is written.
    const MInt32 x0 = std::max(area.left, box.left), x1 = std::min(area.right, box.left + roi.width);
    const MInt32 y0 = std::max(area.top, box.top), y1 = std::min(area.bottom, box.top + roi.height);
    for (MInt32 y = y0; y < y1; ++y) {
        const MInt64 my16 = (y - box.top) * ys;
        if ((my16 >> 16) >= mask.height) break;
        // Offset by -area.left so the row is indexed by image x.
        MUInt8* row = out + std::ptrdiff_t(y - area.top) * outPitch - area.left;
        for (MInt32 x = x0; x < x1; ++x) {
            const MInt64 mx16 = (x - box.left) * xs;
            if ((mx16 >> 16) >= mask.width) break;
            row[x] = static_cast<MUInt8>(MaskAt(mask, mx16, my16));
        }
    }
    return kIkOk;
}

MRESULT TeethWhite(InteriorImage* dst, MRECT face, const MASK& mask, MInt32 level) {
    if (!TeethLayout(dst->format)) return kIkErrFormat;
    if (mask.data == nullptr || mask.width < 1 || mask.height < 1) return kIkOk;
    InteriorImage roi{};
    MRECT box{};
    if (MRESULT r = FaceRoi(*dst, face, roi, box); r != kIkOk) return r;
    const MInt32 roiW = roi.width, roiH = roi.height;
    if (roiW < 2 || roiH < 2) return kIkOk;

    const MInt64 xs = (MInt64{mask.width} << 16) / roiW;
    const MInt64 ys = (MInt64{mask.height} << 16) / roiH;
    // Whole pixels per mask cell, used to scale mask.rect to the processed box.
    const MInt32 rx = roiW / mask.width, ry = roiH / mask.height;
    const MInt64 L = TeethStrength(level);
    const Layout layout = LayoutOf(dst->format);

    // The processed box. Its rows by layout: packed rows stop before the box's bottom, planar
    // rows include it, 4:2:0 row pairs run one pair past it; all are held inside the face
    // rectangle (a pair whose second row would leave it is not touched).
    const MInt32 bx0 = std::min(ImgAlign(dst->format, rx * mask.rect.left), roiW);
    // The right edge drops the roi's remainder of step, so a two-column group never reads past the
    // roi.
    const MInt32 bx1 = std::min(Even(rx * mask.rect.right), roiW - (roiW % layout.step));
    const MInt32 by0 = std::min(Even(ry * mask.rect.top), roiH);
    const MInt32 byb = Even(ry * mask.rect.bottom);
    MInt32 by1 = byb;  // one past the last row (pair start) visited
    MInt32 rowStep = 1;
    switch (layout.rows) {
    case Rows::BeforeBottom: by1 = std::min(byb, roiH); break;
    case Rows::ThroughBottom: by1 = std::min(byb + 1, roiH); break;
    case Rows::RowPairs:
        rowStep = 2;
        // With by0 = 10 and byb = 20, the end is 10 + 6 x 2 = 22, so pairs start at rows 10 to 20.
        // Since y and roiH are even, roiH - 1 keeps row y + 1 inside.
        by1 = std::min(by0 + (((byb - by0) >> 1) + 1) * 2, roiH - 1);
        break;
    }

    // x and y are roi-relative, like the mask scaling.
    for (MInt32 y = by0; y < by1; y += rowStep) {
        if (((y * ys) >> 16) >= mask.height) break;
        for (MInt32 x = bx0; x < bx1; x += layout.step) {
            if (((x * xs) >> 16) >= mask.width) break;
            const MInt32 m = MaskAt(mask, x * xs, y * ys);
            if (m == 0) continue;
            const Group g = layout.at(roi, x, y);
            // The shift is computed from the group's first luma and its chroma pair, then added to
            // every luma of the group.
            const TeethShift s = TeethWhitenShift(L, m, *g.luma[0], *g.u, *g.v);
            if (s.dY == 0 && s.e == 0) continue;
            for (int i = 0; i < g.lumaCount; ++i) *g.luma[std::size_t(i)] = Clamp8(MInt64{*g.luma[std::size_t(i)]} + s.dY);
            *g.u = Clamp8(MInt64{*g.u} + s.e);
            *g.v = Clamp8(MInt64{*g.v} - (s.e >> 1));
        }
    }
    return kIkOk;
}

// Clusters samples.size() / 3 points of three components each into at most k clusters, writing
// cluster numbers to labels, which must hold one entry per point. It stops after maxIter rounds,
// when under 1% of labels change, or when no centre moves by eps (squared) or more.
MRESULT KMeans3(MHandle mem, std::span<const MInt32> samples, MInt32 k, std::span<MUInt8> labels, MInt32 maxIter,
                MInt64 eps, std::span<MInt32> sizes) {
    constexpr std::size_t D = 3;
    const std::size_t n = samples.size() / D;
    // prev is allocated before the size check and freed on every return.
    auto* prev = static_cast<MUInt8*>(JMemAlloc(mem, std::max<std::size_t>(n, 1)));
    if (prev == nullptr) return kIkErrMemory;
    // Fewer than 2 points or clusters returns with labels and sizes untouched.
    if (n < 2 || k < 2) {
        JMemFree(mem, prev);
        return kIkOk;
    }
    // Labels are bytes, so the cluster count is capped at 255 and at the point count.
    const std::size_t kk = std::min<std::size_t>(std::size_t(std::min(k, 255)), n);

    // Multiply-with-carry from all ones: the same start on every run.
    std::uint64_t state = ~std::uint64_t{0};
    const auto next = [&state] {
        // Multiply-with-carry step: the low word times the multiplier plus the high word as carry.
        state = (state & 0xFFFFFFFFu) * 0x5CA1EBE2u + (state >> 32);
        return state;
    };
    for (std::size_t i = 0; i < n; ++i) labels[i] = static_cast<MUInt8>(next() % kk);

    std::array<std::array<MInt64, D>, 255> sums{};
    std::array<std::array<MInt64, D>, 255> centre{}, old{};
    std::array<MInt64, 255> count{};
    const auto sampleAt = [&](std::size_t i) { return samples.subspan(i * D, D); };

    for (MInt32 it = 0; it < maxIter; ++it) {
        // The first round sums every point; later rounds only move changed points between sums.
        if (it == 0) {
            for (std::size_t i = 0; i < n; ++i) {
                for (std::size_t d = 0; d < D; ++d) sums[labels[i]][d] += sampleAt(i)[d];
                ++count[labels[i]];
            }
        } else {
            std::size_t changed = 0;
            for (std::size_t i = 0; i < n; ++i) {
                if (labels[i] == prev[i]) continue;
                for (std::size_t d = 0; d < D; ++d) {
                    sums[prev[i]][d] -= sampleAt(i)[d];
                    sums[labels[i]][d] += sampleAt(i)[d];
                }
                --count[prev[i]];
                ++count[labels[i]];
                ++changed;
            }
            // Stops before recomputing centres once under 1% of labels changed: n = 1000 needs 10
            // changes to go on.
            if (changed * 100 < n) break;
        }
        std::copy_n(labels.begin(), n, prev);

        MInt64 shift = 0;
        for (std::size_t c = 0; c < kk; ++c) {
            // An empty cluster is reseeded at a randomly chosen sample.
            if (count[c] == 0) {
                const auto s = sampleAt(next() % n);
                for (std::size_t d = 0; d < D; ++d) centre[c][d] = s[d];
            } else {
                // The mean uses a 16.16 reciprocal with rounding: count 3 and sum 10 give inv =
                // 21845, and (218450 + 32768) >> 16 = 3.
                const MInt64 inv = 65536 / count[c];
                for (std::size_t d = 0; d < D; ++d) centre[c][d] = (inv * sums[c][d] + 32768) >> 16;
            }
            if (it > 0) {
                MInt64 d2 = 0;
                for (std::size_t d = 0; d < D; ++d) d2 += (centre[c][d] - old[c][d]) * (centre[c][d] - old[c][d]);
                // shift ends as the largest squared move of any centre since the last round.
                shift = std::max(shift, d2);
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            MInt64 best = INT64_MAX;
            for (std::size_t c = 0; c < kk; ++c) {
                MInt64 d2 = 0;
                for (std::size_t d = 0; d < D; ++d) {
                    const MInt64 t = sampleAt(i)[d] - centre[c][d];
                    d2 += t * t;
                }
                // Strict comparison, so ties keep the lowest cluster index.
                if (d2 < best) {
                    best = d2;
                    labels[i] = static_cast<MUInt8>(c);
                }
            }
        }
        if (it > 0 && shift < eps) break;
        old = centre;
    }
    // Members of the labels handed back, not of the last round's sums.
    std::fill(sizes.begin(), sizes.end(), 0);
    for (std::size_t i = 0; i < n; ++i) {
        // Labels at or beyond the length of sizes are not counted.
        if (labels[i] < sizes.size()) ++sizes[labels[i]];
    }
    JMemFree(mem, prev);
    return kIkOk;
}

}  // namespace retouch
