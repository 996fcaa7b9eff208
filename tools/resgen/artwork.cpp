#include "artwork.h"

#include "canvas.h"

#include "engine/app_paths.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace resgen {
namespace {

// ---- A small vector painter in points, rendered at `scale` device pixels per point.
//
// Shapes are signed distance functions in points (negative inside). A pixel's coverage is
// 0.5 - d, with d measured in device pixels, clamped: one device pixel of anti-aliasing at any
// density, so the @2x pictures are the same drawing with sharper edges.

struct Rgba {
    float r = 0, g = 0, b = 0, a = 0;
};
constexpr Rgba rgba(std::uint32_t rrggbb, float alpha = 1) {
    return {float((rrggbb >> 16) & 255) / 255.0f, float((rrggbb >> 8) & 255) / 255.0f, float(rrggbb & 255) / 255.0f, alpha};
}

using Sdf = std::function<float(Pt)>;
using Paint = std::function<Rgba(Pt)>;

Paint solid(Rgba c) {
    return [c](Pt) { return c; };
}
Rgba blend(Rgba a, Rgba b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}
// From `top` at y0 to `bottom` at y1 (points), constant beyond.
Paint vertical(float y0, Rgba top, float y1, Rgba bottom) {
    return [=](Pt p) { return blend(top, bottom, clamp01((p.y - y0) / (y1 - y0))); };
}
// From `left` at x0 through `middle` half way to `right` at x1 (points).
Paint horizontal(float x0, Rgba left, Rgba middle, float x1, Rgba right) {
    return [=](Pt p) {
        const float t = clamp01((p.x - x0) / (x1 - x0));
        return t < 0.5f ? blend(left, middle, t * 2) : blend(middle, right, t * 2 - 1);
    };
}

Sdf roundRect(float x0, float y0, float x1, float y1, float radius) {
    return [=](Pt p) {
        const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
        const float qx = std::abs(p.x - cx) - ((x1 - x0) / 2 - radius), qy = std::abs(p.y - cy) - ((y1 - y0) / 2 - radius);
        const float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
        return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - radius;
    };
}
Sdf circle(Pt c, float radius) {
    return [=](Pt p) { return length(p - c) - radius; };
}
// A line from a to b with round ends, `radius` thick on each side.
Sdf capsule(Pt a, Pt b, float radius) {
    return [=](Pt p) {
        const Pt ab = b - a;
        const float t = clamp01(dot(p - a, ab) / std::max(dot(ab, ab), 1e-6f));
        return length(p - (a + ab * t)) - radius;
    };
}
// An ellipse of radii rx, ry about c; the distance is a first-order estimate, exact enough for
// the one-pixel edge near the outline.
Sdf ellipse(Pt c, float rx, float ry) {
    return [=](Pt p) {
        const Pt q{(p.x - c.x) / rx, (p.y - c.y) / ry};
        const float r = length(q);
        const float slope = length(Pt{q.x / rx, q.y / ry});
        return slope > 1e-6f ? r * (r - 1) / slope : -std::min(rx, ry);
    };
}
// A closed polygon (even-odd rule).
Sdf polygon(std::vector<Pt> pts) {
    return [pts = std::move(pts)](Pt p) {
        float best = 1e9f;
        bool inside = false;
        for (std::size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
            const Pt a = pts[j], b = pts[i], ab = b - a;
            const float t = clamp01(dot(p - a, ab) / std::max(dot(ab, ab), 1e-6f));
            best = std::min(best, length(p - (a + ab * t)));
            if ((a.y > p.y) != (b.y > p.y) && p.x < a.x + (p.y - a.y) * ab.x / ab.y) inside = !inside;
        }
        return inside ? -best : best;
    };
}
Sdf unite(Sdf a, Sdf b) {
    return [=](Pt p) { return std::min(a(p), b(p)); };
}
// A line through `pts` with round ends and joins, `radius` thick on each side.
Sdf polyline(const std::vector<Pt>& pts, float radius) {
    Sdf shape = capsule(pts[0], pts[1], radius);
    for (std::size_t i = 2; i < pts.size(); ++i) shape = unite(shape, capsule(pts[i - 1], pts[i], radius));
    return shape;
}
Sdf subtract(Sdf a, Sdf b) {
    return [=](Pt p) { return std::max(a(p), -b(p)); };
}
Sdf intersect(Sdf a, Sdf b) {
    return [=](Pt p) { return std::max(a(p), b(p)); };
}
// The outline of a shape, `width` points wide, centred on its edge.
Sdf ring(Sdf a, float width) {
    return [=](Pt p) { return std::abs(a(p)) - width / 2; };
}
Sdf shifted(Sdf a, Pt by) {
    return [=](Pt p) { return a(p - by); };
}

class Painter {
public:
    Painter(float widthPt, float heightPt, int scale)
        : scale_(scale), w_(int(std::lround(widthPt * float(scale)))), h_(int(std::lround(heightPt * float(scale)))),
          px_(std::size_t(w_) * std::size_t(h_)) {}

