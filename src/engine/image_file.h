// Image files decoded as stored (first image, no orientation applied, full size): the template
// loader's BGR rows and the program's own picture resources.
#pragma once

#include "engine/photo_decoder.h"
#include "engine/rgba_image.h"
#include "platform/pool_ptr.h"

#include <filesystem>
#include <string_view>

// Decodes the image file at `path` into rows of B G R bytes (bits 24, pitch BGRPitch(width)),
// or of one gray byte (bits 8, pitch ((width x 8 + 31) >> 5) x 4) when the image is gray without
// alpha. Colours with alpha come premultiplied, as if drawn over black. On success sets the four
// outputs (the buffer is C-heap memory the caller owns, at least pitch x height bytes) and
// returns true; otherwise returns false, leaves the outputs as they were and sets `*error` when
// given (PhotoResult codes).
bool CreateBGRDataFromPath(const std::filesystem::path& path, PoolPtr<MByte>& buffer, MInt32& width,
                           MInt32& height, MInt32& bits, PhotoError* error = nullptr);

// Decodes the file at `path` as stored into premultiplied RGBA. Empty image on failure, with
// `*error` set when given.
RgbaImage DecodeImageFile(const std::filesystem::path& path, PhotoError* error = nullptr);

// The program's resource picture `name` (a file name with its extension, looked up in
// ResourceDir()), decoded as stored. Empty image when the resource is missing or undecodable.
RgbaImage CreateAppImageWithName(std::string_view name);
