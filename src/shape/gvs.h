// Shape searchers: 95 feature points for one detected face.
//
// Four searchers run in a fixed chain for each face, each created, used once and released:
// global (all 95 points), left eye (39..50), right eye (51..62), mouth (75..94). They share one
// square crop of the face, twice the face's width, zoomed to 400 pixels wide; the points travel
// between the searchers in that crop's frame and the mouth search, last in the chain, maps all
// 95 back to image coordinates. A two-eye searcher (39..62) with compiled-in bins is offered too.
//
// Every searcher allocates from the memory-manager handle given to create and search (null: the C
// heap); nothing it allocates is assumed to read zero. The model blob is the whole contents of
// "config.dat" (kGvsModelFileMinBytes or more; the caller checks the length); create copies what
// it needs and keeps no reference.
//
// Cloud flag: 1 when the caller holds a valid cloud answer; the searchers then refine the points
// with their classifiers. Every other value takes the detector-only road: the global search places
// the points from the feature detector (or the face template when the detector fails), the eye
// searches leave the points as they are and the mouth search only maps them back.
#pragma once

#include "platform/mtypes.h"
#include "shape/gvs_types.h"

// Version text "1.1.0.1" with its terminating zero (8 bytes) into `buffer`; returns `buffer`.
char* GVS_GetVersion(char* buffer);

// ---- Searchers ----------------------------------------------------------------------------------
//
// Create: null for a null blob or a failed allocation (what was made is released).
// Search: GVS_OK; GVS_ERR_ARGUMENT for a null handle, points array or image, an image without
// pixels or a face whose crop is empty; GVS_ERR_MEMORY when a working buffer cannot be allocated;
// GVS_ERR_IMAGE for an image that is not packed YUYV (0x501). On any non-zero result `points` is
// unchanged. `settings` null means the searcher's own; `reserved` is not read.
// Release: frees everything, sets *handle to null; a null handle does nothing.

GVS_HANDLE gvs_create_global(MHandle mem, const MUInt8* blob);
// `points` receives the 95 points in the crop frame. `cloudPoints` (95, or null) is the cloud
// answer in image coordinates, only read (the search divides a copy by the cloud divisors). An
// answer with a point more than one crop side outside the crop counts as no answer.
MInt32 gvs_search_global(GVS_HANDLE handle, MHandle mem, const GVS_IMAGE* image, MInt32 x, MInt32 y, MInt32 w,
                         MInt32 h, MPOINT* points, const GVS_SEARCHPARAM* settings, MInt32 reserved,
                         const MPOINT* cloudPoints, MInt32 cloudFlag);
MVoid gvs_release_global(GVS_HANDLE* handle, MHandle mem);

// Eye searchers: refine points 39..50 (left) or 51..62 (right) of the crop-frame points.
GVS_HANDLE gvs_create_lefteye(MHandle mem, const MUInt8* blob);
MInt32 gvs_search_lefteye(GVS_HANDLE handle, MHandle mem, const GVS_IMAGE* image, MInt32 x, MInt32 y, MInt32 w,
                          MInt32 h, MPOINT* points, const GVS_SEARCHPARAM* settings, MInt32 reserved,
                          MInt32 cloudFlag);
MVoid gvs_release_lefteye(GVS_HANDLE* handle, MHandle mem);

GVS_HANDLE gvs_create_righteye(MHandle mem, const MUInt8* blob);
MInt32 gvs_search_righteye(GVS_HANDLE handle, MHandle mem, const GVS_IMAGE* image, MInt32 x, MInt32 y, MInt32 w,
                           MInt32 h, MPOINT* points, const GVS_SEARCHPARAM* settings, MInt32 reserved,
                           MInt32 cloudFlag);
MVoid gvs_release_righteye(GVS_HANDLE* handle, MHandle mem);

