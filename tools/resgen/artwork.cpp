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
// From `top` at y0 to `bottom` at y1 (points), constant beyond.
Paint vertical(float y0, Rgba top, float y1, Rgba bottom) {
    return [=](Pt p) {
        const float t = clamp01((p.y - y0) / (y1 - y0));
        return Rgba{top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t, top.b + (bottom.b - top.b) * t,
                    top.a + (bottom.a - top.a) * t};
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
    const Pt c{98, 34};
    std::vector<Pt> star;
    for (int k = 0; k < 8; ++k) {
        const float angle = float(k) * 3.14159265f / 4, r = (k % 2 == 0) ? 15.0f : 3.5f;
        star.push_back({c.x + r * std::sin(angle), c.y - r * std::cos(angle)});
    }
    p.fill(polygon(star), solid(white));
    out.push_back(p.whole("Images", "AppIcon"));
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
    // One row per density; each picture shown at 4x (1x) or 2x (@2x) over a checkerboard.
    constexpr int kGap = 8;
    int width = kGap, height = kGap, rowWidth = kGap, rowHeight = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const int zoom = all[i].name.ends_with("@2x") ? 2 : 4;
        rowWidth += all[i].w * zoom + kGap;
        rowHeight = std::max(rowHeight, all[i].h * zoom);
        if (i + 1 == all.size() || all[i + 1].name.ends_with("@2x") != all[i].name.ends_with("@2x")) {
            width = std::max(width, rowWidth);
            height += rowHeight + kGap;
            rowWidth = kGap;
            rowHeight = 0;
        }
    }
    RgbaArt sheet{"", "sheet", width, height, std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height) * 4, 255)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t v = ((x / 8 + y / 8) % 2) ? 200 : 235;
            std::uint8_t* d = &sheet.rgba[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
            d[0] = d[1] = d[2] = v;
        }
    }
    int x0 = kGap, y0 = kGap;
    rowHeight = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const RgbaArt& art = all[i];
        const int zoom = art.name.ends_with("@2x") ? 2 : 4;
        for (int y = 0; y < art.h * zoom; ++y) {
            for (int x = 0; x < art.w * zoom; ++x) {
                const std::uint8_t* s = &art.rgba[(std::size_t(y / zoom) * std::size_t(art.w) + std::size_t(x / zoom)) * 4];
                std::uint8_t* d = &sheet.rgba[(std::size_t(y0 + y) * std::size_t(width) + std::size_t(x0 + x)) * 4];
                for (int c = 0; c < 3; ++c) d[c] = std::uint8_t((s[c] * s[3] + d[c] * (255 - s[3]) + 127) / 255);
            }
        }
        x0 += art.w * zoom + kGap;
        rowHeight = std::max(rowHeight, art.h * zoom);
        if (i + 1 < all.size() && all[i + 1].name.ends_with("@2x") != art.name.ends_with("@2x")) {
            x0 = kGap;
            y0 += rowHeight + kGap;
            rowHeight = 0;
        }
    }
    std::vector<std::uint8_t> bytes;
    return encodePng(sheet, bytes) && Write_Memory(file, bytes.data(), bytes.size());
}

}  // namespace resgen
