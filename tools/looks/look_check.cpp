/*
 * Builds test faces from labelled photos, renders one look on them through the effect engine, and
 * measures where the change lands. MakeFace turns a photo and its 95 points into a CheckFace,
 * optionally shrunk, turned or cropped. LayerLooks and Alone make blocks with only one layer
 * switched on. RenderLook runs a single static engine, whose table wraps two engine calls so they
 * record nonzero results while the gRecorded list is set. It also collects refusals from captured
 * log lines. Measure compares the render with the YUYV round trip of the photo against layer masks
 * built from the point polygons.
 */
#include "look_check.h"

#include "engine/convert.h"
#include "engine/engine_params.h"
#include "engine/facade/effect_engine.h"
#include "engine/facade/engine_table.h"
#include "engine/face_feature_points.h"
#include "engine/image_file.h"
#include "engine/pe_matrix.h"
#include "eyes/face_dir.h"
#include "platform/log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace looks {

namespace {

// A sub-pixel point, used while points are scaled, rotated and cropped, before they are rounded to
// MPOINT.
struct P {
    double x = 0, y = 0;
};

// Mean of `count` consecutive points; MakeFace uses 39-50 and 51-62 as the two eye centres, so eye
// distance is the gap between these means.
P centre(const std::array<P, 95>& p, int first, int count) {
    P c;
    for (int i = first; i < first + count; ++i) c.x += p[i].x, c.y += p[i].y;
    return {c.x / count, c.y / count};
}

double dist(P a, P b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Bilinear sample of an RGBA image at (x, y) (pixel centres at whole numbers); transparent black
// outside.
void sample(const RgbaImage& img, double x, double y, MByte* out) {
    // Flooring, rather than truncating, keeps negative coordinates correct. For x = 2.25, x0 = 2
    // and fx = 0.25, so column 2 gets weight 0.75 and column 3 gets 0.25.
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    double acc[4] = {0, 0, 0, 0};
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
            // Neighbours outside the image are clamped to the nearest edge pixel.
            const int sx = std::clamp(x0 + dx, 0, img.width - 1), sy = std::clamp(y0 + dy, 0, img.height - 1);
            const double w = (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy);
            const MByte* s = img.pixel(sx, sy);
            for (int c = 0; c < 4; ++c) acc[c] += w * s[c];
        }
    for (int c = 0; c < 4; ++c) out[c] = MByte(std::lround(acc[c]));
}

// Area-averaged downscale by `scale` (below 1).
RgbaImage Shrink(const RgbaImage& img, double scale) {
    // The output is never smaller than 2x2, even for very small scales.
    const int w = std::max(2, int(img.width * scale)), h = std::max(2, int(img.height * scale));
    RgbaImage out(w, h);
    const double step = 1 / scale;
    // Each output pixel averages taps x taps bilinear samples spread over its source area. For
    // scale 0.4, step is 2.5 and taps is 3, giving 9 samples.
    const int taps = std::max(1, int(std::ceil(step)));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double acc[4] = {0, 0, 0, 0};
            int n = 0;
            for (int j = 0; j < taps; ++j)
                for (int i = 0; i < taps; ++i) {
                    MByte s[4];
                    // The -0.5 converts from pixel-edge to pixel-centre coordinates, matching
                    // sample's convention.
                    sample(img, (x + (i + 0.5) / taps) * step - 0.5, (y + (j + 0.5) / taps) * step - 0.5, s);
                    for (int c = 0; c < 4; ++c) acc[c] += s[c];
                    ++n;
                }
            MByte* d = out.pixel(x, y);
            for (int c = 0; c < 4; ++c) d[c] = MByte(std::lround(acc[c] / n));
        }
    return out;
}

RgbaImage Crop(const RgbaImage& img, int left, int top, int w, int h) {
    RgbaImage out(w, h);
    // Copies whole rows; the caller must keep the rectangle inside img.
    for (int y = 0; y < h; ++y) std::memcpy(out.pixel(0, y), img.pixel(left, top + y), std::size_t(4 * w));
    return out;
}

// Nearest detector orientation code of a roll angle (degrees, 0..359).
MInt32 NearestOrientation(MInt32 roll) {
    MInt32 best = 1, bestGap = 360;
    for (MInt32 code = 1; code <= 12; ++code) {
        // The gap is measured around the circle. For a code whose roll is 0 and a roll of 350, d
        // is 350 and the gap is 10. On a tie the lower code is kept.
        const MInt32 d = std::abs(OrientationRoll(code) - roll) % 360, gap = std::min(d, 360 - d);
        if (gap < bestGap) best = code, bestGap = gap;
    }
    return best;
}

