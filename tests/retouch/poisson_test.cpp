// The Poisson solver of the seamless clone: mask analysis, the Laplacian product, the first guess
// and the conjugate gradient against a double-precision solve.
#include "retouch/poisson.h"

#include "alloc_hook.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// A mask of w x h with its block (one sample wider on every side).
struct Scene {
    int w, h;
    std::vector<MUInt8> mask, block;
    // Both buffers start at zero, so every mask sample counts as outside until it is set, and
    // every block sample, the ring included, is 0.
    Scene(int w_, int h_) : w(w_), h(h_), mask(std::size_t(w * h), 0), block(std::size_t((w + 2) * (h + 2)), 0) {}
    MUInt8& m(int x, int y) { return mask[std::size_t(y * w + x)]; }
    // The block is indexed one sample in, so x runs from -1 to w and y runs from -1 to h. The
    // outer ring holds the fixed neighbours of the edge pixels.
    MUInt8& b(int x, int y) { return block[std::size_t((y + 1) * (w + 2) + x + 1)]; }
    MASK maskRecord() { return MASK{mask.data(), w, w, h, MRECT{0, 0, w, h}}; }
    Block blockRecord() { return Block{block.data(), 0x10, w + 2, h + 2, w + 2}; }
    // Builds both records afresh from the vectors on every call. The solver writes its result into
    // the block in place, and the tests read it back through b().
    MRESULT solve(MHandle mem, int iterations) {
        MASK mk = maskRecord();
        Block bk = blockRecord();
        return retouch::CGUsingThomas(mem, bk, mk, iterations);
    }
    // An unknown of the system is a pixel that lies inside the mask's bounds and that
    // PoissonInside accepts. Anything off the mask, the ring included, is a fixed value.
    bool free(int x, int y) { return x >= 0 && y >= 0 && x < w && y < h && retouch::PoissonInside(m(x, y)); }
};

TEST(PoissonSolver, OneInsidePixel) {
    MemPool pool(1 << 20);
    // Known neighbours left 100, right 60, up 20, down 201. Rows give 80, columns 110.5 rounded
    // up to 111; the first guess is (80 + 111 + 1) / 2 = 96. The mean of the four is 95.25.
    struct Case {
        int iterations, expected;
    };
    // Zero or one iteration keeps the first guess. From two iterations on, the result is the
    // rounded mean, 95.
    for (const Case c : {Case{0, 96}, Case{1, 96}, Case{2, 95}, Case{50, 95}}) {
        Scene s(3, 3);
        s.m(1, 1) = 128;
        // The centre starts at 7, which no case expects, so each check also shows the solver wrote
        // it. The other samples stay 0 and are not neighbours of the centre.
        s.b(0, 1) = 100, s.b(2, 1) = 60, s.b(1, 0) = 20, s.b(1, 2) = 201, s.b(1, 1) = 7;
        const auto before = s.block;
        ASSERT_EQ(s.solve(pool.handle(), c.iterations), 0);
        EXPECT_EQ(s.b(1, 1), c.expected) << c.iterations << " iterations";
        // Every other sample, the four given neighbours included, must come back as it was. The
        // address test skips only the solved sample.
        for (std::size_t i = 0; i < before.size(); ++i) {
            if (&s.block[i] == &s.b(1, 1)) continue;
            EXPECT_EQ(s.block[i], before[i]);
        }
    }
    Scene s(3, 3);
    s.m(1, 1) = 128;
    const auto before = s.block;
    // A count of zero still writes the first guess, but a negative count returns success without
    // writing anything.
    EXPECT_EQ(s.solve(pool.handle(), -1), 0);
    EXPECT_EQ(s.block, before) << "a negative count leaves the block";
}

TEST(PoissonSolver, InsideIsSixtyFiveToOneNinetyTwo) {
    MemPool pool(1 << 20);
    Scene s(7, 1);
    // Only 65, 128 and 192 count as inside, at x = 1 to 3; 64, 193, 255 and 0 are outside.
    const MUInt8 values[7] = {64, 65, 128, 192, 193, 255, 0};
    for (int x = 0; x < 7; ++x) s.m(x, 0) = values[x];
    retouch::PoissonSetup setup;
    ASSERT_EQ(retouch::CreatePoissonSetup(pool.handle(), s.maskRecord(), setup), 0);
    ASSERT_EQ(setup.rowCount, 1);
    EXPECT_EQ(setup.rows[0].start, 1);
    // The row is [1, 4) with the end exclusive. Each of the three inside pixels forms its own
    // column of height one.
    EXPECT_EQ(setup.rows[0].end, 4);
    EXPECT_EQ(setup.colCount, 3);
    Scene empty(4, 4);
    // 255 is outside, so a mask of all 255 has nothing to solve, and the solver reports
    // kPoissonNoSection instead of success.
    std::fill(empty.mask.begin(), empty.mask.end(), MUInt8{255});
    EXPECT_EQ(empty.solve(pool.handle(), 5), retouch::kPoissonNoSection);
}

