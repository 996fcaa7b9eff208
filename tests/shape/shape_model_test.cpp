/*
 * Tests the point-distribution shape model. The tests cover similarity and affine fits between
 * point sets, projection of a shape onto clamped modes and its rebuild, and the update variants
 * built on these. They also cover Procrustes alignment of shape sets, per-point weights and the
 * single-buffer model layout. Most tests use SquareModel, a four-point model whose modes come from
 * whole-number vectors, so that expected shapes and coefficients can be written exactly.
 * randomModel builds larger orthonormal models for randomised round trips. Some results are read
 * from shapeModuleState() after the call that fills them (shapeLikeParams, affine6Params), so
 * those reads must follow their call.
 */
#include "shape/shape_model.h"

#include "platform/pool_ptr.h"
#include "shape/gutil.h"
#include "shape/shape_state.h"
#include "shape_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <vector>

namespace {

// A model on the C heap, freed on scope exit.
struct HeapModel {
    // The destructor hands this pointer's address to freeShapeModel with a null pool, the same
    // pool argument it was made with.
    ShapeModel* m;
    HeapModel(int n, int modes) : m(makeShapeModel(nullptr, n, modes, 0.95f)) {}
    ~HeapModel() { freeShapeModel(nullptr, &m); }
    ShapeModel* operator->() const { return m; }
    // Eigenvectors are stored row-major with modeCount columns. Rows 0..n−1 hold x components and
    // rows n..2n−1 hold y components, which is how build and the random tests index them.
    float& E(int row, int mode) const { return m->eigenVectors[row * m->modeCount + mode]; }
};

// Four points of a square around (100, 100) with three modes orthogonal to every similarity of
// it, built from whole-number vectors so that mean + t·v stays on whole pixels:
//   v1 = x (1, −1, 1, −1), v2 = y (1, −1, 1, −1), v3 = x (1, 1, −1, −1) | y (1, −1, −1, 1).
// Mode j is v_j / |v_j|, so a whole-number step t along v_j is the coefficient t·|v_j|.
struct SquareModel : HeapModel {
    // These are the Euclidean lengths of v1, v2 and v3: √4 = 2, √4 = 2 and √8 ≈ 2.8284271.
    // Dividing by them makes each mode unit length.
    static constexpr float kNorm[3] = {2.0f, 2.0f, 2.8284271f};
    SquareModel() : HeapModel(4, 3) {
        const ShapePoint mean[4] = {{90, 90}, {110, 90}, {110, 110}, {90, 110}};
        // Each row holds the eight components x0..x3 then y0..y3 of one vector, matching the E
        // layout.
        const int v[3][8] = {{1, -1, 1, -1, 0, 0, 0, 0}, {0, 0, 0, 0, 1, -1, 1, -1}, {1, 1, -1, -1, 1, -1, -1, 1}};
        for (int i = 0; i < 4; ++i) m->mean->points[i] = mean[i];
        for (int j = 0; j < 3; ++j) {
            for (int r = 0; r < 8; ++r) E(r, j) = float(v[j][r]) / kNorm[j];
            // Limits of ±10 keep the plausible coefficients (6, −4, 2.83) inside unless a test
            // narrows them.
            m->upperLimits[j] = 10.0f;
            m->lowerLimits[j] = -10.0f;
        }
    }
    // mean + Σ c_j·mode_j, in double.
    void build(const double c[3], Shape2D* out) const {
        // Worked example with c = (6, −4, 2√2): point 0 gets x = 90 + 0.5·6 + (1/2√2)·2√2 = 94 and
        // y = 90 + 0.5·(−4) + 1 = 89, which is kPlausible[0].
        for (int i = 0; i < 4; ++i) {
            double x = m->mean->points[i].x, y = m->mean->points[i].y;
            for (int j = 0; j < 3; ++j) {
                x += double(E(i, j)) * c[j];
                y += double(E(4 + i, j)) * c[j];
            }
            out->points[i] = {float(x), float(y)};
        }
    }
};

// Whole steps (3, −2, 1) along v1, v2, v3: coefficients (6, −4, 2√2).
const ShapePoint kPlausible[4] = {{94, 89}, {108, 91}, {112, 107}, {86, 113}};
// A step of 3 along v1 is the coefficient 3·|v1| = 6, and −2 along v2 gives −4. One step along v3
// gives √8. These are what projecting kPlausible onto SquareModel must return.
const double kPlausibleCoeffs[3] = {6.0, -4.0, 2.8284271247};

void fillPlausible(Shape2D* s) {
    for (int i = 0; i < 4; ++i) s->points[i] = kPlausible[i];
}

// The four parameters are a, b, tx, ty, and they map (x, y) to (a·x − b·y + tx, b·x + a·y + ty).
// Fitting a shape onto itself must give a = 1 and zeros for the rest.
TEST(SimilarityFit, ShapeOntoItself) {
    HeapShape s{{12, 40}, {80, 33}, {51, 90}, {20, 71}};
    float p[4];
    // Null weights and null flags fit over points 0..3 inclusive.
    GetAffine4Param(s.get(), s.get(), nullptr, nullptr, p, 0, 3);
    EXPECT_EQ(p[0], 1.0f);
    EXPECT_EQ(p[1], 0.0f);
    EXPECT_EQ(p[2], 0.0f);
    EXPECT_EQ(p[3], 0.0f);

    // Fractional coordinates: the unweighted fit reads them truncated, the weighted one as they are.
    HeapShape shifted(4);
    for (int i = 0; i < 4; ++i) shifted[i] = {s[i].x + 0.5f, s[i].y + 0.75f};
    GetAffine4Param(shifted.get(), s.get(), nullptr, nullptr, p, 0, 3);
    EXPECT_EQ(p[0], 1.0f);
    EXPECT_EQ(p[2], 0.0f);
    EXPECT_EQ(p[3], 0.0f);
    const float ones[4] = {1, 1, 1, 1};
    // All-one weights select the weighted path, which sees the fractional shift.
    GetAffine4Param(shifted.get(), s.get(), ones, nullptr, p, 0, 3);
    EXPECT_NEAR(p[0], 1.0f, 1e-5f);
    EXPECT_NEAR(p[1], 0.0f, 1e-5f);
    EXPECT_NEAR(p[2], 0.5f, 1e-3f);
    EXPECT_NEAR(p[3], 0.75f, 1e-3f);
}

TEST(SimilarityFit, KnownSimilarityRecovered) {
    // Whole-number similarity of whole-number points: the unweighted fit is exact.
    const float T[4] = {2.0f, 1.0f, 5.0f, -3.0f};
    HeapShape ref{{10, 20}, {40, 25}, {33, 60}, {5, 47}, {21, 38}};
    HeapShape shape(5);
    ShapeAffineBack(ref.get(), shape.get(), T);
    // With T = (2, 1, 5, −3), point (10, 20) maps to (2·10 − 1·20 + 5, 1·10 + 2·20 − 3) = (5, 47).
    EXPECT_EQ(shape[0].x, 2 * 10 - 20 + 5);
    EXPECT_EQ(shape[0].y, 10 + 2 * 20 - 3);
    float p[4];
    HeapShape aligned(5);
    // The returned parameters describe ref → shape and so equal T, while aligned is shape carried
    // back into ref's frame. The call returns 0 here.
    EXPECT_EQ(ShapeAffine(shape.get(), ref.get(), nullptr, nullptr, aligned.get(), p), 0);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(p[k], T[k], 1e-4f) << k;
    expectShapeNear(aligned.get(), ref.get(), 1e-3f);

    // A point left out by its flag does not disturb the fit; first..last limits the points too.
    shape[4] = {900, -900};
    const MUInt32 flags[5] = {1, 1, 1, 1, 0};
    GetAffine4Param(shape.get(), ref.get(), nullptr, flags, p, 0, 4);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(p[k], T[k], 1e-4f) << k;
    GetAffine4Param(shape.get(), ref.get(), nullptr, nullptr, p, 0, 3);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(p[k], T[k], 1e-4f) << k;
}

// Forty rounds of 3–22 points with weights in [0.2, 2] check that a weighted fit recovers a random
// similarity (scale 0.5–2, angle ±1 rad). They also check that ShapeAffineBack with the fitted
// parameters undoes the alignment. Shifts get a looser 2e-2 tolerance because they are fitted from
// coordinates up to 180.
TEST(SimilarityFit, RandomWeightedSimilaritiesRecovered) {
    const unsigned seed = 2024;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> coord(20.0f, 180.0f), weight(0.2f, 2.0f), angle(-1.0f, 1.0f),
        scale(0.5f, 2.0f), shift(-50.0f, 50.0f);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " round " << round);
        const int n = 3 + int(rng() % 20);
        HeapShape ref(n), shape(n), aligned(n), back(n);
        std::vector<float> w(n);
        for (int i = 0; i < n; ++i) {
            ref[i] = {coord(rng), coord(rng)};
            w[i] = weight(rng);
        }
        const float s = scale(rng), t = angle(rng);
        const float T[4] = {s * std::cos(t), s * std::sin(t), shift(rng), shift(rng)};
        ShapeAffineBack(ref.get(), shape.get(), T);
        float p[4];
        ShapeAffine(shape.get(), ref.get(), w.data(), nullptr, aligned.get(), p);
        EXPECT_NEAR(p[0], T[0], 1e-4f);
        EXPECT_NEAR(p[1], T[1], 1e-4f);
        EXPECT_NEAR(p[2], T[2], 2e-2f);
        EXPECT_NEAR(p[3], T[3], 2e-2f);
        expectShapeNear(aligned.get(), ref.get(), 2e-2f);
        ShapeAffineBack(aligned.get(), back.get(), p);
        expectShapeNear(back.get(), shape.get(), 2e-2f);
    }
}