// Returns a reference, so callers can both read and set the layer's flag. BrowShape and Eyebrow
// share the same flag.
ParamBool& Enable(FaceBeautifulParams& b, Layer layer) {
    auto& s = b.Organ.SkinRegion;
    auto& e = b.Organ.EyeRegion;
    auto& m = b.Organ.MouthRegion;
    switch (layer) {
        case Layer::Blush: return s.Blush.bEnable;
        case Layer::Eyebrow: return e.EyeBrow.bEnable;
        case Layer::Lipstick: return m.Lipstick.bEnable;
        case Layer::LipTattoo: return m.LipTattoos.bEnable;
        case Layer::EyeShadow: return e.EyeShadow.bEnable;
        case Layer::IrisColor: return e.IRIS.bEnable;
        case Layer::ContactLens: return e.ContactLens.bEnable;
        case Layer::EyeLiner: return e.EyeLiner.bEnable;
        case Layer::EyeLash: return e.EyeLash.bEnable;
        case Layer::Deblemish: return s.DeBlemish.bEnable;
        case Layer::DePouch: return s.Depoush.bEnable;
        case Layer::SkinSoften: return s.SkinSoften.bEnable;
        case Layer::SkinWhiten: return s.SkinWhiten.bEnable;
        case Layer::Foundation: return s.Fundation.bEnable;
        case Layer::TeethWhiten: return m.TeethWhiten.bEnable;
        case Layer::EyeBrighten: return e.EyeBrighten.bEnable;
        case Layer::AntiShine: return s.AntiShine.bEnable;
        case Layer::BrowShape: return e.EyeBrow.bEnable;
    }
    // Reached only for values outside the enum cases.
    return s.Blush.bEnable;
}

// ---- Polygons and masks.

using Poly = std::vector<P>;

// Points are taken in the listed order, which is the polygon's vertex order.
Poly Take(const CheckFace& f, std::initializer_list<int> idx) {
    Poly out;
    for (int i : idx) out.push_back({double(f.points[i].x), double(f.points[i].y)});
    return out;
}

Poly Range(const CheckFace& f, int first, int count) {
    Poly out;
    for (int i = first; i < first + count; ++i) out.push_back({double(f.points[i].x), double(f.points[i].y)});
    return out;
}

bool Inside(const Poly& poly, double x, double y) {
    bool in = false;
    // Even-odd ray casting: j trails i, so every edge is visited once, including the closing edge.
    // Horizontal edges never pass the crossing test, so the division never gets a zero
    // denominator.
    for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const P a = poly[i], b = poly[j];
        if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
    }
    return in;
}

double EdgeDistance(const Poly& poly, double x, double y) {
    double best = 1e30;
    for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const P a = poly[j], b = poly[i];
        const double dx = b.x - a.x, dy = b.y - a.y, len = dx * dx + dy * dy;
        // The projection is clamped to the segment, and a zero-length edge measures from its
        // single point.
        double t = len > 0 ? ((x - a.x) * dx + (y - a.y) * dy) / len : 0;
        t = std::clamp(t, 0.0, 1.0);
        best = std::min(best, std::hypot(x - a.x - t * dx, y - a.y - t * dy));
    }
    return best;
}

// Convex hull (monotone chain) of a point set.
Poly Hull(Poly pts) {
    // Monotone chain: points are sorted by x then y, then the lower and upper chains are built. A
    // cross product of 0 or less drops collinear points too.
    std::sort(pts.begin(), pts.end(), [](P a, P b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    // With fewer than three points the sorted input is returned unchanged.
    if (pts.size() < 3) return pts;
    const auto cross = [](P o, P a, P b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); };
    Poly h(2 * pts.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        while (k >= 2 && cross(h[k - 2], h[k - 1], pts[i]) <= 0) --k;
        h[k++] = pts[i];
    }
    for (std::size_t i = pts.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross(h[k - 2], h[k - 1], pts[i - 1]) <= 0) --k;
        h[k++] = pts[i - 1];
    }
    // The last point written repeats the first, so it is cut off.
    h.resize(k - 1);
    return h;
}

