/*
 * Tests PPBitmapImage, which wraps a raw pixel buffer described by bits per pixel, bits per
 * component, colour mode, alpha code and flags. setData either accepts a layout and derives the
 * OpenGL internal format, format and type, or refuses it and leaves data() null. The PoolPtr
 * overload takes the buffer over only on success. After that, setFirstCompletedRow, setCompleted,
 * invalidate and markUploaded drive listener notices, needsUpdate and updatedAreaInRect.
 * createCGImage exports 8-bit premultiplied RGBA that follows orientation and crop, and the export
 * tests check it pixel by pixel.
 */
#include "canvas/pp_bitmap_image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

namespace {

// A C-heap ARGB buffer as the facade makes one: pixel (x, y) = (255, x, y, 7).
PoolPtr<MByte> argbBuffer(MInt32 w, MInt32 h) {
    // The loop below writes through p.get(), so this constructor must provide w * h * 4 bytes in
    // packed rows of 4 * w bytes.
    PoolPtr<MByte> p(nullptr, std::size_t(w) * h * 4);
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x) {
            MByte* d = p.get() + (std::size_t(y) * w + x) * 4;
            d[0] = 255, d[1] = MByte(x), d[2] = MByte(y), d[3] = 7;
        }
    return p;
}

// The frame uses stride 4 * w and mode 1, and setCompleted marks every row complete before a test
// narrows the span.
std::shared_ptr<PPBitmapImage> facadeFrame(MInt32 w, MInt32 h) {
    auto image = std::make_shared<PPBitmapImage>();
    EXPECT_TRUE(image->setData(argbBuffer(w, h), w, h, 32, 8, 4 * w, 1, PP_ALPHA_PREMULTIPLIED_FIRST, 0));
    image->setCompleted();
    return image;
}

