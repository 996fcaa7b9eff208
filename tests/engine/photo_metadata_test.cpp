// A saved photo keeps what its source carried beside the pixels: EXIF (turned upright, its sizes
// made right, no stale thumbnail) and the ICC profile, in JPEG and TIFF alike.
#include "engine/photo_encoder.h"
#include "engine/photo_metadata.h"

#include "photo_fixtures.h"
#include "platform/log.h"

#include <gtest/gtest.h>
#include <libexif/exif-data.h>
#include <tiffio.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>

using namespace fixtures;

namespace {

// Builds an entry holding its own heap copy of `bytes`, then drops this function's reference once
// the IFD content has taken its own, so the entry lives exactly as long as the block that holds
// it.
void addEntry(ExifData* d, ExifIfd ifd, ExifTag tag, ExifFormat format, unsigned components, const void* bytes,
              unsigned size) {
    ExifEntry* e = exif_entry_new();
    e->tag = tag;
    e->format = format;
    e->components = components;
    e->size = size;
    e->data = static_cast<unsigned char*>(std::malloc(size));  // libexif frees it with free()
    std::memcpy(e->data, bytes, size);
    exif_content_add_entry(d->ifd[ifd], e);
    exif_entry_unref(e);
}

void addText(ExifData* d, ExifIfd ifd, ExifTag tag, const std::string& text) {
    // Both the component count and the size include the terminating NUL, so "N" is stored as two
    // bytes.
    addEntry(d, ifd, tag, EXIF_FORMAT_ASCII, unsigned(text.size() + 1), text.c_str(), unsigned(text.size() + 1));
}

// A text in a field of `count` bytes, NULs after it, as cameras store their dates.
void addFixedText(ExifData* d, ExifIfd ifd, ExifTag tag, const std::string& text, unsigned count) {
    std::string field = text;
    // Pads with NULs up to `count` bytes, or cuts a text longer than `count`. The entry's count is
    // the field's length, not the text's.
    field.resize(count, '\0');
    addEntry(d, ifd, tag, EXIF_FORMAT_ASCII, count, field.data(), count);
}

void addShort(ExifData* d, ExifIfd ifd, ExifTag tag, ExifShort value) {
    unsigned char b[2];
    // Encodes in the block's current byte order, so the order must be set before any entry is
    // added; changing it afterwards leaves this entry's bytes in the old order.
    exif_set_short(b, exif_data_get_byte_order(d), value);
    addEntry(d, ifd, tag, EXIF_FORMAT_SHORT, 1, b, 2);
}

void addLong(ExifData* d, ExifIfd ifd, ExifTag tag, ExifLong value) {
    unsigned char b[4];
    exif_set_long(b, exif_data_get_byte_order(d), value);
    addEntry(d, ifd, tag, EXIF_FORMAT_LONG, 1, b, 4);
}

// The APP1 payload of `d`, as a JPEG carries it.
Bytes savedBlock(ExifData* d) {
    // exif_data_save_data allocates the block; it is copied out and freed here so the caller only
    // ever sees a Bytes value.
    unsigned char* block = nullptr;
    unsigned size = 0;
    exif_data_save_data(d, &block, &size);
    Bytes out(block, block + size);
    std::free(block);
    return out;
}

// A camera's EXIF block: a quarter turn, the camera, date taken, copyright, exposure, GPS, the
// stored pixel sizes and a thumbnail.
Bytes cameraExif(ExifByteOrder order) {
    // The byte order is set first, because every value below is encoded with `order` and must
    // match the order the block is saved in.
    const ExifDataPtr d = NewExifAsStored();
    exif_data_set_byte_order(d.get(), order);
    unsigned char b[24];
    // Orientation 6 is the quarter turn the overview of the tests expects to be undone on save.
    exif_set_short(b, order, 6);
    addEntry(d.get(), EXIF_IFD_0, EXIF_TAG_ORIENTATION, EXIF_FORMAT_SHORT, 1, b, 2);
    addText(d.get(), EXIF_IFD_0, EXIF_TAG_MAKE, "Lumelle Optics");
    addText(d.get(), EXIF_IFD_0, EXIF_TAG_MODEL, "LX-1");
    addText(d.get(), EXIF_IFD_0, EXIF_TAG_COPYRIGHT, "(c) A. Photographer");
    addText(d.get(), EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, "2026:06:21 10:30:00");
    // The one 24-byte scratch buffer is reused for every value. Each entry copies its bytes in
    // addEntry before the buffer is overwritten.
    exif_set_rational(b, order, {1, 250});
    addEntry(d.get(), EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME, EXIF_FORMAT_RATIONAL, 1, b, 8);
    exif_set_long(b, order, 4000);
    addEntry(d.get(), EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION, EXIF_FORMAT_LONG, 1, b, 4);
    exif_set_long(b, order, 3000);
    addEntry(d.get(), EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION, EXIF_FORMAT_LONG, 1, b, 4);
    addText(d.get(), EXIF_IFD_GPS, ExifTag(EXIF_TAG_GPS_LATITUDE_REF), "N");
    // Three rationals for degrees, minutes and seconds: 52, 30 and 1234/100, so the seconds read
    // back as 12.34.
    exif_set_rational(b, order, {52, 1});
    exif_set_rational(b + 8, order, {30, 1});
    exif_set_rational(b + 16, order, {1234, 100});
    addEntry(d.get(), EXIF_IFD_GPS, ExifTag(EXIF_TAG_GPS_LATITUDE), EXIF_FORMAT_RATIONAL, 3, b, 24);
    // A small JPEG becomes the block's thumbnail, so the tests can check that a save drops it.
    const Bytes thumbnail = EncodeJpeg(RandomPixels(16, 12, 3, 5));
    d->data = static_cast<unsigned char*>(std::malloc(thumbnail.size()));
    std::memcpy(d->data, thumbnail.data(), thumbnail.size());
    d->size = unsigned(thumbnail.size());
    unsigned char* saved = nullptr;
    unsigned size = 0;
    // The result starts with the APP1 header that libexif writes ahead of the TIFF data. The PNG
    // test strips those first six bytes to get a bare block.
    exif_data_save_data(d.get(), &saved, &size);
    Bytes out(saved, saved + size);
    std::free(saved);
    return out;
}

// An RGB display profile's header with no tags, padded to `size` bytes (more than one JPEG
// segment holds when large).
Bytes iccProfile(std::size_t size) {
    // Every byte starts at zero, so only the fields written below are set. Bytes from 132 up are
    // filled with a position-derived pattern, so a profile that is cut or shuffled will not
    // compare equal.
    Bytes p(size, 0);
    const auto be32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) p[at + i] = MByte(v >> (24 - 8 * i));
    };
    // The profile's first field is its own length in big-endian order, so each size passed in
    // gives a different, self-consistent header.
    be32(0, std::uint32_t(size));
    be32(8, 0x02100000);
    std::memcpy(&p[12], "mntrRGB XYZ ", 12);
    std::memcpy(&p[36], "acsp", 4);
    be32(68, 0x0000F6D6), be32(72, 0x00010000), be32(76, 0x0000D32D);  // D50
    for (std::size_t i = 132; i < size; ++i) p[i] = MByte(i * 7);
    return p;
}

