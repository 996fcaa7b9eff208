#include "platform/file_io.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

std::optional<std::vector<std::uint8_t>> Read_Memory(const fs::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return std::nullopt;
    std::vector<std::uint8_t> data;
    // Room for the whole file at once: a photo of megabytes would otherwise go through a dozen
    // ever larger buffers, each fresh memory, each copied into the next. The size is only a
    // hint; what is read decides.
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (!ec && size <= std::uintmax_t(1) << 30) data.reserve(std::size_t(size));
    std::uint8_t chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed || data.empty()) return std::nullopt;
    return data;
}

namespace {

// Temporary files of ours are "<name>.tmp-" and the six characters mkstemp picks.
bool isOurTemporaryName(const std::string& name) {
    const std::size_t at = name.rfind(".tmp-");
    if (at == std::string::npos || at == 0 || name.size() - at != 11) return false;
    for (std::size_t i = at + 5; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return true;
}

// A writer killed between creating its temporary file and the rename leaves the file behind.
// Ours that have not been touched for this long belong to no running write.
constexpr std::time_t kStaleTemporarySeconds = 10 * 60;

void removeStaleTemporaries(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
    if (ec) return;
    const std::time_t now = std::time(nullptr);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const fs::path& p = it->path();
        if (!isOurTemporaryName(p.filename().string())) continue;
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (now - st.st_mtime >= kStaleTemporarySeconds) ::unlink(p.c_str());
    }
}

constexpr char kTemporarySuffix[] = ".tmp-XXXXXX";

// The mkstemp pattern for `target`'s temporary file: its name and the suffix, the name cut
// (at a whole UTF-8 character) where both would pass the folder's longest name.
std::string temporaryPattern(const fs::path& target) {
    const fs::path folder = target.parent_path();
    std::string name = target.filename().string();
    long longest = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    if (longest <= 0) longest = 255;
    const std::size_t suffix = sizeof kTemporarySuffix - 1;
    if (name.size() + suffix > std::size_t(longest) && std::size_t(longest) > suffix + 1) {
        std::size_t keep = std::size_t(longest) - suffix;
        while (keep > 1 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
        name.resize(keep);
    }
    return (folder / (name + kTemporarySuffix)).string();
}

// Flushes the folder's entries, so that a rename in it survives a power cut.
bool syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // Some file systems cannot flush a folder at all (EINVAL): nothing more can be done there.
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
}

// Writes `bytes` to a temporary file beside `target`, with `mode` and, when `owner` is given,
// its owner and group where the system allows, then renames it over `target`.
bool replaceAtomically(const fs::path& target, const void* bytes, std::size_t count, unsigned mode,
                       const struct stat* owner) {
    if (bytes == nullptr && count != 0) return false;
    removeStaleTemporaries(target.parent_path());
    std::string name = temporaryPattern(target);
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return false;
    // Owner first: changing it may clear set-id bits, which the mode then puts back.
    if (owner != nullptr && ::fchown(fd, owner->st_uid, owner->st_gid) != 0 && errno != EPERM) {
        ::close(fd);
        ::unlink(name.c_str());
        return false;
    }
    bool ok = ::fchmod(fd, mode) == 0;
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    std::size_t left = count;
    while (ok && left > 0) {
        const ssize_t w = ::write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            ok = false;
            break;
        }
        p += w;
        left -= std::size_t(w);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(name.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(name.c_str());
    return ok && syncFolder(target.parent_path());
}

// The file `path` names once every symbolic link on it is followed, the last one included even
// when what it points to does not exist yet; nothing for a loop or an unreadable link.
std::optional<fs::path> followLinks(const fs::path& path) {
    fs::path at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::error_code ec;
        const fs::path to = fs::read_symlink(at, ec);
        if (ec) return std::nullopt;
        at = to.is_absolute() ? to : at.parent_path() / to;
    }
    return std::nullopt;
}

}  // namespace

bool Write_Memory(const fs::path& path, const void* bytes, std::size_t count, unsigned mode) {
    return replaceAtomically(path, bytes, count, mode, nullptr);
}

bool ReplaceUserFile(const fs::path& path, const void* bytes, std::size_t count, unsigned modeForNew) {
    // A link stays a link: the file it points to is the one replaced, or made when it is missing.
    const std::optional<fs::path> followed = followLinks(path);
    if (!followed) return false;
    const fs::path& target = *followed;
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) {
        if (errno != ENOENT) return false;
        return replaceAtomically(target, bytes, count, modeForNew, nullptr);
    }
    if (!S_ISREG(st.st_mode)) return false;
    return replaceAtomically(target, bytes, count, st.st_mode & 07777, &st);
}
