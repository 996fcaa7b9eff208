/*
 * Implements the in-memory images declared in pp_bitmap_image.h. PPTileImage owns or borrows a raw
 * pixel buffer and tracks three row spans: rows complete, rows uploaded to textures, and rows
 * reported as drawn. It uses them to send change or loading notices and to report the area to
 * redraw. PPBitmapImage checks a buffer description through mapFormats before passing it to
 * PPTileImage::setData, can allocate a zeroed buffer from a packed type word, and converts its
 * displayed pixels to premultiplied 8-bit RGBA through the inverse of its transformation matrix.
 */
#include "canvas/pp_bitmap_image.h"

#include "platform/huge_pages.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// ---- PPTileImage ---------------------------------------------------------------------------

PPTileImage::~PPTileImage() { releaseData(); }

void PPTileImage::releaseData() {
    // Only a buffer handed in with freeData is freed; a borrowed one is merely forgotten.
    if (freeData_) std::free(data_);
    data_ = nullptr;
    freeData_ = false;
}

void PPTileImage::setData(MByte* data, bool freeData, MInt32 width, MInt32 height, MInt32 bytesPerPixel,
                          MInt32 bytesPerRow, bool premultiplied, MUInt32 glInternalFormat, MUInt32 glFormat,
                          MUInt32 glType) {
    if (data != data_) releaseData();  // handing the same buffer in again must not free it
    data_ = data;
    freeData_ = freeData;
    setRawSize(width, height);
    bytesPerPixel_ = bytesPerPixel;
    bytesPerRow_ = bytesPerRow;
    premultiplied_ = premultiplied;
    texInternalFormat_ = glInternalFormat;
    texFormat_ = glFormat;
    texType_ = glType;
    // A new buffer starts with nothing complete, uploaded or drawn. The generation bump tells the
    // canvas view that its textures belong to an older buffer.
    completed_ = uploaded_ = drawn_ = {};
    needsUpdate_ = false;
    ++generation_;
}

void PPTileImage::setCompleted() { setFirstCompletedRow(0, rawHeight()); }

void PPTileImage::setCompletedRowCount(MInt32 n) { setFirstCompletedRow(completed_.start, n); }

void PPTileImage::setFirstCompletedRow(MInt32 first, MInt32 count) {
    // The rows are clipped to the image; for example, first 90 and count 20 on a 100-row image
    // give rows 90..99, a length of 10.
    completed_ = PP_SpanIntersection({first, count}, {0, rawHeight()});
    if (completed_.length == rawHeight()) {
        triggerChangeAction();
        return;
    }
    // The step keeps loading notices coarse. For example, 200 rows gives a step of 8; 1000 rows
    // gives 31, so a notice is sent once 31 or more complete rows are still waiting for upload.
    const MInt32 step = rawHeight() < 256 ? 8 : rawHeight() / 32;
    if (completed_.length - uploaded_.length >= step) triggerLoadingAction();
}

void PPTileImage::invalidate() {
    needsUpdate_ = true;
    triggerChangeAction();
}

void PPTileImage::markUploaded() {
    uploaded_ = completed_;
    needsUpdate_ = false;
}

PPRect PPTileImage::updatedAreaInRect(const PPRect& target) {
    if (needsUpdate_) {
        // After an invalidate, every row counts as drawn, so the next calls report only rows
        // completed later.
        drawn_ = {0, rawHeight()};
        return target;
    }
    // Once every row has been reported, later calls return an empty rect until invalidate or
    // setData resets the spans.
    if (drawn_.length == rawHeight()) return {};
    // The rows reported before are compared with the rows complete now, and the completed span
    // becomes the new reported span. The band is in raw pixels before the transformation matrix
    // maps it into `target`.
    const PP_Span rows = PP_SpanDifference(drawn_, completed_);
    drawn_ = completed_;
    const PPRect band{0, float(rows.start), float(rawWidth()), float(rows.length)};
    return PP_IntegralRect(PP_TransformRect(transformationMatrixInRect(target), band));
}

// ---- PPBitmapImage -------------------------------------------------------------------------

