/*
 * Builds 95-point face shapes from 468-vertex meshes read from text files. Each point is a
 * weighted sum of mesh vertices taken from the blends, and `project` keeps the x and y of those
 * sums. `turned` rotates a whole mesh about its centroid. `expressed` copies the mesh and calls
 * one expression helper. Each helper reads positions from the unchanged input mesh and adds
 * offsets to the copy, so one move never feeds another. Helpers pick the vertices they move as
 * those with a nonzero weight in the blends of a range of points.
 */
#include "mesh_shapes.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <set>
#include <sstream>

namespace gvs_mesh {

namespace {

// Weights are used as given, without normalising. Example: blend {3:0.25, 7:0.75} with vertex 3 at
// x 100 and vertex 7 at x 120 gives x 115.
Vertex blended(const Mesh& mesh, const Blends& blends, int point) {
    Vertex p{0, 0, 0};
    for (const auto& [vertex, weight] : blends[point])
        for (int i = 0; i < 3; ++i) p[i] += weight * mesh[vertex][i];
    return p;
}

// Plain average of the blended points; each term is divided by the count as it is added.
Vertex meanOf(const Mesh& mesh, const Blends& blends, std::initializer_list<int> points) {
    Vertex m{0, 0, 0};
    for (int k : points) {
        const Vertex p = blended(mesh, blends, k);
        for (int i = 0; i < 3; ++i) m[i] += p[i] / double(points.size());
    }
    return m;
}

// The vertices the blends of points first..last draw on.
std::set<int> group(const Blends& blends, int first, int last) {
    // The set drops repeats, so a vertex shared by several points is moved only once. Zero-weight
    // entries are left out.
    std::set<int> out;
    for (int k = first; k <= last; ++k)
        for (const auto& [vertex, weight] : blends[k])
            if (weight != 0.0) out.insert(vertex);
    return out;
}

std::set<int> unite(std::initializer_list<std::set<int>> sets) {
    std::set<int> out;
    for (const auto& s : sets) out.insert(s.begin(), s.end());
    return out;
}

// The eye distance: between the centres of the eye outlines.
double eyeDistance(const Mesh& mesh, const Blends& blends) {
    // Only x and y are summed, so the distance ignores depth; points 39..50 and 51..62 are the two
    // eye outlines.
    Vertex l{0, 0, 0}, r{0, 0, 0};
    for (int k = 0; k < 12; ++k) {
        const Vertex a = blended(mesh, blends, 39 + k), b = blended(mesh, blends, 51 + k);
        for (int i = 0; i < 2; ++i) l[i] += a[i] / 12, r[i] += b[i] / 12;
    }
    return std::hypot(r[0] - l[0], r[1] - l[1]);
}

void jawOpen(Mesh& out, const Mesh& mesh, const Blends& blends, double strength) {
    // Example: eye distance 60 at strength 1 gives a drop of 24 pixels.
    const double drop = strength * 0.4 * eyeDistance(mesh, blends);
    const double top = meanOf(mesh, blends, {67, 70})[1], chin = blended(mesh, blends, 9)[1];
    std::vector<double> weight(kVertices, 0.0);
    // Contour vertices get a share of the drop that rises linearly with y. Example: top at 200,
    // chin at 300, vertex at 250 gives 0.5; vertices above the top clamp to 0 and vertices below
    // the chin clamp to 1.
    for (int v : group(blends, 0, 18)) weight[v] = std::clamp((mesh[v][1] - top) / (chin - top), 0.0, 1.0);
    // These assignments run after the contour's and override it; the corner line below runs last,
    // so a vertex that is both a lip vertex and a corner vertex ends at 0.5.
    for (int v : unite({group(blends, 82, 86), group(blends, 92, 94)})) weight[v] = 1.0;
    for (int v : unite({group(blends, 75, 75), group(blends, 81, 81), group(blends, 87, 87), group(blends, 91, 91)}))
        weight[v] = 0.5;
    // y grows downwards, so adding moves vertices down. Vertices outside every group keep a weight
    // of 0.
    for (int v = 0; v < kVertices; ++v) out[v][1] += weight[v] * drop;
}

void smile(Mesh& out, const Mesh& mesh, const Blends& blends, double strength) {
    const Vertex left = blended(mesh, blends, 75), right = blended(mesh, blends, 81);
    const double width = std::hypot(right[0] - left[0], right[1] - left[1]);
    const double centre = (left[0] + right[0]) / 2, half = width / 2;
    for (int v : group(blends, 75, 94)) {
        // u is the signed share of the half-width from the centre in x: 0 at the centre and ±1 at
        // the corners. It is clamped only through w.
        const double u = (mesh[v][0] - centre) / half;
        const double w = std::min(1.0, u * u);
        // Example: mouth 50 wide at strength 1. A corner vertex (w 1) moves 6 outwards and 4 up; a
        // vertex at u 0.5 (w 0.25) moves 1.5 and 1. The sign of u picks the side.
        out[v][0] += (u < 0 ? -1 : 1) * w * strength * 0.12 * width;
        out[v][1] -= w * strength * 0.08 * width;
    }
}

void browsRaised(Mesh& out, const Mesh& mesh, const Blends& blends, double strength) {
    const double lift = strength * 0.12 * eyeDistance(mesh, blends);
    // Subtracting moves vertices up, because y points down.
    for (int v : group(blends, 19, 38)) out[v][1] -= lift;
}

// The lid line through the vertices (sorted by x) at x, in y and z; flat beyond its ends.
std::array<double, 2> lidAt(const std::vector<Vertex>& line, double x) {
    // `line` must be non-empty. Beyond either end, the end vertex's y and z are returned.
    if (x <= line.front()[0]) return {line.front()[1], line.front()[2]};
    for (std::size_t i = 1; i < line.size(); ++i)
        if (x <= line[i][0]) {
            // When two vertices share an x, t is 1 and the later vertex's values are taken, which
            // avoids a division by zero.
            const double t = line[i][0] > line[i - 1][0] ? (x - line[i - 1][0]) / (line[i][0] - line[i - 1][0]) : 1.0;
            return {line[i - 1][1] + t * (line[i][1] - line[i - 1][1]), line[i - 1][2] + t * (line[i][2] - line[i - 1][2])};
        }
    return {line.back()[1], line.back()[2]};
}

void lidsClosing(Mesh& out, const Mesh& mesh, const Blends& blends, double strength) {
    // Per eye: corner points, upper lid points, lower lid points.
    const int eyes[2][4] = {{39, 45, 40, 46}, {57, 51, 52, 58}};
    for (const auto& eye : eyes) {
        const std::set<int> corners = unite({group(blends, eye[0], eye[0]), group(blends, eye[1], eye[1])});
        std::set<int> upper = group(blends, eye[2], eye[2] + 4), lower = group(blends, eye[3], eye[3] + 4);
        // Corner vertices are removed from the lids so they never move, but they are added back
        // into both lines below so each line reaches the corners.
        for (int v : corners) upper.erase(v), lower.erase(v);
        const auto line = [&](const std::set<int>& lid) {
            std::vector<Vertex> pts;
            for (int v : unite({lid, corners})) pts.push_back(mesh[v]);
            std::sort(pts.begin(), pts.end(), [](const Vertex& a, const Vertex& b) { return a[0] < b[0]; });
            return pts;
        };
        // Both lines are built from the unchanged mesh, so moving one lid does not shift the
        // target of the other.
        const std::vector<Vertex> upperLine = line(upper), lowerLine = line(lower);
        const auto towards = [&](const std::set<int>& lid, const std::vector<Vertex>& other, double share) {
            for (int v : lid) {
                const auto [y, z] = lidAt(other, mesh[v][0]);
                out[v][1] += strength * share * (y - mesh[v][1]);
                out[v][2] += strength * share * (z - mesh[v][2]);
            }
        };
        // Both lids move by their share of the same gap, 0.8 and 0.2, so at strength 1 they reach
        // the same y and z at each vertex's x.
        towards(upper, lowerLine, 0.8);
        towards(lower, upperLine, 0.2);
    }
}

}  // namespace

bool readMeshes(const std::string& path, std::vector<MeshFace>* out, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    std::vector<MeshFace> faces;
    std::string line;
    // `number` counts every line, comments and blanks included, so error messages give the real
    // line in the file.
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        MeshFace face;
        int width = 0, height = 0;
        face.vertices.resize(kVertices);
        // WIDTH and HEIGHT must parse but are then discarded.
        bool ok = static_cast<bool>(fields >> face.file >> face.face >> width >> height);
        for (Vertex& v : face.vertices) ok = ok && static_cast<bool>(fields >> v[0] >> v[1] >> v[2]);
        std::string extra;
        // Any token left after the 468 triples makes the line an error, the same as too few
        // numbers.
        if (!ok || (fields >> extra)) {
            *error = path + ":" + std::to_string(number) + ": expected FILE FACE WIDTH HEIGHT and 468 x y z";
            return false;
        }
        faces.push_back(std::move(face));
    }
    if (faces.empty()) {
        *error = path + ": no mesh";
        return false;
    }
    *out = std::move(faces);
    return true;
}