// Opening failure is recorded as a test failure and yields empty metadata, so callers can go on
// comparing without crashing. `header` is filled only when it is given and the open succeeded.
PhotoMetadata metadataOf(const Bytes& file, const char* name, PhotoHeader* header = nullptr) {
    PhotoError error;
    const auto decoder = PhotoDecoder::Open(file, name, DecodeOptions{}, error);
    EXPECT_NE(decoder, nullptr) << error.message;
    if (!decoder) return {};
    if (header) *header = decoder->header();
    return decoder->header().metadata;
}

std::string text(ExifData* d, ExifIfd ifd, ExifTag tag) {
    ExifEntry* e = exif_content_get_entry(d->ifd[ifd], tag);
    // Gives an empty string for an absent or non-ASCII entry. It relies on the entry's data ending
    // in a NUL.
    return e && e->format == EXIF_FORMAT_ASCII ? std::string(reinterpret_cast<char*>(e->data)) : std::string();
}

MUInt32 integer(ExifData* d, ExifIfd ifd, ExifTag tag) {
    ExifEntry* e = exif_content_get_entry(d->ifd[ifd], tag);
    if (!e) return 0;
    const ExifByteOrder o = exif_data_get_byte_order(d);
    // Any entry that is not SHORT is read as a LONG. An absent entry gives 0, which the tables use
    // for "not stored".
    return e->format == EXIF_FORMAT_SHORT ? exif_get_short(e->data, o) : exif_get_long(e->data, o);
}

