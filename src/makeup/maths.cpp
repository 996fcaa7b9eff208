// The engine's own numbers: integer and float square roots, table trigonometry, the pseudo-random
// generator, small matrix inverses, strided copies and grey morphology. Their exact truncations
// shape every curve and mask the engine draws, so they are kept as they are, not replaced by the
// standard functions.
#include "makeup/afm_internal.h"

#include "platform/fixed.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

constexpr MFloat kPi = 3.1415927f;

// Quarter-degree tables, entry i = floor(1024 f(i/4 degrees)) in double precision; the sine table
// is followed directly by the cosine table.
struct TrigTables {
    // Entries 0..360 hold the sine and 361..721 the cosine, each over 0 to 90 degrees in
    // quarter-degree steps; sine index 360 and cosine index 0 hold floor(1024 * 1) = 1024, so
    // values run from 0 to 1024.
    std::array<MUInt16, 722> t{};
    TrigTables() {
        for (int i = 0; i <= 360; ++i) {
            const double a = (i / 4.0) * 3.14159265358979323846 / 180.0;
            t[static_cast<std::size_t>(i)] = static_cast<MUInt16>(std::floor(1024.0 * std::sin(a)));
            t[static_cast<std::size_t>(361 + i)] = static_cast<MUInt16>(std::floor(1024.0 * std::cos(a)));
        }
    }
};

// Built once, on the first call, and shared by afmSinTable, afmCosTable and everything built on
// them.
const TrigTables& tables() {
    static const TrigTables t;
    return t;
}

MFloat toDegrees(MFloat radians) { return radians * 180.0f / kPi; }

}  // namespace

const MUInt16* afmSinTable() { return tables().t.data(); }
// Starts 361 entries in, so index i here is floor(1024 cos(i/4 degrees)), non-increasing from 1024
// at 0 to 0 at 360; afmFACOS binary-searches it.
const MUInt16* afmCosTable() { return tables().t.data() + 361; }

// The bit-by-bit root: floor(sqrt(x)) exactly, no rounding step.
MUInt32 afmLSQRT(MUInt32 x) { return lumelle::isqrt(x); }

// Square root from a bit-level first guess built from half the float's bit pattern, then three
// Heron steps y = (x / y + y) / 2, each roughly doubling the correct digits; the callers here pass
// non-negative x (1 - s*s, 1 + x*x).
MFloat afmFSQRT(MFloat x) {
    const MUInt32 b = std::bit_cast<MUInt32>(x) >> 1;
    MFloat y = 0.5f * (std::bit_cast<MFloat>(b + 0x1FBCF800u) + x * std::bit_cast<MFloat>(0x5F3759DFu - b));
    for (int i = 0; i < 3; ++i) y = 0.5f * (x / y + y);
    return y;
}

// Table sine: converts to degrees, wraps into [0, 360], returns exact values at the axis angles,
// folds the rest into the first quadrant and reads the nearest quarter-degree entry scaled by
// 1/1024; e.g. 200 degrees folds to 20, index 80, and the value is negated.
MFloat afmFSIN(MFloat radians) {
    MFloat d = toDegrees(radians);
    // An infinite or NaN angle would never leave the wrapping loops below, so non-finite input
    // returns 0 first.
    if (!std::isfinite(d)) return 0.0f;
    while (d > 360.0f) d -= 360.0f;
    while (d < 0.0f) d += 360.0f;
    if (d == 0.0f || d == 180.0f) return 0.0f;
    if (d == 90.0f) return 1.0f;
    if (d == 270.0f) return -1.0f;
    MFloat e;
    if (d < 90.0f) e = d;
    else if (d <= 180.0f) e = 180.0f - d;
    else if (d <= 270.0f) e = d - 180.0f;
    else e = 360.0f - d;
    // Rounds to the nearest quarter degree: 20.1 degrees gives 4 * 20.1 + 0.5 = 80.9, index 80;
    // the clamp keeps float slop from reaching past 360.
    const int index = static_cast<int>(4.0 * static_cast<double>(e) + 0.5);
    const MFloat s = static_cast<MFloat>(afmSinTable()[std::clamp(index, 0, 360)]) / 1024.0f;
    return d > 180.0f ? -s : s;
}

