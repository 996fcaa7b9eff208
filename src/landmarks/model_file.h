// The face-mesh model file (.lmk): a small feed-forward network of convolutions, depthwise
// convolutions, PReLU, additions, max pooling and constant padding, with its weights in fp16.
//
// Layout, little-endian throughout:
//   header    magic "LMKFACE\n", then u32 version, tensor count, op count, weight count (fp16
//             values), input tensor, mesh tensor, face-flag tensor, 0
//   tensors   per tensor: u32 rank (1-4), u32 dims[4] (unused ones 0), u32 first weight (fp16
//             index) or kNoWeights for an activation
//   ops       per op: u32 kind, u32 inputs[3] (kNoTensor when unused), u32 output, u32 params[8]
//   weights   the fp16 values, two bytes each
//   digest    SHA-256 of every byte before it
//
// Activations are NHWC with N = 1. Convolution filters are [out, kh, kw, in], depthwise filters
// [1, kh, kw, channels]. Padding is explicit; every op's params are listed with OpKind.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace landmarks {

inline constexpr int kInputSide = 192;   // RGB input, HWC, values in [0,1]
inline constexpr int kMeshPoints = 468;  // outputs (x, y, z) in crop pixels

inline constexpr char kFileMagic[8] = {'L', 'M', 'K', 'F', 'A', 'C', 'E', '\n'};
inline constexpr std::uint32_t kFileVersion = 1;
inline constexpr std::uint32_t kNoWeights = 0xFFFFFFFFu;
inline constexpr std::uint32_t kNoTensor = 0xFFFFFFFFu;
inline constexpr std::size_t kHeaderBytes = 40;
inline constexpr std::size_t kTensorRecordBytes = 24;
inline constexpr std::size_t kOpRecordBytes = 52;
inline constexpr std::size_t kDigestBytes = 32;

// Limits that a genuine file stays far below; a file past them is refused before anything is
// allocated for it.
inline constexpr std::uint32_t kMaxTensors = 4096;
inline constexpr std::uint32_t kMaxOps = 4096;
inline constexpr std::uint32_t kMaxWeights = 1u << 24;
inline constexpr std::uint32_t kMaxDim = 1u << 16;
inline constexpr std::uint64_t kMaxElements = 1u << 24;

enum class OpKind : std::uint32_t {
    // inputs: activation, filter, bias. params: pad top, right, bottom, left, stride h, stride w.
    kConv2d = 1,
    kDepthwiseConv2d = 2,
    // inputs: activation, slope (one per channel).
    kPrelu = 3,
    // inputs: two activations of one shape.
    kAdd = 4,
    // inputs: activation. params: pad top, right, bottom, left, stride h, stride w, pool h, pool w.
    kMaxPool = 5,
    // inputs: activation. params: zeros before N, H, W, C, then zeros after N, H, W, C.
    kPad = 6,
};

struct Tensor {
    std::uint32_t rank = 0;
    std::uint32_t dims[4] = {0, 0, 0, 0};
    std::uint32_t weights = kNoWeights;  // first fp16 value of a constant

    bool constant() const { return weights != kNoWeights; }
    std::uint64_t elements() const {
        std::uint64_t n = 1;
        for (std::uint32_t i = 0; i < rank; ++i) n *= dims[i];
        return n;
    }
};

struct Op {
    OpKind kind = OpKind::kConv2d;
    std::uint32_t inputs[3] = {kNoTensor, kNoTensor, kNoTensor};
    std::uint32_t output = kNoTensor;
    std::uint32_t params[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};

// A parsed, checked model: every op's shapes agree with its inputs, every constant lies inside
// the weights, every activation is made once before it is read.
struct ModelFile {
    std::vector<Tensor> tensors;
    std::vector<Op> ops;
    std::vector<std::uint16_t> weights;  // fp16 bit patterns as stored
    std::uint32_t input = kNoTensor;
    std::uint32_t mesh = kNoTensor;
    std::uint32_t faceFlag = kNoTensor;

    // The constant's values as fp16 bit patterns.
    std::span<const std::uint16_t> constant(std::uint32_t tensor) const {
        const Tensor& t = tensors[tensor];
        return std::span<const std::uint16_t>(weights).subspan(t.weights, t.elements());
    }
};

// The file's bytes for a model (the digest included). The model is assumed sound.
std::vector<std::uint8_t> SerializeModelFile(const ModelFile& model);

// Parses and checks a model file: a network from one kInputSide x kInputSide x 3 input to
// kMeshPoints x 3 mesh values and one face-flag logit. On failure returns nullptr and sets
// *error to a sentence a log can show.
std::unique_ptr<ModelFile> ReadModelFile(std::span<const std::uint8_t> bytes, std::string* error);

// The exact fp32 value of an fp16 bit pattern.
float HalfToFloat(std::uint16_t half);

}  // namespace landmarks
