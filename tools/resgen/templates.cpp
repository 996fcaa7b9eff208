#include "templates.h"

#include "makeup/afm.h"
#include "engine/app_paths.h"
#include "engine/color.h"
#include "engine/convert.h"
#include "engine/template_image.h"

#include <cmath>
#include <cstdio>
#include <map>

namespace resgen {

namespace {

constexpr float kPi = 3.14159265f;

// ---- Blush: 128 x 112, anchors on the cheek contour, the eye corner and the mouth corner.

const std::vector<Pt> kBlushAnchors = {{20, 80}, {94, 9}, {108, 140}};

TemplateArt blush(const std::string& name, std::vector<std::uint32_t> colours) {
    TemplateArt t{"blush", name, kBlushAnchors, {}, {}, std::move(colours), false};
    return t;
}

// Under the eye: the lower lid lands near the line from (96, 12) to (160, 40) of the frame (the
// check-set faces mapped by their cheek anchors). The engine takes the eye mask, a hard-edged
// shape, off the blush, so blush reaching the lid is cut with a hard edge there; the looks drawn
// close to the eye fade out before it.
float clearOfTheEye(float x, float y) {
    const float below = ((y - 12) * 64 - (x - 96) * 28) / std::sqrt(64.0f * 64 + 28 * 28);
    return smoothstep(4, 26, below);
}

void drawBlushes(std::vector<TemplateArt>& out) {
    {
        TemplateArt t = blush("blush_soft_round", {0x7A8AF0});
        Plane p(128, 112);
        softEllipse(p, {66, 58}, 42, 32, -0.35f, 0.0f, 1.0f);
        t.masks.push_back(p);
        out.push_back(t);
    }
    {
        // Lifted along the cheekbone towards the temple, but kept off the face's edge and
        // faded out all round: a stripe out to the contour anchor reads as a hard band by the ear.
        TemplateArt t = blush("blush_sculpt", {0x7A70D4});
        Plane p(128, 112);
        softEllipse(p, {68, 56}, 40, 24, -0.5f, 0.0f, 1.0f);
        modulate(p, clearOfTheEye);
        t.masks.push_back(p);
        out.push_back(t);
    }
    {
        TemplateArt t = blush("blush_duo", {0x8A7CF4, 0x5A70C8});
        Plane apple(128, 112), sweep(128, 112);
        softEllipse(apple, {74, 64}, 28, 25, 0.0f, 0.0f, 1.0f);
        softEllipse(sweep, {62, 54}, 40, 24, -0.55f, 0.0f, 0.9f);
        modulate(apple, clearOfTheEye);
        modulate(sweep, clearOfTheEye);
        t.masks.push_back(apple);
        t.masks.push_back(sweep);
        out.push_back(t);
    }
    {
        TemplateArt t = blush("blush_trio", {0x6A7AE0, 0x90A0F0, 0xC0D0FF});
        // Three overlapping soft dots up the cheekbone, the lowest clear of the face's edge.
        const Pt centres[3] = {{50, 68}, {66, 59}, {82, 50}};
        for (const Pt& c : centres) {
            Plane p(128, 112);
            softEllipse(p, c, 30, 26, -0.5f, 0.0f, 1.0f);
            modulate(p, clearOfTheEye);
            t.masks.push_back(p);
        }
        out.push_back(t);
    }
}

// ---- Eye shadow: 104 x 52 (rows read at exactly the width), anchors on the two eye corners.

const std::vector<Pt> kShadowAnchors = {{28, 32}, {92, 32}};

// Height of the upper lid above the corner line at x: an arc through both corners.
float lidRise(float x) {
    const float u = (x - 60.0f) / 32.0f;
    return 12.0f * std::max(0.0f, 1 - u * u);
}

// Coverage above the lid: full at the lid, gone `height(x)` pixels above it, soft at both ends.
template <typename H>
Plane lidWash(H height, float x0, float x1) {
    Plane p(104, 52);
    for (int y = 0; y < p.h; ++y) {
        for (int x = 0; x < p.w; ++x) {
            const float fx = float(x) + 0.5f, fy = float(y) + 0.5f;
            const float above = (32.0f - lidRise(fx)) - fy;
            const float vertical = (1 - smoothstep(0, height(fx), above)) * smoothstep(-3, 1, above);
            const float horizontal = smoothstep(x0 - 8, x0 + 6, fx) * (1 - smoothstep(x1 - 6, x1 + 8, fx));
            p.at(x, y) = clamp01(vertical * horizontal);
        }
    }
    return p;
}

// A soft band following the lid at `lift` pixels above it.
Plane creaseBand(float lift, float halfWidth, float x0, float x1) {
    Plane p(104, 52);
    for (int y = 0; y < p.h; ++y) {
        for (int x = 0; x < p.w; ++x) {
            const float fx = float(x) + 0.5f, fy = float(y) + 0.5f;
            const float above = (32.0f - lidRise(fx)) - fy;
            const float band = 1 - smoothstep(0, halfWidth, std::fabs(above - lift));
            const float horizontal = smoothstep(x0 - 8, x0 + 6, fx) * (1 - smoothstep(x1 - 6, x1 + 8, fx));
            p.at(x, y) = clamp01(band * horizontal);
        }
    }
    return p;
}

// Keeps a shadow on the lid: nothing past the inner corner, and past the outer corner only
// above the line that runs from the corner up to the brow's tail (about (2, 9) in this frame,
// measured on the labelled portraits), fading over a few pixels inside both limits.
void keepOnLid(Plane& p) {
    const Pt corner{28, 32}, tail{2, 9};
    const Pt up = tail - corner;
    const float upLength = length(up);
    for (int y = 0; y < p.h; ++y) {
        for (int x = 0; x < p.w; ++x) {
            const Pt q{float(x) + 0.5f, float(y) + 0.5f};
            // Signed distance from the outer line, positive on the eye's side.
            const Pt d = q - corner;
            const float inside = (d.x * up.y - d.y * up.x) / -upLength;
            const float outer = smoothstep(-1, 5, inside);
            const float inner = 1 - smoothstep(86, 93, q.x);
            p.at(x, y) *= outer * inner;
        }
    }
}

void drawShadows(std::vector<TemplateArt>& out) {
    auto add = [&](TemplateArt t, std::vector<Plane> planes) {
        for (Plane& p : planes) {
            keepOnLid(p);
            t.masks.push_back(std::move(p));
        }
        out.push_back(std::move(t));
    };
    add({"eyeshadow", "shadow_classic", kShadowAnchors, {}, {}, {0x5A7AB0}, false}, {lidWash([](float) { return 15.0f; }, 28, 94)});
    {
        // The wing lifts from the outer corner towards the brow's tail.
        Plane p = lidWash([](float x) { return 10.0f + 8.0f * smoothstep(70, 24, x); }, 24, 94);
        softEllipse(p, {21, 22}, 13, 4.5f, 0.8f, 0.2f, 0.9f);
        add({"eyeshadow", "shadow_wing", kShadowAnchors, {}, {}, {0x8A5A7A}, false}, {p});
    }
    {
        Plane crease = creaseBand(12, 5, 26, 92);
        softEllipse(crease, {26, 23}, 10, 5, 0.8f, 0.2f, 0.8f);
        add({"eyeshadow", "shadow_duo", kShadowAnchors, {}, {}, {0xA0B8D8, 0x50608A}, false},
            {lidWash([](float) { return 9.0f; }, 30, 92), crease});
    }
    {
        Plane outer = lidWash([](float x) { return 8.0f + 7.0f * smoothstep(60, 28, x); }, 24, 70);
        // A smudge along the outer part of the lower lash line.
        stroke(outer, curveThrough({30, 33}, {42, 36}, {56, 37}, 24), std::vector<float>(25, 1.5f), 2.0f, 0.8f);
        add({"eyeshadow", "shadow_smoky", kShadowAnchors, {}, {}, {0xA0A8B8, 0x665E6E, 0x28242A}, false},
            {lidWash([](float) { return 15.0f; }, 26, 94), creaseBand(10, 6, 24, 90), outer});
    }
}

// ---- Glitter: 256 x 184, anchors on the eye corners at y 170.

void drawGlitter(std::vector<TemplateArt>& out) {
    TemplateArt t{"glitter", "glitter_fine", {{25, 170}, {231, 170}}, {}, {}, {}, false};
    Plane p(256, 184);
    Rng rng(7);
    for (int i = 0; i < 420; ++i) {
        const float x = rng.uniform(14, 242);
        const float u = (x - 128) / 103;
        const float lid = 170 - 58 * std::max(0.0f, 1 - u * u);
        const float y = lid - rng.uniform(2, 70) * rng.uniform(0.3f, 1.0f);
        const float r = rng.uniform(0.7f, 2.0f);
        softEllipse(p, {x, y}, r, r, 0, 0.4f, rng.uniform(0.45f, 1.0f));
        if (i % 23 == 0) {  // a few flares
            const float len = rng.uniform(5, 9);
            stroke(p, {{x - len, y}, {x, y}, {x + len, y}}, {0.2f, 0.9f, 0.2f}, 1, 1);
            stroke(p, {{x, y - len}, {x, y}, {x, y + len}}, {0.2f, 0.9f, 0.2f}, 1, 1);
        }
    }
    t.masks.push_back(p);
    out.push_back(t);
}

// ---- Eyeliner: upper 232 x 70 along the lid through three anchors; lower 128 x 30.

std::vector<float> taper(int n, float r0, float r1, float tipIn, float tipOut) {
    std::vector<float> r(std::size_t(n) + 1);
    for (int i = 0; i <= n; ++i) {
        const float t = float(i) / float(n);
        const float ends = smoothstep(0, tipIn, t) * (1 - smoothstep(1 - tipOut, 1, t));
        r[std::size_t(i)] = (r0 + (r1 - r0) * t) * (0.25f + 0.75f * ends);
    }
    return r;
}

void drawLiners(std::vector<TemplateArt>& out) {
    const Pt a0{8, 58}, a1{108, 12}, a2{198, 60};
    const auto lid = curveThrough(a0, a1, a2, 120);
    const std::vector<std::uint32_t> colours = {0x000000, 0x203A4A, 0x4A2A1A};
    auto upper = [&](const std::string& name, const std::vector<float>& r, float edge, bool wing) {
        TemplateArt t{"eyeline_upper", name, {a0, a1, a2}, {}, {}, colours, true};
        Plane p(232, 70);
        stroke(p, lid, r, edge, 1);
        if (wing) {
            // A flick rising past the anchor-2 corner, tapering to a point.
            stroke(p, curveThrough({192, 58}, {212, 50}, {228, 38}, 30), taper(30, 3.2f, 0.6f, 0.0f, 0.4f), 1, 1);
        }
        t.masks.push_back(p);
        out.push_back(t);
    };
    upper("liner_fine", taper(120, 1.4f, 1.4f, 0.12f, 0.12f), 1, false);
    upper("liner_bold", taper(120, 1.0f, 4.0f, 0.1f, 0.05f), 1, false);
    upper("liner_wing", taper(120, 1.2f, 3.4f, 0.1f, 0.0f), 1, true);
    upper("liner_smudge", taper(120, 2.6f, 3.0f, 0.15f, 0.15f), 5, false);

    const Pt b0{2, 2}, b1{62, 20}, b2{122, 4};
    const auto lower = curveThrough(b0, b1, b2, 80);
    auto low = [&](const std::string& name, const std::vector<float>& r, float edge) {
        TemplateArt t{"eyeline_lower", name, {b0, b1, b2}, {}, {}, colours, true};
        Plane p(128, 30);
        stroke(p, lower, r, edge, 1);
        t.masks.push_back(p);
        out.push_back(t);
    };
    low("lower_fine", taper(80, 0.8f, 1.3f, 0.2f, 0.1f), 1);
    low("lower_smudge", taper(80, 1.6f, 2.4f, 0.2f, 0.15f), 4);
}

// ---- Eyelashes: upper 512 x 190 rooted on the lid through three anchors; lower 180 x 60.

struct LashStyle {
    int count;
    float minLength, maxLength;  // at the inner corner and over the outer part of the lid
    float rootRadius;
    float fan;                   // how far the outer lashes lean outwards, in radians
    float curl;                  // bend of each lash, in pixels per pixel of length
};

// Lashes along `lid`, which runs from the outer corner (the first anchor) to the inner one.
// `side` is 1 for lashes above the lid, -1 below it. The lashes are longest over the outer part
// and short at the inner corner; the outer ones lean and curl outwards, the inner ones stand
// straight, so that none reaches past the inner corner. Lower lashes (side -1) are short at the
// outer corner too: below it they would leave the eye.
// `tipRadius` is the radius the lashes taper to.
void lashes(Plane& p, const std::vector<Pt>& lid, const LashStyle& s, float side, Rng& rng, float tipRadius = 0.25f) {
    const int n = int(lid.size()) - 1;
    // The base of the lashes: a line along the lid, thinning to nothing at both corners.
    // Below the lid both ends stay further from the corners, where the eye narrows to a point.
    const float first = side > 0 ? 0.04f : 0.14f, last = side > 0 ? 0.94f : 0.9f;
    std::vector<Pt> line;
    std::vector<float> base;
    for (std::size_t k = 0; k < lid.size(); ++k) {
        const float t = float(k) / float(n);
        if (t < first || t > last) continue;
        line.push_back(lid[k]);
        base.push_back(s.rootRadius * 1.1f * smoothstep(first, first + 0.16f, t) * (1 - smoothstep(last - 0.14f, last, t)));
    }
    stroke(p, line, base, 1, 1);
    for (int i = 0; i < s.count; ++i) {
        const float t = first + 0.01f + (last - first - 0.05f) * (float(i) + rng.uniform(-0.3f, 0.3f)) / float(s.count - 1);
        const int k = std::clamp(int(t * float(n)), 1, n - 1);
        const Pt root = lid[std::size_t(k)];
        const Pt tangent = lid[std::size_t(k) + 1] - lid[std::size_t(k) - 1];
        const float tl = std::max(length(tangent), 1e-3f);
        // Mostly straight up (or down), a little across the lid: where the lid turns steeply into
        // the corners its own normal would lay the lashes flat beside the eye.
        const Pt lidNormal{tangent.y / tl * side, -tangent.x / tl * side};
        Pt normal = lidNormal * 0.35f + Pt{0, -side} * 0.65f;
        normal = normal * (1 / std::max(length(normal), 1e-3f));
        // Turned towards the outer corner: by -angle above the lid, by +angle below it.
        const float lean = -side * 0.5f * s.fan * (1 - t);
        normal = {normal.x * std::cos(lean) - normal.y * std::sin(lean), normal.x * std::sin(lean) + normal.y * std::cos(lean)};
        float reach = (1 - smoothstep(0.3f, 1.0f, t)) * (0.6f + 0.4f * smoothstep(first, first + 0.2f, t));
        if (side < 0) reach *= smoothstep(first, 0.35f, t);
        const float len = (s.minLength + (s.maxLength - s.minLength) * reach) * rng.uniform(0.85f, 1.1f);
        const Pt outwards{-tangent.x / tl, -tangent.y / tl};
        const float curl = len * s.curl * (1 - t);
        const Pt mid = root + normal * (len * 0.55f) + outwards * (curl * 0.4f);
        const Pt tip = root + normal * len + outwards * (curl * 1.2f);
        stroke(p, curveThrough(root, mid, tip, 16), taper(16, s.rootRadius, tipRadius, 0.0f, 0.6f), 1, 1);
    }
}

const std::vector<std::uint32_t> kLashColours = {0x000000, 0x1A2030, 0x302018};

// The upper lashes at `scale` of the 512 x 190 frame, lengths and widths scaled alike.
TemplateArt upperLashes(const std::string& name, LashStyle s, std::uint64_t seed, float scale) {
    const Pt u0 = Pt{152, 180} * scale, u1 = Pt{260, 80} * scale, u2 = Pt{428, 116} * scale;
    const auto lid = curveThrough(u0, u1, u2, 160);
    TemplateArt t{"eyelash_upper", name, {u0, u1, u2}, {}, {}, kLashColours, true};
    s.minLength *= scale, s.maxLength *= scale, s.rootRadius *= scale;
    Plane p(int(512 * scale), int(190 * scale));
    Rng rng(seed);
    lashes(p, lid, s, 1.0f, rng, 0.25f * scale);
    t.masks.push_back(p);
    return t;
}

constexpr LashStyle kNaturalLashes{42, 30, 70, 2.2f, 0.9f, 0.25f};

void drawLashes(std::vector<TemplateArt>& out) {
    // The shipped upper lashes are drawn at half the engine's own frame. The splat that lays
    // them on the photo averages every template pixel that reaches a photo pixel, and leaves a
    // pixel that more than 16 x 16 of them reach (its weights no longer fit the sum's bound)
    // without lashes: with the whole frame, whose lid is 276 pixels long, the lashes of an eye
    // narrower than about 20 pixels kept only their rim. At half size that holds down to eyes
    // about 10 pixels wide, as the lower lashes' 180 x 60 frame does.
    constexpr float kShipped = 0.5f;
    out.push_back(upperLashes("lash_natural", kNaturalLashes, 11, kShipped));
    out.push_back(upperLashes("lash_volume", {78, 40, 92, 2.8f, 1.0f, 0.3f}, 12, kShipped));
    out.push_back(upperLashes("lash_flare", {54, 26, 104, 2.4f, 1.2f, 0.35f}, 13, kShipped));

    const Pt l0{35, -2}, l1{99, 26}, l2{168, 2};
    const auto lower = curveThrough(l0, l1, l2, 100);
    auto low = [&](const std::string& name, const LashStyle& s, std::uint64_t seed) {
        TemplateArt t{"eyelash_lower", name, {l0, l1, l2}, {}, {}, kLashColours, true};
        Plane p(180, 60);
        Rng rng(seed);
        lashes(p, lower, s, -1.0f, rng);
        t.masks.push_back(p);
        out.push_back(t);
    };
    low("lower_natural", {18, 5, 13, 1.2f, 0.6f, 0.2f}, 21);
    low("lower_doll", {26, 6, 18, 1.5f, 0.7f, 0.25f}, 22);
}

// ---- Eyebrow: 144 x 88, anchors from the tail (x 5) over the arch to the head (x 135).

// The brow's middle line and half width, tail to head, in this frame: where the labelled
// portraits' brows lie once their anchors are mapped onto ours (their upper edges at most
// 30, 27.5, 26, 25 and 29.5 at x 21, 47, 70, 93 and 118, their lower edges at least 50, 41,
// 39.5, 38 and 38.8), so that the drawn brow stays inside the thinnest of them.
struct BrowKnot {
    Pt at;
    float halfWidth;  // at a thickness of 1
};
constexpr BrowKnot kBrowLine[] = {{{9, 45}, 0.15f}, {{21, 39.5f}, 0.6f}, {{47, 34.3f}, 1.0f}, {{70, 32.6f}, 1.0f},
                                  {{93, 31.5f}, 1.0f}, {{118, 34}, 0.75f}, {{129, 33.5f}, 0.35f}};

void drawBrows(std::vector<TemplateArt>& out) {
    const Pt a0{5, 64}, a1{57, 34}, a2{135, 32};
    // The middle line, densely, with its half width at a thickness of 1.
    std::vector<Pt> centre;
    std::vector<float> width;
    constexpr int kPerSpan = 20;
    for (std::size_t k = 0; k + 1 < std::size(kBrowLine); ++k) {
        for (int i = 0; i < kPerSpan; ++i) {
            const float u = float(i) / kPerSpan;
            centre.push_back(lerp(kBrowLine[k].at, kBrowLine[k + 1].at, u));
            width.push_back(kBrowLine[k].halfWidth + (kBrowLine[k + 1].halfWidth - kBrowLine[k].halfWidth) * u);
        }
    }
    centre.push_back(std::end(kBrowLine)[-1].at);
    width.push_back(std::end(kBrowLine)[-1].halfWidth);
    const std::vector<std::uint32_t> colours = {0x2A3A4A, 0x1A2430, 0x4A5E78};
    auto brow = [&](const std::string& name, float thickness, float fill, float hairs, int softness, float tailTaper) {
        TemplateArt t{"eyebrow", name, {a0, a1, a2}, {}, {}, colours, true};
        Plane shape(144, 88);
        std::vector<float> r(centre.size());
        for (std::size_t i = 0; i < r.size(); ++i) {
            const float s = float(i) / float(r.size() - 1);
            r[i] = thickness * width[i] * (0.4f + 0.6f * smoothstep(0, tailTaper, s));
        }
        stroke(shape, centre, r, 1.5f, 1);
        Plane p(144, 88);
        for (int y = 0; y < p.h; ++y) {
            for (int x = 0; x < p.w; ++x) p.at(x, y) = shape.at(x, y) * fill * (1 - 0.35f * smoothstep(110, 140, float(x)));
        }
        // Hair strokes inside the shape, lying along the brow and rising near the head.
        std::uint64_t seed = 1469598103934665603ull;  // FNV-1a of the name: the same hairs everywhere
        for (char ch : name) seed = (seed ^ std::uint8_t(ch)) * 1099511628211ull;
        Rng rng(seed);
        Plane hair(144, 88);
        for (int i = 0; i < int(hairs); ++i) {
            const float s = rng.uniform(0.02f, 0.98f);
            const std::size_t k = std::min(centre.size() - 2, std::size_t(s * float(centre.size() - 1)));
            const Pt c = centre[k], d = centre[k + 1] - centre[k];
            const float dl = std::max(length(d), 1e-3f);
            const Pt along{-d.x / dl, -d.y / dl};  // hairs point towards the tail
            const Pt across{-along.y, along.x};
            const Pt start = c + across * rng.uniform(-r[k], r[k]);
            const float rise = 0.9f * smoothstep(0.75f, 1, s);
            const Pt dir = along * (1 - rise) + Pt{0, -1} * rise;
            const float len = rng.uniform(5, 10);
            stroke(hair, {start, start + dir * (len * 0.5f) + across * 0.8f, start + dir * len},
                   {0.75f, 0.6f, 0.25f}, 1, rng.uniform(0.7f, 1.0f));
        }
        for (std::size_t i = 0; i < p.v.size(); ++i) p.v[i] = std::max(p.v[i], hair.v[i] * shape.v[i]);
        if (softness > 0) blur(p, softness, 2);
        t.masks.push_back(p);
        out.push_back(t);
    };
    brow("brow_natural", 5.0f, 0.55f, 220, 0, 0.35f);
    brow("brow_soft", 4.0f, 0.75f, 110, 2, 0.4f);
    brow("brow_bold", 5.8f, 0.85f, 280, 0, 0.3f);
    brow("brow_tapered", 4.5f, 0.6f, 180, 0, 0.6f);
}

// ---- Iris texture: 256 x 256; low values take the tint colour, high values keep the eye.

void drawIrises(std::vector<TemplateArt>& out) {
    auto iris = [&](const std::string& name, int rays, float rayDepth, float innerTone, float outerTone, std::uint32_t seed) {
        TemplateArt t{"iriscolor", name, {}, {}, {}, {}, false};
        Plane p(256, 256);
        for (int y = 0; y < 256; ++y) {
            for (int x = 0; x < 256; ++x) {
                const float dx = (float(x) + 0.5f - 128) / 128, dy = (float(y) + 0.5f - 128) / 128;
                const float r = std::sqrt(dx * dx + dy * dy);
                const float a = std::atan2(dy, dx);
                const float fibre = valueNoise((a + kPi) * float(rays) / (2 * kPi) * 16, r * 6, 16, seed);
                const float streak = 0.5f + 0.5f * std::cos(a * float(rays) + 3 * valueNoise(r * 40, 0, 8, seed + 1));
                float tone = innerTone + (outerTone - innerTone) * smoothstep(0.2f, 0.85f, r);
                tone += rayDepth * (0.6f * fibre + 0.4f * streak - 0.5f);
                // The pupil and the dark limbal ring keep the eye's own luma.
                const float keep = std::max(1 - smoothstep(0.14f, 0.2f, r), smoothstep(0.84f, 0.96f, r));
                p.at(x, y) = clamp01(tone * (1 - keep) + keep);
            }
        }
        t.masks.push_back(p);
        out.push_back(t);
    };
    iris("iris_fibre", 48, 0.35f, 0.25f, 0.45f, 31);
    iris("iris_starburst", 24, 0.6f, 0.15f, 0.6f, 32);
    iris("iris_ring", 64, 0.2f, 0.1f, 0.55f, 33);
}

// ---- Contact lenses: 256 x 256 colour pictures, scaled onto the iris box.

void drawLenses(std::vector<TemplateArt>& out) {
    auto lens = [&](const std::string& name, std::uint32_t base, std::uint32_t inner, std::uint32_t ring, bool pupil,
                    std::uint32_t seed) {
        TemplateArt t{"contactlens", name, {}, {}, {}, {}, false};
        Picture pic(256, 256, {1, 1, 1});
        const Rgb b = rgbOf(base), in = rgbOf(inner), rg = rgbOf(ring);
        for (int y = 0; y < 256; ++y) {
            for (int x = 0; x < 256; ++x) {
                const float dx = (float(x) + 0.5f - 128) / 128, dy = (float(y) + 0.5f - 128) / 128;
                const float r = std::sqrt(dx * dx + dy * dy);
                if (r > 1.02f) continue;
                const float a = std::atan2(dy, dx);
                const float fibre = valueNoise((a + kPi) * 60 / (2 * kPi) * 12, r * 5, 12, seed);
                Rgb c = mix(in, b, smoothstep(0.18f, 0.55f, r));
                const float shade = 0.75f + 0.5f * (fibre - 0.5f);
                c = {clamp01(c.r * shade), clamp01(c.g * shade), clamp01(c.b * shade)};
                c = mix(c, rg, smoothstep(0.8f, 0.95f, r));
                if (pupil) c = mix(c, {0.03f, 0.03f, 0.04f}, 1 - smoothstep(0.15f, 0.19f, r));
                pic.at(x, y) = mix(c, {1, 1, 1}, smoothstep(0.98f, 1.02f, r));
            }
        }
        t.picture = pic;
        out.push_back(t);
    };
    lens("lens_ocean_blue", 0xCC7A3A, 0xB8D070, 0x4A2A14, false, 41);
    lens("lens_hazel", 0x3A7A6A, 0x2A6AA0, 0x18302A, false, 42);
    lens("lens_grey", 0x9A9088, 0xC8C0B8, 0x3A3430, false, 43);
    // "actual" in the name: the lens carries its own pupil.
    lens("lens_violet_actual", 0xB8508A, 0xE0A0C0, 0x401828, true, 44);
}

// ---- Catch lights: 40 x 58 shapes on black.

void drawLights(std::vector<TemplateArt>& out) {
    auto light = [&](const std::string& name, auto draw) {
        TemplateArt t{"catchlight", name, {}, {}, {}, {}, false};
        Plane p(40, 58);
        draw(p);
        t.masks.push_back(p);
        out.push_back(t);
    };
    light("light_round", [](Plane& p) { softEllipse(p, {20, 29}, 10, 10, 0, 0.55f, 1); });
    light("light_window", [](Plane& p) {
        // Four panes of a window, a rounded frame with a cross of bars between them.
        for (const Pt c : {Pt{14.5f, 20}, Pt{25.5f, 20}, Pt{14.5f, 36}, Pt{25.5f, 36}}) {
            stroke(p, {c + Pt{0, -3.5f}, c + Pt{0, 3.5f}}, {3.2f, 3.2f}, 1.5f, 1);
        }
    });
    light("light_crescent", [](Plane& p) {
        Plane cut(40, 58);
        softEllipse(p, {20, 29}, 13, 16, 0, 0.85f, 1);
        softEllipse(cut, {26, 24}, 12, 15, 0, 0.85f, 1);
        for (std::size_t i = 0; i < p.v.size(); ++i) p.v[i] = clamp01(p.v[i] - cut.v[i]);
    });
    light("light_star", [](Plane& p) {
        stroke(p, {{20, 6}, {20, 29}, {20, 52}}, {0.3f, 3.2f, 0.3f}, 1.2f, 1);
        stroke(p, {{3, 29}, {20, 29}, {37, 29}}, {0.3f, 3.2f, 0.3f}, 1.2f, 1);
        softEllipse(p, {20, 29}, 5, 5, 0, 0.3f, 1);
    });
}

// ---- Lip tattoos: 160 x 120 colour pictures on neutral grey (128 leaves the lips as they are).

const std::vector<Pt> kLipAnchors = {{10, 60}, {80, 16}, {150, 60}, {80, 110}, {80, 50}, {80, 70}};

// Soft coverage of the lips: between the upper and lower outer lines through the anchors.
float lipCover(float x, float y) {
    const float u = (x - 80) / 70;
    if (std::fabs(u) >= 1) return 0;
    // Full in the middle, narrowing to the corners, with a cupid's bow dip on the upper lip.
    const float bow = 1 - 0.2f * std::exp(-(u / 0.1f) * (u / 0.1f));
    const float top = 60 - 44 * std::pow(1 - u * u, 0.7f) * bow;
    const float bottom = 60 + 50 * std::pow(1 - u * u, 0.8f);
    return smoothstep(top - 1, top + 3, y) * (1 - smoothstep(bottom - 3, bottom + 1, y));
}

void drawTattoos(std::vector<TemplateArt>& out) {
    const Rgb neutral{128 / 255.0f, 128 / 255.0f, 128 / 255.0f};
    auto tattoo = [&](const std::string& name, auto colourAt) {
        TemplateArt t{"liptattoos", name, kLipAnchors, {}, {}, {}, false};
        Picture pic(160, 120, neutral);
        for (int y = 0; y < 120; ++y) {
            for (int x = 0; x < 160; ++x) {
                // 4 x 4 samples a pixel keep the pattern edges smooth.
                Rgb sum{};
                for (int s = 0; s < 16; ++s) {
                    const float fx = float(x) + (float(s % 4) + 0.5f) / 4, fy = float(y) + (float(s / 4) + 0.5f) / 4;
                    const Rgb c = mix(neutral, colourAt(fx, fy), lipCover(fx, fy));
                    sum = {sum.r + c.r / 16, sum.g + c.g / 16, sum.b + c.b / 16};
                }
                pic.at(x, y) = sum;
            }
        }
        t.picture = pic;
        out.push_back(t);
    };
    tattoo("tattoo_hearts", [&](float x, float y) {
        // Hearts on a 22-pixel lattice, shifted every other row.
        const float cell = 22;
        const float row = std::floor(y / cell);
        const float cx = std::fmod(x + (std::fmod(row, 2.0f) != 0 ? cell / 2 : 0), cell) / cell * 2 - 1;
        const float cy = -(std::fmod(y, cell) / cell * 2 - 1) * 1.15f + 0.1f;
        const float a = cx * cx + cy * cy - 0.45f;
        const bool inside = a * a * a - cx * cx * cy * cy * cy <= 0;
        return inside ? Rgb{0.78f, 0.1f, 0.24f} : Rgb{0.62f, 0.45f, 0.5f};
    });
    tattoo("tattoo_ombre", [](float x, float y) {
        const float r = std::sqrt(std::pow((x - 80) / 70, 2.0f) + std::pow((y - 60) / 48, 2.0f));
        return mix(Rgb{0.95f, 0.55f, 0.65f}, Rgb{0.35f, 0.05f, 0.18f}, smoothstep(0.2f, 0.95f, r));
    });
    tattoo("tattoo_stripes", [](float x, float y) {
        const float s = 0.5f + 0.5f * std::sin((x + y) * 2 * kPi / 16);
        return mix(Rgb{0.9f, 0.88f, 0.92f}, Rgb{0.7f, 0.12f, 0.3f}, smoothstep(0.35f, 0.65f, s));
    });
    tattoo("tattoo_sparkle", [](float x, float y) {
        const float n = valueNoise(x, y, 2.5f, 77);
        const float spark = smoothstep(0.72f, 0.9f, n);
        return mix(Rgb{0.6f, 0.42f, 0.38f}, Rgb{1.0f, 0.9f, 0.6f}, spark);
    });
}

// ---- Files.

std::uint8_t toByte(float v) { return std::uint8_t(std::lround(clamp01(v) * 255.0f)); }

bool writeBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty() || !Write_Memory(file, bytes.data(), bytes.size())) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        return false;
    }
    return true;
}

