/*
 * Reads, checks and writes the face-mesh model format. ReadModelFile first checks the outer
 * framing: magic, version, count limits, exact length and SHA-256 digest. It then decodes the
 * little-endian records into a ModelFile and runs CheckTensors, then CheckGraph. CheckGraph walks
 * the ops in file order with an OpChecker that shares its `made` flags, so each op reads only the
 * input or an activation an earlier op wrote, and each activation is written once.
 * SerializeModelFile writes the same layout and appends the digest, and HalfToFloat widens the
 * stored fp16 weights.
 */
#include "landmarks/model_file.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/digest.h"

namespace landmarks {
namespace {

// Assembles four bytes low byte first, so bytes 01 00 00 00 give 1. The caller must have four
// readable bytes at p.
std::uint32_t ReadU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The inverse of ReadU32: it appends the low byte first.
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Always returns false, so it can end a && chain or be returned directly. A null error pointer
// just drops the message.
bool Fail(std::string* error, std::string text) {
    if (error != nullptr) *error = "The face-mesh model file " + text + ".";
    return false;
}

// Compares all four dims, unused ones included. CheckTensors forces unused dims to zero, so equal
// rank and equal used dims are enough to match.
bool SameShape(const Tensor& a, const Tensor& b) {
    return a.rank == b.rank && std::equal(a.dims, a.dims + 4, b.dims);
}

std::string OpName(std::size_t index) { return "op " + std::to_string(index); }

// Checks one op against the tensors: kinds of inputs, shapes, unused slots and params.
class OpChecker {
 public:
    // made_ is CheckGraph's vector, so the flags this checker sets persist across ops.
    OpChecker(const ModelFile& m, std::vector<bool>& made, std::string* error) : m_(m), made_(made), error_(error) {}

    // Each kind checks its inputs before any shape is derived. && short-circuits, so no tensor is
    // indexed until its id has been found in range. PReLU and Add take their output shape from the
    // first input.
    bool Check(std::size_t index, const Op& op) {
        where_ = OpName(index);
        switch (op.kind) {
            case OpKind::kConv2d:
            case OpKind::kDepthwiseConv2d:
                return CheckConvolution(op);
            case OpKind::kPrelu:
                return Activation(op.inputs[0]) && Constant(op.inputs[1]) && Unused(op, 2, 0) &&
                       CheckPrelu(op) && Output(op, m_.tensors[op.inputs[0]]);
            case OpKind::kAdd:
                return Activation(op.inputs[0]) && Activation(op.inputs[1]) && Unused(op, 2, 0) &&
                       (SameShape(m_.tensors[op.inputs[0]], m_.tensors[op.inputs[1]]) ||
                        Fail(error_, "adds tensors of different shapes at " + where_)) &&
                       Output(op, m_.tensors[op.inputs[0]]);
            case OpKind::kMaxPool:
                return CheckPool(op);
            case OpKind::kPad:
                return CheckPad(op);
        }
        return Fail(error_, "has an unknown operation kind at " + where_);
    }