// Sets mask pixels inside `poly` grown by `grow` (negative: shrunk) to `value`.
void Paint(std::vector<MByte>& mask, int w, int h, const Poly& poly, double grow, MByte value) {
    double l = 1e30, t = 1e30, r = -1e30, b = -1e30;
    for (P p : poly) l = std::min(l, p.x), r = std::max(r, p.x), t = std::min(t, p.y), b = std::max(b, p.y);
    // Only growth widens the scanned box; shrinking stays inside the polygon's own bounds. The box
    // is clamped to the mask.
    const double g = std::max(grow, 0.0);
    const int x0 = std::max(0, int(std::floor(l - g))), x1 = std::min(w - 1, int(std::ceil(r + g)));
    const int y0 = std::max(0, int(std::floor(t - g))), y1 = std::min(h - 1, int(std::ceil(b + g)));
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const bool in = Inside(poly, x, y);
            bool hit;
            // Pixels are tested at their integer coordinates. Growing marks inside pixels plus any
            // within `grow` of an edge; shrinking keeps only inside pixels farther than -grow from
            // every edge.
            if (grow >= 0) hit = in || EdgeDistance(poly, x, y) <= grow;
            else hit = in && EdgeDistance(poly, x, y) > -grow;
            if (hit) mask[std::size_t(y) * w + x] = value;
        }
}

}  // namespace

bool MouthOpen(const CheckFace& f) {
    const auto gap = [&](int a, int b) { return std::hypot(f.points[a].x - f.points[b].x, f.points[a].y - f.points[b].y); };
    // Mean of the three gaps between the pairs 88/94, 89/93 and 90/92. With an eye distance of
    // 100, the mouth counts as open when that mean exceeds 4 pixels.
    return (gap(88, 94) + gap(89, 93) + gap(90, 92)) / 3 > 0.04 * f.eyeDistance;
}

double EdgeSteepness(const CheckFace& face, const FaceBeautifulParams& block) {
    // The photo is replaced by one flat colour, so the difference shows only the layer's own shape
    // and not the image content.
    CheckFace flat = face;
    for (int y = 0; y < flat.photo.height; ++y)
        for (int x = 0; x < flat.photo.width; ++x) {
            MByte* p = flat.photo.pixel(x, y);
            p[0] = 200, p[1] = 160, p[2] = 140, p[3] = 255;
        }
    const RgbaImage after = RenderLook(flat, block).after;
    FaceBeautifulParams nothing = FaceBeautifulParams::NewBlock();
    // Clearing the block's master flag gives a render that passes through the same conversion with
    // no layer drawn.
    nothing.bEnable = 0;
    const RgbaImage before = RenderLook(flat, nothing).after;
    const int w = flat.photo.width, h = flat.photo.height;
    std::vector<double> d(std::size_t(w) * h);
    std::vector<double> changed;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const MByte* a = before.pixel(x, y);
            const MByte* b = after.pixel(x, y);
            const double v = std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
            d[std::size_t(y) * w + x] = v;
            if (v > 0) changed.push_back(v);
        }
    if (changed.empty()) return 0;
    // The strong change is the 99th percentile of the changed pixels. It is never 0, because only
    // positive differences are collected.
    const auto p99 = changed.begin() + std::ptrdiff_t(changed.size() * 99 / 100);
    std::nth_element(changed.begin(), p99, changed.end());
    const double strong = *p99;
    double steepest = 0;
    const auto at = [&](int x, int y) { return d[std::size_t(y) * w + x]; };
    // Central differences skip the one-pixel border. The result is the steepest step per pixel,
    // relative to the strong change, over one eye distance. For example, a step of 10, a strong
    // change of 50 and an eye distance of 60 give 12.
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x)
            steepest = std::max({steepest, std::fabs(at(x + 1, y) - at(x - 1, y)) / 2, std::fabs(at(x, y + 1) - at(x, y - 1)) / 2});
    return steepest * face.eyeDistance / strong;
}

CheckFace WithLowInnerLine(const CheckFace& face, double share) {
    CheckFace out = face;
    // Only the upper points 88-90 move, by `share` of the way toward their lower partners: 0
    // leaves them as they are and 1 puts them on their partners.
    for (const auto& [upper, lower] : {std::pair{88, 94}, std::pair{89, 93}, std::pair{90, 92}}) {
        const MPOINT a = face.points[std::size_t(upper)], b = face.points[std::size_t(lower)];
        out.points[std::size_t(upper)] = {MInt32(std::lround(a.x + share * (b.x - a.x))), MInt32(std::lround(a.y + share * (b.y - a.y)))};
    }
    return out;
}

