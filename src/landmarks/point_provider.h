// The local point provider: the 95 feature points of one face from the face-mesh model, run on
// this machine. It places a first crop from the face detector's box (or the two eye centres),
// runs the model, crops again around the mesh it found and runs again, two to four passes, and
// blends the last mesh into the 95 points.
//
// The model file is read and the network built at the first face, then kept. A missing or
// damaged file is logged once and the provider answers no face after that; nothing else fails.
#pragma once

#include "landmarks/face_crop.h"
#include "landmarks/mesh95.h"
#include "landmarks/model_file.h"

#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace landmarks {

class Network;

// Where the face is: the detector's square box, the face's turn in the photo (radians, the angle
// of the line from the eye on the photo's left to the other, y down), and its eye centres when
// both were found.
struct FaceHint {
    float cx = 0;
    float cy = 0;
    float side = 0;
    float roll = 0;
    std::optional<std::array<PointF, 2>> eyes;
};

struct ProviderAnswer {
    std::array<PointF, kMeshPoints> mesh{};  // photo pixels
    std::array<PointF, kFeaturePoints> points{};
    float faceProbability = 0;  // of the last pass
    int passes = 0;
    CropFrame lastCrop;
};

// Any model that maps a crop to a mesh: the face-mesh network, or a stand-in in tests.
class MeshModel {
public:
    virtual ~MeshModel() = default;
    // The input the next run reads: side·side·3 floats, RGB in [0, 1], row-major.
    virtual std::span<float> input() = 0;
    virtual int inputSide() const = 0;
    // Runs on input(); writes kMeshPoints (x, y) in input pixels and the face-flag logit.
    virtual bool run(std::span<PointF> mesh, float* faceLogit) = 0;
};

// Runs the passes on one face with `model`. Returns nothing when the photo or hint is unusable,
// the model fails, or the face flag says there is no face (probability below one half).
std::optional<ProviderAnswer> LocateFace(MeshModel& model, const PixelView& photo, const FaceHint& hint);

// The face-mesh model of a file, built at first use and kept; thread-safe, one face at a time.
class PointProvider {
public:
    explicit PointProvider(std::filesystem::path modelFile);
    ~PointProvider();
    PointProvider(const PointProvider&) = delete;
    PointProvider& operator=(const PointProvider&) = delete;

    // LocateFace with this provider's model; nothing when the model is not there.
    std::optional<ProviderAnswer> locate(const PixelView& photo, const FaceHint& hint);
    // Reads and builds the model now if not done yet; false when it cannot be had.
    bool ready();
    // Why the model could not be had (empty when it is ready or not yet tried).
    std::string failure() const;

private:
    MeshModel* modelLocked();

    mutable std::mutex mutex_;
    std::filesystem::path file_;
    std::unique_ptr<MeshModel> model_;
    bool tried_ = false;
    std::string failure_;
};

}  // namespace landmarks
