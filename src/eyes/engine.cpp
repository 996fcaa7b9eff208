// The eye-centre locator's interface, the steps it shares with the older variant, and its two
// per-face roads: the upright road (codes 1..4) and the rotated road (codes 5..12).
#include "eyes/asfl.h"
#include "eyes/engine_internal.h"
#include "eyes/patch.h"
#include "eyes/tables/eye_tables.h"
#include "platform/ammem.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lumelle::eyes {

namespace {

// Side of the square patch each eye window is stretched into before the cascade scans it; map_back
// and the rotated road both divide by it.
constexpr MInt32 kPatch = 80;
constexpr MInt32 kMinNeighbours = 3;
constexpr MInt32 kLevels = 5;
// In the rotated patch the first window spans columns 0..78 and the second 26..104, so the two
// overlap and both stay inside the 106-wide patch.
constexpr MInt32 kRotatedWindow = 79;   // eye window inside the rotated patch, at x 0 and x 26
constexpr MInt32 kRotatedSecondX = 26;
// 64716 / 65536 is about 0.9875; for example a patch coordinate of 40 becomes 40 × 64716 >> 16 =
// 39.
constexpr MInt32 kWindowToRotated = 64716;  // 79 / 80 in 16.16: a patch box back into the window

EclEngine* engine_of(ASFL_ENGINE h) { return static_cast<EclEngine*>(h); }

}  // namespace

// Each road creates only some of these members, so the destructor releases whatever exists on
// every return path, including the early error returns; the guards skip tables and storage that
// were never made.
FaceScratch::~FaceScratch() {
    afReleaseImage(&bandSum, mem);
    afReleaseImage(&response8, mem);
    afReleaseImage(&band, mem);
    afReleaseImage(&rotated, mem);
    afReleaseImage(&patch, mem);
    if (tableB != nullptr) MMemFree(mem, tableB);
    if (tableA != nullptr) MMemFree(mem, tableA);
    if (storage != nullptr) afClearMemStorage(storage, mem);
    afReleaseMemStorage(&storage, mem);
}

// Builds an engine: probes the pool, loads the cascade, then allocates the per-face record array,
// the flag array and the engine itself, all from `mem`.
MRESULT init_engine(MHandle mem, ASFL_ENGINE* phEngine, const tables::StoredCascade& stored, MInt32 levels,
                    double baseScale) {
    if (phEngine == nullptr) return ASFL_ERR_ARGUMENT;
    *phEngine = nullptr;
    // The probe tells a pool too small for the per-face work before anything is built.
    void* probe = MMemAlloc(mem, kMemoryProbe);
    if (probe == nullptr) return ASFL_ERR_MEMORY;
    MMemFree(mem, probe);
    // Any loader failure, whether memory or malformed data, is reported here as ASFL_ERR_ARGUMENT.
    EyeCascade* cascade = ecl_LoadLUTHidCascade(mem, stored.data, stored.bytes, levels, kCascadeSizeClass, baseScale);
    if (cascade == nullptr) return ASFL_ERR_ARGUMENT;
    const std::size_t dataBytes = sizeof(MInt32) * ASFL_MAX_FACES * ASFL_RECORD_INTS;
    const std::size_t flagBytes = sizeof(MInt32) * ASFL_MAX_FACES;
    auto* data = static_cast<MInt32*>(MMemAlloc(mem, dataBytes));
    auto* flags = static_cast<MInt32*>(MMemAlloc(mem, flagBytes));
    auto* engine = static_cast<EclEngine*>(MMemAlloc(mem, sizeof(EclEngine)));
    // On a partial allocation everything obtained so far, cascade included, is given back before
    // returning.
    if (data == nullptr || flags == nullptr || engine == nullptr) {
        if (engine != nullptr) MMemFree(mem, engine);
        if (flags != nullptr) MMemFree(mem, flags);
        if (data != nullptr) MMemFree(mem, data);
        ecl_ReleaseLUTHidCascade(mem, &cascade);
        return ASFL_ERR_MEMORY;
    }
    MMemSet(data, 0, dataBytes);
    MMemSet(flags, 0, flagBytes);
    *engine = EclEngine{mem, cascade, data, flags};
    *phEngine = engine;
    return ASFL_OK;
}

// Releases the cascade and both arrays, then the engine block; a null handle is an argument error.
MRESULT uninit_engine(ASFL_ENGINE h) {
    EclEngine* e = engine_of(h);
    if (e == nullptr) return ASFL_ERR_ARGUMENT;
    const MHandle mem = e->mem;
    ecl_ReleaseLUTHidCascade(mem, &e->cascade);
    if (e->eyeData != nullptr) MMemFree(mem, e->eyeData);
    if (e->flags != nullptr) MMemFree(mem, e->flags);
    MMemFree(mem, e);
    return ASFL_OK;
}

