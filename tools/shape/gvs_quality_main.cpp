// Quality of the shape searchers on labelled portraits, upright and rolled by ±10 degrees.
//
//   lumelle_gvs_quality --labels tests/data/faces/points95.txt --photos tests/data/faces
//                       [--only PHOTO] [--png-dir DIR] [--config FILE]
//                       [--boxes checkset|detector|raw|template] [--amfb-models DIR [--jitter PIXELS] [--attribute]] [--gray]
//
// Errors are shares of the eye distance (between the centres of the labels' eye outlines): mean
// and largest over the 95 points and over the 24 points the user sees. Roads:
//   moved labels  cloud flag 1 from the labels each moved 0.06 in a seeded random direction;
//   two eyes      from the same moved labels, both eyes' points 39..62 alone: the two-eye
//                 searcher beside the left-eye and right-eye searchers and beside its shape model
//                 alone (no point picked), mean error of the 24; again from the labels with
//                 both eyes' points shifted together by 0.06 in a seeded direction;
//   detector      cloud flag 0: the detector's points and the fallback guess (needs the detector);
//   detector-ho   the same guess with the feature detector's nose and mouth cascades read from
//                 DIR/PHOTO.nose and DIR/PHOTO.mouth when present (trained without the photo;
//                 --amfb-models; else the shipped ones),
//                 with --jitter also on the box moved by ±PIXELS along each axis (nine runs), and
//                 with --attribute the guess again with each group of the detector's points
//                 replaced by the labels' (eye corners, brows, mouth, border, nose, all);
//   seeded        cloud flag 1 with an answer that carries only the box: the detector's points
//                 seed the searches (needs the detector).
// Boxes: the check set's (checkset.txt; faces without one, the unseen photos, a box made from
// their labels in the check set's mean proportions), the face detector's (on each rolled photo,
// turned into the feature frame as the load road does, shape/face_frame.h; `raw`: as found; the
// check set's box where it finds none) or the rectangle whose template (map_x, map_y) fits the
// labels best. Photos keep their colour unless --gray. Each face's mouth path (moved labels) and
// the lips' mean error (points 75..94) are printed, and
// a PNG of points (red) and labels (green) written per face and road.
#include "engine/convert.h"
#include "engine/image_data.h"
#include "platform/pool_ptr.h"
#include "shape/face_frame.h"
#include "shape/gvs.h"
#include "shape/gvs_internal.h"
#include "shape/gvs_searchers.h"

#include "shape/gvs_fixtures.h"
#include "support/points95.h"
#include "gvs_cli.h"
#include "face_boxes.h"
#include "template_box.h"

#include "support/png_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <sstream>


