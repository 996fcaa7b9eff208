/*
 * Builds filter states and runs the separable filters of the detection base. Each *InitAlloc
 * checks its arguments, turns them into kernel taps (iafCalcKer for Sobel, binomial or sampled
 * rows for Gaussian) and ends in iafFilterInitAlloc, which carves one afAlloc block into the state
 * record, its ring of horizontal-result rows, row pointers, a border row, box accumulators and
 * taps. The strip functions check that a state belongs to their filter, then hand runStrip a
 * horizontal step that fills one ring row and a vertical step that combines kernelHeight ring rows
 * into one output row. afSmooth wraps this for whole images: it makes a state, runs one
 * AF_STAGE_WHOLE strip and frees the state.
 */
#include "detect/base/filter.h"

#include "detect/base/filter_detail.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

using namespace afdetail;

namespace {

// Rounds up to a multiple of 8 so each region carved from the state block starts 8-byte aligned,
// e.g. 13 becomes 16 and 16 stays 16.
constexpr std::size_t align8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

// Only these three data types are accepted; for morphology they decide whether buffered rows hold
// 1-byte or 4-byte elements.
bool validDataType(MInt32 t) { return t == AF_DATA_8U || t == AF_DATA_32S || t == AF_DATA_32F; }

// Which family a kernel type and kernel make: separable taps, box (separable without taps), or
// a morphology shape; 0 for what the base does not filter with.
MInt32 familyOf(MInt32 kernelType, const MVoid* kernel) {
    // Any kernel type with the separable flag in bits 16-19 counts as separable, whatever its
    // sub-types; a null kernel then means a box state with no taps to copy.
    if ((kernelType & 0xF0000) == AF_KERNEL_SEPARABLE) return kernel != nullptr ? kFamilyTaps : kFamilyBox;
    if (kernelType == 0) return kFamilyMorphRect;
    if (kernelType == 1 || kernelType == 100) return kFamilyMorphMask;
    return 0;
}

// Binomial rows for Gaussians of 1, 3, 5 and 7 taps.
constexpr float kBinomial[4][7] = {
    {1.0f},
    {0.25f, 0.5f, 0.25f},
    {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f},
    {0.03125f, 0.109375f, 0.21875f, 0.28125f, 0.21875f, 0.109375f, 0.03125f},
};

void gaussianTaps(MInt32 n, float* taps) {
    // Sizes up to 7 take the exact binomial row; n is odd here, so n / 2 picks the row of that
    // length, e.g. n = 5 copies row 2.
    if (n <= 7) {
        std::memcpy(taps, kBinomial[n / 2], sizeof(float) * static_cast<std::size_t>(n));
        return;
    }
    // Beyond 7 taps, e.g. n = 9 gives sigma = 3 x 0.3 + 0.8 = 1.7; samples are mirrored about the
    // centre c and summed with each off-centre sample counted twice.
    const double sigma = (n / 2 - 1) * 0.3 + 0.8;
    const double centre = 0.3989422804014327 / sigma;
    const MInt32 c = n / 2;
    double sum = 0;
    for (MInt32 i = 0; i < (n + 1) / 2; ++i) {
        const double t = centre * std::exp(-static_cast<double>(i) * i / (2 * sigma * sigma));
        taps[c + i] = taps[c - i] = static_cast<float>(t);
        sum += i == 0 ? t : 2 * t;
    }
    // Whatever the sampled taps fall short of 1 is split between the two end taps, so the row adds
    // up to 1 and smoothing keeps the brightness level.
    const float half = static_cast<float>((1.0 - sum) / 2);
    taps[0] += half;
    taps[n - 1] += half;
}

}  // namespace

// ---- states ----------------------------------------------------------------------------------

