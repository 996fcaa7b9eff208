// Smart clone in sampling mode 1 of an elliptical region of about one megapixel (axes 1300 x 980)
// from a textured YUYV template into a 1600 x 1200 YUYV target. Items are region pixels; the
// pool's peak use is printed too. Run pinned to one core:
//   taskset -c 2 build/release/bench/retouch/clone_bench
#include "platform/pool_ptr.h"
#include "retouch/smart_clone.h"
#include "retouch/alloc_hook.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Target is kW x kH; the template and mask are kTw x kTh, so the ellipse's axes span the whole
// template.
constexpr int kW = 1600, kH = 1200, kTw = 1300, kTh = 980;

void BM_CloneEllipse1MP(benchmark::State& state) {
    // YUYV buffers take two bytes per pixel; the mask takes one and starts at 0, which leaves
    // everything outside the ellipse unmasked.
    std::vector<MUInt8> target(std::size_t(2 * kW * kH)), tpl(std::size_t(2 * kTw * kTh)), mask(std::size_t(kTw * kTh), 0);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            MUInt8* p = &target[std::size_t(y) * 2 * kW + 2 * std::size_t(x)];
            p[0] = MUInt8(110 + 40 * std::sin(x * 0.01) * std::cos(y * 0.013));
            // In YUYV the second byte alternates chroma, so even columns get 118 and odd columns
            // 140.
            p[1] = MUInt8(x % 2 ? 140 : 118);
        }
    long inside = 0;
    for (int y = 0; y < kTh; ++y)
        for (int x = 0; x < kTw; ++x) {
            MUInt8* p = &tpl[std::size_t(y) * 2 * kTw + 2 * std::size_t(x)];
            // The value stays between 82 and 104, so the clamp only guards the narrowing to a
            // byte.
            p[0] = MUInt8(std::clamp(90 + 8 * std::sin(x * 0.3 + y * 0.2) + (x * y) % 7, 0.0, 255.0));
            p[1] = MUInt8(x % 2 ? 150 : 110);
            // Normalised to the half-axes: pixels with dx² + dy² ≤ 1 lie in the ellipse, e.g. the
            // centre (650, 490) gives 0.
            const double dx = (x - kTw / 2.0) / (kTw / 2.0), dy = (y - kTh / 2.0) / (kTh / 2.0);
            // inside counts the masked pixels, and these are the benchmark's items.
            if (dx * dx + dy * dy <= 1) mask[std::size_t(y) * kTw + std::size_t(x)] = 128, ++inside;
        }
    const auto desc = [](std::vector<MUInt8>& px, int w, int h, MUInt32 code, int bpp) {
        AKFW_OFFSCREEN d{};
        d.i32Width = w, d.i32Height = h, d.u32PixelArrayFormat = code, d.pi32Pitch[0] = bpp * w, d.ppu8Plane[0] = px.data();
        return d;
    };
    MemPool pool(60u << 20);
    std::vector<MUInt8> result = target;
    std::size_t peak = 0;
    for (auto _ : state) {
        // The hook is reset before each clone, so peakBytes measures one clone; the loop keeps the
        // largest.
        alloc_hook::reset();
        ASMC_HANDLE h = nullptr;
        // A fresh handle on the shared pool every round, released after the clone.
        ASMC_Create(pool.handle(), 1, &h);
        AKFW_OFFSCREEN t = desc(tpl, kTw, kTh, 6, 2), m = desc(mask, kTw, kTh, 1, 1), r = desc(result, kW, kH, 6, 2);
        AKFW_OFFSCREEN g = desc(target, kW, kH, 6, 2);
        ASMC_SetImgTemplate(h, &t);
        ASMC_SetMskTemplate(h, &m);
        benchmark::DoNotOptimize(ASMC_Clone(h, &g, 150, 110, &r, 0, 0));
        ASMC_Release(h);
        peak = std::max(peak, alloc_hook::peakBytes());
    }
    state.counters["pool_peak_KiB"] = double(peak) / 1024.0;
    // Throughput is reported in ellipse pixels, not whole-frame pixels.
    state.SetItemsProcessed(state.iterations() * inside);
}
BENCHMARK(BM_CloneEllipse1MP)->Unit(benchmark::kMillisecond);

}  // namespace
