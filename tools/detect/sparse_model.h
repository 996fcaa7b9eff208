// Our sparse pixel-comparison cascade as the trainer builds it, its blob form, and the window
// sample it is trained and checked on.
//
// Blob (little-endian 32-bit words): size word, stage count, window width, window height; per
// stage: weak count, signed threshold, counts of 2-, 4-, 6- and 8-point features, the 16-bit point
// words (two per 32-bit word, low half first; features in the order 2-, 4-, 6-, 8-point), then
// weak count × {w0, k} and weak count × 48 signed 16-bit table values (both left out of a mirror
// blob, which shares its twin's). A point word holds the shift s (bits 10-15: the box-mean plane
// of 2^s × 2^s blocks), the row (bits 5-9) and the column (bits 0-4).
//
// A feature's value V is the sum of the box means at its first half of points less the sum at the
// second half; its bin is clamp((((V × inv + w0) >> 14) × k + 2^20) >> 21, 0, 47) in wrapping
// 32-bit arithmetic, inv the window's 2^28 / deviation.
#pragma once

#include "gray_image.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace lumelle::tools {

inline constexpr int kWindow = 20;

struct SparsePoint {
    int s = 0, y = 0, x = 0;  // shift 0..3; the block 2^s wide starting at (y, x) lies in the window
};

struct SparseFeature {
    std::vector<SparsePoint> points;  // 2, 4, 6 or 8; the first half counts plus
    std::int32_t w0 = 0;
    std::int32_t k = 0;
    std::array<std::int16_t, 48> table{};
};

struct SparseStage {
    std::int32_t threshold = 0;
    std::vector<SparseFeature> features;  // any order; the writer groups them by point count
};

struct SparseCascade {
    std::vector<SparseStage> stages;
};

// One 20 × 20 window as the detector sees it: the box means of its four planes at every point
// whose block lies in the window, and its inverse deviation.
struct SparseSample {
    std::array<std::uint8_t, 4 * kWindow * kWindow> planes{};  // plane s at s × 400, row-major
    std::int32_t inv = 0;
    std::uint8_t at(const SparsePoint& p) const { return planes[std::size_t(p.s * 400 + p.y * kWindow + p.x)]; }
};

// The sample of the window with top-left (x, y) of an image (the window must lie inside it).
SparseSample make_sparse_sample(const GrayImage& img, int x, int y);

// Box-mean planes of a whole image, for scanning many windows: plane s at pixel (r, c) is the mean
// of the 2^s block starting there (rows and columns where the block fits).
struct SparsePlanes {
    int width = 0, height = 0;
    std::array<std::vector<std::uint8_t>, 4> planes;
    Integrals ii;
};
SparsePlanes make_sparse_planes(const GrayImage& img);
SparseSample sample_from_planes(const SparsePlanes& p, int x, int y);

std::int32_t sparse_value(const SparseFeature& f, const SparseSample& s);
int sparse_bin(std::int32_t value, std::int32_t inv, std::int32_t w0, std::int32_t k);

// 1 when every stage passes, else −(failing stage); stages from `first` to `end` (exclusive).
int run_sparse_cascade(const SparseCascade& c, const SparseSample& s, std::size_t first = 0,
                       std::size_t end = SIZE_MAX);

// One stage's sum on a sample: each feature's table value at its bin.
std::int64_t sparse_stage_sum(const SparseStage& st, const SparseSample& s);

// The same verdict on the window with top-left (x, y) of the planes, as run_sparse_cascade gives
// it on sample_from_planes(p, x, y), without copying the window (for scanning whole photos).
int run_sparse_cascade_at(const SparseCascade& c, const SparsePlanes& p, int x, int y);

// The left-right mirror (points at column 20 − x − 2^s); tables and bin words are shared.
SparseCascade mirror_sparse_cascade(const SparseCascade& c);

// A stage every window passes: one feature whose table entries all lie above the threshold. The
// upright small-face table ends in one, as the stage the detector's search leaves unrun.
SparseStage pass_every_window_stage();

// Whether every window passes `st`, whatever bins its features give.
bool passes_every_window(const SparseStage& st);

// Table `name` as the detector's search runs it: less the stages it leaves unrun at the end
// (detect::tables::unrun_sparse_stages). Tools that judge a table as the detector uses it read it
// through this.
SparseCascade as_searched(SparseCascade c, std::string_view name);

std::vector<std::uint8_t> write_sparse_blob(const SparseCascade& c, bool mirror, std::uint32_t sizeWord);

// Reads a blob back (a mirror blob takes the bin words and tables of `twin`'s features). Returns
// false for a blob shorter than its counts say, bad counts, or a mirror that does not fit its twin.
bool read_sparse_blob(const std::uint8_t* data, std::size_t size, const SparseCascade* twin, SparseCascade& out);

}  // namespace lumelle::tools