RgbaImage grey(MInt32 w, MInt32 h) {
    RgbaImage image = RgbaImage::Uninitialised(w, h);
    // Every byte is 128, alpha included, so the pixels carry no information the metadata tests
    // depend on.
    std::fill(image.pixels.begin(), image.pixels.end(), MByte(128));
    return image;
}

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file reads as an empty Bytes, which then fails to open as a photo.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(PhotoMetadata, JpegAndPngSourcesGiveTheirExifAndProfile) {
    const Bytes exif = cameraExif(EXIF_BYTE_ORDER_INTEL);
    const Bytes icc = iccProfile(70000);
    PhotoHeader header;
    // 70000 bytes is more than the 65519 one APP2 segment holds, so the profile must be split and
    // joined again to compare equal.
    const PhotoMetadata fromJpeg = metadataOf(EncodeJpeg(RandomPixels(40, 30, 3, 1), {.exif = exif, .icc = icc}), "a.jpg", &header);
    EXPECT_EQ(fromJpeg.exif, exif);
    EXPECT_EQ(fromJpeg.icc, icc) << "the profile spans two APP2 segments";
    EXPECT_EQ(header.orientation, 6);

    // Drops the six-byte APP1 header, leaving the bare TIFF block a PNG stores. The reader is
    // expected to put it back.
    const Bytes bare(exif.begin() + 6, exif.end());
    const PhotoMetadata fromPng = metadataOf(EncodePng(RandomPixels(40, 30, 3, 1), {.exif = bare, .icc = iccProfile(600)}), "a.png");
    EXPECT_EQ(fromPng.exif, exif) << "a PNG's bare TIFF block is given the APP1 header";
    EXPECT_EQ(fromPng.icc, iccProfile(600));

    // Sources written with no metadata must come back with none, not with an empty or default
    // block.
    EXPECT_TRUE(metadataOf(EncodeJpeg(RandomPixels(40, 30, 3, 1)), "b.jpg").empty());
    EXPECT_TRUE(metadataOf(EncodePng(RandomPixels(40, 30, 3, 1)), "b.png").empty());
}

TEST(PhotoMetadata, SavedExifIsUprightSizedAndWithoutThumbnail) {
    for (ExifByteOrder order : {EXIF_BYTE_ORDER_INTEL, EXIF_BYTE_ORDER_MOTOROLA}) {
        // Width 300 and height 400 differ from the block's 4000 by 3000, so a copied size would
        // fail the checks below.
        const Bytes saved = ExifForSavedPhoto(cameraExif(order), 300, 400);
        ASSERT_FALSE(saved.empty());
        ExifDataPtr d(exif_data_new_from_data(saved.data(), unsigned(saved.size())));
        ASSERT_TRUE(d);
        EXPECT_EQ(integer(d.get(), EXIF_IFD_0, EXIF_TAG_ORIENTATION), 1u);
        EXPECT_EQ(integer(d.get(), EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION), 300u);
        EXPECT_EQ(integer(d.get(), EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION), 400u);
        EXPECT_EQ(text(d.get(), EXIF_IFD_0, EXIF_TAG_MAKE), "Lumelle Optics");
        EXPECT_EQ(text(d.get(), EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL), "2026:06:21 10:30:00");
        EXPECT_NE(exif_content_get_entry(d->ifd[EXIF_IFD_GPS], ExifTag(EXIF_TAG_GPS_LATITUDE)), nullptr);
        // IFD 1 describes the thumbnail. It must be empty along with the thumbnail data itself.
        EXPECT_EQ(d->ifd[EXIF_IFD_1]->count, 0u);
        EXPECT_EQ(d->size, 0u) << "no thumbnail of the unretouched photo";
    }
    // Both an empty input and bytes that do not parse as EXIF give no block rather than a made-up
    // one.
    EXPECT_TRUE(ExifForSavedPhoto({}, 10, 10).empty());
    const Bytes junk(200, 0x5A);
    EXPECT_TRUE(ExifForSavedPhoto(junk, 10, 10).empty());
}

