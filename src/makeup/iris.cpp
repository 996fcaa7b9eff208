// Iris detection: both eyes' patches cut from the photo in a frame turned by the eye line's roll
// and zoomed to at most 8192 pixels, contrast-stretched; edges vote for circle centres toward
// their darker side; the best vote cluster and radius give each iris circle. The circles, the
// patches and the eye frame stay in the handle until the photo or the eyes change.
#include "makeup/afm.h"
#include "makeup/afm_internal.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

// Version record whose address AFM_GetEyeOutlineVersion returns; as a global it lives for the
// whole program.
const AFM_VERSION g_eyeoutline_version = {0, 2, 0, 3, "Eye Outline - 0.2.0.3", "12/21/2010", ""};

namespace {

constexpr MFloat kPi = 3.14159265358979f;

// Rounds a Q16 fixed-point value to the nearest integer by adding one half before the arithmetic
// shift, so halves go up: 98304 (1.5) gives 2, and -98304 (-1.5) gives -1.
MInt32 sh16(MInt64 v) { return static_cast<MInt32>((v + 32768) >> 16); }

// Non-positive input gives 0, and input above 0xFFFFFFFF is clamped to that before afmLSQRT, so
// every larger value yields the same result.
MInt32 isqrt64(MInt64 v) { return v <= 0 ? 0 : static_cast<MInt32>(afmLSQRT(static_cast<MUInt32>(std::min<MInt64>(v, 0xFFFFFFFFll)))); }

}  // namespace

// ---- Frame ---------------------------------------------------------------------------------------

MPOINT Pos_Img2Mask(MInt32 x, MInt32 y, const AfmEyeFrame& f) {
    // Turns the image point by minus the roll (c and s are the Q16 cosine and sine), rounds, then
    // scales by the Q16 zoom and rounds again. With c=65536, s=0 and zoom=32768, (100,50) becomes
    // (50,25).
    const MInt32 u = sh16(MInt64{f.c} * x + MInt64{f.s} * y), v = sh16(MInt64{f.c} * y - MInt64{f.s} * x);
    return {sh16(MInt64{u} * f.zoom), sh16(MInt64{v} * f.zoom)};
}

MPOINT Pos_Mask2Img(MInt32 x, MInt32 y, const AfmEyeFrame& f) {
    // Undoes Pos_Img2Mask in reverse order: unzooms with the Q16 reciprocal first, then turns by
    // plus the roll. Each step rounds, so a round trip can land a pixel away from the start.
    const MInt32 u = sh16(MInt64{x} * f.inverse), v = sh16(MInt64{y} * f.inverse);
    return {sh16(MInt64{f.c} * u - MInt64{f.s} * v), sh16(MInt64{f.s} * u + MInt64{f.c} * v)};
}

namespace {

template <class Map>
MRECT mapRect(const MRECT& r, const AfmEyeFrame& f, Map map) {
    // The rectangle is half-open, so right-1 and bottom-1 are its last pixels. All four corners
    // are mapped because a turned rectangle's extremes can come from any corner.
    const MPOINT p[4] = {map(r.left, r.top, f), map(r.right - 1, r.top, f), map(r.left, r.bottom - 1, f),
                         map(r.right - 1, r.bottom - 1, f)};
    MRECT out{p[0].x, p[0].y, p[0].x, p[0].y};
    for (const MPOINT& q : p)
        out.left = std::min(out.left, q.x), out.top = std::min(out.top, q.y), out.right = std::max(out.right, q.x),
        out.bottom = std::max(out.bottom, q.y);
    // Turns the inclusive bounding box back into a half-open one.
    out.right += 1, out.bottom += 1;
    return out;
}

}  // namespace

MRECT Rect_Img2Mask(const MRECT& r, const AfmEyeFrame& f) { return mapRect(r, f, Pos_Img2Mask); }
MRECT Rect_Mask2Img(const MRECT& r, const AfmEyeFrame& f) { return mapRect(r, f, Pos_Mask2Img); }

AfmEyeFrame afmEyeFrameOf(const AFM_EngineState* e) {
    // Aggregate order has to match the stores in ensureCircles: slot 0 is s, 1 is c, 2 is zoom, 3
    // is inverse.
    return {e->eyeFrame[0], e->eyeFrame[1], e->eyeFrame[2], e->eyeFrame[3]};
}

