// Where the looks land: the measurement itself on a drawn change, and each shipped style's
// layers alone on labelled portraits (upright and turned), against the region their points
// define. The brow is measured as two steps: its colour on the brow, its shape step inside the
// box the step works in. Figures per layer over the whole check set are in tools/README.md
// (lumelle_look_check).
#include "look_check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

namespace {

const std::filesystem::path kRepo = LUMELLE_SOURCE_DIR;

const looks::Portrait& Portrait(const std::string& file) {
    static const auto all = looks::CheckSetPortraits(kRepo / "tests/data/faces");
    for (const auto& p : all)
        if (p.labels.file == file) return p;
    static const looks::Portrait none;
    ADD_FAILURE() << "no portrait " << file;
    return none;
}

// The photo as the engines see it (through YUYV and back), with a change painted at `at`.
RgbaImage Painted(const looks::CheckFace& face, MPOINT at, int radius) {
    FaceBeautifulParams nothing = FaceBeautifulParams::NewBlock();
    nothing.bEnable = 0;
    RgbaImage image = looks::RenderLook(face, nothing).after;
    for (MInt32 y = at.y - radius; y <= at.y + radius; ++y)
        for (MInt32 x = at.x - radius; x <= at.x + radius; ++x) image.pixel(x, y)[0] ^= 0x40;
    return image;
}

TEST(LookPlacement, TheMeasureCountsAChangeInsideAndOutsideItsRegion) {
    const looks::CheckFace face =
        looks::MakeFace(Portrait("grace_hopper.jpg").photo, Portrait("grace_hopper.jpg").labels, looks::TurnVariants()[0]);
    const MPOINT lipCentre{(face.points[78].x + face.points[84].x) / 2, (face.points[78].y + face.points[84].y) / 2};
    const MPOINT cheek{(face.points[2].x + face.points[67].x) / 2, (face.points[2].y + face.points[67].y) / 2};
    const MPOINT forehead{face.points[63].x, face.points[63].y - MInt32(face.eyeDistance)};
    const struct {
        looks::Layer layer;
        MPOINT at;
        double inside;
    } kCases[] = {
        {looks::Layer::Lipstick, lipCentre, 1}, {looks::Layer::Lipstick, forehead, 0},
        {looks::Layer::Blush, cheek, 1},        {looks::Layer::Blush, lipCentre, 0},
        {looks::Layer::Eyebrow, forehead, 0},   {looks::Layer::EyeLiner, face.points[42], 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(looks::LayerName(c.layer));
        const looks::Placement p = looks::Measure(c.layer, face, Painted(face, c.at, 1));
        EXPECT_GT(p.changed, 0);
        EXPECT_NEAR(p.inside, c.inside, 1e-9);
    }
    // Grace's mouth is closed: the whole outer outline is lip; a dot covers a small part of it.
    const looks::Placement lips = looks::Measure(looks::Layer::Lipstick, face, Painted(face, lipCentre, 1));
    EXPECT_FALSE(lips.mouthOpen);
    EXPECT_GT(lips.coverage, 0);
    EXPECT_LT(lips.coverage, 0.2);
}

// Each layer of every shipped style, alone, lands in its region: at least 97 % of its change
// (weighted) inside the region grown by 4 % of the eye distance and the layer's smoothing reach; lipstick reaches most of its lips;
// no lip colour on the teeth of the open mouth (the astronaut smiles). The astronaut's eyes are
// some 15 pixels wide, turned and rolled too: the lashes' templates land on them most reduced.
TEST(LookPlacement, ShippedStylesLayersLandOnTheirFeatures) {
    ::setenv("LUMELLE_RESOURCES", (kRepo / "resources").c_str(), 1);
    const auto looksOfStyles = looks::LayerLooks(kRepo / "resources/Style");
    ASSERT_FALSE(looksOfStyles.empty());
    const std::map<looks::Layer, double> kGoals = {
        {looks::Layer::Blush, 0.97},       {looks::Layer::EyeLiner, 0.97},  {looks::Layer::IrisColor, 0.97},
        {looks::Layer::ContactLens, 0.97}, {looks::Layer::Lipstick, 0.97}, {looks::Layer::LipTattoo, 0.97},
        {looks::Layer::EyeShadow, 0.97},   {looks::Layer::EyeLash, 0.97},   {looks::Layer::Eyebrow, 0.97},
        {looks::Layer::BrowShape, 0.97},
    };
    const struct {
        const char* file;
        int variant;  // index into TurnVariants()
    } kFaces[] = {{"grace_hopper.jpg", 0}, {"grace_hopper.jpg", 1},     {"astronaut.jpg", 0},
                  {"astronaut.jpg", 3},    {"astronaut.jpg", 5},        {"henry_moseley.jpg", 4}};
    for (const auto& f : kFaces) {
        const looks::CheckFace face =
            looks::MakeFace(Portrait(f.file).photo, Portrait(f.file).labels, looks::TurnVariants()[std::size_t(f.variant)]);
        for (const auto& look : looksOfStyles) {
            const auto goal = kGoals.find(look.layer);
            if (goal == kGoals.end()) continue;
            SCOPED_TRACE(face.name + " " + look.style + " " + looks::LayerName(look.layer));
            const looks::Rendered r = looks::RenderLook(face, look.block);
            ASSERT_TRUE(r.ok);
            EXPECT_TRUE(r.refusals.empty()) << r.refusals.front().first << " " << r.refusals.front().second;
            const looks::Placement p = looks::Measure(look.layer, face, r.after);
            EXPECT_GT(p.changed, 0) << "drawn";
            EXPECT_GE(p.inside, goal->second);
            // No block or half a mouth: the colour reaches most of the lips.
            if (look.layer == looks::Layer::Lipstick) {
                EXPECT_GE(p.coverage, 0.85);
            }
            EXPECT_LE(p.onTeeth, 0.01);
        }
    }
}

// Every shipped style's blush fades in: drawn on the portraits made one flat colour, its change
// rises at its steepest by no more than 13 times its strong change per eye distance, so no style
// draws a band with a hard edge. The soft round blush reads 8 to 10 on these faces, the others up
// to 12.4; the narrow stripes the sculpt, duo and trio blushes were drawn as read 13.2 to 16.8.
TEST(LookPlacement, ShippedBlushesFadeIn) {
    ::setenv("LUMELLE_RESOURCES", (kRepo / "resources").c_str(), 1);
    const auto looksOfStyles = looks::LayerLooks(kRepo / "resources/Style");
    const struct {
        const char* file;
        int variant;  // index into TurnVariants()
    } kFaces[] = {{"grace_hopper.jpg", 0}, {"astronaut.jpg", 0}, {"astronaut.jpg", 3}, {"henry_moseley.jpg", 4}};
    int blushes = 0;
    for (const auto& f : kFaces) {
        const looks::CheckFace face =
            looks::MakeFace(Portrait(f.file).photo, Portrait(f.file).labels, looks::TurnVariants()[std::size_t(f.variant)]);
        for (const auto& look : looksOfStyles) {
            if (look.layer != looks::Layer::Blush) continue;
            SCOPED_TRACE(face.name + " " + look.style);
            ++blushes;
            const double steepness = looks::EdgeSteepness(face, look.block);
            EXPECT_GT(steepness, 0) << "drawn";
            EXPECT_LE(steepness, 13);
        }
    }
    EXPECT_GT(blushes, 0);
}

}  // namespace
