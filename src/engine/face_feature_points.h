// The feature points of one face: all 95 points of the face layout (contour 0-18, eyebrows
// 19-28 and 29-38, eyes 39-50 and 51-62, nose 63-74, outer lip 75-86, inner lip 87-94) and the
// 24 of them the user sees and drags. Setting the 95 derives the 24; every change of the 24 is
// written back into the 95. Shown points 19 and 22 stand for the eyebrow pairs 21/26 and 32/37:
// they show the pair's midpoint, and a write-back puts both ends of the pair on it.
#pragma once

#include "platform/mtypes.h"

#include <array>
#include <span>

class faceFeaturePoints {
public:
    static constexpr std::size_t kAllCount = 95;
    static constexpr std::size_t kShowCount = 24;

    // Every point (0, 0), the flag false, smile 0.
    faceFeaturePoints() = default;

    // Copies the 95 points in and derives the 24 shown points from them.
    void setAllPoint(std::span<const MPOINT, kAllCount> points);
    void getAllPoint(std::span<MPOINT, kAllCount> points) const;
    // Copies the 24 shown points in and writes them into the 95.
    void setShowPoint(std::span<const MPOINT, kShowCount> points);
    void getShowPoint(std::span<MPOINT, kShowCount> points) const;
    // Moves shown point `keyIndex` by `offset` when keyIndex < 24; writes the shown points into
    // the 95 in every case.
    void offsetShowPoint(MPOINT offset, MUInt32 keyIndex);
    // Replaces shown point `keyIndex` when keyIndex < 24; writes the shown points into the 95 in
    // every case.
    void changeShowPoint(MPOINT point, MUInt32 keyIndex);

    // The 24 from the 95: each mapped point's value; 19 and 22 the pair midpoints, each
    // coordinate (a + b) / 2 in 32-bit arithmetic truncated toward zero.
    void updatePointFromAllToShow();
    // The 24 into the 95: only the 22 mapped points and the two eyebrow pairs change.
    void updatePointFromShowToAll();

    // Set by the facade while the face's points could not be placed, cleared when it stores
    // points.
    bool bNeedUpdate() const { return needUpdate_; }
    void setBNeedUpdate(bool value) { needUpdate_ = value; }
    // The face's smile value from the smile detector.
    MInt32 nSmile() const { return smile_; }
    void setNSmile(MInt32 value) { smile_ = value; }

    const std::array<MPOINT, kAllCount>& allPoints() const { return all_; }
    const std::array<MPOINT, kShowCount>& showPoints() const { return show_; }

private:
    std::array<MPOINT, kShowCount> show_{};
    std::array<MPOINT, kAllCount> all_{};
    bool needUpdate_ = false;
    MInt32 smile_ = 0;
};
