// Pixel colour conversions of the engine: thin names over the image toolkit's Q15 BT.601 code.
#include "makeup/afm_internal.h"

#include "imagekit/yuv_convert.h"

// Converts colours and images between RGB, BGR and YUV layouts for the engine by forwarding to the
// image toolkit. The single-pixel helpers take and return packed 32-bit values, swapping BGR order
// to RGB where needed. The macro-made image functions pass their buffers, pitches and size
// straight through, so buffer sizes and layouts are the caller's to get right.
MUInt32 afmYUV2RGB(MUInt32 yuv) {
    MUInt32 rgb = 0;
    YUV2RGB(yuv, &rgb);
    return rgb;
}

MUInt32 afmRGB2YUV(MUInt32 rgb) {
    MUInt32 yuv = 0;
    RGB2YUV(rgb, &yuv);
    return yuv;
}

// Colour value 0x00BBGGRR: swap to 0x00RRGGBB first.
MUInt32 afmBGR2YUV(MUInt32 bgr) {
    // Bytes 0 and 2 trade places and byte 1 stays, so 0x00112233 becomes 0x00332211; the top byte
    // is dropped.
    const MUInt32 rgb = ((bgr & 0xFF) << 16) | (bgr & 0xFF00) | ((bgr >> 16) & 0xFF);
    return afmRGB2YUV(rgb);
}

MInt32 afmRGB2Y(MInt32 r, MInt32 g, MInt32 b) {
    MUInt8 y = 0;
    RGB2Y(r, g, b, &y);
    // The toolkit writes an 8-bit value, so the result lies in 0..255.
    return y;
}

// ---- Image converters between 3-byte BGR and the YUV layouts: the toolkit's, under the engine's
// names. Packed sides take (pointer, pitch), planar sides arrays of planes and pitches.

#define AFM_PACKED(afmName, ikName)                                                                 \
    MVoid afmName(const MByte* src, MInt32 srcPitch, MByte* dst, MInt32 dstPitch, MInt32 w, MInt32 h) { \
        ikName(src, srcPitch, dst, dstPitch, w, h);                                                 \
    }
// Each expansion defines one function under the engine's name that calls the toolkit function for
// the same layout with the same arguments.
AFM_PACKED(afmBGRIMG2YUV, BGRIMG2YUV)
AFM_PACKED(afmYUVIMG2BGR, YUVIMG2BGR)
AFM_PACKED(afmBGRIMG2Y, BGRIMG2Y)
AFM_PACKED(afmBGRIMG2UYVY, BGRIMG2UYVY)
AFM_PACKED(afmUYVYIMG2BGR, UYVYIMG2BGR)
AFM_PACKED(afmBGRIMG2YUYV, BGRIMG2YUYV)
AFM_PACKED(afmYUYVIMG2BGR, YUYVIMG2BGR)
AFM_PACKED(afmBGRIMG2Y1VY0U, BGRIMG2Y1VY0U)
AFM_PACKED(afmY1VY0UIMG2BGR, Y1VY0UIMG2BGR)
AFM_PACKED(afmBGRIMG2YYUV, BGRIMG2YYUV)
AFM_PACKED(afmYYUVIMG2BGR, YYUVIMG2BGR)
AFM_PACKED(afmBGRIMG2Y8U4V4, BGRIMG2Y8U4V4)
AFM_PACKED(afmY8U4V4IMG2BGR, Y8U4V4IMG2BGR)
AFM_PACKED(afmBGRIMG2RGB, BGRIMG2RGB)
AFM_PACKED(afmRGBIMG2BGR, RGBIMG2BGR)
#undef AFM_PACKED

#define AFM_TO_PLANES(afmName, ikName)                                                                         \
    MVoid afmName(const MByte* src, MInt32 srcPitch, MByte* const dst[], const MInt32 dstPitch[], MInt32 w, MInt32 h) { \
        ikName(src, srcPitch, dst, dstPitch, w, h);                                                            \
    }
#define AFM_FROM_PLANES(afmName, ikName)                                                                       \
    MVoid afmName(const MByte* const src[], const MInt32 srcPitch[], MByte* dst, MInt32 dstPitch, MInt32 w, MInt32 h) { \
        ikName(src, srcPitch, dst, dstPitch, w, h);                                                            \
    }
AFM_TO_PLANES(afmBGRIMG2YUV422LP, BGRIMG2YUV422LP)
AFM_FROM_PLANES(afmYUV422LPIMG2BGR, YUV422LPIMG2BGR)
AFM_TO_PLANES(afmBGRIMG2YUV420LP, BGRIMG2YUV420LP)
AFM_FROM_PLANES(afmYUV420LPIMG2BGR, YUV420LPIMG2BGR)
AFM_TO_PLANES(afmBGRIMG2YUV420VU, BGRIMG2YUV420VU)
AFM_FROM_PLANES(afmYUV420VUIMG2BGR, YUV420VUIMG2BGR)
AFM_TO_PLANES(afmBGRIMG2YUV422Planar, BGRIMG2YUV422Planar)
AFM_FROM_PLANES(afmYUV422PlanarIMG2BGR, YUV422PlanarIMG2BGR)
AFM_TO_PLANES(afmBGRIMG2YUV444Planar, BGRIMG2YUV444Planar)
AFM_FROM_PLANES(afmYUV444PlanarIMG2BGR, YUV444PlanarIMG2BGR)
AFM_TO_PLANES(afmBGRIMG2YUV420Planar, BGRIMG2YUV420Planar)
AFM_FROM_PLANES(afmYUV420PlanarIMG2BGR, YUV420PlanarIMG2BGR)
#undef AFM_TO_PLANES
#undef AFM_FROM_PLANES
