// Small anti-aliased drawing kit for the procedural template artwork.
//
// A Plane holds coverage in [0, 1] per pixel; shapes are combined by maximum so that overlapping
// strokes stay continuous. Edges are anti-aliased by signed distance: a pixel whose centre lies
// d pixels outside a shape's edge gets 0.5 - d / edge, clamped, with edge >= 1 pixel (a wider
// edge is a soft falloff). Everything is deterministic: no platform random numbers.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace resgen {

struct Pt {
    float x = 0;
    float y = 0;
};
inline Pt operator+(Pt a, Pt b) { return {a.x + b.x, a.y + b.y}; }
inline Pt operator-(Pt a, Pt b) { return {a.x - b.x, a.y - b.y}; }
inline Pt operator*(Pt a, float s) { return {a.x * s, a.y * s}; }
inline float dot(Pt a, Pt b) { return a.x * b.x + a.y * b.y; }
inline float length(Pt a) { return std::sqrt(dot(a, a)); }
inline Pt lerp(Pt a, Pt b, float t) { return a + (b - a) * t; }

inline float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
inline float smoothstep(float e0, float e1, float x) {
    const float t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

struct Plane {
    int w = 0;
    int h = 0;
    std::vector<float> v;
    Plane(int width, int height, float fill = 0) : w(width), h(height), v(std::size_t(width) * std::size_t(height), fill) {}
    float& at(int x, int y) { return v[std::size_t(y) * std::size_t(w) + std::size_t(x)]; }
    float at(int x, int y) const { return v[std::size_t(y) * std::size_t(w) + std::size_t(x)]; }
    void put(int x, int y, float c) {
        if (x >= 0 && y >= 0 && x < w && y < h) at(x, y) = std::max(at(x, y), c);
    }
};

// A deterministic generator: the same seed gives the same artwork on every machine.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint32_t next() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 7;
        s_ ^= s_ << 17;
        return std::uint32_t(s_ >> 11);
    }
    float uniform(float lo, float hi) { return lo + (hi - lo) * float(next() % 1000003) / 1000002.0f; }

private:
    std::uint64_t s_;
};

// Smooth value noise in [0, 1] over a lattice of `cell` pixels.
inline float valueNoise(float x, float y, float cell, std::uint32_t seed) {
    auto hash = [seed](int i, int j) {
        std::uint32_t h = std::uint32_t(i) * 374761393u + std::uint32_t(j) * 668265263u + seed * 2246822519u;
        h = (h ^ (h >> 13)) * 1274126177u;
        return float((h ^ (h >> 16)) & 0xFFFF) / 65535.0f;
    };
    const float fx = x / cell, fy = y / cell;
    const int i = int(std::floor(fx)), j = int(std::floor(fy));
    const float tx = smoothstep(0, 1, fx - float(i)), ty = smoothstep(0, 1, fy - float(j));
    const float a = hash(i, j), b = hash(i + 1, j), c = hash(i, j + 1), d = hash(i + 1, j + 1);
    return (a * (1 - tx) + b * tx) * (1 - ty) + (c * (1 - tx) + d * tx) * ty;
}

// Points of the quadratic curve that passes through p0, p1 (at its middle) and p2.
inline std::vector<Pt> curveThrough(Pt p0, Pt p1, Pt p2, int samples) {
    const Pt c = p1 * 2.0f - (p0 + p2) * 0.5f;
    std::vector<Pt> out;
    for (int i = 0; i <= samples; ++i) {
        const float t = float(i) / float(samples);
        out.push_back(p0 * ((1 - t) * (1 - t)) + c * (2 * (1 - t) * t) + p2 * (t * t));
    }
    return out;
}

// A stroke along `pts` whose radius runs through `radius` (one per point), with an edge of
// `edge` pixels and peak coverage `value`.
inline void stroke(Plane& p, const std::vector<Pt>& pts, const std::vector<float>& radius, float edge, float value) {
    edge = std::max(edge, 1.0f);
    for (std::size_t s = 0; s + 1 < pts.size(); ++s) {
        const Pt a = pts[s], b = pts[s + 1];
        const float ra = radius[s], rb = radius[s + 1];
        // A segment with a point that is not a number covers nothing.
        if (!std::isfinite(a.x + a.y + b.x + b.y + ra + rb)) continue;
        const float reach = std::max(ra, rb) + edge;
        const int x0 = std::max(0, int(std::floor(std::min(a.x, b.x) - reach)));
        const int x1 = std::min(p.w - 1, int(std::ceil(std::max(a.x, b.x) + reach)));
        const int y0 = std::max(0, int(std::floor(std::min(a.y, b.y) - reach)));
        const int y1 = std::min(p.h - 1, int(std::ceil(std::max(a.y, b.y) + reach)));
        const Pt ab = b - a;
        const float len2 = std::max(dot(ab, ab), 1e-6f);
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                const Pt q{float(x) + 0.5f, float(y) + 0.5f};
                const float t = clamp01(dot(q - a, ab) / len2);
                const float d = length(q - (a + ab * t)) - (ra + (rb - ra) * t);
                p.put(x, y, value * clamp01(0.5f - d / edge));
            }
        }
    }
}

