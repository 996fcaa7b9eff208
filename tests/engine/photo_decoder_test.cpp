/*
 * Tests PhotoDecoder on PNG, TIFF and JPEG files made by the fixtures, and on garbage given
 * raw-photo names. decode() runs Open and then Decode into a buffer prefilled with 0xCD,
 * collecting every band callback. expectedArgb builds the wanted output from upright pixels: by
 * default cut to even width and height, dropping the top row and the right column, with colours
 * premultiplied by alpha. The groups check the eight orientations, the even cut with its kept
 * edges and the band boundaries, conversions of the stored layouts, and that bad, huge or damaged
 * input fails with both a code and a message.
 */
#include "engine/photo_decoder.h"

#include "photo_fixtures.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>

using namespace fixtures;

namespace {

// Everything one decode leaves behind. When Open fails, only code and message are set.
struct Decoded {
    PhotoResult code = PHOTO_OK;
    std::string message;
    MInt32 width = 0, height = 0;
    PhotoHeader header;
    std::vector<MByte> argb;
    // First row and row count of each band callback, in call order.
    std::vector<std::pair<MInt32, MInt32>> bands;
};

// Decodes at a stride of width * 4. The 0xCD fill makes any pixel the decoder skips show up in
// comparisons.
Decoded decode(const Bytes& bytes, const std::string& name = "photo", DecodeOptions options = {}) {
    Decoded d;
    PhotoError e;
    const auto decoder = PhotoDecoder::Open(bytes, name, options, e);
    if (!decoder) {
        d.code = e.code;
        d.message = e.message;
        return d;
    }
    d.header = decoder->header();
    d.width = decoder->width();
    d.height = decoder->height();
    d.argb.assign(std::size_t(d.width) * d.height * 4, 0xCD);
    d.code = decoder->Decode(d.argb.data(), std::ptrdiff_t(d.width) * 4,
                             [&](MInt32 first, MInt32 count) { d.bands.emplace_back(first, count); }, e);
    d.message = e.message;
    return d;
}

// Rounded division by 255: 200 * 128 = 25600 gives (25600 + 127) / 255 = 100, and 255 * 255 gives
// 255.
MByte div255(unsigned v) { return MByte((v + 127) / 255); }

// The decoder's expected output for straight pixels shown upright: the even cut keeps the bottom
// rows and the left columns; colours premultiplied.
std::vector<MByte> expectedArgb(const Pixels& upright, bool evenCut = true) {
    const MInt32 w = evenCut ? upright.width & ~1 : upright.width;
    const MInt32 h = evenCut ? upright.height & ~1 : upright.height;
    // dy is 1 when the height is odd, so output row y comes from source row y + 1. For a height of
    // 5, rows 1 to 4 are kept. Columns stop at w, so an odd width loses its last column.
    const MInt32 dy = upright.height - h;
    std::vector<MByte> out;
    for (MInt32 y = 0; y < h; ++y) {
        for (MInt32 x = 0; x < w; ++x) {
            const MByte* p = upright.at(x, y + dy);
            MByte r, g, b, a = 255;
            switch (upright.channels) {
                case 1: r = g = b = p[0]; break;
                case 2: r = g = b = p[0]; a = p[1]; break;
                default: r = p[0]; g = p[1]; b = p[2]; if (upright.channels == 4) a = p[3]; break;
            }
            // Each pixel is written as alpha, then premultiplied red, green and blue.
            out.insert(out.end(), {a, div255(r * a), div255(g * a), div255(b * a)});
        }
    }
    return out;
}

int maxDifference(const std::vector<MByte>& a, const std::vector<MByte>& b) {
    // A size mismatch gives 256, more than any byte difference can reach.
    if (a.size() != b.size()) return 256;
    int m = 0;
    for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
    return m;
}

// ---- Orientation -----------------------------------------------------------------------------

TEST(PhotoDecoderOrientation, AllEightGiveTheSameUprightPixelsFromPngAndTiff) {
    const Pixels upright = RandomPixels(7, 5, 3, 11);  // odd both ways: the cut is part of the check
    const auto want = expectedArgb(upright);
    for (int o = 1; o <= 8; ++o) {
        const Pixels stored = StoredForOrientation(upright, o);
        const Decoded png = decode(EncodePng(stored, {.exif = ExifWithOrientation(o, o % 2 == 0, true)}));
        ASSERT_EQ(png.code, PHOTO_OK) << png.message;
        // 7 x 5 cut to 6 x 4.
        EXPECT_EQ(png.width, 6) << "orientation " << o;
        EXPECT_EQ(png.height, 4);
        EXPECT_EQ(png.argb, want) << "PNG orientation " << o;
        const Decoded tif = decode(EncodeTiff(stored, {.orientation = o}));
        ASSERT_EQ(tif.code, PHOTO_OK) << tif.message;
        EXPECT_EQ(tif.argb, want) << "TIFF orientation " << o;
        EXPECT_EQ(tif.header.orientation, o);
    }
}

TEST(PhotoDecoderOrientation, AllEightGiveTheSameUprightPixelsFromJpegExif) {
    // Block-constant pixels at quality 100 without subsampling decode identically whatever the
    // block's place, so every stored orientation must come back as the upright decode.
    const Pixels upright = BlockPixels(32, 24, 5);
    const JpegOptions plain{.quality = 100, .subsample = false};
    const Decoded reference = decode(EncodeJpeg(upright, plain));
    ASSERT_EQ(reference.code, PHOTO_OK);
    // The reference is near the exact colours, and every orientation must then match the reference
    // exactly.
    EXPECT_LE(maxDifference(reference.argb, expectedArgb(upright)), 3);
    for (int o = 1; o <= 8; ++o) {
        JpegOptions options = plain;
        options.exif = ExifWithOrientation(o, o > 4);
        const Decoded d = decode(EncodeJpeg(StoredForOrientation(upright, o), options));
        ASSERT_EQ(d.code, PHOTO_OK) << d.message;
        EXPECT_EQ(d.header.orientation, o);
        EXPECT_EQ(d.argb, reference.argb) << "orientation " << o;
    }
}

// An odd-sized photo keeps what the even cut takes off (the top row and the right column), in
// every orientation, for PNG (exact), JPEG (straight and through the strip) and TIFF: put back
// around the even output, they give the full decode.
TEST(PhotoDecoderOrientation, KeptEdgesAndTheEvenOutputMakeTheFullPhoto) {
    struct Case {
        MInt32 width, height;
    };
    for (const Case c : {Case{9, 7}, Case{9, 6}, Case{8, 7}, Case{8, 6}}) {
        const Pixels upright = RandomPixels(c.width, c.height, 3, 40 + c.width * c.height);
        for (int o = 1; o <= 8; ++o) {
            const Pixels stored = StoredForOrientation(upright, o);
            for (const Bytes& file : {EncodePng(stored, {.exif = ExifWithOrientation(o, false, true)}),
                                      EncodeTiff(stored, {.orientation = o}),
                                      EncodeJpeg(stored, {.exif = ExifWithOrientation(o)})}) {
                SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " orientation " << o);
                // With evenSize false the decode gives the whole photo to compare against.
                const Decoded full = decode(file, "p", {.evenSize = false});
                ASSERT_EQ(full.code, PHOTO_OK) << full.message;
                PhotoError e;
                const auto decoder = PhotoDecoder::Open(file, "p", {}, e);
                ASSERT_NE(decoder, nullptr);
                const MInt32 w = decoder->width(), h = decoder->height();
                ASSERT_EQ(w, c.width & ~1);
                ASSERT_EQ(h, c.height & ~1);
                std::vector<MByte> even(std::size_t(w) * h * 4);
                PhotoEdges edges;
                ASSERT_EQ(decoder->Decode(even.data(), w * 4, {}, e, &edges), PHOTO_OK);
                // The kept top row spans the full width when the height is odd, and the kept
                // column has one pixel per even output row when the width is odd. For 9 x 7: a
                // 36-byte row and a 24-byte column around an 8 x 6 output, and 36 + 6 * (32 + 4) =
                // 252 = 9 * 7 * 4 bytes.
                EXPECT_EQ(edges.row.size(), c.height & 1 ? std::size_t(c.width) * 4 : 0u);
                EXPECT_EQ(edges.column.size(), c.width & 1 ? std::size_t(h) * 4 : 0u);
                // Put together: the top row, then each even row with its column pixel.
                std::vector<MByte> joined = edges.row;
                for (MInt32 y = 0; y < h; ++y) {
                    joined.insert(joined.end(), even.begin() + std::ptrdiff_t(y) * w * 4, even.begin() + std::ptrdiff_t(y + 1) * w * 4);
                    if (!edges.column.empty())
                        joined.insert(joined.end(), edges.column.begin() + y * 4, edges.column.begin() + y * 4 + 4);
                }
                EXPECT_EQ(joined, full.argb);
            }
        }
    }
}