namespace {

struct Formats {
    MUInt32 internal, format, type;
};

// The texture formats of a description, or false when the description is refused.
bool mapFormats(MInt32 width, MInt32 bitsPerPixel, MInt32 bitsPerComponent, MInt32 bytesPerRow, MInt32 mode,
                MInt32 alphaType, MInt32 flags, Formats& out) {
    if (mode != 0 && mode != 1) return false;
    if (bitsPerPixel <= 0 || bitsPerPixel % 8 != 0) return false;
    const bool hasAlpha = alphaType != PP_ALPHA_NONE;
    // For example, RGB with alpha: 3 + 1 = 4 components, so 8-bit components need a bitsPerPixel
    // of 32, and width 10 needs a bytesPerRow of at least 40.
    const MInt32 components = (mode == 1 ? 3 : 1) + (hasAlpha ? 1 : 0);
    // 64-bit products prevent overflow on large values from turning a refused description into an
    // accepted one.
    if (std::int64_t(components) * bitsPerComponent != bitsPerPixel) return false;
    if (std::int64_t(width) * (bitsPerPixel / 8) > bytesPerRow) return false;
    if (alphaType < 0 || alphaType > 6) return false;
    MUInt32 componentType;
    switch (bitsPerComponent) {
        case 8: componentType = ppgl::kUnsignedByte; break;
        case 16: componentType = ppgl::kUnsignedShort; break;
        // Bit 0 of flags decides whether 32-bit components are floats or unsigned ints.
        case 32: componentType = (flags & 1) != 0 ? ppgl::kFloat : ppgl::kUnsignedInt; break;
        default: return false;
    }
    // Alpha types 5 and 6 (skip last or first) count as having an alpha component here, so the
    // alpha slot is part of the layout even though its value is not used as opacity.
    const bool last = alphaType == 1 || alphaType == 3 || alphaType == 5;
    const bool first = alphaType == 2 || alphaType == 4 || alphaType == 6;
    if (mode == 1) {
        if (last) out = {ppgl::kRGBA8, ppgl::kRGBA, componentType};
        else if (first) out = {ppgl::kRGBA8, ppgl::kBGRA, ppgl::kUnsignedInt8888};
        else out = {ppgl::kRGB, ppgl::kRGB, componentType};
    } else {
        if (last) out = {ppgl::kLuminance8Alpha8, ppgl::kLuminanceAlpha, componentType};
        else if (first) out = {ppgl::kLuminance8Alpha8, ppgl::kLuminanceAlpha, ppgl::kUnsignedShort88Apple};
        else out = {ppgl::kLuminance8, ppgl::kLuminance, componentType};
    }
    // The alpha-first formats use packed 8-bit types, so they are accepted only with 8-bit
    // components.
    if (first && bitsPerComponent != 8) return false;
    return true;
}

// This is v·a/255 rounded. For example, v 255 and a 128: t = 32768, t + (t >> 8) = 32896, and
// shifting right by 8 gives 128; with a 255 the result stays 255.
MByte premultiply(MByte v, MByte a) {
    const unsigned t = unsigned(v) * a + 128;
    return MByte((t + (t >> 8)) >> 8);
}

}  // namespace

std::shared_ptr<PPBitmapImage> PPBitmapImage::initWithType(MUInt32 type, MInt32 width, MInt32 height) {
    auto image = std::make_shared<PPBitmapImage>();
    return image->allocWithType(type, width, height) ? image : nullptr;
}

bool PPBitmapImage::allocWithType(MUInt32 type, MInt32 width, MInt32 height) {
    // For example, type 8449 = 1 + (8 << 5) + (1 << 13) decodes to alpha type 1, 8 bits per
    // component, mode 1 and flags 0.
    const MInt32 alphaType = MInt32(type & 0x1F);
    const MInt32 bitsPerComponent = MInt32((type >> 5) & 0xFF);
    const MInt32 mode = MInt32((type >> 13) & 0x1F);
    const MInt32 flags = MInt32(type >> 18);
    if (mode != 0 && mode != 1) return false;
    if (width < 0 || height < 0) return false;
    const MInt32 components = (mode == 1 ? 3 : 1) + (alphaType != 0 ? 1 : 0);
    const MInt32 bitsPerPixel = bitsPerComponent * components;
    // Rows are rounded up to 4 bytes. For example, 8-bit grey of width 5 takes (5 + 3) / 4 × 4 = 8
    // bytes; RGBA of width 3 takes 12.
    const std::int64_t rowBytes = (std::int64_t(bitsPerPixel / 8) * width + 3) / 4 * 4;
    if (rowBytes > INT32_MAX) return false;
    PoolPtr<MByte> buffer = PoolPtr<MByte>::zeroed(nullptr, std::size_t(rowBytes) * std::size_t(height));
    // A null buffer is accepted only when the image has no bytes at all, such as zero width or
    // height.
    if (!buffer && rowBytes * height != 0) return false;
    return setData(std::move(buffer), width, height, bitsPerPixel, bitsPerComponent, MInt32(rowBytes), mode, alphaType,
                   flags);
}

bool PPBitmapImage::setData(MByte* data, bool freeData, MInt32 width, MInt32 height, MInt32 bitsPerPixel,
                            MInt32 bitsPerComponent, MInt32 bytesPerRow, MInt32 mode, MInt32 alphaType, MInt32 flags) {
    if ((data == nullptr && std::int64_t(width) * height != 0) || width < 0 || height < 0 || bytesPerRow < 0)
        return false;
    Formats f;
    if (!mapFormats(width, bitsPerPixel, bitsPerComponent, bytesPerRow, mode, alphaType, flags, f)) return false;
    PPTileImage::setData(data, freeData, width, height, bitsPerPixel / 8, bytesPerRow, alphaType == 1 || alphaType == 2,
                         f.internal, f.format, f.type);
    // Alpha types 1 to 4 carry real opacity; 0, 5 and 6 draw as opaque.
    setTransparent(alphaType >= 1 && alphaType <= 4);
    bitsPerPixel_ = bitsPerPixel;
    bitsPerComponent_ = bitsPerComponent;
    colourMode_ = mode;
    alphaType_ = alphaType;
    modeFlags_ = flags;
    return true;
}

