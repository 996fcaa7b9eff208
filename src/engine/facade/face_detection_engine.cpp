/*
 * Drives the face detector over I420 buffers and the smile detector over YUYV buffers, building a
 * fresh pool and engine for each call and releasing both when the call returns. The photo path
 * detects into member arrays, clamps and filters the faces, lets GetFaceDir fill the rectangles,
 * directions, rolls and eye points, then has DropCollapsedEyePairs undo eye pairs lying too close
 * together. The crop path uses one-face settings and writes into the caller's record. A caught
 * exception becomes kDetectionException with the face count zeroed.
 */
#include "engine/facade/face_detection_engine.h"

#include "engine/facade/shared_pool.h"
#include "engine/image_data.h"
#include "eyes/face_dir.h"
#include "platform/pool_ptr.h"
#include "smile/assd.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

namespace {

// The detector's view of an I420 buffer: luma, then the quarter-size U and V planes.
AFD_OFFSCREEN i420Image(const MByte* i420, MInt32 w, MInt32 h) {
    AFD_OFFSCREEN image;
    image.u32PixelArrayFormat = AFD_FMT_I420;
    image.i32Width = w;
    image.i32Height = h;
    auto* base = const_cast<MByte*>(i420);  // the detector only reads
    const std::size_t luma = std::size_t(w) * std::size_t(h);
    image.ppu8Plane[0] = base;
    image.ppu8Plane[1] = base + luma;
    // With w=4 and h=2 the luma plane takes 8 bytes, so U starts at offset 8 and V at offset 10,
    // just past U's 2 bytes.
    image.ppu8Plane[2] = base + luma * 5 / 4;
    image.pi32Pitch[0] = w;
    // Each chroma row holds half as many samples as a luma row.
    image.pi32Pitch[1] = w / 2;
    image.pi32Pitch[2] = w / 2;
    return image;
}

// A face detector engine over a pool, released on every path.
class DetectorSession {
public:
    DetectorSession(MHandle mem, MInt32 mode, MInt32 maxFaces) : mem_(mem) {
        // A null pool skips the init and reports AFD_ERR_MEMORY; engine_ then stays null, so the
        // destructor releases nothing.
        result_ = mem ? AFD_InitialFaceEngine(mem, &engine_, mode, 32, maxFaces) : AFD_ERR_MEMORY;
    }
    ~DetectorSession() {
        if (engine_ != nullptr) AFD_UninitialFaceEngine(mem_, engine_);
    }
    DetectorSession(const DetectorSession&) = delete;
    DetectorSession& operator=(const DetectorSession&) = delete;
    MInt32 initResult() const { return result_; }
    AFD_ENGINE engine() const { return engine_; }

private:
    MHandle mem_;
    AFD_ENGINE engine_ = nullptr;
    MInt32 result_;
};

}  // namespace

// faceRes_ points into rcFace_ and lfaceOrient_, so the detector writes straight into these
// vectors; they must keep their size for those pointers to stay valid.
FaceDetectionEngine::FaceDetectionEngine()
    : rcFace_(kMaxFaces), lfaceOrient_(kMaxFaces), faceRects_(kMaxFaces), faceDirs_(kMaxFaces),
      faceRollDirs_(kMaxFaces), faceEyePts_(2 * kMaxFaces), faceEyeFlags_(kMaxFaces) {
    faceRes_.rcFace = rcFace_.data();
    faceRes_.lfaceOrient = lfaceOrient_.data();
    faceRes_.nFace = 0;
}

MInt32 FaceDetectionEngine::faceDection(const ImageData& image) {
    if (image.yuvData() == nullptr) return AFD_ERR_ARGUMENT;
    const auto w = static_cast<MInt32>(image.width()), h = static_cast<MInt32>(image.height());
    try {
        SharedPool pool(kDetectionPoolBytes, false);
        // Declared after the pool, so it is destroyed first and releases the engine while its pool
        // still exists.
        DetectorSession session(pool.handle(), 2, kMaxFaces);
        if (session.initResult() != AFD_OK) return session.initResult();
        AFD_OFFSCREEN offscreen = i420Image(image.yuvData(), w, h);
        const MInt32 result =
            AFD_StillImageFaceDetection(pool.handle(), session.engine(), &offscreen, 1, &faceRes_, nullptr, nullptr, 0, 0);
        // Every array holds kMaxFaces entries, so clamping keeps the later steps inside them
        // whatever count the detector reports.
        faceRes_.nFace = std::clamp(faceRes_.nFace, 0, kMaxFaces);
        FilterFace(faceRes_.rcFace, faceRes_.lfaceOrient, &faceRes_.nFace, kSmallestFace);
        if (faceRes_.nFace > 0) {
            // Failure of the eye step leaves the code-derived rolls and is not reported.
            GetFaceDir(pool.handle(), image.yuvData(), w, h, &faceRes_, faceRects_.data(), faceDirs_.data(),
                       faceRollDirs_.data(), faceEyePts_.data(), faceEyeFlags_.data());
            DropCollapsedEyePairs(faceRects_.data(), faceDirs_.data(), faceRes_.nFace, faceRollDirs_.data(),
                                  faceEyePts_.data(), faceEyeFlags_.data());
        }
        // The detector's code is returned even when the size filter left no face.
        return result;
    } catch (const std::exception&) {
        // Zeroed so the accessors report no faces after a failed call.
        faceRes_.nFace = 0;
        return kDetectionException;
    }
}