// Cosine as the root of 1 - sin^2 from afmFSIN, so it shares the table's quarter-degree steps;
// only the sign comes from the angle itself.
MFloat afmFCOS(MFloat radians) {
    const MFloat s = afmFSIN(radians);
    const MFloat c = afmFSQRT(1.0f - s * s);
    const MFloat deg = toDegrees(radians);
    if (!std::isfinite(deg)) return c;
    // Truncates the degree count toward zero and reduces it into 0..359; whole degrees 91 to 269
    // count as negative, so pi (180 degrees) gives -sqrt(1 - 0), about -1.
    const long long g = static_cast<long long>(deg);
    long long r = g % 360;
    if (r < 0) r += 360;
    return (r >= 91 && r <= 269) ? -c : c;
}

// Table arc cosine: rounds |x| * 1024 to an integer t, binary-searches the cosine table for it and
// returns the index as quarter degrees in radians, mirrored to 180 - a for negative x; e.g. x =
// 0.5 gives t = 512 and an index near 240, about 60 degrees.
MFloat afmFACOS(MFloat x) {
    const MUInt16* cosT = afmCosTable();
    const MFloat ax = std::fabs(x) * 1024.0f;
    // Non-finite input searches for 0, and large |x| is capped so the cast fits MInt32; any t
    // above 1024 ends at index 0.
    const MInt32 t = std::isfinite(ax) ? static_cast<MInt32>(std::min(static_cast<double>(ax) + 0.5, 1e9)) : 0;
    MInt32 lo = 0, hi = 359, found = -1;
    // mid always lies strictly between lo and hi, so mid - 1 and mid + 1 stay within 0..359; the
    // loop ends on an exact match or once t is bracketed by neighbouring entries.
    while (hi > lo + 1) {
        const MInt32 mid = (lo + hi) / 2;
        const MInt32 v = cosT[mid];
        if (v == t) {
            found = mid;
            break;
        }
        if (v < t && cosT[mid - 1] > t) {
            lo = mid - 1, hi = mid;
            break;
        }
        if (v > t && cosT[mid + 1] < t) {
            lo = mid, hi = mid + 1;
            break;
        }
        if (v < t) hi = mid;
        else lo = mid;
    }
    // Without an exact match, takes whichever bracketing entry is closer to t, lo on a tie.
    if (found < 0) found = std::abs(cosT[hi] - t) < std::abs(cosT[lo] - t) ? hi : lo;
    const MFloat a = static_cast<MFloat>(found) * 0.25f;
    return x >= 0.0f ? a * kPi / 180.0f : (180.0f - a) * kPi / 180.0f;
}

// Arc tangent as acos(1 / sqrt(1 + x^2)), which is |atan x|, with the sign restored from x; x = 1
// gives t = round(1024 / sqrt 2) = 724, about 45 degrees, in afmFACOS's quarter-degree steps.
MFloat afmFATAN(MFloat x) {
    const MFloat y = afmFSQRT(1.0f + x * x);
    const MFloat a = afmFACOS(1.0f / y);
    return x < 0.0f ? -a : a;
}

// Advances the state three times by a 32-bit linear congruential step (unsigned wrap) and packs
// bits 16..26 of the first state and bits 16..25 of the second and third into a 31-bit result; bit
// 31 is always 0.
MUInt32 afmRANDOM(MUInt32* state) {
    const MUInt32 s1 = *state * 1103515245u + 12345u;
    const MUInt32 s2 = s1 * 1103515245u + 12345u;
    const MUInt32 s3 = s2 * 1103515245u + 12345u;
    *state = s3;
    return (((s1 >> 16) & 0x7FFu) << 20) | (((s2 >> 16) & 0x3FFu) << 10) | ((s3 >> 16) & 0x3FFu);
}

