// Inside the makeup engine: the handle, the interior image codes, masks and area masks, and the
// library every layer builds on (maths, images, masks, blending, warps, feature masks and curves).
// Everything allocates through the memory layer with the handle's manager (null: the C heap).
#pragma once

#include "makeup/afm.h"
#include "imagekit/mask.h"
#include "platform/pool_ptr.h"

#include <cstddef>

// ---- Interior format codes -----------------------------------------------------------------------
// Bits 0-3 channels (packed) or planes (planar), 4-7 bytes per sample, 20-23 colour family
// (1 grey, 2 YUV, 6/7 three-byte RGB orders), 24-31 with bit 28 cleared the layout variant,
// bit 28 planar, 29-31 chroma subsampling.
inline constexpr MUInt32 kAfmGray = 0x10100011;
inline constexpr MUInt32 kAfmYUYV = 0x21200013;      // Y0 U Y1 V, the working format
inline constexpr MUInt32 kAfmUYVY = 0x22200013;      // U Y0 V Y1
inline constexpr MUInt32 kAfmY8U4V4 = 0x23200013;    // 8 Y, 4 U, 4 V per 8 pixels
inline constexpr MUInt32 kAfmYYUV = 0x24200013;      // Y0 Y1 U V
inline constexpr MUInt32 kAfmY1VY0U = 0x25200013;    // Y1 V Y0 U
inline constexpr MUInt32 kAfmYUV = 0x00200013;       // three bytes Y U V
inline constexpr MUInt32 kAfmBGR = 0x00700013;       // three bytes B G R
inline constexpr MUInt32 kAfmRGB = 0x00600013;
inline constexpr MUInt32 kAfmRGB16 = 0x01600013;     // two bytes per pixel, created and copied only
inline constexpr MUInt32 kAfmYUV444P = 0x10200013;   // planes Y, U, V at full size
inline constexpr MUInt32 kAfmYUV422P = 0x30200013;   // planes Y, U, V; chroma half width
inline constexpr MUInt32 kAfmYUV422SP = 0x36200013;  // Y plane, interleaved U V plane, every row
inline constexpr MUInt32 kAfmI420 = 0x50200013;      // planes Y, U, V 4:2:0
inline constexpr MUInt32 kAfmNV12 = 0x51200013;      // Y plane, U V plane 4:2:0
inline constexpr MUInt32 kAfmNV21 = 0x52200013;      // Y plane, V U plane 4:2:0

constexpr MInt32 afmFmtChannels(MUInt32 f) { return static_cast<MInt32>(f & 0xF); }
constexpr MInt32 afmFmtBytes(MUInt32 f) { return static_cast<MInt32>((f >> 4) & 0xF); }
constexpr MUInt32 afmFmtFamily(MUInt32 f) { return (f >> 20) & 0xF; }
constexpr MUInt32 afmFmtVariant(MUInt32 f) { return (f & 0xEF000000u) >> 24; }
constexpr bool afmFmtPlanar(MUInt32 f) { return (f & 0x10000000u) != 0; }
constexpr MInt32 afmAlign4(MInt32 v) { return (v + 3) & ~3; }

// ---- Masks ---------------------------------------------------------------------------------------
// One byte a pixel (0 none, 255 full) at the pitch.
struct AFM_MASK {
    MByte* data = nullptr;
    MInt32 pitch = 0;
    MInt32 width = 0;
    MInt32 height = 0;
};

// A mask that knows its place in the photo: pixel (x, y) of the photo lies at
// data + (y - rect.top) * pitch + (x - rect.left); pitch is the width rounded up to 4.
struct AFM_AREAMASK {
    MByte* data = nullptr;
    MInt32 pitch = 0;
    MRECT rect{};
};

// Test (pixel, reference) -> non-zero when the pixel passes; transform old pixel -> value to
// write; combine (old destination, new value) -> value to store. The test and transform are the
// image toolkit's mask callbacks, so its mask walks take them unchanged.
using AfmTest = MaskComparator;
using AfmTransform = MaskValueFn;
using AfmCombine = MInt32 (*)(MInt32 old, MInt32 value);

// ---- Handle --------------------------------------------------------------------------------------
// A model the handle owns: the descriptor with its interior code, and copies of its planes and
// anchors (the descriptor's pointers point into them).
struct AfmOwnedModel {
    AFM_MODEL model{};
    PoolPtr<MByte> pixels;
    PoolPtr<MPOINT> anchors;
};

// How a model's rows are stored in the handle: the pitch each layer reads them at.
enum class AfmStride { Width, Width4 };

struct AfmEyePatch {
    MRECT rect{};
    MUInt32* pixels = nullptr;
    MByte* eyeMask = nullptr;
};

struct AFM_EngineState {
    explicit AFM_EngineState(MHandle m) : mem(m) {}
    MHandle mem = nullptr;
    PoolPtr<AFM_OFFSCREEN> input;  // interior descriptor of the image being made up

