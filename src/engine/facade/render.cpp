// The facade's second half: storing a look, rendering the current face, rebuilding the working
// image with the other faces' looks, the point-adjust views and the shown key points.
//
// A render never touches the working image: it renders a fresh copy and shows the copy in frame
// 1 of the display image. Switching faces rebuilds the working image from the unretouched photo.
#include "canvas/pp_bitmap_image.h"
#include "engine/convert.h"
#include "engine/facade/lumelle_lib.h"
#include "engine/facade/rgba_frame.h"
#include "engine/keypoint_record.h"
#include "platform/serial_queue.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>

namespace {

constexpr MInt32 kResultFrame = 1;
constexpr MInt32 kKeyPointFrame = 2;
constexpr MInt32 kShownPoints = faceFeaturePoints::kShowCount;

// A new ARGB bitmap of width x height over `pixels`, described as the key-point frame is.
std::shared_ptr<PPBitmapImage> MakeFrame(PoolPtr<MByte>&& pixels, MInt32 width, MInt32 height) {
    auto bitmap = std::make_shared<PPBitmapImage>();
    if (!bitmap->setData(std::move(pixels), width, height, 32, 8, 4 * width, 1, PP_ALPHA_PREMULTIPLIED_FIRST, 0))
        return nullptr;
    bitmap->setCompleted();
    return bitmap;
}

// Frame 1, over a new image of width x height (in huge pages, as the photo's other buffers); null
// when it cannot be had. Its pixels are left uncleared where the YUYV conversion
// writes all of them before the frame is shown (even sides of two or more pixels, as the photo's
// always are).
std::shared_ptr<RgbaFrame> MakeResultFrame(MInt32 width, MInt32 height) {
    try {
        const bool whollyWritten = width >= 2 && height >= 2 && width % 2 == 0 && height % 2 == 0;
        return RgbaFrame::Make(std::make_shared<RgbaImage>(whollyWritten ? RgbaImage::Uninitialised(width, height)
                                                                         : RgbaImage(width, height)));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

PPBitmapImage* BitmapFrame(PPMultiImage& display, MInt32 index) {
    const auto& frames = display.subImages();
    if (index < 0 || std::size_t(index) >= frames.size()) return nullptr;
    return dynamic_cast<PPBitmapImage*>(frames[std::size_t(index)].get());
}

// Converts rows `rows` of `yuyv` into `rgba` (both of width `width`, the RGBA pitch 4 x width) a
// band at a time, writing only the bands whose pixels change; true when any did.
bool ConvertChangedRows(const MByte* yuyv, MByte* rgba, MInt32 width, RowSpan rows) {
    constexpr MInt32 kBandRows = 16;  // even: the conversion works on row pairs
    const std::size_t rowBytes = std::size_t(4) * std::size_t(width);
    const auto band = std::make_unique_for_overwrite<MByte[]>(rowBytes * kBandRows);
    bool changed = false;
    for (MInt32 y = rows.top; y < rows.bottom; y += kBandRows) {
        const MInt32 n = std::min(kBandRows, rows.bottom - y);
        YUYVToRGBA(yuyv + std::ptrdiff_t(y) * 2 * width, band.get(), width, n, 4 * width);
        MByte* shown = rgba + std::ptrdiff_t(y) * std::ptrdiff_t(rowBytes);
        const std::size_t bytes = rowBytes * std::size_t(n);
        if (std::memcmp(band.get(), shown, bytes) == 0) continue;
        std::memcpy(shown, band.get(), bytes);
        changed = true;
    }
    return changed;
}

// Runs a render on its own worker while the caller waits. A worker that cannot be started (or
// memory that runs out) ends the render with nothing drawn (and an empty result).
template <typename F>
auto RunRender(std::string_view name, F&& work) -> std::invoke_result_t<F&> {
    try {
        return RunSync(name, std::forward<F>(work));
    } catch (const std::exception&) {
        if constexpr (!std::is_void_v<std::invoke_result_t<F&>>) return {};
    }
}

}  // namespace

void LumelleLib::doFaceBeautifulWithParam(std::span<const MByte> data, bool markDirty) {
    FaceBeautifulParams block = FaceBeautifulParams::NewBlock();
    if (!data.empty()) std::memcpy(&block, data.data(), std::min(data.size(), sizeof block));
    doFaceBeautifulWithParam(block, markDirty);
}

void LumelleLib::doFaceBeautifulWithParam(const FaceBeautifulParams& block, bool markDirty) {
    faceBeautifulEngine_->setFaceBeautifulParamAtIndex(currentFaceIndex_, block);
    doFaceBeautifulCurrent(markDirty);
}

void LumelleLib::doFaceBeautifulCurrent(bool markDirty) {
    result_.reset();
    lastRender_ = {};
    if (!photo_.imageData || !photo_.engine || !photo_.display) return;
    RunRender("doFaceBeautifulActionWithFile", [&] {
        MByte* copy = photo_.imageData->renderCopyData();
        if (copy == nullptr) return;
        if (!faceBeautifulEngine_->doFaceBeautifulByYurv(copy, *photo_.imageData, *photo_.engine, photo_.outlines,
                                                         currentFaceIndex_, 0, &lastRender_.layers))
            return;
        bool changed = false;
        if (!showRender(copy, photo_.imageData->renderChanged(), &changed)) return;
        lastRender_.changed = changed;
        result_ = static_cast<RgbaFrame*>(BitmapFrame(*photo_.display, kResultFrame))->image();
        if (markDirty) dirty_ = true;
    });
}

RgbaFrame* LumelleLib::resultFrame() {
    if (!photo_.imageData || !photo_.display) return nullptr;
    PPMultiImage& display = *photo_.display;
    if (display.subImages().size() == 1) {
        auto frame = MakeResultFrame(static_cast<MInt32>(photo_.imageData->width()),
                                     static_cast<MInt32>(photo_.imageData->height()));
        if (!frame) return nullptr;  // no frame 1: the display stays as it was
        display.addSubImage(std::move(frame));
        photo_.shown = {};
    }
    return dynamic_cast<RgbaFrame*>(BitmapFrame(display, kResultFrame));
}

bool LumelleLib::updateBitmapImage(const MByte* yuyv) {
    if (yuyv == nullptr) return false;
    RgbaFrame* frame = resultFrame();
    if (frame == nullptr) return false;
    const auto w = static_cast<MInt32>(photo_.imageData->width()), h = static_cast<MInt32>(photo_.imageData->height());
    // The pixels change under the result image the interface may hold: it is taken back first.
    result_.reset();
    photo_.display->setCurrindex(kResultFrame);
    photo_.shown = {};
    YUYVToRGBA(yuyv, frame->data(), w, h, 4 * w);
    frame->invalidate();
    return true;
}

bool LumelleLib::showRender(const MByte* yuyv, RowSpan changed, bool* differs) {
    if (yuyv == nullptr) return false;
    // A frame made now holds no pixels yet to compare with.
    const bool fresh = photo_.display && photo_.display->subImages().size() == 1;
    RgbaFrame* frame = resultFrame();
    if (frame == nullptr) return false;
    const auto w = static_cast<MInt32>(photo_.imageData->width()), h = static_cast<MInt32>(photo_.imageData->height());
    const MUInt64 generation = photo_.imageData->copySourceGeneration();
    // Rows outside both the last render's and this one's changes show the same source image.
    RowSpan rows{0, h};
    const Photo::ShownRender& shown = photo_.shown;
    if (shown.frame == frame && shown.generation == generation) {
        if (changed.empty()) rows = shown.rows;
        else if (shown.rows.empty()) rows = changed;
        else rows = {std::min(changed.top, shown.rows.top), std::max(changed.bottom, shown.rows.bottom)};
    }
    result_.reset();
    photo_.display->setCurrindex(kResultFrame);
    if (differs != nullptr) *differs = fresh;
    if (!rows.empty() && differs != nullptr && !fresh) {
        *differs = ConvertChangedRows(yuyv, frame->data(), w, rows);
    } else if (!rows.empty()) {
        const std::ptrdiff_t top = rows.top;
        YUYVToRGBA(yuyv + top * 2 * w, frame->data() + top * 4 * w, w, rows.bottom - rows.top, 4 * w);
    }
    photo_.shown = {frame, generation, changed};
    frame->invalidate();
    return true;
}

void LumelleLib::rebuildOffscreenWithOtherFaces() {
    if (!photo_.imageData || !photo_.engine) return;
    // With no face but the current one to draw, the working image is the photo itself.
    const MInt32 drawn = std::min(faceBeautifulEngine_->paramNum(),
                                  RenderFaces::From(*photo_.imageData, *photo_.engine, photo_.outlines).count());
    if (drawn <= 0 || (drawn == 1 && currentFaceIndex_ == 0)) {
        photo_.imageData->dropShowCopyData();
        return;
    }
    RunRender("doFaceFeautifulActionWithFile", [&] {
        MByte* working = photo_.imageData->reloadShowCopyData();
        if (working == nullptr) return;
        faceBeautifulEngine_->ReBuildOffscreenWithOtherFaces(working, *photo_.imageData, *photo_.engine,
                                                             photo_.outlines, currentFaceIndex_);
    });
}

void LumelleLib::updateDispalyFaceBeautifulForAdjustPoint() {
    if (!photo_.imageData || !photo_.engine || !photo_.display) return;
    // Only the key-point frame takes this view: frame 0 is the photo, frame 1 the last result.
    PPBitmapImage* frame = BitmapFrame(*photo_.display, kKeyPointFrame);
    if (frame == nullptr || frame->data() == nullptr) return;
    RunRender("doFaceBeautifulActionWithFile", [&] {
        MByte* copy = photo_.imageData->renderCopyData();
        if (copy == nullptr) return;
        if (!faceBeautifulEngine_->doFaceBeautifulByYurv(copy, *photo_.imageData, *photo_.engine, photo_.outlines,
                                                         currentFaceIndex_, 1))
            return;
        const auto w = static_cast<MInt32>(photo_.imageData->width()),
                   h = static_cast<MInt32>(photo_.imageData->height());
        YUYVToARGB(copy, frame->data(), w, h, 4 * w);
        frame->invalidate();
    });
}

std::shared_ptr<PPBitmapImage> LumelleLib::getFaceBeautifulForAdjustPoint() {
    if (!photo_.imageData || !photo_.engine) return nullptr;
    return RunRender("doFaceBeautifulActionWithFile", [&]() -> std::shared_ptr<PPBitmapImage> {
        MByte* copy = photo_.imageData->renderCopyData();
        if (copy == nullptr) return nullptr;
        if (!faceBeautifulEngine_->doFaceBeautifulByYurv(copy, *photo_.imageData, *photo_.engine, photo_.outlines,
                                                         currentFaceIndex_, 1))
            return nullptr;
        const auto w = static_cast<MInt32>(photo_.imageData->width()),
                   h = static_cast<MInt32>(photo_.imageData->height());
        PoolPtr<MByte> pixels(nullptr, std::size_t(4) * std::size_t(w) * std::size_t(h));
        if (!pixels) return nullptr;
        YUYVToARGB(copy, pixels.get(), w, h, 4 * w);
        return MakeFrame(std::move(pixels), w, h);
    });
}

RgbaImage LumelleLib::fullSizeResult() const {
    const RgbaImage& shown = result_ ? *result_ : sourceCGImage();
    return photo_.imageData ? photo_.imageData->fullSize(shown) : shown;
}

_FaceBeautifulParam* LumelleLib::getFaceBeautifulParambyIndex(MInt32 index) {
    return faceBeautifulEngine_->getFaceBeautifulParamByIndex(index);
}

void LumelleLib::getShowPointArrayByIndex(MInt32 face, FPoint* points) {
    const faceFeaturePoints* outline = faceOutlineAt(face);
    if (points == nullptr || outline == nullptr || faceRectAt(face) == nullptr || !photo_.imageData) return;
    const auto h = static_cast<MInt32>(photo_.imageData->height());
    std::array<MPOINT, kShownPoints> shown{};
    outline->getShowPoint(shown);
    for (std::size_t i = 0; i < shown.size(); ++i) points[i] = CGPointFromMPOINT(shown[i], h);
}

void LumelleLib::offsetPointByIndex(MInt32 face, MUInt32 key, FPoint offset) {
    faceFeaturePoints* outline = faceOutlineAt(face);
    if (outline == nullptr || faceRectAt(face) == nullptr || key >= MUInt32(kShownPoints)) return;
    outline->offsetShowPoint(MPOINT{static_cast<MInt32>(offset.x), static_cast<MInt32>(offset.y)}, key);
}

void LumelleLib::setShowPointByIndex(MInt32 face, MUInt32 key, FPoint point) {
    faceFeaturePoints* outline = faceOutlineAt(face);
    if (outline == nullptr || faceRectAt(face) == nullptr || key >= MUInt32(kShownPoints) || !photo_.imageData) return;
    outline->changeShowPoint(MPOINTFromCGPoint(point, static_cast<MInt32>(photo_.imageData->height())), key);
}

MInt32 LumelleLib::SaveKeyPointsToFile(const std::string& path) {
    const FRect* rect = faceRectAt(0);
    const faceFeaturePoints* outline = faceOutlineAt(0);
    if (rect == nullptr || outline == nullptr) return KPR_ERR_ARGUMENT;
    _tagMyInsertHeader record{};
    record.size = kInsertHeaderSize;
    record.face = RECTFromNSRect(*rect, sourceCGImage().height);
    std::array<MPOINT, kShownPoints> shown{};
    outline->getShowPoint(shown);
    std::copy(shown.begin(), shown.end(), std::begin(record.show));
    return InsertFileOnJpg(photo_.fileUrl.c_str(), path.c_str(), &record);
}
