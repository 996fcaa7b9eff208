/*
 * Checks PPViewGeometry, which places an image, scaled by a zoom factor, inside a view and tracks
 * the scroll offsets and the focus. Each test builds a geometry through viewOf, which sets the
 * view size, then the image size, then the zoom. It then drives focus, zoom, scroll, key and
 * resize calls and reads back x and y, the image rectangle, the focus and the two transform
 * matrices. The expected numbers follow from centring an image smaller than the view and from
 * clamping each offset to the range 0 to zoomed size minus view size.
 */
#include "canvas/pp_view_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// The zoom is applied last, once both sizes are set; NoImageOrEmptySize shows zoom refused while
// there is no image size, so this order matters.
PPViewGeometry viewOf(MInt32 viewW, MInt32 viewH, MInt32 imageW, MInt32 imageH, double zoom = 1.0) {
    PPViewGeometry g;
    g.setViewSize(viewW, viewH);
    g.setImageSize(imageW, imageH);
    g.zoom(zoom);
    return g;
}

TEST(PPViewGeometry, SmallImageIsCentred) {
    PPViewGeometry g = viewOf(800, 600, 400, 300);
    // A 400x300 image in an 800x600 view sits (800 - 400) / 2 = 200 from the left and (600 - 300)
    // / 2 = 150 from the top.
    EXPECT_EQ(g.imageRect(), (PPRect{200, 150, 400, 300}));
    EXPECT_EQ(g.focus(), (PPPoint{400, 300}));
    EXPECT_FALSE(g.setFocus({10, 10}));  // nothing to scroll
    EXPECT_EQ(g.imageRect(), (PPRect{200, 150, 400, 300}));
    // Displayed pixels to view pixels and back.
    const auto toView = g.imageToViewTransformMatrix();
    const auto toImage = g.viewToImageTransformMatrix();
    ASSERT_TRUE(toView && toImage);
    // Image pixel 399,0 maps to 399 + 200 = 599 and 0 + 150 = 150; view pixel 200,449 maps back to
    // 200 - 200 = 0 and 449 - 150 = 299.
    EXPECT_EQ(PP_TransformPoint(*toView, {399, 0}), (PPPoint{599, 150}));
    EXPECT_EQ(PP_TransformPoint(*toImage, {200, 449}), (PPPoint{0, 299}));
}

// A 2000x1000 image in an 800x600 view allows offsets 0..1200 and 0..400. Focus 1000,500 gives
// 1000 - 400 = 600 and 500 - 300 = 200. Focus 100,100 would go negative and clamps to 0, and
// 1900,900 clamps to 1200,400. A NaN x lands on 0, and y 700 gives 700 - 300 = 400.
TEST(PPViewGeometry, FocusIsClamped) {
    const struct {
        PPPoint focus;
        std::int64_t x, y;
    } cases[] = {
        {{100, 100}, 0, 0},
        {{1900, 900}, 1200, 400},
        {{1000, 500}, 600, 200},
        {{-5000, 1e9f}, 0, 400},
        {{std::numeric_limits<float>::quiet_NaN(), 700}, 0, 400},
    };
    for (const auto& c : cases) {
        PPViewGeometry g = viewOf(800, 600, 2000, 1000);
        g.setFocus(c.focus);
        EXPECT_EQ(g.x(), c.x) << c.focus.x << "," << c.focus.y;
        EXPECT_EQ(g.y(), c.y) << c.focus.x << "," << c.focus.y;
        // At zoom 1 the rectangle is the negated offsets with the image at full size.
        EXPECT_EQ(g.imageRect(), (PPRect{float(-c.x), float(-c.y), 2000, 1000}));
    }
}