    MPOINT browLeft[3]{}, browRight[3]{};
    MInt32 browFlag = 0;
    MPOINT eyeLeft[4]{}, eyeRight[4]{};
    MInt32 eyeFlag = 0;
    MPOINT cheekLeft[3]{}, cheekRight[3]{};
    MInt32 cheekFlag = 0;
    MPOINT lip[6]{};
    MPOINT mouthOpening[8]{};  // outline points 87..94: the inner lip line, around from the left corner
    MInt32 lipFlag = 0;
    MRECT faceBox{};  // bounds of the 95 outline points (right and bottom exclusive)
    MRECT eyeRectLeft{}, eyeRectRight{};

    PoolPtr<AFM_CIRCLE> irisCircles;  // two circles, left then right
    MInt32 irisFromUser = 0;
    MInt32 eyeFrame[4]{};
    PoolPtr<AfmEyePatch> eyeData;       // two eye patches
    PoolPtr<AFM_IRISMASK> irisMasks;    // two iris masks

    AFM_AREAMASK eyeMaskLeft{}, eyeMaskRight{};
    AFM_CURVE eyeCurveLeft{}, eyeCurveRight{};
    MInt32 upperLenLeft = 0, upperLenRight = 0;
    AFM_AREAMASK lipMask{}, lipLineMask{};
    MRECT maskPhoto{};  // the photo the four masks above are cut to; empty: not cut
    AFM_CURVE outerLip{}, innerLip{};

    MInt32 shadowIntensity = 50, glitterIntensity = 50;
    MUInt32 shadowColors[4] = {0x45423E, 0, 0, 0};
    MInt32 shadowColorCount = 1;
    AfmOwnedModel shadowModel, glitterModel;
    MInt32 lineIntensity = 50;
    MUInt32 lineColor = 0;
    AfmOwnedModel upperLineModel;
    MInt32 lowerLineEnabled = 0;
    AfmOwnedModel lowerLineModel;
    MInt32 lashIntensity = 50;
    MUInt32 lashColor = 0;
    AfmOwnedModel upperLashModel;
    MInt32 lowerLashEnabled = 0;
    AfmOwnedModel lowerLashModel;
    MInt32 blushIntensity = 50;
    MUInt32 blushColors[4] = {0x6D80E1, 0, 0, 0};
    MInt32 blushColorCount = 1;
    AfmOwnedModel blushModel;
    MInt32 irisIntensity = 50;
    MUInt32 irisColor = 0;
    AfmOwnedModel irisModel;
    MInt32 lensIntensity = 50;
    AfmOwnedModel lensModel;
    MInt32 lensFlag = 0;
    MInt32 lightIntensity = 50;
    AfmOwnedModel lightModel;
    PoolPtr<MPOINT> lightPositions;
    MInt32 lipstickIntensity = 50, glossIntensity = 50, lipSmoothIntensity = 0, lipLineIntensity = 0;
    MUInt32 lipstickColor = 0x7D6EED, lipLineColor = 0x7D6EED;
    AfmOwnedModel lipModel;
    MInt32 tattooIntensity = 0;
    AfmOwnedModel tattooModel;
    MInt32 browIntensity = 50, browThickness = 50;
    AFM_CURVE browCurveLeft{}, browCurveRight{};
    AfmOwnedModel browModel;
    MUInt32 browColor = 0;
};

// External to interior format code; codes outside the table pass unchanged.
MUInt32 afmInteriorFormat(MUInt32 external);
MVoid _TransToInteriorImgFmt(const AFM_OFFSCREEN* src, AFM_OFFSCREEN* dst);
MInt32 afmIsSameFeaturePts(const MPOINT* a, const MPOINT* b, MInt32 count);
// Iris state of the handle (the iris Parts build on these).
MVoid afmReleaseBothEyeData(AFM_EngineState* e);
MVoid afmReleaseBothIrisMask(AFM_EngineState* e);

// ---- Maths ---------------------------------------------------------------------------------------
MUInt32 afmLSQRT(MUInt32 x);
MFloat afmFSQRT(MFloat x);
MFloat afmFSIN(MFloat radians);
MFloat afmFCOS(MFloat radians);
MFloat afmFACOS(MFloat x);
MFloat afmFATAN(MFloat x);
MUInt32 afmRANDOM(MUInt32* state);
MVoid afmMatrixInverse(const MFloat* src, MFloat* dst, MInt32 n);
MVoid afmJImgMemCpy(MByte* dst, MInt32 dstPitch, const MByte* src, MInt32 srcPitch, MInt32 rowBytes, MInt32 rows);
// Grey morphology in place over a (2r + 1)-square window clipped to the plane. 0 or -201.
MRESULT Erose_Gray(MHandle mem, MByte* plane, MInt32 pitch, MInt32 width, MInt32 height, MInt32 r);
MRESULT Dilate_Gray(MHandle mem, MByte* plane, MInt32 pitch, MInt32 width, MInt32 height, MInt32 r);
MVoid Erose_Gray_H_3_EX(const MByte* src, MByte* dst, MInt32 srcPitch, MInt32 width, MInt32 rows);
// The quarter-degree tables: floor(1024 sin(i/4 degrees)) and floor(1024 cos(i/4 degrees)).
const MUInt16* afmSinTable();
const MUInt16* afmCosTable();

