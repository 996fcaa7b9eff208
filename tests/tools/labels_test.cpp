// The 95-point labels of the check-set faces (tests/data/faces/points95.txt, made by
// tools/labels): every face to find is labelled, the points lie in their photos and in their face
// boxes, the eyes sit on the hand-marked pupils, and each face's points keep the layout's order
// (left groups on the photo's left, brows over eyes over nose over mouth over chin). Also the
// shared reader's handling of damaged files, and the layout's placement on the canonical mesh.
#include "support/points95.h"

#include "gray_image.h"
#include "shape/shape_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace lumelle::test {
namespace {

struct FaceBox {
    std::string file;
    int face = 0;
    double cx = 0, cy = 0, size = 0;
};

// The faces the check sets ask for: every box of checkset.txt and the unignored boxes of
// unseen/checkset.txt, numbered per photo from 0, left to right.
std::vector<FaceBox> checkSetFaces() {
    std::vector<FaceBox> faces;
    for (const auto& [list, prefix] : {std::pair{"checkset.txt", ""}, std::pair{"unseen/checkset.txt", "unseen/"}}) {
        std::ifstream in(facesDir() + "/" + list);
        EXPECT_TRUE(in) << list;
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream in(line);
            std::vector<std::string> w{std::istream_iterator<std::string>(in), {}};
            std::vector<FaceBox> boxes;
            // FILE none | FILE [ignore] CX CY SIZE [tilt DEG] ...
            for (std::size_t i = 1; i < w.size() && w[i] != "none";) {
                const bool ignore = w[i] == "ignore";
                i += ignore ? 1 : 0;
                EXPECT_LE(i + 3, w.size()) << line;
                if (i + 3 > w.size()) break;
                const FaceBox b{prefix + w[0], 0, std::stod(w[i]), std::stod(w[i + 1]), std::stod(w[i + 2])};
                i += 3;
                if (i < w.size() && w[i] == "tilt") i += 2;
                if (!ignore) boxes.push_back(b);
            }
            std::sort(boxes.begin(), boxes.end(), [](const FaceBox& a, const FaceBox& b) { return a.cx < b.cx; });
            for (std::size_t i = 0; i < boxes.size(); ++i) {
                boxes[i].face = int(i);
                faces.push_back(boxes[i]);
            }
        }
    }
    return faces;
}

LabelPoint mean(const LabelledFace& f, int first, int last) {
    LabelPoint m;
    for (int k = first; k <= last; ++k) {
        m.x += f.points[k].x;
        m.y += f.points[k].y;
    }
    m.x /= last - first + 1;
    m.y /= last - first + 1;
    return m;
}

