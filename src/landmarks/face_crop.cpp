#include "landmarks/face_crop.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace landmarks {

// Placement of the first crop: where the model's settled crop lies against the face detector's
// box (medians over the check-set portraits upright and turned by 10 degrees either way; the
// scale spreads from 1.01 to 1.48), and against the eye centres.
namespace {
constexpr float kBoxShiftX = 0.013f;  // of the box side
constexpr float kBoxShiftY = 0.065f;
constexpr float kBoxScale = 1.157f;
constexpr float kEyeShiftDown = 0.497f;  // of the eye distance, across the eye line
constexpr float kEyeScale = 3.98f;
constexpr float kMeshScale = 1.5f;
}  // namespace

PointF CropFrame::toPhoto(float u, float v) const {
    const float c = std::cos(angle), s = std::sin(angle);
    const float a = (u - 0.5f) * side, b = (v - 0.5f) * side;
    return {cx + a * c - b * s, cy + a * s + b * c};
}

PointF CropFrame::toCrop(PointF p) const {
    const float c = std::cos(angle), s = std::sin(angle);
    const float dx = p.x - cx, dy = p.y - cy;
    return {(dx * c + dy * s) / side + 0.5f, (-dx * s + dy * c) / side + 0.5f};
}

CropFrame CropFromFaceBox(float cx, float cy, float side, float roll) {
    const float c = std::cos(roll), s = std::sin(roll);
    const float dx = kBoxShiftX * side, dy = kBoxShiftY * side;
    return {cx + dx * c - dy * s, cy + dx * s + dy * c, kBoxScale * side, roll};
}

CropFrame CropFromEyes(PointF first, PointF second) {
    if (second.x < first.x) std::swap(first, second);
    const float dx = second.x - first.x, dy = second.y - first.y;
    const float d = std::hypot(dx, dy);
    const float angle = std::atan2(dy, dx);
    const float mx = 0.5f * (first.x + second.x), my = 0.5f * (first.y + second.y);
    return {mx - kEyeShiftDown * d * std::sin(angle), my + kEyeShiftDown * d * std::cos(angle), kEyeScale * d, angle};
}

CropFrame CropFromMesh(std::span<const PointF> mesh, PointF from, PointF to) {
    const float angle = std::atan2(to.y - from.y, to.x - from.x);
    const float c = std::cos(angle), s = std::sin(angle);
    float minU = INFINITY, maxU = -INFINITY, minV = INFINITY, maxV = -INFINITY;
    for (const PointF& p : mesh) {
        const float u = p.x * c + p.y * s, v = -p.x * s + p.y * c;
        minU = std::min(minU, u), maxU = std::max(maxU, u);
        minV = std::min(minV, v), maxV = std::max(maxV, v);
    }
    const float u = 0.5f * (minU + maxU), v = 0.5f * (minV + maxV);
    return {u * c - v * s, u * s + v * c, kMeshScale * std::max(maxU - minU, maxV - minV), angle};
}

namespace {

// A photo region reduced by k×k box averaging: pixel (i, j) covers photo pixels
// [x0 + k·i, x0 + k·i + k) × [y0 + k·j, ...), cut at the photo's edge, as float RGB.
struct Reduced {
    int x0 = 0, y0 = 0, k = 1, width = 0, height = 0;
    std::vector<float> rgb;
};

Reduced reduceRegion(const PixelView& photo, int x0, int y0, int x1, int y1, int k) {
    Reduced r;
    r.k = k;
    r.x0 = x0, r.y0 = y0;
    r.width = (x1 - x0 + k - 1) / k;
    r.height = (y1 - y0 + k - 1) / k;
    r.rgb.assign(std::size_t(r.width) * std::size_t(r.height) * 3, 0.0f);
    std::vector<int> count(std::size_t(r.width) * std::size_t(r.height), 0);
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* row = photo.pixels + std::size_t(y) * std::size_t(photo.pitch);
        float* dst = r.rgb.data() + std::size_t((y - y0) / k) * std::size_t(r.width) * 3;
        int* n = count.data() + std::size_t((y - y0) / k) * std::size_t(r.width);
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t* p = row + std::size_t(x) * std::size_t(photo.bytesPerPixel);
            const int i = (x - x0) / k;
            if (photo.bytesPerPixel == 1) {
                dst[3 * i] += p[0], dst[3 * i + 1] += p[0], dst[3 * i + 2] += p[0];
            } else {
                dst[3 * i] += p[0], dst[3 * i + 1] += p[1], dst[3 * i + 2] += p[2];
            }
            ++n[i];
        }
    }
    for (std::size_t i = 0; i < count.size(); ++i)
        for (int c = 0; c < 3; ++c) r.rgb[3 * i + std::size_t(c)] /= float(count[i]);
    return r;
}