TEST(PhotoDecoderOrientation, QuarterTurnByHand) {
    // Stored 3 x 2 with orientation 6 (turned a quarter clockwise to show): the stored top row
    // becomes the right column, read downwards.
    Pixels stored(3, 2, 1);
    stored.data = {1, 2, 3, 4, 5, 6};
    const Decoded d = decode(EncodePng(stored, {.exif = ExifWithOrientation(6, false, true)}), "p", {.evenSize = false});
    ASSERT_EQ(d.code, PHOTO_OK);
    ASSERT_EQ(d.width, 2);
    ASSERT_EQ(d.height, 3);
    std::vector<MByte> greys;
    // Alpha is 255, so the red byte of each pixel equals its grey.
    for (std::size_t i = 1; i < d.argb.size(); i += 4) greys.push_back(d.argb[i]);
    // Stored column 0 read upwards (4, 1) becomes output row 0.
    EXPECT_EQ(greys, (std::vector<MByte>{4, 1, 5, 2, 6, 3}));
}

TEST(PhotoDecoderOrientation, MissingTagMeansUpright) {
    const Pixels p = RandomPixels(4, 4, 3, 3);
    for (const Bytes& file : {EncodePng(p), EncodeTiff(p), EncodeJpeg(p)}) {
        const Decoded d = decode(file);
        ASSERT_EQ(d.code, PHOTO_OK);
        EXPECT_EQ(d.header.orientation, 1);
    }
    // An EXIF block without the tag.
    Bytes exif = ExifWithOrientation(1);
    exif[6 + 10] = 0x13;  // the entry's tag becomes 0x0113, not the orientation
    const Decoded d = decode(EncodeJpeg(p, {.exif = exif}));
    ASSERT_EQ(d.code, PHOTO_OK);
    EXPECT_EQ(d.header.orientation, 1);
}

