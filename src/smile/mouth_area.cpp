// Mouth area and patch conversion.
#include "smile/mouth_area.h"

#include "platform/pool_ptr.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace lumelle::smile {
namespace {

// The sixteen pixel format codes that assd_format_known accepts. layout_of maps fifteen of them to
// a sampling layout, and every code outside its switch gets Layout::None.
constexpr MUInt32 kFormats[] = {0x201, 0x101, 0x502, 0x501, 0x601, 0x105, 0x503, 0xB03,
                                0x801, 0x802, 0x701, 0x603, 0x504, 0x605, 0x803, 0x302};

// How plane 0 of a format is read. Luma8 takes every byte, LumaEven and LumaOdd take byte 0 or
// byte 1 of each 2-byte pixel, and the 565 pair differs only in which five-bit field is red.
enum class Layout { Luma8, LumaEven, LumaOdd, Bgr24, Bgrx32, Rgb565RLow, Rgb565BLow, None };

Layout layout_of(MUInt32 format) {
    switch (format) {
        case 0x601: case 0x603: case 0x605: case 0x701: case 0x801: case 0x802: case 0x803: case 0xB03:
            return Layout::Luma8;
        case 0x501: case 0x502: return Layout::LumaEven;
        case 0x503: case 0x504: return Layout::LumaOdd;
        case 0x201: return Layout::Bgr24;
        case 0x302: return Layout::Bgrx32;
        case 0x101: return Layout::Rgb565RLow;
        case 0x105: return Layout::Rgb565BLow;
        default: return Layout::None;
    }
}

// The image as the samplers read it: plane 0 with its pitch and the pixel count of a row.
struct Source {
    const MUInt8* plane;
    MInt64 pitch;
    MInt32 width;
    MInt32 height;
    // The row offset is computed in 64 bits because pitch is MInt64, so a large y times the pitch
    // does not wrap in 32 bits.
    const MUInt8* at(MInt32 x, MInt32 y, MInt32 bytes) const { return plane + y * pitch + static_cast<MInt64>(x) * bytes; }
};

// Colour channels of one pixel, 8 bits each.
struct Bgr {
    MInt32 b, g, r;
};

// Expands a little-endian 16-bit pixel to 8 bits per channel by shifting each field left. For
// example, v = 0xF800 gives high = 248, mid = 0 and low = 0, so with rLow the blue channel is 248.
Bgr read_565(const MUInt8* p, bool rLow) {
    const MInt32 v = p[0] | (p[1] << 8);
    const MInt32 high = ((v >> 11) & 31) << 3;
    const MInt32 mid = ((v >> 5) & 63) << 2;
    const MInt32 low = (v & 31) << 3;
    return rLow ? Bgr{high, mid, low} : Bgr{low, mid, high};
}

// One channel of the upright bilinear rule: rows first, each masked to 8 bits.
MInt32 lerp16(MInt32 p00, MInt32 p10, MInt32 p01, MInt32 p11, MInt32 fx, MInt32 fy) {
    // Q16 interpolation along x. For p00 = 100, p10 = 200 and fx = 0x8000, (100 * 32768 + 100 <<
    // 16) >> 16 gives 150. A falling pair such as 200 to 100 also gives 150, so the result stays
    // between the two inputs.
    const MInt32 top = (((p10 - p00) * fx + (p00 << 16)) >> 16) & 0xFF;
    const MInt32 bottom = (((p11 - p01) * fx + (p01 << 16)) >> 16) & 0xFF;
    // The two row results are then blended along y with the same Q16 rule.
    return (((bottom - top) * fy + (top << 16)) >> 16) & 0xFF;
}

// Gray value at a 16.16 position for one layout. The neighbour to the right or below falls back
// to the pixel itself past the area's last column or row; every read stays inside the image.
MUInt8 sample_upright(const Source& src, Layout layout, MInt64 px, MInt64 py, MInt32 lastCol, MInt32 lastRow) {
    // Clamping the integer part keeps the base pixel inside the image even when a position lies
    // left of, above, or past the image.
    MInt32 ix = static_cast<MInt32>(std::clamp<MInt64>(px >> 16, 0, src.width - 1));
    MInt32 iy = static_cast<MInt32>(std::clamp<MInt64>(py >> 16, 0, src.height - 1));
    const MInt32 fx = static_cast<MInt32>(px & 0xFFFF);
    const MInt32 fy = static_cast<MInt32>(py & 0xFFFF);
    MInt32 ix1 = ix + 1;
    MInt32 iy1 = iy + 1;
    // If either neighbour passes the area's last column or row, both neighbours fall back
    // together. The whole 2 x 2 read then collapses to the one pixel (ix, iy).
    if (iy1 > lastRow || ix1 > lastCol) {
        ix1 = ix;
        iy1 = iy;
    }
    switch (layout) {
        case Layout::Luma8:
        case Layout::LumaEven:
        case Layout::LumaOdd: {
            const MInt32 step = layout == Layout::Luma8 ? 1 : 2;
            const MInt32 first = layout == Layout::LumaOdd ? 1 : 0;
            // The byte offset `first` selects which byte of a 2-byte luma pixel is read. Luma8
            // uses a 1-byte step with offset 0.
            auto P = [&](MInt32 x, MInt32 y) -> MInt32 { return src.at(x, y, step)[first]; };
            return static_cast<MUInt8>(lerp16(P(ix, iy), P(ix1, iy), P(ix, iy1), P(ix1, iy1), fx, fy));
        }
        case Layout::Bgr24:
        case Layout::Bgrx32: {
            const MInt32 bytes = layout == Layout::Bgr24 ? 3 : 4;
            std::array<MInt32, 3> c{};
            for (MInt32 k = 0; k < 3; ++k) {
                auto P = [&](MInt32 x, MInt32 y) -> MInt32 { return src.at(x, y, bytes)[k]; };
                c[k] = lerp16(P(ix, iy), P(ix1, iy), P(ix, iy1), P(ix1, iy1), fx, fy);
            }
            // The weights 13938, 46869 and 4730 apply to red, green and blue and add up to 65537.
            // A white pixel (255, 255, 255) therefore still maps to 255 after the shift.
            return static_cast<MUInt8>((c[2] * 13938 + c[1] * 46869 + c[0] * 4730) >> 16);
        }
        case Layout::Rgb565RLow:
        case Layout::Rgb565BLow: {
            const bool rLow = layout == Layout::Rgb565RLow;
            const Bgr q00 = read_565(src.at(ix, iy, 2), rLow), q10 = read_565(src.at(ix1, iy, 2), rLow);
            const Bgr q01 = read_565(src.at(ix, iy1, 2), rLow), q11 = read_565(src.at(ix1, iy1, 2), rLow);
            const MInt32 b = lerp16(q00.b, q10.b, q01.b, q11.b, fx, fy);
            const MInt32 g = lerp16(q00.g, q10.g, q01.g, q11.g, fx, fy);
            const MInt32 r = lerp16(q00.r, q10.r, q01.r, q11.r, fx, fy);
            // The weights 306, 601 and 117 add up to 1024, so the >> 10 keeps gray inside 0..255.
            return static_cast<MUInt8>((r * 306 + g * 601 + b * 117) >> 10);
        }
        case Layout::None: break;
    }
    return 0;
}

// The shared part of both area rules: centre, half width and the side s of the mouth square.
struct AreaBase {
    MInt32 cx, cy, s;
};

AreaBase area_base(MInt32 left, MInt32 top, MInt32 right, MInt32 bottom, MInt32 k, MInt32 width, MInt32 height) {
    const MInt64 cx = (static_cast<MInt64>(right) + left) >> 1;
    const MInt64 cy = (static_cast<MInt64>(bottom) + top) >> 1;
    const MInt64 hw = (static_cast<MInt64>(right) + 1 - left) >> 1;
    // s is capped by the distance from the centre to all four image edges, so a 2s-wide square
    // around the centre cannot start left of or above the image.
    const MInt64 s = std::min({cx, cy, (hw * k) >> 7, width - cx, height - cy});
    return {static_cast<MInt32>(cx), static_cast<MInt32>(cy), static_cast<MInt32>(s)};
}

// Offsets (p, q) in 1/32 of s of the area's far and near edge from the centre.
void pair_of(MInt32 mode, MInt64& p, MInt64& q) {
    // Mode 2 moves both edges by one unit of s/32 compared with modes 0 and 1.
    p = mode == 2 ? 37 : 38;
    q = mode == 2 ? 14 : 13;
}

// The layout of orientation code 1: the mouth below the centre.
void upright_area(const AreaBase& a, MInt32 mode, MInt32 imageHeight, MouthArea* out) {
    MInt64 p, q;
    pair_of(mode, p, q);
    const MInt64 s = a.s;
    // The area is 2s wide and 51s/32 tall. With s = 45, that gives 90 x 71.
    const MInt64 t = (51 * s) >> 5;
    out->width = static_cast<MInt32>(2 * s);
    out->height = static_cast<MInt32>(t);
    out->x = static_cast<MInt32>(a.cx + 1 - s);
    // If the far edge (cy + 38s/32 in mode 0) stays inside the image, the area starts q·s/32 above
    // the centre. Otherwise it is pushed up to end at the bottom row. With s = 45 and cy = 99, y =
    // 99 - 18 = 81.
    out->y = static_cast<MInt32>(((p * s) >> 5) + a.cy < imageHeight ? a.cy - ((q * s) >> 5) : imageHeight - t);
}

}  // namespace