// Mouth searcher: refines points 75..94, then maps all 95 to image coordinates.
GVS_HANDLE gvs_create_mouth(MHandle mem, const MUInt8* blob);
MInt32 gvs_search_mouth(GVS_HANDLE handle, MHandle mem, const GVS_IMAGE* image, MInt32 x, MInt32 y, MInt32 w,
                        MInt32 h, MPOINT* points, const GVS_SEARCHPARAM* settings, MInt32 reserved,
                        MInt32 cloudFlag);
MVoid gvs_release_mouth(GVS_HANDLE* handle, MHandle mem);

// Two-eye searcher (points 39..62), bins compiled in; keeps the best window of each point.
GVS_HANDLE gvs_create_eye(MHandle mem);
MInt32 gvs_search_eye(GVS_HANDLE handle, MHandle mem, const GVS_IMAGE* image, MInt32 x, MInt32 y, MInt32 w,
                      MInt32 h, MPOINT* points, const GVS_SEARCHPARAM* settings, MInt32 reserved, MInt32 cloudFlag);
MVoid gvs_release_eye(GVS_HANDLE* handle, MHandle mem);

// ---- Initial shape ------------------------------------------------------------------------------

// Whole-pixel initial points for the chain from sub-pixel ones (image pixels, `count` x, y pairs):
// the global search scales initial points into the crop frame and writes them to whole crop
// pixels, and the mouth search takes them back to the nearest pixel, so where a crop pixel spans
// more than half an image pixel a point that no search moves may come back a pixel off.
// Each coordinate becomes the whole number whose way there and back lands nearest the given one
// (on a tie, the one nearest the given value). `x`, `y`, `w` are the face rectangle the searches
// get, `width` × `height` the image. False, with nothing written, when the crop is empty.
MBool gvs_chain_points(MInt32 width, MInt32 height, MInt32 x, MInt32 y, MInt32 w, const MFloat* xy, MInt32 count,
                       MPOINT* points);


// The face template: point k at (x + width·map_x[k], y + height·map_y[k]).
extern const MFloat map_x[kGvsGlobalPoints];
extern const MFloat map_y[kGvsGlobalPoints];

// Divisors of the cloud points' coordinates: entries 0..94 for x, 95..189 for y.
extern const MInt32 kGvsCloudDivisors[2 * kGvsGlobalPoints];

// Workspace of the initial-shape builders: the 95 points in image coordinates.
struct GVS_INITWORK {
    MPOINT points[kGvsGlobalPoints];
};

// Runs the feature detector (mode 8, upright) on the face box, clamped into the image, and copies
// its 16 points into `points16`: 0, 3 left eye's outer and inner corner; 1, 2 left eyebrow's outer
// and inner end; 4, 7 right eye's inner and outer corner; 5, 6 right eyebrow's inner and outer
// end; 8..11 mouth left corner, top, right corner, bottom; 12, 13, 14 face border left, right,
// chin; 15 nose. The points are cleared first and stay cleared when the detector fails. Returns
// the detector's code, or 4 when the points buffer cannot be allocated, 2 for a null argument.
MInt32 GetFacialFeatures(MHandle mem, const GVS_IMAGE* image, MInt32 x, MInt32 y, MInt32 width, MInt32 height,
                         MPOINT* points16);

// 95 points from the face box and the detector's points alone (the detector-only road).
MVoid GuessPnt(GVS_INITWORK* work, MInt32 x, MInt32 y, MInt32 width, MInt32 height, const MPOINT* points16);

// 95 points from a cloud answer: `cloudPoints` is divided in place; an answer whose point 0 is not
// the template's is taken whole, otherwise the points are built from the detector's.
MVoid InitialPnt(GVS_INITWORK* work, MInt32 x, MInt32 y, MInt32 width, MInt32 height, const MPOINT* points16,
                 MPOINT* cloudPoints);

// Template points of the rectangle {x, y, width, height} with the caller's ratio tables.
MVoid Rect2Guess(const MInt32 rect[4], MPOINT* points95, const MFloat* mapX, const MFloat* mapY);