// All four edges must lie strictly inside the photo and the box must be non-empty; with width 640,
// right = 639 passes and right = 640 is refused.
bool face_inside(const MRECT& r, MInt32 width, MInt32 height) {
    return r.left >= 0 && r.left < width && r.right >= 0 && r.right < width && r.top >= 0 && r.top < height &&
           r.bottom >= 0 && r.bottom < height && r.left < r.right && r.top < r.bottom;
}

// Only plane 0 is checked: positive size, a data pointer, a positive pitch and a format the
// caller's predicate accepts.
bool image_readable(const AFD_OFFSCREEN* image, bool (*formatOk)(MUInt32)) {
    if (image->i32Height < 1 || image->i32Width < 1 || image->ppu8Plane[0] == nullptr || image->pi32Pitch[0] < 1 ||
        !formatOk(image->u32PixelArrayFormat))
        return false;
    // A row shorter than its pixels would send the readers past the caller's buffer on the last rows.
    return image->pi32Pitch[0] >= stretch_row_bytes(image->u32PixelArrayFormat, image->i32Width);
}

// Every face is checked (code 1..12, box inside the photo) before any record is touched, so one
// bad face refuses the whole call.
MRESULT validate_call(const EclEngine* e, const AFD_OFFSCREEN* image, const ASFL_FACEINPUT* faces,
                      const ASFL_EYERES* result, bool (*formatOk)(MUInt32)) {
    if (e == nullptr || image == nullptr || faces == nullptr || result == nullptr) return ASFL_ERR_ARGUMENT;
    if (!image_readable(image, formatOk)) return ASFL_ERR_ARGUMENT;
    if (faces->count < 1 || faces->count > ASFL_MAX_FACES || faces->orientations == nullptr || faces->rects == nullptr)
        return ASFL_ERR_ARGUMENT;
    for (MInt32 i = 0; i < faces->count; ++i) {
        const MInt32 code = faces->orientations[i];
        if (code < 1 || code > 12 || !face_inside(faces->rects[i], image->i32Width, image->i32Height))
            return ASFL_ERR_ARGUMENT;
    }
    return ASFL_OK;
}

// The result points into the engine's own arrays, so its data lasts until the next call or uninit;
// zeroing them leaves every face with a box count of 0 until its road writes one.
void start_result(EclEngine* e, const ASFL_FACEINPUT* faces, ASFL_EYERES* result) {
    result->count = faces->count;
    result->both = 0;
    result->eyeData = e->eyeData;
    result->flags = e->flags;
    MMemSet(e->eyeData, 0, sizeof(MInt32) * ASFL_MAX_FACES * ASFL_RECORD_INTS);
    MMemSet(e->flags, 0, sizeof(MInt32) * ASFL_MAX_FACES);
}

// Two windows of 3/4 of the face, offset by a quarter according to the code; for W = 100, H = 120,
// code 1 gives 75 × 90 windows at (L, T) and (L + 25, T). Codes above 4 get empty windows, which
// callers skip.
void search_windows(MInt32 code, const MRECT& face, Window out[2]) {
    const MInt64 W = static_cast<MInt64>(face.right) - face.left, H = static_cast<MInt64>(face.bottom) - face.top;
    // 3/4 of the face, computed as × 18 / 24 (in 64 bits: the product must not wrap for any photo).
    const MInt32 w = static_cast<MInt32>(W * 18 / 24), h = static_cast<MInt32>(H * 18 / 24);
    const MInt32 qx = static_cast<MInt32>(W / 4), qy = static_cast<MInt32>(H / 4);
    const MInt32 L = face.left, T = face.top;
    switch (code) {
    case 1: out[0] = {L, T, w, h}; out[1] = {L + qx, T, w, h}; break;
    case 2: out[0] = {L, T + qy, w, h}; out[1] = {L, T, w, h}; break;
    case 3: out[0] = {L + qx, T, w, h}; out[1] = {L + qx, T + qy, w, h}; break;
    case 4: out[0] = {L + qx, T + qy, w, h}; out[1] = {L, T + qy, w, h}; break;
    default: out[0] = out[1] = {L, T, 0, 0}; break;
    }
}

