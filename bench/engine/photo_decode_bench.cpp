// Loading a 12-megapixel JPEG into the three working buffers (fresh buffers each time, as a
// load of a new photo), against libjpeg-turbo's own decode of the same file to RGB. Compare the
// "min" rows of a run with --benchmark_repetitions=10 --benchmark_enable_random_interleaving.
// Pinned to one processor (taskset -c N) the load converts each band on the decoding thread;
// with processors to spare a helper thread converts beside the decoder.
#include "engine/convert.h"
#include "engine/image_data.h"
#include "engine/photo_decoder.h"
#include "photo_fixtures.h"

#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// Other work on the machine only ever adds time: the fastest repetition is the one to compare.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

constexpr MInt32 kWidth = 4000, kHeight = 3000;

const fixtures::Bytes& photo() {
    static const fixtures::Bytes bytes = fixtures::EncodeJpeg(fixtures::PhotoLikePixels(kWidth, kHeight), {.quality = 90});
    return bytes;
}

// libjpeg-turbo's decode to RGB rows; `warm` decodes into one buffer kept across runs (the
// decode's own work), otherwise into a fresh buffer each time (as any load of a new photo).
void libjpegToRgb(benchmark::State& state, bool warm) {
    const fixtures::Bytes& bytes = photo();
    std::vector<MByte> kept(warm ? std::size_t(kWidth) * kHeight * 3 : 0);
    for (auto _ : state) {
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
        jpeg_read_header(&cinfo, TRUE);
        cinfo.out_color_space = JCS_RGB;
        jpeg_start_decompress(&cinfo);
        const std::size_t pitch = std::size_t(cinfo.output_width) * 3;
        auto* rgb = warm ? kept.data() : static_cast<MByte*>(std::malloc(pitch * cinfo.output_height));
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW rows[16];
            for (int i = 0; i < 16; ++i) rows[i] = rgb + (cinfo.output_scanline + i) * pitch;
            jpeg_read_scanlines(&cinfo, rows, std::min<JDIMENSION>(16, cinfo.output_height - cinfo.output_scanline));
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(rgb);
        if (!warm) std::free(rgb);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
void BM_LibjpegTurboToRgb(benchmark::State& state) { libjpegToRgb(state, false); }
void BM_LibjpegTurboToRgbWarmBuffer(benchmark::State& state) { libjpegToRgb(state, true); }
BENCHMARK(BM_LibjpegTurboToRgb)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);
BENCHMARK(BM_LibjpegTurboToRgbWarmBuffer)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);

// Lumelle's decoder alone (upright, even-cut, premultiplied ARGB) into a kept buffer.
void BM_PhotoDecoderToArgbWarmBuffer(benchmark::State& state) {
    const fixtures::Bytes& bytes = photo();
    std::vector<MByte> argb(std::size_t(kWidth) * kHeight * 4);
    for (auto _ : state) {
        PhotoError e;
        const auto d = PhotoDecoder::Open(bytes, "photo.jpg", {}, e);
        d->Decode(argb.data(), d->width() * 4, nullptr, e);
        benchmark::DoNotOptimize(argb.data());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_PhotoDecoderToArgbWarmBuffer)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);

// The whole load: ARGB display buffer, YUYV and I420 working buffers.
void BM_ImageDataLoad(benchmark::State& state) {
    const fixtures::Bytes& bytes = photo();
    for (auto _ : state) {
        ImageData data;
        PoolPtr<MByte> argb = data.loadImageBytes(bytes, "photo.jpg", nullptr);
        if (!argb) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(argb.get());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_ImageDataLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);

// The two working forms from a finished ARGB image, in one pass.
void BM_ArgbToWorkingForms(benchmark::State& state) {
    std::vector<MByte> argb(std::size_t(kWidth) * kHeight * 4);
    for (std::size_t i = 0; i < argb.size(); ++i) argb[i] = MByte(i * 2654435761u >> 24);
    std::vector<MByte> yuyv(YuyvSize(kWidth, kHeight)), i420(I420Size(kWidth, kHeight));
    for (auto _ : state) {
        ARGBToYUYVAndYUV420Rows(argb.data(), kWidth * 4, kWidth, kHeight, yuyv.data(), i420.data(), 0, kHeight);
        benchmark::DoNotOptimize(yuyv.data());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_ArgbToWorkingForms)->Unit(benchmark::kMillisecond);

}  // namespace
