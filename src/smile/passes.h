// The smile decision: a pass scans the 48 x 38 mouth patch at five scales with a cascade that
// finds mouths, groups the hits into one mouth and rates them with the one-stage smile-state
// cascade. The state pass runs the level's smile cascade (backed by the mixed cascade and,
// optionally, the kid-smile cascade); the yaw pass runs the yaw cascade on a wider area.
#pragma once

#include "detect/base/image.h"
#include "detect/base/seq.h"
#include "smile/assd.h"
#include "smile/cascade.h"

namespace lumelle::smile {

// Search configuration, made at init from the level table.
struct ASSD_SEARCHCONFIG {
    MInt32 level = 0;
    MInt32 previewUse = 0;        // 0 for still-image calls
    MInt32 smileStages = 0;       // stages of the smile cascade used
    MInt32 kidStages = 0;         // stages of the kid-smile cascade used
    MInt32 smileMinGroup = 3;     // group size for the smile hits at the end of the state pass
    MInt32 kidMinGroup = 4;       // group size for the kid-smile hits
    MInt32 mixStages = 12;        // stages of the mixed cascade used
    MInt32 kidFlag = 0;
    MInt32 pass = 0;              // 0 state pass, 2 first yaw pass, 3 mirrored yaw pass
    MInt32 stateFirstScale = 0;
    MInt32 scaleMask = 0;         // 2^(first + scales) - 2^first of the current pass
    MInt32 yawEnabled = 1;
    MInt32 yawMinGroup = 3;       // group size for the yaw hits at the end of a yaw pass
    MInt32 yawStages = 0;
    MInt32 yawFirstScale = 0;
};

// The work images a pass reuses: patch A (the mouth patch), patch B (its reduction), the 16-bit
// integral image (64 x 41 entries) and the squared-sum image (49 x 39) every cascade reads.
struct PassImages {
    AfImage* patchA = nullptr;
    AfImage* patchB = nullptr;
    AfImage* sum16 = nullptr;
    AfImage* sqsum = nullptr;
};

// The binding of the engine's integral images for a cascade.
IntegralBinding integral_binding(const PassImages& images);

// Scale tables: 1.15^k (six decimals), floor(1.15^k x 2^24), round(2^24 / 1.15^k).
extern const MDouble scale115[12];
extern const MInt32 factorTable115[16];
extern const MInt32 negfactorTable115[13];

// Verdict of a hit sequence: ASSD_NO_SMILE when the mean state score is above 45000000 or every
// hit scored at least 30000000, else ASSD_SMILE.
MInt32 smile_verdict(MInt64 scoreSum, MInt32 hits, bool allStrong);

// The smile-state pass. Writes the verdict into *result when a grouping yields a mouth; *out
// gets the output sequence (in `storage`, at most one mouth) on every return.
// Returns 0, or ASSD_STOPPED when the callback asked to stop.
MInt32 afSmileDetect_State_StaticImg_SaveMem(AfSeq** out, const PassImages& images, AfScaledHaarCascade* smile,
                                            AfScaledHaarCascade* kid, AfScaledHaarCascade* state,
                                            AfMixFeatureCascade* mix, MInt32* result, AfMemStorage* storage,
                                            MHandle mem, const ASSD_SEARCHCONFIG* config, ASSD_FNPROGRESS callback,
                                            MVoid* callbackParam);

// The yaw pass, with the same contract.
MInt32 afYawSmileDetect_StaticImg_SaveMem(AfSeq** out, const PassImages& images, AfScaledHaarCascade* yaw,
                                         AfScaledHaarCascade* state, MInt32* result, AfMemStorage* storage,
                                         MHandle mem, const ASSD_SEARCHCONFIG* config, ASSD_FNPROGRESS callback,
                                         MVoid* callbackParam);

}  // namespace lumelle::smile
