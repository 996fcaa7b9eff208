/*
 * Builds structuring elements and erodes or dilates 8-bit single-channel arrays with them.
 * afCreateStructuringElementEx puts the element header and its member values in one block, and
 * fillShape draws the members. afErode and afDilate pass the element's geometry to
 * iafMorphologyInitAlloc, which returns a filter state for the shared filter code. morphology then
 * runs morphStrip once per iteration. morphStrip takes the separable rectangle path or the masked
 * path according to the state's operation, and gives runStrip one callback for rows and one for
 * columns. The same template code serves both operations, and the pick functor chooses minimum or
 * maximum.
 */
#include "detect/base/morph.h"

#include "detect/base/filter_detail.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <new>

using namespace afdetail;

namespace {

// Value written for a member cell; hasMember and the custom fill treat any non-zero value as a
// member.
constexpr MInt32 kMember = -1;

// Rows of a structuring element of `shape` (its values already cleared).
void fillShape(AfStructuringElement* e, MInt32 shape, const MInt32* values) {
    const MInt32 cols = e->cols, rows = e->rows;
    MInt32* v = e->values;
    switch (shape) {
        case AF_SHAPE_RECT:
            std::fill(v, v + cols * rows, kMember);
            break;
        case AF_SHAPE_CROSS:
            for (MInt32 x = 0; x < cols; ++x) v[e->anchorY * cols + x] = kMember;
            for (MInt32 y = 0; y < rows; ++y) v[y * cols + e->anchorX] = kMember;
            break;
        case AF_SHAPE_ELLIPSE: {
            // Row spans of an ellipse inscribed in the box, mirrored top to bottom.
            const MInt32 r = (rows + 1) / 2, c = cols / 2;
            // For a 5 x 5 box, r = 3 and c = 2. Row 0 gets dx 0 (column 2 only), row 1 gets dx 1
            // (columns 1 to 3) and row 2 gets dx 2 (all five columns). Rows 4 and 3 mirror rows 0
            // and 1, and with an odd row count the middle row is written twice with the same span.
            for (MInt32 i = 0; i < r; ++i) {
                const MInt32 dy = r - i;
                const auto dx = static_cast<MInt32>(
                    std::sqrt(static_cast<double>(r * r - dy * dy) / static_cast<double>(r * r)) * c + 0.5);
                // The clamps keep each span inside the box, because with an even width c + dx can
                // reach cols (cols 4: c 2, dx 2).
                const MInt32 x0 = std::max(c - dx, 0), x1 = std::min(c + dx, cols - 1);
                for (MInt32 x = x0; x <= x1; ++x) v[i * cols + x] = v[(rows - 1 - i) * cols + x] = kMember;
            }
            break;
        }
        default:  // custom
            // A null values array makes every cell a member; otherwise only non-zero entries are
            // members.
            for (MInt32 i = 0; i < cols * rows; ++i) v[i] = values == nullptr || values[i] != 0 ? kMember : 0;
            break;
    }
}

// True when at least one cell is a member; an element with none leaves nothing to take the minimum
// or maximum of.
bool hasMember(const AfStructuringElement* e) {
    return std::any_of(e->values, e->values + e->cols * e->rows, [](MInt32 v) { return v != 0; });
}

// One pass of erosion (Pick = min) or dilation (Pick = max) of an 8-bit single-channel image.
template <typename Pick>
MInt32 morphStrip(AfFilterState* s, const MUInt8* src, MInt32 srcStep, MUInt8* dst, MInt32 dstStep, AfSize* size,
                  MInt32 stage, Pick pick) {
    // Only 8-bit single-channel states are served; any other state returns AF_ERR_UNSUPPORTED
    // before a row is read.
    if (s->dataType != AF_DATA_8U || s->channels != 1) return AF_ERR_UNSUPPORTED;
    const MInt32 kw = s->kernelWidth, kh = s->kernelHeight;
    if (s->operation == kFamilyMorphRect) {
        // Separable: along each row over the width into the ring, then down the columns.
        return runStrip(
            s, src, srcStep, dst, dstStep, size, stage,
            [&](const MUInt8* in, MUInt8* ring) {
                // Row stage: ring[x] becomes the pick of row[x] through row[x + kw - 1], so the
                // bordered row must hold width + kw - 1 pixels.
                const MUInt8* row = borderedRow(s, in);
                const MInt32 w = s->width;
                std::copy(row, row + w, ring);
                for (MInt32 k = 1; k < kw; ++k) {
                    const MUInt8* shifted = row + k;
                    for (MInt32 x = 0; x < w; ++x) ring[x] = pick(ring[x], shifted[x]);
                }
            },
            [&](const MUInt8** rows, MUInt8* out, MInt64) {
                // Column stage: each output pixel is the pick of the kh ring rows handed in, so a
                // rectangle costs about kw + kh picks per pixel instead of kw x kh.
                const MInt32 w = s->width;
                std::copy(rows[0], rows[0] + w, out);
                for (MInt32 k = 1; k < kh; ++k) {
                    const MUInt8* next = rows[k];
                    for (MInt32 x = 0; x < w; ++x) out[x] = pick(out[x], next[x]);
                }
            });
    }
    // Any operation other than the rectangle and mask families is refused as an argument error.
    if (s->operation != kFamilyMorphMask) return AF_ERR_ARGUMENT;
    // Any other shape: the ring keeps the bordered rows and the mask picks the members.
    const auto* mask = static_cast<const MUInt8*>(s->hKernel);
    return runStrip(
        s, src, srcStep, dst, dstStep, size, stage,
        [&](const MUInt8* in, MUInt8* ring) {
            const MUInt8* row = borderedRow(s, in);
            // The whole bordered row of width + kw - 1 pixels is kept, so the column stage can
            // read rows[k][x + j] for every mask column j.
            std::copy(row, row + s->width + kw - 1, ring);
        },
        [&](const MUInt8** rows, MUInt8* out, MInt64) {
            for (MInt32 x = 0; x < s->width; ++x) {
                // `any` makes the first member's pixel the starting value, so the pick needs no
                // identity value; a mask with no members would leave 0.
                bool any = false;
                MUInt8 v = 0;
                for (MInt32 k = 0; k < kh; ++k) {
                    for (MInt32 j = 0; j < kw; ++j) {
                        if (mask[k * kw + j] == 0) continue;
                        v = any ? pick(v, rows[k][x + j]) : rows[k][x + j];
                        any = true;
                    }
                }
                out[x] = v;
            }
        });
}

template <typename Pick>
MInt32 morphology(MHandle mem, const MVoid* src, MVoid* dst, const AfStructuringElement* element, MInt32 iterations,
                  Pick pick) {
    AfMat srcHeader, dstHeader;
    const AfMat* s = afGetMat(src, &srcHeader);
    const AfMat* d = afGetMat(dst, &dstHeader);
    // All checks come before any allocation: a missing or size-mismatched array or a negative
    // count is an argument error.
    if (s == nullptr || d == nullptr || s->rows != d->rows || s->cols != d->cols || iterations < 0) {
        return AF_ERR_ARGUMENT;
    }
    if ((s->type & AF_MAT_TYPE_MASK) != AF_8UC1 || (d->type & AF_MAT_TYPE_MASK) != AF_8UC1) return AF_ERR_UNSUPPORTED;
    if (element != nullptr && !hasMember(element)) return AF_ERR_ARGUMENT;
    // Zero iterations return after validation and leave dst as it was.
    if (iterations == 0) return AF_OK;

    AfFilterState* state = nullptr;
    // A null element becomes the 3 x 3 rectangle anchored at (1, 1); the state is sized for the
    // source width.
    const MInt32 r = element != nullptr
                         ? iafMorphologyInitAlloc(mem, s->cols, AF_DATA_8U, 1, element->cols, element->rows,
                                                  element->anchorX, element->anchorY, element->shape,
                                                  element->values, &state)
                         : iafMorphologyInitAlloc(mem, s->cols, AF_DATA_8U, 1, 3, 3, 1, 1, AF_SHAPE_RECT, nullptr, &state);
    if (r != AF_OK) return r;
    MInt32 result = AF_OK;
    // The loop stops at the first pass that fails, and the state is freed whatever the result.
    for (MInt32 i = 0; i < iterations && result == AF_OK; ++i) {
        // The size is built anew for each pass because it is handed over by pointer.
        AfSize size{s->cols, s->rows};
        // Pass 0 reads src; every later pass reads and writes dst in place.
        const AfMat* from = i == 0 ? s : d;
        result = morphStrip(state, from->data, from->step, d->data, d->step, &size, AF_STAGE_WHOLE, pick);
    }
    iafMorphologyFree(&state, mem);
    return result;
}

// Function objects rather than function pointers, so that the loops inline them.
struct PickMin {
    MUInt8 operator()(MUInt8 a, MUInt8 b) const { return std::min(a, b); }
};
struct PickMax {
    MUInt8 operator()(MUInt8 a, MUInt8 b) const { return std::max(a, b); }
};

}  // namespace

