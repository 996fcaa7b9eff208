/*
 * Creates shape-model records, fits similarity and six-parameter transforms between shapes, and
 * constrains shapes with a model. A model is either laid out inside one caller buffer using
 * modelLayout, or allocated piece by piece from an allocator. Only the second kind is released
 * through freeShapeModel. The constraint path is: ShapeAffine fits the shape to the mean and maps
 * it into the mean's frame, projectClampRebuild projects onto the modes, clamps and rebuilds, and
 * ShapeAffineBack maps the result back. The model's work shape, coefficients and similarity carry
 * intermediate results between these steps, so one model serves one call at a time.
 */
#include "shape/shape_model.h"

#include "platform/ammem.h"
#include "shape/fixed_point.h"
#include "shape/gutil.h"
#include "shape/shape_state.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

namespace {

using shape_fx::align8;

// Byte offsets of each piece from the start of the buffer, plus the total size.
struct ModelLayout {
    std::size_t header, mean, weights, values, vectors, lower, upper, coeffs, work, total;
};

// Offsets of the pieces of a one-buffer model, each on an 8-byte boundary.
ModelLayout modelLayout(std::size_t n, std::size_t m) {
    ModelLayout l{};
    // Each piece starts where the previous padded piece ended: with n = 3, m = 1 and 4-byte
    // floats, the weights take 12 bytes padded to 16 and the eigenvalues 4 bytes padded to 8.
    std::size_t at = align8(sizeof(ShapeModel));
    const auto take = [&at](std::size_t bytes) {
        const std::size_t here = at;
        at += align8(bytes);
        return here;
    };
    // An embedded shape is its header padded to 8 bytes followed by n points, matching layShape;
    // mean and work both use this size.
    const std::size_t shapeBytes = align8(sizeof(Shape2D)) + sizeof(ShapePoint) * n;
    l.mean = take(shapeBytes);
    l.weights = take(sizeof(MFloat) * n);
    l.values = take(sizeof(MFloat) * m);
    l.vectors = take(sizeof(MFloat) * 2 * n * m);
    l.lower = take(sizeof(MFloat) * m);
    l.upper = take(sizeof(MFloat) * m);
    l.coeffs = take(sizeof(MFloat) * m);
    l.work = take(shapeBytes);
    l.total = at;
    return l;
}

// Puts a Shape2D header at at, with its points starting at the next 8-byte boundary inside the
// same block.
Shape2D* layShape(MByte* at, MInt32 count) {
    auto* s = reinterpret_cast<Shape2D*>(at);
    s->count = count;
    s->points = reinterpret_cast<ShapePoint*>(at + align8(sizeof(Shape2D)));
    return s;
}

// Maps a point of the reference frame by the similarity.
ShapePoint similarityApply(const MFloat p[4], ShapePoint q) {
    // Rotation-scale by (a, b) and then translation: p = (2, 0, 1, 1) maps (3, 4) to (7, 9).
    return ShapePoint{p[0] * q.x - p[1] * q.y + p[2], p[1] * q.x + p[0] * q.y + p[3]};
}

// A null flag array means every point takes part.
bool flagged(const MUInt32* flags, MInt32 i) { return flags == nullptr || flags[i] != 0; }

// Owns a work shape from a handle for the duration of one call.
struct ScopedShape {
    MHandle mem;
    Shape2D* shape;
    // shape is null when allocation fails, and every caller tests it before use.
    ScopedShape(MHandle h, MInt32 count) : mem(h), shape(makeShape2D(h, count)) {}
    ScopedShape(const ScopedShape&) = delete;
    ScopedShape& operator=(const ScopedShape&) = delete;
    ~ScopedShape() { freeShape2D(mem, &shape); }
};

// Projects `work` onto the first k modes, clamps, and rebuilds every point; k given directly.
void projectClampRebuild(Shape2D* work, ShapeModel* model, const MUInt32* flags, MInt32 k, MFloat limitScale,
                         bool addTwiceUpper) {
    const MInt32 n = model->pointCount, m = model->modeCount;
    const MFloat* E = model->eigenVectors;
    const ShapePoint* mean = model->mean->points;
    for (MInt32 j = 0; j < k; ++j) {
        MFloat c = 0.0f;
        // Coefficient j is the dot product of the offset from the mean with column j of E: x
        // offsets use rows 0..n-1, y offsets rows n..2n-1, and element (row, j) sits at row·m + j.
        for (MInt32 i = 0; i < n; ++i)
            if (flagged(flags, i)) c += (work->points[i].x - mean[i].x) * E[static_cast<std::size_t>(i) * m + j];
        for (MInt32 i = 0; i < n; ++i)
            if (flagged(flags, i)) c += (work->points[i].y - mean[i].y) * E[static_cast<std::size_t>(n + i) * m + j];
        // A limitScale of zero skips clamping; with an upper limit of 6, a lower limit of -6 and a
        // scale of 0.5, c = 4.2 becomes 3.
        if (limitScale != 0.0f) {
            const MFloat hi = limitScale * model->upperLimits[j];
            const MFloat lo = model->lowerLimits[j] * limitScale;
            if (c > hi) c = hi;
            else if (c < lo) c = lo;
        }
        // Only ASMPerturbShape passes true, and the shift comes after clamping, so the stored
        // coefficient can lie outside the limits.
        if (addTwiceUpper) c += 2.0f * model->upperLimits[j];
        model->coefficients[j] = c;
    }
    // Every point is rebuilt, flagged or not, from the mean and the first k coefficients; with k
    // of zero or less every point becomes its mean point.
    for (MInt32 i = 0; i < n; ++i) {
        MFloat x = mean[i].x, y = mean[i].y;
        for (MInt32 j = 0; j < k; ++j) {
            x += E[static_cast<std::size_t>(i) * m + j] * model->coefficients[j];
            y += E[static_cast<std::size_t>(n + i) * m + j] * model->coefficients[j];
        }
        work->points[i] = ShapePoint{x, y};
    }
}

}  // namespace

