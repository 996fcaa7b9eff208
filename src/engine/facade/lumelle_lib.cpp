/*
 * Loads a photo into the facade: it decodes the file, detects faces, widens and crops them, places
 * each face's outline points, and builds the display image, all in a local Photo that is moved
 * into photo_ only once every step has succeeded. setImageWithURL runs the whole load on RunSync,
 * with detectFace driving the steps and doFaceOutline choosing per face, by its roll, between
 * outlining in the photo and outlining in a turned crop. loadFailure_ is set ahead of each stage,
 * so a return of 1 carries that stage's reason. The free functions build the widened rectangles,
 * the crops and a sample's stored points.
 */
#include "engine/facade/lumelle_lib.h"

#include "engine/facade/load_steps.h"
#include "engine/facade/rgba_frame.h"
#include "engine/keypoint_record.h"
#include "http/http_request_transport.h"
#include "platform/huge_pages.h"
#include "platform/serial_queue.h"

#include <array>
#include <exception>
#include <system_error>
#include <thread>

namespace {

// Made on first use and used whenever the wiring names no transport.
PostTransport& builtInTransport() {
    static HttpRequestTransport post;
    return post;
}

}  // namespace

LumelleLib& LumelleLib::sharedLumelleLib() {
    static LumelleLib instance;
    return instance;
}

// The nulls are filled here too because a caller may pass a wiring whose fields are null; the
// engine table must be set before the effect engine is built over it.
LumelleLib::LumelleLib(FacadeWiring wiring) : wiring_(std::move(wiring)) {
    if (wiring_.transport == nullptr) wiring_.transport = &builtInTransport();
    if (wiring_.engines == nullptr) wiring_.engines = &DefaultEngineTable();
    faceBeautifulEngine_ = std::make_unique<FaceBeautifulEngine>(*wiring_.engines);
}

MInt32 LumelleLib::setImageWithURL(const std::string& path, bool isSample) {
    // Unreadable covers the empty path and anything failing before detection; detectFace moves it
    // to NoFace, and only a commit sets None.
    loadFailure_ = LoadFailure::Unreadable;
    if (path.empty()) return 1;
    try {
        return RunSync("setImageWithURL", [&]() -> MInt32 {
            Photo next;
            // detectFace writes only into next, so a failure leaves photo_ as it was.
            if (detectFace(path, isSample, next) != 0) return 1;
            undoManagerReset(next);
            // Commit: moves only, nothing here can fail.
            photo_ = std::move(next);
            // faceCount() reads photo_, so the effect engine is sized only after the move.
            faceBeautifulEngine_->initEngine(faceCount());
            // The last result belonged to the old photo's display.
            result_.reset();
            dirty_ = false;
            currentFaceIndex_ = 0;
            loadFailure_ = LoadFailure::None;
            return 0;
        });
    } catch (const std::exception&) {
        return 1;  // out of memory or no worker thread: nothing was committed
    }
}

MInt32 LumelleLib::detectFace(const std::string& path, bool isSample, Photo& next) {
    next.imageData = std::make_unique<ImageData>();
    if (photo_.imageData) photo_.imageData->giveSpare(*next.imageData);
    next.source = std::make_shared<RgbaImage>();
    if (!next.imageData->loadImageRgba(path, *next.source)) return 1;
    // The first render's result frame is mapped in while detection and the outline run, on a
    // helper: clearing its fresh pages is then off the path from the click to the frame. A
    // previous photo that a frame of this size fits in leaves its memory free for the render.
    std::jthread prepareFrame;
    // Four bytes per RGBA pixel, in size_t: a 4000 x 3000 photo needs 48,000,000 bytes.
    const std::size_t frameBytes = std::size_t(next.imageData->width()) * next.imageData->height() * 4;
    // Skipped when huge_pages::Serves says the current photo's source pixels already cover a frame
    // of this size.
    if (!photo_.source || !huge_pages::Serves(photo_.source->pixels.size(), frameBytes)) {
        try {
            // A jthread joins when detectFace returns, so every return path waits for the
            // preparation to end.
            prepareFrame = std::jthread([frameBytes] { huge_pages::Prepare(frameBytes); });
        } catch (const std::system_error&) {
            // No helper: the render maps the frame in itself.
        }
    }

    // Read: from here a failure means the photo has no face to work on.
    loadFailure_ = LoadFailure::NoFace;
    next.engine = std::make_unique<FaceDetectionEngine>();
    // A failing detection and a detection of zero faces both report NoFace.
    if (next.engine->faceDection(*next.imageData) != 0) return 1;
    if (next.engine->faceCount() <= 0) return 1;
    next.imageData->freeYuvData();  // detection and eye location are done

    const auto w = static_cast<MInt32>(next.imageData->width()), h = static_cast<MInt32>(next.imageData->height());
    // The rectangles come first: the crops are cut under them and the outline loop runs over them.
    next.faceRects = faceRectsFromEngine(w, h, *next.engine);
    next.faces = facesFromEngine(*next.source, *next.engine, next.faceRects);
    next.outlines = doFaceOutline(next, isSample);

    // Frame 0 shows the photo from its RGBA form, which it shares.
    auto photo = RgbaFrame::Make(next.source);
    // A frame that cannot be made reports Unreadable, overriding NoFace.
    if (!photo) {
        loadFailure_ = LoadFailure::Unreadable;
        return 1;
    }
    next.display = std::make_shared<PPMultiImage>();
    next.display->addSubImage(std::move(photo));
    next.fileUrl = path;

    // Runs after the outlines exist because it writes into them; its false (no stored record) is
    // ignored.
    if (isSample) readOutlineFromFile(path, next.faceRects, h, next.outlines);
    return 0;
}