    // Lays `paint` over the picture where `shape` covers it (source over).
    void fill(const Sdf& shape, const Paint& paint, float opacity = 1) {
        for (int y = 0; y < h_; ++y) {
            for (int x = 0; x < w_; ++x) {
                const Pt p{(float(x) + 0.5f) / float(scale_), (float(y) + 0.5f) / float(scale_)};
                const float cover = clamp01(0.5f - shape(p) * float(scale_)) * opacity;
                if (cover > 0) over(px_[std::size_t(y) * std::size_t(w_) + std::size_t(x)], paint(p), cover);
            }
        }
    }
    // A soft shadow of `shape`: `alpha` inside, fading to nothing `spread` points outside.
    void shadow(const Sdf& shape, float alpha, float spread) {
        for (int y = 0; y < h_; ++y) {
            for (int x = 0; x < w_; ++x) {
                const Pt p{(float(x) + 0.5f) / float(scale_), (float(y) + 0.5f) / float(scale_)};
                const float a = alpha * (1 - smoothstep(-spread / 2, spread, shape(p)));
                if (a > 0) over(px_[std::size_t(y) * std::size_t(w_) + std::size_t(x)], Rgba{0, 0, 0, 1}, a);
            }
        }
    }

    // The rectangle [x0, x1) x [y0, y1) in points as straight 8-bit R G B A.
    RgbaArt cut(std::string folder, std::string name, float x0, float y0, float x1, float y1) const {
        const int px0 = int(std::lround(x0 * float(scale_))), py0 = int(std::lround(y0 * float(scale_)));
        const int px1 = int(std::lround(x1 * float(scale_))), py1 = int(std::lround(y1 * float(scale_)));
        RgbaArt art{std::move(folder), scale_ == 2 ? name + "@2x" : std::move(name), px1 - px0, py1 - py0, {}};
        art.rgba.reserve(std::size_t(art.w) * std::size_t(art.h) * 4);
        for (int y = py0; y < py1; ++y) {
            for (int x = px0; x < px1; ++x) {
                const Rgba& c = px_[std::size_t(y) * std::size_t(w_) + std::size_t(x)];
                const float a = clamp01(c.a);
                auto byte = [](float v) { return std::uint8_t(std::lround(clamp01(v) * 255.0f)); };
                const float un = a > 0 ? 1 / a : 0;
                for (float v : {c.r * un, c.g * un, c.b * un, a}) art.rgba.push_back(byte(v));
            }
        }
        return art;
    }
    RgbaArt whole(std::string folder, std::string name) const {
        return cut(std::move(folder), std::move(name), 0, 0, float(w_) / float(scale_), float(h_) / float(scale_));
    }

private:
    // Premultiplied source-over.
    static void over(Rgba& dst, Rgba src, float cover) {
        const float a = src.a * cover;
        dst = {src.r * a + dst.r * (1 - a), src.g * a + dst.g * (1 - a), src.b * a + dst.b * (1 - a), a + dst.a * (1 - a)};
    }

