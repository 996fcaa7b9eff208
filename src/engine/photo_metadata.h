// Carrying a photo's metadata over to the saved result: its EXIF (date taken, camera, exposure,
// copyright, GPS and the rest) and its ICC colour profile, JPEG and TIFF alike.
#pragma once

#include "engine/photo_decoder.h"

#include <memory>
#include <span>
#include <vector>

typedef struct tiff TIFF;
typedef struct _ExifData ExifData;

struct ExifDataFree {
    void operator()(ExifData* data) const;
};
using ExifDataPtr = std::unique_ptr<ExifData, ExifDataFree>;

// An empty EXIF block that libexif reads and writes as it stands: no tags invented to make it
// conform, unknown tags and the maker note kept. Null when libexif has no memory.
ExifDataPtr NewExifAsStored();

// The EXIF block of `app1` (a JPEG APP1 payload) made right for a saved photo of `width` x
// `height` upright pixels: orientation set to normal (the pixels are upright already), the pixel
// sizes updated (a SHORT size that cannot hold its new value becomes a LONG), the thumbnail and
// its directory dropped. Unknown tags and the maker note are
// kept as they stand. Empty when `app1` holds no EXIF libexif can read, or when the result would
// not fit a JPEG segment.
std::vector<MByte> ExifForSavedPhoto(std::span<const MByte> app1, MInt32 width, MInt32 height);

// TIFF output in two steps around the image data. Before it: the description, camera, software,
// date, artist and copyright of the EXIF block's first directory become fields of the main
// directory, with placeholders for the EXIF and GPS directories the block has. After the main
// directory is written: the EXIF and GPS directories (every tag libtiff knows a type for), linked
// from the main directory; a directory that would hold no such tag is left out. Texts of a fixed
// length (dates, GPS references) are cut or padded with blanks to it. False when libtiff fails to
// write them.
void SetTiffMainMetadata(TIFF* tif, std::span<const MByte> app1);
bool WriteTiffExifDirectories(TIFF* tif, std::span<const MByte> app1);
