/*
 * Exercises ImageData, which decodes a photo from a file or a byte buffer, turns it upright by its
 * EXIF orientation and cuts an odd last column and an odd first row to reach even sides. From
 * those same pixels it fills an ARGB buffer, an RGBA photo, a YUYV image and an I420 image. After
 * a load, getShowCopyData and reloadShowCopyData manage a working YUYV image (showData), and
 * renderCopyData hands a render its own buffer, refilled from the working image or from the photo.
 * renderChanged, called after a render draws, tells the next copy which row pairs to restore, and
 * fullSize puts a result back at the photo's odd size from the stored cut row and column. The last
 * tests cover the image_file helpers that read BGR rows and resource pictures.
 */
#include "engine/image_data.h"

#include "engine/app_paths.h"
#include "engine/convert.h"
#include "engine/image_file.h"
#include "photo_fixtures.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <array>
#include <cstdlib>
#include <cstring>

using namespace fixtures;

namespace {

// The three buffers must equal the plain whole-image conversions of the ARGB result, whatever
// order the decoder finished its rows in.
TEST(ImageData, BuffersMatchWholeImageConversionsInEveryOrientation) {
    // The 45x31 upright picture has odd sides, so every load below must come out as 44x30, whether
    // or not the orientation swaps the stored sides.
    const Pixels upright = RandomPixels(45, 31, 3, 21);
    // Each orientation stores the picture turned or mirrored by StoredForOrientation and tags it
    // in EXIF, so the load must undo a different turn each time.
    for (int o : {1, 2, 3, 4, 6, 7}) {
        ImageData data;
        RgbaImage result;
        PhotoError error;
        // The returned ARGB buffer is the reference for every check; result receives the same
        // photo as RGBA, and error receives the message shown if the load fails.
        const PoolPtr<MByte> argb = data.loadImageBytes(
            EncodeJpeg(StoredForOrientation(upright, o), {.exif = ExifWithOrientation(o)}), "p.jpg", &result, &error);
        ASSERT_TRUE(argb) << error.message;
        const MInt32 w = MInt32(data.width()), h = MInt32(data.height());
        ASSERT_EQ(w, 44);
        ASSERT_EQ(h, 30);
        // The I420 reference is allocated from the BGR pitch, and only its first I420Size bytes
        // are compared below.
        std::vector<MByte> yuyv(YuyvSize(w, h)), i420(std::size_t(BGRPitch(w)) * h / 2);
        // Both references are converted from the ARGB buffer as one whole image with a row stride
        // of 4*w bytes; the load's own buffers must match them byte for byte.
        ARGBToYUYV(argb.get(), yuyv.data(), w, h, 4 * w);
        ARGBToYUV420(argb.get(), i420.data(), w, h, 4 * w);
        EXPECT_EQ(0, std::memcmp(data.yuyvData(), yuyv.data(), yuyv.size())) << "orientation " << o;
        EXPECT_EQ(0, std::memcmp(data.yuvData(), i420.data(), I420Size(w, h))) << "orientation " << o;
        ASSERT_EQ(result.width, w);
        ASSERT_EQ(result.height, h);
        // RGBA and ARGB differ only in byte order: RGBA red at i matches ARGB byte i+1, and RGBA
        // alpha at i+3 matches ARGB byte i, where ARGB keeps alpha first.
        for (std::size_t i = 0; i < result.pixels.size(); i += 4) {
            ASSERT_EQ(result.pixels[i], argb[i + 1]);
            ASSERT_EQ(result.pixels[i + 3], argb[i]);
        }
        // A load alone makes no working image; showData stays null until a copy is asked for.
        EXPECT_EQ(data.showData(), nullptr);
    }
}

// Pinned to one processor the load converts on the decoding thread instead of a helper thread;
// the buffers must not depend on which.
TEST(ImageData, OneProcessorGivesTheSameBuffers) {
    // Orientation 8 swaps the stored 150x94 sides, so both loads must report 94 wide and 150 high,
    // sides that are already even.
    const Bytes file = EncodeJpeg(RandomPixels(150, 94, 3, 8), {.exif = ExifWithOrientation(8)});
    ImageData spread, pinned;
    // The first load runs with the process's full processor set, before any pinning.
    const PoolPtr<MByte> a = spread.loadImageBytes(file, "p.jpg", nullptr);
    cpu_set_t all, one;
    // The current set is saved so it can be restored after the pinned load, and only its
    // lowest-numbered processor is copied into one.
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const PoolPtr<MByte> b = pinned.loadImageBytes(file, "p.jpg", nullptr);
    ::sched_setaffinity(0, sizeof all, &all);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    const MInt32 w = MInt32(spread.width()), h = MInt32(spread.height());
    ASSERT_EQ(w, 94);
    ASSERT_EQ(h, 150);
    // The ARGB buffers are compared over w*h*4 bytes, four per pixel.
    EXPECT_EQ(0, std::memcmp(a.get(), b.get(), std::size_t(w) * h * 4));
    EXPECT_EQ(0, std::memcmp(spread.yuyvData(), pinned.yuyvData(), YuyvSize(w, h)));
    EXPECT_EQ(0, std::memcmp(spread.yuvData(), pinned.yuvData(), I420Size(w, h)));
    // Matching each other is not enough: the pinned load's YUYV must also equal a whole-image
    // conversion of its own ARGB.
    std::vector<MByte> yuyv(YuyvSize(w, h));
    ARGBToYUYV(b.get(), yuyv.data(), w, h, 4 * w);
    EXPECT_EQ(0, std::memcmp(pinned.yuyvData(), yuyv.data(), yuyv.size()));
}

// Before any load there is nothing to copy. After a load, getShowCopyData makes the working image
// and returns a separate copy of it, and reloadShowCopyData resets the working image to the photo.
TEST(ImageData, WorkingImageCopies) {
    ImageData data;
    EXPECT_FALSE(data.getShowCopyData());
    EXPECT_EQ(data.reloadShowCopyData(), nullptr);
    ASSERT_TRUE(data.loadImageBytes(EncodePng(RandomPixels(8, 6, 3, 1)), "p.png", nullptr));
    // size is the byte count of the 8x6 YUYV image, the span every comparison below covers.
    const std::size_t size = YuyvSize(8, 6);
    PoolPtr<MByte> copy = data.getShowCopyData();
    ASSERT_TRUE(copy);
    ASSERT_NE(data.showData(), nullptr);
    // The copy is a buffer of its own, so a caller can free or change it without touching
    // showData.
    EXPECT_NE(copy.get(), data.showData());
    EXPECT_EQ(0, std::memcmp(copy.get(), data.yuyvData(), size));
    copy.reset();  // freeing the copy leaves the working image
    // The flipped byte makes the working image differ from the photo, so the next copy shows which
    // of the two it was taken from.
    data.showData()[0] ^= 0xFF;  // a render draws into the working image
    PoolPtr<MByte> second = data.getShowCopyData();
    // The second copy carries the changed byte, which proves copies come from the working image
    // and not from the photo.
    EXPECT_EQ(second[0], data.showData()[0]);
    EXPECT_NE(0, std::memcmp(data.showData(), data.yuyvData(), size));
    ASSERT_NE(data.reloadShowCopyData(), nullptr);  // back to the unretouched photo
    EXPECT_EQ(0, std::memcmp(data.showData(), data.yuyvData(), size));
    // freeYuvData releases only the I420 buffer; the YUYV photo stays for later copies.
    data.freeYuvData();
    EXPECT_EQ(data.yuvData(), nullptr);
    EXPECT_NE(data.yuyvData(), nullptr);
}

// A render's copy comes from the working image, or from the photo while there is none, and its
// buffer is kept between renders but follows a new photo of another size.
TEST(ImageData, RenderCopiesFollowTheWorkingImageAndTheLoadedSize) {
    // Before a load renderCopyData has no source and returns null.
    ImageData data;
    EXPECT_EQ(data.renderCopyData(), nullptr);
    ASSERT_TRUE(data.loadImageBytes(EncodePng(RandomPixels(8, 6, 3, 1)), "p.png", nullptr));
    MByte* copy = data.renderCopyData();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(data.showData(), nullptr) << "no working image is made for a render";
    EXPECT_EQ(0, std::memcmp(copy, data.yuyvData(), YuyvSize(8, 6)));
    // The copy and the working image are changed at different bytes, so the next call can show
    // both that the render's change was undone and that the working image's change arrived.
    copy[0] ^= 0xFF;  // the render draws into its copy
    ASSERT_NE(data.reloadShowCopyData(), nullptr);
    data.showData()[1] ^= 0xFF;  // the other faces' looks
    // The same pointer comes back because the size has not changed; its content is refilled from
    // the working image, not from the photo.
    EXPECT_EQ(data.renderCopyData(), copy) << "the buffer is kept";
    EXPECT_EQ(0, std::memcmp(copy, data.showData(), YuyvSize(8, 6)));

    // A 40x30 photo replaces the 8x6 one: the load drops the working image, and the render buffer
    // must be resized and filled for the new photo.
    ASSERT_TRUE(data.loadImageBytes(EncodePng(RandomPixels(40, 30, 3, 2)), "q.png", nullptr));
    EXPECT_EQ(data.showData(), nullptr);
    copy = data.renderCopyData();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(0, std::memcmp(copy, data.yuyvData(), YuyvSize(40, 30)));
    MByte* working = data.reloadShowCopyData();
    ASSERT_NE(working, nullptr);
    // Changing the last byte of the working image checks that a reload refills all of its 40x30
    // size and returns the same buffer.
    working[YuyvSize(40, 30) - 1] ^= 0xFF;
    EXPECT_EQ(data.reloadShowCopyData(), working) << "the working image is refilled in place";
    EXPECT_EQ(0, std::memcmp(working, data.yuyvData(), YuyvSize(40, 30)));
}

// After a render reports the rows it changed (as whole row pairs), the next copy restores just
// those rows and is again the image exactly; a new working image or photo refills it whole.
TEST(ImageData, RenderCopyRestoresTheRowsTheLastRenderChanged) {
    // YUYV keeps two bytes per pixel, so each row of the 10-wide image is 20 bytes and row y
    // starts at byte 20*y.
    constexpr MInt32 kW = 10, kH = 12;
    const std::size_t row = 2 * kW;
    struct Case {
        std::vector<MInt32> drawnRows;
        RowSpan reported;
    };
    // Reported spans are bounds of row pairs with an exclusive bottom: a draw in row 3 gives {2,
    // 4}, rows 5 and 6 fall in pairs 4-5 and 6-7 and give {4, 8}, rows 1 and 9 give {0, 10}, and
    // no drawing gives {0, 0}.
    const Case cases[] = {
        {{}, {0, 0}},          {{0}, {0, 2}},          {{3}, {2, 4}},  {{4, 5}, {4, 6}},
        {{5, 6}, {4, 8}},      {{1, 9}, {0, 10}},     {{11}, {10, 12}}, {{0, 11}, {0, 12}},
    };
    ImageData data;
    ASSERT_TRUE(data.loadImageBytes(EncodePng(RandomPixels(kW, kH, 3, 4)), "p.png", nullptr));
    const MByte* image = data.yuyvData();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.drawnRows.size() << " rows drawn, first span " << c.reported.top);
        // Each pass first checks that the previous pass's drawing was undone, so the span reported
        // then must have covered every changed row.
        MByte* copy = data.renderCopyData();
        ASSERT_NE(copy, nullptr);
        ASSERT_EQ(0, std::memcmp(copy, image, YuyvSize(kW, kH)));
        // Byte 3 of each drawn row lies inside that row's first pixel pair.
        for (const MInt32 y : c.drawnRows) copy[std::size_t(y) * row + 3] ^= 0x5A;
        const RowSpan changed = data.renderChanged();
        EXPECT_EQ(changed.top, c.reported.top);
        EXPECT_EQ(changed.bottom, c.reported.bottom);
    }
    // A render that never reports (a failed one, an adjust view) may have drawn anywhere.
    MByte* copy = data.renderCopyData();
    copy[0] ^= 1;
    copy[YuyvSize(kW, kH) - 1] ^= 1;
    EXPECT_EQ(0, std::memcmp(data.renderCopyData(), image, YuyvSize(kW, kH)));
    // So may the other faces' looks in a new working image, reported or not.
    copy = data.renderCopyData();
    copy[row * 7] ^= 1;
    // Row 7 is reported, so only its pair would be restored if nothing else changed.
    data.renderChanged();
    // Reloading the working image and changing it at row 2 makes the source differ outside the
    // reported span, so the next copy must be refilled whole from it.
    MByte* working = data.reloadShowCopyData();
    working[row * 2] ^= 0xFF;
    // The generation is read after the working image changed, so a later reload can be seen to
    // move it on.
    const MUInt64 generation = data.copySourceGeneration();
    copy = data.renderCopyData();
    EXPECT_EQ(0, std::memcmp(copy, working, YuyvSize(kW, kH)));
    // Nothing has been drawn since the copy, so the reported span ends at row 0.
    EXPECT_EQ(data.renderChanged().bottom, 0);
    ASSERT_NE(data.reloadShowCopyData(), nullptr);
    EXPECT_NE(data.copySourceGeneration(), generation);
}

