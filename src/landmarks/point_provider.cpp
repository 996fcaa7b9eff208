/*
 * Finds one face's mesh and feature points by running a mesh model on square, turned crops of the
 * photo. LocateFace places a first crop from the detector box or the eye centres, samples it into
 * the model's input and maps the mesh from input pixels back to photo pixels. It then crops again
 * around that mesh, for two to four passes. PointProvider builds the network from its file at the
 * first locate or ready call, under one mutex, and keeps the result, including a failure.
 */
#include "landmarks/point_provider.h"

#include "landmarks/landmark_model.h"
#include "platform/log.h"

#include <cmath>

namespace landmarks {

namespace {

constexpr int kMinPasses = 2;
constexpr int kMaxPasses = 4;
// Example: for a crop of side 200, the crop is settled when its centre and its side both move less
// than 2 pixels.
constexpr float kSettled = 0.01f;  // a crop that moves less than this share of its side is settled
// The eye corners whose line turns the next crop: the outer corner on the photo's left, then the
// one on its right.
constexpr int kTurnFrom = 33;
constexpr int kTurnTo = 263;

bool usable(const FaceHint& hint) {
    if (!std::isfinite(hint.cx) || !std::isfinite(hint.cy) || !std::isfinite(hint.side) || !std::isfinite(hint.roll) ||
        hint.side < 4.0f)
        return false;
    return true;
}

bool usableEyes(const FaceHint& hint) {
    if (!hint.eyes) return false;
    const auto& [a, b] = *hint.eyes;
    if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y)) return false;
    // Eyes closer than a tenth of the box, or further apart than the box, are not this face's.
    const float d = std::hypot(b.x - a.x, b.y - a.y);
    // Example: for a box of side 100, the eye distance must lie between 10 and 100.
    return d >= 0.1f * hint.side && d <= hint.side;
}

bool finiteCrop(const CropFrame& c) {
    return std::isfinite(c.cx) && std::isfinite(c.cy) && std::isfinite(c.angle) && std::isfinite(c.side) &&
           c.side >= 4.0f;
}

// The face-mesh network as a MeshModel.
class NetworkModel final : public MeshModel {
public:
    explicit NetworkModel(std::unique_ptr<Network> net) : net_(std::move(net)) {}
    std::span<float> input() override {
        return {net_->inputBuffer(), std::size_t(kInputSide) * std::size_t(kInputSide) * 3};
    }
    int inputSide() const override { return kInputSide; }
    bool run(std::span<PointF> mesh, float* faceLogit) override {
        if (mesh.size() < std::size_t(kMeshPoints)) return false;
        if (!net_->Run(out_, faceLogit)) return false;
        // The network writes three floats per point; only the first two, x and y, are kept.
        for (std::size_t i = 0; i < std::size_t(kMeshPoints); ++i) mesh[i] = {out_[3 * i], out_[3 * i + 1]};
        return true;
    }

private:
    std::unique_ptr<Network> net_;
    std::array<float, std::size_t(kMeshPoints) * 3> out_{};
};

}  // namespace

std::optional<ProviderAnswer> LocateFace(MeshModel& model, const PixelView& photo, const FaceHint& hint) {
    if (!usable(hint)) return std::nullopt;
    CropFrame crop = CropFromFaceBox(hint.cx, hint.cy, hint.side, hint.roll);
    if (usableEyes(hint)) {
        // The eyes come in either order: the one whose line runs with the face's roll goes first.
        PointF a = (*hint.eyes)[0], b = (*hint.eyes)[1];
        // The eye vector is projected on the roll direction. At roll 0, b goes first when b.x <
        // a.x, so a is always the eye the roll points away from.
        if ((b.x - a.x) * std::cos(hint.roll) + (b.y - a.y) * std::sin(hint.roll) < 0) std::swap(a, b);
        crop = CropFromEyes(a, b);
    }
    const int n = model.inputSide();
    ProviderAnswer answer;
    std::array<PointF, kMeshPoints> raw{};
    CropSource source(photo);
    for (int pass = 1; pass <= kMaxPasses; ++pass) {
        if (!source.sample(crop, n, model.input())) return std::nullopt;
        float logit = 0;
        if (!model.run(raw, &logit) || !std::isfinite(logit)) return std::nullopt;
        for (std::size_t i = 0; i < raw.size(); ++i)
            answer.mesh[i] = crop.toPhoto(raw[i].x / float(n), raw[i].y / float(n));
        // This is the logistic of the logit. A logit of 0 gives exactly 0.5, which still passes
        // the check below.
        answer.faceProbability = 1.0f / (1.0f + std::exp(-logit));
        answer.passes = pass;
        answer.lastCrop = crop;

        const CropFrame next = CropFromMesh(answer.mesh, answer.mesh[kTurnFrom], answer.mesh[kTurnTo]);
        if (!finiteCrop(next)) return std::nullopt;
        // The larger of the centre shift and the change in side decides whether the crop has
        // settled.
        const float moved = std::max(std::hypot(next.cx - crop.cx, next.cy - crop.cy), std::fabs(next.side - crop.side));
        const bool settled = moved < kSettled * crop.side;
        // The crop is replaced even on the last pass. lastCrop still holds the crop the kept mesh
        // was read from.
        crop = next;
        // At least kMinPasses run, so the first crop's mesh is never the answer.
        if (pass >= kMinPasses && settled) break;
    }
    // The negated comparison also rejects a NaN probability.
    if (!(answer.faceProbability >= 0.5f)) return std::nullopt;
    answer.points = Points95FromMesh(answer.mesh);
    return answer;
}

PointProvider::PointProvider(std::filesystem::path modelFile) : file_(std::move(modelFile)) {}
PointProvider::~PointProvider() = default;

MeshModel* PointProvider::modelLocked() {
    // The build is tried only once. Later calls return the same model, or null after a failure,
    // without reading the file again.
    if (tried_) return model_.get();
    tried_ = true;
    std::string error;
    if (auto file = LoadModelFile(file_, &error)) {
        if (auto net = Network::Build(*file, &error)) model_ = std::make_unique<NetworkModel>(std::move(net));
    }
    if (!model_) {
        // When the loaders gave no message, a generic one is stored, so failure() is non-empty
        // after a failed attempt.
        failure_ = error.empty() ? "the face-mesh model cannot be used" : error;
        LumelleLog("Lumelle: %s; faces get their points from the shape searches alone", failure_.c_str());
    }
    return model_.get();
}

std::optional<ProviderAnswer> PointProvider::locate(const PixelView& photo, const FaceHint& hint) {
    std::lock_guard lock(mutex_);
    MeshModel* model = modelLocked();
    if (model == nullptr) return std::nullopt;
    return LocateFace(*model, photo, hint);
}

bool PointProvider::ready() {
    std::lock_guard lock(mutex_);
    return modelLocked() != nullptr;
}

std::string PointProvider::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

}  // namespace landmarks
