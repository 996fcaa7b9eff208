// The level setter of the engines whose setter answers 0 (not the previous level).
#pragma once

#include "retouch/skin_frame.h"

namespace retouch {

// Stores `level` unchecked in the handle's field. Returns 0, or -2 for a null handle.
template <typename Handle>
MRESULT StoreLevel(MHandle handle, MInt32 Handle::*field, MInt32 level) {
    auto* h = static_cast<Handle*>(handle);
    if (h == nullptr) return AKFW_ERR_ARGUMENT;
    h->*field = level;
    return AKFW_OK;
}

}  // namespace retouch