namespace {

MFloat GetEyeRoll(MPOINT p1, MPOINT p2) {
    // A vertical line is handled apart to avoid dividing by zero. Downward gives pi/2 and anything
    // else gives 3pi/2, including p1 equal to p2.
    if (p1.x == p2.x) return p2.y > p1.y ? kPi / 2 : 3 * kPi / 2;
    MFloat a = afmFATAN(static_cast<MFloat>(p2.y - p1.y) / static_cast<MFloat>(p2.x - p1.x));
    // atan only covers (-pi/2, pi/2), so a line pointing left is turned by pi. Together with the
    // wrap below, the result lies in [0, 2pi): (0,0) to (10,-10) gives 7pi/4.
    if (p1.x > p2.x) a += kPi;
    if (a < 0) a += 2 * kPi;
    return a;
}

MVoid _AdjustEyeRect(MPOINT c1, MPOINT c2, MRECT* r1, MRECT* r2) {
    // Differences are doubled so the centres keep half-pixel precision through the >>1 below. D is
    // then about twice the centre distance.
    const MInt64 dy = 2 * (MInt64{c1.y} - c2.y), dx = 2 * (MInt64{c1.x} - c2.x);
    const MInt32 D = isqrt64(dy * dy + dx * dx);
    // The width is about 0.31 of the centre distance and the height a quarter. For a distance of
    // 160, D=320, a=50 and b=40, giving a 50 by 40 box around each centre.
    const MInt32 a = (5 * D) >> 5, b = D >> 3;
    for (int i = 0; i < 2; ++i) {
        const MPOINT c = i == 0 ? c1 : c2;
        MRECT& r = i == 0 ? *r1 : *r2;
        r = {(2 * c.x - a) >> 1, (2 * c.y - b) >> 1, (2 * c.x + a) >> 1, (2 * c.y + b) >> 1};
    }
    // The first box grows on its right side and the second on its left by a tenth of the width,
    // using integer division: 50 grows by 5.
    r1->right += 8 * (r1->right - r1->left) / 80;
    r2->left -= 8 * (r2->right - r2->left) / 80;
}

MInt32 GetEyeZoom(MPOINT p1, MPOINT p2) {
    MRECT r, unused;
    // Only the size matters here, and it is the same for both boxes before the widening and
    // independent of the roll.
    _AdjustEyeRect(p1, p2, &r, &unused);
    const MInt64 w = r.right - r.left, h = r.bottom - r.top;
    // A box of at most 8192 pixels is kept at zoom 1.0 (65536).
    if (w * h < 8193) return 65536;
    const auto fits = [&](MInt64 z) { return ((w * z + 32768) >> 16) * ((h * z + 32768) >> 16) <= 8192; };
    // The area grows with z: the largest z that fits, by halving.
    MInt64 lo = 0, hi = 65535;
    // The search keeps lo fitting and hi not fitting. Zero always fits, and hi is tested first.
    // For a 160 by 128 box the search ends at 41574, giving a 101 by 81 patch of 8181 pixels.
    if (fits(hi)) return 65535;
    while (hi - lo > 1) {
        const MInt64 mid = (lo + hi) / 2;
        (fits(mid) ? lo : hi) = mid;
    }
    return static_cast<MInt32>(lo);
}

MVoid SetMinMaxRadius(const MRECT& a, const MRECT& b, MInt32* rmin, MInt32* rmax) {
    // Distance between the centres of the two patch rectangles in the patch frame, after any
    // cropping by the eye masks.
    const MInt64 dx = (a.left + a.right) / 2 - (b.left + b.right) / 2, dy = (a.top + a.bottom) / 2 - (b.top + b.bottom) / 2;
    const MInt32 d = isqrt64(dx * dx + dy * dy);
    *rmin = 10 * d / 192;
    *rmax = d / 8;
}

// Family 2 is the only one the patch loader and the skin test read. Other formats make
// _CreateSingleEyeData fail and _IsAllSkin answer false.
bool yuvFamily(MUInt32 code) { return afmFmtFamily(code) == 2; }

}  // namespace

// lo is the last level whose running count stays below loNum/loDen of n, and hi is the same for
// hiNum/hiDen. Cross-multiplying avoids division. With n=1000 and 4/40, lo is the last level whose
// running count is under 100, and it stays 0 if level 0 alone holds 100.
MVoid afmPercentiles(const MInt64* hist, MInt64 n, MInt64 loNum, MInt64 loDen, MInt64 hiNum, MInt64 hiDen, MInt32* lo,
                     MInt32* hi) {
    *lo = 0;
    MInt64 run = 0;
    MInt32 l = 0;
    for (; l < 256; ++l) {
        run += hist[l];
        if (run * loDen < loNum * n) *lo = l;
        else break;
    }
    // From lo on: a histogram without spread leaves hi at lo.
    run = 0;
    // The running count is rebuilt up to lo so the second threshold compares whole prefixes, not
    // counts past lo.
    for (l = 0; l <= *lo; ++l) run += hist[l];
    *hi = *lo;
    for (l = *lo + 1; l < 256; ++l) {
        run += hist[l];
        if (run * hiDen < hiNum * n) *hi = l;
    }
}

MUInt32 afmYuvNear(const AFM_OFFSCREEN* img, MInt32 x, MInt32 y) {
    // Out-of-range coordinates read the nearest edge pixel, never outside the image.
    x = std::clamp(x, 0, img->i32Width - 1), y = std::clamp(y, 0, img->i32Height - 1);
    if (img->u32PixelArrayFormat == kAfmYUYV) {
        const MByte* p = img->ppu8Plane[0] + static_cast<std::ptrdiff_t>(y) * img->pi32Pitch[0];
        // In this packing each 4-byte group covers two pixels. p[2x] is the pixel's own luma, and
        // bytes 1 and 3 of its group hold the shared chroma, packed as Y<<16, U<<8, V to match the
        // unpacking in _IsAllSkin.
        const MByte* pair = p + 4 * (x >> 1);
        return (MUInt32{p[2 * x]} << 16) | (MUInt32{pair[1]} << 8) | pair[3];
    }
    return afmImgGetPixel(img, x, y);
}

