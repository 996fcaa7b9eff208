// Inside the older eye-centre variant: the dark-bar fallback that estimates a missed eye from the
// face's eye band, step by step (exposed for tests).
#pragma once

#include "platform/mtypes.h"

namespace lumelle::eyes {

inline constexpr MInt32 kBandWidth = 100;  // the eye band is stretched to 100 × 45
inline constexpr MInt32 kBandHeight = 45;

// Dark horizontal bars of the band: for rows 3..41 and columns 2..97, over the four columns
// x − 2 .. x + 1, the sums T of rows y − 3, y − 2, C of rows y − 1, y and B of rows y + 1, y + 2
// give T + B − 2C; positive values are kept, every other cell of `response` (kBandWidth ×
// kBandHeight) is 0. `sum` is the band's 32-bit integral image, `sumStep` entries per row.
void dark_bar_response(const MInt32* sum, MInt32 sumStep, MInt32* response);

// Scales the responses to 0..255 by the largest one: response × 255 / (max + 1).
void response_to_weights(const MInt32* response, MUInt8* weights, MInt32 pitch);

// Two-centre clustering of the weights with city-block distance, from (25, 22) and (75, 22), until
// no centre moves; a centre that gathers no weight keeps its place.
void cluster_two_centres(const MUInt8* weights, MInt32 pitch, MPOINT centres[2]);

// When the two detected boxes of an upright face (record boxes 0 and 1, first search first) are
// one eye found twice (centres within a sixth of the face box's smaller side on both axes): which
// search strayed onto the other eye, 0 or 1 (both boxes left of the box's middle: the second).
// −1 when the boxes are two eyes.
MInt32 search_on_the_other_eye(const MInt32* record, const MRECT& face);

}  // namespace lumelle::eyes
