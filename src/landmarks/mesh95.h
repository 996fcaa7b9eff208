// The 95 feature points from the face mesh's 468 vertices: each point is a fixed blend of at most
// two vertices, the blends the check-set labels are made with (so provider and labels mean the
// same place by each point).
#pragma once

#include "landmarks/face_crop.h"

#include <array>
#include <span>

namespace landmarks {

inline constexpr int kFeaturePoints = 95;

struct MeshBlend {
    int vertex[2];
    float weight[2];
};

extern const MeshBlend kMesh95Blends[kFeaturePoints];

// The 95 points of a mesh of 468 vertices (photo pixels).
std::array<PointF, kFeaturePoints> Points95FromMesh(std::span<const PointF> mesh);

}  // namespace landmarks
