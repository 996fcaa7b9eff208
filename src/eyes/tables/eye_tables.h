// Constant cascade tables of the eye-centre locators (generated; each .cpp names the tool and the
// command that made it).
#pragma once

#include "platform/mtypes.h"

#include <cstddef>

namespace lumelle::eyes::tables {

// The open-eye cascade in the stored layout of eyes/cascade.h, as little-endian 32-bit words.
extern const MUInt32 cascade_open_eye[];
extern const std::size_t cascade_open_eye_words;

struct StoredCascade {
    const MUInt8* data;
    std::size_t bytes;
};

// The locator's cascade.
inline StoredCascade open_eye_cascade() {
    return {reinterpret_cast<const MUInt8*>(cascade_open_eye), cascade_open_eye_words * 4};
}

// The older variant's cascade. Its bytes equal the locator's, so it is the same table rather
// than a second copy of it.
inline StoredCascade open_eye_cascade_dudiveriz() { return open_eye_cascade(); }

}  // namespace lumelle::eyes::tables
