// The one home of every XNNPACK call in Lumelle: its interface is a snapshot that may change, so
// nothing else includes xnnpack.h.
#include <xnnpack.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "landmarks/landmark_model.h"
#include "platform/file_io.h"

namespace landmarks {
namespace {

// The input and both outputs take the fixed external ids 0–2, and kExternalIds reserves that many
// when the subgraph is made. Every other value is defined with XNN_INVALID_VALUE_ID, so XNNPACK
// assigns its id.
constexpr std::uint32_t kInputId = 0, kMeshId = 1, kFlagId = 2, kExternalIds = 3;
// XNN_EXTRA_BYTES rounded up to whole floats. Each external buffer is this much longer, because
// XNNPACK may read past the data's end.
constexpr std::size_t kSlackFloats = (XNN_EXTRA_BYTES + sizeof(float) - 1) / sizeof(float);
// Infinite bounds, so no op clamps its output.
constexpr float kNoMin = -std::numeric_limits<float>::infinity();
constexpr float kNoMax = std::numeric_limits<float>::infinity();

// Lets the subgraph be deleted on every return from Build.
struct SubgraphDeleter {
    void operator()(xnn_subgraph* s) const { xnn_delete_subgraph(s); }
};

// Returns false only to set the message; Build still returns nullptr itself.
bool Fail(std::string* error, const std::string& text) {
    if (error != nullptr) *error = "The face-mesh network cannot be built: " + text + ".";
    return false;
}

}  // namespace

// The runtime holds pointers into the four vectors, so they are never resized after setup. The
// destructor body deletes the runtime before the vectors are destroyed.
struct Network::State {
    xnn_runtime_t runtime = nullptr;
    std::vector<float> weights;  // the constants in fp32, alive as long as the runtime
    std::vector<float> input;
    std::vector<float> mesh;
    std::vector<float> flag;

