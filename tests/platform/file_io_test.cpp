/*
 * Tests the platform file routines: Write_Memory and ReplaceUserFile, which save a buffer under a
 * path, and Read_Memory, which reads a whole file back, all within the folder dir_ that
 * TempDirTest provides. The program defines its own fsync. While gWatching is set, that fsync
 * records each folder flush together with what the watched file held at that moment, so a test can
 * see whether the folder was flushed after the new contents were in place. The globals under
 * gSyncLock are shared between that fsync and the tests. A test sets gWatchedFile and clears
 * gFolderSyncs before it turns watching on, and reads them only after it turns watching off.
 */
#include "platform/file_io.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Every fsync of a folder while a test watches a file: the folder, and what the file held then.
struct FolderSync {
    // Path read back through /proc/self/fd for the flushed descriptor; empty when readlink failed.
    std::string folder;
    // What contentOf gave for gWatchedFile at the moment of the flush, so "<missing>" means the
    // file could not be opened then.
    std::string watchedContent;
};
std::mutex gSyncLock;
// Read by fsync without the lock, so a flush made outside a watched save costs only this check.
std::atomic<bool> gWatching{false};
std::string gWatchedFile;
std::vector<FolderSync> gFolderSyncs;

// A file that cannot be opened gives "<missing>", while an empty file gives an empty string, so
// the two stay apart.
std::string contentOf(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "<missing>";
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, std::size_t(n));
    ::close(fd);
    return out;
}

}  // namespace

