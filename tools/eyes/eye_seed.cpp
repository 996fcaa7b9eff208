/*
 * Runs the older eye locator the way the feature detector does and scores its two centres against
 * labelled eye outlines. seed_eye_centres wraps a packed YUYV photo, crops the face box to the
 * gray patch and starts an engine on the stored or shipped cascade. It maps the two centres,
 * sorted by x, back into the photo. On request, write_search_patches draws what the cascade
 * accepts on that same patch. measure_seed_eyes turns each photo by the requested rolls, picks a
 * face box per labelled face, moves it over the jitter grid and adds each run's outcome to a
 * SeedFigures, whose add merges totals and whose print turns them into rates and means.
 */
#include "eye_seed.h"

#include "eye_centre.h"

#include "face_boxes.h"
#include "photo_frames.h"
#include "photo_ops.h"
#include "template_box.h"

#include "detect/base/arena.h"
#include "detect/base/image.h"
#include "engine/convert.h"
#include "eyes/asfl.h"
#include "eyes/cascade.h"
#include "eyes/dudiveriz.h"
#include "eyes/engine_internal.h"
#include "eyes/patch.h"
#include "platform/pool_ptr.h"
#include "shape/amfb_internal.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace lumelle::tools {
namespace {

namespace ey = lumelle::eyes;

constexpr MInt32 kSeedPatch = 68;  // the older locator's patch side
constexpr MInt32 kSeedLevels = 3;
constexpr double kRightEye = 0.25;  // a centre nearer its eye than this share of the eye distance

// Draws the outline of a w×h box given in patch pixels on an image enlarged k times, dropping
// pixels outside the image; both far edges are drawn, so x=2, w=3, k=4 colours columns 8 to 20.
void box_outline(RgbImage& img, int x, int y, int w, int h, int k, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    auto put = [&](int px, int py) {
        if (px < 0 || py < 0 || px >= img.width || py >= img.height) return;
        std::uint8_t* p = &img.pixels[(std::size_t(py) * img.width + px) * 3];
        p[0] = r, p[1] = g, p[2] = b;
    };
    for (int i = 0; i <= w * k; ++i) put(x * k + i, y * k), put(x * k + i, (y + h) * k);
    for (int i = 0; i <= h * k; ++i) put(x * k, y * k + i), put((x + w) * k, y * k + i);
}

// The locator's two search patches of the feature detector's gray patch, with what the cascade
// accepts on each, side by side and enlarged four times.
void write_search_patches(ey::EyeCascade* c, const AfImage* patch, MHandle mem, const std::string& path) {
    // Each patch side becomes 68·4 = 272 pixels, and the two patches sit side by side with a
    // k-pixel white gap: 2·272+4 = 548 columns.
    constexpr int k = 4;
    RgbImage out{2 * kSeedPatch * k + k, kSeedPatch * k, {}};
    out.pixels.assign(std::size_t(out.width) * out.height * 3, 255);
    const AFD_OFFSCREEN img = gray_descriptor(patch->data, patch->width, patch->height, patch->pitch);
    const MRECT face{0, 0, patch->width - 1, patch->height - 1};
    ey::Window win[2];
    // Fills two search windows for orientation 1 over the whole patch; s picks the window and is
    // also passed on to the resize.
    ey::search_windows(1, face, win);
    AfImage* p = afCreateImage(kSeedPatch, kSeedPatch, AF_DEPTH_8U, 1, mem);
    AfMemStorage* storage = afCreateMemStorage(0, mem);
    for (int s = 0; s < 2 && p != nullptr && storage != nullptr; ++s) {
        // A failed resize leaves that half of the picture white.
        if (ey::ecl_afResizeColorTran(&img, p, win[s].x, win[s].y, win[s].w, win[s].h, s, 1) != 0) continue;
        RgbImage part{kSeedPatch * k, kSeedPatch * k, {}};
        // Nearest-neighbour enlargement: each patch pixel becomes a k×k gray block.
        for (int y = 0; y < kSeedPatch * k; ++y)
            for (int x = 0; x < kSeedPatch * k; ++x) {
                const std::uint8_t v = p->data[(y / k) * p->pitch + x / k];
                for (int ch = 0; ch < 3; ++ch) part.pixels.push_back(v);
            }
        AfSeq* hits = nullptr;
        AfSeq* centred = nullptr;
        // Limits the cascade to its search stages for this pass only; the full stage count is
        // restored after the loop.
        c->stagesToRun = std::min(ey::kSearchStages, c->stageCount);
        if (ey::ecl_HaarDetectRefined(p, c, storage, mem, 0, &hits, &centred) == 0) {
            for (int i = 0; i < hits->total; ++i) {
                const auto* b = static_cast<const ey::EyeBox*>(afGetSeqElem(hits, i));
                box_outline(part, b->x, b->y, b->width, b->height, k, 60, 60, 255);
            }
            for (int i = 0; i < centred->total; ++i) {
                const auto* b = static_cast<const ey::EyeBox*>(afGetSeqElem(centred, i));
                box_outline(part, b->x, b->y, b->width, b->height, k, 0, 200, 0);
            }
        }
        // Empties the storage the refined detection filled before detect_largest reuses it.
        afClearMemStorage(storage, mem);
        ey::EyeBox best{};
        bool found = false;
        if (ey::detect_largest(c, p, storage, mem, 2, &best, &found) == ASFL_OK && found)
            box_outline(part, best.x, best.y, best.width, best.height, k, 255, 0, 0);
        // Copies each row of the enlarged patch into its half; patch s starts at column s·276.
        for (int y = 0; y < part.height; ++y)
            std::copy_n(part.pixels.begin() + std::ptrdiff_t(y) * part.width * 3, part.width * 3,
                        out.pixels.begin() + (std::ptrdiff_t(y) * out.width + s * (kSeedPatch * k + k)) * 3);
    }
    c->stagesToRun = c->stageCount;
    afReleaseMemStorage(&storage, mem);
    afReleaseImage(&p, mem);
    write_png(path, out);
}

}  // namespace