namespace {

// Where the brow's shape step works: the box (in image axes) around the brow's end points, its
// middle (between `upper` and `lower`), the point three eighths of the way from the eye's upper
// lid middle `lid` to that middle, and that point's mirror through the middle; grown by an
// eighth each way.
Poly ShapeStepBox(const CheckFace& f, int outer, int upper, int lower, int inner, int lid) {
    const P mid{(f.points[upper].x + f.points[lower].x) / 2.0, (f.points[upper].y + f.points[lower].y) / 2.0};
    // The weights 96/256 and 160/256 place ref three eighths of the way from the lid point to mid.
    const P ref{(96 * mid.x + 160 * f.points[lid].x) / 256, (96 * mid.y + 160 * f.points[lid].y) / 256};
    Poly pts = Take(f, {outer, inner});
    pts.push_back(mid), pts.push_back(ref), pts.push_back({2 * mid.x - ref.x, 2 * mid.y - ref.y});
    double l = 1e30, t = 1e30, r = -1e30, b = -1e30;
    for (P p : pts) l = std::min(l, p.x), r = std::max(r, p.x), t = std::min(t, p.y), b = std::max(b, p.y);
    const double dx = (r - l) / 8, dy = (b - t) / 8;
    // An axis-aligned rectangle, widened by an eighth of its width and height on each side.
    return {{l - dx, t - dy}, {r + dx, t - dy}, {r + dx, b + dy}, {l - dx, b + dy}};
}

// Layers with no case here get no polygons, so RegionMask returns an all-zero mask for them.
std::vector<Poly> Polygons(Layer layer, const CheckFace& f) {
    switch (layer) {
        case Layer::Lipstick:
        case Layer::LipTattoo: return {Range(f, 75, 12)};
        case Layer::Eyebrow: return {Range(f, 19, 10), Range(f, 29, 10)};
        case Layer::BrowShape: return {ShapeStepBox(f, 19, 21, 26, 24, 42), ShapeStepBox(f, 34, 32, 37, 29, 54)};
        case Layer::IrisColor:
        case Layer::ContactLens: return {Range(f, 39, 12), Range(f, 51, 12)};
        case Layer::EyeShadow:
        case Layer::EyeLiner:
        case Layer::EyeLash: {
            // The eye and its lid: the eye outline and the brow's lower edge.
            Poly left = Range(f, 39, 12), right = Range(f, 51, 12);
            for (P p : Take(f, {19, 24, 25, 26, 27, 28})) left.push_back(p);
            for (P p : Take(f, {29, 34, 35, 36, 37, 38})) right.push_back(p);
            // Eye points and brow points together do not form one ordered outline, so their convex
            // hull is used.
            return {Hull(left), Hull(right)};
        }
        case Layer::Blush:
            // Each cheek: under the eye, inside the face outline, above the mouth corner, beside the nose.
            return {Take(f, {39, 0, 1, 2, 3, 4, 5, 75, 67, 45, 46, 47, 48, 49, 50}),
                    Take(f, {57, 18, 17, 16, 15, 14, 13, 81, 70, 51, 62, 61, 60, 59, 58})};
        default: return {};
    }
}

// ---- Engine results the pipeline does not log.

std::vector<std::pair<std::string, int>>* gRecorded = nullptr;
// Set once when RecordingTable is first built; the wrappers forward each call to this table.
const EngineTable* gDefault = nullptr;

// Forwards to the default function and records only nonzero results, and only while RenderLook has
// set gRecorded.
MRESULT RecordedLipTattoos(AFM_ENGINE engine, const AFM_OFFSCREEN* image) {
    const MRESULT r = gDefault->AFM_LipTattoos(engine, image);
    if (r != 0 && gRecorded) gRecorded->emplace_back("AFM_LipTattoos", r);
    return r;
}

MRESULT RecordedAntishine(MHandle h, const AKFW_OFFSCREEN* src, const AKFW_FACEINFO* faces, AKFW_OFFSCREEN* dst) {
    const MRESULT r = gDefault->AAS_Antishine(h, src, faces, dst);
    if (r != 0 && gRecorded) gRecorded->emplace_back("AAS_Antishine", r);
    return r;
}

// Built once, on the first call. Only functions present in the default table are wrapped; absent
// entries stay null.
const EngineTable& RecordingTable() {
    static const EngineTable table = [] {
        gDefault = &DefaultEngineTable();
        EngineTable t = *gDefault;
        if (t.AFM_LipTattoos) t.AFM_LipTattoos = RecordedLipTattoos;
        if (t.AAS_Antishine) t.AAS_Antishine = RecordedAntishine;
        return t;
    }();
    return table;
}

}  // namespace