double distance(LabelPoint a, LabelPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

// A face's own frame: u along the line from the left eye's centre to the right one's, v across it
// (down the face), in pixels.
struct FaceFrame {
    LabelPoint origin;
    double c = 1, s = 0;
    explicit FaceFrame(const LabelledFace& f) {
        const LabelPoint l = mean(f, 39, 50), r = mean(f, 51, 62);
        const double d = distance(l, r);
        origin = l;
        c = (r.x - l.x) / d;
        s = (r.y - l.y) / d;
    }
    double u(LabelPoint p) const { return c * (p.x - origin.x) + s * (p.y - origin.y); }
    double v(LabelPoint p) const { return -s * (p.x - origin.x) + c * (p.y - origin.y); }
};

std::vector<LabelledFace> labels() {
    std::string error;
    std::vector<LabelledFace> faces = loadPortraitLabels(&error);
    EXPECT_FALSE(faces.empty()) << error;
    return faces;
}

TEST(Labels, EveryFaceToFindIsLabelledInsideItsPhotoAndBox) {
    const std::vector<LabelledFace> faces = labels();
    const std::vector<FaceBox> boxes = checkSetFaces();
    ASSERT_FALSE(boxes.empty());
    std::map<std::string, tools::RgbImage> photos;
    for (const FaceBox& box : boxes) {
        const std::optional<LabelledFace> f = findFace(faces, box.file, box.face);
        ASSERT_TRUE(f) << box.file << " face " << box.face << " has no labels";
        if (!photos.count(box.file)) {
            std::string error;
            ASSERT_TRUE(tools::read_rgb(facesDir() + "/" + box.file, photos[box.file], error)) << error;
        }
        const tools::RgbImage& photo = photos[box.file];
        for (int k = 0; k < 95; ++k) {
            const LabelPoint p = f->points[k];
            EXPECT_TRUE(p.x >= 0 && p.y >= 0 && p.x <= photo.width - 1 && p.y <= photo.height - 1)
                << box.file << " face " << box.face << " point " << k << " (" << p.x << ", " << p.y << ")";
        }
        // The boxes span brows to mouth: both eyes lie inside the face's box and the mouth's centre
        // at most a quarter box below it (a label on the wrong face of a group photo does not).
        const auto inBox = [&](LabelPoint p, double reach) {
            return std::abs(p.x - box.cx) < reach * box.size && std::abs(p.y - box.cy) < reach * box.size;
        };
        EXPECT_TRUE(inBox(mean(*f, 39, 50), 0.5)) << box.file << " face " << box.face << " left eye";
        EXPECT_TRUE(inBox(mean(*f, 51, 62), 0.5)) << box.file << " face " << box.face << " right eye";
        EXPECT_TRUE(inBox(mean(*f, 75, 86), 0.75)) << box.file << " face " << box.face << " mouth";
    }
    // No face beyond the check sets' (a photo without faces, or a doubled face).
    for (const LabelledFace& f : faces) {
        EXPECT_TRUE(std::any_of(boxes.begin(), boxes.end(),
                                [&](const FaceBox& b) { return b.file == f.file && b.face == f.face; }))
            << f.file << " face " << f.face << " is not in the check sets";
    }
}

TEST(Labels, EyeOutlinesCentreOnTheHandMarkedPupils) {
    const std::vector<LabelledFace> faces = labels();
    std::ifstream in(facesDir() + "/eye_marks.txt");
    ASSERT_TRUE(in);
    std::string line;
    int marked = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string file;
        LabelPoint first, second;
        ASSERT_TRUE(words >> file >> first.x >> first.y >> second.x >> second.y) << line;
        const std::optional<LabelledFace> f = findFace(faces, file);
        ASSERT_TRUE(f) << file;
        ++marked;
        // The photo's left eye is the layout's left eye (39-50). Measured worst: 0.065 of the eye
        // distance; a swapped pair or a lid-only outline is off by far more.
        const LabelPoint l = mean(*f, 39, 50), r = mean(*f, 51, 62);
        const double d = distance(l, r);
        EXPECT_LT(distance(l, first), 0.1 * d) << file << " left eye";
        EXPECT_LT(distance(r, second), 0.1 * d) << file << " right eye";
    }
    EXPECT_GT(marked, 0);
}

TEST(Labels, PointsKeepTheLayoutsOrder) {
    for (const LabelledFace& f : labels()) {
        const FaceFrame frame(f);
        const auto u = [&](int k) { return frame.u(f.points[k]); };
        const auto v = [&](int k) { return frame.v(f.points[k]); };
        const auto vMean = [&](int first, int last) { return frame.v(mean(f, first, last)); };
        const std::string at = f.file + " face " + std::to_string(f.face);
        // Left to right across the face: outer corner, inner corner, inner corner, outer corner;
        // the brows' outer ends outside their inner ends; the mouth's and nose's sides in order.
        EXPECT_LT(u(39), u(45)) << at;
        EXPECT_LT(u(45), u(51)) << at;
        EXPECT_LT(u(51), u(57)) << at;
        EXPECT_LT(u(19), u(24)) << at;
        EXPECT_LT(u(29), u(34)) << at;
        EXPECT_LT(u(24), u(29)) << at;
        EXPECT_LT(u(75), u(81)) << at;
        EXPECT_LT(u(87), u(91)) << at;
        EXPECT_LT(u(67), u(70)) << at;
        EXPECT_LT(u(68), u(69)) << at;
        EXPECT_LT(u(0), u(18)) << at;
        // Top to bottom: brows, eyes, the nose's base, the mouth, the chin.
        EXPECT_LT(vMean(19, 28), vMean(39, 50)) << at;
        EXPECT_LT(vMean(29, 38), vMean(51, 62)) << at;
        EXPECT_LT(vMean(39, 62), (v(68) + v(69)) / 2) << at;
        EXPECT_LT((v(68) + v(69)) / 2, v(78)) << at;
        EXPECT_LT(v(78), v(84)) << at;
        EXPECT_LT(v(84), v(9)) << at;
        // Lids and lips: upper over lower, the inner lip line inside the outer one.
        EXPECT_LT(v(42), v(48)) << at;
        EXPECT_LT(v(54), v(60)) << at;
        EXPECT_LE(v(78), v(89)) << at;
        EXPECT_LE(v(93), v(84)) << at;
        EXPECT_LE(v(89), v(93) + 0.5) << at;  // closed lips may touch
    }
}