bool readBlends(const std::string& path, Blends* out, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    Blends blends(kPoints);
    std::vector<bool> seen(kPoints, false);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        const std::string where = path + ":" + std::to_string(number) + ": ";
        std::istringstream fields(line);
        int point = -1;
        double mx, my, tx, ty;
        std::string blend;
        // The four coordinates are checked as numbers and then discarded; only the point number
        // and its blend are kept. A repeated point number is an error.
        if (!(fields >> point >> mx >> my >> tx >> ty >> blend) || point < 0 || point >= kPoints || seen[point]) {
            *error = where + "expected POINT MESH_X MESH_Y TEMPLATE_X TEMPLATE_Y BLEND, each point once";
            return false;
        }
        seen[point] = true;
        std::istringstream parts(blend);
        std::string part;
        while (std::getline(parts, part, ',')) {
            std::istringstream pair(part);
            int vertex = -1;
            char colon = 0;
            double weight = 0;
            // Each comma-separated part must be "vertex:weight" with a vertex inside the mesh. The
            // weight is not range-checked.
            if (!(pair >> vertex >> colon >> weight) || colon != ':' || vertex < 0 || vertex >= kVertices) {
                *error = where + "bad blend part \"" + part + "\"";
                return false;
            }
            blends[point].push_back({vertex, weight});
        }
    }
    // Every one of the kPoints points must appear, otherwise nothing is returned.
    if (std::find(seen.begin(), seen.end(), false) != seen.end()) {
        *error = path + ": not every point has a blend";
        return false;
    }
    *out = std::move(blends);
    return true;
}