TEST(PhotoMetadata, SavedJpegCarriesTheSourcesExifAndProfile) {
    const Bytes icc = iccProfile(70000);
    const PhotoMetadata source = metadataOf(EncodeJpeg(RandomPixels(40, 30, 3, 1), {.exif = cameraExif(EXIF_BYTE_ORDER_MOTOROLA), .icc = icc}), "a.jpg");
    TempDir dir;
    // The 40×30 source was turned a quarter, so the saved image is 30 wide. PixelXDimension must
    // follow the saved pixels, not the camera's 4000.
    ASSERT_TRUE(WritePhotoFile(grey(30, 40), dir.path() / "out.jpg", PhotoFileFormat::Jpeg, &source));
    PhotoHeader header;
    const PhotoMetadata saved = metadataOf(readFile(dir.path() / "out.jpg"), "out.jpg", &header);
    EXPECT_EQ(header.orientation, 1) << "the saved pixels are upright already";
    EXPECT_EQ(saved.icc, icc);
    ExifDataPtr d(exif_data_new_from_data(saved.exif.data(), unsigned(saved.exif.size())));
    ASSERT_TRUE(d);
    EXPECT_EQ(text(d.get(), EXIF_IFD_0, EXIF_TAG_COPYRIGHT), "(c) A. Photographer");
    EXPECT_EQ(integer(d.get(), EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION), 30u);

    // A photo without metadata saves as before: nothing invented.
    ASSERT_TRUE(WritePhotoFile(grey(30, 40), dir.path() / "plain.jpg", PhotoFileFormat::Jpeg, nullptr));
    EXPECT_TRUE(metadataOf(readFile(dir.path() / "plain.jpg"), "plain.jpg").empty());
    const PhotoMetadata none;
    ASSERT_TRUE(WritePhotoFile(grey(30, 40), dir.path() / "none.jpg", PhotoFileFormat::Jpeg, &none));
    // Empty metadata must write exactly the same file as no metadata at all, so no empty APP1 or
    // APP2 segment is emitted.
    EXPECT_EQ(readFile(dir.path() / "none.jpg"), readFile(dir.path() / "plain.jpg"));
}

