// Writers of the two smile cascade table formats (see src/smile/cascade.h), used by the trainer to
// emit the compiled-in tables and by the tests to make small fixture cascades.
#pragma once

#include "platform/mtypes.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace smiletools {

// One weak classifier of a look-up-table Haar cascade.
struct HaarWeak {
    std::int32_t type = 0;  // feature type 0..12
    std::array<std::uint8_t, 8> geometry{};  // b0..b7 as the type reads them
    std::int32_t offset = 0;
    std::int32_t scale = 0;
    std::array<std::int32_t, 48> table{};
};

struct HaarStage {
    std::int32_t threshold = 0;
    std::vector<HaarWeak> weak;  // any order; the writer groups them by type
};

struct HaarCascadeDesc {
    std::vector<HaarStage> stages;
};

// Serialises a Haar cascade into table words (little-endian on this build).
std::vector<std::int32_t> write_haar_table(const HaarCascadeDesc& cascade);

// One weak classifier of the mixed cascade.
struct MixWeak {
    std::int32_t kind = 1;  // 1 rectangles, 2 pattern, 3 blocks
    // Rectangles: up to 4 {x, y, w, h, weight}; blocks: up to 8 {x, y, w = size exponent k,
    // weight -128..127};
    // pattern: 16 grid points {dx, dy} in points.
    struct Rect {
        std::uint8_t x = 0, y = 0, w = 0, h = 0;
        std::int32_t weight = 0;
    };
    std::vector<Rect> rects;
    std::array<std::array<std::uint8_t, 2>, 16> points{};
    std::int32_t offset = 0;
    std::int32_t scale = 0;
    std::array<std::int32_t, 48> table{};
};

struct MixStage {
    std::int32_t threshold = 0;
    std::vector<MixWeak> weak;  // any order; the writer puts patterns, then rectangles, then blocks
};

struct MixCascadeDesc {
    std::vector<MixStage> stages;
};

std::vector<std::int32_t> write_mix_table(const MixCascadeDesc& cascade);

// C++ source defining `const CascadeTable <name>` over the words (the form of
// src/smile/tables/*.cpp). `provenance` becomes the file's leading comment.
std::string table_source(const std::string& name, const std::vector<std::int32_t>& words, const std::string& provenance);

}  // namespace smiletools
