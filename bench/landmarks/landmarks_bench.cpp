// The face-mesh network on one core: one run on a 192 x 192 crop, and building the network from
// the parsed shipped file (what the first face pays once), and reading the file.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "landmarks/landmark_model.h"
#include "platform/file_io.h"

namespace {

// LUMELLE_RESOURCE_DIR is a macro that the build supplies; the path is fixed at compile time and
// read by every benchmark here.
const std::filesystem::path kModel = std::filesystem::path(LUMELLE_RESOURCE_DIR) / "landmarks" / "face_landmark.lmk";

// Returns null after marking the benchmark skipped with the loader's message, so callers must
// return at once when it does.
std::unique_ptr<landmarks::ModelFile> Shipped(benchmark::State& state) {
    std::string error;
    auto file = landmarks::LoadModelFile(kModel, &error);
    if (file == nullptr) state.SkipWithError(error.c_str());
    return file;
}

void BM_Run(benchmark::State& state) {
    const auto file = Shipped(state);
    if (file == nullptr) return;
    std::string error;
    // The network is built once, outside the loop, so only Run is timed.
    const auto network = landmarks::Network::Build(*file, &error);
    if (network == nullptr) return state.SkipWithError(error.c_str());
    // A smooth face-like pattern; the run's time does not depend on the values.
    float* in = network->inputBuffer();
    const int side = landmarks::kInputSide;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            for (int c = 0; c < 3; ++c)
                in[(y * side + x) * 3 + c] = 0.5f + 0.4f * std::sin(0.05f * static_cast<float>(x + 2 * y + 30 * c));
    // Three floats for each mesh point.
    std::vector<float> mesh(std::size_t{landmarks::kMeshPoints} * 3);
    float logit = 0;
    for (auto _ : state) {
        // Returning from inside the loop ends the benchmark on the first failed run.
        if (!network->Run(mesh, &logit)) return state.SkipWithError("run failed");
        benchmark::DoNotOptimize(mesh.data());
    }
}
BENCHMARK(BM_Run)->Unit(benchmark::kMicrosecond);

void BM_Build(benchmark::State& state) {
    const auto file = Shipped(state);
    if (file == nullptr) return;
    // Each iteration builds a whole network from the parsed file, which stays shared and
    // untouched; the error string is fresh each time.
    for (auto _ : state) {
        std::string error;
        auto network = landmarks::Network::Build(*file, &error);
        if (network == nullptr) return state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(network.get());
    }
}
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond);

void BM_ReadFile(benchmark::State& state) {
    // The bytes are read once before timing, so the loop times parsing from memory and no disk
    // reads.
    const auto bytes = Read_Memory(kModel);
    if (!bytes) return state.SkipWithError("no model file");
    for (auto _ : state) {
        std::string error;
        auto file = landmarks::ReadModelFile(*bytes, &error);
        if (file == nullptr) return state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(file.get());
    }
}
BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond);

}  // namespace
