// Makes the shape searchers' compiled-in tables (src/shape/tables/gvs_model_tables.cpp) and the
// model file "config.dat".
//
//   lumelle_gvs_tables --out-tables src/shape/tables/gvs_model_tables.cpp
//                      --out-config resources/config.dat [--labels tests/data/faces/points95.txt
//                      [--photos tests/data/faces [--train-open-mouth] [--train-mouth-state]
//                                                 [--jpeg SHARE] [--seed N]]]
//                      [--mesh tests/data/faces/mesh468.txt]
//                      [--canonical-mesh tests/data/faces/canonical468.txt [--canonical-turns]]
//                      [--expressions jaw,smile,brows,lids [--expressions-on portraits]]
//                      [--blends tests/data/faces/canonical95.txt] [--hold-out PHOTO]
//                      [--provider resources/landmarks/face_landmark.lmk [--eye-distances D,D,...]]
//                      [--wide-turns] [--global-spread F] [--global-margin M]
//
// Shape models: every labelled face and its mirror image (without --labels: the face template
// alone), each searcher's points aligned with the library's own ShapeAffine (generalised
// Procrustes), then principal components. Means are placed in the 200×200 model frame: the global
// mean inside 47.5..151.5; eyes and mouths with their corners on x = 47.5 and x = 151.5, centred
// on y = 100. Modes beyond what the faces carry are zero (no variation, zero limits).
// More shapes, each with its mirror image, all seen from the front through the labels' vertex
// blends (--blends, canonical95.txt):
//   --mesh             each portrait's own 3D face mesh turned by yaw −20, −10, 0, 10, 20 and pitch
//                      −10, 0, 10 degrees (14 turns: the unturned view is the labels themselves);
//   --wide-turns       with --mesh, each portrait's mesh also turned by yaw ±30 and ±40 at pitch 0,
//                      yaw ±30 at pitch ±15, pitch ±20, and yaw ±20 at pitch 20 (12 more turns);
//   --canonical-turns  the canonical face mesh (--canonical-mesh) in the same turns and unturned;
//   --expressions      expressions made on the canonical mesh, each at strengths 1/3, 2/3 and 1:
//                      jaw open, smile, brows raised, lids closing (how each moves which vertices:
//                      mesh_shapes.h); with --expressions-on portraits made on each portrait's own
//                      mesh (--mesh) instead.
//
// --global-spread F writes the whole-face model's eigenvalues F times the faces' variance (its
// limits, 1.2·√λ, then reach √F times as far); --global-margin M lowers the whole-face lists' bins
// so that a window must score above M to move its point.
//
// The point provider as labeller (--provider, with --labels and --photos): each labelled face takes
// the face-mesh provider's points instead of its labels (the labels' eye centres only seed the
// provider's first crop), for the shape models and the classifiers alike; --eye-distances adds a
// copy of each photo shrunk so that the eyes lie that many pixels apart, JPEG re-encoded, labelled
// by the provider on the copy (provider_faces.h).
//
// Classifiers: Haar descriptors of types 1..4 inside each window from a fixed generator, value
// ranges from the feature's area. The bins of "config.dat" (and the two-eye searcher's compiled-in
// bins) are zero until a trainer fills them (--photos: gvs_train.h, with --jpeg SHARE that share of
// the perturbed patches JPEG re-encoded; --train-mouth-state also the mouth-state cascade, which
// otherwise rejects every window); untrained, every weak classifier scores 0.
#include "shape/gvs.h"
#include "shape/gvs_searchers.h"
#include "shape/shape2d.h"
#include "shape/shape_model.h"
#include "shape/tables/gvs_tables.h"

#include "support/points95.h"
#include "gvs_cli.h"
#include "gvs_train.h"
#include "mesh_shapes.h"
#include "provider_faces.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Shape = std::vector<ShapePoint>;

Shape mirrored(const Shape& s, const std::array<int, 95>& partner) {
    Shape out(s.size());
    for (size_t k = 0; k < s.size(); ++k) out[partner[k]] = {-s[k].x, s[k].y};
    return out;
}

// A searcher's points as indices of the 95, in its own order.
std::vector<int> range(int first, int count) {
    std::vector<int> v(count);
    std::iota(v.begin(), v.end(), first);
    return v;
}

std::vector<int> openOrder() { return {std::begin(gvs::kOpenOrder), std::end(gvs::kOpenOrder)}; }

enum class Placement { Box, Corners };

struct ModelLayout {
    std::string name;
    std::vector<int> points;  // indices into the 95 (open-order blends are built from open indices)
    int modes;
    Placement placement;
    int cornerA = 0, cornerB = 6;  // indices in `points` for Corners
    int midA = -1, midB = -1;      // indices whose y mean is put on y = 100 (else the corners')
};

struct Model {
    Shape mean;
    std::vector<float> values;   // modes
    std::vector<float> vectors;  // 2n rows of modes
};

