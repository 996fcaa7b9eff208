/*
 * Tests the app's profile, a plist dictionary of string values in a per-user folder, and
 * preference files at any given path. Also covers parsing and formatting that dictionary text,
 * whole-file byte reads and writes, and turning resource names into paths. The fixture gives each
 * test a fresh temporary folder and points XDG_DATA_HOME at it before any profile call, so
 * loadAppProfile, saveAppProfile and AppProfileFile all work inside it. The Files tests do without
 * the fixture and make their own folders.
 */
#include "engine/app_paths.h"
#include "engine/profile.h"

#include <gtest/gtest.h>

#include <random>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep runs and tests from sharing a folder.
        dir_ = fs::temp_directory_path() / ("lumelle-profile-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Anything left by an earlier run of the same test is removed before the folder is made
        // anew.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The variable is overwritten, so the profile functions resolve their folder under this
        // test's directory.
        setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path dir_;
};

TEST_F(ProfileTest, SaveAndLoadThroughTheProfileFolder) {
    // Before anything is saved there is no file, and a missing key reads as no value.
    EXPECT_EQ(loadAppProfile("FaceBook_AcessToken"), std::nullopt);
    // The value holds XML's special characters, which must be escaped on writing and restored on
    // reading.
    EXPECT_TRUE(saveAppProfile("FaceBook_AcessToken", "tok<&>en").ok);
    EXPECT_TRUE(saveAppProfile("Flickr_UserId", "42").ok);
    EXPECT_EQ(loadAppProfile("FaceBook_AcessToken"), "tok<&>en");
    EXPECT_EQ(loadAppProfile("Flickr_UserId"), "42");
    EXPECT_EQ(loadAppProfile("Twitter_UserId"), std::nullopt);
    // Signing out stores an empty value, which is still a value.
    EXPECT_TRUE(saveAppProfile("Flickr_UserId", "").ok);
    EXPECT_EQ(loadAppProfile("Flickr_UserId"), "");
    // An empty key is refused.
    EXPECT_FALSE(saveAppProfile("", "x").ok);

    const fs::path file = dir_ / "Lumelle" / "MainIni.plist";
    ASSERT_EQ(AppProfileFile(), file);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds sign-in tokens
    // Nothing but the profile is left in the folder: no temporary files.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(ProfileTest, UnreadableProfileIsKeptAsideNotOverwritten) {
    fs::create_directories(dir_ / "Lumelle");
    const fs::path file = dir_ / "Lumelle" / "MainIni.plist";
    // An unterminated plist: the value inside must not be lost by a later save.
    const std::string broken = "<plist><dict><key>FaceBook_AcessToken</key><string>keep me";
    write(file, broken);

    ProfileStatus readStatus;
    // The status reports that the read failed, and the file is left as it was.
    EXPECT_EQ(loadAppProfile("FaceBook_AcessToken", &readStatus), std::nullopt);
    EXPECT_FALSE(readStatus.ok);
    EXPECT_FALSE(readStatus.error.empty());
    EXPECT_EQ(read(file), broken);  // reading changes nothing

    // The save still succeeds over the unreadable file. It reports the read error and where the
    // old file was moved, and the moved copy holds the broken text unchanged.
    const ProfileStatus status = saveAppProfile("Twitter_UserId", "7");
    EXPECT_TRUE(status.ok);
    EXPECT_NE(status.error.find("could not be read"), std::string::npos) << status.error;
    ASSERT_FALSE(status.keptAside.empty());
    EXPECT_EQ(read(status.keptAside), broken);
    EXPECT_EQ(loadAppProfile("Twitter_UserId"), "7");
}