bool assd_format_known(MUInt32 format) {
    // A linear search over the sixteen codes.
    return std::find(std::begin(kFormats), std::end(kFormats), format) != std::end(kFormats);
}

MInt32 assd_format_row_bytes(MUInt32 format, MInt32 width) {
    switch (layout_of(format)) {
        case Layout::Luma8: return width;
        case Layout::LumaEven:
        case Layout::LumaOdd:
        case Layout::Rgb565RLow:
        // Byte counts are capped at INT32_MAX so that a very wide row cannot overflow the 32-bit
        // return value.
        case Layout::Rgb565BLow: return static_cast<MInt32>(std::min<MInt64>(2LL * width, INT32_MAX));
        case Layout::Bgr24: return static_cast<MInt32>(std::min<MInt64>(3LL * width, INT32_MAX));
        case Layout::Bgrx32: return static_cast<MInt32>(std::min<MInt64>(4LL * width, INT32_MAX));
        case Layout::None: break;
    }
    // An unknown format gives 0 bytes.
    return 0;
}

void ASSD_GetCandidateSmileArea(MInt32 left, MInt32 top, MInt32 right, MInt32 bottom, MouthArea* out, MInt32 orient,
                                MInt32 mode, MInt32 imageWidth, MInt32 imageHeight) {
    // Any argument out of range, or a null `out`, returns before `out` is written.
    if (out == nullptr || orient < 1 || orient > 4 || mode < 0 || mode > 2) return;
    // Mode 0 scales the half width by 117/128, and the yaw modes (1 and 2) by 148/128, which gives
    // a wider square.
    const AreaBase a = area_base(left, top, right, bottom, mode == 0 ? 117 : 148, imageWidth, imageHeight);
    MInt64 p, q;
    pair_of(mode, p, q);
    const MInt64 s = a.s;
    const MInt32 l = static_cast<MInt32>(2 * s);
    const MInt32 t = static_cast<MInt32>((51 * s) >> 5);
    switch (orient) {
        case 1:
            upright_area(a, mode, imageHeight, out);
            break;
        // Orientation 4 mirrors code 1 vertically. The far edge p·s/32 lies above the centre, and
        // y is clamped at row 0 instead of at the bottom.
        case 4:
            out->width = l;
            out->height = t;
            out->x = static_cast<MInt32>(a.cx + 1 - s);
            out->y = static_cast<MInt32>(std::max<MInt64>(0, a.cy - ((p * s) >> 5)));
            break;
        // Orientations 2 and 3 swap width and height. The 51s/32 extent then runs along x, and the
        // 2s extent along y.
        case 2:
            out->width = t;
            out->height = l;
            // Applies the same edge rule as upright_area, but on the x axis against imageWidth.
            out->x = static_cast<MInt32>(((p * s) >> 5) + a.cx < imageWidth ? a.cx - ((q * s) >> 5) : imageWidth - t);
            out->y = static_cast<MInt32>(a.cy + 1 - s);
            break;
        // Orientation 3 mirrors code 2 horizontally, clamping x at column 0.
        default:  // 3
            out->width = t;
            out->height = l;
            out->x = static_cast<MInt32>(std::max<MInt64>(0, a.cx - ((p * s) >> 5)));
            out->y = static_cast<MInt32>(a.cy + 1 - s);
            break;
    }
}