// ---- Records ----------------------------------------------------------------------------------

std::size_t ShapeModelBuffSize(MInt32 n, MInt32 m) {
    // The 2·n·m element count is checked before any size_t arithmetic, and a failed check gives 0
    // bytes.
    if (!shape_fx::elementsFit(2 * MInt64{n}, m)) return 0;
    return modelLayout(static_cast<std::size_t>(n), static_cast<std::size_t>(m)).total;
}

ShapeModel* makeShapeModel_buff(MVoid* buffer, MInt32 n, MInt32 m, MFloat ratio) {
    if (buffer == nullptr || !shape_fx::elementsFit(2 * MInt64{n}, m)) return nullptr;
    const ModelLayout l = modelLayout(static_cast<std::size_t>(n), static_cast<std::size_t>(m));
    auto* base = static_cast<MByte*>(buffer);
    // Zeroing the whole span starts every table and the similarity at zero.
    MMemSet(base, 0, l.total);
    auto* model = reinterpret_cast<ShapeModel*>(base);
    model->pointCount = n;
    model->modeCount = m;
    model->ratio = ratio;
    // No piece is allocated separately, so such a record goes away with its buffer; freeShapeModel
    // would pass the inner pointers to MMemFree.
    model->mean = layShape(base + l.mean, n);
    model->pointWeights = reinterpret_cast<MFloat*>(base + l.weights);
    model->eigenValues = reinterpret_cast<MFloat*>(base + l.values);
    model->eigenVectors = reinterpret_cast<MFloat*>(base + l.vectors);
    model->lowerLimits = reinterpret_cast<MFloat*>(base + l.lower);
    model->upperLimits = reinterpret_cast<MFloat*>(base + l.upper);
    model->coefficients = reinterpret_cast<MFloat*>(base + l.coeffs);
    model->work = layShape(base + l.work, n);
    return model;
}

