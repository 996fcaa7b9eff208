// Outline glue: the 95 feature points of one face in a YUYV image. Asks the cloud point
// service for initial points (user photos only), then, when no service answered, the local
// face-mesh provider; rates the smile, then runs the four shape searches in order (whole face,
// left eye, right eye, mouth), each made, searched and released in one 50 MB pool.
#pragma once

#include "engine/facade/cloud_points.h"
#include "engine/facade/shape_searchers.h"
#include "platform/mtypes.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

struct RgbaImage;
namespace landmarks {
class PointProvider;
}

inline constexpr std::size_t kOutlinePoolBytes = 52'428'800;  // 50 MB, zeroed
inline constexpr MInt32 kOutlinePoints = 95;

// Results of DoFaceOutline.
inline constexpr MInt32 OUTLINE_OK = 0;
inline constexpr MInt32 OUTLINE_ERR_ARGUMENT = 1;  // null face rectangle or output array
inline constexpr MInt32 OUTLINE_ERR_MEMORY = 2;    // no pool, or a searcher could not be made
inline constexpr MInt32 OUTLINE_ERR_SEARCH = 4;    // one of the four searches failed
inline constexpr MInt32 OUTLINE_ERR_MODEL = 5;     // "config.dat" is missing or too short

// The shape model "config.dat", read whole at first use and kept for the process. A missing or
// short file is not kept: the next outline tries again. The first failure is logged once.
class ShapeModelStore {
public:
    explicit ShapeModelStore(std::filesystem::path path) : path_(std::move(path)) {}
    // The model bytes, or null when the file cannot be read or is shorter than
    // kGvsModelFileMinBytes. Safe to call from any thread.
    const MByte* model();
    // How many times the file was read (for tests of the read-once rule).
    int reads() const;

private:
    mutable std::mutex mutex_;
    std::filesystem::path path_;
    std::vector<MByte> bytes_;
    int reads_ = 0;
    bool failureLogged_ = false;
};

// The process's store over "config.dat" of the resource folder.
ShapeModelStore& SharedShapeModel();

// The cloud call as one load makes it: after one failed call the later faces of the load go
// without it, so a dead service costs one deadline a load, not one a face.
struct CloudPointsForLoad {
    CloudPointService service;  // an empty host: no call
    bool failed = false;
};

// The process's face-mesh provider over "landmarks/face_landmark.lmk" of the resource folder.
landmarks::PointProvider& SharedPointProvider();

using InitialPoints = std::array<MPOINT, kOutlinePoints>;

// Initial points of one face from the local provider: fills `points` (pixels of the image the
// outline gets) for the face rectangle `rect` and returns true, or returns false.
using LocalPointsCall = std::function<bool(const MRECT& rect, InitialPoints& points)>;

// The local provider's call over `image` (the RGBA form of the image the outline gets), with the
// face's two eye centres when both were found. An empty call when `provider` is null.
LocalPointsCall LocalPointsFor(landmarks::PointProvider* provider, const RgbaImage& image,
                               std::optional<std::array<MPOINT, 2>> eyes);

// Whether initial points may reach the searches: not all zero, every point within one face
// side of the feature frame `frame`, and spread over at least a quarter of it each way. Anything
// else (a broken or hostile answer) counts as no answer.
bool InitialPointsPlausible(const InitialPoints& points, const MRECT& frame);

// What the outline glue is wired to.
struct OutlineRoad {
    const ShapeSearchers* searchers = &DefaultShapeSearchers();
    ShapeModelStore* model = &SharedShapeModel();
    CloudPointsForLoad* cloud = nullptr;  // null: no cloud call
    LocalPointsCall localPoints;          // empty: no local provider
};

// The 95 points of the face `rect` (a face detector's rectangle in pixels of the YUYV image,
// pitch bytes a row; the cloud call and the searches get its feature frame, shape/face_frame.h,
// the local provider the rectangle itself). Initial points come from the cloud service (user
// photos only), else from the local provider (every photo); when neither gives plausible points
// the searches start from their own guess.
// into `points` (count must be 95) and its smile value into `*smile`. Returns OUTLINE_OK; OUTLINE_ERR_ARGUMENT
// (nothing written, not even the smile); OUTLINE_ERR_MODEL, OUTLINE_ERR_MEMORY or
// OUTLINE_ERR_SEARCH with the points untouched and the smile written.
MInt32 DoFaceOutline(MInt32 width, MInt32 height, const MByte* yuyv, MInt32 pitch, const MRECT* rect, MPOINT* points,
                     MInt32 count, MInt32* smile, MBool isSample, const OutlineRoad& road);