// Similarity that puts the shape into its frame.
Shape place(const Shape& s, const ModelLayout& layout) {
    Shape out = s;
    if (layout.placement == Placement::Box) {
        float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
        for (auto p : s) minX = std::min(minX, p.x), maxX = std::max(maxX, p.x), minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
        const float scale = 104.0f / std::max(maxX - minX, maxY - minY);
        const float cx = (minX + maxX) / 2, cy = (minY + maxY) / 2;
        for (auto& p : out) p = {99.5f + (p.x - cx) * scale, 99.5f + (p.y - cy) * scale};
        return out;
    }
    const ShapePoint a = s[layout.cornerA], b = s[layout.cornerB];
    const float dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    // Rotate and scale so that a → (0, 0) and b → (104, 0).
    const float c = 104.0f * dx / len2, sn = 104.0f * dy / len2;
    for (size_t k = 0; k < s.size(); ++k) {
        const float u = s[k].x - a.x, v = s[k].y - a.y;
        out[k] = {c * u + sn * v, -sn * u + c * v};
    }
    float yMid = 0;
    if (layout.midA >= 0) yMid = (out[layout.midA].y + out[layout.midB].y) / 2;
    for (auto& p : out) p = {p.x + 47.5f, p.y - yMid + 100.0f};
    return out;
}

Shape2D* toShape2D(const Shape& s) {
    Shape2D* out = makeShape2D(nullptr, static_cast<MInt32>(s.size()));
    std::copy(s.begin(), s.end(), out->points);
    return out;
}

// Symmetric eigen decomposition by cyclic Jacobi rotations; eigenvalues descending.
void eigenSymmetric(std::vector<double> a, int n, std::vector<double>& values, std::vector<double>& vectors) {
    vectors.assign(static_cast<size_t>(n) * n, 0.0);
    for (int i = 0; i < n; ++i) vectors[i * n + i] = 1.0;
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0;
        for (int p = 0; p < n; ++p)
            for (int q = p + 1; q < n; ++q) off += a[p * n + q] * a[p * n + q];
        if (off < 1e-18) break;
        for (int p = 0; p < n; ++p)
            for (int q = p + 1; q < n; ++q) {
                const double apq = a[p * n + q];
                if (std::fabs(apq) < 1e-30) continue;
                const double theta = (a[q * n + q] - a[p * n + p]) / (2 * apq);
                const double t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), s = t * c;
                for (int k = 0; k < n; ++k) {
                    const double akp = a[k * n + p], akq = a[k * n + q];
                    a[k * n + p] = c * akp - s * akq;
                    a[k * n + q] = s * akp + c * akq;
                }
                for (int k = 0; k < n; ++k) {
                    const double apk = a[p * n + k], aqk = a[q * n + k];
                    a[p * n + k] = c * apk - s * aqk;
                    a[q * n + k] = s * apk + c * aqk;
                }
                for (int k = 0; k < n; ++k) {
                    const double vkp = vectors[k * n + p], vkq = vectors[k * n + q];
                    vectors[k * n + p] = c * vkp - s * vkq;
                    vectors[k * n + q] = s * vkp + c * vkq;
                }
            }
    }
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int i, int j) { return a[i * n + i] > a[j * n + j]; });
    values.resize(n);
    std::vector<double> sorted(static_cast<size_t>(n) * n);
    for (int j = 0; j < n; ++j) {
        values[j] = std::max(0.0, a[order[j] * n + order[j]]);
        for (int k = 0; k < n; ++k) sorted[k * n + j] = vectors[k * n + order[j]];
    }
    vectors = sorted;
}