bool PPBitmapImage::setData(PoolPtr<MByte>&& data, MInt32 width, MInt32 height, MInt32 bitsPerPixel,
                            MInt32 bitsPerComponent, MInt32 bytesPerRow, MInt32 mode, MInt32 alphaType, MInt32 flags) {
    // A handle on the PoolPtr marks memory from a pool, which must not reach free; such buffers
    // are refused.
    if (data.handle() != nullptr) return false;  // only C-heap memory can be freed with free
    if (!setData(data.get(), true, width, height, bitsPerPixel, bitsPerComponent, bytesPerRow, mode, alphaType, flags))
        return false;
    // Ownership passes to the image only after acceptance, so on refusal the PoolPtr still frees
    // the buffer itself.
    data.release();
    return true;
}

RgbaImage PPBitmapImage::createCGImage() const {
    if (data() == nullptr || (bitsPerComponent_ != 8 && bitsPerComponent_ != 16)) return {};
    const MInt32 w = width(), h = height();
    if (w <= 0 || h <= 0) return {};
    const PPImageMatrix inv = PP_InverseMatrix(transformationMatrix());
    // Non-finite matrix entries become 0 instead of feeding an undefined float-to-int conversion.
    const auto whole = [](float v) { return std::isfinite(v) ? MInt32(std::trunc(v)) : 0; };
    const MInt32 a = whole(inv.a), b = whole(inv.b), c = whole(inv.c), d = whole(inv.d);
    // A quarter of a pixel towards the pixel's inside: the whole-number matrix then reads pixel
    // n - 1 - i on a mirrored axis of n pixels, and i itself on a straight one.
    const MInt32 tx = whole(inv.tx + float(a + b) * 0.25f), ty = whole(inv.ty + float(c + d) * 0.25f);
    const MInt32 bpp = bytesPerPixel();
    const bool alphaFirst = alphaType_ == 2 || alphaType_ == 4 || alphaType_ == 6;
    const bool hasAlpha = alphaType_ != 0;
    const bool realAlpha = alphaType_ >= 1 && alphaType_ <= 4;
    const bool straight = alphaType_ == 3 || alphaType_ == 4;
    RgbaImage out;
    out.width = w;
    out.height = h;
    // Four bytes per displayed pixel in R, G, B, A order; the size is computed in size_t so that w
    // × h × 4 cannot overflow int.
    huge_pages::Resize(out.pixels, std::size_t(w) * std::size_t(h) * 4);
    for (MInt32 y = 0; y < h; ++y) {
        for (MInt32 x = 0; x < w; ++x) {
            const std::int64_t rx = std::int64_t(a) * x + std::int64_t(b) * y + tx;
            const std::int64_t ry = std::int64_t(c) * x + std::int64_t(d) * y + ty;
            MByte* o = out.pixel(x, y);
            // Displayed pixels whose source lies outside the raw size come out fully transparent
            // black.
            if (rx < 0 || ry < 0 || rx >= rawWidth() || ry >= rawHeight()) {
                std::memset(o, 0, 4);
                continue;
            }
            const MByte* p = data() + ry * bytesPerRow() + rx * bpp;
            // Component i of the pixel as 8 bits: 16-bit components are in the machine's byte
            // order and are rounded to the nearest 8-bit value.
            const auto component = [&](MInt32 i) -> MByte {
                if (bitsPerComponent_ == 8) return p[i];
                std::uint16_t v;
                std::memcpy(&v, p + 2 * i, 2);
                // Rounds to the nearest 8-bit value: 65535 gives 255, 129 gives 1, 128 gives 0.
                return MByte((unsigned(v) * 255u + 32767u) / 65535u);
            };
            // The colour components start after the alpha slot for first types, including 6, whose
            // slot is skipped. For example, type 2 in RGB reads alpha from component 0 and R, G, B
            // from components 1 to 3; type 1 reads alpha from component 3.
            const MInt32 first = hasAlpha && alphaFirst ? 1 : 0;
            const MByte alpha = realAlpha ? component(alphaFirst ? 0 : (colourMode_ == 1 ? 3 : 1)) : 255;
            MByte r, g, bl;
            if (colourMode_ == 1) r = component(first), g = component(first + 1), bl = component(first + 2);
            else r = g = bl = component(first);
            // Only straight alpha (types 3 and 4) is multiplied here; types 1 and 2 are already
            // premultiplied, and types without alpha use alpha 255.
            if (straight) r = premultiply(r, alpha), g = premultiply(g, alpha), bl = premultiply(bl, alpha);
            o[0] = r, o[1] = g, o[2] = bl, o[3] = alpha;
        }
    }
    return out;
}
