// Detection glue: runs the face detector over the loaded photo (then the eye step that turns
// each face's orientation into a roll angle) or over the rotated crop of one tilted face, and
// rates the smile of faces in a YUYV image. Every engine call gets its own pool from the C
// heap, released with the engine on every path.
#pragma once

#include "detect/afd.h"
#include "platform/mtypes.h"

#include <vector>

class ImageData;

inline constexpr std::size_t kDetectionPoolBytes = 26'214'400;  // 25 MB
inline constexpr std::size_t kSmilePoolBytes = 5'242'880;       // 5 MB, zeroed
inline constexpr MInt32 kMaxFaces = 100;
inline constexpr MInt32 kSmallestFace = 30;   // pixels, width and height
inline constexpr MInt32 kMaxSmileFaces = 50;  // the smile detector's limit
// A caught exception inside a detection call.
inline constexpr MInt32 kDetectionException = 3;

class FaceDetectionEngine {
public:
    // Arrays sized for kMaxFaces faces (two eye points a face), zeroed; no face.
    FaceDetectionEngine();

    // Detects the faces of the photo's I420 buffer (orientation mode 2, scale 32, at most 100
    // faces, enhancement on), drops faces under 30 pixels, then sets each face's rectangle, code
    // and roll and, where both eyes were found, its eye centres. Returns the detector's code (0
    // success), AFD_ERR_ARGUMENT when the photo has no I420 buffer, AFD_ERR_MEMORY when the pool
    // cannot be had, or kDetectionException after a caught exception.
    MInt32 faceDection(const ImageData& image);
    // One face at most, upright only, no enhancement, over an I420 buffer of width x height
    // (rounded down to even); the result goes into the caller's record, whose arrays hold at
    // least one entry. Returns as above.
    static MInt32 faceDection(const MByte* i420, MInt32 width, MInt32 height, AFD_FACERES& result);

    const AFD_FACERES& faceRes() const { return faceRes_; }
    MInt32 faceCount() const { return faceRes_.nFace; }
    // Per-face records; null past the face count.
    const MRECT* faceRect(MInt32 i) const { return valid(i) ? &faceRects_[i] : nullptr; }
    const MInt32* faceDir(MInt32 i) const { return valid(i) ? &faceDirs_[i] : nullptr; }
    const MInt32* faceRollDir(MInt32 i) const { return valid(i) ? &faceRollDirs_[i] : nullptr; }
    const MInt32* faceEyeFlag(MInt32 i) const { return valid(i) ? &faceEyeFlags_[i] : nullptr; }
    // The centre of eye `eye` (0 or 1) of face i; null past the face count.
    const MPOINT* faceEyePt(MInt32 i, MInt32 eye) const {
        return valid(i) && (eye == 0 || eye == 1) ? &faceEyePts_[2 * std::size_t(i) + std::size_t(eye)] : nullptr;
    }

private:
    bool valid(MInt32 i) const { return i >= 0 && i < faceRes_.nFace; }

    std::vector<MRECT> rcFace_;
    std::vector<MInt32> lfaceOrient_;
    AFD_FACERES faceRes_;
    std::vector<MRECT> faceRects_;
    std::vector<MInt32> faceDirs_;
    std::vector<MInt32> faceRollDirs_;
    std::vector<MPOINT> faceEyePts_;  // two per face: room for every face, not only the first 15
    std::vector<MInt32> faceEyeFlags_;
};

// Drops the faces narrower or shorter than `minSize` pixels, keeping the order of the rest with
// their codes; the count becomes the number kept (0 for a negative count). Nothing happens for a
// null array or a zero count.
MVoid FilterFace(MRECT* rects, MInt32* codes, MInt32* count, MInt32 minSize);

// Eye pairs closer than a quarter of their face's width are two finds of one eye, and their line
// says nothing of the roll: such a face keeps the roll of its orientation code and loses its eye
// points and flag. `eyes` holds two points a face.
MVoid DropCollapsedEyePairs(const MRECT* rects, const MInt32* codes, MInt32 count, MInt32* rolls, MPOINT* eyes,
                            MInt32* flags);

// Rates the smile of `count` upright faces (1..50) of a YUYV image with the smile detector at
// `level`, writing one value a face (80 smile, 30 none, 0 no mouth) into `smiles`. Returns 1 when
// the detector ran, 0 otherwise (null argument, a count outside 1..50, no pool, engine failure;
// `smiles` then untouched).
MInt32 DoSmileDetect(const MByte* yuyv, MInt32 width, MInt32 height, MInt32 pitch, const MRECT* rects, MInt32 count,
                     MInt32* smiles, MInt32 level);
