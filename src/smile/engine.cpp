// Smile detector interface: engine lifetime, argument checks, the per-face road and the mapping of
// a mouth back into the image.
#include "smile/assd.h"

#include "detect/base/image.h"
#include "detect/base/seq.h"
#include "smile/grouping.h"
#include "smile/mouth_area.h"
#include "smile/passes.h"
#include "smile/tables/smile_tables.h"

#include "platform/ammem.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>

using namespace lumelle::smile;

namespace {

// faces_ok accepts from 1 up to this many faces, so the face index always stays well inside the
// kResultSlots output arrays.
constexpr MInt32 kMaxFaces = 50;
constexpr MInt32 kResultSlots = 100;
constexpr std::size_t kPoolProbe = 510976;  // makes a too small pool fail at init, not mid-call
// Every Haar cascade is loaded with this many scales, and each pass's scale mask sets this many
// consecutive bits.
constexpr MInt32 kScales = 5;

}  // namespace

// Everything here comes from `mem`, and release_engine gives it back; the five cascades share the
// integral images in `images`, and `mouths` and `results` are the arrays each detect call hands
// out.
struct ASSD_EngineRecord {
    MHandle mem = nullptr;
    AfScaledHaarCascade* smile = nullptr;
    AfScaledHaarCascade* kid = nullptr;
    AfScaledHaarCascade* state = nullptr;
    AfScaledHaarCascade* yaw = nullptr;
    AfMixFeatureCascade* mix = nullptr;
    ASSD_SEARCHCONFIG* config = nullptr;
    MRECT* mouths = nullptr;
    MInt32* results = nullptr;
    PassImages images;
    AfMemStorage* storage = nullptr;
};

