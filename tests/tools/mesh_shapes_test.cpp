// The face shapes the shape-model trainer makes from 3D meshes (tools/shape/mesh_shapes.h): the
// canonical mesh file with depth and its readers' checks, turns, and the expressions made on the
// canonical mesh, each moving its own points the right way and leaving the others. The test writes
// a PNG of the canonical points with every expression at full strength, for a person to look at.
#include "mesh_shapes.h"

#include "support/png_writer.h"
#include "support/points95.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <unistd.h>

namespace {

using gvs_mesh::Expression;

struct Canonical {
    gvs_mesh::Mesh mesh;
    gvs_mesh::Blends blends;
};

const Canonical& canonical() {
    static const Canonical c = [] {
        Canonical out;
        std::vector<gvs_mesh::MeshFace> faces;
        std::string error;
        EXPECT_TRUE(gvs_mesh::readMeshes(lumelle::test::facesDir() + "/canonical468.txt", &faces, &error)) << error;
        EXPECT_TRUE(gvs_mesh::readBlends(lumelle::test::facesDir() + "/canonical95.txt", &out.blends, &error)) << error;
        if (!faces.empty()) out.mesh = faces[0].vertices;
        return out;
    }();
    return c;
}

double eyeDistance(const std::vector<ShapePoint>& p) {
    double lx = 0, ly = 0, rx = 0, ry = 0;
    for (int k = 0; k < 12; ++k) lx += p[39 + k].x / 12.0, ly += p[39 + k].y / 12.0, rx += p[51 + k].x / 12.0, ry += p[51 + k].y / 12.0;
    return std::hypot(rx - lx, ry - ly);
}

TEST(MeshShapes, CanonicalMeshReadsWith468PointsAndDepth) {
    std::vector<gvs_mesh::MeshFace> faces;
    std::string error;
    ASSERT_TRUE(gvs_mesh::readMeshes(lumelle::test::facesDir() + "/canonical468.txt", &faces, &error)) << error;
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_EQ(faces[0].file, "canonical");
    ASSERT_EQ(faces[0].vertices.size(), 468u);
    const auto& c = canonical();
    ASSERT_EQ(c.blends.size(), 95u);
    // Projected, the blends give canonical95.txt's own mesh points (centimetres, y down) at 12
    // pixels a centimetre about the frame's centre.
    const auto points = gvs_mesh::project(c.mesh, c.blends);
    std::ifstream in(lumelle::test::facesDir() + "/canonical95.txt");
    std::string line;
    int compared = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream f(line);
        int k;
        double mx, my;
        ASSERT_TRUE(f >> k >> mx >> my);
        EXPECT_NEAR(points[k].x, 199.5 + 12 * mx, 0.02) << k;
        EXPECT_NEAR(points[k].y, 199.5 + 12 * my, 0.02) << k;
        ++compared;
    }
    EXPECT_EQ(compared, 95);
    // Depth: the nose tip (vertex 1) and the chin (152) lie nearer the camera than the contour's
    // ends beside the ears (234, 454) by centimetres, not by rounding.
    const auto& v = faces[0].vertices;
    EXPECT_LT(v[1][2], v[234][2] - 60);
    EXPECT_LT(v[152][2], v[454][2] - 40);
}

