// lumelle_provider_quality [--turns] [--data DIR] [--only PHOTO]
//
// Where the feature points land against the labels (tests/data/faces/points95.txt), per group of
// points (contour, brows, eyes, nose, lips), as shares of the labelled inter-ocular distance:
// the face-mesh provider alone, from the detector's box and the face's roll (and eye centres when
// the detector found both), then the load road with the shape searches after it: each search alone
// after the provider (the whole-face search also as its shape constraint alone and its classifier
// step alone), then the searches added one at a time as the load road runs them: the whole-face
// search, then the eye searches, then the mouth search (the full chain).
// Check-set portraits (the searches' tables were made from them) and the unseen group photos
// (held out) are reported apart. With --turns each check-set portrait is also loaded turned by
// ±10, 90, 270 and ±30 degrees. --only measures one photo of the labels (as named there), e.g. a
// portrait the searches' tables were made without.
#include "engine/facade/lumelle_lib.h"
#include "engine/image_data.h"
#include "engine/convert.h"
#include "engine/pe_matrix.h"
#include "engine/photo_encoder.h"
#include "landmarks/point_provider.h"
#include "shape/gvs.h"
#include "shape/gvs_searchers.h"
#include "support/points95.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using lumelle::test::LabelledFace;

// Which searches run. The whole-face search: not at all (its points pass through), its shape
// constraint alone (no point picked), its classifier step alone (no constraint), or whole; the eye
// and mouth searches on their no-refinement road when off (the mouth search still maps the points
// back).
enum class Global { Off, ShapeOnly, ClassifiersOnly, Whole };
struct ChainSteps {
    Global global;
    bool eyes, mouth;
};
ChainSteps gSteps{Global::Whole, true, true};

MInt32 globalStep(GVS_HANDLE h, MHandle mem, const GVS_IMAGE* image, MInt32 x, MInt32 y, MInt32 w, MInt32 hh,
                  MPOINT* points, const GVS_SEARCHPARAM* settings, MInt32 reserved, const MPOINT* cloud, MInt32 flag) {
    static const GVS_SEARCHPARAM still{};  // no point searched, no shape constraint
    // The searcher's own settings less the classifier step, or less the constraint.
    GVS_SEARCHPARAM changed = h != nullptr ? static_cast<gvs::GlobalSearcher*>(h)->settings : GVS_SEARCHPARAM{};
    const GVS_SEARCHPARAM* chosen = settings;
    switch (gSteps.global) {
        case Global::Off: chosen = &still; break;
        case Global::ShapeOnly:
            std::fill(std::begin(changed.picks), std::end(changed.picks), MUInt8{0});
            chosen = &changed;
            break;
        case Global::ClassifiersOnly:
            changed.runShapeModel = 0;
            chosen = &changed;
            break;
        case Global::Whole: break;
    }
    return gvs_search_global(h, mem, image, x, y, w, hh, points, chosen, reserved, cloud, flag);
}
template <MInt32 (*Search)(GVS_HANDLE, MHandle, const GVS_IMAGE*, MInt32, MInt32, MInt32, MInt32, MPOINT*,
                           const GVS_SEARCHPARAM*, MInt32, MInt32),
          bool ChainSteps::*Step>
MInt32 partStep(GVS_HANDLE h, MHandle mem, const GVS_IMAGE* image, MInt32 x, MInt32 y, MInt32 w, MInt32 hh,
                MPOINT* points, const GVS_SEARCHPARAM* settings, MInt32 reserved, MInt32 flag) {
    return Search(h, mem, image, x, y, w, hh, points, settings, reserved, gSteps.*Step ? flag : 0);
}
const ShapeSearchers kSteppedChain{
    gvs_create_global, globalStep, gvs_release_global,
    {gvs_create_lefteye, partStep<gvs_search_lefteye, &ChainSteps::eyes>, gvs_release_lefteye},
    {gvs_create_righteye, partStep<gvs_search_righteye, &ChainSteps::eyes>, gvs_release_righteye},
    {gvs_create_mouth, partStep<gvs_search_mouth, &ChainSteps::mouth>, gvs_release_mouth}};

struct Group {
    const char* name;
    int first, last;
};
constexpr Group kGroups[] = {{"contour", 0, 18}, {"brows", 19, 38}, {"eyes", 39, 62}, {"nose", 63, 74}, {"lips", 75, 94}};
constexpr int kColumns = 6;  // the groups, then all 95 points
// Provider alone from the box, from the eyes; then chains through the load road: each search
// alone after the provider (the whole-face search also split into its constraint and its
// classifier step), then the searches added one after another as the load road runs them.
constexpr int kRows = 9;
const char* const kRowNames[kRows] = {"provider (box)",    "provider (eyes)", "whole: shape only", "whole: classif.",
                                      "eyes alone",        "mouth alone",     "+ whole face",      "+ eyes",
                                      "+ mouth (all)"};
