#include "engine/app_paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

#ifndef LUMELLE_INSTALL_DATADIR
#define LUMELLE_INSTALL_DATADIR "/usr/local/share/lumelle"
#endif

namespace {

fs::path executableDir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

bool isDir(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::is_directory(p, ec);
}

}  // namespace

fs::path GetAppProfilePath() {
    const fs::path dir = AppSupportDir();
    std::error_code ec;
    if (!fs::exists(dir, ec)) fs::create_directories(dir, ec);
    return dir;
}

fs::path ResourceDir() {
    if (const char* v = std::getenv("LUMELLE_RESOURCES"); v != nullptr && isDir(v)) return v;
    const fs::path exe = executableDir();
    if (!exe.empty()) {
        fs::path up = exe;
        for (int level = 0; level < 3; ++level, up = up.parent_path()) {
            if (isDir(up / "resources")) return up / "resources";
        }
        if (isDir(exe.parent_path() / "share" / "lumelle")) return exe.parent_path() / "share" / "lumelle";
    }
    if (isDir(LUMELLE_INSTALL_DATADIR)) return LUMELLE_INSTALL_DATADIR;
    return {};
}

fs::path GetFullFileName(std::string_view folder, std::string_view fileName) {
    // Names come from style files, which anyone can write: one that climbs out with ".." gets
    // nothing, so it cannot reach a file outside the resources.
    for (const fs::path& part : {fs::path(folder), fs::path(fileName)}) {
        for (const fs::path& step : part) {
            if (step == "..") return {};
        }
    }
    // Joined as text is joined: a name that starts with "/" (a template name from a style file,
    // say) stays under the folder instead of replacing the whole path.
    return ResourceDir() / fs::path(folder).relative_path() / fs::path(fileName).relative_path();
}