// Row-major inverse for n = 2 or 3 only; any other n, a null pointer or a singular matrix leaves
// dst untouched, which afmThreePointMap relies on to detect failure. The 2x2 case rejects |det| <
// 1e-6, the 3x3 case only an exact zero.
MVoid afmMatrixInverse(const MFloat* src, MFloat* dst, MInt32 n) {
    if (src == nullptr || dst == nullptr) return;
    if (n == 2) {
        const MFloat a = src[0], b = src[1], c = src[2], d = src[3];
        const MFloat det = a * d - b * c;
        if (std::fabs(det) < 1e-6f) return;
        dst[0] = d / det, dst[1] = -b / det, dst[2] = -c / det, dst[3] = a / det;
    } else if (n == 3) {
        const MFloat* m = src;
        MFloat adj[9];
        // adj is the adjugate (transposed cofactor matrix), so adj / det is the inverse.
        adj[0] = m[4] * m[8] - m[5] * m[7];
        adj[1] = m[2] * m[7] - m[1] * m[8];
        adj[2] = m[1] * m[5] - m[2] * m[4];
        adj[3] = m[5] * m[6] - m[3] * m[8];
        adj[4] = m[0] * m[8] - m[2] * m[6];
        adj[5] = m[2] * m[3] - m[0] * m[5];
        adj[6] = m[3] * m[7] - m[4] * m[6];
        adj[7] = m[1] * m[6] - m[0] * m[7];
        adj[8] = m[0] * m[4] - m[1] * m[3];
        // Expansion along the first row: adj[0], adj[3] and adj[6] are that row's cofactors.
        const MFloat det = m[0] * adj[0] + m[1] * adj[3] + m[2] * adj[6];
        if (det == 0.0f) return;
        for (int i = 0; i < 9; ++i) dst[i] = adj[i] / det;
    }
}

// Copies rows of rowBytes, each side stepping by its own pitch, so it can repack between pitches
// as Erose_Gray does; identical or null pointers or rowBytes <= 0 copy nothing, and rows <= 0 runs
// no iterations.
MVoid afmJImgMemCpy(MByte* dst, MInt32 dstPitch, const MByte* src, MInt32 srcPitch, MInt32 rowBytes, MInt32 rows) {
    if (dst == src || dst == nullptr || src == nullptr || rowBytes <= 0) return;
    for (MInt32 y = 0; y < rows; ++y)
        MMemCpy(dst + static_cast<std::ptrdiff_t>(y) * dstPitch, src + static_cast<std::ptrdiff_t>(y) * srcPitch,
                static_cast<std::size_t>(rowBytes));
}

