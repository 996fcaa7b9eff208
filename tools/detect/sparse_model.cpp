/*
 * Precomputes box-mean planes and integral images for sparse cascades, runs their stages on
 * windows, and writes and reads the cascade blob. make_sparse_planes builds four planes for a
 * whole image. sample_from_planes copies one window out of them into a SparseSample, while
 * run_sparse_cascade_at reads the planes in place. Both paths bin each feature's value with the
 * window's inverse deviation and add up table entries per stage. read_sparse_blob takes back what
 * write_sparse_blob wrote, with features in the writer's point-count order; a mirror blob borrows
 * bin words and tables from a twin with the same counts.
 */
#include "sparse_model.h"

#include "detect/fixed.h"
#include "detect/integral.h"
#include "detect/tables/face_tables.h"

#include <algorithm>

namespace lumelle::tools {
namespace {

// Appends v low byte first, so every word in the blob is little-endian.
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}

// The row and column fit 5 bits each, since both are below 20. For example, s = 2, y = 3, x = 7
// packs to 2048 + 96 + 7 = 2151.
std::uint16_t point_word(const SparsePoint& p) { return std::uint16_t(p.s << 10 | p.y << 5 | p.x); }

std::int32_t window_inverse_deviation(const Integrals& ii, int x, int y) {
    // The deviation uses the 18 × 18 interior starting one pixel in, not the whole window. With
    // 324 = 18², sq × 324 − s² is 324² times the variance.
    const std::int64_t s = ii.rect(ii.sum, x + 1, y + 1, 18, 18), sq = ii.rect(ii.sq, x + 1, y + 1, 18, 18);
    return detect::inverse_deviation(sq * 324 - s * s);
}

}  // namespace

SparsePlanes make_sparse_planes(const GrayImage& img) {
    SparsePlanes p;
    p.width = img.width;
    p.height = img.height;
    p.ii = make_integrals(img);
    for (int s = 0; s < 4; ++s) {
        const int b = 1 << s;
        auto& pl = p.planes[std::size_t(s)];
        // Entries whose block would run past the right or bottom edge stay 0. Each entry is the
        // block sum shifted right by 2s, i.e. divided by its 4^s pixels. For example, an 8 × 8
        // block of 100s sums to 6400, and 6400 >> 6 gives 100.
        pl.assign(std::size_t(img.width) * std::size_t(img.height), 0);
        for (int r = 0; r + b <= img.height; ++r)
            for (int c = 0; c + b <= img.width; ++c)
                pl[std::size_t(r) * std::size_t(img.width) + std::size_t(c)] =
                    std::uint8_t(p.ii.rect(p.ii.sum, c, r, b, b) >> (2 * s));
    }
    return p;
}

SparseSample sample_from_planes(const SparsePlanes& p, int x, int y) {
    SparseSample s;
    // The window must lie inside the planes, since all 20 rows from y are read.
    for (int k = 0; k < 4; ++k)
        for (int r = 0; r < kWindow; ++r)
            std::copy_n(&p.planes[std::size_t(k)][std::size_t(y + r) * std::size_t(p.width) + std::size_t(x)],
                        std::min(kWindow, p.width - x), &s.planes[std::size_t(k * 400 + r * kWindow)]);
    s.inv = window_inverse_deviation(p.ii, x, y);
    return s;
}

SparseSample make_sparse_sample(const GrayImage& img, int x, int y) {
    GrayImage w;
    w.width = w.height = kWindow;
    w.pixels.resize(kWindow * kWindow);
    for (int r = 0; r < kWindow; ++r)
        for (int c = 0; c < kWindow; ++c) w.at(c, r) = img.at(x + c, y + r);
    // Only the window's own pixels build these planes, so blocks crossing its right or bottom edge
    // read 0. Blocks inside it, and the 18 × 18 deviation, match sample_from_planes on the whole
    // image.
    return sample_from_planes(make_sparse_planes(w), 0, 0);
}