    int scale_;
    int w_;
    int h_;
    std::vector<Rgba> px_;
};

// ---- The pictures.

constexpr Rgba kFrameGrey = rgba(0x9b9b9b);
constexpr Rgba kGlyphTop = rgba(0x5a5a5a);
constexpr Rgba kGlyphBottom = rgba(0x2c2c2c);

// Tool-bar strip: a raised, rounded bar 30 points high, cut into its two caps (8 points) and a
// middle (4 points) that the bar stretches between them.
void toolbar(int scale, std::vector<RgbaArt>& out) {
    constexpr float W = 20, H = 30;
    Painter p(W, H, scale);
    const Sdf bar = roundRect(0, 0, W, H, 5);
    p.fill(bar, solid(kFrameGrey));
    const Sdf inside = roundRect(1, 1, W - 1, H - 1, 4);
    p.fill(inside, vertical(1, rgba(0xfafafa), H - 1, rgba(0xd9d9d9)));
    // A light line under the top edge.
    p.fill(intersect(ring(roundRect(1.5f, 1.5f, W - 1.5f, H - 1.5f, 3.5f), 1), [](Pt q) { return q.y - 6; }),
           solid(rgba(0xffffff, 0.8f)));
    out.push_back(p.cut("Background", "toolbar_L", 0, 0, 8, H));
    out.push_back(p.cut("Background", "toolbar_M", 8, 0, 12, H));
    out.push_back(p.cut("Background", "toolbar_R", 12, 0, W, H));
}

// The work area's frame: a dark, rounded panel of the canvas colour with a soft shadow, cut into
// nine parts of 12 x 12 points (corners kept, edges and centre stretched).
void previewBox(int scale, std::vector<RgbaArt>& out) {
    constexpr float S = 36, C = 12;
    Painter p(S, S, scale);
    const Sdf panel = roundRect(4, 3, S - 4, S - 5, 6);
    p.shadow(shifted(panel, {0, 1.5f}), 0.35f, 3.5f);
    p.fill(panel, solid(rgba(0x2e2e2e)));
    p.fill(roundRect(5, 4, S - 5, S - 6, 5), solid(rgba(0x4a4a4a)));  // the canvas's own colour
    p.fill(intersect(ring(roundRect(5.5f, 4.5f, S - 5.5f, S - 6.5f, 4.5f), 1), [](Pt q) { return q.y - 9; }),
           solid(rgba(0xffffff, 0.12f)));
    const char* names[3][3] = {{"preview_LT", "preview_T", "preview_RT"},
                               {"preview_L", "preview_M", "preview_R"},
                               {"preview_LB", "preview_B", "preview_RB"}};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            out.push_back(p.cut("Background", names[row][col], float(col) * C, float(row) * C, float(col + 1) * C,
                                float(row + 1) * C));
        }
    }
}

// 24-point tool-bar glyphs in graded dark grey.
RgbaArt glyph(int scale, const char* name, const Sdf& shape) {
    Painter p(24, 24, scale);
    p.fill(shape, vertical(3, kGlyphTop, 21, kGlyphBottom));
    return p.whole("Images", name);
}