std::vector<Variant> TurnVariants() {
    // Fields as MakeFace reads them: name, turn in degrees, target eye distance (0 keeps the size)
    // and cut side (0 for no cut).
    return {{"up", 0, 0, 0}, {"turn90", 90, 0, 0}, {"turn180", 180, 0, 0}, {"turn270", 270, 0, 0},
            {"roll+30", 30, 0, 0}, {"roll-30", -30, 0, 0}};
}

std::vector<Variant> GeneratedVariants() {
    return {{"small", 0, 60, 0},     {"small+30", 30, 60, 0}, {"small-30", -30, 60, 0}, {"cutleft", 0, 0, 'l'},
            {"cutright", 0, 0, 'r'}, {"cuttop", 0, 0, 't'},   {"cutbottom", 0, 0, 'b'}};
}

CheckFace MakeFace(const RgbaImage& source, const lumelle::test::LabelledFace& labels, const Variant& v) {
    std::array<P, 95> p;
    for (int i = 0; i < 95; ++i) p[i] = {labels.points[i].x, labels.points[i].y};
    RgbaImage img = source;
    const auto eyeDist = [&] { return dist(centre(p, 39, 12), centre(p, 51, 12)); };

    // The image is only ever shrunk, never enlarged. For an eye distance of 120 and a target of
    // 60, s is 0.5, and a point at x = 100 moves to 100.5*0.5 - 0.5 = 49.75.
    if (v.eyeDistance > 0 && eyeDist() > v.eyeDistance) {
        const double s = v.eyeDistance / eyeDist();
        img = Shrink(img, s);
        for (P& q : p) q = {(q.x + 0.5) * s - 0.5, (q.y + 0.5) * s - 0.5};
    }
    if (v.turn != 0) {
        const RgbaImage turned = ImageRotateOnCanvas(img, v.turn);
        // Output pixel centre c maps to source pixel centre s = A c + t; points go the other way.
        PEMatrix3 m;
        // The matrix maps output pixel centres to source centres. Inverting its 2x2 part, with
        // determinant det, maps the source points into the turned image.
        DoOffsetResizeRotateCropBack(POINT{img.width / 2, img.height / 2}, 1, 1, v.turn, RECT{0, 0, turned.width, turned.height}, m);
        const double a = m.m[0][0], b = m.m[1][0], c = m.m[0][1], d = m.m[1][1], tx = m.m[2][0], ty = m.m[2][1];
        const double det = a * d - b * c;
        for (P& q : p) {
            const double sx = q.x + 0.5 - tx, sy = q.y + 0.5 - ty;
            q = {(d * sx - b * sy) / det - 0.5, (-c * sx + a * sy) / det - 0.5};
        }
        img = turned;
    }
    if (v.cut != 0) {
        const double ed = eyeDist();
        double l = 1e30, t = 1e30, r = -1e30, b = -1e30;
        for (P q : p) l = std::min(l, q.x), r = std::max(r, q.x), t = std::min(t, q.y), b = std::max(b, q.y);
        int x0 = 0, y0 = 0, x1 = img.width, y1 = img.height;
        // The edge runs through the face outline, beside the eye, above the brows or under the lips.
        if (v.cut == 'l') x0 = int(std::min(p[39].x, p[0].x + 0.3 * (p[39].x - p[0].x) + 0.0));
        if (v.cut == 'r') x1 = int(std::max(p[57].x, p[18].x - 0.3 * (p[18].x - p[57].x)) + 1);
        if (v.cut == 't') y0 = int(std::min({p[20].y, p[21].y, p[22].y, p[30].y, p[31].y, p[32].y}) - 0.05 * ed);
        if (v.cut == 'b') y1 = int(std::max({p[84].y, p[85].y, p[83].y}) + 0.15 * ed + 1);
        (void)l, (void)t, (void)r, (void)b;
        // The clamps keep at least 2x2 pixels whatever the cut position.
        x0 = std::clamp(x0, 0, img.width - 2), y0 = std::clamp(y0, 0, img.height - 2);
        x1 = std::clamp(x1, x0 + 2, img.width), y1 = std::clamp(y1, y0 + 2, img.height);
        img = Crop(img, x0, y0, x1 - x0, y1 - y0);
        for (P& q : p) q.x -= x0, q.y -= y0;
    }
    // Even width and height, as the facade's working image.
    if ((img.width & 1) || (img.height & 1)) img = Crop(img, 0, 0, img.width & ~1, img.height & ~1);

    CheckFace f;
    f.name = std::filesystem::path(labels.file).stem().string() + "_" + std::to_string(labels.face) + "_" + v.name;
    f.photo = std::move(img);
    // The facade clamps the points of a face into the photo.
    for (int i = 0; i < 95; ++i)
        f.points[i] = {std::clamp(MInt32(std::lround(p[i].x)), 1, f.photo.width - 2),
                       std::clamp(MInt32(std::lround(p[i].y)), 1, f.photo.height - 2)};
    // Measured from the unrounded points, after all scaling, turning and cropping.
    f.eyeDistance = eyeDist();
    // Starts inverted so the first point sets every side. The box covers points 19-94 only.
    MRECT r{f.photo.width, f.photo.height, 0, 0};
    for (int i = 19; i < 95; ++i) {
        r.left = std::min(r.left, f.points[i].x), r.right = std::max(r.right, f.points[i].x);
        r.top = std::min(r.top, f.points[i].y), r.bottom = std::max(r.bottom, f.points[i].y);
    }
    f.rect = r;
    const P e1 = centre(p, 39, 12), e2 = centre(p, 51, 12);
    f.roll = EyeLineRoll(MPOINT{MInt32(std::lround(e1.x)), MInt32(std::lround(e1.y))},
                         MPOINT{MInt32(std::lround(e2.x)), MInt32(std::lround(e2.y))});
    // The roll comes from the two rounded eye centres and is snapped to the nearest of the 12
    // orientation codes.
    f.orient = NearestOrientation(f.roll);
    return f;
}

