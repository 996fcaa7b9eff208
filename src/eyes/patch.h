// Eye patch extraction: the locator never runs its cascade on the photo itself but on small 8-bit
// gray patches that show the face upright.
//
// - The window stretch cuts an axis-aligned window of the photo, turns it by a quarter-turn
//   orientation code, optionally mirrors it left to right, and stretches it bilinearly (16.16
//   steps) onto the patch, converting to gray on the fly.
// - The rotated face patch resamples a face box turned by any angle into an upright square patch
//   by an inverse rotation in Q15, and gives the patch-to-photo map.
#pragma once

#include "detect/afd.h"
#include "detect/base/image.h"
#include "platform/mtypes.h"

namespace lumelle::eyes {

// True for the formats the window stretch reads (eyes/asfl.h lists them).
bool stretch_format_known(MUInt32 format);
// True for the 8-bit gray planes 0x601, 0x701, 0x801.
bool gray_plane_format(MUInt32 format);
// True for the formats the rotated patch reads: 0x201, 0x204, 0x501, 0x601, 0x701, 0x801.
bool rotated_format_known(MUInt32 format);
// Bytes of plane 0 that one row of `width` pixels of a stretch format takes (0 for a format the
// stretch does not read).
MInt64 stretch_row_bytes(MUInt32 format, MInt32 width);

// Stretches the w × h window of `src` at (x, y) into `dst` (8-bit, one channel), turned by
// `orientation` (1 = 0°, 2 = 90°, 3 = 270°, 4 = 180°) and mirrored left to right when `mirror`
// is set. Codes 2 and 4 also read the row y + h, codes 3 and 4 the column x + w (the position
// formulas reach them); those must lie inside the photo as well.
// Returns 0 (also for an orientation outside 1..4, which writes nothing); 3 for a format the
// stretch does not read (nothing written); 2 when an argument is null, the window is empty or
// it (with the row or column above) leaves the photo (nothing written).
MInt32 ecl_afResizeColorTran(const AFD_OFFSCREEN* src, AfImage* dst, MInt32 x, MInt32 y, MInt32 w, MInt32 h,
                             MInt32 mirror, MInt32 orientation);

// The 32-bit BGRx stretch family: one call per orientation and mirror. Positions are relative to
// the window origin (`origin` = {x, y}, or null for (0, 0)); the last column and row of the window
// are read exactly and nothing outside the window is read.
void EMGLBGR32BiStretch_Gray_0(MUInt8* dst, MInt32 dstPitch, MInt32 dstW, MInt32 dstH, const MUInt8* src,
                               MInt32 srcPitch, MInt32 winW, MInt32 winH, const MPOINT* origin);
void EMGLBGR32BiStretch_Gray_90(MUInt8* dst, MInt32 dstPitch, MInt32 dstW, MInt32 dstH, const MUInt8* src,
                                MInt32 srcPitch, MInt32 winW, MInt32 winH, const MPOINT* origin);
void EMGLBGR32BiStretch_Gray_180(MUInt8* dst, MInt32 dstPitch, MInt32 dstW, MInt32 dstH, const MUInt8* src,
                                 MInt32 srcPitch, MInt32 winW, MInt32 winH, const MPOINT* origin);
void EMGLBGR32BiStretch_Gray_270(MUInt8* dst, MInt32 dstPitch, MInt32 dstW, MInt32 dstH, const MUInt8* src,
                                 MInt32 srcPitch, MInt32 winW, MInt32 winH, const MPOINT* origin);
void EMGLBGR32BiStretch_Gray_MX_0(MUInt8* dst, MInt32 dstPitch, MInt32 dstW, MInt32 dstH, const MUInt8* src,
                                  MInt32 srcPitch, MInt32 winW, MInt32 winH, const MPOINT* origin);
void EMGLBGR32BiStretch_Gray_MX_90(MUInt8* dst, MInt32 dstPitch, MInt32 dstW, MInt32 dstH, const MUInt8* src,
                                   MInt32 srcPitch, MInt32 winW, MInt32 winH, const MPOINT* origin);
void EMGLBGR32BiStretch_Gray_MX_180(MUInt8* dst, MInt32 dstPitch, MInt32 dstW, MInt32 dstH, const MUInt8* src,
                                    MInt32 srcPitch, MInt32 winW, MInt32 winH, const MPOINT* origin);
void EMGLBGR32BiStretch_Gray_MX_270(MUInt8* dst, MInt32 dstPitch, MInt32 dstW, MInt32 dstH, const MUInt8* src,
                                    MInt32 srcPitch, MInt32 winW, MInt32 winH, const MPOINT* origin);

inline constexpr MInt32 kRotatedSide = 106;  // side of the rotated face patch

// Patch-to-photo map of a rotated face patch: patch point (u, v) lies at photo point
// ((x0 + u·dx + v·dy) >> 15, (y0 − u·dy + v·dx) >> 15), all Q15.
struct RotatedMap {
    MInt64 x0 = 0, y0 = 0;  // Q15 origin: the face box's first top corner, turned and clamped
    MInt32 dx = 0, dy = 0;  // Q15 steps: scale × cos θ, scale × sin θ
    float scale = 0.0f;     // photo pixels per patch pixel along the top edge
    MInt32 photo_x(MInt64 u, MInt64 v) const { return static_cast<MInt32>((x0 + u * dx + v * dy) >> 15); }
    MInt32 photo_y(MInt64 u, MInt64 v) const { return static_cast<MInt32>((y0 - u * dy + v * dx) >> 15); }
};

// Builds the rotated face patch of the face box `face` turned by `theta` (radians) into `dst`
// (at least kRotatedSide × kRotatedSide, 8-bit): x runs along the face's top edge, y down the
// face. Pixels whose source falls outside the photo stay 255. `spanStart` and `spanEnd` are work
// tables of kRotatedSide entries (the first and last sampled column of each row). Returns 0 with
// `map` filled, 3 for a format the patch cannot read (nothing written), 2 for null arguments or
// a patch too small.
MInt32 ecl_RotatedFacePatch(const AFD_OFFSCREEN* src, const MRECT& face, float theta, AfImage* dst,
                            MInt32* spanStart, MInt32* spanEnd, RotatedMap* map);

// Span searches of the rotated patch along one row, from the Q15 position (x, y) of the row's
// first (FindStartX) or last (FindEndX) pixel. The valid area is 0 ≤ x >> 15 ≤ width − 2 and
// 0 ≤ y >> 15 ≤ height − 2.
// ecl_FindStartX: steps i = 1..n, moving by (+dx, −dy) per step; the first valid i, n + 1 if none.
// ecl_FindEndX: from index patchWidth − 2 down to `start`, moving by (−dx, +dy) before each test;
// the first valid index, start − 1 if none.
MInt32 ecl_FindStartX(MInt64 x, MInt64 y, MInt32 dx, MInt32 dy, MInt32 n, MInt32 width, MInt32 height);
MInt32 ecl_FindEndX(MInt64 x, MInt64 y, MInt32 dx, MInt32 dy, MInt32 start, MInt32 patchWidth, MInt32 width,
                    MInt32 height);

}  // namespace lumelle::eyes