namespace {

// Gives back everything an engine (complete or half made) holds.
void release_engine(ASSD_EngineRecord* e) {
    MHandle mem = e->mem;
    afReleaseHaarCascade(&e->yaw, mem);
    afReleaseMixFeatureCascade(&e->mix, mem);
    afReleaseHaarCascade(&e->kid, mem);
    afReleaseHaarCascade(&e->smile, mem);
    afReleaseHaarCascade(&e->state, mem);
    afFree(&e->config, mem);
    afFree(&e->mouths, mem);
    afFree(&e->results, mem);
    afReleaseImage(&e->images.patchA, mem);
    afReleaseImage(&e->images.patchB, mem);
    afReleaseImage(&e->images.sum16, mem);
    afReleaseImage(&e->images.sqsum, mem);
    afReleaseMemStorage(&e->storage, mem);
}

// Levels 2, 3 and 4 have their own smile tables; 0, 1 and any other value use cascSmile26. Init
// rejects levels above 4, so only 0 and 1 reach the default.
const CascadeTable& level_table(MInt32 level) {
    switch (level) {
        case 2: return cascSmile27_Save_Mem;
        case 3: return cascSmile28_Save_Mem;
        case 4: return cascSmile30_Save_Mem;
        default: return cascSmile26_Save_Mem;
    }
}

AfScaledHaarCascade* load_haar(const CascadeTable& t, MHandle mem) {
    return afLoadHidScaledHaarCascade_SAVEMEM(t.bytes(), t.size(), kScales, mem);
}

// The whole pitch x height block is zeroed, row padding included; on a failed create the null is
// returned untouched.
AfImage* new_cleared_image(MInt32 w, MInt32 h, MUInt32 depth, MHandle mem) {
    AfImage* img = afCreateImage(w, h, depth, 1, mem);
    if (img != nullptr) std::memset(img->data, 0, static_cast<std::size_t>(img->pitch) * img->height);
    return img;
}

// Each failure returns false at once and leaves what was already made in `e`, where release_engine
// finds it. The cascades must exist before the stage counts are read from them, and the images
// must be made before they are bound.
bool init_engine(ASSD_EngineRecord& e, const ASSD_ENGINEPARAM& p) {
    MHandle mem = e.mem;
    e.config = static_cast<ASSD_SEARCHCONFIG*>(afAlloc(sizeof(ASSD_SEARCHCONFIG), mem));
    if (e.config == nullptr) return false;
    // Constructs the default search config in the raw block, so fields not set below keep their
    // default values.
    ASSD_SEARCHCONFIG& c = *new (e.config) ASSD_SEARCHCONFIG;

    e.yaw = load_haar(casYaw_RotationNeg_Orient9_Weak10_Mouth_Wipe_Save_Mem, mem);
    if (e.yaw == nullptr) return false;
    const CascadeTable& mixTable = cascSmileHaar_Lbp_Sparse_Save_Mem;
    e.mix = afLoadMixFeatureCascade(mixTable.bytes(), mixTable.size(), mem);
    if (e.mix == nullptr) return false;
    e.kid = load_haar(cascKidSmile_Save_Mem, mem);
    if (e.kid == nullptr) return false;
    e.smile = load_haar(level_table(p.lLevel), mem);
    if (e.smile == nullptr) return false;
    e.state = load_haar(cascSmile_state_Save_Mem, mem);
    if (e.state == nullptr) return false;

    c.level = p.lLevel;
    // Level 4 turns the kid test off whatever the caller asked.
    c.kidFlag = p.lLevel == 4 ? 0 : p.lKidFlag;
    c.kidStages = e.kid->stageCount;
    c.smileMinGroup = 3;
    c.kidMinGroup = p.lLevel == 0 ? 3 : 4;
    c.mixStages = 12;
    c.yawEnabled = 1;
    // Level 0 runs one stage fewer of both the smile and yaw cascades. Level 4 caps the smile
    // cascade at 7 stages. The yaw group minimum rises with the level: 4, 3, 5, 7, 9 for levels 0
    // to 4. For example, level 2 runs every stage and needs 5 grouped yaw hits.
    switch (p.lLevel) {
        case 0: c.smileStages = e.smile->stageCount - 1; c.yawStages = e.yaw->stageCount - 1; c.yawMinGroup = 4; break;
        case 1: c.smileStages = e.smile->stageCount; c.yawStages = e.yaw->stageCount; c.yawMinGroup = 3; break;
        case 2: c.smileStages = e.smile->stageCount; c.yawStages = e.yaw->stageCount; c.yawMinGroup = 5; break;
        case 3: c.smileStages = e.smile->stageCount; c.yawStages = e.yaw->stageCount; c.yawMinGroup = 7; break;
        default: c.smileStages = 7; c.yawStages = e.yaw->stageCount; c.yawMinGroup = 9; break;
    }

    e.images.patchA = new_cleared_image(kPatchWidth, kPatchHeight, AF_DEPTH_8U, mem);
    e.images.patchB = new_cleared_image(kPatchWidth, kPatchHeight, AF_DEPTH_8U, mem);
    e.images.sum16 = new_cleared_image(64, 41, AF_DEPTH_16S, mem);
    e.images.sqsum = new_cleared_image(49, 39, AF_DEPTH_32S, mem);
    if (e.images.patchA == nullptr || e.images.patchB == nullptr || e.images.sum16 == nullptr ||
        e.images.sqsum == nullptr)
        return false;
    // One binding serves all five cascades, so they all read the same sum and squared-sum images.
    // It has to be in place before the one-time setups, which take the corners and packed geometry
    // from it.
    const IntegralBinding binding = integral_binding(e.images);
    for (AfScaledHaarCascade* h : {e.smile, e.kid, e.yaw, e.state}) {
        h->images = binding;
        afOneTimeForSetImages_SaveMem_ResizeImage(h);
        afSetImagesForHaarClassifierCascade_SaveMem_ResizeImage(h);
    }
    e.mix->images = binding;
    afOneTimeForSetImages_MixFeature_SaveMem_ResizeImage(e.mix);

    // The output arrays have 100 slots, and they are reused by every detect call on this engine.
    e.mouths = static_cast<MRECT*>(afAlloc(sizeof(MRECT) * kResultSlots, mem));
    e.results = static_cast<MInt32*>(afAlloc(sizeof(MInt32) * kResultSlots, mem));
    e.storage = afCreateMemStorage(0, mem);
    // Succeeds only when all three allocations above did.
    return e.mouths != nullptr && e.results != nullptr && e.storage != nullptr;
}

// Rejects empty sizes, a missing first plane, a pitch below 1 and any pixel format
// assd_format_known does not list.
bool image_ok(const AFD_OFFSCREEN* img) {
    if (img->i32Height < 1 || img->i32Width < 1 || img->ppu8Plane[0] == nullptr || img->pi32Pitch[0] < 1) return false;
    if (!assd_format_known(img->u32PixelArrayFormat)) return false;
    // Rows shorter than the width would make the samplers read past the caller's buffer.
    return img->pi32Pitch[0] >= assd_format_row_bytes(img->u32PixelArrayFormat, img->i32Width);
}

// Each face needs an orientation from 1 to 12 and all four edges inside the image, with left <
// right and top < bottom strictly; a face with left = right = 10 is rejected.
bool faces_ok(const ASSD_FACEINPUT* f, const AFD_OFFSCREEN* img) {
    if (f->lFaceNum < 1 || f->lFaceNum > kMaxFaces || f->plOrient == nullptr || f->prtFace == nullptr) return false;
    for (MInt32 i = 0; i < f->lFaceNum; ++i) {
        const MRECT& r = f->prtFace[i];
        const MInt32 o = f->plOrient[i];
        if (o < 1 || o > 12) return false;
        if (r.left < 0 || r.left >= img->i32Width || r.right < 0 || r.right >= img->i32Width) return false;
        if (r.top < 0 || r.top >= img->i32Height || r.bottom < 0 || r.bottom >= img->i32Height) return false;
        if (r.left >= r.right || r.top >= r.bottom) return false;
    }
    return true;
}

// The mouth area of one pass and the patch made from it.
struct PatchOfPass {
    MouthArea area;
    RotationCoeffs coeffs;
};

// The patch always lands in patchA. Orientations 1 to 4 take an axis-aligned area. The others take
// a rotated one and fill `coeffs`, which map_mouth's rotated branch needs. `mode` and `mirror` are
// passed through to the area and conversion steps.
PatchOfPass make_patch(ASSD_EngineRecord& e, const AFD_OFFSCREEN* img, const MRECT& face, MInt32 orient, MInt32 mode,
                       MInt32 mirror) {
    PatchOfPass p;
    const GrayView patch{e.images.patchA->data, e.images.patchA->width, e.images.patchA->height, e.images.patchA->pitch};
    if (orient <= 4) {
        ASSD_GetCandidateSmileArea(face.left, face.top, face.right, face.bottom, &p.area, orient, mode, img->i32Width,
                                   img->i32Height);
        afCvtSizeColor(patch, p.area, img, mirror, orient);
    } else {
        MPOINT centre;
        ASSD_GetCandidateSmileArea_Rotation(face.left, face.top, face.right, face.bottom, &centre, &p.area, orient, mode,
                                            img->i32Width, img->i32Height);
        // A failed conversion leaves a white patch in which the passes find nothing; without
        // memory for the row runs the patch would keep the previous face, so it is whitened here.
        if (ASSBD_CvtClr_rotate_resize_crop(e.mem, patch, p.area, img, mirror, orient, centre.x, centre.y, &p.coeffs) ==
            4)
            for (MInt32 y = 0; y < patch.height; ++y) std::fill_n(patch.row(y), patch.width, MUInt8{255});
    }
    return p;
}

// Maps a mouth {x, y, w, h} of the patch into the image.
MRECT map_mouth(SmileHit m, const PatchOfPass& p, MInt32 orient, MInt32 pass) {
    // Only pass 3 builds its patch mirrored (make_patch with mirror 1), so only its hits need the
    // patch x direction reversed.
    const bool mirrored = pass == 3;
    // Hits of the yaw passes (2 and 3) are trimmed by an eighth of their height at the top and an
    // eighth of their width at the left. A width of 24 gives dx = 3, so x moves by 3 and the width
    // becomes 21.
    if (pass > 1) {
        const MInt32 dy = m.height >> 3;
        m.y += dy;
        m.height -= dy;
        const MInt32 dx = m.width >> 3;
        m.x += dx;
        m.width -= dx;
    }
    const MInt64 h = m.height, y = m.y;
    // The mouth is mapped as a square of side h centred horizontally on the hit. With x = 10,
    // width = 20 and height = 14, c = 10 + 10 - 7 = 13, so the square spans patch columns 13 to
    // 27.
    const MInt64 c = (m.width >> 1) + m.x - (m.height >> 1);
    const MInt64 ax = p.area.x, ay = p.area.y, aw = p.area.width, ah = p.area.height;
    const MInt64 W = kPatchWidth, H = kPatchHeight;
    MInt64 l = 0, t = 0, r = 0, b = 0;
    // Each coordinate is scaled by the area's size over the patch size. In orientation 1, patch x
    // maps to image x and patch y to image y. Orientation 4 reverses y. Orientations 2 and 3 swap
    // the axes, with 2 reversing the patch x direction and 3 reversing the patch y direction. For
    // example, orientation 1 with area x = 100 and width 96 maps c = 13 to l = 100 + 13 x 96 / 48
    // = 126 and r = 100 + 27 x 2 = 154.
    switch (orient) {
        case 1:
        case 4:
            if (!mirrored) {
                l = ax + c * aw / W;
                r = ax + (c + h) * aw / W;
            } else {
                l = ax + aw - (c + h) * aw / W;
                r = ax + aw - c * aw / W;
            }
            if (orient == 1) {
                t = ay + y * ah / H;
                b = ay + (y + h) * ah / H;
            } else {
                t = ay + ah - (y + h) * ah / H;
                b = ay + ah - y * ah / H;
            }
            break;
        case 2:
            l = ax + y * aw / H;
            r = ax + (y + h) * aw / H;
            if (!mirrored) {
                t = ay + (W - c - h) * ah / W;
                b = ay + (W - c) * ah / W;
            } else {
                t = ay + c * ah / W;
                b = ay + (c + h) * ah / W;
            }
            break;
        case 3:
            l = ax + (H - y - h) * aw / H;
            r = ax + (H - y) * aw / H;
            if (!mirrored) {
                t = ay + c * ah / W;
                b = ay + (c + h) * ah / W;
            } else {
                t = ay + ah - (c + h) * ah / W;
                b = ay + ah - c * ah / W;
            }
            break;
        default: {
            // Rotated orientations: the square's centre (X, Y) is mirrored about the patch width
            // when needed, then turned into image coordinates by the Q15 rotation coefficients.
            // The box is rebuilt around that centre with half its side scaled by aw / W.
            const MInt64 X = mirrored ? W - 1 - (h >> 1) - c : c + (h >> 1);
            const MInt64 Y = y + (h >> 1);
            const MInt64 cx = (p.coeffs.a * X + p.coeffs.x0 + p.coeffs.b * Y) >> 15;
            const MInt64 cy = (p.coeffs.a * Y - p.coeffs.b * X + p.coeffs.y0) >> 15;
            const MInt64 rad = ((h * aw) / W) >> 1;
            l = cx + 1 - rad;
            r = cx + rad;
            t = cy + 1 - rad;
            b = cy + rad;
            break;
        }
    }
    return {static_cast<MInt32>(l), static_cast<MInt32>(t), static_cast<MInt32>(r), static_cast<MInt32>(b)};
}

// The callback is called with 0, and only a return of 1 stops the work; without a callback nothing
// ever stops.
bool stop_requested(ASSD_FNPROGRESS callback, MVoid* param) { return callback != nullptr && callback(0, param) == 1; }

}  // namespace

