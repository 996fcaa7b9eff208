/*
 * Free functions over plain values: row-span arithmetic, affine matrix algebra and orientation
 * lookups. Span ends are computed in 64 bits and narrowed back into 32-bit spans by span().
 * Matrices compose as A after B, and the checked inverse builds on the plain one by testing the
 * determinant and then every entry for finiteness. Orientation codes index two fixed tables, for
 * inverse and combination, and a switch gives their matrices; each lookup turns codes above 8 into
 * 0 before any indexing.
 */
#include "canvas/pp_geometry.h"

#include <algorithm>
#include <cmath>

namespace {

// Span ends in 64 bits: a start near the 32-bit limit plus a length must not overflow.
std::int64_t endOf(PP_Span s) { return std::int64_t(s.start) + s.length; }
PP_Span span(std::int64_t start, std::int64_t length) { return {MInt32(start), MInt32(length)}; }

constexpr MUInt8 kInverse[9] = {0, 1, 2, 3, 4, 5, 8, 7, 6};
constexpr MUInt8 kCombine[9][9] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8}, {1, 1, 2, 3, 4, 5, 6, 7, 8}, {2, 2, 1, 4, 3, 8, 7, 6, 5},
    {3, 3, 4, 1, 2, 7, 8, 5, 6}, {4, 4, 3, 2, 1, 6, 5, 8, 7}, {5, 5, 6, 7, 8, 1, 2, 3, 4},
    {6, 6, 5, 8, 7, 4, 3, 2, 1}, {7, 7, 8, 5, 6, 3, 4, 1, 2}, {8, 8, 7, 6, 5, 2, 1, 4, 3},
};

}  // namespace

PP_Span PP_SpanUnion(PP_Span a, PP_Span b) {
    const std::int64_t start = std::min(a.start, b.start);
    // Example: {0,5} and {10,5} give {0,15}, which also covers rows 5..9 that neither span holds.
    return span(start, std::max(endOf(a), endOf(b)) - start);
}

PP_Span PP_SpanIntersection(PP_Span a, PP_Span b) {
    const std::int64_t start = std::max(a.start, b.start);
    const std::int64_t end = std::min(endOf(a), endOf(b));
    // Example: {0,5} and {10,5} give start 10 and end 5, so the result is {10,0}.
    return span(start, start > end ? 0 : end - start);
}

PP_Span PP_SpanDifference(PP_Span a, PP_Span b) {
    const std::int64_t aEnd = endOf(a), bLast = endOf(b) - 1;
    // `first` means `a` covers b's first row and `last` that it covers b's last row; both together
    // mean `a` covers all of `b`.
    const bool first = a.start <= b.start && aEnd > b.start;
    const bool last = a.start <= bLast && aEnd > bLast;
    if (first && last) return {0, 0};
    // Example: a = {0,10}, b = {5,10}: aEnd is 10, so rows 10..14 remain and the result is {10,5}.
    if (first) return span(aEnd, endOf(b) - aEnd);
    // Example: a = {10,10}, b = {5,10}: rows 5..9 remain and the result is {5,5}.
    if (last) return span(b.start, std::int64_t(a.start) - b.start);
    return PP_SpanUnion(a, b);
}

PPImageMatrix PP_MultiplyMatrices(const PPImageMatrix& A, const PPImageMatrix& B) {
    return {A.a * B.a + A.b * B.c, A.a * B.b + A.b * B.d, A.a * B.tx + A.b * B.ty + A.tx,
            A.c * B.a + A.d * B.c, A.c * B.b + A.d * B.d, A.c * B.tx + A.d * B.ty + A.ty};
}

PPImageMatrix PP_InverseMatrix(const PPImageMatrix& M) {
    const float det = M.a * M.d - M.b * M.c;
    // The translation is the inverse linear part applied to -(tx, ty). A zero determinant yields
    // infinities or NaNs in float arithmetic rather than a trap.
    return {M.d / det, -M.b / det, -(M.d * M.tx - M.b * M.ty) / det,
            -M.c / det, M.a / det, -(M.a * M.ty - M.tx * M.c) / det};
}

