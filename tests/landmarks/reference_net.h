// A plain interpreter of a face-mesh model file in double precision: loops straight from the
// ops' definitions, to check the XNNPACK network against.
#pragma once

#include <algorithm>
#include <limits>
#include <span>
#include <vector>

#include "landmarks/model_file.h"

namespace landmarks::test {

// What the reference interpreter produces: the mesh tensor's values in double precision and the
// first value of the face-flag tensor.
struct ReferenceOutput {
    std::vector<double> mesh;
    double faceLogit = 0;
};

inline ReferenceOutput RunReference(const ModelFile& m, std::span<const float> input) {
    // One value vector per tensor id. Constants are decoded from fp16 up front; each activation is
    // filled when the op that makes it runs.
    std::vector<std::vector<double>> v(m.tensors.size());
    for (std::size_t i = 0; i < m.tensors.size(); ++i)
        if (m.tensors[i].constant())
            for (const std::uint16_t h : m.constant(static_cast<std::uint32_t>(i))) v[i].push_back(HalfToFloat(h));
    v[m.input].assign(input.begin(), input.end());
    // Ops run in file order, which relies on the reader refusing files in which an op reads a
    // tensor before it is made.
    for (const Op& op : m.ops) {
        const Tensor& it = m.tensors[op.inputs[0]];
        const Tensor& ot = m.tensors[op.output];
        const std::vector<double>& in = v[op.inputs[0]];
        std::vector<double>& out = v[op.output];
        // Zero-filling the output first gives the pad op its zero border.
        out.assign(ot.elements(), 0.0);
        // Activations are read as NHWC, with dims[1] the height, dims[2] the width and dims[3] the
        // channels; at and oat both give (y·W + x)·C + c.
        const int H = static_cast<int>(it.dims[1]), W = static_cast<int>(it.dims[2]), C = static_cast<int>(it.dims[3]);
        const int OH = static_cast<int>(ot.dims[1]), OW = static_cast<int>(ot.dims[2]), OC = static_cast<int>(ot.dims[3]);
        const auto at = [&](int y, int x, int c) { return (static_cast<std::size_t>(y) * W + x) * C + c; };
        const auto oat = [&](int y, int x, int c) { return (static_cast<std::size_t>(y) * OW + x) * OC + c; };
        // The top and left padding and the two strides are read for every op, but only convolution
        // and pooling use them.
        const int pt = static_cast<int>(op.params[0]), pl = static_cast<int>(op.params[3]);
        const int sh = static_cast<int>(op.params[4]), sw = static_cast<int>(op.params[5]);
        switch (op.kind) {
            case OpKind::kConv2d:
            case OpKind::kDepthwiseConv2d: {
                const Tensor& ft = m.tensors[op.inputs[1]];
                const std::vector<double>& f = v[op.inputs[1]];
                const std::vector<double>& b = v[op.inputs[2]];
                const int KH = static_cast<int>(ft.dims[1]), KW = static_cast<int>(ft.dims[2]);
                const bool depthwise = op.kind == OpKind::kDepthwiseConv2d;
                for (int y = 0; y < OH; ++y)
                    for (int x = 0; x < OW; ++x)
                        for (int o = 0; o < OC; ++o) {
                            double sum = b[o];
                            for (int ky = 0; ky < KH; ++ky)
                                for (int kx = 0; kx < KW; ++kx) {
                                    // Input row is y·sh − pt + ky. For example, stride 2, top pad
                                    // 1, y = 0 and ky = 0 give iy = −1, which is skipped, the same
                                    // as padding with zeros.
                                    const int iy = y * sh - pt + ky, ix = x * sw - pl + kx;
                                    if (iy < 0 || iy >= H || ix < 0 || ix >= W) continue;
                                    if (depthwise) {
                                        // The depthwise filter is laid out [ky][kx][channel], and
                                        // output channel o reads input channel o only.
                                        sum += in[at(iy, ix, o)] * f[(static_cast<std::size_t>(ky) * KW + kx) * OC + o];
                                    } else {
                                        for (int c = 0; c < C; ++c)
                                            sum += in[at(iy, ix, c)] *
                                                   f[((static_cast<std::size_t>(o) * KH + ky) * KW + kx) * C + c];
                                    }
                                }
                            out[oat(y, x, o)] = sum;
                        }
                break;
            }
            case OpKind::kPrelu: {
                const std::vector<double>& s = v[op.inputs[1]];
                // Channels are innermost, so i % C picks the slope of element i's channel.
                for (std::size_t i = 0; i < in.size(); ++i) out[i] = in[i] >= 0 ? in[i] : in[i] * s[i % C];
                break;
            }
            case OpKind::kAdd: {
                const std::vector<double>& b = v[op.inputs[1]];
                // Adds element by element and assumes the second input has the same element count.
                for (std::size_t i = 0; i < in.size(); ++i) out[i] = in[i] + b[i];
                break;
            }
            case OpKind::kMaxPool: {
                const int PH = static_cast<int>(op.params[6]), PW = static_cast<int>(op.params[7]);
                for (int y = 0; y < OH; ++y)
                    for (int x = 0; x < OW; ++x)
                        for (int c = 0; c < OC; ++c) {
                            double best = -std::numeric_limits<double>::infinity();
                            for (int ky = 0; ky < PH; ++ky)
                                for (int kx = 0; kx < PW; ++kx) {
                                    const int iy = y * sh - pt + ky, ix = x * sw - pl + kx;
                                    // Window cells outside the input are ignored rather than
                                    // counted as zero, so a negative maximum survives at the
                                    // border.
                                    if (iy >= 0 && iy < H && ix >= 0 && ix < W) best = std::max(best, in[at(iy, ix, c)]);
                                }
                            out[oat(y, x, c)] = best;
                        }
                break;
            }
            case OpKind::kPad: {
                const int py = static_cast<int>(op.params[1]), px = static_cast<int>(op.params[2]);
                const int pc = static_cast<int>(op.params[3]);
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x)
                        for (int c = 0; c < C; ++c) out[oat(y + py, x + px, c + pc)] = in[at(y, x, c)];
                break;
            }
        }
    }
    return {v[m.mesh], v[m.faceFlag][0]};
}

}  // namespace landmarks::test
