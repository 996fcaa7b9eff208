/*
 * Builds, combines and applies 2-D affine transforms held in PEMatrix3, and inverts general n x n
 * arrays in place. CalcRTransform composes scale, rotation and translation through MultMatrix.
 * CalcPoint maps points with the result. CalcDRectBounds and CalcRectBounds push the unit square
 * through a transform to get its floating and integer bounding boxes. MultMatrix and CalcPoint use
 * only the first two columns, so the third column stays (0, 0, 1).
 */
#include "engine/pe_matrix.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace PEMatrix {

namespace {
// Corners of the square of side 1 centred on the origin, in order around it. A transform that
// scales by w and h and then translates maps it onto a w x h rectangle centred on the translation.
constexpr tagDPOINT kUnitSquare[4] = {{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}};
}

// Assigning a default-constructed matrix restores the identity that the member initializer holds.
void LoadIdentity(PEMatrix3& matrix) { matrix = PEMatrix3{}; }

bool InverseMatrix(double* a, int n) {
    if (a == nullptr || n <= 0) return false;
    // rowIndex[k] and colIndex[k] record where step k found its pivot, so the swaps can be undone
    // in reverse order at the end.
    std::vector<int> rowIndex(n), colIndex(n);
    auto at = [&](int r, int c) -> double& { return a[r * n + c]; };
    bool singular = false;
    int done = 0;
    // Each step works in place: the pivot becomes its reciprocal, row k is scaled by it, and the
    // other rows are eliminated. Column k then becomes the negated, scaled column, so after n
    // steps a holds the inverse of the permuted matrix.
    for (int k = 0; k < n; ++k) {
        double best = 0;
        rowIndex[k] = colIndex[k] = k;
        // Full pivoting: the largest magnitude anywhere in the lower-right block not yet reduced
        // becomes the pivot.
        for (int i = k; i < n; ++i) {
            for (int j = k; j < n; ++j) {
                if (std::fabs(at(i, j)) > best) {
                    best = std::fabs(at(i, j));
                    rowIndex[k] = i;
                    colIndex[k] = j;
                }
            }
        }
        // A pivot too small to change 1.0 when added to it counts as zero. done keeps the number
        // of completed steps, so only their swaps are undone.
        if (best + 1.0 == 1.0) {
            singular = true;
            break;
        }
        // Bring the pivot to (k, k): rows first, then columns.
        if (rowIndex[k] != k) for (int j = 0; j < n; ++j) std::swap(at(k, j), at(rowIndex[k], j));
        if (colIndex[k] != k) for (int i = 0; i < n; ++i) std::swap(at(i, k), at(i, colIndex[k]));
        at(k, k) = 1.0 / at(k, k);
        for (int j = 0; j < n; ++j) if (j != k) at(k, j) *= at(k, k);
        for (int i = 0; i < n; ++i) {
            if (i == k) continue;
            for (int j = 0; j < n; ++j) if (j != k) at(i, j) -= at(i, k) * at(k, j);
        }
        for (int i = 0; i < n; ++i) if (i != k) at(i, k) = -at(i, k) * at(k, k);
        done = k + 1;
    }
    // The inverse of the permuted matrix has its permutations transposed. A row swap of step k is
    // therefore undone as a column swap and a column swap as a row swap, latest step first.
    for (int k = done - 1; k >= 0; --k) {
        if (colIndex[k] != k) for (int j = 0; j < n; ++j) std::swap(at(k, j), at(colIndex[k], j));
        if (rowIndex[k] != k) for (int i = 0; i < n; ++i) std::swap(at(i, k), at(i, rowIndex[k]));
    }
    return !singular;
}

void MultMatrix(PEMatrix3& out, const PEMatrix3& a, const PEMatrix3& b) {
    // Every input is read before any output is written, so out may alias a or b.
    const PEMatrix3 x = a, y = b;
    out.m[0][0] = x.m[0][0] * y.m[0][0] + x.m[0][1] * y.m[1][0];
    out.m[0][1] = x.m[0][0] * y.m[0][1] + x.m[0][1] * y.m[1][1];
    // Only the 2 x 2 part and the translation row are computed; the third column is written as (0,
    // 0, 1) whatever a and b hold there.
    out.m[0][2] = 0;
    out.m[1][0] = x.m[1][0] * y.m[0][0] + x.m[1][1] * y.m[1][0];
    out.m[1][1] = x.m[1][0] * y.m[0][1] + x.m[1][1] * y.m[1][1];
    out.m[1][2] = 0;
    out.m[2][0] = x.m[2][0] * y.m[0][0] + x.m[2][1] * y.m[1][0] + x.m[2][2] * y.m[2][0];
    out.m[2][1] = x.m[2][0] * y.m[0][1] + x.m[2][1] * y.m[1][1] + x.m[2][2] * y.m[2][1];
    out.m[2][2] = 1;
}