// The checks run in this order: output pointer, a handle already in use, the parameter record, its
// size field of 12, then the ranges. The unsigned casts make negative values fail too; an lLevel
// of -1 becomes a huge value above 4.
MRESULT ASSD_InitSmileEngine(MHandle mem, ASSD_ENGINE* engine, const ASSD_ENGINEPARAM* param) {
    if (engine == nullptr) return ASSD_ERR_ARGUMENT;
    if (*engine != nullptr) return ASSD_ERR_HANDLE_IN_USE;
    if (param == nullptr) return ASSD_ERR_ARGUMENT;
    if (param->lSize != 12) return ASSD_ERR_RECORD_SIZE;
    if (static_cast<MUInt32>(param->lLevel) > 4 || static_cast<MUInt32>(param->lKidFlag) > 1) return ASSD_ERR_ARGUMENT;

    MVoid* probe = MMemAlloc(mem, kPoolProbe);
    if (probe == nullptr) return ASSD_ERR_MEMORY;
    MMemFree(mem, probe);

    // The engine is built in a stack copy and moved into `record` only after everything succeeds,
    // so `*engine` stays null on any failure.
    ASSD_EngineRecord scratch;
    scratch.mem = mem;
    auto* record = static_cast<ASSD_EngineRecord*>(afAlloc(sizeof(ASSD_EngineRecord), mem));
    // When `record` is null, init_engine is skipped and `scratch` holds nothing but `mem`.
    if (record == nullptr || !init_engine(scratch, *param)) {
        // Unlike a pool, the C heap is not discarded by the caller: give back what was made.
        release_engine(&scratch);
        afFree(&record, mem);
        return ASSD_ERR_MEMORY;
    }
    *engine = new (record) ASSD_EngineRecord(scratch);
    return ASSD_OK;
}

