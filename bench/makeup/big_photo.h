// What the makeup benchmarks share: a 4000 x 3000 YUYV photo holding the synthetic face drawn
// eight times its size (a face about 1600 pixels wide), and the face layers' levels.
#pragma once

#include "makeup/afm.h"
#include "makeup/synthetic_face.h"

namespace lumelle::bench {

inline constexpr MInt32 kW = 4000, kH = 3000;
inline constexpr double kScale = 8.0;

inline const test::SyntheticFace& BigPhoto() {
    static const auto face = test::MakeSyntheticFace(kW, kH, kScale);
    return face;
}

inline void SetFaceLayerLevels(AFM_ENGINE e) {
    AFM_SetBlushIntensity(e, 80);
    AFM_SetEyebrowIntensity(e, 60);
    AFM_SetEyebrowThickness(e, 80);
    AFM_SetEyeBrowColor(e, 0x1A2430);
    AFM_SetLipStickIntensity(e, 80);
    AFM_SetLipGlossIntensity(e, 60);
    AFM_SetLipSmoothIntensity(e, 60);
    AFM_SetLipTattoosIntensity(e, 100);
    AFM_SetEyeShadowIntensity(e, 100);
    AFM_SetEyeGlitterIntensity(e, 100);
}

}  // namespace lumelle::bench
