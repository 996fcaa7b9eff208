/*
 * Exercises InsertFileOnJpg and GetInsertHead, which write and read one fixed-size record kept in
 * a JPEG as an FF EE segment whose payload starts with a seven-byte tag. The writer takes a source
 * and a destination path (the same path rewrites in place), drops any earlier record and, in these
 * tests, puts the new one right after the leading APP0. In the checked failure cases the reader
 * returns false and leaves the caller's record as it was. Helpers make seeded records, walk the
 * segments before the scan, count tagged segments and confirm a file still decodes. The last test
 * checks that Write_Memory clears stale temporary files.
 */
#include "engine/keypoint_record.h"

#include "engine/app_paths.h"
#include "engine/photo_decoder.h"
#include "photo_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace fixtures;

namespace {

// The same seed always gives the same record, so tests can compare bit for bit. The face corners
// fall in [0, 500) and [500, 1000), and each show point takes any x and a y in [-999, 0]. The size
// field is not set here.
_tagMyInsertHeader makeRecord(std::uint32_t seed) {
    std::mt19937 rng(seed);
    _tagMyInsertHeader r;
    r.face = {int(rng() % 500), int(rng() % 500), 500 + int(rng() % 500), 500 + int(rng() % 500)};
    for (POINT& p : r.show) p = {int(rng()), -int(rng() % 1000)};
    return r;
}

// The segments before the coded data: marker byte and whole segment bytes.
struct Segment {
    // The byte after FF, such as 0xE0 for APP0 or 0xEE for a record.
    MByte marker;
    // From the FF through the end of the payload, which is 2 + the stored length bytes.
    Bytes bytes;
};
// Walks from just past SOI while each position starts with FF and leaves room for a marker and a
// length. The big-endian length counts itself but not the marker, so an APP0 of length 16 at
// offset 2 spans [2, 20) and the next segment starts at 20. The walk stops after SOS because
// entropy-coded data follows and cannot be walked as segments.
std::vector<Segment> segments(const Bytes& f) {
    std::vector<Segment> out;
    for (std::size_t p = 2; p + 4 <= f.size() && f[p] == 0xFF;) {
        const std::size_t length = std::size_t(f[p + 2]) << 8 | f[p + 3];
        out.push_back({f[p + 1], Bytes(f.begin() + std::ptrdiff_t(p), f.begin() + std::ptrdiff_t(p + 2 + length))});
        if (f[p + 1] == 0xDA) break;
        p += 2 + length;
    }
    return out;
}
// Counts FF EE segments long enough to hold the marker, the length and the seven-byte tag, with
// the tag at offset 4. Foreign FF EE segments such as Adobe's do not match.
int countRecords(const Bytes& f) {
    int n = 0;
    for (const Segment& s : segments(f))
        if (s.marker == 0xEE && s.bytes.size() >= 11 && std::memcmp(&s.bytes[4], "VAZOZIV", 7) == 0) ++n;
    return n;
}
// An unreadable file gives an empty buffer, so it compares as empty.
Bytes readAll(const std::filesystem::path& p) { return Read_Memory(p).value_or(Bytes{}); }

// Opens the bytes under a .jpg name and decodes the whole frame into a tightly packed ARGB buffer.
// It returns true only if both steps succeed.
bool decodes(const Bytes& f) {
    PhotoError e;
    const auto d = PhotoDecoder::Open(f, "k.jpg", {}, e);
    if (!d) return false;
    std::vector<MByte> argb(std::size_t(d->width()) * d->height() * 4);
    return d->Decode(argb.data(), d->width() * 4, nullptr, e) == PHOTO_OK;
}

// A JPEG with a foreign FF EE segment (Adobe's) and a comment after the JFIF APP0.
Bytes jpegWithForeignApp14() {
    const Bytes plain = EncodeJpeg(RandomPixels(16, 16, 3, 1));
    // Length 0x0E = 14, so the whole segment is 16 bytes.
    const Bytes adobe = {0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 1};
    const Bytes comment = {0xFF, 0xFE, 0x00, 0x07, 'h', 'e', 'l', 'l', 'o'};
    // APP0 starts at offset 2, its length sits at 4 and 5 and covers itself, so the segment ends
    // at 4 + length: 20 for a length of 16.
    const std::size_t app0End = 4 + (std::size_t(plain[4]) << 8 | plain[5]);
    // The new segments go between APP0 and the rest, and the original bytes keep their order
    // around them.
    Bytes f(plain.begin(), plain.begin() + std::ptrdiff_t(app0End));
    f.insert(f.end(), adobe.begin(), adobe.end());
    f.insert(f.end(), comment.begin(), comment.end());
    f.insert(f.end(), plain.begin() + std::ptrdiff_t(app0End), plain.end());
    return f;
}

TEST(KeyPointRecord, WriteReadRewriteKeepsOneRecordAndEverythingElse) {
    TempDir dir;
    const Bytes original = jpegWithForeignApp14();
    const auto src = dir.Write("src.jpg", original);
    const auto dst = dir.path() / "dst.jpg";
    // Two seeds give two different records, so the first write can be told from the second.
    const _tagMyInsertHeader first = makeRecord(1), second = makeRecord(2);

    ASSERT_EQ(InsertFileOnJpg(src.c_str(), dst.c_str(), &first), KPR_OK);
    const Bytes once = readAll(dst);
    // 423 bytes: 2 for the marker, 2 for the length (421), 7 for the tag, then 412 bytes from
    // offset 11, where the stored size 412 sits.
    ASSERT_EQ(once.size(), original.size() + 423);
    const auto segs = segments(once);
    ASSERT_GE(segs.size(), 2u);
    EXPECT_EQ(segs[0].marker, 0xE0);  // after the APP0
    EXPECT_EQ(segs[1].marker, 0xEE);
    EXPECT_EQ(segs[1].bytes.size(), 423u);
    _tagMyInsertHeader back;
    ASSERT_TRUE(GetInsertHead(dst.c_str(), &back));
    EXPECT_EQ(0, std::memcmp(&back, &first, sizeof back));  // bit for bit

    // Rewriting the copy in place replaces the record; nothing else moves.
    ASSERT_EQ(InsertFileOnJpg(dst.c_str(), dst.c_str(), &second), KPR_OK);
    const Bytes twice = readAll(dst);
    EXPECT_EQ(countRecords(twice), 1);
    ASSERT_EQ(twice.size(), once.size());
    ASSERT_TRUE(GetInsertHead(dst.c_str(), &back));
    EXPECT_EQ(0, std::memcmp(&back, &second, sizeof back));
    // Taking the record segment out gives the original file back, byte for byte.
    Bytes without = twice;
    // The first 11 bytes (marker, length and tag) are the same for every record, so they also find
    // the second record.
    const auto recordAt = std::search(without.begin(), without.end(), segs[1].bytes.begin(), segs[1].bytes.begin() + 11);
    without.erase(recordAt, recordAt + 423);
    EXPECT_EQ(without, original);
    EXPECT_TRUE(decodes(twice));
    EXPECT_TRUE(std::filesystem::exists(dst));
    // Only src.jpg and dst.jpg remain.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);  // no temporary left
}

TEST(KeyPointRecord, OldRecordIsRemovedWhereverItSits) {
    TempDir dir;
    // A record written by hand after the foreign FF EE segment and the comment, not where the
    // writer puts it: the rewrite must remove it there and leave the bytes around it.
    const _tagMyInsertHeader r = makeRecord(3);
    const auto tmp = dir.Write("tmp.jpg", EncodeJpeg(RandomPixels(8, 8, 3, 2)));
    ASSERT_EQ(InsertFileOnJpg(tmp.c_str(), tmp.c_str(), &r), KPR_OK);
    const Bytes withRecord = readAll(tmp);
    const auto segs = segments(withRecord);
    // A complete record segment exactly as the writer makes it.
    const Bytes record = segs[1].bytes;
    Bytes f = jpegWithForeignApp14();
    const MByte sosMarker[] = {0xFF, 0xDA};
    const auto sos = std::search(f.begin(), f.end(), std::begin(sosMarker), std::end(sosMarker));
    // Placed right before SOS, behind the Adobe segment and the comment.
    f.insert(sos, record.begin(), record.end());
    // The reader sees the Adobe segment first, so this file reads as carrying no record.
    const auto path = dir.Write("late.jpg", f);
    _tagMyInsertHeader out;
    EXPECT_FALSE(GetInsertHead(path.c_str(), &out));
    ASSERT_EQ(InsertFileOnJpg(path.c_str(), path.c_str(), &r), KPR_OK);
    const Bytes rewritten = readAll(path);
    EXPECT_EQ(countRecords(rewritten), 1);
    // One 423-byte record is removed and one is added, so the size does not change.
    EXPECT_EQ(rewritten.size(), f.size());
    EXPECT_TRUE(GetInsertHead(path.c_str(), &out));
    EXPECT_TRUE(decodes(rewritten));
}

TEST(KeyPointRecord, ForeignSegmentsAndBadRecordsReadAsNone) {
    TempDir dir;
    _tagMyInsertHeader out = makeRecord(9), untouched = out;
    const auto foreign = dir.Write("adobe.jpg", jpegWithForeignApp14());
    EXPECT_FALSE(GetInsertHead(foreign.c_str(), &out));
    // A failed read leaves the caller's record as it was.
    EXPECT_EQ(0, std::memcmp(&out, &untouched, sizeof out));

    const _tagMyInsertHeader r = makeRecord(4);
    const auto good = dir.Write("good.jpg", EncodeJpeg(RandomPixels(8, 8, 3, 3)));
    ASSERT_EQ(InsertFileOnJpg(good.c_str(), good.c_str(), &r), KPR_OK);
    const Bytes base = readAll(good);
    // Offset of the record segment: after SOI and the first segment when the second segment has
    // the record's 423 bytes, otherwise straight after SOI.
    const std::size_t at = segments(base)[1].bytes.size() == 423 ? 2 + segments(base)[0].bytes.size() : 2;

    struct Case {
        const char* name;
        std::size_t offset;  // into the record segment: two bytes, big-endian
        unsigned value;
        bool writable;       // the writer still finds its way through the segments
    };
    // Each value is written high byte first, so 0x9B01 puts 9B 01 at offset 11, a little-endian
    // 411 against the wanted 412 (9C 01). Offset 4 is the start of the tag and offset 2 the
    // segment length, normally 421. A length of 272 (0x0110) still lets the writer step over the
    // segment. Lengths 0 and 1 are shorter than the length field itself, and 0xFFFF runs past the
    // file, so for those the writer gives a format error.
    const Case cases[] = {
        {"stored size 411", 11, 0x9B01, true}, {"stored size 413", 11, 0x9D01, true},
        {"stored size 0", 11, 0x0000, true},   {"magic", 4, 'X' << 8 | 'A', true},
        {"segment too short", 2, 0x0110, true}, {"segment length 0", 2, 0x0000, false},
        {"segment length 1", 2, 0x0001, false}, {"length past the end", 2, 0xFFFF, false},
    };
    for (const Case& c : cases) {
        Bytes f = base;
        f[at + c.offset] = MByte(c.value >> 8);
        f[at + c.offset + 1] = MByte(c.value);
        const auto p = dir.Write("case.jpg", f);
        // Reset before each case so the unchanged-on-failure check sees only this case.
        out = untouched;
        EXPECT_FALSE(GetInsertHead(p.c_str(), &out)) << c.name;
        EXPECT_EQ(0, std::memcmp(&out, &untouched, sizeof out)) << c.name;
        const auto o = dir.path() / "case-out.jpg";
        EXPECT_EQ(InsertFileOnJpg(p.c_str(), o.c_str(), &r), c.writable ? KPR_OK : KPR_ERR_FORMAT) << c.name;
        if (c.writable) {
            // The new record reads back exactly, so the damaged segment did not shadow it.
            EXPECT_TRUE(GetInsertHead(o.c_str(), &out)) << c.name;
            EXPECT_EQ(0, std::memcmp(&out, &r, sizeof out)) << c.name;
        }
    }
    // The caller's size must be 412 too.
    out.size = 0;
    EXPECT_FALSE(GetInsertHead(good.c_str(), &out));
    out.size = 412;
    EXPECT_TRUE(GetInsertHead(good.c_str(), &out));
    // Null arguments, a missing file and an empty file all read as no record.
    EXPECT_FALSE(GetInsertHead(nullptr, &out));
    EXPECT_FALSE(GetInsertHead(good.c_str(), nullptr));
    EXPECT_FALSE(GetInsertHead((dir.path() / "missing.jpg").c_str(), &out));
    const auto empty = dir.Write("empty.jpg", {});
    EXPECT_FALSE(GetInsertHead(empty.c_str(), &out));
}

TEST(KeyPointRecord, WalkEndsCleanlyOnDamage) {
    TempDir dir;
    _tagMyInsertHeader out;
    std::mt19937 rng(77);
    const Bytes base = [&] {
        const _tagMyInsertHeader r = makeRecord(5);
        const auto p = dir.Write("b.jpg", EncodeJpeg(RandomPixels(8, 8, 3, 4)));
        InsertFileOnJpg(p.c_str(), p.c_str(), &r);
        return readAll(p);
    }();
    for (int round = 0; round < 200; ++round) {
        Bytes f = base;
        // Even rounds cut the file to between 2 and size - 1 bytes. Odd rounds overwrite one byte
        // among the first 40 after SOI.
        if (round % 2 == 0) f.resize(2 + rng() % (f.size() - 2));
        else f[2 + rng() % 40] = MByte(rng());
        const auto p = dir.Write("d.jpg", f);
        // The result is ignored. out may now hold whatever was read from the damaged file, and it
        // is then passed to the writer.
        GetInsertHead(p.c_str(), &out);  // any answer, no crash
        const MInt32 r = InsertFileOnJpg(p.c_str(), (dir.path() / "o.jpg").c_str(), &out);
        // Damage must come back as a format error, never as another code or a crash.
        EXPECT_TRUE(r == KPR_OK || r == KPR_ERR_FORMAT) << "seed 77 round " << round;
    }
}

TEST(KeyPointRecord, WriterReportsEveryFailure) {
    TempDir dir;
    const _tagMyInsertHeader r = makeRecord(6);
    const auto good = dir.Write("g.jpg", EncodeJpeg(RandomPixels(8, 8, 3, 5)));
    const auto out = dir.path() / "o.jpg";
    EXPECT_EQ(InsertFileOnJpg(nullptr, out.c_str(), &r), KPR_ERR_ARGUMENT);
    EXPECT_EQ(InsertFileOnJpg(good.c_str(), nullptr, &r), KPR_ERR_ARGUMENT);
    EXPECT_EQ(InsertFileOnJpg(good.c_str(), out.c_str(), nullptr), KPR_ERR_ARGUMENT);
    _tagMyInsertHeader wrongSize = r;
    wrongSize.size = 70000;
    // 70000 is more than a two-byte segment length can hold, and it is refused as an argument
    // error.
    EXPECT_EQ(InsertFileOnJpg(good.c_str(), out.c_str(), &wrongSize), KPR_ERR_ARGUMENT);
    EXPECT_EQ(InsertFileOnJpg((dir.path() / "none.jpg").c_str(), out.c_str(), &r), KPR_ERR_READ);
    EXPECT_EQ(InsertFileOnJpg(dir.Write("e.jpg", {}).c_str(), out.c_str(), &r), KPR_ERR_READ);
    EXPECT_EQ(InsertFileOnJpg(dir.Write("t.txt", {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'g'}).c_str(), out.c_str(), &r),
              KPR_ERR_FORMAT);
    // None of the failed calls above created the destination.
    EXPECT_FALSE(std::filesystem::exists(out));
    // A destination that cannot be replaced (a folder holding a file) is reported and stays.
    const auto folder = dir.path() / "folder.jpg";
    std::filesystem::create_directory(folder);
    dir.Write("folder.jpg/inside", {'o', 'l', 'd'});
    EXPECT_EQ(InsertFileOnJpg(good.c_str(), folder.c_str(), &r), KPR_ERR_WRITE);
    EXPECT_EQ(readAll(folder / "inside"), (Bytes{'o', 'l', 'd'}));
    // g.jpg, e.jpg, t.txt and folder.jpg: the failed write left no temporary beside the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 4);  // no temporary left
    EXPECT_TRUE(IsEqualMaker(SOI, SOI));
    EXPECT_FALSE(IsEqualMaker(APP0_Maker, APP14_Maker));
    EXPECT_EQ(GetFileSize(dir.Write("three.bin", {1, 2, 3}).c_str()), 3u);
    // GetFileSize gives 0 for a missing file.
    EXPECT_EQ(GetFileSize((dir.path() / "none").c_str()), 0u);
}

TEST(KeyPointRecord, ReplacingAPhotoKeepsItsModeAndLinks) {
    TempDir dir;
    const _tagMyInsertHeader r = makeRecord(7);
    const auto photo = dir.Write("private.jpg", EncodeJpeg(RandomPixels(8, 8, 3, 6)));
    // Owner-only mode, so a replacement made with default permissions would show up.
    ASSERT_EQ(::chmod(photo.c_str(), 0600), 0);
    ASSERT_EQ(InsertFileOnJpg(photo.c_str(), photo.c_str(), &r), KPR_OK);
    struct stat st {};
    ASSERT_EQ(::stat(photo.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);  // not made readable by others

    // Through a link: the link stays a link and the photo it points to gets the record.
    const auto link = dir.path() / "link.jpg";
    // The link target is relative, so the link resolves inside dir.
    std::filesystem::create_symlink(photo.filename(), link);
    const _tagMyInsertHeader other = makeRecord(8);
    ASSERT_EQ(InsertFileOnJpg(link.c_str(), link.c_str(), &other), KPR_OK);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    _tagMyInsertHeader back;
    ASSERT_TRUE(GetInsertHead(photo.c_str(), &back));
    EXPECT_EQ(0, std::memcmp(&back, &other, sizeof back));
    ASSERT_EQ(::stat(photo.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Only private.jpg and link.jpg: no temporary was left, and no regular file replaced the link.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST(KeyPointRecord, FillBytesBeforeARecordAreSkipped) {
    TempDir dir;
    const _tagMyInsertHeader r = makeRecord(10);
    const auto p = dir.Write("f.jpg", EncodeJpeg(RandomPixels(8, 8, 3, 7)));
    ASSERT_EQ(InsertFileOnJpg(p.c_str(), p.c_str(), &r), KPR_OK);
    Bytes f = readAll(p);
    const std::size_t recordAt = 2 + segments(f)[0].bytes.size();
    ASSERT_EQ(f[recordAt + 1], 0xEE);
    f.insert(f.begin() + std::ptrdiff_t(recordAt), {0xFF, 0xFF, 0xFF});  // fill bytes before its marker
    const auto filled = dir.Write("filled.jpg", f);
    _tagMyInsertHeader back;
    ASSERT_TRUE(GetInsertHead(filled.c_str(), &back));
    EXPECT_EQ(0, std::memcmp(&back, &r, sizeof back));
    // Inserting twice gives what inserting once gives: the old record goes with its fill bytes.
    const auto once = dir.path() / "once.jpg", twice = dir.path() / "twice.jpg";
    const _tagMyInsertHeader next = makeRecord(11);
    ASSERT_EQ(InsertFileOnJpg(filled.c_str(), once.c_str(), &next), KPR_OK);
    ASSERT_EQ(InsertFileOnJpg(once.c_str(), twice.c_str(), &next), KPR_OK);
    EXPECT_EQ(readAll(once), readAll(twice));
    // Three bytes shorter than filled: the old record leaves with its fill bytes, and the new
    // record is the same size.
    EXPECT_EQ(readAll(once).size(), f.size() - 3);
    EXPECT_EQ(countRecords(readAll(twice)), 1);
    EXPECT_TRUE(decodes(readAll(twice)));
}

TEST(KeyPointRecord, EmptyRecordSegmentAtTheEndIsNoRecord) {
    // An FF EE segment of length 2 that ends the file: nothing after it to read.
    TempDir dir;
    const auto p = dir.Write("end.jpg", {0xFF, 0xD8, 0xFF, 0xEE, 0x00, 0x02});
    _tagMyInsertHeader out;
    EXPECT_FALSE(GetInsertHead(p.c_str(), &out));
    const _tagMyInsertHeader r = makeRecord(12);
    const auto o = dir.path() / "o.jpg";
    ASSERT_EQ(InsertFileOnJpg(p.c_str(), o.c_str(), &r), KPR_OK);
    // Nothing of the original six bytes is removed; the empty FF EE segment is kept and a full
    // 423-byte record is added.
    EXPECT_EQ(readAll(o).size(), 6u + 423u);
}

TEST(Files, StaleTemporariesOfOursAreRemovedAtTheNextWrite) {
    TempDir dir;
    // Named as the file plus .tmp- and six characters, and aged below, so the next write removes
    // it.
    const auto stale = dir.Write("photo.jpg.tmp-Ab12Cd", {1});
    const auto fresh = dir.Write("photo.jpg.tmp-Xy98Zz", {2});  // a write still running
    const auto userFile = dir.Write("notes.tmp-1", {3});     // not our naming
    // The pattern matches here only as a prefix, so this file is kept.
    const auto userFile2 = dir.Write("x.tmp-abcdef.txt", {4});
    // Access and modification times are both set an hour back. fresh keeps the current time, so
    // age matters as well as the name.
    const timespec hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    for (const auto& p : {stale, userFile, userFile2}) ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), hourAgo, 0), 0);
    const std::uint8_t bytes[] = {9};
    // A write through Write_Memory, here to an unrelated file, triggers the cleanup in its
    // directory.
    ASSERT_TRUE(Write_Memory(dir.path() / "other.bin", bytes, 1));
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(fresh));
    EXPECT_TRUE(std::filesystem::exists(userFile));
    EXPECT_TRUE(std::filesystem::exists(userFile2));
}

}  // namespace
