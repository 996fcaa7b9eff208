// Small shapes and pools shared by the shape tests.
#pragma once

#include "platform/ammem.h"
#include "shape/shape2d.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

// A shape on the C heap, freed on scope exit.
class HeapShape {
public:
    explicit HeapShape(int count) : s_(makeShape2D(nullptr, count)) {}
    HeapShape(std::initializer_list<ShapePoint> pts) : s_(makeShape2D(nullptr, int(pts.size()))) {
        int i = 0;
        for (const ShapePoint& p : pts) s_->points[i++] = p;
    }
    ~HeapShape() { freeShape2D(nullptr, &s_); }
    HeapShape(const HeapShape&) = delete;
    HeapShape& operator=(const HeapShape&) = delete;
    Shape2D* get() const { return s_; }
    Shape2D* operator->() const { return s_; }
    ShapePoint& operator[](int i) const { return s_->points[i]; }

private:
    Shape2D* s_;
};

inline void expectShapeNear(const Shape2D* got, const Shape2D* want, float tol) {
    ASSERT_EQ(got->count, want->count);
    for (int i = 0; i < got->count; ++i) {
        EXPECT_NEAR(got->points[i].x, want->points[i].x, tol) << "point " << i;
        EXPECT_NEAR(got->points[i].y, want->points[i].y, tol) << "point " << i;
    }
}

// Fills a pool with a byte pattern so that the next allocations see stale memory.
inline void dirtyPool(MHandle mem, std::size_t bytes) {
    void* p = MMemAlloc(mem, bytes);
    ASSERT_NE(p, nullptr);
    MMemSet(p, 0xA5, bytes);
    MMemFree(mem, p);
}