ShapeModel* makeShapeModel(MHandle mem, MInt32 n, MInt32 m, MFloat ratio) {
    if (!shape_fx::elementsFit(2 * MInt64{n}, m)) return nullptr;
    // Only the record itself comes from here; each table and shape gets its own allocation below.
    auto* model = static_cast<ShapeModel*>(MMemAlloc(mem, sizeof(ShapeModel)));
    if (model == nullptr) return nullptr;
    // Zeroing first leaves every pointer null, so after a partial failure freeShapeModel sees null
    // for each piece that was never allocated.
    MMemSet(model, 0, sizeof(ShapeModel));
    model->pointCount = n;
    model->modeCount = m;
    model->ratio = ratio;
    const auto table = [mem](std::size_t count) {
        // One spare element keeps a zero-sized table a valid, freeable pointer.
        auto* t = static_cast<MFloat*>(MMemAlloc(mem, sizeof(MFloat) * (count + 1)));
        if (t != nullptr) MMemSet(t, 0, sizeof(MFloat) * (count + 1));
        return t;
    };
    const std::size_t nn = static_cast<std::size_t>(n), mm = static_cast<std::size_t>(m);
    // Every allocation is attempted before any is checked, and one combined test then frees
    // whatever succeeded.
    model->mean = makeShape2D(mem, n);
    model->pointWeights = table(nn);
    model->eigenValues = table(mm);
    // The elementsFit check above bounds 2·n·m, so this size stays in range.
    model->eigenVectors = table(2 * nn * mm);
    model->lowerLimits = table(mm);
    model->upperLimits = table(mm);
    model->coefficients = table(mm);
    model->work = makeShape2D(mem, n);
    if (model->mean == nullptr || model->pointWeights == nullptr || model->eigenValues == nullptr ||
        model->eigenVectors == nullptr || model->lowerLimits == nullptr || model->upperLimits == nullptr ||
        model->coefficients == nullptr || model->work == nullptr) {
        freeShapeModel(mem, &model);
        return nullptr;
    }
    return model;
}

MVoid freeShapeModel(MHandle mem, ShapeModel** model) {
    // A null pointer, or a pointer to null, is accepted and does nothing.
    if (model == nullptr || *model == nullptr) return;
    ShapeModel* m = *model;
    freeShape2D(mem, &m->mean);
    freeShape2D(mem, &m->work);
    for (MFloat* t : {m->pointWeights, m->eigenValues, m->eigenVectors, m->lowerLimits, m->upperLimits, m->coefficients})
        MMemFree(mem, t);  // a null table is ignored
    MMemFree(mem, m);
    *model = nullptr;
}

// ---- Fits -------------------------------------------------------------------------------------

MVoid GetAffine4Param(const Shape2D* shape, const Shape2D* reference, const MFloat* weights, const MUInt32* flags,
                      MFloat params[4], MInt32 first, MInt32 last) {
    // Weighted sums for the closed-form fit: W is the total weight, Sx and Sy sum the reference,
    // Tx and Ty sum the shape, P and Q are the dot and cross terms, and R sums squared reference
    // norms.
    MFloat W = 0, Sx = 0, Sy = 0, Tx = 0, Ty = 0, P = 0, Q = 0, R = 0;
    for (MInt32 i = first; i <= last; ++i) {
        if (!flagged(flags, i)) continue;
        MFloat w = 1.0f;
        ShapePoint r = reference->points[i], s = shape->points[i];
        if (weights != nullptr) {
            w = weights[i];
        } else {
            // Only unweighted fits truncate both shapes' coordinates, so weighted and unweighted
            // fits of the same points can differ.
            r = ShapePoint{shape_fx::truncCoord(r.x), shape_fx::truncCoord(r.y)};
            s = ShapePoint{shape_fx::truncCoord(s.x), shape_fx::truncCoord(s.y)};
        }
        W += w;
        Sx += w * r.x;
        Sy += w * r.y;
        Tx += w * s.x;
        Ty += w * s.y;
        P += w * (r.x * s.x + r.y * s.y);
        Q += w * (r.x * s.y - s.x * r.y);
        R += w * (r.x * r.x + r.y * r.y);
    }
    // D equals W² times the weighted spread of the reference points, so it is zero when no point
    // is used or all used reference points coincide.
    const MFloat D = W * R - Sx * Sx - Sy * Sy;
    if (D == 0.0f) {
        params[0] = params[1] = params[2] = params[3] = 0.0f;
        return;
    }
    // Example with unit weights, reference (0,0),(1,0) and shape (1,1),(1,3): W=2, Sx=1, Sy=0,
    // Tx=2, Ty=4, P=1, Q=3, R=1, D=1, giving a=0, b=2, tx=1, ty=1.
    params[0] = (W * P - Tx * Sx - Ty * Sy) / D;
    params[1] = (W * Q + Tx * Sy - Ty * Sx) / D;
    params[2] = (Tx * R - P * Sx + Q * Sy) / D;
    params[3] = (Ty * R - P * Sy - Q * Sx) / D;
}