Mesh turned(const Mesh& mesh, double yawDegrees, double pitchDegrees) {
    Vertex c{0, 0, 0};
    for (const Vertex& v : mesh)
        for (int i = 0; i < 3; ++i) c[i] += v[i] / double(mesh.size());
    const double yaw = yawDegrees * std::numbers::pi / 180, pitch = pitchDegrees * std::numbers::pi / 180;
    const double cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
    Mesh out(mesh.size());
    for (std::size_t i = 0; i < mesh.size(); ++i) {
        const double x = mesh[i][0] - c[0], y = mesh[i][1] - c[1], z = mesh[i][2] - c[2];
        // Yaw rotates x and z about the vertical axis. Example: at 90°, x1 = z and z1 = −x.
        const double x1 = cy * x + sy * z, z1 = -sy * x + cy * z;
        // Pitch then rotates y and the yawed z, and the centroid is added back.
        out[i] = {c[0] + x1, c[1] + cp * y - sp * z1, c[2] + sp * y + cp * z1};
    }
    return out;
}

std::vector<ShapePoint> project(const Mesh& mesh, const Blends& blends) {
    std::vector<ShapePoint> out(kPoints);
    for (int k = 0; k < kPoints; ++k) {
        const Vertex p = blended(mesh, blends, k);
        out[k] = {float(p[0]), float(p[1])};
    }
    return out;
}

bool expressionNamed(const std::string& name, Expression* out) {
    const std::pair<const char*, Expression> names[] = {{"jaw", Expression::JawOpen},
                                                        {"smile", Expression::Smile},
                                                        {"brows", Expression::BrowsRaised},
                                                        {"lids", Expression::LidsClosing}};
    for (const auto& [n, e] : names)
        if (name == n) return *out = e, true;
    return false;
}

Mesh expressed(const Mesh& mesh, const Blends& blends, Expression expression, double strength) {
    // The helpers add offsets to this copy while reading the original `mesh`.
    Mesh out = mesh;
    switch (expression) {
        case Expression::JawOpen: jawOpen(out, mesh, blends, strength); break;
        case Expression::Smile: smile(out, mesh, blends, strength); break;
        case Expression::BrowsRaised: browsRaised(out, mesh, blends, strength); break;
        case Expression::LidsClosing: lidsClosing(out, mesh, blends, strength); break;
    }
    return out;
}

}  // namespace gvs_mesh
