#include "engine/photo_metadata.h"

#include <libexif/exif-data.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace {

// The block as it stands; null when it holds nothing libexif can read.
ExifDataPtr loadExif(std::span<const MByte> app1) {
    if (app1.size() < 14 || std::memcmp(app1.data(), "Exif\0\0", 6) != 0) return nullptr;
    ExifDataPtr data = NewExifAsStored();
    if (!data) return nullptr;
    exif_data_load_data(data.get(), app1.data(), static_cast<unsigned>(app1.size()));
    bool any = false;
    for (ExifContent* ifd : data->ifd) any = any || ifd->count > 0;
    return any ? std::move(data) : nullptr;
}

// Sets the one value of a SHORT or LONG entry. A SHORT too narrow for the value becomes a LONG
// (a photo saved wider than 65535 pixels keeps its true size).
void setInteger(ExifEntry* e, ExifByteOrder order, MUInt32 value) {
    if (e == nullptr || e->components < 1) return;
    if (e->format == EXIF_FORMAT_SHORT && value > 0xFFFF) {
        // libexif's default allocator is the C heap
        void* wider = std::realloc(e->data, 4);
        if (wider == nullptr) {
            exif_content_remove_entry(e->parent, e);  // no value rather than a wrong one
            return;
        }
        e->data = static_cast<unsigned char*>(wider);
        e->format = EXIF_FORMAT_LONG;
        e->components = 1;
        e->size = 4;
    }
    if (e->format == EXIF_FORMAT_SHORT && e->size >= 2) exif_set_short(e->data, order, ExifShort(value));
    else if (e->format == EXIF_FORMAT_LONG && e->size >= 4) exif_set_long(e->data, order, value);
}

void dropThumbnail(ExifData* data) {
    ExifContent* ifd1 = data->ifd[EXIF_IFD_1];
    while (ifd1->count > 0) exif_content_remove_entry(ifd1, ifd1->entries[0]);
    std::free(data->data);  // libexif's default allocator is the C heap
    data->data = nullptr;
    data->size = 0;
}

// The main directory's text fields a TIFF carries as its own tags.
constexpr ExifTag kMainTextTags[] = {EXIF_TAG_IMAGE_DESCRIPTION, EXIF_TAG_MAKE,   EXIF_TAG_MODEL,
                                     EXIF_TAG_SOFTWARE,          EXIF_TAG_DATE_TIME, EXIF_TAG_ARTIST,
                                     EXIF_TAG_COPYRIGHT};

std::string entryText(const ExifEntry* e) {
    if (e->format != EXIF_FORMAT_ASCII || e->data == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(e->data), strnlen(reinterpret_cast<const char*>(e->data), e->size));
}

// The entry's values as numbers (integers and rationals alike).
std::vector<double> entryNumbers(const ExifEntry* e, ExifByteOrder order) {
    std::vector<double> out;
    const unsigned size = exif_format_get_size(e->format);
    if (size == 0 || e->data == nullptr) return out;
    const unsigned n = std::min<unsigned>(e->components, e->size / size);
    out.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
        const unsigned char* p = e->data + std::size_t(i) * size;
        switch (e->format) {
            case EXIF_FORMAT_BYTE: case EXIF_FORMAT_UNDEFINED: out.push_back(p[0]); break;
            case EXIF_FORMAT_SBYTE: out.push_back(static_cast<signed char>(p[0])); break;
            case EXIF_FORMAT_SHORT: out.push_back(exif_get_short(p, order)); break;
            case EXIF_FORMAT_SSHORT: out.push_back(exif_get_sshort(p, order)); break;
            case EXIF_FORMAT_LONG: out.push_back(exif_get_long(p, order)); break;
            case EXIF_FORMAT_SLONG: out.push_back(exif_get_slong(p, order)); break;
            case EXIF_FORMAT_RATIONAL: {
                const ExifRational r = exif_get_rational(p, order);
                out.push_back(r.denominator ? double(r.numerator) / r.denominator : 0.0);
                break;
            }
            case EXIF_FORMAT_SRATIONAL: {
                const ExifSRational r = exif_get_srational(p, order);
                out.push_back(r.denominator ? double(r.numerator) / r.denominator : 0.0);
                break;
            }
            case EXIF_FORMAT_FLOAT: { float f; std::memcpy(&f, p, 4); out.push_back(f); break; }
            case EXIF_FORMAT_DOUBLE: { double d; std::memcpy(&d, p, 8); out.push_back(d); break; }
            default: return {};
        }
        // A damaged block's not-a-number or infinity has no place in any field: the entry goes.
        if (!std::isfinite(out.back())) return {};
    }
    return out;
}

