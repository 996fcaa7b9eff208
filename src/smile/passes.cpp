// Smile decision by state and yaw passes.
#include "smile/passes.h"

#include "detect/base/integral.h"
#include "smile/grouping.h"
#include "smile/mouth_area.h"

namespace lumelle::smile {

const MDouble scale115[12] = {1.0,      1.15,     1.3225,   1.520875, 1.749006, 2.011357,
                              2.313061, 2.66002,  3.059023, 3.517876, 4.045558, 4.652391};
const MInt32 factorTable115[16] = {16777216, 19293798, 22187868, 25516048,  29343455,  33744973,
                                   38806720, 44627728, 51321887, 59020170,  67873195,  78054175,
                                   89762301, 103226646, 118710643, 136517240};
const MInt32 negfactorTable115[13] = {16777216, 14588883, 12685986, 11031292, 9592428, 8341241, 7253253,
                                      6307177,  5484502,  4769132,  4147071,  3606149, 3135782};

namespace {

constexpr MInt32 kScales = 5;
constexpr MInt64 kStrongScore = 30000000;
constexpr MInt64 kNeutralMean = 45000000;

// A hit sequence of one pass with the state scores of its hits.
struct HitList {
    AfSeq* seq = nullptr;
    MInt64 scoreSum = 0;
    bool allStrong = true;
};

bool stop_requested(ASSD_FNPROGRESS callback, MVoid* param) { return callback != nullptr && callback(0, param) == 1; }

// Everything one pass shares between its scales and windows.
struct Scan {
    const PassImages& images;
    AfScaledHaarCascade* state;
    MInt32* result;
    MHandle mem;
    AfMemStorage* child = nullptr;
    AfSeq* out = nullptr;
    MInt32 factor = 0;  // factorTable115 of the current scale

    // Pushes the hit of window (x, y), rates it with the state cascade and, when its list holds
    // enough hits, groups it. True when the grouping yielded a mouth (the verdict is written).
    bool hit(HitList& list, MInt32 x, MInt32 y, MInt32 groupAbove) {
        const MInt32 f = factor;
        const SmileHit h{(x * f + (f >> 1) + (1 << 23)) >> 24, (y * f + (f >> 1) + (1 << 23)) >> 24,
                         (f * kWindowWidth + (1 << 23)) >> 24, (f * kWindowHeight + (1 << 23)) >> 24};
        if (afSeqPush(list.seq, &h, mem) == nullptr) return false;
        MInt64 score = 0;
        MInt32 inv = 0;
        afRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(state, x, y, &score, 0, &inv);
        list.scoreSum += score;
        if (score < kStrongScore) list.allStrong = false;
        if (list.seq->total <= groupAbove) return false;
        return group(list, groupAbove + 1);
    }

    bool group(HitList& list, MInt32 minSize) {
        PatternRec_Mini(list.seq, out, minSize, mem);
        if (out->total < 1) return false;
        *result = smile_verdict(list.scoreSum, list.seq->total, list.allStrong);
        return true;
    }

