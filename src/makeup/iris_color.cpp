// Iris colour and contact lens: both repaint the irises inside the iris masks, through a
// template scaled onto each eye's iris box. Iris colour first stretches the iris luma with the
// eye-shine curve and then tints it through a grey texture; the lens lays a colour picture over
// it. Both grow weaker on a photo whose whites of the eyes are dark.
#include "makeup/afm.h"
#include "makeup/afm_internal.h"

#include <algorithm>
#include <array>
#include <cstdlib>

// AFM_GetEyeColorVersion returns the address of this object, so it needs static storage; its
// fields are never changed here.
const AFM_VERSION g_eyecolor_version = {0, 2, 0, 3, "Eye Color - 0.2.0.3", "12/21/2010", ""};

namespace {

// The photo box an iris mask covers, its centre and squared corner radius.
struct IrisBox {
    // x0 and y0 are the box's top-left corner in photo pixels, w and h its size, and cx and cy the
    // photo point that maps from the mask rectangle's centre.
    MInt32 x0 = 0, y0 = 0, w = 0, h = 0, cx = 0, cy = 0;
    // Squared distance from the centre to a box corner; changeIris and changeLens divide by it to
    // get a radial falloff.
    MInt64 R2 = 0;
};

// Mask sizes are scaled by f.inverse as 16.16 fixed point and rounded (+32768 before >> 16). For
// example, a mask 40 wide with inverse 98304 (1.5) gives (40*98304+32768)>>16 = 60.
IrisBox boxOf(const AFM_IRISMASK& m, const AfmEyeFrame& f) {
    IrisBox b;
    b.h = static_cast<MInt32>((MInt64{m.rect.bottom - m.rect.top} * f.inverse + 32768) >> 16);
    b.w = static_cast<MInt32>((MInt64{m.rect.right - m.rect.left} * f.inverse + 32768) >> 16);
    const MPOINT c = Pos_Mask2Img((m.rect.left + m.rect.right) / 2, (m.rect.top + m.rect.bottom) / 2, f);
    b.cx = c.x, b.cy = c.y;
    b.y0 = c.y - b.h / 2;
    // Rounded down to an even column so that, on YUYV, walkBox starts on a chroma pair; & ~1 also
    // rounds negative values downward.
    b.x0 = (c.x - b.w / 2) & ~1;
    // For example, h 20 and w 30 give 10*10 + 15*15 = 325.
    b.R2 = MInt64{b.h / 2} * (b.h / 2) + MInt64{b.w / 2} * (b.w / 2);
    return b;
}

// The mask weight at a photo pixel; false outside the mask rectangle.
bool maskAt(const AFM_IRISMASK& m, const AfmEyeFrame& f, MInt32 x, MInt32 y, MInt32* w) {
    // Maps the photo point back into mask coordinates, so the box and the mask may differ in
    // scale.
    const MPOINT p = Pos_Img2Mask(x, y, f);
    if (p.x < m.rect.left || p.x >= m.rect.right || p.y < m.rect.top || p.y >= m.rect.bottom) return false;
    // Mask rows are padded to a multiple of 4 bytes: a width of 21 uses a pitch of 24, the same
    // layout planeOf uses.
    const MInt32 pitch = (m.rect.right - m.rect.left + 3) & ~3;
    *w = m.data[static_cast<std::ptrdiff_t>(p.y - m.rect.top) * pitch + (p.x - m.rect.left)];
    return true;
}

// Walks the box and rewrites each pixel inside the mask through `change` (x, y, weight, Y, U, V
// in and out). On YUYV the pixels go in pairs and the pair's chroma becomes the mean of both new
// values (a pixel outside the mask gives its old one); other layouts pixel by pixel. Pixels
// outside the photo are skipped.
template <class Change>
MVoid walkBox(AFM_OFFSCREEN* img, const AFM_IRISMASK& m, const AfmEyeFrame& f, const IrisBox& b, Change change) {
    // An empty box leaves the photo untouched and never calls change.
    if (b.h < 1 || b.w < 1) return;
    const MInt32 W = img->i32Width, H = img->i32Height;
    if (img->u32PixelArrayFormat == kAfmYUYV) {
        for (MInt32 y = std::max(b.y0, 0); y < std::min(b.y0 + b.h, H); ++y) {
            MByte* row = img->ppu8Plane[0] + static_cast<std::ptrdiff_t>(y) * img->pi32Pitch[0];
            // Walks pairs from the even x0. The s == b.x0 clause makes sure a box only one pixel
            // wide still visits its single pair.
            for (MInt32 s = b.x0; s < b.x0 + b.w - 1 || s == b.x0; s += 2) {
                // A pair whose second pixel falls outside the photo is skipped whole, first pixel
                // included.
                if (s < 0 || s + 1 >= W) continue;
                MByte* p = row + 2 * s;
                // Both halves start from the pair's old chroma, so a pixel that is skipped adds
                // its old U and V to the mean.
                MInt32 u[2] = {p[1], p[1]}, v[2] = {p[3], p[3]};
                for (int k = 0; k < 2; ++k) {
                    MInt32 wgt;
                    // A box one pixel wide still walks a pair; its second pixel has no template.
                    if (s + k >= b.x0 + b.w || !maskAt(m, f, s + k, y, &wgt)) continue;
                    // Both pixels of a pair are given the same shared chroma as input.
                    MInt32 Y = p[2 * k], U = p[1], V = p[3];
                    change(s + k, y, wgt, &Y, &U, &V);
                    p[2 * k] = static_cast<MByte>(Y), u[k] = U, v[k] = V;
                }
                // Averaging keeps one U and one V per pair, as YUYV stores them; both pixels' new
                // luma is kept separately.
                p[1] = static_cast<MByte>((u[0] + u[1]) >> 1);
                p[3] = static_cast<MByte>((v[0] + v[1]) >> 1);
            }
        }
        return;
    }
    // Other layouts go one pixel at a time. Judging by the unpacking, afmImgGetPixel packs Y, U
    // and V into bits 16, 8 and 0.
    for (MInt32 y = std::max(b.y0, 0); y < std::min(b.y0 + b.h, H); ++y)
        for (MInt32 x = std::max(b.x0, 0); x < std::min(b.x0 + b.w, W); ++x) {
            MInt32 wgt;
            if (!maskAt(m, f, x, y, &wgt)) continue;
            const MUInt32 px = afmImgGetPixel(img, x, y);
            MInt32 Y = (px >> 16) & 255, U = (px >> 8) & 255, V = px & 255;
            change(x, y, wgt, &Y, &U, &V);
            afmImgSetPixel(img, x, y, (static_cast<MUInt32>(Y) << 16) | (static_cast<MUInt32>(U) << 8) | static_cast<MUInt32>(V));
        }
}

// The eye-shine tone curve of one iris and its application to the luma under the mask.
MRESULT _EyeShine(AFM_OFFSCREEN* img, const AFM_IRISMASK& m, const AfmEyeFrame& f) {
    // Only format family 2 is handled; any other image gets AFM_ERR_FORMAT before any pixel
    // changes.
    if (afmFmtFamily(img->u32PixelArrayFormat) != 2) return AFM_ERR_FORMAT;
    const MInt32 W = m.rect.right - m.rect.left, H = m.rect.bottom - m.rect.top;
    // 512 bins although luma stays within 0..255; hiC below is clamped to this size so meanOf
    // stays inside the array.
    std::array<MInt64, 512> hist{};
    MInt64 n = 0, sum = 0;
    // The histogram uses only a central disc of radius 7W/20 around the mask centre. For example,
    // W 40 gives radius 14 and lim 196.
    const MInt64 lim = MInt64{7 * W / 20} * (7 * W / 20);
    for (MInt32 j = 0; j < H; ++j)
        for (MInt32 i = 0; i < W; ++i) {
            if (MInt64{i - W / 2} * (i - W / 2) + MInt64{j - H / 2} * (j - H / 2) >= lim) continue;
            const MPOINT p = Pos_Mask2Img(m.rect.left + i, m.rect.top + j, f);
            if (p.x < 0 || p.y < 0 || p.x >= img->i32Width || p.y >= img->i32Height) continue;
            const MInt32 Y = afmImgGetY(img, p.x, p.y);
            ++hist[static_cast<std::size_t>(Y)], ++n, sum += Y;
        }
    // With no sampled pixels the photo is left as it was and success is returned.
    if (n < 1) return AFM_OK;
    MInt64 mean = sum / n;
    // Mean bin of [from, to). It returns false and leaves *out unchanged when those bins are
    // empty.
    const auto meanOf = [&](MInt64 from, MInt64 to, MInt64* out) {  // bins from..to-1
        MInt64 c = 0, s = 0;
        for (MInt64 l = std::max<MInt64>(from, 0); l < to; ++l) c += hist[static_cast<std::size_t>(l)], s += l * hist[static_cast<std::size_t>(l)];
        if (c == 0) return false;
        *out = s / c;
        return true;
    };
    // Split points around the mean. For example, mean 60 gives hi = max(94020>>10 = 91, min(75,
    // 120)) = 91 and lo = min((55860+1024)>>11 = 27, 45) = 27.
    const MInt64 hi = std::max((mean * 1567) >> 10, std::min<MInt64>(mean + 15, 120)), hiC = std::min<MInt64>(hi, 512);
    const MInt64 lo = std::min((mean * 931 + 1024) >> 11, std::max<MInt64>(mean - 15, 10));
    MInt64 a = 0;
    // a is the mean of the dark bins below lo; when those bins are empty it falls back to lo-15,
    // clamped to 0..255.
    if (lo < 1 || !meanOf(0, lo, &a)) a = std::clamp<MInt64>(lo - 15, 0, 255);
    MInt64 start = lo < 1 ? 0 : lo;
    // mean is replaced by the mean of the middle bins [lo, hi) only when that range is non-empty
    // and has pixels.
    if (start < hiC) {
        meanOf(start, hiC, &mean);
        start = hiC;
    }
    MInt64 b = 0;
    // b is the mean of the bright bins from hi up; the fallback is hiC+20.
    if (start >= 256 || !meanOf(start, 256, &b)) b = std::clamp<MInt64>(hiC + 20, 0, 255);
    // Raises b by 1178/1024, about 15 percent, and then clamps it to 0..255.
    b = std::clamp<MInt64>((b * 1178) >> 10, 0, 255);
    // Floors keep the curve's middle points from sitting too low: G is at least 100, B at least
    // 120 and C at least 150.
    const MInt64 G = std::max<MInt64>(mean, 100), B = std::max<MInt64>(b, 120), C = std::max<MInt64>((B + 200) >> 1, 150);
    // px and py are the eight control points of the tone curve (input and output luma). Both start
    // at 0 and end at 255.
    const MInt64 px[8] = {0, a, G, B, C, (C + 220) >> 1, 245, 255};
    const MInt64 py[8] = {0, a >> 1, (G + (a >> 1)) >> 1, B, (C + 220) >> 1, 220, 250, 255};
    MInt64 slope[8];
    // Slopes are in 1/1024 units. The two ends use one-sided differences and the middle points use
    // central differences over their neighbours; max(...,1) prevents division by zero when points
    // coincide.
    slope[0] = ((py[1] - py[0]) * 1024) / std::max<MInt64>(px[1] - px[0], 1);
    for (int k = 1; k < 7; ++k) slope[k] = ((py[k + 1] - py[k - 1]) * 1024) / std::max<MInt64>(px[k + 1] - px[k - 1], 1);
    slope[7] = ((py[7] - py[6]) * 1024) / std::max<MInt64>(px[7] - px[6], 1);
    std::array<MInt64, 256> curve{};
    // The curve is built by summing, for each luma v, a slope interpolated between the two control
    // points that bracket v, so curve[v] is in 1/1024 units.
    for (MInt64 v = 1; v < 256; ++v) {
        int lower = 0, upper = 0;
        for (int k = 0; k < 8; ++k)
            if (v <= px[k]) {
                // An exact hit on px[k] sets lower equal to upper, which gives a zero span and
                // makes the next step use slope[lower] alone.
                lower = v < px[k] ? k - 1 : k, upper = k;
                break;
            }
        lower = std::max(lower, 0);
        const MInt64 span = px[upper] - px[lower];
        const MInt64 s = span <= 0 ? slope[lower] : ((v - px[lower]) * slope[upper] + slope[lower] * (px[upper] - v)) / span;
        curve[static_cast<std::size_t>(v)] = curve[static_cast<std::size_t>(v) - 1] + s;
    }
    // Converts back from 1/1024 units with rounding and clamps to a byte range.
    for (MInt64& c : curve) c = std::clamp<MInt64>((c + 512) >> 10, 0, 255);
    std::array<MInt64, 256> smooth = curve;
    // A [1,2,1]/4 smoothing pass over entries 0..254; entry 0 counts curve[0] twice because of the
    // max(v-1, 0).
    for (int v = 0; v < 255; ++v)
        smooth[static_cast<std::size_t>(v)] = (curve[static_cast<std::size_t>(std::max(v - 1, 0))] + 2 * curve[static_cast<std::size_t>(v)] + curve[static_cast<std::size_t>(v) + 1]) >> 2;
    // The top entry is pinned to 254.
    smooth[255] = 254;
    const MRECT r = Rect_Mask2Img(m.rect, f);
    for (MInt32 y = std::max(r.top, 0); y < std::min(r.bottom, img->i32Height); ++y)
        for (MInt32 x = std::max(r.left, 0); x < std::min(r.right, img->i32Width); ++x) {
            MInt32 w;
            if (!maskAt(m, f, x, y, &w) || w == 0) continue;
            // For YUYV and planar layouts the luma byte is changed in place, every second byte on
            // YUYV. Because w is at most 255, the result always keeps at least 1/256 of the old
            // luma.
            if (img->u32PixelArrayFormat == kAfmYUYV || afmFmtPlanar(img->u32PixelArrayFormat)) {
                MByte* Y = img->ppu8Plane[0] + static_cast<std::ptrdiff_t>(y) * img->pi32Pitch[0] +
                           (img->u32PixelArrayFormat == kAfmYUYV ? 2 * x : x);
                *Y = static_cast<MByte>(((256 - w) * *Y + w * smooth[*Y]) >> 8);
            } else {
                const MUInt32 p = afmImgGetPixel(img, x, y);
                const MInt32 Y = (p >> 16) & 255;
                const MUInt32 nY = static_cast<MUInt32>(((256 - w) * Y + w * smooth[static_cast<std::size_t>(Y)]) >> 8);
                afmImgSetPixel(img, x, y, (p & 0xFFFF) | (nY << 16));
            }
        }
    return AFM_OK;
}

MVoid changeIris(AFM_OFFSCREEN* img, const AFM_IRISMASK& m, const AfmEyeFrame& f, const IrisBox& b,
                 const AFM_OFFSCREEN& tmpl, MUInt32 color, MInt32 s) {
    // The colour is converted once; Yc, Uc and Vc are taken from bits 16, 8 and 0 of the packed
    // result.
    const MUInt32 yuv = afmBGR2YUV(color);
    const MInt32 Yc = (yuv >> 16) & 255, Uc = (yuv >> 8) & 255, Vc = yuv & 255;
    walkBox(img, m, f, b, [&](MInt32 x, MInt32 y, MInt32 M, MInt32* Y, MInt32* U, MInt32* V) {
        // Reads the template at box-relative coordinates. eachIris has resized it to exactly b.w
        // by b.h, so these indices stay inside it.
        const MInt32 T = tmpl.ppu8Plane[0][static_cast<std::ptrdiff_t>(y - b.y0) * tmpl.pi32Pitch[0] + (x - b.x0)];
        const MInt64 d2 = MInt64{x - b.cx} * (x - b.cx) + MInt64{y - b.cy} * (y - b.cy);
        // A box of one pixel has no corner radius: the whole weight.
        const MInt64 w = (d2 + b.R2 > 0 ? (M * b.R2) / (d2 + b.R2) : M) * s;
        // With M at most 255 and s at most 180, a is at most 179; for example, M 255 and s 180 at
        // the centre give 45900/256 = 179. The old pixel therefore always keeps some weight.
        const MInt32 a = static_cast<MInt32>(w / 256);
        // A dark template pixel (low T) adds more of the colour's luma on top of the existing
        // luma; T of 0 adds nearly all of Yc.
        const MInt32 Yt = std::clamp(*Y + (((256 - T) * Yc + 128) >> 8), 0, 255);
        // The template also mixes the chroma: a white template pixel gives neutral 128, a black
        // one gives the colour's own U and V.
        const MInt32 Ut = (128 * T + (256 - T) * Uc + 128) >> 8, Vt = (128 * T + (256 - T) * Vc + 128) >> 8;
        *Y = (Yt * a + *Y * (256 - a) + 128) >> 8;
        *U = (Ut * a + *U * (256 - a) + 128) >> 8;
        *V = (Vt * a + *V * (256 - a) + 128) >> 8;
    });
}

MVoid changeLens(AFM_OFFSCREEN* img, const AFM_IRISMASK& m, const AfmEyeFrame& f, const IrisBox& b,
                 const AFM_OFFSCREEN& lens, MInt32 sL, bool ownPupil) {
    // g is twice the strength, capped at 256; a mask weight of 255 then gives a at most 255.
    const MInt32 g = std::min(2 * sL, 256);
    walkBox(img, m, f, b, [&](MInt32 x, MInt32 y, MInt32 M, MInt32* Y, MInt32* U, MInt32* V) {
        const MInt32 a = M * g / 256;
        // The lens picture has 3 bytes per pixel. Its bytes are packed as q[0]<<16 | q[1]<<8 |
        // q[2] and converted with afmBGR2YUV.
        const MByte* q = lens.ppu8Plane[0] + static_cast<std::ptrdiff_t>(y - b.y0) * lens.pi32Pitch[0] + 3 * (x - b.x0);
        const MUInt32 yuv = afmBGR2YUV((MUInt32{q[0]} << 16) | (MUInt32{q[1]} << 8) | q[2]);
        const MInt64 Ly = (yuv >> 16) & 255, Lu = (yuv >> 8) & 255, Lv = yuv & 255;
        MInt64 Ld = Ly;
        // Unless the picture carries its own pupil, the lens luma is scaled by d2/R2 (zero at the
        // centre) and quartered again within the inner quarter of R2. This darkens the middle of
        // the lens.
        if (!ownPupil) {
            const MInt64 d2 = MInt64{x - b.cx} * (x - b.cx) + MInt64{y - b.cy} * (y - b.cy);
            Ld = b.R2 > 0 ? Ly * d2 / b.R2 : Ly;
            if (d2 < (b.R2 >> 2)) Ld /= 4;
        }
        *Y = static_cast<MInt32>(((256 - a) * *Y + Ld * a + 128) >> 8);
        *U = static_cast<MInt32>(((256 - a) * *U + Lu * a + 128) >> 8);
        *V = static_cast<MInt32>(((256 - a) * *V + Lv * a + 128) >> 8);
    });
}

// The template scaled onto each iris box in turn (mirrored for the second eye when asked), handed
// to `paint`; an eye whose box is empty is skipped.
template <class Paint>
MRESULT eachIris(MHandle mem, const AFM_IRISMASK* masks, const AfmEyeFrame& f, const AFM_OFFSCREEN& tmpl, MUInt32 code,
                 bool mirrorSecond, Paint paint) {
    // Exactly two eyes. An allocation failure returns at once, so a first eye that was already
    // painted stays painted.
    for (int i = 0; i < 2; ++i) {
        const IrisBox b = boxOf(masks[i], f);
        if (b.h < 1 || b.w < 1) continue;
        AFM_OFFSCREEN scaled;
        const MRESULT rc = afmImgCreate(mem, &scaled, code, b.w, b.h);
        if (rc != AFM_OK) return rc;
        // The template is resized to the box size, so painters can index it with box-relative
        // coordinates.
        afmImgResize(&tmpl, &scaled, 0);
        // std::reverse works on bytes, so this mirrors correctly only for one-byte-per-pixel
        // images; IrisColor asks for mirroring only with kAfmGray.
        if (mirrorSecond && i == 1 && b.w >= 2)
            for (MInt32 y = 0; y < b.h; ++y) {
                MByte* row = scaled.ppu8Plane[0] + static_cast<std::ptrdiff_t>(y) * scaled.pi32Pitch[0];
                std::reverse(row, row + b.w);
            }
        paint(b, scaled, i);
        // The scaled copy is released after each eye; paint must not keep it.
        afmImgRelease(mem, &scaled);
    }
    return AFM_OK;
}

MRESULT IrisColor(MHandle mem, AFM_OFFSCREEN* img, const AFM_IRISMASK* masks, const AfmEyeFrame& f,
                  const AFM_MODEL* model, MUInt32 color, MInt32 intensity) {
    // An intensity below 1 does nothing and reports success.
    if (intensity < 1) return AFM_OK;
    // Default template: the built-in 256x256 grey picture with a pitch of 256.
    AFM_OFFSCREEN tmpl{kAfmGray, 256, 256, {const_cast<MByte*>(g_pStandIris)}, {256}};
    bool onePlane = true;
    // A model image replaces the default, but only a grey one can be used; onePlane records this.
    if (model != nullptr && model->image.u32PixelArrayFormat != 0) {
        tmpl = model->image;
        onePlane = model->image.u32PixelArrayFormat == kAfmGray;
    }
    // Eye shine runs on both irises before the model check below, so a non-grey model gets
    // AFM_ERR_IRIS_MODEL after the luma has already been changed.
    for (int i = 0; i < 2; ++i) {
        const MRESULT rc = _EyeShine(img, masks[i], f);
        if (rc != AFM_OK) return rc;
    }
    const MInt32 L = ComputeLumWhiteBoth(img, masks, f);
    // Strength grows with the luma around the irises. For example, L 200 and intensity 50 give
    // (100+128)*50 = 11400 and s 114, while L 100 gives 8900 and s 89; the cap is 180.
    const MInt64 P = MInt64{L / 2 + 128} * intensity;
    const MInt32 s = P < 18100 ? static_cast<MInt32>(P / 100) : 180;
    if (!onePlane) return AFM_ERR_IRIS_MODEL;
    return eachIris(mem, masks, f, tmpl, kAfmGray, true, [&](const IrisBox& b, const AFM_OFFSCREEN& scaled, int i) {
        changeIris(img, masks[i], f, b, scaled, color, s);
    });
}

MRESULT ContactLens(MHandle mem, AFM_OFFSCREEN* img, const AFM_IRISMASK* masks, const AfmEyeFrame& f,
                    const AFM_MODEL* model, MInt32 intensity, MInt32 lensFlag) {
    // k/8 below works on 6*intensity, so an intensity of 1 or less does nothing.
    const MInt64 k = 6 * MInt64{intensity};
    if (k < 8) return AFM_OK;
    // Default lens: the built-in 256x256 BGR picture with 768 bytes per row.
    AFM_OFFSCREEN lens{kAfmBGR, 256, 256, {const_cast<MByte*>(g_pStandLen)}, {768}};
    MInt32 channels = 3;
    bool ownPupil = false;
    if (model != nullptr && model->image.u32PixelArrayFormat != 0) {
        lens = model->image;
        // The channel count is read from the low four bits of the format code. ownPupil can be set
        // only with a model image.
        channels = static_cast<MInt32>(model->image.u32PixelArrayFormat & 0xF);
        ownPupil = lensFlag != 0;
    }
    const MInt32 L = ComputeLumWhiteBoth(img, masks, f);
    // For example, intensity 50 gives k 300 and k/8 37; L 200 then gives 228*37 = 8436, sL 84 and
    // g 168 in changeLens. The cap is 256.
    const MInt64 P = MInt64{L / 2 + 128} * (k / 8);
    const MInt32 sL = P < 25700 ? static_cast<MInt32>(P / 100) : 256;
    // This check comes before any painting, so a wrong model leaves the irises untouched.
    if (channels != 3 || lens.u32PixelArrayFormat != kAfmBGR) return AFM_ERR_IRIS_MODEL;
    return eachIris(mem, masks, f, lens, kAfmBGR, false, [&](const IrisBox& b, const AFM_OFFSCREEN& scaled, int i) {
        changeLens(img, masks[i], f, b, scaled, sL, ownPupil);
    });
}

}  // namespace

