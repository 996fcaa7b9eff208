// Images that hold their pixels in memory. PPTileImage keeps a pixel buffer and knows which of
// its rows are complete, which were handed to the display and which were reported as changed;
// PPBitmapImage accepts a buffer described by bits per pixel, bits per component, colour mode
// and alpha type, picks the matching OpenGL texture formats for the canvas view, and exports
// its displayed pixels. The textures themselves belong to the canvas view: it keeps one set per
// image and buffer generation, and uploads the rows this model reports as complete.
//
// The facade's display frames are PPBitmapImage objects of 32 bits per pixel, 8 per component,
// bytes per row 4 x width, mode 1, flags 0. Frame 0, the photo, and frame 1, the rendered
// result, are RGBA (alpha type 1, premultiplied, alpha last) over pixels they share with the
// facade's photo and result images, not owned by the bitmap; the key-point frame is ARGB (alpha
// type 2, premultiplied, alpha first) over a C-heap buffer the image owns.
#pragma once

#include "canvas/pp_image.h"
#include "platform/pool_ptr.h"

// OpenGL enumerants the formats map to (numbers from the OpenGL headers).
namespace ppgl {
inline constexpr MUInt32 kRGB = 0x1907, kRGBA = 0x1908, kLuminance = 0x1909, kLuminanceAlpha = 0x190A;
inline constexpr MUInt32 kBGRA = 0x80E1, kRGBA8 = 0x8058, kLuminance8 = 0x8040, kLuminance8Alpha8 = 0x8045;
inline constexpr MUInt32 kUnsignedByte = 0x1401, kUnsignedShort = 0x1403, kUnsignedInt = 0x1405, kFloat = 0x1406;
inline constexpr MUInt32 kUnsignedInt8888 = 0x8035, kUnsignedShort88Apple = 0x85BA;
}  // namespace ppgl

// Core Graphics alpha-info values used as alpha types.
enum PPAlphaType : MInt32 {
    PP_ALPHA_NONE = 0,
    PP_ALPHA_PREMULTIPLIED_LAST = 1,
    PP_ALPHA_PREMULTIPLIED_FIRST = 2,
    PP_ALPHA_LAST = 3,
    PP_ALPHA_FIRST = 4,
    PP_ALPHA_NONE_SKIP_LAST = 5,
    PP_ALPHA_NONE_SKIP_FIRST = 6,
};

class PPTileImage : public PPImage {
public:
    ~PPTileImage() override;

    // Takes `data` (rows top to bottom, `bytesPerRow` apart) as the image's pixels; width and
    // height become the raw size. With `freeData` the image owns the buffer and frees it with
    // the C heap's free when it is replaced or the image goes. Every row becomes incomplete.
    // Sends no notice.
    void setData(MByte* data, bool freeData, MInt32 width, MInt32 height, MInt32 bytesPerPixel, MInt32 bytesPerRow,
                 bool premultiplied, MUInt32 glInternalFormat, MUInt32 glFormat, MUInt32 glType);

    // Marks rows complete: all of them, the first n from the current first complete row, or
    // rows first .. first + count - 1 (clipped to the image). All rows complete sends a change
    // notice; otherwise a loading notice once the rows not yet handed to the display reach a
    // step of 8 rows (images under 256 rows) or height / 32 rows.
    void setCompleted();
    void setCompletedRowCount(MInt32 n);
    void setFirstCompletedRow(MInt32 first, MInt32 count);
    // The pixels were rewritten in place: the display takes them all again; change notice.
    void invalidate();
    // The canvas view has handed the complete rows to its textures.
    void markUploaded();

    // Everything when invalidated; nothing when every row was reported; else the rows completed
    // since the last call, mapped into `target` and widened to whole pixels.
    PPRect updatedAreaInRect(const PPRect& target) override;

    MByte* data() const { return data_; }
    MInt32 bytesPerRow() const { return bytesPerRow_; }
    MInt32 bytesPerPixel() const { return bytesPerPixel_; }
    bool premultiplied() const { return premultiplied_; }
    MUInt32 glInternalFormat() const { return texInternalFormat_; }
    MUInt32 glFormat() const { return texFormat_; }
    MUInt32 glType() const { return texType_; }
    PP_Span completed() const { return completed_; }
    PP_Span uploaded() const { return uploaded_; }
    bool needsUpdate() const { return needsUpdate_; }
    // Goes up with every setData: textures made for an older buffer are stale.
    MUInt64 bufferGeneration() const { return generation_; }

private:
    void releaseData();

    MByte* data_ = nullptr;
    bool freeData_ = false;
    MInt32 bytesPerPixel_ = 0;
    MInt32 bytesPerRow_ = 0;
    bool premultiplied_ = false;
    MUInt32 texInternalFormat_ = 0, texFormat_ = 0, texType_ = 0;
    PP_Span completed_, uploaded_, drawn_;
    bool needsUpdate_ = false;
    MUInt64 generation_ = 0;
};

class PPBitmapImage : public PPTileImage {
public:
    // An image with a zeroed buffer of the packed type: bits 0-4 alpha type, 5-12 bits per
    // component, 13-17 colour mode (0 grey, 1 RGB), 18-31 flags. Null when the type is refused
    // or memory runs out.
    static std::shared_ptr<PPBitmapImage> initWithType(MUInt32 type, MInt32 width, MInt32 height);
    // The same on this image; rows padded to a multiple of 4 bytes. False when refused.
    bool allocWithType(MUInt32 type, MInt32 width, MInt32 height);

    // Takes a described buffer (see PPTileImage::setData for ownership). `mode` 0 grey, 1 RGB;
    // `alphaType` a PPAlphaType; `flags` bit 0: 32-bit components are floats. Returns false and
    // changes nothing (the caller keeps the buffer) for a null buffer, a negative size, a mode
    // other than 0 or 1, bits per pixel not a whole number of bytes or not the components'
    // total, rows shorter than width pixels, an alpha type outside 0..6, a component size other
    // than 8, 16 or 32 bits, or alpha first with components other than 8 bits.
    bool setData(MByte* data, bool freeData, MInt32 width, MInt32 height, MInt32 bitsPerPixel, MInt32 bitsPerComponent,
                 MInt32 bytesPerRow, MInt32 mode, MInt32 alphaType, MInt32 flags);
    // The same for a C-heap buffer the caller owns: taken over when accepted, left with the
    // caller otherwise.
    bool setData(PoolPtr<MByte>&& data, MInt32 width, MInt32 height, MInt32 bitsPerPixel, MInt32 bitsPerComponent,
                 MInt32 bytesPerRow, MInt32 mode, MInt32 alphaType, MInt32 flags);

    // The displayed pixels as premultiplied RGBA, reading raw pixel (a x + b y + tx',
    // c x + d y + ty') for displayed pixel (x, y) with the whole-number inverse of the
    // transformation matrix (so a mirrored axis of n pixels reads n - 1 - i). 8- and 16-bit
    // components (16-bit ones rounded to 8 bits); 32-bit components give an empty image. Displayed pixels that fall outside the raw image
    // (a crop reaching past it) come out transparent.
    RgbaImage createCGImage() const override;

    MInt32 bitsPerPixel() const { return bitsPerPixel_; }
    MInt32 bitsPerComponent() const { return bitsPerComponent_; }
    MInt32 colourMode() const { return colourMode_; }
    MInt32 alphaType() const { return alphaType_; }
    MInt32 modeFlags() const { return modeFlags_; }

private:
    MInt32 bitsPerPixel_ = 0, bitsPerComponent_ = 0, colourMode_ = 0, alphaType_ = 0, modeFlags_ = 0;
};
