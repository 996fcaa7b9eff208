// Face shapes made from 3D face meshes for the shape-model trainer: meshes turned by yaw and pitch,
// expressions made on a mesh, and the 95 points of a mesh by the labels' fixed vertex blends.
//
// Meshes are read from files in the format of tests/data/faces/mesh468.txt (one face per line:
// FILE FACE WIDTH HEIGHT and x y z of 468 vertices; pixels, y down, z smaller nearer the camera);
// blends from tests/data/faces/canonical95.txt (one point per line, "POINT MX MY TX TY v:w,v:w...").
//
// Expressions move the vertices that make the 95 points, in groups taken from the blends of the
// points that name them (the vertex groups the labelling tool places the points with), each by a
// strength from 0 (none) to 1 (the strongest made):
//   jaw open     the lower lips' vertices (outer 82-86, inner 92-94) move down by up to 0.4 of the
//                eye distance, the mouth corners' (75, 81, 87, 91) half as far, and the face
//                contour's (0-18) by a share rising from 0 at the nose wings' height (67, 70) to 1 at
//                the chin (9); brows, eyes, nose and upper lip stay.
//   smile        the mouth's vertices (75-94) move out and up by up to 0.12 and 0.08 of the mouth's
//                width, weighted by the square of their share of the way from the mouth's centre
//                line to its corner, so the corners move most and the centre stays.
//   brows raised the brows' vertices (19-38) move up by up to 0.12 of the eye distance.
//   lids closing on each eye the upper lid's vertices (40-44, 52-56) move down towards the lower
//                lid (46-50, 58-62) by up to 0.8 of the gap between them at their x, the lower lid's
//                up by up to 0.2, so that at full strength the lids meet; the corners stay.
#pragma once

#include "shape/shape2d.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace gvs_mesh {

constexpr int kVertices = 468;
constexpr int kPoints = 95;

using Vertex = std::array<double, 3>;
using Mesh = std::vector<Vertex>;  // kVertices

struct MeshFace {
    std::string file;
    int face = 0;
    Mesh vertices;
};

// Each point's vertices and weights.
using Blends = std::vector<std::vector<std::pair<int, double>>>;  // kPoints

// Read a mesh file or a blend file. False, with a message and `out` untouched, when the file cannot
// be read, a line is malformed, a vertex number lies outside the mesh or (blends) a point is missing.
bool readMeshes(const std::string& path, std::vector<MeshFace>* out, std::string* error);
bool readBlends(const std::string& path, Blends* out, std::string* error);

// The mesh turned about its centroid: yaw about the vertical axis, then pitch about the horizontal
// one, in degrees.
Mesh turned(const Mesh& mesh, double yawDegrees, double pitchDegrees);

// The 95 points of the mesh seen from the front (x, y of the blended vertices).
std::vector<ShapePoint> project(const Mesh& mesh, const Blends& blends);

enum class Expression { JawOpen, Smile, BrowsRaised, LidsClosing };

// The name used on the command line ("jaw", "smile", "brows", "lids"); false for another name.
bool expressionNamed(const std::string& name, Expression* out);

// The mesh with the expression made at `strength` (0..1), as described above.
Mesh expressed(const Mesh& mesh, const Blends& blends, Expression expression, double strength);

}  // namespace gvs_mesh
