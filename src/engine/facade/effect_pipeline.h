// The effect pipeline: renders a look onto faces of a packed YUYV image (pitch 2 x width), in
// place, in a fixed order of engine calls. DoFaceMakeup_Full_NoRoll runs the skin stage over all
// given faces at once (deblemish, pouch removal, softening, tone brightening, foundation), then
// DoFaceMakeup_NoRoll for each face with points: teeth, eye brightening, shine removal, the
// makeup layers and the reshaping passes. Each face's record says what runs and how strongly.
//
// Every engine draws from the one memory manager `mem`; each skin engine's handle is made and
// ended within its step; the makeup handle is the caller's. Engine results other than 0 are
// logged ("ASS_SkinSoften, hr = %d"); an engine this build lacks is skipped and logged once per
// call ("ASS_SkinSoften: engine not built").
#pragma once

#include "engine/engine_params.h"
#include "engine/facade/engine_table.h"

#include <cstdint>
#include <vector>

// The layers of a look whose engine result a render reports, in the order they are drawn.
enum class LookLayer : std::uint8_t {
    Deblemish, DePouch, SkinSoften, SkinWhiten, Foundation, TeethWhiten, EyeBrighten, Blush, EyeBrow, Lipstick,
    EyeShadow, IrisColor, ContactLens, EyeLiner, EyeLash, NoseHighlight, EyeEnlarger, MouthCorner, CheekUp,
    SlenderFace, Count
};
// One layer's engine result in a render: 0 drawn, else the engine's code (nothing drawn, or not
// all of it).
struct LayerResult {
    LookLayer layer;
    MInt32 code;
};
using LayerResults = std::vector<LayerResult>;

// The skin stage's face-count rule: one face of the photo adds the skin-colour mask.
inline constexpr MInt32 kSoftenModelOneFace = 0x12;
inline constexpr MInt32 kSoftenModelFaces = 2;
inline constexpr MInt32 kToneModelOneFace = 16;
inline constexpr MInt32 kFoundationModelOneFace = 16;
inline constexpr MInt32 kDeblemishFlags = 0x21;

// The mouth-corner factor for a face's smile value (80 smile, 30 none; other values 0.9).
float SmileFactor(MInt32 smile);
// The mouth-corner intensity: level x factor in single precision, truncated toward zero.
MInt32 MouthCornerIntensity(MInt32 level, MInt32 smile);

// Renders `faceCount` faces (one record, rectangle, 95 points, smile, code and roll each).
// `photoFaces` is the number of faces of the photo (it picks the skin models), `adjustPoint`
// non-zero skips the lifted-cheeks and slimmer-face passes. Returns 1 when done, 0 when the
// deblemish engine failed to start (nothing drawn then). `results` (optional) gets one entry per
// layer run, in drawing order.
MInt32 DoFaceMakeup_Full_NoRoll(MHandle mem, AFM_ENGINE makeup, const AKFW_OFFSCREEN* image, MInt32 width,
                                MInt32 height, MRECT* faceRects, MInt32 faceCount, MPOINT* points, MInt32* smiles,
                                _FaceBeautifulParam* records, MInt32* orients, MInt32* rolls, MInt32 photoFaces,
                                signed char adjustPoint, const EngineTable& engines = DefaultEngineTable(),
                                LayerResults* results = nullptr);

// One face's steps after the skin stage. `smile` may be null (mouth corners at the level itself).
// Returns 1 when done, 0 when teeth whitening, eye brightening or shine removal failed to start
// or the makeup engine refused the image, outline or eye rectangles (the face's later steps are
// skipped).
MInt32 DoFaceMakeup_NoRoll(MHandle mem, AFM_ENGINE makeup, MByte* pixels, MInt32 width, MInt32 height, MRECT* rect,
                           MInt32* orient, MInt32* roll, MPOINT* points, MInt32* smile, _FaceBeautifulParam* record,
                           signed char adjustPoint, const EngineTable& engines = DefaultEngineTable(),
                           LayerResults* results = nullptr);
