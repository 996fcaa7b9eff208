// The per-user folders Lumelle keeps its files in, after the XDG base directories.
#pragma once

#include <filesystem>

// $XDG_DATA_HOME/Lumelle, else ~/.local/share/Lumelle: the application-support folder.
std::filesystem::path AppSupportDir();
// $XDG_CACHE_HOME/Lumelle, else ~/.cache/Lumelle: the caches folder (gallery, downloads, the
// HTTP download cache).
std::filesystem::path AppCacheDir();
