// Our LUT-Haar cascade as the tools build it, and its blob form.
//
// Blob (little-endian 32-bit words): size word, stage count, window width, window height; per
// stage a 52-byte header (weak count, eleven kind counts, signed threshold), the feature records
// in kind order (two rectangle words, or three for kind 4, then the bin offset x0 and bin scale
// k), then 48 signed 16-bit look-up values per feature: those of kinds 0 and 4 first, then the
// others, each group in record order. A mirror blob leaves out the tables of kinds other than 0
// and 4 (it shares its twin's). A rectangle word packs x, y, width, height as bytes 0..3.
//
// A feature's bin for value V and window inverse deviation inv (2^28 / deviation) is
//   clamp(((((V × inv + 8192 − x0) >> 14) × k + 2^20) >> 21), 0, 47)
// in wrapping 32-bit arithmetic; the stage passes when its summed table values exceed the
// threshold.
#pragma once

#include "gray_image.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace lumelle::tools {

inline constexpr int kLutBins = 48;

struct LutRect {
    int x = 0, y = 0, w = 0, h = 0;
};

// Kinds 0..10; rects[0] is the whole (or the first rectangle of a free pair), rects[1] the part,
// rects[2] the bottom-right quarter of kind 4.
struct LutFeature {
    int kind = 0;
    std::array<LutRect, 3> rects{};
    std::int32_t x0 = 0;
    std::int32_t k = 0;
    std::array<std::int16_t, kLutBins> table{};
};

struct LutStage {
    std::int32_t threshold = 0;
    std::vector<LutFeature> features;  // any order; the writer sorts them by kind (stable)
};

struct LutCascade {
    int width = 20;
    int height = 20;
    std::vector<LutStage> stages;
};

// Number of stored rectangles of a kind (3 for kind 4, else 2).
int lut_rect_count(int kind);

// Integer feature value at scale 1 with the window's top-left at (x, y).
std::int64_t lut_feature_value(const LutFeature& f, const Integrals& ii, int x, int y);

// The look-up bin of a feature value, with the detector's 32-bit wrap.
int lut_bin(std::int32_t value, std::int32_t inv, std::int32_t x0, std::int32_t k);

// 2^28 / deviation of the inner window (one pixel in from each side) at (x, y), with the
// detector's integer square roots; 0 for a window without variance.
std::int32_t lut_window_inverse_deviation(const LutCascade& c, const Integrals& ii, int x, int y);

// Fixed-point evaluation at scale 1, upright: 1 when every stage passes, 0 when the window has no
// variance or fails stage 0, −i when it fails stage i ≥ 1.
int run_lut_cascade(const LutCascade& c, const Integrals& ii, int x, int y);

// The left-right mirror: rectangles mirrored in x with the part kept as the left or top piece.
// Kinds 0 and 4 change sign under the mirror, so their bin words and tables are rewritten for −V
// (exact for stump tables, mirror_stump_bins; a boosted 48-bin table is read backwards, which
// differs only for values on a bin's very edge); the other kinds keep theirs.
LutCascade mirror_lut_cascade(const LutCascade& c);

// Blob bytes of `c`. `mirror` leaves out the tables of kinds other than 0 and 4; `sizeWord` is the
// first header word (equal within a mirror pair).
std::vector<std::uint8_t> write_lut_blob(const LutCascade& c, bool mirror, std::uint32_t sizeWord);

// Checks that `c` can be written: counts, kinds and rectangles inside the window, parts that are
// what their kind says. Returns an empty string or the first fault.
std::string validate_lut_cascade(const LutCascade& c);

// C++ source defining the blob as the constant table `name` of src/detect/tables/face_tables.h,
// with a header comment naming `tool` and the `command` that made it. The words are written for a little-endian
// target, the blob's own byte order.
// Where an emitted table lives: the header declaring its type, its namespace and the type (an
// aggregate of a byte pointer and a size).
struct BlobHome {
    std::string header = "detect/tables/face_tables.h";
    std::string ns = "lumelle::detect::tables";
    std::string type = "Blob";
    std::string folder = "tools/detect";  // where the generating tool lives
};
std::string emit_blob_source(const std::vector<std::uint8_t>& blob, const std::string& name,
                             const std::string& description, const std::string& tool, const std::string& command,
                             const BlobHome& home = {});

// The blob of a source emit_blob_source wrote (its byte count and words). False when the text is
// not such a source or its words fall short of the count.
bool read_blob_source(const std::string& text, std::vector<std::uint8_t>& blob);

}  // namespace lumelle::tools