void ASSD_GetCandidateSmileArea_Rotation(MInt32 left, MInt32 top, MInt32 right, MInt32 bottom, MPOINT* centre,
                                         MouthArea* out, MInt32 /*orient*/, MInt32 mode, MInt32 imageWidth,
                                         MInt32 imageHeight) {
    if (out == nullptr || centre == nullptr || mode < 0 || mode > 2) return;
    // The turned path uses smaller factors (110 and 140 instead of 117 and 148), so its square is
    // somewhat smaller for the same box.
    const AreaBase a = area_base(left, top, right, bottom, mode == 0 ? 110 : 140, imageWidth, imageHeight);
    centre->x = a.cx;
    centre->y = a.cy;
    // The area is always laid out upright around the centre. Turning happens only in
    // ASSBD_CvtClr_rotate_resize_crop, which takes that centre as (cx, cy).
    upright_area(a, mode, imageHeight, out);
}

MInt32 afCvtSizeColor(const GrayView& patch, const MouthArea& area, const AFD_OFFSCREEN* image, MInt32 mirror,
                      MInt32 orient) {
    const Layout layout = layout_of(image->u32PixelArrayFormat);
    // A format of Layout::None or an orientation outside 1..4 returns 0 without touching the
    // patch.
    if (layout == Layout::None || orient < 1 || orient > 4) return 0;
    const Source src{image->ppu8Plane[0], image->pi32Pitch[0], image->i32Width, image->i32Height};
    // For codes 1 and 4, patch columns run along the image x axis. For codes 2 and 3 they run
    // along y, so each step size takes the other side of the area.
    const bool across = orient == 1 || orient == 4;
    // Q16 step per patch column. For example, an area 96 wide into a 48-wide patch gives sx = 2 <<
    // 16.
    const MInt64 sx = ((static_cast<MInt64>(across ? area.width : area.height)) << 16) / patch.width;
    const MInt64 sy = ((static_cast<MInt64>(across ? area.height : area.width)) << 16) / patch.height;
    const MInt64 x = static_cast<MInt64>(area.x) << 16;
    const MInt64 y = static_cast<MInt64>(area.y) << 16;
    const MInt64 xw = (static_cast<MInt64>(area.x) + area.width) << 16;
    const MInt64 yh = (static_cast<MInt64>(area.y) + area.height) << 16;
    // The interpolation neighbour may reach the column just past the area, but never past the
    // image's last column.
    const MInt32 lastCol = static_cast<MInt32>(std::min<MInt64>(static_cast<MInt64>(area.x) + area.width, src.width - 1));
    const MInt32 lastRow = static_cast<MInt32>(std::min<MInt64>(static_cast<MInt64>(area.y) + area.height, src.height - 1));
    const MInt32 w1 = patch.width - 1;
    const MInt32 h1 = patch.height - 1;
    for (MInt32 r = 0; r < patch.height; ++r) {
        MUInt8* out = patch.row(r);
        for (MInt32 c = 0; c < patch.width; ++c) {
            // Mirroring reverses the column index before the orientation mapping, so the flip is
            // applied in patch space.
            const MInt32 cc = mirror == 1 ? w1 - c : c;
            MInt64 px = 0, py = 0;
            switch (orient) {
                // Code 1 walks the area row by row from the top. Code 4 is the same with the patch
                // rows reversed.
                case 1: px = x + cc * sx; py = y + r * sy; break;
                case 4: px = x + cc * sx; py = y + (h1 - r) * sy; break;
                // Code 2 maps patch rows to image x from the left, and patch columns to image y
                // upward from the area's bottom edge yh.
                case 2: px = x + r * sy; py = yh - cc * sx; break;
                // Code 3 maps patch rows to image x leftward from the right edge xw, and patch
                // columns to image y downward.
                default: px = xw - r * sy; py = y + cc * sx; break;
            }
            out[c] = sample_upright(src, layout, px, py, lastCol, lastRow);
        }
    }
    return 0;
}