// ---- Colour conversions --------------------------------------------------------------------------
MUInt32 afmYUV2RGB(MUInt32 yuv);   // 0x00YYUUVV -> 0x00RRGGBB
MUInt32 afmRGB2YUV(MUInt32 rgb);   // 0x00RRGGBB -> 0x00YYUUVV
MUInt32 afmBGR2YUV(MUInt32 bgr);   // colour value 0x00BBGGRR -> 0x00YYUUVV
MInt32 afmRGB2Y(MInt32 r, MInt32 g, MInt32 b);
// Whole-image converters between 3-byte BGR and the YUV layouts (and RGB); see color.cpp.
#define AFM_DECLARE_PACKED(name) MVoid name(const MByte* src, MInt32 srcPitch, MByte* dst, MInt32 dstPitch, MInt32 w, MInt32 h);
#define AFM_DECLARE_TO_PLANES(name) \
    MVoid name(const MByte* src, MInt32 srcPitch, MByte* const dst[], const MInt32 dstPitch[], MInt32 w, MInt32 h);
#define AFM_DECLARE_FROM_PLANES(name) \
    MVoid name(const MByte* const src[], const MInt32 srcPitch[], MByte* dst, MInt32 dstPitch, MInt32 w, MInt32 h);
AFM_DECLARE_PACKED(afmBGRIMG2YUV) AFM_DECLARE_PACKED(afmYUVIMG2BGR) AFM_DECLARE_PACKED(afmBGRIMG2Y)
AFM_DECLARE_PACKED(afmBGRIMG2UYVY) AFM_DECLARE_PACKED(afmUYVYIMG2BGR) AFM_DECLARE_PACKED(afmBGRIMG2YUYV)
AFM_DECLARE_PACKED(afmYUYVIMG2BGR) AFM_DECLARE_PACKED(afmBGRIMG2Y1VY0U) AFM_DECLARE_PACKED(afmY1VY0UIMG2BGR)
AFM_DECLARE_PACKED(afmBGRIMG2YYUV) AFM_DECLARE_PACKED(afmYYUVIMG2BGR) AFM_DECLARE_PACKED(afmBGRIMG2Y8U4V4)
AFM_DECLARE_PACKED(afmY8U4V4IMG2BGR) AFM_DECLARE_PACKED(afmBGRIMG2RGB) AFM_DECLARE_PACKED(afmRGBIMG2BGR)
AFM_DECLARE_TO_PLANES(afmBGRIMG2YUV422LP) AFM_DECLARE_FROM_PLANES(afmYUV422LPIMG2BGR)
AFM_DECLARE_TO_PLANES(afmBGRIMG2YUV420LP) AFM_DECLARE_FROM_PLANES(afmYUV420LPIMG2BGR)
AFM_DECLARE_TO_PLANES(afmBGRIMG2YUV420VU) AFM_DECLARE_FROM_PLANES(afmYUV420VUIMG2BGR)
AFM_DECLARE_TO_PLANES(afmBGRIMG2YUV422Planar) AFM_DECLARE_FROM_PLANES(afmYUV422PlanarIMG2BGR)
AFM_DECLARE_TO_PLANES(afmBGRIMG2YUV444Planar) AFM_DECLARE_FROM_PLANES(afmYUV444PlanarIMG2BGR)
AFM_DECLARE_TO_PLANES(afmBGRIMG2YUV420Planar) AFM_DECLARE_FROM_PLANES(afmYUV420PlanarIMG2BGR)
#undef AFM_DECLARE_PACKED
#undef AFM_DECLARE_TO_PLANES
#undef AFM_DECLARE_FROM_PLANES

// ---- Images --------------------------------------------------------------------------------------
MRESULT afmImgCreate(MHandle mem, AFM_OFFSCREEN* img, MUInt32 code, MInt32 width, MInt32 height);
MVoid afmImgRelease(MHandle mem, AFM_OFFSCREEN* img);
MRESULT afmImgCpy(const AFM_OFFSCREEN* src, AFM_OFFSCREEN* dst);
MRESULT afmImgCpyEx(const AFM_OFFSCREEN* src, MInt32 sx, MInt32 sy, AFM_OFFSCREEN* dst, MInt32 dx, MInt32 dy,
                    MInt32 width, MInt32 height);
