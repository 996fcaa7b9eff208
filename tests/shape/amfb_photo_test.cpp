// The feature detector on the check-set portraits: the face-first entry finds each face with the
// shipped face cascade, and the points of a known face box land on the face.
#include "face_boxes.h"
#include "template_box.h"
#include "engine/convert.h"
#include "engine/photo_decoder.h"
#include "platform/pool_ptr.h"
#include "shape/amfb.h"
#include "shape/amfb_internal.h"
#include "shape/face_frame.h"
#include "support/points95.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string faces_dir() {
    const char* d = std::getenv("LUMELLE_TEST_DATA");
    return std::string(d ? d : "tests/data") + "/faces";
}

struct Photo {
    std::vector<MUInt8> bgr;   // rows of (3 × width + 3) & ~3 bytes
    std::vector<MByte> argb;   // rows of 4 × width bytes
    MInt32 width = 0, height = 0, pitch = 0;
};

bool load_bgr(const std::string& path, Photo& out) {
    std::ifstream f(path, std::ios::binary);
    const std::vector<MByte> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    PhotoError error;
    auto dec = PhotoDecoder::Open(bytes, path, DecodeOptions{}, error);
    if (!dec) return false;
    std::vector<MByte>& argb = out.argb;
    argb.resize(std::size_t(dec->width()) * dec->height() * 4);
    if (dec->Decode(argb.data(), dec->width() * 4, {}, error) != PHOTO_OK) return false;
    out.width = dec->width();
    out.height = dec->height();
    out.pitch = (3 * out.width + 3) & ~3;
    out.bgr.assign(std::size_t(out.pitch) * out.height, 0);
    for (MInt32 y = 0; y < out.height; ++y)
        for (MInt32 x = 0; x < out.width; ++x) {
            const MByte* p = &argb[(std::size_t(y) * out.width + x) * 4];  // A R G B
            MUInt8* q = &out.bgr[std::size_t(y) * out.pitch + 3 * x];
            q[0] = p[3], q[1] = p[2], q[2] = p[1];
        }
    return true;
}

TEST(AmfbPhotos, FaceFirstFindsEachPortraitsFace) {
    std::ifstream list(faces_dir() + "/checkset.txt");
    std::string line;
    int portraits = 0, found = 0;
    while (std::getline(list, line)) {
        if (line.empty() || line[0] == '#' || line.find(" none") != std::string::npos) continue;
        std::istringstream in(line);
        std::string file;
        double cx = 0, cy = 0, size = 0;
        in >> file >> cx >> cy >> size;
        Photo photo;
        ASSERT_TRUE(load_bgr(faces_dir() + "/" + file, photo)) << file;
        ++portraits;
        MemPool pool(32 << 20, true);
        AMFB_IMAGE image{photo.width, photo.height, 0x201, photo.pitch, photo.bgr.data()};
        MPOINT pts[16];
        AMFB_FACEINFO face{0, 0, 0, 0, 1, pts, 1};
        ASSERT_EQ(AMFB_FaceFeatureDetect(pool.handle(), &image, &face, nullptr, nullptr), AMFB_OK) << file;
        const double fx = (face.left + face.right) / 2.0, fy = (face.top + face.bottom) / 2.0;
        const double fs = face.right - face.left;
        const bool hit = std::hypot(fx - cx, fy - cy) < 0.4 * size && fs > 0.5 * size && fs < 2.5 * size;
        found += hit;
        std::printf("%-22s box (%d, %d, %d, %d) %s\n", file.c_str(), face.left, face.top, face.right, face.bottom,
                    hit ? "on the face" : "missed");
    }
    EXPECT_EQ(portraits, 7);
    EXPECT_GE(found, 6);
}

