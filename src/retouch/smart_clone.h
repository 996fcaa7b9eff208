// Smart clone: pastes a template image into a target seamlessly. Inside the region a mask
// template marks, the result keeps the template's gradients and meets the target along the
// region's border (a Poisson blend, retouch/poisson.h). Each 4-connected region of the mask is
// cloned on its own, channel by channel; sampling mode 1 solves a large region on a grid of at
// most 50 samples per axis and only its border band at full resolution.
//
// The interface has its own format codes (the descriptor is the skin engines' AKFW_OFFSCREEN):
// 1 one 8-bit plane (masks), 2 and 4 packed BGR, 6 YUYV, 7 UYVY, 8 packed RGB, 9 planar 4:2:2,
// 10 planar 4:2:0, 11 4:2:2 with interleaved chroma, 12 4:2:0 with interleaved chroma (NV12),
// 13 Y1VY0U, 14 planar 4:4:4. A mask sample is inside for the solver when it lies in 65..192;
// the template is copied where the mask is above 64.
#pragma once

#include "imagekit/types.h"
#include "retouch/skin_frame.h"

using ASMC_HANDLE = MHandle;

inline constexpr MRESULT ASMC_ERR_FORMAT = -101;
inline constexpr MRESULT ASMC_ERR_SIZE = -102;
inline constexpr MRESULT ASMC_ERR_NULL = -200;
inline constexpr MRESULT ASMC_ERR_KIND = -701;

// The toolkit's code for an interface code; 0, 3, 5 and codes outside 0..14 pass unchanged.
MUInt32 ASMC_InteriorFormat(MUInt32 code);

// A handle over `mem` with sampling mode 0 (full resolution) or 1 (coarse grid for large
// regions). Returns 0, or -201 with *handle null.
MRESULT ASMC_Create(MHandle mem, MInt32 mode, ASMC_HANDLE* handle);
// Keep the template image and the mask template (the buffers stay the caller's). Return 0, or
// -200 for a null handle or descriptor.
MRESULT ASMC_SetImgTemplate(ASMC_HANDLE handle, const AKFW_OFFSCREEN* image);
MRESULT ASMC_SetMskTemplate(ASMC_HANDLE handle, const AKFW_OFFSCREEN* mask);
// Copies `target` into `result` and clones every region of the mask template into it, the
// template's upper-left corner at (x, y) of the target (a and b are not used). Returns 0 (also
// for a mask without inside samples); -101 (formats differ or are not handled); -102 (sizes
// differ); -200 (null handle or target); -201; -1201 (a region without a row or column section).
// Regions cloned before a failure stay in the result.
MRESULT ASMC_Clone(ASMC_HANDLE handle, const AKFW_OFFSCREEN* target, MInt32 x, MInt32 y, AKFW_OFFSCREEN* result,
                   MInt32 a, MInt32 b);
// Frees the handle; null is ignored.
MVoid ASMC_Release(ASMC_HANDLE handle);

namespace retouch {

// The sampling factors and coarse iteration count of a region of w x h in a mode (-1 each for an
// unknown mode): mode 0 full resolution with w + h iterations; mode 1 the smallest factors that
// bring each side to 50 or fewer, with the mean of the coarse sides as the count.
struct CloneSampling {
    MInt32 fx, fy, iterations;
};
CloneSampling CloneSamplingFor(MInt32 mode, MInt32 w, MInt32 h);

// Moves channel c of the image at (x, y) into the w x h block (load) or back (store): chroma of
// subsampled layouts is doubled on load and every second sample is stored. Returns 0, -101 for a
// layout outside the table, -102 when the window leaves the image.
MRESULT CloneChannel(const InteriorImage& img, MInt32 c, MInt32 x, MInt32 y, MUInt8* block, MInt32 pitch, MInt32 w,
                     MInt32 h, bool load);

}  // namespace retouch