MVoid afmImgOffset(AFM_OFFSCREEN* img, MInt32 x, MInt32 y);
MVoid afmImgOffset_YUYV(AFM_OFFSCREEN* img, MInt32 x, MInt32 y);
MVoid afmImgSet(AFM_OFFSCREEN* img, MByte value);
MVoid afmImgResize(const AFM_OFFSCREEN* src, AFM_OFFSCREEN* dst, MInt32 method);
MVoid afmGrayResize(const MByte* src, MInt32 srcPitch, MInt32 sw, MInt32 sh, MByte* dst, MInt32 dstPitch, MInt32 dw,
                    MInt32 dh, MInt32 method);
// Packed pixel 0x00AABBCC. Reads outside the image give 0; writes outside change nothing.
MUInt32 afmImgGetPixel(const AFM_OFFSCREEN* img, MInt32 x, MInt32 y);
MVoid afmImgSetPixel(AFM_OFFSCREEN* img, MInt32 x, MInt32 y, MUInt32 value);
MUInt32 afmImgGetPixel_YUYV(const AFM_OFFSCREEN* img, MInt32 x, MInt32 y);
MVoid afmImgSetPixel_YUYV(AFM_OFFSCREEN* img, MInt32 x, MInt32 y, MUInt32 value);
MInt32 afmImgGetY(const AFM_OFFSCREEN* img, MInt32 x, MInt32 y);
MVoid afmImgRect(MRECT* out, MInt32 width, MInt32 height);
MVoid afmDrawRectInImage(AFM_OFFSCREEN* img, const MRECT* rect, MUInt32 color, MInt32 half);
MVoid afmDrawPointInImage(AFM_OFFSCREEN* img, MPOINT centre, MUInt32 color, MInt32 r);
struct AfmEllipse {
    MInt32 cx, cy, a, b, degrees;
};
MVoid afmDrawEllipseInImage(AFM_OFFSCREEN* img, const AfmEllipse* e, MUInt32 color);
MRESULT afmDrawLineInImage(AFM_OFFSCREEN* img, MPOINT p0, MPOINT p1, MUInt32 color, MInt32 half);
MVoid afmImgGetValidRect(MRECT* out, const AFM_OFFSCREEN* img, MUInt32 color);

MVoid afmIntegral(const MByte* src, MInt32 srcPitch, MUInt32 code, MUInt16* sums, MUInt32* squares, MInt32 stride,
                  MInt32 width, MInt32 height);
MRESULT afmSmoothBlock(MHandle mem, const MByte* src, MInt32 srcPitch, MUInt32 srcCode, MByte* dst, MInt32 dstPitch,
                       MUInt32 dstCode, MInt32 width, MInt32 height, MInt32 n);

MVoid afmRectSet(MRECT* out, MInt32 l, MInt32 t, MInt32 r, MInt32 b);
MVoid afmRectTrim(MRECT* out, const MRECT* rect, MInt32 l, MInt32 t, MInt32 r, MInt32 b);
MVoid afmRectUnion(MRECT* out, const MRECT* a, const MRECT* b);
MVoid afmRectIntersect(MRECT* out, const MRECT* a, const MRECT* b);

MRESULT afmMaskCreate(MHandle mem, AFM_MASK* mask, MInt32 width, MInt32 height);
MVoid afmMaskRelease(MHandle mem, AFM_MASK* mask);
MRESULT afmMaskCpy(const AFM_MASK* src, AFM_MASK* dst);
MVoid afmMaskSet(AFM_MASK* mask, MByte value);
MVoid afmMaskValid(MRECT* out, const AFM_MASK* mask, MInt32 background);
MVoid afmMask2Img(const AFM_MASK* mask, AFM_OFFSCREEN* img);
MVoid afmImg2Mask(const AFM_OFFSCREEN* img, AFM_MASK* mask);

MRESULT afmAreaMaskCreate(MHandle mem, AFM_AREAMASK* mask, const MRECT* rect);
MVoid afmAreaMaskRelease(MHandle mem, AFM_AREAMASK* mask);
MVoid afmAreaMaskSet(AFM_AREAMASK* mask, MByte value);
MVoid afmAreaMaskCpy(const AFM_AREAMASK* src, AFM_AREAMASK* dst);
MVoid afmAreaMask2Mask(AFM_MASK* out, const AFM_AREAMASK* mask);
MVoid afmAreaMaskValid(MRECT* out, const AFM_AREAMASK* mask, AfmTest test, MInt32 value);
MVoid afmAreaMaskTrim(AFM_AREAMASK* out, const AFM_AREAMASK* mask, const MRECT* rect);
AFM_AREAMASK afmAreaMaskOffset(const AFM_AREAMASK* mask, MInt32 dx, MInt32 dy);