TEST(AmfbPhotos, PointsOfTheColourPortraitLieOnItsLabels) {
    // Grace Hopper, the colour portrait: eye centres, nose, mouth and chin all work from colour
    // and contrast there. The face box is the face detector's in the feature frame and the image
    // packed YUYV, as on the load road. The bound, 0.4 of the eye distance, catches a broken road (a wrong
    // mapping, scale or slot); the quality figures are the quality program's to measure (a few
    // pixels more or less of face box move the eye locator's answer by a tenth).
    std::string error;
    const auto labels = lumelle::test::loadPortraitLabels(&error);
    const auto face = lumelle::test::findFace(labels, "grace_hopper.jpg");
    ASSERT_TRUE(face.has_value()) << error;
    Photo photo;
    ASSERT_TRUE(load_bgr(faces_dir() + "/grace_hopper.jpg", photo));
    auto mean = [&](int a, int b) {
        double x = 0, y = 0;
        for (int i = a; i <= b; ++i) x += face->points[std::size_t(i)].x / (b - a + 1), y += face->points[std::size_t(i)].y / (b - a + 1);
        return std::pair<double, double>{x, y};
    };
    const auto [lx, ly] = mean(39, 50);
    const auto [rx, ry] = mean(51, 62);
    const double D = std::hypot(rx - lx, ry - ly);
    MemPool pool(50 << 20, true);
    const MInt32 w = photo.width & ~1, h = photo.height & ~1;
    std::vector<MByte> i420(I420Size(w, h));
    ARGBToYUV420(photo.argb.data(), i420.data(), w, h, photo.width * 4);
    const std::vector<MRECT> rects = lumelle::amfbtools::face_boxes(i420.data(), w, h, 4);
    ASSERT_EQ(rects.size(), 1u);

    std::vector<MByte> yuyv(YuyvSize(w, h));
    ARGBToYUYV(photo.argb.data(), yuyv.data(), w, h, photo.width * 4);
    AMFB_IMAGE image{w, h, 0x501, 2 * w, yuyv.data()};
    MPOINT pts[16];
    const MRECT frame = lumelle::amfb::feature_frame(rects[0], w, h);
    AMFB_FACEINFO info{frame.left, frame.top, frame.right, frame.bottom, 1, pts, 8};
    ASSERT_EQ(AMFB_FeatureDetect(pool.handle(), &image, &info, nullptr, nullptr), AMFB_OK);
    struct Check {
        int slot, a, b;
        double bound;
    };
    const Check checks[] = {{0, 39, 39, 0.4}, {3, 45, 45, 0.4}, {4, 51, 51, 0.4}, {7, 57, 57, 0.4},
                            {8, 75, 75, 0.4}, {10, 81, 81, 0.4}, {15, 67, 70, 0.4}, {14, 9, 9, 0.4}};
    for (const Check& c : checks) {
        const auto [x, y] = mean(c.a, c.a);
        const auto [x2, y2] = mean(c.b, c.b);
        const double e = std::hypot(pts[c.slot].x - (x + x2) / 2, pts[c.slot].y - (y + y2) / 2) / D;
        EXPECT_LE(e, c.bound) << "slot " << c.slot << " box " << info.left << "," << info.top << "," << info.right << "," << info.bottom;
    }
}

