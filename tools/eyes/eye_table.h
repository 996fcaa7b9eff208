// The open-eye cascade's stored layout, made from a converted LUT-Haar cascade.
//
// The face tables' converter (tools/detect/haar_convert.h) turns each source stump into a 48-bin
// weak classifier with 16-bit leaf values and sets each stage threshold T so that a stage passes
// when its sum exceeds T. The eye locators read the same bins (same normalisation, same bin rule)
// but keep, per feature record, 48 signed 32-bit table values, and pass a stage when its sum
// reaches the threshold: so the values are widened and the threshold becomes T + 1.
//
// Stored layout (little-endian 32-bit words): size word, stage count, window width, window height;
// per stage: weak count, eleven kind counts, threshold; then the feature records in kind order:
// rectangle words (three for kind 4), 48 table values, bin offset x0, bin scale k.
#pragma once

#include "lut_model.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lumelle::tools {

// The stored words of `c` (features of each stage sorted by kind, stably).
std::vector<std::uint32_t> write_eye_cascade(const LutCascade& c);

// C++ source defining `name` (and `name`_words) in namespace lumelle::eyes::tables of
// src/eyes/tables/eye_tables.h, with a header naming the tool and the command that made it.
std::string emit_eye_table_source(const std::vector<std::uint32_t>& words, const std::string& name,
                                  const std::string& description, const std::string& command);

}  // namespace lumelle::tools