MInt32 iafFilterInitAlloc(MHandle mem, MInt32 maxWidth, MInt32 dataType, MInt32 channels, MInt32 kernelWidth,
                          MInt32 kernelHeight, MInt32 anchorX, MInt32 anchorY, const MVoid* kernel,
                          MInt32 kernelType, AfFilterState** state) {
    // Clearing *state first means every later failure returns with it null.
    if (state == nullptr) return AF_ERR_ARGUMENT;
    *state = nullptr;
    const MInt32 family = familyOf(kernelType, kernel);
    if (maxWidth < 1 || !validDataType(dataType) || channels < 1 || channels > 4 || kernelWidth < 1 ||
        kernelHeight < 1 || anchorX < 0 || anchorX >= kernelWidth || anchorY < 0 || anchorY >= kernelHeight ||
        family == 0) {
        return AF_ERR_ARGUMENT;
    }
    const bool morph = family == kFamilyMorphRect || family == kFamilyMorphMask;
    // Morphology keeps the pixels' own type; sums and taps keep 4-byte values.
    const std::size_t elemBytes = morph && dataType == AF_DATA_8U ? 1 : 4;
    // Room per row for the widest image plus its kernelWidth - 1 border pixels, with slack; done
    // in 64 bits so a large width or kernel cannot wrap before the limit check.
    const std::uint64_t rowElems = std::uint64_t{static_cast<std::uint32_t>(maxWidth)} + kernelWidth + 17;
    const std::uint64_t bufferStep = (rowElems * channels * elemBytes + 7) & ~std::uint64_t{7};
    const std::uint64_t bufferRows = std::uint64_t{static_cast<std::uint32_t>(kernelHeight)} + 1;
    // The border row always takes 4 bytes per element, enough for byte, integer and float rows
    // alike.
    const std::uint64_t borderBytes = align8(static_cast<std::size_t>(rowElems * channels * 4));
    // Only box states keep running column sums, 8 bytes per element.
    const std::uint64_t accumBytes = family == kFamilyBox ? rowElems * channels * sizeof(double) : 0;
    const std::uint64_t tapBytes = family == kFamilyTaps
                                       ? align8(4 * (static_cast<std::size_t>(kernelWidth) + kernelHeight))
                                       : family == kFamilyMorphMask
                                             ? align8(2 * static_cast<std::size_t>(kernelWidth) * kernelHeight)
                                             : 0;
    // Row pointers: one per ring row for the vertical pass, one per tap for the horizontal one.
    const std::uint64_t pointerBytes = align8(static_cast<std::size_t>(bufferRows + kernelWidth) * sizeof(MUInt8*));
    const std::uint64_t total = align8(sizeof(AfFilterState)) + bufferRows * bufferStep + pointerBytes + borderBytes +
                                accumBytes + tapBytes;
    // Refused when the block exceeds the allocator limit, or when the row step would not fit the
    // MInt32 field it is stored in.
    if (total > kAfAllocLimit || bufferStep > static_cast<std::uint64_t>(std::numeric_limits<MInt32>::max())) {
        return AF_ERR_MEMORY;
    }
    auto* block = static_cast<MUInt8*>(afAlloc(static_cast<std::size_t>(total), mem));
    if (block == nullptr) return AF_ERR_MEMORY;

    // The record opens the block, so freeing the record pointer releases everything; after it come
    // the ring, the row pointers, the border row, the accumulators and the taps.
    auto* s = new (block) AfFilterState{};
    MUInt8* p = block + align8(sizeof(AfFilterState));
    s->buffer = p;
    s->bufferStep = static_cast<MInt32>(bufferStep);
    s->bufferRows = static_cast<MInt32>(bufferRows);
    p += bufferRows * bufferStep + pointerBytes;
    s->borderRow = p;
    p += borderBytes;
    if (accumBytes != 0) {
        s->accum = p;
        p += accumBytes;
    }
    s->kernelWidth = kernelWidth;
    s->kernelHeight = kernelHeight;
    s->anchorX = anchorX;
    s->anchorY = anchorY;
    s->kernelType = kernelType;
    s->maxWidth = maxWidth;
    s->dataType = dataType;
    s->channels = channels;
    s->operation = family;
    // 1 means unscaled; iafSmoothInitAlloc overrides it for box means.
    s->divisor = 1.0;
    if (family == kFamilyTaps) {
        // Taps of the state's element: floats for float data, integers otherwise.
        std::memcpy(p, kernel, 4 * (static_cast<std::size_t>(kernelWidth) + kernelHeight));
        s->hKernel = p;
        s->vKernel = p + 4 * static_cast<std::size_t>(kernelWidth);
    } else if (family == kFamilyMorphMask) {
        const std::size_t n = static_cast<std::size_t>(kernelWidth) * kernelHeight;
        const auto* values = static_cast<const MInt32*>(kernel);
        for (std::size_t i = 0; i < n; ++i) {
            bool member = true;  // a custom shape without values: every position
            // A cross keeps the anchor's row and column, e.g. 3 x 3 with anchor (1, 1) keeps 5 of
            // the 9 positions.
            if (kernelType == 1) {
                const auto x = static_cast<MInt32>(i % static_cast<std::size_t>(kernelWidth));
                const auto y = static_cast<MInt32>(i / static_cast<std::size_t>(kernelWidth));
                member = x == anchorX || y == anchorY;
            } else if (values != nullptr) {
                member = values[i] != 0;
            }
            p[i] = member ? 1 : 0;
            // The second half holds the complement, 1 wherever the first half has 0.
            p[n + i] = member ? 0 : 1;
        }
        s->hKernel = p;
        s->vKernel = p + n;
    }
    *state = s;
    return AF_OK;
}