// Bilinear reader over either the photo itself or a reduced copy, edges replicated, in [0, 1].
struct Reader {
    const PixelView* photo = nullptr;
    const Reduced* reduced = nullptr;

    void at(float x, float y, float* rgb) const {
        int w, h;
        if (reduced != nullptr) {
            // Photo position to reduced pixel position: reduced pixel i is centred at
            // x0 + k·i + (k − 1)/2 (ignoring the cut edge cell, which is close enough).
            x = (x - float(reduced->x0) - 0.5f * float(reduced->k - 1)) / float(reduced->k);
            y = (y - float(reduced->y0) - 0.5f * float(reduced->k - 1)) / float(reduced->k);
            w = reduced->width, h = reduced->height;
        } else {
            w = photo->width, h = photo->height;
        }
        x = std::clamp(x, 0.0f, float(w - 1));
        y = std::clamp(y, 0.0f, float(h - 1));
        const int ix = std::min(int(x), w - 1), iy = std::min(int(y), h - 1);
        const int jx = std::min(ix + 1, w - 1), jy = std::min(iy + 1, h - 1);
        const float fx = x - float(ix), fy = y - float(iy);
        float p[4][3];
        const int xs[4] = {ix, jx, ix, jx}, ys[4] = {iy, iy, jy, jy};
        for (int q = 0; q < 4; ++q) fetch(xs[q], ys[q], p[q]);
        for (int c = 0; c < 3; ++c) {
            const float top = p[0][c] + (p[1][c] - p[0][c]) * fx;
            const float bottom = p[2][c] + (p[3][c] - p[2][c]) * fx;
            rgb[c] = (top + (bottom - top) * fy) * (1.0f / 255.0f);
        }
    }

    void fetch(int x, int y, float* rgb) const {
        if (reduced != nullptr) {
            const float* p = reduced->rgb.data() + (std::size_t(y) * std::size_t(reduced->width) + std::size_t(x)) * 3;
            rgb[0] = p[0], rgb[1] = p[1], rgb[2] = p[2];
            return;
        }
        const std::uint8_t* p = photo->pixels + std::size_t(y) * std::size_t(photo->pitch) +
                                std::size_t(x) * std::size_t(photo->bytesPerPixel);
        if (photo->bytesPerPixel == 1)
            rgb[0] = rgb[1] = rgb[2] = p[0];
        else
            rgb[0] = p[0], rgb[1] = p[1], rgb[2] = p[2];
    }
};

}  // namespace

bool SampleCrop(const PixelView& photo, const CropFrame& crop, int side, std::span<float> out) {
    if (photo.pixels == nullptr || photo.width <= 0 || photo.height <= 0 || side <= 0) return false;
    if (photo.bytesPerPixel != 1 && photo.bytesPerPixel != 4) return false;
    if (!(crop.side > 0.0f) || !std::isfinite(crop.cx) || !std::isfinite(crop.cy) || !std::isfinite(crop.angle))
        return false;
    if (out.size() < std::size_t(side) * std::size_t(side) * 3) return false;

    Reader reader{&photo, nullptr};
    Reduced reduced;
    // Reduce when a model pixel spans two photo pixels or more.
    const int k = crop.side >= 2.0f * float(side) ? int(crop.side / float(side)) : 1;
    if (k >= 2) {
        // The crop's reach in the photo, with a margin of one reduced pixel, clamped.
        float minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
        for (const auto& [u, v] : {std::pair{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}}) {
            const PointF p = crop.toPhoto(u, v);
            minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
        }
        const int x0 = std::clamp(int(std::floor(minX)) - k, 0, photo.width - 1);
        const int y0 = std::clamp(int(std::floor(minY)) - k, 0, photo.height - 1);
        const int x1 = std::clamp(int(std::ceil(maxX)) + k + 1, x0 + 1, photo.width);
        const int y1 = std::clamp(int(std::ceil(maxY)) + k + 1, y0 + 1, photo.height);
        reduced = reduceRegion(photo, x0, y0, x1, y1, k);
        reader.reduced = &reduced;
    }

    // Pixel centres of the output, stepped along the crop's axes.
    const float step = crop.side / float(side);
    const float c = std::cos(crop.angle), s = std::sin(crop.angle);
    const PointF origin = crop.toPhoto(0.5f / float(side), 0.5f / float(side));
    float* dst = out.data();
    for (int j = 0; j < side; ++j) {
        const float rowX = origin.x - float(j) * step * s, rowY = origin.y + float(j) * step * c;
        for (int i = 0; i < side; ++i, dst += 3) reader.at(rowX + float(i) * step * c, rowY + float(i) * step * s, dst);
    }
    return true;
}

}  // namespace landmarks