TEST(MeshShapes, ReadersRefuseDamagedFiles) {
    const auto dir = std::filesystem::temp_directory_path() / ("mesh_shapes_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string line = "canonical 0 400 400";
    for (int i = 0; i < 468 * 3; ++i) line += " 1.5";
    struct Case {
        const char* name;
        std::string text;
        bool blends;
    } cases[] = {
        {"no mesh", "# only a comment\n", false},
        {"short line", line.substr(0, line.size() - 4) + "\n", false},
        {"extra number", line + " 7\n", false},
        {"word for number", line.substr(0, line.size() - 3) + "x.5\n", false},
        {"missing point", "0 1 2 0.1 0.2 1:1\n", true},
        {"vertex outside", "0 1 2 0.1 0.2 468:1\n", true},
        {"no colon", "0 1 2 0.1 0.2 12\n", true},
    };
    for (const Case& c : cases) {
        const auto file = dir / "damaged.txt";
        std::ofstream(file) << c.text;
        std::string error;
        if (c.blends) {
            gvs_mesh::Blends blends(3);
            EXPECT_FALSE(gvs_mesh::readBlends(file, &blends, &error)) << c.name;
            EXPECT_EQ(blends.size(), 3u) << c.name;
        } else {
            std::vector<gvs_mesh::MeshFace> faces(2);
            EXPECT_FALSE(gvs_mesh::readMeshes(file, &faces, &error)) << c.name;
            EXPECT_EQ(faces.size(), 2u) << c.name;
        }
        EXPECT_FALSE(error.empty()) << c.name;
    }
    std::string error;
    std::vector<gvs_mesh::MeshFace> faces;
    EXPECT_FALSE(gvs_mesh::readMeshes((dir / "absent.txt").string(), &faces, &error));
    std::filesystem::remove_all(dir);
}

TEST(MeshShapes, TurnsAreRigidAndMoveTheNoseTipSideways) {
    const auto& mesh = canonical().mesh;
    ASSERT_EQ(mesh.size(), 468u);
    const auto same = gvs_mesh::turned(mesh, 0, 0);
    for (int i = 0; i < 468; ++i)
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(same[i][a], mesh[i][a], 1e-9);
    const auto dist = [](const gvs_mesh::Vertex& a, const gvs_mesh::Vertex& b) {
        return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
    };
    for (const auto& [yaw, pitch] : {std::pair{20.0, 0.0}, std::pair{-10.0, 10.0}, std::pair{0.0, -10.0}}) {
        const auto t = gvs_mesh::turned(mesh, yaw, pitch);
        for (const auto& [a, b] : {std::pair{1, 152}, std::pair{33, 263}, std::pair{10, 234}})
            EXPECT_NEAR(dist(t[a], t[b]), dist(mesh[a], mesh[b]), 1e-6) << yaw << " " << pitch;
    }
    // A yaw swings the nose tip, nearer the camera than the ears, across the face; the ears' heights stay.
    const auto yawed = gvs_mesh::turned(mesh, 20, 0);
    const double before = mesh[1][0] - (mesh[234][0] + mesh[454][0]) / 2;
    const double after = yawed[1][0] - (yawed[234][0] + yawed[454][0]) / 2;
    EXPECT_GT(std::fabs(after - before), 15.0);
    EXPECT_NEAR(yawed[234][1], mesh[234][1], 1e-9);
}

// What each expression moves (x, y of points; + is right and down on the photo) and what it leaves.
struct ExpressionCase {
    Expression expression;
    const char* name;
    std::vector<int> still;  // points that do not move at all
};

void PrintTo(const ExpressionCase& c, std::ostream* out) { *out << c.name; }

class Expressions : public ::testing::TestWithParam<ExpressionCase> {};

std::vector<int> span(int first, int last) {
    std::vector<int> v;
    for (int k = first; k <= last; ++k) v.push_back(k);
    return v;
}

std::vector<int> join(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_P(Expressions, MoveTheirOwnPointsAndLeaveTheOthers) {
    const ExpressionCase& c = GetParam();
    const auto& [mesh, blends] = canonical();
    ASSERT_EQ(mesh.size(), 468u);
    const auto neutral = gvs_mesh::project(mesh, blends);
    const double eye = eyeDistance(neutral);
    double previous = 0;
    for (double strength : {1.0 / 3, 2.0 / 3, 1.0}) {
        const auto p = gvs_mesh::project(gvs_mesh::expressed(mesh, blends, c.expression, strength), blends);
        for (int k : c.still) {
            EXPECT_EQ(p[k].x, neutral[k].x) << c.name << " point " << k;
            EXPECT_EQ(p[k].y, neutral[k].y) << c.name << " point " << k;
        }
        const auto dy = [&](int k) { return (p[k].y - neutral[k].y) / eye; };
        const auto dx = [&](int k) { return (p[k].x - neutral[k].x) / eye; };
        double amount = 0;  // the expression's measure, growing with the strength
        switch (c.expression) {
            case Expression::JawOpen:
                // Chin and lower lip down together, the contour less the higher it lies, its upper
                // ends and the upper lip's centre not at all.
                EXPECT_GT(dy(84), 0.1 * strength);
                EXPECT_NEAR(dy(9), dy(84), 1e-4);
                EXPECT_LT(dy(4), dy(7));
                EXPECT_LT(dy(7), dy(9));
                EXPECT_EQ(dy(0), 0.0);
                EXPECT_EQ(dy(18), 0.0);
                EXPECT_EQ(dy(78), 0.0);
                amount = dy(9);
                break;
            case Expression::Smile:
                // Corners out and up; the centre of the lips stays within a hair.
                EXPECT_LT(dx(75), 0);
                EXPECT_GT(dx(81), 0);
                EXPECT_LT(dy(75), 0);
                EXPECT_LT(dy(81), 0);
                EXPECT_NEAR(dx(78), 0, 0.01);
                EXPECT_NEAR(dy(84), 0, 0.01);
                amount = dx(81) - dx(75);
                break;
            case Expression::BrowsRaised:
                for (int k = 19; k <= 38; ++k) EXPECT_NEAR(dy(k), -0.12 * strength, 1e-4) << k;
                amount = -dy(21);
                break;
            case Expression::LidsClosing: {
                // The gap between the lids' middles (42 over 48, 54 over 60) closes.
                for (const auto& [upper, lower] : {std::pair{42, 48}, std::pair{54, 60}}) {
                    const double gap0 = neutral[lower].y - neutral[upper].y, gap = p[lower].y - p[upper].y;
                    EXPECT_GT(gap0, 0.05 * eye);
                    EXPECT_NEAR(gap / gap0, 1 - strength, 0.05) << upper;
                    EXPECT_GT(dy(upper), 3 * -dy(lower));
                    amount = 1 - gap / gap0;
                }
                break;
            }
        }
        EXPECT_GT(amount, previous) << c.name << " at " << strength;
        previous = amount;
    }
    // A strong expression, not a trace: at full strength its measure (a share of the eye distance,
    // for the lids of the gap) is a tenth or more.
    EXPECT_GT(previous, 0.1) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    MeshShapes, Expressions,
    ::testing::Values(ExpressionCase{Expression::JawOpen, "jaw", span(19, 74)},
                      ExpressionCase{Expression::Smile, "smile", join({span(0, 74)})},
                      ExpressionCase{Expression::BrowsRaised, "brows", join({span(0, 18), span(39, 94)})},
                      ExpressionCase{Expression::LidsClosing, "lids", join({span(0, 39), {45, 51, 57}, span(63, 94)})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MeshShapes, ExpressionNamesAndPicture) {
    Expression e;
    EXPECT_TRUE(gvs_mesh::expressionNamed("lids", &e));
    EXPECT_EQ(e, Expression::LidsClosing);
    EXPECT_FALSE(gvs_mesh::expressionNamed("frown", &e));
    // The neutral points (gray) under each full-strength expression (red), four panels side by side.
    const auto& [mesh, blends] = canonical();
    ASSERT_EQ(mesh.size(), 468u);
    const int side = 400, w = 4 * side;
    std::vector<unsigned char> rgb(std::size_t(3) * w * side, 255);
    const auto dot = [&](int panel, ShapePoint q, unsigned char r, unsigned char g, unsigned char b) {
        const int x0 = int(std::lround(q.x)) + panel * side, y0 = int(std::lround(q.y));
        for (int y = y0 - 1; y <= y0 + 1; ++y)
            for (int x = x0 - 1; x <= x0 + 1; ++x)
                if (x >= panel * side && x < (panel + 1) * side && y >= 0 && y < side) {
                    unsigned char* px = &rgb[3 * (std::size_t(y) * w + x)];
                    px[0] = r, px[1] = g, px[2] = b;
                }
    };
    const Expression all[] = {Expression::JawOpen, Expression::Smile, Expression::BrowsRaised, Expression::LidsClosing};
    for (int panel = 0; panel < 4; ++panel) {
        for (ShapePoint q : gvs_mesh::project(mesh, blends)) dot(panel, q, 160, 160, 160);
        for (ShapePoint q : gvs_mesh::project(gvs_mesh::expressed(mesh, blends, all[panel], 1.0), blends)) dot(panel, q, 220, 0, 0);
    }
    const auto file = std::filesystem::temp_directory_path() / "mesh_shapes_expressions.png";
    EXPECT_TRUE(lumelle::test::WriteRgbPng(file, rgb.data(), w, side));
    std::cout << "expressions: " << file.string() << "\n";
}

}  // namespace