namespace {

MUInt32 yuvAt(const AFM_OFFSCREEN* img, MInt32 x, MInt32 y) { return afmYuvNear(img, x, y); }

// Layouts whose loader averages the chroma of a pixel pair.
bool pairedLoader(MUInt32 code) {
    return code == kAfmYUYV || code == kAfmY1VY0U || code == kAfmYUV422P || code == kAfmYUV422SP || code == kAfmI420 ||
           code == kAfmNV12;
}

// Loads the patch pixels (0x00RRGGBB) of the rectangle, and the histograms of its middle rows.
MVoid loadPatch(const AFM_OFFSCREEN* img, const AfmEyeFrame& f, const MRECT& r, MUInt32* out, MInt32 band,
                std::array<std::array<MInt64, 256>, 3>& hist) {
    const MInt32 w = r.right - r.left, h = r.bottom - r.top;
    const bool paired = pairedLoader(img->u32PixelArrayFormat);
    // half is 2^31/zoom, so (x*half)>>15 equals x/zoom in image-scale units. Unlike Pos_Mask2Img,
    // this floors rather than rounds, so it can pick a neighbouring image pixel.
    const MInt64 half = (MInt64{1} << 31) / std::max(f.zoom, 1);
    const auto pairPos = [&](MInt32 x, MInt32 y) {
        const MInt64 u = (x * half) >> 15, v = (y * half) >> 15;
        return MPOINT{sh16(f.c * u - f.s * v), sh16(f.s * u + f.c * v)};
    };
    // Pixels are stored with stride w and no padding, unlike the 4-aligned masks. Only rows in
    // [band, h-band) enter the histograms: hist[0] takes the low byte, hist[2] the high byte.
    const auto put = [&](MInt32 i, MInt32 j, MUInt32 yuv) {
        const MUInt32 rgb = afmYUV2RGB(yuv);
        out[static_cast<std::ptrdiff_t>(j) * w + i] = rgb;
        if (j >= band && j < h - band) {
            ++hist[0][rgb & 255];
            ++hist[1][(rgb >> 8) & 255];
            ++hist[2][(rgb >> 16) & 255];
        }
    };
    for (MInt32 j = 0; j < h; ++j) {
        const MInt32 py = r.top + j;
        MInt32 i = 0;
        // Each pixel pair shares the average of its two chroma samples and keeps its own luma. An
        // odd last column falls through to the single-pixel loop, which uses Pos_Mask2Img and
        // unaveraged chroma.
        if (paired)
            for (; i + 1 < w; i += 2) {
                const MPOINT a = pairPos(r.left + i, py), b = pairPos(r.left + i + 1, py);
                const MUInt32 pa = yuvAt(img, a.x, a.y), pb = yuvAt(img, b.x, b.y);
                const MUInt32 uv = ((((pa >> 8) & 255) + ((pb >> 8) & 255)) >> 1) << 8 | (((pa & 255) + (pb & 255)) >> 1);
                put(i, j, (pa & 0xFF0000) | uv);
                put(i + 1, j, (pb & 0xFF0000) | uv);
            }
        for (; i < w; ++i) {
            const MPOINT a = Pos_Mask2Img(r.left + i, py, f);
            put(i, j, yuvAt(img, a.x, a.y));
        }
    }
}

MRESULT _CreateSingleEyeData(AFM_EngineState* e, const AFM_OFFSCREEN* img, const AfmEyeFrame& f, MRECT rect,
                             const AFM_AREAMASK* eyeMask, AfmEyePatch* out) {
    if (eyeMask != nullptr && eyeMask->data != nullptr) {
        // The eye mask's image rectangle is moved into the patch frame, and the patch is cropped
        // to it.
        const MRECT m = Rect_Img2Mask(eyeMask->rect, f);
        afmRectIntersect(&rect, &rect, &m);
    }
    if (rect.right <= rect.left || rect.bottom <= rect.top) return AFM_ERR_IRIS_PATCH;
    // The patch must map back entirely inside the image. Otherwise the patch is refused before
    // anything is allocated.
    const MRECT back = Rect_Mask2Img(rect, f);
    if (back.right <= back.left || back.bottom <= back.top || back.left < 0 || back.top < 0 ||
        back.right > img->i32Width || back.bottom > img->i32Height)
        return AFM_ERR_IRIS_PATCH;
    const MInt32 w = rect.right - rect.left, h = rect.bottom - rect.top;
    out->rect = rect;
    // Buffers stored in out stay there if a later step fails. ensureCircles releases both patches
    // on any failure.
    out->pixels = static_cast<MUInt32*>(MMemAlloc(e->mem, sizeof(MUInt32) * static_cast<std::size_t>(w) * h));
    if (out->pixels == nullptr) return AFM_ERR_MEMORY;
    if (eyeMask != nullptr && eyeMask->data != nullptr) {
        // Mask rows are padded to a multiple of 4 (101 becomes 104). Padding bytes are 0, and
        // _DetectSingleIris indexes with the same pitch.
        const MInt32 pitch = (w + 3) & ~3;
        out->eyeMask = static_cast<MByte*>(MMemAlloc(e->mem, static_cast<std::size_t>(pitch) * h));
        if (out->eyeMask == nullptr) return AFM_ERR_MEMORY;
        for (MInt32 j = 0; j < h; ++j)
            for (MInt32 i = 0; i < pitch; ++i) {
                MByte v = 0;
                if (i < w) {
                    const MPOINT p = Pos_Mask2Img(rect.left + i, rect.top + j, f);
                    const MRECT& m = eyeMask->rect;
                    // Patch pixels that map outside the mask rectangle get 0, which the edge
                    // search skips.
                    if (p.x >= m.left && p.x < m.right && p.y >= m.top && p.y < m.bottom)
                        v = eyeMask->data[static_cast<std::ptrdiff_t>(p.y - m.top) * eyeMask->pitch + (p.x - m.left)];
                }
                out->eyeMask[static_cast<std::ptrdiff_t>(j) * pitch + i] = v;
            }
    }
    if (!yuvFamily(img->u32PixelArrayFormat)) return AFM_ERR_IRIS_DATA;  // nothing to load
    // For h=81 the band is 15, so rows 15 to 65 count and n is 51 times the width.
    const MInt32 band = 6 * h / 32;
    std::array<std::array<MInt64, 256>, 3> hist{};
    loadPatch(img, f, rect, out->pixels, band, hist);
    const MInt64 n = static_cast<MInt64>(h - 2 * band) * w;
    MInt32 lo[3], hi[3];
    for (int ch = 0; ch < 3; ++ch) {
        // lo and hi are the 10 and 90 percent levels of each channel over the middle rows.
        afmPercentiles(hist[static_cast<std::size_t>(ch)].data(), n, 4, 40, 9, 10, &lo[ch], &hi[ch]);
        if (hi[ch] <= lo[ch]) return AFM_ERR_IRIS_DATA;
    }
    // Channels 0 and 1 both spreading under 16 levels refuses the patch, whatever channel 2 does.
    if (hi[0] - lo[0] < 16 && hi[1] - lo[1] < 16) return AFM_ERR_IRIS_DATA;
    MInt32 gain[3];
    // 261120 is 255 times 1024, so gain is Q10 and maps lo to 0 and hi to about 255. With lo=40
    // and hi=200, gain is 1632 and 120 becomes 127; values outside the range clamp to 0 or 255.
    for (int ch = 0; ch < 3; ++ch) gain[ch] = 261120 / (hi[ch] - lo[ch]);
    for (MInt64 k = 0; k < static_cast<MInt64>(w) * h; ++k) {
        MUInt32& p = out->pixels[k];
        MUInt32 q = 0;
        for (int ch = 0; ch < 3; ++ch) {
            const MInt32 v = static_cast<MInt32>((p >> (8 * ch)) & 255);
            q |= static_cast<MUInt32>(std::clamp(((v - lo[ch]) * gain[ch]) >> 10, 0, 255)) << (8 * ch);
        }
        p = q;
    }
    return AFM_OK;
}

MRESULT CreateBothEyeData(AFM_EngineState* e, const AFM_OFFSCREEN* img, const AfmEyeFrame& f, MPOINT c1, MPOINT c2) {
    // A zero zoom returns success with both patches left empty, and DetectBothIris then refuses
    // them.
    if (f.zoom < 1) return AFM_OK;
    MRECT r1, r2;
    // c1 and c2 are already in the patch frame, so the boxes are too.
    _AdjustEyeRect(c1, c2, &r1, &r2);
    const bool masks = e->eyeFlag != 0;
    MRESULT rc = _CreateSingleEyeData(e, img, f, r1, masks ? &e->eyeMaskLeft : nullptr, &e->eyeData[0]);
    // The second patch is only attempted after the first succeeds.
    if (rc == AFM_OK) rc = _CreateSingleEyeData(e, img, f, r2, masks ? &e->eyeMaskRight : nullptr, &e->eyeData[1]);
    return rc;
}

// ---- Circle search -------------------------------------------------------------------------------

MVoid _DrawSegment(MByte* plane, MInt32 pitch, MPOINT p1, MPOINT p2, MInt32 weight) {
    // A zero weight draws nothing, so edges with magnitude under 24 vote for nothing.
    if (weight == 0) return;
    const auto add = [&](MInt32 x, MInt32 y) {
        MByte& b = plane[static_cast<std::ptrdiff_t>(y) * pitch + x];
        // Votes saturate at 255 rather than wrapping.
        b = static_cast<MByte>(std::min(255, b + weight));
    };
    const MInt32 dx = p2.x - p1.x, dy = p2.y - p1.y;
    // Steps along the longer axis with a Q10 slope, rounding by +512. (0,0) to (4,2) marks (0,0),
    // (1,1), (2,1), (3,2), (4,2). Endpoints must lie inside the plane.
    if (std::abs(dx) >= std::abs(dy)) {
        // Here dy is zero as well, so the segment is one point.
        if (dx == 0) {
            add(p1.x, p1.y);
            return;
        }
        // Endpoints are ordered so the step runs in the positive direction.
        const MPOINT a = dx > 0 ? p1 : p2, b = dx > 0 ? p2 : p1;
        const MInt32 slope = ((b.y - a.y) << 10) / (b.x - a.x);
        for (MInt32 i = 0; i <= b.x - a.x; ++i) add(a.x + i, a.y + ((512 + i * slope) >> 10));
    } else {
        const MPOINT a = dy > 0 ? p1 : p2, b = dy > 0 ? p2 : p1;
        const MInt32 slope = ((b.x - a.x) << 10) / (b.y - a.y);
        for (MInt32 i = 0; i <= b.y - a.y; ++i) add(a.x + ((512 + i * slope) >> 10), a.y + i);
    }
}

struct Candidate {
    // meanQ10 is the component's mean vote in Q10. score starts as a spread measure and is later
    // scaled by the centre's place in the patch.
    MInt64 score = 0, meanQ10 = 0;
    MInt32 cx = 0, cy = 0;
};

MRESULT _DetectSingleIris(MHandle mem, const AfmEyePatch& patch, MInt32 rmin, MInt32 rmax, AFM_CIRCLE* circle) {
    const MInt32 w = patch.rect.right - patch.rect.left, h = patch.rect.bottom - patch.rect.top;
    // Same 4-aligned pitch as the patch's eye mask, so one index serves both.
    const MInt32 p = (w + 3) & ~3;
    const std::size_t bytes = static_cast<std::size_t>(p) * h;
    PoolPtr<MByte> planes(mem, 3 * bytes);
    if (planes.get() == nullptr) return AFM_ERR_MEMORY;
    std::memset(planes.get(), 0, 3 * bytes);
    // Three zeroed planes share one block. E holds edge magnitudes, with the low bit set where the
    // edge voted. V holds the votes. label holds component ids.
    MByte* E = planes.get();
    MByte* V = E + bytes;
    MByte* label = V + bytes;
    const MUInt32* P = patch.pixels;
    const auto at = [&](MInt32 x, MInt32 y) { return P[static_cast<std::ptrdiff_t>(y) * w + x]; };

    // Edges and votes.
    const MInt32 k = rmin > 6 ? 2 : 1;
    // Row margin skipped at top and bottom: h/8, or 2 (k=2) or 1 (k=1) for short patches.
    const MInt32 b = k == 2 ? (8 * h < 192 ? 2 : h / 8) : (8 * h < 128 ? 1 : h / 8);
    const MInt32 threshold = k == 2 ? 19 : 41;
    // The width must cover 2k+1 columns for the stencil to fit.
    if (w >= (k == 2 ? 5 : 3))
        for (MInt32 y = b; y < h - b; ++y)
            for (MInt32 x = k; x < w - k; ++x) {
                // Pixels outside the eye mask keep E and V at zero.
                if (patch.eyeMask != nullptr && patch.eyeMask[static_cast<std::ptrdiff_t>(y) * p + x] == 0) continue;
                MInt32 gy[3], gx[3];
                for (int ch = 0; ch < 3; ++ch) {
                    const int sh = 8 * ch;
                    const auto one = [&](MInt32 xx, MInt32 yy) { return static_cast<MInt32>((at(xx, yy) >> sh) & 255); };
                    const auto two = [&](MInt32 xx, MInt32 yy) {
                        const MUInt32 v = at(xx, yy);
                        // The centre taps weigh about twice the corner taps; the shift by one less
                        // than the channel offset yields roughly the doubled channel.
                        return static_cast<MInt32>((ch == 0 ? v << 1 : v >> (sh - 1)) & 0x1FF);
                    };
                    // gy is the upper row minus the lower and gx the left column minus the right.
                    // (Gx,Gy) therefore points toward the darker side.
                    gy[ch] = (one(x - k, y - k) + two(x, y - k) + one(x + k, y - k)) -
                             (one(x - k, y + k) + two(x, y + k) + one(x + k, y + k));
                    gx[ch] = (one(x - k, y - k) + two(x - k, y) + one(x - k, y + k)) -
                             (one(x + k, y - k) + two(x + k, y) + one(x + k, y + k));
                }
                // The channel with the strongest response wins. Channel 0 must beat channel 1
                // strictly, and channel 2 also wins ties.
                const auto pick = [](const MInt32* g) {
                    MInt32 v = g[1];
                    if (std::abs(g[0]) > std::abs(v)) v = g[0];
                    if (std::abs(g[2]) >= std::abs(v)) v = g[2];
                    return v >> 2;
                };
                const MInt32 Gy = pick(gy), Gx = pick(gx);
                const MInt32 mag = std::max(std::abs(Gx), std::abs(Gy));
                MByte& edge = E[static_cast<std::ptrdiff_t>(y) * p + x];
                // Weak edges, and edges whose gradient is at least as vertical as horizontal, such
                // as lid lines, only record their magnitude. Zero magnitude always lands here, so
                // the division below never sees mag=0.
                if (std::abs(Gx) + std::abs(Gy) < threshold || std::abs(Gx) <= std::abs(Gy)) {
                    edge = static_cast<MByte>(std::min(mag, 255) & ~1);
                    continue;
                }
                // Votes go along the gradient, scaled by the larger component. From (30,20) with
                // Gx=40, Gy=20, rmin=5 and rmax=12, the segment runs from (35,22) to (42,26) with
                // weight 1.
                const MPOINT p1{x + Gx * rmin / mag, y + Gy * rmin / mag};
                if (p1.x >= 1 && p1.x < w && p1.y >= 1 && p1.y < h) {
                    const MPOINT p2{std::clamp(x + Gx * rmax / mag, 0, w - 1), std::clamp(y + Gy * rmax / mag, 0, h - 1)};
                    _DrawSegment(V, p, p1, p2, mag / 24);
                }
                // The low bit marks voting edges; the radius search weighs them double.
                edge = static_cast<MByte>(std::min(mag, 255) | 1);
            }
    // Smooths the vote plane in place before any threshold. Its failure code is passed on.
    MRESULT rc = afmSmoothBlock(mem, V, p, 0x10, V, p, 0x10, w, h, 2);
    if (rc != AFM_OK) return rc;

    // Vote threshold: the level below which four fifths of the non-zero votes lie.
    std::array<MInt64, 256> hist{};
    MInt32 vmin = 255, vmax = 0;
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x) {
            const MInt32 v = V[static_cast<std::ptrdiff_t>(y) * p + x];
            ++hist[static_cast<std::size_t>(v)];
            vmin = std::min(vmin, v), vmax = std::max(vmax, v);
        }
    MInt64 nonZero = 0;
    for (int l = 1; l < 256; ++l) nonZero += hist[static_cast<std::size_t>(l)];
    // Without any non-zero vote T stays 0, no component forms, and the search is refused below.
    MInt32 T = 0;
    MInt64 run = 0;
    for (int l = 1; l < 256; ++l) {
        run += hist[static_cast<std::size_t>(l)];
        if (run * 10 < 8 * nonZero) T = l;
    }
    // An absolute level of 9/16 of the vote range, not offset by vmin. It picks the pixels that
    // enter the spread measure.
    const MInt32 Q = (vmax - vmin) * 9 / 16;