MInt32 FaceDetectionEngine::faceDection(const MByte* i420, MInt32 width, MInt32 height, AFD_FACERES& result) {
    if (i420 == nullptr || result.rcFace == nullptr || result.lfaceOrient == nullptr) return AFD_ERR_ARGUMENT;
    try {
        SharedPool pool(kDetectionPoolBytes, false);
        DetectorSession session(pool.handle(), 3, 1);
        if (session.initResult() != AFD_OK) return session.initResult();
        // Odd sizes lose their last column or row: width 101 is passed as 100.
        AFD_OFFSCREEN offscreen = i420Image(i420, width & ~1, height & ~1);
        offscreen.pi32Pitch[1] = offscreen.pi32Pitch[2] = width / 2;
        return AFD_StillImageFaceDetection(pool.handle(), session.engine(), &offscreen, 0, &result, nullptr, nullptr, 0, 0);
    } catch (const std::exception&) {
        result.nFace = 0;
        return kDetectionException;
    }
}

MVoid FilterFace(MRECT* rects, MInt32* codes, MInt32* count, MInt32 minSize) {
    if (rects == nullptr || codes == nullptr || count == nullptr || *count == 0) return;
    MInt32 kept = 0;
    for (MInt32 i = 0; i < *count; ++i) {
        const MRECT& r = rects[i];
        // The subtraction is done in 64 bits so extreme coordinates cannot overflow; a rectangle
        // from 10 to 39 is 29 wide and is dropped at minSize 30.
        if (std::int64_t(r.right) - r.left >= minSize && std::int64_t(r.bottom) - r.top >= minSize) {
            // kept never runs ahead of i, so each write lands on a slot that has already been
            // read.
            rects[kept] = r;
            codes[kept] = codes[i];
            ++kept;
        }
    }
    *count = kept;
}

MVoid DropCollapsedEyePairs(const MRECT* rects, const MInt32* codes, MInt32 count, MInt32* rolls, MPOINT* eyes,
                            MInt32* flags) {
    for (MInt32 i = 0; i < count; ++i) {
        if (flags[i] == 0) continue;
        const MPOINT a = eyes[2 * i], b = eyes[2 * i + 1];
        const double apart = std::hypot(double(b.x) - a.x, double(b.y) - a.y);
        // With a face 100 wide, eyes 20 apart give 80, which is under 100, so the pair is treated
        // as collapsed.
        if (4 * apart >= double(rects[i].right) - rects[i].left) continue;
        // The roll falls back to the one implied by the orientation code.
        rolls[i] = OrientationRoll(codes[i]);
        eyes[2 * i] = eyes[2 * i + 1] = MPOINT{};
        flags[i] = 0;
    }
}

MInt32 DoSmileDetect(const MByte* yuyv, MInt32 width, MInt32 height, MInt32 pitch, const MRECT* rects, MInt32 count,
                     MInt32* smiles, MInt32 level) {
    if (yuyv == nullptr || rects == nullptr || smiles == nullptr || count < 1 || count > kMaxSmileFaces) return 0;
    SharedPool pool(kSmilePoolBytes, true);
    if (!pool) return 0;
    std::vector<MRECT> faces(rects, rects + count);
    // The array is sized for kMaxFaces, and only the first count entries are marked upright.
    std::vector<MInt32> upright(kMaxFaces, 0);
    std::fill_n(upright.begin(), count, 1);
    ASSD_FACEINPUT input{faces.data(), upright.data(), count};
    const ASSD_ENGINEPARAM param{12, level, 0};
    ASSD_ENGINE engine = nullptr;
    if (ASSD_InitSmileEngine(pool.handle(), &engine, &param) != ASSD_OK) return 0;
    AFD_OFFSCREEN image;
    image.u32PixelArrayFormat = ASSD_FMT_YUYV;
    image.i32Width = width;
    image.i32Height = height;
    image.ppu8Plane[0] = const_cast<MByte*>(yuyv);  // only read
    image.pi32Pitch[0] = pitch;
    ASSD_SMILERES result;
    // smiles is written only when detection succeeds and returns a result array; the function
    // still returns 1 once the engine was made.
    if (ASSD_SmileDetect_STATICIMG(engine, &image, &input, &result, nullptr, nullptr) == ASSD_OK && result.plResult)
        std::memcpy(smiles, result.plResult, std::size_t(count) * sizeof(MInt32));
    ASSD_UninitSmileEngine(engine);
    return 1;
}
