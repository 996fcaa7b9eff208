// Every pass on the labelled portraits, upright and turned by 30 degrees either way: pixels outside
// the pass's regions stay byte for byte, and before/after pictures are written for a person to
// look at.
#include "reshape_fixtures.h"

#include <gtest/gtest.h>

#include <map>

using namespace reshape_test;
using namespace lumelle::reshape;

namespace {

// Indexed by mode number 1 to 6, so entry 0 is never used; the names end up in the preview file
// names.
const char* kModeNames[] = {"", "slimmer_face", "bigger_eyes", "mouth_corners", "narrower_nose", "lift_cheeks",
                            "nose_highlight"};

// The portraits are decoded once, on first call, and the same vector is returned after that; when
// it is empty the loader's error is printed on every call.
std::vector<Portrait>& portraits() {
    static std::string error;
    static std::vector<Portrait> all = loadPortraits(&error);
    if (all.empty()) std::fprintf(stderr, "portraits: %s\n", error.c_str());
    return all;
}

bool labelsMissing() { return !std::filesystem::exists(lumelle::test::facesDir() + "/points95.txt"); }

// The areas a pass may change, in image pixels: its regions (the eye boxes for bigger eyes), for a
// turned face the bounding box of each turned region.
std::vector<MRECT> passAreas(MInt32 mode, Packed& im, const Face& face) {
    // Set up at intensity 100, the same setting the tests pass to runPass, so the regions match
    // the pass being checked.
    FaceSetUp s(mode, 100, im, face);
    EXPECT_EQ(s.code, IYG_OK);
    std::vector<MRECT> rects;
    if (mode == 2) {
        MRECT boxes[2];
        // iygEyeWarpBoxes returns how many of the two boxes it filled, which serves as the end of
        // the copy.
        rects.assign(boxes, boxes + iygEyeWarpBoxes(s.h->distort, boxes));
    } else if (s.regions != nullptr) {
        rects.assign(s.regions->rects, s.regions->rects + s.regions->count);
    }
    // With no turn the engine's rectangles are already in image pixels.
    if (s.h->angle == 0) return rects;
    for (MRECT& r : rects) {
        MPOINT q[4];
        // The corners of each rectangle in the turned frame are mapped back to the image, boxed,
        // and widened by one pixel on each side as slack.
        iygRotateRectToImage(r, s.h->angle, s.h->rotWidth, s.h->rotHeight, im.w, im.h, q);
        asfPolyBBox(q, 4, &r);
        r = {r.left - 1, r.top - 1, r.right + 1, r.bottom + 1};
    }
    return rects;
}

struct Turned {
    Packed image;
    Face face;
};

Turned turned(const Portrait& p, double tilt) {
    // The face is turned about the same centre (w/2, h/2) as turnImage uses, so the points stay on
    // the turned features.
    if (tilt == 0) return {p.yuyv, p.face};
    return {turnImage(p.yuyv, tilt), turnFace(p.face, tilt, p.yuyv.w / 2.0, p.yuyv.h / 2.0)};
}

// Sum of absolute luma differences over the whole picture; both images must have the same size.
// One pixel going from 100 to 110 adds 10.
long lumaChange(const Packed& a, const Packed& b) {
    long sum = 0;
    for (MInt32 y = 0; y < a.h; ++y)
        for (MInt32 x = 0; x < a.w; ++x) sum += std::abs(a.luma(x, y) - b.luma(x, y));
    return sum;
}

}  // namespace

