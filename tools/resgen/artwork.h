// The window's own artwork: tool-bar strips, the framed work area, tool-bar icons, the
// application icon, the tab headers, the face strip's pictures, the check box, the scroller's
// knob, the fine-tune page's buttons and the adjust bar, drawn as vector shapes at one and two
// device pixels per point.
//
// Every picture is written as <name>.png (1x) and <name>@2x.png into its resource folder:
// "Background" for the panel parts, "Images" for the icons. The window loads the @2x file on
// screens of two device pixels per point. The key-point guide's two spots are drawn once, in
// pixels, at the resources' top level.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace resgen {

// Straight (not premultiplied) 8-bit R G B A rows, top row first.
struct RgbaArt {
    std::string folder;  // resource folder: "Background", "Images" or "" (the top level)
    std::string name;    // file stem, "@2x" appended for the double-density copy
    int w = 0;
    int h = 0;
    std::vector<std::uint8_t> rgba;
};

// Every picture at the given density (1 or 2), in a fixed order.
std::vector<RgbaArt> DrawAllArtwork(int scale);

// Writes every picture at both densities under `root`. False, having said why, on a failed write.
bool WriteArtwork(const std::filesystem::path& root);

// Decodes a PNG file into R G B A rows; false for anything else.
bool ReadArtworkPng(const std::filesystem::path& file, RgbaArt& out);

// A PNG sheet of every picture at both densities over a checkerboard, for a person to look at.
bool WriteArtworkSheet(const std::filesystem::path& file);

}  // namespace resgen
