// The face-mesh network: reading its model file and running it on one 192 x 192 RGB crop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "landmarks/model_file.h"

namespace landmarks {

// Reads and parses a model file from disk; nullptr with *error set when it is missing or damaged.
std::unique_ptr<ModelFile> LoadModelFile(const std::filesystem::path& path, std::string* error);

// One built network, ready to run; not thread-safe, reusable. Its weights are fp32 copies of the
// file's fp16 values (exact), held for the network's lifetime.
class Network {
 public:
    // Builds the network of a file that ReadModelFile accepted; nullptr with *error set on
    // failure. The network keeps nothing of `file`, which may go once it is built.
    static std::unique_ptr<Network> Build(const ModelFile& file, std::string* error);
    ~Network();
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    // The input: kInputSide * kInputSide * 3 floats, HWC, RGB in [0, 1]. The buffer has room past
    // its end for the network's over-reads.
    float* inputBuffer();

    // Runs the network on inputBuffer(): fills `mesh` (kMeshPoints * 3 floats: x, y, z in crop
    // pixels) and the face-flag logit. False when `mesh` is too short or the run fails.
    bool Run(std::span<float> mesh, float* faceLogit);

 private:
    struct State;
    explicit Network(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace landmarks
