/*
 * Makes labelled training windows by passing augmented copies of a portrait through the detector's
 * own mouth-area and patch-conversion calls. make_shot resamples the photo into a square shot with
 * random size, roll, mirroring, lighting and an optional corner-lifting warp. It carries the mouth
 * mark and a jittered face box into shot coordinates. collect_windows cuts the mouth patch through
 * cut_patch and converts the mouth into patch pixels. scan_patch then walks every window position
 * at five reduction levels, sorting each window by its offset and size against the mouth. An
 * optional decoy box beside the face gives a second patch, which is labelled the same way.
 */
#include "samples.h"

#include "smile/cascade.h"
#include "smile/mouth_area.h"
#include "smile/passes.h"

#include <algorithm>
#include <cmath>

namespace smiletools {

using namespace lumelle::smile;

namespace {

// Coordinates are clamped to the raster, so points outside read the border. ix is capped at width
// − 2 so that ix + 1 stays inside: for width 10 and x = 9, ix = 8 and fx = 1, which yields pixel 9
// alone. The index assumes one channel per pixel.
double sample_bilinear(const Raster& g, double x, double y) {
    x = std::clamp(x, 0.0, g.width - 1.0);
    y = std::clamp(y, 0.0, g.height - 1.0);
    const int ix = std::min(static_cast<int>(x), g.width - 2 < 0 ? 0 : g.width - 2);
    const int iy = std::min(static_cast<int>(y), g.height - 2 < 0 ? 0 : g.height - 2);
    const double fx = x - ix, fy = y - iy;
    auto P = [&](int xx, int yy) -> double {
        xx = std::min(xx, g.width - 1);
        yy = std::min(yy, g.height - 1);
        return g.pixels[static_cast<std::size_t>(yy) * g.width + xx];
    };
    return (P(ix, iy) * (1 - fx) + P(ix + 1, iy) * fx) * (1 - fy) + (P(ix, iy + 1) * (1 - fx) + P(ix + 1, iy + 1) * fx) * fy;
}

struct PatchCut {
    std::vector<std::uint8_t> patch;  // 48 x 38
    MouthArea area;
};

// The area call derives the mouth rectangle from the face box and the mode. The conversion then
// scales that rectangle of the gray image into the 48 x 38 patch. For mode 2 it is passed flag 1,
// and shot_patch flips x to match.
PatchCut cut_patch(const Raster& gray, const MRECT& face, int mode) {
    PatchCut c;
    c.patch.assign(kPatchWidth * kPatchHeight, 0);
    AFD_OFFSCREEN img;
    img.u32PixelArrayFormat = 0x601;
    img.i32Width = gray.width;
    img.i32Height = gray.height;
    img.ppu8Plane[0] = const_cast<MUInt8*>(gray.pixels.data());
    img.pi32Pitch[0] = gray.width;
    ASSD_GetCandidateSmileArea(face.left, face.top, face.right, face.bottom, &c.area, 1, mode, gray.width, gray.height);
    // An empty area leaves the patch all zero, and the caller still receives the area.
    if (c.area.width <= 0 || c.area.height <= 0) return c;
    const GrayView view{c.patch.data(), kPatchWidth, kPatchHeight, kPatchWidth};
    afCvtSizeColor(view, c.area, &img, mode == 2 ? 1 : 0, 1);
    return c;
}

}  // namespace

Shot make_shot(const Raster& photo, const Portrait& p, int portraitIndex, Rng& rng, const AugmentParams& a) {
    const FaceBox box = face_box(p);
    // The face side is drawn first and fixes everything else. For target 100 the shot is 220
    // pixels square with centre 110. A marked box of side 192.6 gives a zoom of about 0.52.
    const double target = rng.uniform(a.minFace, a.maxFace);
    const double zoom = target / box.side;
    const double roll = rng.uniform(-a.maxRoll, a.maxRoll) * M_PI / 180.0;
    const bool mirror = rng.chance(a.mirror);
    // Clearing the low bit keeps the size even: a target of 101.3 gives 222.
    const int size = static_cast<int>(target * 2.2) & ~1;
    const double centre = size / 2.0;
    const double cs = std::cos(roll), sn = std::sin(roll);

    // Light: gamma, gain, bias, a linear gradient and sensor noise.
    const double gamma = a.light ? std::exp(rng.uniform(-0.45, 0.45)) : 1.0;
    const double gain = a.light ? rng.uniform(0.65, 1.25) : 1.0;
    const double bias = a.light ? rng.uniform(-25, 25) : 0.0;
    const double gx = a.light ? rng.uniform(-0.25, 0.25) : 0.0, gy = a.light ? rng.uniform(-0.25, 0.25) : 0.0;
    const double noise = a.light ? rng.uniform(0, 5) : 0.0;

    // Mouth corners raised by a smooth local warp (a closed-mouth smile made from a neutral mouth).
    const bool lift = rng.chance(a.cornerLift);
    const double mouthW = std::hypot(p.mouthRight.x - p.mouthLeft.x, p.mouthRight.y - p.mouthLeft.y);
    const double liftBy = lift ? rng.uniform(0.10, 0.18) * mouthW : 0.0;

    Shot s;
    s.gray.width = s.gray.height = size;
    s.gray.channels = 1;
    s.gray.pixels.resize(static_cast<std::size_t>(size) * size);
    // Mapping runs backwards from each shot pixel to the photo, so every shot pixel gets a value.
    // Centre offsets are unzoomed, mirrored, then rotated by the roll about the face box centre.
    for (int v = 0; v < size; ++v) {
        for (int u = 0; u < size; ++u) {
            double dx = (u - centre) / zoom, dy = (v - centre) / zoom;
            if (mirror) dx = -dx;
            double sx = box.cx + cs * dx - sn * dy;
            double sy = box.cy + sn * dx + cs * dy;
            if (lift) {
                // Pull the content near each corner from below, so the corner appears raised.
                for (const Point2& c : {p.mouthLeft, p.mouthRight}) {
                    // The warp weight is Gaussian: it is 1 at a corner and about 0.37 at 0.35 of
                    // the mouth width away. Adding to sy samples from lower in the photo, so the
                    // corner looks raised. The pulls from both corners add up.
                    const double rx = (sx - c.x) / (0.35 * mouthW), ry = (sy - c.y) / (0.35 * mouthW);
                    const double wgt = std::exp(-(rx * rx + ry * ry));
                    sy += liftBy * wgt;
                }
            }
            double val = sample_bilinear(photo, sx, sy);
            val = 255.0 * std::pow(std::clamp(val / 255.0, 0.0, 1.0), gamma);
            // The gradient term reaches at most about 255 × 0.25 × 0.5 ≈ 32 levels per axis at the
            // shot's edges.
            val = gain * val + bias + 255.0 * (gx * (u - centre) + gy * (v - centre)) / size;
            if (noise > 0) val += rng.normal(noise);
            s.gray.pixels[static_cast<std::size_t>(v) * size + u] = static_cast<std::uint8_t>(std::clamp(std::lround(val), 0L, 255L));
        }
    }
    // This is the inverse of the sampling map, used to carry photo marks into the shot. It ignores
    // the warp, which is why the mouth is moved up by 0.3 of the lift afterwards.
    auto forward = [&](Point2 q) {
        const double dx = q.x - box.cx, dy = q.y - box.cy;
        double u = (cs * dx + sn * dy) * zoom, v = (-sn * dx + cs * dy) * zoom;
        if (mirror) u = -u;
        return Point2{u + centre, v + centre};
    };
    s.mouth = forward(p.mouthCentre);
    if (lift) s.mouth.y -= 0.3 * liftBy * zoom;
    s.mouthWidth = mouthW * zoom;
    // A lifted copy counts as smiling even when the portrait is marked neutral.
    s.smile = p.smile || lift;
    s.portrait = portraitIndex;
    // The reported face box is centred on the shot centre plus a shift and is clipped to the
    // image. For target 100, a jitter of +5% and a shift of 0.02, side is 105, fx is 112, left is
    // 60 and right is 165.
    const double side = target * (1 + rng.uniform(-a.sizeJitter, a.sizeJitter));
    const double fx = centre + rng.uniform(-a.shift, a.shift) * target;
    const double fy = centre + rng.uniform(-a.shift, a.shift) * target;
    s.face.left = std::max(0, static_cast<int>(std::lround(fx - side / 2)));
    s.face.top = std::max(0, static_cast<int>(std::lround(fy - side / 2)));
    s.face.right = std::min(size - 1, static_cast<int>(std::lround(fx + side / 2)));
    s.face.bottom = std::min(size - 1, static_cast<int>(std::lround(fy + side / 2)));
    return s;
}

// Mouth coordinates are rescaled into the 48 x 38 patch: with area x 60, width 96 and mouth x 110,
// mouth.x = 50 × 48 / 96 = 25. The max(1, …) guards keep an empty area from dividing by zero.
std::vector<std::uint8_t> shot_patch(const Shot& s, int areaMode, Point2& mouth, double& mouthWidth) {
    PatchCut c = cut_patch(s.gray, s.face, areaMode);
    mouth.x = (s.mouth.x - c.area.x) * kPatchWidth / std::max(1, c.area.width);
    mouth.y = (s.mouth.y - c.area.y) * kPatchHeight / std::max(1, c.area.height);
    if (areaMode == 2) mouth.x = kPatchWidth - mouth.x;
    mouthWidth = s.mouthWidth * kPatchWidth / std::max(1, c.area.width);
    return c.patch;
}

namespace {

// Level 0 scans the patch itself. Levels 4 down to 1 first shrink it into patchB, whose size comes
// from Q24 fixed point: adding 1 << 23 before the shift rounds to nearest. Positions in a reduced
// patch are mapped back to full-patch pixels through factorTable115, so the labels compare
// everything in the same space.
void scan_patch(const std::vector<std::uint8_t>& patchA, bool hasMouth, Point2 mouth, double mouthWidth,
                const Shot& s, const WindowParams& wp, Rng& rng, std::vector<Window>& positives,
                std::vector<Window>& negatives, std::vector<Window>* near) {
    std::vector<std::uint8_t> patchB(kPatchWidth * kPatchHeight, 0);
    for (int k = 4; k >= 0; --k) {
        const int w = (negfactorTable115[k] * kPatchWidth + (1 << 23)) >> 24;
        const int h = (negfactorTable115[k] * kPatchHeight + (1 << 23)) >> 24;
        const std::uint8_t* src = patchA.data();
        if (k > 0) {
            Zoom_bilinear(patchB.data(), kPatchWidth, static_cast<MInt32>(scale115[k] * 1024 + 0.5), kPatchWidth,
                          patchA.data(), w, h, kPatchWidth, kPatchHeight);
            src = patchB.data();
        }
        const int f = factorTable115[k];
        const int ny = h - kWindowHeight - 1, nx = w - kWindowWidth - 2;
        for (int y = 0; y < ny; ++y) {
            for (int x = 0; x < nx; ++x) {
                const double left = (x * f + (f >> 1) + (1 << 23)) >> 24, top = (y * f + (f >> 1) + (1 << 23)) >> 24;
                const double ww = (f * kWindowWidth + (1 << 23)) >> 24, wh = (f * kWindowHeight + (1 << 23)) >> 24;
                // dx and dy are the window centre's distance from the mouth as fractions of the
                // window size. For example, a window 24 wide centred 2 pixels off a mouth 18 wide
                // gives dx ≈ 0.083 and ratio 0.75, which makes it a positive.
                const double dx = std::abs(left + ww / 2 - mouth.x) / ww, dy = std::abs(top + wh / 2 - mouth.y) / wh;
                const double ratio = mouthWidth / ww;
                int label = -1;
                if (hasMouth) {
                    if (dx <= 0.10 && dy <= 0.14 && ratio >= 0.58 && ratio <= 0.92) label = 1;
                    else if (dx <= 0.30 && dy <= 0.40 && ratio >= 0.40 && ratio <= 1.25) label = 0;  // ambiguous
                }
                // The random draw happens only for negative candidates, so changing the label
                // rules also shifts every later draw from the shared generator.
                if (label == 0 && near == nullptr) continue;
                if (label < 0 && !rng.chance(wp.negativeKeep)) continue;
                Window win;
                // Rows are read with pitch kPatchWidth even on reduced levels, because patchB is
                // written with that pitch.
                for (int r = 0; r < kWindowHeight; ++r)
                    std::copy_n(src + static_cast<std::size_t>(y + r) * kPatchWidth + x, kWindowWidth,
                                win.px.begin() + r * kWindowWidth);
                // Every window takes the shot's smile flag, negatives included.
                win.smile = s.smile;
                win.portrait = s.portrait;
                (label > 0 ? positives : label < 0 ? negatives : *near).push_back(win);
            }
        }
    }
}

}  // namespace

void collect_windows(const Shot& s, const WindowParams& wp, Rng& rng, std::vector<Window>& positives,
                     std::vector<Window>& negatives, std::vector<Window>* near) {
    Point2 mouth;
    double mouthWidth = 0;
    const std::vector<std::uint8_t> patch = shot_patch(s, wp.areaMode, mouth, mouthWidth);
    scan_patch(patch, true, mouth, mouthWidth, s, wp, rng, positives, negatives, near);
    if (wp.decoy) {
        // A box of the same size elsewhere in the shot: its "mouth area" is hair, eyes, collar.
        Shot d;
        // The decoy moves the face box in a random direction by 45 to 80 % of its side: side 100,
        // angle 0 and factor 0.6 give ox = 60, oy = 0.
        const int side = s.face.right - s.face.left;
        const double ang = rng.uniform(0, 2 * M_PI);
        const int ox = static_cast<int>(std::cos(ang) * side * rng.uniform(0.45, 0.8));
        const int oy = static_cast<int>(std::sin(ang) * side * rng.uniform(0.45, 0.8));
        MRECT f{s.face.left + ox, s.face.top + oy, s.face.right + ox, s.face.bottom + oy};
        // Capping left and top at size − 2 leaves room for right and bottom to stay at least one
        // pixel beyond them. A box near the edge therefore shrinks rather than keeping the face
        // size.
        f.left = std::clamp(f.left, 0, s.gray.width - 2);
        f.top = std::clamp(f.top, 0, s.gray.height - 2);
        f.right = std::clamp(f.right, f.left + 1, s.gray.width - 1);
        f.bottom = std::clamp(f.bottom, f.top + 1, s.gray.height - 1);
        PatchCut c = cut_patch(s.gray, f, wp.areaMode);
        // Windows of the decoy patch that happen to show the real mouth are left out.
        Point2 m{(s.mouth.x - c.area.x) * kPatchWidth / std::max(1, c.area.width),
                 (s.mouth.y - c.area.y) * kPatchHeight / std::max(1, c.area.height)};
        if (wp.areaMode == 2) m.x = kPatchWidth - m.x;
        const double mw = s.mouthWidth * kPatchWidth / std::max(1, c.area.width);
        // The decoy patch is scanned only when its area is non-empty. Its windows are labelled
        // against the real mouth's position in that patch.
        if (c.area.width > 0 && c.area.height > 0) scan_patch(c.patch, true, m, mw, s, wp, rng, positives, negatives, near);
    }
}

}  // namespace smiletools