TEST(PPBitmapImage, FormatMapping) {
    struct Case {
        const char* name;
        MInt32 bpp, bpc, mode, alpha, flags;
        bool ok;
        MUInt32 internal, format, type;
    };
    // Mode 0 is grey and mode 1 is RGB. Components must be whole bytes, and bpp / bpc must match
    // the channels: 32 / 8 = 4 against RGB with no alpha is refused. Flag 1 picks float over
    // unsigned int for 32-bit components.
    const Case cases[] = {
        {"facade ARGB", 32, 8, 1, 2, 0, true, ppgl::kRGBA8, ppgl::kBGRA, ppgl::kUnsignedInt8888},
        {"RGBA last", 32, 8, 1, 1, 0, true, ppgl::kRGBA8, ppgl::kRGBA, ppgl::kUnsignedByte},
        {"RGB 24", 24, 8, 1, 0, 0, true, ppgl::kRGB, ppgl::kRGB, ppgl::kUnsignedByte},
        {"RGB float", 96, 32, 1, 0, 1, true, ppgl::kRGB, ppgl::kRGB, ppgl::kFloat},
        {"RGB uint32", 96, 32, 1, 0, 0, true, ppgl::kRGB, ppgl::kRGB, ppgl::kUnsignedInt},
        {"RGBA 16 last", 64, 16, 1, 3, 0, true, ppgl::kRGBA8, ppgl::kRGBA, ppgl::kUnsignedShort},
        {"grey", 8, 8, 0, 0, 0, true, ppgl::kLuminance8, ppgl::kLuminance, ppgl::kUnsignedByte},
        {"grey alpha last", 16, 8, 0, 1, 0, true, ppgl::kLuminance8Alpha8, ppgl::kLuminanceAlpha, ppgl::kUnsignedByte},
        {"grey alpha first", 16, 8, 0, 2, 0, true, ppgl::kLuminance8Alpha8, ppgl::kLuminanceAlpha, ppgl::kUnsignedShort88Apple},
        {"grey 16 alpha first", 32, 16, 0, 2, 0, false, 0, 0, 0},
        {"RGB 16 alpha first", 64, 16, 1, 4, 0, false, 0, 0, 0},
        {"mode 2", 32, 8, 2, 2, 0, false, 0, 0, 0},
        {"bits not bytes", 12, 4, 1, 0, 0, false, 0, 0, 0},
        {"components mismatch", 32, 8, 1, 0, 0, false, 0, 0, 0},
        {"alpha type 7", 32, 8, 1, 7, 0, false, 0, 0, 0},
        {"component size 10", 40, 10, 1, 1, 0, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        PPBitmapImage image;
        // The stride is 512 (64 * 8), so two rows need 1024 of these 4096 bytes. That is far more
        // than the widest row, 4 pixels of 96 bits or 48 bytes.
        std::vector<MByte> buffer(64 * 4 * 2 * 8);
        // The flag is false because this memory belongs to the vector, not the image.
        const bool ok = image.setData(buffer.data(), false, 4, 2, c.bpp, c.bpc, 64 * 8, c.mode, c.alpha, c.flags);
        EXPECT_EQ(ok, c.ok) << c.name;
        if (!ok) {
            EXPECT_EQ(image.data(), nullptr) << c.name;
            continue;
        }
        EXPECT_EQ(image.glInternalFormat(), c.internal) << c.name;
        EXPECT_EQ(image.glFormat(), c.format) << c.name;
        EXPECT_EQ(image.glType(), c.type) << c.name;
        // For example, 96 bits gives 12 bytes.
        EXPECT_EQ(image.bytesPerPixel(), c.bpp / 8);
    }
    PPBitmapImage image;
    MByte row[12];
    // Width 4 at 4 bytes a pixel needs 16 bytes per row against a stride of 12.
    EXPECT_FALSE(image.setData(row, false, 4, 1, 32, 8, 12, 1, 2, 0));  // rows shorter than the width
    // A null buffer is refused even when the layout is valid.
    EXPECT_FALSE(image.setData(nullptr, false, 4, 1, 32, 8, 16, 1, 2, 0));
    // Three pixels fill 12 bytes exactly. Alpha code 2 makes the image both transparent and
    // premultiplied.
    EXPECT_TRUE(image.setData(row, false, 3, 1, 32, 8, 12, 1, 2, 0));
    EXPECT_TRUE(image.transparent());
    EXPECT_TRUE(image.premultiplied());
}

TEST(PPBitmapImage, OwnershipOfTheBuffer) {
    PPBitmapImage image;
    PoolPtr<MByte> refused(nullptr, 16);
    // Mode 5 is refused, and the PoolPtr is moved from only when the call succeeds.
    EXPECT_FALSE(image.setData(std::move(refused), 4, 1, 32, 8, 16, 5, 2, 0));
    EXPECT_TRUE(refused);  // the caller keeps what was refused
    // With mode 1 the same 16 bytes (4 x 1 pixels at 4 bytes) are accepted, and refused is left
    // empty.
    ASSERT_TRUE(image.setData(std::move(refused), 4, 1, 32, 8, 16, 1, 2, 0));
    EXPECT_FALSE(refused);
    MByte* data = image.data();
    // Handing the owned buffer in again must not free it.
    ASSERT_TRUE(image.setData(data, true, 2, 2, 32, 8, 8, 1, 2, 0));
    data[15] = 1;
    // Replaced by another owned buffer: the first is freed (the leak checker watches).
    ASSERT_TRUE(image.setData(argbBuffer(3, 3), 3, 3, 32, 8, 12, 1, 2, 0));
    EXPECT_EQ(image.rawWidth(), 3);

    // This is a packed type: 2 is the alpha code, 8 << 5 gives 8-bit components and the field at
    // bit 13 is 1. Rows are 5 * 4 = 20 bytes, so 3 rows end at byte 59, which reads 0 in the
    // image's own fresh buffer.
    auto typed = PPBitmapImage::initWithType(2 | 8 << 5 | 1 << 13, 5, 3);
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->bytesPerRow(), 20);
    EXPECT_EQ(typed->glFormat(), ppgl::kBGRA);
    EXPECT_EQ(typed->data()[59], 0);
    // With no alpha and no bit-13 field there is one grey byte a pixel, and rows are padded to a
    // multiple of 4.
    auto grey = PPBitmapImage::initWithType(0 | 8 << 5, 5, 3);
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->bytesPerRow(), 8);  // 5 bytes rounded up to 4
    // A value of 2 in the bit-13 field is refused, and null comes back.
    EXPECT_FALSE(PPBitmapImage::initWithType(2 | 8 << 5 | 2 << 13, 5, 3));
}