void icons(int scale, std::vector<RgbaArt>& out) {
    // Home: a roof over a house with a door.
    const Sdf roof = unite(capsule({3, 12}, {12, 3.5f}, 1.6f), capsule({12, 3.5f}, {21, 12}, 1.6f));
    const Sdf house = subtract(roundRect(6, 10.5f, 18, 21, 1), roundRect(10.25f, 14.5f, 13.75f, 22, 0.75f));
    out.push_back(glyph(scale, "home_24", unite(roof, house)));

    // Open: a folder with its front flap opening.
    {
        Painter p(24, 24, scale);
        const Sdf back = unite(roundRect(2.5f, 6, 20.5f, 20.5f, 1.5f), roundRect(2.5f, 4, 10, 8, 1.5f));
        p.fill(back, vertical(4, kGlyphTop, 20.5f, kGlyphBottom));
        const Sdf flap = polygon({{6, 10}, {22.5f, 10}, {19, 20.5f}, {2.5f, 20.5f}});
        p.fill(ring(flap, 1.2f), solid(rgba(0xf2f2f2)));
        p.fill(flap, vertical(10, rgba(0x8a8a8a), 20.5f, rgba(0x5e5e5e)));
        out.push_back(p.whole("Images", "import_24"));
    }

    // Save: an arrow down into a tray.
    const Sdf arrow = unite(capsule({12, 3}, {12, 12}, 1.5f), polygon({{6.5f, 10}, {17.5f, 10}, {12, 16.5f}}));
    const Sdf tray = unite(unite(capsule({4, 14}, {4, 20}, 1.5f), capsule({4, 20}, {20, 20}, 1.5f)),
                           capsule({20, 20}, {20, 14}, 1.5f));
    out.push_back(glyph(scale, "save_24", unite(arrow, tray)));

    // Love: a heart of two round lobes over a point.
    const Sdf lobes = unite(circle({8, 9}, 4.6f), circle({16, 9}, 4.6f));
    const Sdf point = polygon({{3.6f, 10.6f}, {20.4f, 10.6f}, {12, 20.5f}});
    out.push_back(glyph(scale, "love_24", unite(lobes, point)));

    // Share: an arrow rising out of an open box.
    const Sdf rising = unite(capsule({12, 14.5f}, {12, 5}, 1.5f), polygon({{6.5f, 8}, {12, 1.5f}, {17.5f, 8}}));
    const Sdf box = unite(unite(capsule({8.5f, 10.5f}, {4.5f, 10.5f}, 1.5f), capsule({4.5f, 10.5f}, {4.5f, 21}, 1.5f)),
                          unite(capsule({4.5f, 21}, {19.5f, 21}, 1.5f),
                                unite(capsule({19.5f, 21}, {19.5f, 10.5f}, 1.5f), capsule({19.5f, 10.5f}, {15.5f, 10.5f}, 1.5f))));
    out.push_back(glyph(scale, "share_24", unite(rising, box)));

    // Print: a printer with a sheet going in at the top and one coming out in front.
    {
        Painter p(24, 24, scale);
        p.fill(roundRect(7, 2.5f, 17, 9, 0.5f), solid(rgba(0xf2f2f2)));
        p.fill(ring(roundRect(7, 2.5f, 17, 9, 0.5f), 1.2f), vertical(2, kGlyphTop, 9, kGlyphTop));
        p.fill(roundRect(2.5f, 8, 21.5f, 17.5f, 2), vertical(8, kGlyphTop, 17.5f, kGlyphBottom));
        p.fill(circle({18, 11}, 0.9f), solid(rgba(0x9fe07a)));
        const Sdf sheet = roundRect(6.5f, 14, 17.5f, 21.5f, 0.5f);
        p.fill(ring(sheet, 1.2f), solid(kGlyphBottom));
        p.fill(roundRect(7.1f, 14.6f, 16.9f, 20.9f, 0.2f), solid(rgba(0xffffff)));
        for (float y : {17.0f, 19.0f}) p.fill(capsule({9, y}, {15, y}, 0.45f), solid(rgba(0x8a8a8a)));
        out.push_back(p.whole("Images", "order_24"));
    }
}

// A four-pointed sparkle about c, `reach` long with a waist of `waist`.
Sdf sparkle(Pt c, float reach, float waist) {
    std::vector<Pt> star;
    for (int k = 0; k < 8; ++k) {
        const float angle = float(k) * 3.14159265f / 4, r = (k % 2 == 0) ? reach : waist;
        star.push_back({c.x + r * std::sin(angle), c.y - r * std::cos(angle)});
    }
    return polygon(std::move(star));
}

// The application icon, 128 points: a rose-to-violet tile with a smiling face and a sparkle.
void appIcon(int scale, std::vector<RgbaArt>& out) {
    constexpr float S = 128;
    Painter p(S, S, scale);
    const Sdf tile = roundRect(8, 8, S - 8, S - 8, 26);
    p.shadow(shifted(tile, {0, 2}), 0.4f, 5);
    p.fill(tile, vertical(8, rgba(0xf48fb1), S - 8, rgba(0x8e5be0)));
    p.fill(intersect(ring(roundRect(9.5f, 9.5f, S - 9.5f, S - 9.5f, 24.5f), 2), [](Pt q) { return q.y - 22; }),
           solid(rgba(0xffffff, 0.35f)));
    const Rgba white = rgba(0xffffff);
    p.fill(ring(circle({60, 68}, 31), 6), solid(white));
    p.fill(unite(circle({49, 61}, 4.5f), circle({71, 61}, 4.5f)), solid(white));
    p.fill(intersect(ring(circle({60, 66}, 17), 5), [](Pt q) { return 74 - q.y; }), solid(white));
    p.fill(sparkle({98, 34}, 15, 3.5f), solid(white));
    out.push_back(p.whole("Images", "AppIcon"));
}

// ---- The face strip, the tab headers and the small controls.

constexpr Rgba kPanelLight = rgba(0xf6f6f8);
constexpr Rgba kPanelEdge = rgba(0xbabcc2);
constexpr Rgba kTabIdleTop = rgba(0xdfe2e9);
constexpr Rgba kTabIdle = rgba(0xd6d9e0);
constexpr Rgba kAccent = rgba(0x007ad8);
constexpr Rgba kStripInk = rgba(0xeceef2);
constexpr float kTabWidth = 260;
constexpr float kTabBand = 25;  // the height of the row of tab headers