AfStructuringElement* afCreateStructuringElementEx(MHandle mem, MInt32 cols, MInt32 rows, MInt32 anchorX,
                                                   MInt32 anchorY, MInt32 shape, const MInt32* values) {
    if (cols < 1 || rows < 1 || anchorX < 0 || anchorX >= cols || anchorY < 0 || anchorY >= rows) return nullptr;
    if (shape != AF_SHAPE_RECT && shape != AF_SHAPE_CROSS && shape != AF_SHAPE_ELLIPSE && shape != AF_SHAPE_CUSTOM) {
        return nullptr;
    }
    // The cell count is formed in 64 bits from values already checked to be positive, so a large
    // cols x rows cannot wrap before the kAfAllocLimit check.
    const std::uint64_t count = std::uint64_t{static_cast<std::uint32_t>(cols)} * static_cast<std::uint32_t>(rows);
    const std::uint64_t bytes = sizeof(AfStructuringElement) + count * sizeof(MInt32);
    if (bytes > kAfAllocLimit) return nullptr;
    auto* block = static_cast<MUInt8*>(afAlloc(static_cast<std::size_t>(bytes), mem));
    if (block == nullptr) return nullptr;
    // The header sits at the start of the block and the values follow it, so one afFree releases
    // both.
    auto* e = new (block) AfStructuringElement{};
    e->cols = cols;
    e->rows = rows;
    e->anchorX = anchorX;
    e->anchorY = anchorY;
    e->values = reinterpret_cast<MInt32*>(block + sizeof(AfStructuringElement));
    // An ellipse is stored as a custom mask, but fillShape still gets the requested shape so that
    // it draws the ellipse.
    e->shape = shape == AF_SHAPE_RECT || shape == AF_SHAPE_CROSS ? shape : AF_SHAPE_CUSTOM;
    // The values are cleared first because the cross and ellipse drawings write only member cells.
    std::fill(e->values, e->values + count, 0);
    fillShape(e, shape, values);
    return e;
}