TEST(PhotoDecoderOrientation, OutOfRangeFailsTheLoadInEveryFormat) {
    const Pixels p = RandomPixels(6, 4, 3, 9);
    // 0 and 9 sit just outside 1 to 8. 0x0106 is a larger value whose low byte alone would be in
    // range.
    for (int bad : {0, 9, 255, 0x0106}) {
        Bytes tiff = EncodeTiff(p, {.orientation = 1});
        PatchTiffOrientation(tiff, bad);
        const Bytes files[] = {EncodeJpeg(p, {.exif = ExifWithOrientation(bad)}),
                               EncodePng(p, {.exif = ExifWithOrientation(bad, true, true)}), tiff};
        for (const Bytes& f : files) {
            const Decoded d = decode(f);
            EXPECT_EQ(d.code, PHOTO_ERR_ORIENTATION) << "value " << bad;
            EXPECT_EQ(d.message, "Invalid image orientation");
        }
        // Read as stored, the orientation does not matter.
        EXPECT_EQ(decode(tiff, "t", {.upright = false}).code, PHOTO_OK);
    }
}

// ---- Sizes and bands ------------------------------------------------------------------------

TEST(PhotoDecoderSize, OddSizesLoseTheTopRowAndTheRightColumn) {
    Pixels p(641, 481, 3);
    // Red and green hold the row number as low and high byte. Blue is 255 only in the last column.
    for (MInt32 y = 0; y < p.height; ++y)
        for (MInt32 x = 0; x < p.width; ++x) {
            MByte* d = p.at(x, y);
            d[0] = MByte(y), d[1] = MByte(y >> 8), d[2] = MByte(x == p.width - 1 ? 255 : 0);
        }
    const Decoded d = decode(EncodePng(p));
    ASSERT_EQ(d.code, PHOTO_OK);
    EXPECT_EQ(d.width, 640);
    EXPECT_EQ(d.height, 480);
    EXPECT_EQ(d.argb, expectedArgb(p));
    // Output row 0 is stored row 1; no output pixel comes from the last column.
    EXPECT_EQ(d.argb[1], 1);
    // Index 3, 7 and so on is each pixel's blue byte, which must be 0 everywhere.
    for (std::size_t i = 3; i < d.argb.size(); i += 4) ASSERT_EQ(d.argb[i], 0);

    // The JPEG path cuts inside the decoder; the same rows and columns must go.
    const Pixels blocks = BlockPixels(41, 27, 8);
    const Decoded cut = decode(EncodeJpeg(blocks, {.quality = 100, .subsample = false}));
    const Decoded full = decode(EncodeJpeg(blocks, {.quality = 100, .subsample = false}), "j", {.evenSize = false});
    ASSERT_EQ(cut.code, PHOTO_OK);
    ASSERT_EQ(full.code, PHOTO_OK);
    ASSERT_EQ(cut.width, 40);
    ASSERT_EQ(cut.height, 26);
    // Cut row y must equal the first 40 pixels of full row y + 1.
    for (MInt32 y = 0; y < 26; ++y)
        ASSERT_EQ(0, std::memcmp(&cut.argb[std::size_t(y) * 40 * 4], &full.argb[std::size_t(y + 1) * 41 * 4], 40 * 4)) << y;
}