// All reference points coincide, so there is no spread to fit a scale from. All four parameters
// and every aligned point must come back zero, overwriting the 5s and 9s placed there first.
TEST(SimilarityFit, DegenerateReferenceGivesZeros) {
    HeapShape ref{{7, 7}, {7, 7}, {7, 7}};
    HeapShape shape{{1, 2}, {3, 4}, {5, 6}};
    HeapShape aligned{{9, 9}, {9, 9}, {9, 9}};
    float p[4] = {5, 5, 5, 5};
    ShapeAffine(shape.get(), ref.get(), nullptr, nullptr, aligned.get(), p);
    for (float v : p) EXPECT_EQ(v, 0.0f);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(aligned[i].x + aligned[i].y, 0.0f);
}

// Each row gives per-mode limits, the limitScale passed to ASMRefeshShape, and a mode count where
// −1 means all modes. It also gives the coefficients expected after clamping, which double as the
// coefficients of the expected rebuild.
struct ProjectionCase {
    const char* name;
    float upper[3];
    float lower[3];
    float limitScale;
    int modes;
    double want[3];  // coefficients after clamping; modes past k stay out of the rebuild
};

// Test names show the case's limits and mode count rather than its bytes (which hold a pointer).
void PrintTo(const ProjectionCase& c, std::ostream* os) {
    *os << "upper " << c.upper[0] << ' ' << c.upper[1] << ' ' << c.upper[2] << ", lower " << c.lower[0] << ' '
        << c.lower[1] << ' ' << c.lower[2] << ", limit scale " << c.limitScale;
    if (c.modes < 0) *os << ", all modes";
    else *os << ", " << c.modes << (c.modes == 1 ? " mode" : " modes");
}

