// LumelleLib: the one object through which the interface reaches the engines. It owns the open
// photo and everything derived from it: the decoded buffers, the faces with their widened
// rectangles, crops and 95 feature points, one parameter block and one undo history per face,
// and the display image the canvas shows.
//
// Load road: decode → detect (faces, eyes, rolls) → widen → crop → outline per face (upright in
// the photo, tilted in a turned crop) → display image → stored points of a sample → commit.
// Everything is built in locals; the commit moves it in and cannot fail, so a failed load
// leaves the previous photo exactly as it was.
#pragma once

#include "canvas/pp_multi_image.h"
#include "engine/face_feature_points.h"
#include "engine/face_params.h"
#include "engine/facade/effect_engine.h"
#include "engine/facade/face_detection_engine.h"
#include "engine/facade/face_outline.h"
#include "engine/facade/undo_manager.h"
#include "engine/geometry.h"
#include "engine/image_data.h"
#include "engine/rgba_image.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// What the facade is wired to; tests put recording searchers, their own model file and a
// loopback service in place.
struct FacadeWiring {
    const ShapeSearchers* searchers = &DefaultShapeSearchers();
    ShapeModelStore* model = &SharedShapeModel();
    PostTransport* transport = nullptr;  // null: the HTTP client
    // The point service for one load, asked at the start of each load (default: the profile key
    // PointServiceHost); nothing: no cloud call.
    std::function<std::optional<CloudPointService>()> pointService = PointServiceFromProfile;
    // The engines a render calls (tests: a recording table). Must outlive the facade.
    const EngineTable* engines = &DefaultEngineTable();
    // The local face-mesh provider of the initial points (null: none).
    landmarks::PointProvider* pointProvider = &SharedPointProvider();
};

class PPBitmapImage;
class RgbaFrame;

class LumelleLib {
public:
    // The process's facade, made on first use.
    static LumelleLib& sharedLumelleLib();

    explicit LumelleLib(FacadeWiring wiring = {});
    LumelleLib(const LumelleLib&) = delete;
    LumelleLib& operator=(const LumelleLib&) = delete;

    // Loads the photo at `path` on the load queue while the caller waits. isSample: a photo
    // shipped with Lumelle (no cloud call; its stored key points are used). Returns 0 when the
    // photo was loaded with at least one face, 1 otherwise (empty path, undecodable photo,
    // failed detection, no face of 30 pixels or more); 1 changes nothing.
    MInt32 setImageWithURL(const std::string& path, bool isSample);
    // Why the last setImageWithURL returned 1: the photo could not be read (missing, empty,
    // undecodable, out of memory) or it has no face; None after a load that succeeded.
    enum class LoadFailure { None, Unreadable, NoFace };
    LoadFailure loadFailure() const { return loadFailure_; }

    // The photo's state. Per-face arrays hold one entry per face, in detection order.
    MInt32 currentFaceIndex() const { return currentFaceIndex_; }
    // Stores the index as given (-1 means no face chosen); readers range-check.
    void setCurrentFaceIndex(MInt32 index) { currentFaceIndex_ = index; }
    MInt32 faceCount() const { return static_cast<MInt32>(photo_.faceRects.size()); }
    const std::vector<FRect>& faceRects() const { return photo_.faceRects; }
    const std::filesystem::path& fileUrl() const { return photo_.fileUrl; }
    const std::vector<RgbaImage>& faceArray() const { return photo_.faces; }
    const std::vector<faceFeaturePoints>& faceOutline() const { return photo_.outlines; }
    std::vector<UndoManager>& undoManagerArray() { return photo_.undoManagers; }
    const std::vector<FaceBeautifulParams>& undoParamDataArray() const { return photo_.undoParams; }
    const RgbaImage& sourceCGImage() const {
        static const RgbaImage none;
        return photo_.source ? *photo_.source : none;
    }
    // The last successful render as shown: frame 1's own pixels (no copy), null before the first
    // render of a photo and after a failed one. Valid and unchanged until the next render or load.
    const RgbaImage* resultCGImage() const { return result_.get(); }
    // What a full-size save writes: the last result (the photo before any render) at the
    // photo's own size. The engines work on the even width and height; an odd photo's last
    // column and row come from the photo. Empty before a load.
    RgbaImage fullSizeResult() const;
    const std::shared_ptr<PPMultiImage>& displayImage() const { return photo_.display; }
    const ImageData* imageData() const { return photo_.imageData.get(); }
    const FaceDetectionEngine* faceEngine() const { return photo_.engine.get(); }
    bool dirty() const { return dirty_; }
    void setDirty(bool value) { dirty_ = value; }
    bool beingUpdate() const { return beingUpdate_; }
    void setBeingUpdate(bool value) { beingUpdate_ = value; }

