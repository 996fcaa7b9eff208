#include "engine/keypoint_record.h"

#include "engine/app_paths.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

namespace {

constexpr std::size_t kSegmentBytes = 2 + 2 + SEC_HEADER_STR_LEN + kInsertHeaderSize;  // 423
// A file that can hold a record has SOI and the record's segment; a JPEG to write into has at
// least SOI and one marker.
constexpr std::uint64_t kMinReadSize = 2 + kSegmentBytes;
constexpr std::uint64_t kMinWriteSize = 4;

struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

void putLE32(MByte* p, MUInt32 v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<MByte>(v >> (8 * i));
}
MUInt32 getLE32(const MByte* p) { return p[0] | p[1] << 8 | p[2] << 16 | MUInt32(p[3]) << 24; }

void serialize(const _tagMyInsertHeader& r, MByte* out) {
    putLE32(out, r.size);
    const MInt32 face[4] = {r.face.left, r.face.top, r.face.right, r.face.bottom};
    for (int i = 0; i < 4; ++i) putLE32(out + 4 + 4 * i, static_cast<MUInt32>(face[i]));
    for (int k = 0; k < 24; ++k) {
        putLE32(out + 20 + 8 * k, static_cast<MUInt32>(r.show[k].x));
        putLE32(out + 24 + 8 * k, static_cast<MUInt32>(r.show[k].y));
    }
    std::memcpy(out + 212, r.reserved, sizeof r.reserved);
}

void deserialize(const MByte* in, _tagMyInsertHeader& r) {
    const auto s32 = [&](int at) { return static_cast<MInt32>(getLE32(in + at)); };
    r.size = getLE32(in);
    r.face = {s32(4), s32(8), s32(12), s32(16)};
    for (int k = 0; k < 24; ++k) r.show[k] = {s32(20 + 8 * k), s32(24 + 8 * k)};
    std::memcpy(r.reserved, in + 212, sizeof r.reserved);
}

bool isRecordBody(const MByte* body, std::size_t length) {
    return length >= SEC_HEADER_STR_LEN && std::memcmp(body, SEC_HEADER, SEC_HEADER_STR_LEN) == 0;
}

}  // namespace

bool IsEqualMaker(const MByte* a, const MByte* b) { return a[0] == b[0] && a[1] == b[1]; }

std::uint64_t GetFileSize(const char* path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

bool SkipInsertHead(std::FILE* file, _tagMyInsertHeader* record) {
    const long start = std::ftell(file);
    const auto fail = [&] {
        std::fseek(file, start, SEEK_SET);
        return false;
    };
    MByte head[4];
    for (;;) {
        if (std::fread(head, 1, 2, file) != 2 || head[0] != 0xFF) return fail();
        // Any number of 0xFF fill bytes may stand before a marker.
        while (head[1] == 0xFF) {
            const int c = std::fgetc(file);
            if (c == EOF) return fail();
            head[1] = MByte(c);
        }
        if (head[1] == 0x01 || (head[1] >= 0xD0 && head[1] <= 0xD7)) continue;  // markers without a length
        if (IsEqualMaker(head, SOI) || head[1] == 0xD9 || head[1] == 0xDA) return fail();  // no record before the image data
        if (std::fread(head + 2, 1, 2, file) != 2) return fail();
        const unsigned length = head[2] << 8 | head[3];
        if (length < 2) return fail();
        if (IsEqualMaker(head, APP14_Maker)) break;
        if (std::fseek(file, long(length) - 2, SEEK_CUR) != 0) return fail();
    }
    // The first FF EE segment decides: ours only with the magic, a stored size of exactly 412,
    // room for the whole record and the whole segment inside the file.
    const unsigned body = (head[2] << 8 | head[3]) - 2;
    if (body < SEC_HEADER_STR_LEN + kInsertHeaderSize) return fail();
    struct stat info;
    const long at = std::ftell(file);
    if (::fstat(::fileno(file), &info) != 0 || at < 0 || std::uint64_t(info.st_size) - std::uint64_t(at) < body)
        return fail();
    MByte bytes[SEC_HEADER_STR_LEN + kInsertHeaderSize];
    if (std::fread(bytes, 1, sizeof bytes, file) != sizeof bytes) return fail();
    if (!isRecordBody(bytes, sizeof bytes) || getLE32(bytes + SEC_HEADER_STR_LEN) != kInsertHeaderSize) return fail();
    deserialize(bytes + SEC_HEADER_STR_LEN, *record);
    return true;
}

bool GetInsertHead(const char* path, _tagMyInsertHeader* record) {
    if (path == nullptr || record == nullptr || record->size != kInsertHeaderSize) return false;
    if (GetFileSize(path) < kMinReadSize) return false;
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path, "rb"));
    if (!file) return false;
    MByte soi[2];
    if (std::fread(soi, 1, 2, file.get()) != 2 || !IsEqualMaker(soi, SOI)) return false;
    return SkipInsertHead(file.get(), record);
}