MInt32 iafCalcKer(MVoid* taps, MInt32 order, MInt32 size, MInt32 dataType, MInt32 origin) {
    // A negative order is refused; sizes other than -1 and 3 must lie in 1..7 with the order below
    // the size.
    if (taps == nullptr || order < 0) return -1;
    MInt32 k[8] = {};
    MInt32 n = size == -1 ? 3 : size;
    MInt32 type = -1;
    if (size == -1) {
        if (order == 1) {
            // Size -1: order 1 gives plain -1 0 1 and any other order the 3 10 3 smoothing row,
            // each with its own fixed type.
            k[0] = -1, k[1] = 0, k[2] = 1, type = AF_KERNEL_DIFF_M1_0_1;
        } else {
            k[0] = 3, k[1] = 10, k[2] = 3, type = AF_KERNEL_SCHARR_3_10_3;
        }
    } else if (size == 3) {
        if (order == 0) k[0] = 1, k[1] = 2, k[2] = 1, type = AF_KERNEL_SMOOTH_1_2_1;
        else if (order == 1) k[0] = -1, k[1] = 0, k[2] = 1, type = AF_KERNEL_DIFF_M1_0_1;
        else if (order == 2) k[0] = 1, k[1] = -2, k[2] = 1, type = AF_KERNEL_DIFF2_1_M2_1;
        else return -1;
    } else {
        if (size < 1 || size > 7 || order >= size) return -1;
        // Example, size 5 and order 1: three smoothing passes build 1 3 3 1 0, and one difference
        // pass turns it into -1 -2 0 2 1.
        k[0] = 1;
        // Smoothing passes (each tap plus its left neighbour), then difference passes (left
        // neighbour minus the tap), always with the values from before the pass.
        for (MInt32 pass = 0; pass < size - order - 1; ++pass) {
            // Walking i downward reads k[i - 1] before it changes, which is how each pass sees the
            // previous pass's values.
            for (MInt32 i = size - 1; i > 0; --i) k[i] += k[i - 1];
        }
        for (MInt32 pass = 0; pass < order; ++pass) {
            for (MInt32 i = size - 1; i > 0; --i) k[i] = k[i - 1] - k[i];
            k[0] = -k[0];
        }
        // Odd orders give antisymmetric taps, even orders symmetric ones.
        type = (order & 1) != 0 ? AF_KERNEL_ASYMMETRIC : AF_KERNEL_SYMMETRIC;
    }
    // Only odd orders are negated by origin; even-order taps stay as they are.
    if (origin != 0 && (order & 1) != 0) {
        for (MInt32 i = 0; i < n; ++i) k[i] = -k[i];
        // The fixed -1 0 1 formula would ignore the sign: apply the negated taps instead.
        type = AF_KERNEL_ASYMMETRIC;
    }
    auto* out = static_cast<MUInt8*>(taps);
    for (MInt32 i = 0; i < n; ++i) {
        // Taps are stored as 4-byte floats for float data and as MInt32 otherwise, matching what
        // iafFilterInitAlloc copies.
        if (dataType == AF_DATA_32F) {
            const float f = static_cast<float>(k[i]);
            std::memcpy(out + 4 * i, &f, 4);
        } else {
            std::memcpy(out + 4 * i, &k[i], 4);
        }
    }
    return type;
}

