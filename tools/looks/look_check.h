// Where the looks land: renders each makeup layer and skin effect alone (with the settings of
// each shipped style that uses it) on labelled faces, records every engine result that is not 0,
// and measures where each layer changed pixels against the region its feature points define.
//
// Faces come from tests/data/faces/points95.txt with their labelled points (the load road's point
// search plays no part), upright and turned, and as generated variants: scaled down to 60 pixels
// between the eyes, cut by each photo edge, rolled by ±30 degrees.
#pragma once

#include "engine/face_params.h"
#include "engine/rgba_image.h"
#include "platform/mtypes.h"
#include "support/points95.h"

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace looks {

// A face ready to render: the photo (even width and height) with its 95 points, and what the
// detector would have said of it.
struct CheckFace {
    std::string name;  // portrait_face_variant
    RgbaImage photo;
    std::array<MPOINT, 95> points{};
    MRECT rect{};       // bounding box of brows, eyes, nose and lips
    MInt32 orient = 1;  // detector orientation code nearest to the roll
    MInt32 roll = 0;    // degrees, as the eye step measures it
    double eyeDistance = 0;
};

// What a face variant is made of.
struct Variant {
    std::string name;
    int turn = 0;           // degrees counter-clockwise, onto a canvas that holds the whole photo
    double eyeDistance = 0; // > 0: scaled so that the eye centres lie this far apart
    char cut = 0;           // 'l', 'r', 't', 'b': the photo edge runs through the face on that side
};

// Upright and turned by 90, 180, 270, +30 and -30 degrees.
std::vector<Variant> TurnVariants();
// Scaled to 60 pixels between the eyes (upright and rolled ±30), and cut by each photo edge.
std::vector<Variant> GeneratedVariants();

CheckFace MakeFace(const RgbaImage& photo, const lumelle::test::LabelledFace& labels, const Variant& v);

// The layers and effects a look is made of, each of which can be switched on alone. The brow
// layer has two steps, measured apart: its colour (`Eyebrow`, the pencil drawn with our
// template, which belongs on the brow) and its shape step (`BrowShape`, which works by rule on
// a box around the brow reaching down towards the eye); `BrowShape` is no switch of its own.
enum class Layer {
    Blush, Eyebrow, Lipstick, LipTattoo, EyeShadow, IrisColor, ContactLens, EyeLiner, EyeLash,
    Deblemish, DePouch, SkinSoften, SkinWhiten, Foundation, TeethWhiten, EyeBrighten, AntiShine,
    BrowShape,
};
inline constexpr int kLayerCount = 17;  // the switches, BrowShape left out
const char* LayerName(Layer layer);
bool IsMakeupLayer(Layer layer);

// One layer alone with the settings a style gives it.
struct LayerLook {
    std::string style;  // the style file's stem
    Layer layer{};
    FaceBeautifulParams block{};
};

// Every layer switched on in each style of `styleFolder` (sorted by name), alone; a brow as its
// colour step and its shape step.
std::vector<LayerLook> LayerLooks(const std::filesystem::path& styleFolder);
// The block with every layer but `layer` off.
FaceBeautifulParams Alone(const FaceBeautifulParams& style, Layer layer);

// A rendered look: the photo before and after (RGBA, the photo's size) and every non-zero
// engine result logged (or returned by the engines whose results the pipeline ignores).
struct Rendered {
    bool ok = false;
    RgbaImage after;
    std::vector<std::pair<std::string, int>> refusals;
};
// Renders `block` on the face with the effect engine (templates from $LUMELLE_RESOURCES).
Rendered RenderLook(const CheckFace& face, const FaceBeautifulParams& block);

// Where a layer's changes fell. Weights are the summed absolute change of R, G and B.
struct Placement {
    double changed = 0;       // total change weight
    double inside = 1;        // share of the weight inside the layer's region grown by Reach()
    double coverage = -1;     // lip layers: share of the lip area changed by a fifth of the layer's strong
                              // change or more (-1: not measured)
    double onTeeth = 0;       // lip layers: share of the weight inside an open mouth
    double onBrightTeeth = 0; // lip layers: share of the weight on the brighter half of an open mouth (the teeth)
    bool mouthOpen = false;
};
Placement Measure(Layer layer, const CheckFace& face, const RgbaImage& after);

// How hard a layer's edge is. The layer is drawn alone on the face's photo made one flat skin
// colour; its change (summed |dR| + |dG| + |dB|) rises by at most this share of its strong
// change (the 99th percentile) per eye distance: the steepest central difference, per pixel,
// times the eye distance, over the strong change. 16 or less: it fades in from nothing to full
// over a tenth of the eye distance or more. 0 when nothing changed.
double EdgeSteepness(const CheckFace& face, const FaceBeautifulParams& block);

// Whether the labelled inner lip points stand apart (the mean gap of 88-94, 89-93, 90-92 above
// 4 % of the eye distance).
bool MouthOpen(const CheckFace& face);
// The face with its upper inner lip points (88, 89, 90) lowered by `share` of the opening's
// height towards the lower ones, as the point search puts them on a wide smile.
CheckFace WithLowInnerLine(const CheckFace& face, double share);

// How far a layer's region is grown for the measure: 4 % of the eye distance, plus the reach of
// the layer's own mask smoothing.
double Reach(Layer layer, const CheckFace& face);

// The region a layer belongs in, as a mask of the photo's size (1 inside), grown by `grow`
// pixels. For the lip layers an open mouth is left out.
std::vector<MByte> RegionMask(Layer layer, const CheckFace& face, double grow);

// The labelled faces of the check set (not the unseen folder), read from `facesDir`.
struct Portrait {
    lumelle::test::LabelledFace labels;
    RgbaImage photo;
};
std::vector<Portrait> CheckSetPortraits(const std::filesystem::path& facesDir, bool withUnseen = false);

}  // namespace looks
