// Builders of small cascade blobs for the face detector's tests, in the formats of
// detect/lut_haar.h and detect/sparse.h.
#pragma once

#include "platform/mtypes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace lumelle::detect::test {

using Table = std::array<MInt16, 48>;

// Packs x, y, w and h into one word, one byte each from low to high; a value above 255 spills into
// the next field. For example, (2, 8, 4, 4) gives 0x04040802.
inline MUInt32 rect_word(int x, int y, int w, int h) {
    return static_cast<MUInt32>(x) | static_cast<MUInt32>(y) << 8 | static_cast<MUInt32>(w) << 16 |
           static_cast<MUInt32>(h) << 24;
}

struct LutFeatureSpec {
    int kind = 0;
    MUInt32 rect[3] = {};
    MInt32 x0 = 0;
    MInt32 k = 0;
    Table table{};
};

struct LutStageSpec {
    MInt32 threshold = 0;
    std::vector<LutFeatureSpec> features;
};

// Appends values in host byte order. take() writes the total byte count over the first four bytes,
// so the first thing written must be a placeholder word; both builders write 0.
class BlobWriter {
public:
    void word(MInt32 v) { bytes_.insert(bytes_.end(), reinterpret_cast<MUInt8*>(&v), reinterpret_cast<MUInt8*>(&v) + 4); }
    void half(MInt16 v) { bytes_.insert(bytes_.end(), reinterpret_cast<MUInt8*>(&v), reinterpret_cast<MUInt8*>(&v) + 2); }
    void table(const Table& t) {
        for (MInt16 v : t) half(v);
    }
    std::vector<MUInt8> take() {
        MInt32 size = static_cast<MInt32>(bytes_.size());
        std::memcpy(bytes_.data(), &size, 4);
        return std::move(bytes_);
    }

private:
    std::vector<MUInt8> bytes_;
};

// Features are written in kind order (stable within a kind); a mirror blob keeps only the tables
// of kinds 0 and 4.
inline std::vector<MUInt8> build_lut_blob(std::vector<LutStageSpec> stages, bool mirror, int w = 20, int h = 20) {
    BlobWriter out;
    // Header: the size placeholder, the stage count, then the window width and height.
    out.word(0);
    out.word(static_cast<MInt32>(stages.size()));
    out.word(w);
    out.word(h);
    for (auto& st : stages) {
        // Sorting groups the features by kind, so the per-kind counts written next describe
        // consecutive runs. The stages are taken by value, so the caller's order is untouched.
        std::stable_sort(st.features.begin(), st.features.end(),
                         [](const LutFeatureSpec& a, const LutFeatureSpec& b) { return a.kind < b.kind; });
        out.word(static_cast<MInt32>(st.features.size()));
        // Eleven counts for kinds 0 to 10. A feature of any other kind is in the total but in no
        // count.
        for (int k = 0; k < 11; ++k) {
            out.word(static_cast<MInt32>(std::count_if(st.features.begin(), st.features.end(),
                                                       [k](const LutFeatureSpec& f) { return f.kind == k; })));
        }
        out.word(st.threshold);
        for (const auto& f : st.features) {
            // Kind 4 carries three rectangle words and every other kind carries two, each followed
            // by x0 and k.
            const int n = f.kind == 4 ? 3 : 2;
            for (int r = 0; r < n; ++r) out.word(static_cast<MInt32>(f.rect[r]));
            out.word(f.x0);
            out.word(f.k);
        }
        // Tables of kinds 0 and 4 come first, then the others, and only a non-mirror blob has
        // those others.
        for (const auto& f : st.features) {
            if (f.kind == 0 || f.kind == 4) out.table(f.table);
        }
        if (!mirror) {
            for (const auto& f : st.features) {
                if (f.kind != 0 && f.kind != 4) out.table(f.table);
            }
        }
    }
    return out.take();
}

struct SparsePoint {
    int shift, x, y;
};

struct SparseFeatureSpec {
    std::vector<SparsePoint> points;  // 2, 4, 6 or 8: first half plus, second half minus
    MInt32 w0 = 0;
    MInt32 k = 0;
    Table table{};
};

struct SparseStageSpec {
    MInt32 threshold = 0;
    std::vector<SparseFeatureSpec> features;
};

// x takes bits 0–4, y bits 5–9 and shift the bits from 10 up, so x and y must stay below 32. For
// example, {2, 8, 8} gives 2048 + 256 + 8 = 2312.
inline MUInt16 point_word(const SparsePoint& p) {
    return static_cast<MUInt16>(p.shift << 10 | p.y << 5 | p.x);
}

inline std::vector<MUInt8> build_sparse_blob(std::vector<SparseStageSpec> stages, bool mirror, int w = 20, int h = 20) {
    BlobWriter out;
    out.word(0);
    out.word(static_cast<MInt32>(stages.size()));
    out.word(w);
    out.word(h);
    for (auto& st : stages) {
        // Ordering by point count groups the features as 2, 4, 6 and 8 points, in step with the
        // four counts below.
        std::stable_sort(st.features.begin(), st.features.end(), [](const auto& a, const auto& b) {
            return a.points.size() < b.points.size();
        });
        out.word(static_cast<MInt32>(st.features.size()));
        out.word(st.threshold);
        // Only sizes 2, 4, 6 and 8 are counted; a feature of another size is in the total alone.
        for (std::size_t n = 2; n <= 8; n += 2) {
            out.word(static_cast<MInt32>(std::count_if(st.features.begin(), st.features.end(),
                                                       [n](const auto& f) { return f.points.size() == n; })));
        }
        for (const auto& f : st.features) {
            for (const auto& p : f.points) out.half(static_cast<MInt16>(point_word(p)));
        }
        // A mirror blob ends after the points: w0, k and the tables appear only in a non-mirror
        // blob.
        if (!mirror) {
            for (const auto& f : st.features) {
                out.word(f.w0);
                out.word(f.k);
            }
            for (const auto& f : st.features) out.table(f.table);
        }
    }
    return out.take();
}

// The mirror of a sparse stage list: every point at column 20 - x - 2^s.
inline std::vector<SparseStageSpec> mirror_sparse(std::vector<SparseStageSpec> stages, int w = 20) {
    for (auto& st : stages) {
        for (auto& f : st.features) {
            // Reflects a box of width 2^shift about the window's centre line. For example, with w
            // 20, shift 2 and x 8, the new x is 20 − 8 − 4 = 8, so the box maps onto itself.
            for (auto& p : f.points) p.x = w - p.x - (1 << p.shift);
        }
    }
    return stages;
}

}  // namespace lumelle::detect::test
