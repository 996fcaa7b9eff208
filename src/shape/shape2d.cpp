/*
 * Implements shape records and their geometry. Each make operation puts the record and its points
 * into one zero-filled block, so a single free returns everything. A set puts a table of Shape2D
 * records and then all their points into one block. A cache pairs such a set with a float sort
 * buffer, and ShapeMedianFilter writes each new shape into the ring's next slot before taking
 * per-coordinate medians over all slots. The copy, view and geometry helpers work point by point
 * on float coordinates and trust callers for counts and indices.
 */
#include "shape/shape2d.h"

#include "platform/ammem.h"
#include "shape/fixed_point.h"
#include "shape/gutil.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>

namespace {

// Zero-filled block of `bytes` from the manager; memory fresh from a pool is not cleared.
void* allocZeroed(MHandle mem, std::size_t bytes) {
    // The fill is what gives makeShape2D shapes that are all (0, 0), and ShapeSetMean depends on
    // that because ShapeSetMean2 adds onto the existing values.
    void* p = MMemAlloc(mem, bytes);
    if (p != nullptr) MMemSet(p, 0, bytes);
    return p;
}

// The points start right after the header as sized by align8, inside the same block.
constexpr std::size_t kShapeHeader = shape_fx::align8(sizeof(Shape2D));

// Clamps a negative count to 0, so copy_n never receives a negative size converted to a huge
// size_t.
std::size_t pointCount(const Shape2D* s) { return static_cast<std::size_t>(std::max(s->count, 0)); }

}  // namespace

Shape2D* makeShape2D(MHandle mem, MInt32 count) {
    if (count < 0) return nullptr;
    // Header and then `count` points. A count of 0 yields a header-only block whose points pointer
    // marks its end.
    auto* block = static_cast<MByte*>(allocZeroed(mem, kShapeHeader + sizeof(ShapePoint) * static_cast<std::size_t>(count)));
    if (block == nullptr) return nullptr;
    auto* s = reinterpret_cast<Shape2D*>(block);
    s->count = count;
    s->points = reinterpret_cast<ShapePoint*>(block + kShapeHeader);
    return s;
}

MVoid freeShape2D(MHandle mem, Shape2D** shape) {
    if (shape == nullptr || *shape == nullptr) return;
    // The points live in the same block, so this one free releases them too.
    MMemFree(mem, *shape);
    *shape = nullptr;
}

Shape2DSet* makeShape2DSet(MHandle mem, MInt32 count, MInt32 points) {
    // The size arithmetic below multiplies count by points, so elementsFit must accept the pair
    // first; otherwise the result is null.
    if (!shape_fx::elementsFit(count, points)) return nullptr;
    const std::size_t n = static_cast<std::size_t>(count);
    const std::size_t header = shape_fx::align8(sizeof(Shape2DSet));
    const std::size_t table = sizeof(Shape2D) * n;
    const std::size_t perShape = sizeof(ShapePoint) * static_cast<std::size_t>(points);
    // Layout is the aligned set header, then `count` Shape2D records, then count·points points.
    // For example, with count 3 and points 68, shape 2's points begin at pts + 136.
    auto* block = static_cast<MByte*>(allocZeroed(mem, header + table + perShape * n));
    if (block == nullptr) return nullptr;
    auto* set = reinterpret_cast<Shape2DSet*>(block);
    set->count = count;
    set->shapes = reinterpret_cast<Shape2D*>(block + header);
    auto* pts = reinterpret_cast<ShapePoint*>(block + header + table);
    // Each table record gets `points` as its count and a pointer into the shared area, so shapes
    // of a set are never freed one by one.
    for (std::size_t i = 0; i < n; ++i) set->shapes[i] = Shape2D{points, pts + i * static_cast<std::size_t>(points)};
    return set;
}

MVoid freeShape2DSet(MHandle mem, Shape2DSet** set) {
    if (set == nullptr || *set == nullptr) return;
    MMemFree(mem, *set);
    *set = nullptr;
}

