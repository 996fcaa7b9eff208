/*
 * Builds the trainer's feature pools and the bin matrix the booster reads. prepare_window turns a
 * 20 × 14 sample into a 16-bit integral image plus two inverse deviations. random_haar_features
 * and random_mix_features draw candidate features, either retrying rejected draws or keeping every
 * draw inside the window. haar_bins and mix_bins then fit each feature's offset and scale on a
 * subsample of windows and bin every window. The fitting writes into the feature objects passed
 * in, so those fields are set only after a bin function has run over them. Each feature is handled
 * by exactly one thread.
 */
#include "feature_pool.h"

#include <algorithm>
#include <thread>

namespace smiletools {

using namespace lumelle::smile;

PreparedWindow prepare_window(const Window& w) {
    PreparedWindow p;
    // Low 16 bits of the integral, as the detector's 16-bit integral image holds it.
    std::array<std::uint32_t, 21 * 15> full{};
    // full[y * 21 + x] holds the sum of the pixels in rows below y and columns below x. Row 0 and
    // column 0 stay zero, so rectangle sums need no edge checks. For example, full[22] = px[0].
    for (int y = 1; y <= 14; ++y) {
        std::uint32_t row = 0;
        for (int x = 1; x <= 20; ++x) {
            row += w.px[(y - 1) * 20 + (x - 1)];
            full[y * 21 + x] = full[(y - 1) * 21 + x] + row;
        }
    }
    // The whole-window sum can reach 280 × 255 = 71400, so the larger entries wrap when cut to 16
    // bits.
    for (std::size_t i = 0; i < full.size(); ++i) p.integral[i] = static_cast<std::uint16_t>(full[i]);
    std::uint32_t sum = 0, sq = 0;
    // Statistics cover the inner 18 × 12 = 216 pixels, skipping a one-pixel border; 216 is the
    // count passed below. sum peaks at 55080, so the mask never changes it, and sq peaks at
    // 14045400, inside 32 bits.
    for (int y = 1; y < 13; ++y)
        for (int x = 1; x < 19; ++x) {
            const std::uint32_t v = w.px[y * 20 + x];
            sum += v;
            sq += v * v;
        }
    p.invHaar = haar_inverse_deviation(216, sum & 0xFFFF, sq);
    p.invMix = mix_inverse_deviation(216, sum & 0xFFFF, sq);
    return p;
}

std::vector<HaarFeature> random_haar_features(int count, Rng& rng, const std::vector<int>& allowedTypes) {
    std::vector<HaarFeature> out;
    // Draws until count features pass haar_geometry_fits. A rejected draw simply retries.
    while (static_cast<int>(out.size()) < count) {
        HaarFeature f;
        f.type = allowedTypes[rng.below(static_cast<int>(allowedTypes.size()))];
        std::array<std::uint8_t, 8>& b = f.geometry;
        b.fill(0);
        // Width is 1..10 and height 1..7. The first position has x in 0..19 and y in 0..13.
        const int w = 1 + rng.below(10), h = 1 + rng.below(7);
        b[0] = static_cast<std::uint8_t>(rng.below(20));
        b[1] = static_cast<std::uint8_t>(rng.below(14));
        b[6] = static_cast<std::uint8_t>(w);
        b[7] = static_cast<std::uint8_t>(h);
        switch (f.type) {
            // Type 2 sets the second position one width to the right of the first and type 3 one
            // height below it. Types 5 and 6 copy the size into bytes 2 and 3 and draw a second
            // position. The remaining listed types draw only a second x or a second y.
            case 2: b[4] = static_cast<std::uint8_t>(b[0] + w); b[5] = b[1]; break;
            case 3: b[4] = b[0]; b[5] = static_cast<std::uint8_t>(b[1] + h); break;
            case 5: case 6:
                b[2] = static_cast<std::uint8_t>(w);
                b[3] = static_cast<std::uint8_t>(h);
                b[4] = static_cast<std::uint8_t>(rng.below(20));
                b[5] = static_cast<std::uint8_t>(rng.below(14));
                break;
            case 7: case 9: case 11: b[4] = static_cast<std::uint8_t>(rng.below(20)); break;
            case 8: case 10: case 12: b[5] = static_cast<std::uint8_t>(rng.below(14)); break;
            default: break;
        }
        // The fit is checked against the 20 × 14 window, and the geometry is packed only after it
        // passes.
        if (!haar_geometry_fits(f.type, b.data(), 20, 14)) continue;
        f.packed = haar_pack_geometry(f.type, b.data());
        out.push_back(f);
    }
    return out;
}

namespace {

// The record the window test builds from a table entry (as the loader does), for stride 21.
MixRecord record_of(const MixWeak& d) {
    MixRecord r;
    r.kind = d.kind;
    // A pattern keeps its 16 grid points, each with its offset in the stride-21 integral image.
    if (d.kind == 2) {
        r.count = 16;
        for (int i = 0; i < 16; ++i) {
            r.x[i] = d.points[i][0];
            r.y[i] = d.points[i][1];
            r.offsets[i] = r.y[i] * kLocalStride + r.x[i];
        }
        return r;
    }
    r.count = static_cast<MInt32>(d.rects.size());
    for (int i = 0; i < r.count; ++i) {
        const MixWeak::Rect& e = d.rects[i];
        r.x[i] = e.x;
        r.y[i] = e.y;
        r.weight[i] = e.weight;
        // For kind 3 the Rect's w byte holds a size exponent: exponent 2 gives a 4 × 4 block, and
        // k keeps the exponent.
        if (d.kind == 3) {
            r.k[i] = e.w;
            r.w[i] = r.h[i] = static_cast<MUInt8>(1 << e.w);
        } else {
            r.w[i] = e.w;
            r.h[i] = e.h;
        }
        r.offsets[i] = r.y[i] * kLocalStride + r.x[i];
    }
    return r;
}

}  // namespace

std::vector<MixFeature> random_mix_features(int count, Rng& rng) {
    std::vector<MixFeature> out;
    while (static_cast<int>(out.size()) < count) {
        MixWeak d;
        // Values 0–2 give a pattern (3 in 10), 3–7 rectangles (5 in 10) and 8–9 blocks (2 in 10).
        const int pick = rng.below(10);
        if (pick < 3) {  // pattern: a 3 x 3 grid of equal blocks
            d.kind = 2;
            const int bw = 1 + rng.below(6), bh = 1 + rng.below(4);
            if (3 * bw > 20 || 3 * bh > 14) continue;
            const int x0 = rng.below(20 - 3 * bw + 1), y0 = rng.below(14 - 3 * bh + 1);
            // The 4 × 4 corners x0 + i·bw, y0 + j·bh bound a 3 × 3 grid of blocks. The x0 range
            // keeps the last corner at most 20, the integral's last column. For example, bw = 6
            // allows x0 in 0..2 and a last corner of x0 + 18.
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i)
                    d.points[j * 4 + i] = {static_cast<std::uint8_t>(x0 + i * bw), static_cast<std::uint8_t>(y0 + j * bh)};
        } else if (pick < 8) {  // rectangles: two to four with small integer weights
            d.kind = 1;
            const int n = 2 + rng.below(3);
            bool ok = true;
            for (int i = 0; i < n; ++i) {
                MixWeak::Rect r;
                r.w = static_cast<std::uint8_t>(1 + rng.below(10));
                r.h = static_cast<std::uint8_t>(1 + rng.below(7));
                if (r.w > 20 || r.h > 14) ok = false;
                // Drawing x in 0..20-w keeps the rectangle inside the window. The first
                // rectangle's weight is always 1.
                r.x = static_cast<std::uint8_t>(rng.below(20 - r.w + 1));
                r.y = static_cast<std::uint8_t>(rng.below(14 - r.h + 1));
                static const int kWeights[] = {-2, -1, 1, 2};
                r.weight = i == 0 ? 1 : kWeights[rng.below(4)];
                d.rects.push_back(r);
            }
            if (!ok) continue;
        } else {  // blocks: two to six block means
            d.kind = 3;
            const int n = 2 + rng.below(5);
            for (int i = 0; i < n; ++i) {
                MixWeak::Rect r;
                r.w = static_cast<std::uint8_t>(1 + rng.below(3));  // size exponent
                // Sides are 2, 4 or 8. The position ranges keep the block inside the window, so a
                // side of 8 allows y in 0..6 only.
                const int side = 1 << r.w;
                r.x = static_cast<std::uint8_t>(rng.below(20 - side + 1));
                r.y = static_cast<std::uint8_t>(rng.below(14 - side + 1));
                // Signs alternate starting with positive, and magnitudes are 1 or 2.
                r.weight = (i % 2 == 0 ? 1 : -1) * (1 + rng.below(2));
                d.rects.push_back(r);
            }
        }
        MixFeature f;
        f.desc = d;
        f.record = record_of(d);
        out.push_back(f);
    }
    return out;
}

