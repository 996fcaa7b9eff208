#include "landmarks/face_crop.h"

#include "platform/huge_pages.h"

#include <algorithm>
#include <cmath>
#include <mutex>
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

// A photo region reduced by k×k box averaging: cell (i, j) covers photo pixels
// [x0 + k·i, x0 + k·i + k) × [y0 + k·j, ...), cut at the region's edge, as float RGB.
struct CropSource::Reduced {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0, k = 1, width = 0, height = 0;
    std::vector<float> rgb;

    bool covers(int k2, int ax, int ay, int bx, int by) const { return k2 == k && ax >= x0 && ay >= y0 && bx <= x1 && by <= y1; }
};

namespace {

// Cells of k×k pixels averaged from every `stride`-th pixel of every `stride`-th row (the first
// at the cell's offset stride / 2): for large k a lattice of about 3×3 per cell reads a ninth of
// the pixels and still low-passes the photo to the cell's size.
void reduceRegion(const PixelView& photo, int x0, int y0, int x1, int y1, int k, std::vector<float>& rgb,
                  int& width, int& height) {
    width = (x1 - x0 + k - 1) / k;
    height = (y1 - y0 + k - 1) / k;
    const int stride = std::max(1, k / 3) | 1;  // odd: an even step would see one phase of a fine pattern
    rgb.resize(std::size_t(width) * std::size_t(height) * 3);
    std::vector<std::uint32_t> sums(std::size_t(width) * 4);  // R, G, B and the count per cell
    const int bpp = photo.bytesPerPixel;
    for (int j = 0; j < height; ++j) {
        std::fill(sums.begin(), sums.end(), 0u);
        const int rowFirst = y0 + j * k, rowEnd = std::min(rowFirst + k, y1);
        for (int y = rowFirst + (rowEnd - rowFirst > stride ? stride / 2 : 0); y < rowEnd; y += stride) {
            const std::uint8_t* row = photo.pixels + std::size_t(y) * std::size_t(photo.pitch);
            std::uint32_t* cell = sums.data();
            for (int cx = x0; cx < x1; cx += k, cell += 4) {
                const int end = std::min(cx + k, x1);
                const int first = cx + (end - cx > stride ? stride / 2 : 0);
                std::uint32_t r = 0, g = 0, b = 0, n = 0;
                if (bpp == 1) {
                    for (int x = first; x < end; x += stride, ++n) r += row[x];
                    g = b = r;
                } else {
                    for (int x = first; x < end; x += stride, ++n) {
                        const std::uint8_t* p = row + std::size_t(x) * 4;
                        r += p[0], g += p[1], b += p[2];
                    }
                }
                cell[0] += r, cell[1] += g, cell[2] += b, cell[3] += n;
            }
        }
        float* dst = rgb.data() + std::size_t(j) * std::size_t(width) * 3;
        for (int i = 0; i < width; ++i) {
            const std::uint32_t* cell = &sums[std::size_t(4 * i)];
            const float inv = 1.0f / float(std::max(cell[3], 1u));
            for (int c = 0; c < 3; ++c) dst[3 * i + c] = float(cell[c]) * inv;
        }
    }
}

// Bilinear reader over either the photo itself or a reduced copy, edges replicated, in [0, 1].
struct Reader {
    const PixelView* photo = nullptr;
    const float* rgb = nullptr;  // the reduced copy, or null
    int x0 = 0, y0 = 0, k = 1, w = 0, h = 0;

    void at(float x, float y, float* out) const {
        if (rgb != nullptr) {
            // Photo position to reduced cell position: cell i is centred at x0 + k·i + (k − 1)/2
            // (the cut edge cell's centre is nearer, which only matters at the region's edge).
            x = (x - float(x0) - 0.5f * float(k - 1)) / float(k);
            y = (y - float(y0) - 0.5f * float(k - 1)) / float(k);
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
            out[c] = (top + (bottom - top) * fy) * (1.0f / 255.0f);
        }
    }

