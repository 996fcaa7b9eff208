// The feature detector's variant of the eye-centre locator: the upright road of the locator on a
// 68 × 68 patch at three levels, with two neighbours, a small shift of the found box, and a
// fallback that estimates a missed eye from the dark bars of the face's eye band.
#include "eyes/asfl.h"
#include "eyes/dudiveriz.h"
#include "eyes/engine_internal.h"
#include "eyes/patch.h"
#include "detect/base/integral.h"
#include "platform/ammem.h"

#include <algorithm>
#include <cstdlib>

namespace lumelle::eyes {

namespace {

constexpr MInt32 kPatch = 68;
constexpr MInt32 kMinNeighbours = 2;
constexpr MInt32 kLevels = 3;
constexpr MInt32 kShiftX = kPatch / 30;  // the trained boxes sit a little left of and above the eye
constexpr MInt32 kShiftY = kPatch / 40;
constexpr MInt32 kMaxClusterPasses = 256;  // the clustering settles in a few passes; this only bounds it

EclEngine* engine_of(ASFL_ENGINE h) { return static_cast<EclEngine*>(h); }

}  // namespace

void dark_bar_response(const MInt32* sum, MInt32 sumStep, MInt32* response) {
    auto rows = [&](MInt32 x, MInt32 y0, MInt32 y1) {  // columns x − 2 .. x + 1, rows y0 .. y1 − 1
        return sum[y1 * sumStep + x + 2] - sum[y1 * sumStep + x - 2] - sum[y0 * sumStep + x + 2] +
               sum[y0 * sumStep + x - 2];
    };
    std::fill(response, response + kBandWidth * kBandHeight, 0);
    for (MInt32 y = 3; y <= kBandHeight - 4; ++y) {
        for (MInt32 x = 2; x <= kBandWidth - 3; ++x) {
            const MInt32 all = rows(x, y - 3, y + 3);
            const MInt32 centre = rows(x, y - 1, y + 1);
            const MInt32 r = all - 3 * centre;  // T + B − 2C
            if (r > 0) response[y * kBandWidth + x] = r;
        }
    }
}

void response_to_weights(const MInt32* response, MUInt8* weights, MInt32 pitch) {
    MInt32 rmax = 0;
    for (MInt32 i = 0; i < kBandWidth * kBandHeight; ++i) rmax = std::max(rmax, response[i]);
    for (MInt32 y = 0; y < kBandHeight; ++y) {
        for (MInt32 x = 0; x < kBandWidth; ++x) {
            const MInt64 v = static_cast<MInt64>(response[y * kBandWidth + x]) * 255 / (static_cast<MInt64>(rmax) + 1);
            weights[y * pitch + x] = static_cast<MUInt8>(std::clamp<MInt64>(v, 0, 255));
        }
    }
}

void cluster_two_centres(const MUInt8* weights, MInt32 pitch, MPOINT centres[2]) {
    centres[0] = {kBandWidth / 4, kBandHeight / 2};
    centres[1] = {3 * kBandWidth / 4, kBandHeight / 2};
    for (MInt32 pass = 0; pass < kMaxClusterPasses; ++pass) {
        MInt64 sx[2] = {}, sy[2] = {}, sw[2] = {};
        for (MInt32 y = 0; y < kBandHeight; ++y) {
            for (MInt32 x = 0; x < kBandWidth; ++x) {
                const MInt32 v = weights[y * pitch + x];
                const MInt32 d1 = std::abs(x - centres[0].x) + std::abs(y - centres[0].y);
                const MInt32 d2 = std::abs(x - centres[1].x) + std::abs(y - centres[1].y);
                const int k = d1 < d2 ? 0 : 1;  // ties go to the second centre
                sx[k] += static_cast<MInt64>(v) * x;
                sy[k] += static_cast<MInt64>(v) * y;
                sw[k] += v;
            }
        }
        bool moved = false;
        for (int k = 0; k < 2; ++k) {
            // A centre without weight keeps its place: with no dark bar at all the eyes stay at
            // their usual places in the band instead of collapsing onto its corner.
            if (sw[k] == 0) continue;
            const MPOINT next{static_cast<MInt32>(sx[k] / sw[k]), static_cast<MInt32>(sy[k] / sw[k])};
            moved = moved || next != centres[k];
            centres[k] = next;
        }
        if (!moved) break;
    }
}

namespace {

// Estimates the two eye centres of an upright face from its eye band and appends a box for each
// eye that the searches missed. Returns ASFL_OK or ASFL_ERR_MEMORY.
MRESULT fallback(FaceScratch& s, const AFD_OFFSCREEN* image, const MRECT& face, MInt32 code, bool firstFound,
                 bool secondFound, MInt32* record) {
    const MHandle mem = s.mem;
    const MInt32 W = face.right - face.left, H = face.bottom - face.top;
    const MInt32 bx = face.left + W / 10, by = face.top + static_cast<MInt32>(4 * static_cast<MInt64>(H) / 25);
    const MInt32 bw = static_cast<MInt32>(4 * static_cast<MInt64>(W) / 5), bh = static_cast<MInt32>(9 * static_cast<MInt64>(H) / 25);
    MPOINT centres[2] = {{kBandWidth / 4, kBandHeight / 2}, {3 * kBandWidth / 4, kBandHeight / 2}};
    if (bw >= 1 && bh >= 1) {
        s.band = afCreateImage(kBandWidth, kBandHeight, AF_DEPTH_8U, 1, mem);
        s.response8 = afCreateImage(kBandWidth, kBandHeight, AF_DEPTH_8U, 1, mem);
        s.bandSum = afCreateImage(kBandWidth + 1, kBandHeight + 1, AF_DEPTH_32S, 1, mem);
        s.tableA = static_cast<MInt32*>(MMemAlloc(mem, sizeof(MInt32) * kBandWidth * kBandHeight));
        if (s.band == nullptr || s.response8 == nullptr || s.bandSum == nullptr || s.tableA == nullptr)
            return ASFL_ERR_MEMORY;
        // A band the stretch cannot cut (it never happens for a face inside the photo) keeps the
        // usual eye places.
        if (ecl_afResizeColorTran(image, s.band, bx, by, bw, bh, 0, code) == 0 &&
            afIntegral(s.band, s.bandSum, nullptr) == AF_OK) {
            dark_bar_response(reinterpret_cast<const MInt32*>(s.bandSum->data), s.bandSum->pitch / 4, s.tableA);
            response_to_weights(s.tableA, s.response8->data, s.response8->pitch);
            cluster_two_centres(s.response8->data, s.response8->pitch, centres);
        }
    }
    const bool found[2] = {firstFound, secondFound};
    for (int k = 0; k < 2; ++k) {
        if (found[k]) continue;
        MInt32* out = record + 4 * record[8];
        // Both coordinates take the band width's scale.
        out[0] = bx + static_cast<MInt32>(static_cast<MInt64>(bw) * centres[k].x / kBandWidth);
        out[1] = by + static_cast<MInt32>(static_cast<MInt64>(bw) * centres[k].y / kBandWidth);
        out[2] = out[3] = W >> 3;
        ++record[8];
    }
    return ASFL_OK;
}

}  // namespace

MInt32 search_on_the_other_eye(const MInt32* record, const MRECT& face) {
    const MInt64 W = static_cast<MInt64>(face.right) - face.left, H = static_cast<MInt64>(face.bottom) - face.top;
    const MInt64 near = std::min(W, H) / 6;
    // Centres in half pixels, so that nothing is rounded.
    const MInt64 ax = 2 * static_cast<MInt64>(record[0]) + record[2], ay = 2 * static_cast<MInt64>(record[1]) + record[3];
    const MInt64 bx = 2 * static_cast<MInt64>(record[4]) + record[6], by = 2 * static_cast<MInt64>(record[5]) + record[7];
    if (std::abs(ax - bx) > 2 * near || std::abs(ay - by) > 2 * near) return -1;
    // Both on the photo's left eye (left of the box's middle): the second search strayed; else the first.
    return ax + bx < 2 * (static_cast<MInt64>(face.left) + face.right) ? 1 : 0;
}

namespace {

MRESULT face_road(EclEngine* e, const AFD_OFFSCREEN* image, const MRECT& face, MInt32 code, MInt32* record) {
    if (!face_inside(face, image->i32Width, image->i32Height)) return ASFL_ERR_ARGUMENT;
    const MHandle mem = e->mem;
    FaceScratch s{mem};
    s.storage = afCreateMemStorage(0, mem);
    if (s.storage == nullptr) return ASFL_ERR_MEMORY;
    record[8] = 0;
    // Turned faces (codes 5..12) have no search window in this variant.
    if (code > 4) return ASFL_OK;
    Window win[2];
    search_windows(code, face, win);
    s.patch = afCreateImage(kPatch, kPatch, AF_DEPTH_8U, 1, mem);
    if (s.patch == nullptr) return ASFL_ERR_MEMORY;
    bool found[2] = {false, false};
    for (MInt32 k = 0; k < 2; ++k) {
        if (win[k].w < 1 || win[k].h < 1) continue;
        if (ecl_afResizeColorTran(image, s.patch, win[k].x, win[k].y, win[k].w, win[k].h, k, code) != 0)
            return ASFL_ERR_ARGUMENT;
        EyeBox b{};
        if (const MRESULT r = detect_largest(e->cascade, s.patch, s.storage, mem, kMinNeighbours, &b, &found[k]); r != 0)
            return r;
        if (!found[k]) continue;
        // The shift applies in the patch as the cascade saw it, before mirroring back.
        map_back(code, win[k], kPatch, k == 1, b.x + kShiftX, b.y + kShiftY, b.width, b.height, record + 4 * record[8]);
        ++record[8];
    }
    if (found[0] && found[1]) {
        // Both searches can settle on one eye: each corner window also holds the other eye, and
        // two boxes on one eye are no pair of eyes. On an upright face (the feature detector's
        // call) the search that strayed counts as missed and the fallback supplies its eye; the
        // fallback places its centres for upright faces only.
        const MInt32 strayed = code == 1 ? search_on_the_other_eye(record, face) : -1;
        if (strayed < 0) return ASFL_OK;
        if (strayed == 0) std::copy(record + 4, record + 8, record);
        std::fill(record + 4, record + 8, 0);
        record[8] = 1;
        found[strayed] = false;
    }
    return fallback(s, image, face, code, found[0], found[1], record);
}

}  // namespace

}  // namespace lumelle::eyes