    // Components of strong votes.
    std::array<Candidate, 4> list{};
    std::vector<MPOINT> stack;
    MInt32 labels = 0;
    const MInt64 rmax2 = MInt64{rmax} * rmax;
    // At most 255 components are labelled so each id fits one byte. Scanning stops after the
    // 255th.
    for (MInt32 y0 = 0; y0 < h && labels < 255; ++y0)
        for (MInt32 x0 = 0; x0 < w && labels < 255; ++x0) {
            const std::ptrdiff_t i0 = static_cast<std::ptrdiff_t>(y0) * p + x0;
            // A component is a 4-connected region with votes above T, filled with an explicit
            // stack.
            if (label[i0] != 0 || V[i0] <= T) continue;
            const MByte id = static_cast<MByte>(++labels);
            MRECT box{x0, y0, x0 + 1, y0 + 1};
            MInt64 sum = 0, count = 0;
            stack.assign(1, {x0, y0});
            label[i0] = id;
            while (!stack.empty()) {
                const MPOINT q = stack.back();
                stack.pop_back();
                const MInt32 v = V[static_cast<std::ptrdiff_t>(q.y) * p + q.x];
                sum += v, ++count;
                box.left = std::min(box.left, q.x), box.right = std::max(box.right, q.x + 1);
                box.top = std::min(box.top, q.y), box.bottom = std::max(box.bottom, q.y + 1);
                const MPOINT next[4] = {{q.x - 1, q.y}, {q.x, q.y - 1}, {q.x + 1, q.y}, {q.x, q.y + 1}};
                for (const MPOINT& n : next) {
                    if (n.x < 0 || n.y < 0 || n.x >= w || n.y >= h) continue;
                    const std::ptrdiff_t ni = static_cast<std::ptrdiff_t>(n.y) * p + n.x;
                    if (label[ni] != 0 || V[ni] <= T) continue;
                    label[ni] = id;
                    stack.push_back(n);
                }
            }
            Candidate c;
            // count is at least 1, since the seed is counted.
            c.meanQ10 = (sum << 10) / count;
            const MInt64 mean = sum / count;
            MInt64 sw = 0, sx = 0, sy = 0;
            for (MInt32 y = box.top; y < box.bottom; ++y)
                for (MInt32 x = box.left; x < box.right; ++x) {
                    const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * p + x;
                    // Only pixels above the component's mean vote enter the weighted centroid. A
                    // flat component leaves the centre at (0,0), which later steps skip.
                    if (label[i] != id || V[i] <= mean) continue;
                    sw += V[i], sx += MInt64{V[i]} * x, sy += MInt64{V[i]} * y;
                }
            if (sw > 0) c.cx = static_cast<MInt32>(sx / sw), c.cy = static_cast<MInt32>(sy / sw);
            MInt64 W = 0, A = 0, B = 0;
            for (MInt32 y = box.top; y < box.bottom; ++y)
                for (MInt32 x = box.left; x < box.right; ++x) {
                    const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * p + x;
                    if (label[i] != id || V[i] <= Q) continue;
                    const MInt64 ddx = x - c.cx, ddy = y - c.cy;
                    W += V[i];
                    A += V[i] * std::max<MInt64>(0, rmax2 - ddx * ddx);
                    B += V[i] * std::max<MInt64>(0, rmax2 - ddy * ddy);
                }
            // The score is the root of the weighted means of rmax² minus each squared offset,
            // floored at 0. Weight concentrated on the centroid gives rmax·√2: 16 for rmax=12.
            if (W > 0) c.score = isqrt64(A / W + B / W);
            for (std::size_t s = 0; s < list.size(); ++s)
                if (c.meanQ10 > list[s].meanQ10) {
                    for (std::size_t t = list.size() - 1; t > s; --t) list[t] = list[t - 1];
                    list[s] = c;
                    break;
                }
        }
    for (Candidate& c : list) {
        const MInt64 fx = 4 * MInt64{w} - 5 * std::abs(c.cx - w / 2), fy = 4 * MInt64{h} - 5 * std::abs(c.cy - h / 2);
        // Weights the score by closeness to the patch centre. At the centre it is unchanged; at a
        // corner it drops to about 0.375² of itself.
        c.score = (std::max<MInt64>(fx, 0) / 4 * c.score * (std::max<MInt64>(fy, 0) / 4)) / (MInt64{w} * h);
    }
    // The best mean vote must exceed w·h/2 in Q10. For a 101 by 81 patch that means a mean vote
    // above about 4.
    if (!(list[0].meanQ10 * 16 > 8 * MInt64{w} * h && list[0].cx > 0)) return AFM_ERR_IRIS_SEARCH;