bool writeText(const std::filesystem::path& file, const std::string& text) {
    return writeBytes(file, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// The thumbnail of the template strip: the artwork tinted with its colours on skin.
Picture thumbnail(const TemplateArt& t) {
    const Rgb skin = rgbOf(0xB8C8EC);
    if (t.picture) return FitPicture(*t.picture, 96, 72, skin);
    const int w = t.masks[0].w, h = t.masks[0].h;
    Picture art(w, h, t.folder == "catchlight" ? rgbOf(0x40302A) : t.folder == "iriscolor" ? rgbOf(0x707070) : skin);
    static const std::map<std::string, std::uint32_t> kTint = {
        {"iriscolor", 0xC08040}, {"catchlight", 0xFFFFFF}, {"glitter", 0xA0E0FF}};
    for (std::size_t k = 0; k < t.masks.size(); ++k) {
        std::uint32_t colour = k < t.colours.size() ? t.colours[k] : 0;
        if (const auto it = kTint.find(t.folder); it != kTint.end()) colour = it->second;
        Plane cover = t.masks[k];
        if (t.folder == "iriscolor") {
            for (float& v : cover.v) v = 1 - v;  // low values take the tint
        }
        art.paint(cover, rgbOf(colour), t.folder == "glitter" ? 1.0f : 0.9f);
    }
    return FitPicture(art, 96, 72, skin);
}

std::string colourList(const std::vector<std::uint32_t>& colours) {
    std::string s;
    for (std::uint32_t c : colours) s.append(s.empty() ? "" : " ").append(TransColor2String(c, true));
    return s;
}

// The recommended colours of the manual panel's colour wells, one file per well.
struct ColourFile {
    const char* name;
    std::vector<std::uint32_t> colours;
};
const ColourFile kColourFiles[] = {
    {"Fundation.ini", {0x9CB8E0, 0x8AAAD8, 0x7CA0D0, 0x6A90C0, 0xA8C8F0, 0x5E80B0}},
    {"Blush.ini", {0x7A8AF0, 0x7A70D4, 0x8A7CF4, 0x5A70C8, 0x6A7AE0, 0x9098F8, 0x6060C0, 0x5A78E8}},
    {"eyeLiner.ini", {0x000000, 0x203A4A, 0x4A2A1A, 0x602040, 0x305030, 0x808080}},
    {"IRIS.ini", {0xC08040, 0x40A060, 0x3060A0, 0xB05080, 0x909090, 0x2080C0}},
    {"eyeLash.ini", {0x000000, 0x1A2030, 0x302018, 0x402040}},
    {"eyeShadow.ini", {0x5A7AB0, 0x8A5A7A, 0xA0B8D8, 0x50608A, 0x665E6E, 0x28242A, 0x9A6A40, 0x70A0C0, 0xB08090}},
    {"EyeBrow.ini", {0x2A3A4A, 0x1A2430, 0x4A5E78, 0x303030, 0x60708A}},
    {"Lipstick.ini", {0x5060D0, 0x2A20B0, 0x604090, 0x8080E0, 0x3A3AA0, 0x7890E8, 0x402070, 0x6A70C0}},
};

}  // namespace

Plane StandUpperLash() { return upperLashes("lash_natural", kNaturalLashes, 11, 1.0f).masks.at(0); }

std::vector<TemplateArt> DrawAllTemplates() {
    std::vector<TemplateArt> all;
    drawBlushes(all);
    drawShadows(all);
    drawGlitter(all);
    drawLiners(all);
    drawLashes(all);
    drawBrows(all);
    drawIrises(all);
    drawLenses(all);
    drawLights(all);
    drawTattoos(all);
    return all;
}

std::vector<std::uint8_t> MaskBytes(const Plane& plane, bool darkOnWhite) {
    const std::size_t pitch = std::size_t(GrayPitch(plane.w));
    std::vector<std::uint8_t> out(pitch * std::size_t(plane.h), darkOnWhite ? 255 : 0);
    for (int y = 0; y < plane.h; ++y) {
        for (int x = 0; x < plane.w; ++x) {
            const std::uint8_t v = toByte(plane.at(x, y));
            out[std::size_t(y) * pitch + std::size_t(x)] = darkOnWhite ? std::uint8_t(255 - v) : v;
        }
    }
    return out;
}

std::vector<std::uint8_t> PictureBytes(const Picture& picture) {
    const std::size_t pitch = std::size_t(BGRPitch(picture.w));
    std::vector<std::uint8_t> out(pitch * std::size_t(picture.h), 0);
    for (int y = 0; y < picture.h; ++y) {
        for (int x = 0; x < picture.w; ++x) {
            const Rgb& c = picture.at(x, y);
            std::uint8_t* px = &out[std::size_t(y) * pitch + std::size_t(x) * 3];
            px[0] = toByte(c.b);
            px[1] = toByte(c.g);
            px[2] = toByte(c.r);
        }
    }
    return out;
}

Picture FitPicture(const Picture& src, int w, int h, Rgb background) {
    Picture out(w, h, background);
    const float scale = std::min(float(w - 4) / float(src.w), float(h - 4) / float(src.h));
    const float ox = (float(w) - float(src.w) * scale) / 2, oy = (float(h) - float(src.h) * scale) / 2;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Average the source area under the output pixel (a box filter for reductions).
            const float sx0 = (float(x) - ox) / scale, sy0 = (float(y) - oy) / scale;
            const float sx1 = (float(x) + 1 - ox) / scale, sy1 = (float(y) + 1 - oy) / scale;
            if (sx1 <= 0 || sy1 <= 0 || sx0 >= float(src.w) || sy0 >= float(src.h)) continue;
            Rgb sum{};
            float n = 0;
            for (int sy = std::max(0, int(sy0)); sy < std::min(src.h, int(std::ceil(sy1))); ++sy) {
                for (int sx = std::max(0, int(sx0)); sx < std::min(src.w, int(std::ceil(sx1))); ++sx) {
                    sum = {sum.r + src.at(sx, sy).r, sum.g + src.at(sx, sy).g, sum.b + src.at(sx, sy).b};
                    n += 1;
                }
            }
            if (n > 0) out.at(x, y) = {sum.r / n, sum.g / n, sum.b / n};
        }
    }
    return out;
}

