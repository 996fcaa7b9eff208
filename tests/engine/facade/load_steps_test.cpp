/*
 * Checks each geometric step of a load on its own: widening a detector rectangle, cutting the
 * photo under it, turning a crop by the face's roll onto a canvas, and mapping points found on the
 * turned crop back into the photo. Each position test places single bright pixels in an otherwise
 * dark image and finds them again by colour channel, so a step's error is measured in whole
 * pixels.
 */
#include "engine/facade/load_steps.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Worked cases on a 400 by 300 photo: the inside face is 40 wide and 60 high, so it grows 10
// sideways and 15 up and down, giving 90, 85, 150, 175, and the odd values round down to 84 and
// 174. Clamped cases stop at 0 on the near sides, and at 398 and 298 on the far sides here.
TEST(LoadStepsTest, WidenedRectangleGrowsAQuarterEveryWayOnEvenPixelsInsideThePhoto) {
    struct Case {
        const char* name;
        MRECT face;
        MRECT widened;  // left, top, right, bottom
    } cases[] = {
        {"inside", {100, 100, 140, 160}, {90, 84, 150, 174}},
        {"left and top edges", {5, 4, 45, 44}, {0, 0, 54, 54}},
        {"right and bottom edges", {370, 250, 398, 298}, {362, 238, 398, 298}},
        {"odd corner", {101, 103, 141, 143}, {90, 92, 150, 152}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The widened rectangle comes back as a float rectangle with its origin at the
        // bottom-left, so it is compared after converting back with the photo height.
        const FRect rect = WidenFaceRect(c.face, 400, 300);
        EXPECT_EQ(MRECTFromNSRect(rect, 300), c.widened);
        // With y measured upward, the rectangle's y is the photo height minus its bottom; for the
        // inside case that is 300 minus 174, or 126.
        EXPECT_EQ(rect.y, 300.0f - float(c.widened.bottom));  // y up
    }
}

// Red holds each pixel's x and green its y, so any crop pixel tells where in the photo it came
// from.
TEST(LoadStepsTest, CropIsThePhotoUnderTheRectangle) {
    RgbaImage photo(40, 30);
    for (MInt32 y = 0; y < 30; ++y)
        for (MInt32 x = 0; x < 40; ++x) photo.pixel(x, y)[0] = MByte(x), photo.pixel(x, y)[1] = MByte(y);
    // The rectangle 10..24 by 6..20 gives a 14 by 14 crop, so right and bottom are exclusive: its
    // last pixel came from 23, 19.
    const RgbaImage crop = CutFaceCrop(photo, NSRectFromMRECT({10, 6, 24, 20}, 30));
    ASSERT_EQ(crop.width, 14);
    ASSERT_EQ(crop.height, 14);
    EXPECT_EQ(crop.pixel(0, 0)[0], 10);
    EXPECT_EQ(crop.pixel(0, 0)[1], 6);
    EXPECT_EQ(crop.pixel(13, 13)[0], 23);
    EXPECT_EQ(crop.pixel(13, 13)[1], 19);
}

// The brightest pixel of the image's red channel.
MPOINT brightest(const RgbaImage& image) {
    // Starting below every byte value means the first pixel always wins at least once, so an
    // all-dark image gives 0, 0, and ties keep the first in row order.
    MPOINT best{};
    int value = -1;
    for (MInt32 y = 0; y < image.height; ++y)
        for (MInt32 x = 0; x < image.width; ++x)
            if (image.pixel(x, y)[0] > value) value = image.pixel(x, y)[0], best = {x, y};
    return best;
}

// For every roll and for faces whose widened rectangle is clamped on each side, a lone red mark is
// cropped, turned, found again and mapped back, and must land within one pixel of where it was
// drawn.
TEST(LoadStepsTest, PointsOfATurnedCropMapBackWithinAPixelForEveryRollAndClampedEdge) {
    constexpr MInt32 W = 400, H = 300;
    struct Place {
        const char* name;
        MRECT face;
    } places[] = {
        {"inside", {150, 100, 230, 180}},  {"clamped left", {4, 100, 84, 180}},
        {"clamped top", {150, 2, 230, 82}}, {"clamped right", {316, 100, 396, 180}},
        {"clamped bottom", {150, 216, 230, 296}},
    };
    // 16, 30 and 344 use the tilted road, 90, 180 and 270 the quarter turns.
    for (const MInt32 roll : {16, 30, 90, 180, 270, 344}) {
        for (const Place& place : places) {
            SCOPED_TRACE(std::string(place.name) + " roll " + std::to_string(roll));
            const FRect widened = WidenFaceRect(place.face, W, H);
            const MRECT wr = MRECTFromNSRect(widened, H);
            // Marks at three places of the face, each alone in its own photo.
            for (const MPOINT mark : {MPOINT{place.face.left + 10, place.face.top + 12},
                                      MPOINT{place.face.right - 9, place.face.top + 30},
                                      MPOINT{(wr.left + wr.right) / 2, place.face.bottom - 5}}) {
                RgbaImage photo(W, H);
                for (MInt32 y = 0; y < H; ++y)
                    for (MInt32 x = 0; x < W; ++x) photo.pixel(x, y)[3] = 255;
                photo.pixel(mark.x, mark.y)[0] = 255;
                const RgbaImage turned = ImageRotateOnCanvas(CutFaceCrop(photo, widened), roll);
                MPOINT found[1] = {brightest(turned)};
                // Maps the found point in place from the turned crop's frame back to photo
                // coordinates, using the widened rectangle, the roll and both image sizes.
                MapTiltedPointsBack(found, wr, roll, turned.width, turned.height, W, H);
                EXPECT_LE(std::abs(found[0].x - mark.x), 1) << "mark " << mark.x << "," << mark.y;
                EXPECT_LE(std::abs(found[0].y - mark.y), 1) << "mark " << mark.x << "," << mark.y;
            }
        }
    }
}

// Two marks sit 25 pixels either side of the crop's centre along the roll's angle; turning by that
// roll must bring them onto one row, with the first (red) on the left and about 50 pixels apart.
TEST(LoadStepsTest, TurningByTheRollPutsTheEyeLineLevelWithTheFirstEyeOnTheLeft) {
    for (const MInt32 roll : {16, 30, 45, 90, 135, 180, 270, 300, 344}) {
        SCOPED_TRACE(roll);
        RgbaImage crop(120, 120);
        const double a = roll * 3.14159265358 / 180;
        // At roll 90 this puts the first mark at 60, 35 and the second at 60, 85, one above the
        // other.
        const MPOINT first{60 - MInt32(std::lround(25 * std::cos(a))), 60 - MInt32(std::lround(25 * std::sin(a)))};
        const MPOINT second{60 + MInt32(std::lround(25 * std::cos(a))), 60 + MInt32(std::lround(25 * std::sin(a)))};
        crop.pixel(first.x, first.y)[0] = 255;
        crop.pixel(second.x, second.y)[1] = 255;
        const RgbaImage turned = ImageRotateOnCanvas(crop, roll);
        MPOINT p1{}, p2{};
        int v1 = -1, v2 = -1;
        for (MInt32 y = 0; y < turned.height; ++y)
            for (MInt32 x = 0; x < turned.width; ++x) {
                if (turned.pixel(x, y)[0] > v1) v1 = turned.pixel(x, y)[0], p1 = {x, y};
                if (turned.pixel(x, y)[1] > v2) v2 = turned.pixel(x, y)[1], p2 = {x, y};
            }
        EXPECT_LE(std::abs(p1.y - p2.y), 2);  // each mark was placed to the nearest pixel
        // The marks are 50 pixels apart, so more than 45 allows for rounding and blending while
        // still catching a turn the wrong way.
        EXPECT_GT(p2.x - p1.x, 45);
    }
}

// A fully opaque 90 by 130 crop is turned, and the canvas must have even sides and hold the whole
// crop, measured as total alpha divided by 255.
TEST(LoadStepsTest, TurnedCanvasKeepsTheWholeCropOnEvenSides) {
    for (const MInt32 roll : {16, 30, 90, 180, 270, 344}) {
        SCOPED_TRACE(roll);
        RgbaImage crop(90, 130);
        for (MByte& b : crop.pixels) b = 255;
        const RgbaImage turned = ImageRotateOnCanvas(crop, roll);
        EXPECT_EQ(turned.width % 2, 0);
        EXPECT_EQ(turned.height % 2, 0);
        double alpha = 0;
        for (std::size_t i = 3; i < turned.pixels.size(); i += 4) alpha += turned.pixels[i];
        const double area = alpha / 255;
        // Other angles resample, so blended edge pixels may add or lose up to one percent of the
        // 11700 pixels.
        if (roll % 90 == 0) {
            EXPECT_EQ(area, 90.0 * 130.0);  // quarter turns move every pixel exactly
        } else {
            EXPECT_NEAR(area, 90.0 * 130.0, 90.0 * 130.0 * 0.01);  // only the edges blend
        }
    }
}

}  // namespace
