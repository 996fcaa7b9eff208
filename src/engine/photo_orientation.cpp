// Reading the stored orientation: EXIF blocks through libexif, TIFF directories directly.
#include "engine/photo_source.h"
#include "engine/photo_metadata.h"

#include <libexif/exif-data.h>

#include <algorithm>
#include <memory>

// Drops libexif's reference, so the block is freed once no other holder keeps it.
void ExifDataFree::operator()(ExifData* data) const { exif_data_unref(data); }

ExifDataPtr NewExifAsStored() {
    ExifDataPtr data(exif_data_new());
    if (!data) return data;
    // Read the block as it stands: libexif's conformance fix-up would invent missing tags, and an
    // invented orientation is not one the file stored.
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    // Unknown tags and the maker note stay, so a block written back out, as ExifForSavedPhoto
    // does, keeps them as they were.
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_set_option(data.get(), EXIF_DATA_OPTION_DONT_CHANGE_MAKER_NOTE);
    return data;
}

// Gives 1 when there is no memory or no orientation entry, and 0 when an entry exists but is not a
// SHORT or LONG with a value in 1..8, so callers can tell a missing tag from a bad one.
MInt32 ExifOrientation(std::span<const MByte> app1) {
    const ExifDataPtr data = NewExifAsStored();
    if (!data) return 1;
    exif_data_load_data(data.get(), app1.data(), static_cast<unsigned>(app1.size()));
    ExifEntry* e = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (e == nullptr) return 1;
    const ExifByteOrder order = exif_data_get_byte_order(data.get());
    MInt32 value = 0;
    if (e->format == EXIF_FORMAT_SHORT && e->components >= 1 && e->size >= 2)
        value = exif_get_short(e->data, order);
    else if (e->format == EXIF_FORMAT_LONG && e->components >= 1 && e->size >= 4)
        value = static_cast<MInt32>(std::min<ExifLong>(exif_get_long(e->data, order), 9));
    return value >= 1 && value <= 8 ? value : 0;
}

// Reads bare TIFF bytes, without the Exif header, and scans only the first directory; like
// ExifOrientation it gives 1 when nothing is found and 0 for a bad value.
MInt32 TiffOrientation(std::span<const MByte> t) {
    if (t.size() < 8) return 1;
    const bool little = t[0] == 'I' && t[1] == 'I';
    if (!little && !(t[0] == 'M' && t[1] == 'M')) return 1;
    const auto u16 = [&](std::size_t at) -> std::uint64_t {
        return little ? t[at] | t[at + 1] << 8 : t[at] << 8 | t[at + 1];
    };
    const auto u32 = [&](std::size_t at) -> std::uint64_t {
        return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    };
    const auto u64 = [&](std::size_t at) -> std::uint64_t {
        return little ? u32(at) | u32(at + 4) << 32 : u32(at) << 32 | u32(at + 4);
    };
    const std::uint64_t magic = u16(2);
    const bool big = magic == 43;  // BigTIFF: 8-byte counts and offsets
    if (magic != 42 && !big) return 1;
    if (big && t.size() < 16) return 1;
    const std::uint64_t ifd = big ? u64(8) : u32(4);
    const std::size_t countSize = big ? 8 : 2, entrySize = big ? 20 : 12;
    if (ifd > t.size() || t.size() - ifd < countSize) return 1;
    const std::uint64_t count = big ? u64(ifd) : u16(ifd);
    // Only entries lying wholly inside the buffer are read: with 100 bytes and the directory at 8,
    // (100 - 8 - 2) / 12 gives 7.
    const std::uint64_t room = (t.size() - ifd - countSize) / entrySize;
    for (std::uint64_t i = 0; i < std::min(count, room); ++i) {
        const std::size_t e = ifd + countSize + i * entrySize;
        if (u16(e) != 274) continue;
        const std::uint64_t type = u16(e + 2);
        const std::uint64_t n = big ? u64(e + 4) : u32(e + 4);
        const std::size_t valueAt = e + (big ? 12 : 8);
        std::uint64_t value = 0;
        if (n >= 1 && type == 3) value = u16(valueAt);       // SHORT, stored in the entry
        else if (n >= 1 && type == 4) value = u32(valueAt);  // LONG, stored in the entry
        return value >= 1 && value <= 8 ? static_cast<MInt32>(value) : 0;
    }
    return 1;
}