    // Radius: the ring of edges around each candidate centre that gathers the most weight.
    const MInt32 d = rmin / 32;
    // With rmax not above rmin there are no bins, and the circle stays all zero.
    const MInt32 bins = std::max(rmax - rmin, 0);
    std::vector<MInt64> H(static_cast<std::size_t>(bins));
    MInt64 best = 0;
    *circle = {};
    for (const Candidate& c : list) {
        if (c.score == 0 || c.cx <= 0 || c.cy <= 0) continue;
        // A neighbour is tried only if its vote reaches the larger of the centre's vote and the
        // integer mean vote. The centre itself is always tried.
        const MInt64 A = std::max<MInt64>(V[static_cast<std::ptrdiff_t>(c.cy) * p + c.cx], c.meanQ10 / 1024);
        for (MInt32 oy = -d; oy <= d; ++oy)
            for (MInt32 ox = -d; ox <= d; ++ox) {
                const MInt32 X = c.cx + ox, Y = c.cy + oy;
                if (X < 0 || Y < 0 || X >= w || Y >= h) continue;
                if (!(ox == 0 && oy == 0) && V[static_cast<std::ptrdiff_t>(Y) * p + X] < A) continue;
                std::fill(H.begin(), H.end(), 0);
                for (MInt32 y = std::max(Y - rmax, 0); y <= std::min(Y + rmax, h - 1); ++y)
                    for (MInt32 x = std::max(X - rmax, 0); x <= std::min(X + rmax, w - 1); ++x) {
                        const MInt64 q = MInt64{x - X} * (x - X) + MInt64{y - Y} * (y - Y);
                        // Only edges strictly inside the annulus count. The integer root below is
                        // checked again so a rounded radius never leaves the bins.
                        if (q <= MInt64{rmin} * rmin || q >= rmax2) continue;
                        const MInt64 ev = E[static_cast<std::ptrdiff_t>(y) * p + x];
                        if (ev == 0) continue;
                        const MInt32 r = isqrt64(q);
                        if (r < rmin || r >= rmax) continue;
                        // The weight grows with radius, by (7r/8+rmax)/rmax, and doubles for
                        // voting edges. With r=10, rmax=12, a voting ev=41 and score 16, it is
                        // 8746. Ring totals are not divided by circumference.
                        H[static_cast<std::size_t>(r - rmin)] += ((7 * r / 8 + rmax) * ((ev & 1) * 4 + 4) * ev * c.score) / rmax;
                    }
                for (MInt32 r = rmin; r < rmax; ++r)
                    if (H[static_cast<std::size_t>(r - rmin)] > best) {
                        best = H[static_cast<std::size_t>(r - rmin)];
                        *circle = {X, Y, r};
                    }
            }
    }
    // No ring gathered any weight: the circle keeps radius 0 at the patch's top-left corner.
    circle->x += patch.rect.left;
    // Moves the centre from patch-local to patch-frame coordinates.
    circle->y += patch.rect.top;
    return AFM_OK;
}