ShapeCache* makeShapeCache(MHandle mem, MInt32 count, MInt32 points) {
    // A count below 1 is rejected because ShapeMedianFilter takes next modulo count and indexes
    // (count − 1) / 2.
    if (count < 1 || points < 0) return nullptr;
    const std::size_t header = shape_fx::align8(sizeof(ShapeCache));
    // This block holds the cache header followed by `count` floats for the median's work buffer.
    auto* block = static_cast<MByte*>(allocZeroed(mem, header + sizeof(MFloat) * static_cast<std::size_t>(count)));
    if (block == nullptr) return nullptr;
    // The set is a second block, so a failure here must free the first block to avoid a leak.
    Shape2DSet* set = makeShape2DSet(mem, count, points);
    if (set == nullptr) {
        MMemFree(mem, block);
        return nullptr;
    }
    auto* cache = reinterpret_cast<ShapeCache*>(block);
    *cache = ShapeCache{0, count, points, reinterpret_cast<MFloat*>(block + header), set};
    return cache;
}

MVoid freeShapeCache(MHandle mem, ShapeCache** cache) {
    if (cache == nullptr || *cache == nullptr) return;
    // The set pointer lives inside the cache block, so the set has to be freed before that block
    // is.
    freeShape2DSet(mem, &(*cache)->set);
    MMemFree(mem, *cache);
    *cache = nullptr;
}

// ---- Copies and views -------------------------------------------------------------------------

MVoid copyShape2D(Shape2D* target, const Shape2D* source) {
    // Copies the smaller of the two counts: a shorter target receives a prefix, and a longer
    // target's extra points keep their values.
    std::copy_n(source->points, std::min(pointCount(source), pointCount(target)), target->points);
}

Shape2D* cloneShape2D(MHandle mem, const Shape2D* source) {
    Shape2D* s = makeShape2D(mem, source->count);
    if (s != nullptr) copyShape2D(s, source);
    return s;
}

// With count 3 the vector is x0 x1 x2 y0 y1 y2.
MVoid Shape2Vector(const Shape2D* shape, MFloat* vector) {
    const MInt32 n = shape->count;
    for (MInt32 i = 0; i < n; ++i) {
        vector[i] = shape->points[i].x;
        vector[n + i] = shape->points[i].y;
    }
}

MVoid Vector2Shape(const MFloat* vector, Shape2D* shape) {
    const MInt32 n = shape->count;
    // The shape's own count drives the loop, so the vector must hold 2·count values.
    for (MInt32 i = 0; i < n; ++i) shape->points[i] = ShapePoint{vector[i], vector[n + i]};
}

MVoid GetSubShape(const Shape2D* shape, Shape2D* sub, const MInt32* indices) {
    // `sub`'s count sets how many indices are read; each index must be below the shape's count.
    for (MInt32 i = 0; i < sub->count; ++i) sub->points[i] = shape->points[indices[i]];
}

namespace {

// Visits the inclusive ranges one after another, giving (index in the full list, index in the
// compact list).
template <typename F>
void forEachInRuns(MInt32 runs, const MInt32* starts, const MInt32* ends, F f) {
    // k runs on across runs. For example, starts {0, 5} and ends {2, 6} visit i = 0, 1, 2, 5, 6
    // with k = 0..4. A run whose end is below its start adds nothing.
    MInt32 k = 0;
    for (MInt32 r = 0; r < runs; ++r)
        for (MInt32 i = starts[r]; i <= ends[r]; ++i) f(i, k++);
}

}  // namespace

MVoid ExtractSubShape(const Shape2D* shape, Shape2D* sub, MInt32 runs, const MInt32* starts, const MInt32* ends) {
    forEachInRuns(runs, starts, ends, [&](MInt32 i, MInt32 k) { sub->points[k] = shape->points[i]; });
}

MVoid SaveSubShape(Shape2D* shape, const Shape2D* sub, MInt32 runs, const MInt32* starts, const MInt32* ends) {
    forEachInRuns(runs, starts, ends, [&](MInt32 i, MInt32 k) { shape->points[i] = sub->points[k]; });
}