TEST(PhotoDecoderSize, BandsCoverEveryRowOnceOnEvenBoundaries) {
    const Pixels upright = RandomPixels(37, 53, 3, 4);
    for (int o = 1; o <= 8; ++o) {
        const Decoded d = decode(EncodeJpeg(StoredForOrientation(upright, o), {.exif = ExifWithOrientation(o)}));
        ASSERT_EQ(d.code, PHOTO_OK);
        // Counts how often each output row appears in a band; every row must appear exactly once.
        std::vector<int> seen(std::size_t(d.height), 0);
        for (auto [first, count] : d.bands) {
            EXPECT_EQ(first % 2, 0);
            EXPECT_EQ(count % 2, 0);
            for (MInt32 r = first; r < first + count; ++r) ++seen[std::size_t(r)];
        }
        EXPECT_EQ(seen, std::vector<int>(std::size_t(d.height), 1)) << "orientation " << o;
    }
}

TEST(PhotoDecoderSize, TooSmallForAnEvenCut) {
    // Width 1 cuts to 0, so the even cut leaves nothing. Without the cut, a 9 x 1 photo decodes.
    EXPECT_EQ(decode(EncodePng(RandomPixels(1, 9, 3, 1))).code, PHOTO_ERR_TOO_SMALL);
    EXPECT_EQ(decode(EncodePng(RandomPixels(9, 1, 3, 1)), "p", {.evenSize = false}).code, PHOTO_OK);
}

// ---- Conversions ---------------------------------------------------------------------------------

