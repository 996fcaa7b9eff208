// lumelle_amfb_quality: how close the feature detector's points come to the labelled 95 points.
//
//   lumelle_amfb_quality [--faces DIR] [--png-dir DIR] [--models-dir DIR] [--boxes detector|template]
//                        [--box-scale F] [--box-down F] [--jitter PIXELS]
//
// Runs the portraits of DIR/checkset.txt upright and rolled by +10 and -10 degrees, and the faces
// to find of DIR/unseen/checkset.txt upright, each on the face detector's rectangle for it (or,
// with --boxes template, on the rectangle the shape template is laid out for, fitted to the
// labels), in mode 8 on packed YUYV. --box-scale and --box-down scale a box about its centre and
// move it down by a share of its height; --jitter also runs each face on the box moved by ±PIXELS
// along each axis (nine runs), every run counted. Errors are in units of the eye distance
// (between the centres of the labels' eye outlines): eye corners (slots 0, 3, 4, 7 against
// points 39, 45, 51, 57) and mouth corners (8, 10 against 75, 81) must lie within 0.12, the nose
// (15 against the middle of 67 and 70) and the chin (14 against 9) within 0.15. Prints per face
// whether the nose and mouth cascades found something, how far the eye-centre locator's two
// centres lie from the eyes, each slot's mean signed offset, and the share within bounds per set.
// With --png-dir, writes each face's points (red) and labels (green) as a PNG. With --models-dir,
// a photo's nose and mouth cascades are read from DIR/PHOTO.nose and DIR/PHOTO.mouth (streams
// trained without that photo) when present.
#include "cli_util.h"
#include "face_boxes.h"
#include "template_box.h"
#include "gray_image.h"
#include "photo_ops.h"

#include "engine/convert.h"
#include "platform/pool_ptr.h"
#include "shape/amfb.h"
#include "shape/amfb_internal.h"
#include "support/points95.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace lumelle::tools;

namespace {

struct Check {
    int slot;
    int a, b;  // label points averaged (a == b for one point)
    double bound;
    const char* name;
};

const Check kChecks[] = {
    {0, 39, 39, 0.12, "left eye outer"},   {3, 45, 45, 0.12, "left eye inner"},
    {4, 51, 51, 0.12, "right eye inner"},  {7, 57, 57, 0.12, "right eye outer"},
    {8, 75, 75, 0.12, "mouth left"},       {10, 81, 81, 0.12, "mouth right"},
    {15, 67, 70, 0.15, "nose"},            {14, 9, 9, 0.15, "chin"},
    // Not among the bounds; the guess anchors contour points 4 and 14 on them.
    {12, 4, 4, 0.15, "border left"},       {13, 14, 14, 0.15, "border right"},
};

struct Tally {
    int faces = 0;
    int within[std::size(kChecks)] = {};
    double dx[std::size(kChecks)] = {}, dy[std::size(kChecks)] = {};
    int noses = 0, mouths = 0;
    int eyesWithin = 0;  // faces whose two eye centres both lie within kEyeBound
};

// An eye centre nearer its own eye than a quarter of the eye distance is on the right eye.
constexpr double kEyeBound = 0.25;

std::vector<MUInt8> read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void put(RgbImage& img, int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    if (x < 0 || y < 0 || x >= img.width || y >= img.height) return;
    std::uint8_t* p = &img.pixels[(std::size_t(y) * img.width + x) * 3];
    p[0] = r, p[1] = g, p[2] = b;
}

void cross(RgbImage& img, double x, double y, int arm, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const int cx = int(std::lround(x)), cy = int(std::lround(y));
    for (int i = -arm; i <= arm; ++i) put(img, cx + i, cy, r, g, b), put(img, cx, cy + i, r, g, b);
}

// The face detector's faces of an RGB photo.
std::vector<MRECT> detect_faces(const RgbImage& img) {
    const int w = img.width & ~1, h = img.height & ~1;
    std::vector<MUInt8> rgba(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = &img.pixels[(std::size_t(y) * img.width + x) * 3];
            MUInt8* q = &rgba[(std::size_t(y) * w + x) * 4];
            q[0] = p[0], q[1] = p[1], q[2] = p[2], q[3] = 255;
        }
    std::vector<MUInt8> i420(I420Size(w, h));
    RGBAToYUV420(rgba.data(), i420.data(), w, h, w * 4);
    return lumelle::amfbtools::face_boxes(i420.data(), w, h);
}

}  // namespace

