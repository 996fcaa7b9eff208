/*
 * Checks the stored template format end to end: scrambling and unscrambling, decoding PNG and JPEG
 * bodies through LoadBmp and DecodeTemplateImage, and that every failed load returns -1 with null
 * pixels and zero sizes. Files are written into the TempDirTest scratch folder through the
 * TemplateTest helpers. Random damage, truncated JPEGs and oversized or unsupported PNGs probe the
 * decoder, and the last test checks the 8-bit bitmap layout that SaveBmp writes.
 */
#include "engine/template_image.h"

#include "template_fixtures.h"

#include <png.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <random>

namespace {

TEST(TemplateScrambleTest, MatchesTheStoredFormByDefinition) {
    const unsigned seed = 77;
    std::mt19937 rng(seed);
    // Sizes around the 100-pair limit: 199 bytes swap 99 pairs, 200 and 201 swap 100 pairs with
    // byte 200 of 201 left alone, and 202 leaves bytes 200 and 201 unswapped. Size 0 stores only
    // the three-byte prefix. The fixed seed makes every payload repeatable.
    for (std::size_t n : {0u, 1u, 2u, 3u, 199u, 200u, 201u, 202u, 500u}) {
        std::vector<std::uint8_t> plain(n);
        for (auto& b : plain) b = std::uint8_t(rng());
        // The definition, written out plainly: swap the first min(n/2, 100) words, then XOR.
        std::vector<std::uint8_t> expected = {'K', 'o', 'r'};
        std::vector<std::uint8_t> body = plain;
        for (std::size_t i = 0; i < std::min<std::size_t>(n / 2, 100); ++i) std::swap(body[2 * i], body[2 * i + 1]);
        for (auto b : body) expected.push_back(b ^ kTemplateKey);
        const auto stored = ScrambleTemplate(plain);
        EXPECT_EQ(stored, expected) << "n " << n;
        std::vector<std::uint8_t> back;
        ASSERT_TRUE(UnscrambleTemplate(stored, back));
        EXPECT_EQ(back, plain) << "n " << n;
    }
    std::vector<std::uint8_t> out = {1, 2};
    // A wrong prefix fails and leaves the output emptied, even though it held two bytes before.
    EXPECT_FALSE(UnscrambleTemplate(std::vector<std::uint8_t>{'K', 'o', 'x', 1}, out));
    EXPECT_TRUE(out.empty());
}

TEST_F(TemplateTest, JpegBodiesDecodeToo) {
    const auto gray = grayPattern(40, 30, 0);
    storeScrambled("g.tpl", EncodeTemplateJpeg(gray.data(), 40, 30, GrayPitch(40), 8, 95));
    const auto bgr = bgrPattern(20, 10);
    storeScrambled("c.tpl", EncodeTemplateJpeg(bgr.data(), 20, 10, BGRPitch(20), 24, 95));
    MByte* px = nullptr;
    MInt32 w, h, bits;
    // LoadBmp reads the scrambled file and decodes its JPEG body; the returned buffer is released
    // with std::free.
    ASSERT_EQ(LoadBmp(nullptr, (dir_ / "g.tpl").c_str(), &px, &w, &h, &bits), 0);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
    EXPECT_EQ(bits, 8);
    // JPEG is lossy, so the pixel at row 5, column 7 only needs to lie within 12 of the source.
    EXPECT_NEAR(px[5 * 40 + 7], gray[5 * 40 + 7], 12);
    std::free(px);
    ASSERT_EQ(LoadBmp(nullptr, (dir_ / "c.tpl").c_str(), &px, &w, &h, &bits), 0);
    EXPECT_EQ(bits, 24);
    // Row 3, column 4, third byte: the decoder keeps blue, green, red order.
    EXPECT_NEAR(px[BGRPitch(20) * 3 + 4 * 3 + 2], 200, 12);  // red stays in the third byte
    std::free(px);
}

TEST(TemplateJpegTest, EveryCutLengthFails) {
    // A JPEG cut anywhere after its header must not decode as a grey-filled success.
    const auto bgr = bgrPattern(48, 40);
    const auto jpeg = EncodeTemplateJpeg(bgr.data(), 48, 40, BGRPitch(48), 24, 90);
    ASSERT_FALSE(jpeg.empty());
    DecodedTemplate whole;
    ASSERT_TRUE(DecodeTemplateImage(nullptr, jpeg, whole));
    std::free(whole.pixels);
    int succeeded = 0;
    // The last two bytes are the end marker: cutting it alone leaves every pixel decoded.
    for (std::size_t n = 2; n + 2 < jpeg.size(); ++n) {
        DecodedTemplate out;
        if (DecodeTemplateImage(nullptr, std::span(jpeg.data(), n), out)) {
            ++succeeded;
            std::free(out.pixels);
        } else {
            EXPECT_EQ(out.pixels, nullptr);
        }
    }
    EXPECT_EQ(succeeded, 0);
}

TEST_F(TemplateTest, FailedImageLoadsZeroTheOutputs) {
    const auto png = EncodeTemplatePng(grayPattern(8, 8, 0).data(), 8, 8, 8, 8);
    std::vector<std::uint8_t> truncated(png.begin(), png.begin() + long(png.size() / 2));
    storeScrambled("truncated.tpl", truncated);
    storeScrambled("empty.tpl", {});
    storeScrambled("text.tpl", {'h', 'e', 'l', 'l', 'o'});
    // nomagic is a valid PNG written without the scramble prefix, short is two bytes and so
    // shorter than the three-byte prefix, and none.tpl is never written.
    write(dir_ / "nomagic.tpl", std::string(png.begin(), png.end()));
    write(dir_ / "short.tpl", "Ko");
    // A valid PNG whose header claims 100000 x 100000 pixels (CRC fixed up).
    std::vector<std::uint8_t> huge = png;
    const std::uint8_t dims[8] = {0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0};
    // Width and height are big-endian words at offsets 16 and 20, inside the IHDR chunk that
    // follows the 8-byte signature, the 4-byte length and the 4-byte type.
    std::memcpy(&huge[16], dims, 8);
    // The IHDR CRC covers its type and 13 data bytes, 17 bytes from offset 12, and is stored
    // big-endian at bytes 29 to 32. The header therefore stays valid and only the size is out of
    // range.
    const uLong crc = crc32(0, &huge[12], 17);
    for (int i = 0; i < 4; ++i) huge[29 + i] = std::uint8_t(crc >> (24 - 8 * i));
    storeScrambled("huge.tpl", huge);
    // Gray with alpha, and 16-bit gray, are not template depths.
    auto pngOf = [](png_uint_32 format, const void* pixels) {
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        image.width = 4;
        image.height = 4;
        image.format = format;
        // A generous output buffer; size comes back as the number of bytes written, and the vector
        // is trimmed to it.
        png_alloc_size_t size = 1 << 16;
        std::vector<std::uint8_t> out(size);
        EXPECT_NE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, nullptr), 0);
        out.resize(size);
        return out;
    };
    // 64 zeroed bytes are enough for both 4 × 4 images: 32 bytes of grey with alpha, or 16 samples
    // of 16-bit grey.
    const std::uint16_t samples[32] = {};
    storeScrambled("ga.tpl", pngOf(PNG_FORMAT_GA, samples));
    storeScrambled("y16.tpl", pngOf(PNG_FORMAT_LINEAR_Y, samples));
    for (const char* name : {"truncated.tpl", "empty.tpl", "text.tpl", "nomagic.tpl", "short.tpl", "huge.tpl", "none.tpl",
                             "ga.tpl", "y16.tpl"}) {
        SCOPED_TRACE(name);
        // Sentinel values show that a failed load overwrites every output: the pointer becomes
        // null and each size becomes 0.
        MByte* px = reinterpret_cast<MByte*>(1);
        MInt32 w = 5, h = 5, bits = 5;
        EXPECT_EQ(LoadBmp(nullptr, (dir_ / name).c_str(), &px, &w, &h, &bits), -1);
        EXPECT_EQ(px, nullptr);
        EXPECT_EQ(w, 0);
        EXPECT_EQ(h, 0);
        EXPECT_EQ(bits, 0);
    }
    // Null output pointers are accepted, and the failure still reports -1.
    EXPECT_EQ(LoadBmp(nullptr, (dir_ / "empty.tpl").c_str(), nullptr, nullptr, nullptr, nullptr), -1);
}

