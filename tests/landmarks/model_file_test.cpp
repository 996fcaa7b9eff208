// The face-mesh model file reader: the shipped file reads and round-trips; cut, lying and
// foreign files are refused with a sentence, without crashing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "landmarks/landmark_model.h"
#include "platform/digest.h"
#include "platform/file_io.h"

namespace fs = std::filesystem;

namespace landmarks {
namespace {

// Every test here starts from this shipped model, found under the resource directory that the
// LUMELLE_RESOURCE_DIR macro gives.
const fs::path kModel = fs::path(LUMELLE_RESOURCE_DIR) / "landmarks" / "face_landmark.lmk";

std::vector<std::uint8_t> ShippedBytes() {
    // If the file cannot be read this returns an empty vector rather than throwing, so the tests'
    // emptiness or read checks fail with the path in the message.
    auto bytes = Read_Memory(kModel);
    return bytes ? *bytes : std::vector<std::uint8_t>{};
}

void PutU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    // Writes the value little-endian, so byte i gets bits 8i to 8i+7; PutU32(b, 8, 2) writes 02 00
    // 00 00 at offsets 8 to 11. The caller must ensure at + 4 <= b.size().
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::string Refusal(std::span<const std::uint8_t> bytes) {
    std::string error;
    const auto model = ReadModelFile(bytes, &error);
    // An accepted file gives the string "(read)", which contains none of the expected phrases, so
    // a file the reader should have refused fails each find check and shows up in the message.
    if (model != nullptr) return "(read)";
    return error;
}

TEST(ModelFileTest, ShippedFileReadsAndWritesBackTheSameBytes) {
    const auto bytes = ShippedBytes();
    ASSERT_FALSE(bytes.empty()) << kModel;
    std::string error;
    const auto model = ReadModelFile(bytes, &error);
    ASSERT_NE(model, nullptr) << error;
    EXPECT_EQ(model->ops.size(), 97u);
    EXPECT_EQ(model->weights.size(), 604685u);
    // The mesh tensor must hold one x, y, z triple per mesh point.
    EXPECT_EQ(model->tensors[model->mesh].elements(), std::uint64_t{kMeshPoints} * 3);
    // Writing the parsed model back must reproduce the input byte for byte, digest included, so
    // the reader and the writer agree on every field.
    EXPECT_EQ(SerializeModelFile(*model), bytes);
    // Every op kind of the network is present.
    for (const OpKind kind : {OpKind::kConv2d, OpKind::kDepthwiseConv2d, OpKind::kPrelu, OpKind::kAdd, OpKind::kMaxPool,
                              OpKind::kPad})
        EXPECT_TRUE(std::any_of(model->ops.begin(), model->ops.end(), [&](const Op& op) { return op.kind == kind; }))
            << static_cast<int>(kind);
}

TEST(ModelFileTest, MissingFileIsNamedInTheError) {
    std::string error;
    EXPECT_EQ(LoadModelFile("/nonexistent/face_landmark.lmk", &error), nullptr);
    // The refusal must name the path it failed to open, not just say that something failed.
    EXPECT_NE(error.find("/nonexistent/face_landmark.lmk"), std::string::npos) << error;
}

TEST(ModelFileTest, CutFilesAreRefused) {
    const auto bytes = ShippedBytes();
    ASSERT_FALSE(bytes.empty());
    // Cuts include the empty file, cuts inside the first 64 bytes, a cut just before the trailing
    // digest and a cut one byte short of the end.
    std::vector<std::size_t> cuts = {0, 1, 7, 8, 12, 39, 40, 41, 64, 1000, bytes.size() - kDigestBytes,
                                     bytes.size() - 1};
    // Adds a cut every 7919 bytes starting at 3, so truncations also land inside tensor, op and
    // weight records.
    for (std::size_t n = 3; n < bytes.size(); n += 7919) cuts.push_back(n);
    for (const std::size_t n : cuts) {
        const std::string error = Refusal(std::span<const std::uint8_t>(bytes).first(n));
        // Whatever the reader finds wrong, its sentence must contain this phrase.
        EXPECT_NE(error.find("The face-mesh model file"), std::string::npos) << n << ": " << error;
    }
    // One byte too many is refused as well.
    auto longer = bytes;
    // A trailing zero byte makes the file one byte longer than its contents, and the reader must
    // refuse that too.
    longer.push_back(0);
    EXPECT_NE(Refusal(longer), "(read)");
}

TEST(ModelFileTest, ForeignAndDamagedBytesAreRefused) {
    const auto bytes = ShippedBytes();
    ASSERT_FALSE(bytes.empty());
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> edit;
        const char* expected;
    };
    // Going by the expected messages, offset 8 holds the version, 12, 16 and 20 the tensor, op and
    // weight counts, and 36 a reserved word. The flipped weight sits 100 bytes before the digest
    // and leaves the structure intact, so only the checksum can catch it.
    const std::vector<Case> cases = {
        {"png signature", [](auto& b) { std::memcpy(b.data(), "\x89PNG\r\n\x1a\n", 8); }, "first bytes"},
        {"all zeros", [](auto& b) { std::fill(b.begin(), b.end(), 0); }, "first bytes"},
        {"newer version", [](auto& b) { PutU32(b, 8, 2); }, "version 2"},
        {"tensor count huge", [](auto& b) { PutU32(b, 12, 0xFFFFFFFFu); }, "counts out of range"},
        {"op count huge", [](auto& b) { PutU32(b, 16, 0x7FFFFFFFu); }, "counts out of range"},
        {"weight count huge", [](auto& b) { PutU32(b, 20, 0xFFFFFFF0u); }, "counts out of range"},
        {"tensor count one more", [](auto& b) { PutU32(b, 12, 212); }, "counts give"},
        {"op count one less", [](auto& b) { PutU32(b, 16, 96); }, "counts give"},
        {"reserved word set", [](auto& b) { PutU32(b, 36, 1); }, "counts out of range"},
        {"one weight flipped", [](auto& b) { b[b.size() - kDigestBytes - 100] ^= 0x10; }, "checksum"},
        {"digest flipped", [](auto& b) { b.back() ^= 1; }, "checksum"},
    };
    for (const Case& c : cases) {
        auto b = bytes;
        // Each case edits its own copy and leaves the digest stale. The header cases still expect
        // their own message and not "checksum", so the reader must report header faults before it
        // checks the digest.
        c.edit(b);
        const std::string error = Refusal(b);
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.name << ": " << error;
    }
}

// Lies about the network itself, written with a fresh digest: the shape checks catch them.
TEST(ModelFileTest, InconsistentNetworksAreRefused) {
    const auto bytes = ShippedBytes();
    std::string error;
    const auto shipped = ReadModelFile(bytes, &error);
    ASSERT_NE(shipped, nullptr) << error;
    // Returns the index of the first op of the given kind, or ops.size() if there is none. The
    // shipped file has each of these kinds, as the first test checks.
    const auto firstOf = [&](OpKind kind) {
        return static_cast<std::size_t>(std::find_if(shipped->ops.begin(), shipped->ops.end(),
                                                     [&](const Op& op) { return op.kind == kind; }) -
                                        shipped->ops.begin());
    };
    const std::size_t conv = firstOf(OpKind::kConv2d), depthwise = firstOf(OpKind::kDepthwiseConv2d);
    const std::size_t prelu = firstOf(OpKind::kPrelu), pad = firstOf(OpKind::kPad), pool = firstOf(OpKind::kMaxPool);
    struct Case {
        const char* name;
        std::function<void(ModelFile&)> edit;
        const char* expected;
    };
    // Going by the reference interpreter, params[0] and [3] are the top and left padding, [4] and
    // [5] the strides, and [6] and [7] the pool window. Several cases swap in a tensor id of the
    // wrong kind or shape, such as a conv filter given as a depthwise bias.
    const std::vector<Case> cases = {
        {"conv stride", [&](ModelFile& m) { m.ops[conv].params[4] = 1; }, "output shape"},
        {"conv pad too wide", [&](ModelFile& m) { m.ops[conv].params[0] = 7; }, "out of range"},
        {"filter channels", [&](ModelFile& m) { ++m.tensors[m.ops[conv].inputs[1]].dims[3]; }, "filter"},
        {"depthwise bias", [&](ModelFile& m) { m.ops[depthwise].inputs[2] = m.ops[conv].inputs[1]; }, "bias"},
        {"slope count", [&](ModelFile& m) { m.ops[prelu].inputs[1] = m.ops[conv].inputs[1]; }, "slope"},
        {"pad shape", [&](ModelFile& m) { m.ops[pad].params[7] += 1; }, "output shape"},
        {"pool window", [&](ModelFile& m) { m.ops[pool].params[6] = 0; }, "out of range"},
        {"unknown kind", [&](ModelFile& m) { m.ops[conv].kind = static_cast<OpKind>(99); }, "unknown operation"},
        {"extra parameter", [&](ModelFile& m) { m.ops[prelu].params[3] = 1; }, "extra parameter"},
        {"extra input", [&](ModelFile& m) { m.ops[prelu].inputs[2] = 0; }, "extra input"},
        {"read before made", [&](ModelFile& m) { std::swap(m.ops[0], m.ops[1]); }, "before it is made"},
        {"made twice", [&](ModelFile& m) { m.ops[1].output = m.ops[0].output; }, "twice"},
        {"constant as activation", [&](ModelFile& m) { m.ops[prelu].inputs[0] = m.ops[conv].inputs[1]; }, "missing activation"},
        {"tensor id past the end", [&](ModelFile& m) { m.ops[conv].inputs[1] = 5000; }, "missing constant"},
        {"constant outside weights", [&](ModelFile& m) { m.tensors[m.ops[conv].inputs[1]].weights = 604680; }, "outside its weights"},
        {"rank five", [&](ModelFile& m) { m.tensors[m.ops[conv].inputs[2]].rank = 5; }, "rank 5"},
        {"zero dimension", [&](ModelFile& m) { m.tensors[m.ops[conv].inputs[2]].dims[0] = 0; }, "dimension out of range"},
        {"not a finite weight", [&](ModelFile& m) { m.weights[10] = 0x7E00; }, "finite"},
        {"input size", [&](ModelFile& m) { m.tensors[m.input].dims[1] = 96; }, "RGB input"},
        {"mesh is a constant", [&](ModelFile& m) { m.mesh = m.ops[conv].inputs[2]; }, "mesh points"},
        {"flag is the mesh", [&](ModelFile& m) { m.faceFlag = m.mesh; }, "input or outputs"},
        {"outputs never made", [&](ModelFile& m) { m.ops.pop_back(); }, "never computes"},
    };
    for (const Case& c : cases) {
        ModelFile m = *shipped;
        c.edit(m);
        // Serializing writes a fresh digest, so the refusal has to come from the structural check
        // that the expected phrase names.
        const std::string refusal = Refusal(SerializeModelFile(m));
        EXPECT_NE(refusal.find(c.expected), std::string::npos) << c.name << ": " << refusal;
    }
}

// Single bit flips anywhere in the header, tensor and op records, each written with a fresh
// digest: nothing crashes, and a flip the reader accepts (an op reading another activation of the
// same shape, say) still describes a network XNNPACK builds.
TEST(ModelFileTest, BitFlipsInTheRecordsNeverCrash) {
    const auto bytes = ShippedBytes();
    std::string error;
    const auto shipped = ReadModelFile(bytes, &error);
    ASSERT_NE(shipped, nullptr) << error;
    // This span covers only the header and the tensor and op records; weights and the digest come
    // after it, so every flip changes structure.
    const std::size_t records = kHeaderBytes + shipped->tensors.size() * kTensorRecordBytes +
                                shipped->ops.size() * kOpRecordBytes;
    // The fixed seed gives the same 150 flip positions on every run, so a failing byte offset can
    // be reproduced.
    std::mt19937 rng(40);
    int refused = 0;
    for (int trial = 0; trial < 150; ++trial) {
        auto b = bytes;
        const std::size_t at = rng() % records;
        b[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        const std::size_t body = b.size() - kDigestBytes;
        // The SHA-256 of the body is recomputed and written over the trailing digest, so the flip
        // is never caught as a checksum mismatch.
        const digest::Sha256 sum = digest::sha256(std::span<const std::uint8_t>(b).first(body));
        std::copy(sum.begin(), sum.end(), b.begin() + static_cast<std::ptrdiff_t>(body));
        const auto model = ReadModelFile(b, &error);
        if (model == nullptr) {
            ++refused;
            EXPECT_NE(error.find("The face-mesh model file"), std::string::npos) << "byte " << at << ": " << error;
            continue;
        }
        // A flip the reader accepts must still round-trip exactly and give a network that XNNPACK
        // builds.
        EXPECT_EQ(SerializeModelFile(*model), b) << "byte " << at;
        EXPECT_NE(Network::Build(*model, &error), nullptr) << "byte " << at << ": " << error;
    }
    std::printf("%d of 150 flips refused\n", refused);
    // More than 100 of the 150 flips must be refused, so the structural checks have to catch most
    // of them.
    EXPECT_GT(refused, 100);
}

// Every fp16 pattern against its value by definition: (-1)^s 2^(e-15) (1 + m/1024), or
// (-1)^s 2^-14 m/1024 when e is 0.
TEST(ModelFileTest, HalfToFloatIsExactForEveryPattern) {
    int wrong = 0;
    for (std::uint32_t h = 0; h < 0x10000u; ++h) {
        const int sign = (h >> 15) ? -1 : 1;
        const int e = static_cast<int>((h >> 10) & 0x1F);
        const int mant = static_cast<int>(h & 0x3FF);
        const float got = HalfToFloat(static_cast<std::uint16_t>(h));
        if (e == 31) {
            // Exponent 31 with mantissa 0 must give infinity with the pattern's sign; any other
            // mantissa must give NaN.
            wrong += mant == 0 ? !(std::isinf(got) && std::signbit(got) == (sign < 0)) : !std::isnan(got);
            continue;
        }
        // (1024 + m)·2^(e−25) equals 2^(e−15)(1 + m/1024). For example, h = 0x3C00 gives e = 15
        // and m = 0, so 1024·2^−10 = 1. Subnormals use m·2^−24, which equals 2^−14·m/1024.
        const double expected = sign * (e == 0 ? std::ldexp(mant, -24) : std::ldexp(1024 + mant, e - 25));
        // The sign is compared on its own because -0.0 == 0.0, so h = 0x8000 must give a negative
        // zero.
        wrong += static_cast<double>(got) != expected || std::signbit(got) != (sign < 0);
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace landmarks