MInt32 InsertFileOnJpg(const char* srcPath, const char* dstPath, const _tagMyInsertHeader* record) {
    if (srcPath == nullptr || dstPath == nullptr || record == nullptr || record->size != kInsertHeaderSize)
        return KPR_ERR_ARGUMENT;
    const auto source = Read_Memory(srcPath);
    if (!source) return KPR_ERR_READ;
    const std::vector<MByte>& in = *source;
    const std::size_t size = in.size();
    if (size < kMinWriteSize || !IsEqualMaker(in.data(), SOI)) return KPR_ERR_FORMAT;

    // Walk the segments up to the image data: note where the new record goes and every old
    // record, each by its own place and length.
    std::size_t insertAt = 2;
    struct Range {
        std::size_t begin, end;
    };
    std::vector<Range> oldRecords;
    bool first = true;
    for (std::size_t p = 2; p + 1 < size;) {
        if (in[p] != 0xFF) break;  // not a marker: nothing more to look at
        // A segment starts at its first fill byte: removing a record removes its fill bytes too.
        const std::size_t begin = p;
        while (p + 1 < size && in[p + 1] == 0xFF) ++p;
        if (p + 1 >= size) break;
        const MByte marker = in[p + 1];
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // markers without a length
            p += 2;
            continue;
        }
        if (marker == 0xD8 || marker == 0xD9) break;
        if (p + 4 > size) return KPR_ERR_FORMAT;
        const std::size_t length = std::size_t(in[p + 2]) << 8 | in[p + 3];
        if (length < 2 || p + 2 + length > size) return KPR_ERR_FORMAT;
        const std::size_t end = p + 2 + length;
        if (first && marker == 0xE0) insertAt = end;
        first = false;
        if (marker == 0xEE && isRecordBody(in.data() + p + 4, length - 2)) oldRecords.push_back({begin, end});
        if (marker == 0xDA) break;  // the coded data follows
        p = end;
    }

    std::vector<MByte> out;
    out.reserve(size + kSegmentBytes);
    out.insert(out.end(), in.begin(), in.begin() + std::ptrdiff_t(insertAt));
    MByte segment[kSegmentBytes];
    const std::size_t length = kSegmentBytes - 2;
    segment[0] = APP14_Maker[0];
    segment[1] = APP14_Maker[1];
    segment[2] = static_cast<MByte>(length >> 8);
    segment[3] = static_cast<MByte>(length);
    std::memcpy(segment + 4, SEC_HEADER, SEC_HEADER_STR_LEN);
    serialize(*record, segment + 4 + SEC_HEADER_STR_LEN);
    out.insert(out.end(), segment, segment + kSegmentBytes);
    std::size_t from = insertAt;
    for (const Range& r : oldRecords) {
        out.insert(out.end(), in.begin() + std::ptrdiff_t(from), in.begin() + std::ptrdiff_t(r.begin));
        from = r.end;
    }
    out.insert(out.end(), in.begin() + std::ptrdiff_t(from), in.end());
    return ReplaceUserFile(dstPath, out.data(), out.size()) ? KPR_OK : KPR_ERR_WRITE;
}