TEST_F(ProfileTest, UnstorableTextIsRefusedAndTheProfileKept) {
    const fs::path file = dir_ / "prefs.plist";
    ASSERT_TRUE(setPreferenceValue("FaceBook_AcessToken", "token", file).ok);
    const std::string before = read(file);
    struct Case {
        std::string key, value;
    };
    const Case bad[] = {
        {"k", std::string("a\x01b")},       // control byte
        {"k", std::string("a\0b", 3)},      // NUL
        {"k", "\xff\xfe"},                  // not UTF-8
        {"k", "caf\xc3"},                   // cut sequence
        {"k", "\xc0\xaf"},                  // overlong form
        {"k", "\xed\xa0\x80"},              // surrogate
        {std::string("k\x1f"), "v"},        // the key too
    };
    for (const Case& c : bad) {
        const ProfileStatus status = setPreferenceValue(c.key, c.value, file);
        EXPECT_FALSE(status.ok) << c.value;
        EXPECT_FALSE(status.error.empty());
        // Each refused write must leave the file's bytes exactly as they were before.
        EXPECT_EQ(read(file), before);
    }
    EXPECT_EQ(getPreferenceValue("FaceBook_AcessToken", "", file), "token");

    // What can be stored reads back exactly, carriage returns included.
    const std::string texts[] = {"line\r\nnext\rlast\n", "tab\there", "\xe2\x82\xac \xf0\x9f\x98\x80"};
    for (const std::string& text : texts) {
        ASSERT_TRUE(setPreferenceValue("k", text, file).ok);
        EXPECT_EQ(getPreferenceValue("k", "", file), text);
    }
}