MVoid ExtractSubShape2(const Shape2D* shape, Shape2D* sub, MInt32 start, MInt32 end) {
    // A single run, passed through the addresses of the two parameters.
    ExtractSubShape(shape, sub, 1, &start, &end);
}

MVoid SaveSubShape2(Shape2D* shape, const Shape2D* sub, MInt32 start, MInt32 end) {
    SaveSubShape(shape, sub, 1, &start, &end);
}

MVoid ExtractSubList(const MInt32* list, MInt32* sub, MInt32 runs, const MInt32* starts, const MInt32* ends) {
    forEachInRuns(runs, starts, ends, [&](MInt32 i, MInt32 k) { sub[k] = list[i]; });
}

MVoid SaveSubList(MInt32* list, const MInt32* sub, MInt32 runs, const MInt32* starts, const MInt32* ends) {
    forEachInRuns(runs, starts, ends, [&](MInt32 i, MInt32 k) { list[i] = sub[k]; });
}

// ---- Geometry ---------------------------------------------------------------------------------

MVoid cogShape2D(const Shape2D* shape, MFloat* cx, MFloat* cy) {
    MFloat sx = 0.0f, sy = 0.0f;
    for (MInt32 i = 0; i < shape->count; ++i) {
        sx += shape->points[i].x;
        sy += shape->points[i].y;
    }
    // An empty shape divides by 1 and so yields (0, 0) instead of dividing by zero.
    const MFloat n = shape->count > 0 ? static_cast<MFloat>(shape->count) : 1.0f;
    *cx = sx / n;
    *cy = sy / n;
}

MVoid scaleShape2D(const Shape2D* source, Shape2D* target, MFloat factor) {
    for (MInt32 i = 0; i < source->count; ++i)
        target->points[i] = ShapePoint{source->points[i].x * factor, source->points[i].y * factor};
}

MVoid transShape2D(const Shape2D* source, Shape2D* target, MFloat dx, MFloat dy) {
    for (MInt32 i = 0; i < source->count; ++i)
        target->points[i] = ShapePoint{source->points[i].x + dx, source->points[i].y + dy};
}

MVoid zoomShape2D(Shape2D* shape, MFloat factor) {
    MFloat cx, cy;
    // The centroid is taken once before the loop, so moving points in place does not shift it. For
    // example, with factor 2 and centroid (1, 1), the point (2, 1) becomes (3, 1).
    cogShape2D(shape, &cx, &cy);
    for (MInt32 i = 0; i < shape->count; ++i) {
        ShapePoint& p = shape->points[i];
        p = ShapePoint{(p.x - cx) * factor + cx, (p.y - cy) * factor + cy};
    }
}

namespace {

// One coordinate's extreme over the shape (0 for an empty shape); `better` picks the kept value.
template <typename Better>
MFloat extreme(const Shape2D* s, MFloat ShapePoint::*coord, Better better) {
    MFloat m = s->count > 0 ? s->points[0].*coord : 0.0f;
    // Strict comparisons keep the earliest of equal values. The fold starts from point 0.
    for (MInt32 i = 1; i < s->count; ++i) m = better(s->points[i].*coord, m) ? s->points[i].*coord : m;
    return m;
}

}  // namespace

MFloat GetShapeMinX(const Shape2D* s) { return extreme(s, &ShapePoint::x, std::less<MFloat>()); }
MFloat GetShapeMinY(const Shape2D* s) { return extreme(s, &ShapePoint::y, std::less<MFloat>()); }
MFloat GetShapeMaxX(const Shape2D* s) { return extreme(s, &ShapePoint::x, std::greater<MFloat>()); }
MFloat GetShapeMaxY(const Shape2D* s) { return extreme(s, &ShapePoint::y, std::greater<MFloat>()); }

Shape2D* ShapeMoveToZero(MHandle mem, const Shape2D* shape) {
    Shape2D* s = makeShape2D(mem, shape->count);
    // The offsets are the negated minima of the source, so the new shape's smallest x and y become
    // 0.
    if (s != nullptr) transShape2D(shape, s, -GetShapeMinX(shape), -GetShapeMinY(shape));
    return s;
}