// The facade's load decodes into the RGBA photo itself: the same photo, I420 and YUYV as the
// load that hands back the ARGB buffer, in every orientation; a failed load keeps both.
TEST(ImageData, RgbaLoadGivesTheSamePhotoAndBuffersInEveryOrientation) {
    // The same 45x31 picture as before, in four orientations, two of which swap the sides.
    const Pixels upright = RandomPixels(45, 31, 3, 21);
    TempDir dir;
    for (int o : {1, 3, 6, 8}) {
        const Bytes file = EncodeJpeg(StoredForOrientation(upright, o), {.exif = ExifWithOrientation(o)});
        ImageData byBytes, byRgba;
        RgbaImage expected, photo;
        ASSERT_TRUE(byBytes.loadImageBytes(file, "p.jpg", &expected));
        // loadImageRgba reads a path written into the temporary folder and fills photo directly
        // instead of returning an ARGB buffer.
        ASSERT_TRUE(byRgba.loadImageRgba(dir.Write("p.jpg", file), photo)) << "orientation " << o;
        EXPECT_EQ(photo.width, expected.width);
        EXPECT_EQ(photo.height, expected.height);
        EXPECT_EQ(photo.pixels, expected.pixels) << "orientation " << o;
        const MInt32 w = MInt32(byBytes.width()), h = MInt32(byBytes.height());
        ASSERT_EQ(byRgba.width(), byBytes.width());
        ASSERT_EQ(byRgba.height(), byBytes.height());
        EXPECT_EQ(0, std::memcmp(byRgba.yuyvData(), byBytes.yuyvData(), YuyvSize(w, h)));
        EXPECT_EQ(0, std::memcmp(byRgba.yuvData(), byBytes.yuvData(), I420Size(w, h)));

        // The photo's pixel storage is recorded to check that the failed loads below neither
        // reallocate nor clear it.
        const MByte* kept = photo.pixels.data();
        PhotoError error;
        // Orientation 9 lies outside the EXIF range of 1 to 8, so the load fails with
        // PHOTO_ERR_ORIENTATION.
        const Bytes bad = EncodeJpeg(RandomPixels(8, 8, 3, 1), {.exif = ExifWithOrientation(9)});
        EXPECT_FALSE(byRgba.loadImageRgba(dir.Write("bad.jpg", bad), photo, &error));
        EXPECT_EQ(error.code, PHOTO_ERR_ORIENTATION);
        EXPECT_FALSE(byRgba.loadImageRgba(dir.path() / "missing.jpg", photo, &error));
        EXPECT_EQ(error.code, PHOTO_ERR_FILE);
        // Both failures must keep photo's storage and the size from the earlier successful load.
        EXPECT_EQ(photo.pixels.data(), kept);
        EXPECT_EQ(byRgba.width(), byBytes.width());
    }
}

