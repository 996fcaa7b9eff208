// Shapes of the shape alignment: point lists in f32, sets of them, a ring cache for median
// smoothing, and the small geometry the searchers and tools apply to them.
//
// Records are plain structures allocated from a memory-manager handle (null means the C heap).
// A make operation returns a record that owns its points in the same block; the matching free
// operation takes the record pointer's address, returns the block and sets the pointer to null
// (a null pointer is accepted). Operations that take two shapes expect the same point count in
// both unless they say otherwise; like all internal operations they trust their callers.
#pragma once

#include "platform/mtypes.h"

struct ShapePoint {
    MFloat x;
    MFloat y;
};

struct Shape2D {
    MInt32 count;        // number of points
    ShapePoint* points;  // `count` points, in the record's own block
};

struct Shape2DSet {
    MInt32 count;     // number of shapes
    Shape2D* shapes;  // `count` shapes, in the set's own block
};

// Ring of the last `count` shapes for ShapeMedianFilter.
struct ShapeCache {
    MInt32 next;      // slot that the next shape goes to
    MInt32 count;     // slots
    MInt32 points;    // points per shape
    MFloat* work;     // `count` values, the median's sort buffer
    Shape2DSet* set;  // the slots
};

// ---- Records ----------------------------------------------------------------------------------

// A shape of `count` >= 0 points, all (0, 0). Null on a negative count or a failed allocation.
Shape2D* makeShape2D(MHandle mem, MInt32 count);
MVoid freeShape2D(MHandle mem, Shape2D** shape);

// `count` shapes of `points` points each, all zero. Null on negative counts, more than 2^30
// points in all, or a failed allocation.
Shape2DSet* makeShape2DSet(MHandle mem, MInt32 count, MInt32 points);
MVoid freeShape2DSet(MHandle mem, Shape2DSet** set);

// A cache of `count` >= 1 zero shapes of `points` points, next slot 0. Null on failure.
ShapeCache* makeShapeCache(MHandle mem, MInt32 count, MInt32 points);
MVoid freeShapeCache(MHandle mem, ShapeCache** cache);

// ---- Copies and views -------------------------------------------------------------------------

MVoid copyShape2D(Shape2D* target, const Shape2D* source);
Shape2D* cloneShape2D(MHandle mem, const Shape2D* source);  // null on failure
// `vector` holds 2·count values: every x, then every y.
MVoid Shape2Vector(const Shape2D* shape, MFloat* vector);
MVoid Vector2Shape(const MFloat* vector, Shape2D* shape);
// sub point i = shape point indices[i], for every point of `sub`.
MVoid GetSubShape(const Shape2D* shape, Shape2D* sub, const MInt32* indices);
// Gather the points of the inclusive index ranges [starts[r], ends[r]], r < runs, one after
// another into `sub`, and scatter them back.
MVoid ExtractSubShape(const Shape2D* shape, Shape2D* sub, MInt32 runs, const MInt32* starts, const MInt32* ends);
MVoid SaveSubShape(Shape2D* shape, const Shape2D* sub, MInt32 runs, const MInt32* starts, const MInt32* ends);
MVoid ExtractSubShape2(const Shape2D* shape, Shape2D* sub, MInt32 start, MInt32 end);
MVoid SaveSubShape2(Shape2D* shape, const Shape2D* sub, MInt32 start, MInt32 end);
// The same on plain lists of 32-bit values.
MVoid ExtractSubList(const MInt32* list, MInt32* sub, MInt32 runs, const MInt32* starts, const MInt32* ends);
MVoid SaveSubList(MInt32* list, const MInt32* sub, MInt32 runs, const MInt32* starts, const MInt32* ends);

// ---- Geometry ---------------------------------------------------------------------------------

MVoid cogShape2D(const Shape2D* shape, MFloat* cx, MFloat* cy);  // centroid
MVoid scaleShape2D(const Shape2D* source, Shape2D* target, MFloat factor);
MVoid transShape2D(const Shape2D* source, Shape2D* target, MFloat dx, MFloat dy);
MVoid zoomShape2D(Shape2D* shape, MFloat factor);  // about the centroid
// New shape moved so that its smallest x and y are 0; null on failure.
Shape2D* ShapeMoveToZero(MHandle mem, const Shape2D* shape);
// target = shape moved to its bounding box's origin, scaled by min(w, h) / max(box width, box
// height) and shifted by (x, y). A shape whose box is a single point lands on (x, y).
MVoid fitShape2Rect(const Shape2D* shape, Shape2D* target, MFloat x, MFloat y, MFloat w, MFloat h);
// Bounding-box width / height; 0 for a box of zero height.
MFloat ShapeWHRate(const Shape2D* shape);
MFloat GetShapeMinX(const Shape2D* shape);
MFloat GetShapeMinY(const Shape2D* shape);
MFloat GetShapeMaxX(const Shape2D* shape);
MFloat GetShapeMaxY(const Shape2D* shape);

// For each pair i < pairCount: target[right[i]] = (width - source[left[i]].x, source[left[i]].y)
// and target[left[i]] = (width - source[right[i]].x, source[right[i]].y). `reserved` is unused.
MVoid MirrorShape(const Shape2D* source, Shape2D* target, MFloat width, MInt32 reserved, const MInt32* left,
                  const MInt32* right, MInt32 pairCount);

// Each coordinate that differs from the reference's by `threshold` or more takes the reference's.
MVoid ShapeDenoise(const Shape2D* reference, Shape2D* shape, MFloat threshold);

// Puts the shape into the cache's next slot (wrapping at the cache's count), then sets each
// coordinate of the shape to the median of that coordinate over all slots.
MVoid ShapeMedianFilter(ShapeCache* cache, Shape2D* shape);
// Copies the shape into every slot.
MVoid fillShapeCache(ShapeCache* cache, const Shape2D* shape);

// New shape, the point-wise mean of the set; null on failure or an empty set.
Shape2D* ShapeSetMean(MHandle mem, const Shape2DSet* set);
// Adds every shape of the set to the points `mean` already holds, then divides by the set's count.
MVoid ShapeSetMean2(const Shape2DSet* set, Shape2D* mean);

// ---- Distances and lines ----------------------------------------------------------------------

MFloat ShapeDist(const Shape2D* a, const Shape2D* b);  // sum of point distances
MFloat PntDist(const Shape2D* shape, MInt32 i, MInt32 j);  // distance of two points of one shape
MFloat PntDist2(MFloat x1, MFloat y1, MFloat x2, MFloat y2);
MFloat PntDist3(ShapePoint p, ShapePoint q);
// (x2 - x1)(x4 - x3) + (y2 - y1)(y4 - y3).
MFloat vector_dot_mul(MFloat x1, MFloat y1, MFloat x2, MFloat y2, MFloat x3, MFloat y3, MFloat x4, MFloat y4);
// That dot product over the length of the second vector (0 when it has none).
MFloat vector_project(MFloat x1, MFloat y1, MFloat x2, MFloat y2, MFloat x3, MFloat y3, MFloat x4, MFloat y4);
// Distance of (px, py) from the line through the two points (from the point when they coincide).
MFloat dist_pnt2line(MFloat px, MFloat py, MFloat x1, MFloat y1, MFloat x2, MFloat y2);
// atan((y1 - y2) / (x1 - x2)) in degrees; 0 when x1 = x2.
MFloat AngLine2X(MFloat x1, MFloat y1, MFloat x2, MFloat y2);
// target = a + t·(a - b) point by point; `lengths` (optional) receives each |a - b|.
MVoid LinearShape(Shape2D* target, const Shape2D* a, const Shape2D* b, MFloat t, MFloat* lengths);
