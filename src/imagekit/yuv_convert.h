// Colour arithmetic of the toolkit: fixed-point RGB <-> YUV (full-range weights 0.299, 0.587,
// 0.114 in Q15), converters between 3-byte BGR images and every packed and planar YUV layout, the
// hue map that rates how much redder than green a pixel is, and the same-format image copy.
//
// Packed words: RGB 0x00RRGGBB, YUV 0x00YYUUVV. Image converters take (source, source pitch,
// destination, destination pitch, width, height) with byte pitches; a planar side takes an array
// of plane pointers and an array of pitches instead. Pair layouts convert width / 2 pairs a row,
// Y8U4V4 width / 8 groups, 4:2:0 layouts (width / 2) x (height / 2) blocks; leftover columns and
// rows are not written.
#pragma once

#include "imagekit/types.h"

#include <array>

MVoid RGB2YUV(MUInt32 rgb, MUInt32* yuv);
MVoid YUV2RGB(MUInt32 yuv, MUInt32* rgb);

// The arithmetic of the conversions, inline for per-pixel loops (RGB2YUV and YUV2RGB are these).
namespace yuv_detail {
inline MInt32 Clamp8(MInt32 v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
// Luma in Q15 (unrounded), the rounded luma and the unrounded chroma terms.
struct Terms {
    MInt32 L, y, tu, tv;
};
inline Terms TermsOf(MInt32 r, MInt32 g, MInt32 b) {
    const MInt32 L = 9798 * r + 19235 * g + 3736 * b;
    return {L, (L + 16384) >> 15, ((128 * b - (L >> 8)) * 18492) >> 7, ((128 * r - (L >> 8)) * 23372) >> 7};
}
inline MInt32 Chroma(MInt32 t) { return Clamp8(((t + 16384) >> 15) + 128); }
}  // namespace yuv_detail

// 0x00RRGGBB -> 0x00YYUUVV.
inline MUInt32 RgbToYuvWord(MUInt32 rgb) {
    using namespace yuv_detail;
    const Terms t = TermsOf(static_cast<MInt32>((rgb >> 16) & 255), static_cast<MInt32>((rgb >> 8) & 255), static_cast<MInt32>(rgb & 255));
    return static_cast<MUInt32>(t.y) << 16 | static_cast<MUInt32>(Chroma(t.tu)) << 8 | static_cast<MUInt32>(Chroma(t.tv));
}
// Y, U, V -> 0x00RRGGBB.
inline MUInt32 YuvToRgbWord(MInt32 y, MInt32 u, MInt32 v) {
    using yuv_detail::Clamp8;
    u -= 128;
    v -= 128;
    const MInt32 yy = 32768 * y + 16384;
    return static_cast<MUInt32>(Clamp8((yy + 45941 * v) >> 15)) << 16 | static_cast<MUInt32>(Clamp8((yy - 11277 * u - 23401 * v) >> 15)) << 8 |
           static_cast<MUInt32>(Clamp8((yy + 58065 * u) >> 15));
}
MVoid RGB2Y(MInt32 r, MInt32 g, MInt32 b, MUInt8* y);

MVoid BGRIMG2YUV(const MUInt8* src, MInt32 srcPitch, MUInt8* dst, MInt32 dstPitch, MInt32 width, MInt32 height);
MVoid YUVIMG2BGR(const MUInt8* src, MInt32 srcPitch, MUInt8* dst, MInt32 dstPitch, MInt32 width, MInt32 height);
MVoid BGRIMG2RGB565(const MUInt8* src, MInt32 srcPitch, MUInt8* dst, MInt32 dstPitch, MInt32 width, MInt32 height);
MVoid RGBIMG2RGB565(const MUInt8* src, MInt32 srcPitch, MUInt8* dst, MInt32 dstPitch, MInt32 width, MInt32 height);
MVoid RGB565IMG2BGR(const MUInt8* src, MInt32 srcPitch, MUInt8* dst, MInt32 dstPitch, MInt32 width, MInt32 height);
MVoid BGRIMG2UYVY(const MUInt8* src, MInt32 srcPitch, MUInt8* dst, MInt32 dstPitch, MInt32 width, MInt32 height);
MVoid UYVYIMG2BGR(const MUInt8* src, MInt32 srcPitch, MUInt8* dst, MInt32 dstPitch, MInt32 width, MInt32 height);
MVoid BGRIMG2YUYV(const MUInt8* src, MInt32 srcPitch, MUInt8* dst, MInt32 dstPitch, MInt32 width, MInt32 height);
MVoid YUYVIMG2BGR(const MUInt8* src, MInt32 srcPitch, MUInt8* dst, MInt32 dstPitch, MInt32 width, MInt32 height);
MVoid BGRIMG2Y1VY0U(const MUInt8* src, MInt32 srcPitch, MUInt8* dst, MInt32 dstPitch, MInt32 width, MInt32 height);
MVoid Y1VY0UIMG2BGR(const MUInt8* src, MInt32 srcPitch, MUInt8* dst, MInt32 dstPitch, MInt32 width, MInt32 height);
MVoid BGRIMG2YYUV(const MUInt8* src, MInt32 srcPitch, MUInt8* dst, MInt32 dstPitch, MInt32 width, MInt32 height);
MVoid YYUVIMG2BGR(const MUInt8* src, MInt32 srcPitch, MUInt8* dst, MInt32 dstPitch, MInt32 width, MInt32 height);
MVoid BGRIMG2Y8U4V4(const MUInt8* src, MInt32 srcPitch, MUInt8* dst, MInt32 dstPitch, MInt32 width, MInt32 height);
MVoid Y8U4V4IMG2BGR(const MUInt8* src, MInt32 srcPitch, MUInt8* dst, MInt32 dstPitch, MInt32 width, MInt32 height);
MVoid BGRIMG2YUV420LP(const MUInt8* src, MInt32 srcPitch, MUInt8* const dst[], const MInt32 dstPitch[], MInt32 width,
                      MInt32 height);
MVoid YUV420LPIMG2BGR(const MUInt8* const src[], const MInt32 srcPitch[], MUInt8* dst, MInt32 dstPitch, MInt32 width,
                      MInt32 height);
MVoid BGRIMG2YUV420VU(const MUInt8* src, MInt32 srcPitch, MUInt8* const dst[], const MInt32 dstPitch[], MInt32 width,
                      MInt32 height);
MVoid YUV420VUIMG2BGR(const MUInt8* const src[], const MInt32 srcPitch[], MUInt8* dst, MInt32 dstPitch, MInt32 width,
                      MInt32 height);
MVoid BGRIMG2YUV422LP(const MUInt8* src, MInt32 srcPitch, MUInt8* const dst[], const MInt32 dstPitch[], MInt32 width,
                      MInt32 height);
MVoid YUV422LPIMG2BGR(const MUInt8* const src[], const MInt32 srcPitch[], MUInt8* dst, MInt32 dstPitch, MInt32 width,
                      MInt32 height);
MVoid BGRIMG2YUV444Planar(const MUInt8* src, MInt32 srcPitch, MUInt8* const dst[], const MInt32 dstPitch[],
                          MInt32 width, MInt32 height);
MVoid YUV444PlanarIMG2BGR(const MUInt8* const src[], const MInt32 srcPitch[], MUInt8* dst, MInt32 dstPitch,
                          MInt32 width, MInt32 height);
MVoid BGRIMG2YUV422Planar(const MUInt8* src, MInt32 srcPitch, MUInt8* const dst[], const MInt32 dstPitch[],
                          MInt32 width, MInt32 height);
MVoid YUV422PlanarIMG2BGR(const MUInt8* const src[], const MInt32 srcPitch[], MUInt8* dst, MInt32 dstPitch,
                          MInt32 width, MInt32 height);
MVoid BGRIMG2YUV420Planar(const MUInt8* src, MInt32 srcPitch, MUInt8* const dst[], const MInt32 dstPitch[],
                          MInt32 width, MInt32 height);
MVoid YUV420PlanarIMG2BGR(const MUInt8* const src[], const MInt32 srcPitch[], MUInt8* dst, MInt32 dstPitch,
                          MInt32 width, MInt32 height);
MVoid BGRIMG2RGB(const MUInt8* src, MInt32 srcPitch, MUInt8* dst, MInt32 dstPitch, MInt32 width, MInt32 height);
MVoid RGBIMG2BGR(const MUInt8* src, MInt32 srcPitch, MUInt8* dst, MInt32 dstPitch, MInt32 width, MInt32 height);
MVoid BGRIMG2Y(const MUInt8* src, MInt32 srcPitch, MUInt8* dst, MInt32 dstPitch, MInt32 width, MInt32 height);

// Reciprocals for the hue maps: entry i = floor(2^25 / i), entry 0 = 0.
inline constexpr std::array<MInt32, 256> g_pi32DivTable = [] {
    std::array<MInt32, 256> t{};
    for (int i = 1; i < 256; ++i) t[static_cast<std::size_t>(i)] = (1 << 25) / i;
    return t;
}();

// Hue: 256 G / R when G < R, else 255 (R and G from the YUV pixel, clamped). YUV2Hue divides
// exactly; the image maps use the reciprocal table, which gives the same quotient.
MVoid YUV2Hue(MInt32 y, MInt32 u, MInt32 v, MUInt8* hue);
MVoid YUVIMG2Hue(const MUInt8* src, MInt32 srcPitch, MUInt8* dst, MInt32 dstPitch, MInt32 width, MInt32 height);
MVoid YUYVIMG2Hue(const MUInt8* src, MInt32 srcPitch, MUInt8* dst, MInt32 dstPitch, MInt32 width, MInt32 height);
MVoid Y1VY0UIMG2Hue(const MUInt8* src, MInt32 srcPitch, MUInt8* dst, MInt32 dstPitch, MInt32 width, MInt32 height);

// Copies src into dst when both have the same format; kIkErrFormat (nothing copied) otherwise.
MRESULT ImgFmtTrans(const InteriorImage* src, InteriorImage* dst);