MInt32 ASSBD_CvtClr_rotate_resize_crop(MHandle mem, const GrayView& patch, const MouthArea& area,
                                       const AFD_OFFSCREEN* image, MInt32 mirror, MInt32 orient, MInt32 cx,
                                       MInt32 cy, RotationCoeffs* coeffs) {
    // One angle per orientation code 5..12, indexed by orient - 5. Multiples of 90 degrees are
    // absent and go through afCvtSizeColor instead.
    static constexpr MInt32 kAngles[] = {30, 60, 120, 150, 210, 240, 300, 330};
    if (orient < 5 || orient > 12) return 2;
    // Per-row start and end indices of the valid run are taken from `mem`. If either allocation
    // fails, the function returns 4 before the patch is written.
    PoolPtr<MInt32> runStart(mem, static_cast<std::size_t>(patch.height));
    if (!runStart) return 4;
    PoolPtr<MInt32> runEnd(mem, static_cast<std::size_t>(patch.height));
    if (!runEnd) return 4;

    const float theta = static_cast<float>(kAngles[orient - 5]) * 3.14159265358979323846f / 180.0f;
    const float cosT = std::cos(theta);
    const float sinT = std::sin(theta);
    // Q15 cosine and sine, rounded. For 30 degrees, C = 28378 and S = 16384. They place the area's
    // origin after the turn about (cx, cy).
    const MInt64 C = static_cast<MInt32>(cosT * 32768.0f + 0.5f);
    const MInt64 S = static_cast<MInt32>(sinT * 32768.0f + 0.5f);
    const float scale = static_cast<float>(area.width) / static_cast<float>(patch.width);
    RotationCoeffs k;
    // The per-pixel step also carries the area-to-patch scale, so one patch column advances by
    // scale image pixels along the turned axis.
    k.a = static_cast<MInt64>(cosT * scale * 32768.0f);
    k.b = static_cast<MInt64>(scale * sinT * 32768.0f);
    // The turned image position of the area's top-left corner, in Q15. (cx, cy) is added back
    // after turning the offset.
    k.x0 = (static_cast<MInt64>(area.x) - cx) * C + S * (static_cast<MInt64>(area.y) - cy) + static_cast<MInt64>(cx) * 32768;
    k.y0 = S * (static_cast<MInt64>(cx) - area.x) + C * (static_cast<MInt64>(area.y) - cy) + static_cast<MInt64>(cy) * 32768;

    // The patch is pre-filled white. Samples outside the valid runs, and every sample on the
    // return 3 path, stay at 255.
    for (MInt32 j = 0; j < patch.height; ++j) std::fill_n(patch.row(j), patch.width, MUInt8{255});

    const MInt32 format = static_cast<MInt32>(image->u32PixelArrayFormat);
    MInt32 step = 0;    // bytes per pixel of the luma read; 0 for the two colour layouts
    MInt32 colour = 0;  // 3 for B, G, R order, -3 for R, G, B
    // The turned path keeps its own format switch, which is separate from layout_of.
    switch (format) {
        case 0x501: step = 2; break;
        case 0x601: case 0x603: case 0x605: case 0x701: case 0x801: case 0x802: case 0x803: step = 1; break;
        case 0x201: colour = 3; break;
        case 0x204: colour = -3; break;
        default:
            *coeffs = k;
            return 3;
    }
    const Source src{image->ppu8Plane[0], image->pi32Pitch[0], image->i32Width, image->i32Height};
    // Image position of patch pixel (i, j) in Q15. x and y are linear in i, so along one row the
    // valid set is a single contiguous interval.
    auto pos = [&](MInt32 i, MInt32 j, MInt64& x, MInt64& y) {
        x = k.x0 + i * k.a + j * k.b;
        y = k.y0 - i * k.b + j * k.a;
    };
    auto valid = [&](MInt32 i, MInt32 j) {
        MInt64 x, y;
        pos(i, j, x, y);
        // Requiring the integer part to be at most size - 2 keeps the +1 neighbours inside the
        // image.
        return x >= 0 && y >= 0 && (x >> 15) <= src.width - 2 && (y >> 15) <= src.height - 2;
    };
    // The valid run of each row, found once so that the sampling loop needs no bounds test.
    const MInt32 last = patch.width - 1;
    // Because each row's valid set is one interval, the first valid pixel from the left and the
    // last from the right bound all of it. A row with no valid pixel gets start = -1 and is
    // skipped.
    for (MInt32 j = 0; j < patch.height; ++j) {
        MInt32 start = 0;
        if (!valid(0, j)) {
            start = -1;
            for (MInt32 i = 1; i <= last; ++i)
                if (valid(i, j)) {
                    start = i;
                    break;
                }
        }
        MInt32 end = last;
        if (start < 0) {
            end = -1;
        } else if (!valid(last, j)) {
            end = start;
            // The backward search stops at start, and start itself is already known to be valid.
            for (MInt32 i = last - 1; i >= start; --i)
                if (valid(i, j)) {
                    end = i;
                    break;
                }
        }
        runStart[j] = start;
        runEnd[j] = end;
    }
    auto gray = [&](MInt32 x, MInt32 y) -> MInt32 {
        // Luma formats read byte 0 of a 1- or 2-byte pixel. The colour branch reads 3-byte pixels,
        // and colour decides whether byte 0 is blue or red.
        if (step != 0) return src.at(x, y, step)[0];
        const MUInt8* p = src.at(x, y, 3);
        const MInt32 b = colour == 3 ? p[0] : p[2];
        const MInt32 r = colour == 3 ? p[2] : p[0];
        // The weights 6969, 23434 and 2365 add up to 32768. The min guards the top of the 0..255
        // range.
        return std::min((r * 6969 + p[1] * 23434 + b * 2365) >> 15, 255);
    };
    for (MInt32 j = 0; j < patch.height; ++j) {
        if (runStart[j] < 0) continue;
        MUInt8* out = patch.row(j);
        for (MInt32 i = runStart[j]; i <= runEnd[j]; ++i) {
            MInt64 x, y;
            pos(i, j, x, y);
            const MInt32 ix = static_cast<MInt32>(x >> 15);
            const MInt32 iy = static_cast<MInt32>(y >> 15);
            // The fractional parts in Q15 are the weights toward the right and lower neighbours.
            const MInt64 wx1 = x - static_cast<MInt64>(ix) * 32768, wx0 = 32768 - wx1;
            const MInt64 wy1 = y - static_cast<MInt64>(iy) * 32768, wy0 = 32768 - wy1;
            // Each of the four products is reduced to Q15 before summing. Adding 16384 rounds the
            // final >> 15 to the nearest integer.
            const MInt64 v = (gray(ix, iy) * ((wx0 * wy0) >> 15) + gray(ix, iy + 1) * ((wx0 * wy1) >> 15) +
                              gray(ix + 1, iy) * ((wx1 * wy0) >> 15) + gray(ix + 1, iy + 1) * ((wx1 * wy1) >> 15) +
                              16384) >> 15;
            // Mirroring writes column i to last - i. The valid runs are computed in unmirrored
            // coordinates.
            out[mirror == 1 ? last - i : i] = static_cast<MUInt8>(std::min<MInt64>(v, 255));
        }
    }
    *coeffs = k;
    return 0;
}

