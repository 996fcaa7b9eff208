// Deblemish: removes small dark spots and moles from the skin of every face, in place. Each face
// is examined at a width of about 300 pixels: its skin, eyes, mouth and structures (brows, hair,
// wrinkles) are mapped, moles are found by correlation with a dark-centred template, and each is
// covered by the cheapest clean neighbouring patch through the smart clone
// (retouch/smart_clone.h), which keeps the patch's texture and meets the skin around it.
#pragma once

#define LUMELLE_HAVE_ADB 1

#include "retouch/blemish_maps.h"
#include "retouch/skin_frame.h"

#include <span>

using ADB_HANDLE = MHandle;

inline constexpr MRESULT ADB_ERR_ARGUMENT = -100;
inline constexpr MRESULT ADB_ERR_SIZE = -103;
inline constexpr MRESULT ADB_ERR_POINTS = -701;
inline constexpr MRESULT ADB_ERR_FACES = -902;

// Allocates and zeroes the handle from `mem`. `flags & 15` == 2 selects the face-rectangle mode
// (the facade passes 0x21, which does not). Returns 0 or -201.
MRESULT ADB_Init(MHandle mem, MInt32 flags, ADB_HANDLE* handle);
// Keeps 16 skin points per face (95-point sets are reduced, 16-point sets copied). Returns 0
// (also for null points, which keeps nothing), -700 (null handle), -701 (another points-per-face
// value or a face count below 1: nothing allocated, the sets kept before stay), -201 (the sets
// kept before stay).
MRESULT ADB_SetFeaturePts(ADB_HANDLE handle, const MPOINT* points, MInt32 pointsPerFace, MInt32 faceCount);
// Removes spots on every face of `src` into `dst`, which must be the same descriptor (the facade
// passes one image as both). The two trailing words are not used (the facade passes 0).
// Returns 0 (also when a face has no skin seeds: it is left alone and the next face runs; faces
// narrower and lower than 151 pixels are skipped); -100 (null handle, image or face record, or
// two descriptors); -101 (formats differ, or a layout the engine does not handle); -103 (sizes
// differ); -902 (point sets given and more faces than sets: nothing done); -701 (an eye's
// outline leaves the face map); -201; a clone's failure. Faces done before a failure stay done.
MRESULT ADB_Deblemish(ADB_HANDLE handle, const AKFW_OFFSCREEN* src, const AKFW_FACEINFO_ORIENT* faces,
                      AKFW_OFFSCREEN* dst, MInt32 reserved1, MInt32 reserved2);
// Frees the points and the handle; null is ignored.
MVoid ADB_UnInit(ADB_HANDLE handle);

namespace retouch {

// The 16 skin points a handle keeps for face `face` (empty when none).
std::span<const MPOINT> DeblemishPoints(ADB_HANDLE handle, MInt32 face);
// Whether the init flags asked for widened face rectangles (low nibble 2).
bool DeblemishEnlargesFaces(ADB_HANDLE handle);

// The layouts the engine works on (YUV with a luma plane or YUYV-like packing).
bool DeblemishLayout(MUInt32 format);

// The reduction of the face mask: 2, doubled while the reduced image holds 154113 pixels or more.
MInt32 DeblemishScale(MInt32 width, MInt32 height);
// The face rectangle widened by about a tenth of its width on every side (face-rectangle mode),
// kept in the image and aligned to 4.
MRECT ExtendFaceRect(MRECT face, MInt32 width, MInt32 height);
// The orientation code from the eye corners (slots 0, 1 and 2, 3); `orient` without points; 1
// for fewer than 16 points.
MInt32 OrientationFromEyes(std::span<const MPOINT> points, MInt32 orient);
// One face: finds the moles on the skin of `face` in `img` and clones clean skin over them.
// `mask` is the face mask at the image size divided by the scale (its part over the face is
// rewritten); `points` are the 16 slots (eye corners, brow ends, mouth, nose, contour) or empty.
MRESULT FaceDefreckle(MHandle mem, const InteriorImage& img, MRECT face, MInt32 orient, MASK& mask,
                      std::span<const MPOINT> points, bool enlarge);
// The fill of one face: `cand` is the face's working map (100 on blemishes, 0 excluded, 255
// elsewhere) over `region` of `img`, `gradient` its gradient magnitudes (pitch: the map's width),
// `seeds` a pixel of each blemish. Each blemish's box, widened and aligned, is covered by the
// cheapest of its four neighbours (up, left, right, down) that holds no blemish or excluded
// sample, through the smart clone. Boxes touching the map's edge, blemishes whose neighbours are
// all blemished or excluded, and neighbourhoods that leave the region or the image stay as they
// are. Marks the walked blemishes 80 in `cand`. Returns 0, -101 (a layout the clone does not
// take), -201 or the clone's failure.
MRESULT FillBlemishes(MHandle mem, const InteriorImage& img, const MRECT& region, const MapView& cand,
                      const MUInt16* gradient, std::span<const MPOINT> seeds);

}  // namespace retouch