bool WritePictureJpeg(const Picture& picture, const std::filesystem::path& file, int quality) {
    const auto bytes = PictureBytes(picture);
    return writeBytes(file, EncodeTemplateJpeg(bytes.data(), picture.w, picture.h, BGRPitch(picture.w), 24, quality));
}

bool WritePicturePng(const Picture& picture, const std::filesystem::path& file) {
    const auto bytes = PictureBytes(picture);
    return writeBytes(file, EncodeTemplatePng(bytes.data(), picture.w, picture.h, BGRPitch(picture.w), 24));
}

bool WriteTemplates(const std::vector<TemplateArt>& art, const std::filesystem::path& featuremodel) {
    bool ok = true;
    for (const TemplateArt& t : art) {
        const auto folder = featuremodel / t.folder;
        std::filesystem::create_directories(folder);
        std::string ini = "; Lumelle makeup template \"" + t.name + "\", drawn by lumelle_resgen\n";
        if (!t.anchors.empty()) {
            ini += "KeyPoint=";
            for (const Pt& a : t.anchors) ini.append("(").append(std::to_string(std::lround(a.x))).append(",").append(std::to_string(std::lround(a.y))).append(")");
            ini += "\n";
        }
        ini += "GrayList=";
        if (t.picture) {
            const auto bytes = PictureBytes(*t.picture);
            const std::string file = t.name + "_0.tpl";
            ok = writeBytes(folder / file, ScrambleTemplate(EncodeTemplatePng(bytes.data(), t.picture->w, t.picture->h,
                                                                                BGRPitch(t.picture->w), 24))) && ok;
            ini += "\"" + file + "\"";
        }
        for (std::size_t k = 0; k < t.masks.size(); ++k) {
            const auto bytes = MaskBytes(t.masks[k], t.darkOnWhite);
            const std::string file = t.name + "_" + std::to_string(k) + ".tpl";
            ok = writeBytes(folder / file, ScrambleTemplate(EncodeTemplatePng(bytes.data(), t.masks[k].w, t.masks[k].h,
                                                                                GrayPitch(t.masks[k].w), 8))) && ok;
            ini += (k == 0 ? "\"" : " \"") + file + "\"";
        }
        ini += "\n";
        if (!t.colours.empty()) ini.append("ColorList=").append(colourList(t.colours)).append("\n");
        ok = writeText(folder / (t.name + ".ini"), ini) && ok;
        ok = WritePictureJpeg(thumbnail(t), folder / (t.name + ".jpg"), 90) && ok;
    }
    for (const ColourFile& f : kColourFiles) {
        std::string text = "; Recommended colours of a colour well, written by lumelle_resgen\n[RecommendColor]\n";
        text += "nRecommendColor=" + std::to_string(f.colours.size()) + "\n";
        for (std::size_t i = 0; i < f.colours.size(); ++i) {
            text += "Color" + std::to_string(i) + "_=" + TransColor2String(f.colours[i], true) + "\n";
        }
        ok = writeText(featuremodel / f.name, text) && ok;
    }
    return ok;
}