namespace {

using lumelle::test::LabelledFace;
using Pts = std::array<MPOINT, kGvsGlobalPoints>;

struct P2 {
    double x, y;
};

// Shown point k: one point of the 95, or the midpoint of two.
constexpr int kShown[24][2] = {{3, 3},   {15, 15}, {39, 39}, {42, 42}, {45, 45}, {48, 48}, {51, 51}, {54, 54},
                               {57, 57}, {60, 60}, {67, 67}, {70, 70}, {75, 75}, {78, 78}, {81, 81}, {84, 84},
                               {89, 89}, {93, 93}, {19, 19}, {21, 26}, {24, 24}, {29, 29}, {32, 37}, {34, 34}};

struct Errors {
    double mean95 = 0, max95 = 0, mean24 = 0, max24 = 0;
    double meanMouth = 0;  // the lips' points 75..94
};

P2 centre(const std::array<P2, 95>& p, int first) {
    P2 c{0, 0};
    for (int k = first; k < first + 12; ++k) c.x += p[k].x / 12, c.y += p[k].y / 12;
    return c;
}

double eyeDistance(const std::array<P2, 95>& labels) {
    const P2 a = centre(labels, 39), b = centre(labels, 51);
    return std::hypot(a.x - b.x, a.y - b.y);
}

Errors errorsOf(const Pts& got, const std::array<P2, 95>& labels) {
    const double eye = eyeDistance(labels);
    Errors e;
    for (int k = 0; k < 95; ++k) {
        const double d = std::hypot(got[k].x - labels[k].x, got[k].y - labels[k].y) / eye;
        e.mean95 += d / 95, e.max95 = std::max(e.max95, d);
        if (k >= 75) e.meanMouth += d / 20;
    }
    for (const auto& s : kShown) {
        const double gx = (got[s[0]].x + got[s[1]].x) / 2.0, gy = (got[s[0]].y + got[s[1]].y) / 2.0;
        const double lx = (labels[s[0]].x + labels[s[1]].x) / 2.0, ly = (labels[s[0]].y + labels[s[1]].y) / 2.0;
        const double d = std::hypot(gx - lx, gy - ly) / eye;
        e.mean24 += d / 24, e.max24 = std::max(e.max24, d);
    }
    return e;
}

// A photo as YUYV planes, rolled about (cx, cy) by `degrees`.
struct Photo {
    int width = 0, height = 0;
    std::vector<MUInt8> luma, cb, cr;  // full-size planes (chroma repeated over each pixel pair)
    std::vector<MUInt8> yuyv;
    GVS_IMAGE image() { return {kGvsFormatYUYV, yuyv.data(), width, height, 2 * width}; }
};

void packYuyv(Photo* photo) {
    photo->yuyv.assign(2 * photo->luma.size(), 128);
    for (int y = 0; y < photo->height; ++y)
        for (int x = 0; x < photo->width; ++x) {
            const std::size_t i = std::size_t(y) * photo->width + x;
            photo->yuyv[2 * i] = photo->luma[i];
            photo->yuyv[2 * i + 1] = (x & 1) == 0 ? photo->cb[i] : photo->cr[i];
        }
}

bool loadPhoto(const std::string& path, Photo* photo, bool colour) {
    ImageData data;
    PhotoError error;
    if (!data.loadImageURL(path, nullptr, &error) || data.yuyvData() == nullptr) {
        std::cerr << "cannot read " << path << ": " << error.message << "\n";
        return false;
    }
    photo->width = int(data.width()), photo->height = int(data.height());
    const std::size_t n = std::size_t(photo->width) * photo->height;
    photo->luma.resize(n);
    photo->cb.assign(n, 128);
    photo->cr.assign(n, 128);
    const MUInt8* yuyv = data.yuyvData();
    for (int y = 0; y < photo->height; ++y)
        for (int x = 0; x < photo->width; ++x) {
            const std::size_t i = std::size_t(y) * photo->width + x, row = 2 * std::size_t(y) * photo->width;
            const std::size_t pair = row + 4 * std::size_t(x >> 1);
            photo->luma[i] = yuyv[2 * i];
            if (!colour) continue;
            photo->cb[i] = yuyv[pair + 1];
            if (pair + 3 < row + 2 * std::size_t(photo->width)) photo->cr[i] = yuyv[pair + 3];
        }
    packYuyv(photo);
    return true;
}

Photo rolled(const Photo& src, double degrees, P2 about) {
    Photo out = src;
    const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    if (degrees != 0.0)
        for (int y = 0; y < src.height; ++y)
            for (int x = 0; x < src.width; ++x) {
                // Output pixel (x, y) shows the source point rotated back by the roll.
                const double u = x - about.x, v = y - about.y;
                const double sx = about.x + c * u + s * v, sy = about.y - s * u + c * v;
                const int ix = int(std::floor(sx)), iy = int(std::floor(sy));
                const std::size_t i = std::size_t(y) * src.width + x;
                const bool inside = ix >= 0 && iy >= 0 && ix + 1 < src.width && iy + 1 < src.height;
                const double fx = sx - ix, fy = sy - iy;
                const auto bilinear = [&](const std::vector<MUInt8>& plane, double outside) {
                    if (!inside) return MUInt8(outside);
                    const auto at = [&](int px, int py) { return double(plane[std::size_t(py) * src.width + px]); };
                    return MUInt8(std::lround((1 - fy) * ((1 - fx) * at(ix, iy) + fx * at(ix + 1, iy)) +
                                              fy * ((1 - fx) * at(ix, iy + 1) + fx * at(ix + 1, iy + 1))));
                };
                out.luma[i] = bilinear(src.luma, 0);
                out.cb[i] = bilinear(src.cb, 128);
                out.cr[i] = bilinear(src.cr, 128);
            }
    packYuyv(&out);
    return out;
}

P2 rollPoint(P2 p, double degrees, P2 about) {
    const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    const double u = p.x - about.x, v = p.y - about.y;
    return {about.x + c * u - s * v, about.y + s * u + c * v};
}

bool writePng(const std::string& path, const Photo& photo, const Pts& got, const std::array<P2, 95>& labels,
              int first = 0, int count = 95) {
    std::vector<MUInt8> rgb(3 * photo.luma.size());
    for (std::size_t i = 0; i < photo.luma.size(); ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = photo.luma[i];
    const auto dot = [&](double x, double y, MUInt8 r, MUInt8 g, MUInt8 b) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int px = int(std::lround(x)) + dx, py = int(std::lround(y)) + dy;
                if (px < 0 || py < 0 || px >= photo.width || py >= photo.height) continue;
                MUInt8* p = &rgb[3 * (std::size_t(py) * photo.width + px)];
                p[0] = r, p[1] = g, p[2] = b;
            }
    };
    for (int k = first; k < first + count; ++k) dot(labels[k].x, labels[k].y, 0, 220, 0);
    for (int k = first; k < first + count; ++k) dot(got[k].x, got[k].y, 255, 0, 0);
    return lumelle::test::WriteRgbPng(path, rgb.data(), photo.width, photo.height);
}