    // Range-checked per-face access: null for an index outside 0 .. faceCount() - 1.
    const FRect* faceRectAt(MInt32 i) const { return at(photo_.faceRects, i); }
    const RgbaImage* faceAt(MInt32 i) const { return at(photo_.faces, i); }
    faceFeaturePoints* faceOutlineAt(MInt32 i) { return at(photo_.outlines, i); }
    // Whether the load placed the face's feature points (a detection that is no face, or one the
    // searches could not follow, has none, and a look has nothing to work on).
    bool facePointsPlaced(MInt32 i) const {
        const faceFeaturePoints* outline = at(photo_.outlines, i);
        return outline != nullptr && !outline->bNeedUpdate();
    }
    UndoManager* undoManagerAt(MInt32 i) { return at(photo_.undoManagers, i); }
    FaceBeautifulParams* undoParamDataAt(MInt32 i) { return at(photo_.undoParams, i); }

    // ---- Rendering and key points (render.cpp). Every render runs on a worker while the caller
    // waits; a render before a load, or whose current index is no face, draws nothing.

    // Stores a look for the current face (defaults, then up to 3160 bytes of `data`) and renders
    // it. Does not touch undoParamDataArray.
    void doFaceBeautifulWithParam(std::span<const MByte> data, bool markDirty);
    void doFaceBeautifulWithParam(const FaceBeautifulParams& block, bool markDirty);
    // Renders the current face on a copy of the working image and shows it in frame 1 (added by
    // the first render), which becomes current; resultCGImage then shows frame 1. markDirty
    // sets dirty after a successful render; false leaves it as it was.
    void doFaceBeautifulCurrent(bool markDirty);
    // What the last doFaceBeautifulCurrent did: whether the result it shows differs from what
    // frame 1 showed before it (false when it showed nothing), and each layer's engine result.
    struct RenderOutcome {
        bool changed = false;
        LayerResults layers;
    };
    const RenderOutcome& lastRender() const { return lastRender_; }
    // Shows a YUYV buffer of the photo's size in frame 1 (added when missing). False when frame
    // 1 cannot be had: the display stays as it was.
    bool updateBitmapImage(const MByte* yuyv);
    // Makes the working image the photo with every face's look but the current one's.
    void rebuildOffscreenWithOtherFaces();
    // The point-adjust view (no lifted cheeks, no slimmer face) written into frame 2, the
    // key-point frame; nothing when there is no frame 2.
    void updateDispalyFaceBeautifulForAdjustPoint();
    // The point-adjust view as a new bitmap; null when nothing was rendered.
    std::shared_ptr<PPBitmapImage> getFaceBeautifulForAdjustPoint();
    // The effect engine's record of face `index`; null when there is no such face.
    _FaceBeautifulParam* getFaceBeautifulParambyIndex(MInt32 index);
    // The 24 shown points of face `face` as interface points (y up); nothing for a null array
    // or a face out of range.
    void getShowPointArrayByIndex(MInt32 face, FPoint* points);
    // Moves shown point `key` (below 24) of face `face` by `offset`, in photo pixels with y
    // down (a drag down moves the point down); each part truncated toward zero.
    void offsetPointByIndex(MInt32 face, MUInt32 key, FPoint offset);
    // Sets shown point `key` of face `face` to an interface point (y up).
    void setShowPointByIndex(MInt32 face, MUInt32 key, FPoint point);
    // Writes a copy of the photo file to `path` carrying face 0's widened rectangle and shown
    // points. Returns the writer's code (KPR_OK written); KPR_ERR_ARGUMENT without a face.
    MInt32 SaveKeyPointsToFile(const std::string& path);

private:
    // Everything one photo brings; built whole by a load, then moved in.
    struct Photo {
        std::unique_ptr<ImageData> imageData;
        std::shared_ptr<RgbaImage> source;  // shared with frame 0 of the display
        std::unique_ptr<FaceDetectionEngine> engine;
        std::filesystem::path fileUrl;
        std::vector<FRect> faceRects;
        std::vector<RgbaImage> faces;
        std::vector<faceFeaturePoints> outlines;
        std::vector<UndoManager> undoManagers;
        std::vector<FaceBeautifulParams> undoParams;
        std::shared_ptr<PPMultiImage> display;
        // Frame 1 shows the conversion of the render copies' source image (of generation
        // `generation`) outside `rows`, where it shows the last render: set by a render,
        // cleared when frame 1 is written otherwise.
        struct ShownRender {
            const PPBitmapImage* frame = nullptr;
            MUInt64 generation = 0;
            RowSpan rows;
        } shown;
    };

