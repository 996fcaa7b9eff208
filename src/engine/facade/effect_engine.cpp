/*
 * Implements the effect engine's record keeping and rendering. Each render opens a fresh
 * SharedPool over the work block in beginRender and closes it in endRender. Between them it draws
 * through renderFace, which wraps the YUYV buffer as an offscreen image and hands one face and its
 * record to DoFaceMakeup_Full_NoRoll. RenderFaces::From lays spans over the detector's arrays, so
 * both overloads of each public render share the same checks.
 */
#include "engine/facade/effect_engine.h"

#include "engine/facade/effect_pipeline.h"
#include "engine/facade/face_detection_engine.h"
#include "engine/image_data.h"

#include <algorithm>
#include <array>

RenderFaces RenderFaces::From(const ImageData& image, const FaceDetectionEngine& faces,
                              std::span<const faceFeaturePoints> outlines) {
    // A negative face count from the detector is treated as no faces.
    const auto n = std::size_t(std::max(faces.faceCount(), 0));
    RenderFaces view;
    view.width = static_cast<MInt32>(image.width());
    view.height = static_cast<MInt32>(image.height());
    if (n > 0) {
        // Each span starts at face 0 and reads n consecutive entries from the detector.
        view.rects = {faces.faceRect(0), n};
        view.dirs = {faces.faceDir(0), n};
        view.rolls = {faces.faceRollDir(0), n};
    }
    view.outlines = outlines;
    return view;
}

MInt32 RenderFaces::count() const {
    // For example, three detected faces with two outlines give 2, so no render reaches a face
    // without points.
    return static_cast<MInt32>(std::min({rects.size(), dirs.size(), rolls.size(), outlines.size()}));
}

FaceBeautifulEngine::FaceBeautifulEngine(const EngineTable& engines) : engines_(engines) {
    // No memory manager: the makeup engine keeps its curves and masks on the C heap between
    // renders. A failed start leaves no handle, and the makeup layers are skipped.
    if (engines_.AFM_InitialEngine != nullptr && engines_.AFM_InitialEngine(nullptr, &makeup_) != 0) makeup_ = nullptr;
}

FaceBeautifulEngine::~FaceBeautifulEngine() {
    // The makeup handle goes first, before the records and their template models are freed.
    if (makeup_ != nullptr && engines_.AFM_UnInitialEngine != nullptr) engines_.AFM_UnInitialEngine(makeup_);
    makeup_ = nullptr;
    // Records last to first.
    while (!records_.empty()) records_.pop_back();
}

void FaceBeautifulEngine::initEngine(MInt32 count) {
    // Clearing first frees every old record's models before the new empty records exist; a
    // negative count gives none.
    records_.clear();
    records_.resize(std::size_t(std::max(count, 0)));
}

void FaceBeautifulEngine::setFaceBeautifulParamAtIndex(MInt32 index, const FaceBeautifulParams& block) {
    if (_FaceBeautifulParam* record = getFaceBeautifulParamByIndex(index)) SetParam(*record, block);
}

void FaceBeautifulEngine::releaseFaceBeautifulParamAtIndex(MInt32 index) {
    if (_FaceBeautifulParam* record = getFaceBeautifulParamByIndex(index)) {
        // Resetting each pointer frees its model through FeatureModelDeleter; the flags, levels
        // and paths stay.
        for (FeatureModelPtr& model : record->templateModels) model.reset();
    }
}

_FaceBeautifulParam* FaceBeautifulEngine::getFaceBeautifulParamByIndex(MInt32 index) {
    return index >= 0 && std::size_t(index) < records_.size() ? &records_[std::size_t(index)] : nullptr;
}

MHandle FaceBeautifulEngine::beginRender() {
    // Each render gets a new pool; emplace replaces any pool left from before.
    pool_.emplace(kEffectBlockBytes, true);
    if (!*pool_) {
        // A pool that failed to start is dropped so that no render uses it.
        pool_.reset();
        return nullptr;
    }
    // Set only when the pool started, so workBlock shows the block of the last successful start.
    lastBlock_ = pool_->block();
    return pool_->handle();
}