MVoid fitShape2Rect(const Shape2D* shape, Shape2D* target, MFloat x, MFloat y, MFloat w, MFloat h) {
    const MFloat minX = GetShapeMinX(shape), minY = GetShapeMinY(shape);
    // The larger box side is scaled to min(w, h), so the result fits a square of that size. For
    // example, a 10×5 box with w = 20 and h = 40 gets factor 2 and becomes 20×10 at (x, y).
    const MFloat side = std::max(GetShapeMaxX(shape) - minX, GetShapeMaxY(shape) - minY);
    const MFloat factor = side > 0.0f ? std::min(w, h) / side : 0.0f;
    for (MInt32 i = 0; i < shape->count; ++i) {
        const ShapePoint& p = shape->points[i];
        target->points[i] = ShapePoint{(p.x - minX) * factor + x, (p.y - minY) * factor + y};
    }
}

MFloat ShapeWHRate(const Shape2D* shape) {
    const MFloat h = GetShapeMaxY(shape) - GetShapeMinY(shape);
    // A zero height returns 0 instead of dividing.
    return h != 0.0f ? (GetShapeMaxX(shape) - GetShapeMinX(shape)) / h : 0.0f;
}

MVoid MirrorShape(const Shape2D* source, Shape2D* target, MFloat width, MInt32, const MInt32* left,
                  const MInt32* right, MInt32 pairCount) {
    for (MInt32 i = 0; i < pairCount; ++i) {
        // Both points are read before either is written, so source and target may be the same
        // shape. A pair with left equal to right mirrors that point onto itself.
        const ShapePoint l = source->points[left[i]];
        const ShapePoint r = source->points[right[i]];
        target->points[right[i]] = ShapePoint{width - l.x, l.y};
        target->points[left[i]] = ShapePoint{width - r.x, r.y};
    }
}

MVoid ShapeDenoise(const Shape2D* reference, Shape2D* shape, MFloat threshold) {
    for (MInt32 i = 0; i < shape->count; ++i) {
        ShapePoint& p = shape->points[i];
        const ShapePoint& r = reference->points[i];
        // Each axis is tested and replaced on its own.
        if (AbsVal(p.x - r.x) >= threshold) p.x = r.x;
        if (AbsVal(p.y - r.y) >= threshold) p.y = r.y;
    }
}

MVoid ShapeMedianFilter(ShapeCache* cache, Shape2D* shape) {
    // The newest shape overwrites the oldest slot, and next then wraps modulo count.
    copyShape2D(&cache->set->shapes[cache->next], shape);
    cache->next = (cache->next + 1) % cache->count;
    const MInt32 slots = cache->count;
    // With 5 slots the middle index is 2, the true median. With 4 slots it is index 1 of the
    // sorted four.
    const MInt32 mid = (slots - 1) / 2;
    for (MInt32 i = 0; i < shape->count; ++i) {
        // Slots never written hold zeros from allocation and pull the medians toward 0 unless
        // fillShapeCache has primed them.
        for (MInt32 s = 0; s < slots; ++s) cache->work[s] = cache->set->shapes[s].points[i].x;
        BubbleSort(cache->work, slots);
        shape->points[i].x = cache->work[mid];
        for (MInt32 s = 0; s < slots; ++s) cache->work[s] = cache->set->shapes[s].points[i].y;
        BubbleSort(cache->work, slots);
        shape->points[i].y = cache->work[mid];
    }
}

MVoid fillShapeCache(ShapeCache* cache, const Shape2D* shape) {
    // Priming every slot with one shape makes the first medians equal that shape.
    for (MInt32 s = 0; s < cache->count; ++s) copyShape2D(&cache->set->shapes[s], shape);
}

Shape2D* ShapeSetMean(MHandle mem, const Shape2DSet* set) {
    if (set->count < 1) return nullptr;
    // The point count comes from the first shape, and the fresh zero block makes the sum in
    // ShapeSetMean2 a true mean.
    Shape2D* mean = makeShape2D(mem, set->shapes[0].count);
    if (mean != nullptr) ShapeSetMean2(set, mean);
    return mean;
}