// This program's fsync: notes folder flushes, then flushes as the system does.
extern "C" int fsync(int fd) {
    struct stat st {};
    // Only directories are recorded; when fstat fails or the descriptor is a regular file, the
    // call goes straight to the real flush.
    if (gWatching.load() && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        char link[64], target[PATH_MAX + 1];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        // readlink writes no terminating NUL, so n bounds the string built below; target keeps one
        // spare byte beyond PATH_MAX.
        const ssize_t n = ::readlink(link, target, PATH_MAX);
        std::lock_guard lock(gSyncLock);
        gFolderSyncs.push_back({n > 0 ? std::string(target, std::size_t(n)) : std::string(), contentOf(gWatchedFile)});
    }
    // The system call is made directly because calling fsync by name here would land back in this
    // function.
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace {

class FileIoTest : public TempDirTest {};

// A folder flush only counts if the file already held the new bytes at that moment, which means
// after it was put in place; an earlier flush would record "old" and fail the check.
TEST_F(FileIoTest, TheFolderIsFlushedOnceTheNewFileIsInPlace) {
    const auto file = dir_ / "photo.jpg";
    {
        std::lock_guard lock(gSyncLock);
        gWatchedFile = file.string();
    }
    const std::string bytes = "new contents";
    struct Case {
        const char* name;
        bool (*save)(const std::filesystem::path&, const std::string&);
    } cases[] = {
        {"Write_Memory", [](const std::filesystem::path& p, const std::string& b) { return Write_Memory(p, b.data(), b.size()); }},
        {"ReplaceUserFile", [](const std::filesystem::path& p, const std::string& b) { return ReplaceUserFile(p, b.data(), b.size()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an existing file, so both routines replace it rather than create
        // it.
        write(file, "old");
        {
            std::lock_guard lock(gSyncLock);
            gFolderSyncs.clear();
        }
        gWatching = true;
        const bool saved = c.save(file, bytes);
        gWatching = false;
        ASSERT_TRUE(saved);
        std::lock_guard lock(gSyncLock);
        // readlink on /proc gives a resolved path, so dir_ is canonicalised before the comparison.
        const std::string folder = std::filesystem::canonical(dir_).string();
        bool flushedAfterRename = false;
        for (const FolderSync& s : gFolderSyncs) flushedAfterRename |= s.folder == folder && s.watchedContent == bytes;
        EXPECT_TRUE(flushedAfterRename) << gFolderSyncs.size() << " folder flushes";
    }
}

TEST_F(FileIoTest, NamesUpToTheLongestLegalOneCanBeWritten) {
    std::string twoByte;
    while (twoByte.size() + 2 <= 254) twoByte += "\xc3\xa9";  // 254 bytes of "é"
    const struct {
        const char* label;
        std::string name;
        bool legal;
    } cases[] = {
        {"200 bytes", std::string(200, 'a'), true},
        {"244 bytes", std::string(244, 'b'), true},
        {"245 bytes", std::string(245, 'c'), true},
        {"250 bytes", std::string(250, 'd'), true},
        {"255 bytes", std::string(255, 'e'), true},
        {"255 bytes, two-byte characters", twoByte + "x", true},
        {"256 bytes", std::string(256, 'f'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto file = dir_ / c.name;
        const std::string bytes = "contents of " + std::string(c.label);
        EXPECT_EQ(Write_Memory(file, bytes.data(), bytes.size()), c.legal);
        if (c.legal) {
            EXPECT_EQ(read(file), bytes);
            // Written again over itself: the replacing path works too.
            EXPECT_TRUE(ReplaceUserFile(file, "again", 5));
            EXPECT_EQ(read(file), "again");
            // Removed so that entries() below sees an empty folder.
            std::filesystem::remove(file);
        }
        EXPECT_EQ(entries(), 0u);  // no temporary file stays behind
    }
}

// ReplaceUserFile follows the chain of links to its end and creates the missing target there, and
// every link must still exist with its text unchanged; a target in a missing folder or a loop must
// make the save fail.
TEST_F(FileIoTest, SavingThroughADanglingLinkMakesItsTargetAndKeepsTheLink) {
    std::filesystem::create_directories(dir_ / "photos");
    const struct {
        const char* label;
        std::vector<std::pair<std::string, std::string>> links;  // link name -> what it points to
        std::string made;                                        // the file that must then exist; empty: the save fails
    } cases[] = {
        {"relative target", {{"link.jpg", "photos/new.jpg"}}, "photos/new.jpg"},
        {"absolute target", {{"link.jpg", (dir_ / "photos/abs.jpg").string()}}, "photos/abs.jpg"},
        {"chain of two", {{"link.jpg", "middle.jpg"}, {"middle.jpg", "photos/end.jpg"}}, "photos/end.jpg"},
        {"relative to the link's folder", {{"photos/link.jpg", "../far.jpg"}}, "far.jpg"},
        {"target in a missing folder", {{"link.jpg", "nowhere/x.jpg"}}, ""},
        {"loop", {{"link.jpg", "other.jpg"}, {"other.jpg", "link.jpg"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A relative target resolves against the link's own folder, so "../far.jpg" from
        // photos/link.jpg lands in dir_.
        for (const auto& [link, to] : c.links) std::filesystem::create_symlink(to, dir_ / link);
        const auto first = dir_ / c.links.front().first;
        EXPECT_EQ(ReplaceUserFile(first, "picture", 7), !c.made.empty());
        for (const auto& [link, to] : c.links) {
            EXPECT_TRUE(std::filesystem::is_symlink(dir_ / link)) << link;
            std::error_code ec;
            EXPECT_EQ(std::filesystem::read_symlink(dir_ / link, ec).string(), to) << link;
        }
        if (!c.made.empty()) {
            EXPECT_EQ(read(dir_ / c.made), "picture");
            EXPECT_EQ(read(first), "picture");
            std::filesystem::remove(dir_ / c.made);
        }
        // Links are removed after each case, since create_symlink fails when the name already
        // exists.
        for (const auto& [link, to] : c.links) std::filesystem::remove(dir_ / link);
    }
}

// Whole files of any size come back byte for byte, across the reader's chunks and beyond; a
// missing or empty file gives nothing.
TEST_F(FileIoTest, ReadMemoryGivesTheWholeFile) {
    // 65536 and 65537 sit on and one past 64 KiB, and 300001 spans several such blocks.
    for (const std::size_t size : {std::size_t(1), std::size_t(65536), std::size_t(65537), std::size_t(300001)}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        // The odd multiplier makes neighbouring bytes differ: i=0 gives 7, i=1 gives 138, i=2
        // gives 269&255 = 13, so a repeated or shifted piece would show.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = char((i * 131 + 7) & 0xFF);
        write(dir_ / "f.bin", bytes);
        const auto read = Read_Memory(dir_ / "f.bin");
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(std::string(read->begin(), read->end()), bytes);
    }
    write(dir_ / "empty.bin", "");
    // An empty file gives no value at all, not an empty buffer.
    EXPECT_FALSE(Read_Memory(dir_ / "empty.bin").has_value());
    EXPECT_FALSE(Read_Memory(dir_ / "missing.bin").has_value());
    EXPECT_FALSE(Read_Memory(dir_).has_value());  // a folder reads as nothing
}

}  // namespace
