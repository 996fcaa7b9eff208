// A plain 8-bit RGBA image (premultiplied alpha, R G B A bytes per pixel, rows packed at 4 x
// width), the facade's stand-in for a decoded platform image, and the operations the tilted-face
// road needs of it: rotation and conversion to the YUYV and I420 working forms.
#pragma once

#include "platform/huge_pages.h"
#include "platform/mtypes.h"

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

// An allocator whose elements are default-initialised: a vector of bytes that grows by resize(n)
// leaves the new bytes as the heap gave them instead of clearing them. For pixel buffers that
// are wholly written next (a decode target, a render's result), where clearing tens of megabytes
// first is pure cost. resize(n, value), assign and the constructor with a value still fill.
// Image-sized storage (a megabyte and more) comes from huge_pages::Allocate, which keeps freed
// blocks for the next image of their size: a fresh page is costly to touch.
template <typename T>
struct DefaultInitAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    using std::allocator<T>::allocator;
    T* allocate(std::size_t n) {
        if (!large(n)) return std::allocator<T>::allocate(n);
        void* p = huge_pages::Allocate(n * sizeof(T));
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (large(n)) huge_pages::Free(p);
        else std::allocator<T>::deallocate(p, n);
    }
    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        std::construct_at(p, std::forward<Args>(args)...);
    }

private:
    // Whether n elements take the huge-page road (beyond the size any allocator can give, the
    // ordinary road, which throws).
    static bool large(std::size_t n) {
        return n <= SIZE_MAX / sizeof(T) && n * sizeof(T) >= huge_pages::kKeepFrom;
    }
};

// An image's bytes: the interface of std::vector, but resize(n) leaves new bytes uninitialised.
using PixelBuffer = std::vector<MByte, DefaultInitAllocator<MByte>>;

struct RgbaImage {
    MInt32 width = 0;
    MInt32 height = 0;
    PixelBuffer pixels;  // height rows of 4 x width bytes

    RgbaImage() = default;
    // A transparent (cleared) image of w x h.
    RgbaImage(MInt32 w, MInt32 h) : width(w), height(h), pixels(std::size_t(w) * std::size_t(h) * 4, MByte{0}) {}
    // An image of w x h whose bytes are left as allocated, for a caller that writes every pixel.
    static RgbaImage Uninitialised(MInt32 w, MInt32 h) {
        RgbaImage image;
        image.width = w;
        image.height = h;
        image.pixels.resize(std::size_t(w) * std::size_t(h) * 4);
        return image;
    }
    MInt32 pitch() const { return width * 4; }
    bool empty() const { return width <= 0 || height <= 0; }
    MByte* pixel(MInt32 x, MInt32 y) { return pixels.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4; }
    const MByte* pixel(MInt32 x, MInt32 y) const {
        return pixels.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
    }
};

// The image turned counter-clockwise (as seen on screen) by `degrees` about its centre. Exactly
// 90 and -90 swap width and height; every other angle keeps the size, so the corners are cut and
// the uncovered area is transparent. Quarter turns move pixels exactly; other angles sample
// bilinearly. 0 returns an identical copy.
RgbaImage ImageRotate(const RgbaImage& image, MInt32 degrees);

// The image turned like ImageRotate, but onto a canvas large enough to hold all of it: width and
// height the turned image's bounding box rounded up to even, centres on each other (output pixel
// p shows source pixel RotateOnCanvasMatrix(...) applied to p). Quarter turns move pixels
// exactly; other angles sample bilinearly, with the uncovered area transparent.
RgbaImage ImageRotateOnCanvas(const RgbaImage& image, MInt32 degrees);
// The canvas size ImageRotateOnCanvas gives an image of width x height turned by `degrees`.
void RotatedCanvasSize(MInt32 width, MInt32 height, MInt32 degrees, MInt32& outWidth, MInt32& outHeight);

// Converts the image to a YUYV buffer (2 x width x height bytes) and an I420 buffer of
// ((width x 24 + 31) >> 5) x 4 x height / 2 bytes. Returns false, leaving both outputs as they
// were, for an empty image.
bool ImageToYuyvData(const RgbaImage& image, std::vector<MByte>& yuyv, std::vector<MByte>& i420);
// The same into pixel buffers, which large images take from the blocks kept for them.
bool ImageToYuyvData(const RgbaImage& image, PixelBuffer& yuyv, PixelBuffer& i420);