struct Box {
    int x, y, w, h;
};

// Eyes, brows and mouth of the labels → the box the face detector would give, in the check set's
// proportions (side and centre offset as multiples of the eye distance).
struct BoxProportions {
    double side = 0, dy = 0;
};

Box boxFromLabels(const std::array<P2, 95>& labels, const BoxProportions& p) {
    const P2 a = centre(labels, 39), b = centre(labels, 51);
    const double eye = eyeDistance(labels);
    const double cx = (a.x + b.x) / 2, cy = (a.y + b.y) / 2 + p.dy * eye, side = p.side * eye;
    return {int(std::lround(cx - side / 2)), int(std::lround(cy - side / 2)), int(std::lround(side)),
            int(std::lround(side))};
}

std::map<std::string, Box> readBoxes(const std::string& path) {
    std::map<std::string, Box> boxes;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string name;
        int cx, cy, size;
        if (f >> name >> cx >> cy >> size) boxes[name] = {cx - size / 2, cy - size / 2, size, size};
    }
    return boxes;
}

std::vector<MUInt8> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The rectangle the template is laid out for, fitted to the labels.
Box templateBox(const std::array<P2, 95>& labels) {
    const MRECT r = lumelle::amfbtools::template_box([&](int k) { return labels[k]; });
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// The face detector's box of the face whose eyes the labels hold (the one holding the eyes'
// midpoint, nearest its centre), as (x, y, right − x, bottom − y), in the feature frame as the
// load road passes it on (or as found when `raw`). False when it finds none.
bool detectorBox(const Photo& photo, const std::array<P2, 95>& labels, Box* box, bool raw) {
    const int w = photo.width & ~1, h = photo.height & ~1;
    std::vector<MUInt8> i420(I420Size(w, h));
    MUInt8* u = i420.data() + std::size_t(w) * h;
    MUInt8* v = u + std::size_t(w / 2) * (h / 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = std::size_t(y) * photo.width + x;
            i420[std::size_t(y) * w + x] = photo.luma[i];
            if ((x | y) % 2 == 0) {
                u[std::size_t(y / 2) * (w / 2) + x / 2] = photo.cb[i];
                v[std::size_t(y / 2) * (w / 2) + x / 2] = photo.cr[i];
            }
        }
    const P2 a = centre(labels, 39), b = centre(labels, 51);
    const double mx = (a.x + b.x) / 2, my = (a.y + b.y) / 2;
    double best = 1e300;
    bool found = false;
    for (const MRECT& r : lumelle::amfbtools::face_boxes(i420.data(), w, h)) {
        if (mx < r.left || mx > r.right || my < r.top || my > r.bottom) continue;
        const double d = std::hypot((r.left + r.right) / 2.0 - mx, (r.top + r.bottom) / 2.0 - my);
        if (d >= best) continue;
        best = d, found = true;
        const MRECT f = raw ? r : lumelle::amfb::feature_frame(r, photo.width, photo.height);
        *box = {f.left, f.top, f.right - f.left, f.bottom - f.top};
    }
    return found;
}

// The chain with a cloud answer taken whole: global search from the answer, then eyes and mouth.
// Returns the mouth path taken ("closed" or "open").
std::string chainFromAnswer(MHandle mem, const std::vector<MUInt8>& blob, GVS_IMAGE image, Box box, const Pts& answer,
                            Pts* out) {
    gvs::GlobalSearcher* g = gvs::makeGlobalSearcher(mem, blob.data());
    gvs::Crop crop;
    gvs::ZoomedCrop zoomed;
    if (g == nullptr || gvs::prepareSearch(mem, g, &image, box.x, box.y, box.w, answer.data(), &crop, &zoomed) != 0) {
        gvs::poolDelete(mem, g);
        return "failed";
    }
    gvs::loadCropFrame(answer.data(), crop, g->current.shape);
    gvs::searchGlobalLevels(*g, zoomed.image, g->settings);
    for (int k = 0; k < 95; ++k) (*out)[k] = gvs::roundPoint(g->current.shape->points[k]);
    gvs::poolDelete(mem, g);
    zoomed = {};
    for (auto [create, search, release] :
         {std::tuple{&gvs_create_lefteye, &gvs_search_lefteye, &gvs_release_lefteye},
          std::tuple{&gvs_create_righteye, &gvs_search_righteye, &gvs_release_righteye}}) {
        GVS_HANDLE h = create(mem, blob.data());
        search(h, mem, &image, box.x, box.y, box.w, box.h, out->data(), nullptr, 0, 1);
        release(&h, mem);
    }
    // The mouth path, read from the searcher's own state test before its search.
    GVS_HANDLE m = gvs_create_mouth(mem, blob.data());
    auto* ms = static_cast<gvs::MouthSearcher*>(m);
    std::string path = "open";
    if (gvs::prepareSearch(mem, m, &image, box.x, box.y, box.w, out->data(), &crop, &zoomed) == 0) {
        for (int k = 0; k < kGvsMouthPoints; ++k) {
            const MPOINT o = (*out)[gvs::kOpenOrder[k]];
            ms->openCurrent.shape->points[k] = {MFloat(o.x), MFloat(o.y)};
        }
        if (gvs::mouthIsClosed(*ms, mem, zoomed.image)) path = "closed";
    }
    zoomed = {};
    gvs_search_mouth(m, mem, &image, box.x, box.y, box.w, box.h, out->data(), nullptr, 0, 1);
    gvs_release_mouth(&m, mem);
    return path;
}

// Both eyes' 24 points (39..62) searched from image-frame points, cloud flag 1: with the two-eye
// searcher (its bins compiled in; PairModelOnly: no point picked, so only its shape model acts),
// or with the left-eye then the right-eye searcher (the model file's). The other points are left
// as given.
enum class EyeRoad { Pair, PairModelOnly, LeftRight };
Pts eyesFrom(MHandle mem, const std::vector<MUInt8>& blob, GVS_IMAGE image, Box box, const Pts& start, EyeRoad road) {
    gvs::Crop crop;
    if (!gvs::cropOf(image, box.x, box.y, box.w, &crop)) return start;
    Pts points = start;
    for (MPOINT& p : points)
        p = {MInt32(gvs::toCrop(p.x, crop.x0, crop.width)), MInt32(gvs::toCrop(p.y, crop.y0, crop.width))};
    const auto run = [&](GVS_HANDLE h, auto search, auto release, const GVS_SEARCHPARAM* settings = nullptr) {
        search(h, mem, &image, box.x, box.y, box.w, box.h, points.data(), settings, 0, 1);
        release(&h, mem);
    };
    if (road != EyeRoad::LeftRight) {
        GVS_HANDLE h = gvs_create_eye(mem);
        if (h == nullptr) return start;
        GVS_SEARCHPARAM settings = static_cast<gvs::EyeSearcher*>(h)->settings;
        if (road == EyeRoad::PairModelOnly)
            std::fill(std::begin(settings.eyePairPicks), std::end(settings.eyePairPicks), MUInt8{0});
        run(h, &gvs_search_eye, &gvs_release_eye, &settings);
    } else {
        run(gvs_create_lefteye(mem, blob.data()), &gvs_search_lefteye, &gvs_release_lefteye);
        run(gvs_create_righteye(mem, blob.data()), &gvs_search_righteye, &gvs_release_righteye);
    }
    Pts out = start;
    for (int k = 39; k < 63; ++k)
        out[k] = {gvs::fromCrop(points[k].x, crop.x0, crop.width), gvs::fromCrop(points[k].y, crop.y0, crop.width)};
    return out;
}

// Mean error of both eyes' 24 points, a share of the eye distance.
double eyesError(const Pts& got, const std::array<P2, 95>& labels) {
    double sum = 0;
    for (int k = 39; k < 63; ++k) sum += std::hypot(got[k].x - labels[k].x, got[k].y - labels[k].y);
    return sum / 24 / eyeDistance(labels);
}

void print(const std::string& face, double roll, const std::string& road, const std::string& path, const Errors& e,
           double start) {
    std::printf("%-28s %+4.0f  %-12s %-7s 95: mean %.3f max %.3f  24: mean %.3f max %.3f  mouth: mean %.3f",
                face.c_str(), roll, road.c_str(), path.c_str(), e.mean95, e.max95, e.mean24, e.max24, e.meanMouth);
    if (start >= 0) std::printf("  (start: mean %.3f)", start);
    std::printf("\n");
}

}  // namespace