TEST_F(TemplateTest, DecodesInMemoryWithoutTemporaryFiles) {
    // Loading writes nothing: no shared temporary file that two loads could fight over.
    const auto tmp = dir_ / "tmp";
    std::filesystem::create_directories(tmp);
    const char* before = std::getenv("TMPDIR");
    const std::string saved = before != nullptr ? before : "";
    // Any temporary file made through TMPDIR would land in tmp. The variable is restored before
    // the checks, and the entries() listings of dir_ taken before and after the load must match.
    setenv("TMPDIR", tmp.c_str(), 1);
    storeGray("a.tpl", 16, 16);
    const auto entriesBefore = entries();
    MByte* px = nullptr;
    MInt32 w, h, bits;
    const MInt32 r = LoadBmp(nullptr, (dir_ / "a.tpl").c_str(), &px, &w, &h, &bits);
    if (before != nullptr) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");
    EXPECT_EQ(r, 0);
    std::free(px);
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
    EXPECT_EQ(entries(), entriesBefore);
}

TEST_F(TemplateTest, RandomlyDamagedFilesNeverCrash) {
    const auto px = grayPattern(24, 16, 9);
    const auto good = ScrambleTemplate(EncodeTemplatePng(px.data(), 24, 16, GrayPitch(24), 8));
    const auto bgr = bgrPattern(24, 16);
    const auto goodJpeg = ScrambleTemplate(EncodeTemplateJpeg(bgr.data(), 24, 16, BGRPitch(24), 24, 80));
    const unsigned seed = 4242;
    std::mt19937 rng(seed);
    for (int round = 0; round < 300; ++round) {
        // Odd rounds damage the PNG and even rounds the JPEG. Edits and truncation skip the first
        // three bytes, so the prefix survives and the damage reaches the image body.
        std::vector<std::uint8_t> bad = round % 2 ? good : goodJpeg;
        const int edits = 1 + int(rng() % 6);
        for (int e = 0; e < edits; ++e) bad[3 + rng() % (bad.size() - 3)] = std::uint8_t(rng());
        // One round in four is also cut to a length of at least 3 bytes.
        if (rng() % 4 == 0) bad.resize(3 + rng() % (bad.size() - 3));
        write(dir_ / "bad.tpl", std::string(bad.begin(), bad.end()));
        MByte* out = nullptr;
        MInt32 w, h, bits;
        const MInt32 r = LoadBmp(nullptr, (dir_ / "bad.tpl").c_str(), &out, &w, &h, &bits);
        if (r == 0) {
            // A load may still succeed on damaged data, but then it must report a real image. The
            // seed and round let any failure be replayed.
            EXPECT_TRUE(out != nullptr && w > 0 && h > 0 && (bits == 8 || bits == 24)) << "seed " << seed << " round " << round;
            std::free(out);
        } else {
            EXPECT_TRUE(out == nullptr && w == 0 && h == 0 && bits == 0) << "seed " << seed << " round " << round;
        }
    }
}