// The same for photos the decoders hand over in many bands (the RGBA turn follows band by band),
// in each format; the cut row and column of the odd sides come back in RGBA too.
TEST(ImageData, RgbaLoadOfManyBandsGivesTheSamePhotoAndBuffers) {
    TempDir dir;
    // Both sides are odd, so the load cuts column 300 and row 0, and fullSize must bring both
    // back.
    constexpr MInt32 kW = 301, kH = 223;
    const Pixels pixels = PhotoLikePixels(kW, kH);
    struct Case {
        const char* name;
        Bytes file;
        bool lossless;
    };
    for (const Case& c : {Case{"p.jpg", EncodeJpeg(pixels), false}, Case{"p.png", EncodePng(pixels), true},
                          Case{"p.tif", EncodeTiff(pixels), true}}) {
        SCOPED_TRACE(c.name);
        ImageData byBytes, byRgba;
        RgbaImage expected, photo;
        ASSERT_TRUE(byBytes.loadImageBytes(c.file, c.name, &expected));
        ASSERT_TRUE(byRgba.loadImageRgba(dir.Write(c.name, c.file), photo));
        EXPECT_EQ(photo.width, expected.width);
        EXPECT_EQ(photo.height, expected.height);
        EXPECT_EQ(photo.pixels, expected.pixels);
        const MInt32 w = MInt32(byBytes.width()), h = MInt32(byBytes.height());
        ASSERT_EQ(byRgba.width(), byBytes.width());
        ASSERT_EQ(byRgba.height(), byBytes.height());
        EXPECT_EQ(0, std::memcmp(byRgba.yuyvData(), byBytes.yuyvData(), YuyvSize(w, h)));
        EXPECT_EQ(0, std::memcmp(byRgba.yuvData(), byBytes.yuvData(), I420Size(w, h)));
        // JPEG is lossy, so only the PNG and TIFF cases compare pixels against the source.
        if (!c.lossless) continue;
        const RgbaImage full = byRgba.fullSize(photo);
        ASSERT_EQ(full.width, kW);
        ASSERT_EQ(full.height, kH);
        const auto same = [&](MInt32 x, MInt32 y) {
            const MByte* got = full.pixel(x, y);
            const MByte* want = pixels.at(x, y);
            return got[0] == want[0] && got[1] == want[1] && got[2] == want[2] && got[3] == 255;
        };
        // With 301 columns the cut one is x = 300, and with 223 rows the cut one is y = 0; both
        // must come back from the stored photo, opaque.
        for (MInt32 y = 0; y < kH; ++y) ASSERT_TRUE(same(kW - 1, y)) << "cut column, row " << y;
        for (MInt32 x = 0; x < kW; ++x) ASSERT_TRUE(same(x, 0)) << "cut row, column " << x;
    }
}