TEST(PPBitmapImage, CompletedRowsAndNotices) {
    struct Case {
        MInt32 height, first, count;
        MInt32 uploadedBefore;
        std::vector<PPImageChange> want;
        PP_Span completed;
    };
    using C = PPImageChange;
    // Each case sets rows [first, first + count) and expects these notices. The count is clamped
    // to the height, so 1000 rows complete a 600-row image and send DidChange. Otherwise
    // LoadingProgress comes once enough rows are new since the last upload: 31 on tall images, 8
    // under 256 rows.
    const Case cases[] = {
        {600, 0, 1000, 0, {C::DidChange}, {0, 600}},
        {1000, 0, 20, 0, {}, {0, 20}},               // step 31 not reached
        {1000, 0, 40, 0, {C::LoadingProgress}, {0, 40}},
        {100, 0, 7, 0, {}, {0, 7}},                  // step 8 under 256 rows
        {100, 0, 8, 0, {C::LoadingProgress}, {0, 8}},
        {1000, 0, 50, 30, {}, {0, 50}},              // 20 new rows since the upload
    };
    for (const Case& c : cases) {
        // The frame arrives completed, and the next setFirstCompletedRow replaces that span, as
        // the expected completed() values show.
        auto image = facadeFrame(4, c.height);
        // This records a prior upload of the first rows, so the progress step counts only rows
        // after it: 50 - 30 = 20 is under 31.
        if (c.uploadedBefore > 0) {
            image->setFirstCompletedRow(0, c.uploadedBefore);
            image->markUploaded();
        }
        std::vector<PPImageChange> seen;
        // The listener is attached after setup, so notices from building the frame and the prior
        // upload are not recorded.
        image->addListener([&](PPImage&, PPImageChange change) { seen.push_back(change); });
        image->setFirstCompletedRow(c.first, c.count);
        EXPECT_EQ(seen, c.want) << c.height << " " << c.count;
        EXPECT_EQ(image->completed(), c.completed);
    }
    auto image = facadeFrame(4, 10);
    std::vector<PPImageChange> seen;
    image->addListener([&](PPImage&, PPImageChange change) { seen.push_back(change); });
    // invalidate asks for a full upload and sends DidChange, and markUploaded clears that request.
    image->invalidate();
    EXPECT_TRUE(image->needsUpdate());
    EXPECT_EQ(seen, std::vector<PPImageChange>{C::DidChange});
    image->markUploaded();
    EXPECT_FALSE(image->needsUpdate());

    // A new buffer is a new generation, so the view rebuilds its textures; handing the same
    // buffer in again counts too (its size or format may have changed).
    const MUInt64 before = image->bufferGeneration();
    image->invalidate();
    // The image gets the same pointer with the flag set and a new 2 x 2 layout (16 of the 160
    // bytes). The generation rises, the pending upload is dropped and no rows count as complete.
    ASSERT_TRUE(image->setData(image->data(), true, 2, 2, 32, 8, 16, 1, 2, 0));
    EXPECT_GT(image->bufferGeneration(), before);
    EXPECT_FALSE(image->needsUpdate());
    EXPECT_EQ(image->completed().length, 0);
}