// A rectangle from (x0, y0) to (x1, y1) in points.
Sdf box(float x0, float y0, float x1, float y1) { return roundRect(x0, y0, x1, y1, 0); }

// The tab view's header: two tabs side by side in the top band, `selected` drawn light, marked
// with an accent line and opened into the page below.
RgbaArt tabHeaderTop(int scale, const char* name, int selected) {
    constexpr float H = 40, half = kTabWidth / 2;
    Painter p(kTabWidth, H, scale);
    for (int i = 0; i < 2; ++i) {
        const bool on = i == selected;
        const float x0 = float(i) * half + 0.5f, y1 = 0.5f + kTabBand + (on ? 6 : 0);
        const Sdf tab = roundRect(x0, 0.5f, x0 + half - 1, y1, 5);
        p.fill(tab, on ? vertical(0.5f, rgba(0xffffff), y1, kPanelLight) : vertical(0.5f, kTabIdleTop, y1, kTabIdle));
        p.fill(ring(tab, 1), solid(kPanelEdge));
    }
    p.fill(box(0.5f, kTabBand, kTabWidth - 0.5f, H), solid(kPanelLight));
    p.fill(unite(box(0, kTabBand, 1, H), box(kTabWidth - 1, kTabBand, kTabWidth, H)), solid(kPanelEdge));
    const float left = float(selected) * half;
    p.fill(box(left + 1.5f, kTabBand - 1, left + half - 1.5f, kTabBand + 2), solid(kPanelLight));
    p.fill(box(left + 7, 1, left + half - 7, 3), solid(kAccent));
    return p.whole("Background", name);
}

// The page's sides, stretched down between the header and the foot.
RgbaArt tabHeaderMiddle(int scale, const char* name) {
    Painter p(kTabWidth, 8, scale);
    p.fill(box(0, 0, kTabWidth, 8), solid(kPanelLight));
    p.fill(unite(box(0, 0, 1, 8), box(kTabWidth - 1, 0, kTabWidth, 8)), solid(kPanelEdge));
    return p.whole("Background", name);
}

// The page's rounded foot.
RgbaArt tabHeaderBottom(int scale, const char* name) {
    constexpr float H = 10;
    Painter p(kTabWidth, H, scale);
    const Sdf page = roundRect(0.5f, -10, kTabWidth - 0.5f, H - 0.5f, 5);
    p.fill(page, solid(kPanelLight));
    p.fill(ring(page, 1), solid(kPanelEdge));
    return p.whole("Background", name);
}

// The face strip's dark rounded bar.
RgbaArt stripBackground(int scale) {
    constexpr float W = 258, H = 44;
    Painter p(W, H, scale);
    const Sdf bar = roundRect(0.5f, 0.5f, W - 0.5f, H - 0.5f, 6);
    p.fill(bar, vertical(0, rgba(0x5c6068), H, rgba(0x3a3d43)));
    p.fill(ring(bar, 1), solid(rgba(0x282a2e)));
    return p.whole("Background", "strip_background");
}

// The strip's page arrows: a light triangle pointing back or on.
RgbaArt stripArrow(int scale, bool next) {
    constexpr float W = 14, H = 24;
    Painter p(W, H, scale);
    const float cx = W / 2, cy = H / 2, w = (next ? 1 : -1) * W * 0.32f, h = H * 0.28f;
    p.fill(polygon({{cx - w, cy - h}, {cx + w, cy}, {cx - w, cy + h}}), solid(kStripInk));
    return p.whole("Background", next ? "strip_next" : "strip_previous");
}

// The strip's logo: a face outline with a sparkle.
RgbaArt stripLogo(int scale) {
    constexpr float S = 40, c = S / 2;
    Painter p(S, S, scale);
    const float pen = S * 0.04f;  // half the stroke
    std::vector<Pt> smile;
    for (int k = 0; k <= 16; ++k) {
        const float angle = (200 + 140 * float(k) / 16) * 3.14159265f / 180;
        smile.push_back({c + S * 0.12f * std::cos(angle), c + S * 0.08f - S * 0.08f * std::sin(angle)});
    }
    const Sdf face = unite(ring(ellipse({c, c}, S * 0.24f, S * 0.3f), 2 * pen), polyline(smile, pen));
    const float eye = S * 0.035f + pen;  // a dot with the stroke around it
    const Sdf eyes = unite(circle({c - S * 0.09f, c - S * 0.06f}, eye), circle({c + S * 0.09f, c - S * 0.06f}, eye));
    p.fill(unite(unite(face, eyes), sparkle({c + S * 0.3f, c - S * 0.3f}, S * 0.1f, S * 0.025f * std::sqrt(2.0f))),
           solid(kStripInk));
    return p.whole("Background", "strip_logo");
}