MRESULT DetectBothIris(MHandle mem, const AfmEyePatch* patches, AFM_CIRCLE* circles) {
    for (int i = 0; i < 2; ++i)
        if (patches[i].rect.right <= patches[i].rect.left || patches[i].rect.bottom <= patches[i].rect.top)
            return AFM_ERR_IRIS_PATCH;
    MInt32 rmin, rmax;
    SetMinMaxRadius(patches[0].rect, patches[1].rect, &rmin, &rmax);
    const MRESULT a = _DetectSingleIris(mem, patches[0], rmin, rmax, &circles[0]);
    // Only a memory failure stops before the second eye.
    if (a == AFM_ERR_MEMORY) return a;
    const MRESULT b = _DetectSingleIris(mem, patches[1], rmin, rmax, &circles[1]);
    // The codes are combined by bitwise OR. The result is 0 only when both succeed, and a single
    // failure passes its code through unchanged.
    return a | b;
}

// ---- Checks ----------------------------------------------------------------------------------------

bool _IsDarkIris(const AfmEyePatch& patch, const AFM_CIRCLE& c, const AFM_IRISMASK& m) {
    // Circle, mask rectangle and patch pixels all share the patch frame. The mask rows use the
    // 4-aligned pitch.
    const MInt32 w = patch.rect.right - patch.rect.left, h = patch.rect.bottom - patch.rect.top;
    const MInt32 mw = m.rect.right - m.rect.left, mp = (mw + 3) & ~3;
    MInt64 all = 0, nAll = 0, in = 0, nIn = 0, mk = 0, nMk = 0;
    for (MInt32 j = 0; j < h; ++j)
        for (MInt32 i = 0; i < w; ++i) {
            const MUInt32 px = patch.pixels[static_cast<std::ptrdiff_t>(j) * w + i];
            const MInt32 Y = afmRGB2Y((px >> 16) & 255, (px >> 8) & 255, px & 255);
            const MInt32 x = patch.rect.left + i, y = patch.rect.top + j;
            all += Y, ++nAll;
            const MInt64 dx = x - c.x, dy = y - c.y;
            if (dx * dx + dy * dy < MInt64{c.r} * c.r) in += Y, ++nIn;
            // Only mask values of at least 21 count as inside the mask.
            if (x >= m.rect.left && x < m.rect.right && y >= m.rect.top && y < m.rect.bottom &&
                m.data[static_cast<std::ptrdiff_t>(y - m.rect.top) * mp + (x - m.rect.left)] >= 21)
                mk += Y, ++nMk;
        }
    if (nAll == 0 || nIn == 0 || nMk == 0) return false;
    // Dark means the patch mean is above 8/7 of both the circle mean and the mask mean. With a
    // patch mean of 140, each inner mean must be under 122.5.
    return 7 * (all / nAll) > 8 * (in / nIn) && 7 * (all / nAll) > 8 * (mk / nMk);
}

