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

// The scan common to both passes: scales first + 4 down to first, each reduced and integrated,
// then `row(y, nx)` for every window row until it reports a decision. Polls the callback after
// each reduction and after each scale. Returns ASSD_STOPPED or 0; `decided` tells whether a
// grouping yielded a mouth.
template <typename Row>
MInt32 scan_scales(Scan& scan, MInt32 first, Row&& row, ASSD_FNPROGRESS callback, MVoid* param, bool& decided) {
    decided = false;
    for (MInt32 k = first + kScales - 1; k >= first && !decided; --k) {
        MInt32 w = 0, h = 0;
        if (!scan.prepare_scale(k, w, h, callback, param)) return ASSD_STOPPED;
        const MInt32 ny = h - kWindowHeight - 1;
        const MInt32 nx = w - kWindowWidth - 2;
        for (MInt32 y = 0; y < ny && !decided; ++y) decided = row(y, nx);
        if (!decided && stop_requested(callback, param)) return ASSD_STOPPED;
    }
    return 0;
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
    Scan scan{images, state, result, mem};
    scan.out = new_hit_seq(storage, mem);
    scan.child = afCreateChildMemStorage(storage, mem);
    HitList smiles, kids;
    smiles.seq = new_hit_seq(scan.child, mem);
    kids.seq = new_hit_seq(scan.child, mem);
    auto smile_test = [&](MInt32 x, MInt32 y) {
        MInt32 inv = 0;
        return afRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(smile, x, y, nullptr, 0, &inv);
    };
    auto kid_test = [&](MInt32 x, MInt32 y) {
        MInt32 inv = 0;
        return afRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(kid, x, y, nullptr, 0, &inv);
    };
    // Without the kid cascade: a window rejected in the first four stages skips the next one; one
    // rejected after the fifth stage gets a second chance from the mixed cascade.
    auto plain_row = [&](MInt32 y, MInt32 nx) {
        for (MInt32 x = 0; x < nx;) {
            const MInt32 r = smile_test(x, y);
            MInt32 step = 1;
            bool hit = r == -1;
            if (!hit) {
                step = r < 5 ? 2 : 1;
                hit = r > 5 && AfRunMixFeatureClassifierCascade_Smile(mix, x, y) == -1;
            }
            if (hit && scan.hit(smiles, x, y, 4)) return true;
            x += step;
        }
        return false;
    };
    // With the kid cascade every window is a position; each cascade keeps its own skip mark.
    auto kid_row = [&](MInt32 y, MInt32 nx) {
        bool smileSkip = false, kidSkip = false;
        for (MInt32 x = 0; x < nx; ++x) {
            if (smileSkip) {
                smileSkip = false;
            } else {
                const MInt32 r = smile_test(x, y);
                const bool hit = r == -1 || (r > 5 && AfRunMixFeatureClassifierCascade_Smile(mix, x, y) == -1);
                if (hit && scan.hit(smiles, x, y, 4)) return true;
                smileSkip = r >= 0 && r < 5;
            }
            if (kidSkip) {
                kidSkip = false;
            } else {
                const MInt32 r = kid_test(x, y);
                if (r == -1 && scan.hit(kids, x, y, config->kidMinGroup - 1)) return true;
                kidSkip = r >= 0 && r < 5;
            }
        }
        return false;
    };
    MInt32 ret = 0;
    if (scan.out != nullptr && smiles.seq != nullptr && kids.seq != nullptr) {
        bool decided = false;
        ret = config->kidFlag != 0 ? scan_scales(scan, config->stateFirstScale, kid_row, callback, callbackParam, decided)
                                   : scan_scales(scan, config->stateFirstScale, plain_row, callback, callbackParam, decided);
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
    // A window rejected after the fifth stage steps by one, any other rejection by two.
    auto row = [&](MInt32 y, MInt32 nx) {
        for (MInt32 x = 0; x < nx;) {
            MInt32 inv = 0;
            const MInt32 r = afRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(yaw, x, y, nullptr, 0, &inv);
            if (r == -1 && scan.hit(hits, x, y, 4)) return true;
            x += r == -1 || r > 5 ? 1 : 2;
        }
        return false;
    };
    MInt32 ret = 0;
    if (scan.out != nullptr && hits.seq != nullptr) {
        bool decided = false;
        ret = scan_scales(scan, config->yawFirstScale, row, callback, callbackParam, decided);
        if (!decided && ret == 0 && hits.seq->total >= config->yawMinGroup) scan.group(hits, config->yawMinGroup);
    }
    afReleaseMemStorage(&scan.child, mem);
    *out = scan.out;
    return ret;
}

}  // namespace lumelle::smile