TEST_F(ProfileTest, ProfileSetAsideIsOnlyTheUsers) {
    const fs::path file = dir_ / "prefs.plist";
    write(file, "<plist><dict><key>token</key><string>secret");
    ::chmod(file.c_str(), 0644);
    const ProfileStatus status = setPreferenceValue("k", "v", file);
    ASSERT_FALSE(status.keptAside.empty());
    struct stat st {};
    ASSERT_EQ(::stat(status.keptAside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ProfileTest, PreferenceFileRules) {
    const fs::path file = dir_ / "prefs.plist";
    // A missing file and a path that is a folder both give the fallback.
    EXPECT_EQ(getPreferenceValue("k", "fallback", file), "fallback");
    fs::create_directories(dir_ / "folder.plist");
    EXPECT_EQ(getPreferenceValue("k", "fallback", dir_ / "folder.plist"), "fallback");
    ASSERT_TRUE(setPreferenceValue("k", "v", file).ok);
    ASSERT_TRUE(setPreferenceValue("other", "w", file).ok);
    EXPECT_EQ(getPreferenceValue("k", "fallback", file), "v");
    EXPECT_EQ(getPreferenceValue("missing", "fallback", file), "fallback");
    // A write into a folder that does not exist fails and says so.
    EXPECT_FALSE(setPreferenceValue("k", "v", dir_ / "no" / "such" / "file.plist").ok);
}

TEST(PreferenceDictText, ParsesOursAndRejectsTheRest) {
    const PreferenceDict dict = {{"a & b", "<x>"}, {"empty", ""}, {"ünï", "çødé"}};
    // Escaped characters, an empty value and non-ASCII text all survive a format and parse round
    // trip.
    EXPECT_EQ(ParsePreferenceDict(FormatPreferenceDict(dict)), dict);
    const auto foreign = ParsePreferenceDict(
        "<?xml version=\"1.0\"?><!DOCTYPE plist><plist version=\"1.0\"><dict><key>n</key><integer>3</integer>"
        "<key>t</key><true/></dict></plist>");
    ASSERT_TRUE(foreign.has_value());
    // Non-string values from other writers are read as text: the integer as "3" and true as "1".
    EXPECT_EQ(foreign->at("n"), "3");
    EXPECT_EQ(foreign->at("t"), "1");
    std::string garbage(4096, '\0');
    // A fixed seed makes the random garbage the same on every run.
    std::mt19937 rng(5);
    for (char& c : garbage) c = char(rng());
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\">";
    // Each entity holds ten references to the one before it, so every level multiplies the
    // expansion tenfold. The parser must reject it rather than expand it.
    for (char e = 'b'; e <= 'k'; ++e) {
        laughs += std::string("<!ENTITY ") + e + " \"";
        for (int i = 0; i < 10; ++i) laughs += std::string("&") + char(e - 1) + ";";
        laughs += "\">";
    }
    laughs += "]><plist><dict><key>k</key><string>&k;</string></dict></plist>";
    // 100,000 open angle brackets test that deep nesting is refused without exhausting the stack.
    const std::string deep = std::string(100000, '<') + "plist>";
    const std::string bad[] = {
        garbage,
        laughs,  // ten billion bytes if expanded
        deep,
        "",
        "not xml",
        "<plist><array/></plist>",
        "<plist><dict><key>a</key></dict></plist>",
        "<plist><dict><string>v</string></dict></plist>",
        "<plist><dict><key>a</key><dict/></dict></plist>",
        "<html><dict/></html>",
        "<plist><dict></dict><dict></dict></plist>",
    };
    // Each rejected text must also give a non-empty error message.
    for (const std::string& text : bad) {
        std::string error;
        EXPECT_EQ(ParsePreferenceDict(text, &error), std::nullopt) << text.substr(0, 80);
        EXPECT_FALSE(error.empty()) << text.substr(0, 80);
    }
}

TEST(Files, ReadAndAtomicWrite) {
    const fs::path dir = fs::temp_directory_path() / ("lumelle-files-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "data.bin";
    EXPECT_EQ(Read_Memory(file), std::nullopt);
    const std::uint8_t bytes[] = {1, 2, 3, 0, 255};
    ASSERT_TRUE(Write_Memory(file, bytes, sizeof bytes));
    EXPECT_EQ(Read_Memory(file), (std::vector<std::uint8_t>{1, 2, 3, 0, 255}));
    // A zero-byte write succeeds, but the empty file then reads as no data.
    ASSERT_TRUE(Write_Memory(file, bytes, 0));
    EXPECT_EQ(Read_Memory(file), std::nullopt);  // empty reads as nothing
    EXPECT_EQ(Read_Memory(dir), std::nullopt);   // a folder is not a file
    fs::remove_all(dir);
}

TEST(Files, ResourceFolder) {
    const fs::path dir = fs::temp_directory_path() / ("lumelle-res-" + std::to_string(::getpid()));
    fs::create_directories(dir / "Style");
    // The variable overrides where resources are looked up.
    setenv("LUMELLE_RESOURCES", dir.c_str(), 1);
    EXPECT_EQ(ResourceDir(), dir);
    EXPECT_EQ(GetFullFileName("Style", "Style_0000.txt"), dir / "Style" / "Style_0000.txt");
    // A name from a file that starts with "/" stays under the folder.
    EXPECT_EQ(GetFullFileName("featuremodel/blush", "/etc/passwd"), dir / "featuremodel/blush/etc/passwd");
    EXPECT_EQ(GetFullFileName("", "b.png"), dir / "b.png");
    // A name that climbs out of the resources gets nothing; dots inside a name are fine.
    EXPECT_EQ(GetFullFileName("featuremodel/blush", "../../../../etc/passwd"), fs::path());
    EXPECT_EQ(GetFullFileName("featuremodel/blush", "a/../../x.png"), fs::path());
    EXPECT_EQ(GetFullFileName("Style/..", "Style_0000.txt"), fs::path());
    EXPECT_EQ(GetFullFileName("featuremodel", "lip..default.jpg"), dir / "featuremodel" / "lip..default.jpg");
    // With the variable removed, the last check exercises the fallback lookup.
    unsetenv("LUMELLE_RESOURCES");
    fs::remove_all(dir);
    // Without the variable the build tree's resources are found from the executable's folder.
    EXPECT_TRUE(fs::exists(ResourceDir() / "README.md")) << ResourceDir();
}

}  // namespace
