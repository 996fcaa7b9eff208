// Inside the eye-centre locators: the engine record and the steps that the locator and its older
// variant share (validation, search windows, mapping a patch box back into the photo).
#pragma once

#include "eyes/asfl.h"
#include "eyes/cascade.h"
#include "eyes/tables/eye_tables.h"

namespace lumelle::eyes {

inline constexpr std::size_t kMemoryProbe = 306176;
inline constexpr MInt32 kCascadeSizeClass = 1;

struct EclEngine {
    MHandle mem = nullptr;
    EyeCascade* cascade = nullptr;
    MInt32* eyeData = nullptr;  // ASFL_MAX_FACES × ASFL_RECORD_INTS
    MInt32* flags = nullptr;    // ASFL_MAX_FACES
};

// Makes an engine over the stored cascade with `levels` levels from `baseScale` up.
MRESULT init_engine(MHandle mem, ASFL_ENGINE* phEngine, const tables::StoredCascade& stored, MInt32 levels,
                    double baseScale);
MRESULT uninit_engine(ASFL_ENGINE hEngine);

// True when the rectangle lies inside a width × height image with left < right, top < bottom.
bool face_inside(const MRECT& r, MInt32 width, MInt32 height);

// True when the image has a size, plane 0 and a format that `formatOk` accepts, and pitch 0
// holds a whole row of that format.
bool image_readable(const AFD_OFFSCREEN* image, bool (*formatOk)(MUInt32));

// Validation of a location call, in the documented order. `formatOk` says which formats the
// engine reads. Returns ASFL_OK or ASFL_ERR_ARGUMENT.
MRESULT validate_call(const EclEngine* engine, const AFD_OFFSCREEN* image, const ASFL_FACEINPUT* faces,
                      const ASFL_EYERES* result, bool (*formatOk)(MUInt32));

// Zeroes the engine's buffers and points the result at them.
void start_result(EclEngine* engine, const ASFL_FACEINPUT* faces, ASFL_EYERES* result);

// The corner of the face box that holds an eye, for orientation codes 1..4: index 0 the first
// (plain) search, 1 the second (mirrored). 3W/4 × 3H/4 each.
struct Window {
    MInt32 x, y, w, h;
};
void search_windows(MInt32 code, const MRECT& face, Window out[2]);

// Maps a box (bx, by, bw, bh) of a `side` × `side` patch back into the window it was cut from
// with orientation `code` (1..4); `mirrored` for a patch stretched mirrored. Writes x, y, width,
// height.
void map_back(MInt32 code, const Window& win, MInt32 side, bool mirrored, MInt32 bx, MInt32 by, MInt32 bw, MInt32 bh,
              MInt32* out);

// Releases on scope exit the per-face work objects of a road.
struct FaceScratch {
    MHandle mem;
    AfMemStorage* storage = nullptr;
    AfImage* patch = nullptr;
    AfImage* rotated = nullptr;
    AfImage* band = nullptr;
    AfImage* response8 = nullptr;
    AfImage* bandSum = nullptr;
    MInt32* tableA = nullptr;
    MInt32* tableB = nullptr;
    ~FaceScratch();
};

// Our open-eye table's 24 search stages are deeper than the scan of an 80 × 80 patch can always
// satisfy: at the locator's coarse steps the last stages reject some real eyes. A patch on which
// the search finds nothing is searched once more with its first kRetryStages stages, which find
// every check-set eye while the largest group still lands on it.
inline constexpr MInt32 kRetryStages = 16;

// The converted open-eye cascade's 24 stages are the search stages. A table may carry one more
// stage after them, trained to accept windows centred on an eye (tools/README.md, eyes/): a hard
// last stage moved whole groups to whatever it let through where it rejected an eye it had not
// seen, so it only refines: in the same scan as the full search, the hits that pass it too are
// grouped on their own, and their largest box replaces the search's when its centre lies inside
// the search's box. The retry with kRetryStages does not use it.
inline constexpr MInt32 kSearchStages = 24;

// Runs the cascade on a patch (the search stages, refined by a later stage when the table has
// one; then kRetryStages when nothing was found) and returns the largest box in *box. Returns
// ASFL_OK (found or not: *found says), or ASFL_ERR_MEMORY. Clears the storage after each run.
MRESULT detect_largest(EyeCascade* cascade, const AfImage* patch, AfMemStorage* storage, MHandle mem,
                       MInt32 minNeighbours, EyeBox* box, bool* found);

// Codes 5..12: the face's angle in radians, as the rotated road turns its patch.
float rotated_angle(MInt32 code);

}  // namespace lumelle::eyes
