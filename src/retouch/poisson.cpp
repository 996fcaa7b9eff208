/*
 * Fills the free pixels of a block by solving a discrete Poisson equation. Each free pixel's
 * differences to its free neighbours follow the block's current values, while known neighbours
 * enter as fixed values. CreatePoissonSetup scans the mask into row and column sections of free
 * pixels, numbers the unknowns row section by row section, and records where sections on
 * consecutive rows overlap; PoissonApply uses these to multiply by the system matrix. PoissonSolve
 * builds every right-hand side from the block before writing, then takes a first guess from
 * one-dimensional Thomas solves along columns and rows. It refines that guess by fixed-point
 * conjugate gradient and writes it back; CGUsingThomas runs setup and solve in order.
 */
#include "retouch/poisson.h"

#include <algorithm>
#include <utility>

namespace retouch {
namespace {

using Wide = __int128;

// The mask's rectangle clipped to the mask plane; every section scan stays inside it.
MRECT AnalysedRect(const MASK& m) {
    return {std::max(m.rect.left, 0), std::max(m.rect.top, 0), std::min(m.rect.right, m.width),
            std::min(m.rect.bottom, m.height)};
}

bool Free(const MASK& m, const MRECT& r, MInt32 x, MInt32 y) {
    // A sample is free only inside the clipped rectangle and where PoissonInside accepts its mask
    // byte; every other sample is treated as known.
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom &&
           PoissonInside(m.data[std::size_t(y) * std::size_t(m.pitch) + std::size_t(x)]);
}

// Walks the maximal runs of free samples along rows (byRow) or columns, in line order.
template <typename Fn>
MInt32 Sections(const MASK& m, const MRECT& r, bool byRow, Fn fn) {
    // Each section is a maximal [start, end) run. Line and bounds are stored as MInt16, so they
    // must fit 16 bits.
    MInt32 n = 0;
    const MInt32 l0 = byRow ? r.top : r.left, l1 = byRow ? r.bottom : r.right;
    const MInt32 i0 = byRow ? r.left : r.top, i1 = byRow ? r.right : r.bottom;
    for (MInt32 line = l0; line < l1; ++line) {
        MInt32 i = i0;
        while (i < i1) {
            const auto free = [&](MInt32 k) { return byRow ? Free(m, r, k, line) : Free(m, r, line, k); };
            if (!free(i)) {
                ++i;
                continue;
            }
            const MInt32 start = i;
            while (i < i1 && free(i)) ++i;
            fn(PoissonSection{MInt16(line), MInt16(start), MInt16(i)});
            ++n;
        }
    }
    return n;
}

MUInt8 Sat(MInt64 v) { return static_cast<MUInt8>(v < 0 ? 0 : v > 255 ? 255 : v); }

// One section of the tridiagonal system (2 on the diagonal, -1 beside it) in Q11: solved in
// place over d, which holds the right-hand side and returns the solution (Q11).
void Thomas(std::span<MInt64> d) {
    // Eliminating the 2, −1 matrix gives pivots (k + 2)/(k + 1), so each forward step adds k/(k +
    // 1) of the previous value and the back pass scales by (k + 1)/(k + 2). For d = {1, 1}, the
    // forward pass gives 2048 and 3072, the last value becomes 2048 and the first (2048 + 2048)/2
    // = 2048, i.e. x = {1, 1} in Q11.
    const MInt64 n = MInt64(d.size());
    d[0] <<= 11;
    for (MInt64 k = 1; k < n; ++k) d[std::size_t(k)] = (k * d[std::size_t(k - 1)]) / (k + 1) + (d[std::size_t(k)] << 11);
    d[std::size_t(n - 1)] = (n * d[std::size_t(n - 1)]) / (n + 1);
    for (MInt64 k = n - 2; k >= 0; --k)
        d[std::size_t(k)] = ((d[std::size_t(k + 1)] + d[std::size_t(k)]) * (k + 1)) / (k + 2);
}

// Σ (a b >> 19) of two Q19 vectors: a sum in Q19 sample units, kept whole in 64 bits.
MInt64 Dot(std::span<const MInt64> a, std::span<const MInt64> b) {
    MInt64 s = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        MInt64 prod;
        s += __builtin_mul_overflow(a[i], b[i], &prod) ? static_cast<MInt64>((Wide(a[i]) * b[i]) >> 19) : prod >> 19;
    }
    return s;
}

// (v f) >> 30 exactly: in 64 bits when the product fits, else in 128.
MInt64 Scale30(MInt64 v, MInt64 f) {
    MInt64 prod;
    return __builtin_mul_overflow(v, f, &prod) ? static_cast<MInt64>((Wide(v) * f) >> 30) : prod >> 30;
}

MInt64 Ratio30(MInt64 num, MInt64 den) {
    const Wide q = (Wide(num) << 30) / den;
    const Wide lim = Wide(INT64_MAX);
    return static_cast<MInt64>(q > lim ? lim : q < -lim ? -lim : q);
}

}  // namespace