// `spread` scales the eigenvalues: the searchers clamp each mode at a multiple of √λ, so a spread
// of F lets a shape reach √F times as far along each mode as the faces it was made from.
Model buildModel(const std::vector<Shape>& faces, const ModelLayout& layout, double spread = 1.0) {
    const int n = static_cast<int>(layout.points.size());
    std::vector<Shape> samples;
    for (const Shape& f : faces) {
        Shape s(n);
        for (int i = 0; i < n; ++i) s[i] = f[layout.points[i]];
        samples.push_back(s);
    }
    // Generalised Procrustes in the model frame, with the library's own similarity fit.
    Shape mean = place(samples[0], layout);
    std::vector<Shape> aligned(samples.size(), Shape(n));
    for (int pass = 0; pass < 20; ++pass) {
        Shape2D* ref = toShape2D(mean);
        for (size_t i = 0; i < samples.size(); ++i) {
            Shape2D* s = toShape2D(samples[i]);
            Shape2D* out = makeShape2D(nullptr, n);
            MFloat params[4];
            ShapeAffine(s, ref, nullptr, nullptr, out, params);
            std::copy(out->points, out->points + n, aligned[i].begin());
            freeShape2D(nullptr, &s);
            freeShape2D(nullptr, &out);
        }
        freeShape2D(nullptr, &ref);
        Shape next(n, ShapePoint{0, 0});
        for (const Shape& a : aligned)
            for (int k = 0; k < n; ++k) next[k].x += a[k].x / aligned.size(), next[k].y += a[k].y / aligned.size();
        mean = place(next, layout);
    }
    if (std::getenv("GVS_TABLES_DEBUG") != nullptr)
        for (size_t i = 0; i < aligned.size(); ++i) {
            double worst = 0;
            int at = 0;
            for (int k = 0; k < n; ++k) {
                const double dd = std::hypot(aligned[i][k].x - mean[k].x, aligned[i][k].y - mean[k].y);
                if (dd > worst) worst = dd, at = k;
            }
            std::cerr << layout.name << " sample " << i << " worst " << worst << " at " << at << "\n";
        }
    const int d = 2 * n;
    std::vector<double> cov(static_cast<size_t>(d) * d, 0.0);
    for (const Shape& a : aligned) {
        std::vector<double> v(d);
        for (int k = 0; k < n; ++k) v[k] = a[k].x - mean[k].x, v[n + k] = a[k].y - mean[k].y;
        for (int i = 0; i < d; ++i)
            for (int j = 0; j < d; ++j) cov[i * d + j] += v[i] * v[j] / aligned.size();
    }
    std::vector<double> values, vectors;
    eigenSymmetric(cov, d, values, vectors);
    Model m;
    m.mean = mean;
    m.values.assign(layout.modes, 0.0f);
    m.vectors.assign(static_cast<size_t>(d) * layout.modes, 0.0f);
    for (int j = 0; j < layout.modes && j < d; ++j) {
        if (values[j] < 1e-6) continue;  // no variation left: a zero mode
        m.values[j] = static_cast<float>(values[j] * spread);
        for (int r = 0; r < d; ++r) m.vectors[r * layout.modes + j] = static_cast<float>(vectors[r * d + j]);
    }
    return m;
}

// Haar descriptors inside a window, types 1..4 in turn, from a fixed generator.
void makeFeatures(std::mt19937& rng, int count, int ww, int wh, std::vector<unsigned char>& desc, std::vector<float>& ranges) {
    for (int j = 0; j < count; ++j) {
        const int type = 1 + j % 4;
        const int stepX = type == 3 ? 3 : (type == 2 ? 1 : 2), stepY = (type == 2 || type == 4) ? 2 : 1;
        const int w = stepX * (1 + static_cast<int>(rng() % (ww / stepX)));
        const int h = stepY * (1 + static_cast<int>(rng() % (wh / stepY)));
        const int x = static_cast<int>(rng() % (ww - w + 1)), y = static_cast<int>(rng() % (wh - h + 1));
        desc.insert(desc.end(), {static_cast<unsigned char>(type), static_cast<unsigned char>(x),
                                 static_cast<unsigned char>(y), static_cast<unsigned char>(w),
                                 static_cast<unsigned char>(h)});
        const float half = 0.5f * static_cast<float>(w * h);
        ranges.insert(ranges.end(), {-half, half});
    }
}

template <typename T>
void writeArray(std::ostream& out, const char* type, const std::string& name, const std::vector<T>& v) {
    out << "const " << type << " " << name << "[" << v.size() << "] = {";
    if (std::all_of(v.begin(), v.end(), [](T x) { return x == T{}; })) {
        out << "};\n\n";
        return;
    }
    for (size_t i = 0; i < v.size(); ++i) {
        if (i % 10 == 0) out << "\n   ";
        if constexpr (std::is_floating_point_v<T>) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v[i]));
            const std::string text = buf;
            out << " " << text << (text.find_first_of(".e") == std::string::npos ? ".0f," : "f,");
        } else {
            out << " " << static_cast<int>(v[i]) << ",";
        }
    }
    out << "\n};\n\n";
}

void writeModels(std::ostream& out, const std::string& suffix, const std::vector<Model>& models) {
    std::vector<float> mean, values, vectors;
    for (const Model& m : models) {
        for (auto p : m.mean) mean.push_back(p.x), mean.push_back(p.y);
        values.insert(values.end(), m.values.begin(), m.values.end());
        vectors.insert(vectors.end(), m.vectors.begin(), m.vectors.end());
    }
    writeArray(out, "MFloat", "gMeanShapeXY" + suffix, mean);
    writeArray(out, "MFloat", "gEignValues" + suffix, values);
    writeArray(out, "MFloat", "gEignVectors" + suffix, vectors);
}