TEST(ReshapePortraits, PixelsOutsideThePassRegionsStay) {
    if (labelsMissing()) GTEST_SKIP() << "tests/data/faces/points95.txt has not landed";
    ASSERT_GE(portraits().size(), 5u);
    for (const Portrait& p : portraits())
        for (double tilt : {0.0, 30.0, -30.0}) {
            Turned t = turned(p, tilt);
            for (MInt32 mode = 1; mode <= 6; ++mode) {
                const PassResult r = runPass(mode, 100, t.image, t.face);
                ASSERT_EQ(r.code, IYG_OK) << p.file << " mode " << mode << " tilt " << tilt;
                const std::vector<MRECT> areas = passAreas(mode, t.image, t.face);
                int inside = 0, outside = 0;
                for (MInt32 y = 0; y < t.image.h; ++y)
                    for (MInt32 x = 0; x < t.image.w; ++x) {
                        // pixel() also compares the pair's U and V, so a chroma-only change counts
                        // as changed too.
                        if (r.out.pixel(x, y) == t.image.pixel(x, y)) continue;
                        const bool in = std::any_of(areas.begin(), areas.end(), [&](const MRECT& a) {
                            // Right and bottom edges are exclusive.
                            return x >= a.left && x < a.right && y >= a.top && y < a.bottom;
                        });
                        (in ? inside : outside) += 1;
                    }
                EXPECT_EQ(outside, 0) << p.file << " mode " << mode << " tilt " << tilt;
                // More than 20 changed pixels inside shows that the pass actually did something.
                EXPECT_GT(inside, 20) << p.file << " mode " << mode << " tilt " << tilt;
            }
        }
}

// Before, intensity 50 and intensity 100 side by side for every pass and portrait, and the same
// for the first portrait turned by 30 degrees; the stronger setting changes more.
TEST(ReshapePortraits, BeforeAfterPictures) {
    if (labelsMissing()) GTEST_SKIP() << "tests/data/faces/points95.txt has not landed";
    const std::string dir = previewDir();
    // Totals are summed over all portraits and tilts.
    std::map<MInt32, std::pair<long, long>> change;  // per mode: at 50, at 100
    for (std::size_t i = 0; i < portraits().size(); ++i) {
        const Portrait& p = portraits()[i];
        // Only the first portrait is also tried turned, at 30 degrees.
        for (double tilt : i == 0 ? std::vector<double>{0, 30} : std::vector<double>{0}) {
            Turned t = turned(p, tilt);
            for (MInt32 mode = 1; mode <= 6; ++mode) {
                const PassResult half = runPass(mode, 50, t.image, t.face);
                const PassResult full = runPass(mode, 100, t.image, t.face);
                ASSERT_EQ(full.code, IYG_OK);
                const long c50 = lumaChange(half.out, t.image), c100 = lumaChange(full.out, t.image);
                EXPECT_GE(c100, c50) << p.file << " mode " << mode;
                change[mode].first += c50;
                change[mode].second += c100;
                // The name is the file name up to its first dot; for example, "a.jpg" at tilt 30
                // in mode 2 gives "a_turned_bigger_eyes.png".
                const std::string name = dir + "/" + p.file.substr(0, p.file.find('.')) + (tilt != 0 ? "_turned" : "") +
                                         "_" + kModeNames[mode] + ".png";
                MRECT face;
                asfPolyBBox(t.face.data(), 95, &face);
                // A quarter of the face width; with a 200 px wide face, pad is 50 and the crop
                // starts 100 px above the face box.
                const MInt32 pad = (face.right - face.left) / 4;
                writePng(name, {&t.image, &half.out, &full.out},
                         {face.left - pad, face.top - 2 * pad, face.right + pad, face.bottom + pad}, 2);
                // A PNG of at least 1000 bytes shows that something was drawn.
                EXPECT_GT(std::filesystem::file_size(name), 1000u) << name;
                if (i == 0) {  // the warp field on a grid laid over the first portrait
                    // White lines on every eighth row and column of luma, with chroma left as it
                    // was, make the displacement visible.
                    Packed grid = t.image;
                    for (MInt32 y = 0; y < grid.h; ++y)
                        for (MInt32 x = 0; x < grid.w; ++x)
                            if (x % 8 == 0 || y % 8 == 0) grid.luma(x, y) = 255;
                    const PassResult warped = runPass(mode, 100, grid, t.face);
                    writePng(name.substr(0, name.size() - 4) + "_grid.png", {&grid, &warped.out},
                             {face.left - pad, face.top - 2 * pad, face.right + pad, face.bottom + pad}, 2);
                }
            }
        }
    }
    // Summed over all portraits, full intensity must change strictly more than half intensity for
    // each mode.
    for (const auto& [mode, c] : change) EXPECT_GT(c.second, c.first) << "mode " << mode;
}
