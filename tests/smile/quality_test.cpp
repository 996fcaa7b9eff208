// Smile ratings of the check-set portraits (tests/data/faces), with the check set's face boxes as
// the face detector frames them: the two smiling faces must be rated 80 and the five neutral ones
// 30, upright, turned by quarter turns and tilted by ±30 degrees, through the detector's upright,
// quarter-turn and rotated mouth patches. Prints the table of ratings. These are the faces the
// smile tables were trained on (tools/README.md), so the table shows that every road of the
// detector reaches the trained verdict, not how the tables fare on faces they never saw.
#include "gray_image.h"
#include "photo_ops.h"
#include "platform/pool_ptr.h"
#include "smile/assd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace lumelle::tools;

namespace {

std::string data_dir() {
    const char* d = std::getenv("LUMELLE_TEST_DATA");
    return std::string(d != nullptr ? d : "tests/data") + "/faces/";
}

struct Face {
    std::string file;
    FaceLabel box;
    bool smile = false;
};

// The check set's faces. The smiles were judged by eye on the photos (teeth shown or mouth corners
// raised): the astronaut and the Mona Lisa; the other five are neutral.
std::vector<Face> load_faces() {
    std::vector<Face> faces;
    std::ifstream list(data_dir() + "checkset.txt");
    std::string line;
    while (std::getline(list, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        Face f;
        if (!(s >> f.file >> f.box.cx >> f.box.cy >> f.box.size)) continue;
        f.smile = f.file == "astronaut.jpg" || f.file == "mona_lisa.jpg";
        faces.push_back(f);
    }
    return faces;
}

// Rates one face of a gray photo the way the facade does: YUYV (luma in the even bytes), one face,
// an engine over a 5 MB pool with the parameters {12, 1, 0}.
MInt32 rate(const GrayImage& g, const FaceLabel& box, MInt32 code) {
    std::vector<MUInt8> yuyv(g.pixels.size() * 2, 128);
    for (std::size_t i = 0; i < g.pixels.size(); ++i) yuyv[2 * i] = g.pixels[i];
    AFD_OFFSCREEN img;
    img.u32PixelArrayFormat = ASSD_FMT_YUYV;
    img.i32Width = g.width;
    img.i32Height = g.height;
    img.ppu8Plane[0] = yuyv.data();
    img.pi32Pitch[0] = 2 * g.width;
    MRECT r = label_rect(box, g.width, g.height);
    MemPool pool(0x500000);
    ASSD_ENGINE engine = nullptr;
    const ASSD_ENGINEPARAM p{12, 1, 0};
    if (ASSD_InitSmileEngine(pool.handle(), &engine, &p) != ASSD_OK) return -1;
    ASSD_FACEINPUT in{&r, &code, 1};
    ASSD_SMILERES res;
    const MInt32 verdict =
        ASSD_SmileDetect_STATICIMG(engine, &img, &in, &res, nullptr, nullptr) == ASSD_OK ? res.plResult[0] : -1;
    ASSD_UninitSmileEngine(engine);
    return verdict;
}

}  // namespace

TEST(SmileQuality, EveryPortraitGetsItsMarkedRatingAtEveryTurn) {
    const auto faces = load_faces();
    ASSERT_EQ(faces.size(), 7u);
    struct Turn {
        const char* name;
        int quarters;
        double degrees;
        MInt32 code;
    };
    // Counter-clockwise on screen; the orientation codes the face detector gives such faces.
    const Turn turns[] = {{"upright", 0, 0, 1}, {"90", 1, 0, 2},     {"180", 2, 0, 4},
                          {"270", 3, 0, 3},     {"+30", 0, 30, 5}, {"-30", 0, -30, 12}};
    std::printf("%-22s %-8s", "photo", "marked");
    for (const Turn& t : turns) std::printf(" %7s", t.name);
    std::printf("\n");
    int apart[6] = {}, rated[6] = {};
    for (const Face& f : faces) {
        RgbImage rgb;
        std::string error;
        ASSERT_TRUE(read_rgb(data_dir() + f.file, rgb, error)) << error;
        std::printf("%-22s %-8s", f.file.c_str(), f.smile ? "smile" : "neutral");
        for (int t = 0; t < 6; ++t) {
            const Turn& turn = turns[t];
            const RgbImage turned = turn.degrees != 0 ? turn_degrees(rgb, turn.degrees) : turn_quarters(rgb, turn.quarters);
            const double degrees = turn.degrees != 0 ? turn.degrees : 90.0 * turn.quarters;
            const FaceLabel box = turn_label(f.box, rgb.width, rgb.height, degrees, turned.width, turned.height);
            const MInt32 v = rate(to_gray(turned), box, turn.code);
            std::printf(" %7d", v);
            EXPECT_EQ(v, f.smile ? ASSD_SMILE : ASSD_NO_SMILE) << f.file << " turned " << turn.name;
            rated[t] += v != 0;
            apart[t] += v == (f.smile ? ASSD_SMILE : ASSD_NO_SMILE);
        }
        std::printf("\n");
    }
    std::printf("%-31s", "rated as marked");
    for (int t = 0; t < 6; ++t) std::printf(" %5d/7", apart[t]);
    std::printf("\n");
    for (int t = 0; t < 6; ++t) std::printf("%s: %d of 7 faces rated, %d as marked\n", turns[t].name, rated[t], apart[t]);
}