const char* LayerName(Layer layer) {
    // One more entry than kLayerCount, so the last name, brow shape, sits beyond the layers that
    // the loops over kLayerCount visit.
    static const char* const kNames[kLayerCount + 1] = {
        "blush", "eyebrow", "lipstick", "lip tattoo", "eye shadow", "iris colour", "contact lens", "eyeliner",
        "eyelashes", "deblemish", "de-pouch", "skin soften", "skin brighten", "foundation", "teeth whiten",
        "eye brighten", "shine removal", "brow shape"};
    return kNames[int(layer)];
}

// True for layers up to EyeLash in enum order, and for BrowShape.
bool IsMakeupLayer(Layer layer) { return int(layer) <= int(Layer::EyeLash) || layer == Layer::BrowShape; }

FaceBeautifulParams Alone(const FaceBeautifulParams& style, Layer layer) {
    FaceBeautifulParams b = style;
    // The layer's flag is saved first because the loop below clears it with all the others; for
    // BrowShape this is the Eyebrow flag.
    const ParamBool on = Enable(b, layer);
    for (int i = 0; i < kLayerCount; ++i) Enable(b, Layer(i)) = 0;
    auto& e = b.Organ.EyeRegion;
    auto& f = b.Organ.FaceRegion;
    // Effects that are not in the Layer list are switched off too. All other settings of the style
    // remain.
    e.CatchLight.bEnable = e.EyeEnlarger.bEnable = 0;
    b.Organ.MouthRegion.Smile.bEnable = 0;
    f.TZone.bEnable = f.SlenderFace.bEnable = f.CheckUp.bEnable = 0;
    Enable(b, layer) = on;
    return b;
}

std::vector<LayerLook> LayerLooks(const std::filesystem::path& styleFolder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(styleFolder))
        if (entry.path().extension() == ".txt") files.push_back(entry.path());
    // Sorting fixes the order, so each style's index s, which is passed to LoadFromFile, is stable
    // from run to run.
    std::sort(files.begin(), files.end());
    std::vector<LayerLook> out;
    for (std::size_t s = 0; s < files.size(); ++s) {
        FaceBeautifulParams block = FaceBeautifulParams::NewBlock();
        block.LoadFromFile(files[s].c_str(), MInt32(s));
        for (int i = 0; i < kLayerCount; ++i) {
            if (!Enable(block, Layer(i))) continue;
            out.push_back({files[s].stem().string(), Layer(i), Alone(block, Layer(i))});
            // An eyebrow entry is split in two. The Eyebrow look keeps thickness with nIntensity
            // set to 0 and is dropped if its thickness is 0. The BrowShape look keeps nIntensity
            // with thickness set to 0 and is added only if that intensity is positive.
            if (Layer(i) != Layer::Eyebrow) continue;
            auto& brow = out.back().block.Organ.EyeRegion.EyeBrow;
            FaceBeautifulParams shape = out.back().block;
            shape.Organ.EyeRegion.EyeBrow.nThicknessIntensity = 0;
            brow.nIntensity = 0;
            if (brow.nThicknessIntensity == 0) out.pop_back();
            if (shape.Organ.EyeRegion.EyeBrow.nIntensity > 0) out.push_back({files[s].stem().string(), Layer::BrowShape, shape});
        }
    }
    return out;
}