MInt32 ShapeAffine(const Shape2D* shape, const Shape2D* reference, const MFloat* weights, const MUInt32* flags,
                   Shape2D* aligned, MFloat params[4]) {
    // Fits over points 0..count-1 of shape, so the reference needs at least that many points.
    GetAffine4Param(shape, reference, weights, flags, params, 0, shape->count - 1);
    if (aligned == nullptr) return 0;
    const MFloat a = params[0], b = params[1], tx = params[2], ty = params[3];
    const MFloat norm = a * a + b * b;
    // For the all-zero degenerate fit, k = 1 avoids a division by zero and every aligned point
    // becomes (0, 0).
    const MFloat k = norm != 0.0f ? 1.0f / norm : 1.0f;
    for (MInt32 i = 0; i < shape->count; ++i) {
        const MFloat u = (shape->points[i].x - tx) * k;
        const MFloat v = (shape->points[i].y - ty) * k;
        // This is the inverse of similarityApply: with a=0, b=2, tx=1, ty=1, the point (1,3) gives
        // u=0, v=0.5 and maps to (1,0).
        aligned->points[i] = ShapePoint{u * a + v * b, v * a - u * b};
    }
    return 0;
}

MVoid ShapeAffineBack(const Shape2D* aligned, Shape2D* shape, const MFloat params[4]) {
    for (MInt32 i = 0; i < aligned->count; ++i) shape->points[i] = similarityApply(params, aligned->points[i]);
}

MVoid GetAffine6Param(const Shape2D* shape, const Shape2D* reference, const MFloat* weights, MFloat params[6],
                      MInt32 first, MInt32 last) {
    // Normal equations [Sxx Sxy Sx; Sxy Syy Sy; Sx Sy W]·(p, q, t) = (Σ r.x·v, Σ r.y·v, Σ v) for
    // v the shape's x (giving p0, p1, p4) and y (giving p2, p3, p5).
    MFloat W = 0, Sx = 0, Sy = 0, Sxx = 0, Sxy = 0, Syy = 0;
    MFloat Xx = 0, Xy = 0, X1 = 0, Yx = 0, Yy = 0, Y1 = 0;
    for (MInt32 i = first; i <= last; ++i) {
        const MFloat w = weights != nullptr ? weights[i] : 1.0f;
        const ShapePoint r = reference->points[i], s = shape->points[i];
        W += w;
        Sx += w * r.x;
        Sy += w * r.y;
        Sxx += w * r.x * r.x;
        Sxy += w * r.x * r.y;
        Syy += w * r.y * r.y;
        Xx += w * r.x * s.x;
        Xy += w * r.y * s.x;
        X1 += w * s.x;
        Yx += w * r.x * s.y;
        Yy += w * r.y * s.y;
        Y1 += w * s.y;
    }
    const auto det3 = [](MFloat a, MFloat b, MFloat c, MFloat d, MFloat e, MFloat f, MFloat g, MFloat h, MFloat i) {
        return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    };
    // With unit weights the determinant is zero when fewer than three points are used or all used
    // reference points lie on one line.
    const MFloat det = det3(Sxx, Sxy, Sx, Sxy, Syy, Sy, Sx, Sy, W);
    if (det == 0.0f) {
        std::fill_n(params, 6, 0.0f);
        return;
    }
    // Cramer's rule, one column of the matrix replaced by the right-hand side at a time.
    const auto solve = [&](MFloat b0, MFloat b1, MFloat b2, MFloat& p, MFloat& q, MFloat& t) {
        p = det3(b0, Sxy, Sx, b1, Syy, Sy, b2, Sy, W) / det;
        q = det3(Sxx, b0, Sx, Sxy, b1, Sy, Sx, b2, W) / det;
        t = det3(Sxx, Sxy, b0, Sxy, Syy, b1, Sx, Sy, b2) / det;
    };
    solve(Xx, Xy, X1, params[0], params[1], params[4]);
    solve(Yx, Yy, Y1, params[2], params[3], params[5]);
}

