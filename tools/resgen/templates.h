// The makeup templates Lumelle ships, drawn procedurally.
#pragma once

#include "canvas.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace resgen {

struct TemplateArt {
    std::string folder;               // kind folder under featuremodel/, e.g. "blush"
    std::string name;                 // file stem: <name>.ini, <name>.jpg, <name>_<k>.tpl
    std::vector<Pt> anchors;          // key points in template pixels (none for iris, lens, light)
    std::vector<Plane> masks;         // one to four 8-bit masks, or
    std::optional<Picture> picture;   // one colour picture
    std::vector<std::uint32_t> colours;  // recommended colours, 0x00BBGGRR
    bool darkOnWhite = false;         // masks stored as 255 = empty (liner, lashes, brows)
};

// Every template, in a fixed order.
std::vector<TemplateArt> DrawAllTemplates();
// The natural upper lashes in the engine's own 512 x 190 frame (its built-in template); the
// shipped ones are drawn smaller.
Plane StandUpperLash();

// Stored bytes of a mask plane (inverted for dark-on-white kinds), rows padded to 4 bytes.
std::vector<std::uint8_t> MaskBytes(const Plane& plane, bool darkOnWhite);
// B G R bytes of a picture, rows padded to 4 bytes.
std::vector<std::uint8_t> PictureBytes(const Picture& picture);

// Writes every template (ini, scrambled images, thumbnail) and the recommended-colour files under
// `featuremodel`. Returns false, having said why on stderr, when a file cannot be written.
bool WriteTemplates(const std::vector<TemplateArt>& art, const std::filesystem::path& featuremodel);

// A PNG sheet of every template as stored, unscrambled, with its key points marked.
bool WriteContactSheet(const std::vector<TemplateArt>& art, const std::filesystem::path& file);

// Writes a BGR picture as JPEG (thumbnails) or PNG.
bool WritePictureJpeg(const Picture& picture, const std::filesystem::path& file, int quality);
bool WritePicturePng(const Picture& picture, const std::filesystem::path& file);

// A picture resampled bilinearly to fit w x h (the same aspect, centred, `background` around).
Picture FitPicture(const Picture& src, int w, int h, Rgb background);

}  // namespace resgen
