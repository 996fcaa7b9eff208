// The makeup engine: one handle that keeps the photo being made up, the anchors of one face and
// the masks and curves built from them, and the layers that paint through it. The facade creates
// the handle once and renders face after face through it; caches survive between renders and are
// dropped only when the points they came from change.
//
// Ownership: every setter copies what it is given (models included: planes and anchors are copied
// into the handle, so the caller may free its buffers at once). Curves and masks handed out by the
// getters belong to the handle and stay valid until the next call that rebuilds or releases them.
// Images given to the render calls stay the caller's; the engine paints into them in place.
//
// Colours are 0x00BBGGRR. Intensities are 0..100 by convention and stored unclamped.
#pragma once

#include "platform/mtypes.h"

// What this engine has, for the facade's table of engines: the core with blush, then one
// definition per layer group as each lands (LUMELLE_HAVE_AFM_EYEBROW, _LIPSTICK, _LIPTATTOO,
// _EYESHADOW, _IRIS for iris detection, colour and lenses, _EYELINE, _EYELASH).
#define LUMELLE_HAVE_AFM 1

// ---- Result codes ------------------------------------------------------------------------------
inline constexpr MRESULT AFM_OK = 0;
inline constexpr MRESULT AFM_ERR_INTERNAL = -1;          // a step inside failed (mask sizes differ, ...)
inline constexpr MRESULT AFM_ERR_ARGUMENT = -2;          // null handle, or an argument missing or invalid
inline constexpr MRESULT AFM_ERR_FORMAT = -101;          // an image or template of a format the step cannot handle
inline constexpr MRESULT AFM_ERR_MEMORY = -201;          // out of memory
inline constexpr MRESULT AFM_ERR_RECT = -1004;           // mask rectangle outside the image
inline constexpr MRESULT AFM_ERR_POINT_COUNT = -1202;    // wrong number of points, or a point outside the image
inline constexpr MRESULT AFM_ERR_NO_POINTS = -1203;      // the points this call needs were not set by a 95-point outline
inline constexpr MRESULT AFM_ERR_EYE_RECT = -1401;       // an eye rectangle is empty
inline constexpr MRESULT AFM_ERR_IRIS_REJECTED = -1404;  // iris detection rejected its result
inline constexpr MRESULT AFM_ERR_IRIS_SEARCH = -1405;
inline constexpr MRESULT AFM_ERR_IRIS_DATA = -1406;
inline constexpr MRESULT AFM_ERR_IRIS_PATCH = -1408;
inline constexpr MRESULT AFM_ERR_CATCH_LIGHT = -1409;
inline constexpr MRESULT AFM_ERR_MODEL_TYPE = -1500;     // a model blob record of a type above 10
inline constexpr MRESULT AFM_ERR_IRIS_MODEL = -1501;     // iris or lens model of an unsupported format
inline constexpr MRESULT AFM_ERR_MODEL_FORMAT = -1502;   // template of the wrong format
inline constexpr MRESULT AFM_ERR_MODEL_ANCHORS = -1505;  // template without three anchors
inline constexpr MRESULT AFM_ERR_COLOR_COUNT = -1507;    // colour count below 1, above 4, or not the model's plane count

// ---- External format codes of images and templates -----------------------------------------------
inline constexpr MUInt32 AFM_FMT_GRAY1 = 0x11;  // 0x11..0x14: one to four 8-bit gray planes of one
inline constexpr MUInt32 AFM_FMT_GRAY4 = 0x14;  // size, one after the other in a single block
inline constexpr MUInt32 AFM_FMT_BGR24 = 0x33;  // one image of B G R bytes
inline constexpr MUInt32 AFM_FMT_YUYV = 0x23;   // the facade's packed YUYV working image

// ---- Records -------------------------------------------------------------------------------------
// An image: format code, size, up to four planes and their row pitches in bytes.
struct AFM_OFFSCREEN {
    MUInt32 u32PixelArrayFormat = 0;
    MInt32 i32Width = 0;
    MInt32 i32Height = 0;
    MByte* ppu8Plane[4] = {};
    MInt32 pi32Pitch[4] = {};
};

