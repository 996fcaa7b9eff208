// lumelle_amfb_quality: how close the feature detector's points come to the labelled 95 points.
//
//   lumelle_amfb_quality [--faces DIR] [--png-dir DIR] [--models-dir DIR]
//                        [--boxes detector|raw|template|face-first] [--frame-hold-out]
//                        [--box-scale F] [--box-down F] [--jitter PIXELS] [--mirror] [--label-eyes]
//   lumelle_amfb_quality [--faces DIR] --fit-frame
//
// Runs the portraits of DIR/checkset.txt upright and rolled by +10 and -10 degrees, and the faces
// to find of DIR/unseen/checkset.txt upright, in mode 8 on packed YUYV, on one of these boxes:
//   detector    the face detector's rectangle turned into the feature frame (shape/face_frame.h)
//               as the load road does; with --frame-hold-out the framing is fitted again without
//               the photo's own faces (leave-one-out; unseen faces always use the shipped one);
//   raw         the face detector's rectangle as it is;
//   template    the rectangle the shape template is laid out for, fitted to the labels;
//   face-first  none: AMFB_FaceFeatureDetect's own face search on the photo (24-bit, blue first).
// --box-scale and --box-down scale a box about its centre and move it down by a share of its
// height; --jitter also runs each face on the box moved by ±PIXELS along each axis (nine runs),
// every run counted. --fit-frame prints, for the face detector and for the face-first search,
// each face's framing (template rectangle against the detector's), the framing fitted over the
// portraits, and each portrait's framing and misses when it is left out of the fit. Errors are in units of the eye distance
// (between the centres of the labels' eye outlines): eye corners (slots 0, 3, 4, 7 against
// points 39, 45, 51, 57) and mouth corners (8, 10 against 75, 81) must lie within 0.12, the nose
// (15 against the middle of 67 and 70) and the chin (14 against 9) within 0.15. Prints per face
// whether the nose and mouth cascades found something (mouth "kept" when its box agreed with the
// nose, "found" when the box below the nose replaced it), how far the eye-centre locator's two
// centres lie from the eyes, each slot's mean signed offset, and the share within bounds per set.
// --mirror runs every photo mirrored left to right, its labels mirrored and renumbered (each point
// takes the number of the point whose template place mirrors its own), so that a bias that stays
// with one side of the image tells a fault in the code from one of the faces.
// --label-eyes runs the eye-corner step once more on the same patch with the labels' eye-outline
// centres in place of the locator's, and counts its eye corners and eyebrow ends instead: the
// corner step measured apart from the locator.
// With --png-dir, writes each face's points (red) and labels (green) as a PNG. With --models-dir,
// a photo's nose and mouth cascades are read from DIR/PHOTO.nose and DIR/PHOTO.mouth (streams
// trained without that photo) when present.
#include "cli_util.h"
#include "face_boxes.h"
#include "frame_fit.h"
#include "photo_frames.h"
#include "template_box.h"
#include "gray_image.h"
#include "photo_ops.h"

#include "engine/convert.h"
#include "platform/pool_ptr.h"
#include "shape/amfb.h"
#include "shape/amfb_internal.h"
#include "shape/face_frame.h"
#include "support/points95.h"

#include <array>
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
    // Not among the bounds; the guess anchors contour points 4 and 14 and the eyebrow
    // ends 19, 24, 29, 34 on them.
    {12, 4, 4, 0.15, "border left"},       {13, 14, 14, 0.15, "border right"},
    {1, 19, 19, 0.15, "brow left outer"},  {2, 24, 24, 0.15, "brow left inner"},
    {5, 29, 29, 0.15, "brow right inner"}, {6, 34, 34, 0.15, "brow right outer"},
};

struct Tally {
    int faces = 0;
    int within[std::size(kChecks)] = {};
    double dx[std::size(kChecks)] = {}, dy[std::size(kChecks)] = {};
    int noses = 0, mouths = 0, mouthsKept = 0;
    int eyesWithin = 0;  // faces whose two eye centres both lie within kEyeBound
    double eyeDx[2] = {}, eyeDy[2] = {};  // the eye centres' signed offsets, summed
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
    auto f = lumelle::amfbtools::photo_frames(img, lumelle::amfbtools::kI420Frame);
    return lumelle::amfbtools::face_boxes(f.i420.data(), f.width, f.height);
}