namespace {

// A feature's value, the sum of its first half of points less the sum of its second half, with
// read(point) giving a point's box mean.
template <typename Read>
std::int32_t feature_value(const SparseFeature& f, Read read) {
    // With 4 points, points 0 and 1 add and points 2 and 3 subtract.
    const std::size_t half = f.points.size() / 2;
    std::int32_t v = 0;
    for (std::size_t i = 0; i < f.points.size(); ++i) {
        const std::int32_t a = read(f.points[i]);
        v += i < half ? a : -a;
    }
    return v;
}

// The verdict of stages first .. end − 1 on one window (1, or −i for the stage i that rejects it).
template <typename Read>
int run_stages(const SparseCascade& c, std::size_t first, std::size_t end, std::int32_t inv, Read read) {
    // Clamping end lets the SIZE_MAX default run every stage.
    end = std::min(end, c.stages.size());
    for (std::size_t i = first; i < end; ++i) {
        std::int64_t sum = 0;
        for (const SparseFeature& f : c.stages[i].features)
            sum += f.table[std::size_t(sparse_bin(feature_value(f, read), inv, f.w0, f.k))];
        // A stage passes only when its sum exceeds the threshold, so a tie rejects. A rejection at
        // stage 0 returns 0, not a negative number.
        if (sum - c.stages[i].threshold < 1) return -int(i);
    }
    return 1;
}

}  // namespace

std::int32_t sparse_value(const SparseFeature& f, const SparseSample& s) {
    return feature_value(f, [&](const SparsePoint& q) { return std::int32_t(s.at(q)); });
}

int sparse_bin(std::int32_t value, std::int32_t inv, std::int32_t w0, std::int32_t k) {
    return detect::lut_bin(value, inv, w0, k);
}

std::int64_t sparse_stage_sum(const SparseStage& st, const SparseSample& s) {
    std::int64_t sum = 0;
    // This is the same per-stage sum that run_stages forms, so thresholds computed from it match
    // the cascade's verdicts.
    for (const SparseFeature& f : st.features) sum += f.table[std::size_t(sparse_bin(sparse_value(f, s), s.inv, f.w0, f.k))];
    return sum;
}

int run_sparse_cascade(const SparseCascade& c, const SparseSample& s, std::size_t first, std::size_t end) {
    return run_stages(c, first, end, s.inv, [&](const SparsePoint& q) { return std::int32_t(s.at(q)); });
}

int run_sparse_cascade_at(const SparseCascade& c, const SparsePlanes& p, int x, int y) {
    // Points read the planes at the window offset directly. For points whose block lies in the
    // window, this gives the values sample_from_planes would copy.
    return run_stages(c, 0, c.stages.size(), window_inverse_deviation(p.ii, x, y), [&](const SparsePoint& q) {
        return std::int32_t(p.planes[std::size_t(q.s)][std::size_t(y + q.y) * std::size_t(p.width) + std::size_t(x + q.x)]);
    });
}

SparseStage pass_every_window_stage() {
    SparseFeature f;
    f.points = {{0, 0, 0}, {0, 0, 1}};  // table entries all 0, so the points never matter
    SparseStage st;
    // Every table entry is 0, so the sum is 0, and 0 − (−1) = 1 passes.
    st.threshold = -1;
    st.features.push_back(std::move(f));
    return st;
}

bool passes_every_window(const SparseStage& st) {
    std::int64_t worst = 0;
    // The sum of each feature's smallest entry is the lowest stage sum any window can reach. If
    // even that passes, every window passes.
    for (const SparseFeature& f : st.features) worst += *std::min_element(f.table.begin(), f.table.end());
    return worst - st.threshold >= 1;
}

SparseCascade as_searched(SparseCascade c, std::string_view name) {
    const auto unrun = std::size_t(detect::tables::unrun_sparse_stages(name));
    // A cascade with no more stages than the unrun count is returned whole.
    if (c.stages.size() > unrun) c.stages.resize(c.stages.size() - unrun);
    return c;
}

SparseCascade mirror_sparse_cascade(const SparseCascade& c) {
    SparseCascade m = c;
    for (SparseStage& st : m.stages)
        for (SparseFeature& f : st.features)
            for (SparsePoint& p : f.points) p.x = kWindow - p.x - (1 << p.s);
    return m;
}