// Positions are Q10. The centre of destination pixel i maps to source position (i + 0.5) · scale -
// 0.5 pixel.
void Zoom_bilinear(MUInt8* dst, MInt32 srcPitch, MInt32 scale, MInt32 dstPitch, const MUInt8* src, MInt32 dstWidth,
                   MInt32 dstHeight, MInt32 srcWidth, MInt32 srcHeight) {
    for (MInt32 j = 0; j < dstHeight; ++j) {
        // For scale 1178 (1.15 · 1024 rounded), row 0 gives sy = 589 - 512 = 77, so y = 0 with fy
        // = 77.
        const MInt32 sy = (scale >> 1) - 512 + j * scale;
        // Clamping y and y1 to the last row keeps reads inside the source, even where a large
        // scale runs past it.
        const MInt32 y = std::min(sy >> 10, srcHeight - 1);
        const MInt32 y1 = std::min(y + 1, srcHeight - 1);
        const MInt32 fy = sy & 1023;
        const MUInt8* r0 = src + static_cast<std::ptrdiff_t>(y) * srcPitch;
        const MUInt8* r1 = src + static_cast<std::ptrdiff_t>(y1) * srcPitch;
        MUInt8* out = dst + static_cast<std::ptrdiff_t>(j) * dstPitch;
        for (MInt32 i = 0; i < dstWidth; ++i) {
            const MInt32 sx = (scale >> 1) - 512 + i * scale;
            const MInt32 x = std::min(sx >> 10, srcWidth - 1);
            const MInt32 x1 = std::min(x + 1, srcWidth - 1);
            const MInt32 fx = sx & 1023;
            const MInt32 top = (r0[x1] - r0[x]) * fx + (r0[x] << 10);
            const MInt32 bottom = (r1[x1] - r1[x]) * fx + (r1[x] << 10);
            // top and bottom are Q10, and the y blend adds another 10 bits, so >> 20 returns to
            // 8-bit pixels.
            out[i] = static_cast<MUInt8>(((bottom - top) * fy + top * 1024) >> 20);
        }
    }
}

}  // namespace lumelle::smile