    template <typename T>
    static T* at(std::vector<T>& v, MInt32 i) {
        return i >= 0 && std::size_t(i) < v.size() ? &v[std::size_t(i)] : nullptr;
    }
    template <typename T>
    static const T* at(const std::vector<T>& v, MInt32 i) {
        return i >= 0 && std::size_t(i) < v.size() ? &v[std::size_t(i)] : nullptr;
    }

    // updateBitmapImage for a render in the render copy that changed `changed` of its rows:
    // frame 1 converts only the rows that differ from what it shows. `differs` (optional): set
    // to whether frame 1's pixels changed.
    bool showRender(const MByte* yuyv, RowSpan changed, bool* differs = nullptr);
    // Frame 1, added (as the current frame) when missing; null when it cannot be had.
    RgbaFrame* resultFrame();

    MInt32 detectFace(const std::string& path, bool isSample, Photo& next);
    std::vector<faceFeaturePoints> doFaceOutline(const Photo& next, bool isSample);
    faceFeaturePoints outlineUpright(const Photo& next, MInt32 face, bool isSample, const OutlineRoad& road);
    faceFeaturePoints outlineTilted(const Photo& next, MInt32 face, MInt32 roll, bool isSample, const OutlineRoad& road);
    static void undoManagerReset(Photo& next);

    FacadeWiring wiring_;
    std::unique_ptr<FaceBeautifulEngine> faceBeautifulEngine_;
    Photo photo_;
    std::shared_ptr<const RgbaImage> result_;
    RenderOutcome lastRender_;
    MInt32 currentFaceIndex_ = -1;
    bool dirty_ = false;
    LoadFailure loadFailure_ = LoadFailure::None;
    bool beingUpdate_ = false;
};

// The widened rectangles of the engine's faces, in detection order, for a photo of
// width x height.
std::vector<FRect> faceRectsFromEngine(MInt32 width, MInt32 height, const FaceDetectionEngine& engine);
// One crop a face when there are two faces or more, or one tilted face; none otherwise.
std::vector<RgbaImage> facesFromEngine(const RgbaImage& source, const FaceDetectionEngine& engine,
                                       const std::vector<FRect>& rects);
// Puts the key points stored in the sample photo at `path` on the face whose widened rectangle
// matches the stored one (the first that does). False when the file holds no record.
bool readOutlineFromFile(const std::filesystem::path& path, const std::vector<FRect>& rects, MInt32 photoHeight,
                         std::vector<faceFeaturePoints>& outlines);
