// Deblemish's mole match: normalised cross-correlation of the face's luma with a dark-centred
// template of concentric squares, from integral images, in horizontal strips that keep the
// integrals within a memory budget.
#pragma once

#include "imagekit/types.h"

#include <array>
#include <span>

namespace retouch {

inline constexpr MInt32 kMaxMoleTemplate = 21;

// The template of odd size n (up to 21): the sample at offset (dx, dy) from the centre is the
// profile value of ring max(|dx|, |dy|). Sizes 7, 11, 15 and 21 have their own profiles; any
// other takes the profile of size 7 (0 beyond its fourth ring).
std::array<MUInt8, kMaxMoleTemplate * kMaxMoleTemplate> MoleTemplate(MInt32 n);

// Correlates the w x h luma (one strip) with the n x n template. For each window whose centre is
// 0 in `exclusion`: score = 128 +- 128 r^2 (r the correlation, the sign of r), saturated; a score
// above 128 raises `candidates` at the centre, one of 128 or less sets the exclusion there to
// 255. Returns 0 or -201.
MRESULT FastNCC(MHandle mem, const MUInt8* luma, MInt32 lumaPitch, MInt32 w, MInt32 h, MInt32 n,
                std::span<const MUInt8> tpl, MUInt8* exclusion, MInt32 exclusionPitch, MUInt8* candidates,
                MInt32 candidatesPitch);

// The mole match over a whole face map: the candidates are cleared, then the face is correlated
// strip by strip (2^k strips, the smallest k with bytesInUse + 102400 + ((w + 4) & ~3) / 2^k *
// h * 6 within 2 MiB; every strip but the last carries n extra rows) for the diameters 18 up to
// 20 in steps of 8 (template size (3 d / 10) * 2 + 1). Returns 0 or -201.
MRESULT MoleMatch(MHandle mem, const MUInt8* luma, MInt32 lumaPitch, MInt32 w, MInt32 h, MUInt8* exclusion,
                  MInt32 exclusionPitch, MUInt8* candidates, MInt32 candidatesPitch, MInt64 bytesInUse);

}  // namespace retouch
