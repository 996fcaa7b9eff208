// The looks Lumelle ships: style files with their thumbnails.
#pragma once

#include "templates.h"

#include "engine/face_params.h"

#include <cstddef>
#include <filesystem>

namespace resgen {

struct StyleDef {
    const char* file;         // stem: <file>.txt and <file>.jpg
    const char* englishName;  // the browser's title, key "EnglishName" of section "Style"
    FaceBeautifulParams (*make)();
};

const StyleDef* Styles(std::size_t& count);

// Writes every style file (through FaceBeautifulParams::SaveToFile) and its thumbnail into
// `folder`. False, having said why on stderr, when a file cannot be written.
bool WriteStyles(const std::filesystem::path& folder);

}  // namespace resgen