 private:
    // The graph input is marked made before any op, so it passes the "made before read" test.
    // Every activation must be a rank-4 tensor with batch 1.
    bool Activation(std::uint32_t id) {
        if (id >= m_.tensors.size() || m_.tensors[id].constant())
            return Fail(error_, "names a missing activation at " + where_);
        if (!made_[id]) return Fail(error_, "reads an activation before it is made at " + where_);
        if (m_.tensors[id].rank != 4 || m_.tensors[id].dims[0] != 1)
            return Fail(error_, "has an activation that is not one image at " + where_);
        return true;
    }
    // Constants need no made flag, since their values come from the weights rather than an op.
    bool Constant(std::uint32_t id) {
        if (id >= m_.tensors.size() || !m_.tensors[id].constant())
            return Fail(error_, "names a missing constant at " + where_);
        return true;
    }
    // Slots from firstInput and params from firstParam onward must be empty. A convolution, for
    // example, calls Unused(op, 3, 6): inputs 0–2 and params 0–5 are used, so only params 6 and 7
    // must be zero.
    bool Unused(const Op& op, int firstInput, int firstParam) {
        for (int i = firstInput; i < 3; ++i)
            if (op.inputs[i] != kNoTensor) return Fail(error_, "has an extra input at " + where_);
        for (int i = firstParam; i < 8; ++i)
            if (op.params[i] != 0) return Fail(error_, "has an extra parameter at " + where_);
        return true;
    }
    // The shape is compared with the tensor the file declares, so a computed shape inherits that
    // tensor's dimension and size limits. The made flag is set only after every check passes.
    bool Output(const Op& op, const Tensor& expected) {
        const std::uint32_t id = op.output;
        if (id >= m_.tensors.size() || m_.tensors[id].constant())
            return Fail(error_, "writes to a missing activation at " + where_);
        if (made_[id]) return Fail(error_, "makes an activation twice at " + where_);
        if (!SameShape(m_.tensors[id], expected))
            return Fail(error_, "declares an output shape its inputs do not give at " + where_);
        made_[id] = true;
        return true;
    }
    // The output extent of a window sliding over `in` padded by a and b.
    bool Extent(std::uint32_t in, std::uint32_t a, std::uint32_t b, std::uint32_t window, std::uint32_t stride,
                std::uint32_t* out) {
        // Each pad must be smaller than the window, and the stride must be in 1..16. For example,
        // in = 192, a = 0, b = 1, window 3 and stride 2 give padded 193 and (193 − 3) / 2 + 1 =
        // 96. Summing in 64 bits keeps in + a + b from wrapping.
        if (window == 0 || stride == 0 || stride > 16 || a >= window || b >= window)
            return Fail(error_, "has a window, stride or padding out of range at " + where_);
        const std::uint64_t padded = std::uint64_t{in} + a + b;
        if (padded < window) return Fail(error_, "has a window larger than its input at " + where_);
        *out = static_cast<std::uint32_t>((padded - window) / stride + 1);
        return true;
    }
    // Height takes pads params[0] (top) and params[2] (bottom) with stride params[4]. Width takes
    // params[3] (left) and params[1] (right) with stride params[5].
    bool Window(const Op& op, const Tensor& in, std::uint32_t kh, std::uint32_t kw, std::uint32_t channels,
                Tensor* out) {
        out->rank = 4;
        out->dims[0] = 1;
        out->dims[3] = channels;
        return Extent(in.dims[1], op.params[0], op.params[2], kh, op.params[4], &out->dims[1]) &&
               Extent(in.dims[2], op.params[3], op.params[1], kw, op.params[5], &out->dims[2]);
    }
    // Both kinds need filter dims[3] equal to the input's channels. A depthwise filter [1, kh, kw,
    // C] keeps C channels, so [1, 3, 3, 32] on 32 channels gives 32. A plain filter [out, kh, kw,
    // in] gives out channels, so [64, 1, 1, 32] gives 64. The bias must hold one value per output
    // channel.
    bool CheckConvolution(const Op& op) {
        if (!Activation(op.inputs[0]) || !Constant(op.inputs[1]) || !Constant(op.inputs[2]) || !Unused(op, 3, 6))
            return false;
        const Tensor& in = m_.tensors[op.inputs[0]];
        const Tensor& filter = m_.tensors[op.inputs[1]];
        const Tensor& bias = m_.tensors[op.inputs[2]];
        const bool depthwise = op.kind == OpKind::kDepthwiseConv2d;
        if (filter.rank != 4 || filter.dims[3] != in.dims[3] ||
            (depthwise && filter.dims[0] != 1))
            return Fail(error_, "has a filter that does not fit its input at " + where_);
        const std::uint32_t channels = depthwise ? filter.dims[3] : filter.dims[0];
        if (bias.elements() != channels) return Fail(error_, "has a bias that does not fit its filter at " + where_);
        Tensor out;
        return Window(op, in, filter.dims[1], filter.dims[2], channels, &out) && Output(op, out);
    }
    // The slope may have any rank as long as it holds one value per input channel. The network
    // flattens it to one dimension.
    bool CheckPrelu(const Op& op) {
        if (m_.tensors[op.inputs[1]].elements() != m_.tensors[op.inputs[0]].dims[3])
            return Fail(error_, "has a slope that does not fit its input at " + where_);
        return true;
    }
    // Pool height and width come from params 6 and 7, and the channels pass through unchanged.
    bool CheckPool(const Op& op) {
        if (!Activation(op.inputs[0]) || !Unused(op, 1, 8)) return false;
        const Tensor& in = m_.tensors[op.inputs[0]];
        Tensor out;
        return Window(op, in, op.params[6], op.params[7], in.dims[3], &out) && Output(op, out);
    }
    // Each output dim is the input dim plus the zeros before and after it, summed in 64 bits. For
    // example, [1, 96, 96, 24] with params {0, 0, 0, 0, 0, 0, 0, 8} gives [1, 96, 96, 32]. The
    // batch must stay 1.
    bool CheckPad(const Op& op) {
        if (!Activation(op.inputs[0]) || !Unused(op, 1, 8)) return false;
        const Tensor& in = m_.tensors[op.inputs[0]];
        Tensor out;
        out.rank = 4;
        for (int d = 0; d < 4; ++d) {
            const std::uint64_t size = std::uint64_t{in.dims[d]} + op.params[d] + op.params[4 + d];
            if (size > kMaxDim || (d == 0 && size != 1)) return Fail(error_, "pads out of range at " + where_);
            out.dims[d] = static_cast<std::uint32_t>(size);
        }
        return Output(op, out);
    }

