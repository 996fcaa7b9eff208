// Skin-colour seeds and the small working image the face and skin masks search.
//
// Colours are packed YUV 0x00YYUUVV. A colour is skin-coloured when 75 <= U <= 140,
// 128 <= V <= 189, Y >= 32 and U <= V. Seeds lie on a grid of at most 16 x 16 points inside the
// ellipse inscribed in a face rectangle, so a seed set never holds more than 256 seeds.
#pragma once

#include "imagekit/flavour.h"
#include "imagekit/types.h"

inline constexpr MInt32 kMaxSeeds = 256;

struct SeedPoint {
    MInt16 x;
    MInt16 y;
};

// The caller owns the record and both arrays (kMaxSeeds entries each).
struct SEEDSET {
    SeedPoint* points = nullptr;
    MUInt32* colors = nullptr;
    MInt32 count = 0;
};

// ((dY^2) >> 5) + 2 dU^2 + 4 dV^2 of two packed colours.
MInt32 SeedDistance(MUInt32 a, MUInt32 b);
bool IsSkinColor(MUInt32 yuv);

// Fills dst (already made: its size and format are kept) from src sampled every fx columns and
// fy rows: YUYV -> YUYV averages blocks (fx even, or fx = fy = 1 copies), everything else lands in
// three-byte Y U V pixels. The Foundation flavour converts RGB888, BGR888 and RGB565 sources to
// YUV; the others copy their bytes as they are. Source positions are kept inside the source.
MVoid ReduceImage(const InteriorImage* src, InteriorImage* dst, MInt32 fx, MInt32 fy,
                  IkFlavour flavour = IkFlavour::Skin);

// A face rectangle as far as it can matter to an image of width x height: each side kept within
// one image size of the image, so that the arithmetic on it stays in 32 bits. A face that lies
// in the photo or runs a little past its edges is unchanged.
MRECT SaneFaceRect(const MRECT& rect, MInt32 width, MInt32 height);

// Seeds at the grid points of `rect` (inset k steps) inside its ellipse whose pixel is
// skin-coloured. Returns 0 (also for a rectangle too small for a grid: the set is then empty), or
// kIkErrNoSeeds when the grid holds no skin-coloured point.
MRESULT _GenerateSeeds(const InteriorImage* work, const MRECT* rect, SEEDSET* seeds, MInt32 k,
                       IkFlavour flavour = IkFlavour::Skin);
// The same on a full image with the 4 x 4 block mean around each point as its colour; the row
// through the grid's last line is visited too.
MRESULT GenerateSeeds(const InteriorImage* image, const MRECT* rect, SEEDSET* seeds, MInt32 k,
                      IkFlavour flavour = IkFlavour::Skin);

// Mean of the colours whose Y is below 220 (of all when none is); n >= 1.
MUInt32 _MidColor(const MUInt32* colors, MInt32 n);
// Median Y and the most frequent U and V (bins of 4); 0 when the scratch cannot be had.
MUInt32 MidColor(MHandle mem, const MUInt32* colors, MInt32 n);
// Selection sort ascending by dist; points, colours and distances move together.
MVoid _SortSeedsByDist(SEEDSET* seeds, MInt32* dist);
// Sorts by colour distance to `ref` plus squared distance to the packed centre (x low 16 bits,
// y high 16 bits). Returns 0 or kIkErrMemory (set unchanged).
MRESULT _SortSeeds(MHandle mem, SEEDSET* seeds, MUInt32 ref, MInt32 centre);
// Sorts by colour distance to `ref`, drops the farthest tenth, thins by step s (s > 0), and keeps
// of the far tail only bright seeds. Returns 0 or kIkErrMemory (set unchanged).
MRESULT FilterSeeds(MHandle mem, MUInt32 ref, SEEDSET* seeds, MInt32 s);