TEST_F(TemplateTest, SaveBmpWritesABottomUpBitmap) {
    const MByte px[2 * 3] = {1, 2, 3, 4, 5, 6};  // 3 x 2, one byte a pixel
    ASSERT_EQ(SaveBmp(px, 3, 3, 2, 1, (dir_ / "g.bmp").c_str()), 0);
    const std::string b = read(dir_ / "g.bmp");
    // 1078 bytes of headers and palette (a 14-byte file header, a 40-byte info header and 256
    // four-byte grey entries), then two rows of 3 pixels, each padded to 4 bytes.
    ASSERT_EQ(b.size(), 1078u + 8u);
    EXPECT_EQ(b.substr(0, 2), "BM");
    // Bytes 10 and 11 hold the little-endian offset of the pixel data.
    EXPECT_EQ(std::uint8_t(b[10]) | std::uint8_t(b[11]) << 8, 1078);
    EXPECT_EQ(std::uint8_t(b[28]), 8);                       // bits per pixel
    // Palette entry 200 starts at 54 + 4 × 200, and its first byte is 200.
    EXPECT_EQ(std::uint8_t(b[54 + 4 * 200]), 200);             // gray palette
    EXPECT_EQ(b.substr(1078, 4), std::string("\4\5\6\0", 4));  // last row first, padded
    EXPECT_EQ(b.substr(1082, 4), std::string("\1\2\3\0", 4));
    // A missing directory gives 1001, and null pixels give 1002.
    EXPECT_EQ(SaveBmp(px, 3, 3, 2, 1, (dir_ / "no" / "g.bmp").c_str()), 1001);
    EXPECT_EQ(SaveBmp(nullptr, 3, 3, 2, 1, (dir_ / "g.bmp").c_str()), 1002);
}

}  // namespace