// ---- Mask toolkit --------------------------------------------------------------------------------
MInt32 afmfunIsLess(MUInt32 a, MUInt32 b);
MInt32 afmfunIsMore(MUInt32 a, MUInt32 b);
MInt32 afmfunIsEqual(MUInt32 a, MUInt32 b);
MInt32 afmfunSub(MInt32 a, MInt32 b);
MInt32 afmfunMax(MInt32 a, MInt32 b);
MInt32 afmfunMin(MInt32 a, MInt32 b);
MInt32 afmfunMinColor(MInt32 a, MInt32 b);

MRESULT afmMaskDilate(MHandle mem, const AFM_MASK* src, AFM_MASK* dst, MInt32 r);
MRESULT afmMaskErode(MHandle mem, const AFM_MASK* src, AFM_MASK* dst, MInt32 r);
MInt32 afmMaskFill(AFM_MASK* mask, AfmTest test, MInt32 value, AfmTransform transform, MInt32 fill);
// Fills the 4-connected region of passing source pixels around the seed into the destination
// (which may be the source), the whole region however ragged. Returns the pixels written besides
// the seed, or AFM_ERR_MEMORY when the span memory ran out (the fill is then partial).
MInt32 afmMaskFillBySeed(MHandle mem, const AFM_MASK* src, AFM_MASK* dst, MRECT* outRect, MInt32 seedX, MInt32 seedY,
                         AfmTest test, MInt32 value, AfmTransform transform, MInt32 fill);
MVoid afmMaskConvex(AFM_MASK* mask, AfmTest test, MInt32 value, AfmTransform transform, MInt32 fill);
MRESULT afmFillHollowInGray(MHandle mem, MByte* data, MInt32 pitch, MInt32 width, MInt32 height, AfmTest test,
                            MInt32 value, MInt32 fill);
MVoid afmDrawLineInGray(MByte* data, MInt32 pitch, MInt32 width, MInt32 height, MPOINT p0, MPOINT p1, MInt32 value,
                        MInt32 half);

// ---- Blending ------------------------------------------------------------------------------------
inline constexpr MInt32 kBlendMultiply = 16;
inline constexpr MInt32 kBlendScreen = 32;
inline constexpr MInt32 kBlendGrey = 48;
inline constexpr MInt32 kBlendAdd = 64;
MVoid afmImgColorByMask(AFM_OFFSCREEN* img, const AFM_AREAMASK* mask, MUInt32 color, MInt32 k, MInt32 mode);
MVoid afmImgColorByMaskEx(AFM_OFFSCREEN* img, const AFM_OFFSCREEN* tmpl, MInt32 x, MInt32 y, MInt32 intensity,
                          MUInt32 color, MInt32 mode);
MRESULT afmImgSmoothByMask(MHandle mem, AFM_OFFSCREEN* img, const AFM_AREAMASK* mask, MInt32 r, MInt32 s);

// ---- Three-point warp ----------------------------------------------------------------------------
// Forward map of point (x, y) by the affine map sending src[0..2] to dst[0..2]; false when the
// triple is singular.
bool afmThreePointMap(const MPOINT* src, const MPOINT* dst, MFloat map[6]);
MRESULT afmDeformRectByThreePts(MRECT* out, const MRECT* rect, const MPOINT* src, const MPOINT* dst);
MVoid afmDeformByThreePts_Arm(const AFM_AREAMASK* src, const MPOINT* srcPts, const MPOINT* dstPts,
                              AFM_AREAMASK* dst, AfmCombine combine);
MRESULT afmDeformMaskByThreePts(MHandle mem, const AFM_AREAMASK* src, const MPOINT* srcPts, const MPOINT* dstPts,
                                AFM_AREAMASK* dst, AfmCombine combine, MInt32 method);
MRESULT afmDeformImgByThreePts(MHandle mem, const AFM_OFFSCREEN* src, MInt32 sx, MInt32 sy, const MPOINT* srcPts,
                               const MPOINT* dstPts, AFM_OFFSCREEN* dst, MInt32 dx, MInt32 dy, AfmCombine combine,
                               MInt32 method);
// A new mask or image over the rectangle the map carries the source onto (left and top raised to
// 0), filled with `fill` and the warped source. `clip` (may be null) cuts that rectangle, so that
// a layer's work and memory follow the photo's size however far its anchors lie; the pixels
// inside come out as over the whole rectangle. A mask's strong reduction (methods 4 and 5),
// which lands within the source's size, is left whole; an image is cut with method 0 only.
MRESULT afmCreateMaskByThreePts(MHandle mem, const AFM_AREAMASK* src, const MPOINT* srcPts, const MPOINT* dstPts,
                                AFM_AREAMASK* out, MInt32 method, MInt32 fill, const MRECT* clip = nullptr);
MRESULT afmCreateImgByThreePts(MHandle mem, const AFM_OFFSCREEN* src, const MRECT* srcRect, const MPOINT* srcPts,
                               const MPOINT* dstPts, AFM_OFFSCREEN* out, MRECT* outRect, MInt32 fill, MInt32 method,
                               const MRECT* clip = nullptr);

