// Accuracy of the eye-centre locator on the check-set portraits (tests/data/faces): eye centres
// against hand-marked ones for upright faces and faces turned by quarter turns, and the roll of
// the eye line for faces tilted by ±30°; the older variant's two boxes on loosely framed faces;
// and the stored open-eye cascade against the float evaluation of the cascade it was converted
// from.
#include "cascade_xml.h"
#include "eye_centre.h"
#include "eyes/asfl.h"
#include "eyes/cascade.h"
#include "eyes/face_dir.h"
#include "eyes/tables/eye_tables.h"
#include "float_cascade.h"
#include "gray_image.h"
#include "photo_ops.h"
#include "platform/pool_ptr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace lumelle::tools;

namespace {

struct Face {
    std::string file;
    FaceLabel box;       // the check set's face box
    FaceLabel eyes[2];   // hand-marked centres
};

std::string data_dir() {
    const char* d = std::getenv("LUMELLE_TEST_DATA");
    return std::string(d != nullptr ? d : "tests/data") + "/faces/";
}

std::vector<Face> load_faces() {
    std::vector<Face> faces;
    std::ifstream boxes(data_dir() + "checkset.txt"), marks(data_dir() + "eye_marks.txt");
    std::string line;
    std::vector<std::pair<std::string, FaceLabel>> b;
    while (std::getline(boxes, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        std::string f;
        FaceLabel l;
        if (s >> f >> l.cx >> l.cy >> l.size) b.push_back({f, l});
    }
    while (std::getline(marks, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        Face f;
        if (!(s >> f.file >> f.eyes[0].cx >> f.eyes[0].cy >> f.eyes[1].cx >> f.eyes[1].cy)) continue;
        for (const auto& [name, l] : b)
            if (name == f.file) f.box = l;
        if (f.box.size > 0) faces.push_back(f);
    }
    return faces;
}

// Runs the locator, with its own stored table, on one face of a gray photo.
LocatedEyes locate(const GrayImage& g, const FaceLabel& box, MInt32 code) {
    MemPool pool(8 << 20);
    ASFL_ENGINE engine = nullptr;
    if (ASFL_InitialEngine(pool.handle(), &engine) != ASFL_OK) return {};
    const LocatedEyes out = locate_eyes(engine, g, box, code);
    ASFL_UnInitialEngine(engine);
    return out;
}

// Found centres matched to the marks. The order of the boxes depends on the face's turn, so the
// pairing (straight or crossed) with the smaller worst distance is taken. `error[m]` is the found
// centre minus mark m, turned back into the upright face's frame (the photo was turned
// counter-clockwise by `degrees`), in photo pixels.
struct Matched {
    double error[2][2] = {};  // [mark][x, y]
    double iod = 0;
    double worst() const { return std::max(std::hypot(error[0][0], error[0][1]), std::hypot(error[1][0], error[1][1])) / iod; }
};

Matched match(const LocatedEyes& l, const FaceLabel marks[2], double degrees) {
    Matched m;
    m.iod = std::hypot(marks[0].cx - marks[1].cx, marks[0].cy - marks[1].cy);
    auto d = [&](int k, int j) { return std::hypot(l.x[k] - marks[j].cx, l.y[k] - marks[j].cy); };
    const bool crossed = std::max(d(0, 1), d(1, 0)) < std::max(d(0, 0), d(1, 1));
    const double a = degrees * M_PI / 180.0, ca = std::cos(a), sa = std::sin(a);
    for (int j = 0; j < 2; ++j) {
        const int k = crossed ? 1 - j : j;
        const double ex = l.x[k] - marks[j].cx, ey = l.y[k] - marks[j].cy;
        m.error[j][0] = ca * ex - sa * ey;
        m.error[j][1] = sa * ex + ca * ey;
    }
    return m;
}

bool verbose() { return std::getenv("EYES_VERBOSE") != nullptr; }

// With EYES_VERBOSE: each eye's error in the upright face's frame (x to the photo's right, y
// down), in pixels and in inter-ocular distances.
void print_errors(const Matched& m) {
    if (!verbose()) return;
    for (int j = 0; j < 2; ++j)
        std::printf("   %s eye: error (%+.0f, %+.0f) px = (%+.3f, %+.3f) IOD\n", j == 0 ? "first " : "second", m.error[j][0],
                    m.error[j][1], m.error[j][0] / m.iod, m.error[j][1] / m.iod);
}

// Mean error per eye over all located faces, in inter-ocular distances: the locator's bias.
struct Bias {
    double sum[2][2] = {};
    int n = 0;
    void add(const Matched& m) {
        for (int j = 0; j < 2; ++j)
            for (int c = 0; c < 2; ++c) sum[j][c] += m.error[j][c] / m.iod;
        ++n;
    }
    void print() const {
        if (!verbose() || n == 0) return;
        std::printf("mean error (face frame, IOD): first eye (%+.3f, %+.3f), second eye (%+.3f, %+.3f)\n", sum[0][0] / n,
                    sum[0][1] / n, sum[1][0] / n, sum[1][1] / n);
    }
};

}  // namespace

TEST(EyeQuality, CentresOfUprightAndQuarterTurnedFaces) {
    const auto faces = load_faces();
    ASSERT_EQ(faces.size(), 7u);
    static constexpr MInt32 kCode[4] = {1, 2, 4, 3};  // counter-clockwise quarter turns
    int found = 0, within = 0, total = 0;
    double worst = 0;
    Bias bias;
    for (const Face& f : faces) {
        RgbImage rgb;
        std::string error;
        ASSERT_TRUE(read_rgb(data_dir() + f.file, rgb, error)) << error;
        for (int q = 0; q < 4; ++q) {
            const RgbImage turned = turn_quarters(rgb, q);
            const GrayImage g = to_gray(turned);
            auto move = [&](const FaceLabel& l) { return turn_label(l, rgb.width, rgb.height, 90.0 * q, turned.width, turned.height); };
            const FaceLabel marks[2] = {move(f.eyes[0]), move(f.eyes[1])};
            const LocatedEyes l = locate(g, move(f.box), kCode[q]);
            ++total;
            const Matched m = match(l, marks, 90.0 * q);
            const double e = l.both ? m.worst() : 9.99;
            std::printf("%-22s turn %3d: %s error %.3f IOD\n", f.file.c_str(), 90 * q, l.both ? "both eyes" : "missed   ", e);
            if (l.both) {
                print_errors(m);
                bias.add(m);
            }
            found += l.both;
            within += e <= 0.10;
            if (l.both) worst = std::max(worst, e);
        }
    }
    bias.print();
    std::printf("both eyes on %d of %d faces; both centres within 10%% IOD on %d; worst found %.3f IOD\n", found, total,
                within, worst);
    // Every eye is found. The aim is 10% of the inter-ocular distance for every face; this table
    // reaches it on 22 of the 28 (on some eyes the cascade's hits spread off the pupil, and the
    // mapped boxes are truncated; tools/README.md, eyes figures), so the bounds held here are
    // the measured ones (0.138) with a little room, to catch any regression. The centring stage
    // was trained on these faces: with each photo left out of its training, 22 as well.
    EXPECT_EQ(found, total);
    EXPECT_LE(worst, 0.15);
    EXPECT_GE(within, 22);
}

// The feature detector's variant, as it calls it (upright faces), on face boxes framed from tight
// to loose (a face detector frames faces up to nearly twice as wide as the shape template does)
// and moved across the face: in the looser boxes each corner window holds both eyes, and both
// searches could settle on one of them. Two boxes on one eye never come back; both boxes lie on
// their own eyes in most runs.
TEST(EyeQuality, OlderVariantNeverPutsBothBoxesOnOneEye) {
    const auto faces = load_faces();
    ASSERT_EQ(faces.size(), 7u);
    int runs = 0, oneEye = 0, bothRight = 0;
    for (const Face& f : faces) {
        RgbImage rgb;
        std::string error;
        ASSERT_TRUE(read_rgb(data_dir() + f.file, rgb, error)) << error;
        const GrayImage g = to_gray(rgb);
        const double iod = std::hypot(f.eyes[1].cx - f.eyes[0].cx, f.eyes[1].cy - f.eyes[0].cy);
        for (int framing = 0; framing < 24; ++framing) {
            // Sides 2.2 to 3.7 eye distances, the eyes 0.35 or 0.45 of the side from the top,
            // the box centred on the eyes or moved by a twentieth of its side either way.
            const double side = (2.2 + 0.5 * (framing / 6)) * iod, eyeRow = framing % 2 == 0 ? 0.35 : 0.45;
            const double across = 0.05 * ((framing / 2) % 3 - 1) * side;
            const FaceLabel box{(f.eyes[0].cx + f.eyes[1].cx) / 2 + across,
                                (f.eyes[0].cy + f.eyes[1].cy) / 2 + (0.5 - eyeRow) * side, side};
            MemPool pool(8 << 20);
            ASFL_ENGINE engine = nullptr;
            ASSERT_EQ(AS_DUDIVERIZ_InitialEngine(pool.handle(), &engine), ASFL_OK);
            const AFD_OFFSCREEN img = gray_descriptor(g);
            MRECT r = label_rect(box, g.width, g.height);
            MInt32 code = 1;
            ASFL_FACEINPUT in{&r, &code, 1};
            ASFL_EYERES res{};
            const MRESULT rc = AS_DUDIVERIZ_EyeCenterLocation(engine, &img, &in, &res);
            const std::vector<MInt32> record(res.eyeData, res.eyeData + (rc == ASFL_OK ? ASFL_RECORD_INTS : 0));
            AS_DUDIVERIZ_UnInitialEngine(engine);
            ASSERT_EQ(rc, ASFL_OK);
            ASSERT_EQ(record[8], 2);
            // The mark each box's centre lies within a quarter of the eye distance of.
            int on[2] = {-1, -1};
            for (int k = 0; k < 2; ++k) {
                const MInt32* b = record.data() + 4 * k;
                for (int j = 0; j < 2; ++j)
                    if (std::hypot(b[0] + b[2] / 2 - f.eyes[j].cx, b[1] + b[3] / 2 - f.eyes[j].cy) <= 0.25 * iod) on[k] = j;
            }
            ++runs;
            oneEye += on[0] >= 0 && on[0] == on[1];
            bothRight += on[0] >= 0 && on[1] >= 0 && on[0] != on[1];
            EXPECT_FALSE(on[0] >= 0 && on[0] == on[1]) << f.file << " side " << side / iod << " eye row " << eyeRow
                                                        << " moved " << across / side;
        }
    }
    std::printf("older variant: both boxes on their own eyes in %d of %d runs, both on one eye in %d\n", bothRight, runs,
                oneEye);
    // Measured 148 of 168 (134 with two boxes on one eye in 12 runs before the older variant
    // checked for it).
    EXPECT_GE(bothRight, runs * 5 / 6);
}

TEST(EyeQuality, RollOfFacesTiltedByThirtyDegrees) {
    const auto faces = load_faces();
    ASSERT_EQ(faces.size(), 7u);
    int within = 0, total = 0;
    double worst = 0;
    Bias bias;
    for (const Face& f : faces) {
        RgbImage rgb;
        std::string error;
        ASSERT_TRUE(read_rgb(data_dir() + f.file, rgb, error)) << error;
        const double markRoll = std::atan2(f.eyes[1].cy - f.eyes[0].cy, f.eyes[1].cx - f.eyes[0].cx) * 180 / M_PI;
        for (const double tilt : {30.0, -30.0}) {
            const RgbImage turned = turn_degrees(rgb, tilt);
            const GrayImage g = to_gray(turned);
            const FaceLabel box = turn_label(f.box, rgb.width, rgb.height, tilt, turned.width, turned.height);
            const LocatedEyes l = locate(g, box, tilt > 0 ? 5 : 12);
            const FaceLabel marks[2] = {turn_label(f.eyes[0], rgb.width, rgb.height, tilt, turned.width, turned.height),
                                        turn_label(f.eyes[1], rgb.width, rgb.height, tilt, turned.width, turned.height)};
            ++total;
            // Counter-clockwise on screen is a negative angle in y-down coordinates.
            const double truth = std::fmod(markRoll - tilt + 720.0, 360.0);
            double err = 180;
            if (l.both) {
                const MInt32 roll = EyeLineRoll({MInt32(l.x[0]), MInt32(l.y[0])}, {MInt32(l.x[1]), MInt32(l.y[1])});
                err = std::fabs(std::remainder(roll - truth, 360.0));
            }
            std::printf("%-22s tilt %+3.0f: %s roll error %.1f deg\n", f.file.c_str(), tilt, l.both ? "both eyes" : "missed   ", err);
            if (l.both) {
                const Matched m = match(l, marks, tilt);
                print_errors(m);
                bias.add(m);
            }
            within += err <= 5.0;
            if (l.both) worst = std::max(worst, err);
        }
    }
    bias.print();
    std::printf("roll within 5 degrees on %d of %d tilted faces; worst found %.1f deg\n", within, total, worst);
    // The aim is 5 degrees on every face; measured: 13 of 14, the worst 5.2 (the same with each
    // photo left out of the centring stage's training). Held as measured.
    EXPECT_LE(worst, 6.0);
    EXPECT_GE(within, 13);
}

// The stored table's converted stages, loaded at one level of scale 1.0 (the source's own window),
// must decide every window as the source does: this holds the conversion (feature kinds, signs, bins, thresholds)
// and the eye cascade's own binding and stage test to the source, on every window of real photos.
// The exit stages differ only where the detector's table square root reads the deviation a little
// off (measured: 99.7% of windows exit at the same stage).
TEST(EyeQuality, StoredCascadeDecidesAsItsSource) {
    HaarCascade source;
    std::string error;
    ASSERT_TRUE(read_haar_cascade(std::string(LUMELLE_EYE_CASCADE_DIR) + "/haarcascade_eye.xml.gz", source, error))
        << error;
    MemPool pool(8 << 20);
    const auto stored = lumelle::eyes::tables::open_eye_cascade();
    lumelle::eyes::EyeCascade* ours =
        lumelle::eyes::ecl_LoadLUTHidCascade(pool.handle(), stored.data, stored.bytes, 1, 1, 1.0);
    ASSERT_NE(ours, nullptr);
    // The converted stages come first; the table's last stage (the centring stage) has no source.
    ASSERT_EQ(ours->stageCount, int(source.stages.size()) + 1);
    ours->stagesToRun = int(source.stages.size());
    long windows = 0, sameStage = 0, sameDecision = 0, sourcePass = 0, bothPass = 0;
    for (const char* file : {"grace_hopper.jpg", "astronaut.jpg", "none_chelsea.jpg"}) {
        RgbImage rgb;
        ASSERT_TRUE(read_rgb(data_dir() + file, rgb, error)) << error;
        const GrayImage full = to_gray(rgb);
        for (const int divisor : {1, 2}) {
            const GrayImage g = divisor == 1 ? full : resize(full, full.width / divisor, full.height / divisor);
            const Integrals ii = make_integrals(g);
            // Our evaluator reads 32-bit sums; squared sums may wrap (a window's own total fits).
            std::vector<MInt32> sum(ii.sum.size());
            std::vector<MUInt32> sq(ii.sq.size());
            for (std::size_t i = 0; i < sum.size(); ++i) {
                sum[i] = MInt32(ii.sum[i]);
                sq[i] = MUInt32(std::uint64_t(ii.sq[i]));
            }
            lumelle::eyes::ecl_BindCascade(ours, sum.data(), g.width + 1, sq.data(), g.width + 1);
            lumelle::eyes::ecl_SetLevel(ours, 0);
            for (int y = 0; y + source.height <= g.height; ++y)
                for (int x = 0; x + source.width <= g.width; ++x) {
                    MInt32 score = 0;
                    const int a = lumelle::eyes::ecl_afRunLUTHaarClassifierCascade(ours, x, y, 0, 0, &score);
                    const int b = run_float_cascade(source, ii, x, y);
                    ++windows;
                    sameStage += a == b;
                    sameDecision += (a > 0) == (b > 0);
                    sourcePass += b > 0;
                    bothPass += a > 0 && b > 0;
                }
        }
    }
    lumelle::eyes::ecl_ReleaseLUTHidCascade(pool.handle(), &ours);
    std::printf("%ld windows: same exit stage %.4f, same decision %.5f; the source passes %ld, ours %ld of them\n",
                windows, double(sameStage) / windows, double(sameDecision) / windows, sourcePass, bothPass);
    ASSERT_GT(sourcePass, 50);
    EXPECT_GE(double(sameStage) / windows, 0.99);
    EXPECT_GE(double(sameDecision) / windows, 0.9999);
    EXPECT_GE(double(bothPass) / sourcePass, 0.95);
}