TEST(Labels, MirrorPartnersSitAtOneHeightOnUprightPortraits) {
    // On the portraits (near-frontal faces) a point and its mirror partner lie at about the same
    // height in the face's frame; a group taken from the wrong side of the mesh breaks this.
    const std::vector<std::pair<int, int>> pairs = {{0, 18}, {4, 14}, {19, 34}, {21, 31}, {24, 29}, {39, 57},
                                                    {42, 54}, {45, 51}, {48, 60}, {67, 70}, {75, 81}, {86, 82}};
    int portraits = 0;
    for (const LabelledFace& f : labels()) {
        if (f.file.rfind("unseen/", 0) == 0) continue;
        ++portraits;
        const FaceFrame frame(f);
        const double d = distance(mean(f, 39, 50), mean(f, 51, 62));
        for (const auto& [l, r] : pairs) {
            EXPECT_LT(std::abs(frame.v(f.points[l]) - frame.v(f.points[r])), 0.2 * d)
                << f.file << " points " << l << " and " << r;
        }
    }
    EXPECT_GT(portraits, 0);
}

TEST(Labels, CanonicalMeshPointsLieNearTheTemplate) {
    // canonical95.txt: POINT MESH_X MESH_Y TEMPLATE_X TEMPLATE_Y BLEND per line.
    std::ifstream in(facesDir() + "/canonical95.txt");
    ASSERT_TRUE(in);
    ShapePoint meshPts[95], templatePts[95];
    bool seen[95] = {};
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        int k = -1;
        double mx, my, tx, ty;
        ASSERT_TRUE(words >> k >> mx >> my >> tx >> ty) << line;
        ASSERT_TRUE(k >= 0 && k < 95 && !seen[k]) << line;
        seen[k] = true;
        meshPts[k] = {MFloat(mx), MFloat(my)};
        templatePts[k] = {MFloat(tx), MFloat(ty)};
    }
    ASSERT_TRUE(std::all_of(std::begin(seen), std::end(seen), [](bool s) { return s; }));
    // The template fitted onto the mesh points by a least-squares similarity.
    Shape2D mesh{95, meshPts}, tmpl{95, templatePts};
    std::vector<MFloat> weights(95, 1.0f);
    MFloat t[4];
    GetAffine4Param(&mesh, &tmpl, weights.data(), nullptr, t, 0, 94);
    LabelledFace m;
    for (int k = 0; k < 95; ++k) m.points[k] = {meshPts[k].x, meshPts[k].y};
    const double eyes = distance(mean(m, 39, 50), mean(m, 51, 62));
    double worst = 0;
    for (int k = 0; k < 95; ++k) {
        const LabelPoint p{t[0] * templatePts[k].x - t[1] * templatePts[k].y + t[2],
                           t[1] * templatePts[k].x + t[0] * templatePts[k].y + t[3]};
        const double e = distance(p, m.points[k]) / eyes;
        EXPECT_LT(e, 0.15) << "point " << k;
        worst = std::max(worst, e);
    }
    std::printf("canonical mesh against the template: worst point %.3f of the eye distance\n", worst);
}

TEST(Labels, ReaderRejectsDamagedFiles) {
    std::string good = "grace_hopper.jpg 0";
    for (int i = 0; i < 190; ++i) good.append(" ").append(std::to_string(i)).append(".5");
    struct Case {
        const char* what;
        std::string text;
        std::size_t faces;  // 0: the read fails
    };
    const Case cases[] = {
        {"a good line after comments", "# made by a tool\n\n" + good + "\n", 1},
        {"two faces", good + "\n" + good + "\n", 2},
        {"a number missing", good.substr(0, good.rfind(' ')) + "\n", 0},
        {"an extra field", good + " 7\n", 0},
        {"text for a number", good.substr(0, good.rfind(' ')) + " x\n", 0},
        {"no face number", "grace_hopper.jpg\n", 0},
        {"a damaged line after a good one", good + "\ngrace_hopper.jpg 1 1 2 3\n", 0},
        {"comments only", "# nothing\n", 0},
    };
    const std::string path = (std::filesystem::temp_directory_path() / "lumelle_points95_reader_test.txt").string();
    for (const Case& c : cases) {
        std::ofstream(path) << c.text;
        std::string error;
        const std::vector<LabelledFace> faces = readPoints95(path, &error);
        EXPECT_EQ(faces.size(), c.faces) << c.what;
        EXPECT_EQ(error.empty(), c.faces > 0) << c.what << ": " << error;
        if (c.faces > 0) {
            EXPECT_EQ(faces[0].file, "grace_hopper.jpg");
            EXPECT_DOUBLE_EQ(faces[0].points[94].y, 189.5) << c.what;
        }
    }
    std::filesystem::remove(path);
    std::string error;
    EXPECT_TRUE(readPoints95(path, &error).empty());
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

}  // namespace
}  // namespace lumelle::test