// A list of points in the template's pixels.
struct AFM_POINTS {
    MPOINT* pPoints = nullptr;
    MInt32 lPtNum = 0;
};

// A template: its image and the key points that anchor it to the face. Format 0 means no model.
struct AFM_MODEL {
    AFM_OFFSCREEN image;
    AFM_POINTS keyPoints;
};

// Up to four colour values 0x00BBGGRR and their count.
struct COLOR_ARRAY {
    MUInt32 pcrBGRs[4];
    MInt32 lNum;
};
static_assert(sizeof(COLOR_ARRAY) == 20);

inline constexpr MInt32 kMaxColorCount = 4;  // the slots of a COLOR_ARRAY, and of the engine
inline constexpr MInt32 kMaxTemplatePlanes = 4;

// Row pitch of an 8-bit template plane: rows padded to whole 32-bit words (BGRPitch of
// engine/convert.h gives the 24-bit one).
constexpr MInt32 GrayPitch(MInt32 width) { return ((width * 8 + 31) >> 5) * 4; }

// A curve rasterised to integer points, and the conic a x^2 + b y^2 + c x y + d x + e y + f = 0
// it was fitted on (zero for three collinear points and for composed outlines).
struct AFM_CURVE {
    MPOINT* pPoints = nullptr;
    MInt32 lPtNum = 0;
    MFloat coef[6] = {};
};

// An iris circle in photo pixels; radius 0 means none.
struct AFM_CIRCLE {
    MInt32 x = 0;
    MInt32 y = 0;
    MInt32 r = 0;
};

// An iris mask: flag (1 from the colourfulness measure, 0 from darkness), 8-bit pixels at pitch
// (width + 3) & ~3, and its rectangle in the eye-patch frame.
struct AFM_IRISMASK {
    MInt32 flag = 0;
    MByte* data = nullptr;
    MRECT rect{};
};

struct AFM_VERSION {
    MInt32 lCodebase;
    MInt32 lMajor;
    MInt32 lMinor;
    MInt32 lBuild;
    const char* Version;
    const char* BuildDate;
    const char* CopyRight;
};

struct AFM_EngineState;
using AFM_ENGINE = AFM_EngineState*;

// ---- Handle --------------------------------------------------------------------------------------
// Allocates the handle from `mem` (null: the C heap) with its defaults. AFM_OK, AFM_ERR_ARGUMENT
// (null out-pointer), AFM_ERR_MEMORY (*engine null).
MRESULT AFM_InitialEngine(MHandle mem, AFM_ENGINE* engine);
// Frees the handle and everything it holds. Null does nothing.
MVoid AFM_UnInitialEngine(AFM_ENGINE engine);
const AFM_VERSION* AFM_GetVersion();

// ---- Input ---------------------------------------------------------------------------------------
// Stores a copy of the descriptor (pixels stay the caller's) with its format mapped to the
// engine's own code; drops the iris circles, eye patches and iris masks. AFM_OK, AFM_ERR_ARGUMENT,
// AFM_ERR_MEMORY.
MRESULT AFM_SetInputImage(AFM_ENGINE engine, const AFM_OFFSCREEN* image);
// 95 points: every feature's anchors, dropping the caches whose points changed. 16 points: cheek
// anchors and eye rectangles only (eye and lip calls then give AFM_ERR_NO_POINTS). AFM_OK,
// AFM_ERR_ARGUMENT, AFM_ERR_POINT_COUNT (any other count; nothing changes).
MRESULT AFM_SetInputFaceOutline(AFM_ENGINE engine, const MPOINT* points, MInt32 count);
// Replaces both eye rectangles (iris detection works inside them). AFM_OK, AFM_ERR_ARGUMENT.
MRESULT AFM_SetInputEyeRect(AFM_ENGINE engine, const MRECT* first, const MRECT* second);
// Fixes the iris circles. A missing circle or a zero radius clears them (detection runs again);
// different circles drop the cached iris masks. AFM_OK, AFM_ERR_ARGUMENT, AFM_ERR_MEMORY.
MRESULT AFM_SetInputIrisCircle(AFM_ENGINE engine, const AFM_CIRCLE* first, const AFM_CIRCLE* second);
// Replaces both cached iris masks by copies of the caller's; `width`/`height` of each come from
// its rectangle. AFM_OK, AFM_ERR_ARGUMENT, AFM_ERR_MEMORY (the old masks stay).
MRESULT AFM_SetInputIrisMask(AFM_ENGINE engine, const AFM_IRISMASK* first, const AFM_IRISMASK* second);
// The three anchors of each brow. AFM_OK, AFM_ERR_ARGUMENT (a list missing or not of 3 points).
MRESULT AFM_SetInputEyebrowPts(AFM_ENGINE engine, const AFM_POINTS* left, const AFM_POINTS* right);