class Projection : public testing::TestWithParam<ProjectionCase> {};

// Projects kPlausible onto SquareModel under the case's limits. It checks the clamped coefficients
// of the used modes and that the work shape becomes the mean plus exactly those coefficients.
TEST_P(Projection, ClampsAndRebuilds) {
    const ProjectionCase& c = GetParam();
    SquareModel model;
    for (int j = 0; j < 3; ++j) {
        model->upperLimits[j] = c.upper[j];
        model->lowerLimits[j] = c.lower[j];
    }
    HeapShape work(4);
    fillPlausible(work.get());
    ASMRefeshShape(work.get(), model.m, nullptr, c.modes, c.limitScale);
    // k is the number of coefficients the call is expected to set: −1 and counts beyond the
    // model's three both mean three.
    const int k = c.modes == -1 ? 3 : std::min(c.modes, 3);
    for (int j = 0; j < k; ++j) EXPECT_NEAR(model->coefficients[j], c.want[j], 1e-4) << j;
    HeapShape want(4);
    model.build(c.want, want.get());
    expectShapeNear(work.get(), want.get(), 1e-4f);
}

// ScaledLimits shows the limits being multiplied by 0.5: 6 is held to 5 and 2√2 to 0.5, while −4
// stays inside −5. ScaleZeroDoesNotClamp shows that a scale of 0 switches clamping off instead of
// squeezing every coefficient to zero.
INSTANTIATE_TEST_SUITE_P(
    ShapeModel, Projection,
    testing::Values(
        ProjectionCase{"InsideLimits", {10, 10, 10}, {-10, -10, -10}, 1.0f, -1, {6, -4, 2.8284271}},
        ProjectionCase{"UpperClamped", {4, 10, 10}, {-10, -10, -10}, 1.0f, -1, {4, -4, 2.8284271}},
        ProjectionCase{"LowerClamped", {10, 10, 10}, {-10, -3, -10}, 1.0f, -1, {6, -3, 2.8284271}},
        ProjectionCase{"ScaledLimits", {10, 10, 1}, {-10, -10, -1}, 0.5f, -1, {5, -4, 0.5}},
        ProjectionCase{"ScaleZeroDoesNotClamp", {1, 1, 1}, {-1, -1, -1}, 0.0f, -1, {6, -4, 2.8284271}},
        ProjectionCase{"MoreModesThanTheModelUsesAll", {10, 10, 10}, {-10, -10, -10}, 1.0f, 7, {6, -4, 2.8284271}},
        ProjectionCase{"FirstModeOnly", {10, 10, 10}, {-10, -10, -10}, 1.0f, 1, {6, 0, 0}},
        ProjectionCase{"NoModes", {10, 10, 10}, {-10, -10, -10}, 1.0f, 0, {0, 0, 0}}),
    [](const testing::TestParamInfo<ProjectionCase>& i) { return std::string(i.param.name); });

