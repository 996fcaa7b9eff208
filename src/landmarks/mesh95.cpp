/*
 * Turns a 468-vertex mesh into the 95 feature points, each a weighted sum of the two vertices its
 * kMesh95Blends entry names.
 */
#include "landmarks/mesh95.h"

namespace landmarks {

std::array<PointF, kFeaturePoints> Points95FromMesh(std::span<const PointF> mesh) {
    std::array<PointF, kFeaturePoints> out{};
    for (int k = 0; k < kFeaturePoints; ++k) {
        const MeshBlend& b = kMesh95Blends[k];
        // Indexes without a check, so the mesh must hold every vertex the blends name.
        const PointF& p = mesh[std::size_t(b.vertex[0])];
        const PointF& q = mesh[std::size_t(b.vertex[1])];
        out[std::size_t(k)] = {b.weight[0] * p.x + b.weight[1] * q.x, b.weight[0] * p.y + b.weight[1] * q.y};
    }
    return out;
}

}  // namespace landmarks