TEST(PhotoMetadata, SavedTiffCarriesCameraDateGpsAndProfile) {
    const Bytes icc = iccProfile(3000);
    // Both byte orders are run, because the TIFF writer must decode each value from the block's
    // own order.
    for (ExifByteOrder order : {EXIF_BYTE_ORDER_INTEL, EXIF_BYTE_ORDER_MOTOROLA}) {
        const PhotoMetadata source = metadataOf(EncodeJpeg(RandomPixels(40, 30, 3, 1), {.exif = cameraExif(order), .icc = icc}), "a.jpg");
        TempDir dir;
        const auto path = dir.path() / "out.tif";
        ASSERT_TRUE(WritePhotoFile(grey(30, 40), path, PhotoFileFormat::Tiff, &source));
        PhotoHeader header;
        // Only the header is wanted here; the TIFF tags are checked directly with libtiff below.
        metadataOf(readFile(path), "out.tif", &header);
        EXPECT_EQ(header.orientation, 1);
        EXPECT_EQ(header.storedWidth, 30);

        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        char* value = nullptr;
        ASSERT_EQ(TIFFGetField(tif, TIFFTAG_MAKE, &value), 1);
        EXPECT_STREQ(value, "Lumelle Optics");
        ASSERT_EQ(TIFFGetField(tif, TIFFTAG_COPYRIGHT, &value), 1);
        EXPECT_STREQ(value, "(c) A. Photographer");
        std::uint32_t iccSize = 0;
        void* iccData = nullptr;
        ASSERT_EQ(TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccSize, &iccData), 1);
        EXPECT_EQ(Bytes(static_cast<MByte*>(iccData), static_cast<MByte*>(iccData) + iccSize), icc);
        toff_t exifAt = 0, gpsAt = 0;
        ASSERT_EQ(TIFFGetField(tif, TIFFTAG_EXIFIFD, &exifAt), 1);
        ASSERT_EQ(TIFFGetField(tif, TIFFTAG_GPSIFD, &gpsAt), 1);
        // The EXIF and GPS sub-directories are reached only through the offsets stored in the main
        // directory. Each read switches libtiff's current directory.
        ASSERT_EQ(TIFFReadEXIFDirectory(tif, exifAt), 1);
        ASSERT_EQ(TIFFGetField(tif, EXIFTAG_DATETIMEORIGINAL, &value), 1);
        EXPECT_STREQ(value, "2026:06:21 10:30:00");
        ASSERT_EQ(TIFFReadGPSDirectory(tif, gpsAt), 1);
        const TIFFField* latitude = TIFFFieldWithTag(tif, GPSTAG_LATITUDE);
        ASSERT_NE(latitude, nullptr);
        void* degrees = nullptr;
        ASSERT_EQ(TIFFGetField(tif, GPSTAG_LATITUDE, &degrees), 1);
        // libtiff can hand back the latitude rationals as floats or as doubles. The field's set
        // size, 4 for float, tells which to read the third value as.
        const double seconds = TIFFFieldSetGetSize(latitude) == 4 ? static_cast<float*>(degrees)[2]
                                                                  : static_cast<double*>(degrees)[2];
        EXPECT_NEAR(seconds, 12.34, 1e-4);
        TIFFClose(tif);
    }
}

// A damaged block's values that no field can hold (a float that is not a number, a count far past
// a SHORT, a negative LONG) are dropped or clamped: the TIFF is still written, the rest kept.
TEST(PhotoMetadata, WildValuesInADamagedBlockStillSaveATiff) {
    const ExifDataPtr d = NewExifAsStored();
    const ExifByteOrder order = EXIF_BYTE_ORDER_INTEL;
    exif_data_set_byte_order(d.get(), order);
    addText(d.get(), EXIF_IFD_0, EXIF_TAG_MAKE, "Lumelle Optics");
    unsigned char b[8];
    // 70,000,000 is far past what the ISO field's SHORT can hold, so the save has to clamp or drop
    // it.
    exif_set_long(b, order, 70000000);
    addEntry(d.get(), EXIF_IFD_EXIF, EXIF_TAG_ISO_SPEED_RATINGS, EXIF_FORMAT_LONG, 1, b, 4);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A quiet NaN is copied in raw, since exif_set_* offers no float setter. Its bytes are in host
    // order.
    std::memcpy(b, &nan, 4);
    addEntry(d.get(), EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_BIAS_VALUE, EXIF_FORMAT_FLOAT, 1, b, 4);
    // A negative value for a field that TIFF stores unsigned.
    exif_set_slong(b, order, -5);
    addEntry(d.get(), EXIF_IFD_EXIF, EXIF_TAG_FOCAL_PLANE_RESOLUTION_UNIT, EXIF_FORMAT_SLONG, 1, b, 4);
    addText(d.get(), EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, "2026:06:21 10:30:00");
    unsigned char* block = nullptr;
    unsigned size = 0;
    exif_data_save_data(d.get(), &block, &size);
    PhotoMetadata source;
    source.exif.assign(block, block + size);
    std::free(block);

    TempDir dir;
    const auto path = dir.path() / "wild.tif";
    // The save must still succeed, and the valid entries around the wild ones must survive.
    ASSERT_TRUE(WritePhotoFile(grey(30, 40), path, PhotoFileFormat::Tiff, &source));
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    char* value = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_MAKE, &value), 1);
    EXPECT_STREQ(value, "Lumelle Optics");
    toff_t exifAt = 0;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_EXIFIFD, &exifAt), 1);
    ASSERT_EQ(TIFFReadEXIFDirectory(tif, exifAt), 1);
    ASSERT_EQ(TIFFGetField(tif, EXIFTAG_DATETIMEORIGINAL, &value), 1);
    EXPECT_STREQ(value, "2026:06:21 10:30:00");
    float bias = 0;
    EXPECT_EQ(TIFFGetField(tif, EXIFTAG_EXPOSUREBIASVALUE, &bias), 0) << "not a number is left out";
    TIFFClose(tif);
}