// Points 2 and 3 are unflagged, and the two inputs differ only there. Equal results show that the
// coefficients come from points 0 and 1 alone and that every point, flagged or not, is rebuilt
// from the model.
TEST(ShapeModelUpdate, FlaggedProjectionRebuildsEveryPoint) {
    SquareModel model;
    const MUInt32 flags[4] = {1, 1, 0, 0};
    HeapShape clean(4), junk(4);
    fillPlausible(clean.get());
    fillPlausible(junk.get());
    junk[2] = {-500, 700};
    junk[3] = {0, 0};
    ASMRefeshShape(clean.get(), model.m, flags, -1, 0.0f);
    ASMRefeshShape(junk.get(), model.m, flags, -1, 0.0f);
    // Unflagged points neither feed the coefficients nor survive the rebuild.
    expectShapeNear(junk.get(), clean.get(), 0);
    // Rebuilt point 2 lands near the mean's x of 110 instead of the −500 supplied.
    EXPECT_NEAR(junk[2].x, 110.0f, 20.0f);
}

// A shape already in the model's span and at the mean's pose is a fixed point of ASMUpdate. It
// comes back unchanged, with the plausible coefficients and an identity similarity recorded in the
// model.
TEST(ShapeModelUpdate, PlausibleWholePixelShapeIsUnchanged) {
    SquareModel model;
    HeapShape shape(4), want(4);
    fillPlausible(shape.get());
    fillPlausible(want.get());
    ASMUpdate(model.m, shape.get(), nullptr, nullptr, -1, 1.0f);
    expectShapeNear(shape.get(), want.get(), 1e-3f);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(model->coefficients[j], kPlausibleCoeffs[j], 1e-4);
    // The fit found the identity and the work shape is the model-frame shape.
    EXPECT_NEAR(model->similarity[0], 1.0f, 1e-6f);
    EXPECT_NEAR(model->similarity[2], 0.0f, 1e-4f);
    expectShapeNear(model->work, want.get(), 1e-3f);

    // The same outline moved and turned by a whole-number similarity comes back to itself too.
    const float T[4] = {0.0f, 1.0f, 300.0f, 20.0f};  // 90° turn
    HeapShape turned(4), expected(4);
    // a = 0, b = 1 maps (x, y) to (300 − y, 20 + x), so (94, 89) goes to (211, 114). The points
    // stay whole, so the truncating unweighted fit stays exact.
    ShapeAffineBack(want.get(), turned.get(), T);
    copyShape2D(expected.get(), turned.get());
    ASMUpdate(model.m, turned.get(), nullptr, nullptr, 3, 1.0f);
    expectShapeNear(turned.get(), expected.get(), 1e-3f);
}