// The check box, 16 points: a rounded box, blue with a white tick when on.
RgbaArt checkBox(int scale, bool on) {
    constexpr float S = 16;
    Painter p(S, S, scale);
    p.fill(roundRect(1, 1, S - 1, S - 1, 3),
           on ? vertical(0, rgba(0x008cf8), S, kAccent) : vertical(0, rgba(0xffffff), S, rgba(0xe8eaee)));
    p.fill(ring(roundRect(1.5f, 1.5f, S - 1.5f, S - 1.5f, 2.5f), 1), solid(on ? rgba(0x0066b4) : rgba(0x9699a0)));
    if (on) p.fill(polyline({{S * 0.26f, S * 0.52f}, {S * 0.44f, S * 0.7f}, {S * 0.76f, S * 0.3f}}, 1), solid(rgba(0xffffff)));
    return p.whole("Images", on ? "check" : "uncheck");
}

// The scroller's knob, 8 points wide: a rounded bar cut into its top cap, its middle and its
// bottom cap ("thumb_buttom" is the name the scroller loads).
void thumb(int scale, std::vector<RgbaArt>& out) {
    constexpr float W = 8, cap = 6, middle = 4, H = 2 * cap + middle;
    Painter p(W, H, scale);
    const Paint shade = horizontal(0, rgba(0x80848c), rgba(0xa0a4ac), W, rgba(0x767a82));
    p.fill(roundRect(0.5f, 0, W - 0.5f, H, W / 2 - 0.5f), shade);
    out.push_back(p.cut("Images", "thumb_top", 0, 0, W, cap));
    out.push_back(p.cut("Images", "thumb_middle", 0, cap, W, cap + middle));
    out.push_back(p.cut("Images", "thumb_buttom", 0, cap + middle, W, H));
}

// ---- The fine-tune page's buttons, the adjust bar and the key-point spots.

// A page button's picture, 32 points: a rounded tile with the page's glyph, light with a dark
// glyph, or (the chosen page, "_check") accent blue with a white glyph.
RgbaArt pageButton(int scale, const char* name, bool chosen, const Sdf& glyphShape) {
    constexpr float S = 32;
    Painter p(S, S, scale);
    const Sdf tile = roundRect(1, 1, S - 1, S - 1, 6);
    p.fill(tile, chosen ? vertical(1, rgba(0x2a9bf0), S - 1, kAccent) : vertical(1, rgba(0xffffff), S - 1, rgba(0xe6e8ed)));
    p.fill(ring(roundRect(1.5f, 1.5f, S - 1.5f, S - 1.5f, 5.5f), 1), solid(chosen ? rgba(0x0066b4) : kPanelEdge));
    p.fill(glyphShape, chosen ? solid(rgba(0xffffff)) : vertical(6, kGlyphTop, 26, kGlyphBottom));
    return p.whole("Images", name);
}

// The glyphs, in the tile's 32-point frame.
// Skin: a drop of foundation with a highlight cut out of it.
Sdf skinGlyph() {
    const Sdf drop = unite(circle({16, 19}, 7), polygon({{16, 5}, {22.06f, 15.5f}, {9.94f, 15.5f}}));
    return subtract(drop, capsule({12.5f, 18}, {13.5f, 22}, 1.1f));
}
// Face: an oval outline with two eyes and a smile.
Sdf faceGlyph() {
    std::vector<Pt> smile;
    for (int k = 0; k <= 12; ++k) {
        const float angle = (210 + 120 * float(k) / 12) * 3.14159265f / 180;
        smile.push_back({16 + 5 * std::cos(angle), 18.5f - 3.5f * std::sin(angle)});
    }
    return unite(unite(ring(ellipse({16, 16}, 8.5f, 10.5f), 1.8f), polyline(smile, 0.9f)),
                 unite(circle({12.6f, 13.5f}, 1.5f), circle({19.4f, 13.5f}, 1.5f)));
}
// Eyes: an almond outline around a round iris with its pupil left open.
Sdf eyeGlyph() {
    const Sdf almond = intersect(circle({16, 27}, 15), circle({16, 5}, 15));
    const Sdf iris = subtract(circle({16, 16}, 4), circle({16, 16}, 1.6f));
    return unite(ring(almond, 1.8f), iris);
}
// Mouth: an upper lip with its bow over a fuller lower lip, parted by a thin line.
Sdf mouthGlyph() {
    const Sdf upper = polygon({{5, 16}, {10, 11}, {13.5f, 10.5f}, {16, 12}, {18.5f, 10.5f}, {22, 11}, {27, 16}});
    const Sdf lower = intersect(ellipse({16, 16}, 11, 7.5f), [](Pt q) { return 16.8f - q.y; });
    return unite(upper, lower);
}

