/*
 * Checks structuring-element creation, and 8-bit erosion and dilation, against a brute-force
 * reference. Elements are taken from a pool and released through a pointer-to-pointer that must be
 * nulled. Each test ends with the pool empty, refused calls included. The random test covers many
 * sizes, anchors, shapes and iteration counts, both in place and into a separate destination.
 */
#include "detect/base/morph.h"
#include "platform/pool_ptr.h"

#include "platform/pool_probe.h"
#include "detect/base/test_images.h"

#include <gtest/gtest.h>

namespace {

// Copies the element's cols x rows values in row-major order.
std::vector<MInt32> valuesOf(const AfStructuringElement* e) {
    return std::vector<MInt32>(e->values, e->values + e->cols * e->rows);
}

TEST(AfStructuringElement, Shapes) {
    MemPool pool(1 << 16);
    const MInt32 M = -1;
    struct Case {
        const char* name;
        MInt32 cols, rows, ax, ay, shape;
        std::vector<MInt32> given;
        MInt32 storedShape;
        std::vector<MInt32> values;
    };
    // Members are stored as -1 and non-members as 0. A custom element turns any nonzero given
    // value into -1, and with no values every cell is a member. Ellipses are stored as
    // AF_SHAPE_CUSTOM, and at 3 x 3 an ellipse equals the cross. The off-centre cross is column ax
    // = 0 plus row ay = 1 of a 3 x 2 grid.
    const Case cases[] = {
        {"rect", 2, 2, 0, 1, AF_SHAPE_RECT, {}, AF_SHAPE_RECT, {M, M, M, M}},
        {"cross", 3, 3, 1, 1, AF_SHAPE_CROSS, {}, AF_SHAPE_CROSS, {0, M, 0, M, M, M, 0, M, 0}},
        {"cross off centre", 3, 2, 0, 1, AF_SHAPE_CROSS, {}, AF_SHAPE_CROSS, {M, 0, 0, M, M, M}},
        {"3x3 ellipse is the cross", 3, 3, 1, 1, AF_SHAPE_ELLIPSE, {}, AF_SHAPE_CUSTOM, {0, M, 0, M, M, M, 0, M, 0}},
        {"5x5 ellipse", 5, 5, 2, 2, AF_SHAPE_ELLIPSE, {}, AF_SHAPE_CUSTOM,
         {0, 0, M, 0, 0, 0, M, M, M, 0, M, M, M, M, M, 0, M, M, M, 0, 0, 0, M, 0, 0}},
        {"custom", 3, 1, 1, 0, AF_SHAPE_CUSTOM, {0, 5, -2}, AF_SHAPE_CUSTOM, {0, M, M}},
        {"custom without values", 2, 1, 0, 0, AF_SHAPE_CUSTOM, {}, AF_SHAPE_CUSTOM, {M, M}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AfStructuringElement* e = afCreateStructuringElementEx(pool.handle(), c.cols, c.rows, c.ax, c.ay, c.shape,
                                                               c.given.empty() ? nullptr : c.given.data());
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->shape, c.storedShape);
        EXPECT_EQ(e->anchorX, c.ax);
        EXPECT_EQ(e->anchorY, c.ay);
        EXPECT_EQ(valuesOf(e), c.values);
        afReleaseStructuringElement(&e, pool.handle());
        EXPECT_EQ(e, nullptr);
    }
    // Refused: zero columns, anchor x 3 outside three columns, a negative anchor y, the unknown
    // shape 7 and a 65536 x 65536 grid.
    EXPECT_EQ(afCreateStructuringElementEx(pool.handle(), 0, 3, 0, 0, AF_SHAPE_RECT, nullptr), nullptr);
    EXPECT_EQ(afCreateStructuringElementEx(pool.handle(), 3, 3, 3, 0, AF_SHAPE_RECT, nullptr), nullptr);
    EXPECT_EQ(afCreateStructuringElementEx(pool.handle(), 3, 3, 0, -1, AF_SHAPE_RECT, nullptr), nullptr);
    EXPECT_EQ(afCreateStructuringElementEx(pool.handle(), 3, 3, 1, 1, 7, nullptr), nullptr);
    EXPECT_EQ(afCreateStructuringElementEx(pool.handle(), 1 << 16, 1 << 16, 1, 1, AF_SHAPE_RECT, nullptr), nullptr);
    // Releasing through a null pointer-to-pointer does nothing.
    afReleaseStructuringElement(nullptr, pool.handle());
    EXPECT_EQ(poolUsage(pool.handle()), PoolUsage{});
}

// Minimum (maximum) of the source under the element's members, anchored on the pixel, with
// replicated borders, `iterations` times.
Gray8 reference(const Gray8& src, const AfStructuringElement* e, int iterations, bool dilate) {
    Gray8 cur = src;
    for (int it = 0; it < iterations; ++it) {
        Gray8 next(src.width, src.height);
        for (int y = 0; y < src.height; ++y) {
            for (int x = 0; x < src.width; ++x) {
                // Starting at 0 for the maximum and 255 for the minimum lets the first member's
                // value win.
                int v = dilate ? 0 : 255;
                for (int j = 0; j < e->rows; ++j) {
                    for (int i = 0; i < e->cols; ++i) {
                        if (e->values[j * e->cols + i] == 0) continue;
                        const int p = cur.clamped(x + i - e->anchorX, y + j - e->anchorY);
                        v = dilate ? std::max(v, p) : std::min(v, p);
                    }
                }
                next.at(x, y) = static_cast<MUInt8>(v);
            }
        }
        // Each iteration reads the previous result, not src.
        cur = next;
    }
    return cur;
}

TEST(AfErodeDilate, AgreeWithTheReferenceOnRandomImages) {
    MemPool pool(1 << 20);
    for (unsigned seed = 400; seed < 460; ++seed) {
        std::mt19937 rng(seed);
        const MInt32 w = 1 + static_cast<MInt32>(rng() % 19), h = 1 + static_cast<MInt32>(rng() % 19);
        const MInt32 cols = 1 + static_cast<MInt32>(rng() % 5), rows = 1 + static_cast<MInt32>(rng() % 5);
        const MInt32 ax = static_cast<MInt32>(rng() % static_cast<unsigned>(cols));
        const MInt32 ay = static_cast<MInt32>(rng() % static_cast<unsigned>(rows));
        const MInt32 shapes[] = {AF_SHAPE_RECT, AF_SHAPE_CROSS, AF_SHAPE_ELLIPSE, AF_SHAPE_CUSTOM};
        const MInt32 shape = shapes[seed % 4];
        std::vector<MInt32> custom(static_cast<std::size_t>(cols * rows));
        for (auto& v : custom) v = static_cast<MInt32>(rng() % 2);
        // Forcing the anchor cell on keeps custom elements non-empty, since an empty element is
        // refused.
        custom[static_cast<std::size_t>(ay * cols + ax)] = 1;
        // Seeds divisible by 5 can draw 0 iterations, and the others run 1 to 3.
        const MInt32 iterations = static_cast<MInt32>(rng() % 3) + (seed % 5 == 0 ? 0 : 1);
        // Every third seed writes the result back into the source view.
        const bool inPlace = seed % 3 == 0;
        SCOPED_TRACE(testing::Message() << "seed " << seed << " " << w << "x" << h << " element " << cols << "x" << rows
                                        << " at " << ax << "," << ay << " shape " << shape << " x" << iterations
                                        << (inPlace ? " in place" : ""));
        AfStructuringElement* e = afCreateStructuringElementEx(pool.handle(), cols, rows, ax, ay, shape, custom.data());
        ASSERT_NE(e, nullptr);
        Gray8 src(w, h);
        fillRandom(src, rng, 0, 255);
        for (const bool dilate : {false, true}) {
            // Each pass starts from a fresh copy of src, so an in-place erosion cannot feed the
            // dilation.
            Gray8 in = src, out(w, h);
            std::fill(out.px.begin(), out.px.end(), 42);
            AfMat s = in.view(AF_8U), d = out.view(AF_8U);
            AfMat* target = inPlace ? &s : &d;
            const MInt32 r = dilate ? afDilate(pool.handle(), &s, target, e, iterations)
                                    : afErode(pool.handle(), &s, target, e, iterations);
            ASSERT_EQ(r, AF_OK);
            const Gray8& result = inPlace ? in : out;
            if (iterations == 0) {
                // Untouched: the source in place, the fill otherwise.
                EXPECT_TRUE(inPlace ? in.sameContent(src)
                                    : std::all_of(out.px.begin(), out.px.end(), [](MUInt8 v) { return v == 42; }));
            } else {
                EXPECT_TRUE(result.sameContent(reference(src, e, iterations, dilate))) << (dilate ? "dilate" : "erode");
            }
        }
        afReleaseStructuringElement(&e, pool.handle());
    }
    EXPECT_EQ(poolUsage(pool.handle()), PoolUsage{});
}

TEST(AfErode, ColumnElementAndDefaultElement) {
    MemPool pool(1 << 16);
    std::mt19937 rng(77);
    Gray8 src(6, 5), out(6, 5);
    fillRandom(src, rng, 0, 255);
    AfMat s = src.view(AF_8U), d = out.view(AF_8U);
    // 1 x 3 anchored at (0, 1): each pixel and its upper and lower neighbours; at the first and
    // last rows the missing neighbour is the pixel itself.
    AfStructuringElement* column = afCreateStructuringElementEx(pool.handle(), 1, 3, 0, 1, AF_SHAPE_RECT, nullptr);
    ASSERT_EQ(afErode(pool.handle(), &s, &d, column, 1), AF_OK);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 6; ++x) {
            const int up = src.at(x, std::max(y - 1, 0)), down = src.at(x, std::min(y + 1, 4));
            EXPECT_EQ(out.at(x, y), std::min({up, static_cast<int>(src.at(x, y)), down})) << x << "," << y;
        }
    }
    // A null element is the 3 x 3 rectangle at its centre.
    AfStructuringElement* rect = afCreateStructuringElementEx(pool.handle(), 3, 3, 1, 1, AF_SHAPE_RECT, nullptr);
    // The element built above only feeds the reference, while afErode and afDilate receive null.
    // Two erosion iterations must match two reference passes.
    ASSERT_EQ(afErode(pool.handle(), &s, &d, nullptr, 2), AF_OK);
    EXPECT_TRUE(out.sameContent(reference(src, rect, 2, false)));
    ASSERT_EQ(afDilate(pool.handle(), &s, &d, nullptr, 1), AF_OK);
    EXPECT_TRUE(out.sameContent(reference(src, rect, 1, true)));
    afReleaseStructuringElement(&column, pool.handle());
    afReleaseStructuringElement(&rect, pool.handle());
    EXPECT_EQ(poolUsage(pool.handle()), PoolUsage{});
}