bool WriteContactSheet(const std::vector<TemplateArt>& art, const std::filesystem::path& file) {
    // One row per template: each plane (or the picture) in a 150 x 120 cell, key points in red.
    constexpr int kCell = 150, kCellH = 120, kColumns = 4;
    const int rows = int(art.size());
    const int columns = kColumns;
    const int perRow = 2;  // templates side by side
    const int sheetRows = (rows + perRow - 1) / perRow;
    Picture sheet(perRow * columns * kCell, sheetRows * kCellH, {0.25f, 0.25f, 0.28f});
    for (int i = 0; i < rows; ++i) {
        const TemplateArt& t = art[std::size_t(i)];
        std::vector<Picture> cells;
        if (t.picture) {
            cells.push_back(*t.picture);
        } else {
            for (const Plane& m : t.masks) {
                Picture g(m.w, m.h, {0, 0, 0});
                const auto bytes = MaskBytes(m, t.darkOnWhite);
                for (int y = 0; y < m.h; ++y) {
                    for (int x = 0; x < m.w; ++x) {
                        const float v = float(bytes[std::size_t(y) * std::size_t(GrayPitch(m.w)) + std::size_t(x)]) / 255.0f;
                        g.at(x, y) = {v, v, v};
                    }
                }
                cells.push_back(g);
            }
        }
        const int baseX = (i % perRow) * columns * kCell, baseY = (i / perRow) * kCellH;
        for (std::size_t c = 0; c < cells.size() && c < std::size_t(columns); ++c) {
            // Key points may lie outside the artwork: fit the union of both.
            float minX = 0, minY = 0, maxX = float(cells[c].w), maxY = float(cells[c].h);
            for (const Pt& a : t.anchors) {
                minX = std::min(minX, a.x - 2);
                minY = std::min(minY, a.y - 2);
                maxX = std::max(maxX, a.x + 2);
                maxY = std::max(maxY, a.y + 2);
            }
            Picture framed(int(maxX - minX), int(maxY - minY), {0.5f, 0.45f, 0.45f});
            for (int y = 0; y < cells[c].h; ++y) {
                for (int x = 0; x < cells[c].w; ++x) framed.at(x - int(minX), y - int(minY)) = cells[c].at(x, y);
            }
            Plane marks(framed.w, framed.h);
            for (const Pt& a : t.anchors) softEllipse(marks, {a.x - minX + 0.5f, a.y - minY + 0.5f}, 3.5f, 3.5f, 0, 0.6f, 1);
            framed.paint(marks, {1, 0.1f, 0.1f});
            const Picture fitted = FitPicture(framed, kCell, kCellH, {0.25f, 0.25f, 0.28f});
            for (int y = 0; y < kCellH; ++y) {
                for (int x = 0; x < kCell; ++x) sheet.at(baseX + int(c) * kCell + x, baseY + y) = fitted.at(x, y);
            }
        }
    }
    return WritePicturePng(sheet, file);
}

}  // namespace resgen