void pageButtons(int scale, std::vector<RgbaArt>& out) {
    struct Page {
        const char* plain;
        const char* chosen;
        Sdf glyph;
    };
    const Page pages[] = {{"skin", "skin_check", skinGlyph()},
                          {"faces", "face_check", faceGlyph()},
                          {"eyes", "eyes_check", eyeGlyph()},
                          {"mouth", "mouth_check", mouthGlyph()}};
    for (const Page& page : pages) {
        out.push_back(pageButton(scale, page.plain, false, page.glyph));
        out.push_back(pageButton(scale, page.chosen, true, page.glyph));
    }
}

// The adjust bar beside the canvas, upright: a light panel 180 points wide with rounded ends,
// cut into its top cap (12 points), a middle (8 points) that stretches down, and its foot.
void adjustBar(int scale, std::vector<RgbaArt>& out) {
    constexpr float W = 180, cap = 12, middle = 8, H = 2 * cap + middle;
    Painter p(W, H, scale);
    const Sdf panel = roundRect(0.5f, 0.5f, W - 0.5f, H - 0.5f, 6);
    p.fill(panel, solid(kPanelLight));
    p.fill(ring(panel, 1), solid(kPanelEdge));
    p.fill(box(8, 2.5f, W - 8, 4), solid(kAccent));
    out.push_back(p.cut("Background", "light_T", 0, 0, W, cap));
    out.push_back(p.cut("Background", "light_M", 0, cap, W, cap + middle));
    out.push_back(p.cut("Background", "light_B", 0, cap + middle, W, H));
}

// The key-point guide's spots: 20 pixels, a shaded dot in a white ring, at one density only
// (the guide lays them in the sample photo's pixels). They sit at the resources' top level.
RgbaArt spot(const char* name, Rgba light, Rgba dark) {
    constexpr float S = 20;
    Painter p(S, S, 1);
    p.fill(circle({10, 10}, 8.5f), solid(rgba(0xffffff, 0.95f)));
    p.fill(circle({10, 10}, 6.5f), vertical(4, light, 16, dark));
    p.fill(circle({8.2f, 7.8f}, 1.8f), solid(rgba(0xffffff, 0.55f)));
    return p.whole("", name);
}

// ---- PNG files.

constexpr char kCommand[] = "lumelle_resgen --resources resources";