// For each upright portrait, the face box `boxOf` gives, at the box and with the box moved by
// two pixels either way: whether the eye-centre locator's two centres land on distinct eyes, each
// nearer its own eye (centre of the labels' eye outline) than half the eye distance.
struct EyeRuns {
    int runs = 0, distinct = 0;
};
// The photos in `mustHit` must be right at the box itself.
template <typename BoxOf>
EyeRuns eye_centre_runs(BoxOf boxOf, const char* framing, const std::vector<std::string>& mustHit) {
    std::string error;
    const auto labels = lumelle::test::loadPortraitLabels(&error);
    EXPECT_FALSE(labels.empty()) << error;
    EyeRuns tally;
    for (const auto& face : labels) {
        if (face.file.rfind("unseen/", 0) == 0) continue;
        Photo photo;
        EXPECT_TRUE(load_bgr(faces_dir() + "/" + face.file, photo)) << face.file;
        if (photo.width == 0) continue;
        const MInt32 w = photo.width & ~1, h = photo.height & ~1;
        std::vector<MByte> yuyv(YuyvSize(w, h));
        ARGBToYUYV(photo.argb.data(), yuyv.data(), w, h, photo.width * 4);
        AMFB_IMAGE image{w, h, 0x501, 2 * w, yuyv.data()};
        auto centre = [&](int first) {
            double x = 0, y = 0;
            for (int i = first; i < first + 12; ++i) x += face.points[std::size_t(i)].x / 12, y += face.points[std::size_t(i)].y / 12;
            return std::pair<double, double>{x, y};
        };
        const auto [lx, ly] = centre(39);
        const auto [rx, ry] = centre(51);
        const double D = std::hypot(rx - lx, ry - ly);
        const bool failedBefore = std::find(mustHit.begin(), mustHit.end(), face.file) != mustHit.end();
        const MRECT box = boxOf(face, photo);
        for (const auto& [jx, jy] : {std::pair{0, 0}, {-2, -2}, {2, -2}, {-2, 2}, {2, 2}}) {
            MemPool pool(50 << 20, true);
            MPOINT pts[16];
            AMFB_FACEINFO info{std::max(0, box.left + jx), std::max(0, box.top + jy), std::min(w - 1, box.right + jx),
                               std::min(h - 1, box.bottom + jy), 1, pts, 8};
            lumelle::amfb::DetectTrace trace;
            EXPECT_EQ(lumelle::amfb::feature_detect(pool.handle(), &image, &info, nullptr, nullptr, AMFB_DefaultModels(), &trace),
                      AMFB_OK);
            const double eL = std::hypot(trace.eyes[0].x - lx, trace.eyes[0].y - ly) / D;
            const double eR = std::hypot(trace.eyes[1].x - rx, trace.eyes[1].y - ry) / D;
            const bool ok = eL < 0.5 && eR < 0.5;
            ++tally.runs;
            tally.distinct += ok;
            if (failedBefore && jx == 0 && jy == 0) {
                EXPECT_TRUE(ok) << face.file << " in the " << framing << ": " << eL << ", " << eR;
            }
            if (!ok) std::printf("%s, %s, box moved (%d, %d): eye centres %.2f and %.2f eye distances off\n", face.file.c_str(), framing, jx, jy, eL, eR);
        }
    }
    return tally;
}

TEST(AmfbPhotos, EyeCentresLandOnDistinctEyesInTheTemplatesFraming) {
    // The eye-centre locator searches the upper corners of the patch for one eye each, and every
    // later point is placed from its two centres. Given the face box the shape template is laid
    // out for (fitted to the labels), the two centres land on distinct eyes. The face detector's
    // boxes as found, about a third wider, put both eyes into both search corners, and there the
    // centres of Barkla, Moseley and the Mona Lisa fell on one eye; in this framing they must not.
    // The locator's largest-box choice can still flip on a pixel of the box, so the seven
    // portraits together may miss on one run in twenty.
    const EyeRuns r = eye_centre_runs(
        [](const lumelle::test::LabelledFace& face, const Photo&) {
            return lumelle::amfbtools::template_box([&](int k) { return face.points[std::size_t(k)]; });
        },
        "template's framing", {"charles_barkla.jpg", "henry_moseley.jpg", "mona_lisa.jpg"});
    EXPECT_EQ(r.runs, 35);
    EXPECT_GE(r.distinct, 33);
}

TEST(AmfbPhotos, EyeCentresLandOnDistinctEyesInTheFeatureFrameOfTheDetectorsBox) {
    // The load road's box: the face detector's rectangle turned into the feature frame. As found,
    // the detector's boxes give distinct eyes on about half of these runs (Moseley and the Mona
    // Lisa among the misses; Barkla's mirrored search took his left eye twice); framed, on every
    // run. The locator's largest-box choice can still flip on a pixel of the box: one miss in
    // thirty-five is allowed.
    const EyeRuns r = eye_centre_runs(
        [](const lumelle::test::LabelledFace&, const Photo& photo) {
            const MInt32 w = photo.width & ~1, h = photo.height & ~1;
            std::vector<MByte> i420(I420Size(w, h));
            ARGBToYUV420(photo.argb.data(), i420.data(), w, h, photo.width * 4);
            const std::vector<MRECT> rects = lumelle::amfbtools::face_boxes(i420.data(), w, h, 4);
            EXPECT_EQ(rects.size(), 1u);
            return rects.empty() ? MRECT{} : lumelle::amfb::feature_frame(rects[0], w, h);
        },
        "detector's box, framed", {"charles_barkla.jpg", "henry_moseley.jpg", "mona_lisa.jpg"});
    EXPECT_EQ(r.runs, 35);
    EXPECT_GE(r.distinct, 34);
}

}  // namespace