int main(int argc, char** argv) {
    std::string faces = "tests/data/faces", pngDir, modelsDir;
    double boxScale = 1.0, boxDown = 0.0;
    int jitter = 0;
    bool templateBoxes = false;
    std::string command;
    const bool optionsOk = read_options(argc, argv, command, [&](const std::string& a, const std::string& v) {
        if (a == "--faces") faces = v;
        else if (a == "--png-dir") pngDir = v;
        else if (a == "--models-dir") modelsDir = v;
        else if (a == "--box-scale") boxScale = std::stod(v);
        else if (a == "--box-down") boxDown = std::stod(v);
        else if (a == "--jitter") jitter = std::stoi(v);
        else if (a == "--boxes" && (v == "detector" || v == "template")) templateBoxes = v == "template";
        else return false;
        return true;
    });
    if (!optionsOk) {
        std::fprintf(stderr, "usage: lumelle_amfb_quality [--faces DIR] [--png-dir DIR] [--models-dir DIR] [--boxes detector|template] [--box-scale F] [--box-down F] [--jitter PIXELS]\n");
        return 2;
    }
    std::string error;
    const auto labels = lumelle::test::readPoints95(faces + "/points95.txt", &error);
    if (labels.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    struct Set {
        const char* name;
        std::vector<double> rolls;
        bool unseen;
        Tally tally;
    } sets[] = {{"portraits", {0, 10, -10}, false, {}}, {"unseen", {0}, true, {}}};
    for (Set& set : sets) {
        for (const auto& face : labels) {
            const bool unseen = face.file.rfind("unseen/", 0) == 0;
            if (unseen != set.unseen) continue;
            RgbImage photo;
            if (!read_rgb(faces + "/" + face.file, photo, error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return 1;
            }
            const std::string stem = face.file.substr(face.file.rfind('/') + 1);
            AMFB_MODELS models = AMFB_DefaultModels();
            std::vector<MUInt8> nose, mouth;
            if (!modelsDir.empty()) {
                nose = read_bytes(modelsDir + "/" + stem + ".nose");
                mouth = read_bytes(modelsDir + "/" + stem + ".mouth");
                if (!nose.empty()) models.nose = {nose.data(), nose.size()};
                if (!mouth.empty()) models.mouth = {mouth.data(), mouth.size()};
            }
            for (double roll : set.rolls) {
                const RgbImage img = roll == 0 ? photo : turn_degrees(photo, roll);
                auto move = [&](const lumelle::test::LabelPoint& p) {
                    if (roll == 0) return p;
                    const FaceLabel t = turn_label({p.x, p.y, 0}, photo.width, photo.height, roll, img.width, img.height);
                    return lumelle::test::LabelPoint{t.cx, t.cy};
                };
                auto mean = [&](int from, int to) {
                    lumelle::test::LabelPoint m;
                    for (int i = from; i <= to; ++i) {
                        const auto p = move(face.points[std::size_t(i)]);
                        m.x += p.x / (to - from + 1), m.y += p.y / (to - from + 1);
                    }
                    return m;
                };
                const auto eyeL = mean(39, 50), eyeR = mean(51, 62);
                const double D = std::hypot(eyeR.x - eyeL.x, eyeR.y - eyeL.y);
                const double mx = (eyeL.x + eyeR.x) / 2, my = (eyeL.y + eyeR.y) / 2;
                // The detector's face that holds the eye midpoint, nearest its centre.
                const std::vector<MRECT> rects = detect_faces(img);
                const MRECT* box = nullptr;
                double best = 1e300;
                for (const MRECT& r : rects) {
                    if (mx < r.left || mx > r.right || my < r.top || my > r.bottom) continue;
                    const double d = std::hypot((r.left + r.right) / 2.0 - mx, (r.top + r.bottom) / 2.0 - my);
                    if (d < best) best = d, box = &r;
                }
                char tag[256];
                std::snprintf(tag, sizeof tag, "%s#%d roll %+g", face.file.c_str(), face.face, roll);
                MRECT fitted;
                if (templateBoxes) {
                    fitted = lumelle::amfbtools::template_box([&](int k) { return move(face.points[std::size_t(k)]); });
                    box = &fitted;
                }
                if (box == nullptr) {
                    std::printf("%-40s no face from the face detector\n", tag);
                    continue;
                }
                const int w = img.width & ~1, h = img.height & ~1;
                std::vector<MUInt8> rgba(std::size_t(w) * h * 4), yuyv(YuyvSize(w, h));
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const std::uint8_t* p = &img.pixels[(std::size_t(y) * img.width + x) * 3];
                        MUInt8* q = &rgba[(std::size_t(y) * w + x) * 4];
                        q[0] = p[0], q[1] = p[1], q[2] = p[2], q[3] = 255;
                    }
                RGBAToYUYV(rgba.data(), yuyv.data(), w, h, w * 4);
                AMFB_IMAGE image{w, h, 0x501, 2 * w, yuyv.data()};
                // With --jitter J the box is also moved by ±J pixels along each axis (nine runs),
                // so that a figure does not hang on single pixels of the box.
                const int steps = jitter > 0 ? 3 : 1;
                for (int shift = 0; shift < steps * steps; ++shift) {
                const int jx = jitter * (shift % steps - (steps - 1) / 2), jy = jitter * (shift / steps - (steps - 1) / 2);
                    MPOINT pts[16] = {};
                    MRECT r{box->left + jx, box->top + jy, box->right + jx, box->bottom + jy};
                    if (boxScale != 1.0 || boxDown != 0.0) {  // scaled about its centre, moved down
                        const double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0 + boxDown * (r.bottom - r.top);
                        const double hw = (r.right - r.left) * boxScale / 2, hh = (r.bottom - r.top) * boxScale / 2;
                        r = {int(std::lround(cx - hw)), int(std::lround(cy - hh)), int(std::lround(cx + hw)), int(std::lround(cy + hh))};
                    }
                    AMFB_FACEINFO info{std::max(0, r.left), std::max(0, r.top), std::min(r.right, w - 1), std::min(r.bottom, h - 1), 1, pts, 8};
                    MemPool pool(50u << 20, true);
                    lumelle::amfb::DetectTrace trace;
                    const MRESULT rc = lumelle::amfb::feature_detect(pool.handle(), &image, &info, nullptr, nullptr, models, &trace);
                    if (rc != AMFB_OK) {
                        std::printf("%-40s detector result %d\n", tag, int(rc));
                        continue;
                    }
                    Tally& t = set.tally;
                    ++t.faces;
                    t.noses += trace.noseFound;
                    t.mouths += trace.mouthFound;
                    std::printf("%-40s box %3d %3d %3d %3d D %5.1f nose %s mouth %s |", tag, info.left, info.top, info.right, info.bottom, D, trace.noseFound ? "found" : "-----",
                                trace.mouthFound ? "found" : "-----");
                    RgbImage shot = img;
                    for (std::size_t c = 0; c < std::size(kChecks); ++c) {
                        const Check& k = kChecks[c];
                        const auto a = move(face.points[std::size_t(k.a)]), b = move(face.points[std::size_t(k.b)]);
                        const double lx = (a.x + b.x) / 2, ly = (a.y + b.y) / 2;
                        const double ex = (pts[k.slot].x - lx) / D, ey = (pts[k.slot].y - ly) / D;
                        const double e = std::hypot(ex, ey);
                        t.within[c] += e <= k.bound;
                        t.dx[c] += ex, t.dy[c] += ey;
                        std::printf(" %.2f", e);
                        cross(shot, lx, ly, 3, 0, 255, 0);
                    }
                    // The locator's eye centres against the labels' eye-outline centres.
                    const double eL = std::hypot(trace.eyes[0].x - eyeL.x, trace.eyes[0].y - eyeL.y) / D;
                    const double eR = std::hypot(trace.eyes[1].x - eyeR.x, trace.eyes[1].y - eyeR.y) / D;
                    t.eyesWithin += eL <= kEyeBound && eR <= kEyeBound;
                    std::printf(" | eyes %.2f %.2f\n", eL, eR);
                    for (const MPOINT& p : pts) cross(shot, p.x, p.y, 3, 255, 0, 0);
                    for (int x = info.left; x <= info.right; ++x) put(shot, x, info.top, 0, 0, 255), put(shot, x, info.bottom, 0, 0, 255);
                    for (int y = info.top; y <= info.bottom; ++y) put(shot, info.left, y, 0, 0, 255), put(shot, info.right, y, 0, 0, 255);
                    if (!pngDir.empty() && jx == 0 && jy == 0) {
                        std::string name = face.file;
                        for (char& ch : name) if (ch == '/') ch = '_';
                        char suffix[64];
                        std::snprintf(suffix, sizeof suffix, "_%d_roll%+d.png", face.face, int(roll));
                        write_png(pngDir + "/" + name + suffix, shot);
                    }
                }
            }
        }
        const Tally& t = set.tally;
        std::printf("\n%s: %d faces, nose found %d, mouth found %d, both eye centres within %.2f on %d\n", set.name,
                    t.faces, t.noses, t.mouths, kEyeBound, t.eyesWithin);
        for (std::size_t c = 0; c < std::size(kChecks); ++c) {
            const double n = std::max(1, t.faces);
            std::printf("  slot %2d %-16s within %.2f: %5.1f%%   mean offset (%+.3f, %+.3f)\n", kChecks[c].slot,
                        kChecks[c].name, kChecks[c].bound, 100.0 * t.within[c] / n, t.dx[c] / n, t.dy[c] / n);
        }
        std::printf("\n");
    }
    return 0;
}