namespace {

// Offset and scale that spread the central values [lo, hi] of t (the Q14 value before the
// offset) over the 48 bins; `haarScale` tells whether the stored scale is multiplied by 48/47.
void fit_mapping(std::vector<std::int32_t>& t, bool haarScale, std::int32_t& offset, std::int32_t& scale) {
    // Sorts t in place. t must not be empty; both callers push a 0 when no window was sampled.
    std::sort(t.begin(), t.end());
    // Trims 1% at each end: 4000 values give lo = t[40] and hi = t[3959].
    const std::int64_t lo = t[t.size() / 100], hi = t[t.size() - 1 - t.size() / 100];
    const std::int64_t span = std::max<std::int64_t>(hi - lo, 1);
    // Clamping -lo to ±65536 before the Q14 shift keeps the product within 2^30, inside int32.
    offset = static_cast<std::int32_t>(std::clamp<std::int64_t>(-lo, -(1 << 16), 1 << 16) * 16384);
    // Example: a span of 2047 gives k = 48·2^20 / 2048 = 24576. The Haar scale stored is
    // 24576·47/48 = 24064.
    std::int64_t k = (48LL << 20) / (span + 1);
    k = std::clamp<std::int64_t>(k, 1, 1 << 24);
    scale = static_cast<std::int32_t>(haarScale ? (k * 47) / 48 : k);
}

template <typename F>
void parallel_for(int n, int threads, F&& body) {
    std::vector<std::thread> pool;
    // Item i runs on thread i mod threads, exactly once, so a body that writes only item i's data
    // does not race.
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int i = t; i < n; i += threads) body(i);
        });
    for (auto& th : pool) th.join();
}

}  // namespace

