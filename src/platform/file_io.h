// Whole-file reading and writing. Every write that replaces a file goes through a temporary file
// in the same folder and a rename, so a failed or killed write never leaves a half-written file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

// The whole file; nothing when it cannot be opened or read completely, or is empty.
std::optional<std::vector<std::uint8_t>> Read_Memory(const std::filesystem::path& path);

// Replaces the file with `bytes` atomically: a temporary file in the same folder, flushed, then
// renamed over the target and the folder flushed, so a failed write never leaves a half-written
// file and a write reported done survives a power cut. `mode` sets the new file's permission
// bits. Returns false, with the old file untouched, on any failure before the rename (and false
// too when the folder cannot be flushed after it). The temporary file's name is the file's own
// with ".tmp-" and six characters after it, the file's own cut short for a name near the longest
// the folder allows.
// Before it writes, it removes temporary files of its own naming in that folder that a killed
// writer left behind (untouched for ten minutes).
bool Write_Memory(const std::filesystem::path& path, const void* bytes, std::size_t count,
                  unsigned mode = 0644);

// Write_Memory for a file that belongs to the user (a photo, a style): an existing file keeps its
// permission bits and, where the system allows, its owner and group; a symbolic link is followed,
// so the link stays and the file it points to is replaced, or made when the link dangles. A new
// file gets `modeForNew`. Fails, changing nothing, when the path names something other than a
// regular file or a loop of links.
bool ReplaceUserFile(const std::filesystem::path& path, const void* bytes, std::size_t count,
                     unsigned modeForNew = 0644);