    ~State() {
        if (runtime != nullptr) xnn_delete_runtime(runtime);
    }
};

// A file that cannot be read gets its own message; otherwise ReadModelFile sets any error.
std::unique_ptr<ModelFile> LoadModelFile(const std::filesystem::path& path, std::string* error) {
    const auto bytes = Read_Memory(path);
    if (!bytes) {
        if (error != nullptr) *error = "The face-mesh model file " + path.string() + " cannot be read.";
        return nullptr;
    }
    return ReadModelFile(*bytes, error);
}

Network::Network(std::unique_ptr<State> state) : state_(std::move(state)) {}
Network::~Network() = default;

float* Network::inputBuffer() { return state_->input.data(); }

// Expects a file ReadModelFile accepted: the tensor and op ids are used here without checks. The
// steps run in order: convert weights, size buffers, define values, define ops, create the
// runtime, then bind the buffers.
std::unique_ptr<Network> Network::Build(const ModelFile& file, std::string* error) {
    if (xnn_initialize(nullptr) != xnn_status_success) {
        Fail(error, "XNNPACK does not run on this processor");
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->weights.resize(file.weights.size());
    // The conversion is one to one, so a constant's fp16 index is also its index into the fp32
    // copy.
    std::transform(file.weights.begin(), file.weights.end(), state->weights.begin(), HalfToFloat);
    const std::size_t inputFloats = file.tensors[file.input].elements();
    // For the 192 × 192 × 3 input this is 110592 floats plus the slack.
    state->input.assign(inputFloats + kSlackFloats, 0.0f);
    state->mesh.assign(file.tensors[file.mesh].elements() + kSlackFloats, 0.0f);
    state->flag.assign(file.tensors[file.faceFlag].elements() + kSlackFloats, 0.0f);

    xnn_subgraph_t raw = nullptr;
    if (xnn_create_subgraph(kExternalIds, 0, &raw) != xnn_status_success) {
        Fail(error, "no subgraph");
        return nullptr;
    }
    const std::unique_ptr<xnn_subgraph, SubgraphDeleter> subgraph(raw);

    // Values: the file's tensors, with the input and both outputs at the external ids. A slope is
    // given to XNNPACK as one dimension of channels.
    std::vector<std::uint32_t> ids(file.tensors.size(), XNN_INVALID_VALUE_ID);
    // Marks each PReLU slope so it is defined flat; for example, [1, 1, 1, 32] becomes [32].
    std::vector<bool> slope(file.tensors.size(), false);
    for (const Op& op : file.ops)
        if (op.kind == OpKind::kPrelu) slope[op.inputs[1]] = true;
    for (std::size_t i = 0; i < file.tensors.size(); ++i) {
        const Tensor& t = file.tensors[i];
        std::size_t dims[4];
        std::size_t rank = t.rank;
        std::copy(t.dims, t.dims + t.rank, dims);
        if (slope[i]) {
            rank = 1;
            dims[0] = t.elements();
        }
        std::uint32_t external = XNN_INVALID_VALUE_ID, flags = 0;
        if (i == file.input) {
            external = kInputId;
            flags = XNN_VALUE_FLAG_EXTERNAL_INPUT;
        } else if (i == file.mesh) {
            external = kMeshId;
            flags = XNN_VALUE_FLAG_EXTERNAL_OUTPUT;
        } else if (i == file.faceFlag) {
            external = kFlagId;
            flags = XNN_VALUE_FLAG_EXTERNAL_OUTPUT;
        }
        // Constants point into state->weights, which must outlive the runtime. Activations get no
        // data.
        const void* data = t.constant() ? state->weights.data() + t.weights : nullptr;
        if (xnn_define_tensor_value(subgraph.get(), xnn_datatype_fp32, rank, dims, data, external, flags, &ids[i]) !=
            xnn_status_success) {
            Fail(error, "tensor " + std::to_string(i) + " is refused");
            return nullptr;
        }
    }

    for (std::size_t k = 0; k < file.ops.size(); ++k) {
        const Op& op = file.ops[k];
        const std::uint32_t* p = op.params;
        // File tensor ids are mapped to the XNNPACK ids assigned above.
        const std::uint32_t in = ids[op.inputs[0]], out = ids[op.output];
        xnn_status status = xnn_status_invalid_parameter;
        switch (op.kind) {
            case OpKind::kConv2d: {
                const Tensor& f = file.tensors[op.inputs[1]];
                // Padding in top, right, bottom, left order, then kernel h and w, strides,
                // dilation 1 × 1 and one group. The group takes filter dims[3] input channels to
                // filter dims[0] outputs.
                status = xnn_define_convolution_2d(subgraph.get(), p[0], p[1], p[2], p[3], f.dims[1], f.dims[2], p[4],
                                                   p[5], 1, 1, 1, f.dims[3], f.dims[0], kNoMin, kNoMax, in,
                                                   ids[op.inputs[1]], ids[op.inputs[2]], out, 0);
                break;
            }
            case OpKind::kDepthwiseConv2d: {
                const Tensor& f = file.tensors[op.inputs[1]];
                // The 1 after the dilations is the depth multiplier, so output channels equal the
                // filter's channels.
                status = xnn_define_depthwise_convolution_2d(subgraph.get(), p[0], p[1], p[2], p[3], f.dims[1],
                                                             f.dims[2], p[4], p[5], 1, 1, 1, f.dims[3], kNoMin, kNoMax,
                                                             in, ids[op.inputs[1]], ids[op.inputs[2]], out, 0);
                break;
            }
            case OpKind::kPrelu:
                status = xnn_define_prelu(subgraph.get(), in, ids[op.inputs[1]], out, 0);
                break;
            case OpKind::kAdd:
                status = xnn_define_add2(subgraph.get(), kNoMin, kNoMax, in, ids[op.inputs[1]], out, 0);
                break;
            case OpKind::kMaxPool:
                // XNNPACK takes the pool size (params 6, 7) before the strides (params 4, 5), the
                // reverse of the file's order.
                status = xnn_define_max_pooling_2d(subgraph.get(), p[0], p[1], p[2], p[3], p[6], p[7], p[4], p[5], 1, 1,
                                                   kNoMin, kNoMax, in, out, 0);
                break;
            case OpKind::kPad: {
                // The zeros before and after each NHWC dim, filled with 0.0f.
                const std::size_t pre[4] = {p[0], p[1], p[2], p[3]};
                const std::size_t post[4] = {p[4], p[5], p[6], p[7]};
                status = xnn_define_static_constant_pad(subgraph.get(), pre, post, 0.0f, in, out, 0);
                break;
            }
        }
        // status starts as an error, so a kind outside the switch also fails here.
        if (status != xnn_status_success) {
            Fail(error, "op " + std::to_string(k) + " is refused");
            return nullptr;
        }
    }

    if (xnn_create_runtime_v2(subgraph.get(), nullptr, 0, &state->runtime) != xnn_status_success) {
        Fail(error, "XNNPACK cannot create its runtime");
        return nullptr;
    }
    // Binds the three buffers once, so Run only invokes the runtime.
    const xnn_external_value externals[] = {
        {kInputId, state->input.data()}, {kMeshId, state->mesh.data()}, {kFlagId, state->flag.data()}};
    if (xnn_setup_runtime(state->runtime, kExternalIds, externals) != xnn_status_success) {
        Fail(error, "XNNPACK cannot set up its runtime");
        return nullptr;
    }
    return std::unique_ptr<Network>(new Network(std::move(state)));
}

// The caller fills inputBuffer() first. Run copies the 1404 mesh values and the first flag value
// out of the runtime's buffers.
bool Network::Run(std::span<float> mesh, float* faceLogit) {
    const std::size_t values = std::size_t{kMeshPoints} * 3;
    // Checked before invoking, so nothing runs when the output span is short or the logit pointer
    // is null.
    if (mesh.size() < values || faceLogit == nullptr) return false;
    if (xnn_invoke_runtime(state_->runtime) != xnn_status_success) return false;
    std::copy_n(state_->mesh.begin(), values, mesh.begin());
    *faceLogit = state_->flag[0];
    return true;
}

}  // namespace landmarks