// One face of one photo turned by `roll`, with its labels moved along.
struct Run {
    const lumelle::test::LabelledFace* face;
    bool unseen;
    double roll;
    RgbImage img;
    std::vector<lumelle::test::LabelPoint> labels;  // the 95 points on the turned photo
    bool found = false;  // the face detector found the face
    MRECT box{};         // its rectangle
    bool firstFound = false;  // the face-first search found a face holding the eyes
    MRECT firstBox{};
    lumelle::amfbtools::TemplateRect fit;  // the template rectangle of the labels
};

// Labels of the mirrored photo: point k is the mirror image of the label whose template place
// lies nearest k's mirrored place (the eyebrow points 23, 25, 33, 35 have no exact partner).
std::array<lumelle::test::LabelPoint, 95> mirrored(const std::array<lumelle::test::LabelPoint, 95>& p, int width) {
    std::array<lumelle::test::LabelPoint, 95> out;
    for (int k = 0; k < kGvsGlobalPoints; ++k) {
        int partner = k;
        double best = 1e300;
        for (int j = 0; j < kGvsGlobalPoints; ++j) {
            const double d = std::hypot(1.0 - map_x[j] - map_x[k], map_y[j] - map_y[k]);
            if (d < best) best = d, partner = j;
        }
        out[std::size_t(k)] = {width - 1 - p[std::size_t(partner)].x, p[std::size_t(partner)].y};
    }
    return out;
}

// --label-eyes: slots 0-7 of the eye-corner step on the crop of `info`'s box, given the eye
// centres `eyeL`, `eyeR` and the mouth corners of the detector's output `pts` (image pixels).
bool corners_from(const AMFB_IMAGE& image, const AMFB_FACEINFO& info, double lx, double ly, double rx, double ry,
                  MPOINT* pts) {
    using namespace lumelle::amfb;
    MemPool pool(8u << 20, true);
    AfMemManager* arena = afCreateMemManager(1 << 20, pool.handle());
    if (arena == nullptr) return false;
    AfImage* header = afCreateImageHeader(image.width, image.height, AF_DEPTH_8U, 2, image.data, arena);
    const MRECT rect{info.left, info.top, info.right, info.bottom};
    MInt32 sizeValue = 0;
    MFloat scale = 1.0f;
    AfImage* patch = header != nullptr ? CropToGray(arena, header, rect, 1, image.format, &sizeValue, &scale) : nullptr;
    if (patch != nullptr) {
        auto in_patch = [&](double x, double y) {
            return MPOINT{MInt32(std::lround((x - rect.left) / scale)), MInt32(std::lround((y - rect.top) / scale))};
        };
        MPOINT slots[AMFB_SLOTS] = {};
        slots[0] = in_patch(lx, ly), slots[7] = in_patch(rx, ry);
        slots[8] = in_patch(pts[8].x, pts[8].y), slots[10] = in_patch(pts[10].x, pts[10].y);
        Add8Point(pool.handle(), slots, patch);
        for (int i = 0; i < 8; ++i)
            pts[i] = patch_to_image(slots[i], rect, 1, scale, patch->width, image.width, image.height);
    }
    afDestroyMemManager(&arena);
    return patch != nullptr;
}

lumelle::test::LabelPoint mean_of(const std::vector<lumelle::test::LabelPoint>& p, int from, int to) {
    lumelle::test::LabelPoint m;
    for (int i = from; i <= to; ++i) m.x += p[std::size_t(i)].x / (to - from + 1), m.y += p[std::size_t(i)].y / (to - from + 1);
    return m;
}