MInt32 iafSobelInitAlloc(MHandle mem, MInt32 maxWidth, MInt32 dataType, MInt32 aperture, MInt32 origin,
                         MInt32 xOrder, MInt32 yOrder, AfFilterState** state) {
    if (state == nullptr) return AF_ERR_ARGUMENT;
    *state = nullptr;
    // Any non-float data type becomes 32-bit integer, the element type of the Sobel horizontal
    // results.
    dataType = dataType == AF_DATA_32F ? AF_DATA_32F : AF_DATA_32S;
    MInt32 kw = 0, kh = 0, hSize = 0, vSize = 0;
    if (aperture == -1) {
        // Scharr needs exactly one of the two orders to be 1.
        if (xOrder < 0 || yOrder < 0 || xOrder + yOrder != 1) return AF_ERR_ARGUMENT;
        kw = kh = 3;
        hSize = vSize = -1;
    } else {
        if (aperture < 1 || aperture > 7 || aperture % 2 == 0 || xOrder < 0 || yOrder < 0 || xOrder > 2 ||
            yOrder > 2) {
            return AF_ERR_ARGUMENT;
        }
        if (aperture == 1) {
            if (xOrder > 0 && yOrder > 0) return AF_ERR_ARGUMENT;
            // Aperture 1 has no smoothing side: x gets a 3 x 1 kernel and y a 1 x 3 one.
            kw = hSize = xOrder > 0 ? 3 : 1;
            kh = vSize = xOrder > 0 ? 1 : 3;
        } else {
            kw = kh = hSize = vSize = aperture;
        }
    }
    // Horizontal taps first, vertical ones right after at taps + kw, the layout iafFilterInitAlloc
    // expects; at most 7 + 7 values fit in 16.
    MInt32 taps[16];
    const MInt32 ht = iafCalcKer(taps, xOrder, hSize, dataType, 0);
    // origin reaches only the vertical kernel.
    const MInt32 vt = iafCalcKer(taps + kw, yOrder, vSize, dataType, origin);
    if (ht < 0 || vt < 0) return AF_ERR_ARGUMENT;
    // Anchored at the kernel centre; the kernel type packs the horizontal type into bits 0-7 and
    // the vertical one into bits 8-15.
    const MInt32 r = iafFilterInitAlloc(mem, maxWidth, dataType, 1, kw, kh, kw / 2, kh / 2, taps,
                                        AF_KERNEL_SEPARABLE | ht | (vt << 8), state);
    // origin is recorded only on success, since *state is null otherwise.
    if (r == AF_OK) (*state)->origin = origin;
    return r;
}

MInt32 iafSmoothInitAlloc(MHandle mem, MInt32 maxWidth, MInt32 dataType, MInt32 channels, MInt32 width, MInt32 height,
                          MInt32 smoothType, AfFilterState** state) {
    if (state == nullptr) return AF_ERR_ARGUMENT;
    *state = nullptr;
    // Median and bilateral are known types that are not provided, so they get a code distinct from
    // bad types.
    if (smoothType == AF_MEDIAN || smoothType == AF_BILATERAL) return AF_ERR_UNSUPPORTED;
    if (smoothType < AF_BLUR_NO_SCALE || smoothType > AF_GAUSSIAN || width < 1 || height < 1) return AF_ERR_ARGUMENT;
    (void)dataType;  // the rows are 4-byte values whatever the data: sums of 8-bit pixels or floats
    MInt32 r;
    if (smoothType == AF_GAUSSIAN) {
        // Even sizes have no centre tap: the symmetric kernel would be lopsided.
        if (width % 2 == 0 || height % 2 == 0 || width > 4095 || height > 4095) return AF_ERR_ARGUMENT;
        const std::size_t n = static_cast<std::size_t>(width) + height;
        // Up to 64 taps fit on the stack; larger kernels (at most 4095 + 4095 taps) borrow from
        // afAlloc and return it once the state has copied them.
        float stack[64];
        float* taps = n <= 64 ? stack : static_cast<float*>(afAlloc(n * sizeof(float), mem));
        if (taps == nullptr) return AF_ERR_MEMORY;
        gaussianTaps(width, taps);
        // A square kernel reuses the horizontal row instead of computing it twice.
        if (height == width) std::memcpy(taps + width, taps, sizeof(float) * static_cast<std::size_t>(width));
        else gaussianTaps(height, taps + width);
        r = iafFilterInitAlloc(mem, maxWidth, AF_DATA_32F, channels, width, height, width / 2, height / 2, taps,
                               AF_KERNEL_SEPARABLE | AF_KERNEL_SYMMETRIC | (AF_KERNEL_SYMMETRIC << 8), state);
        if (taps != stack) afFree(&taps, mem);
    } else {
        // Box states carry no taps: a null kernel with the bare separable flag.
        r = iafFilterInitAlloc(mem, maxWidth, AF_DATA_32F, channels, width, height, width / 2, height / 2, nullptr,
                               AF_KERNEL_SEPARABLE, state);
    }
    if (r != AF_OK) return r;
    // The box mean divides by the window area, e.g. 3 x 5 gives 15.
    if (smoothType == AF_BLUR) (*state)->divisor = static_cast<double>(width) * height;
    if (smoothType == AF_GAUSSIAN) (*state)->divisor = std::ldexp(1.0, width) * std::ldexp(1.0, height);
    return AF_OK;
}

