// The effect engine: the object through which the facade renders looks. It owns the makeup
// engine handle, one work block from which every render draws its engine memory, and one engine
// record per face of the open photo. It renders one face (the current one, for display) or every
// face but one (to rebuild the working image) on a packed YUYV image, in place, through the
// effect pipeline.
#pragma once

#include "engine/engine_params.h"
#include "engine/face_feature_points.h"
#include "engine/face_params.h"
#include "engine/facade/effect_pipeline.h"
#include "engine/facade/engine_table.h"
#include "engine/facade/shared_pool.h"
#include "platform/pool_ptr.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class ImageData;
class FaceDetectionEngine;

// The work block: a pool laid over the facade's shared block at every render, cleared where
// earlier pools wrote, so that no engine memory survives from one render to the next.
inline constexpr std::size_t kEffectBlockBytes = 0x3C00000;  // 60 MiB
static_assert(kEffectBlockBytes <= kSharedPoolBlockBytes);

// What a render reads of the open photo: its size and, per face, the detector's rectangle,
// orientation code and roll angle, and the feature points with the smile value.
struct RenderFaces {
    MInt32 width = 0;
    MInt32 height = 0;
    std::span<const MRECT> rects;
    std::span<const MInt32> dirs;
    std::span<const MInt32> rolls;
    std::span<const faceFeaturePoints> outlines;

    static RenderFaces From(const ImageData& image, const FaceDetectionEngine& faces,
                            std::span<const faceFeaturePoints> outlines);
    // The number of faces every array covers.
    MInt32 count() const;
};

class FaceBeautifulEngine {
public:
    // Makes the makeup handle (C-heap memory); when that fails the makeup layers are skipped.
    explicit FaceBeautifulEngine(const EngineTable& engines = DefaultEngineTable());
    ~FaceBeautifulEngine();
    FaceBeautifulEngine(const FaceBeautifulEngine&) = delete;
    FaceBeautifulEngine& operator=(const FaceBeautifulEngine&) = delete;

    // Replaces every record by `count` empty ones (none for a count of 0 or less).
    void initEngine(MInt32 count);
    // Converts `block` into record `index`; an index that is no record changes nothing.
    void setFaceBeautifulParamAtIndex(MInt32 index, const FaceBeautifulParams& block);
    // Frees the eleven template models of record `index` (its paths stay); out of range: nothing.
    void releaseFaceBeautifulParamAtIndex(MInt32 index);
    // Record `index`, or null when there is no such record.
    _FaceBeautifulParam* getFaceBeautifulParamByIndex(MInt32 index);
    MInt32 paramNum() const { return static_cast<MInt32>(records_.size()); }

    // Renders face `index` into `yuyv` (the photo's size, pitch 2 x width). adjustPoint non-zero:
    // the view shown while points are dragged (no lifted cheeks, no slimmer face). False when
    // the work block cannot be had, `index` is no face, or the pipeline failed to start; the
    // image is then as the pipeline left it (unchanged in the first two cases). `results`
    // (optional) gets each layer's engine result.
    bool doFaceBeautifulByYurv(MByte* yuyv, const ImageData& image, const FaceDetectionEngine& faces,
                               std::span<const faceFeaturePoints> outlines, MInt32 index, signed char adjustPoint,
                               LayerResults* results = nullptr);
    bool doFaceBeautifulByYurv(MByte* yuyv, const RenderFaces& faces, MInt32 index, signed char adjustPoint,
                               LayerResults* results = nullptr);

    // Renders every face but `currentIndex` into `yuyv`, one after another in index order. True
    // when the last face drawn succeeded; false when none was drawn.
    bool ReBuildOffscreenWithOtherFaces(MByte* yuyv, const ImageData& image, const FaceDetectionEngine& faces,
                                        std::span<const faceFeaturePoints> outlines, MInt32 currentIndex);
    bool ReBuildOffscreenWithOtherFaces(MByte* yuyv, const RenderFaces& faces, MInt32 currentIndex);

    // The block under the last render's work pool (null before the first render).
    const MByte* workBlock() const { return lastBlock_; }

private:
    MHandle beginRender();
    void endRender() { pool_.reset(); }
    bool renderFace(MHandle mem, MByte* yuyv, const RenderFaces& faces, MInt32 index, signed char adjustPoint,
                    LayerResults* results = nullptr);

    const EngineTable& engines_;
    AFM_ENGINE makeup_ = nullptr;
    std::optional<SharedPool> pool_;  // during a render
    const MByte* lastBlock_ = nullptr;
    std::vector<_FaceBeautifulParam> records_;
};
