/*
 * Converts the face-mesh TFLite flatbuffer into a landmarks::ModelFile. Converter::Run checks the
 * file identifier and caches the operator codes, buffers and the single subgraph's tensors, then
 * walks the operators in the order the subgraph lists them. DEQUANTIZE ops emit nothing and only
 * record which fp16 tensor feeds their output. Every other op asks Activation and Constant for
 * file tensor ids, which the ids_ map creates on first use. Flatbuffer read errors become
 * std::runtime_error in ConvertTflite, and any unsupported construct stops conversion through
 * Refuse.
 */
#include "tflite_convert.h"

#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

#include "flatbuffer.h"

namespace lmktool {
namespace {

using flat::Table;
using landmarks::ModelFile;
using landmarks::Op;
using landmarks::OpKind;
using landmarks::Tensor;

// TFLite schema: field numbers and codes this converter reads.
namespace field {
// Field slots in the TFLite schema tables, used as the `f` argument of Table::scalar, vector and
// table.
constexpr int kModelOperatorCodes = 1, kModelSubgraphs = 2, kModelBuffers = 4;
// Operator codes carry two builtin-code fields; Run takes the larger of the two, so whichever
// field is filled wins.
constexpr int kCodeDeprecatedBuiltin = 0, kCodeBuiltin = 3;
constexpr int kGraphTensors = 0, kGraphInputs = 1, kGraphOutputs = 2, kGraphOperators = 3;
constexpr int kTensorShape = 0, kTensorType = 1, kTensorBuffer = 2;
constexpr int kBufferData = 0;
constexpr int kOpCodeIndex = 0, kOpInputs = 1, kOpOutputs = 2, kOpOptions = 4;
// Conv2DOptions / DepthwiseConv2DOptions / Pool2DOptions share padding 0, stride_w 1, stride_h 2.
constexpr int kPadding = 0, kStrideW = 1, kStrideH = 2;
constexpr int kConvActivation = 3, kConvDilationW = 4, kConvDilationH = 5;
constexpr int kDepthMultiplier = 3, kDepthActivation = 4, kDepthDilationW = 5, kDepthDilationH = 6;
constexpr int kPoolFilterW = 3, kPoolFilterH = 4, kPoolActivation = 5;
constexpr int kAddActivation = 0;
}  // namespace field

// Only these builtin operator codes are handled by Convert; any other code is refused.
enum Builtin : int { kAdd = 0, kConv = 3, kDepthwise = 4, kDequantize = 6, kMaxPool = 17, kPad = 34, kPrelu = 54 };
enum TensorType : int { kFloat32 = 0, kFloat16 = 1, kInt32 = 2 };
constexpr int kPaddingSame = 0;

[[noreturn]] void Refuse(const std::string& what) { throw std::runtime_error(what); }

// Reads a flatbuffer vector of 4-byte elements as int32 values; an absent field gives whatever
// size flat::Vector reports for it.
std::vector<std::int32_t> IntVector(const Table& t, int f) {
    const flat::Vector v = t.vector(f, 4);
    std::vector<std::int32_t> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = v.scalar<std::int32_t>(i);
    return out;
}

// TensorFlow's "SAME" padding for one axis: the output is ceil(in / stride); any odd pad goes to
// the far side (bottom or right).
void SamePads(std::uint32_t in, std::uint32_t window, std::uint32_t stride, std::uint32_t* near, std::uint32_t* far) {
    // Example: in 192, window 3, stride 2 gives out 96 and total 95*2 + 3 - 192 = 1, so near 0 and
    // far 1. In 5, window 3, stride 1 gives total 2, so 1 and 1.
    const std::uint32_t out = (in + stride - 1) / stride;
    // Computed in 64 bits because the total can be negative when the window is smaller than the
    // stride; a negative total is clamped to no padding.
    const std::int64_t total = std::int64_t{out - 1} * stride + window - in;
    const std::uint32_t pad = total > 0 ? static_cast<std::uint32_t>(total) : 0;
    *near = pad / 2;
    *far = pad - pad / 2;
}

// Holds the partial ModelFile while the operators are converted; each instance is meant for a
// single Run, which moves out_ away.
class Converter {
 public:
    explicit Converter(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    ModelFile Run() {
        // Bytes 4-7 of a TFLite flatbuffer hold the "TFL3" file identifier; shorter input is
        // refused before the root table is read.
        if (bytes_.size() < 8 || std::memcmp(bytes_.data() + 4, "TFL3", 4) != 0) Refuse("not a TFLite model");
        const Table model = Table::root(bytes_);
        const flat::Vector codes = model.vector(field::kModelOperatorCodes, 4);
        for (std::size_t i = 0; i < codes.size(); ++i) {
            const Table c = codes.table(i);
            codes_.push_back(std::max<int>(c.scalar<std::int8_t>(field::kCodeDeprecatedBuiltin, 0),
                                           c.scalar<std::int32_t>(field::kCodeBuiltin, 0)));
        }
        buffers_ = model.vector(field::kModelBuffers, 4);
        const flat::Vector graphs = model.vector(field::kModelSubgraphs, 4);
        // Only the subgraph at index 0 is converted, so models with more subgraphs are refused
        // rather than partly converted.
        if (graphs.size() != 1) Refuse("expected one subgraph");
        const Table graph = graphs.table(0);
        tensors_ = graph.vector(field::kGraphTensors, 4);
        const auto inputs = IntVector(graph, field::kGraphInputs);
        const auto outputs = IntVector(graph, field::kGraphOutputs);
        if (inputs.size() != 1 || outputs.size() != 2) Refuse("expected one input and two outputs");

        // The input is given file tensor id 0 here, before any op's tensors are created.
        out_.input = Activation(inputs[0]);
        const flat::Vector ops = graph.vector(field::kGraphOperators, 4);
        for (std::size_t i = 0; i < ops.size(); ++i) Convert(ops.table(i));
        // The two outputs are told apart by element count alone: kMeshPoints*3 values for the mesh
        // and a single value for the face flag.
        for (const std::int32_t o : outputs) {
            const std::uint32_t id = Activation(o);
            if (out_.tensors[id].elements() == std::uint64_t{landmarks::kMeshPoints} * 3) out_.mesh = id;
            else if (out_.tensors[id].elements() == 1) out_.faceFlag = id;
        }
        // Both ids start as kNoTensor in ModelFile, so an output that matched neither size leaves
        // its slot unset and stops conversion.
        if (out_.mesh == landmarks::kNoTensor || out_.faceFlag == landmarks::kNoTensor)
            Refuse("outputs are not the mesh and the face flag");
        return std::move(out_);
    }

 private:
    Table SourceTensor(std::int32_t index) const {
        if (index < 0 || static_cast<std::size_t>(index) >= tensors_.size()) Refuse("tensor index out of range");
        return tensors_.table(static_cast<std::size_t>(index));
    }
    // Follows the tensor's buffer index (default 0) to that buffer's data bytes; an empty span
    // means the tensor has no stored data.
    std::span<const std::uint8_t> Data(const Table& t) const {
        return buffers_.table(t.scalar<std::uint32_t>(field::kTensorBuffer, 0)).vector(field::kBufferData, 1).bytes();
    }
    // Shape dimensions are copied in order, so TFLite's NHWC layout carries over: dims[1] is
    // height and dims[2] is width. Rank must be 1 to 4, and every dimension must be positive.
    static Tensor Shape(const Table& t) {
        const auto shape = IntVector(t, field::kTensorShape);
        if (shape.empty() || shape.size() > 4) Refuse("tensor rank out of range");
        Tensor out;
        out.rank = static_cast<std::uint32_t>(shape.size());
        for (std::size_t d = 0; d < shape.size(); ++d) {
            if (shape[d] <= 0) Refuse("tensor dimension out of range");
            out.dims[d] = static_cast<std::uint32_t>(shape[d]);
        }
        return out;
    }
    // The file's tensor for a TFLite activation, made at first sight.
    std::uint32_t Activation(std::int32_t index) {
        if (const auto it = ids_.find(index); it != ids_.end()) return it->second;
        const Table t = SourceTensor(index);
        // Activations must be float32 with no stored data, which keeps weights from being mistaken
        // for runtime tensors.
        if (t.scalar<std::int8_t>(field::kTensorType, kFloat32) != kFloat32 || !Data(t).empty())
            Refuse("activation " + std::to_string(index) + " is not a float32 tensor");
        out_.tensors.push_back(Shape(t));
        return ids_[index] = static_cast<std::uint32_t>(out_.tensors.size() - 1);
    }
    // The file's constant for a dequantized TFLite tensor: its fp16 values appended to the weights.
    std::uint32_t Constant(std::int32_t index) {
        if (const auto it = ids_.find(index); it != ids_.end()) return it->second;
        // A constant is only reachable through a DEQUANTIZE output recorded earlier, so its
        // DEQUANTIZE op must come before the op that uses it.
        const auto source = halfSource_.find(index);
        if (source == halfSource_.end()) Refuse("constant " + std::to_string(index) + " is not an fp16 DEQUANTIZE output");
        const Table t = SourceTensor(source->second);
        Tensor tensor = Shape(t);
        const auto data = Data(t);
        // Each fp16 value takes 2 bytes; a buffer size that differs from the shape's element count
        // is refused.
        if (data.size() != tensor.elements() * 2) Refuse("fp16 constant of the wrong size");
        // The tensor records where its values start in the shared weights array, before they are
        // appended.
        tensor.weights = static_cast<std::uint32_t>(out_.weights.size());
        for (std::size_t i = 0; i < data.size(); i += 2)
            out_.weights.push_back(static_cast<std::uint16_t>(data[i] | data[i + 1] << 8));
        out_.tensors.push_back(tensor);
        return ids_[index] = static_cast<std::uint32_t>(out_.tensors.size() - 1);
    }

    void Convert(const Table& op) {
        const std::uint32_t codeIndex = op.scalar<std::uint32_t>(field::kOpCodeIndex, 0);
        if (codeIndex >= codes_.size()) Refuse("operator code out of range");
        const int code = codes_[codeIndex];
        const auto in = IntVector(op, field::kOpInputs);
        const auto outs = IntVector(op, field::kOpOutputs);
        if (outs.size() != 1 || in.empty()) Refuse("operator without one output");
        // DEQUANTIZE adds no op: it maps its output index to its fp16 input, and Constant resolves
        // that mapping later.
        if (code == kDequantize) {
            const Table src = SourceTensor(in[0]);
            if (src.scalar<std::int8_t>(field::kTensorType, kFloat32) != kFloat16 || Data(src).empty())
                Refuse("DEQUANTIZE of something other than an fp16 constant");
            halfSource_[outs[0]] = in[0];
            return;
        }
        Op o;
        // A missing options table falls back to an empty Table, so every option read below takes
        // its default value.
        const Table options = op.present(field::kOpOptions) ? op.table(field::kOpOptions) : Table();
        switch (code) {
            case kConv:
            case kDepthwise: {
                const bool depthwise = code == kDepthwise;
                if (in.size() != 3) Refuse("convolution without bias");
                o.kind = depthwise ? OpKind::kDepthwiseConv2d : OpKind::kConv2d;
                o.inputs[0] = Activation(in[0]);
                o.inputs[1] = Constant(in[1]);
                o.inputs[2] = Constant(in[2]);
                const int activation = options.scalar<std::int8_t>(depthwise ? field::kDepthActivation : field::kConvActivation, 0);
                const int dw = options.scalar<std::int32_t>(depthwise ? field::kDepthDilationW : field::kConvDilationW, 1);
                const int dh = options.scalar<std::int32_t>(depthwise ? field::kDepthDilationH : field::kConvDilationH, 1);
                if (activation != 0 || dw != 1 || dh != 1) Refuse("convolution with a fused activation or dilation");
                if (depthwise && options.scalar<std::int32_t>(field::kDepthMultiplier, 1) != 1) Refuse("depth multiplier other than 1");
                // Filter dims 1 and 2 are kernel height and width in TFLite's [out, h, w, in]
                // filter layout.
                const Tensor& filter = out_.tensors[o.inputs[1]];
                Window(options, o, filter.dims[1], filter.dims[2]);
                break;
            }
            case kMaxPool: {
                if (options.scalar<std::int8_t>(field::kPoolActivation, 0) != 0) Refuse("pooling with a fused activation");
                o.kind = OpKind::kMaxPool;
                o.inputs[0] = Activation(in[0]);
                const std::uint32_t ph = options.scalar<std::uint32_t>(field::kPoolFilterH, 0);
                const std::uint32_t pw = options.scalar<std::uint32_t>(field::kPoolFilterW, 0);
                // Window fills params 0-5; the pool's own filter size goes into params 6 and 7.
                Window(options, o, ph, pw);
                o.params[6] = ph;
                o.params[7] = pw;
                break;
            }
            case kPrelu:
                o.kind = OpKind::kPrelu;
                o.inputs[0] = Activation(in[0]);
                o.inputs[1] = Constant(in[1]);
                break;
            case kAdd:
                if (in.size() != 2 || options.scalar<std::int8_t>(field::kAddActivation, 0) != 0)
                    Refuse("addition with a fused activation");
                o.kind = OpKind::kAdd;
                o.inputs[0] = Activation(in[0]);
                o.inputs[1] = Activation(in[1]);
                break;
            case kPad: {
                if (in.size() != 2) Refuse("PAD without paddings");
                o.kind = OpKind::kPad;
                o.inputs[0] = Activation(in[0]);
                const Table paddings = SourceTensor(in[1]);
                const auto data = Data(paddings);
                if (paddings.scalar<std::int8_t>(field::kTensorType, kFloat32) != kInt32 || data.size() != 32)
                    Refuse("PAD paddings are not a 4 x 2 int32 constant");
                // The paddings tensor is 4 rows of (before, after) int32 values. Before-pads go to
                // params 0-3 and after-pads to params 4-7, one slot per dimension.
                for (int d = 0; d < 4; ++d)
                    for (int side = 0; side < 2; ++side) {
                        std::int32_t v;
                        std::memcpy(&v, data.data() + 4 * (2 * d + side), 4);
                        if (v < 0) Refuse("negative padding");
                        o.params[4 * side + d] = static_cast<std::uint32_t>(v);
                    }
                break;
            }
            default:
                Refuse("operator code " + std::to_string(code) + " is not supported");
        }
        // The output tensor is created after the inputs, so its file id is higher than those of
        // the tensors it reads.
        o.output = Activation(outs[0]);
        out_.ops.push_back(o);
    }

    // Strides and explicit pads of a convolution or pooling op (params 0-5).
    void Window(const Table& options, Op& o, std::uint32_t kh, std::uint32_t kw) {
        // A stride of zero or an empty window is refused here, which keeps SamePads from dividing
        // by zero.
        const std::uint32_t sh = options.scalar<std::uint32_t>(field::kStrideH, 0);
        const std::uint32_t sw = options.scalar<std::uint32_t>(field::kStrideW, 0);
        if (sh == 0 || sw == 0 || kh == 0 || kw == 0) Refuse("window or stride of zero");
        o.params[4] = sh;
        o.params[5] = sw;
        // Only SAME padding is turned into explicit pads; VALID leaves the pad params at their Op
        // defaults.
        if (options.scalar<std::int8_t>(field::kPadding, kPaddingSame) == kPaddingSame) {
            const Tensor& input = out_.tensors[o.inputs[0]];
            // Height pads go into params 0 (near) and 2 (far), and width pads into params 3 (near)
            // and 1 (far).
            SamePads(input.dims[1], kh, sh, &o.params[0], &o.params[2]);
            SamePads(input.dims[2], kw, sw, &o.params[3], &o.params[1]);
        }
    }

    std::span<const std::uint8_t> bytes_;
    // Builtin code for each entry of the model's operator code table, indexed by an operator's
    // opcode index.
    std::vector<int> codes_;
    flat::Vector buffers_;
    flat::Vector tensors_;
    std::map<std::int32_t, std::int32_t> halfSource_;  // DEQUANTIZE output -> its fp16 tensor
    std::map<std::int32_t, std::uint32_t> ids_;        // TFLite tensor -> file tensor
    ModelFile out_;
};

}  // namespace

// Flatbuffer structure errors are rewrapped so callers only need to catch std::runtime_error.
ModelFile ConvertTflite(std::span<const std::uint8_t> tflite) {
    try {
        return Converter(tflite).Run();
    } catch (const flat::FlatError& e) {
        throw std::runtime_error(std::string("damaged TFLite file: ") + e.what());
    }
}

}  // namespace lmktool