using gvs_cli::argValue;
using gvs_cli::hasFlag;

int main(int argc, char** argv) {
    const std::string labelsPath = argValue(argc, argv, "--labels");
    const std::string photosDir = argValue(argc, argv, "--photos");
    const std::string only = argValue(argc, argv, "--only");
    const std::string pngDir = argValue(argc, argv, "--png-dir");
    const std::string configPath = argValue(argc, argv, "--config").empty() ? "resources/config.dat"
                                                                             : argValue(argc, argv, "--config");
    if (labelsPath.empty() || photosDir.empty()) {
        std::cerr << "usage: lumelle_gvs_quality --labels FILE --photos DIR [--only PHOTO] [--png-dir DIR] "
                     "[--config FILE]\n";
        return 2;
    }
    std::string error;
    const auto faces = lumelle::test::readPoints95(labelsPath, &error);
    if (faces.empty()) {
        std::cerr << "cannot read labels: " << error << "\n";
        return 1;
    }
    std::ifstream cfg(configPath, std::ios::binary);
    std::vector<MUInt8> blob((std::istreambuf_iterator<char>(cfg)), std::istreambuf_iterator<char>());
    if (blob.size() < kGvsModelFileMinBytes) {
        std::cerr << "model file " << configPath << " too short\n";
        return 1;
    }
    const auto boxes = readBoxes(photosDir + "/checkset.txt");
    const std::string boxesKind = argValue(argc, argv, "--boxes").empty() ? "checkset" : argValue(argc, argv, "--boxes");
    if (boxesKind != "checkset" && boxesKind != "detector" && boxesKind != "raw" && boxesKind != "template") {
        std::cerr << "--boxes takes checkset, detector, raw or template\n";
        return 2;
    }
    const std::string amfbModels = argValue(argc, argv, "--amfb-models");
    const int jitter = argValue(argc, argv, "--jitter").empty() ? 0 : std::stoi(argValue(argc, argv, "--jitter"));

    // The check set's box proportions, for faces without a box of their own.
    BoxProportions prop;
    int counted = 0;
    for (const LabelledFace& f : faces) {
        const auto it = boxes.find(f.file);
        if (it == boxes.end()) continue;
        std::array<P2, 95> l;
        for (int k = 0; k < 95; ++k) l[k] = {f.points[k].x, f.points[k].y};
        const double eye = eyeDistance(l);
        const P2 a = centre(l, 39), b = centre(l, 51);
        prop.side += it->second.w / eye;
        prop.dy += (it->second.y + it->second.h / 2.0 - (a.y + b.y) / 2) / eye;
        ++counted;
    }
    if (counted > 0) prop.side /= counted, prop.dy /= counted;

    std::vector<MUInt8> poolBlock(50 << 20);
    std::mt19937 rng(20261212);
    std::map<std::string, Photo> photos;
    for (const LabelledFace& f : faces) {
        if (!only.empty() && f.file != only) continue;
        if (photos.find(f.file) == photos.end() && !loadPhoto(photosDir + "/" + f.file, &photos[f.file], !hasFlag(argc, argv, "--gray"))) return 1;
        const Photo& photo = photos[f.file];
        std::array<P2, 95> labels;
        for (int k = 0; k < 95; ++k) labels[k] = {f.points[k].x, f.points[k].y};
        const auto boxIt = boxes.find(f.file);
        const Box box = boxIt != boxes.end() ? boxIt->second : boxFromLabels(labels, prop);
        const std::string stem = f.file.substr(f.file.rfind('/') + 1);
        AMFB_MODELS models = AMFB_DefaultModels();
        const std::vector<MUInt8> nose = readBytes(amfbModels + "/" + stem + ".nose");
        const std::vector<MUInt8> mouth = readBytes(amfbModels + "/" + stem + ".mouth");
        if (!nose.empty()) models.nose = {nose.data(), nose.size()};
        if (!mouth.empty()) models.mouth = {mouth.data(), mouth.size()};
        const std::string name = f.file + "#" + std::to_string(f.face);
        {
            // What GuessPnt's anchor offset (d, −d) / (d, d) costs, with perfect detector points
            // taken from the labels: the guess as it is against the guess with the anchors kept.
            const auto L = [&](int k) { return MPOINT{int(std::lround(labels[k].x)), int(std::lround(labels[k].y))}; };
            std::array<MPOINT, 16> D = {L(39), L(19), L(24), L(45), L(51), L(29), L(34), L(57),
                                        L(75), L(78), L(81), L(84), L(4),  L(14), L(9),  {}};
            D[15] = {(L(67).x + L(70).x) / 2, (L(67).y + L(70).y) / 2};
            const int d = (D[3].x - D[0].x) / 5;
            auto kept = D;
            for (int j = 0; j < 15; ++j) kept[j] = {D[j].x - d, j >= 8 && j <= 11 ? D[j].y - d : D[j].y + d};
            GVS_INITWORK a, b;
            GuessPnt(&a, box.x, box.y, box.w, box.h, D.data());
            GuessPnt(&b, box.x, box.y, box.w, box.h, kept.data());
            Pts pa, pb;
            std::copy(std::begin(a.points), std::end(a.points), pa.begin());
            std::copy(std::begin(b.points), std::end(b.points), pb.begin());
            const Errors ea = errorsOf(pa, labels), eb = errorsOf(pb, labels);
            std::printf("%-28s anchors from labels: guess 95 mean %.3f, 24 mean %.3f; anchors kept 95 mean %.3f, "
                        "24 mean %.3f\n",
                        name.c_str(), ea.mean95, ea.mean24, eb.mean95, eb.mean24);
        }
        for (double roll : {0.0, 10.0, -10.0}) {
            const P2 about{box.x + box.w / 2.0, box.y + box.h / 2.0};
            Photo turned = rolled(photo, roll, about);
            std::array<P2, 95> truth;
            for (int k = 0; k < 95; ++k) truth[k] = rollPoint(labels[k], roll, about);
            GVS_IMAGE image = turned.image();
            Box fbox = box;
            if (boxesKind == "template") fbox = templateBox(truth);
            if ((boxesKind == "detector" || boxesKind == "raw") && !detectorBox(turned, truth, &fbox, boxesKind == "raw"))
                std::printf("%-28s %+4.0f  no face from the face detector: the check set's box\n", name.c_str(), roll);

            // Moved labels: each point 0.06 of the eye distance in a seeded random direction.
            const double eye = eyeDistance(truth);
            std::uniform_real_distribution<double> angle(0.0, 2 * M_PI);
            Pts answer{};
            for (int k = 0; k < 95; ++k) {
                const double t = angle(rng);
                answer[k] = {int(std::lround(truth[k].x + 0.06 * eye * std::cos(t))),
                             int(std::lround(truth[k].y + 0.06 * eye * std::sin(t)))};
            }
            const Errors start = errorsOf(answer, truth);
            std::fill(poolBlock.begin(), poolBlock.end(), 0);
            MHandle mem = MMemMgrCreate(poolBlock.data(), poolBlock.size());
            Pts got{};
            const std::string path = chainFromAnswer(mem, blob, image, fbox, answer, &got);
            print(name, roll, "moved labels", path, errorsOf(got, truth), start.mean95);
            const auto png = [&](const std::string& road, const Pts& points, int first = 0, int count = 95) {
                if (pngDir.empty()) return;
                std::string file = name + "_" + std::to_string(int(roll)) + "_" + road + ".png";
                std::replace(file.begin(), file.end(), '/', '_');
                writePng(pngDir + "/" + file, turned, points, truth, first, count);
            };
            png("moved", got);
            {
                // Both eyes from the same moved labels: the two-eye searcher beside the two one-eye
                // searchers and beside its shape model alone. Also from the labels with both eyes'
                // points shifted together by 0.06 in one direction, which a shape model alone
                // cannot undo (own stream: the other roads' starts stay as they were).
                Pts shifted = answer;
                std::mt19937 shiftRng(unsigned(std::hash<std::string>{}(name)) + unsigned(roll + 100));
                const double t = std::uniform_real_distribution<double>(0.0, 2 * M_PI)(shiftRng);
                for (int k = 39; k < 63; ++k)
                    shifted[k] = {int(std::lround(truth[k].x + 0.06 * eye * std::cos(t))),
                                  int(std::lround(truth[k].y + 0.06 * eye * std::sin(t)))};
                for (const auto& [label, start] : {std::pair{"two eyes", &answer}, std::pair{"eyes shifted", &shifted}}) {
                    const Pts* from = start;  // a plain variable: lambdas may not capture a structured binding everywhere
                    const auto eyes = [&](EyeRoad road) {
                        std::fill(poolBlock.begin(), poolBlock.end(), 0);
                        return eyesFrom(MMemMgrCreate(poolBlock.data(), poolBlock.size()), blob, image, fbox, *from, road);
                    };
                    const Pts pair = eyes(EyeRoad::Pair);
                    std::printf("%-28s %+4.0f  %-12s eyes 39..62: start %.3f, two-eye searcher %.3f, left + right "
                                "eye searchers %.3f, two-eye shape model alone %.3f\n",
                                name.c_str(), roll, label, eyesError(*from, truth), eyesError(pair, truth),
                                eyesError(eyes(EyeRoad::LeftRight), truth), eyesError(eyes(EyeRoad::PairModelOnly), truth));
                    if (from == &answer) png("twoeye", pair, 39, 24);
                }
            }
            {
                // Detector road: cloud flag 0.
                std::fill(poolBlock.begin(), poolBlock.end(), 0);
                mem = MMemMgrCreate(poolBlock.data(), poolBlock.size());
                const auto floor = gvs_test::runChain(mem, blob.data(), image, {fbox.x, fbox.y, fbox.w, fbox.h}, 0);
                if (floor.code == 0) {
                    print(name, roll, "detector", "-", errorsOf(floor.points, truth), -1);
                    png("detector", floor.points);
                }
                if (!amfbModels.empty()) {
                    // The same road with the detector's nose and mouth cascades trained without
                    // this photo: the guess from its points (the chain only maps it into the
                    // crop's frame and back). With --jitter J also on the box moved by ±J pixels
                    // along each axis (nine runs), so that a figure does not hang on single pixels.
                    const int steps = jitter > 0 ? 3 : 1;
                    for (int shift = 0; shift < steps * steps; ++shift) {
                        const int jx = jitter * (shift % steps - (steps - 1) / 2);
                        const int jy = jitter * (shift / steps - (steps - 1) / 2);
                        std::fill(poolBlock.begin(), poolBlock.end(), 0);
                        mem = MMemMgrCreate(poolBlock.data(), poolBlock.size());
                        std::array<MPOINT, 16> held{};
                        GVS_INITWORK guess;
                        gvs::facialFeatures(mem, &image, fbox.x + jx, fbox.y + jy, fbox.w, fbox.h, held.data(), models);
                        GuessPnt(&guess, fbox.x + jx, fbox.y + jy, fbox.w, fbox.h, held.data());
                        Pts points;
                        std::copy(std::begin(guess.points), std::end(guess.points), points.begin());
                        print(name, roll, "detector-ho", "-", errorsOf(points, truth), -1);
                        if (jx == 0 && jy == 0) png("detector-ho", points);
                        if (jx != 0 || jy != 0 || !hasFlag(argc, argv, "--attribute")) continue;
                        // Which of the detector's points the guess loses most by: each group in
                        // turn replaced by the labels' own points (the 24 shown points' mean).
                        const auto T = [&](int k) { return MPOINT{int(std::lround(truth[k].x)), int(std::lround(truth[k].y))}; };
                        std::array<MPOINT, 16> ideal = {T(39), T(19), T(24), T(45), T(51), T(29), T(34), T(57),
                                                        T(75), T(78), T(81), T(84), T(4),  T(14), T(9),  {}};
                        ideal[15] = {(T(67).x + T(70).x) / 2, (T(67).y + T(70).y) / 2};
                        const struct {
                            const char* name;
                            std::vector<int> slots;
                        } groups[] = {{"eye corners", {0, 3, 4, 7}}, {"brows", {1, 2, 5, 6}}, {"mouth", {8, 9, 10, 11}},
                                      {"border", {12, 13, 14}},     {"nose", {15}},
                                      {"all", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}};
                        std::printf("%-28s %+4.0f  attribution: detector %.3f", name.c_str(), roll,
                                    errorsOf(points, truth).mean24);
                        for (const auto& g : groups) {
                            auto mixed = held;
                            for (int j : g.slots) mixed[std::size_t(j)] = ideal[std::size_t(j)];
                            GVS_INITWORK w;
                            GuessPnt(&w, fbox.x, fbox.y, fbox.w, fbox.h, mixed.data());
                            Pts q;
                            std::copy(std::begin(w.points), std::end(w.points), q.begin());
                            std::printf("; %s from labels %.3f", g.name, errorsOf(q, truth).mean24);
                        }
                        std::printf("\n");
                    }
                }
                // Seeded: an answer that carries only the box, so the detector's points seed the
                // searches; the start is what InitialPnt builds from them.
                const MInt32 rect[4] = {fbox.x, fbox.y, fbox.w, fbox.h};
                Pts onlyBox{}, seed{};
                Rect2Guess(rect, onlyBox.data(), map_x, map_y);
                std::array<MPOINT, 16> detected{};
                GetFacialFeatures(nullptr, &image, fbox.x, fbox.y, fbox.w, fbox.h, detected.data());
                GVS_INITWORK work;
                Pts copy = onlyBox;
                InitialPnt(&work, fbox.x, fbox.y, fbox.w, fbox.h, detected.data(), copy.data());
                std::copy(std::begin(work.points), std::end(work.points), seed.begin());
                std::fill(poolBlock.begin(), poolBlock.end(), 0);
                mem = MMemMgrCreate(poolBlock.data(), poolBlock.size());
                const auto seeded =
                    gvs_test::runChain(mem, blob.data(), image, {fbox.x, fbox.y, fbox.w, fbox.h}, 1, onlyBox.data());
                if (seeded.code == 0) {
                    print(name, roll, "seeded", "-", errorsOf(seeded.points, truth), errorsOf(seed, truth).mean95);
                    png("seeded", seeded.points);
                }
            }
        }
    }
    return 0;
}