void MultMatrix(PEMatrix3& a, const PEMatrix3& b) { MultMatrix(a, a, b); }

// Row vector times matrix; both new coordinates are computed before either is stored, since each
// reads the old x and y.
void CalcPoint(double& x, double& y, const PEMatrix3& t) {
    const double nx = t.m[0][0] * x + t.m[1][0] * y + t.m[2][0];
    const double ny = t.m[0][1] * x + t.m[1][1] * y + t.m[2][1];
    x = nx;
    y = ny;
}

void CalcPoint(tagDPOINT& p, const PEMatrix3& t) { CalcPoint(p.x, p.y, t); }

void CalcPoints(tagDPOINT* points, unsigned count, const PEMatrix3& t) {
    for (unsigned i = 0; i < count; ++i) CalcPoint(points[i], t);
}

// Starts the box at the first transformed corner and widens it by the other three; with out
// non-null it always returns true. Example: scale 4 x 2 with translation (10, 5) gives left 8, top
// 4, right 12, bottom 6.
bool CalcDRectBounds(tagDRECT* out, const PEMatrix3& t) {
    if (out == nullptr) return false;
    tagDPOINT p = kUnitSquare[0];
    CalcPoint(p, t);
    *out = {p.x, p.y, p.x, p.y};
    for (int i = 1; i < 4; ++i) {
        p = kUnitSquare[i];
        CalcPoint(p, t);
        out->left = std::min(out->left, p.x);
        out->top = std::min(out->top, p.y);
        out->right = std::max(out->right, p.x);
        out->bottom = std::max(out->bottom, p.y);
    }
    return true;
}

// Rounds outward so the integer rectangle covers the whole floating one: left -0.5 becomes -1 and
// right 0.5 becomes 1.
void DRect2Rect(SRect32& out, const tagDRECT& r) {
    out.left = static_cast<MInt32>(std::floor(r.left));
    out.top = static_cast<MInt32>(std::floor(r.top));
    out.right = static_cast<MInt32>(std::ceil(r.right));
    out.bottom = static_cast<MInt32>(std::ceil(r.bottom));
}

bool CalcRectBounds(SRect32* out, const PEMatrix3& t) {
    tagDRECT d;
    if (out == nullptr || !CalcDRectBounds(&d, t)) return false;
    DRect2Rect(*out, d);
    return true;
}

// Adding to the translation row moves points after everything else the matrix does to them.
void Offset(PEMatrix3& t, double dx, double dy) {
    t.m[2][0] += dx;
    t.m[2][1] += dy;
}

void CalcRTransform(PEMatrix3& out, double scaleX, double scaleY, double radians, double tx, double ty) {
    double c, s;
    // q counts quarter turns. radians kPi / 2 gives q = 1, so quarter 1, cosine 0 and sine 1.
    // radians -kPi gives k = -2, so quarter ((-2 % 4) + 4) % 4 = 2 and cosine -1.
    const double q = 2 * radians / kPi;
    const double k = std::trunc(q);
    // The bound on k keeps the cast to long long in range. % of a negative k is negative in C++,
    // hence the + 4 before the second % 4.
    if (std::fabs(q - k) < 0.000001 && std::fabs(k) < 1e9) {
        // A whole number of quarter turns: exact, so a 90-degree turn of integer points stays integer.
        static constexpr double kCos[4] = {1, 0, -1, 0};
        static constexpr double kSin[4] = {0, 1, 0, -1};
        const int quarter = ((static_cast<long long>(k) % 4) + 4) % 4;
        c = kCos[quarter];
        s = kSin[quarter];
    } else {
        c = std::cos(radians);
        s = std::sin(radians);
    }
    // Each matrix starts as the identity, so only the changed entries are set.
    PEMatrix3 scale, rotate, translate;
    scale.m[0][0] = scaleX;
    scale.m[1][1] = scaleY;
    rotate.m[0][0] = c;
    rotate.m[0][1] = -s;
    rotate.m[1][0] = s;
    rotate.m[1][1] = c;
    translate.m[2][0] = tx;
    translate.m[2][1] = ty;
    // With row vectors this order scales first, then rotates, then translates. out is written by
    // the first product and read back by the second, which MultMatrix allows.
    MultMatrix(out, scale, rotate);
    MultMatrix(out, out, translate);
}

// Converts with the same kPi that CalcRTransform divides by.
void CalcATransform(PEMatrix3& out, double scaleX, double scaleY, double degrees, double tx, double ty) {
    CalcRTransform(out, scaleX, scaleY, degrees * kPi / 180, tx, ty);
}

}  // namespace PEMatrix