// Orthonormal modes orthogonal to the similarities of a random mean (Gram-Schmidt in double).
void randomModel(std::mt19937& rng, ShapeModel* m) {
    // The two unit shifts, the mean itself (scale) and its 90° rotation are orthonormalised first.
    // Every random mode drawn afterwards is then orthogonal to all similarity directions, so a
    // similarity fit cannot absorb any part of a mode.
    const int n = m->pointCount, modes = m->modeCount;
    std::uniform_real_distribution<double> coord(50.0, 150.0), any(-1.0, 1.0);
    std::vector<std::vector<double>> basis;
    std::vector<double> mean(2 * n);
    for (int i = 0; i < n; ++i) {
        m->mean->points[i] = {float(coord(rng)), float(coord(rng))};
        mean[i] = m->mean->points[i].x;
        mean[n + i] = m->mean->points[i].y;
    }
    // Classical Gram-Schmidt subtracts the projection on each stored vector, then normalises and
    // appends. The last basis entry is therefore the new mode.
    const auto addOrthonormal = [&](std::vector<double> v) {
        for (const auto& b : basis) {
            double d = 0;
            for (int r = 0; r < 2 * n; ++r) d += v[r] * b[r];
            for (int r = 0; r < 2 * n; ++r) v[r] -= d * b[r];
        }
        double len = 0;
        for (double e : v) len += e * e;
        for (double& e : v) e /= std::sqrt(len);
        basis.push_back(v);
    };
    // rot is the first-order change of the mean under rotation: (−y, x) at every point.
    std::vector<double> ux(2 * n, 0.0), uy(2 * n, 0.0), rot(2 * n);
    for (int i = 0; i < n; ++i) {
        ux[i] = 1;
        uy[n + i] = 1;
        rot[i] = -mean[n + i];
        rot[n + i] = mean[i];
    }
    for (const auto& v : {ux, uy, mean, rot}) addOrthonormal(v);
    for (int j = 0; j < modes; ++j) {
        std::vector<double> v(2 * n);
        for (double& e : v) e = any(rng);
        addOrthonormal(v);
        for (int r = 0; r < 2 * n; ++r) m->eigenVectors[r * modes + j] = float(basis.back()[r]);
        // Eigenvalues fall as 400/(j+1), and each limit pair is ±1.2 times FastSqrt of its
        // eigenvalue.
        m->eigenValues[j] = float(400.0 / (j + 1));
        m->upperLimits[j] = 1.2f * FastSqrt(m->eigenValues[j]);
        m->lowerLimits[j] = -m->upperLimits[j];
    }
}