MInt32 iafBlurInitAlloc(MHandle mem, MInt32 maxWidth, MInt32 dataType, MInt32 size, AfFilterState** state) {
    return iafSmoothInitAlloc(mem, maxWidth, dataType, 1, size, size, AF_BLUR_NO_SCALE, state);
}

MVoid iafFilterFree(AfFilterState** state, MHandle mem) {
    if (state == nullptr || *state == nullptr) return;
    // A single afFree releases the whole block because the record begins it.
    MVoid* block = *state;
    afFree(&block, mem);
    *state = nullptr;
}

MVoid iafSmoothFree(AfFilterState** state, MHandle mem) { iafFilterFree(state, mem); }

// ---- strips ----------------------------------------------------------------------------------

MInt32 iafSobel_8u16s_C1R(const MUInt8* src, MInt32 srcStep, MInt16* dst, MInt32 dstStep, AfSize* size,
                          AfFilterState* state, MInt32 stage) {
    AfFilterState* s = state;
    // Sobel output needs integer taps on one channel.
    if (s == nullptr || s->operation != kFamilyTaps || s->dataType != AF_DATA_32S || s->channels != 1) {
        return AF_ERR_ARGUMENT;
    }
    return runStrip(
        s, src, srcStep, reinterpret_cast<MUInt8*>(dst), dstStep, size, stage,
        [s](const MUInt8* in, MUInt8* ring) { sobelHorizontal(s, in, ring); },
        [s](const MUInt8** rows, MUInt8* out, MInt64) { sobelVertical(s, rows, out); });
}

MInt32 iafBlur_8u_CnR(const MUInt8* src, MInt32 srcStep, MUInt8* dst, MInt32 dstStep, AfSize* size,
                      AfFilterState* state, MInt32 stage) {
    AfFilterState* s = state;
    if (s == nullptr || s->operation != kFamilyBox) return AF_ERR_ARGUMENT;
    // Sums of 8-bit pixels stay in 32 bits while the window has fewer than 2^23 pixels.
    if (std::int64_t{s->kernelWidth} * s->kernelHeight >= (1 << 23)) return AF_ERR_ARGUMENT;
    // The double divisor is rounded to an integer, e.g. 9.0 to 9; a zero result is refused.
    const auto divisor = static_cast<MUInt32>(s->divisor + 0.5);
    if (divisor < 1) return AF_ERR_ARGUMENT;
    const Divider byWindow(divisor);
    auto* acc = static_cast<MInt32*>(s->accum);
    return runStrip(
        s, src, srcStep, dst, dstStep, size, stage,
        [s](const MUInt8* in, MUInt8* ring) {
            // Horizontal step: integer sums of kernelWidth bordered pixels per element, stored as
            // MInt32 in the ring row.
            boxRowSums<MUInt8, MInt32>(s, borderedRow(s, in), reinterpret_cast<MInt32*>(ring));
        },
        [=](const MUInt8** rows, MUInt8* out, MInt64 r) {
            // Vertical step: acc holds each column's sum over the window, updated from the
            // previous row's sums rather than recomputed.
            boxColumnSums<MInt32>(s, rows, r, acc);
            const MInt32 n = s->width * s->channels;
            for (MInt32 i = 0; i < n; ++i) {
                // Adding half the divisor rounds to nearest, e.g. window 9 and sum 100 give 104 /
                // 9 = 11; the sum stays within the Divider's 256 x divisor bound, and the mean is
                // capped at 255.
                const MUInt32 q = byWindow(static_cast<MUInt32>(acc[i]) + divisor / 2);
                out[i] = static_cast<MUInt8>(std::min<MUInt32>(q, 255));
            }
        });
}

MInt32 iafBlur_32f_CnR(const MFloat* src, MInt32 srcStep, MFloat* dst, MInt32 dstStep, AfSize* size,
                       AfFilterState* state, MInt32 stage) {
    AfFilterState* s = state;
    if (s == nullptr || s->operation != kFamilyBox) return AF_ERR_ARGUMENT;
    return runStrip(
        s, reinterpret_cast<const MUInt8*>(src), srcStep, reinterpret_cast<MUInt8*>(dst), dstStep, size, stage,
        [s](const MUInt8* in, MUInt8* ring) { boxHorizontal32f(s, in, ring); },
        [s](const MUInt8** rows, MUInt8* out, MInt64 r) { boxVertical32f(s, rows, out, r); });
}

