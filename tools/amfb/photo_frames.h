// A labelled photo as the feature detector's quality programs hand it on: the portraits' labels,
// and an RGB photo in the frames the engines take (packed YUYV for the feature detector and the
// eye locator, I420 for the face detector). Shared by lumelle_amfb_quality and
// lumelle_eye_seed_quality, so that both measure on the same pixels.
#pragma once

#include "gray_image.h"

#include "engine/convert.h"
#include "platform/mtypes.h"
#include "support/points95.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace lumelle::amfbtools {

// The labelled faces of `facesDir`/points95.txt; empty, with the reason on stderr, when the file
// cannot be read.
inline std::vector<lumelle::test::LabelledFace> read_labels(const std::string& facesDir) {
    std::string error;
    auto labels = lumelle::test::readPoints95(facesDir + "/points95.txt", &error);
    if (labels.empty()) std::fprintf(stderr, "%s\n", error.c_str());
    return labels;
}

// The frames photo_frames makes.
inline constexpr unsigned kYuyvFrame = 1, kI420Frame = 2;

struct PhotoFrames {
    MInt32 width = 0, height = 0;  // the photo's, rounded down to even
    std::vector<MUInt8> yuyv;      // packed YUYV, when asked for
    std::vector<MUInt8> i420;      // I420, when asked for
};

// `img` with its sides rounded down to even, through RGBA into the frames `which` names.
inline PhotoFrames photo_frames(const lumelle::tools::RgbImage& img, unsigned which) {
    PhotoFrames f;
    const int w = img.width & ~1, h = img.height & ~1;
    f.width = w, f.height = h;
    std::vector<MUInt8> rgba(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = &img.pixels[(std::size_t(y) * img.width + x) * 3];
            MUInt8* q = &rgba[(std::size_t(y) * w + x) * 4];
            q[0] = p[0], q[1] = p[1], q[2] = p[2], q[3] = 255;
        }
    if (which & kYuyvFrame) {
        f.yuyv.resize(YuyvSize(w, h));
        RGBAToYUYV(rgba.data(), f.yuyv.data(), w, h, w * 4);
    }
    if (which & kI420Frame) {
        f.i420.resize(I420Size(w, h));
        RGBAToYUV420(rgba.data(), f.i420.data(), w, h, w * 4);
    }
    return f;
}

}  // namespace lumelle::amfbtools