// Random models have 6–35 points and 1–8 modes. Shapes drawn inside the span and within the limits
// must come back from ASMUpdate unchanged, with their coefficients recovered.
TEST(ShapeModelUpdate, RandomInLimitShapesAreUnchanged) {
    const unsigned seed = 77;
    std::mt19937 rng(seed);
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " round " << round);
        const int n = 6 + int(rng() % 30), modes = 1 + int(rng() % 8);
        HeapModel model(n, modes);
        ASSERT_NE(model.m, nullptr);
        randomModel(rng, model.m);
        HeapShape shape(n), want(n);
        std::uniform_real_distribution<float> unit(-0.9f, 0.9f);
        std::vector<float> c(modes);
        // Staying at 0.9 of each limit means clamping never alters the expected coefficients.
        for (int j = 0; j < modes; ++j) c[j] = unit(rng) * model->upperLimits[j];
        for (int i = 0; i < n; ++i) {
            double x = model->mean->points[i].x, y = model->mean->points[i].y;
            for (int j = 0; j < modes; ++j) {
                x += double(model.E(i, j)) * c[j];
                y += double(model.E(n + i, j)) * c[j];
            }
            shape[i] = want[i] = {float(x), float(y)};
        }
        // Weights of one make the fit read the coordinates as they are (no truncation).
        const std::vector<float> ones(n, 1.0f);
        ASMUpdate(model.m, shape.get(), ones.data(), nullptr, modes, 1.0f);
        expectShapeNear(shape.get(), want.get(), 2e-3f);
        for (int j = 0; j < modes; ++j) EXPECT_NEAR(model->coefficients[j], c[j], 2e-3f) << j;
    }
}

TEST(ShapeModelUpdate, Variants) {
    SquareModel model;
    HeapShape shape(4), want(4);
    fillPlausible(want.get());

    // A plausible shape is a fixed point of the locked update.
    fillPlausible(shape.get());
    const MUInt32 locks[4] = {1, 0, 0, 1};
    // With a null pool the locked update returns 0 and leaves a plausible shape in place.
    EXPECT_EQ(ASMUpdateLocked(nullptr, model.m, shape.get(), locks), 0);
    expectShapeNear(shape.get(), want.get(), 1e-3f);
    MemPool tiny(64);
    shape[0] = {0, 0};
    // A 64-byte pool is too small for this call, so it returns −1.
    EXPECT_EQ(ASMUpdateLocked(tiny.handle(), model.m, shape.get(), locks), -1);
    EXPECT_EQ(shape[0].x, 0.0f);  // untouched on failure

    // Full weights keep any shape: the blend takes the aligned points only.
    HeapShape odd{{3, 4}, {50, 2}, {70, 90}, {1, 60}};
    HeapShape oddCopy(4);
    copyShape2D(oddCopy.get(), odd.get());
    const float ones[4] = {1, 1, 1, 1};
    EXPECT_EQ(BSTMUpdate(nullptr, model.m, odd.get(), ones, -1), 0);
    expectShapeNear(odd.get(), oddCopy.get(), 1e-3f);
    // Weights are required: a null weight array makes BSTMUpdate return −2.
    EXPECT_EQ(BSTMUpdate(nullptr, model.m, odd.get(), nullptr, -1), -2);

    // Perturbation: clamped coefficients plus twice the upper limit.
    fillPlausible(shape.get());
    model->upperLimits[0] = 5.0f;
    // Upper limit 5 clamps coefficient 0 from 6 to 5. The three results are then 5 + 2·5, −4 +
    // 2·10 and 2√2 + 2·10.
    EXPECT_EQ(ASMPerturbShape(nullptr, shape.get(), model.m, 0, 1.0f), 0);
    EXPECT_NEAR(model->coefficients[0], 5.0 + 10.0, 1e-4);
    EXPECT_NEAR(model->coefficients[1], -4.0 + 20.0, 1e-4);
    EXPECT_NEAR(model->coefficients[2], 2.8284271 + 20.0, 1e-4);
}