constexpr int kChainRow = 2;  // the first row through the load road
const ChainSteps kChains[kRows - kChainRow] = {
    {Global::ShapeOnly, false, false}, {Global::ClassifiersOnly, false, false}, {Global::Off, true, false},
    {Global::Off, false, true},        {Global::Whole, false, false},          {Global::Whole, true, false},
    {Global::Whole, true, true}};

struct Table {
    double sum[kRows][kColumns] = {};
    int faces[kRows] = {};
    int missed[kRows] = {};

    void add(int row, const std::vector<tagDPOINT>& points, const LabelledFace& label) {
        double x[2] = {0, 0}, y[2] = {0, 0};
        for (int eye = 0; eye < 2; ++eye)
            for (int k = 39 + 12 * eye; k < 51 + 12 * eye; ++k)
                x[eye] += label.points[std::size_t(k)].x / 12, y[eye] += label.points[std::size_t(k)].y / 12;
        const double iod = std::hypot(x[1] - x[0], y[1] - y[0]);
        double all = 0;
        for (int g = 0; g < 5; ++g) {
            double d = 0;
            for (int k = kGroups[g].first; k <= kGroups[g].last; ++k)
                d += std::hypot(points[std::size_t(k)].x - label.points[std::size_t(k)].x,
                                points[std::size_t(k)].y - label.points[std::size_t(k)].y);
            all += d;
            sum[row][g] += d / (kGroups[g].last - kGroups[g].first + 1) / iod;
        }
        sum[row][5] += all / 95 / iod;
        ++faces[row];
    }
    void print(const char* title) const {
        std::printf("%s\n%-18s %8s %8s %8s %8s %8s %8s %6s\n", title, "", "contour", "brows", "eyes", "nose", "lips",
                    "all", "faces");
        for (int r = 0; r < kRows; ++r) {
            std::printf("%-18s", kRowNames[r]);
            for (int c = 0; c < kColumns; ++c) std::printf(" %8.4f", faces[r] ? sum[r][c] / faces[r] : 0.0);
            std::printf(" %6d", faces[r]);
            if (missed[r]) std::printf(" (%d missed)", missed[r]);
            std::printf("\n");
        }
    }
};

// The face of a load whose detector box holds the labels' centre; -1 for none.
MInt32 faceOf(const LumelleLib& lib, const std::vector<tagDPOINT>& labelInPhoto) {
    double cx = 0, cy = 0;
    for (const auto& p : labelInPhoto) cx += p.x / 95, cy += p.y / 95;
    for (MInt32 i = 0; i < lib.faceCount(); ++i) {
        const MRECT r = *lib.faceEngine()->faceRect(i);
        if (cx >= r.left && cx < r.right && cy >= r.top && cy < r.bottom) return i;
    }
    return -1;
}

// A photo turned by ImageRotateOnCanvas and the maps between it and the upright photo.
struct TurnedPhoto {
    RgbaImage image;
    MInt32 turn = 0;
    PEMatrix3 back;     // turned pixel to upright pixel
    PEMatrix3 forward;  // upright pixel to turned pixel
};

tagDPOINT mapPoint(tagDPOINT p, const PEMatrix3& m) {
    tagDPOINT q{p.x + 0.5, p.y + 0.5};
    PEMatrix::CalcPoint(q, m);
    return {q.x - 0.5, q.y - 0.5};
}

