#include "detect/base/isqrt.h"

#include "platform/fixed.h"

MUInt32 afSqrt64(MUInt64 v) { return static_cast<MUInt32>(lumelle::isqrt(v)); }

MUInt32 afSqrt32(MUInt32 v) { return lumelle::isqrt(v); }
