/*
 * Computes, for each pixel of an 8-bit image, the smaller eigenvalue of the box-summed gradient
 * matrix, streaming one row at a time. Each source row goes to the x and y Sobel filters, whose
 * rows land in ring slots of planes 0 and 1. Once both derivatives of a row exist, they become
 * dx², dy² and dx·dy in planes 0–2 and feed three box filters. Each box output row then yields one
 * output row.
 */
#include "detect/base/corner.h"

#include "detect/base/filter_detail.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

using namespace afdetail;

namespace {

// This is the number of ring slots per plane. It is at least 7 and never fewer than the aperture
// or block size; for example, aperture 3 and block 9 give 9.
MInt32 bufferRows(MInt32 aperture, MInt32 blockSize) { return std::max({7, aperture, blockSize}); }

MInt16 load16(const MUInt8* p) {
    MInt16 v;
    std::memcpy(&v, p, 2);
    return v;
}
void storeFloat(MUInt8* p, MFloat v) { std::memcpy(p, &v, 4); }

// The five filter states of one run, freed together.
struct States {
    MHandle mem;
    AfFilterState* sobelX = nullptr;
    AfFilterState* sobelY = nullptr;
    AfFilterState* box[3] = {};
    ~States() {
        iafFilterFree(&sobelX, mem);
        iafFilterFree(&sobelY, mem);
        for (auto*& b : box) iafSmoothFree(&b, mem);
    }
};

}  // namespace

// Three float planes of rows + 1 rows each, with the width padded to 4. For example, width 10,
// aperture 3 and block 5 give 12 × 12 × 8 = 1152 bytes. A result of 0 means the request cannot be
// served.
std::size_t afMinEigenValBufferSize(MInt32 width, MInt32 aperture, MInt32 blockSize) {
    if (width < 1) return 0;
    const std::uint64_t w4 = (static_cast<std::uint64_t>(width) + 3) & ~std::uint64_t{3};
    const std::uint64_t bytes = w4 * 12 * (static_cast<std::uint64_t>(bufferRows(aperture, blockSize)) + 1);
    return bytes > kAfAllocLimit ? 0 : static_cast<std::size_t>(bytes);
}

