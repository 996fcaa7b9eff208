// Reading the shipped styles and templates: what a style change costs before any pixel is drawn.
#include "engine/app_paths.h"
#include "engine/engine_params.h"
#include "engine/face_params.h"
#include "engine/feature_model.h"
#include "engine/ini_helper.h"
#include "engine/template_image.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace {

const std::filesystem::path kResources = LUMELLE_SOURCE_RESOURCES;

// One style file read into a block: every key of every section.
void BM_LoadStyle(benchmark::State& state) {
    const std::string path = (kResources / "Style" / "Style_0003.txt").string();
    for (auto _ : state) {
        FaceBeautifulParams p = FaceBeautifulParams::NewBlock();
        p.LoadFromFile(path.c_str(), 3);
        benchmark::DoNotOptimize(p);
    }
    state.SetItemsProcessed(state.iterations());
}

// Finding one key of the last section in a style's content.
void BM_FindIniKey(benchmark::State& state) {
    const IniFileContent file = LoadIniContent(kResources / "Style" / "Style_0003.txt");
    IniLocation loc;
    for (auto _ : state) benchmark::DoNotOptimize(FindIniKey(file.content, "CheekUp", "Enable", loc));
    state.SetBytesProcessed(state.iterations() * std::int64_t(file.content.size()));
}

// A 512 x 190 lash template: read, unscramble, decode; pixels per second.
void BM_LoadTemplate(benchmark::State& state) {
    const std::string base = (kResources / "featuremodel" / "eyelash_upper" / "lash_volume").string();
    for (auto _ : state) {
        AFM_MODEL model;
        LoadModelFromFile(nullptr, base.c_str(), &model, nullptr);
        benchmark::DoNotOptimize(model.image.ppu8Plane[0]);
        ReleaseModel(nullptr, &model);
    }
    state.SetItemsProcessed(state.iterations() * 512 * 190);
}

// The in-memory decode alone, of the 256 x 256 colour lens.
void BM_DecodeLens(benchmark::State& state) {
    const auto stored = Read_Memory(kResources / "featuremodel" / "contactlens" / "lens_hazel_0.tpl");
    std::vector<std::uint8_t> plain;
    UnscrambleTemplate(*stored, plain);
    for (auto _ : state) {
        DecodedTemplate image;
        DecodeTemplateImage(nullptr, plain, image);
        benchmark::DoNotOptimize(image.pixels);
        std::free(image.pixels);
    }
    state.SetItemsProcessed(state.iterations() * 256 * 256);
}

// A whole style change: the block into the engine record, reloading all eleven templates.
void BM_SetParam(benchmark::State& state) {
    setenv("LUMELLE_RESOURCES", kResources.c_str(), 1);
    FaceBeautifulParams p = FaceBeautifulParams::NewBlock();
    p.LoadFromFile((kResources / "Style" / "Style_0012.txt").c_str(), 12);
    _FaceBeautifulParam record;
    std::int64_t pixels = 0;
    for (auto _ : state) {
        SetParam(record, p);
        for (const auto& m : record.templateModels) {
            if (m) pixels += std::int64_t(m->image.i32Width) * m->image.i32Height;
        }
    }
    state.SetItemsProcessed(pixels);
}

}  // namespace

BENCHMARK(BM_LoadStyle);
BENCHMARK(BM_FindIniKey);
BENCHMARK(BM_LoadTemplate);
BENCHMARK(BM_DecodeLens);
BENCHMARK(BM_SetParam);