// Features of a family: the trained lists' first (block n at n·50 weak), random ones after them.
// The trained bins go to the model file from `offset` on, 3200 bytes a list.
void writeWeaks(std::ostream& out, std::mt19937& rng, const std::string& suffix, int weaks, int ww, int wh,
                const std::vector<gvs_train::TrainedList>& trained = {}, std::vector<char>* config = nullptr,
                std::size_t offset = 0) {
    std::vector<unsigned char> desc;
    std::vector<float> ranges;
    makeFeatures(rng, weaks, ww, wh, desc, ranges);
    for (std::size_t n = 0; n < trained.size(); ++n) {
        std::copy(trained[n].descriptors.begin(), trained[n].descriptors.end(), desc.begin() + n * 250);
        std::copy(trained[n].ranges.begin(), trained[n].ranges.end(), ranges.begin() + n * 100);
        for (std::size_t b = 0; b < trained[n].bins.size(); ++b) {
            const auto v = static_cast<std::uint16_t>(trained[n].bins[b]);
            (*config)[offset + n * 3200 + 2 * b] = static_cast<char>(v & 0xFF);
            (*config)[offset + n * 3200 + 2 * b + 1] = static_cast<char>(v >> 8);
        }
    }
    writeArray(out, "MUInt8", "gvs_pyr_hfeatures" + suffix, desc);
    writeArray(out, "MFloat", "gvs_lut_range" + suffix, ranges);
}

// The check-set box of a photo ("FILE CX CY SIZE"), as the face detector frames the face.
bool faceBox(const std::string& listPath, const std::string& file, gvs_train::TrainingFace* face) {
    std::ifstream in(listPath);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        int cx = 0, cy = 0, size = 0;
        if (!(fields >> name >> cx >> cy >> size) || name != file) continue;
        face->boxX = cx - size / 2, face->boxY = cy - size / 2, face->boxW = size, face->boxH = size;
        return true;
    }
    return false;
}

// The yaw and pitch turns (degrees) each mesh is seen in; the portraits' own meshes leave out the
// last, the unturned view, which their labels already give.
constexpr std::array<std::array<double, 2>, 15> kMeshTurns = {{{-20, -10}, {-20, 0}, {-20, 10}, {-10, -10}, {-10, 0},
                                                               {-10, 10}, {10, -10}, {10, 0}, {10, 10}, {20, -10},
                                                               {20, 0}, {20, 10}, {0, -10}, {0, 10}, {0, 0}}};
// Wider turns (--wide-turns): yaw up to ±40 and pitch up to ±20 degrees, as faces in group photos
// look aside, up and down.
constexpr std::array<std::array<double, 2>, 12> kWideTurns = {{{-40, 0}, {-30, 0}, {30, 0}, {40, 0}, {-30, -15}, {-30, 15},
                                                              {30, -15}, {30, 15}, {0, -20}, {0, 20}, {-20, 20}, {20, 20}}};

// Each labelled portrait's own face mesh (but the held-out one and the unseen faces), turned and
// seen from the front through the labels' blends.
std::vector<Shape> turnedPortraitMeshes(const std::vector<gvs_mesh::MeshFace>& meshes, const gvs_mesh::Blends& blends,
                                        const std::string& holdOut, bool wide) {
    std::vector<Shape> out;
    for (const auto& m : meshes) {
        if (m.file.rfind("unseen/", 0) == 0 || m.file == holdOut) continue;
        for (std::size_t t = 0; t + 1 < kMeshTurns.size(); ++t)
            out.push_back(gvs_mesh::project(gvs_mesh::turned(m.vertices, kMeshTurns[t][0], kMeshTurns[t][1]), blends));
        if (wide)
            for (const auto& turn : kWideTurns)
                out.push_back(gvs_mesh::project(gvs_mesh::turned(m.vertices, turn[0], turn[1]), blends));
    }
    return out;
}

}  // namespace

using gvs_cli::argValue;
using gvs_cli::hasFlag;

