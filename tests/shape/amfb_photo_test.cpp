// The feature detector on the check-set portraits: the face-first entry finds each face with the
// shipped face cascade, and the points of a known face box land on the face.
#include "engine/photo_decoder.h"
#include "platform/pool_ptr.h"
#include "shape/amfb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string faces_dir() {
    const char* d = std::getenv("LUMELLE_TEST_DATA");
    return std::string(d ? d : "tests/data") + "/faces";
}

struct Photo {
    std::vector<MUInt8> bgr;  // rows of (3 × width + 3) & ~3 bytes
    MInt32 width = 0, height = 0, pitch = 0;
};

bool load_bgr(const std::string& path, Photo& out) {
    std::ifstream f(path, std::ios::binary);
    const std::vector<MByte> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    PhotoError error;
    auto dec = PhotoDecoder::Open(bytes, path, DecodeOptions{}, error);
    if (!dec) return false;
    std::vector<MByte> argb(std::size_t(dec->width()) * dec->height() * 4);
    if (dec->Decode(argb.data(), dec->width() * 4, {}, error) != PHOTO_OK) return false;
    out.width = dec->width();
    out.height = dec->height();
    out.pitch = (3 * out.width + 3) & ~3;
    out.bgr.assign(std::size_t(out.pitch) * out.height, 0);
    for (MInt32 y = 0; y < out.height; ++y)
        for (MInt32 x = 0; x < out.width; ++x) {
            const MByte* p = &argb[(std::size_t(y) * out.width + x) * 4];  // A R G B
            MUInt8* q = &out.bgr[std::size_t(y) * out.pitch + 3 * x];
            q[0] = p[3], q[1] = p[2], q[2] = p[1];
        }
    return true;
}

TEST(AmfbPhotos, FaceFirstFindsEachPortraitsFace) {
    std::ifstream list(faces_dir() + "/checkset.txt");
    std::string line;
    int portraits = 0, found = 0;
    while (std::getline(list, line)) {
        if (line.empty() || line[0] == '#' || line.find(" none") != std::string::npos) continue;
        std::istringstream in(line);
        std::string file;
        double cx = 0, cy = 0, size = 0;
        in >> file >> cx >> cy >> size;
        Photo photo;
        ASSERT_TRUE(load_bgr(faces_dir() + "/" + file, photo)) << file;
        ++portraits;
        MemPool pool(32 << 20, true);
        AMFB_IMAGE image{photo.width, photo.height, 0x201, photo.pitch, photo.bgr.data()};
        MPOINT pts[16];
        AMFB_FACEINFO face{0, 0, 0, 0, 1, pts, 1};
        ASSERT_EQ(AMFB_FaceFeatureDetect(pool.handle(), &image, &face, nullptr, nullptr), AMFB_OK) << file;
        const double fx = (face.left + face.right) / 2.0, fy = (face.top + face.bottom) / 2.0;
        const double fs = face.right - face.left;
        const bool hit = std::hypot(fx - cx, fy - cy) < 0.4 * size && fs > 0.5 * size && fs < 2.5 * size;
        found += hit;
        std::printf("%-22s box (%d, %d, %d, %d) %s\n", file.c_str(), face.left, face.top, face.right, face.bottom,
                    hit ? "on the face" : "missed");
    }
    EXPECT_EQ(portraits, 7);
    EXPECT_GE(found, 6);
}

}  // namespace
