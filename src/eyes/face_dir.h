// The eye step of the face detection glue: orientation codes into roll angles, refined by the
// line between the two eye centres that the eye-centre locator finds.
#pragma once

#include "detect/afd.h"
#include "platform/mtypes.h"

// Roll of the eye line from `first` to `second` eye centre, in whole degrees 0..359 measured in
// photo coordinates (y down), that is atan2(dy, dx) rounded: (100, 200) to (140, 240) is 45,
// (100, 240) to (140, 200) is 315.
MInt32 EyeLineRoll(MPOINT first, MPOINT second);

// Roll angle of an orientation code: (360 − the code's angle) mod 360 (code 2 → 270, code 3 → 90,
// code 5 → 330); 0 for code 1 and any unknown code.
MInt32 OrientationRoll(MInt32 code);

// For each of the `faceRes->nFace` faces of the detection result: copies the rectangle to
// `outRects[i]` and the code to `outCodes[i]` (each when given), sets `outRolls[i]` from the code,
// then locates the eyes of every face on the I420 photo `yuv` (width × height; luma plane read,
// odd sizes rounded down to even) with the eye-centre locator, 15 faces per call so that any
// number of faces is served. For a face whose two eyes were found: `outEyes[2i]` and
// `outEyes[2i + 1]` are the centres of the two eye boxes, `outFlags[i]` = 1, and `outRolls[i]` is
// EyeLineRoll of the two centres. Faces without both eyes keep the roll of their code and get no
// eye points. The output arrays hold nFace entries (`outEyes` 2 × nFace points); each may be null,
// but without `outRolls` nothing after the copy runs.
// Returns 1; 0 when the locator could not be made or ran out of memory (faces located before the
// failure keep their eye-based rolls), or for a null `faceRes` or a negative face count.
MInt32 GetFaceDir(MHandle mem, const MUInt8* yuv, MInt32 width, MInt32 height, const AFD_FACERES* faceRes,
                  MRECT* outRects, MInt32* outCodes, MInt32* outRolls, MPOINT* outEyes, MInt32* outFlags);