bool encodePng(const RgbaArt& art, std::vector<std::uint8_t>& bytes) {
    // The command that made the file, so that a reader of the artwork finds its source. Made
    // before the error jump point: a jump must not skip a destructor.
    std::string key = "Comment", text = std::string("Drawn by Lumelle's resource generator: ") + kCommand;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(
        png, &bytes,
        [](png_structp s, png_bytep data, png_size_t n) {
            auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(s));
            out->insert(out->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(art.w), png_uint_32(art.h), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_text comment{};
    comment.compression = PNG_TEXT_COMPRESSION_NONE;
    comment.key = key.data();
    comment.text = text.data();
    png_set_text(png, info, &comment, 1);
    png_write_info(png, info);
    for (int y = 0; y < art.h; ++y) png_write_row(png, art.rgba.data() + std::size_t(y) * std::size_t(art.w) * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::vector<RgbaArt> DrawAllArtwork(int scale) {
    std::vector<RgbaArt> out;
    toolbar(scale, out);
    previewBox(scale, out);
    icons(scale, out);
    appIcon(scale, out);
    out.push_back(tabHeaderTop(scale, "style_T", 0));
    out.push_back(tabHeaderMiddle(scale, "style_M"));
    out.push_back(tabHeaderBottom(scale, "style_B"));
    out.push_back(tabHeaderTop(scale, "manual_T", 1));
    out.push_back(tabHeaderMiddle(scale, "manual_M"));
    out.push_back(tabHeaderBottom(scale, "manual_B"));
    out.push_back(stripBackground(scale));
    out.push_back(stripArrow(scale, false));
    out.push_back(stripArrow(scale, true));
    out.push_back(stripLogo(scale));
    out.push_back(checkBox(scale, true));
    out.push_back(checkBox(scale, false));
    thumb(scale, out);
    pageButtons(scale, out);
    adjustBar(scale, out);
    if (scale == 1) {
        out.push_back(spot("spot_red", rgba(0xff5a4e), rgba(0xd3121a)));
        out.push_back(spot("spot_blue", rgba(0x58a8ff), rgba(0x1560d0)));
    }
    return out;
}

bool WriteArtwork(const std::filesystem::path& root) {
    bool ok = true;
    for (int scale : {1, 2}) {
        for (const RgbaArt& art : DrawAllArtwork(scale)) {
            std::vector<std::uint8_t> bytes;
            const auto file = root / art.folder / (art.name + ".png");
            std::filesystem::create_directories(file.parent_path());
            if (!encodePng(art, bytes) || !Write_Memory(file, bytes.data(), bytes.size())) {
                std::fprintf(stderr, "cannot write %s\n", file.c_str());
                ok = false;
            }
        }
    }
    return ok;
}

bool ReadArtworkPng(const std::filesystem::path& file, RgbaArt& out) {
    const auto bytes = Read_Memory(file);
    if (!bytes) return false;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes->data(), bytes->size())) return false;
    image.format = PNG_FORMAT_RGBA;
    out.w = int(image.width);
    out.h = int(image.height);
    out.rgba.assign(PNG_IMAGE_SIZE(image), 0);
    const bool ok = png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

bool WriteArtworkSheet(const std::filesystem::path& file) {
    std::vector<RgbaArt> all = DrawAllArtwork(1);
    for (RgbaArt& art : DrawAllArtwork(2)) all.push_back(std::move(art));
    // Each picture shown at 4x (1x) or 2x (@2x) over a checkerboard, in rows no wider than
    // kRowWidth; the @2x pictures start a new row.
    constexpr int kGap = 8, kRowWidth = 2200;
    struct Place {
        int x, y, zoom;
    };
    std::vector<Place> places;
    int width = 0, x0 = kGap, y0 = kGap, rowHeight = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const bool doubled = all[i].name.ends_with("@2x");
        const int zoom = doubled ? 2 : 4, w = all[i].w * zoom, h = all[i].h * zoom;
        const bool newDensity = i > 0 && doubled != all[i - 1].name.ends_with("@2x");
        if (x0 > kGap && (newDensity || x0 + w > kRowWidth)) {
            x0 = kGap;
            y0 += rowHeight + kGap;
            rowHeight = 0;
        }
        places.push_back({x0, y0, zoom});
        x0 += w + kGap;
        width = std::max(width, x0);
        rowHeight = std::max(rowHeight, h);
    }
    const int height = y0 + rowHeight + kGap;
    RgbaArt sheet{"", "sheet", width, height, std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height) * 4, 255)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t v = ((x / 8 + y / 8) % 2) ? 200 : 235;
            std::uint8_t* d = &sheet.rgba[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
            d[0] = d[1] = d[2] = v;
        }
    }
    for (std::size_t i = 0; i < all.size(); ++i) {
        const RgbaArt& art = all[i];
        const Place at = places[i];
        for (int y = 0; y < art.h * at.zoom; ++y) {
            for (int x = 0; x < art.w * at.zoom; ++x) {
                const std::uint8_t* s = &art.rgba[(std::size_t(y / at.zoom) * std::size_t(art.w) + std::size_t(x / at.zoom)) * 4];
                std::uint8_t* d = &sheet.rgba[(std::size_t(at.y + y) * std::size_t(width) + std::size_t(at.x + x)) * 4];
                for (int c = 0; c < 3; ++c) d[c] = std::uint8_t((s[c] * s[3] + d[c] * (255 - s[3]) + 127) / 255);
            }
        }
    }
    std::vector<std::uint8_t> bytes;
    return encodePng(sheet, bytes) && Write_Memory(file, bytes.data(), bytes.size());
}

}  // namespace resgen
