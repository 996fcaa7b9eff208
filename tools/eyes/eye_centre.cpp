/*
 * Mines training windows for an extra cascade stage that favours windows centred on an eye, and
 * measures the eye locator's accuracy on marked faces. load_marked_faces pairs each eye-mark line
 * with its check-set face box and photo; mine_centre_samples then runs one parallel job per
 * augmented copy of each face and one per photo without faces. Each job loads its own cascades
 * from the serialized words in its own pool, cuts patches the way the locator does (upright,
 * rotated or older framing), and label_windows keeps the windows the first `depth` stages accept
 * as positives or negatives. Results are merged in job order and the negatives are capped.
 * measure_locator builds a fresh engine for each test through locate and scores the quarter turns
 * and ±30 degree tilts of one face.
 */
#include "eye_centre.h"

#include "eye_table.h"
#include "parallel.h"

#include "eyes/asfl.h"
#include "eyes/cascade.h"
#include "eyes/engine_internal.h"
#include "eyes/face_dir.h"
#include "eyes/patch.h"
#include "platform/pool_ptr.h"
#include "shape/gvs.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>

namespace lumelle::tools {
namespace {

namespace ey = lumelle::eyes;

// Side of every patch given to the main cascade: upright, rotated and empty-photo patches alike.
constexpr int kPatch = 80;            // the upright road's patch side
constexpr int kRotatedWindow = 79;    // eye window inside the rotated face patch, at x 0 and 26
constexpr int kRotatedSecondX = 26;
// Scale levels used both when loading the mining cascade and when building the locator engine, so
// the mined windows come from the levels the locator scans.
constexpr int kLevels = 5;
constexpr int kOlderPatch = 68;  // the older locator's patch side and levels
constexpr int kOlderLevels = 3;

// The template's eye-outline centres (points 39-50 and 51-62) in its unit rectangle.
struct TemplateEyes {
    double x[2] = {}, y[2] = {};
    // Adds each outline point divided by 12, so x[e], y[e] end as the mean of 12 points: points
    // 39..50 for e 0 and 51..62 for e 1.
    TemplateEyes() {
        for (int e = 0; e < 2; ++e)
            for (int k = 0; k < 12; ++k) x[e] += map_x[39 + 12 * e + k] / 12.0, y[e] += map_y[39 + 12 * e + k] / 12.0;
    }
};

// Directory part of a path, or "." when it has no slash; "a/b.jpg" gives "a".
std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Copies row by row because the AfImage's rows are `pitch` bytes apart while GrayImage rows are
// packed at `width`.
GrayImage to_gray_image(const AfImage* a) {
    GrayImage g{a->width, a->height, std::vector<std::uint8_t>(std::size_t(a->width) * std::size_t(a->height))};
    for (int y = 0; y < a->height; ++y)
        std::copy_n(a->data + std::ptrdiff_t(y) * a->pitch, a->width, g.pixels.begin() + std::ptrdiff_t(y) * a->width);
    return g;
}

// Defaults leave the photo and box unchanged: scale and degrees act on the photo, shift (in box
// sizes) and resize on the box only, and gain, offset, gamma and noise on the pixel values.
struct Augment {
    double scale = 1, degrees = 0, shift[2] = {}, resize = 1, gain = 1, offset = 0, gamma = 1, noise = 0;
    bool mirrored = false;
};

// The photo of one augmented copy, gray, with its box and marks moved along.
GrayImage augmented_photo(const MarkedFace& f, const Augment& a, std::mt19937& rng, FaceLabel& box, FaceLabel eyes[2]) {
    // Each side is kept at 40 pixels or more, so kx and ky are the ratios after rounding and
    // clamping, which can differ from a.scale.
    const int sw = std::max(int(std::lround(f.photo.width * a.scale)), 40);
    const int sh = std::max(int(std::lround(f.photo.height * a.scale)), 40);
    const double kx = double(sw) / f.photo.width, ky = double(sh) / f.photo.height;
    RgbImage rgb = resize(f.photo, sw, sh);
    // Scales pixel centres rather than pixel edges, so with kx 2 pixel 0 (centre 0.5) maps to 0.5;
    // the label size follows kx only.
    auto scaled = [&](const FaceLabel& l) { return FaceLabel{(l.cx + 0.5) * kx - 0.5, (l.cy + 0.5) * ky - 0.5, l.size * kx}; };
    box = scaled(f.box);
    eyes[0] = scaled(f.eyes[0]);
    eyes[1] = scaled(f.eyes[1]);
    if (a.degrees != 0) {
        const RgbImage t = turn_degrees(rgb, a.degrees);
        // Labels are moved using the size before the turn, because the turned photo can be larger
        // than the original.
        box = turn_label(box, rgb.width, rgb.height, a.degrees, t.width, t.height);
        for (int k = 0; k < 2; ++k) eyes[k] = turn_label(eyes[k], rgb.width, rgb.height, a.degrees, t.width, t.height);
        rgb = t;
    }
    GrayImage g = to_gray(rgb);
    // The eyes are reflected but not swapped, so eyes[0] can end up on the right; the patch
    // cutters compare cx to pick the target, so this order is not relied on.
    if (a.mirrored) {
        g = mirror(g);
        box.cx = g.width - 1 - box.cx;
        for (int k = 0; k < 2; ++k) eyes[k].cx = g.width - 1 - eyes[k].cx;
    }
    // Only the box is shifted and resized, so the marks stay on the true eyes. The shift is in box
    // sizes measured before the resize.
    box.cx += a.shift[0] * box.size;
    box.cy += a.shift[1] * box.size;
    box.size *= a.resize;
    // Relights each pixel with gamma on the 0..1 value, then gain, offset and Gaussian noise of
    // deviation a.noise, and rounds and clamps to 0..255. For example p 128, gamma 1, gain 1.1,
    // offset −10 and no noise gives 130.8, stored as 131.
    std::normal_distribution<double> N(0.0, 1.0);
    for (auto& p : g.pixels) {
        const double v = 255.0 * std::pow(p / 255.0, a.gamma) * a.gain + a.offset + a.noise * N(rng);
        p = std::uint8_t(std::clamp(std::lround(v), 0L, 255L));
    }
    return g;
}

// The upright road's two `side` × `side` patches (orientation code 1) of face rectangle `r`.
void upright_patches(const GrayImage& g, const MRECT& r, const FaceLabel eyes[2], int side, MHandle mem,
                     std::vector<EyePatch>& out) {
    // Gives no patches for a face rectangle not inside the photo.
    if (!ey::face_inside(r, g.width, g.height)) return;
    ey::Window win[2];
    // Orientation code 1 gives two search windows, one per eye side.
    ey::search_windows(1, r, win);
    const AFD_OFFSCREEN img = gray_descriptor(g);
    AfImage* patch = afCreateImage(side, side, AF_DEPTH_8U, 1, mem);
    if (patch == nullptr) return;
    // k 1 is the mirrored search: the resize flips the window, so eye x positions are reflected as
    // side − 1 − x.
    for (int k = 0; k < 2; ++k) {
        if (win[k].w < 1 || win[k].h < 1 ||
            ey::ecl_afResizeColorTran(&img, patch, win[k].x, win[k].y, win[k].w, win[k].h, k, 1) != 0)
            continue;
        EyePatch p;
        p.gray = to_gray_image(patch);
        for (int e = 0; e < 2; ++e) {
            // Maps a photo point into the stretched patch. With a window at x 100, width 40 and
            // side 80, an eye at cx 120 lands at 40, or at 39 in the mirrored patch.
            const double x = (eyes[e].cx - win[k].x) * side / win[k].w;
            p.eye[e][0] = k == 1 ? side - 1 - x : x;
            p.eye[e][1] = (eyes[e].cy - win[k].y) * side / win[k].h;
        }
        // The plain search is after the eye on the photo's left, the mirrored one after the other.
        p.target = (eyes[0].cx < eyes[1].cx) == (k == 0) ? 0 : 1;
        out.push_back(std::move(p));
    }
    afReleaseImage(&patch, mem);
}

// The rotated road's two patches of a face tilted by `code` (5..12).
void rotated_patches(const GrayImage& g, const FaceLabel& box, const FaceLabel eyes[2], MInt32 code, MHandle mem,
                     std::vector<EyePatch>& out) {
    const MRECT r = label_rect(box, g.width, g.height);
    if (!ey::face_inside(r, g.width, g.height)) return;
    const AFD_OFFSCREEN img = gray_descriptor(g);
    // If either allocation or the face-patch cut fails, no patches are produced, but both release
    // calls still run.
    AfImage* rotated = afCreateImage(ey::kRotatedSide, ey::kRotatedSide, AF_DEPTH_8U, 1, mem);
    AfImage* patch = afCreateImage(kPatch, kPatch, AF_DEPTH_8U, 1, mem);
    std::vector<MInt32> ta(ey::kRotatedSide), tb(ey::kRotatedSide);
    ey::RotatedMap map;
    const float theta = ey::rotated_angle(code);
    if (rotated != nullptr && patch != nullptr &&
        ey::ecl_RotatedFacePatch(&img, r, theta, rotated, ta.data(), tb.data(), &map) == 0) {
        // Photo point to rotated-patch point: the inverse of the patch's map.
        double uv[2][2];
        // Inverts the map's rotation-scale (a, b) = (u·dx + v·dy, v·dx − u·dy), where a and b are
        // the photo point scaled by 32768 to the units of the map's origin. Dividing by dx² + dy²
        // recovers the rotated-patch point (u, v).
        const double dx = map.dx, dy = map.dy, n = dx * dx + dy * dy;
        for (int e = 0; e < 2; ++e) {
            const double a = eyes[e].cx * 32768.0 - double(map.x0), b = eyes[e].cy * 32768.0 - double(map.y0);
            uv[e][0] = (a * dx - b * dy) / n;
            uv[e][1] = (a * dy + b * dx) / n;
        }
        GrayImage rg = to_gray_image(rotated);
        const AFD_OFFSCREEN rimg = gray_descriptor(rg);
        for (int k = 0; k < 2; ++k) {
            // The two 79-pixel windows start at x 0 and x 26 on the top edge of the rotated patch.
            const int wx = k == 0 ? 0 : kRotatedSecondX;
            if (ey::ecl_afResizeColorTran(&rimg, patch, wx, 0, kRotatedWindow, kRotatedWindow, k, 1) != 0) continue;
            EyePatch p;
            p.gray = to_gray_image(patch);
            for (int e = 0; e < 2; ++e) {
                // Stretches window coordinates by 80/79 into the output patch, and mirrors x for k
                // 1 as in the upright road.
                const double x = (uv[e][0] - wx) * kPatch / kRotatedWindow;
                p.eye[e][0] = k == 1 ? kPatch - 1 - x : x;
                p.eye[e][1] = uv[e][1] * kPatch / kRotatedWindow;
            }
            p.target = (uv[0][0] < uv[1][0]) == (k == 0) ? 0 : 1;
            out.push_back(std::move(p));
        }
    }
    afReleaseImage(&patch, mem);
    afReleaseImage(&rotated, mem);
}

// The locator's integral images of a patch, in the widths its evaluator reads.
struct PatchSums {
    std::vector<MInt32> sum;
    std::vector<MUInt32> sq;
};
// Narrows the integrals to the element types the cascade binding takes. Rows hold width + 1
// entries, which is the stride label_windows binds with.
PatchSums patch_sums(const GrayImage& g) {
    const Integrals ii = make_integrals(g);
    PatchSums s{std::vector<MInt32>(ii.sum.size()), std::vector<MUInt32>(ii.sq.size())};
    for (std::size_t i = 0; i < ii.sum.size(); ++i) {
        s.sum[i] = MInt32(ii.sum[i]);
        s.sq[i] = MUInt32(std::uint64_t(ii.sq[i]));
    }
    return s;
}

// The w × h part of `g` at (x, y) as a 20 × 20 window (area average).
GrayImage window20(const GrayImage& g, int x, int y, int w, int h) {
    // Copies the window out, then resizes it to the fixed 20 × 20 sample size used for boosting.
    GrayImage part{w, h, std::vector<std::uint8_t>(std::size_t(w) * std::size_t(h))};
    for (int r = 0; r < h; ++r)
        std::copy_n(g.pixels.begin() + std::ptrdiff_t(y + r) * g.width + x, w, part.pixels.begin() + std::ptrdiff_t(r) * w);
    return resize(part, 20, 20);
}

// Every window position of every level of a patch that the first `depth` stages accept, sorted
// into positives (centred on the target eye) and negatives (off it, and unless the options say
// otherwise not centred on the other).
void label_windows(ey::EyeCascade* c, const EyePatch& p, const CentreStageOptions& o, int depth,
                   std::vector<GrayImage>& pos, std::vector<GrayImage>& neg) {
    const PatchSums s = patch_sums(p.gray);
    // Binds this patch's integrals, so the cascade is rebound for every patch and can serve only
    // one patch at a time.
    ey::ecl_BindCascade(c, s.sum.data(), p.gray.width + 1, s.sq.data(), p.gray.width + 1);
    c->stagesToRun = depth;
    for (int level = 0; level < c->levelCount; ++level) {
        const ey::EyeLevelScan scan = ey::ecl_LevelScan(c, level, p.gray.width, p.gray.height);
        // Skips levels with no scan positions or a negative reach.
        if (scan.rows < 1 || scan.columns < 1 || c->reachX[level] < 0) continue;
        ey::ecl_SetLevel(c, level);
        const int ww = scan.windowWidth, wh = scan.windowHeight;
        // Visits every pixel position at step 1 in which both the window and its reach fit inside
        // the patch.
        for (int y = 0; y + c->reachY[level] <= p.gray.height && y + wh <= p.gray.height; ++y)
            for (int x = 0; x + c->reachX[level] <= p.gray.width && x + ww <= p.gray.width; ++x) {
                // The window's centre in the patch's pixel grid against each eye, in window sides.
                double d[2];
                // Distance of the window centre to each eye, taking the larger of the x and y
                // offsets, each in window sides. With ww 20 at x 30 the centre is 39.5, and an eye
                // at x 40 gives 0.025 (positive if y is as close), while an eye at 44 gives 0.225,
                // beyond the default 0.15 margin.
                for (int e = 0; e < 2; ++e)
                    d[e] = std::max(std::fabs(x + (ww - 1) / 2.0 - p.eye[e][0]) / ww,
                                    std::fabs(y + (wh - 1) / 2.0 - p.eye[e][1]) / wh);
                const bool centred = d[p.target] <= o.positiveRadius;
                // Off the target (and, unless the options take it, not centred on the other eye;
                // windows beside the other eye are as wrong as any).
                const bool off = d[p.target] > o.negativeMargin && (o.otherEyeNegatives || d[1 - p.target] > o.positiveRadius);
                // Windows between the radius and the margin are neither kind and are skipped
                // before the cascade runs.
                if (!centred && !off) continue;
                MInt32 score = 0;
                // Only windows that the truncated cascade accepts (return 1) are kept; the score
                // is not used.
                if (ey::ecl_afRunLUTHaarClassifierCascade(c, x, y, 0, level, &score) != 1) continue;
                (centred ? pos : neg).push_back(window20(p.gray, x, y, ww, wh));
            }
    }
    c->stagesToRun = c->stageCount;
}

}  // namespace

// Uses a fresh 4 MB pool per call; codes 2..4 and codes outside 5..12 give an empty list.
std::vector<EyePatch> locator_patches(const GrayImage& g, const FaceLabel& box, const FaceLabel eyes[2], int code) {
    MemPool pool(4 << 20);
    std::vector<EyePatch> out;
    if (code == 1) upright_patches(g, label_rect(box, g.width, g.height), eyes, kPatch, pool.handle(), out);
    else if (code >= 5 && code <= 12) rotated_patches(g, box, eyes, code, pool.handle(), out);
    return out;
}

bool load_marked_faces(const std::string& checkset, const std::string& marks, std::vector<MarkedFace>& out) {
    std::vector<CheckEntry> entries;
    if (!read_checkset(checkset, entries)) {
        std::fprintf(stderr, "cannot read %s\n", checkset.c_str());
        return false;
    }
    std::ifstream m(marks);
    if (!m) {
        std::fprintf(stderr, "cannot read %s\n", marks.c_str());
        return false;
    }
    std::string line;
    while (std::getline(m, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        MarkedFace f;
        // Each mark line reads a file name, then x and y for the first eye and then for the
        // second; any parse failure aborts the whole load.
        if (!(s >> f.file >> f.eyes[0].cx >> f.eyes[0].cy >> f.eyes[1].cx >> f.eyes[1].cy)) {
            std::fprintf(stderr, "%s: bad line: %s\n", marks.c_str(), line.c_str());
            return false;
        }
        // When a file has several faces that are not ignored, the last one listed becomes the box.
        for (const CheckEntry& e : entries)
            if (e.file == f.file)
                for (const CheckFace& c : e.faces)
                    if (!c.ignore) f.box = c.box;
        // A line whose box has no positive size, for example one matching no face, is skipped
        // rather than treated as an error.
        if (f.box.size <= 0) continue;
        std::string error;
        // Photo paths are relative to the check-set's folder, and an unreadable photo aborts the
        // load.
        if (!read_rgb(folder_of(checkset) + "/" + f.file, f.photo, error)) {
            std::fprintf(stderr, "%s: %s\n", f.file.c_str(), error.c_str());
            return false;
        }
        out.push_back(std::move(f));
    }
    // Also returns false when no mark line matched a usable face.
    return !out.empty();
}

CentreSamples mine_centre_samples(const LutCascade& c, const std::vector<MarkedFace>& faces,
                                  const std::vector<GrayImage>& empty, const CentreStageOptions& o, std::FILE* log) {
    // Serialised once; each job loads its own cascades from these words because label_windows
    // rebinds them and changes stagesToRun.
    const std::vector<std::uint32_t> words = write_eye_cascade(c);
    // A depth of zero or less means all stages; a larger depth is clamped to the stage count.
    const int depth = o.depth > 0 ? std::min<int>(o.depth, int(c.stages.size())) : int(c.stages.size());
    // Face copies come first, then empty photos. With 10 faces, 60 variants and 5 empty photos
    // there are 605 jobs, and jobs 600..604 are the empty photos.
    const int jobs = int(faces.size()) * o.variants + int(empty.size());
    // One result slot per job lets threads write without sharing, and merging in job order keeps
    // the output independent of scheduling.
    std::vector<CentreSamples> found(static_cast<std::size_t>(jobs));
    parallel_for(jobs, o.train.threads, [&](int job) {
        MemPool pool(16 << 20);
        ey::EyeCascade* cascade = ey::ecl_LoadLUTHidCascade(pool.handle(), reinterpret_cast<const MUInt8*>(words.data()),
                                                            4 * words.size(), kLevels, 1, ey::kEyeBaseScale);
        ey::EyeCascade* older =
            o.olderPatches ? ey::ecl_LoadLUTHidCascade(pool.handle(), reinterpret_cast<const MUInt8*>(words.data()),
                                                       4 * words.size(), kOlderLevels, 1, ey::kEyeBaseScaleOlder)
                           : nullptr;
        // On a load failure the job leaves its slot empty; older may be null here.
        if (cascade == nullptr || (o.olderPatches && older == nullptr)) {
            ey::ecl_ReleaseLUTHidCascade(pool.handle(), &older);
            ey::ecl_ReleaseLUTHidCascade(pool.handle(), &cascade);
            return;
        }
        // Seeds each job from the train seed and its index, so a job's samples do not depend on
        // which thread runs it.
        std::mt19937 rng(o.train.seed * 7919u + unsigned(job));
        std::vector<EyePatch> olderOnes;
        std::uniform_real_distribution<double> U(-1, 1);
        std::vector<EyePatch> patches;
        if (job < int(faces.size()) * o.variants) {
            // Face index is job / variants; with 60 variants job 125 uses face 2.
            const MarkedFace& f = faces[std::size_t(job / o.variants)];
            Augment a;
            // The photo scale lies between e^−0.35 and e^0.35, about 0.70 to 1.42.
            a.scale = std::exp(0.35 * U(rng));
            // Two in five copies go the rotated road (tilted by about 30 degrees either way).
            const bool tilted = job % 5 >= 3;
            // job % 5 of 0, 1 or 2 stays upright, 3 tilts by +30 and 4 by −30, and each gets up to
            // ±6 degrees of jitter.
            const double tilt = job % 5 == 3 ? 30.0 : -30.0;
            a.degrees = (tilted ? tilt : 0.0) + 6.0 * U(rng);
            a.shift[0] = 0.05 * U(rng);
            a.shift[1] = 0.05 * U(rng);
            a.resize = std::exp(0.08 * U(rng));
            a.gain = std::exp(0.25 * U(rng));
            a.offset = 20.0 * U(rng);
            a.gamma = std::exp(0.3 * U(rng));
            a.noise = 3.0 * std::max(0.0, U(rng));
            // Mirroring alternates in runs of five jobs (0..4 plain, 5..9 mirrored), so each tilt
            // case appears both plain and mirrored.
            a.mirrored = (job / 5) % 2 == 1;
            FaceLabel box, eyes[2];
            const GrayImage g = augmented_photo(f, a, rng, box, eyes);
            // Code 5 is used for +30 copies, code 12 for −30 copies and code 1 for upright ones.
            patches = locator_patches(g, box, eyes, tilted ? (tilt > 0 ? 5 : 12) : 1);
            if (older != nullptr && !tilted) {
                // The feature detector's framing: the template's box, grown and raised toward a
                // face detector's, moved a little.
                const bool swap = eyes[1].cx < eyes[0].cx;
                const double l[2] = {eyes[swap].cx, eyes[swap].cy}, r[2] = {eyes[!swap].cx, eyes[!swap].cy};
                const MRECT t = template_box_from_eyes(l, r);
                // The growth exponent lies in [0, 1], so grow lies in [1, olderGrowth]; with 1.4
                // and U 0 it is 1.4^0.5, about 1.18.
                const double side = t.right - t.left, grow = std::pow(o.olderGrowth, (U(rng) + 1) / 2);
                const double cx = (t.left + t.right) / 2.0 + 0.03 * side * U(rng);
                // Raises the centre by up to olderRise of the side, plus ±3% jitter on both axes.
                const double cy = (t.top + t.bottom) / 2.0 - o.olderRise * side * (U(rng) + 1) / 2 + 0.03 * side * U(rng);
                const double half = side * grow / 2;
                const MRECT f{MInt32(std::lround(cx - half)), MInt32(std::lround(cy - half)), MInt32(std::lround(cx + half)),
                              MInt32(std::lround(cy + half))};
                upright_patches(g, f, eyes, kOlderPatch, pool.handle(), olderOnes);
            }
        } else {
            // Photos without faces: 80 × 80 patches at a few scales, eyes marked far outside.
            const GrayImage& g = empty[std::size_t(job - int(faces.size()) * o.variants)];
            // Each scale lets an 80 pixel patch cover 120, 200 or 320 source pixels. The step is
            // 2·80/3 = 53 pixels, so neighbouring patches overlap.
            for (const double side : {120.0, 200.0, 320.0}) {
                const double k = kPatch / side;
                const GrayImage lv = resize(g, std::max(int(g.width * k), kPatch), std::max(int(g.height * k), kPatch));
                for (int y = 0; y + kPatch <= lv.height; y += 2 * kPatch / 3)
                    for (int x = 0; x + kPatch <= lv.width; x += 2 * kPatch / 3) {
                        EyePatch p;
                        p.gray = GrayImage{kPatch, kPatch, std::vector<std::uint8_t>(kPatch * kPatch)};
                        for (int r = 0; r < kPatch; ++r)
                            std::copy_n(lv.pixels.begin() + std::ptrdiff_t(y + r) * lv.width + x, kPatch,
                                        p.gray.pixels.begin() + r * kPatch);
                        // Eyes placed far outside make every distance huge, so every accepted
                        // window is labelled negative.
                        p.eye[0][0] = p.eye[1][0] = p.eye[0][1] = p.eye[1][1] = -1e6;
                        patches.push_back(std::move(p));
                    }
            }
        }
        CentreSamples& out = found[std::size_t(job)];
        for (const EyePatch& p : patches) label_windows(cascade, p, o, depth, out.positives, out.negatives);
        for (const EyePatch& p : olderOnes) label_windows(older, p, o, depth, out.positives, out.negatives);
        ey::ecl_ReleaseLUTHidCascade(pool.handle(), &older);
        ey::ecl_ReleaseLUTHidCascade(pool.handle(), &cascade);
    });
    CentreSamples all;
    std::size_t fromEmpty = 0;
    for (int j = 0; j < jobs; ++j) {
        auto& f = found[std::size_t(j)];
        for (auto& w : f.positives) all.positives.push_back(std::move(w));
        // Counts negatives from the empty-photo jobs for the log line only.
        if (j >= int(faces.size()) * o.variants) fromEmpty += f.negatives.size();
        for (auto& w : f.negatives) all.negatives.push_back(std::move(w));
    }
    if (log)
        std::fprintf(log, "%zu faces x %d copies: %zu centred windows, %zu off-centre (%zu of them on photos without faces)\n",
                     faces.size(), o.variants, all.positives.size(), all.negatives.size(), fromEmpty);
    // Keeps a random subset of maxNegatives, shuffled with the train seed so the same inputs give
    // the same subset.
    if (all.negatives.size() > o.maxNegatives) {
        std::mt19937 rng(o.train.seed);
        std::shuffle(all.negatives.begin(), all.negatives.end(), rng);
        all.negatives.resize(o.maxNegatives);
    }
    return all;
}

MRECT template_box_from_eyes(const double left[2], const double right[2]) {
    static const TemplateEyes t;
    // Uses the straight-line eye distance, so tilted eyes size the box correctly, but the box
    // itself stays axis-aligned and square.
    const double d = std::hypot(right[0] - left[0], right[1] - left[1]);
    const double w = d / (t.x[1] - t.x[0]), h = w;
    // Places the box so the template's eye midpoint lands on the marks' midpoint. With template
    // eyes at x 0.3 and 0.7, y 0.4, and marks (100, 200) and (140, 200), w is 100 and the box is
    // {70, 160, 170, 260}.
    const double x = (left[0] + right[0]) / 2 - w * (t.x[0] + t.x[1]) / 2;
    const double y = (left[1] + right[1]) / 2 - h * (t.y[0] + t.y[1]) / 2;
    return {MInt32(std::lround(x)), MInt32(std::lround(y)), MInt32(std::lround(x + w)), MInt32(std::lround(y + h))};
}

AFD_OFFSCREEN gray_descriptor(const MUInt8* pixels, int width, int height, int pitch) {
    AFD_OFFSCREEN img{};
    img.u32PixelArrayFormat = ASFL_FMT_GRAY;
    img.i32Width = width;
    img.i32Height = height;
    // All four planes point at the same pixels with the same pitch.
    for (int i = 0; i < 4; ++i) {
        img.ppu8Plane[i] = const_cast<MUInt8*>(pixels);
        img.pi32Pitch[i] = pitch;
    }
    return img;
}

// A GrayImage is packed, so its pitch equals its width.
AFD_OFFSCREEN gray_descriptor(const GrayImage& g) { return gray_descriptor(g.pixels.data(), g.width, g.height, g.width); }

// Counts add up; the two worst values take the larger of the two sides.
void LocatorFigures::add(const LocatorFigures& o) {
    faces += o.faces;
    found += o.found;
    within += o.within;
    worst = std::max(worst, o.worst);
    tilted += o.tilted;
    tiltedFound += o.tiltedFound;
    rollWithin += o.rollWithin;
    worstRoll = std::max(worstRoll, o.worstRoll);
}

LocatedEyes locate_eyes(ASFL_ENGINE engine, const GrayImage& g, const FaceLabel& box, MInt32 code) {
    LocatedEyes out;
    AFD_OFFSCREEN img = gray_descriptor(g);
    MRECT r = label_rect(box, g.width, g.height);
    // One face input: the rectangle, its orientation code and a count of 1.
    ASFL_FACEINPUT in{&r, &code, 1};
    ASFL_EYERES res{};
    // Reports eyes only when the call succeeds and the first flag is 1.
    if (ASFL_EyeCenterLocation(engine, &img, &in, &res) == ASFL_OK && res.flags[0] == 1) {
        out.both = true;
        for (int k = 0; k < 2; ++k) {
            // Each eye takes four values, read here as x, y, width and height. The centre uses
            // integer halving, so x 10 with width 7 gives 13.
            const MInt32* b = res.eyeData + 4 * k;
            out.x[k] = b[0] + b[2] / 2;
            out.y[k] = b[1] + b[3] / 2;
        }
    }
    return out;
}

namespace {

// Runs the locator with the stored cascade `words` on one face of a gray photo.
LocatedEyes locate(const std::vector<std::uint32_t>& words, const GrayImage& g, const FaceLabel& box, MInt32 code) {
    // Builds a fresh 8 MB pool and engine per call; if init fails, the result has `both` false.
    MemPool pool(8 << 20);
    ASFL_ENGINE engine = nullptr;
    const ey::tables::StoredCascade stored{reinterpret_cast<const MUInt8*>(words.data()), 4 * words.size()};
    if (ey::init_engine(pool.handle(), &engine, stored, kLevels, ey::kEyeBaseScale) != ASFL_OK) return {};
    const LocatedEyes out = locate_eyes(engine, g, box, code);
    ASFL_UnInitialEngine(engine);
    return out;
}

// Worst of the two centres' distances to the marks (pairing straight or crossed, whichever is
// better), in inter-ocular distances.
double worst_error(const LocatedEyes& l, const FaceLabel marks[2]) {
    const double iod = std::hypot(marks[0].cx - marks[1].cx, marks[0].cy - marks[1].cy);
    auto d = [&](int k, int j) { return std::hypot(l.x[k] - marks[j].cx, l.y[k] - marks[j].cy); };
    // Takes the better pairing by its worse eye. With marks (0, 0) and (40, 0) and found points
    // (38, 0) and (2, 0), the straight pairing gives 38 and the crossed one 2, so the error is
    // 2/40 = 0.05.
    return std::min(std::max(d(0, 0), d(1, 1)), std::max(d(0, 1), d(1, 0))) / iod;
}

}  // namespace

LocatorFigures measure_locator(const std::vector<std::uint32_t>& words, const MarkedFace& f, bool print) {
    // Maps quarter-turn count q to the orientation code given to the locator.
    static constexpr MInt32 kCode[4] = {1, 2, 4, 3};  // counter-clockwise quarter turns
    LocatorFigures r;
    const RgbImage& rgb = f.photo;
    for (int q = 0; q < 4; ++q) {
        const RgbImage turned = turn_quarters(rgb, q);
        // Moves labels by the same 90·q degrees as the photo.
        auto move = [&](const FaceLabel& l) { return turn_label(l, rgb.width, rgb.height, 90.0 * q, turned.width, turned.height); };
        const FaceLabel marks[2] = {move(f.eyes[0]), move(f.eyes[1])};
        const LocatedEyes l = locate(words, to_gray(turned), move(f.box), kCode[q]);
        // A miss scores 9.99, which fails the 0.10 test but is still printed.
        const double e = l.both ? worst_error(l, marks) : 9.99;
        ++r.faces;
        r.found += l.both;
        r.within += e <= 0.10;
        if (l.both) r.worst = std::max(r.worst, e);
        if (print)
            std::printf("  %-22s turn %3d: %s %.3f IOD; found (%.0f, %.0f) (%.0f, %.0f), marks (%.0f, %.0f) (%.0f, %.0f)\n",
                        f.file.c_str(), 90 * q, l.both ? "both eyes" : "missed   ", e, l.x[0], l.y[0], l.x[1], l.y[1],
                        marks[0].cx, marks[0].cy, marks[1].cx, marks[1].cy);
    }
    // Roll of the marked line from eyes[0] to eyes[1], in degrees.
    const double markRoll = std::atan2(f.eyes[1].cy - f.eyes[0].cy, f.eyes[1].cx - f.eyes[0].cx) * 180 / std::numbers::pi;
    for (const double tilt : {30.0, -30.0}) {
        const RgbImage turned = turn_degrees(rgb, tilt);
        const FaceLabel box = turn_label(f.box, rgb.width, rgb.height, tilt, turned.width, turned.height);
        const LocatedEyes l = locate(words, to_gray(turned), box, tilt > 0 ? 5 : 12);
        // Expected roll after tilting, in [0, 360); a mark roll of 2 with tilt 30 gives 332.
        const double truth = std::fmod(markRoll - tilt + 720.0, 360.0);
        double err = 180;
        if (l.both) {
            const MInt32 roll = EyeLineRoll({MInt32(l.x[0]), MInt32(l.y[0])}, {MInt32(l.x[1]), MInt32(l.y[1])});
            // remainder yields a signed difference in [−180, 180], so rolls of 359 and 1 differ by
            // 2. A miss keeps err at 180.
            err = std::fabs(std::remainder(roll - truth, 360.0));
        }
        ++r.tilted;
        r.tiltedFound += l.both;
        r.rollWithin += err <= 5.0;
        if (l.both) r.worstRoll = std::max(r.worstRoll, err);
        if (print) std::printf("  %-22s tilt %+3.0f: %s %.1f deg\n", f.file.c_str(), tilt, l.both ? "both eyes" : "missed   ", err);
    }
    return r;
}

}  // namespace lumelle::tools