// ---- Feature masks and curves --------------------------------------------------------------------
MRESULT afmCreateCurveByPts(MHandle mem, const MPOINT* pts, AFM_CURVE* curve, MInt32 mode);
MVoid afmReleaseCurve(MHandle mem, AFM_CURVE* curve);
MRESULT afmCreateEyebrowCurve(MHandle mem, const MPOINT* pts, MInt32 count, AFM_CURVE* curve);
MRESULT afmCreateEyeCurve(MHandle mem, const MPOINT* pts, MInt32 count, AFM_CURVE* curve, MInt32* upperLength);
MRESULT afmCreateOuterLipCurve(MHandle mem, const MPOINT* pts, MInt32 count, AFM_CURVE* curve);
MRESULT afmCreateInnerLipCurve(MHandle mem, const MPOINT* pts, MInt32 count, AFM_CURVE* curve);
// The eye, lip and lip-line masks. Given the photo's rectangle (may be null), a mask ends a
// little past the photo's right and bottom edges (as it starts at 0 on the left and top), so that
// its size follows the photo's whatever the points; the weights inside the photo are those of
// the whole footprint.
MRESULT afmCreateLeftEyeMask(MHandle mem, const MPOINT* eye, AFM_AREAMASK* out, const MRECT* photo = nullptr);
MRESULT afmCreateLipMask(MHandle mem, const MPOINT* lip, AFM_AREAMASK* out, const AFM_MODEL* model,
                         const MRECT* photo = nullptr);
MRESULT afmCreateLipLineMask(MHandle mem, const MPOINT* lip, AFM_AREAMASK* out, const AFM_MODEL* model,
                             const MRECT* photo = nullptr);
MVoid afmTrimMaskBy2Pt(AFM_AREAMASK* mask, MPOINT p, MPOINT q, const AFM_AREAMASK* restore, MInt32 restoreFlag);
MRESULT afmMixBGRbyMultiMask(const AFM_OFFSCREEN* masks, const MUInt32* colors, AFM_OFFSCREEN* out);
MRESULT afmFixEyeLineSkin(MHandle mem, AFM_OFFSCREEN* img, const MPOINT* pts, MInt32 upperLength);

// Cached features of the handle, built on first use. The masks are cut to the photo `img` (the
// input image when null; not cut when neither is known); cached masks cut to a photo of another
// size are built again.
MRESULT afmEnsureEyeCurve(AFM_EngineState* e, bool left);
MRESULT afmEnsureEyeMask(AFM_EngineState* e, bool left, const AFM_OFFSCREEN* img = nullptr);
MRESULT afmEnsureLipMasks(AFM_EngineState* e, const AFM_OFFSCREEN* img = nullptr);
// From the lip model's first plane, else built in.
MRESULT afmEnsureLipMask(AFM_EngineState* e, const AFM_OFFSCREEN* img = nullptr);
// Whether the inner lip points stand apart: their mean gap a pixel or more and a 25th of the
// mouth's width or more.
bool afmMouthOpen(const AFM_EngineState* e);
// The lip mask the lip layers draw through on `img`: the cached one (*use = &e->lipMask), or, on
// a mouth the points say is open in a packed YUYV image, a copy of it in `copy` (*use = copy,
// released by the caller) without the teeth the whitening engine's tooth mask finds there (or,
// where it finds none, the teeth the opening shows, followed by their colour).
// AFM_OK, or AFM_ERR_MEMORY (nothing to release).
MRESULT afmLipMaskOffTeeth(AFM_EngineState* e, const AFM_OFFSCREEN* img, AFM_AREAMASK* copy, const AFM_AREAMASK** use);
// From a two-plane model's second plane, else built in.
MRESULT afmEnsureLipLineMask(AFM_EngineState* e, const AFM_OFFSCREEN* img = nullptr);

// ---- Built-in templates (tables/) ----------------------------------------------------------------
extern const MByte g_pStandLeftEye[200 * 86];
extern const MPOINT g_p4Pt_StandLeftEye[4];
extern const MByte g_pStandLip[120 * 100];
extern const MPOINT g_pStandLipPts[6];
extern const MByte g_pStandLipLine[120 * 100];

// ---- Built-in face-layer templates (tables/face_templates.cpp) -----------------------------------
extern const MByte g_pDataStandLeftBlush[128 * 112];
extern const MPOINT g_pStandLeftBlushPts[3];
extern const MByte g_pStandEyebrowModel[144 * 88];  // stored inverted: 255 is bare skin
extern const MPOINT g_pStandEyebrowPts[3];
extern const MByte g_pStandLeftShadow[104 * 52];
extern const MPOINT g_ptStandLeftShadow2Pts[2];
extern const MByte g_pStandLeftGlitter[256 * 184];
extern const MPOINT g_ptStandLeftGlitter2Pts[2];
extern const MByte g_pStandLipTattoos[480 * 120];  // 160 x 120, B G R
extern const MPOINT g_ptStandLeftLipTattoos6Pts[6];