// A value as the field's type holds it: clamped to the type's range (the values are finite).
template <typename T>
T toField(double v) {
    return static_cast<T>(std::clamp(v, double(std::numeric_limits<T>::lowest()), double(std::numeric_limits<T>::max())));
}

template <typename T>
std::vector<T> convertAll(const std::vector<double>& v) {
    std::vector<T> out;
    out.reserve(v.size());
    for (double d : v) out.push_back(toField<T>(d));
    return out;
}

// Sets a text field, with the length the field defines when it defines one. Libtiff writes a
// text with its own length, and its reader drops a fixed-length field (a date's 20 bytes, a GPS
// reference's 2) of any other count; so such a text is cut or padded to the field, with blanks,
// as EXIF fills the unknown parts of a date. An empty text is left out. True when set.
bool setTextField(TIFF* tif, const TIFFField* field, std::string text) {
    if (text.empty()) return false;
    const int count = TIFFFieldWriteCount(field);  // with the closing NUL; negative when variable
    if (count > 1) text.resize(std::size_t(count) - 1, ' ');
    return TIFFSetField(tif, TIFFFieldTag(field), text.c_str()) == 1;
}

// Sets one EXIF or GPS entry on the custom directory being built, in the form libtiff's field
// description asks for. Entries libtiff has no field for, or whose shape does not match it, are
// left out. True when the field was set.
bool setCustomField(TIFF* tif, const ExifEntry* e, ExifByteOrder order) {
    const TIFFField* field = TIFFFindField(tif, e->tag, TIFF_ANY);
    if (field == nullptr || TIFFFieldIsAnonymous(field)) return false;
    const TIFFDataType type = TIFFFieldDataType(field);
    if (type == TIFF_ASCII) return setTextField(tif, field, entryText(e));
    const bool bytes = type == TIFF_BYTE || type == TIFF_UNDEFINED || type == TIFF_SBYTE;
    std::vector<double> numbers;
    std::vector<std::uint8_t> raw;
    if (bytes && (e->format == EXIF_FORMAT_UNDEFINED || e->format == EXIF_FORMAT_BYTE)) {
        raw.assign(e->data, e->data + e->size);
        numbers.assign(raw.begin(), raw.end());
    } else {
        numbers = entryNumbers(e, order);
    }
    if (numbers.empty()) return false;
    const bool passCount = TIFFFieldPassCount(field) != 0;
    const int writeCount = TIFFFieldWriteCount(field);
    const std::size_t n = numbers.size();
    if (!passCount && writeCount > 0 && n < std::size_t(writeCount)) return false;
    const bool floats = TIFFFieldSetGetSize(field) == 4;
    // One value by value; several through a pointer, with their count when the field takes one.
    const auto set = [&](const void* array) {
        if (!passCount) return TIFFSetField(tif, e->tag, array);
        if (TIFFFieldSetGetCountSize(field) == 4) return TIFFSetField(tif, e->tag, std::uint32_t(n), array);
        return TIFFSetField(tif, e->tag, int(std::min<std::size_t>(n, 65535)), array);
    };
    if (!passCount && writeCount == 1) {
        switch (type) {
            case TIFF_BYTE: case TIFF_UNDEFINED: return TIFFSetField(tif, e->tag, int(toField<std::uint8_t>(numbers[0]))) == 1;
            case TIFF_SBYTE: return TIFFSetField(tif, e->tag, int(toField<std::int8_t>(numbers[0]))) == 1;
            case TIFF_SHORT: return TIFFSetField(tif, e->tag, int(toField<std::uint16_t>(numbers[0]))) == 1;
            case TIFF_SSHORT: return TIFFSetField(tif, e->tag, int(toField<std::int16_t>(numbers[0]))) == 1;
            case TIFF_LONG: return TIFFSetField(tif, e->tag, toField<std::uint32_t>(numbers[0])) == 1;
            case TIFF_SLONG: return TIFFSetField(tif, e->tag, std::uint32_t(toField<std::int32_t>(numbers[0]))) == 1;
            case TIFF_RATIONAL: case TIFF_SRATIONAL: case TIFF_FLOAT: case TIFF_DOUBLE:
                return TIFFSetField(tif, e->tag, numbers[0]) == 1;
            default: return false;
        }
    }
    switch (type) {
        case TIFF_BYTE: case TIFF_UNDEFINED: case TIFF_SBYTE: {
            const auto v = raw.empty() ? convertAll<std::uint8_t>(numbers) : raw;
            return set(v.data()) == 1;
        }
        case TIFF_SHORT: return set(convertAll<std::uint16_t>(numbers).data()) == 1;
        case TIFF_SSHORT: return set(convertAll<std::int16_t>(numbers).data()) == 1;
        case TIFF_LONG: return set(convertAll<std::uint32_t>(numbers).data()) == 1;
        case TIFF_SLONG: return set(convertAll<std::int32_t>(numbers).data()) == 1;
        case TIFF_RATIONAL: case TIFF_SRATIONAL: case TIFF_FLOAT: case TIFF_DOUBLE:
            return (floats ? set(convertAll<float>(numbers).data()) : set(numbers.data())) == 1;
        default: return false;
    }
}

