// Smile ratings of the check-set portraits (tests/data/faces), rated as the application rates
// them: the face detector finds the face (25 MB pool, mode 2, scale 32, faces under 30 pixels
// dropped) and the smile detector rates the box and orientation code it gives. Each portrait is
// rated upright, turned by quarter turns and tilted by ±30 degrees; the detector has no
// upside-down pass, so a face it misses is reported, not rated. Whether a face smiles comes from
// tests/data/faces/smiles.txt.
//
// The smile tables were trained on these same seven portraits (tools/README.md): the table shows
// that every road from the detector's box reaches the trained verdict, not how the tables fare on
// faces they never saw.
#include "detect_run.h"
#include "gray_image.h"
#include "photo_ops.h"
#include "platform/pool_ptr.h"
#include "smile/assd.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// The check set's portraits with their smile labels; empty when either list cannot be read or a
// portrait has no label.
std::vector<Face> load_faces() {
    std::vector<Face> faces;
    std::ifstream labels(data_dir() + "smiles.txt");
    std::vector<std::pair<std::string, bool>> smiles;
    std::string line;
    while (std::getline(labels, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        std::string file, verdict;
        if (!(s >> file >> verdict) || (verdict != "smile" && verdict != "neutral")) return {};
        smiles.emplace_back(file, verdict == "smile");
    }
    std::ifstream list(data_dir() + "checkset.txt");
    while (std::getline(list, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        Face f;
        if (!(s >> f.file >> f.box.cx >> f.box.cy >> f.box.size)) continue;
        const auto it = std::find_if(smiles.begin(), smiles.end(), [&](const auto& e) { return e.first == f.file; });
        if (it == smiles.end()) return {};
        f.smile = it->second;
        faces.push_back(f);
    }
    return faces;
}

// Rates one face of a gray photo the way the facade does: YUYV (luma in the even bytes), one face,
// an engine over a 5 MB pool with the parameters {12, 1, 0}.
MInt32 rate(const GrayImage& g, const MRECT& face, MInt32 code) {
    std::vector<MUInt8> yuyv(g.pixels.size() * 2, 128);
    for (std::size_t i = 0; i < g.pixels.size(); ++i) yuyv[2 * i] = g.pixels[i];
    AFD_OFFSCREEN img;
    img.u32PixelArrayFormat = ASSD_FMT_YUYV;
    img.i32Width = g.width;
    img.i32Height = g.height;
    img.ppu8Plane[0] = yuyv.data();
    img.pi32Pitch[0] = 2 * g.width;
    MRECT r = face;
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

TEST(SmileQuality, DetectorBoxesRateSmilesAndRarelyTakeNeutralFacesForSmiles) {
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
    int apart[6] = {}, found[6] = {};
    int neutralFound = 0, falseSmiles = 0;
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
            DetectRun run;
            ASSERT_TRUE(detect_faces(turned, 2, 1, 30, run, error)) << error;
            std::vector<FaceLabel> boxes;
            for (const DetectedFace& d : run.faces) boxes.push_back(d.box);
            const std::vector<int> match = match_detections(boxes, {CheckFace{box}});
            const auto hit = std::find(match.begin(), match.end(), 0);
            if (hit == match.end()) {
                std::printf(" %7s", "missed");
                continue;
            }
            const DetectedFace& face = run.faces[std::size_t(hit - match.begin())];
            ++found[t];
            const MInt32 v = rate(to_gray(turned), face.rect, face.code);
            std::printf(" %7d", v);
            // The smiles are the faces a retoucher must not miss: wherever found, rated so.
            if (f.smile) {
                EXPECT_EQ(v, ASSD_SMILE) << f.file << " turned " << turn.name;
            }
            apart[t] += v == (f.smile ? ASSD_SMILE : ASSD_NO_SMILE);
            if (!f.smile) {
                ++neutralFound;
                falseSmiles += v == ASSD_SMILE;
            }
        }
        std::printf("\n");
    }
    int foundAll = 0, apartAll = 0;
    for (int t = 0; t < 6; ++t) {
        std::printf("%s: %d of 7 faces found, %d rated as marked\n", turns[t].name, found[t], apart[t]);
        foundAll += found[t];
        apartAll += apart[t];
    }
    std::printf("all turns: %d of %d found faces rated as marked; %d of %d neutral faces rated as smiles; "
                "0 means no mouth was found\n", apartAll, foundAll, falseSmiles, neutralFound);
    // Every upright face reaches the smile detector, and a neutral face is rarely taken for a
    // smile (at most one in ten found).
    EXPECT_EQ(found[0], 7);
    EXPECT_LE(10 * falseSmiles, neutralFound) << falseSmiles << " of " << neutralFound << " neutral faces rated as smiles";
}