MInt64 maskSum(const AFM_IRISMASK& m) {
    const MInt32 w = m.rect.right - m.rect.left, h = m.rect.bottom - m.rect.top, p = (w + 3) & ~3;
    MInt64 s = 0;
    // A mask without data sums to 0, which _IsValidMask refuses.
    if (m.data == nullptr) return 0;
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x) s += m.data[static_cast<std::ptrdiff_t>(y) * p + x];
    return s;
}

bool _IsValidMask(const AFM_IRISMASK& m, MInt32 r) {
    const MInt64 s = maskSum(m);
    // The sum must exceed 1024·r²/6. For r=10 that is at least 17067; a zero radius needs only a
    // positive sum.
    return s > 0 && 6 * s > 1024 * MInt64{r} * r;
}

bool _IsAllSkin(const AFM_OFFSCREEN* img, const AFM_IRISMASK& m, const AfmEyeFrame& f) {
    if (!yuvFamily(img->u32PixelArrayFormat)) return false;
    const MInt32 w = m.rect.right - m.rect.left, h = m.rect.bottom - m.rect.top, p = (w + 3) & ~3;
    // Maps mask positions to the image by the same floored Q15 route as the patch loader.
    const MInt64 half = (MInt64{1} << 31) / std::max(f.zoom, 1);
    MInt64 n = 0, skin = 0;
    for (MInt32 j = 0; j < h; ++j)
        for (MInt32 i = 0; i < w; ++i) {
            if (m.data[static_cast<std::ptrdiff_t>(j) * p + i] == 0) continue;
            ++n;
            const MInt64 u = ((m.rect.left + i) * half) >> 15, v = ((m.rect.top + j) * half) >> 15;
            const MInt32 x = sh16(f.c * u - f.s * v), y = sh16(f.s * u + f.c * v);
            // Mask pixels mapping outside the image count toward n but never as skin.
            if (x < 0 || y < 0 || x >= img->i32Width || y >= img->i32Height) continue;
            const MUInt32 yuv = yuvAt(img, x, y);
            const MInt32 Y = (yuv >> 16) & 255, U = ((yuv >> 8) & 255) - 128, Vv = (yuv & 255) - 128;
            // Fixed bounds on luma and chroma plus two half-planes on the centred chroma decide
            // skin.
            if (Y > 100 && U + 128 > 84 && U + 128 < 135 && Vv + 128 >= 135 && Vv + 128 < 180 && 1816 * U <= 1437 * Vv &&
                587 * U + 1437 * Vv >= 0)
                ++skin;
        }
    // More than 8/9 of the mask's non-zero pixels must pass. An empty mask gives false.
    return 9 * skin > 8 * n;
}

MVoid zeroOut(AFM_CIRCLE* a, AFM_CIRCLE* b) {
    // Either output may be null.
    if (a != nullptr) *a = {};
    if (b != nullptr) *b = {};
}

MVoid storeFromPatch(AFM_EngineState* e, const AfmEyeFrame& f, const AFM_CIRCLE* patch) {
    for (int i = 0; i < 2; ++i) {
        const MPOINT c = Pos_Mask2Img(patch[i].x, patch[i].y, f);
        // Positions go back to the image through Pos_Mask2Img, and the radius is scaled by the Q16
        // reciprocal. At zoom 0.5 a radius of 10 becomes 20.
        e->irisCircles[i] = {c.x, c.y, sh16(MInt64{f.inverse} * patch[i].r)};
    }
}

}  // namespace

MRESULT afmPatchCircles(const AFM_EngineState* e, AFM_CIRCLE* out) {
    const AfmEyeFrame f = afmEyeFrameOf(e);
    for (int i = 0; i < 2; ++i) {
        const AFM_CIRCLE& c = e->irisCircles[i];
        const MPOINT p = Pos_Img2Mask(c.x, c.y, f);
        // The reverse of storeFromPatch. Both rounding steps mean a round trip can shift by a
        // pixel.
        out[i] = {p.x, p.y, sh16(MInt64{f.zoom} * c.r)};
    }
    return AFM_OK;
}