// The engines work on the even width and height; a result put back at the photo's own size
// takes the cut row and column from the photo, so a full-size save keeps every pixel.
TEST(ImageData, FullSizeGivesBackThePhotosOwnSize) {
    TempDir dir;
    struct Case {
        MInt32 width, height;
        int orientation;
    };
    // The cases cover an odd width, an odd height, both and neither; orientations 6 and 8 also
    // swap the stored sides.
    for (const Case c : {Case{45, 31, 1}, Case{45, 30, 6}, Case{44, 31, 3}, Case{44, 30, 1}, Case{45, 31, 8}}) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " orientation " << c.orientation);
        const Pixels upright = RandomPixels(c.width, c.height, 3, 5);
        const auto path = dir.Write("p.png", EncodePng(StoredForOrientation(upright, c.orientation),
                                                       {.exif = ExifWithOrientation(c.orientation, false, true)}));
        ImageData data;
        RgbaImage photo;
        ASSERT_TRUE(data.loadImageRgba(path, photo));
        // The loaded photo is cut to even sides, so 45x31 becomes 44x30, while fullWidth and
        // fullHeight keep 45 and 31.
        EXPECT_EQ(photo.width, c.width & ~1);
        EXPECT_EQ(photo.height, c.height & ~1);
        EXPECT_EQ(data.fullWidth(), c.width);
        EXPECT_EQ(data.fullHeight(), c.height);
        // Given the unchanged photo, fullSize must rebuild the upright picture exactly, with every
        // pixel opaque.
        const RgbaImage full = data.fullSize(photo);
        ASSERT_EQ(full.width, c.width);
        ASSERT_EQ(full.height, c.height);
        for (MInt32 y = 0; y < c.height; ++y)
            for (MInt32 x = 0; x < c.width; ++x) {
                const MByte* want = upright.at(x, y);
                const MByte* got = full.pixel(x, y);
                ASSERT_TRUE(got[0] == want[0] && got[1] == want[1] && got[2] == want[2] && got[3] == 255)
                    << "pixel " << x << "," << y;
            }
        // A rendered result: its pixels, with the photo's cut row and column around them.
        RgbaImage result = photo;
        // Inverting every byte makes the result differ from the photo, so each saved pixel shows
        // which source it came from.
        for (MByte& b : result.pixels) b = MByte(255 - b);
        const RgbaImage saved = data.fullSize(result);
        // An odd height cuts the first row, so the result starts at saved row 1: for 45x31, result
        // rows 0..29 land on saved rows 1..30, and row 0 comes from the photo.
        const MInt32 top = c.height & 1;
        EXPECT_EQ(std::memcmp(saved.pixel(0, top), result.pixel(0, 0), std::size_t(result.width) * 4), 0);
        // With an odd height the top-left pixel lies in the cut row and comes from the photo;
        // otherwise it is the result's own first pixel.
        const MByte* topLeft = top ? full.pixel(0, 0) : result.pixel(0, 0);
        EXPECT_EQ(std::memcmp(saved.pixel(0, 0), topLeft, 4), 0);
        // The bottom-right pixel lies in the cut last column only when the width is odd.
        const MByte* corner = c.width & 1 ? full.pixel(c.width - 1, c.height - 1)
                                          : result.pixel(result.width - 1, result.height - 1);
        EXPECT_EQ(std::memcmp(saved.pixel(c.width - 1, c.height - 1), corner, 4), 0);
    }
}