MVoid Affine6Constrain(const Shape2D* reference, Shape2D* shape, MInt32 first, MInt32 last) {
    // The parameters land in shared module state and are overwritten by the next call.
    MFloat* p = shapeModuleState().affine6Params;
    GetAffine6Param(shape, reference, nullptr, p, first, last);
    // Only points first..last are replaced; the rest of the shape is untouched.
    for (MInt32 i = first; i <= last; ++i) {
        const ShapePoint r = reference->points[i];
        shape->points[i] = ShapePoint{p[0] * r.x + p[1] * r.y + p[4], p[2] * r.x + p[3] * r.y + p[5]};
    }
}

// ---- Model constraint -------------------------------------------------------------------------

MVoid ASMRefeshShape(Shape2D* work, ShapeModel* model, const MUInt32* flags, MInt32 modes, MFloat limitScale) {
    // -1 selects all modes, and larger values are capped at m (modes 12 with m = 8 gives 8); zero
    // or other negative values leave the shape at the mean.
    const MInt32 k = modes == -1 ? model->modeCount : std::min(modes, model->modeCount);
    projectClampRebuild(work, model, flags, k, limitScale, false);
}

MVoid ASMUpdate(ShapeModel* model, Shape2D* shape, const MFloat* weights, const MUInt32* flags, MInt32 modes,
                MFloat limitScale) {
    // The similarity and the aligned shape stored in the model are read by the next two steps, so
    // nothing may change them in between.
    ShapeAffine(shape, model->mean, weights, flags, model->work, model->similarity);
    ASMRefeshShape(model->work, model, flags, modes, limitScale);
    ShapeAffineBack(model->work, shape, model->similarity);
}

MInt32 ASMUpdateLocked(MHandle mem, ShapeModel* model, Shape2D* shape, const MUInt32* lockFlags) {
    if (model == nullptr || shape == nullptr) return -2;
    // start keeps the input so locked points can be reset on every pass; reference begins as the
    // mean.
    ScopedShape start(mem, shape->count), reference(mem, model->pointCount);
    if (start.shape == nullptr || reference.shape == nullptr) return -1;
    copyShape2D(start.shape, shape);
    copyShape2D(reference.shape, model->mean);
    // Always runs 100 passes, with no convergence test.
    for (int pass = 0; pass < 100; ++pass) {
        for (MInt32 i = 0; i < shape->count; ++i)
            if (lockFlags != nullptr && lockFlags[i] != 0) shape->points[i] = start.shape->points[i];
        // No weights and no flags, so every point counts equally and coordinates are truncated
        // inside the fit.
        ShapeAffine(shape, reference.shape, nullptr, nullptr, model->work, model->similarity);
        ASMRefeshShape(model->work, model, nullptr, -1, 1.0f);
        ShapeAffineBack(model->work, shape, model->similarity);
        // The next pass fits against this rebuilt model-frame shape instead of the mean.
        copyShape2D(reference.shape, model->work);
    }
    return 0;
}