// ---- Curves and repairs --------------------------------------------------------------------------
// Each non-null out-record receives the point pointer and count of a curve the handle owns.
// AFM_OK, AFM_ERR_ARGUMENT, AFM_ERR_NO_POINTS, AFM_ERR_MEMORY (the curve is then empty).
MRESULT AFM_GetLipCurve(AFM_ENGINE engine, AFM_CURVE* outer, AFM_CURVE* inner);
MRESULT AFM_GetEyeCurve(AFM_ENGINE engine, AFM_CURVE* left, AFM_CURVE* right);
MRESULT AFM_GetEyebrowCurve(AFM_ENGINE engine, AFM_CURVE* left, AFM_CURVE* right);
// Repairs the skin along both upper lids after liner or lashes. AFM_OK, AFM_ERR_ARGUMENT,
// AFM_ERR_NO_POINTS (no 95-point outline), AFM_ERR_MEMORY.
MRESULT AFM_AutoEyeLineFix(AFM_ENGINE engine, const AFM_OFFSCREEN* image);
// Draws a rectangle outline of half thickness `half` in packed colour 0x00AABBCC. A null image or
// rectangle does nothing.
MVoid AFM_DrawRect(const AFM_OFFSCREEN* image, const MRECT* rect, MInt32 half, MUInt32 color);

// ---- Layer parameters ----------------------------------------------------------------------------
// Model setters copy the planes and anchors into the handle; a model of format 0 clears the slot.
// AFM_OK, AFM_ERR_ARGUMENT (null handle or model, planes missing, a pitch below the row, a
// negative size or anchor count), AFM_ERR_MEMORY (the old model stays).
MRESULT AFM_SetBlushModel(AFM_ENGINE engine, const AFM_MODEL* model);
MRESULT AFM_SetLenModel(AFM_ENGINE engine, const AFM_MODEL* model, MInt32 lensFlag);
MRESULT AFM_SetIrisModel(AFM_ENGINE engine, const AFM_MODEL* model);
MRESULT AFM_SetUpperEyeLashModel(AFM_ENGINE engine, const AFM_MODEL* model);
MRESULT AFM_SetLowerEyeLashModel(AFM_ENGINE engine, const AFM_MODEL* model);
MRESULT AFM_SetUpperEyeLineModel(AFM_ENGINE engine, const AFM_MODEL* model);
MRESULT AFM_SetLowerEyeLineModel(AFM_ENGINE engine, const AFM_MODEL* model);
MRESULT AFM_SetEyeShadowModel(AFM_ENGINE engine, const AFM_MODEL* model);
MRESULT AFM_SetEyeGlitterModel(AFM_ENGINE engine, const AFM_MODEL* model);
MRESULT AFM_SetLipModel(AFM_ENGINE engine, const AFM_MODEL* model);  // also drops the lip masks
MRESULT AFM_SetLipTattoosModel(AFM_ENGINE engine, const AFM_MODEL* model);
MRESULT AFM_SetLightShape(AFM_ENGINE engine, const AFM_MODEL* model);
MRESULT AFM_SetEyeBrowModel(AFM_ENGINE engine, const AFM_MODEL* model);
// Copies `count` colours. AFM_OK, AFM_ERR_ARGUMENT (null handle, or null colours with a count),
// AFM_ERR_COLOR_COUNT (count below 1 or above 4; nothing changes).
MRESULT AFM_SetBlushMultiColor(AFM_ENGINE engine, const MUInt32* colors, MInt32 count);
MRESULT AFM_SetEyeShadowMultiColor(AFM_ENGINE engine, const MUInt32* colors, MInt32 count);

