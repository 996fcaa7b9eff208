// Channel access: moves the samples of one channel, of all three channels, or of the luma alone
// between the rows of an image and separate planes, in both directions (load != 0: image to
// planes; load == 0: planes to image). Image and plane rows advance by their pitch after each row.
//
// Pair layouts move width / 2 pixel pairs a row and Y8C44 width / 8 groups; for other widths the
// trailing pixel (or partial group) moves its luma only, since its chroma has no place in planes
// of width / 2 samples. In the pair and group routines every sample is one byte and pitches are
// byte pitches; AccessChannel and AccessChannel_YC1C2 count pitches in samples of their kinds.
#pragma once

#include "imagekit/types.h"

// One interleaved channel: image sample img[r * imgPitch + offset + c * step] <-> plane sample
// plane[r * planePitch + c], samples of (kind & 0xF0) >> 4 bytes. Returns kIkOk, or kIkErrKind
// (nothing moved) when the sample size is not 1 or 2 bytes.
MRESULT AccessChannel(MUInt8* img, MInt32 imgPitch, MUInt8* plane, MInt32 planePitch, MInt32 width,
                      MInt32 height, MInt32 step, MInt32 offset, MUInt32 kind, MInt32 load);

// Three-sample pixels <-> three planes. Kinds (image, planes): (0x10, 0x10) copy; (0x2020, 0x20)
// load v * 4, store (v + 2) >> 2; (0x2020, 0x10) load (v + 32) >> 6 capped at 255, store v * 64.
// Any other pair moves nothing.
MVoid AccessChannel_YC1C2(MUInt8* img, MInt32 imgPitch, MUInt32 imgKind, MUInt8* y, MInt32 yPitch,
                          MUInt8* c1, MInt32 c1Pitch, MUInt8* c2, MInt32 c2Pitch, MUInt32 planeKind,
                          MInt32 width, MInt32 height, MInt32 load);

// Packed 4:2:2 layouts <-> Y (width samples) and C1, C2 (width / 2 samples).
// YC1YC2 = YUYV, C1YC2Y = UYVY, Y1VY0U = Y1 V Y0 U, Y8C44 = groups of 8 Y, 4 U, 4 V.
MVoid AccessChannel_YC1YC2(MUInt8* img, MInt32 imgPitch, MUInt8* y, MInt32 yPitch, MUInt8* c1,
                           MInt32 c1Pitch, MUInt8* c2, MInt32 c2Pitch, MInt32 width, MInt32 height,
                           MInt32 load);
MVoid AccessChannel_C1YC2Y(MUInt8* img, MInt32 imgPitch, MUInt8* y, MInt32 yPitch, MUInt8* c1,
                           MInt32 c1Pitch, MUInt8* c2, MInt32 c2Pitch, MInt32 width, MInt32 height,
                           MInt32 load);
MVoid AccessChannel_Y1VY0U(MUInt8* img, MInt32 imgPitch, MUInt8* y, MInt32 yPitch, MUInt8* c1,
                           MInt32 c1Pitch, MUInt8* c2, MInt32 c2Pitch, MInt32 width, MInt32 height,
                           MInt32 load);
MVoid AccessChannel_Y8C44(MUInt8* img, MInt32 imgPitch, MUInt8* y, MInt32 yPitch, MUInt8* c1,
                          MInt32 c1Pitch, MUInt8* c2, MInt32 c2Pitch, MInt32 width, MInt32 height,
                          MInt32 load);

// Interleaved chroma pairs (the second plane of NV12 / NV21 / 4:2:2 semi-planar) <-> two planes of
// `width` samples each: C1[i] <-> img[2i], C2[i] <-> img[2i + 1].
MVoid AccessChannel_C1C2(MUInt8* img, MInt32 imgPitch, MUInt8* c1, MInt32 c1Pitch, MUInt8* c2,
                         MInt32 c2Pitch, MInt32 width, MInt32 height, MInt32 load);

// Luma only; the chroma bytes of the image are never written.
MVoid AccessLuminChannel_YUYV(MUInt8* img, MInt32 imgPitch, MUInt8* y, MInt32 yPitch, MInt32 width,
                              MInt32 height, MInt32 load);
MVoid AccessLuminChannel_Y8C44(MUInt8* img, MInt32 imgPitch, MUInt8* y, MInt32 yPitch, MInt32 width,
                               MInt32 height, MInt32 load);
MVoid AccessLuminChannel_Y1VY0U(MUInt8* img, MInt32 imgPitch, MUInt8* y, MInt32 yPitch, MInt32 width,
                                MInt32 height, MInt32 load);
MVoid AccessLuminChannel_Y2C11(MUInt8* img, MInt32 imgPitch, MUInt8* y, MInt32 yPitch, MInt32 width,
                               MInt32 height, MInt32 load);

// Luma computed from RGB: Y = (9798 R + 19235 G + 3736 B + 16384) >> 15. Storing a luma adds the
// change Y - Y0 to R, G and B (clamped); a pixel whose luma is unchanged is not written.
// RGB888 holds R, G, B bytes; BGR888 B, G, R; RGB565 one 16-bit word (R 11-15, G 5-10, B 0-4).
MVoid AccessLuminChannel_RGB888(MUInt8* img, MInt32 imgPitch, MUInt8* y, MInt32 yPitch, MInt32 width,
                                MInt32 height, MInt32 load);
MVoid AccessLuminChannel_BGR888(MUInt8* img, MInt32 imgPitch, MUInt8* y, MInt32 yPitch, MInt32 width,
                                MInt32 height, MInt32 load);
MVoid AccessLuminChannel_RGB565(MUInt8* img, MInt32 imgPitch, MUInt8* y, MInt32 yPitch, MInt32 width,
                                MInt32 height, MInt32 load);