// ShapeLike fits a similarity from ref to shape over the flagged points and stores it in the
// module state. It then overwrites unflagged points and points farther out than the 5.0 argument
// allows with the mapped reference point. Here point 1 is unflagged and point 4 is 40 pixels off.
TEST(ShapeModelUpdate, ShapeLikeReplacesFarAndUnflaggedPoints) {
    HeapShape ref{{0, 0}, {40, 0}, {40, 40}, {0, 40}, {20, 20}};
    HeapShape shape{{0, 0}, {40, 0}, {40, 40}, {0, 40}, {20, 20}};
    shape[4] = {60, 20};  // far from its reference point
    const MUInt32 flags[5] = {1, 0, 1, 1, 1};
    ASSERT_EQ(ShapeLike(nullptr, ref.get(), shape.get(), flags, nullptr, 5.0f), 0);
    // Read after the call, because ShapeLike leaves its fitted parameters here.
    const float* T = shapeModuleState().shapeLikeParams;
    // The fit used points 0, 2, 3, 4 (outlier included); the replaced points are T(reference).
    const auto mapped = [T](ShapePoint p) { return ShapePoint{T[0] * p.x - T[1] * p.y + T[2], T[1] * p.x + T[0] * p.y + T[3]}; };
    for (int i : {1, 4}) {
        EXPECT_NEAR(shape[i].x, mapped(ref[i]).x, 1e-3f) << i;
        EXPECT_NEAR(shape[i].y, mapped(ref[i]).y, 1e-3f) << i;
    }

    HeapShape output(5), shape2{{0, 0}, {40, 0}, {40, 40}, {0, 40}, {21, 20}};
    // ShapeLike2 writes into a separate output. Point 4, one pixel off, is expected within 0.3 of
    // 20.8.
    ASSERT_EQ(ShapeLike2(ref.get(), shape2.get(), output.get(), nullptr, nullptr, 5.0f), 0);
    expectShapeNear(output.get(), HeapShape{{0, 0}, {40, 0}, {40, 40}, {0, 40}, {20.8f, 20}}.get(), 0.3f);
}

// The layout is x' = p0·x + p1·y + p4 and y' = p2·x + p3·y + p5, matching how shape is built
// below. Five exact points let GetAffine6Param recover all six parameters.
TEST(AffineFit, RecoversAGeneralAffineAndConstrains) {
    HeapShape ref{{10, 10}, {50, 12}, {30, 60}, {5, 40}, {45, 45}};
    const float P[6] = {1.5f, -0.25f, 0.5f, 0.75f, 12.0f, -7.0f};
    HeapShape shape(5);
    for (int i = 0; i < 5; ++i)
        shape[i] = {P[0] * ref[i].x + P[1] * ref[i].y + P[4], P[2] * ref[i].x + P[3] * ref[i].y + P[5]};
    float p[6];
    GetAffine6Param(shape.get(), ref.get(), nullptr, p, 0, 4);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(p[k], P[k], 2e-3f) << k;

    HeapShape same{{3, 4}, {3, 4}, {3, 4}};
    // Coincident points leave the fit without a solution, and all six parameters come back zero.
    GetAffine6Param(same.get(), same.get(), nullptr, p, 0, 2);
    for (float v : p) EXPECT_EQ(v, 0.0f);

    // Points 1..3 of a shape move onto the fitted image; the others stay.
    HeapShape target(5);
    copyShape2D(target.get(), shape.get());
    target[2].x += 3.0f;
    target[0] = {-1, -1};
    // Affine6Constrain fits ref to target over the range 1 to 4 and replaces those points with the
    // fitted image. Point 0 lies outside the range and keeps (−1, −1). The fitted parameters are
    // read from the module state afterwards.
    Affine6Constrain(ref.get(), target.get(), 1, 4);
    EXPECT_EQ(target[0].x, -1.0f);
    const float* q = shapeModuleState().affine6Params;
    for (int i = 1; i <= 4; ++i) EXPECT_NEAR(target[i].x, q[0] * ref[i].x + q[1] * ref[i].y + q[4], 1e-3f);
}

// Three copies of one outline are placed under different similarities. With unit weights,
// ShapeSetAlign2 must bring them within 1e-2 of one another and print its progress to stdout,
// which is captured here.
TEST(ShapeSets, ProcrustesAlignsSimilarCopies) {
    HeapShape base{{10, 10}, {60, 15}, {40, 70}, {5, 45}};
    Shape2DSet* set = makeShape2DSet(nullptr, 3, 4);
    Shape2DSet* aligned = makeShape2DSet(nullptr, 3, 4);
    const float T[3][4] = {{1, 0, 0, 0}, {1.2f, 0.3f, 15, -4}, {0.7f, -0.2f, -8, 30}};
    for (int s = 0; s < 3; ++s) ShapeAffineBack(base.get(), &set->shapes[s], T[s]);
    const float ones[4] = {1, 1, 1, 1};
    testing::internal::CaptureStdout();
    EXPECT_EQ(ShapeSetAlign2(nullptr, set, aligned, ones), 0);
    const std::string log = testing::internal::GetCapturedStdout();
    // rfind at position 0 checks that the log begins with this line.
    EXPECT_EQ(log.rfind("> align shapes #0\n", 0), 0u);
    expectShapeNear(&aligned->shapes[1], &aligned->shapes[0], 1e-2f);
    expectShapeNear(&aligned->shapes[2], &aligned->shapes[0], 1e-2f);
    freeShape2DSet(nullptr, &set);
    freeShape2DSet(nullptr, &aligned);
}