// A filled ellipse centred at c with radii rx, ry turned by `angle` radians; coverage is `value`
// inside `inner` (a fraction of the radius) and falls smoothly to 0 at the rim.
inline void softEllipse(Plane& p, Pt c, float rx, float ry, float angle, float inner, float value) {
    const float cs = std::cos(angle), sn = std::sin(angle);
    const float reach = std::max(rx, ry) + 1;
    for (int y = std::max(0, int(c.y - reach)); y <= std::min(p.h - 1, int(c.y + reach)); ++y) {
        for (int x = std::max(0, int(c.x - reach)); x <= std::min(p.w - 1, int(c.x + reach)); ++x) {
            const float dx = float(x) + 0.5f - c.x, dy = float(y) + 0.5f - c.y;
            const float u = (dx * cs + dy * sn) / rx, v = (-dx * sn + dy * cs) / ry;
            const float r = std::sqrt(u * u + v * v);
            // An anti-aliased rim even for a hard ellipse: half a pixel of the smaller radius.
            const float rim = std::max(1.0f - inner, 0.5f / std::min(rx, ry));
            p.put(x, y, value * (1 - smoothstep(1 - rim, 1, r)));
        }
    }
}

// Multiplies every pixel by `f(x, y)`.
template <typename F>
void modulate(Plane& p, F f) {
    for (int y = 0; y < p.h; ++y) {
        for (int x = 0; x < p.w; ++x) p.at(x, y) *= clamp01(f(float(x) + 0.5f, float(y) + 0.5f));
    }
}

// A separable box blur of radius r, repeated `passes` times (three passes approach a Gaussian).
inline void blur(Plane& p, int r, int passes = 3) {
    std::vector<float> tmp(p.v.size());
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < p.h; ++y) {
            for (int x = 0; x < p.w; ++x) {
                float s = 0;
                for (int k = -r; k <= r; ++k) s += p.at(std::clamp(x + k, 0, p.w - 1), y);
                tmp[std::size_t(y) * std::size_t(p.w) + std::size_t(x)] = s / float(2 * r + 1);
            }
        }
        for (int y = 0; y < p.h; ++y) {
            for (int x = 0; x < p.w; ++x) {
                float s = 0;
                for (int k = -r; k <= r; ++k) s += tmp[std::size_t(std::clamp(y + k, 0, p.h - 1)) * std::size_t(p.w) + std::size_t(x)];
                p.at(x, y) = s / float(2 * r + 1);
            }
        }
    }
}

// A colour picture in floating point, channels red, green, blue in [0, 1].
struct Rgb {
    float r = 0, g = 0, b = 0;
};
inline Rgb rgbOf(std::uint32_t bgr) {  // 0x00BBGGRR
    return {float(bgr & 255) / 255.0f, float((bgr >> 8) & 255) / 255.0f, float((bgr >> 16) & 255) / 255.0f};
}
inline Rgb mix(Rgb a, Rgb b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

struct Picture {
    int w = 0;
    int h = 0;
    std::vector<Rgb> px;
    Picture(int width, int height, Rgb fill) : w(width), h(height), px(std::size_t(width) * std::size_t(height), fill) {}
    Rgb& at(int x, int y) { return px[std::size_t(y) * std::size_t(w) + std::size_t(x)]; }
    const Rgb& at(int x, int y) const { return px[std::size_t(y) * std::size_t(w) + std::size_t(x)]; }
    // Lays `colour` over the picture through a coverage plane of the same size.
    void paint(const Plane& cover, Rgb colour, float strength = 1) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) at(x, y) = mix(at(x, y), colour, clamp01(cover.at(x, y) * strength));
        }
    }
};

}  // namespace resgen
