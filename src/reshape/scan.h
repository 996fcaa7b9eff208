// Scan conversion of a turned box (four corners in image pixels) for the rolled-face loops.
#pragma once

#include "reshape/maths.h"

#include "platform/pool_ptr.h"

#include <algorithm>

namespace lumelle::reshape {

class QuadScan {
public:
    // The corners' bounding box clipped to 0..width - 1 and 0..height - 1; the crossings of a row
    // are kept in a block from `hMem` (false when it cannot be had).
    QuadScan(MHandle hMem, const MPOINT q[4], MInt32 width, MInt32 height) : crossings_(hMem, 4) {
        std::copy_n(q, 4, q_);
        MRECT b;
        asfPolyBBox(q, 4, &b);
        xmin_ = std::clamp(b.left, 0, width - 1);
        xmax_ = std::clamp(b.right, 0, width - 1);
        ymin_ = std::clamp(b.top, 0, height - 1);
        ymax_ = std::clamp(b.bottom, 0, height - 1);
    }
    explicit operator bool() const { return static_cast<bool>(crossings_); }
    MRECT bounds() const { return {xmin_, ymin_, xmax_, ymax_}; }

    // Calls fn(x, y) for every pixel of each row from the top while below the bottom, between
    // pairs of edge crossings (an edge counts on a row y when one end lies above y and the other
    // on or below it), from the left crossing up to one before the right.
    template <typename Fn>
    void forEach(Fn&& fn) const {
        MInt32* xs = crossings_.get();
        for (MInt32 y = ymin_; y < ymax_; ++y) {
            MInt32 n = 0;
            for (int i = 0; i < 4; ++i) {
                const MPOINT& a = q_[i];
                const MPOINT& b = q_[(i + 1) & 3];
                if ((a.y < y && y <= b.y) || (b.y < y && y <= a.y))
                    xs[n++] = a.x + mul_div(static_cast<MInt64>(b.x) - a.x, static_cast<MInt64>(y) - a.y,
                                            static_cast<MInt64>(b.y) - a.y);
            }
            std::sort(xs, xs + n);
            for (MInt32 i = 0; i + 1 < n; i += 2) {
                if (xs[i] >= xmax_ || xs[i + 1] <= xmin_) continue;
                const MInt32 l = std::max(xs[i], xmin_), r = std::min(xs[i + 1], xmax_);
                for (MInt32 x = l; x < r; ++x) fn(x, y);
            }
        }
    }

private:
    PoolPtr<MInt32> crossings_;
    MPOINT q_[4];
    MInt32 xmin_ = 0, xmax_ = 0, ymin_ = 0, ymax_ = 0;
};

}  // namespace lumelle::reshape