std::vector<faceFeaturePoints> LumelleLib::doFaceOutline(const Photo& next, bool isSample) {
    CloudPointsForLoad cloud;
    // Samples, and a wiring without pointService, make no cloud call; a service without a
    // transport takes the facade's.
    if (!isSample && wiring_.pointService) {
        if (auto service = wiring_.pointService()) {
            cloud.service = std::move(*service);
            if (cloud.service.transport == nullptr) cloud.service.transport = wiring_.transport;
        }
    }
    // road points at the local cloud, so it is valid only during this call.
    const OutlineRoad road{wiring_.searchers, wiring_.model, &cloud, {}};
    std::vector<faceFeaturePoints> outlines;
    outlines.reserve(next.faceRects.size());
    for (MInt32 i = 0; i < static_cast<MInt32>(next.faceRects.size()); ++i) {
        // A face without a roll goes upright; for example, roll 90 is tilted, while 10 and 350 lie
        // outside 16..344 and stay upright.
        const MInt32* roll = next.engine->faceRollDir(i);
        outlines.push_back(roll && IsTiltedRoll(*roll) ? outlineTilted(next, i, *roll, isSample, road)
                                                       : outlineUpright(next, i, isSample, road));
    }
    return outlines;
}

faceFeaturePoints LumelleLib::outlineUpright(const Photo& next, MInt32 face, bool isSample, const OutlineRoad& road) {
    faceFeaturePoints outline;
    // Every early return keeps this flag, which facePointsPlaced reads as no points.
    outline.setBNeedUpdate(true);  // until the searches place the points
    const ImageData& image = *next.imageData;
    const auto w = static_cast<MInt32>(image.width()), h = static_cast<MInt32>(image.height());
    std::optional<std::array<MPOINT, 2>> eyes;
    // Eye points are passed only when the flag is exactly 1; otherwise the provider gets none.
    if (const MInt32* flag = next.engine->faceEyeFlag(face); flag != nullptr && *flag == 1)
        eyes = std::array<MPOINT, 2>{*next.engine->faceEyePt(face, 0), *next.engine->faceEyePt(face, 1)};
    OutlineRoad faceRoad = road;
    faceRoad.localPoints = LocalPointsFor(wiring_.pointProvider, *next.source, eyes);
    std::array<MPOINT, kOutlinePoints> points{};
    MInt32 smile = 0;
    // The stride is 2 * w because YUYV holds two bytes per pixel.
    if (DoFaceOutline(w, h, image.yuyvData(), 2 * w, next.engine->faceRect(face), points.data(), kOutlinePoints, &smile,
                      isSample, faceRoad) != OUTLINE_OK)
        return outline;
    // Keeps each point one pixel inside the photo, in [1, w - 2] x [1, h - 2].
    ClampPoints(points, w, h);
    outline.setAllPoint(points);
    outline.setBNeedUpdate(false);
    outline.setNSmile(smile);
    return outline;
}