// For 4000x3000 in 1000x600, the width allows 0.25 and the height 0.2. The smaller, 0.2, gives
// 800x600, centred at (1000 - 800) / 2 = 100.
TEST(PPViewGeometry, FitAndZoomSteps) {
    PPViewGeometry g = viewOf(1000, 600, 4000, 3000);
    EXPECT_TRUE(g.zoomToFit());
    EXPECT_DOUBLE_EQ(g.zoomValue(), 0.2);
    EXPECT_EQ(g.zoomedWidth(), 800);
    EXPECT_EQ(g.zoomedHeight(), 600);
    EXPECT_TRUE(g.isFitin());
    EXPECT_EQ(g.imageRect(), (PPRect{100, 0, 800, 600}));

    PPViewGeometry s = viewOf(1000, 600, 4000, 3000);
    // zoomBy multiplies, so 1.2 then 1.44, and the width becomes 4000 x 1.44 = 5760. That is wider
    // than the view, so the image no longer fits in.
    s.zoomBy(1.2);
    EXPECT_NEAR(s.zoomValue(), 1.2, 1e-12);
    s.zoomBy(1.2);
    EXPECT_NEAR(s.zoomValue(), 1.44, 1e-12);
    EXPECT_FALSE(s.isFitin());
    EXPECT_EQ(s.zoomedWidth(), 5760);

    // Zooming keeps the image point at the centre.
    PPViewGeometry z = viewOf(800, 600, 2000, 1000);
    // Focus 1500,700 is at offsets 1100,400, both in range. Doubling the zoom doubles the focus
    // read back to 3000,1400.
    z.setFocus({1500, 700});
    z.zoom(2);
    EXPECT_EQ(z.focus(), (PPPoint{3000, 1400}));
}

// The zoom stays within 0.01..64. Zero, negative, NaN and infinite requests leave it unchanged,
// while finite requests past a limit clamp to that limit.
TEST(PPViewGeometry, ZoomStaysWithinItsLimits) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const struct {
        double before, request, after;
    } cases[] = {
        {1.0, 0.0, 1.0},     // a pinch of -1
        {1.0, -3.0, 1.0},
        {1.0, nan, 1.0},
        {1.0, inf, 1.0},
        {1.0, 1000, 64},
        {1.0, 1e-6, 0.01},
        {64, 64 * 1.2, 64},  // steps stop at the top
        {0.01, 0.008, 0.01},
    };
    for (const auto& c : cases) {
        PPViewGeometry g = viewOf(800, 600, 400, 300, c.before);
        g.zoom(c.request);
        EXPECT_DOUBLE_EQ(g.zoomValue(), c.after) << c.before << " -> " << c.request;
        EXPECT_GT(g.zoomedWidth(), 0);
    }
    PPViewGeometry pinch = viewOf(800, 600, 400, 300, 2.0);
    // The refused pinch keeps zoom 2, so the width stays 400 x 2 = 800.
    EXPECT_FALSE(pinch.magnify(-1));
    EXPECT_DOUBLE_EQ(pinch.zoomValue(), 2.0);
    EXPECT_EQ(pinch.zoomedWidth(), 800);

    // A fit that would need more than the top zoom is capped; a huge image at the top zoom has
    // a zoomed size beyond 32 bits.
    PPViewGeometry tiny = viewOf(1000, 600, 2, 1);
    tiny.zoomToFit();
    EXPECT_DOUBLE_EQ(tiny.zoomValue(), 64);
    EXPECT_TRUE(tiny.isFitin());
    PPViewGeometry huge = viewOf(800, 600, 100000, 60000, 64);
    EXPECT_EQ(huge.zoomedWidth(), 6400000);
    // 2e9 pixels at zoom 64 are 1.28e11 wide, which is past 32 bits. A far-right focus clamps x to
    // that width minus 800.
    PPViewGeometry wide = viewOf(800, 600, 2000000000, 1, 64);
    EXPECT_EQ(wide.zoomedWidth(), std::int64_t(128000000000));
    wide.setFocus({1e12f, 0});
    EXPECT_EQ(wide.x(), std::int64_t(128000000000) - 800);
}