MRESULT CreatePoissonSetup(MHandle mem, const MASK& mask, PoissonSetup& s) {
    // Reset first so nothing from a previous setup survives.
    s = PoissonSetup{};
    s.mask = mask;
    const MRECT r = AnalysedRect(mask);
    // Counting passes size the arrays; the filling passes below repeat the same scans in the same
    // order.
    s.rowCount = Sections(mask, r, true, [](PoissonSection) {});
    s.colCount = Sections(mask, r, false, [](PoissonSection) {});
    // With no free sample in either direction the result is kPoissonNoSection.
    if (s.rowCount < 1 || s.colCount < 1) return kPoissonNoSection;
    s.rows = PoolPtr<PoissonSection>(mem, std::size_t(s.rowCount));
    s.cols = PoolPtr<PoissonSection>(mem, std::size_t(s.colCount));
    PoolPtr<MInt32> offset(mem, std::size_t(s.rowCount));
    if (!s.rows || !s.cols || !offset) return kIkErrMemory;
    MInt32 i = 0;
    Sections(mask, r, true, [&](PoissonSection sec) {
        // offset is each row section's first unknown index, and s.free ends as the total number of
        // unknowns.
        offset[std::size_t(i)] = s.free;
        s.free += sec.end - sec.start;
        s.longest = std::max<MInt32>(s.longest, sec.end - sec.start);
        s.rows[std::size_t(i++)] = sec;
    });
    i = 0;
    Sections(mask, r, false, [&](PoissonSection sec) {
        s.longest = std::max<MInt32>(s.longest, sec.end - sec.start);
        s.cols[std::size_t(i++)] = sec;
    });

    // Couplings: overlaps of the sections of consecutive rows.
    const auto couple = [&](auto emit) {
        // Sections come ordered by line then start, so a only moves forward and ends at the first
        // section of line lo.line − 1.
        MInt32 a = 0;  // first section of the upper row
        for (MInt32 b = 0; b < s.rowCount; ++b) {
            const PoissonSection& lo = s.rows[std::size_t(b)];
            while (a < s.rowCount && s.rows[std::size_t(a)].line < lo.line - 1) ++a;
            for (MInt32 u = a; u < s.rowCount && s.rows[std::size_t(u)].line == lo.line - 1; ++u) {
                const PoissonSection& up = s.rows[std::size_t(u)];
                const MInt32 x0 = std::max(up.start, lo.start), x1 = std::min(up.end, lo.end);
                if (x0 < x1)
                    emit(PoissonRun{offset[std::size_t(b)] + x0 - lo.start, offset[std::size_t(u)] + x0 - up.start, x1 - x0});
            }
        }
    };
    // The walk runs twice, counting then storing, so runCount matches the stored entries; with no
    // overlap, runs stays empty.
    couple([&](PoissonRun) { ++s.runCount; });
    if (s.runCount > 0) {
        s.runs = PoolPtr<PoissonRun>(mem, std::size_t(s.runCount));
        if (!s.runs) return kIkErrMemory;
        i = 0;
        couple([&](PoissonRun run) { s.runs[std::size_t(i++)] = run; });
    }
    return kIkOk;
}

