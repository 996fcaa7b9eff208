// An image made of an ordered list of frames of which one, the current one, is shown: the
// facade's display image (frame 0 the photo, frame 1 the result, frame 2 the key-point view
// while points are adjusted). Queries and geometry changes go to the current frame; its change
// notices are passed on to the multi-image's listeners, other frames' notices are dropped.
#pragma once

#include "canvas/pp_image.h"

#include <memory>
#include <vector>

class PPMultiImage : public PPImage {
public:
    PPMultiImage() = default;
    ~PPMultiImage() override;

    // Appends the frame (the multi-image keeps a reference and listens to it) and gives it the
    // multi-image's correct orientation when one is set. Neither the current index nor any
    // notice changes. A null image is ignored.
    void addSubImage(std::shared_ptr<PPImage> image);
    void addSubImages(const std::vector<std::shared_ptr<PPImage>>& images);
    // Removes the frame at `index` when 0 <= index < count; the current index then moves to the
    // last frame when it is past it (-1 when none is left). Sends nothing.
    void removeSubImage(MInt32 index);
    // The frame at the current index; null when there is none (an empty list or an index the
    // caller set out of range).
    std::shared_ptr<PPImage> currentSubImage() const;
    const std::vector<std::shared_ptr<PPImage>>& subImages() const { return subimages_; }
    MInt32 currindex() const { return currindex_; }
    // Stores the index with no check and no notice; callers pass 0 <= index < count and then
    // redraw.
    void setCurrindex(MInt32 index) { currindex_ = index; }

    MInt32 frames() const override;
    MInt32 frame() const override;
    // Makes the frame that holds frame number n current (n below 0 counts as 0, past the end
    // the last frame) and sends a size or change notice and a properties notice.
    void setFrame(MInt32 n) override;

    // Forwarded to the current frame, with the base answers when there is none.
    MInt32 width() const override;
    MInt32 height() const override;
    MInt32 fullWidth() const override;
    MInt32 fullHeight() const override;
    bool transparent() const override;
    PPRect croppingRect() const override;
    MUInt32 orientation() const override;
    MUInt32 correctOrientation() const override;
    void setOrientation(MUInt32 code) override;
    void setCroppingRect(const PPRect& rect) override;
    PPRect updatedAreaInRect(const PPRect& target) override;
    PPColor backgroundColor() const override;
    RgbaImage createCGImage() const override;

    // Given to every frame, then kept by the multi-image itself.
    void setCorrectOrientation(MUInt32 code) override;
    // Sent to every frame; the multi-image's own orientation and crop stay.
    void resetTransformations() override;

private:
    void onSubImageChange(PPImage& sender, PPImageChange change);
    PPImage* current() const;

    std::vector<std::shared_ptr<PPImage>> subimages_;
    std::vector<MInt32> listenerIds_;  // our listener on each frame, same order
    MInt32 currindex_ = 0;
    bool switching_ = false;  // setFrame is moving frames: their own notices are not passed on
};