Rendered RenderLook(const CheckFace& face, const FaceBeautifulParams& block) {
    // One engine is created on first use and shared by every call; initEngine and the block are
    // set again on each call.
    static FaceBeautifulEngine engine(RecordingTable());
    Rendered out;
    const MInt32 w = face.photo.width, h = face.photo.height;
    std::vector<MByte> yuyv(YuyvSize(w, h));
    // The engine draws into a YUYV copy in place; the result is converted back to RGBA at the end.
    RGBAToYUYV(face.photo.pixels.data(), yuyv.data(), w, h, face.photo.pitch());
    engine.initEngine(1);
    engine.setFaceBeautifulParamAtIndex(0, block);
    faceFeaturePoints outline;
    outline.setAllPoint(face.points);
    outline.setNSmile(30);
    RenderFaces faces;
    faces.width = w, faces.height = h;
    faces.rects = {&face.rect, 1};
    faces.dirs = {&face.orient, 1};
    faces.rolls = {&face.roll, 1};
    faces.outlines = {&outline, 1};

    std::vector<std::pair<std::string, int>> recorded;
    // The recording wrappers only log while this points at the local list, which covers the render
    // call alone.
    gRecorded = &recorded;
    {
        ScopedLogCapture log;
        out.ok = engine.doFaceBeautifulByYurv(yuyv.data(), faces, 0, 0);
        for (const std::string& line : log.lines()) {
            // A refusal is read from a log line of the form "<name>, hr = <code>"; all other lines
            // are ignored.
            const auto at = line.find(", hr = ");
            if (at == std::string::npos) continue;
            out.refusals.emplace_back(line.substr(0, at), std::atoi(line.c_str() + at + 7));
        }
    }
    gRecorded = nullptr;
    for (auto& r : recorded) out.refusals.push_back(r);
    out.after = RgbaImage(w, h);
    YUYVToRGBA(yuyv.data(), out.after.pixels.data(), w, h, out.after.pitch());
    return out;
}

double Reach(Layer layer, const CheckFace& f) {
    // The layer's own mask smoothing spreads whatever it draws by half its window, a fixed number
    // of pixels that on a small face is a good part of the feature: the brow's bent template
    // (window 5, on brows under 200 pixels) and the lip masks (window 4, which reaches two pixels
    // down and right).
    const double smoothing = layer == Layer::Eyebrow || layer == Layer::Lipstick || layer == Layer::LipTattoo ? 2 : 0;
    // For an eye distance of 50, lipstick reaches 0.04*50 + 2 = 4 pixels, while an eye layer
    // reaches 2.
    return 0.04 * f.eyeDistance + smoothing;
}

std::vector<MByte> RegionMask(Layer layer, const CheckFace& f, double grow) {
    const int w = f.photo.width, h = f.photo.height;
    std::vector<MByte> mask(std::size_t(w) * h, 0);
    for (const Poly& poly : Polygons(layer, f)) Paint(mask, w, h, poly, grow, 1);
    // With an open mouth, the opening shrunk by `grow` is cleared, so only a band `grow` wide
    // inside the opening's edge stays in the mask.
    if ((layer == Layer::Lipstick || layer == Layer::LipTattoo) && MouthOpen(f))
        Paint(mask, w, h, Range(f, 87, 8), -grow, 0);
    return mask;
}