TEST(PhotoDecoderConvert, PngLayoutsAreConvertedExactly) {
    struct Case {
        const char* name;
        Pixels pixels;
        PngOptions options;
    };
    Pixels few = RandomPixels(10, 6, 3, 2);  // a palette needs few colours: repeat 4 of them
    // Pixel i takes the colour of pixel i % 4, so the photo has at most 4 colours.
    for (std::size_t i = 0; i < few.data.size(); i += 3) std::memcpy(&few.data[i], &few.data[(i / 3 % 4) * 3], 3);
    const Case cases[] = {
        {"gray", RandomPixels(10, 6, 1, 1), {}},
        {"gray+alpha", RandomPixels(10, 6, 2, 2), {}},
        {"rgb", RandomPixels(10, 6, 3, 3), {}},
        {"rgba", RandomPixels(10, 6, 4, 4), {}},
        {"rgba 16-bit", RandomPixels(10, 6, 4, 5), {.bitDepth = 16}},
        {"gray 16-bit", RandomPixels(10, 6, 1, 6), {.bitDepth = 16}},
        {"rgb interlaced", RandomPixels(19, 13, 3, 7), {.interlace = true}},
        {"palette", few, {.palette = true}},
    };
    for (const Case& c : cases) {
        const Decoded d = decode(EncodePng(c.pixels, c.options));
        ASSERT_EQ(d.code, PHOTO_OK) << c.name << ": " << d.message;
        EXPECT_EQ(d.argb, expectedArgb(c.pixels)) << c.name;
        // Only one-channel input reports gray, so gray with alpha does not.
        EXPECT_EQ(d.header.gray, c.pixels.channels == 1) << c.name;
    }
}

TEST(PhotoDecoderConvert, TiffLayoutsAreConverted) {
    struct Case {
        const char* name;
        Pixels pixels;
        TiffOptions options;
    };
    const Case cases[] = {
        {"gray", RandomPixels(10, 7, 1, 1), {}},
        {"rgb", RandomPixels(10, 7, 3, 2), {}},
        {"rgb 16-bit", RandomPixels(10, 7, 3, 3), {.bitsPerSample = 16}},
        {"gray 16-bit", RandomPixels(10, 7, 1, 4), {.bitsPerSample = 16}},
        {"rgb lzw", RandomPixels(10, 7, 3, 5), {.compression = 5}},
        {"rgb deflate tiled", RandomPixels(35, 21, 3, 6), {.compression = 8, .tiled = true}},
        {"rgba", RandomPixels(10, 7, 4, 7), {}},
    };
    for (const Case& c : cases) {
        const Decoded d = decode(EncodeTiff(c.pixels, c.options));
        ASSERT_EQ(d.code, PHOTO_OK) << c.name << ": " << d.message;
        // libtiff premultiplies unassociated alpha with its own rounding: allow one step.
        EXPECT_LE(maxDifference(d.argb, expectedArgb(c.pixels)), c.pixels.channels == 4 ? 1 : 0) << c.name;
    }
}

TEST(PhotoDecoderConvert, JpegGrayCmykAndProgressive) {
    const Pixels gray = BlockPixels(16, 16, 1);
    Pixels g(16, 16, 1);
    // Every third byte of the block pattern becomes the grey value.
    for (std::size_t i = 0; i < g.data.size(); ++i) g.data[i] = gray.data[i * 3];
    const Decoded dg = decode(EncodeJpeg(g, {.quality = 100}));
    ASSERT_EQ(dg.code, PHOTO_OK) << dg.message;
    EXPECT_TRUE(dg.header.gray);
    EXPECT_LE(maxDifference(dg.argb, expectedArgb(g)), 1);

    // Adobe CMYK stores the inks inverted: 255 is no ink. R = C' K' / 255 on the stored values.
    Pixels cmyk(16, 8, 4);
    Pixels rgb(16, 8, 3);
    std::mt19937 rng(3);
    // Only one block row: two 8 x 8 blocks, each with one set of inks.
    for (MInt32 by = 0; by < 8; by += 8)
        for (MInt32 bx = 0; bx < 16; bx += 8) {
            const MByte c = MByte(rng()), m = MByte(rng()), y = MByte(rng()), k = MByte(rng());
            for (MInt32 yy = by; yy < by + 8; ++yy)
                for (MInt32 xx = bx; xx < bx + 8; ++xx) {
                    MByte* s = cmyk.at(xx, yy);
                    s[0] = c, s[1] = m, s[2] = y, s[3] = k;
                    MByte* t = rgb.at(xx, yy);
                    // For example, c = 200 and k = 128 give 100.
                    t[0] = div255(c * k), t[1] = div255(m * k), t[2] = div255(y * k);
                }
        }
    const Decoded dc = decode(EncodeJpeg(cmyk, {.quality = 100, .subsample = false, .cmyk = true}));
    ASSERT_EQ(dc.code, PHOTO_OK) << dc.message;
    EXPECT_LE(maxDifference(dc.argb, expectedArgb(rgb)), 2);

    const Pixels photo = RandomPixels(40, 30, 3, 12);
    const Decoded base = decode(EncodeJpeg(photo, {.quality = 95}));
    const Decoded prog = decode(EncodeJpeg(photo, {.quality = 95, .progressive = true}));
    ASSERT_EQ(prog.code, PHOTO_OK) << prog.message;
    // Progressive and baseline coding at the same quality must decode to identical pixels.
    EXPECT_EQ(prog.argb, base.argb);
}