// Libtiff's text of `tag` in the directory read last; null when the field is absent.
const char* tiffText(TIFF* tif, ttag_t tag) {
    // Returns null rather than an empty string when the field is absent, so absence and an empty
    // text stay distinct.
    char* value = nullptr;
    return TIFFGetField(tif, tag, &value) == 1 ? value : nullptr;
}

// Lets an absent field be compared with EXPECT_EQ without handing a null pointer to std::string.
std::string orAbsent(const char* text) { return text ? std::string(text) : std::string("(absent)"); }

// What a TIFF save of one EXIF block reads back as. Every block also holds the camera's make,
// its copyright and a date of change shorter than its 20-byte field; the save carries an ICC
// profile beside it.
struct TiffMetadataCase {
    const char* name;
    // A captureless lambda, so each case can sit in a constant table as a plain function pointer.
    void (*addEntries)(ExifData* d);  // the block's EXIF and GPS entries
    MInt32 width;
    const char* dateTaken;     // DateTimeOriginal read back; null: no EXIF directory is linked
    const char* latitudeRef;   // GPSLatitudeRef read back; null: no GPS directory is linked
    MUInt32 pixelWidth;        // PixelXDimension in the TIFF and in the block a JPEG gets; 0: not stored
};

// A tag in the EXIF directory's range that libtiff has no field for, so it cannot be written to a
// TIFF.
constexpr ExifTag kUnknownTag = ExifTag(0xdd00);
// "2026:06:21" is 10 characters and is followed by 9 blanks, making 19. With the NUL that fills
// the 20-byte field, so a NUL-padded date reads back with blanks in place of the NULs.
const char* const kDateShortOfItsField = "2026:06:21         ";  // blanks: the time is not known

// Each case names what the block holds. The last four fields give the saved width and what must be
// linked and read back.
const TiffMetadataCase kTiffMetadataCases[] = {
    {"an unknown tag alone in the EXIF directory",
     [](ExifData* d) {
         addLong(d, EXIF_IFD_EXIF, kUnknownTag, 7);
         addText(d, EXIF_IFD_GPS, ExifTag(EXIF_TAG_GPS_LATITUDE_REF), "N");
     },
     30, nullptr, "N", 0},
    {"an empty date alone in the EXIF directory",
     [](ExifData* d) {
         // An empty date holds nothing, so with no other EXIF entry the EXIF directory is left
         // out.
         addText(d, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, "");
         addText(d, EXIF_IFD_GPS, ExifTag(EXIF_TAG_GPS_LATITUDE_REF), "S");
     },
     30, nullptr, "S", 0},
    {"an empty reference alone in the GPS directory",
     [](ExifData* d) {
         addText(d, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, "2026:06:21 10:30:00");
         // An empty GPS reference is likewise nothing to store, so the GPS directory goes
         // unlinked.
         addText(d, EXIF_IFD_GPS, ExifTag(EXIF_TAG_GPS_LATITUDE_REF), "");
     },
     30, "2026:06:21 10:30:00", nullptr, 0},
    {"nothing libtiff can hold in either directory",
     [](ExifData* d) {
         addLong(d, EXIF_IFD_EXIF, kUnknownTag, 7);
         addText(d, EXIF_IFD_GPS, ExifTag(EXIF_TAG_GPS_LATITUDE_REF), "");
     },
     30, nullptr, nullptr, 0},
    {"a date taken shorter than its field",
     [](ExifData* d) { addFixedText(d, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, "2026:06:21", 20); },
     30, kDateShortOfItsField, nullptr, 0},
    {"a date taken stored with its own length",
     [](ExifData* d) { addText(d, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, "2026:06:21"); },
     30, kDateShortOfItsField, nullptr, 0},
    {"a date taken longer than its field",
     [](ExifData* d) { addText(d, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, "2026:06:21 10:30:00+02:00"); },
     30, "2026:06:21 10:30:00", nullptr, 0},
    {"pixel sizes stored as SHORT, saved wider than a SHORT holds",
     [](ExifData* d) {
         // The source stores the sizes as SHORT, but the saved width of 70000 is more than the
         // 65535 a SHORT holds. The saved value must therefore be widened rather than wrapped or
         // cut.
         addShort(d, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION, 640);
         addShort(d, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION, 480);
         addText(d, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, "2026:06:21 10:30:00");
         addText(d, EXIF_IFD_GPS, ExifTag(EXIF_TAG_GPS_LATITUDE_REF), "N");
     },
     70000, "2026:06:21 10:30:00", "N", 70000},
};