std::vector<std::uint8_t> write_sparse_blob(const SparseCascade& c, bool mirror, std::uint32_t sizeWord) {
    std::vector<std::uint8_t> b;
    put32(b, sizeWord);
    put32(b, std::uint32_t(c.stages.size()));
    put32(b, kWindow);
    put32(b, kWindow);
    for (const SparseStage& st : c.stages) {
        std::vector<const SparseFeature*> fs;
        for (const SparseFeature& f : st.features) fs.push_back(&f);
        // A stable sort groups the features 2-, 4-, 6-, 8-point in that order while keeping their
        // order within each group. The reader rebuilds them in this order.
        std::stable_sort(fs.begin(), fs.end(), [](auto* a, auto* z) { return a->points.size() < z->points.size(); });
        std::uint32_t counts[4] = {};
        // Point counts must be 2, 4, 6 or 8, mapping to indices 0..3.
        for (auto* f : fs) ++counts[f->points.size() / 2 - 1];
        put32(b, std::uint32_t(fs.size()));
        // A negative threshold wraps here, and the reader's int32 cast restores it.
        put32(b, std::uint32_t(st.threshold));
        for (std::uint32_t n : counts) put32(b, n);
        for (auto* f : fs)
            for (std::size_t i = 0; i < f->points.size(); i += 2)
                put32(b, std::uint32_t(point_word(f->points[i])) | std::uint32_t(point_word(f->points[i + 1])) << 16);
        // A mirror blob stops after the point words; its bin words and tables come from the twin.
        if (mirror) continue;
        for (auto* f : fs) {
            put32(b, std::uint32_t(f->w0));
            put32(b, std::uint32_t(f->k));
        }
        for (auto* f : fs)
            for (std::int16_t v : f->table) {
                // Each table value is stored low byte first as its 16-bit two's-complement
                // pattern.
                b.push_back(std::uint8_t(std::uint16_t(v)));
                b.push_back(std::uint8_t(std::uint16_t(v) >> 8));
            }
    }
    return b;
}

bool read_sparse_blob(const std::uint8_t* data, std::size_t size, const SparseCascade* twin, SparseCascade& out) {
    std::size_t at = 0;
    auto word = [&](std::uint32_t& v) {
        // Since at only advances after a passing check, it never exceeds size, so size − at cannot
        // wrap.
        if (size - at < 4 || at > size) return false;
        v = std::uint32_t(data[at]) | std::uint32_t(data[at + 1]) << 8 | std::uint32_t(data[at + 2]) << 16 |
            std::uint32_t(data[at + 3]) << 24;
        at += 4;
        return true;
    };
    std::uint32_t sizeWord = 0, stages = 0, w = 0, h = 0;
    // The caps on stage and weak counts bound what a corrupt header can make the reader allocate.
    if (!word(sizeWord) || !word(stages) || !word(w) || !word(h) || w != kWindow || h != kWindow || stages > 1000) return false;
    if (twin && twin->stages.size() != stages) return false;
    SparseCascade c;
    for (std::uint32_t si = 0; si < stages; ++si) {
        std::uint32_t weak = 0, thr = 0, counts[4] = {};
        if (!word(weak) || !word(thr)) return false;
        for (auto& n : counts)
            if (!word(n)) return false;
        // Summing in 64 bits keeps four large counts from wrapping to equal weak.
        if (std::uint64_t(counts[0]) + counts[1] + counts[2] + counts[3] != weak || weak > 100000) return false;
        if (twin && twin->stages[si].features.size() != weak) return false;
        SparseStage st;
        st.threshold = std::int32_t(thr);
        for (int g = 0; g < 4; ++g)
            for (std::uint32_t i = 0; i < counts[g]; ++i) {
                SparseFeature f;
                // Group g holds 2(g + 1) points, packed two per word.
                for (int k = 0; k <= g; ++k) {
                    std::uint32_t pw = 0;
                    if (!word(pw)) return false;
                    for (std::uint32_t half : {pw & 0xFFFF, pw >> 16})
                        f.points.push_back({int(half >> 10), int((half >> 5) & 31), int(half & 31)});
                }
                st.features.push_back(std::move(f));
            }
        if (twin) {
            for (std::size_t i = 0; i < weak; ++i) {
                const SparseFeature& tf = twin->stages[si].features[i];
                // The twin's features are matched by position, in this blob's read order.
                st.features[i].w0 = tf.w0, st.features[i].k = tf.k, st.features[i].table = tf.table;
            }
        } else {
            for (auto& f : st.features) {
                std::uint32_t a = 0, b = 0;
                if (!word(a) || !word(b)) return false;
                f.w0 = std::int32_t(a), f.k = std::int32_t(b);
            }
            for (auto& f : st.features)
                for (auto& v : f.table) {
                    if (size - at < 2 || at > size) return false;
                    v = std::int16_t(std::uint16_t(data[at] | data[at + 1] << 8));
                    at += 2;
                }
        }
        c.stages.push_back(std::move(st));
    }
    // out is assigned only on success, so a failed read leaves it untouched.
    out = std::move(c);
    return true;
}

}  // namespace lumelle::tools