// ---- Bad input -------------------------------------------------------------------------------------

// Sets the frame size in a JPEG's SOF0 segment.
void patchJpegSize(Bytes& b, unsigned w, unsigned h) {
    // Takes the first SOF0 or SOF2 marker. After the marker (2), length (2) and precision (1),
    // height and width follow big-endian at +5 and +7. The test fails if no such marker is found.
    for (std::size_t i = 2; i + 9 < b.size(); ++i)
        if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2)) {
            b[i + 5] = MByte(h >> 8), b[i + 6] = MByte(h), b[i + 7] = MByte(w >> 8), b[i + 8] = MByte(w);
            return;
        }
    FAIL() << "no SOF";
}

// Sets the size in a PNG's IHDR and mends its checksum.
void patchPngSize(Bytes& b, unsigned w, unsigned h) {
    // After the 8-byte signature and the IHDR length and type, width is at 16 and height at 20,
    // both big-endian.
    for (int i = 0; i < 4; ++i) {
        b[16 + i] = MByte(w >> (24 - 8 * i));
        b[20 + i] = MByte(h >> (24 - 8 * i));
    }
    // The CRC covers the type and the 13 data bytes, 17 bytes from offset 12, and is stored right
    // after them at 29.
    const uLong crc = crc32(0, b.data() + 12, 17);
    for (int i = 0; i < 4; ++i) b[29 + i] = MByte(crc >> (24 - 8 * i));
}

TEST(PhotoDecoderBadInput, HugeAndLyingSizesFailBeforeAllocating) {
    const Pixels p = RandomPixels(16, 16, 3, 1);
    Bytes jpeg = EncodeJpeg(p);
    patchJpegSize(jpeg, 20000, 20000);  // 400 megapixels
    EXPECT_EQ(decode(jpeg).code, PHOTO_ERR_TOO_LARGE);
    patchJpegSize(jpeg, 12000, 8000);  // 96 megapixels from a file of a few hundred bytes
    EXPECT_EQ(decode(jpeg).code, PHOTO_ERR_IMPLAUSIBLE);

    Bytes png = EncodePng(p);
    patchPngSize(png, 10001, 10000);
    // 100,010,000 pixels is too large, while 96 million (the JPEG above) and 81 million are not,
    // so the pixel limit lies between them. Those two fail instead because the file is far too
    // small.
    EXPECT_EQ(decode(png).code, PHOTO_ERR_TOO_LARGE);
    patchPngSize(png, 9000, 9000);
    EXPECT_EQ(decode(png).code, PHOTO_ERR_IMPLAUSIBLE);

    // A TIFF that claims 9000 x 9000 pixels over the data of 8 x 8.
    Bytes wide = EncodeTiff(RandomPixels(8, 8, 3, 2), {});
    // Reads little-endian: the IFD offset is the four bytes at 4, each 12-byte entry follows a
    // two-byte count, and an entry's value starts at +8.
    const auto u16 = [&](std::size_t at) { return unsigned(wide[at] | wide[at + 1] << 8); };
    const std::size_t ifd = wide[4] | wide[5] << 8 | wide[6] << 16 | std::size_t(wide[7]) << 24;
    for (unsigned i = 0; i < u16(ifd); ++i) {
        const std::size_t e = ifd + 2 + 12 * i;
        if (u16(e) == 256 || u16(e) == 257) {  // width, length: claim 9000 x 9000
            // 0x2328 = 9000, written low byte first into the value's first two bytes.
            wide[e + 8] = 0x28, wide[e + 9] = 0x23;
        }
    }
    const Decoded dw = decode(wide);
    // A compressed strip that claims to run past the end of the file (libtiff mends such a
    // count only for uncompressed data).
    Bytes strip = EncodeTiff(RandomPixels(8, 2, 3, 3), {.compression = 8});
    const std::size_t dir = strip[4] | strip[5] << 8 | strip[6] << 16 | std::size_t(strip[7]) << 24;
    const unsigned entries = strip[dir] | strip[dir + 1] << 8;
    for (unsigned i = 0; i < entries; ++i) {
        const std::size_t e = dir + 2 + 12 * i;
        // The count's low two bytes become 0xFFFF, which claims 65535 bytes.
        if ((strip[e] | strip[e + 1] << 8) == 279) strip[e + 8] = strip[e + 9] = 0xFF;  // StripByteCounts
    }
    EXPECT_EQ(decode(strip).code, PHOTO_ERR_IMPLAUSIBLE);
    EXPECT_NE(dw.code, PHOTO_OK);
    // Either a plausibility error or a corruption error counts as caught.
    EXPECT_TRUE(dw.code == PHOTO_ERR_IMPLAUSIBLE || dw.code == PHOTO_ERR_CORRUPT) << dw.code << " " << dw.message;
}

