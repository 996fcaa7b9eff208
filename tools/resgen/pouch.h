// The standard under-eye pouch mask of the pouch-removal engine (src/retouch/tables).
#pragma once

#include "canvas.h"
#include "templates.h"

#include <filesystem>
#include <vector>

namespace resgen {

inline constexpr int kPouchWidth = 120;
inline constexpr int kPouchHeight = 95;

// Coverage 0..1: a crescent under a left eye, from the outer end (0, 5) over the upper middle
// (60, 29) to the inner end (119, 11), zero above that curve, fading toward the lower middle
// (59, 80).
Plane DrawPouch();
// Its bytes, row-major, pitch 120.
std::vector<std::uint8_t> PouchBytes(const Plane& p);
// The pouch as a contact-sheet entry (its four anchors as key points).
TemplateArt PouchArt();
// Writes the C++ table; --check compares a fresh table with the committed file byte for byte.
bool WritePouchTable(const std::filesystem::path& file);
bool PouchTableMatches(const std::filesystem::path& file);

}  // namespace resgen