MInt32 iafMinEigenVal_8u32f_C1R(MHandle mem, const MUInt8* src, MInt32 srcStep, MFloat* dst, MInt32 dstStep,
                                MInt32 width, MInt32 height, MInt32 aperture, MInt32 blockSize, MFloat* buffer) {
    // The aperture is not checked here; it only reaches the Sobel init and the scale.
    if (src == nullptr || dst == nullptr || buffer == nullptr || width < 1 || height < 1 || blockSize < 1) {
        return AF_ERR_ARGUMENT;
    }
    // The destructor runs on every return, so states created before a failed init are released
    // too.
    States st{mem};
    MInt32 r = iafSobelInitAlloc(mem, width, AF_DATA_8U, aperture, 0, 1, 0, &st.sobelX);
    // Each init runs only while the earlier ones succeeded, so the first error is the one
    // returned.
    if (r == AF_OK) r = iafSobelInitAlloc(mem, width, AF_DATA_8U, aperture, 0, 0, 1, &st.sobelY);
    for (auto*& b : st.box) {
        if (r == AF_OK) r = iafBlurInitAlloc(mem, width, AF_DATA_32F, blockSize, &b);
    }
    if (r != AF_OK) return r;

    // Three float planes of B + 1 rows: rows 0..B-1 hold the Sobel rows (16-bit, then widened in
    // place to the products dx^2, dy^2, dx dy), row B the box sums of one output row.
    const MInt32 rows = bufferRows(aperture, blockSize);
    const std::size_t rowBytes = ((static_cast<std::size_t>(width) + 3) & ~std::size_t{3}) * 4;
    auto* base = reinterpret_cast<MUInt8*>(buffer);
    auto plane = [&](int p, MInt64 row) {
        return base + (static_cast<std::size_t>(p) * (rows + 1) + static_cast<std::size_t>(row)) * rowBytes;
    };
    // Source row y always reuses the same slot, y modulo the ring size, in all three planes.
    auto slot = [&](MInt64 y) { return y % rows; };

    const double apertureScale = std::pow(4.0, aperture - 1);
    // Normalises by the box area, the 8-bit range and the Sobel gain. For example, block 3 and
    // aperture 3 give 1 / (9 × 255 × 16) = 1 / 36720.
    const auto scale = static_cast<MFloat>(1.0 / (static_cast<double>(blockSize) * blockSize * 255.0 * apertureScale));

    MInt64 eigenRows = 0;
    // Box sums of the three planes for one output row, then the smaller eigenvalue.
    auto popEigen = [&] {
        for (int p = 0; p < 3; ++p) {
            AfFilterState* b = st.box[p];
            popRow(b, plane(p, rows), [b](const MUInt8** r, MUInt8* o, MInt64 y) { boxVertical32f(b, r, o, y); });
        }
        const auto* A = reinterpret_cast<const MFloat*>(plane(0, rows));
        const auto* B = reinterpret_cast<const MFloat*>(plane(1, rows));
        const auto* C = reinterpret_cast<const MFloat*>(plane(2, rows));
        auto* out = reinterpret_cast<MFloat*>(reinterpret_cast<MUInt8*>(dst) + static_cast<std::ptrdiff_t>(eigenRows) * dstStep);
        for (MInt32 x = 0; x < width; ++x) {
            // With the box sums A = Σdx², B = Σdy² and C = Σdx·dy, this gives (A+B)/2 −
            // sqrt(((A−B)/2)² + C²), the smaller eigenvalue of [[A, C], [C, B]].
            const MFloat a = A[x] * 0.5f, c = B[x] * 0.5f, d = a - c;
            out[x] = (a + c - std::sqrt(d * d + C[x] * C[x])) * scale;
        }
        ++eigenRows;
    };
    MInt64 products = 0;
    // Once both derivatives of a row are in: widen to the products (right to left, so the 16-bit
    // values are read before the floats cover them) and feed the box filters.
    auto feedProducts = [&] {
        // A product row is made only when both derivative filters have produced that row, since
        // the two may run out of step.
        while (products < st.sobelX->rowsOut && products < st.sobelY->rowsOut) {
            MUInt8* px = plane(0, slot(products));
            MUInt8* py = plane(1, slot(products));
            MUInt8* pxy = plane(2, slot(products));
            // When x is 3, the float lands on bytes 12..15, which hold the 16-bit values of pixels
            // 6 and 7. Those pixels were already read earlier in this leftward pass.
            for (MInt32 x = width - 1; x >= 0; --x) {
                const auto dx = static_cast<MFloat>(load16(px + 2 * x));
                const auto dy = static_cast<MFloat>(load16(py + 2 * x));
                storeFloat(px + 4 * x, dx * dx);
                storeFloat(py + 4 * x, dy * dy);
                storeFloat(pxy + 4 * x, dx * dy);
            }
            for (int p = 0; p < 3; ++p) {
                AfFilterState* b = st.box[p];
                pushRow(b, plane(p, slot(products)), [b](const MUInt8* in, MUInt8* ring) { boxHorizontal32f(b, in, ring); });
            }
            ++products;
            while (outputReady(st.box[0])) popEigen();
        }
    };

    // Derivative rows that are ready (all of them at the end) go to their plane's ring slots.
    auto popSobelRows = [&](int p, AfFilterState* s, bool flush) {
        // While streaming, only rows the filter reports ready are taken; a flush drains every row
        // pushed in.
        while (flush ? s->rowsOut < s->rowsIn : outputReady(s)) {
            popRow(s, plane(p, slot(s->rowsOut)), [s](const MUInt8** r, MUInt8* o, MInt64) { sobelVertical(s, r, o); });
        }
    };
    for (auto* s : {st.sobelX, st.sobelY}) beginStrip(s, width, AF_STAGE_WHOLE);
    for (auto* b : st.box) beginStrip(b, width, AF_STAGE_WHOLE);
    for (MInt32 y = 0; y < height; ++y) {
        const MUInt8* in = src + static_cast<std::ptrdiff_t>(y) * srcStep;
        for (int p = 0; p < 2; ++p) {
            AfFilterState* s = p == 0 ? st.sobelX : st.sobelY;
            pushRow(s, in, [s](const MUInt8* row, MUInt8* ring) { sobelHorizontal(s, row, ring); });
            popSobelRows(p, s, false);
        }
        // Runs after both Sobel filters have taken the row, so the products can advance as far as
        // both allow.
        feedProducts();
    }
    for (int p = 0; p < 2; ++p) {
        AfFilterState* s = p == 0 ? st.sobelX : st.sobelY;
        popSobelRows(p, s, true);
    }
    // Turns the flushed last derivative rows into products; the loop below then drains the box
    // filters. All three boxes receive identical pushes and pops, so box 0's counts stand for all
    // of them.
    feedProducts();
    while (st.box[0]->rowsOut < st.box[0]->rowsIn) popEigen();
    return AF_OK;
}

MInt32 afCornerMinEigenVal(MHandle mem, const MVoid* src, MVoid* dst, MInt32 blockSize, MInt32 aperture) {
    AfMat srcHeader, dstHeader;
    const AfMat* s = afGetMat(src, &srcHeader);
    const AfMat* d = afGetMat(dst, &dstHeader);
    // Both matrices must have the same size, an 8-bit one-channel source and a float one-channel
    // destination.
    if (s == nullptr || d == nullptr || s->rows != d->rows || s->cols != d->cols ||
        (s->type & AF_MAT_TYPE_MASK) != AF_8UC1 || (d->type & AF_MAT_TYPE_MASK) != AF_32FC1 || blockSize < 1) {
        return AF_ERR_ARGUMENT;
    }
    const std::size_t bytes = afMinEigenValBufferSize(s->cols, aperture, blockSize);
    // An empty matrix yields a size of 0 here, so it is reported as a memory error, not an
    // argument error.
    if (bytes == 0) return AF_ERR_MEMORY;
    auto* buffer = static_cast<MFloat*>(afAlloc(bytes, mem));
    if (buffer == nullptr) return AF_ERR_MEMORY;
    const MInt32 r = iafMinEigenVal_8u32f_C1R(mem, s->data, s->step, reinterpret_cast<MFloat*>(d->data), d->step,
                                              s->cols, s->rows, aperture, blockSize, buffer);
    // The work buffer is released whatever the computation returned.
    afFree(&buffer, mem);
    return r;
}