TurnedPhoto turnPhoto(const RgbaImage& photo, MInt32 turn) {
    TurnedPhoto t;
    t.turn = turn;
    t.image = turn == 0 ? photo : ImageRotateOnCanvas(photo, turn);
    DoOffsetResizeRotateCropBack(POINT{photo.width / 2, photo.height / 2}, 1, 1, turn,
                                 RECT{0, 0, t.image.width, t.image.height}, t.back);
    t.forward = t.back;
    PEMatrix::InverseMatrix(&t.forward.m[0][0], 3);
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    bool turns = false;
    std::string data = "tests/data";
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--turns") {
            turns = true;
        } else if (arg == "--data" && i + 1 < argc) {
            data = argv[++i];
        } else if (arg == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--turns] [--data DIR] [--only PHOTO]\n", argv[0]);
            return 2;
        }
    }
    std::string error;
    const auto labels = lumelle::test::readPoints95(data + "/faces/points95.txt", &error);
    if (labels.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    landmarks::PointProvider& provider = SharedPointProvider();
    if (!provider.ready()) {
        std::fprintf(stderr, "no face-mesh model: %s\n", provider.failure().c_str());
        return 1;
    }
    std::map<std::string, std::vector<const LabelledFace*>> byFile;
    for (const auto& label : labels)
        if (only.empty() || label.file == only) byFile[label.file].push_back(&label);

    const auto scratch = std::filesystem::temp_directory_path() / ("lumelle-provider-quality-" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch);
    Table portraits, unseen;
    for (const auto& [file, faces] : byFile) {
        const bool held = file.rfind("unseen/", 0) == 0;
        Table& table = held ? unseen : portraits;
        ImageData decoder;
        RgbaImage photo;
        if (!decoder.loadImageURL(data + "/faces/" + file, &photo)) {
            std::fprintf(stderr, "%s: cannot decode\n", file.c_str());
            continue;
        }
        std::vector<MInt32> turnList{0};
        if (turns && !held) turnList = {0, 10, -10, 90, 270, 30, -30};
        for (const MInt32 turn : turnList) {
            const TurnedPhoto turned = turnPhoto(photo, turn);
            const auto path = scratch / "photo.tif";  // lossless
            if (!WritePhotoFile(turned.image, path, PhotoFileFormat::Tiff)) {
                std::fprintf(stderr, "cannot write %s\n", path.c_str());
                return 1;
            }
            for (int row = 0; row < kRows; ++row) {
                FacadeWiring wiring;
                wiring.pointService = [] { return std::optional<CloudPointService>(); };
                wiring.searchers = &kSteppedChain;
                gSteps = row < kChainRow ? ChainSteps{Global::Whole, true, true} : kChains[row - kChainRow];
                LumelleLib lib(wiring);
                const bool loaded = lib.setImageWithURL(path.string(), false) == 0;
                for (const LabelledFace* label : faces) {
                    std::vector<tagDPOINT> inTurned(95);
                    for (std::size_t k = 0; k < 95; ++k)
                        inTurned[k] = mapPoint({label->points[k].x, label->points[k].y}, turned.forward);
                    const MInt32 i = loaded ? faceOf(lib, inTurned) : -1;
                    if (i < 0) {
                        ++table.missed[row];
                        continue;
                    }
                    std::vector<tagDPOINT> found(95);
                    if (row < kChainRow) {
                        // The provider alone, from the detector's box and roll, or from the eye
                        // centres where the detector found both (else the box again).
                        const MRECT r = *lib.faceEngine()->faceRect(i);
                        landmarks::FaceHint hint;
                        hint.cx = 0.5f * float(r.left + r.right), hint.cy = 0.5f * float(r.top + r.bottom);
                        hint.side = float(r.right - r.left);
                        hint.roll = float(*lib.faceEngine()->faceRollDir(i)) * float(M_PI / 180);
                        if (row == 1 && *lib.faceEngine()->faceEyeFlag(i) == 1) {
                            const MPOINT a = *lib.faceEngine()->faceEyePt(i, 0), b = *lib.faceEngine()->faceEyePt(i, 1);
                            hint.eyes = std::array<landmarks::PointF, 2>{landmarks::PointF{float(a.x), float(a.y)},
                                                                         landmarks::PointF{float(b.x), float(b.y)}};
                        }
                        const RgbaImage& img = turned.image;
                        const auto answer = provider.locate({img.pixels.data(), img.width, img.height, img.pitch(), 4}, hint);
                        if (!answer) {
                            ++table.missed[row];
                            continue;
                        }
                        for (std::size_t k = 0; k < 95; ++k)
                            found[k] = mapPoint({answer->points[k].x, answer->points[k].y}, turned.back);
                    } else {
                        const auto& points = lib.faceOutline()[std::size_t(i)].allPoints();
                        for (std::size_t k = 0; k < 95; ++k)
                            found[k] = mapPoint({double(points[k].x), double(points[k].y)}, turned.back);
                    }
                    table.add(row, found, *label);
                }
            }
        }
    }
    std::filesystem::remove_all(scratch);
    portraits.print(turns ? "Check-set portraits, upright and turned (the searches' own faces):"
                          : "Check-set portraits (the searches' own faces):");
    unseen.print("Unseen group photos (held out):");
    return 0;
}