using namespace lumelle::eyes;

MRESULT AS_DUDIVERIZ_InitialEngine(MHandle hMem, ASFL_ENGINE* phEngine) {
    return init_engine(hMem, phEngine, tables::open_eye_cascade_dudiveriz(), kLevels, kEyeBaseScaleOlder);
}

MRESULT AS_DUDIVERIZ_UnInitialEngine(ASFL_ENGINE hEngine) { return uninit_engine(hEngine); }

MRESULT AS_DUDIVERIZ_EyeCenterLocation(ASFL_ENGINE hEngine, const AFD_OFFSCREEN* image, const ASFL_FACEINPUT* faces,
                                       ASFL_EYERES* result) {
    EclEngine* e = engine_of(hEngine);
    // Only the gray planes are read by this variant's stretch; anything else is refused rather
    // than searched on a patch that was never filled.
    if (const MRESULT rc = validate_call(e, image, faces, result, gray_plane_format); rc != ASFL_OK) return rc;
    start_result(e, faces, result);
    for (MInt32 i = 0; i < faces->count; ++i) {
        MInt32* record = e->eyeData + ASFL_RECORD_INTS * i;
        if (const MRESULT rc = face_road(e, image, faces->rects[i], faces->orientations[i], record); rc != ASFL_OK)
            return rc;
        if (record[8] > 1) {
            e->flags[i] = 1;
            ++result->both;
        }
    }
    return ASFL_OK;
}
