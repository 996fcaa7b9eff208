/*
 * Builds Lumelle's per-user folders from the XDG variables.
 */
#include "platform/app_dirs.h"

#include <cstdlib>

namespace fs = std::filesystem;

namespace {

// A relative or empty variable is ignored; an unset or empty HOME falls back to /tmp.
fs::path xdgDir(const char* variable, const char* fallbackUnderHome) {
    if (const char* v = std::getenv(variable); v != nullptr && v[0] == '/') return fs::path(v) / "Lumelle";
    const char* home = std::getenv("HOME");
    return fs::path(home != nullptr && home[0] != '\0' ? home : "/tmp") / fallbackUnderHome / "Lumelle";
}

}  // namespace

fs::path AppSupportDir() { return xdgDir("XDG_DATA_HOME", ".local/share"); }

fs::path AppCacheDir() { return xdgDir("XDG_CACHE_HOME", ".cache"); }
