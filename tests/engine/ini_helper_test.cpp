/*
 * Tests the INI helper. GetPrivateProfileString and GetPrivateProfileInt read a key by a dialect
 * in which a section name matches any header it is a prefix of. WritePrivateProfileString and
 * WritePrivateProfileInt edit one value in place and keep every other byte. CIniHelper, IniValue,
 * IniHasSection, FindIniKey and EditIniContent work on content, positions and an exact section
 * match directly. Fixture cases write content into a temporary folder, call the public functions
 * and read the file back; a refused or failed write must leave the file byte for byte as it was,
 * and the random tests compare reads after writes against a map model.
 */
#include "engine/ini_helper.h"

#include "temp_dir.h"

#include <cstring>
#include <map>
#include <random>

namespace {

class IniTest : public TempDirTest {
protected:
    // The file name defaults to a.ini inside the fixture's folder; another name gives a second
    // file in the same folder.
    std::string path(const char* name = "a.ini") const { return (dir_ / name).string(); }
};

// found says whether the read should return 1 and value; when it is false, the default "dflt" must
// be copied instead.
struct ReadCase {
    const char* what;
    std::string content;
    const char* section;
    const char* key;
    bool found;
    const char* value;
};

TEST_F(IniTest, ReadsByTheDialectsRules) {
    // A key must start at the line's first byte and end right at "=": a space before either leaves
    // it unfound, while a space after "=" belongs to the value. A header matches by prefix, so
    // "Skin" finds "[SkinWhiten]", but "SkinRegion" never finds "[Skin]".
    const ReadCase cases[] = {
        {"plain", "[SkinRegion]\nEnable=1\n", "SkinRegion", "Enable", true, "1"},
        {"section prefix", "[SkinWhiten]\nEnable=7\n", "Skin", "Enable", true, "7"},
        {"section name longer than header", "[Skin]\nEnable=7\n", "SkinRegion", "Enable", false, ""},
        {"text after ] is the first line", "[S] K=1\n", "S", "K", true, "1"},
        {"leading space in key", "[S]\nA=0\n Enable=1\n", "S", "Enable", false, ""},
        // The blanks after "]" belong to no line, so the first line's own indent is skipped with them.
        {"indent of the first line", "[S]\n  Enable=1\n", "S", "Enable", true, "1"},
        {"space before =", "[S]\nEnable =1\n", "S", "Enable", false, ""},
        {"space after = is kept", "[S]\nEnable= 1\n", "S", "Enable", true, " 1"},
        {"semicolon comment", "[S]\n;Enable=0\nEnable=2\n", "S", "Enable", true, "2"},
        {"hash is a key", "[S]\n#Enable=0\n", "S", "#Enable", true, "0"},
        {"Color line never answers Color_0", "[S]\nColor=#111111\nColor_0=#222222\n", "S", "Color_0", true, "#222222"},
        {"Color_0 line never answers Color", "[S]\nColor_0=#222222\n", "S", "Color", false, ""},
        {"ColorNum line never answers Color", "[S]\nColorNum=2\nColor=5\n", "S", "Color", true, "5"},
        {"only the first = counts", "[S]\nK=a=b;c\n", "S", "K", true, "a=b;c"},
        {"crlf line ends", "[S]\r\nA=1\r\nK=2\r\n", "S", "K", true, "2"},
        {"section ends at the next header", "[S]\nA=1\n[T]\nK=2\n", "S", "K", false, ""},
        {"split section", "[S]\nA=1\n[T]\nK=2\n[S]\nK=3\n", "S", "K", true, "3"},
        {"0xFF ends the content", "[A]\nX=1\n\xFF[S]\nK=1\n", "S", "K", false, ""},
        {"NUL ends the content", std::string("[S]\nA=1\n\0K=1\n", 14), "S", "K", false, ""},
        {"value at end without line end", "[S]\nK=last", "S", "K", true, "last"},
        {"header without ] has no lines", "[S\nK=1\n", "S", "K", false, ""},
        {"bracket not at line start", "x[S]\nK=1\n", "S", "K", false, ""},
        {"empty value", "[S]\nK=\n", "S", "K", true, ""},
        {"key outside any section", "K=1\n[S]\nA=1\n", "S", "K", false, ""},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        write(path(), c.content);
        // The buffer starts with other text, so each case shows it was overwritten, by the value
        // or by the default.
        char value[64] = "unchanged";
        const int found = GetPrivateProfileString(c.section, c.key, "dflt", value, sizeof value, path().c_str());
        // The return is 1 when the key was found and 0 when the default was used.
        EXPECT_EQ(found, c.found ? 1 : 0);
        EXPECT_STREQ(value, c.found ? c.value : "dflt");
    }
}

// Files of Lumelle's own ask for a section by its whole name; the shipped files keep the prefix.
TEST(IniSections, ExactMatchTakesOnlyHeadersOfTheWholeName) {
    // prefixValue and exactValue are the answers of the default prefix match and of
    // IniSectionMatch::Exact; prefixHas and exactHas are IniHasSection's answers under the same
    // two modes.
    struct Case {
        const char* what;
        std::string content;
        const char* prefixValue;  // "" when not found
        const char* exactValue;
        bool prefixHas, exactHas;
    };
    // When a longer name comes first, the prefix match stops at "[FaceOld]" and answers 1, while
    // the exact match goes on to "[Face]" and answers 2. An unclosed header counts as a section
    // for the prefix match but holds no keys, names are case sensitive, and a lone carriage return
    // ends a line.
    const Case cases[] = {
        {"the name alone", "[Face]\nK=1\n", "1", "1", true, true},
        {"a longer name first", "[FaceOld]\nK=1\n[Face]\nK=2\n", "1", "2", true, true},
        {"only a longer name", "[FaceOld]\nK=1\n", "1", "", true, false},
        {"split over two headers", "[Face]\nA=0\n[Other]\nK=9\n[Face]\nK=3\n", "3", "3", true, true},
        {"a header never closed", "[Face", "", "", true, false},
        {"a header in another case", "[face]\nK=1\n", "", "", false, false},
        {"after a carriage return", "x=1\r[Face] K=4\r", "4", "4", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(std::string(IniValue(c.content, "Face", "K").value_or("")), c.prefixValue);
        EXPECT_EQ(std::string(IniValue(c.content, "Face", "K", IniSectionMatch::Exact).value_or("")), c.exactValue);
        EXPECT_EQ(IniHasSection(c.content, "Face"), c.prefixHas);
        EXPECT_EQ(IniHasSection(c.content, "Face", IniSectionMatch::Exact), c.exactHas);
    }
}

// Leading blanks are skipped and parsing stops at the first non-digit, so " 1" reads 1, "-12x"
// reads -12 and "abc" reads 0. Values past the int32 range come back as INT32_MAX, and a missing
// key or file gives the default 9.
TEST_F(IniTest, IntegersReadAsAtoiDoes) {
    write(path(), "[S]\nA= 1\nB=-12x\nC=abc\nD=99999999999999\nE=123456789012345678901234567890123456789\n");
    EXPECT_EQ(GetPrivateProfileInt("S", "A", 9, path().c_str()), 1);
    EXPECT_EQ(GetPrivateProfileInt("S", "B", 9, path().c_str()), -12);
    EXPECT_EQ(GetPrivateProfileInt("S", "C", 9, path().c_str()), 0);
    EXPECT_EQ(GetPrivateProfileInt("S", "D", 9, path().c_str()), INT32_MAX);
    EXPECT_EQ(GetPrivateProfileInt("S", "E", 9, path().c_str()), INT32_MAX);
    EXPECT_EQ(GetPrivateProfileInt("S", "missing", 9, path().c_str()), 9);
    EXPECT_EQ(GetPrivateProfileInt("S", "A", 9, path("none.ini").c_str()), 9);
}

TEST_F(IniTest, ValuesAndDefaultsAreCutToTheDestination) {
    write(path(), "[S]\nK=abcdefgh\n");
    char small[4];
    // The arguments are section, key, destination, its size, default and path; the value is cut to
    // size - 1 bytes and terminated, so "abcdefgh" in four bytes becomes "abc".
    EXPECT_EQ(CIniHelper::read_profile_string("S", "K", small, sizeof small, nullptr, path().c_str()), 1);
    EXPECT_STREQ(small, "abc");
    // A default is cut the same way, and the return of 0 still tells that the key was missing.
    EXPECT_EQ(CIniHelper::read_profile_string("S", "X", small, sizeof small, "longdefault", path().c_str()), 0);
    EXPECT_STREQ(small, "lon");
    char one[1] = {'x'};
    // With room for one byte only the terminator fits, and the return is still 1 because the key
    // exists.
    EXPECT_EQ(CIniHelper::read_profile_string("S", "K", one, 1, nullptr, path().c_str()), 1);
    EXPECT_EQ(one[0], '\0');
    // Calls with missing arguments are refused without touching anything.
    EXPECT_EQ(CIniHelper::read_profile_string("", "K", small, sizeof small, nullptr, path().c_str()), 0);
    EXPECT_EQ(CIniHelper::read_profile_string("S", "K", small, 0, nullptr, path().c_str()), 0);
    EXPECT_EQ(CIniHelper::read_profile_string("S", "K", nullptr, 4, nullptr, path().c_str()), 0);
    EXPECT_EQ(CIniHelper::read_profile_string("S", "K", small, 4, nullptr, nullptr), 0);
}

// parse_file reports where the section name starts, where the body starts, the key's first and
// last byte, and the value's start and end. In "[Sec] \n;c\nKey=val\n" the name starts at 1 and
// the body at 7, after the newline; "Key" spans 10..12 with its last byte included, and "val" runs
// from 14 up to 17, the newline that ends it.
TEST_F(IniTest, ParseReportsEveryPosition) {
    const char* content = "[Sec] \n;c\nKey=val\n";
    int s, b, ks, ke, vs, ve;
    EXPECT_EQ(CIniHelper::parse_file("Sec", "Key", content, &s, &b, &ks, &ke, &vs, &ve), 1);
    EXPECT_EQ(s, 1);
    EXPECT_EQ(b, 7);
    EXPECT_EQ(ks, 10);
    EXPECT_EQ(ke, 12);
    EXPECT_EQ(vs, 14);
    EXPECT_EQ(ve, 17);
    // A missing key still reports where the section was found, with -1 for the key and value
    // positions.
    EXPECT_EQ(CIniHelper::parse_file("Sec", "Nope", content, &s, &b, &ks, &ke, &vs, &ve), 0);
    EXPECT_EQ(s, 1);
    EXPECT_EQ(b, 7);
    EXPECT_EQ(ks, -1);
    EXPECT_EQ(ve, -1);
    // A missing section sets every position to -1.
    EXPECT_EQ(CIniHelper::parse_file("Other", "Key", content, &s, &b, &ks, &ke, &vs, &ve), 0);
    EXPECT_EQ(s, -1);
    EXPECT_EQ(b, -1);
}

TEST_F(IniTest, WritesCreateInsertAndReplace) {
    // Writing to a file that does not exist creates it with the header and the line.
    EXPECT_EQ(WritePrivateProfileString("S", "K", "v", path().c_str()), 1);
    EXPECT_EQ(read(path()), "[S]\nK=v\n");
    EXPECT_EQ(WritePrivateProfileString("S", "L", "v", path().c_str()), 1);
    EXPECT_EQ(read(path()), "[S]\nL=v\nK=v\n");  // a new key becomes the section's first line
    // A new section is appended after a blank line, and the integer is written in decimal with its
    // sign.
    EXPECT_EQ(WritePrivateProfileInt("T", "N", -5, path().c_str()), 1);
    EXPECT_EQ(read(path()), "[S]\nL=v\nK=v\n\n[T]\nN=-5\n");
    EXPECT_EQ(entries(), 1u);

    // Replacing a value keeps every other byte, percent signs and odd spacing included.
    const std::string original = "; 100% mine\n[S] \r\nA=%d %s\r\nK=old\r\n[T]\nX=1";
    write(path(), original);
    // The new value is stored byte for byte, "%n" included; the CRLF line ends, the blank after
    // "[S]" and the comment above the section all stay as they were.
    EXPECT_EQ(WritePrivateProfileString("S", "K", "new%n", path().c_str()), 1);
    EXPECT_EQ(read(path()), "; 100% mine\n[S] \r\nA=%d %s\r\nK=new%n\r\n[T]\nX=1");
    // A key found under a later header of a split section is replaced there.
    write(path(), "[S]\nA=1\n[T]\nB=2\n[S]\nK=3\n");
    // The key is replaced under the second "[S]", where it lives, and is not added under the
    // first.
    EXPECT_EQ(WritePrivateProfileString("S", "K", "4", path().c_str()), 1);
    EXPECT_EQ(read(path()), "[S]\nA=1\n[T]\nB=2\n[S]\nK=4\n");
    // A new key goes into the last matching header.
    EXPECT_EQ(WritePrivateProfileString("S", "Z", "9", path().c_str()), 1);
    EXPECT_EQ(read(path()), "[S]\nA=1\n[T]\nB=2\n[S]\nZ=9\nK=4\n");
}

TEST_F(IniTest, HeaderLineWithMoreTextStaysOneHeader) {
    // "[T]" follows "]" on the header line, so readers take it as text of section S, not as a
    // header; a write must not make it one.
    for (const std::string& eol : {std::string("\n"), std::string("\r\n")}) {
        SCOPED_TRACE(eol == "\n" ? "LF" : "CRLF");
        write(path(), "[S][T]" + eol + "A=2" + eol);
        EXPECT_EQ(WritePrivateProfileString("S", "K", "1", path().c_str()), 1);
        EXPECT_EQ(GetPrivateProfileInt("S", "A", -1, path().c_str()), 2);
        EXPECT_EQ(GetPrivateProfileInt("S", "K", -1, path().c_str()), 1);
        EXPECT_EQ(GetPrivateProfileInt("T", "A", -1, path().c_str()), -1);
    }
    // The same with nothing after the header line.
    write(path(), "[S] ; note");
    EXPECT_EQ(WritePrivateProfileString("S", "K", "1", path().c_str()), 1);
    EXPECT_EQ(read(path()), "[S] ; note\nK=1\n");
}

TEST_F(IniTest, ColorUnderscoreZeroNeverOverwritesColor) {
    write(path(), "[Blush]\nColor=#112233\n");
    // Color_0 is a different key from Color, so it is inserted as the section's new first line and
    // the Color line is kept.
    EXPECT_EQ(WritePrivateProfileString("Blush", "Color_0", "#aabbcc", path().c_str()), 1);
    EXPECT_EQ(read(path()), "[Blush]\nColor_0=#aabbcc\nColor=#112233\n");
    char v[16];
    EXPECT_EQ(GetPrivateProfileString("Blush", "Color", "", v, sizeof v, path().c_str()), 1);
    EXPECT_STREQ(v, "#112233");
    EXPECT_EQ(GetPrivateProfileString("Blush", "Color_0", "", v, sizeof v, path().c_str()), 1);
    EXPECT_STREQ(v, "#aabbcc");
}

TEST_F(IniTest, RefusedWritesLeaveTheFileAsItWas) {
    struct Case {
        const char* what;
        std::string content;
        const char* section;
        const char* key;
        const char* value;
    };
    // Each case must return 0 and leave the file as written. The reader stops at 0xFF or NUL, so
    // those contents have tails it never saw; a line end in a value, "=" in a key or "]" in a
    // section would make lines or headers the reader takes differently; and 0xFF anywhere would
    // end the content.
    const Case cases[] = {
        {"content cut by 0xFF", "[S]\nK=1\n\xFF tail the reader never saw", "S", "K", "2"},
        {"content cut by NUL", std::string("[S]\nK=1\n\0tail", 13), "S", "K", "2"},
        {"too large", "[S]\nK=1\n" + std::string(kIniMaxContent, 'x'), "S", "K", "2"},
        {"result beyond the limit", "[S]\nK=1\n" + std::string(kIniMaxContent - 12, 'x'), "S", "K", "123456"},
        {"value with a line end", "[S]\nK=1\n", "S", "K", "2\n[Evil]\nX=1"},
        {"key with =", "[S]\nK=1\n", "S", "K=", "2"},
        {"section with ]", "[S]\nK=1\n", "S]", "K", "2"},
        {"empty key", "[S]\nK=1\n", "S", "", "2"},
        {"value with 0xFF", "[S]\nK=1\nL=2\n", "S", "K", "a\xFF" "b"},
        {"new key with 0xFF", "[S]\nK=1\n", "S", "\xFF", "2"},
        {"section with 0xFF", "[S]\nK=1\n", "T\xFF", "K", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(path(), c.content);
        EXPECT_EQ(WritePrivateProfileString(c.section, c.key, c.value, path().c_str()), 0);
        EXPECT_EQ(read(path()), c.content);
        EXPECT_EQ(entries(), 1u);
    }
    // A folder in the way, or a folder that does not exist, is reported.
    std::filesystem::create_directories(dir_ / "folder.ini");
    EXPECT_EQ(WritePrivateProfileString("S", "K", "v", path("folder.ini").c_str()), 0);
    EXPECT_EQ(WritePrivateProfileString("S", "K", "v", (dir_ / "no" / "such.ini").c_str()), 0);
    EXPECT_EQ(WritePrivateProfileString("S", "K", "v", (dir_ / "a.ini" / "x.ini").c_str()), 0);
}

TEST_F(IniTest, FailedWriteMidwayKeepsTheOldFile) {
    // A file-size limit makes the write fail after it started; the old file must survive whole.
    const std::string original = "[S]\nK=1\n";
    write(path(), original);
    const std::string value(100, 'v');
    // The new content, "[S]\nK=" followed by 100 bytes of value, is larger than the 16-byte limit,
    // so the write fails partway; the old eight-byte file must still read back whole.
    EXPECT_EQ(withFileSizeLimit(16, [&] { return WritePrivateProfileString("S", "K", value.c_str(), path().c_str()); }), 0);
    EXPECT_EQ(read(path()), original);
    EXPECT_EQ(entries(), 1u);
}

TEST_F(IniTest, RewriteKeepsPermissionBits) {
    write(path(), "[S]\nK=1\n");
    // A rewrite must carry mode 0600 over to the file that holds the new content.
    std::filesystem::permissions(path(), std::filesystem::perms(0600));
    EXPECT_EQ(WritePrivateProfileString("S", "K", "2", path().c_str()), 1);
    EXPECT_EQ(std::filesystem::status(path()).permissions(), std::filesystem::perms(0600));
}

TEST_F(IniTest, RandomWritesReadBackLikeAMap) {
    // Keys that are prefixes of one another, in sections that are not: every write must read
    // back exactly, and leave every other key as it was.
    const char* sections[] = {"Alpha", "Beta", "Gamma"};
    const char* keys[] = {"Color", "Color_0", "Color_1", "ColorNum", "K", "K2", "nIntensity"};
    // The fixed seed makes each run repeat the same 150 writes, and it is printed with every
    // failure so the sequence can be traced.
    const unsigned seed = 20261212;
    std::mt19937 rng(seed);
    std::map<std::pair<std::string, std::string>, std::string> model;
    write(path(), "; header comment\n");
    for (int step = 0; step < 150; ++step) {
        const std::string s = sections[rng() % 3], k = keys[rng() % 7];
        // A quarter of the values end in " ;x", which must stay part of the value, since ";"
        // starts a comment only at the start of a line.
        const std::string v = std::to_string(rng() % 100000) + (rng() % 4 == 0 ? " ;x" : "");
        ASSERT_EQ(WritePrivateProfileString(s.c_str(), k.c_str(), v.c_str(), path().c_str()), 1) << "seed " << seed;
        model[{s, k}] = v;
        // On every tenth step all 21 section and key pairs are read back and compared with the
        // model, including pairs never written.
        if (step % 10 != 9) continue;
        for (const char* sec : sections) {
            for (const char* key : keys) {
                char got[64];
                const auto it = model.find({sec, key});
                const int found = GetPrivateProfileString(sec, key, "<none>", got, sizeof got, path().c_str());
                EXPECT_EQ(found, it != model.end() ? 1 : 0) << "seed " << seed << " step " << step << " " << sec << "/" << key;
                EXPECT_EQ(got, it != model.end() ? it->second : "<none>") << "seed " << seed << " step " << step;
            }
        }
    }
}

TEST(IniFuzz, RandomContentParsesInBoundsAndWritesReadBack) {
    // Content built from the bytes the dialect cares about; every found item must lie inside
    // the content, and a write that succeeds must read back and keep the other keys' answers.
    const char alphabet[] = "[]=;# \r\nabSK";
    const unsigned seed = 555;
    std::mt19937 rng(seed);
    const char* sections[] = {"S", "Sa", "a", "K"};
    // Writes refuse the keys "b=" and "" (empty), so rounds with them check parsing only.
    const char* keys[] = {"K", "Ka", "a", "b=", ""};
    for (int round = 0; round < 2000; ++round) {
        std::string content(rng() % 60, ' ');
        for (char& c : content) c = alphabet[rng() % (sizeof alphabet - 1)];
        const std::string section = sections[rng() % 4], key = keys[rng() % 5];
        IniLocation loc;
        const bool found = FindIniKey(content, section, key, loc);
        const long n = long(content.size());
        for (long v : {loc.sectionStart, loc.sectionBody, loc.keyStart, loc.valueStart, loc.valueEnd}) {
            // Every position must be -1 for not found or lie within 0..n, where n, the content
            // length, marks one past the end.
            ASSERT_TRUE(v >= -1 && v <= n) << "seed " << seed << " round " << round;
        }
        if (found) {
            ASSERT_LE(loc.valueStart, loc.valueEnd) << "seed " << seed << " round " << round;
            // keyEnd is inclusive, hence the + 1 when cutting the key out.
            ASSERT_EQ(content.substr(std::size_t(loc.keyStart), std::size_t(loc.keyEnd - loc.keyStart + 1)), key);
        }
        // The other key's answer before the write.
        const std::string other = section == "S" ? "Ka" : "K";
        const auto before = IniValue(content, "S", other);
        const std::string value = std::to_string(round);
        std::string edited = content;
        // A refused edit leaves nothing to check, so the round ends.
        if (!EditIniContent(edited, section, key, value)) continue;
        EXPECT_EQ(IniValue(edited, section, key), std::optional<std::string_view>(value)) << "seed " << seed << " round " << round;
        if (section != "S" && before) {
            // A write elsewhere never changes what another section's key answers... unless the
            // requested name also matches "[S...]" headers, which "S" and "Sa" both do.
            if (section.rfind("S", 0) != 0) {
                EXPECT_EQ(IniValue(edited, "S", other), before) << "seed " << seed << " round " << round;
            }
        }
    }
}

// CIniHelper keeps a path and a current section, and readStr, readInt and write all use that
// section.
TEST_F(IniTest, HelperObjectReadsWritesAndCountsSections) {
    CIniHelper ini(path().c_str());
    // Before the file exists, the helper counts no sections.
    EXPECT_EQ(ini.getTotalSection(), 0);  // no file yet
    // setSection returns the stored name, which later reads and writes use until it is set again.
    EXPECT_STREQ(ini.setSection("Style"), "Style");
    EXPECT_EQ(ini.write("EnglishName", "Natural"), 1);
    EXPECT_EQ(ini.write("Count", 3), 1);
    ini.setSection("Other");
    EXPECT_EQ(ini.write("X", "1"), 1);
    // Sections are counted and listed in file order, with Style first because it was written
    // first.
    EXPECT_EQ(ini.getTotalSection(), 2);
    EXPECT_EQ(ini.sectionNames(), (std::vector<std::string>{"Style", "Other"}));
    ini.setSection("Style");
    char out[4096];
    EXPECT_EQ(ini.readStr("EnglishName", "none", out), 1);
    EXPECT_STREQ(out, "Natural");
    EXPECT_EQ(ini.readStr("Missing", "none", out), 0);
    EXPECT_STREQ(out, "none");
    EXPECT_EQ(ini.readInt("Count", 0), 3);
    EXPECT_EQ(ini.readInt("Missing", -4), -4);
    // A 1000-byte name is cut to kIniNameSize - 1 bytes plus the terminator.
    EXPECT_EQ(std::strlen(ini.setSection(std::string(1000, 's').c_str())), kIniNameSize - 1);

    char buffer[kIniBufferSize];
    int size = -1;
    // load_ini_file fills the buffer with the file's bytes and stores their count in size.
    EXPECT_EQ(CIniHelper::load_ini_file(path().c_str(), buffer, &size), 1);
    EXPECT_EQ(std::string(buffer, std::size_t(size)), read(path()));
    // A missing file returns 0 and sets size to 0.
    EXPECT_EQ(CIniHelper::load_ini_file(path("none.ini").c_str(), buffer, &size), 0);
    EXPECT_EQ(size, 0);
}

}  // namespace
