// Test and tool helpers of the skin engines: portraits as packed YUYV, their face boxes and
// labelled points, synthetic faces, descriptors, PNG output, and pools that run out on purpose.
#pragma once

#include "engine/app_paths.h"
#include "engine/convert.h"
#include "engine/photo_decoder.h"
#include "engine/template_image.h"
#include "platform/ammem.h"
#include "platform/pool_ptr.h"
#include "retouch/skin_frame.h"
#include "support/points95.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace retouch_test {

// A packed YUYV image, pitch 2 x width.
struct Yuyv {
    int width = 0, height = 0;
    std::vector<MUInt8> px;
    MUInt8& y(int x, int r) { return px[std::size_t(r) * std::size_t(2 * width) + std::size_t(2 * x)]; }
    MUInt8 y(int x, int r) const { return px[std::size_t(r) * std::size_t(2 * width) + std::size_t(2 * x)]; }
    // The U (c = 0) or V (c = 1) byte of the pair holding column x.
    MUInt8& c(int x, int r, int k) { return px[std::size_t(r) * std::size_t(2 * width) + std::size_t(4 * (x / 2) + 1 + 2 * k)]; }
    AKFW_OFFSCREEN desc() {
        AKFW_OFFSCREEN d{};
        d.i32Width = width;
        d.i32Height = height;
        d.u32PixelArrayFormat = AKFW_FMT_YUYV;
        d.pi32Pitch[0] = 2 * width;
        d.ppu8Plane[0] = px.data();
        return d;
    }
};

// A portrait of tests/data/faces decoded upright as YUYV, or nullopt.
inline std::optional<Yuyv> loadPortrait(const std::string& file) {
    const auto bytes = Read_Memory(lumelle::test::facesDir() + "/" + file);
    if (!bytes) return std::nullopt;
    PhotoError err;
    auto dec = PhotoDecoder::Open(*bytes, file, DecodeOptions{}, err);
    if (!dec) return std::nullopt;
    std::vector<MByte> argb(std::size_t(dec->width()) * std::size_t(dec->height()) * 4);
    if (dec->Decode(argb.data(), dec->width() * 4, {}, err) != PHOTO_OK) return std::nullopt;
    Yuyv img{dec->width(), dec->height(), std::vector<MUInt8>(YuyvSize(dec->width(), dec->height()))};
    ARGBToYUYV(argb.data(), img.px.data(), img.width, img.height, img.width * 4);
    return img;
}

// The face box of a one-face portrait in checkset.txt (centre and side), or nullopt.
inline std::optional<MRECT> faceBox(const std::string& file) {
    std::ifstream in(lumelle::test::facesDir() + "/checkset.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string name;
        int cx = 0, cy = 0, size = 0;
        if (f >> name >> cx >> cy >> size && name == file) {
            return MRECT{cx - size / 2, cy - size / 2, cx - size / 2 + size, cy - size / 2 + size};
        }
    }
    return std::nullopt;
}

// The labelled 95 points of a portrait's first face, rounded, or nullopt.
inline std::optional<std::vector<MPOINT>> facePoints(const std::string& file) {
    const auto labels = lumelle::test::loadPortraitLabels();
    const auto face = lumelle::test::findFace(labels, file);
    if (!face) return std::nullopt;
    std::vector<MPOINT> pts;
    for (const auto& p : face->points) pts.push_back({int(std::lround(p.x)), int(std::lround(p.y))});
    return pts;
}

// Writes YUYV images side by side as a PNG (for a person to look at).
inline bool writePng(const std::string& path, const std::vector<const Yuyv*>& images) {
    int w = 0, h = 0;
    for (const Yuyv* im : images) w += im->width, h = std::max(h, im->height);
    const int pitch = BGRPitch(w);
    std::vector<MByte> bgr(std::size_t(pitch) * std::size_t(h), 255);
    int x0 = 0;
    for (const Yuyv* im : images) {
        std::vector<MByte> argb(std::size_t(im->width) * std::size_t(im->height) * 4);
        YUYVToARGB(im->px.data(), argb.data(), im->width, im->height, im->width * 4);
        for (int r = 0; r < im->height; ++r) {
            for (int c = 0; c < im->width; ++c) {
                const MByte* s = &argb[(std::size_t(r) * std::size_t(im->width) + std::size_t(c)) * 4];
                MByte* d = &bgr[std::size_t(r) * std::size_t(pitch) + std::size_t(x0 + c) * 3];
                d[0] = s[3], d[1] = s[2], d[2] = s[1];
            }
        }
        x0 += im->width;
    }
    const auto png = EncodeTemplatePng(bgr.data(), w, h, pitch, 24);
    return Write_Memory(path, png.data(), png.size());
}

}  // namespace retouch_test