MVoid ShapeSetMean2(const Shape2DSet* set, Shape2D* mean) {
    if (set->count < 1) return;
    // The sum accumulates onto whatever `mean` holds, so a caller reusing a shape must zero it
    // first.
    for (MInt32 s = 0; s < set->count; ++s)
        for (MInt32 i = 0; i < mean->count; ++i) {
            mean->points[i].x += set->shapes[s].points[i].x;
            mean->points[i].y += set->shapes[s].points[i].y;
        }
    const MFloat n = static_cast<MFloat>(set->count);
    for (MInt32 i = 0; i < mean->count; ++i) {
        mean->points[i].x /= n;
        mean->points[i].y /= n;
    }
}

// ---- Distances and lines ----------------------------------------------------------------------

MFloat PntDist2(MFloat x1, MFloat y1, MFloat x2, MFloat y2) {
    const MFloat dx = x1 - x2, dy = y1 - y2;
    return FastSqrt(dx * dx + dy * dy);
}

MFloat PntDist3(ShapePoint p, ShapePoint q) { return PntDist2(p.x, p.y, q.x, q.y); }

MFloat PntDist(const Shape2D* shape, MInt32 i, MInt32 j) { return PntDist3(shape->points[i], shape->points[j]); }

MFloat ShapeDist(const Shape2D* a, const Shape2D* b) {
    MFloat d = 0.0f;
    // Sums plain Euclidean distances, not their squares, over a's count.
    for (MInt32 i = 0; i < a->count; ++i) d += PntDist3(a->points[i], b->points[i]);
    return d;
}

MFloat vector_dot_mul(MFloat x1, MFloat y1, MFloat x2, MFloat y2, MFloat x3, MFloat y3, MFloat x4, MFloat y4) {
    return (x2 - x1) * (x4 - x3) + (y2 - y1) * (y4 - y3);
}

MFloat vector_project(MFloat x1, MFloat y1, MFloat x2, MFloat y2, MFloat x3, MFloat y3, MFloat x4, MFloat y4) {
    const MFloat len = PntDist2(x3, y3, x4, y4);
    // A zero-length second vector returns 0 instead of dividing.
    return len > 0.0f ? vector_dot_mul(x1, y1, x2, y2, x3, y3, x4, y4) / len : 0.0f;
}

MFloat dist_pnt2line(MFloat px, MFloat py, MFloat x1, MFloat y1, MFloat x2, MFloat y2) {
    const MFloat len = PntDist2(x1, y1, x2, y2);
    if (len <= 0.0f) return PntDist2(px, py, x1, y1);
    // The cross product's magnitude is the parallelogram area, so dividing by the base length
    // gives the distance to the infinite line, not to the segment. For example, the point (0, 1)
    // and the line (0, 0)–(2, 0) give cross 2, length 2 and distance 1.
    const MFloat cross = (x2 - x1) * (py - y1) - (y2 - y1) * (px - x1);
    return AbsVal(cross) / len;
}

MFloat AngLine2X(MFloat x1, MFloat y1, MFloat x2, MFloat y2) {
    // A vertical line returns 0, the same as a horizontal one. Other results lie strictly between
    // −90 and 90, with 57.2958 converting radians to degrees.
    if (x1 == x2) return 0.0f;
    return std::atan((y1 - y2) / (x1 - x2)) * 57.2958f;
}

MVoid LinearShape(Shape2D* target, const Shape2D* a, const Shape2D* b, MFloat t, MFloat* lengths) {
    for (MInt32 i = 0; i < a->count; ++i) {
        const ShapePoint pa = a->points[i], pb = b->points[i];
        if (lengths != nullptr) lengths[i] = PntDist3(pa, pb);
        // t = 0 gives a, t = −1 gives b, and t = 1 reflects b through a.
        target->points[i] = ShapePoint{pa.x + t * (pa.x - pb.x), pa.y + t * (pa.y - pb.y)};
    }
}