bool seed_eye_centres(const std::vector<std::uint32_t>& words, const YuyvPhoto& g, const MRECT& box, double out[2][2],
                      const std::string& patchPng) {
    // The engine allocates from this 8 MiB pool, and the 1 MiB manager carved from it holds the
    // image header and the cropped patch. The manager is destroyed only after the engine is
    // uninitialised.
    MemPool pool(8u << 20);
    if (!pool) return false;
    const MHandle mem = pool.handle();
    AfMemManager* arena = afCreateMemManager(1u << 20, mem);
    if (arena == nullptr) return false;
    bool ok = false;
    AfImage* header = afCreateImageHeader(g.width, g.height, AF_DEPTH_8U, 2, const_cast<MUInt8*>(g.bytes.data()), arena);
    // Packed YUYV takes two bytes per pixel, so a row is 2·width bytes.
    if (header != nullptr) header->pitch = 2 * g.width;
    MInt32 sizeValue = 0;
    MFloat scale = 1.0f;
    // Crops the box to the gray patch with orientation 1 and format 0x501; scale is kept to map
    // patch points back into the photo.
    AfImage* patch = header == nullptr ? nullptr : lumelle::amfb::CropToGray(arena, header, box, 1, 0x501, &sizeValue, &scale);
    ASFL_ENGINE engine = nullptr;
    // An empty word list selects the shipped table; otherwise the words are handed over as bytes,
    // four per word.
    const ey::tables::StoredCascade stored =
        words.empty() ? ey::tables::open_eye_cascade_dudiveriz()
                      : ey::tables::StoredCascade{reinterpret_cast<const MUInt8*>(words.data()), 4 * words.size()};
    if (patch != nullptr && ey::init_engine(mem, &engine, stored, kSeedLevels, ey::kEyeBaseScaleOlder) == ASFL_OK) {
        const AFD_OFFSCREEN img = gray_descriptor(patch->data, patch->width, patch->height, patch->pitch);
        // The whole patch is given as the one face, with code 1.
        MRECT rect{0, 0, patch->width - 1, patch->height - 1};
        MInt32 code = 1;
        ASFL_FACEINPUT faces{&rect, &code, 1};
        ASFL_EYERES res{};
        if (AS_DUDIVERIZ_EyeCenterLocation(engine, &img, &faces, &res) == ASFL_OK) {
            // As the feature detector takes them: box centres by arithmetic halves, sorted by x.
            const MInt32* e = res.eyeData;
            // eyeData holds two boxes as x, y, width, height; a box at x=10 with width 15 gives
            // centre x 10+7 = 17.
            MPOINT a{e[0] + (e[2] >> 1), e[1] + (e[3] >> 1)}, b{e[4] + (e[6] >> 1), e[5] + (e[7] >> 1)};
            if (b.x < a.x) std::swap(a, b);
            const MPOINT pa = lumelle::amfb::patch_to_image(a, box, 1, scale, patch->width, g.width, g.height);
            const MPOINT pb = lumelle::amfb::patch_to_image(b, box, 1, scale, patch->width, g.width, g.height);
            // out[0] is the centre with the smaller patch x.
            out[0][0] = pa.x, out[0][1] = pa.y, out[1][0] = pb.x, out[1][1] = pb.y;
            ok = true;
            // Search patches are drawn only after a successful location.
            if (!patchPng.empty()) write_search_patches(static_cast<ey::EclEngine*>(engine)->cascade, patch, mem, patchPng);
        }
        AS_DUDIVERIZ_UnInitialEngine(engine);
    }
    afDestroyMemManager(&arena);
    return ok;
}