MInt32 BSTMUpdate(MHandle mem, ShapeModel* model, Shape2D* shape, const MFloat* weights, MInt32 modes) {
    if (model == nullptr || shape == nullptr || weights == nullptr) return -2;
    ScopedShape refreshed(mem, model->pointCount);
    if (refreshed.shape == nullptr) return -1;
    ShapeAffine(shape, model->mean, weights, nullptr, model->work, model->similarity);
    // The aligned shape is copied so the refresh does not overwrite it, since the blend needs both
    // versions.
    copyShape2D(refreshed.shape, model->work);
    ASMRefeshShape(refreshed.shape, model, nullptr, modes, 1.0f);
    for (MInt32 i = 0; i < model->pointCount; ++i) {
        const MFloat w = weights[i];
        ShapePoint& p = model->work->points[i];
        const ShapePoint q = refreshed.shape->points[i];
        // w = 1 keeps the aligned point and w = 0 takes the refreshed one; w 0.25 with an aligned
        // x of 8 and a refreshed x of 4 gives 5.
        p = ShapePoint{w * p.x + (1.0f - w) * q.x, w * p.y + (1.0f - w) * q.y};
    }
    ShapeAffineBack(model->work, shape, model->similarity);
    return 0;
}

MInt32 ASMPerturbShape(MHandle, Shape2D* shape, ShapeModel* model, MInt32 modes, MFloat scale) {
    if (model == nullptr || shape == nullptr) return -2;
    // 0, negative or more than m all select every mode: modes 3 with m = 8 gives 3, and modes 0
    // gives 8.
    const MInt32 k = (modes <= 0 || modes > model->modeCount) ? model->modeCount : modes;
    ShapeAffine(shape, model->mean, nullptr, nullptr, model->work, model->similarity);
    projectClampRebuild(model->work, model, nullptr, k, scale, true);
    ShapeAffineBack(model->work, shape, model->similarity);
    return 0;
}

namespace {

// Shared body of ShapeLike and ShapeLike2: fit, keep the close flagged points, map back.
void shapeLikeInto(const Shape2D* reference, Shape2D* shape, Shape2D* output, const MUInt32* flags,
                   const MFloat* weights, MFloat maxDistance, MFloat params[4]) {
    // output receives the shape mapped into the reference frame.
    ShapeAffine(shape, reference, weights, flags, output, params);
    for (MInt32 i = 0; i < shape->count; ++i) {
        // Distance is measured in the reference frame, so maxDistance is in reference units;
        // points that are not flagged are always replaced.
        const bool keep = flagged(flags, i) && PntDist3(output->points[i], reference->points[i]) <= maxDistance;
        if (!keep) output->points[i] = reference->points[i];
    }
    // Mapping back with the same fit returns kept points to their input positions, up to rounding,
    // and turns replaced points into mapped reference points.
    ShapeAffineBack(output, shape, params);
}

}  // namespace

MInt32 ShapeLike(MHandle mem, const Shape2D* reference, Shape2D* shape, const MUInt32* flags, const MFloat* weights,
                 MFloat maxDistance) {
    if (reference == nullptr || shape == nullptr) return -2;
    // fitted is scratch only and is freed on return.
    ScopedShape fitted(mem, shape->count);
    if (fitted.shape == nullptr) return -1;
    shapeLikeInto(reference, shape, fitted.shape, flags, weights, maxDistance, shapeModuleState().shapeLikeParams);
    return 0;
}

MInt32 ShapeLike2(const Shape2D* reference, Shape2D* shape, Shape2D* output, const MUInt32* flags,
                  const MFloat* weights, MFloat maxDistance) {
    if (reference == nullptr || shape == nullptr || output == nullptr) return -2;
    shapeLikeInto(reference, shape, output, flags, weights, maxDistance, shapeModuleState().shapeLike2Params);
    return 0;
}

// ---- Shape sets -------------------------------------------------------------------------------