// A TIFF save never fails for its metadata: a directory that would hold nothing libtiff has a
// field for is left out (and not linked), texts keep their field's length, sizes keep their value.
TEST(PhotoMetadata, TiffSaveKeepsEveryFieldLibtiffCanHold) {
    const Bytes icc = iccProfile(600);
    for (ExifByteOrder order : {EXIF_BYTE_ORDER_INTEL, EXIF_BYTE_ORDER_MOTOROLA}) {
        for (const TiffMetadataCase& c : kTiffMetadataCases) {
            SCOPED_TRACE(std::string(c.name) + (order == EXIF_BYTE_ORDER_INTEL ? ", Intel" : ", Motorola"));
            const ExifDataPtr d = NewExifAsStored();
            exif_data_set_byte_order(d.get(), order);
            addText(d.get(), EXIF_IFD_0, EXIF_TAG_MAKE, "Lumelle Optics");
            addText(d.get(), EXIF_IFD_0, EXIF_TAG_COPYRIGHT, "(c) A. Photographer");
            // The date of change in IFD 0 is checked against kDateShortOfItsField for every case.
            addFixedText(d.get(), EXIF_IFD_0, EXIF_TAG_DATE_TIME, "2026:06:21", 20);
            c.addEntries(d.get());
            const PhotoMetadata source{.exif = savedBlock(d.get()), .icc = icc};

            // The JPEG block is built from the same source. PixelXDimension is expected only when
            // the source had one, so the saved block adds no sizes that were not there.
            const Bytes forJpeg = ExifForSavedPhoto(source.exif, c.width, 1);
            ExifDataPtr saved(exif_data_new_from_data(forJpeg.data(), unsigned(forJpeg.size())));
            ASSERT_TRUE(saved);
            EXPECT_EQ(integer(saved.get(), EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION), c.pixelWidth);

            TempDir dir;
            const auto path = dir.path() / "out.tif";
            // A failed save is recorded and the loop goes on, so one bad case does not hide the
            // results of the rest.
            if (!WritePhotoFile(grey(c.width, 1), path, PhotoFileFormat::Tiff, &source)) {
                ADD_FAILURE() << "the save failed";
                continue;
            }
            TIFF* tif = TIFFOpen(path.c_str(), "r");
            ASSERT_NE(tif, nullptr);
            std::uint32_t width = 0;
            EXPECT_EQ(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width), 1);
            EXPECT_EQ(width, std::uint32_t(c.width));
            EXPECT_EQ(orAbsent(tiffText(tif, TIFFTAG_MAKE)), "Lumelle Optics");
            EXPECT_EQ(orAbsent(tiffText(tif, TIFFTAG_COPYRIGHT)), "(c) A. Photographer");
            EXPECT_EQ(orAbsent(tiffText(tif, TIFFTAG_DATETIME)), kDateShortOfItsField);
            std::uint32_t iccSize = 0;
            void* iccData = nullptr;
            ASSERT_EQ(TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccSize, &iccData), 1);
            EXPECT_EQ(Bytes(static_cast<MByte*>(iccData), static_cast<MByte*>(iccData) + iccSize), icc);

            toff_t exifAt = 0, gpsAt = 0;
            // A directory's presence is judged by whether the main directory links to it, and it
            // must match whether the case expects any field read back from it.
            const bool hasExif = TIFFGetField(tif, TIFFTAG_EXIFIFD, &exifAt) == 1;
            const bool hasGps = TIFFGetField(tif, TIFFTAG_GPSIFD, &gpsAt) == 1;
            EXPECT_EQ(hasExif, c.dateTaken != nullptr);
            EXPECT_EQ(hasGps, c.latitudeRef != nullptr);
            if (hasExif) {
                ASSERT_EQ(TIFFReadEXIFDirectory(tif, exifAt), 1);
                EXPECT_EQ(orAbsent(tiffText(tif, EXIFTAG_DATETIMEORIGINAL)), orAbsent(c.dateTaken));
                std::uint32_t pixels = 0;
                // The field must be present exactly when the case stores a width, and pixelWidth's
                // 0 then also matches the untouched `pixels`.
                EXPECT_EQ(TIFFGetField(tif, EXIFTAG_PIXELXDIMENSION, &pixels), c.pixelWidth ? 1 : 0);
                EXPECT_EQ(pixels, c.pixelWidth);
            }
            if (hasGps) {
                ASSERT_EQ(TIFFReadGPSDirectory(tif, gpsAt), 1);
                EXPECT_EQ(orAbsent(tiffText(tif, GPSTAG_LATITUDEREF)), orAbsent(c.latitudeRef));
            }
            TIFFClose(tif);
        }
    }
}

