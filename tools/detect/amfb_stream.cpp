/*
 * Serialises a Haar cascade, first cut by first_stages, into a little-endian byte stream. The
 * stream opens with a 4-byte total size from amfb_cascade_bytes and one byte each for stage count,
 * window width and height. Each stage then gives its stump count and Q40 threshold, and each stump
 * gives two Q40 leaves, two node bytes, a Q31 threshold, and its feature's upright flag, rectangle
 * count and rectangles. A refused threshold, rectangle or weight stops the write with a message,
 * leaving `out` partly filled.
 */
#include "amfb_stream.h"

#include "shape/amfb_haar.h"

#include <cmath>

namespace lumelle::tools {

namespace {

// Appends the low `bytes` bytes of v, least significant first: put(out, 0x1234, 2) appends 0x34,
// then 0x12. Negative values cast to uint64 keep their two's-complement low bytes.
void put(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

// A negative count or one at or above the stage count keeps every stage; features are copied
// whole, so the stumps' feature indices stay valid.
HaarCascade first_stages(const HaarCascade& src, int stages) {
    HaarCascade c = src;
    if (stages >= 0 && static_cast<std::size_t>(stages) < c.stages.size()) c.stages.resize(static_cast<std::size_t>(stages));
    return c;
}

bool write_amfb_stream(const HaarCascade& src, int stages, std::vector<std::uint8_t>& out,
                       std::string& error) {
    const HaarCascade c = first_stages(src, stages);
    // Stage count, width and height each go out as a single byte.
    if (c.stages.empty() || c.stages.size() > 255 || c.width > 255 || c.height > 255) {
        error = "stage count or window size does not fit a byte";
        return false;
    }
    std::size_t weak = 0;
    for (const auto& s : c.stages) weak += s.stumps.size();
    out.clear();
    put(out, lumelle::amfb::amfb_cascade_bytes(c.stages.size(), weak), 4);
    put(out, c.stages.size(), 1);
    put(out, static_cast<std::uint64_t>(c.width), 1);
    put(out, static_cast<std::uint64_t>(c.height), 1);
    // Q40 stores value × 2^40 rounded, so leaf 0.5 becomes 2^39; node thresholds use Q31 in a
    // signed 32-bit field.
    const double q40 = std::ldexp(1.0, 40), q31 = std::ldexp(1.0, 31);
    for (const auto& s : c.stages) {
        put(out, s.stumps.size(), 4);
        // The detector fails a stage whose sum lies below the stored threshold + 0.0001, while
        // the source's thresholds are sums of leaf values meant to pass on a tie: store the
        // source's threshold less 0.0002, so ties pass with the same margin on either side.
        put(out, static_cast<std::uint64_t>(std::llround((s.threshold - 2e-4) * q40)), 8);
        for (const auto& st : s.stumps) {
            put(out, static_cast<std::uint64_t>(std::llround(st.left * q40)), 8);
            put(out, static_cast<std::uint64_t>(std::llround(st.right * q40)), 8);
            put(out, 0, 1);
            put(out, 0xFF, 1);  // −1: both branches are leaves
            const long long t = std::llround(st.threshold * q31);
            // Both ends of the int32 range are refused, so the threshold must lie strictly inside
            // ±1.
            if (t <= INT32_MIN || t >= INT32_MAX) {
                error = "node threshold outside ±1";
                return false;
            }
            put(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(t)), 4);
            // at() throws on an index outside the features rather than reading past them.
            const HaarFeature& f = c.features.at(static_cast<std::size_t>(st.feature));
            put(out, 0, 1);  // upright
            put(out, f.rects.size(), 1);
            for (std::size_t k = 0; k < f.rects.size(); ++k) {
                const HaarRect& r = f.rects[k];
                const long w = std::lround(r.weight);
                // Weights must be whole numbers; after the first rectangle only 2 or 3 are taken,
                // and every rectangle must have positive size and lie inside the window.
                if (std::abs(r.weight - static_cast<double>(w)) > 1e-9 || (k > 0 && w != 2 && w != 3) ||
                    r.x < 0 || r.y < 0 || r.w < 1 || r.h < 1 || r.x + r.w > c.width || r.y + r.h > c.height) {
                    error = "a rectangle or weight does not fit the stream";
                    return false;
                }
                // The weight goes out as a signed byte, so −1 is written as 0xFF.
                put(out, static_cast<std::uint8_t>(static_cast<std::int8_t>(w)), 1);
                put(out, static_cast<std::uint64_t>(r.x), 1);
                put(out, static_cast<std::uint64_t>(r.y), 1);
                put(out, static_cast<std::uint64_t>(r.w), 1);
                put(out, static_cast<std::uint64_t>(r.h), 1);
            }
        }
    }
    return true;
}

}  // namespace lumelle::tools