// Parses a blob of model records (type, anchors, colours, size, format, planes) and hands each
// to its setter. AFM_OK; AFM_ERR_ARGUMENT (null handle, null blob with a size, a record that
// reaches past the end or lies about a count; the records before stay applied);
// AFM_ERR_MODEL_TYPE (type above 10); the first failing setter's code.
MRESULT AFM_SetModelData(AFM_ENGINE engine, const MByte* blob, MInt32 size);

// ---- Blush ---------------------------------------------------------------------------------------
// Tints both cheeks: the blush model (one plane: a weight mask for the first colour; two to four
// planes: one colour each) or the built-in cheek template, mapped onto the cheek anchors and
// mirrored for the right cheek. With a 95-point outline the eyes stay free of colour. AFM_OK
// (also for intensity 0, image untouched), AFM_ERR_ARGUMENT, AFM_ERR_COLOR_COUNT (a model whose
// plane count is not the colour count), AFM_ERR_POINT_COUNT (model without three anchors),
// AFM_ERR_MODEL_FORMAT, AFM_ERR_FORMAT, AFM_ERR_MEMORY, warp failures (cheek anchors degenerate).
// A failure on the left cheek leaves the right one undrawn.
MRESULT AFM_Blush(AFM_ENGINE engine, const AFM_OFFSCREEN* image);
// Stores the intensity (0..100; 50 blends at 64/256, 51 at 67/256, 100 at 256/256).
MRESULT AFM_SetBlushIntensity(AFM_ENGINE engine, MInt32 intensity);
// The photo rectangles the two cheek templates cover. AFM_OK, AFM_ERR_ARGUMENT,
// AFM_ERR_MODEL_ANCHORS (no model with three anchors).
MRESULT AFM_GetBlushArea(AFM_ENGINE engine, MRECT* left, MRECT* right);
const AFM_VERSION* AFM_GetBlushVersion();

// ---- Eyebrow -------------------------------------------------------------------------------------
// Redraws both brows: lightens each brow, more outside the brow template's shape than inside it
// (intensity), then lays the template, bent onto the brow anchors and mirrored for the right
// brow, over it in the brow colour (thickness; 50 blends at 76/256, 100 at 153/256). The model is
// a one-plane mask with three anchors (tail, arch, head of the left brow), 255 for bare skin;
// none: the built-in brow. AFM_OK (also when intensity and thickness are both below 1),
// AFM_ERR_ARGUMENT, AFM_ERR_NO_POINTS (no 95-point outline), AFM_ERR_POINT_COUNT (a model without
// three anchors), AFM_ERR_MODEL_FORMAT, AFM_ERR_MEMORY, AFM_ERR_INTERNAL (a brow whose anchors
// coincide or lie off the photo: that brow is skipped, the other drawn), warp codes.
MRESULT AFM_Eyebrow(AFM_ENGINE engine, const AFM_OFFSCREEN* image);
MRESULT AFM_SetEyebrowIntensity(AFM_ENGINE engine, MInt32 intensity);
MRESULT AFM_SetEyebrowThickness(AFM_ENGINE engine, MInt32 thickness);
MRESULT AFM_SetEyeBrowColor(AFM_ENGINE engine, MUInt32 color);
// Copies the brow anchors out into the caller's arrays (room for three each). AFM_OK,
// AFM_ERR_ARGUMENT, AFM_ERR_NO_POINTS (no 95-point outline given).
MRESULT AFM_GetInputEyebrowPts(AFM_ENGINE engine, AFM_POINTS* left, AFM_POINTS* right);
const AFM_VERSION* AFM_GetEyebrowVersion();
#define LUMELLE_HAVE_AFM_EYEBROW 1