// Writes the EXIF or GPS directory of `content`; `offset` stays 0 when it would hold no field
// (libtiff fails on an empty directory, and an empty one says nothing).
bool writeCustomDirectory(TIFF* tif, ExifContent* content, ExifByteOrder order, bool gps, std::uint64_t& offset) {
    if (content->count == 0) return true;
    // Making a custom directory drops the current one's custom values without freeing them.
    TIFFFreeDirectory(tif);
    if ((gps ? TIFFCreateGPSDirectory(tif) : TIFFCreateEXIFDirectory(tif)) != 0) return false;
    unsigned fields = 0;
    for (unsigned i = 0; i < content->count; ++i) {
        const ExifEntry* e = content->entries[i];
        // Pointers to further directories are not carried over.
        if (e->tag == EXIF_TAG_INTEROPERABILITY_IFD_POINTER) continue;
        if (setCustomField(tif, e, order)) ++fields;
    }
    if (fields == 0) return true;
    return TIFFWriteCustomDirectory(tif, &offset) != 0;
}

}  // namespace

std::vector<MByte> ExifForSavedPhoto(std::span<const MByte> app1, MInt32 width, MInt32 height) {
    ExifDataPtr data = loadExif(app1);
    if (!data) return {};
    const ExifByteOrder order = exif_data_get_byte_order(data.get());
    setInteger(exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION), order, 1);
    setInteger(exif_content_get_entry(data->ifd[EXIF_IFD_EXIF], EXIF_TAG_PIXEL_X_DIMENSION), order, MUInt32(width));
    setInteger(exif_content_get_entry(data->ifd[EXIF_IFD_EXIF], EXIF_TAG_PIXEL_Y_DIMENSION), order, MUInt32(height));
    dropThumbnail(data.get());
    unsigned char* saved = nullptr;
    unsigned int size = 0;
    exif_data_save_data(data.get(), &saved, &size);
    std::vector<MByte> out;
    // A JPEG segment holds 65533 bytes after its length.
    if (saved != nullptr && size > 6 && size <= 65533) out.assign(saved, saved + size);
    std::free(saved);
    return out;
}

void SetTiffMainMetadata(TIFF* tif, std::span<const MByte> app1) {
    ExifDataPtr data = loadExif(app1);
    if (!data) return;
    for (ExifTag tag : kMainTextTags) {
        const ExifEntry* e = exif_content_get_entry(data->ifd[EXIF_IFD_0], tag);
        const TIFFField* field = TIFFFindField(tif, tag, TIFF_ASCII);
        if (e != nullptr && field != nullptr) setTextField(tif, field, entryText(e));
    }
    // Placeholders, so the main directory has room for the links written once the
    // directories exist (removed again for a directory that holds no field).
    if (data->ifd[EXIF_IFD_EXIF]->count > 0) TIFFSetField(tif, TIFFTAG_EXIFIFD, std::uint64_t(0));
    if (data->ifd[EXIF_IFD_GPS]->count > 0) TIFFSetField(tif, TIFFTAG_GPSIFD, std::uint64_t(0));
}

bool WriteTiffExifDirectories(TIFF* tif, std::span<const MByte> app1) {
    ExifDataPtr data = loadExif(app1);
    if (!data) return true;
    const ExifByteOrder order = exif_data_get_byte_order(data.get());
    std::uint64_t exifOffset = 0, gpsOffset = 0;
    if (!writeCustomDirectory(tif, data->ifd[EXIF_IFD_EXIF], order, false, exifOffset)) return false;
    if (!writeCustomDirectory(tif, data->ifd[EXIF_IFD_GPS], order, true, gpsOffset)) return false;
    // The placeholders SetTiffMainMetadata left become links, or go.
    if (data->ifd[EXIF_IFD_EXIF]->count == 0 && data->ifd[EXIF_IFD_GPS]->count == 0) return true;
    if (TIFFSetDirectory(tif, 0) == 0) return false;
    const auto link = [tif](ttag_t tag, std::uint64_t offset) {
        return offset != 0 ? TIFFSetField(tif, tag, offset) : TIFFUnsetField(tif, tag);
    };
    if (link(TIFFTAG_EXIFIFD, exifOffset) == 0 || link(TIFFTAG_GPSIFD, gpsOffset) == 0) return false;
    return TIFFRewriteDirectory(tif) != 0;
}