// The frame, the eye masks and the eye patches of the current eyes; the circles, detected when
// none are stored.
static MRESULT ensureCircles(AFM_EngineState* e, AFM_CIRCLE* patchCircles) {
    const MRECT& a = e->eyeRectLeft;
    const MRECT& b = e->eyeRectRight;
    // Eye centres are taken from the image-coordinate eye rectangles, with integer halving.
    const MPOINT c1{(a.left + a.right) / 2, (a.top + a.bottom) / 2}, c2{(b.left + b.right) / 2, (b.top + b.bottom) / 2};
    const MFloat roll = GetEyeRoll(c1, c2);
    AfmEyeFrame f;
    // Sine and cosine become Q16 by truncation.
    f.s = static_cast<MInt32>(afmFSIN(roll) * 65536.0f);
    f.c = static_cast<MInt32>(afmFCOS(roll) * 65536.0f);
    f.zoom = GetEyeZoom(c1, c2);
    const MInt64 z = std::max(f.zoom, 1);
    // Rounded Q16 reciprocal of the zoom: 65536 gives 65536. A zero zoom is treated as 1 and
    // capped at the largest MInt32.
    f.inverse = static_cast<MInt32>(std::min<MInt64>(((MInt64{1} << 32) + z / 2) / z, 0x7FFFFFFF));
    // The frame is rebuilt and stored on every call, even when the patches are reused.
    e->eyeFrame[0] = f.s, e->eyeFrame[1] = f.c, e->eyeFrame[2] = f.zoom, e->eyeFrame[3] = f.inverse;
    const MPOINT m1 = Pos_Img2Mask(c1.x, c1.y, f), m2 = Pos_Img2Mask(c2.x, c2.y, f);
    if (e->eyeFlag != 0) {
        // Both eye masks are ensured before any patch is cut, since patch building reads them.
        MRESULT rc = afmEnsureEyeMask(e, true, e->input.get());
        if (rc == AFM_OK) rc = afmEnsureEyeMask(e, false, e->input.get());
        if (rc != AFM_OK) return rc;
    }
    // Patches are built only when none are stored; otherwise the stored ones are used with the
    // frame just computed.
    if (!e->eyeData) {
        e->eyeData = PoolPtr<AfmEyePatch>(e->mem, 2);
        if (!e->eyeData) return AFM_ERR_MEMORY;
        e->eyeData[0] = {}, e->eyeData[1] = {};
        AFM_OFFSCREEN img = *e->input;
        const MRESULT rc = CreateBothEyeData(e, &img, f, m1, m2);
        if (rc != AFM_OK) {
            // Releasing both patches on failure makes the next call rebuild them from scratch.
            afmReleaseBothEyeData(e);
            return rc;
        }
    }
    // Stored circles skip detection and are only moved into the patch frame for the caller.
    if (e->irisCircles) return afmPatchCircles(e, patchCircles);
    const MRESULT rc = DetectBothIris(e->mem, e->eyeData.get(), patchCircles);
    if (rc != AFM_OK) return rc;
    e->irisCircles = PoolPtr<AFM_CIRCLE>(e->mem, 2);
    if (!e->irisCircles) return AFM_ERR_MEMORY;
    // The image-frame copy is kept in the engine, while patchCircles keeps the patch-frame values
    // for the mask step.
    storeFromPatch(e, f, patchCircles);
    return AFM_OK;
}

// Builds the iris masks from the patch-frame circles, fits the circles to them and checks the
// result: 0, or -1404 when the checks refuse it. The masks and the fitted circles stay either way.
static MRESULT buildAndCheckMasks(AFM_EngineState* e, AFM_CIRCLE* patch) {
    // On failure the circles stored by ensureCircles stay unchanged.
    const MRESULT rc = afmBuildIrisMasks(e, patch, true);
    if (rc != AFM_OK) return rc;
    const AfmEyeFrame f = afmEyeFrameOf(e);
    // Stored again because building the masks may have refitted the patch-frame circles.
    storeFromPatch(e, f, patch);
    AFM_OFFSCREEN img = *e->input;
    bool ok = true;
    for (int i = 0; i < 2; ++i)
        if (e->irisMasks[i].flag == 0 && !_IsDarkIris(e->eyeData[i], patch[i], e->irisMasks[i])) ok = false;
    for (int i = 0; i < 2; ++i)
        if (!_IsValidMask(e->irisMasks[i], patch[i].r) || _IsAllSkin(&img, e->irisMasks[i], f)) ok = false;
    // The checks judge the shaped masks; what is drawn stays between the lids.
    afmCapIrisMasksToEyes(e);
    return ok ? AFM_OK : AFM_ERR_IRIS_REJECTED;
}

MRESULT AFM_IrisDetect(AFM_ENGINE e, AFM_CIRCLE* first, AFM_CIRCLE* second) {
    // A null engine returns before touching the outputs.
    if (e == nullptr) return AFM_ERR_ARGUMENT;
    const MRECT& a = e->eyeRectLeft;
    const MRECT& b = e->eyeRectRight;
    if (a.left >= a.right || b.left >= b.right || a.top >= a.bottom || b.top >= b.bottom) {
        zeroOut(first, second);
        return AFM_ERR_EYE_RECT;
    }
    if (!e->input) {
        zeroOut(first, second);
        return AFM_ERR_ARGUMENT;
    }
    // Starts at zero so a failure before detection leaves nothing stale.
    AFM_CIRCLE patch[2]{};
    MRESULT rc = ensureCircles(e, patch);
    // Masks are built and checked here only while no circles are fixed from outside. The facade
    // hands every detection back as fixed circles, so on its later renders the masks come from
    // AFM_IrisMaskDetect and the checks do not run again.
    if (rc == AFM_OK && !e->irisMasks && e->irisFromUser == 0) rc = buildAndCheckMasks(e, patch);
    // A refusal keeps the masks and still reports the circles.
    if (rc != AFM_OK && rc != AFM_ERR_IRIS_REJECTED) {
        // Other failures zero both outputs.
        zeroOut(first, second);
        return rc;
    }
    // After success or a refusal the stored image-frame circles exist, so they are copied out.
    if (first != nullptr) *first = e->irisCircles[0];
    if (second != nullptr) *second = e->irisCircles[1];
    return rc;
}

MRESULT AFM_IrisMaskDetect(AFM_ENGINE e, AFM_IRISMASK* first, AFM_IRISMASK* second) {
    // A refusal from AFM_IrisDetect also ends here, without mask output.
    MRESULT rc = AFM_IrisDetect(e, nullptr, nullptr);
    if (rc != AFM_OK) return rc;
    // Masks absent here, as when circles are fixed from outside, are built from the stored circles
    // in the patch frame and capped to the lids.
    if (!e->irisMasks) {
        AFM_CIRCLE patch[2];
        afmPatchCircles(e, patch);
        rc = afmBuildIrisMasks(e, patch, false);
        if (rc != AFM_OK) return rc;
        afmCapIrisMasksToEyes(e);
    }
    // The mask records are handed out by value.
    if (first != nullptr) *first = e->irisMasks[0];
    if (second != nullptr) *second = e->irisMasks[1];
    return AFM_OK;
}

// Always returns the same static record.
const AFM_VERSION* AFM_GetEyeOutlineVersion() { return &g_eyeoutline_version; }