// Sums every counter and total, so per-file figures can be folded into the portrait and unseen
// totals.
void SeedFigures::add(const SeedFigures& o) {
    runs += o.runs;
    bothRight += o.bothRight;
    oneEye += o.oneEye;
    sumError += o.sumError;
    sumErrorRuns += o.sumErrorRuns;
    for (int k = 0; k < 2; ++k)
        for (int c = 0; c < 2; ++c) offset[k][c] += o.offset[k][c];
}

void SeedFigures::print(std::FILE* f, const char* what) const {
    // Clamping to 1 prints zeros instead of dividing by zero when nothing ran. Rates are over all
    // runs, while error and offsets are over runs that gave centres.
    const double n = std::max(1, runs);
    const double m = std::max(1, sumErrorRuns);
    std::fprintf(f,
                 "%s: %d runs, both eyes right %d (%.1f%%), both centres on one eye %d (%.1f%%), mean centre error %.3f, "
                 "mean offsets left (%+.3f, %+.3f) right (%+.3f, %+.3f)\n",
                 what, runs, bothRight, 100.0 * bothRight / n, oneEye, 100.0 * oneEye / n, sumError / m, offset[0][0] / m,
                 offset[0][1] / m, offset[1][0] / m, offset[1][1] / m);
}

bool measure_seed_eyes(const std::vector<std::uint32_t>& words, const std::string& facesDir,
                       const std::vector<lumelle::test::LabelledFace>& labels, const std::string& file,
                       const SeedOptions& o, SeedFigures& figures) {
    RgbImage photo;
    std::string error;
    if (!read_rgb(facesDir + "/" + file, photo, error)) {
        std::fprintf(stderr, "%s: %s\n", file.c_str(), error.c_str());
        return false;
    }
    // Files under unseen/ run upright only, whatever rolls are asked for.
    const bool unseen = file.rfind("unseen/", 0) == 0;
    const std::vector<double> rolls = unseen ? std::vector<double>{0} : o.rolls;
    for (const double roll : rolls) {
        // Roll 0 uses the photo as read; any other roll turns it, and move turns label points to
        // match.
        const RgbImage img = roll == 0 ? photo : turn_degrees(photo, roll);
        // The luma the application hands the feature detector (its packed YUYV frame).
        auto frames = lumelle::amfbtools::photo_frames(
            img, lumelle::amfbtools::kYuyvFrame | (o.templateBoxes ? 0u : lumelle::amfbtools::kI420Frame));
        const int w = frames.width, h = frames.height;
        std::vector<MRECT> found;
        // Detector boxes need the I420 frame, which is made only when template boxes are off.
        if (!o.templateBoxes) found = lumelle::amfbtools::face_boxes(frames.i420.data(), w, h);
        const YuyvPhoto g{w, h, std::move(frames.yuyv)};
        for (const auto& face : labels) {
            if (face.file != file) continue;
            auto move = [&](const lumelle::test::LabelPoint& p) {
                if (roll == 0) return p;
                const FaceLabel t = turn_label({p.x, p.y, 0}, photo.width, photo.height, roll, img.width, img.height);
                return lumelle::test::LabelPoint{t.cx, t.cy};
            };
            double eye[2][2] = {};
            for (int e = 0; e < 2; ++e)
                for (int k = 0; k < 12; ++k) {
                    // Eye e is the mean of twelve outline points: 39-50 for e=0, 51-62 for e=1.
                    const auto p = move(face.points[std::size_t(39 + 12 * e + k)]);
                    eye[e][0] += p.x / 12, eye[e][1] += p.y / 12;
                }
            // D, the distance between the two eye centres, scales every error and offset.
            const double D = std::hypot(eye[1][0] - eye[0][0], eye[1][1] - eye[0][1]);
            const double mx = (eye[0][0] + eye[1][0]) / 2, my = (eye[0][1] + eye[1][1]) / 2;
            MRECT box{};
            bool have = false;
            if (o.templateBoxes) {
                box = lumelle::amfbtools::template_box([&](int k) { return move(face.points[std::size_t(k)]); });
                have = true;
            } else {
                double best = 1e300;  // the detector's face that holds the eye midpoint, nearest its centre
                for (const MRECT& r : found) {
                    // Only a detected face containing the eye midpoint can serve, and the one
                    // whose centre is nearest wins.
                    if (mx < r.left || mx > r.right || my < r.top || my > r.bottom) continue;
                    const double d = std::hypot((r.left + r.right) / 2.0 - mx, (r.top + r.bottom) / 2.0 - my);
                    if (d < best) best = d, box = r, have = true;
                }
            }
            // A face with no box is skipped without counting a run.
            if (!have) continue;
            // With jitter the box moves over a 3×3 grid, where shift%3−1 and shift/3−1 give −1, 0
            // or +1. So jitter 5 with shift 0 gives (−5, −5), and shift 4 gives the unmoved box.
            // Without jitter there is one run at (0, 0).
            const int steps = o.jitter > 0 ? 3 : 1;
            for (int shift = 0; shift < steps * steps; ++shift) {
                const int jx = o.jitter * (shift % steps - (steps - 1) / 2), jy = o.jitter * (shift / steps - (steps - 1) / 2);
                // The moved box is clamped to the photo, so it can shrink at an edge.
                const MRECT r{std::max(0, box.left + jx), std::max(0, box.top + jy), std::min(box.right + jx, g.width - 1),
                              std::min(box.bottom + jy, g.height - 1)};
                std::string png;
                if (!o.pngDir.empty() && jx == 0 && jy == 0) {
                    std::string name = file;
                    // Slashes become underscores, so unseen/a.jpg is named unseen_a.jpg directly
                    // in pngDir.
                    for (char& ch : name) if (ch == '/') ch = '_';
                    png = o.pngDir + "/" + name + "_" + std::to_string(face.face) + "_roll" + std::to_string(int(roll)) + ".png";
                }
                double c[2][2];
                // A run is counted before the attempt, so a run without centres lowers the rates
                // but adds nothing to the error sums.
                ++figures.runs;
                if (!seed_eye_centres(words, g, r, c, png)) continue;
                double err[2][2];  // [centre][eye]
                for (int k = 0; k < 2; ++k)
                    for (int e = 0; e < 2; ++e) err[k][e] = std::hypot(c[k][0] - eye[e][0], c[k][1] - eye[e][1]) / D;
                const bool right = err[0][0] <= kRightEye && err[1][1] <= kRightEye;
                // right and one never both hold: a centre within 0.25 D of both eyes would put
                // them at most 0.5 D apart, yet they are D apart.
                const bool one = (err[0][0] <= kRightEye && err[1][0] <= kRightEye) || (err[0][1] <= kRightEye && err[1][1] <= kRightEye);
                figures.bothRight += right;
                figures.oneEye += one;
                figures.sumError += (err[0][0] + err[1][1]) / 2;
                for (int k = 0; k < 2; ++k)
                    for (int a = 0; a < 2; ++a) figures.offset[k][a] += (c[k][a] - eye[k][a]) / D;
                ++figures.sumErrorRuns;
                if (o.print)
                    std::printf("  %-26s#%d roll %+3.0f shift %+d %+d: %s  %.2f %.2f\n", file.c_str(), face.face, roll, jx, jy,
                                right ? "right   " : one ? "one eye " : "missed  ", err[0][0], err[1][1]);
            }
        }
    }
    // Returns true even when no labelled face of the file got a box.
    return true;
}

}  // namespace lumelle::tools