// The feature detector's own face search on the photo (24-bit, blue first): its face box, or
// false when it finds none holding the eye midpoint.
bool face_first_box(const RgbImage& img, double mx, double my, MRECT* box, const AMFB_MODELS& models,
                    MPOINT* points16 = nullptr, lumelle::amfb::DetectTrace* trace = nullptr) {
    const int pitch = (3 * img.width + 3) & ~3;
    std::vector<MUInt8> bgr(std::size_t(pitch) * img.height);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const std::uint8_t* p = &img.pixels[(std::size_t(y) * img.width + x) * 3];
            MUInt8* q = &bgr[std::size_t(y) * pitch + 3 * std::size_t(x)];
            q[0] = p[2], q[1] = p[1], q[2] = p[0];
        }
    AMFB_IMAGE image{img.width, img.height, AMFB_FMT_BGR24, pitch, bgr.data()};
    MPOINT pts[16] = {};
    AMFB_FACEINFO info{-1, -1, -1, -1, 1, points16 != nullptr ? points16 : pts, 8};
    MemPool pool(50u << 20, true);
    (void)trace;
    if (lumelle::amfb::face_feature_detect(pool.handle(), &image, &info, nullptr, nullptr, models) != AMFB_OK) return false;
    if (info.left < 0 || mx < info.left || mx > info.right || my < info.top || my > info.bottom) return false;
    *box = {info.left, info.top, info.right, info.bottom};
    return true;
}

// --fit-frame: the framing of each face and the fit, for one kind of face box.
void print_fit(const char* detector, const std::vector<Run>& runs, bool firstSearch) {
    using namespace lumelle::amfbtools;
    std::vector<FrameSample> portraits, unseen;
    for (const Run& r : runs) {
        if (!(firstSearch ? r.firstFound : r.found)) continue;
        (r.unseen ? unseen : portraits).push_back({r.face->file, firstSearch ? r.firstBox : r.box, r.fit});
    }
    std::printf("%s: %zu portrait faces, %zu unseen faces with a box\n", detector, portraits.size(), unseen.size());
    for (const auto* set : {&portraits, &unseen})
        for (const FrameSample& s : *set) {
            const auto f = framing_of(s);
            std::printf("  %-28s box %4d %4d %4d %4d  width %.3f height %.3f right %+.3f down %+.3f\n", s.photo.c_str(),
                        s.box.left, s.box.top, s.box.right, s.box.bottom, f.width, f.height, f.right, f.down);
        }
    const auto all = fit_framing(portraits);
    std::printf("  fitted over the portraits: {%.2f, %.2f, %.2f, %.2f}\n", all.width, all.height, all.right, all.down);
    if (!firstSearch) {
        const auto drawn = tightened(all);
        std::printf("  drawn in for the feature detector (frame_fit.h): {%.3f, %.3f, %.3f, %.3f}\n", drawn.width,
                    drawn.height, drawn.right, drawn.down);
    }
    double centre = 0, size = 0, rawCentre = 0, rawSize = 0;
    for (const FrameSample& s : portraits) {
        const auto held = fit_framing(portraits, s.photo);
        const FrameMiss m = frame_miss(lumelle::amfb::feature_frame(s.box, 1 << 20, 1 << 20, held), s.fit);
        const FrameMiss raw = frame_miss(s.box, s.fit);
        centre += m.centre, size += m.size, rawCentre += raw.centre, rawSize += raw.size;
        std::printf("  %-28s left out: {%.3f, %.3f, %+.3f, %+.3f}  centre miss %.3f size miss %.3f (raw box %.3f %.3f)\n",
                    s.photo.c_str(), held.width, held.height, held.right, held.down, m.centre, m.size, raw.centre, raw.size);
    }
    const double n = std::max<std::size_t>(1, portraits.size());
    std::printf("  portraits, left out: mean centre miss %.3f, size miss %.3f of the template width (raw boxes %.3f, %.3f)\n",
                centre / n, size / n, rawCentre / n, rawSize / n);
    centre = size = rawCentre = rawSize = 0;
    for (const FrameSample& s : unseen) {
        const FrameMiss m = frame_miss(lumelle::amfb::feature_frame(s.box, 1 << 20, 1 << 20, all), s.fit);
        const FrameMiss raw = frame_miss(s.box, s.fit);
        centre += m.centre, size += m.size, rawCentre += raw.centre, rawSize += raw.size;
    }
    const double u = std::max<std::size_t>(1, unseen.size());
    std::printf("  unseen, portraits' fit: mean centre miss %.3f, size miss %.3f (raw boxes %.3f, %.3f)\n\n", centre / u,
                size / u, rawCentre / u, rawSize / u);
}

}  // namespace