namespace {

// Separable grey morphology over a (2r + 1) window clipped to the plane. `pick` chooses the
// extreme (min or max); `saturated` is the value no window can change (0 for min, 255 for max).
template <typename Pick>
MRESULT morphology(MHandle mem, MByte* plane, MInt32 pitch, MInt32 width, MInt32 height, MInt32 r, Pick pick,
                   MByte saturated) {
    // Scratch holds height rows at the plane's pitch, so pitch must be at least width; the
    // horizontal pass fills it and the vertical pass writes back, giving the full square window,
    // e.g. dilating the row 10, 50, 20 with r = 1 gives 50, 50, 50.
    if (plane == nullptr || width <= 0 || height <= 0) return AFM_OK;
    auto scratch = PoolPtr<MByte>::zeroed(mem, static_cast<std::size_t>(height) * static_cast<std::size_t>(pitch));
    if (!scratch) return AFM_ERR_MEMORY;
    for (MInt32 y = 0; y < height; ++y) {
        const MByte* row = plane + static_cast<std::ptrdiff_t>(y) * pitch;
        MByte* out = scratch.get() + static_cast<std::ptrdiff_t>(y) * pitch;
        for (MInt32 x = 0; x < width; ++x) {
            // A saturated pixel is already its window's extreme, so its scan is skipped.
            if (row[x] == saturated) {
                out[x] = saturated;
                continue;
            }
            MByte v = row[x];
            for (MInt32 i = std::max(0, x - r); i <= std::min(width - 1, x + r); ++i) v = pick(v, row[i]);
            out[x] = v;
        }
    }
    for (MInt32 y = 0; y < height; ++y) {
        MByte* row = plane + static_cast<std::ptrdiff_t>(y) * pitch;
        for (MInt32 x = 0; x < width; ++x) {
            // Pixels saturated in the plane stayed saturated through the first pass, so they are
            // left as they are.
            if (row[x] == saturated) continue;
            const MByte s = scratch[static_cast<std::size_t>(y) * pitch + x];
            if (s == saturated) {
                row[x] = saturated;
                continue;
            }
            MByte v = s;
            for (MInt32 j = std::max(0, y - r); j <= std::min(height - 1, y + r); ++j)
                v = pick(v, scratch[static_cast<std::size_t>(j) * pitch + x]);
            row[x] = v;
        }
    }
    return AFM_OK;
}

MByte pickMin(MByte a, MByte b) { return std::min(a, b); }
MByte pickMax(MByte a, MByte b) { return std::max(a, b); }

}  // namespace

// Dilation to the maximum of each clipped window; a negative radius becomes 0, which leaves the
// plane's values unchanged.
MRESULT Dilate_Gray(MHandle mem, MByte* plane, MInt32 pitch, MInt32 width, MInt32 height, MInt32 r) {
    return morphology(mem, plane, pitch, width, height, std::max(r, 0), pickMax, 255);
}

// Seven-wide clipped minimum along each of rows source rows of width pixels, written transposed:
// result (row i, column k) lands at dst[k * rows + i]. The starting 255 never leaks in because the
// window always contains k itself.
MVoid Erose_Gray_H_3_EX(const MByte* src, MByte* dst, MInt32 srcPitch, MInt32 width, MInt32 rows) {
    for (MInt32 i = 0; i < rows; ++i) {
        const MByte* row = src + static_cast<std::ptrdiff_t>(i) * srcPitch;
        for (MInt32 k = 0; k < width; ++k) {
            MByte v = 255;
            for (MInt32 j = std::max(0, k - 3); j <= std::min(width - 1, k + 3); ++j) v = std::min(v, row[j]);
            dst[static_cast<std::ptrdiff_t>(k) * rows + i] = v;
        }
    }
}

// Radius 3 takes the transposed two-pass route through dense buffers; every other radius goes
// through the generic morphology with minimum and saturated value 0.
MRESULT Erose_Gray(MHandle mem, MByte* plane, MInt32 pitch, MInt32 width, MInt32 height, MInt32 r) {
    if (r != 3) return morphology(mem, plane, pitch, width, height, std::max(r, 0), pickMin, 0);
    if (plane == nullptr || width <= 0 || height <= 0) return AFM_OK;
    // Radius 3: a seven-wide minimum along rows, written transposed, then again along the
    // transposed rows (the columns), written back. Any size works: the window is clipped.
    const std::size_t area = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    auto across = PoolPtr<MByte>::zeroed(mem, area);
    auto down = PoolPtr<MByte>::zeroed(mem, area);
    if (!across || !down) return AFM_ERR_MEMORY;
    Erose_Gray_H_3_EX(plane, across.get(), pitch, width, height);   // width rows of height
    Erose_Gray_H_3_EX(across.get(), down.get(), height, height, width);  // height rows of width
    // down is width-pitched and already in the plane's orientation; this copies it back row by row
    // at the plane's pitch.
    afmJImgMemCpy(plane, pitch, down.get(), width, width, height);
    return AFM_OK;
}
