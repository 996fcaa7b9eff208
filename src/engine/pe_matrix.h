// 3x3 matrices of doubles used as 2-D affine transforms.
//
// Row-major m[row][column]; points are row vectors multiplied from the left, so (x, y) becomes
// (m00 x + m10 y + m20, m01 x + m11 y + m21): row 2 holds the translation and the third column is
// (0, 0, 1) in every matrix made here. With row vectors, a point transformed by a x b is
// transformed by a first and then by b.
#pragma once

#include "platform/mtypes.h"

struct tagDPOINT {
    double x = 0;
    double y = 0;
};

struct tagDRECT {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

struct PEMatrix3 {
    double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

namespace PEMatrix {

inline constexpr double kPi = 3.14159265358;

void LoadIdentity(PEMatrix3& matrix);

// Inverts the n x n row-major array `a` in place by Gauss-Jordan elimination with full pivoting.
// Returns false when the matrix is singular (its largest remaining pivot is lost against 1.0):
// `a` then holds a partial result with the swaps undone.
bool InverseMatrix(double* a, int n);

// out := a x b; `out` may be `a` or `b`.
void MultMatrix(PEMatrix3& out, const PEMatrix3& a, const PEMatrix3& b);
// a := a x b.
void MultMatrix(PEMatrix3& a, const PEMatrix3& b);

void CalcPoint(double& x, double& y, const PEMatrix3& matrix);
void CalcPoint(tagDPOINT& point, const PEMatrix3& matrix);
void CalcPoints(tagDPOINT* points, unsigned count, const PEMatrix3& matrix);

// Bounding box of the unit square centred on the origin, transformed by the matrix.
bool CalcDRectBounds(tagDRECT* out, const PEMatrix3& matrix);
// floor of left and top, ceil of right and bottom.
void DRect2Rect(SRect32& out, const tagDRECT& rect);
bool CalcRectBounds(SRect32* out, const PEMatrix3& matrix);

void Offset(PEMatrix3& matrix, double dx, double dy);

// out := scale x rotation x translation: a point is scaled, rotated, then translated. Whole
// quarter turns use exact sines and cosines.
void CalcRTransform(PEMatrix3& out, double scaleX, double scaleY, double radians, double tx, double ty);
void CalcATransform(PEMatrix3& out, double scaleX, double scaleY, double degrees, double tx, double ty);

}  // namespace PEMatrix