// A failed load of any kind must leave the previous photo's size and buffers in place.
TEST(ImageData, FailedLoadKeepsThePreviousPhoto) {
    ImageData data;
    ASSERT_TRUE(data.loadImageBytes(EncodePng(RandomPixels(10, 8, 3, 2)), "a.png", nullptr));
    const MByte* yuyv = data.yuyvData();
    // kept is a 3x3 image passed as the RGBA output of the failing load, and its width must be
    // unchanged afterwards.
    RgbaImage kept(3, 3);
    PhotoError error;
    Bytes bad = EncodeJpeg(RandomPixels(8, 8, 3, 1), {.exif = ExifWithOrientation(9)});
    EXPECT_FALSE(data.loadImageBytes(bad, "b.jpg", &kept, &error));
    EXPECT_EQ(error.code, PHOTO_ERR_ORIENTATION);
    EXPECT_EQ(error.message, "Invalid image orientation");
    EXPECT_EQ(data.width(), 10u);
    EXPECT_EQ(data.height(), 8u);
    EXPECT_EQ(data.yuyvData(), yuyv);
    EXPECT_EQ(kept.width, 3);
    EXPECT_FALSE(data.loadImageURL("/nonexistent/photo.jpg", nullptr, &error));
    EXPECT_EQ(error.code, PHOTO_ERR_FILE);
    EXPECT_EQ(data.yuyvData(), yuyv);
    TempDir dir;
    // An empty file is reported as PHOTO_ERR_FILE too, with a message that is not empty.
    EXPECT_FALSE(data.loadImageURL(dir.Write("empty.jpg", {}), nullptr, &error));
    EXPECT_EQ(error.code, PHOTO_ERR_FILE);
    EXPECT_FALSE(error.message.empty());
    EXPECT_EQ(data.yuyvData(), yuyv);
}