// ---- Face layers ---------------------------------------------------------------------------------
// In-place 3 x 3 mean of a w x h matrix (rows and columns 2 .. h-2, 2 .. w-2). 0 or -201.
MRESULT AverFilter32(MHandle mem, MInt32* m, MInt32 w, MInt32 h);
// Blend weight 0..256 of a lipstick or lip-line intensity: 25 -> 12, 50 -> 25, 51 -> 29, 100 -> 256.
MInt32 afmLipWeight(MInt32 intensity);
// Moving-least-squares warp of a one-plane mask or 3-byte colour image taking anchors p to q
// (mode 0 affine, 1 similarity, 2 rigid) into a new image whose top-left pixel lies at *origin;
// pixels no source pixel reaches keep `fill`. `clip` (may be null) bounds the output frame; where
// `need` (may be null) has no weight, pixels keep `fill` without being mapped.
// 0, -2, -101 (other formats), -201.
MRESULT afmDeformation(MHandle mem, const AFM_OFFSCREEN* src, AFM_OFFSCREEN* out, MPOINT* origin, const MPOINT* p,
                       const MPOINT* q, MInt32 n, MByte fill, MInt32 mode, const MRECT* clip, const AFM_AREAMASK* need = nullptr);
// A BGR colour template warped by the map of three anchors onto three photo points (white
// outside it), faded to white under the eye mask (may be null), multiplied into the photo at the
// strength of the intensity (50 -> 64, 51 -> 67, 100 -> 256). 0, -101 (not BGR), warp codes.
MRESULT afmColourTemplateOne(MHandle mem, AFM_OFFSCREEN* img, const AFM_OFFSCREEN* tmpl, const MPOINT* tmplPts,
                             const MPOINT* dstPts, const AFM_AREAMASK* eye, MInt32 intensity);
// Glitter planes merged by their maximum into a one-plane image. 0, -2, -101 (not mask planes).
MRESULT afmMixEyeGlitterByMultiMask(const AFM_OFFSCREEN* src, AFM_OFFSCREEN* dst);
// Colour-template eye shadow (BGR model, two anchors) on both eyes, white under the eye masks.
// 0, -2 (no model), -1202, -1502, -201, warp codes.
MRESULT afmEyeShadow_MultiColor(MHandle mem, AFM_OFFSCREEN* img, const AFM_AREAMASK* eyeMaskL, const AFM_AREAMASK* eyeMaskR,
                                const MPOINT* eyeL, const MPOINT* eyeR, const AFM_MODEL* model, MInt32 intensity);
// Blend strengths of the face layers' intensities: brow colour (thickness; 50 -> 76, 100 -> 153),
// shadow (50 -> 108, 100 -> 217), glitter (50 -> 89, 100 -> 179), tattoo (50 -> 102, 100 -> 204).
MInt32 afmBrowStrength(MInt32 thickness);
MInt32 afmShadowWeight(MInt32 intensity);
MInt32 afmGlitterWeight(MInt32 intensity);
MInt32 afmTattooStrength(MInt32 intensity);
// Moves picture anchor T3 (or T1) so the picture's lip thickness ratio is the face's (A, six lip points).
MVoid afmMatchLipThickness(MPOINT* T, const MPOINT* A);
// The gloss weights over the lip mask's rectangle (a new area mask G): the brightest lip pixels
// (gloss 100: about an eighth) of quadrilateral A0-A1-A2-A3, grown to equal or brighter
// neighbours, smoothed, spots of N / 128 + 4 pixels or fewer dropped. 0 or -201.
MRESULT afmLipGlossMask(MHandle mem, const AFM_OFFSCREEN* img, const AFM_AREAMASK* lip, const MPOINT* A, MInt32 gloss,
                        AFM_AREAMASK* G);

// A layer setter's whole work: -2 for a null handle, else the value stored as given.
template <typename T, typename V>
MRESULT afmSetField(AFM_EngineState* e, T AFM_EngineState::*field, V value) {
    if (e == nullptr) return AFM_ERR_ARGUMENT;
    e->*field = static_cast<T>(value);
    return AFM_OK;
}
// ---- Eye layers: lid templates (eyeline.cpp, eyelash.cpp) ----------------------------------------
extern const MByte g_pStandRightEyeUpperLine[200 * 70];
extern const MByte g_pStandRightEyeLowerLine[92 * 30];
extern const MPOINT g_ptStandRightEyeUpperLine3Pts[3];
extern const MPOINT g_ptStandRightEyeLowerLine3Pts[3];
extern const MByte g_pStandLeftUpperLash[512 * 190];
extern const MByte g_pStandLeftLowerLash[180 * 60];
extern const MPOINT g_ptStandLeftUpperLash3Pts[3];
extern const MPOINT g_ptStandLeftLowerLash3Pts[3];
extern const MByte g_pStandIris[256 * 256];
extern const MByte g_pStandLen[256 * 256 * 3];
extern const MByte g_pStandLight[40 * 58];