// A random mask of blobs, holes and thin lines in several parts.
Scene RandomScene(std::mt19937& rng, int w, int h) {
    Scene s(w, h);
    std::uniform_int_distribution<int> X(0, w - 1), Y(0, h - 1), R(2, std::max(3, w / 5)), V(40, 215), N(-12, 12);
    for (int k = 0; k < 4; ++k) {  // discs
        const int cx = X(rng), cy = Y(rng), r = R(rng);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) s.m(x, y) = 128;
    }
    for (int k = 0; k < 2; ++k) {  // holes
        const int cx = X(rng), cy = Y(rng), r = R(rng) / 2;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) s.m(x, y) = 0;
    }
    // 100 and 70 are both inside values. The downward line covers only the top half of the rows.
    const int ly = Y(rng), lx = X(rng);  // a one-pixel line across and one down
    for (int x = 0; x < w; ++x) s.m(x, ly) = 100;
    for (int y = 0; y < h / 2; ++y) s.m(lx, y) = 70;
    // Smooth target and guidance with texture.
    const int t0 = V(rng), g0 = V(rng);
    // Fills the whole block, ring included, with the smooth target, then overwrites each unknown
    // with the guidance. Both the solver and ReferenceSolve read the guidance from these same
    // samples.
    for (int y = -1; y <= h; ++y)
        for (int x = -1; x <= w; ++x) {
            const double t = t0 + 30 * std::sin(x * 0.21) + 20 * std::cos(y * 0.17);
            s.b(x, y) = MUInt8(std::clamp(int(std::lround(t)), 0, 255));
            if (s.free(x, y)) s.b(x, y) = MUInt8(std::clamp(g0 + N(rng) + int(10 * std::sin(x * 0.5 + y * 0.3)), 0, 255));
        }
    return s;
}

TEST(PoissonSolver, ProductIsTheLaplacianOfTheFreePixels) {
    MemPool pool(1 << 22);
    std::mt19937 rng(20261212);
    for (int t = 0; t < 6; ++t) {
        Scene s = RandomScene(rng, 23 + 7 * t, 17 + 5 * t);
        retouch::PoissonSetup setup;
        ASSERT_EQ(retouch::CreatePoissonSetup(pool.handle(), s.maskRecord(), setup), 0);
        // Numbers the unknowns in row-major order. The product is compared entry for entry, so
        // PoissonApply must use the same order.
        std::vector<int> index(std::size_t(s.w * s.h), -1);
        int n = 0;
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x)
                if (s.free(x, y)) index[std::size_t(y * s.w + x)] = n++;
        ASSERT_EQ(n, setup.free);
        std::vector<MInt64> x(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
        std::uniform_int_distribution<MInt64> V(-(MInt64{1} << 27), MInt64{1} << 27);
        for (auto& v : x) v = V(rng);
        retouch::PoissonApply(setup, x, y);
        for (int py = 0; py < s.h; ++py)
            for (int px = 0; px < s.w; ++px) {
                const int i = index[std::size_t(py * s.w + px)];
                if (i < 0) continue;
                // This is one row of the five-point Laplacian: 4x minus each unknown neighbour.
                // Fixed neighbours add nothing to the product, so a pixel whose only unknown
                // neighbour is on its left gives 4x[i] - x[left].
                MInt64 expect = 4 * x[std::size_t(i)];
                for (const auto& [dx, dy] : {std::pair{-1, 0}, std::pair{1, 0}, std::pair{0, -1}, std::pair{0, 1}})
                    if (s.free(px + dx, py + dy)) expect -= x[std::size_t(index[std::size_t((py + dy) * s.w + px + dx)])];
                ASSERT_EQ(y[std::size_t(i)], expect) << "scene " << t << " at " << px << "," << py;
            }
    }
}

