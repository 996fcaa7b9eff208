/*
 * Supplies the plane steps of an edge and region pipeline: nearest-neighbour resizing, Sobel
 * gradients, a histogram threshold, Canny edges and dilation. Gradient fills the gx and gy planes
 * that HistoAnalysis and SobelCanny read, and its sum and maximum feed their thresholds, so it has
 * to run before them. SobelCanny suppresses non-maxima into a three-valued edge map, then grows
 * strong edges through touching candidates using a pool-allocated stack of packed coordinates.
 * Dilate and DilateKeepOthers share Morph, which builds the result in a 255-filled scratch plane
 * and copies it back whole.
 */
#include "retouch/plane_ops.h"

#include "imagekit/memory.h"
#include "platform/pool_ptr.h"

#include <algorithm>
#include <cstdlib>

namespace retouch {

MVoid Resize(const MUInt8* src, MInt32 srcPitch, MInt32 srcWidth, MInt32 srcHeight, MUInt8* dst, MInt32 dstPitch,
             MInt32 dstWidth, MInt32 dstHeight, MInt32 mode) {
    if (dstWidth <= 0 || dstHeight <= 0 || srcWidth <= 0 || srcHeight <= 0) return;
    if (srcWidth == dstWidth && srcHeight == dstHeight) {
        JImgMemCpy(dst, dstPitch, src, srcPitch, dstWidth, dstHeight);
        return;
    }
    // Only mode 0 resamples; the equal-size copy above happens whatever the mode.
    if (mode != 0) return;
    // Steps are 16.16 with half a unit added before the division: 100 to 40 gives 6586368 / 40 =
    // 164659 (about 2.51), and x = 39 reads column 97.
    const MInt64 sx = ((MInt64{srcWidth} << 16) + 32768) / dstWidth;
    const MInt64 sy = ((MInt64{srcHeight} << 16) + 32768) / dstHeight;
    for (MInt32 y = 0; y < dstHeight; ++y) {
        const MInt64 ry = std::min<MInt64>((y * sy) >> 16, srcHeight - 1);
        const MUInt8* s = src + std::size_t(ry) * std::size_t(srcPitch);
        MUInt8* d = dst + std::size_t(y) * std::size_t(dstPitch);
        for (MInt32 x = 0; x < dstWidth; ++x) d[x] = s[std::min<MInt64>((x * sx) >> 16, srcWidth - 1)];
    }
}

MVoid Gradient(const MUInt8* src, MInt32 srcPitch, MInt16* gx, MInt16* gy, MInt32 gradPitch, MUInt16* magnitude,
               MInt32 magPitch, MInt32 width, MInt32 height, MInt64* sum, MInt32* maximum) {
    MInt64 total = 0;
    MInt32 top = 0;
    for (MInt32 y = 0; y < height; ++y) {
        MInt16* rx = gx + std::size_t(y) * std::size_t(gradPitch);
        MInt16* ry = gy + std::size_t(y) * std::size_t(gradPitch);
        MUInt16* rm = magnitude ? magnitude + std::size_t(y) * std::size_t(magPitch) : nullptr;
        const bool edgeRow = y == 0 || y == height - 1;
        for (MInt32 x = 0; x < width; ++x) {
            MInt32 dx = 0, dy = 0;
            // Border pixels keep 0 gradients but still count toward the sum and maximum, as 0.
            if (!edgeRow && x > 0 && x < width - 1) {
                const auto p = [&](MInt32 ox, MInt32 oy) {
                    return MInt32{src[std::size_t(y + oy) * std::size_t(srcPitch) + std::size_t(x + ox)]};
                };
                // This is the Sobel 3 × 3 kernel, so |dx| and |dy| are at most 4·255 = 1020. The
                // int16 stores below therefore hold them, and |dx| + |dy| fits 16 bits.
                dx = (p(1, -1) + p(1, 1)) - (p(-1, -1) + p(-1, 1)) + 2 * (p(1, 0) - p(-1, 0));
                dy = (p(-1, 1) + p(1, 1)) - (p(-1, -1) + p(1, -1)) + 2 * (p(0, 1) - p(0, -1));
            }
            const MInt32 m = std::abs(dx) + std::abs(dy);
            rx[x] = static_cast<MInt16>(dx);
            ry[x] = static_cast<MInt16>(dy);
            if (rm) rm[x] = static_cast<MUInt16>(m);
            total += m;
            top = std::max(top, m);
        }
    }
    if (sum) *sum = total;
    if (maximum) *maximum = top;
}

MRESULT HistoAnalysis(MHandle mem, const MInt16* gx, const MInt16* gy, MInt32 gradPitch, const MUInt8* mask,
                      MInt32 maskPitch, MInt32 width, MInt32 height, MInt32 maximum, MInt32 percent, MInt32* threshold) {
    PoolPtr<MUInt32> bins = PoolPtr<MUInt32>::zeroed(mem, 257);
    if (!bins) return kIkErrMemory;
    // A flat plane has no edges to find: nothing to scale the histogram by.
    if (maximum <= 0) {
        if (threshold) *threshold = 0;
        return kIkOk;
    }
    // s maps magnitudes to bins 0..256 in 16.16, so index = m·256 / maximum. With maximum 1000, s
    // = 16777 and m = 500 falls into bin 127; the maximum itself lands in bin 256.
    const MInt64 s = (MInt64{1} << 24) / maximum;
    MInt64 n = 0;
    // Only even rows and columns are sampled, and where a mask is given only where it is exactly
    // 255; n counts the samples taken.
    for (MInt32 y = 0; y < height / 2 * 2; y += 2)
        for (MInt32 x = 0; x < width / 2 * 2; x += 2) {
            if (mask != nullptr && mask[std::size_t(y) * std::size_t(maskPitch) + std::size_t(x)] < 255) continue;
            const std::size_t i = std::size_t(y) * std::size_t(gradPitch) + std::size_t(x);
            const MInt64 m = std::abs(MInt32{gx[i]}) + std::abs(MInt32{gy[i]});
            ++n;
            ++bins[std::size_t(std::min<MInt64>((m * s) >> 16, 256))];
        }
    // From the top down, past the top 1 %, to the bin where `percent` % of the samples lie above.
    MInt64 acc = 0;
    bool skipped = false;
    MInt32 bin = 255;
    for (; bin > 0; --bin) {
        acc += bins[std::size_t(bin)];
        // The first bins from the top that sum to n / 100 are dropped once, then the count
        // restarts.
        if (!skipped && acc >= n / 100) {
            acc = 0;
            skipped = true;
            continue;
        }
        // With no samples (n = 0) both tests pass at once, so the search stops at bin 254.
        if (acc >= n * percent / 100) break;
    }
    // Converts the bin back to a magnitude, bin·maximum / 256.
    if (threshold) *threshold = static_cast<MInt32>((MInt64{bin} * maximum) >> 8);
    return kIkOk;
}

MRESULT SobelCanny(MHandle mem, const MInt16* gx, const MInt16* gy, MInt32 gradPitch, MUInt8* edges, MInt32 edgePitch,
                   MUInt8* strength, MInt32 strengthPitch, const MUInt8* mask, MInt32 maskPitch, MInt32 width,
                   MInt32 height, const MInt32 rect[4], MInt64 sum, MInt32 meanFlag, MInt32 low, MInt32 high) {
    const auto E = [&](MInt32 x, MInt32 y) -> MUInt8& { return edges[std::size_t(y) * std::size_t(edgePitch) + std::size_t(x)]; };
    const auto G = [&](MInt32 x, MInt32 y) { return std::size_t(y) * std::size_t(gradPitch) + std::size_t(x); };
    const auto mag = [&](MInt32 x, MInt32 y) { return MInt32{std::abs(MInt32{gx[G(x, y)]}) + std::abs(MInt32{gy[G(x, y)]})}; };
    for (MInt32 y = 0; y < height; ++y) std::fill_n(&E(0, y), width, kEdgeNone);
    // Planes under 5 pixels on either side end here with every pixel kEdgeNone and the strength
    // map untouched.
    if (width < 5 || height < 5) return kIkOk;

    // Strength: weak gradients (at most the mean) and pixels off the mask are 255.
    const MInt64 t0 = meanFlag != 0 ? 2 * sum / (MInt64{width - 1} * (height - 1))
                                    : 3 * sum / (MInt64{2 * width - 2} * (height - 1));
    // The cut t0 is twice sum / ((width − 1)(height − 1)) when meanFlag is set, and 1.5 times that
    // otherwise.
    for (MInt32 y = 0; y < height; ++y) {
        MUInt8* row = strength + std::size_t(y) * std::size_t(strengthPitch);
        const bool band = y < 2 || y >= height - 2;
        for (MInt32 x = 0; x < width; ++x) {
            const bool weak = band || mag(x, y) <= t0 || mask[std::size_t(y) * std::size_t(maskPitch) + std::size_t(x)] != 255;
            row[x] = weak ? 255 : 0;
        }
    }

    // The stack starts at a tenth of the pixel count above 10249 pixels, else at 1024 entries.
    // When full, it grows by half (at least 8 entries) with a copy.
    std::size_t capacity = MInt64{width} * height > 10249 ? std::size_t(MInt64{width} * height / 10) : 1024;
    PoolPtr<MUInt32> stack(mem, capacity);
    if (!stack) return kIkErrMemory;
    std::size_t depth = 0;
    const auto push = [&](MInt32 x, MInt32 y) -> bool {
        if (depth == capacity) {
            const std::size_t grown = std::max(capacity * 3 / 2, capacity + 8);
            PoolPtr<MUInt32> bigger(mem, grown);
            if (!bigger) return false;
            std::copy_n(stack.get(), depth, bigger.get());
            stack = std::move(bigger);
            capacity = grown;
        }
        // x sits in the low 16 bits and y in the high 16, so both must be below 65536.
        stack[depth++] = MUInt32(x) | (MUInt32(y) << 16);
        return true;
    };

    // Non-maximum suppression along the gradient, thresholds lowered inside the rectangle.
    for (MInt32 y = 1; y <= height - 4; ++y) {
        // Rows run from 1 to height − 4 and columns from 2 to width − 3; every other pixel keeps
        // kEdgeNone from the fill.
        bool edgeInRun = false;
        // A row counts as inside when y + 1 lies strictly between rect[1] and rect[3], while
        // columns test x itself.
        const bool rowInside = y + 1 > rect[1] && y + 1 < rect[3];
        for (MInt32 x = 2; x <= width - 3; ++x) {
            const bool inside = rowInside && x > rect[0] && x < rect[2];
            // For example, a low threshold of 40 becomes 30 inside the rectangle.
            const MInt32 lo = inside ? (3 * low) >> 2 : low, hi = inside ? (3 * high) >> 2 : high;
            const MInt32 m = mag(x, y);
            if (m <= lo) {
                E(x, y) = kEdgeNone;
                edgeInRun = false;
                continue;
            }
            const MInt64 ax = std::abs(MInt32{gx[G(x, y)]}), ay = std::abs(MInt32{gy[G(x, y)]});
            bool suppressed;
            // 13573 / 32768 is about tan 22.5°. A gradient within 22.5° of the x axis compares
            // left and right, one up to 67.5° (ratio 1 + 0.414) compares diagonals, and a steeper
            // one compares above and below.
            if (ax * 13573 > ay * 32768) {
                // The mix of <= and < keeps only the first pixel of an equal pair along the
                // gradient.
                suppressed = m <= mag(x - 1, y) || m < mag(x + 1, y);
            } else if (ax * (65536 + 13573) >= ay * 32768) {
                // Same-signed components compare (x − 1, y − 1) with (x + 1, y + 1); opposite
                // signs use the other diagonal.
                const MInt32 s = (gx[G(x, y)] < 0) != (gy[G(x, y)] < 0) ? -1 : 1;
                suppressed = m <= mag(x - s, y - 1) || m <= mag(x + s, y + 1);
            } else {
                suppressed = m <= mag(x, y - 1) || m < mag(x, y + 1);
            }
            if (suppressed) {
                E(x, y) = kEdgeNone;
                edgeInRun = false;
                continue;
            }
            // A strong pixel seeds hysteresis only when no seed lies earlier in its unbroken run
            // on this row and the pixel above is not an edge. Otherwise it becomes a candidate and
            // can still join through hysteresis.
            if (m > hi && !edgeInRun && E(x, y - 1) != kEdge) {
                E(x, y) = kEdge;
                edgeInRun = true;
                if (!push(x, y)) return kIkErrMemory;
            } else {
                E(x, y) = kEdgeCandidate;
            }
        }
    }
    for (MInt32 y = 0; y < height; ++y) E(0, y) = E(width - 1, y) = kEdgeNone;

    // Hysteresis: candidates touching an edge join it.
    while (depth > 0) {
        // Each candidate turns to kEdge before it is pushed, so it is pushed at most once and the
        // loop ends.
        const MUInt32 p = stack[--depth];
        const MInt32 x = MInt32(p & 0xFFFF), y = MInt32(p >> 16);
        static constexpr MInt32 kNeighbours[8][2] = {{-1, 0}, {1, 0}, {-1, -1}, {0, -1}, {1, -1}, {-1, 1}, {0, 1}, {1, 1}};
        for (const auto& d : kNeighbours) {
            const MInt32 nx = x + d[0], ny = y + d[1];
            if (nx < 0 || ny < 0 || nx >= width || ny >= height || E(nx, ny) != kEdgeCandidate) continue;
            E(nx, ny) = kEdge;
            if (!push(nx, ny)) return kIkErrMemory;
        }
    }
    return kIkOk;
}

namespace {

// Shared walk of the two dilations: `paint(src, out)` decides each visited pixel's effect.
template <typename Visit>
MRESULT Morph(MHandle mem, MUInt8* plane, MInt32 pitch, MInt32 width, MInt32 height, MInt32 hx, MInt32 hy, Visit visit) {
    // The scratch covers the plane including its pitch padding, with at least 1 byte for an empty
    // plane; on failure the plane is left untouched.
    const std::size_t bytes = std::size_t(height) * std::size_t(pitch);
    PoolPtr<MUInt8> out(mem, std::max<std::size_t>(bytes, 1));
    if (!out) return kIkErrMemory;
    // Any pixel no visit writes ends up 255.
    std::fill_n(out.get(), bytes, MUInt8{255});
    for (MInt32 y = hy; y < height - hy; ++y)
        for (MInt32 x = hx; x < width - hx; ++x) visit(x, y, out.get());
    // The result replaces the plane only after every visit, so visits always read the unchanged
    // source.
    JMemCpy(plane, out.get(), bytes);
    return kIkOk;
}

}  // namespace

MRESULT Dilate(MHandle mem, MUInt8* plane, MInt32 pitch, MInt32 width, MInt32 height, MInt32 kernelWidth,
               MInt32 kernelHeight, MUInt8 value) {
    const bool known = (kernelWidth == 3 && kernelHeight == 3) || (kernelWidth == 5 && kernelHeight == 5);
    // An unknown kernel makes hx = width, so no pixel is visited and Morph leaves the plane all
    // 255.
    const MInt32 hx = known ? kernelWidth / 2 : width, hy = known ? kernelHeight / 2 : height;
    return Morph(mem, plane, pitch, width, height, hx, hy, [&](MInt32 x, MInt32 y, MUInt8* out) {
        if (plane[std::size_t(y) * std::size_t(pitch) + std::size_t(x)] != value) return;
        // Visited centres lie at least hx and hy inside the plane, so the written block stays
        // within it.
        for (MInt32 j = y - hy; j <= y + hy; ++j) std::fill_n(out + std::size_t(j) * std::size_t(pitch) + std::size_t(x - hx), 2 * hx + 1, value);
    });
}

MRESULT DilateKeepOthers(MHandle mem, MUInt8* plane, MInt32 pitch, MInt32 width, MInt32 height, MInt32 kernelWidth,
                         MInt32 kernelHeight, MUInt8 value) {
    const MInt32 hx = kernelWidth / 2, hy = kernelHeight / 2;
    const auto at = [&](MInt32 x, MInt32 y) { return std::size_t(y) * std::size_t(pitch) + std::size_t(x); };
    return Morph(mem, plane, pitch, width, height, hx, hy, [&](MInt32 x, MInt32 y, MUInt8* out) {
        const MUInt8 v = plane[at(x, y)];
        if (v != value) {
            // Other values below 255 carry over, and 255 stays 255 through the fill.
            if (v < 255) out[at(x, y)] = v;
            return;
        }
        for (MInt32 j = y - hy; j <= y + hy; ++j)
            for (MInt32 i = x - hx; i <= x + hx; ++i) {
                const MUInt8 s = plane[at(i, j)];
                // The spread only covers source pixels that are background or already value, so
                // other labels survive.
                if (s == 255 || s == value) out[at(i, j)] = value;
            }
    });
}

}  // namespace retouch