// A JPEG holds at most 255 ICC segments of 65519 bytes. A profile that fits is written whole; a
// larger one would be segments no reader joins, so the photo is saved without it, with a line in
// the log, and keeps its EXIF.
TEST(PhotoMetadata, JpegCarriesAProfileOnlyAsLargeAsItsSegmentsHold) {
    // 255 segments of 65519 bytes each gives 16,707,345 bytes, the largest profile a JPEG can
    // carry.
    constexpr std::size_t kLargest = 255 * std::size_t(65519);
    ASSERT_EQ(kLargest, 16707345u);
    const struct {
        std::size_t size;
        bool kept;
    } cases[] = {{kLargest, true}, {kLargest + 1, false}};
    const RgbaImage image = grey(8, 8);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        PhotoMetadata metadata{.exif = cameraExif(EXIF_BYTE_ORDER_INTEL), .icc = iccProfile(c.size)};
        Bytes jpeg;
        std::vector<std::string> logged;
        {
            // Log lines are captured only while the encoder runs, so nothing else is counted
            // against the one expected line.
            ScopedLogCapture log;
            jpeg = EncodeJpegRows(image.pixels.data(), image.width, image.height, image.pitch(), JpegRows::Rgbx, 90,
                                  &metadata);
            logged = log.lines();
        }
        ASSERT_FALSE(jpeg.empty());
        ASSERT_EQ(logged.size(), c.kept ? 0u : 1u);
        if (!c.kept) {
            // The log line must name the profile's size so the dropped profile can be traced.
            EXPECT_NE(logged[0].find(std::to_string(c.size)), std::string::npos) << logged[0];
        }
        if (c.kept) {
            // A kept profile makes the file larger than the profile itself.
            EXPECT_GT(jpeg.size(), c.size);
        } else {
            // Without the profile the 8×8 photo and its EXIF fit well under 64 KiB, so any profile
            // segment at all would push it past this bound.
            EXPECT_LT(jpeg.size(), std::size_t(65536)) << "no profile segments written";
        }
        const PhotoMetadata read = metadataOf(jpeg, "big.jpg");
        // Dropping the profile must leave the EXIF block untouched.
        EXPECT_EQ(read.exif, metadata.exif);
        EXPECT_EQ(read.icc.size(), c.kept ? c.size : 0u);
        if (c.kept) {
            EXPECT_TRUE(read.icc == metadata.icc);
        }
    }
}

}  // namespace