// Points 0 and 1 are identical in every shape, while point 2 moves 2 pixels per shape. PntWeight
// must keep the still points at weight 1 and give the moving one a weight between 0 and 0.9.
TEST(ShapeSets, PointWeightsFavourStablePoints) {
    Shape2DSet* set = makeShape2DSet(nullptr, 3, 3);
    for (int s = 0; s < 3; ++s) {
        set->shapes[s].points[0] = {0, 0};
        set->shapes[s].points[1] = {10, 0};
        set->shapes[s].points[2] = {5, 5.0f + 2.0f * s};  // jitters
    }
    float w[3];
    ASSERT_EQ(PntWeight(set, w), 0);
    EXPECT_EQ(w[0], 1.0f);
    EXPECT_NEAR(w[1], 1.0f, 1e-3f);
    EXPECT_LT(w[2], 0.9f);
    EXPECT_GT(w[2], 0.0f);
    // A set of one shape borrowing the first shape's storage has no spread, so every weight is
    // exactly 1.
    Shape2DSet one{1, set->shapes};
    ASSERT_EQ(PntWeight(&one, w), 0);
    for (float v : w) EXPECT_EQ(v, 1.0f);
    freeShape2DSet(nullptr, &set);
}

// makeShapeModel_buff must place the model at the start of the buffer and zero every table despite
// the 0xA5 fill. The writes to the last coefficient and last work point must stay inside the
// ShapeModelBuffSize(n, m) bytes.
TEST(ShapeModelRecords, BufferLayoutAndPoolFailure) {
    const int n = 95, m = 30;
    const std::size_t bytes = ShapeModelBuffSize(n, m);
    // An exact-size heap block, stale bytes inside: every table must fit and come out zero.
    void* buffer = std::malloc(bytes);
    std::memset(buffer, 0xA5, bytes);
    ShapeModel* model = makeShapeModel_buff(buffer, n, m, 0.95f);
    ASSERT_EQ(static_cast<void*>(model), buffer);
    EXPECT_EQ(model->pointCount, n);
    EXPECT_EQ(model->ratio, 0.95f);
    for (int i = 0; i < n; ++i) EXPECT_EQ(model->mean->points[i].x + model->work->points[i].y, 0.0f);
    for (int k = 0; k < 2 * n * m; ++k) ASSERT_EQ(model->eigenVectors[k], 0.0f);
    model->coefficients[m - 1] = 1.0f;
    model->work->points[n - 1] = {1, 1};
    std::free(buffer);

    // Oversized and negative counts give a size of 0, and makeShapeModel refuses an oversized
    // request with nullptr.
    EXPECT_EQ(ShapeModelBuffSize(1 << 20, 1 << 20), 0u);
    EXPECT_EQ(ShapeModelBuffSize(-1, 3), 0u);
    EXPECT_EQ(makeShapeModel(nullptr, 1 << 20, 1 << 20, 0.95f), nullptr);

    // Separate pieces from a pool too small for all of them: nothing stays allocated.
    MemPool pool(4096);
    // After this failure the pool must be empty again. A block of nearly all 4096 bytes still
    // allocates only if every piece taken before the failure was returned.
    ASSERT_EQ(makeShapeModel(pool.handle(), n, m, 0.95f), nullptr);
    void* all = MMemAlloc(pool.handle(), 4096 - 16);
    EXPECT_NE(all, nullptr);
    MMemFree(pool.handle(), all);
}

}  // namespace