TEST(PPBitmapImage, UpdatedArea) {
    auto image = facadeFrame(100, 1000);
    image->setFirstCompletedRow(0, 100);
    const PPRect target{0, 0, 50, 500};  // half size
    EXPECT_EQ(image->updatedAreaInRect(target), (PPRect{0, 0, 50, 50}));
    // Only rows completed since the last call are reported. Rows 100..301 halve to 50..150.5, and
    // the rect is widened to a height of 101.
    image->setFirstCompletedRow(0, 301);
    EXPECT_EQ(image->updatedAreaInRect(target), (PPRect{0, 50, 50, 101}));  // rows 100..300, widened
    // setCompleted adds rows 301..1000, which map to 150.5..500; the start is floored to 150 and
    // the height is 350.
    image->setCompleted();
    EXPECT_EQ(image->updatedAreaInRect(target), (PPRect{0, 150, 50, 350}));
    EXPECT_EQ(image->updatedAreaInRect(target), PPRect{});  // everything reported
    // invalidate makes the whole target dirty again.
    image->invalidate();
    EXPECT_EQ(image->updatedAreaInRect(target), target);
}

TEST(PPBitmapImage, ExportFollowsOrientationAndCrop) {
    const MInt32 w = 5, h = 3;
    auto image = facadeFrame(w, h);
    // The output takes the displayed size, which swaps width and height for the quarter turns.
    for (MUInt32 o = 1; o <= 8; ++o) {
        image->setOrientation(o);
        const RgbaImage out = image->createCGImage();
        ASSERT_EQ(out.width, image->width());
        ASSERT_EQ(out.height, image->height());
        // Each displayed pixel holds the raw pixel the orientation matrix sends there (pixel
        // centres map to pixel centres).
        const PPImageMatrix m = PPImageMatrixForTransformation(o, float(w), float(h));
        for (MInt32 y = 0; y < h; ++y)
            for (MInt32 x = 0; x < w; ++x) {
                const PPPoint p = PP_TransformPoint(m, {x + 0.5f, y + 0.5f});
                const MByte* px = out.pixel(MInt32(p.x), MInt32(p.y));
                // Raw ARGB (255, x, y, 7) exports as RGBA (x, y, 7, 255).
                ASSERT_EQ(px[0], x) << "orientation " << o;
                ASSERT_EQ(px[1], y) << "orientation " << o;
                ASSERT_EQ(px[2], 7);
                ASSERT_EQ(px[3], 255);
            }
    }
    image->setOrientation(2);  // mirrored rows
    const RgbaImage mirrored = image->createCGImage();
    // At width 5, raw column 0 lands in displayed column 4 and raw column 4 in column 0.
    EXPECT_EQ(mirrored.pixel(0, 0)[0], 4);
    EXPECT_EQ(mirrored.pixel(4, 0)[0], 0);

    image->setOrientation(1);
    // The crop starts at (1, 1) and is 3 wide and 2 high, so displayed (0, 0) is raw (1, 1) and
    // displayed (2, 1) is raw (3, 2).
    image->setCroppingRect({1, 1, 3, 2});
    const RgbaImage cropped = image->createCGImage();
    ASSERT_EQ(cropped.width, 3);
    ASSERT_EQ(cropped.height, 2);
    EXPECT_EQ(cropped.pixel(0, 0)[0], 1);
    EXPECT_EQ(cropped.pixel(0, 0)[1], 1);
    EXPECT_EQ(cropped.pixel(2, 1)[0], 3);
    EXPECT_EQ(cropped.pixel(2, 1)[1], 2);

    // Only raw columns 3 and 4 of row 2 are inside: displayed column 1 is raw column 4, and column
    // 2 already lies outside with alpha 0.
    image->setCroppingRect({3, 2, 10, 10});  // reaches past the image: the outside is transparent
    const RgbaImage past = image->createCGImage();
    ASSERT_EQ(past.width, 10);
    EXPECT_EQ(past.pixel(1, 0)[0], 4);
    EXPECT_EQ(past.pixel(2, 0)[3], 0);
}

