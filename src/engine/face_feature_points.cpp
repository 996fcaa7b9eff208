/*
 * Keeps the 95 layout points and the 24 shown points consistent through the index table kShowToAll
 * and the two eyebrow pairs. Each setter copies one array in and calls the matching update to
 * rewrite the other. The offset and change methods edit a single shown point and then write all
 * shown points back into the 95.
 */
#include "engine/face_feature_points.h"

#include <algorithm>

namespace {

// The point of the 95 each shown point stands for; -1 marks the two eyebrow midpoints.
constexpr int kShowToAll[faceFeaturePoints::kShowCount] = {
    3, 15, 39, 42, 45, 48, 51, 54, 57, 60, 67, 70, 75, 78, 81, 84, 89, 93, 19, -1, 24, 29, -1, 34,
};
struct Pair {
    int show, a, b;
};
// Shown point 19 is the midpoint of 21 and 26, and shown point 22 is the midpoint of 32 and 37;
// these are the two -1 entries of kShowToAll.
constexpr Pair kEyebrowPairs[] = {{19, 21, 26}, {22, 32, 37}};

// (a + b) / 2 with the sum wrapped to 32 bits, as the point arithmetic has always done.
MInt32 midpoint(MInt32 a, MInt32 b) {
    // Adding as unsigned wraps instead of overflowing. For example, a = 10 and b = 15 give 25 / 2
    // = 12, and a sum of -25 gives -12, because the division truncates toward zero.
    const auto sum = static_cast<MInt32>(static_cast<MUInt32>(a) + static_cast<MUInt32>(b));
    return sum / 2;
}

}  // namespace

void faceFeaturePoints::setAllPoint(std::span<const MPOINT, kAllCount> points) {
    std::copy(points.begin(), points.end(), all_.begin());
    updatePointFromAllToShow();
}

void faceFeaturePoints::getAllPoint(std::span<MPOINT, kAllCount> points) const {
    std::copy(all_.begin(), all_.end(), points.begin());
}

void faceFeaturePoints::setShowPoint(std::span<const MPOINT, kShowCount> points) {
    std::copy(points.begin(), points.end(), show_.begin());
    updatePointFromShowToAll();
}

void faceFeaturePoints::getShowPoint(std::span<MPOINT, kShowCount> points) const {
    std::copy(show_.begin(), show_.end(), points.begin());
}

void faceFeaturePoints::offsetShowPoint(MPOINT offset, MUInt32 keyIndex) {
    if (keyIndex < kShowCount) {
        MPOINT& p = show_[keyIndex];
        // Unsigned addition lets a large offset wrap around rather than overflow a signed value.
        p.x = static_cast<MInt32>(static_cast<MUInt32>(p.x) + static_cast<MUInt32>(offset.x));
        p.y = static_cast<MInt32>(static_cast<MUInt32>(p.y) + static_cast<MUInt32>(offset.y));
    }
    // The write-back also runs for an index of 24 or more, which then only rewrites the 95 from
    // the unchanged shown points.
    updatePointFromShowToAll();
}

void faceFeaturePoints::changeShowPoint(MPOINT point, MUInt32 keyIndex) {
    if (keyIndex < kShowCount) show_[keyIndex] = point;
    updatePointFromShowToAll();
}

void faceFeaturePoints::updatePointFromAllToShow() {
    for (std::size_t k = 0; k < kShowCount; ++k)
        if (kShowToAll[k] >= 0) show_[k] = all_[kShowToAll[k]];
    // The midpoints are filled after the mapped copy; the copy skips the -1 slots, so they hold
    // only these values.
    for (const Pair& p : kEyebrowPairs)
        show_[p.show] = {midpoint(all_[p.a].x, all_[p.b].x), midpoint(all_[p.a].y, all_[p.b].y)};
}

void faceFeaturePoints::updatePointFromShowToAll() {
    for (std::size_t k = 0; k < kShowCount; ++k)
        if (kShowToAll[k] >= 0) all_[kShowToAll[k]] = show_[k];
    // Both ends of a pair are set to the shown point, so a later derive gives back that same point
    // as the midpoint; any spread the pair had is lost.
    for (const Pair& p : kEyebrowPairs) all_[p.a] = all_[p.b] = show_[p.show];
}