MInt32 iafGaussianBlur_32f_CnR(const MFloat* src, MInt32 srcStep, MFloat* dst, MInt32 dstStep, AfSize* size,
                               AfFilterState* state, MInt32 stage) {
    AfFilterState* s = state;
    // Needs a float state with taps.
    if (s == nullptr || s->operation != kFamilyTaps || s->dataType != AF_DATA_32F) return AF_ERR_ARGUMENT;
    const auto* hk = static_cast<const MFloat*>(s->hKernel);
    const auto* vk = static_cast<const MFloat*>(s->vKernel);
    return runStrip(
        s, reinterpret_cast<const MUInt8*>(src), srcStep, reinterpret_cast<MUInt8*>(dst), dstStep, size, stage,
        [s, hk](const MUInt8* in, MUInt8* ring) {
            // at[k] points k pixels into the bordered row, so at[c] is the output pixel's own
            // sample.
            const MUInt8* const* at = horizontalTaps(s, borderedRow(s, reinterpret_cast<const MFloat*>(in)));
            symmetricRow(hk, s->kernelWidth, at, s->width * s->channels, reinterpret_cast<MFloat*>(ring));
        },
        [s, vk](const MUInt8** rows, MUInt8* out, MInt64) {
            // Vertical step: the kernelHeight ring rows, already clamped at top and bottom, serve
            // as the tap pointers.
            symmetricRow(vk, s->kernelHeight, rows, s->width * s->channels, reinterpret_cast<MFloat*>(out));
        });
}

// ---- afSmooth --------------------------------------------------------------------------------

MInt32 afSmooth(MHandle mem, const MVoid* src, MVoid* dst, MInt32 smoothType, MInt32 width, MInt32 height) {
    AfMat srcHeader, dstHeader;
    const AfMat* s = afGetMat(src, &srcHeader);
    const AfMat* d = afGetMat(dst, &dstHeader);
    // Sizes and element type (depth and channels) must match; the two arrays may be the same
    // memory.
    if (s == nullptr || d == nullptr || s->rows != d->rows || s->cols != d->cols ||
        (s->type & AF_MAT_TYPE_MASK) != (d->type & AF_MAT_TYPE_MASK)) {
        return AF_ERR_ARGUMENT;
    }
    const MInt32 depth = AF_MAT_DEPTH(s->type), channels = AF_MAT_CN(s->type);
    // Float depth gets the sum, the mean and the Gaussian; 8-bit depth gets only the mean.
    const bool provided = (depth == AF_32F && smoothType >= AF_BLUR_NO_SCALE && smoothType <= AF_GAUSSIAN) ||
                          (depth == AF_8U && smoothType == AF_BLUR);
    // A known smoothing type on a depth it is not provided for is unsupported; an unknown type is
    // an argument error.
    if (!provided) return smoothType >= AF_BLUR_NO_SCALE && smoothType <= AF_BILATERAL ? AF_ERR_UNSUPPORTED : AF_ERR_ARGUMENT;
    // With one row every clamped ring row is row 0, so the height is forced to 1 and only the
    // horizontal pass acts.
    if (s->rows == 1) height = 1;
    AfFilterState* state = nullptr;
    // Only 8-bit depth reaches the integer data type here; the state's maximum width is the image
    // width.
    const MInt32 r = iafSmoothInitAlloc(mem, s->cols, depth < AF_32F ? AF_DATA_32S : AF_DATA_32F, channels, width,
                                        height, smoothType, &state);
    if (r != AF_OK) return r;
    AfSize size{s->cols, s->rows};
    MInt32 result;
    if (depth == AF_8U) {
        // 8-bit depth was let through only for AF_BLUR, so this is the rounded mean.
        result = iafBlur_8u_CnR(s->data, s->step, d->data, d->step, &size, state, AF_STAGE_WHOLE);
    } else if (smoothType == AF_GAUSSIAN) {
        result = iafGaussianBlur_32f_CnR(reinterpret_cast<const MFloat*>(s->data), s->step,
                                         reinterpret_cast<MFloat*>(d->data), d->step, &size, state, AF_STAGE_WHOLE);
    } else {
        result = iafBlur_32f_CnR(reinterpret_cast<const MFloat*>(s->data), s->step, reinterpret_cast<MFloat*>(d->data),
                                 d->step, &size, state, AF_STAGE_WHOLE);
    }
    // The state is freed whatever the strip returned.
    iafSmoothFree(&state, mem);
    return result;
}
