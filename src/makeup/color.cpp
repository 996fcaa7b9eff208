// Pixel colour conversions of the engine: thin names over the image toolkit's Q15 BT.601 code.
#include "makeup/afm_internal.h"

#include "imagekit/yuv_convert.h"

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
    const MUInt32 rgb = ((bgr & 0xFF) << 16) | (bgr & 0xFF00) | ((bgr >> 16) & 0xFF);
    return afmRGB2YUV(rgb);
}

MInt32 afmRGB2Y(MInt32 r, MInt32 g, MInt32 b) {
    MUInt8 y = 0;
    RGB2Y(r, g, b, &y);
    return y;
}