TEST(PPBitmapImage, ExportConvertsLayoutsToPremultipliedRgba) {
    struct Case {
        const char* name;
        MInt32 bpp, mode, alpha;
        std::vector<MByte> pixel;
        std::array<MByte, 4> want;
    };
    // Straight inputs are scaled by alpha / 255: 200 * 128 / 255 = 100.4 gives 100, and 50 * 128 /
    // 255 = 25.1 gives 25. XRGB ignores its first byte and reads as opaque, and grey is copied to
    // all three channels.
    const Case cases[] = {
        {"ARGB premultiplied", 32, 1, 2, {128, 100, 50, 25}, {100, 50, 25, 128}},
        {"RGBA straight", 32, 1, 3, {200, 100, 50, 128}, {100, 50, 25, 128}},
        {"ARGB straight", 32, 1, 4, {128, 200, 100, 50}, {100, 50, 25, 128}},
        {"XRGB", 32, 1, 6, {9, 1, 2, 3}, {1, 2, 3, 255}},
        {"RGB", 24, 1, 0, {1, 2, 3}, {1, 2, 3, 255}},
        {"grey", 8, 0, 0, {77}, {77, 77, 77, 255}},
        {"grey alpha last", 16, 0, 1, {50, 128}, {50, 50, 50, 128}},
    };
    for (const Case& c : cases) {
        PPBitmapImage image;
        std::vector<MByte> buffer = c.pixel;
        // One pixel with stride bpp / 8 and 8-bit components, in memory the vector keeps.
        ASSERT_TRUE(image.setData(buffer.data(), false, 1, 1, c.bpp, 8, c.bpp / 8, c.mode, c.alpha, 0)) << c.name;
        const RgbaImage out = image.createCGImage();
        ASSERT_EQ(out.width, 1) << c.name;
        EXPECT_EQ(std::vector<MByte>(out.pixels.begin(), out.pixels.end()),
                  std::vector<MByte>(c.want.begin(), c.want.end())) << c.name;
    }
}

TEST(PPBitmapImage, ExportRoundsSixteenBitComponents) {
    struct Case {
        const char* name;
        MInt32 bpp, mode, alpha;
        std::vector<std::uint16_t> pixel;  // in the machine's byte order
        std::array<MByte, 4> want;
    };
    // Each 16-bit value divides by 257 to the nearest level. For example, 25700 gives 100, 32896
    // gives 128, 32767 gives 127.5 and rounds down to 127, and 257 * 77 + 128 gives 77.498, which
    // is 77.
    const Case cases[] = {
        {"RGBA premultiplied", 64, 1, 1, {25700, 12850, 6425, 32896}, {100, 50, 25, 128}},
        {"RGBA straight", 64, 1, 3, {51400, 25700, 12850, 32896}, {100, 50, 25, 128}},
        {"RGB", 48, 1, 0, {0, 65535, 32767}, {0, 255, 127, 255}},
        {"grey", 16, 0, 0, {257 * 77 + 128}, {77, 77, 77, 255}},  // rounds to the nearest
        {"grey alpha last", 32, 0, 1, {12850, 32896}, {50, 50, 50, 128}},
    };
    for (const Case& c : cases) {
        PPBitmapImage image;
        std::vector<std::uint16_t> buffer = c.pixel;
        // The words are handed over as raw bytes, so the image reads them in native order.
        ASSERT_TRUE(image.setData(reinterpret_cast<MByte*>(buffer.data()), false, 1, 1, c.bpp, 16, c.bpp / 8, c.mode,
                                  c.alpha, 0)) << c.name;
        const RgbaImage out = image.createCGImage();
        ASSERT_EQ(out.width, 1) << c.name;
        EXPECT_EQ(std::vector<MByte>(out.pixels.begin(), out.pixels.end()),
                  std::vector<MByte>(c.want.begin(), c.want.end())) << c.name;
    }
}

}  // namespace
