// The base of every image the canvas shows: raw size, orientation, crop, background colour, a
// step-by-step loader, and change notices to a list of listeners (the canvas view, or the
// multi-frame image that holds this one). It holds no pixels; PPBitmapImage does.
//
// Three spaces: raw pixels (rows and columns of the stored buffer), displayed pixels (after
// orientation and crop) and a target rectangle (view pixels). Orientation codes are TIFF/EXIF
// 1..8; codes above 4 swap the displayed width and height.
#pragma once

#include "canvas/pp_geometry.h"
#include "engine/rgba_image.h"
#include "platform/main_thread.h"  // the plain image type only; no link to the engine library

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct PPColor {
    float red = 0, green = 0, blue = 0, alpha = 1;
    friend bool operator==(const PPColor&, const PPColor&) = default;
};

class PPImage;

// One step of a loader; running it gives the next step, an empty one ends the loading.
struct PPLoadStep {
    std::function<PPLoadStep()> run;
    explicit operator bool() const { return static_cast<bool>(run); }
};

enum class PPImageChange {
    LoadingProgress,     // more rows are complete
    DidChange,           // pixels changed
    SizeDidChange,       // the displayed size changed (and the pixels)
    PropertiesDidChange  // orientation, crop or other properties changed
};
using PPImageListener = std::function<void(PPImage& image, PPImageChange change)>;

// How notices reach the main thread: the platform's dispatcher (platform/main_thread.h). Without
// one every notice is delivered at once on the thread that raised it.
using PPMainThreadDispatcher = MainThreadDispatcher;
inline void PPSetMainThreadDispatcher(PPMainThreadDispatcher dispatcher) { SetMainThreadDispatcher(std::move(dispatcher)); }

class PPImage : public std::enable_shared_from_this<PPImage> {
public:
    PPImage() = default;
    virtual ~PPImage();
    PPImage(const PPImage&) = delete;
    PPImage& operator=(const PPImage&) = delete;

    // ---- Loading: `load` runs the step initLoader gives and every step after it, then
    // deallocLoader, and marks the image loaded. The base has no steps.
    void initWithFile(const std::string& path);
    void load();
    virtual PPLoadStep initLoader() { return {}; }
    virtual void deallocLoader() {}
    virtual void stopLoading() {}
    virtual bool hasBeenStopped() const { return false; }
    bool loaded() const { return loaded_; }
    bool failed() const { return finished_ && !loaded_; }
    virtual bool needsLoading() const { return !finished_; }
    const std::string& filename() const { return filename_; }

    // ---- Frames (single-frame base).
    virtual MInt32 frames() const { return 1; }
    virtual MInt32 frame() const { return 0; }
    virtual void setFrame(MInt32) {}

    // ---- Change notices. A trigger on the main thread (or with no dispatcher) reaches the
    // listeners before it returns; from another thread it is posted to the main thread and
    // dropped there when the image has gone (an image not held by a shared_ptr then delivers at
    // once instead). Listeners run in the order they were added.
    void triggerLoadingAction();
    void triggerChangeAction();
    void triggerSizeChangeAction();
    void triggerPropertyChangeAction();
    // Returns the id for removeListener. Listeners may add or remove listeners while called.
    MInt32 addListener(PPImageListener listener);
    void removeListener(MInt32 id);

    // ---- Pixels and export (overridden by subclasses).
    // The part of `target` whose pixels changed since the last call; the zero rectangle here.
    virtual PPRect updatedAreaInRect(const PPRect& target);
    // The displayed pixels (orientation and crop applied) as premultiplied RGBA, owned by the
    // caller; an empty image when there are no pixels or their format cannot be exported.
    virtual RgbaImage createCGImage() const { return {}; }

    // ---- Size and geometry.
    MInt32 rawWidth() const { return width_; }
    MInt32 rawHeight() const { return height_; }
    virtual MInt32 fullWidth() const;   // raw size, swapped for codes above 4
    virtual MInt32 fullHeight() const;
    virtual MInt32 width() const;       // crop size (raw size when not cropped), swapped likewise
    virtual MInt32 height() const;
    bool isCropped() const;
    bool isTransformed() const;
    PPRect rawCroppingRect() const;     // the crop in raw pixels, or the whole image
    virtual PPRect croppingRect() const;  // the crop in displayed pixels
    // Raw pixels to displayed pixels: the crop's offset taken off, then the orientation.
    PPImageMatrix transformationMatrix() const;
    // Raw pixels straight into `target`, the displayed image stretched over it.
    PPImageMatrix transformationMatrixInRect(const PPRect& target) const;

    // ---- Properties.
    virtual bool transparent() const { return transparent_; }
    virtual PPColor backgroundColor() const { return back_; }
    void setBackgroundColor(PPColor colour) { back_ = colour; }
    virtual MUInt32 orientation() const { return orientation_; }
    virtual MUInt32 correctOrientation() const { return correctOrientation_; }
    // No effect for the current code; else stores it and sends a size notice when the width and
    // height swap (exactly one of the codes above 4), a change notice otherwise, then a
    // properties notice.
    virtual void setOrientation(MUInt32 code);
    // The orientation the image should be shown in; a non-zero code also becomes the current
    // orientation. Sends nothing.
    virtual void setCorrectOrientation(MUInt32 code);
    // `rect` in displayed pixels; the full image clears the crop. Size and properties notices.
    virtual void setCroppingRect(const PPRect& rect);
    // Orientation back to the correct one, crop cleared; size and properties notices.
    virtual void resetTransformations();

protected:
    void setRawSize(MInt32 width, MInt32 height) {
        width_ = width;
        height_ = height;
    }
    void setTransparent(bool value) { transparent_ = value; }
    void trigger(PPImageChange change);

private:
    void deliver(PPImageChange change);

    std::string filename_;
    bool finished_ = false;
    bool loaded_ = false;
    MInt32 width_ = 0, height_ = 0;
    bool transparent_ = false;
    PPColor back_;
    MUInt32 orientation_ = 0;
    MUInt32 correctOrientation_ = 0;
    MInt32 cropX_ = 0, cropY_ = 0, cropWidth_ = 0, cropHeight_ = 0;
    std::vector<std::pair<MInt32, PPImageListener>> listeners_;
    MInt32 nextListener_ = 1;
};
