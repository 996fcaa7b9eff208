// Point-distribution shape model and the similarity fits that keep a searched outline plausible.
//
// A shape is aligned to the model's mean by a similarity, projected onto the model's principal
// modes, its mode coefficients are clamped to the model's limits, and the rebuilt shape is
// mapped back (ASMUpdate). A similarity (a, b, tx, ty) maps a reference-frame point p to
// (a·p.x − b·p.y + tx, b·p.x + a·p.y + ty). All sums and fits are in f32.
//
// Not re-entrant: ShapeLike, ShapeLike2 and Affine6Constrain keep their last parameters in the
// module state (shape/shape_state.h). Everything else works on its arguments only.
#pragma once

#include "platform/mtypes.h"
#include "shape/shape2d.h"

#include <cstddef>

struct ShapeModel {
    MInt32 pointCount;      // n
    MInt32 modeCount;       // m
    Shape2D* mean;          // n points, model frame
    MFloat ratio;           // kept for the text format; nothing reads it
    MFloat* pointWeights;   // n values, kept for the text format
    MFloat* eigenValues;    // m values, largest first
    MFloat* eigenVectors;   // 2n rows of m: row i the x part of point i, row n + i its y part
    MFloat* lowerLimits;    // m coefficient limits
    MFloat* upperLimits;    // m
    MFloat* coefficients;   // m, the last projection
    Shape2D* work;          // n points, the last shape in the model frame
    MFloat similarity[4];   // a, b, tx, ty of the last fit
};

// ---- Records ----------------------------------------------------------------------------------

// Bytes that makeShapeModel_buff needs for n points and m modes (0 for negative counts or tables
// beyond 2^30 elements).
std::size_t ShapeModelBuffSize(MInt32 n, MInt32 m);
// Lays a model out in the caller's buffer (ShapeModelBuffSize bytes, 8-byte aligned), everything
// zero, and returns it; the record lives and dies with the buffer. Null for a null buffer or
// negative or oversized counts.
ShapeModel* makeShapeModel_buff(MVoid* buffer, MInt32 n, MInt32 m, MFloat ratio);
// The same with each piece allocated separately from `mem`; null when any allocation fails
// (nothing is left allocated). Free with freeShapeModel.
ShapeModel* makeShapeModel(MHandle mem, MInt32 n, MInt32 m, MFloat ratio);
MVoid freeShapeModel(MHandle mem, ShapeModel** model);

// ---- Fits -------------------------------------------------------------------------------------

// Least-squares similarity with shape ≈ T(reference) over points first..last. `weights` (one
// per point) and `flags` (zero leaves a point out) are optional. Without weights the coordinates
// are first truncated toward zero to whole numbers. A degenerate fit gives four zeros.
MVoid GetAffine4Param(const Shape2D* shape, const Shape2D* reference, const MFloat* weights, const MUInt32* flags,
                      MFloat params[4], MInt32 first, MInt32 last);

// Fits T over all points, writes it to `params` and, when `aligned` is given, the shape mapped
// into the reference frame by T's inverse. Returns 0.
MInt32 ShapeAffine(const Shape2D* shape, const Shape2D* reference, const MFloat* weights, const MUInt32* flags,
                   Shape2D* aligned, MFloat params[4]);

// shape = T(aligned), point by point.
MVoid ShapeAffineBack(const Shape2D* aligned, Shape2D* shape, const MFloat params[4]);

// Least squares for shape.x ≈ p0·r.x + p1·r.y + p4, shape.y ≈ p2·r.x + p3·r.y + p5 over
// first..last; optional weights scale every sum. A singular system gives six zeros.
MVoid GetAffine6Param(const Shape2D* shape, const Shape2D* reference, const MFloat* weights, MFloat params[6],
                      MInt32 first, MInt32 last);
// Fits the shape to the reference over first..last and replaces those shape points by the fitted
// image of the reference points. Keeps the parameters in the module state.
MVoid Affine6Constrain(const Shape2D* reference, Shape2D* shape, MInt32 first, MInt32 last);

// ---- Model constraint -------------------------------------------------------------------------

// Projects the model-frame shape `work` onto the first k modes (k = m for modes == -1, else
// min(modes, m)) over all points or only the flagged ones, clamps each coefficient to
// [lower·limitScale, upper·limitScale] when limitScale is non-zero, and rebuilds every point
// from the mean and the k modes. The coefficients stay in the model.
MVoid ASMRefeshShape(Shape2D* work, ShapeModel* model, const MUInt32* flags, MInt32 modes, MFloat limitScale);

// Constrains `shape` in place: align to the mean (ShapeAffine into model->work and
// model->similarity), ASMRefeshShape, map back.
MVoid ASMUpdate(ShapeModel* model, Shape2D* shape, const MFloat* weights, const MUInt32* flags, MInt32 modes,
                MFloat limitScale);

// Variants that nothing in the product calls. Each returns 0, or -1 when its work copies cannot
// be allocated from `mem` (the shape is then unchanged), or -2 for a missing argument.
//
// Keeps the flagged points at their starting positions over 100 passes of fit, refresh with all
// modes and map back, each pass fitting from the previous pass's model-frame shape.
MInt32 ASMUpdateLocked(MHandle mem, ShapeModel* model, Shape2D* shape, const MUInt32* lockFlags);
// Weighted fit to the mean, refresh of a copy with `modes`, then each model-frame point blended
// as w·aligned + (1 − w)·refreshed and mapped back. `weights` is required.
MInt32 BSTMUpdate(MHandle mem, ShapeModel* model, Shape2D* shape, const MFloat* weights, MInt32 modes);
// Fit, project with `modes` (0, negative or more than m: all), clamp with `scale`, add twice the
// upper limit to each coefficient, rebuild and map back.
MInt32 ASMPerturbShape(MHandle mem, Shape2D* shape, ShapeModel* model, MInt32 modes, MFloat scale);
// Fit the shape to the reference (weights and flags optional; no flags means all flagged); keep a
// fitted point only when it is flagged and within maxDistance of its reference point, otherwise
// take the reference point; map the result back into `shape`.
MInt32 ShapeLike(MHandle mem, const Shape2D* reference, Shape2D* shape, const MUInt32* flags, const MFloat* weights,
                 MFloat maxDistance);
// The same, leaving the reference-frame result in `output` as well.
MInt32 ShapeLike2(const Shape2D* reference, Shape2D* shape, Shape2D* output, const MUInt32* flags,
                  const MFloat* weights, MFloat maxDistance);

// ---- Shape sets -------------------------------------------------------------------------------

// Generalised Procrustes alignment of `set` into `aligned` (same counts). Prints
// "> align shapes #<pass>\n" per pass on stdout; stops when the summed distance between the
// aligned mean and the plain mean no longer falls (at most 1000 passes). Returns 0, -1 when its
// work shapes cannot be allocated, -2 for an empty set.
MInt32 ShapeSetAlign2(MHandle mem, const Shape2DSet* set, Shape2DSet* aligned, const MFloat* weights);

// Point weights: for point k the variances over the set of its distances to every point are
// summed, weight_k = 1 / sum, then every weight is divided by weight_0. A set of one shape, or one
// without any variance at a point, gives all 1. Works on the C heap; returns 0 or -1.
MInt32 PntWeight(const Shape2DSet* set, MFloat* weights);