// ---- Lipstick, gloss, smoothing, lip line --------------------------------------------------------
// In this order: the lip line (lip-line intensity, mode multiply), a white gloss on the brightest
// spots of the lips (gloss intensity: 100 keeps about the brightest eighth), smoothing of the lip
// texture (smoothing intensity), the lipstick colour (25 -> 12/256, 50 -> 25, 51 -> 29, 100 -> 256).
// Masks are built on first use and kept. AFM_OK (also when every intensity is 0: image untouched,
// no mask built), AFM_ERR_ARGUMENT, AFM_ERR_NO_POINTS, mask-building codes, AFM_ERR_MEMORY.
MRESULT AFM_LipStick(AFM_ENGINE engine, const AFM_OFFSCREEN* image);
MRESULT AFM_SetLipStickIntensity(AFM_ENGINE engine, MInt32 intensity);
MRESULT AFM_SetLipGlossIntensity(AFM_ENGINE engine, MInt32 intensity);
MRESULT AFM_SetLipSmoothIntensity(AFM_ENGINE engine, MInt32 intensity);
MRESULT AFM_SetLipLineIntensity(AFM_ENGINE engine, MInt32 intensity);
MRESULT AFM_SetLipStickColor(AFM_ENGINE engine, MUInt32 color);
MRESULT AFM_SetLipLineColor(AFM_ENGINE engine, MUInt32 color);
// The photo rectangle the lip template covers. AFM_OK, AFM_ERR_ARGUMENT, AFM_ERR_NO_POINTS,
// AFM_ERR_POINT_COUNT (a lip model without six anchors).
MRESULT AFM_GetLipArea(AFM_ENGINE engine, MRECT* area);
const AFM_VERSION* AFM_GetLipStickVersion();
#define LUMELLE_HAVE_AFM_LIPSTICK 1

// ---- Lip tattoo ----------------------------------------------------------------------------------
// Bends the tattoo picture (the model: a BGR picture with six lip anchors; none: the built-in one)
// onto the lips and mixes it in by hard light, stronger on brighter pixels (100 -> 204/128 of the
// luma). Grey 128 leaves the lips as they are. AFM_OK (also for intensity below 1), AFM_ERR_ARGUMENT,
// AFM_ERR_NO_POINTS, AFM_ERR_POINT_COUNT (a model without six anchors), AFM_ERR_FORMAT,
// AFM_ERR_INTERNAL (lip points or picture anchors on one line), AFM_ERR_MEMORY, lip-mask codes.
MRESULT AFM_LipTattoos(AFM_ENGINE engine, const AFM_OFFSCREEN* image);
MRESULT AFM_SetLipTattoosIntensity(AFM_ENGINE engine, MInt32 intensity);
#define LUMELLE_HAVE_AFM_LIPTATTOO 1