MRESULT AFM_SetIrisColor(AFM_ENGINE e, MUInt32 color) { return afmSetField(e, &AFM_EngineState::irisColor, color); }

MRESULT AFM_SetIrisIntensity(AFM_ENGINE e, MInt32 intensity) { return afmSetField(e, &AFM_EngineState::irisIntensity, intensity); }

MRESULT AFM_SetContactLenIntensity(AFM_ENGINE e, MInt32 intensity) { return afmSetField(e, &AFM_EngineState::lensIntensity, intensity); }

// Mask detection runs first, and its error is returned before the image is converted. The model
// pointer is null when the slot has no image, and IrisColor and ContactLens then use their
// built-in pictures.
MRESULT afmIrisLayerInput(AFM_EngineState* e, const AFM_OFFSCREEN* image, const AfmOwnedModel& slot,
                          AFM_IRISMASK* masks, AFM_OFFSCREEN* img, const AFM_MODEL** model) {
    const MRESULT rc = AFM_IrisMaskDetect(e, &masks[0], &masks[1]);
    if (rc != AFM_OK) return rc;
    _TransToInteriorImgFmt(image, img);
    *model = slot.model.image.u32PixelArrayFormat != 0 ? &slot.model : nullptr;
    return AFM_OK;
}

MRESULT AFM_IrisColor(AFM_ENGINE e, const AFM_OFFSCREEN* image) {
    if (e == nullptr || image == nullptr) return AFM_ERR_ARGUMENT;
    // Same threshold as IrisColor, checked early so that no masks are detected when nothing would
    // be painted.
    if (e->irisIntensity < 1) return AFM_OK;
    AFM_IRISMASK masks[2];
    AFM_OFFSCREEN img;
    const AFM_MODEL* model;
    const MRESULT rc = afmIrisLayerInput(e, image, e->irisModel, masks, &img, &model);
    if (rc != AFM_OK) return rc;
    return IrisColor(e->mem, &img, masks, afmEyeFrameOf(e), model, e->irisColor, e->irisIntensity);
}

MRESULT AFM_ContactLen(AFM_ENGINE e, const AFM_OFFSCREEN* image) {
    if (e == nullptr || image == nullptr) return AFM_ERR_ARGUMENT;
    // Same threshold as ContactLens (6*intensity < 8), computed in 64 bits.
    if (6 * MInt64{e->lensIntensity} < 8) return AFM_OK;
    AFM_IRISMASK masks[2];
    AFM_OFFSCREEN img;
    const AFM_MODEL* model;
    const MRESULT rc = afmIrisLayerInput(e, image, e->lensModel, masks, &img, &model);
    if (rc != AFM_OK) return rc;
    return ContactLens(e->mem, &img, masks, afmEyeFrameOf(e), model, e->lensIntensity, e->lensFlag);
}

const AFM_VERSION* AFM_GetEyeColorVersion() { return &g_eyecolor_version; }