MVoid afReleaseStructuringElement(AfStructuringElement** element, MHandle mem) {
    if (element == nullptr || *element == nullptr) return;
    // The element is the start of its block, so freeing it frees the values too.
    MVoid* block = *element;
    afFree(&block, mem);
    *element = nullptr;
}

MInt32 iafMorphologyInitAlloc(MHandle mem, MInt32 maxWidth, MInt32 dataType, MInt32 channels, MInt32 cols, MInt32 rows,
                              MInt32 anchorX, MInt32 anchorY, MInt32 shape, const MInt32* values,
                              AfFilterState** state) {
    // Ellipse and any other shape become custom. Only a custom shape passes its values on, so
    // rectangle and cross states get no mask from here.
    const MInt32 stored = shape == AF_SHAPE_RECT || shape == AF_SHAPE_CROSS ? shape : AF_SHAPE_CUSTOM;
    return iafFilterInitAlloc(mem, maxWidth, dataType, channels, cols, rows, anchorX, anchorY,
                              stored == AF_SHAPE_CUSTOM ? values : nullptr, stored, state);
}

MVoid iafMorphologyFree(AfFilterState** state, MHandle mem) { iafFilterFree(state, mem); }

MInt32 afErode(MHandle mem, const MVoid* src, MVoid* dst, const AfStructuringElement* element, MInt32 iterations) {
    return morphology(mem, src, dst, element, iterations, PickMin{});
}

MInt32 afDilate(MHandle mem, const MVoid* src, MVoid* dst, const AfStructuringElement* element, MInt32 iterations) {
    return morphology(mem, src, dst, element, iterations, PickMax{});
}