// One wheel line moves y from 200 to 176, and a positive line count scrolls up. A pixel delta of
// -7 moves x from 600 to 607, against the sign of the delta. Minus 100 lines clamps y at 1000 -
// 600 = 400, and a further line changes nothing and returns false.
TEST(PPViewGeometry, WheelAndKeyScrolling) {
    PPViewGeometry g = viewOf(800, 600, 2000, 1000);
    g.setFocus({1000, 500});
    ASSERT_EQ(g.y(), 200);
    EXPECT_TRUE(g.scrollLines(0, 1));  // one line up
    EXPECT_EQ(g.y(), 176);
    EXPECT_TRUE(g.scrollPixels(-7, 0));  // a touchpad's pixels
    EXPECT_EQ(g.x(), 607);
    EXPECT_TRUE(g.scrollLines(0, -100));
    EXPECT_EQ(g.y(), 400);  // clamped at the bottom
    EXPECT_FALSE(g.scrollLines(0, -1));

    // Each key call moves in proportion to its last argument: 0.5 gives 750 and 0.25 gives 375,
    // applied to y as well when the fourth flag is set. The step of 10 stops at the right edge,
    // 4000 - 800 = 3200, and a further step returns false.
    PPViewGeometry k = viewOf(800, 600, 4000, 1000);
    EXPECT_TRUE(k.scrollKeys(false, true, false, false, 0.5));
    EXPECT_EQ(k.x(), 750);
    k.scrollKeys(false, true, false, true, 0.25);
    EXPECT_EQ(k.x(), 1125);
    EXPECT_EQ(k.y(), 375);
    k.scrollKeys(false, true, false, false, 10);
    EXPECT_EQ(k.x(), 3200);  // the right edge
    EXPECT_FALSE(k.scrollKeys(false, true, false, false, 1));
}

// The resize keeps the focus and recomputes the offset: 2500 - 1000 / 2 = 2000.
TEST(PPViewGeometry, ResizeKeepsTheFocus) {
    PPViewGeometry g = viewOf(800, 600, 4000, 3000);
    g.setFocus({2500, 1000});
    g.setViewSize(1000, 400);
    EXPECT_EQ(g.focus(), (PPPoint{2500, 1000}));
    EXPECT_EQ(g.x(), 2000);
}

// With no image, or with a zero dimension, zoom and fit are refused, the rectangle is empty and no
// matrix is produced.
TEST(PPViewGeometry, NoImageOrEmptySize) {
    PPViewGeometry g;
    g.setViewSize(800, 600);
    EXPECT_FALSE(g.zoom(2));
    EXPECT_FALSE(g.zoomToFit());
    EXPECT_EQ(g.imageRect(), PPRect{});
    EXPECT_FALSE(g.imageToViewTransformMatrix());
    EXPECT_FALSE(g.viewToImageTransformMatrix());
    g.setImageSize(0, 300);
    EXPECT_FALSE(g.zoom(1));
    EXPECT_FALSE(g.viewToImageTransformMatrix());
}

// In the 800x600 view the active area is [0,800) by [0,600). With the grip flag set, the corner
// where x >= 785 and y >= 585 is excluded: 784,590 and 790,584 are inside, while 785,585 and
// 790,590 are outside.
TEST(PPViewGeometry, GripCornerCountsAsOutside) {
    const PPViewGeometry g = viewOf(800, 600, 400, 300);
    const struct {
        PPPoint p;
        bool grip, inside;
    } cases[] = {
        {{790, 590}, true, false}, {{785, 585}, true, false}, {{784, 590}, true, true},
        {{790, 584}, true, true},  {{790, 590}, false, true}, {{800, 10}, false, false},
        {{-1, 10}, false, false},  {{0, 0}, true, true},
    };
    for (const auto& c : cases) EXPECT_EQ(g.insideActiveArea(c.p, c.grip), c.inside) << c.p.x << "," << c.p.y << " " << c.grip;
}

}  // namespace