bool PP_InverseMatrixChecked(const PPImageMatrix& M, PPImageMatrix& out) {
    const float det = M.a * M.d - M.b * M.c;
    // A tiny non-zero determinant can still overflow the entries, which is why the loop below
    // checks each of them.
    if (!std::isfinite(det) || det == 0) return false;
    const PPImageMatrix inv = PP_InverseMatrix(M);
    for (float v : {inv.a, inv.b, inv.tx, inv.c, inv.d, inv.ty})
        if (!std::isfinite(v)) return false;
    out = inv;
    return true;
}

PPImageMatrix PP_TransformRectToRectMatrix(const PPRect& src, const PPRect& dst) {
    const float a = dst.width / src.width, d = dst.height / src.height;
    // Example: src {0,0,100,50} onto dst {10,20,200,100}: a = d = 2 and tx = 10, ty = 20, so
    // (100,50) lands on (210,120).
    return {a, 0, dst.x - a * src.x, 0, d, dst.y - d * src.y};
}

PPPoint PP_TransformPoint(const PPImageMatrix& M, PPPoint p) {
    return {M.a * p.x + M.b * p.y + M.tx, M.c * p.x + M.d * p.y + M.ty};
}

PPRect PP_TransformRect(const PPImageMatrix& M, const PPRect& r) {
    const PPPoint p = PP_TransformPoint(M, {r.x, r.y});
    const PPPoint q = PP_TransformPoint(M, {r.x + r.width, r.y + r.height});
    // min and fabs keep flips working: a mirror with w = 100 maps x 10..30 to 90..70, which gives
    // x 70 and width 20.
    return {std::min(p.x, q.x), std::min(p.y, q.y), std::fabs(q.x - p.x), std::fabs(q.y - p.y)};
}

void PP_GLMatrix(const PPImageMatrix& M, float out[16]) {
    // Column-major layout: columns (a,c,0,0) and (b,d,0,0), the z axis unchanged, then
    // (tx,ty,0,1).
    const float m[16] = {M.a, M.c, 0, 0, M.b, M.d, 0, 0, 0, 0, 1, 0, M.tx, M.ty, 0, 1};
    std::copy(m, m + 16, out);
}

PPRect PP_IntegralRect(const PPRect& r) {
    if (r.width <= 0 || r.height <= 0) return {};
    const float x = std::floor(r.x), y = std::floor(r.y);
    // Example: {1.5,2.2,3,1} becomes {1,2,4,2}.
    return {x, y, std::ceil(r.x + r.width) - x, std::ceil(r.y + r.height) - y};
}

// The table is indexed by the code itself, so the range test has to come first to keep the read
// inside its 9 entries.
MUInt32 PP_InverseOfTransformation(MUInt32 code) { return code > 8 ? 0 : kInverse[code]; }

MUInt32 PPCombineTransformations(MUInt32 first, MUInt32 second) {
    // Both codes are range-tested before either indexes the 9 x 9 table.
    return first > 8 || second > 8 ? 0 : kCombine[first][second];
}

PPImageMatrix PPImageMatrixForTransformation(MUInt32 code, float w, float h) {
    switch (code) {
        // Coordinates are pixel edges, so the mirror uses w rather than w - 1: x 0..w maps onto
        // w..0.
        case 2: return {-1, 0, w, 0, 1, 0};
        case 3: return {-1, 0, w, 0, -1, h};
        case 4: return {1, 0, 0, 0, -1, h};
        case 5: return {0, 1, 0, 1, 0, 0};
        // x' = h - y and y' = x, so raw (0,0) goes to (h,0) and the displayed image is h wide.
        case 6: return {0, -1, h, 1, 0, 0};
        case 7: return {0, -1, h, -1, 0, w};
        case 8: return {0, 1, 0, -1, 0, w};
        default: return {};
    }
}