// Maps a box from patch pixels back into the photo; kx and ky are window pixels per patch pixel in
// 16.16. With win.w = 75 and side = 80, kx = 61440 and bx = 40 maps to 37.
void map_back(MInt32 code, const Window& win, MInt32 side, bool mirrored, MInt32 bx, MInt32 by, MInt32 bw, MInt32 bh,
              MInt32* out) {
    const MInt64 kx = (static_cast<MInt64>(win.w) * 65536) / side;
    const MInt64 ky = (static_cast<MInt64>(win.h) * 65536) / side;
    // Each product is truncated on its own before the sums, as the stretch's steps were.
    auto X = [kx](MInt32 n) { return static_cast<MInt32>((n * kx) >> 16); };
    auto Y = [ky](MInt32 n) { return static_cast<MInt32>((n * ky) >> 16); };
    // The second window was stretched mirrored, so its box is reflected across the patch before
    // mapping.
    if (mirrored) bx = side - bx - bw;
    const MInt32 x = win.x, y = win.y, w = win.w, h = win.h;
    // Code 1 maps straight; codes 2 and 3 swap the patch axes and reverse one of them; any other
    // code reverses both axes.
    switch (code) {
    case 1: out[0] = x + X(bx); out[1] = y + Y(by); out[2] = X(bw); out[3] = Y(bh); break;
    case 2: out[0] = x + X(by); out[1] = y + h - Y(bw) - Y(bx); out[2] = X(bh); out[3] = Y(bw); break;
    case 3: out[0] = x + w - X(bh) - X(by); out[1] = y + Y(bx); out[2] = X(bh); out[3] = Y(bw); break;
    default: out[0] = x + w - X(bx) - X(bw); out[1] = y + h - Y(by) - Y(bh); out[2] = X(bw); out[3] = Y(bh); break;
    }
}

namespace {

// True when the centre of box c (in half pixels, so nothing is rounded) lies inside box b.
bool centre_inside(const EyeBox& c, const EyeBox& b) {
    // Edges count as inside.
    const MInt64 cx2 = 2 * static_cast<MInt64>(c.x) + c.width, cy2 = 2 * static_cast<MInt64>(c.y) + c.height;
    const MInt64 bx2 = 2 * static_cast<MInt64>(b.x), by2 = 2 * static_cast<MInt64>(b.y);
    return cx2 >= bx2 && cx2 <= bx2 + 2 * b.width && cy2 >= by2 && cy2 <= by2 + 2 * b.height;
}

}  // namespace

// Runs the cascade over one patch and reports its largest grouped box. Pass 0 uses the search
// depth, together with the refined centring grouping when the cascade has further stages; pass 1
// runs only when nothing was found and the retry depth is shallower.
MRESULT detect_largest(EyeCascade* cascade, const AfImage* patch, AfMemStorage* storage, MHandle mem,
                       MInt32 minNeighbours, EyeBox* box, bool* found) {
    *found = false;
    // The search stages first; when that finds nothing, once more with the shallower cascade.
    const MInt32 search = std::min(kSearchStages, cascade->stageCount);
    const MInt32 depths[2] = {search, std::min(kRetryStages, search)};
    MInt32 rc = 0;
    for (int pass = 0; pass < 2 && !*found && rc == 0; ++pass) {
        // Equal depths would repeat the same scan, so there is no retry.
        if (pass == 1 && depths[1] == depths[0]) break;
        cascade->stagesToRun = depths[pass];
        AfSeq* boxes = nullptr;
        AfSeq* centred = nullptr;
        const bool refine = pass == 0 && search < cascade->stageCount;
        rc = refine ? ecl_HaarDetectRefined(patch, cascade, storage, mem, minNeighbours, &boxes, &centred)
                    : ecl_HaarDetectObjects(patch, cascade, storage, mem, minNeighbours, &boxes);
        if (rc == 0) {
            if (const EyeBox* best = largest_box(boxes)) {
                *box = *best;
                *found = true;
                // The centring stage's box replaces it when its centre lies inside it.
                if (const EyeBox* c = largest_box(centred); c != nullptr && centre_inside(*c, *best)) *box = *c;
            }
        }
        // The sequences live in `storage`; the chosen box was already copied by value into *box,
        // so it outlives this clear.
        afClearMemStorage(storage, mem);
    }
    // The cascade is left at full depth whatever happened in the passes.
    cascade->stagesToRun = cascade->stageCount;
    // Detector code 4 is running out of memory; every other nonzero code becomes an argument
    // error.
    if (rc == 4) return ASFL_ERR_MEMORY;
    return rc == 0 ? ASFL_OK : ASFL_ERR_ARGUMENT;
}

