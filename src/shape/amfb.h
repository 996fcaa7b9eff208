// Feature detector: the 16 face points that seed the 95-point outline.
//
// Given a face box, AMFB_FeatureDetect cuts the face to an upright gray patch of at most about
// 400 × 400 pixels, finds the eye centres with the feature detector's eye-centre locator
// (eyes/asfl.h, AS_DUDIVERIZ_*), the nose and the mouth with fixed-point Haar cascades, then the
// eye corners, the eyebrow ends and the lip centres, and in the border modes three points of the
// lower face outline on a small colour patch. Every step has a geometric fallback, so a call that
// succeeds always writes the mode's points, each inside the image.
//
// All memory comes from the caller's memory-manager handle (platform/ammem.h; null is the C
// heap) and is given back before return; nothing is kept between calls and no thread is started.
//
// Choices of our own where the algorithm leaves room:
// - Border modes on planar and gray formats (0x601..0x603, 0x701, 0x801..0x803): the colour patch
//   holds the luma in all three bytes of a 24-bit pixel, so the border search sees luma edges and
//   a flat chroma.
// - Face border side step: each candidate curve y = a·|x − x0|^p is sampled at every row from the
//   side row to the chin row (one sample per row), on the smoothed colour copy; peaks after the
//   third weigh 1.0.
// - Border search on packed 4:2:2 (0x501, 0x502: Y0 U Y1 V): the pair's V byte is taken as Cr and
//   its U byte as Cb, so the chroma the chin search follows (Cr − Cb) has the sign it has for the
//   RGB formats.
// - The face search of AMFB_FaceFeatureDetect runs without an edge pre-filter: the skin mask and
//   the cascade alone choose the windows.
// - Flat windows (inner-window variance below 1/16 of a gray level squared) are never candidates,
//   and the window's normaliser is its exact standard deviation (no 2^62 / area scaling).
// - Eye centres of the face-first entry come from the same eye-centre locator as AMFB_FeatureDetect.
#pragma once

#include "platform/mtypes.h"

#include <cstddef>

// Result codes.
inline constexpr MRESULT AMFB_OK = 0;
inline constexpr MRESULT AMFB_ERR_ARGUMENT = 2;  // missing record, face box or format refused
inline constexpr MRESULT AMFB_ERR_MEMORY = 4;    // the pool ran out, or a model did not load
inline constexpr MRESULT AMFB_ERR_STOPPED = 6;   // the progress callback asked to stop
// Codes of the eye-centre locator (asfl.h) pass through unchanged.

// Pixel formats (bits per pixel of the first plane in brackets).
inline constexpr MUInt32 AMFB_FMT_RGB565 = 0x101;   // [16] 5-6-5, blue in the high five bits
inline constexpr MUInt32 AMFB_FMT_BGR565 = 0x105;   // [16] 5-6-5, red in the high five bits
inline constexpr MUInt32 AMFB_FMT_BGR24 = 0x201;    // [24] blue first
inline constexpr MUInt32 AMFB_FMT_RGB24 = 0x204;    // [24] red first
inline constexpr MUInt32 AMFB_FMT_YUYV = 0x501;     // [16] Y0 C Y1 C per pixel pair
inline constexpr MUInt32 AMFB_FMT_YUYV_SWAP = 0x502;  // [16] Y1 C Y0 C per pixel pair
inline constexpr MUInt32 AMFB_FMT_GRAY = 0x701;     // [8]
// 0x601, 0x602, 0x603, 0x801, 0x802, 0x803: planar, luma plane first [8].

// Face orientation codes: 1 upright, 2 turned a quarter clockwise (read along columns from the
// bottom), 3 a quarter counter-clockwise; any other value is upright.
inline constexpr MInt32 AMFB_OC_0 = 1;
inline constexpr MInt32 AMFB_OC_90 = 2;
inline constexpr MInt32 AMFB_OC_270 = 3;

// Working slots: 0 image-left eye (outer corner), 1, 2 left eyebrow outer and inner end, 3 left
// eye inner corner, 4 right eye inner corner, 5, 6 right eyebrow inner and outer end, 7
// image-right eye outer corner, 8 left mouth corner, 9 upper lip centre, 10 right mouth corner,
// 11 lower lip centre, 12, 13 left and right face border, 14 chin, 15 nose centre, 16, 17 nose
// sides, 18 mouth centre.
inline constexpr MInt32 AMFB_SLOTS = 19;