faceFeaturePoints LumelleLib::outlineTilted(const Photo& next, MInt32 face, MInt32 roll, bool isSample,
                                            const OutlineRoad& road) {
    faceFeaturePoints outline;
    outline.setBNeedUpdate(true);  // until the searches place the points
    const RgbaImage* crop = at(next.faces, face);
    const FRect* widened = at(next.faceRects, face);
    if (crop == nullptr || widened == nullptr) return outline;

    // The crop is turned by roll so the face can be detected again in the result.
    const RgbaImage rotated = ImageRotateOnCanvas(*crop, roll);
    PixelBuffer yuyv, i420;
    if (!ImageToYuyvData(rotated, yuyv, i420)) return outline;
    std::array<MRECT, 1> found{};
    std::array<MInt32, 1> code{};
    // There is room for one face: anything but exactly one face found in the turned crop leaves
    // the outline unplaced.
    AFD_FACERES record{found.data(), 0, code.data()};
    const MInt32 detected = FaceDetectionEngine::faceDection(i420.data(), rotated.width, rotated.height, record);
    // Swapping with an empty buffer frees the I420 pixels; only the YUYV data is needed for the
    // search.
    PixelBuffer().swap(i420);
    if (detected != 0 || record.nFace != 1) return outline;

    OutlineRoad faceRoad = road;
    faceRoad.localPoints = LocalPointsFor(wiring_.pointProvider, rotated, std::nullopt);
    std::array<MPOINT, kOutlinePoints> points{};
    MInt32 smile = 0;
    if (DoFaceOutline(rotated.width, rotated.height, yuyv.data(), 2 * rotated.width, &found[0], points.data(),
                      kOutlinePoints, &smile, isSample, faceRoad) != OUTLINE_OK)
        return outline;
    const auto w = static_cast<MInt32>(next.imageData->width()), h = static_cast<MInt32>(next.imageData->height());
    // The widened rectangle is in interface coordinates (y up), so it is converted with the photo
    // height before the points are carried back.
    MapTiltedPointsBack(points, MRECTFromNSRect(*widened, h), roll, rotated.width, rotated.height, w, h);
    outline.setAllPoint(points);
    outline.setBNeedUpdate(false);
    outline.setNSmile(smile);
    return outline;
}

void LumelleLib::undoManagerReset(Photo& next) {
    const std::size_t faces = next.faceRects.size();
    // assign replaces any previous content with one empty history per face.
    next.undoManagers.assign(faces, UndoManager{});
    next.undoParams.clear();
    next.undoParams.reserve(faces);
    for (std::size_t i = 0; i < faces; ++i) {
        FaceBeautifulParams block = FaceBeautifulParams::NewBlock();
        block.LoadFromFile(nullptr, -1);
        next.undoParams.push_back(block);
    }
}

std::vector<FRect> faceRectsFromEngine(MInt32 width, MInt32 height, const FaceDetectionEngine& engine) {
    std::vector<FRect> rects;
    // max with 0 keeps a negative count from becoming a huge reserve.
    rects.reserve(std::size_t(std::max(engine.faceCount(), 0)));
    for (MInt32 i = 0; i < engine.faceCount(); ++i) rects.push_back(WidenFaceRect(*engine.faceRect(i), width, height));
    return rects;
}

std::vector<RgbaImage> facesFromEngine(const RgbaImage& source, const FaceDetectionEngine& engine,
                                       const std::vector<FRect>& rects) {
    const MInt32* firstRoll = engine.faceRollDir(0);
    // One face that is not tilted gets no crops, and faceAt then returns null for it.
    const bool crops = rects.size() >= 2 || (rects.size() == 1 && firstRoll && IsTiltedRoll(*firstRoll));
    std::vector<RgbaImage> faces;
    if (!crops) return faces;
    faces.reserve(rects.size());
    for (const FRect& rect : rects) faces.push_back(CutFaceCrop(source, rect));
    return faces;
}

bool readOutlineFromFile(const std::filesystem::path& path, const std::vector<FRect>& rects, MInt32 photoHeight,
                         std::vector<faceFeaturePoints>& outlines) {
    _tagMyInsertHeader record{};
    record.size = kInsertHeaderSize;
    if (!GetInsertHead(path.c_str(), &record)) return false;
    for (std::size_t i = 0; i < rects.size() && i < outlines.size(); ++i) {
        // Each widened rectangle is converted to the stored record's form with the photo height;
        // the first match takes the points and the search stops.
        if (IsAlmostSameRect(RECTFromNSRect(rects[i], photoHeight), record.face)) {
            outlines[i].setShowPoint(record.show);
            break;
        }
    }
    return true;
}