MRESULT ASSD_SmileDetect_STATICIMG(ASSD_ENGINE engine, const AFD_OFFSCREEN* image, const ASSD_FACEINPUT* faces,
                                   ASSD_SMILERES* result, ASSD_FNPROGRESS callback, MVoid* callbackParam) {
    if (engine == nullptr || image == nullptr || faces == nullptr || result == nullptr) return ASSD_ERR_ARGUMENT;
    if (!image_ok(image) || !faces_ok(faces, image)) return ASSD_ERR_ARGUMENT;

    ASSD_EngineRecord& e = *engine;
    const MInt32 n = faces->lFaceNum;
    // The result points at the engine's own arrays, which the next call on the engine overwrites.
    // Slots of faces without a mouth keep the zeros set here.
    result->lFaceNum = n;
    result->lMouthNum = 0;
    result->prtMouth = e.mouths;
    result->plResult = e.results;
    std::fill_n(e.mouths, n, MRECT{});
    std::memset(e.results, 0, sizeof(MInt32) * n);
    ASSD_SEARCHCONFIG& cfg = *e.config;
    cfg.previewUse = 0;
    MRESULT ret = ASSD_OK;

    // The storage is cleared per face, so hit sequences of earlier faces are gone. `out` always
    // refers to sequences of the current face.
    for (MInt32 i = 0; i < n; ++i) {
        afClearMemStorage(e.storage, e.mem);
        const MRECT face = faces->prtFace[i];
        const MInt32 orient = faces->plOrient[i];
        PatchOfPass p = make_patch(e, image, face, orient, 0, 0);
        if (stop_requested(callback, callbackParam)) return ASSD_STOPPED;
        // A face whose mouth area is empty keeps zeroed slots and is skipped.
        if (p.area.width <= 0 || p.area.height <= 0) continue;

        AfSeq* out = nullptr;
        cfg.pass = 0;
        // The mask sets kScales bits starting at stateFirstScale. A first scale of 2 gives 128 - 4
        // = 124, which is bits 2 to 6.
        cfg.scaleMask = (1 << (cfg.stateFirstScale + kScales)) - (1 << cfg.stateFirstScale);
        ret = afSmileDetect_State_StaticImg_SaveMem(&out, e.images, e.smile, e.kid, e.state, e.mix, &e.results[i],
                                                    e.storage, e.mem, &cfg, callback, callbackParam);
        if (ret == ASSD_STOPPED) return ret;
        // The yaw passes run only when the state pass found nothing. Pass 2 uses area mode 1; pass
        // 3 (mode 2, mirrored) runs only when pass 2 also failed, and keeps pass 2's scale mask.
        if (cfg.yawEnabled != 0 && (out == nullptr || out->total == 0)) {
            cfg.pass = 2;
            cfg.scaleMask = (1 << (cfg.yawFirstScale + kScales)) - (1 << cfg.yawFirstScale);
            p = make_patch(e, image, face, orient, 1, 0);
            ret = afYawSmileDetect_StaticImg_SaveMem(&out, e.images, e.yaw, e.state, &e.results[i], e.storage, e.mem,
                                                     &cfg, callback, callbackParam);
            if (ret == ASSD_STOPPED) return ret;
            if (out == nullptr || out->total == 0) {
                p = make_patch(e, image, face, orient, 2, 1);
                cfg.pass = 3;
                ret = afYawSmileDetect_StaticImg_SaveMem(&out, e.images, e.yaw, e.state, &e.results[i], e.storage,
                                                         e.mem, &cfg, callback, callbackParam);
                if (ret == ASSD_STOPPED) return ret;
            }
        }
        if (stop_requested(callback, callbackParam)) return ASSD_STOPPED;
        if (out != nullptr && out->total > 0) {
            // Only the first grouped hit is mapped. `p` and cfg.pass belong to the last pass run,
            // so the mapping uses the patch the hit came from.
            const auto* m = static_cast<const SmileHit*>(afGetSeqElem(out, 0));
            e.mouths[i] = map_mouth(*m, p, orient, cfg.pass);
            ++result->lMouthNum;
        }
    }
    if (stop_requested(callback, callbackParam)) return ASSD_STOPPED;
    // Returns the status of the last pass run for the last face, so a non-stop status from an
    // earlier face is overwritten.
    return ret;
}

// `engine` is taken by value, so the caller's handle is not cleared and must not be used after
// this.
MRESULT ASSD_UninitSmileEngine(ASSD_ENGINE engine) {
    if (engine == nullptr) return ASSD_ERR_ARGUMENT;
    MHandle mem = engine->mem;
    release_engine(engine);
    afFree(&engine, mem);
    return ASSD_OK;
}