int main(int argc, char** argv) {
    const std::string tablesPath = argValue(argc, argv, "--out-tables");
    const std::string configPath = argValue(argc, argv, "--out-config");
    const std::string labelsPath = argValue(argc, argv, "--labels");
    const std::string holdOut = argValue(argc, argv, "--hold-out");
    const std::string photosDir = argValue(argc, argv, "--photos");  // with --labels: train the classifiers
    if (tablesPath.empty() || configPath.empty()) {
        std::cerr << "usage: lumelle_gvs_tables --out-tables FILE --out-config FILE [--labels FILE [--photos DIR "
                     "[--train-open-mouth] [--train-mouth-state] [--jpeg SHARE] [--seed N]]] [--mesh FILE] [--canonical-mesh FILE "
                     "[--canonical-turns]] [--expressions jaw,smile,brows,lids [--expressions-on portraits]] [--blends FILE] "
                     "[--hold-out PHOTO] [--provider MODEL [--eye-distances D,D,...]] [--wide-turns] [--global-spread F] [--global-margin M]\n";
        return 2;
    }
    // Training options, checked before anything is read or written.
    gvs_train::TrainOptions options;
    {
        const std::string seed = argValue(argc, argv, "--seed"), jpeg = argValue(argc, argv, "--jpeg");
        char* end = nullptr;
        // Another seed draws other perturbations and features: how far figures move by chance.
        if (!seed.empty()) {
            const unsigned long n = std::strtoul(seed.c_str(), &end, 10);
            if (*end != '\0' || seed[0] == '-' || n > 0xFFFFFFFFul) {
                std::cerr << "--seed takes a whole number from 0 to 4294967295\n";
                return 2;
            }
            options.seed = unsigned(n);
        }
        if (!jpeg.empty()) {
            options.jpegShare = std::strtof(jpeg.c_str(), &end);
            if (*end != '\0' || !(options.jpegShare >= 0.0f && options.jpegShare <= 1.0f)) {
                std::cerr << "--jpeg takes a share from 0 to 1\n";
                return 2;
            }
        }
        options.openMouth = hasFlag(argc, argv, "--train-open-mouth");
        options.mouthState = hasFlag(argc, argv, "--train-mouth-state");
    }

    // Shrunk copies of the photos made for training live here until the tables are written.
    struct Scratch {
        std::filesystem::path dir;
        ~Scratch() {
            if (!dir.empty()) std::filesystem::remove_all(dir);
        }
    } scratchHolder;
    std::filesystem::path& scratchDir = scratchHolder.dir;

    // Faces: the labelled portraits (less the held-out one), or the template of a square box.
    std::vector<Shape> faces;
    std::vector<gvs_train::TrainingFace> training;
    if (!labelsPath.empty()) {
        std::string error;
        const auto labelled = lumelle::test::readPoints95(labelsPath, &error);
        if (labelled.empty()) {
            std::cerr << "cannot read labels: " << error << "\n";
            return 1;
        }
        for (const auto& f : labelled) {
            // The unseen faces measure the tables; they never make them.
            if (f.file.rfind("unseen/", 0) == 0 || (!holdOut.empty() && f.file == holdOut)) continue;
            Shape s(95);
            for (int k = 0; k < 95; ++k) s[k] = {static_cast<float>(f.points[k].x), static_cast<float>(f.points[k].y)};
            faces.push_back(s);
            if (!photosDir.empty()) {
                gvs_train::TrainingFace t;
                t.photo = photosDir + "/" + f.file;
                if (!faceBox(photosDir + "/checkset.txt", f.file, &t)) {
                    std::cerr << "no face box for " << f.file << " in " << photosDir << "/checkset.txt\n";
                    return 1;
                }
                for (int k = 0; k < 95; ++k) t.labels[k] = {float(f.points[k].x), float(f.points[k].y)};
                training.push_back(t);
            }
        }
    } else {
        Shape s(95);
        for (int k = 0; k < 95; ++k) s[k] = {1000.0f * map_x[k], 1000.0f * map_y[k]};
        faces.push_back(s);
    }
    // The point provider as labeller (--provider MODEL): every training face takes the provider's
    // points in place of its labels, and shrunk copies of the photos (--eye-distances) join them.
    const std::string providerModel = argValue(argc, argv, "--provider");
    const std::string eyeDistances = argValue(argc, argv, "--eye-distances");
    if (!providerModel.empty()) {
        if (training.empty()) {
            std::cerr << "--provider needs --labels and --photos\n";
            return 2;
        }
        gvs_provider::Options provider;
        provider.model = providerModel;
        std::istringstream list(eyeDistances);
        std::string item;
        while (std::getline(list, item, ',')) {
            char* end = nullptr;
            const double d = std::strtod(item.c_str(), &end);
            if (*end != '\0' || !(d >= 4 && d <= 1000)) {
                std::cerr << "--eye-distances takes pixel distances from 4 to 1000, separated by commas\n";
                return 2;
            }
            provider.eyeDistances.push_back(d);
        }
        const auto scratch = std::filesystem::temp_directory_path() / ("lumelle-gvs-tables-" + std::to_string(::getpid()));
        std::filesystem::create_directories(scratch);
        provider.scratch = scratch.string();
        std::vector<gvs_train::TrainingFace> relabelled;
        std::string error;
        const bool ok = gvs_provider::providerFaces(training, provider, &relabelled, &error);
        if (!ok) {
            std::filesystem::remove_all(scratch);
            std::cerr << error << "\n";
            return 1;
        }
        scratchDir = scratch;
        faces.erase(faces.begin(), faces.begin() + std::ptrdiff_t(training.size()));
        std::vector<Shape> relabelledShapes;
        for (const auto& t : relabelled) {
            Shape s(95);
            for (int k = 0; k < 95; ++k) s[k] = {t.labels[k].x, t.labels[k].y};
            relabelledShapes.push_back(s);
        }
        faces.insert(faces.begin(), relabelledShapes.begin(), relabelledShapes.end());
        training = std::move(relabelled);
    } else if (!eyeDistances.empty()) {
        std::cerr << "--eye-distances needs --provider\n";
        return 2;
    }
    // Turns of each portrait's own mesh (--mesh FILE --blends FILE), turns of the canonical mesh
    // (--canonical-mesh FILE --canonical-turns) and expressions made on it (--expressions
    // jaw,smile,brows,lids) widen the shape models.
    const std::string meshPath = argValue(argc, argv, "--mesh");
    const std::string blendPath = argValue(argc, argv, "--blends");
    const std::string canonicalPath = argValue(argc, argv, "--canonical-mesh");
    const std::string expressionList = argValue(argc, argv, "--expressions");
    gvs_mesh::Blends blends;
    std::string error;
    if ((!meshPath.empty() || !canonicalPath.empty()) && !gvs_mesh::readBlends(blendPath, &blends, &error)) {
        std::cerr << "cannot read the blends (--blends): " << error << "\n";
        return 1;
    }
    // The meshes expressions are made on: the canonical one, or with --expressions-on portraits
    // each portrait's own (but the held-out one).
    const bool onPortraits = argValue(argc, argv, "--expressions-on") == "portraits";
    std::vector<gvs_mesh::Mesh> expressionMeshes;
    if (!meshPath.empty()) {
        std::vector<gvs_mesh::MeshFace> meshes;
        if (!gvs_mesh::readMeshes(meshPath, &meshes, &error)) {
            std::cerr << "cannot read the meshes: " << error << "\n";
            return 1;
        }
        const auto turned = turnedPortraitMeshes(meshes, blends, holdOut, hasFlag(argc, argv, "--wide-turns"));
        faces.insert(faces.end(), turned.begin(), turned.end());
        if (onPortraits)
            for (const auto& m : meshes)
                if (m.file.rfind("unseen/", 0) != 0 && m.file != holdOut) expressionMeshes.push_back(m.vertices);
    }
    const bool canonicalTurns = hasFlag(argc, argv, "--canonical-turns");
    if ((canonicalTurns || (!expressionList.empty() && !onPortraits)) && canonicalPath.empty()) {
        std::cerr << "--expressions and --canonical-turns need --canonical-mesh\n";
        return 2;
    }
    if (onPortraits && meshPath.empty()) {
        std::cerr << "--expressions-on portraits needs --mesh\n";
        return 2;
    }
    if (!canonicalPath.empty()) {
        std::vector<gvs_mesh::MeshFace> canonical;
        if (!gvs_mesh::readMeshes(canonicalPath, &canonical, &error) || canonical.size() != 1) {
            std::cerr << "cannot read the canonical mesh: " << (error.empty() ? "expected one mesh" : error) << "\n";
            return 1;
        }
        const gvs_mesh::Mesh& mesh = canonical[0].vertices;
        if (canonicalTurns)
            for (const auto& turn : kMeshTurns) faces.push_back(gvs_mesh::project(gvs_mesh::turned(mesh, turn[0], turn[1]), blends));
        if (!onPortraits) expressionMeshes.push_back(mesh);
    }
    std::istringstream names(expressionList);
    std::string name;
    while (std::getline(names, name, ',')) {
        gvs_mesh::Expression expression;
        if (!gvs_mesh::expressionNamed(name, &expression)) {
            std::cerr << "unknown expression \"" << name << "\" (jaw, smile, brows, lids)\n";
            return 2;
        }
        for (const gvs_mesh::Mesh& mesh : expressionMeshes)
            for (double strength : {1.0 / 3, 2.0 / 3, 1.0})
                faces.push_back(gvs_mesh::project(gvs_mesh::expressed(mesh, blends, expression, strength), blends));
    }
    const auto partner = gvs_train::mirrorPartners();
    const size_t own = faces.size();
    for (size_t i = 0; i < own; ++i) faces.push_back(mirrored(faces[i], partner));

    const std::vector<int> open = openOrder();
    const auto sub = [&](std::initializer_list<int> idx) {
        std::vector<int> v;
        for (int i : idx) v.push_back(open[i]);
        return v;
    };
    // Mouth models 2 and 3 are built from lip points; the search blends inner and outer points
    // before constraining, so the model takes the same blend of the labels.
    std::vector<Shape> blended = faces;
    for (Shape& f : blended) {
        const auto mix = [&](int outer, int inner) {
            return ShapePoint{0.3f * f[open[outer]].x + 0.7f * f[open[inner]].x,
                              0.3f * f[open[outer]].y + 0.7f * f[open[inner]].y};
        };
        const ShapePoint b12 = mix(18, 12), b13 = mix(17, 13), b14 = mix(16, 14);
        f[open[12]] = b12, f[open[13]] = b13, f[open[14]] = b14;
    }

    // --global-spread F: the whole-face model's eigenvalues F times the faces' variance.
    double globalSpread = 1.0;
    if (const std::string text = argValue(argc, argv, "--global-spread"); !text.empty()) {
        char* end = nullptr;
        globalSpread = std::strtod(text.c_str(), &end);
        if (*end != '\0' || !(globalSpread >= 1 && globalSpread <= 100)) {
            std::cerr << "--global-spread takes a factor from 1 to 100\n";
            return 2;
        }
    }
    std::ofstream out(tablesPath);
    out << "// Generated by tools/shape/gvs_tables_main.cpp:\n//   lumelle_gvs_tables --out-tables "
           "src/shape/tables/gvs_model_tables.cpp --out-config resources/config.dat";
    if (!labelsPath.empty()) out << " --labels " << labelsPath;
    if (!photosDir.empty()) out << " --photos " << photosDir;
    if (hasFlag(argc, argv, "--train-open-mouth")) out << " --train-open-mouth";
    if (hasFlag(argc, argv, "--train-mouth-state")) out << " --train-mouth-state";
    for (const char* option : {"--jpeg", "--seed"})
        if (!argValue(argc, argv, option).empty()) out << " " << option << " " << argValue(argc, argv, option);
    if (!meshPath.empty()) out << " --mesh " << meshPath;
    if (!canonicalPath.empty()) out << " --canonical-mesh " << canonicalPath;
    if (canonicalTurns) out << " --canonical-turns";
    if (hasFlag(argc, argv, "--wide-turns")) out << " --wide-turns";
    if (!expressionList.empty()) out << " --expressions " << expressionList;
    if (onPortraits) out << " --expressions-on portraits";
    if (!meshPath.empty() || !canonicalPath.empty()) out << " --blends " << blendPath;
    if (!providerModel.empty()) out << " --provider " << providerModel;
    if (!eyeDistances.empty()) out << " --eye-distances " << eyeDistances;
    for (const char* option : {"--global-spread", "--global-margin"})
        if (!argValue(argc, argv, option).empty()) out << " " << option << " " << argValue(argc, argv, option);
    if (!holdOut.empty()) out << " --hold-out " << holdOut;
    out << "\n// from " << own << (labelsPath.empty() ? " face shapes" : " labelled and turned face shapes")
        << " and their mirrors.\n"
        << "#include \"shape/tables/gvs_tables.h\"\n\n";

    const Model global = buildModel(faces, {"global", range(0, 95), kGvsGlobalModes, Placement::Box}, globalSpread);
    const Model leftEye = buildModel(faces, {"left eye", range(39, 12), kGvsEyeModes, Placement::Corners, 0, 6});
    const Model rightEye = buildModel(faces, {"right eye", range(51, 12), kGvsEyeModes, Placement::Corners, 0, 6});
    const Model openMouth = buildModel(faces, {"open mouth", open, 20, Placement::Corners, 0, 6, 3, 17});
    const Model closedMouth = buildModel(faces, {"closed mouth", range(75, 20), 17, Placement::Corners, 0, 6, 3, 9});
    writeModels(out, "", {global});
    writeModels(out, "_LeftEye", {leftEye});
    writeModels(out, "_RightEye", {rightEye});
    const Model twoEyes = buildModel(faces, {"eyes", range(39, 24), 27, Placement::Corners, 0, 18});
    writeModels(out, "_Eye",
                {twoEyes,
                 buildModel(faces, {"left eye", range(39, 12), 16, Placement::Corners, 0, 6}),
                 buildModel(faces, {"right eye", range(51, 12), 16, Placement::Corners, 0, 6})});
    writeModels(out, "_Mouth",
                {openMouth,
                 buildModel(faces, {"upper lip", sub({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), 12, Placement::Corners, 0, 6}),
                 buildModel(blended, {"lower lip, anchored", sub({11, 12, 13, 14, 7, 6, 15, 16, 17, 18, 19, 0}), 13,
                                      Placement::Corners, 11, 5}),
                 buildModel(blended, {"lower lip", sub({12, 13, 14, 15, 16, 17, 18, 19}), 9, Placement::Corners, 3, 7}),
                 closedMouth});

    // Classifiers: trained where there are photos, else features without bins.
    gvs_train::TrainedSearchers trained;
    if (!training.empty()) {
        const auto points = [](const Model& m) {
            std::vector<gvs_train::Point> v;
            for (auto p : m.mean) v.push_back({p.x, p.y});
            return v;
        };
        const gvs_train::SearcherMeans means{points(global), points(leftEye), points(rightEye), points(closedMouth),
                                             points(openMouth), points(twoEyes)};
        if (!gvs_train::trainSearchers(training, means, options, &trained)) return 1;
    }
    // --global-margin M: the whole-face lists' bins lowered by M/50 each (8192 = 1.0), so that a
    // window must score above M, not above 0, to move its point; below that the point keeps the
    // initial place the provider gave it.
    const std::string marginText = argValue(argc, argv, "--global-margin");
    if (!marginText.empty()) {
        char* end = nullptr;
        const double margin = std::strtod(marginText.c_str(), &end);
        if (*end != '\0' || !(margin >= 0 && margin <= 100)) {
            std::cerr << "--global-margin takes a score from 0 to 100\n";
            return 2;
        }
        const long step = std::lround(margin * 8192 / kGvsWeaksPerPoint);
        for (auto& list : trained.global)
            for (auto& bin : list.bins) bin = MInt16(std::clamp<long>(long(bin) - step, -32767, 32767));
    }
    std::vector<char> config(kGvsModelFileMinBytes, 0);
    std::mt19937 rng(20261212);
    writeWeaks(out, rng, "", kGvsGlobalTableRoom * kGvsWeaksPerPoint, 8, 8, trained.global, &config,
               kGvsSectionGlobal.offset);
    writeWeaks(out, rng, "_LeftEye", kGvsEyePairs * kGvsWeaksPerPoint, 10, 10, trained.leftEye, &config,
               kGvsSectionLeftEye.offset);
    writeWeaks(out, rng, "_RightEye", kGvsEyePairs * kGvsWeaksPerPoint, 10, 10, trained.rightEye, &config,
               kGvsSectionRightEye.offset);
    // The two-eye searcher's bins are compiled in, 3200 bytes a picked pair as in the model file.
    std::vector<char> twoEyeBins(kGvsTwoEyePairs * 3200, 0);
    writeWeaks(out, rng, "_Eye", kGvsTwoEyePairs * kGvsWeaksPerPoint, 10, 10, trained.twoEyes, &twoEyeBins, 0);
    writeArray(out, "MUInt8", "gvs_wbins_Eye", std::vector<unsigned char>(twoEyeBins.begin(), twoEyeBins.end()));
    const char* families[3] = {"_OpenMouth", "_OpenMouth_Left", "_OpenMouth_Right"};
    const GvsModelSection familySections[3] = {kGvsSectionOpenMouth, kGvsSectionOpenMouthLeft,
                                               kGvsSectionOpenMouthRight};
    for (int f = 0; f < 3; ++f) {
        std::vector<gvs_train::TrainedList> lists;
        std::vector<float> thresholds(kGvsOpenCascades * 3, -1.0f);
        for (std::size_t n = 0; n < trained.openMouth[f].size(); ++n) {
            lists.push_back(trained.openMouth[f][n].weaks);
            std::copy(trained.openMouth[f][n].thresholds.begin(), trained.openMouth[f][n].thresholds.end(),
                      thresholds.begin() + 3 * n);
        }
        if (f == 0) thresholds[0] = -3.410039f, thresholds[1] = -2.358032f, thresholds[2] = -2.147717f;
        writeWeaks(out, rng, families[f], kGvsOpenCascades * 50, 16, 16, lists, &config, familySections[f].offset);
        writeArray(out, "MFloat", std::string("gvs_cascade_thresh") + families[f], thresholds);
    }
    std::vector<gvs_train::TrainedList> state;
    if (!trained.mouthState.weaks.bins.empty()) state.push_back(trained.mouthState.weaks);
    writeWeaks(out, rng, "_Mouth_State", kGvsStateWeaks, 24, 16, state, &config, kGvsSectionMouthState.offset);
    writeArray(out, "MFloat", "gvs_cascade_thresh_Mouth_State",
               std::vector<float>(std::begin(gvs_train::kMouthStateThresholds), std::end(gvs_train::kMouthStateThresholds)));
    writeWeaks(out, rng, "_CloseMouth", 20 * 50, 12, 12, trained.closedMouth, &config, kGvsSectionClosedMouth.offset);
    // An untrained mouth-state cascade rejects every window at the first stage, so the mouth reads
    // open. Untrained open-mouth cascades (no photos) reject every window too, so that no open-mouth
    // point moves.
    std::vector<GvsModelSection> rejecting;
    if (state.empty()) rejecting.push_back(kGvsSectionMouthState);
    if (trained.openMouth[0].empty())
        rejecting.insert(rejecting.end(), {kGvsSectionOpenMouth, kGvsSectionOpenMouthLeft, kGvsSectionOpenMouthRight});
    for (const GvsModelSection& s : rejecting)
        for (std::size_t at = s.offset; at < s.offset + s.bytes; at += 2) {
            config[at] = static_cast<char>(0x01);  // -32767, little-endian
            config[at + 1] = static_cast<char>(0x80);
        }
    if (!out) {
        std::cerr << "cannot write " << tablesPath << "\n";
        return 1;
    }

    // The model file: every section's bins, unused bytes zero.
    std::ofstream cfg(configPath, std::ios::binary);
    cfg.write(config.data(), static_cast<std::streamsize>(config.size()));
    if (!cfg) {
        std::cerr << "cannot write " << configPath << "\n";
        return 1;
    }
    std::cout << "faces " << faces.size() << ", tables " << tablesPath << ", model file " << configPath << "\n";
    return 0;
}