// ---- Eye shadow and glitter ----------------------------------------------------------------------
// Shadow above both eyes (the model's planes, one colour each, or the built-in template with the
// first colour; 100 -> 217/256, 50 -> 108), the eyes cut out, then glitter (100 -> 179/256) from
// the glitter model or the built-in one. A colour count of 0 draws glitter only. AFM_OK (also for
// shadow intensity below 1: nothing drawn), AFM_ERR_ARGUMENT, AFM_ERR_NO_POINTS,
// AFM_ERR_COLOR_COUNT (colours not the model's plane count), AFM_ERR_POINT_COUNT (a model without
// two anchors), AFM_ERR_MODEL_FORMAT, AFM_ERR_FORMAT, AFM_ERR_MEMORY, eye-mask and warp codes.
MRESULT AFM_EyeShadow(AFM_ENGINE engine, const AFM_OFFSCREEN* image);
MRESULT AFM_SetEyeShadowIntensity(AFM_ENGINE engine, MInt32 intensity);
MRESULT AFM_SetEyeGlitterIntensity(AFM_ENGINE engine, MInt32 intensity);
// The photo rectangles shadow and glitter may touch on each eye. AFM_OK, AFM_ERR_ARGUMENT,
// AFM_ERR_NO_POINTS, AFM_ERR_POINT_COUNT (no shadow model with two anchors).
MRESULT AFM_GetEyeShadowArea(AFM_ENGINE engine, MRECT* left, MRECT* right);
const AFM_VERSION* AFM_GetEyeShadowVersion();
#define LUMELLE_HAVE_AFM_EYESHADOW 1
// ---- Eyeliner ------------------------------------------------------------------------------------
// Lines along the upper lids and, when enabled, the lower lids: the liner models (one-plane masks,
// dark on white, three anchors on the first eye's corners and lid; format 0: the built-in lines),
// mirrored for the second eye, blended in the liner colour. AFM_OK (also for intensity 0 or less,
// with or without an outline), AFM_ERR_ARGUMENT, AFM_ERR_NO_POINTS (no 95-point outline),
// AFM_ERR_POINT_COUNT (a model without three anchors), AFM_ERR_MODEL_FORMAT (a model that is not a
// one-plane mask; nothing drawn), AFM_ERR_MEMORY, warp failures. The lower lines are drawn only
// after the upper ones succeeded.
#define LUMELLE_HAVE_AFM_EYELINE 1
MRESULT AFM_EyeLine(AFM_ENGINE engine, const AFM_OFFSCREEN* image);
MRESULT AFM_SetEyeLineIntensity(AFM_ENGINE engine, MInt32 intensity);  // 100 blends at 256/256
MRESULT AFM_SetEyeLineColor(AFM_ENGINE engine, MUInt32 color);
MRESULT AFM_EnableLowerEyeLine(AFM_ENGINE engine, MInt32 enable);
// The photo rectangles both liner kinds cover on each eye. AFM_OK, AFM_ERR_ARGUMENT,
// AFM_ERR_NO_POINTS, AFM_ERR_MODEL_ANCHORS (a set model without three anchors).
MRESULT AFM_GetEyeLineArea(AFM_ENGINE engine, MRECT* first, MRECT* second);
const AFM_VERSION* AFM_GetEyeLineVersion();

// ---- Eyelashes -----------------------------------------------------------------------------------
// False lashes along the upper and, when enabled, the lower lids; as the liner, with the lash
// models (format 0: the built-in natural lashes). Codes as AFM_EyeLine.
#define LUMELLE_HAVE_AFM_EYELASH 1
MRESULT AFM_EyeLash(AFM_ENGINE engine, const AFM_OFFSCREEN* image);
MRESULT AFM_SetLashIntensity(AFM_ENGINE engine, MInt32 intensity);
MRESULT AFM_SetEyeLashColor(AFM_ENGINE engine, MUInt32 color);
MRESULT AFM_EnableLowerEyeLash(AFM_ENGINE engine, MInt32 enable);
// AFM_OK, AFM_ERR_ARGUMENT, AFM_ERR_NO_POINTS, AFM_ERR_POINT_COUNT (a set upper model without three
// anchors), AFM_ERR_MODEL_ANCHORS (a set lower model without three anchors).
MRESULT AFM_GetEyeLashArea(AFM_ENGINE engine, MRECT* first, MRECT* second);
const AFM_VERSION* AFM_GetEyeLashVersion();