int main(int argc, char** argv) {
    std::string faces = "tests/data/faces", pngDir, modelsDir, boxes = "detector";
    double boxScale = 1.0, boxDown = 0.0;
    int jitter = 0;
    bool fitFrame = false, frameHoldOut = false, mirror = false, labelEyes = false;
    std::string command;
    // Flags without a value are taken out first; the rest are "--option value" pairs.
    std::vector<char*> args{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--fit-frame") fitFrame = true;
        else if (a == "--frame-hold-out") frameHoldOut = true;
        else if (a == "--mirror") mirror = true;
        else if (a == "--label-eyes") labelEyes = true;
        else args.push_back(argv[i]);
    }
    const bool optionsOk = read_options(int(args.size()), args.data(), command, [&](const std::string& a, const std::string& v) {
        if (a == "--faces") faces = v;
        else if (a == "--png-dir") pngDir = v;
        else if (a == "--models-dir") modelsDir = v;
        else if (a == "--box-scale") boxScale = std::stod(v);
        else if (a == "--box-down") boxDown = std::stod(v);
        else if (a == "--jitter") jitter = std::stoi(v);
        else if (a == "--boxes" && (v == "detector" || v == "raw" || v == "template" || v == "face-first")) boxes = v;
        else return false;
        return true;
    });
    if (!optionsOk) {
        std::fprintf(stderr, "usage: lumelle_amfb_quality [--faces DIR] [--png-dir DIR] [--models-dir DIR] [--boxes detector|raw|template|face-first] [--frame-hold-out] [--box-scale F] [--box-down F] [--jitter PIXELS] [--mirror] [--label-eyes] | --fit-frame\n");
        return 2;
    }
    auto labels = lumelle::amfbtools::read_labels(faces);
    if (labels.empty()) return 1;
    std::string error;
    // Every face of both sets, turned, with its boxes.
    std::vector<Run> runs;
    for (auto& face : labels) {
        const bool unseen = face.file.rfind("unseen/", 0) == 0;
        RgbImage photo;
        if (!read_rgb(faces + "/" + face.file, photo, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        if (mirror) {
            photo = lumelle::tools::mirror(photo);
            face.points = mirrored(face.points, photo.width);
        }
        for (double roll : unseen ? std::vector<double>{0} : std::vector<double>{0, 10, -10}) {
            Run r{&face, unseen, roll, roll == 0 ? photo : turn_degrees(photo, roll), {}, false, {}, false, {}, {}};
            for (const auto& p : face.points) {
                if (roll == 0) {
                    r.labels.push_back(p);
                    continue;
                }
                const FaceLabel t = turn_label({p.x, p.y, 0}, photo.width, photo.height, roll, r.img.width, r.img.height);
                r.labels.push_back({t.cx, t.cy});
            }
            const auto eyeL = mean_of(r.labels, 39, 50), eyeR = mean_of(r.labels, 51, 62);
            const double mx = (eyeL.x + eyeR.x) / 2, my = (eyeL.y + eyeR.y) / 2;
            // The detector's face that holds the eye midpoint, nearest its centre.
            double best = 1e300;
            for (const MRECT& b : detect_faces(r.img)) {
                if (mx < b.left || mx > b.right || my < b.top || my > b.bottom) continue;
                const double d = std::hypot((b.left + b.right) / 2.0 - mx, (b.top + b.bottom) / 2.0 - my);
                if (d < best) best = d, r.box = b, r.found = true;
            }
            r.fit = lumelle::amfbtools::template_rect([&](int k) { return r.labels[std::size_t(k)]; });
            if (fitFrame || boxes == "face-first")
                r.firstFound = face_first_box(r.img, mx, my, &r.firstBox, AMFB_DefaultModels());
            runs.push_back(std::move(r));
        }
    }
    if (fitFrame) {
        print_fit("face detector (detect/afd.h)", runs, false);
        print_fit("face-first search (AMFB_FaceFeatureDetect)", runs, true);
        return 0;
    }
    std::vector<lumelle::amfbtools::FrameSample> samples;
    for (const Run& r : runs)
        if (r.found && !r.unseen) samples.push_back({r.face->file, r.box, r.fit});

    struct Set {
        const char* name;
        bool unseen;
        Tally tally;
    } sets[] = {{"portraits", false, {}}, {"unseen", true, {}}};
    for (Set& set : sets) {
        for (const Run& run : runs) {
            if (run.unseen != set.unseen) continue;
            const auto& face = *run.face;
            const RgbImage& img = run.img;
            const std::string stem = face.file.substr(face.file.rfind('/') + 1);
            AMFB_MODELS models = AMFB_DefaultModels();
            std::vector<MUInt8> nose, mouth;
            if (!modelsDir.empty()) {
                nose = read_bytes(modelsDir + "/" + stem + ".nose");
                mouth = read_bytes(modelsDir + "/" + stem + ".mouth");
                if (!nose.empty()) models.nose = {nose.data(), nose.size()};
                if (!mouth.empty()) models.mouth = {mouth.data(), mouth.size()};
            }
            const auto eyeL = mean_of(run.labels, 39, 50), eyeR = mean_of(run.labels, 51, 62);
            const double D = std::hypot(eyeR.x - eyeL.x, eyeR.y - eyeL.y);
            char tag[256];
            std::snprintf(tag, sizeof tag, "%s#%d roll %+g", face.file.c_str(), face.face, run.roll);
            const int w = img.width & ~1, h = img.height & ~1;
            MRECT box{};
            bool haveBox = true;
            if (boxes == "template") {
                box = lumelle::amfbtools::template_box([&](int k) { return run.labels[std::size_t(k)]; });
            } else if (boxes == "face-first") {
                haveBox = run.firstFound;
            } else {
                haveBox = run.found;
                box = run.box;
                if (boxes == "detector") {
                    const auto framing = frameHoldOut && !run.unseen ? lumelle::amfbtools::tightened(lumelle::amfbtools::fit_framing(samples, face.file))
                                                                     : lumelle::amfb::kFaceDetectorFraming;
                    box = lumelle::amfb::feature_frame(box, w, h, framing);
                }
            }
            if (!haveBox) {
                std::printf("%-40s no face from the face detector\n", tag);
                continue;
            }
            auto frames = lumelle::amfbtools::photo_frames(img, lumelle::amfbtools::kYuyvFrame);
            AMFB_IMAGE image{w, h, 0x501, 2 * w, frames.yuyv.data()};
            // With --jitter J the box is also moved by ±J pixels along each axis (nine runs),
            // so that a figure does not hang on single pixels of the box.
            const int steps = jitter > 0 && boxes != "face-first" ? 3 : 1;
            for (int shift = 0; shift < steps * steps; ++shift) {
                const int jx = jitter * (shift % steps - (steps - 1) / 2), jy = jitter * (shift / steps - (steps - 1) / 2);
                MPOINT pts[16] = {};
                MRECT r{box.left + jx, box.top + jy, box.right + jx, box.bottom + jy};
                if (boxScale != 1.0 || boxDown != 0.0) {  // scaled about its centre, moved down
                    const double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0 + boxDown * (r.bottom - r.top);
                    const double hw = (r.right - r.left) * boxScale / 2, hh = (r.bottom - r.top) * boxScale / 2;
                    r = {int(std::lround(cx - hw)), int(std::lround(cy - hh)), int(std::lround(cx + hw)), int(std::lround(cy + hh))};
                }
                AMFB_FACEINFO info{std::max(0, r.left), std::max(0, r.top), std::min(r.right, w - 1), std::min(r.bottom, h - 1), 1, pts, 8};
                lumelle::amfb::DetectTrace trace;
                MRESULT rc;
                if (boxes == "face-first") {
                    // The whole chain: the feature detector's own face search, then its points.
                    MRECT found{};
                    rc = face_first_box(img, (eyeL.x + eyeR.x) / 2, (eyeL.y + eyeR.y) / 2, &found, models, pts) ? AMFB_OK : AMFB_ERR_ARGUMENT;
                    const MRECT framed = lumelle::amfb::feature_frame(found, img.width, img.height, lumelle::amfb::kFaceFirstFraming);
                    info.left = framed.left, info.top = framed.top, info.right = framed.right, info.bottom = framed.bottom;
                } else {
                    MemPool pool(50u << 20, true);
                    rc = lumelle::amfb::feature_detect(pool.handle(), &image, &info, nullptr, nullptr, models, &trace);
                }
                if (rc != AMFB_OK) {
                    std::printf("%-40s detector result %d\n", tag, int(rc));
                    continue;
                }
                if (labelEyes && !corners_from(image, info, eyeL.x, eyeL.y, eyeR.x, eyeR.y, pts)) {
                    std::printf("%-40s no patch for the corner step\n", tag);
                    continue;
                }
                Tally& t = set.tally;
                ++t.faces;
                t.noses += trace.noseFound;
                t.mouths += trace.mouthFound;
                t.mouthsKept += trace.mouthKept;
                std::printf("%-40s box %3d %3d %3d %3d D %5.1f nose %s mouth %s |", tag, info.left, info.top, info.right, info.bottom, D, trace.noseFound ? "found" : "-----",
                            trace.mouthKept ? "kept " : trace.mouthFound ? "found" : "-----");
                RgbImage shot = img;
                for (std::size_t c = 0; c < std::size(kChecks); ++c) {
                    const Check& k = kChecks[c];
                    const auto a = run.labels[std::size_t(k.a)], b = run.labels[std::size_t(k.b)];
                    const double lx = (a.x + b.x) / 2, ly = (a.y + b.y) / 2;
                    const double ex = (pts[k.slot].x - lx) / D, ey = (pts[k.slot].y - ly) / D;
                    const double e = std::hypot(ex, ey);
                    t.within[c] += e <= k.bound;
                    t.dx[c] += ex, t.dy[c] += ey;
                    std::printf(" %.2f", e);
                    cross(shot, lx, ly, 3, 0, 255, 0);
                }
                // The locator's eye centres against the labels' eye-outline centres (not traced
                // through the face-first entry).
                const double eL = std::hypot(trace.eyes[0].x - eyeL.x, trace.eyes[0].y - eyeL.y) / D;
                const double eR = std::hypot(trace.eyes[1].x - eyeR.x, trace.eyes[1].y - eyeR.y) / D;
                t.eyesWithin += eL <= kEyeBound && eR <= kEyeBound;
                for (int k = 0; k < 2; ++k) {
                    const auto& c = k == 0 ? eyeL : eyeR;
                    t.eyeDx[k] += (trace.eyes[k].x - c.x) / D, t.eyeDy[k] += (trace.eyes[k].y - c.y) / D;
                }
                std::printf(" | eyes %.2f %.2f\n", eL, eR);
                for (const MPOINT& p : pts) cross(shot, p.x, p.y, 3, 255, 0, 0);
                for (int x = info.left; x <= info.right; ++x) put(shot, x, info.top, 0, 0, 255), put(shot, x, info.bottom, 0, 0, 255);
                for (int y = info.top; y <= info.bottom; ++y) put(shot, info.left, y, 0, 0, 255), put(shot, info.right, y, 0, 0, 255);
                if (!pngDir.empty() && jx == 0 && jy == 0) {
                    std::string name = face.file;
                    for (char& ch : name) if (ch == '/') ch = '_';
                    char suffix[64];
                    std::snprintf(suffix, sizeof suffix, "_%d_roll%+d.png", face.face, int(run.roll));
                    write_png(pngDir + "/" + name + suffix, shot);
                }
            }
        }
        const Tally& t = set.tally;
        std::printf("\n%s: %d faces, nose found %d, mouth found %d (kept %d), both eye centres within %.2f on %d\n",
                    set.name, t.faces, t.noses, t.mouths, t.mouthsKept, kEyeBound, t.eyesWithin);
        const double faces = std::max(1, t.faces);
        std::printf("  eye centres' mean offset: left (%+.3f, %+.3f), right (%+.3f, %+.3f)\n", t.eyeDx[0] / faces,
                    t.eyeDy[0] / faces, t.eyeDx[1] / faces, t.eyeDy[1] / faces);
        for (std::size_t c = 0; c < std::size(kChecks); ++c) {
            const double n = std::max(1, t.faces);
            std::printf("  slot %2d %-16s within %.2f: %5.1f%%   mean offset (%+.3f, %+.3f)\n", kChecks[c].slot,
                        kChecks[c].name, kChecks[c].bound, 100.0 * t.within[c] / n, t.dx[c] / n, t.dy[c] / n);
        }
        std::printf("\n");
    }
    return 0;
}
