// Where Lumelle keeps and finds its files, and whole-file reading and writing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Whole-file reading and atomic replacing live with the platform layer.
#include "platform/file_io.h"

// AppSupportDir() and AppCacheDir() live with the platform layer.
#include "platform/app_dirs.h"

// The application-support folder, created with its parents when nothing exists there yet.
// A failure to create it is left to the first write there, which reports it.
std::filesystem::path GetAppProfilePath();

// The folder of the shipped resources: $LUMELLE_RESOURCES when set; else "resources" beside the
// executable or up to two folders above it (the build tree); else share/lumelle under the
// install prefix (beside the executable's bin folder, then the configured prefix).
// Empty when none exists.
std::filesystem::path ResourceDir();

// ResourceDir() / folder / fileName; a leading "/" of either part is dropped, so the result
// always lies under the resource folder's path. Empty when either part holds a ".." step.
std::filesystem::path GetFullFileName(std::string_view folder, std::string_view fileName);