// Maps orientation codes 5..12 to their angle in radians, for example code 7 to 120° (about
// 2.094). validate_call keeps codes within the table's 0..12 range.
float rotated_angle(MInt32 code) {
    static constexpr MInt32 kDegrees[13] = {0, 0, 0, 0, 0, 30, 60, 120, 150, 210, 240, 300, 330};
    return static_cast<float>(kDegrees[code] * std::numbers::pi / 180.0);
}

namespace {

MInt32 rescale_rotated(MInt32 v) { return static_cast<MInt32>((static_cast<MInt64>(v) * kWindowToRotated) >> 16); }

// The rotated road: the face box resampled upright into a 106 × 106 patch, both eye windows cut
// from it, and the centres of both eyes mapped back through the rotation. Reports both eyes or
// none.
MRESULT rotated_road(EclEngine* e, const AFD_OFFSCREEN* image, const MRECT& face, MInt32 code, MInt32* record) {
    // Only a record with both eyes is written: boxes gather in `local` and reach `record` only
    // when both searches find one.
    if (record == nullptr || !face_inside(face, image->i32Width, image->i32Height)) return ASFL_ERR_ARGUMENT;
    const MHandle mem = e->mem;
    FaceScratch s{mem};
    s.storage = afCreateMemStorage(0, mem);
    if (s.storage == nullptr) return ASFL_ERR_MEMORY;
    s.rotated = afCreateImage(kRotatedSide, kRotatedSide, AF_DEPTH_8U, 1, mem);
    s.patch = afCreateImage(kPatch, kPatch, AF_DEPTH_8U, 1, mem);
    s.tableA = static_cast<MInt32*>(MMemAlloc(mem, sizeof(MInt32) * kRotatedSide));
    s.tableB = static_cast<MInt32*>(MMemAlloc(mem, sizeof(MInt32) * kRotatedSide));
    if (s.rotated == nullptr || s.patch == nullptr || s.tableA == nullptr || s.tableB == nullptr)
        return ASFL_ERR_MEMORY;
    RotatedMap map;
    // Stretch code 3 is a format error; any other nonzero code is an argument error.
    const MInt32 rc = ecl_RotatedFacePatch(image, face, rotated_angle(code), s.rotated, s.tableA, s.tableB, &map);
    if (rc == 3) return ASFL_ERR_FORMAT;
    if (rc != 0) return ASFL_ERR_ARGUMENT;

    // Wraps the rotated gray patch as a gray photo so that the same stretch can cut the eye
    // windows from it; all four plane slots point at it.
    AFD_OFFSCREEN upright{};
    upright.u32PixelArrayFormat = ASFL_FMT_GRAY;
    upright.i32Width = upright.i32Height = kRotatedSide;
    for (int i = 0; i < 4; ++i) {
        upright.ppu8Plane[i] = s.rotated->data;
        upright.pi32Pitch[i] = s.rotated->pitch;
    }
    MInt32 local[ASFL_RECORD_INTS] = {};
    MInt32 count = 0;
    for (MInt32 k = 0; k < 2; ++k) {
        const MInt32 wx = k == 0 ? 0 : kRotatedSecondX;
        // The rotated patch is already upright, so code 1 is passed; k still mirrors the second
        // window.
        if (ecl_afResizeColorTran(&upright, s.patch, wx, 0, kRotatedWindow, kRotatedWindow, k, 1) != 0)
            return ASFL_ERR_ARGUMENT;
        EyeBox b{};
        bool found = false;
        if (const MRESULT r = detect_largest(e->cascade, s.patch, s.storage, mem, kMinNeighbours, &b, &found); r != 0)
            return r;
        if (!found) continue;
        MInt32* out = local + 4 * count++;
        // The second box is reflected back across the mirrored patch, then rescaled and shifted;
        // b.x = 10 and width 20 give 80 − 30 = 50, then 50 × 64716 >> 16 = 49, plus 26 gives 75.
        out[0] = k == 0 ? rescale_rotated(b.x) : rescale_rotated(kPatch - b.x - b.width) + kRotatedSecondX;
        out[1] = rescale_rotated(b.y);
        out[2] = rescale_rotated(b.width);
        out[3] = rescale_rotated(b.height);
    }
    if (count == 2) {
        // Both boxes become squares of the first box's side around their mapped centres.
        const MInt32 side = static_cast<MInt32>(static_cast<float>(local[2]) * map.scale + 0.5f);
        const MInt32 half = side / 2;
        for (MInt32 k = 0; k < 2; ++k) {
            const MInt32* b = local + 4 * k;
            // The centre is taken in rotated-patch pixels, with the half widths truncated, before
            // it is mapped into the photo.
            const MInt64 cx = b[0] + b[2] / 2, cy = b[1] + b[3] / 2;
            record[4 * k + 0] = map.photo_x(cx, cy) - half;
            record[4 * k + 1] = map.photo_y(cx, cy) - half;
            record[4 * k + 2] = side;
            record[4 * k + 3] = side;
        }
        // With fewer than two boxes the record keeps the zeros start_result wrote.
        record[8] = 2;
    }
    return ASFL_OK;
}

}  // namespace

}  // namespace lumelle::eyes

