/*
 * Shows one of several images at a time and answers every query from that current frame. Each
 * added frame gets a listener whose id sits at the same index in listenerIds_, so adding and
 * removing must keep the two vectors in step. The numbering spans all frames: a global frame
 * number maps to a frame plus that frame's own frame. setFrame switches to the frame holding the
 * number and sends its own notices. While it switches, switching_ blocks the current frame's
 * notices so listeners hear about the switch once.
 */
#include "canvas/pp_multi_image.h"

// Each listener lambda captures this, so every one is removed before the multi-image goes.
PPMultiImage::~PPMultiImage() {
    for (std::size_t i = 0; i < subimages_.size(); ++i) subimages_[i]->removeListener(listenerIds_[i]);
}

void PPMultiImage::addSubImage(std::shared_ptr<PPImage> image) {
    if (!image) return;
    // The listener id is pushed before the image so both vectors grow together; the lambda holds a
    // raw this.
    listenerIds_.push_back(
        image->addListener([this](PPImage& sender, PPImageChange change) { onSubImageChange(sender, change); }));
    // Reads the base's own stored value, not the current frame's; 0 means none is set and the
    // frame keeps its own.
    if (PPImage::correctOrientation() != 0) image->setCorrectOrientation(PPImage::correctOrientation());
    subimages_.push_back(std::move(image));
}

void PPMultiImage::addSubImages(const std::vector<std::shared_ptr<PPImage>>& images) {
    for (const auto& image : images) addSubImage(image);
}

void PPMultiImage::removeSubImage(MInt32 index) {
    const MInt32 count = MInt32(subimages_.size());
    if (index >= 0 && index < count) {
        // Both vectors are erased at the same index so ids keep matching their frames.
        subimages_[std::size_t(index)]->removeListener(listenerIds_[std::size_t(index)]);
        subimages_.erase(subimages_.begin() + index);
        listenerIds_.erase(listenerIds_.begin() + index);
    }
    // Runs even when nothing was removed. Example: 3 frames, current 2, remove 2, and the current
    // index becomes 1; with none left it becomes -1.
    if (currindex_ >= MInt32(subimages_.size())) currindex_ = MInt32(subimages_.size()) - 1;
}

PPImage* PPMultiImage::current() const {
    return currindex_ >= 0 && currindex_ < MInt32(subimages_.size()) ? subimages_[std::size_t(currindex_)].get()
                                                                      : nullptr;
}

std::shared_ptr<PPImage> PPMultiImage::currentSubImage() const {
    // current() already did the range check, so the index is valid here.
    return current() != nullptr ? subimages_[std::size_t(currindex_)] : nullptr;
}

MInt32 PPMultiImage::frames() const {
    MInt32 n = 0;
    for (const auto& image : subimages_) n += image->frames();
    return n;
}

MInt32 PPMultiImage::frame() const {
    const PPImage* now = current();
    if (now == nullptr) return 0;
    MInt32 n = 0;
    // Example: frames holding 1, 3 and 1 frames, current index 1 at its frame 2, gives 1 + 2 = 3.
    for (MInt32 i = 0; i < currindex_; ++i) n += subimages_[std::size_t(i)]->frames();
    return n + now->frame();
}

void PPMultiImage::setFrame(MInt32 n) {
    if (subimages_.empty()) return;
    if (n < 0) n = 0;
    // Asking for the shown number sends nothing.
    if (n == frame()) return;
    std::size_t index = 0;
    MInt32 before = 0;
    // The loop never passes the last frame, so a number past the end lands there. With 1, 3 and 1
    // frames, n = 3 stops at index 1 with before 1 (its frame 2); n = 9 reaches index 2 with
    // before 4, and min(5, 0) picks frame 0.
    for (; index + 1 < subimages_.size(); ++index) {
        const MInt32 f = subimages_[index]->frames();
        if (before + f > n) break;
        before += f;
    }
    // The sizes are taken before the switch to choose a size notice or a plain change notice.
    const MInt32 oldWidth = width(), oldHeight = height();
    currindex_ = MInt32(index);
    PPImage& target = *subimages_[index];
    switching_ = true;
    target.setFrame(std::min(n - before, target.frames() - 1));
    switching_ = false;
    if (width() != oldWidth || height() != oldHeight) triggerSizeChangeAction();
    else triggerChangeAction();
    triggerPropertyChangeAction();
}

void PPMultiImage::onSubImageChange(PPImage& sender, PPImageChange change) {
    // Notices from frames that are not shown, or that arrive during setFrame, are dropped.
    if (switching_ || &sender != current()) return;
    trigger(change);
}

MInt32 PPMultiImage::width() const { return current() ? current()->width() : PPImage::width(); }
MInt32 PPMultiImage::height() const { return current() ? current()->height() : PPImage::height(); }
MInt32 PPMultiImage::fullWidth() const { return current() ? current()->fullWidth() : PPImage::fullWidth(); }
MInt32 PPMultiImage::fullHeight() const { return current() ? current()->fullHeight() : PPImage::fullHeight(); }
bool PPMultiImage::transparent() const { return current() ? current()->transparent() : PPImage::transparent(); }
PPRect PPMultiImage::croppingRect() const { return current() ? current()->croppingRect() : PPImage::croppingRect(); }
MUInt32 PPMultiImage::orientation() const { return current() ? current()->orientation() : PPImage::orientation(); }

MUInt32 PPMultiImage::correctOrientation() const {
    return current() ? current()->correctOrientation() : PPImage::correctOrientation();
}

void PPMultiImage::setOrientation(MUInt32 code) {
    if (PPImage* now = current()) now->setOrientation(code);
    else PPImage::setOrientation(code);
}

void PPMultiImage::setCroppingRect(const PPRect& rect) {
    if (PPImage* now = current()) now->setCroppingRect(rect);
    else PPImage::setCroppingRect(rect);
}

PPRect PPMultiImage::updatedAreaInRect(const PPRect& target) {
    return current() ? current()->updatedAreaInRect(target) : PPImage::updatedAreaInRect(target);
}

PPColor PPMultiImage::backgroundColor() const {
    return current() ? current()->backgroundColor() : PPImage::backgroundColor();
}

RgbaImage PPMultiImage::createCGImage() const { return current() ? current()->createCGImage() : RgbaImage{}; }

// Storing it on the base too lets frames added later pick it up in addSubImage.
void PPMultiImage::setCorrectOrientation(MUInt32 code) {
    for (const auto& image : subimages_) image->setCorrectOrientation(code);
    PPImage::setCorrectOrientation(code);
}

void PPMultiImage::resetTransformations() {
    for (const auto& image : subimages_) image->resetTransformations();
}