// ---- Iris detection ------------------------------------------------------------------------------
// Finds each eye's iris circle inside the eye rectangles (or takes the circles stored by an
// earlier call or fixed by AFM_SetInputIrisCircle); while no circles are fixed and no iris masks
// are cached, it also builds the masks, fits the circles to them and checks them. Writes the
// circles (photo pixels) to the non-null outputs; a circle of radius 0 is an eye where no ring of
// edges gathered any weight. AFM_OK, AFM_ERR_ARGUMENT (null handle, no photo), AFM_ERR_EYE_RECT
// (an empty eye rectangle, before anything is allocated), AFM_ERR_IRIS_PATCH (an eye patch
// outside the photo), AFM_ERR_IRIS_DATA (a flat eye, or a photo outside the YUV family),
// AFM_ERR_IRIS_SEARCH (no iris candidate), AFM_ERR_MEMORY, eye-mask failures: the outputs zeroed;
// AFM_ERR_IRIS_REJECTED (the masks failed the checks): the circles written all the same, and the
// masks and circles kept, so a later call answers AFM_OK and the iris layers paint with them.
MRESULT AFM_IrisDetect(AFM_ENGINE engine, AFM_CIRCLE* first, AFM_CIRCLE* second);
// The iris masks (built from the circles when none are cached): copies of the records, the data
// owned by the handle. AFM_IrisDetect's codes, AFM_ERR_FORMAT, AFM_ERR_MEMORY.
MRESULT AFM_IrisMaskDetect(AFM_ENGINE engine, AFM_IRISMASK* first, AFM_IRISMASK* second);
const AFM_VERSION* AFM_GetEyeOutlineVersion();

// ---- Iris colour and contact lens ----------------------------------------------------------------
// Iris colour: the eye-shine curve on each iris's luma, then a tint through the iris texture (the
// iris model, a one-plane mask; format 0: the built-in texture) scaled onto each iris box and
// mirrored for the second eye. Contact lens: a B G R lens picture (format 0: the built-in lens)
// laid over each iris; with the lens flag the lens keeps its own pupil, else the iris darkens
// toward the centre. Both weaken on a photo with dark eye whites, and paint only inside the iris
// masks. AFM_OK (also for an iris intensity below 1 or a lens intensity of 1 or less, nothing
// built), AFM_ERR_ARGUMENT, AFM_IrisMaskDetect's codes, AFM_ERR_IRIS_MODEL (an iris model that is
// not one plane, after the shine; a lens model without three channels, nothing changed),
// AFM_ERR_FORMAT, AFM_ERR_MEMORY.
#define LUMELLE_HAVE_AFM_IRIS 1
MRESULT AFM_IrisColor(AFM_ENGINE engine, const AFM_OFFSCREEN* image);
MRESULT AFM_SetIrisColor(AFM_ENGINE engine, MUInt32 color);
MRESULT AFM_SetIrisIntensity(AFM_ENGINE engine, MInt32 intensity);
MRESULT AFM_ContactLen(AFM_ENGINE engine, const AFM_OFFSCREEN* image);
MRESULT AFM_SetContactLenIntensity(AFM_ENGINE engine, MInt32 intensity);
const AFM_VERSION* AFM_GetEyeColorVersion();

// ---- Catch light ---------------------------------------------------------------------------------
// Puts a white light of the light shape (a one-plane mask; format 0: the built-in round light)
// into both irises at matching places, sized to the irises, after painting out the photo's own
// small reflections there. AFM_OK (also for intensity 0), AFM_ERR_ARGUMENT, AFM_IrisMaskDetect's
// codes, AFM_ERR_MODEL_FORMAT (a shape that is not a one-plane mask), AFM_ERR_CATCH_LIGHT (an
// empty shape), AFM_ERR_INTERNAL (a position set outside the photo), AFM_ERR_MEMORY.
MRESULT AFM_CatchLight(AFM_ENGINE engine, const AFM_OFFSCREEN* image);
MRESULT AFM_SetLightIntensity(AFM_ENGINE engine, MInt32 intensity);
// The lights' places in the eye-patch frame: found on the photo and kept (later catch lights
// start from them), or set. Dropped when the eye rectangles change. AFM_OK, AFM_ERR_ARGUMENT,
// AFM_IrisMaskDetect's codes, AFM_ERR_MEMORY.
MRESULT AFM_GetCatchLightPos(AFM_ENGINE engine, MPOINT* first, MPOINT* second);
MRESULT AFM_SetCatchLightPos(AFM_ENGINE engine, const MPOINT* first, const MPOINT* second);
const AFM_VERSION* AFM_GetCatchLightVersion();