// A built-in lid template: dark on white (255 = empty), pitch equal to the width, three anchors.
struct AfmLidTemplate {
    const MByte* pixels;
    MInt32 width, height;
    const MPOINT* anchors;
};
// How a lid layer warps: the warp method, the warp's background, and whether the template is
// inverted after the warp (lashes) rather than before it (liner).
struct AfmLidStyle {
    MInt32 method;
    MInt32 background;
    bool invertAfterWarp;
};
// Draws one kind (upper: eye points 0, 1, 2; lower: 0, 3, 2) on both eyes with the model, or the
// built-in template when the model's format is 0. AFM_ERR_POINT_COUNT (not three anchors),
// AFM_ERR_MODEL_FORMAT (not a one-plane mask), AFM_ERR_MEMORY, warp failures.
MRESULT afmDrawLidTemplate(AFM_EngineState* e, AFM_OFFSCREEN* img, const AFM_MODEL* model,
                           const AfmLidTemplate& builtIn, bool upper, const AfmLidStyle& style, MUInt32 color,
                           MInt32 intensity);
// The photo rectangles both kinds cover on each eye (the whole templates, carried by the maps).
MRESULT afmLidTemplateArea(const AFM_EngineState* e, const AFM_MODEL* upperModel, const AfmLidTemplate& upperBuiltIn,
                           const AFM_MODEL* lowerModel, const AfmLidTemplate& lowerBuiltIn, MRECT* first,
                           MRECT* second);

// ---- Eye layers: iris frame, circles and masks (iris.cpp, iris_mask.cpp) -------------------------
// The patch frame: the photo turned by the eye line's roll and zoomed; Q16 sine and cosine of the
// roll, the zoom (at most 65536) and its inverse.
struct AfmEyeFrame {
    MInt32 s = 0, c = 65536, zoom = 65536, inverse = 65536;
};
AfmEyeFrame afmEyeFrameOf(const AFM_EngineState* e);
MPOINT Pos_Img2Mask(MInt32 x, MInt32 y, const AfmEyeFrame& f);
MPOINT Pos_Mask2Img(MInt32 x, MInt32 y, const AfmEyeFrame& f);
MRECT Rect_Img2Mask(const MRECT& r, const AfmEyeFrame& f);
MRECT Rect_Mask2Img(const MRECT& r, const AfmEyeFrame& f);
// The stored circles in the patch frame.
MRESULT afmPatchCircles(const AFM_EngineState* e, AFM_CIRCLE* out);
// Builds both iris masks from the patch-frame circles into the handle; with `refine` fits the
// circles to the masks first (the circles are updated). Fades and shapes them. A failed build
// leaves no masks; a failed shaping keeps them.
MRESULT afmBuildIrisMasks(AFM_EngineState* e, AFM_CIRCLE* circles, bool refine);
// Caps each cached iris mask by its eye's opening (the eye mask as the eye patch holds it; zero
// outside the patch): the iris shows only between the lids. Eyes without an eye mask keep their
// masks as they are.
MVoid afmCapIrisMasksToEyes(AFM_EngineState* e);
// Mean luma of the white of both eyes beside the iris masks: 0..255, 100 where none is seen, 200
// for a photo outside the YUV family.
MInt32 ComputeLumWhiteBoth(const AFM_OFFSCREEN* img, const AFM_IRISMASK* masks, const AfmEyeFrame& f);
// Percentiles of a 256-level histogram of n samples: lo the last level whose running count is
// below loNum/loDen of n (0 when none), hi the last level from lo on still below hiNum/hiDen (lo
// when none, so a histogram without spread gives hi = lo).
MVoid afmPercentiles(const MInt64* hist, MInt64 n, MInt64 loNum, MInt64 loDen, MInt64 hiNum, MInt64 hiDen, MInt32* lo,
                     MInt32* hi);
// What an iris layer starts from: the iris masks (AFM_IrisMaskDetect's code when they cannot be
// had), the photo's interior descriptor, and the layer's model, or null when its slot is empty.
MRESULT afmIrisLayerInput(AFM_EngineState* e, const AFM_OFFSCREEN* image, const AfmOwnedModel& slot,
                          AFM_IRISMASK* masks, AFM_OFFSCREEN* img, const AFM_MODEL** model);
// Y, U, V (0x00YYUUVV) of the photo pixel nearest (x, y), clamped into the photo.
MUInt32 afmYuvNear(const AFM_OFFSCREEN* img, MInt32 x, MInt32 y);