    // Reduces patch A for scale k (patch A itself at k = 0) and builds the integral images.
    // Returns the reduced size through w, h; false when the callback asked to stop.
    bool prepare_scale(MInt32 k, MInt32& w, MInt32& h, ASSD_FNPROGRESS callback, MVoid* param) {
        w = (negfactorTable115[k] * kPatchWidth + (1 << 23)) >> 24;
        h = (negfactorTable115[k] * kPatchHeight + (1 << 23)) >> 24;
        const AfImage* src = images.patchA;
        if (k > 0) {
            const MInt32 scale = static_cast<MInt32>(scale115[k] * 1024 + 0.5);
            Zoom_bilinear(images.patchB->data, images.patchA->pitch, scale, images.patchB->pitch, images.patchA->data, w,
                          h, images.patchA->width, images.patchA->height);
            if (stop_requested(callback, param)) return false;
            src = images.patchB;
        }
        IntegralImage_8u16u_32s_C1R(src->data, src->pitch, reinterpret_cast<MUInt16*>(images.sum16->data),
                                    images.sum16->pitch, reinterpret_cast<MUInt32*>(images.sqsum->data),
                                    images.sqsum->pitch, w, h);
        factor = factorTable115[k];
        return true;
    }
};

AfSeq* new_hit_seq(AfMemStorage* storage, MHandle mem) {
    return afCreateSeq(0, static_cast<MInt32>(sizeof(AfSeq)), static_cast<MInt32>(sizeof(SmileHit)), storage, mem);
}

}  // namespace

IntegralBinding integral_binding(const PassImages& images) {
    return {reinterpret_cast<const MUInt16*>(images.sum16->data), images.sum16->pitch / 2,
            reinterpret_cast<const MUInt32*>(images.sqsum->data), images.sqsum->pitch / 4};
}

MInt32 smile_verdict(MInt64 scoreSum, MInt32 hits, bool allStrong) {
    const MInt64 mean = hits > 0 ? scoreSum / hits : 0;
    return mean > kNeutralMean || allStrong ? ASSD_NO_SMILE : ASSD_SMILE;
}

MInt32 afSmileDetect_State_StaticImg_SaveMem(AfSeq** out, const PassImages& images, AfScaledHaarCascade* smile,
                                            AfScaledHaarCascade* kid, AfScaledHaarCascade* state,
                                            AfMixFeatureCascade* mix, MInt32* result, AfMemStorage* storage,
                                            MHandle mem, const ASSD_SEARCHCONFIG* config, ASSD_FNPROGRESS callback,
                                            MVoid* callbackParam) {
    smile->stagesUsed = config->smileStages;
    kid->stagesUsed = config->kidStages;
    mix->stagesUsed = config->mixStages;
    const bool withKid = config->kidFlag != 0;

    Scan scan{images, state, result, mem};
    scan.out = new_hit_seq(storage, mem);
    scan.child = afCreateChildMemStorage(storage, mem);
    HitList smiles, kids;
    smiles.seq = new_hit_seq(scan.child, mem);
    kids.seq = new_hit_seq(scan.child, mem);
    MInt32 ret = 0;
    if (scan.out != nullptr && smiles.seq != nullptr && kids.seq != nullptr) {
        bool decided = false;
        for (MInt32 k = config->stateFirstScale + kScales - 1; k >= config->stateFirstScale && !decided; --k) {
            MInt32 w = 0, h = 0;
            if (!scan.prepare_scale(k, w, h, callback, callbackParam)) {
                ret = ASSD_STOPPED;
                break;
            }
            const MInt32 ny = h - kWindowHeight - 1;
            const MInt32 nx = w - kWindowWidth - 2;
            for (MInt32 y = 0; y < ny && !decided; ++y) {
                if (!withKid) {
                    for (MInt32 x = 0; x < nx && !decided;) {
                        MInt32 inv = 0;
                        const MInt32 r = afRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(smile, x, y, nullptr, 0, &inv);
                        MInt32 step = 1;
                        if (r == -1) {
                            decided = scan.hit(smiles, x, y, 4);
                        } else {
                            step = r < 5 ? 2 : 1;
                            if (r > 5 && AfRunMixFeatureClassifierCascade_Smile(mix, x, y) == -1)
                                decided = scan.hit(smiles, x, y, 4);
                        }
                        x += step;
                    }
                    continue;
                }
                bool smileSkip = false, kidSkip = false;
                for (MInt32 x = 0; x < nx && !decided; ++x) {
                    if (smileSkip) {
                        smileSkip = false;
                    } else {
                        MInt32 inv = 0;
                        const MInt32 r = afRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(smile, x, y, nullptr, 0, &inv);
                        if (r == -1) {
                            decided = scan.hit(smiles, x, y, 4);
                        } else if (r < 5) {
                            smileSkip = true;
                        } else if (r > 5 && AfRunMixFeatureClassifierCascade_Smile(mix, x, y) == -1) {
                            decided = scan.hit(smiles, x, y, 4);
                        }
                        if (decided) break;
                    }
                    if (kidSkip) {
                        kidSkip = false;
                    } else {
                        MInt32 inv = 0;
                        const MInt32 r = afRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(kid, x, y, nullptr, 0, &inv);
                        if (r == -1)
                            decided = scan.hit(kids, x, y, config->kidMinGroup - 1);
                        else if (r < 5)
                            kidSkip = true;
                    }
                }
            }
            if (!decided && stop_requested(callback, callbackParam)) {
                ret = ASSD_STOPPED;
                break;
            }
        }
        if (!decided && ret == 0 && smiles.seq->total >= config->smileMinGroup) scan.group(smiles, config->smileMinGroup);
    }
    afReleaseMemStorage(&scan.child, mem);
    *out = scan.out;
    return ret;
}

MInt32 afYawSmileDetect_StaticImg_SaveMem(AfSeq** out, const PassImages& images, AfScaledHaarCascade* yaw,
                                         AfScaledHaarCascade* state, MInt32* result, AfMemStorage* storage,
                                         MHandle mem, const ASSD_SEARCHCONFIG* config, ASSD_FNPROGRESS callback,
                                         MVoid* callbackParam) {
    yaw->stagesUsed = config->yawStages;
    Scan scan{images, state, result, mem};
    scan.out = new_hit_seq(storage, mem);
    scan.child = afCreateChildMemStorage(storage, mem);
    HitList hits;
    hits.seq = new_hit_seq(scan.child, mem);
    MInt32 ret = 0;
    if (scan.out != nullptr && hits.seq != nullptr) {
        bool decided = false;
        for (MInt32 k = config->yawFirstScale + kScales - 1; k >= config->yawFirstScale && !decided; --k) {
            MInt32 w = 0, h = 0;
            if (!scan.prepare_scale(k, w, h, callback, callbackParam)) {
                ret = ASSD_STOPPED;
                break;
            }
            const MInt32 ny = h - kWindowHeight - 1;
            const MInt32 nx = w - kWindowWidth - 2;
            for (MInt32 y = 0; y < ny && !decided; ++y) {
                for (MInt32 x = 0; x < nx && !decided;) {
                    MInt32 inv = 0;
                    const MInt32 r = afRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(yaw, x, y, nullptr, 0, &inv);
                    if (r == -1) {
                        decided = scan.hit(hits, x, y, 4);
                        x += 1;
                    } else {
                        x += r > 5 ? 1 : 2;
                    }
                }
            }
            if (!decided && stop_requested(callback, callbackParam)) {
                ret = ASSD_STOPPED;
                break;
            }
        }
        if (!decided && ret == 0 && hits.seq->total >= config->yawMinGroup) scan.group(hits, config->yawMinGroup);
    }
    afReleaseMemStorage(&scan.child, mem);
    *out = scan.out;
    return ret;
}

}  // namespace lumelle::smile