    const ModelFile& m_;
    std::vector<bool>& made_;
    std::string* error_;
    // The label of the op being checked, used in every message.
    std::string where_;
};

// Each tensor needs a rank of 1–4, used dims in 1..kMaxDim, unused dims 0, and at most
// kMaxElements values. A constant's range is tested by subtraction so the sum cannot wrap. With
// 100 weights, a constant starting at 90 may hold 10 values, but not 11.
bool CheckTensors(const ModelFile& m, std::string* error) {
    for (std::size_t i = 0; i < m.tensors.size(); ++i) {
        const Tensor& t = m.tensors[i];
        if (t.rank < 1 || t.rank > 4) return Fail(error, "has a tensor of rank " + std::to_string(t.rank));
        for (std::uint32_t d = 0; d < 4; ++d) {
            const bool used = d < t.rank;
            if (used ? (t.dims[d] == 0 || t.dims[d] > kMaxDim) : t.dims[d] != 0)
                return Fail(error, "has tensor " + std::to_string(i) + " with a dimension out of range");
        }
        if (t.elements() > kMaxElements) return Fail(error, "has tensor " + std::to_string(i) + " too large");
        if (t.constant() && (t.weights > m.weights.size() || m.weights.size() - t.weights < t.elements()))
            return Fail(error, "has constant " + std::to_string(i) + " outside its weights");
    }
    // An fp16 value whose exponent bits are all ones is an infinity or a NaN, so such weights are
    // refused.
    for (const std::uint16_t h : m.weights)
        if ((h & 0x7C00u) == 0x7C00u) return Fail(error, "holds a weight that is not a finite number");
    return true;
}

// Runs only after CheckTensors, so each named tensor's rank and dims are already bounded. The
// element counts also keep the input apart from both outputs: 192·192·3 = 110592, against 468·3 =
// 1404 and 1.
bool CheckGraph(const ModelFile& m, std::string* error) {
    const auto count = m.tensors.size();
    if (m.input >= count || m.mesh >= count || m.faceFlag >= count || m.mesh == m.faceFlag)
        return Fail(error, "names its input or outputs wrongly");
    const Tensor& in = m.tensors[m.input];
    const std::uint32_t side = kInputSide;
    if (in.constant() || in.rank != 4 || in.dims[0] != 1 || in.dims[1] != side || in.dims[2] != side || in.dims[3] != 3)
        return Fail(error, "does not take a " + std::to_string(side) + " x " + std::to_string(side) + " RGB input");
    if (m.tensors[m.mesh].constant() || m.tensors[m.mesh].elements() != std::uint64_t{kMeshPoints} * 3)
        return Fail(error, "does not give " + std::to_string(kMeshPoints) + " mesh points");
    if (m.tensors[m.faceFlag].constant() || m.tensors[m.faceFlag].elements() != 1)
        return Fail(error, "does not give one face flag");
    // Which activations hold values so far. Only the input starts as made.
    std::vector<bool> made(count, false);
    made[m.input] = true;
    OpChecker checker(m, made, error);
    // Ops are checked in file order, and the first failure stops the walk with its message already
    // set.
    for (std::size_t i = 0; i < m.ops.size(); ++i)
        if (!checker.Check(i, m.ops[i])) return false;
    // Both outputs must be written by some op.
    if (!made[m.mesh] || !made[m.faceFlag]) return Fail(error, "never computes its outputs");
    return true;
}

}  // namespace

// fp16 has 1 sign bit, 5 exponent bits and 10 mantissa bits. A normal exponent is rebiased by 112
// (127 − 15), so 0x3C00 has exponent 15 → 127 and becomes 1.0f. Infinity and NaN keep an all-ones
// exponent and their mantissa bits.
float HalfToFloat(std::uint16_t half) {
    const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1Fu;
    std::uint32_t mantissa = half & 0x3FFu;
    std::uint32_t bits;
    if (exponent == 0x1F) {
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else if (exponent != 0) {
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // Subnormal: shift the leading one into the implicit place.
        std::uint32_t e = 113;
        // 0x0001, for example, shifts 10 times, leaving e = 103 and an empty fraction, which is
        // 2^−24, the smallest fp16 subnormal.
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --e;
        }
        bits = sign | (e << 23) | ((mantissa & 0x3FFu) << 13);
    }
    return std::bit_cast<float>(bits);
}

// Writes exactly the layout ReadModelFile reads, so the reserve is the final size. The header is 8
// magic bytes plus 8 words (40), a tensor record is 6 words (24), and an op record is 13 words
// (52).
std::vector<std::uint8_t> SerializeModelFile(const ModelFile& model) {
    std::vector<std::uint8_t> out;
    out.reserve(kHeaderBytes + model.tensors.size() * kTensorRecordBytes + model.ops.size() * kOpRecordBytes +
                model.weights.size() * 2 + kDigestBytes);
    for (const char c : kFileMagic) out.push_back(static_cast<std::uint8_t>(c));
    // The eighth header word is written as 0, which ReadModelFile requires.
    for (const std::uint32_t v :
         {kFileVersion, static_cast<std::uint32_t>(model.tensors.size()), static_cast<std::uint32_t>(model.ops.size()),
          static_cast<std::uint32_t>(model.weights.size()), model.input, model.mesh, model.faceFlag, 0u})
        PutU32(out, v);
    for (const Tensor& t : model.tensors) {
        PutU32(out, t.rank);
        for (const std::uint32_t d : t.dims) PutU32(out, d);
        PutU32(out, t.weights);
    }
    for (const Op& op : model.ops) {
        PutU32(out, static_cast<std::uint32_t>(op.kind));
        for (const std::uint32_t i : op.inputs) PutU32(out, i);
        PutU32(out, op.output);
        for (const std::uint32_t p : op.params) PutU32(out, p);
    }
    // Each fp16 value is written low byte first.
    for (const std::uint16_t h : model.weights) {
        out.push_back(static_cast<std::uint8_t>(h));
        out.push_back(static_cast<std::uint8_t>(h >> 8));
    }
    // The digest covers every byte written so far and goes last.
    const digest::Sha256 sum = digest::sha256(out);
    out.insert(out.end(), sum.begin(), sum.end());
    return out;
}

std::unique_ptr<ModelFile> ReadModelFile(std::span<const std::uint8_t> bytes, std::string* error) {
    // At least 72 bytes (header plus digest) must be present before any header word is read.
    if (bytes.size() < kHeaderBytes + kDigestBytes || std::memcmp(bytes.data(), kFileMagic, 8) != 0) {
        Fail(error, "is not a face-mesh model (its first bytes are wrong)");
        return nullptr;
    }
    const std::uint8_t* h = bytes.data() + 8;
    if (ReadU32(h) != kFileVersion) {
        Fail(error, "has version " + std::to_string(ReadU32(h)) + ", not " + std::to_string(kFileVersion));
        return nullptr;
    }
    const std::uint32_t tensors = ReadU32(h + 4), ops = ReadU32(h + 8), weights = ReadU32(h + 12);
    // h + 28 is the eighth header word. Limiting the counts bounds every later allocation.
    if (tensors > kMaxTensors || ops > kMaxOps || weights > kMaxWeights || ReadU32(h + 28) != 0) {
        Fail(error, "has counts out of range");
        return nullptr;
    }
    // Computed in 64 bits from bounded counts, so it cannot wrap. For example, zero tensors, ops
    // and weights give 40 + 32 = 72 bytes.
    const std::uint64_t expected = kHeaderBytes + std::uint64_t{tensors} * kTensorRecordBytes +
                                   std::uint64_t{ops} * kOpRecordBytes + std::uint64_t{weights} * 2 + kDigestBytes;
    // An exact length means the record loops below never read past the end.
    if (bytes.size() != expected) {
        Fail(error, "is " + std::to_string(bytes.size()) + " bytes long where its counts give " +
                        std::to_string(expected) + " (cut or damaged)");
        return nullptr;
    }
    const std::size_t body = bytes.size() - kDigestBytes;
    // The digest is checked before anything is decoded.
    const digest::Sha256 sum = digest::sha256(bytes.first(body));
    if (!std::equal(sum.begin(), sum.end(), bytes.begin() + static_cast<std::ptrdiff_t>(body))) {
        Fail(error, "is damaged (its checksum does not match)");
        return nullptr;
    }

    auto model = std::make_unique<ModelFile>();
    model->input = ReadU32(h + 16);
    model->mesh = ReadU32(h + 20);
    model->faceFlag = ReadU32(h + 24);
    const std::uint8_t* p = bytes.data() + kHeaderBytes;
    model->tensors.resize(tensors);
    for (Tensor& t : model->tensors) {
        t.rank = ReadU32(p);
        for (int d = 0; d < 4; ++d) t.dims[d] = ReadU32(p + 4 + 4 * d);
        t.weights = ReadU32(p + 20);
        p += kTensorRecordBytes;
    }
    model->ops.resize(ops);
    for (Op& op : model->ops) {
        // The kind is cast unchecked here; OpChecker::Check refuses values outside the enum.
        op.kind = static_cast<OpKind>(ReadU32(p));
        for (int i = 0; i < 3; ++i) op.inputs[i] = ReadU32(p + 4 + 4 * i);
        op.output = ReadU32(p + 16);
        for (int i = 0; i < 8; ++i) op.params[i] = ReadU32(p + 20 + 4 * i);
        p += kOpRecordBytes;
    }
    model->weights.resize(weights);
    for (std::uint16_t& w : model->weights) {
        w = static_cast<std::uint16_t>(p[0] | p[1] << 8);
        p += 2;
    }
    // CheckTensors must come first, because CheckGraph indexes dims and element counts. Each
    // failing check has already set *error.
    if (!CheckTensors(*model, error) || !CheckGraph(*model, error)) return nullptr;
    return model;
}

}  // namespace landmarks