// Points written per mode (1..8): 4, 5, 7, 8, 12, 13, 15, 16. Mode 1 gives slots 0, 7, 8, 10;
// 2 adds 15; 3 gives 0, 7, 8, 10, 12, 13, 14; 4 adds 15; 5 gives 0..11; 6 adds 15; 7 gives
// 0..14; 8 gives 0..15. Modes 3, 4, 7 and 8 are the border modes.
inline constexpr MInt32 AMFB_MAX_POINTS = 16;
MInt32 AMFB_PointCount(MInt32 mode);  // 0 for a mode outside 1..8

struct AMFB_IMAGE {
    MInt32 width = 0;
    MInt32 height = 0;
    MUInt32 format = 0;
    MInt32 pitch = 0;        // bytes per row of the first plane
    MUInt8* data = nullptr;  // first byte of the image; read only
};

struct AMFB_FACEINFO {
    MInt32 left = 0;    // face box in image pixels, right and bottom inside the image
    MInt32 top = 0;
    MInt32 right = 0;
    MInt32 bottom = 0;
    MInt32 orientation = AMFB_OC_0;
    MPOINT* points = nullptr;  // caller-owned, AMFB_PointCount(mode) entries
    MInt32 mode = 8;
};

// Progress report: (value, 0, param); non-zero asks the detector to stop. The total T is 100 in
// modes 1, 2, 5, 6 and 85 in the border modes: T/2 after the crop, 3T/4 before nose and mouth,
// T at the end, then values up to 100 from the border step.
using AMFB_FNPROGRESS = MInt32 (*)(MInt32 progress, MInt32 reserved, MVoid* param);

struct AMFB_Version {
    MInt32 codebase;
    MInt32 major;
    MInt32 minor;
    MInt32 build;
    char version[20];
    char date[20];
    char notice[48];
};

// Finds the feature points of one face. Checks, in this order, each failing with
// AMFB_ERR_ARGUMENT before anything is allocated and with the output untouched: image and face
// present; 0 ≤ left < width; 0 ≤ right < width; 0 ≤ top < height; 0 ≤ bottom < height;
// right − left ≥ 20; bottom − top ≥ 20; a format listed above; width ≥ 1; height ≥ 1; data
// present; mode 1..8; points present; a pitch that holds a whole row of the format. Returns
// AMFB_OK with the mode's points written; AMFB_ERR_MEMORY, AMFB_ERR_STOPPED or a locator code
// with nothing written; in the border modes a failure of the border step alone still writes the
// points and returns that step's code. The callback may be null; when it keeps asking to stop at
// the final report it is told once and the call returns AMFB_ERR_STOPPED.
MRESULT AMFB_FeatureDetect(MHandle mem, const AMFB_IMAGE* image, AMFB_FACEINFO* face,
                           AMFB_FNPROGRESS callback, MVoid* param);

// The library's version record: codebase 3, "3.0.3000.2", "05/13/2010".
const AMFB_Version* Korvane_Funny_Base_GetVersion();

// Finds the face first (the largest-scoring face of a skin-masked search on a copy at most 160
// pixels on its longer side), writes its box into `face` as found and its points as
// AMFB_FeatureDetect does, searched in the box's feature frame (shape/face_frame.h). Formats: 0x201, 0x204 [24]; 0x101, 0x105 [16]; 0x602, 0x801 (luma plane read, no skin
// test). With no face found the result is AMFB_OK, the box is left as it was and slots 0, 7, 8, 10
// get fixed proportions of the image. Checks as AMFB_FeatureDetect without the face box.
MRESULT AMFB_FaceFeatureDetect(MHandle mem, const AMFB_IMAGE* image, AMFB_FACEINFO* face,
                               AMFB_FNPROGRESS callback, MVoid* param);

// A model as bytes (see shape/amfb_haar.h for the stream).
struct AMFB_MODEL {
    const MUInt8* bytes = nullptr;
    std::size_t size = 0;
};
// The three cascades of the detector; an empty nose or mouth model skips that search (the
// geometric fallback places the points).
struct AMFB_MODELS {
    AMFB_MODEL face;
    AMFB_MODEL nose;
    AMFB_MODEL mouth;
};
// The shipped models.
const AMFB_MODELS& AMFB_DefaultModels();

// Face-first detection on raw rows of ((bits / 8)·width + 3) & ~3 bytes, 24-bit blue first or
// 16-bit 5-6-5, with the given models (null: the shipped ones). Writes the face box and slots 0,
// 7, 8, 10. AMFB_ERR_ARGUMENT for missing pointers, a size below 1 or another depth.
MRESULT DetectFaceAndFeature(MHandle mem, const AMFB_MODELS* models, MUInt8* pixels, MInt32 width,
                             MInt32 height, MInt32 bitsPerPixel, MRECT* face, MPOINT points[4]);