bool FaceBeautifulEngine::renderFace(MHandle mem, MByte* yuyv, const RenderFaces& faces, MInt32 index,
                                     signed char adjustPoint, LayerResults* results) {
    const auto i = std::size_t(index);
    MRECT rect = faces.rects[i];
    MInt32 dir = faces.dirs[i];
    MInt32 roll = faces.rolls[i];
    std::array<MPOINT, faceFeaturePoints::kAllCount> points{};
    faces.outlines[i].getAllPoint(points);
    MInt32 smile = faces.outlines[i].nSmile();
    AKFW_OFFSCREEN image{};
    image.i32Width = faces.width;
    image.i32Height = faces.height;
    image.u32PixelArrayFormat = AKFW_FMT_YUYV;
    // Packed YUYV takes two bytes per pixel; for example, a width of 1024 gives a pitch of 2048.
    image.pi32Pitch[0] = 2 * faces.width;
    image.ppu8Plane[0] = yuyv;
    // One face at a time: the rectangle count is 1 and the record is that face's own. Only a
    // result of 1 counts as success.
    return DoFaceMakeup_Full_NoRoll(mem, makeup_, &image, faces.width, faces.height, &rect, 1, points.data(), &smile,
                                    &records_[i], &dir, &roll, paramNum(), adjustPoint, engines_, results) == 1;
}

bool FaceBeautifulEngine::doFaceBeautifulByYurv(MByte* yuyv, const ImageData& image, const FaceDetectionEngine& faces,
                                                std::span<const faceFeaturePoints> outlines, MInt32 index,
                                                signed char adjustPoint, LayerResults* results) {
    return doFaceBeautifulByYurv(yuyv, RenderFaces::From(image, faces, outlines), index, adjustPoint, results);
}

bool FaceBeautifulEngine::doFaceBeautifulByYurv(MByte* yuyv, const RenderFaces& faces, MInt32 index,
                                                signed char adjustPoint, LayerResults* results) {
    // The index must be below both the record count and the face count; for example, 3 records and
    // 2 faces refuse index 2. This is checked before the pool is taken, so a refused call leaves
    // the image untouched.
    if (yuyv == nullptr || index < 0 || index >= std::min(paramNum(), faces.count())) return false;
    MHandle mem = beginRender();
    if (mem == nullptr) return false;
    const bool ok = renderFace(mem, yuyv, faces, index, adjustPoint, results);
    // The pool is closed whatever the render's outcome.
    endRender();
    return ok;
}

bool FaceBeautifulEngine::ReBuildOffscreenWithOtherFaces(MByte* yuyv, const ImageData& image,
                                                         const FaceDetectionEngine& faces,
                                                         std::span<const faceFeaturePoints> outlines,
                                                         MInt32 currentIndex) {
    return ReBuildOffscreenWithOtherFaces(yuyv, RenderFaces::From(image, faces, outlines), currentIndex);
}

bool FaceBeautifulEngine::ReBuildOffscreenWithOtherFaces(MByte* yuyv, const RenderFaces& faces, MInt32 currentIndex) {
    if (yuyv == nullptr) return false;
    MHandle mem = beginRender();
    if (mem == nullptr) return false;
    bool last = false;
    // Same bound as the single-face render, so renderFace never reads past the records or the
    // faces.
    const MInt32 n = std::min(paramNum(), faces.count());
    for (MInt32 i = 0; i < n; ++i) {
        if (i == currentIndex) continue;
        // Each face draws onto the image the one before left, and only the last result is kept. If
        // every face is skipped, for example a single face that is the current one, nothing is
        // drawn and false comes back.
        last = renderFace(mem, yuyv, faces, i, 0);
    }
    endRender();
    return last;
}