// y = A x with 4 on the diagonal and −1 for each neighbour in the same row section. The runs add
// −1 between vertically adjacent unknowns, both ways. x and y need s.free entries.
void PoissonApply(const PoissonSetup& s, std::span<const MInt64> x, std::span<MInt64> y) {
    std::size_t k = 0;
    for (MInt32 i = 0; i < s.rowCount; ++i) {
        const PoissonSection& sec = s.rows[std::size_t(i)];
        const std::size_t first = k, last = k + std::size_t(sec.end - sec.start) - 1;
        for (; k <= last; ++k) {
            MInt64 v = 4 * x[k];
            if (k > first) v -= x[k - 1];
            if (k < last) v -= x[k + 1];
            y[k] = v;
        }
    }
    for (MInt32 i = 0; i < s.runCount; ++i) {
        const PoissonRun& run = s.runs[std::size_t(i)];
        for (MInt32 j = 0; j < run.length; ++j) {
            y[std::size_t(run.lower + j)] -= x[std::size_t(run.upper + j)];
            y[std::size_t(run.upper + j)] -= x[std::size_t(run.lower + j)];
        }
    }
}

MRESULT PoissonSolve(MHandle mem, Block& block, const PoissonSetup& s, MInt32 iterations) {
    // Negative iterations or an empty setup leave the block as it is.
    if (iterations < 0 || s.rowCount < 1 || s.colCount < 1) return kIkOk;
    const std::size_t n = std::size_t(s.free);
    // Six vectors of s.free entries (row and column right-hand sides, b, r, p and q), plus one
    // scratch line for the row solves.
    PoolPtr<MInt64> work(mem, 6 * n + std::size_t(s.longest));
    if (!work) return kIkErrMemory;
    const std::span<MInt64> all = work.span();
    const auto rowD = all.subspan(0, n), colD = all.subspan(n, n), b = all.subspan(2 * n, n);
    const auto r = all.subspan(3 * n, n), p = all.subspan(4 * n, n), q = all.subspan(5 * n, n);
    const auto line = all.subspan(6 * n, std::size_t(s.longest));
    std::span<MInt64> x = colD;  // the column right-hand sides are spent once the first guess is made

    const MASK& m = s.mask;
    const MRECT rect = AnalysedRect(m);
    // The block has a one-sample border, with plane pixel (px, py) stored at (px + 1, py + 1), so
    // neighbours at −1 of edge pixels land in the border.
    const auto B = [&](MInt32 px, MInt32 py) -> MUInt8& {
        return block.data[std::size_t(py + 1) * std::size_t(block.pitch) + std::size_t(px + 1)];
    };

    // One-dimensional right-hand sides along a section (pixels g, known samples beside its ends).
    const auto sectionRhs = [&](const PoissonSection& sec, bool byRow, std::span<MInt64> d) {
        // The 1-D differences of g along the section, where each end's outward difference is
        // replaced by the known sample beyond it; a one-pixel section gets just the two known
        // samples.
        const auto g = [&](MInt32 i) { return MInt64{byRow ? B(i, sec.line) : B(sec.line, i)}; };
        const MInt32 n1 = sec.end - sec.start;
        const MInt64 before = g(sec.start - 1), after = g(sec.end);
        if (n1 == 1) {
            d[0] = before + after;
            return;
        }
        d[0] = g(sec.start) - g(sec.start + 1) + before;
        for (MInt32 i = 1; i < n1 - 1; ++i) d[std::size_t(i)] = 2 * g(sec.start + i) - g(sec.start + i - 1) - g(sec.start + i + 1);
        d[std::size_t(n1 - 1)] = g(sec.end - 1) - g(sec.end - 2) + after;
    };
    std::size_t k = 0;
    for (MInt32 i = 0; i < s.rowCount; ++i) {
        const PoissonSection& sec = s.rows[std::size_t(i)];
        sectionRhs(sec, true, rowD.subspan(k, std::size_t(sec.end - sec.start)));
        for (MInt32 px = sec.start; px < sec.end; ++px, ++k) {
            const MInt64 gp = B(px, sec.line);
            MInt64 v = 0;
            for (const auto& [dx, dy] : {std::pair{-1, 0}, std::pair{1, 0}, std::pair{0, -1}, std::pair{0, 1}}) {
                const MInt32 qx = px + dx, qy = sec.line + dy;
                // A free neighbour contributes the block's difference gp − g(q). Any other
                // neighbour contributes its known value, including pixels outside the clipped
                // rectangle.
                v += Free(m, rect, qx, qy) ? gp - B(qx, qy) : MInt64{B(qx, qy)};
            }
            b[k] = v;
        }
    }
    k = 0;
    for (MInt32 i = 0; i < s.colCount; ++i) {
        const PoissonSection& sec = s.cols[std::size_t(i)];
        sectionRhs(sec, false, colD.subspan(k, std::size_t(sec.end - sec.start)));
        k += std::size_t(sec.end - sec.start);
    }

    // First guess: column solves written to the block, then averaged with the row solves.
    k = 0;
    // All right-hand sides were built above from the untouched block, because this guess
    // overwrites it. (d + 2047) >> 11 rounds the Q11 solution up.
    for (MInt32 i = 0; i < s.colCount; ++i) {
        const PoissonSection& sec = s.cols[std::size_t(i)];
        const auto d = colD.subspan(k, std::size_t(sec.end - sec.start));
        Thomas(d);
        for (MInt32 py = sec.start; py < sec.end; ++py) B(sec.line, py) = Sat((d[std::size_t(py - sec.start)] + 2047) >> 11);
        k += d.size();
    }
    k = 0;
    for (MInt32 i = 0; i < s.rowCount; ++i) {
        const PoissonSection& sec = s.rows[std::size_t(i)];
        const auto d = line.subspan(0, std::size_t(sec.end - sec.start));
        std::copy_n(rowD.begin() + std::ptrdiff_t(k), d.size(), d.begin());
        Thomas(d);
        for (MInt32 px = sec.start; px < sec.end; ++px) {
            MUInt8& out = B(px, sec.line);
            // Row and column estimates are averaged, rounding up.
            out = Sat((((d[std::size_t(px - sec.start)] + 2047) >> 11) + out + 1) >> 1);
        }
        k += d.size();
    }

    // Conjugate gradient from the first guess, in Q19. The curvature and residual sums keep 19
    // fraction bits (64-bit sums): cut to whole squared samples, the step sizes grow coarse and
    // the residual test stops with errors of several levels on regions of a few hundred pixels.
    k = 0;
    // The guess is read back from the block, already saturated to 0..255, in row-section order,
    // the unknowns' order.
    for (MInt32 i = 0; i < s.rowCount; ++i)
        for (MInt32 px = s.rows[std::size_t(i)].start; px < s.rows[std::size_t(i)].end; ++px) x[k++] = MInt64{B(px, s.rows[std::size_t(i)].line)} << 19;
    for (MInt64& v : b) v <<= 19;
    const auto residual = [&] {
        PoissonApply(s, x, r);
        for (std::size_t j = 0; j < n; ++j) r[j] = b[j] - r[j];
    };
    residual();
    std::copy(r.begin(), r.end(), p.begin());
    MInt64 rho = Dot(r, r);
    // The loop starts at 1, so iterations of 0 or 1 keep the first guess.
    for (MInt32 it = 1; it < iterations; ++it) {
        PoissonApply(s, p, q);
        const MInt64 sigma = Dot(p, q);
        if (sigma == 0) break;
        const MInt64 alpha = Ratio30(rho, sigma);
        for (std::size_t j = 0; j < n; ++j) x[j] += Scale30(p[j], alpha);
        // Every eighth step recomputes r = b − A x from x to keep the updated residual from
        // drifting.
        if (it % 8 != 0) {
            for (std::size_t j = 0; j < n; ++j) r[j] -= Scale30(q[j], alpha);
        } else {
            residual();
        }
        const MInt64 next = Dot(r, r);
        // Stops when Σ r² falls below 11 in Q19 squared levels, about 2·10⁻⁵.
        if (next < 11) break;
        const MInt64 beta = Ratio30(next, rho);
        for (std::size_t j = 0; j < n; ++j) p[j] = r[j] + Scale30(p[j], beta);
        rho = next;
    }
    k = 0;
    // x >> 19 rounds toward minus infinity before saturation.
    for (MInt32 i = 0; i < s.rowCount; ++i)
        for (MInt32 px = s.rows[std::size_t(i)].start; px < s.rows[std::size_t(i)].end; ++px)
            B(px, s.rows[std::size_t(i)].line) = Sat(x[k++] >> 19);
    return kIkOk;
}

MRESULT CGUsingThomas(MHandle mem, Block& block, const MASK& mask, MInt32 iterations) {
    PoissonSetup s;
    // Setup errors, kPoissonNoSection included, return before the block is touched.
    if (MRESULT r = CreatePoissonSetup(mem, mask, s); r != kIkOk) return r;
    return PoissonSolve(mem, block, s, iterations);
}

}  // namespace retouch
