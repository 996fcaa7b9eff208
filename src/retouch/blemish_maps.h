// Deblemish's map passes over 8-bit working maps: the structure filter of the edge map, the soft
// threshold of the mole-likelihood map and the candidate filter that keeps small round blobs.
#pragma once

#include "imagekit/types.h"

#include <array>
#include <span>

namespace retouch {

// 65536 times a blob's "roundness" by r = 20 x short side / long side of its box, r = 0..20.
inline constexpr std::array<MInt32, 21> kBlobAtan = {0,     4171,  8321,  12430, 16480, 20452, 24332,
                                                     28107, 31767, 35302, 38708, 41980, 45117, 48119,
                                                     50987, 53723, 56331, 58815, 61179, 63429, 65503};

// The inner region of a w x h face map by orientation code (the middle of the face's lower half
// for upright faces); "strictly inside" excludes its edges.
MRECT InnerRegion(MInt32 w, MInt32 h, MInt32 orient);

struct MapView {
    MUInt8* data;
    MInt32 pitch, width, height;
    MUInt8& at(MInt32 x, MInt32 y) const { return data[std::size_t(y) * std::size_t(pitch) + std::size_t(x)]; }
};

// Relabels every pixel of `from` inside `box` (inclusive) to `to`.
void RelabelBox(const MapView& m, const MRECT& box, MUInt8 from, MUInt8 to);

// Breadth-first 4-connected walk from (x, y) over samples equal to `from`, relabelling them `to`
// (queued pixels are marked 254 on the way; the queue holds `queue.size()` entries and expansion
// stops when queued plus done plus 4 reaches it). Returns the pixel count; the box (inclusive)
// goes to *box when given.
MInt32 ExtractBlob4(const MapView& map, MInt32 x, MInt32 y, MUInt8 from, MUInt8 to, std::span<MUInt32> queue, MRECT* box);

// Structure filter: every blob of 2s becomes 1; small ones and compact ones (by size, box and
// roundness, stricter in the inner region) are erased to 255. An edge network larger than the
// walk's queue is kept whole. The map holds 2 on edges and 255 elsewhere (the dilated edge map);
// a 1 on entry would be taken for a kept structure. Returns 0 or -201.
MRESULT StructureFilter(MHandle mem, const MapView& edges, MInt32 orient);

// Soft threshold of the candidate map: peaks above 148 grow regions of samples above a
// peak-dependent level, set to 0; the border and samples below 133 become 128. Returns 0 or -201.
MRESULT SoftThreshold(MHandle mem, const MapView& cand);

// Candidate filter: blobs of 0s are recorded (first pixel, at most seeds.size()) and kept as 90
// when 3 <= size <= the limit ((w h) / 1024, half of it in the inner region with points, a
// quarter without), their box is at most 9 x 9 and they are round enough; others become 255.
// Returns the number of seeds recorded, or -201.
MInt32 CandidateFilter(MHandle mem, const MapView& cand, bool withPoints, MInt32 orient, std::span<MPOINT> seeds);

}  // namespace retouch
