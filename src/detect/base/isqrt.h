// Detection base: exact integer square roots, shared by every detector's window normalisation.
#pragma once

#include "platform/mtypes.h"

// floor(sqrt(v)), digit by digit: two bits of v per round, 32 rounds for 64 bits.
MUInt32 afSqrt64(MUInt64 v);
// floor(sqrt(v)) of a 32-bit value, 16 rounds.
MUInt32 afSqrt32(MUInt32 v);