BinMatrix haar_bins(std::vector<HaarFeature>& features, const std::vector<PreparedWindow>& windows, int threads) {
    BinMatrix m;
    m.features = static_cast<int>(features.size());
    m.windows = static_cast<int>(windows.size());
    m.bins.resize(static_cast<std::size_t>(m.features) * m.windows);
    parallel_for(m.features, threads, [&](int f) {
        HaarFeature& h = features[f];
        std::vector<std::int32_t> t;
        // Subsamples roughly 4000 to 8000 windows once there are at least 4000. For example, 10000
        // windows give step 2 and 5000 samples.
        const int step = std::max(1, m.windows / 4000);
        for (int i = 0; i < m.windows; i += step) {
            const PreparedWindow& w = windows[i];
            // Flat windows (invHaar 0) are left out of the fit but are still binned below.
            if (w.invHaar == 0) continue;
            // The normalised value is shifted down 14 bits, the scale fit_mapping works in before
            // adding its Q14 offset.
            t.push_back(mul32(haar_feature_value(h.type, h.packed, w.integral.data(), kLocalStride), w.invHaar) >> 14);
        }
        if (t.empty()) t.push_back(0);
        fit_mapping(t, true, h.offset, h.scale);
        for (int i = 0; i < m.windows; ++i) {
            const PreparedWindow& w = windows[i];
            const MInt32 v = haar_feature_value(h.type, h.packed, w.integral.data(), kLocalStride);
            m.bins[static_cast<std::size_t>(f) * m.windows + i] = static_cast<std::uint8_t>(haar_bin(v, w.invHaar, h.offset, h.scale));
        }
    });
    return m;
}

BinMatrix mix_bins(std::vector<MixFeature>& features, const std::vector<PreparedWindow>& windows, int threads) {
    BinMatrix m;
    m.features = static_cast<int>(features.size());
    m.windows = static_cast<int>(windows.size());
    m.bins.resize(static_cast<std::size_t>(m.features) * m.windows);
    parallel_for(m.features, threads, [&](int f) {
        MixFeature& mf = features[f];
        // Pattern features need no fitting. Their bin comes from mix_pattern_bin directly, and
        // offset and scale are stored as zero.
        if (mf.desc.kind == 2) {
            mf.desc.offset = 0;
            mf.desc.scale = 0;
        } else {
            std::vector<std::int32_t> t;
            const int step = std::max(1, m.windows / 4000);
            for (int i = 0; i < m.windows; i += step) {
                const PreparedWindow& w = windows[i];
                if (w.invMix == 0) continue;
                t.push_back(mul32(mix_record_sum(mf.record, w.integral.data(), kLocalStride), w.invMix) >> 14);
            }
            if (t.empty()) t.push_back(0);
            fit_mapping(t, false, mf.desc.offset, mf.desc.scale);
        }
        for (int i = 0; i < m.windows; ++i) {
            const PreparedWindow& w = windows[i];
            MInt32 bin;
            if (mf.desc.kind == 2) {
                bin = mix_pattern_bin(afEvalFastLbpFeature(mf.record.offsets, w.integral.data()));
            } else {
                // Unlike the Haar path, mix_bin receives the value already multiplied by invMix.
                const MInt32 v = mul32(mix_record_sum(mf.record, w.integral.data(), kLocalStride), w.invMix);
                bin = mix_bin(v, mf.desc.offset, mf.desc.scale);
            }
            m.bins[static_cast<std::size_t>(f) * m.windows + i] = static_cast<std::uint8_t>(bin);
        }
    });
    return m;
}

}  // namespace smiletools