TEST(PhotoDecoderSizes, LongNarrowPngWithinThePixelLimitDecodes) {
    // Over a million pixels a side but far below the pixel-count limit: a valid photo.
    const Pixels p = RandomPixels(1'000'001, 2, 1, 9);
    const Decoded d = decode(EncodePng(p));
    ASSERT_EQ(d.code, PHOTO_OK) << d.message;
    EXPECT_EQ(d.header.storedWidth, 1'000'001);
    EXPECT_EQ(d.width, 1'000'000);  // cut to an even width
    EXPECT_EQ(d.height, 2);
}

TEST(PhotoDecoderBadInput, TruncatedCorruptAndEmptyFilesGiveClearErrors) {
    const Pixels p = RandomPixels(24, 16, 3, 5);
    const Bytes jpeg = EncodeJpeg(p), png = EncodePng(p), tiff = EncodeTiff(p);
    // An empty buffer is a file error, and five bytes of text are a format error.
    EXPECT_EQ(decode({}).code, PHOTO_ERR_FILE);
    EXPECT_EQ(decode(Bytes{'h', 'e', 'l', 'l', 'o'}).code, PHOTO_ERR_FORMAT);
    for (const Bytes* f : {&jpeg, &png, &tiff}) {
        // Keeps only 4 bytes, then a third, two thirds and nine tenths of each file. Every cut
        // must fail with a message.
        for (std::size_t keep : {std::size_t(4), f->size() / 3, f->size() * 2 / 3, f->size() * 9 / 10}) {
            const Decoded d = decode(Bytes(f->begin(), f->begin() + std::ptrdiff_t(keep)));
            EXPECT_NE(d.code, PHOTO_OK) << "kept " << keep << " of " << f->size();
            EXPECT_FALSE(d.message.empty());
        }
    }
    // Bad markers right after SOI.
    EXPECT_EQ(decode(Bytes{0xFF, 0xD8, 0xFF, 0x00, 0x12, 0x34}).code, PHOTO_ERR_CORRUPT);
    // A SOF0 whose length is 0, smaller than its own length field.
    EXPECT_EQ(decode(Bytes{0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x00, 0xFF, 0xD9}).code, PHOTO_ERR_CORRUPT);
}