using namespace lumelle::eyes;

// The locator's engine: the 80 × 80 patch cascade with 5 levels starting at scale 1.3225.
MRESULT ASFL_InitialEngine(MHandle hMem, ASFL_ENGINE* phEngine) {
    return init_engine(hMem, phEngine, tables::open_eye_cascade(), kLevels, kEyeBaseScale);
}

MRESULT ASFL_UnInitialEngine(ASFL_ENGINE hEngine) { return uninit_engine(hEngine); }

// The upright road for one face. Found boxes are written one after another from the start of the
// record, so an eye found only by the second window lands in slot 0; eyeRecord[8] counts them.
MRESULT ASFL_EyeDetect0(ASFL_ENGINE hEngine, const AFD_OFFSCREEN* image, MInt32 left, MInt32 top, MInt32 right,
                        MInt32 bottom, MInt32 orientation, MInt32* eyeRecord) {
    EclEngine* e = engine_of(hEngine);
    if (e == nullptr || image == nullptr || eyeRecord == nullptr || !image_readable(image, stretch_format_known))
        return ASFL_ERR_ARGUMENT;
    const MRECT face{left, top, right, bottom};
    if (!face_inside(face, image->i32Width, image->i32Height) || orientation < 1 || orientation > 4)
        return ASFL_ERR_ARGUMENT;
    const MHandle mem = e->mem;
    FaceScratch s{mem};
    s.storage = afCreateMemStorage(0, mem);
    if (s.storage == nullptr) return ASFL_ERR_MEMORY;
    s.patch = afCreateImage(kPatch, kPatch, AF_DEPTH_8U, 1, mem);
    if (s.patch == nullptr) return ASFL_ERR_MEMORY;
    // The count is reset here because callers other than ASFL_EyeCenterLocation get no zeroed
    // record.
    eyeRecord[8] = 0;
    Window win[2];
    search_windows(orientation, face, win);
    for (MInt32 k = 0; k < 2; ++k) {
        if (win[k].w < 1 || win[k].h < 1) continue;
        const MInt32 rc = ecl_afResizeColorTran(image, s.patch, win[k].x, win[k].y, win[k].w, win[k].h, k, orientation);
        if (rc == 3) return ASFL_ERR_FORMAT;
        if (rc != 0) return ASFL_ERR_ARGUMENT;
        EyeBox b{};
        bool found = false;
        if (const MRESULT r = detect_largest(e->cascade, s.patch, s.storage, mem, kMinNeighbours, &b, &found); r != 0)
            return r;
        if (!found) continue;
        // The box is mapped back exactly as the cascade reported it; no shift is applied.
        map_back(orientation, win[k], kPatch, k == 1, b.x, b.y, b.width, b.height, eyeRecord + 4 * eyeRecord[8]);
        ++eyeRecord[8];
    }
    return ASFL_OK;
}

// Validates all faces, resets the result, then sends each face down the upright road (codes 1..4)
// or the rotated road. A failing face returns at once, leaving the earlier faces' records and the
// count of both-eye faces as they stand.
MRESULT ASFL_EyeCenterLocation(ASFL_ENGINE hEngine, const AFD_OFFSCREEN* image, const ASFL_FACEINPUT* faces,
                               ASFL_EYERES* result) {
    EclEngine* e = engine_of(hEngine);
    if (const MRESULT rc = validate_call(e, image, faces, result, stretch_format_known); rc != ASFL_OK) return rc;
    start_result(e, faces, result);
    for (MInt32 i = 0; i < faces->count; ++i) {
        const MRECT& r = faces->rects[i];
        const MInt32 code = faces->orientations[i];
        MInt32* record = e->eyeData + ASFL_RECORD_INTS * i;
        // The engine pointer is passed back as a handle; ASFL_EyeDetect0 repeats its own checks on
        // it.
        const MRESULT rc = code <= 4 ? ASFL_EyeDetect0(e, image, r.left, r.top, r.right, r.bottom, code, record)
                                     : rotated_road(e, image, r, code, record);
        if (rc != ASFL_OK) return rc;
        // A face is flagged and counted in `both` only when its record holds two boxes.
        if (record[8] > 1) {
            e->flags[i] = 1;
            ++result->both;
        }
    }
    return ASFL_OK;
}