    void fetch(int x, int y, float* out) const {
        if (rgb != nullptr) {
            const float* p = rgb + (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3;
            out[0] = p[0], out[1] = p[1], out[2] = p[2];
            return;
        }
        const std::uint8_t* p = photo->pixels + std::size_t(y) * std::size_t(photo->pitch) +
                                std::size_t(x) * std::size_t(photo->bytesPerPixel);
        if (photo->bytesPerPixel == 1)
            out[0] = out[1] = out[2] = p[0];
        else
            out[0] = p[0], out[1] = p[1], out[2] = p[2];
    }
};

// Storage of the reduced copies, kept for the process from one face to the next and from one
// photo to the next: a copy takes a megabyte or two, which would otherwise be fresh memory at
// every face. One is kept (a second sampler at the same time makes its own); while kept it is
// poisoned under the address sanitizer.
struct KeptReduction {
    std::mutex mutex;
    std::vector<float> rgb;  // empty, with the capacity kept
};

// Never destroyed: samplers may end on other threads until the process ends.
KeptReduction& keptReduction() {
    static KeptReduction& kept = *new KeptReduction;
    return kept;
}

std::vector<float> takeKeptReduction() {
    KeptReduction& kept = keptReduction();
    std::lock_guard lock(kept.mutex);
    std::vector<float> rgb;
    rgb.swap(kept.rgb);
    huge_pages::Unpoison(rgb.data(), rgb.capacity() * sizeof(float));
    return rgb;
}

// Keeps `rgb`'s storage when it is larger than the kept one; `rgb` then holds what it replaces.
void keepReduction(std::vector<float>& rgb) {
    KeptReduction& kept = keptReduction();
    std::lock_guard lock(kept.mutex);
    if (rgb.capacity() <= kept.rgb.capacity()) return;
    rgb.clear();
    huge_pages::Unpoison(kept.rgb.data(), kept.rgb.capacity() * sizeof(float));
    kept.rgb.swap(rgb);
    huge_pages::Poison(kept.rgb.data(), kept.rgb.capacity() * sizeof(float));
}

}  // namespace

CropSource::CropSource(const PixelView& photo) : photo_(photo) {}

CropSource::~CropSource() {
    if (reduced_) keepReduction(reduced_->rgb);
}

bool CropSource::sample(const CropFrame& crop, int side, std::span<float> out) {
    const PixelView& photo = photo_;
    if (photo.pixels == nullptr || photo.width <= 0 || photo.height <= 0 || side <= 0) return false;
    if (photo.bytesPerPixel != 1 && photo.bytesPerPixel != 4) return false;
    if (!(crop.side > 0.0f) || !std::isfinite(crop.cx) || !std::isfinite(crop.cy) || !std::isfinite(crop.angle) ||
        !(crop.side < 1e7f))
        return false;
    if (out.size() < std::size_t(side) * std::size_t(side) * 3) return false;

    Reader reader{&photo, nullptr, 0, 0, 1, photo.width, photo.height};
    // Reduce when a model pixel spans two photo pixels or more.
    const int k = crop.side >= 2.0f * float(side) ? int(crop.side / float(side)) : 1;
    if (k >= 2) {
        // The crop's reach in the photo, with a margin of one cell, clamped.
        float minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
        for (const auto& [u, v] : {std::pair{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}}) {
            const PointF p = crop.toPhoto(u, v);
            minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
        }
        const auto clampX = [&](float v) { return int(std::clamp(v, 0.0f, float(photo.width))); };
        const auto clampY = [&](float v) { return int(std::clamp(v, 0.0f, float(photo.height))); };
        const int ax = clampX(std::floor(minX) - float(k)), ay = clampY(std::floor(minY) - float(k));
        const int bx = std::max(clampX(std::ceil(maxX) + float(k) + 1), ax + 1);
        const int by = std::max(clampY(std::ceil(maxY) + float(k) + 1), ay + 1);
        if (!reduced_ || !reduced_->covers(k, ax, ay, bx, by)) {
            // Room for the later passes' crops around this one.
            const float grow = 0.1f * crop.side;
            if (!reduced_) {
                reduced_ = std::make_unique<Reduced>();
                reduced_->rgb = takeKeptReduction();
            }
            Reduced& r = *reduced_;
            r.k = k;
            r.x0 = clampX(float(ax) - grow), r.y0 = clampY(float(ay) - grow);
            r.x1 = std::max(clampX(float(bx) + grow), r.x0 + 1), r.y1 = std::max(clampY(float(by) + grow), r.y0 + 1);
            reduceRegion(photo, r.x0, r.y0, r.x1, r.y1, k, r.rgb, r.width, r.height);
            ++reductions_;
        }
        const Reduced& r = *reduced_;
        reader = Reader{&photo, r.rgb.data(), r.x0, r.y0, r.k, r.width, r.height};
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

bool SampleCrop(const PixelView& photo, const CropFrame& crop, int side, std::span<float> out) {
    CropSource source(photo);
    return source.sample(crop, side, out);
}

}  // namespace landmarks