TEST(PhotoDecoderBadInput, EndlessScansAreCutShort) {
    // A progressive file whose last scan is repeated hundreds of times: each repeat is another
    // pass over every coefficient, which a file can use to burn time.
    const Bytes good = EncodeJpeg(RandomPixels(16, 16, 3, 8), {.progressive = true});
    std::size_t lastScan = 0;
    // Inside entropy data an FF is followed by 00, so each FF DA is an SOS marker, and lastScan
    // ends at the last one.
    for (std::size_t i = 0; i + 1 < good.size(); ++i)
        if (good[i] == 0xFF && good[i + 1] == 0xDA) lastScan = i;
    ASSERT_GT(lastScan, 0u);
    const Bytes scan(good.begin() + std::ptrdiff_t(lastScan), good.end() - 2);  // up to EOI
    Bytes many(good.begin(), good.end() - 2);
    // 600 extra copies of the last scan, then EOI again.
    for (int i = 0; i < 600; ++i) many.insert(many.end(), scan.begin(), scan.end());
    many.insert(many.end(), {0xFF, 0xD9});
    const Decoded d = decode(many);
    EXPECT_EQ(d.code, PHOTO_ERR_CORRUPT);
    // The message names the scans, so the cut-off is the reason the load failed.
    EXPECT_NE(d.message.find("scans"), std::string::npos) << d.message;
    // The untouched progressive file still decodes, so the limit sits above its own scan count.
    EXPECT_EQ(decode(good).code, PHOTO_OK);
}

TEST(PhotoDecoderBadInput, RandomDamageNeverCrashes) {
    const Pixels p = RandomPixels(24, 16, 3, 6);
    const Bytes files[] = {EncodeJpeg(p), EncodeJpeg(p, {.progressive = true}), EncodePng(p), EncodePng(p, {.interlace = true}),
                           EncodeTiff(p, {.compression = 8}), EncodeTiff(p, {.orientation = 6})};
    const std::uint32_t seed = 20261212;
    std::mt19937 rng(seed);
    int failures = 0;
    for (const Bytes& original : files) {
        for (int round = 0; round < 150; ++round) {
            Bytes f = original;
            // One to eight bytes per round are overwritten at random places.
            const int flips = 1 + int(rng() % 8);
            for (int i = 0; i < flips; ++i) f[rng() % f.size()] = MByte(rng());
            const Decoded d = decode(f);
            if (d.code != PHOTO_OK) {
                ++failures;
                EXPECT_FALSE(d.message.empty()) << "seed " << seed;
            } else {
                EXPECT_EQ(d.argb.size(), std::size_t(d.width) * d.height * 4);
            }
        }
    }
    // The fixed seed makes the run repeatable, and at least one of the 900 damaged files must
    // fail.
    EXPECT_GT(failures, 0) << "seed " << seed;
}

TEST(PhotoDecoderBadInput, RawPathRejectsGarbageCleanly) {
    Bytes garbage(4096);
    std::mt19937 rng(1);
    for (MByte& b : garbage) b = MByte(rng());
    const Decoded nef = decode(garbage, "DSC_0001.NEF");
    EXPECT_TRUE(nef.code == PHOTO_ERR_FORMAT || nef.code == PHOTO_ERR_CORRUPT) << nef.code;
    EXPECT_FALSE(nef.message.empty());
    // A CR2 signature over garbage goes to the raw decoder whatever the name.
    Bytes cr2 = garbage;
    // A little-endian TIFF header whose first directory is at 16, with 'C', 'R', 2, 0 at offset 8.
    const MByte head[] = {'I', 'I', 42, 0, 16, 0, 0, 0, 'C', 'R', 2, 0};
    std::memcpy(cr2.data(), head, sizeof head);
    const Decoded c = decode(cr2, "photo.jpg");
    EXPECT_TRUE(c.code == PHOTO_ERR_FORMAT || c.code == PHOTO_ERR_CORRUPT) << c.code;
    // A real TIFF named .nef is not a raw file LibRaw knows.
    const Decoded t = decode(EncodeTiff(RandomPixels(8, 8, 3, 1)), "x.nef");
    EXPECT_NE(t.code, PHOTO_OK);
}

}  // namespace
