/*
 * Keeps an image's raw size, orientation and crop as plain fields and derives displayed sizes,
 * cropping rectangles and raw-to-target matrices from them on each call. The orientation and crop
 * setters send notices through trigger. trigger either delivers at once or posts a call that holds
 * only a weak reference, so a posted notice for a destroyed image is dropped. Delivery runs over a
 * copy of the listener list. load drives a subclass's loader steps synchronously on the calling
 * thread.
 */
#include "canvas/pp_image.h"

#include <cmath>
#include <cstdint>
#include <mutex>
#include <utility>

namespace {

// The displayed size swaps width and height for the transposing orientations.
bool swaps(MUInt32 code) { return code > 4; }

// Truncation toward zero that stays defined for any float a caller passes.
MInt32 truncToInt(float v) {
    // -2147483648 is exact in float. This test catches NaN and everything at or below that value;
    // NaN compares false with 0 and so gives 0.
    if (!(v > -2147483648.0f)) return v < 0 ? INT32_MIN : 0;  // NaN gives 0
    if (v >= 2147483648.0f) return INT32_MAX;
    // Example: 10.7 gives 10 and -3.9 gives -3.
    return static_cast<MInt32>(v);
}

}  // namespace

PPImage::~PPImage() = default;

void PPImage::initWithFile(const std::string& path) {
    filename_ = path;
    loaded_ = false;
    load();
}

void PPImage::load() {
    // Each step returns the next one, and an empty step ends the loop, so a loader with no steps
    // finishes at once.
    for (PPLoadStep step = initLoader(); step;) step = step.run();
    deallocLoader();
    loaded_ = true;
    // The image is marked both loaded and finished however the steps went.
    finished_ = true;
}

void PPImage::triggerLoadingAction() { trigger(PPImageChange::LoadingProgress); }
void PPImage::triggerChangeAction() { trigger(PPImageChange::DidChange); }
void PPImage::triggerSizeChangeAction() { trigger(PPImageChange::SizeDidChange); }
void PPImage::triggerPropertyChangeAction() { trigger(PPImageChange::PropertiesDidChange); }

void PPImage::trigger(PPImageChange change) {
    std::weak_ptr<PPImage> self = weak_from_this();
    // The reference is expired when no shared_ptr owns the image, for example an image on the
    // stack or one being destroyed. There is nothing to lock then, so the notice is delivered
    // directly.
    if (self.expired()) {
        deliver(change);
        return;
    }
    PerformOnMainThread([self = std::move(self), change] {
        if (const auto image = self.lock()) image->deliver(change);
    });
}

void PPImage::deliver(PPImageChange change) {
    // A copy: a listener may add or remove listeners, or drop the image's last other owner.
    const auto listeners = listeners_;
    // Empty when no shared_ptr owns the image; otherwise it holds the image until the loop ends.
    const auto keepAlive = weak_from_this().lock();
    for (const auto& [id, listener] : listeners) listener(*this, change);
}

MInt32 PPImage::addListener(PPImageListener listener) {
    // Ids start at 1 and only grow, so callers can use 0 to mean no listener.
    const MInt32 id = nextListener_++;
    listeners_.emplace_back(id, std::move(listener));
    return id;
}

void PPImage::removeListener(MInt32 id) {
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

PPRect PPImage::updatedAreaInRect(const PPRect&) { return {}; }

MInt32 PPImage::fullWidth() const { return swaps(orientation_) ? height_ : width_; }
MInt32 PPImage::fullHeight() const { return swaps(orientation_) ? width_ : height_; }

MInt32 PPImage::width() const {
    // A zero crop width or height means that dimension is uncropped. Example: raw 400 x 300, crop
    // 100 x 50, code 6 gives width 50 and height 100.
    const MInt32 w = cropWidth_ != 0 ? cropWidth_ : width_, h = cropHeight_ != 0 ? cropHeight_ : height_;
    return swaps(orientation_) ? h : w;
}

MInt32 PPImage::height() const {
    const MInt32 w = cropWidth_ != 0 ? cropWidth_ : width_, h = cropHeight_ != 0 ? cropHeight_ : height_;
    return swaps(orientation_) ? w : h;
}

bool PPImage::isCropped() const { return width() != fullWidth() || height() != fullHeight(); }

bool PPImage::isTransformed() const {
    if (isCropped()) return true;
    // When no correct orientation is known, codes 0 and 1 count as untransformed.
    return correctOrientation_ != 0 ? orientation_ != correctOrientation_ : orientation_ > 1;
}

PPRect PPImage::rawCroppingRect() const {
    if (cropWidth_ != 0 || cropHeight_ != 0)
        return {float(cropX_), float(cropY_), float(cropWidth_), float(cropHeight_)};
    return {0, 0, float(width_), float(height_)};
}

PPRect PPImage::croppingRect() const {
    // The raw crop is mapped with the full image's orientation matrix, so the result is placed
    // within the full displayed image.
    return PP_TransformRect(PPImageMatrixForTransformation(orientation_, float(width_), float(height_)), rawCroppingRect());
}

PPImageMatrix PPImage::transformationMatrix() const {
    const float cw = float(cropWidth_ != 0 ? cropWidth_ : width_);
    const float ch = float(cropHeight_ != 0 ? cropHeight_ : height_);
    const PPImageMatrix offset{1, 0, -float(cropX_), 0, 1, -float(cropY_)};
    // Example: a crop at (10,20) of 100 x 50 with code 2: raw (10,20) goes to (0,0), then the
    // mirror sends it to (100,0).
    return PP_MultiplyMatrices(PPImageMatrixForTransformation(orientation_, cw, ch), offset);
}

PPImageMatrix PPImage::transformationMatrixInRect(const PPRect& target) const {
    const PPRect shown{0, 0, float(width()), float(height())};
    // The displayed size, not the raw one, is scaled onto `target` after orientation and crop are
    // applied.
    return PP_MultiplyMatrices(PP_TransformRectToRectMatrix(shown, target), transformationMatrix());
}

void PPImage::setOrientation(MUInt32 code) {
    if (code == orientation_) return;
    // Example: 1 to 6 swaps the sides and sends a size notice; 6 to 8 does not.
    const bool sizeChanges = swaps(code) != swaps(orientation_);
    orientation_ = code;
    if (sizeChanges) triggerSizeChangeAction();
    else triggerChangeAction();
    triggerPropertyChangeAction();
}

void PPImage::setCorrectOrientation(MUInt32 code) {
    correctOrientation_ = code;
    if (code != 0) orientation_ = code;
}

void PPImage::setCroppingRect(const PPRect& rect) {
    const PPImageMatrix toRaw =
        PP_InverseMatrix(PPImageMatrixForTransformation(orientation_, float(width_), float(height_)));
    const PPRect raw = PP_TransformRect(toRaw, rect);
    // Only the size is compared, so a full-size rectangle clears the crop whatever its origin.
    if (raw.width == float(width_) && raw.height == float(height_)) {
        cropX_ = cropY_ = cropWidth_ = cropHeight_ = 0;
    } else {
        // Each value truncates toward zero on its own.
        cropX_ = truncToInt(raw.x);
        cropY_ = truncToInt(raw.y);
        cropWidth_ = truncToInt(raw.width);
        cropHeight_ = truncToInt(raw.height);
    }
    triggerSizeChangeAction();
    triggerPropertyChangeAction();
}

void PPImage::resetTransformations() {
    orientation_ = correctOrientation_;
    cropX_ = cropY_ = cropWidth_ = cropHeight_ = 0;
    // These notices are sent even when nothing changed.
    triggerSizeChangeAction();
    triggerPropertyChangeAction();
}