MInt32 ShapeSetAlign2(MHandle mem, const Shape2DSet* set, Shape2DSet* aligned, const MFloat* weights) {
    if (set == nullptr || aligned == nullptr || set->count < 1) return -2;
    // The point count comes from the first shape, and every shape in both sets is indexed with it.
    const MInt32 n = set->shapes[0].count;
    ScopedShape plainMean(mem, n), mean(mem, n), alignedMean(mem, n);
    if (plainMean.shape == nullptr || mean.shape == nullptr || alignedMean.shape == nullptr) return -1;
    MFloat params[4];
    // Shape 0 is the starting frame: it is copied as is and every other shape is fitted onto it.
    copyShape2D(&aligned->shapes[0], &set->shapes[0]);
    for (MInt32 s = 1; s < set->count; ++s)
        ShapeAffine(&set->shapes[s], &set->shapes[0], weights, nullptr, &aligned->shapes[s], params);
    ShapeSetMean2(set, plainMean.shape);  // plainMean starts zero-filled

    MFloat previous = 0.0f;
    for (MInt32 pass = 0; pass < 1000; ++pass) {
        std::printf("> align shapes #%d\n", pass);
        // Cleared on every pass because ShapeSetMean2 is given a zero-filled shape.
        std::fill_n(mean.shape->points, n, ShapePoint{0.0f, 0.0f});
        ShapeSetMean2(aligned, mean.shape);
        // The mean of the aligned shapes is fitted onto the fixed plain mean to pin scale and
        // orientation, and then every original shape is fitted onto that.
        ShapeAffine(mean.shape, plainMean.shape, weights, nullptr, alignedMean.shape, params);
        for (MInt32 s = 0; s < set->count; ++s)
            ShapeAffine(&set->shapes[s], alignedMean.shape, weights, nullptr, &aligned->shapes[s], params);
        const MFloat distance = ShapeDist(alignedMean.shape, plainMean.shape);
        // Pass 0 only records the distance; the loop stops at the first pass that does not improve
        // it, and the aligned set keeps that pass's fits.
        if (pass > 0 && distance >= previous) break;
        previous = distance;
    }
    return 0;
}

MInt32 PntWeight(const Shape2DSet* set, MFloat* weights) {
    if (set == nullptr || weights == nullptr || set->count < 1) return -2;
    const MInt32 n = set->shapes[0].count;
    // Weights start at 1, so every early return leaves a usable all-ones array.
    std::fill_n(weights, n, 1.0f);
    if (set->count == 1 || n < 1) return 0;
    std::vector<MDouble> sums;
    try {
        // Allocation failure surfaces as bad_alloc, which becomes -1.
        sums.assign(static_cast<std::size_t>(n), 0.0);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    const MDouble shapes = set->count;
    // This costs n²·count distance evaluations: 68 points and 100 shapes make 462,400 PntDist
    // calls.
    for (MInt32 k = 0; k < n; ++k)
        for (MInt32 l = 0; l < n; ++l) {
            MDouble sum = 0.0, sum2 = 0.0;
            for (MInt32 s = 0; s < set->count; ++s) {
                const MDouble d = PntDist(&set->shapes[s], k, l);
                sum += d;
                sum2 += d * d;
            }
            const MDouble mean = sum / shapes;
            // Variance is taken as mean of d² minus squared mean, floored at 0 against rounding.
            sums[static_cast<std::size_t>(k)] += std::max(0.0, sum2 / shapes - mean * mean);
        }
    // Any zero sum keeps the all-ones weights instead of dividing by zero.
    if (std::any_of(sums.begin(), sums.end(), [](MDouble v) { return v <= 0.0; })) return 0;
    const MDouble first = 1.0 / sums[0];
    // Normalised by point 0: sums 2, 4 and 1 give weights 1, 0.5 and 2.
    for (MInt32 k = 0; k < n; ++k) weights[k] = static_cast<MFloat>((1.0 / sums[static_cast<std::size_t>(k)]) / first);
    return 0;
}