// Gauss-Seidel in double precision to convergence over the same system.
std::vector<double> ReferenceSolve(Scene& s) {
    std::vector<double> u(std::size_t(s.w * s.h), 0.0), rhs(u.size(), 0.0);
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) {
            if (!s.free(x, y)) continue;
            double v = 0;
            for (const auto& [dx, dy] : {std::pair{-1, 0}, std::pair{1, 0}, std::pair{0, -1}, std::pair{0, 1}})
                v += s.free(x + dx, y + dy) ? double(s.b(x, y)) - s.b(x + dx, y + dy) : double(s.b(x + dx, y + dy));
            rhs[std::size_t(y * s.w + x)] = v;
            u[std::size_t(y * s.w + x)] = s.b(x, y);
        }
    // Runs over-relaxed sweeps with factor 1.9, at most 20000 of them, and stops once no sample
    // moves by 1e-9 or more.
    for (int sweep = 0; sweep < 20000; ++sweep) {
        double change = 0;
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) {
                if (!s.free(x, y)) continue;
                double v = rhs[std::size_t(y * s.w + x)];
                for (const auto& [dx, dy] : {std::pair{-1, 0}, std::pair{1, 0}, std::pair{0, -1}, std::pair{0, 1}})
                    if (s.free(x + dx, y + dy)) v += u[std::size_t((y + dy) * s.w + x + dx)];
                // Gauss-Seidel value: rhs plus the unknown neighbours' current values, divided by
                // 4. Neighbours already updated in this sweep contribute their new values.
                v /= 4;
                double& cur = u[std::size_t(y * s.w + x)];
                const double next = cur + 1.9 * (v - cur);
                change = std::max(change, std::abs(next - cur));
                cur = next;
            }
        if (change < 1e-9) break;
    }
    return u;
}

TEST(PoissonSolver, MatchesADoublePrecisionSolveOnRandomMasks) {
    MemPool pool(1 << 22);
    std::mt19937 rng(7);
    for (int t = 0; t < 8; ++t) {
        Scene s = RandomScene(rng, 30 + 6 * t, 24 + 4 * t);
        const std::vector<double> ref = ReferenceSolve(s);
        // The iteration count grows with the scene as 4 (w + h), which is 216 for the first scene,
        // 30 x 24.
        ASSERT_EQ(s.solve(pool.handle(), 4 * (s.w + s.h)), 0);
        int worst = 0, n = 0;
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) {
                if (!s.free(x, y)) continue;
                // The block holds bytes, so the reference is rounded and clamped the same way, and
                // a difference of one is allowed.
                const int want = std::clamp(int(std::lround(ref[std::size_t(y * s.w + x)])), 0, 255);
                worst = std::max(worst, std::abs(int(s.b(x, y)) - want));
                ++n;
            }
        EXPECT_LE(worst, 1) << "scene " << t << " (" << n << " free pixels)";
    }
}

// The guidance's gradient across the mask's border counts as zero, so only a block without
// steps there comes back as it was: a flat one.
TEST(PoissonSolver, FlatGuidanceAndTargetStayFlat) {
    MemPool pool(1 << 22);
    std::mt19937 rng(99);
    Scene s = RandomScene(rng, 48, 40);
    // With every sample at 137, each guidance step is 0 and each fixed neighbour is 137. So 137
    // everywhere solves the system exactly.
    std::fill(s.block.begin(), s.block.end(), MUInt8{137});
    const auto before = s.block;
    ASSERT_EQ(s.solve(pool.handle(), 200), 0);
    EXPECT_EQ(s.block, before);
}

TEST(PoissonSolver, PoolFailuresLeaveTheBlock) {
    MemPool pool(1 << 22);
    std::mt19937 rng(3);
    const Scene base = RandomScene(rng, 40, 30);
    Scene s = base;
    const long total = alloc_hook::ExpectEachFailureReleases(
        [] {},
        [&] {
            const auto before = s.block;
            const MRESULT r = s.solve(pool.handle(), 40);
            // Only a failing run is compared with its input; a successful run may change the
            // block.
            if (r != 0) {
                EXPECT_EQ(s.block, before) << "a failed solve leaves the block";
            }
            // Restores the scene so the next run starts from the same block, whether this one
            // failed or not.
            s = base;
            return r;
        },
        [] {});
    EXPECT_GE(total, 4);
}

}  // namespace