TEST(AfErode, RefusesWhatItCannotDo) {
    MemPool pool(1 << 16);
    Gray8 src(5, 5), other(4, 5);
    TestImage<float> f(5, 5);
    AfMat s = src.view(AF_8U), o = other.view(AF_8U), fv = f.view(AF_32F);
    // Refused in turn: a destination of another width, float pixels (reported as unsupported),
    // negative iterations and a null source.
    EXPECT_EQ(afErode(pool.handle(), &s, &o, nullptr, 1), AF_ERR_ARGUMENT);
    EXPECT_EQ(afErode(pool.handle(), &fv, &fv, nullptr, 1), AF_ERR_UNSUPPORTED);
    EXPECT_EQ(afErode(pool.handle(), &s, &s, nullptr, -1), AF_ERR_ARGUMENT);
    EXPECT_EQ(afErode(pool.handle(), nullptr, &s, nullptr, 1), AF_ERR_ARGUMENT);
    const MInt32 none[4] = {0, 0, 0, 0};
    // A custom element with all zero values can be created, but using it is an argument error.
    AfStructuringElement* empty = afCreateStructuringElementEx(pool.handle(), 2, 2, 0, 0, AF_SHAPE_CUSTOM, none);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(afDilate(pool.handle(), &s, &s, empty, 1), AF_ERR_ARGUMENT);
    afReleaseStructuringElement(&empty, pool.handle());
    // A 64-byte pool cannot meet erosion's allocation even in place, giving AF_ERR_MEMORY.
    MemPool tiny(64);
    EXPECT_EQ(afErode(tiny.handle(), &s, &s, nullptr, 1), AF_ERR_MEMORY);
    // The main pool is empty again, so the refused calls left nothing allocated.
    EXPECT_EQ(poolUsage(pool.handle()), PoolUsage{});
}

}  // namespace
