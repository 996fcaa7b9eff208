// The canvas's small geometry: row spans for progressive loading, the 2-D affine matrix that
// maps between raw image pixels, displayed pixels and view pixels, and the eight image
// orientations (TIFF/EXIF codes) with their combination, inverse and matrices. Pure values:
// nothing here allocates or keeps state.
#pragma once

#include "engine/geometry.h"  // the value types only; no link to the engine library
#include "platform/mtypes.h"

// Rows start .. start + length - 1; length 0 is empty.
struct PP_Span {
    MInt32 start = 0;
    MInt32 length = 0;
    friend bool operator==(const PP_Span&, const PP_Span&) = default;
};

// Floating-point rectangle (origin and size) and point, the interface's own; the canvas uses
// them in whichever space it works (raw, displayed or view pixels).
using PPRect = FRect;
using PPPoint = FPoint;

// (x, y) maps to (a x + b y + tx, c x + d y + ty). Default: identity.
struct PPImageMatrix {
    float a = 1, b = 0, tx = 0;
    float c = 0, d = 1, ty = 0;
    friend bool operator==(const PPImageMatrix&, const PPImageMatrix&) = default;
};

// The smallest span covering both, gaps included.
PP_Span PP_SpanUnion(PP_Span a, PP_Span b);
// The common rows; length 0 (start kept) when they do not meet.
PP_Span PP_SpanIntersection(PP_Span a, PP_Span b);
// The rows of `b` that `a` does not cover, as one span: empty when `a` covers `b`, the tail or
// head of `b` when `a` covers its first or last row, else the union of both.
PP_Span PP_SpanDifference(PP_Span a, PP_Span b);

// Applies B first, then A.
PPImageMatrix PP_MultiplyMatrices(const PPImageMatrix& A, const PPImageMatrix& B);
// The inverse; the caller passes an invertible matrix (no check for a zero determinant).
PPImageMatrix PP_InverseMatrix(const PPImageMatrix& M);
// The inverse into `out`; false (and `out` untouched) when M is singular or not finite, for
// example the matrix of an empty image or a zero-sized target.
bool PP_InverseMatrixChecked(const PPImageMatrix& M, PPImageMatrix& out);
// Scale and translation mapping rectangle `src` onto `dst`.
PPImageMatrix PP_TransformRectToRectMatrix(const PPRect& src, const PPRect& dst);
PPPoint PP_TransformPoint(const PPImageMatrix& M, PPPoint p);
// The rectangle spanned by the two transformed opposite corners; exact for scales,
// translations, flips and quarter turns.
PPRect PP_TransformRect(const PPImageMatrix& M, const PPRect& r);
// The 4 x 4 column-major OpenGL matrix of M, for glLoadMatrixf / glMultMatrixf.
void PP_GLMatrix(const PPImageMatrix& M, float out[16]);
// Origin rounded down and far corner rounded up to whole numbers; an empty rectangle stays empty.
PPRect PP_IntegralRect(const PPRect& r);

// The orientation that undoes `code` (6 and 8 undo each other, every other code itself); 0
// for codes above 8.
MUInt32 PP_InverseOfTransformation(MUInt32 code);
// The single orientation equal to `first` and then `second` (0 counts as 1); 0 when either is
// above 8.
MUInt32 PPCombineTransformations(MUInt32 first, MUInt32 second);
// Raw pixel coordinates of a width x height image to displayed coordinates for `code`; the
// identity for 0, 1 and codes above 8. Codes above 4 swap the displayed width and height.
PPImageMatrix PPImageMatrixForTransformation(MUInt32 code, float width, float height);