Placement Measure(Layer layer, const CheckFace& f, const RgbaImage& after) {
    Placement out;
    const int w = f.photo.width, h = f.photo.height;
    // The untouched photo as the render saw it: through YUYV and back.
    std::vector<MByte> yuyv(YuyvSize(w, h));
    // Sending the photo through YUYV and back means that conversion loss is not counted as change
    // made by the layer.
    RGBAToYUYV(f.photo.pixels.data(), yuyv.data(), w, h, f.photo.pitch());
    RgbaImage before(w, h);
    YUYVToRGBA(yuyv.data(), before.pixels.data(), w, h, before.pitch());

    const std::vector<MByte> region = RegionMask(layer, f, Reach(layer, f));
    const bool lips = layer == Layer::Lipstick || layer == Layer::LipTattoo;
    std::vector<MByte> lipArea, mouth;
    if (lips) {
        out.mouthOpen = MouthOpen(f);
        // With an open mouth, this is the outer lip outline minus the opening, grown by 0.
        lipArea = RegionMask(layer, f, 0);
        if (!out.mouthOpen) {
            // A closed mouth: the lips are the whole outer outline.
            lipArea.assign(lipArea.size(), 0);
            Paint(lipArea, w, h, Range(f, 75, 12), 0, 1);
        }
        mouth.assign(std::size_t(w) * h, 0);
        if (out.mouthOpen) {
            // The opening is shrunk by at least one pixel, or by 2% of the eye distance, to keep
            // lip edges out of the teeth area.
            Paint(mouth, w, h, Range(f, 87, 8), -std::max(1.0, 0.02 * f.eyeDistance), 1);
            // The teeth: the brighter half of the opening (the rest is its dark inside).
            std::vector<int> lumas;
            const auto luma = [&](std::size_t i) {
                const MByte* p = before.pixels.data() + 4 * i;
                // The weights sum to 256, so the shift gives a luma in the range 0-255.
                return (77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8;
            };
            for (std::size_t i = 0; i < mouth.size(); ++i)
                if (mouth[i]) lumas.push_back(luma(i));
            if (!lumas.empty()) {
                std::nth_element(lumas.begin(), lumas.begin() + std::ptrdiff_t(lumas.size() / 2), lumas.end());
                const int median = lumas[lumas.size() / 2];
                for (std::size_t i = 0; i < mouth.size(); ++i)
                    if (mouth[i] && luma(i) >= median) mouth[i] = 2;
            }
        }
    }
    double in = 0, teeth = 0, brightTeeth = 0;
    std::vector<double> lipChanges;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const MByte* a = before.pixel(x, y);
            const MByte* b = after.pixel(x, y);
            const double d = std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
            const std::size_t i = std::size_t(y) * w + x;
            out.changed += d;
            if (region[i]) in += d;
            if (lips) {
                if (lipArea[i]) lipChanges.push_back(d);
                if (mouth[i]) teeth += d;
                if (mouth[i] == 2) brightTeeth += d;
            }
        }
    if (out.changed > 0) {
        // Each fraction is the share of all changed colour that falls in that area; all three stay
        // 0 if nothing changed.
        out.inside = in / out.changed;
        out.onTeeth = teeth / out.changed;
        out.onBrightTeeth = brightTeeth / out.changed;
    }
    if (lips && !lipChanges.empty()) {
        // Covered: changed by a fifth of the layer's strong change (the 90th percentile over the
        // lips) or more, and by 3 at least; a light colour covers its lips as well as a deep one,
        // while a colour laid on a block or half the mouth leaves the rest unchanged.
        std::vector<double> sorted = lipChanges;
        const auto p90 = sorted.begin() + std::ptrdiff_t(sorted.size() * 9 / 10);
        std::nth_element(sorted.begin(), p90, sorted.end());
        // For a 90th percentile of 60 the threshold is 12; for 10 it falls to the floor of 3.
        const double threshold = std::max(3.0, 0.2 * *p90);
        std::size_t covered = 0;
        for (double d : lipChanges) covered += d >= threshold ? 1 : 0;
        out.coverage = double(covered) / double(lipChanges.size());
    }
    return out;
}

std::vector<Portrait> CheckSetPortraits(const std::filesystem::path& facesDir, bool withUnseen) {
    std::string error;
    std::vector<Portrait> out;
    for (const auto& l : lumelle::test::readPoints95((facesDir / "points95.txt").string(), &error)) {
        // Labels whose file path starts with "unseen/" are skipped unless withUnseen is set.
        if (!withUnseen && l.file.rfind("unseen/", 0) == 0) continue;
        RgbaImage photo = DecodeImageFile(facesDir / l.file);
        // Photos that fail to decode are skipped, so the result can hold fewer portraits than
        // there are labels.
        if (photo.empty()) continue;
        out.push_back({l, std::move(photo)});
    }
    return out;
}

}  // namespace looks