TEST(ImageData, StoredOrientationSixSwapsTheSize) {
    TempDir dir;
    // A 400x300 picture stored with orientation 6 must load as 300 wide and 400 high; both sides
    // are already even.
    const auto path = dir.Write("turned.jpg", EncodeJpeg(RandomPixels(400, 300, 3, 3), {.exif = ExifWithOrientation(6)}));
    ImageData data;
    ASSERT_TRUE(data.loadImageURL(path, nullptr));
    EXPECT_EQ(data.width(), 300u);
    EXPECT_EQ(data.height(), 400u);
}

// CreateBGRDataFromPath returns rows as stored in the file, without the EXIF turn or the even cut,
// and reports the bit depth.
TEST(ImageFile, BgrAndGrayRowsAsStored) {
    TempDir dir;
    Pixels rgba = RandomPixels(5, 3, 4, 4);
    const auto colour = dir.Write("c.png", EncodePng(rgba, {.exif = ExifWithOrientation(6, false, true)}));
    PoolPtr<MByte> buffer;
    MInt32 w = 0, h = 0, bits = 0;
    ASSERT_TRUE(CreateBGRDataFromPath(colour, buffer, w, h, bits));
    EXPECT_EQ(w, 5);  // as stored: neither turned nor cut
    EXPECT_EQ(h, 3);
    EXPECT_EQ(bits, 24);
    // Rows start BGRPitch(5) bytes apart, and a pixel's three bytes sit at 3*x within its row.
    const MInt32 pitch = BGRPitch(5);
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x) {
            const MByte* s = rgba.at(x, y);
            const MByte* d = buffer.get() + y * pitch + 3 * x;
            // Colour is premultiplied by alpha with rounding, (c*a + 127)/255: for c = 200 and a =
            // 128 this gives 25727/255 = 100. Only blue and red are checked, at bytes 0 and 2.
            EXPECT_EQ(d[0], (s[2] * s[3] + 127) / 255);  // premultiplied, B G R
            EXPECT_EQ(d[2], (s[0] * s[3] + 127) / 255);
        }

    const Pixels gray = RandomPixels(6, 2, 1, 5);
    ASSERT_TRUE(CreateBGRDataFromPath(dir.Write("g.tif", EncodeTiff(gray)), buffer, w, h, bits));
    // A one-channel TIFF comes back as 8-bit gray.
    EXPECT_EQ(bits, 8);
    // Row 1 of the 6-wide gray image starts at byte 8, the gray pitch, and must equal the source
    // row.
    EXPECT_EQ(0, std::memcmp(buffer.get() + 8, gray.at(0, 1), 6));  // gray pitch 8

    // A failed read must not write the output size.
    MInt32 untouched = 77;
    EXPECT_FALSE(CreateBGRDataFromPath(dir.path() / "missing.png", buffer, untouched, h, bits));
    EXPECT_EQ(untouched, 77);
}

// CreateAppImageWithName looks up a picture by name in the folder given by the resources
// environment variable, which is removed again before the checks so later tests do not see it.
// Colour comes back premultiplied while alpha stays as stored, and an unknown name gives an empty
// image.
TEST(ImageFile, AppImageFromTheResourceFolder) {
    TempDir dir;
    const Pixels p = RandomPixels(4, 4, 4, 6);
    dir.Write("spot_red.png", EncodePng(p));
    ::setenv("LUMELLE_RESOURCES", dir.path().c_str(), 1);
    const RgbaImage image = CreateAppImageWithName("spot_red.png");
    const RgbaImage missing = CreateAppImageWithName("spot_blue.png");
    ::unsetenv("LUMELLE_RESOURCES");
    ASSERT_EQ(image.width, 4);
    EXPECT_EQ(image.pixels[3], p.data[3]);
    EXPECT_EQ(image.pixels[0], (p.data[0] * p.data[3] + 127) / 255);
    EXPECT_TRUE(missing.empty());
}

}  // namespace

namespace {

// A transparent PNG opens as it shows in other viewers: over white, not over black. Pictures the
// program reads for itself (templates, artwork) keep their alpha as it was.
TEST(ImageData, TransparencyOfAPhotoIsComposedOverWhite) {
    // The same pixels are encoded three ways, as plain PNG, interlaced PNG and TIFF, and each must
    // be composed over white in the same way.
    struct Case {
        const char* name;
        Bytes file;
    };
    Pixels rgba(4, 2, 4);
    for (MInt32 y = 0; y < 2; ++y)
        for (MInt32 x = 0; x < 4; ++x) {
            MByte* p = rgba.at(x, y);
            p[0] = 200, p[1] = 0, p[2] = 0;
            // Columns 0 to 3 are clear, half and opaque; red 200 with no green or blue makes the
            // blend visible in each channel.
            p[3] = x == 0 ? 0 : x == 1 ? 128 : 255;  // clear, half, opaque, opaque
        }
    const Case cases[] = {
        {"p.png", EncodePng(rgba)},
        {"i.png", EncodePng(rgba, {.interlace = true})},
        {"t.tif", EncodeTiff(rgba)},
    };
    for (const Case& c : cases) {
        ImageData data;
        RgbaImage photo;
        ASSERT_TRUE(data.loadImageBytes(c.file, c.name, &photo)) << c.name;
        const MByte* clear = photo.pixel(0, 1);
        EXPECT_EQ((std::array<int, 4>{clear[0], clear[1], clear[2], clear[3]}), (std::array<int, 4>{255, 255, 255, 255}))
            << c.name;
        const MByte* half = photo.pixel(1, 1);
        // Over white, red becomes 200*128/255 = 100 in integer arithmetic plus white's remaining
        // share of about 127, so 227 within one.
        EXPECT_NEAR(half[0], 200 * 128 / 255 + 127, 1) << c.name;
        // Green has no colour of its own, so only white's share of about 127 remains.
        EXPECT_NEAR(half[1], 127, 1) << c.name;
        EXPECT_EQ(half[3], 255) << c.name;
        const MByte* opaque = photo.pixel(2, 1);
        EXPECT_EQ(opaque[0], 200) << c.name;
        EXPECT_EQ(opaque[1], 0) << c.name;
    }
    TempDir dir;
    // DecodeImageFile reads the program's own pictures and must not compose them over white, so
    // the clear pixel keeps alpha 0.
    const RgbaImage asStored = DecodeImageFile(dir.Write("art.png", EncodePng(rgba)));
    ASSERT_FALSE(asStored.empty());
    EXPECT_EQ(asStored.pixel(0, 0)[3], 0) << "artwork keeps its transparency";
}

}  // namespace
