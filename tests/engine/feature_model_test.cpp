#include "engine/feature_model.h"

#include "engine/app_paths.h"
#include "engine/convert.h"
#include "engine/engine_params.h"
#include "engine/template_image.h"
#include "platform/pool_ptr.h"
#include "temp_dir.h"

#include <png.h>
#include <zlib.h>

#include <cstring>
#include <random>

namespace {

// A gray image whose pixel (x, y) is (x * 3 + y * 7 + seed) & 255, rows at the padded pitch.
std::vector<MByte> grayPattern(int w, int h, int seed) {
    std::vector<MByte> p(std::size_t(GrayPitch(w)) * std::size_t(h), 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) p[std::size_t(y) * std::size_t(GrayPitch(w)) + std::size_t(x)] = MByte((x * 3 + y * 7 + seed) & 255);
    }
    return p;
}

std::vector<MByte> bgrPattern(int w, int h) {
    std::vector<MByte> p(std::size_t(BGRPitch(w)) * std::size_t(h), 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            MByte* px = &p[std::size_t(y) * std::size_t(BGRPitch(w)) + std::size_t(x) * 3];
            px[0] = MByte(x * 5);  // blue
            px[1] = MByte(y * 9);  // green
            px[2] = MByte(200);    // red
        }
    }
    return p;
}

class TemplateTest : public TempDirTest {
protected:
    void storeScrambled(const std::string& name, const std::vector<std::uint8_t>& plain) {
        const auto stored = ScrambleTemplate(plain);
        write(dir_ / name, std::string(stored.begin(), stored.end()));
    }
    void storeGray(const std::string& name, int w, int h, int seed = 0) {
        const auto px = grayPattern(w, h, seed);
        storeScrambled(name, EncodeTemplatePng(px.data(), w, h, GrayPitch(w), 8));
    }
    void storeBgr(const std::string& name, int w, int h) {
        const auto px = bgrPattern(w, h);
        storeScrambled(name, EncodeTemplatePng(px.data(), w, h, BGRPitch(w), 24));
    }
    std::string base(const char* name = "tpl") const { return (dir_ / name).string(); }
    void describe(const std::string& text, const char* name = "tpl") { write(dir_ / (std::string(name) + ".ini"), text); }
};

TEST(TemplateScrambleTest, MatchesTheStoredFormByDefinition) {
    const unsigned seed = 77;
    std::mt19937 rng(seed);
    for (std::size_t n : {0u, 1u, 2u, 3u, 199u, 200u, 201u, 202u, 500u}) {
        std::vector<std::uint8_t> plain(n);
        for (auto& b : plain) b = std::uint8_t(rng());
        // The definition, written out plainly: swap the first min(n/2, 100) words, then XOR.
        std::vector<std::uint8_t> expected = {'K', 'o', 'r'};
        std::vector<std::uint8_t> body = plain;
        for (std::size_t i = 0; i < std::min<std::size_t>(n / 2, 100); ++i) std::swap(body[2 * i], body[2 * i + 1]);
        for (auto b : body) expected.push_back(b ^ kTemplateKey);
        const auto stored = ScrambleTemplate(plain);
        EXPECT_EQ(stored, expected) << "n " << n;
        std::vector<std::uint8_t> back;
        ASSERT_TRUE(UnscrambleTemplate(stored, back));
        EXPECT_EQ(back, plain) << "n " << n;
    }
    std::vector<std::uint8_t> out = {1, 2};
    EXPECT_FALSE(UnscrambleTemplate(std::vector<std::uint8_t>{'K', 'o', 'x', 1}, out));
    EXPECT_TRUE(out.empty());
}

TEST_F(TemplateTest, TwoMasksWithKeyPointsMergeIntoOneBlock) {
    storeGray("a.tpl", 64, 48, 1);
    storeGray("b.tpl", 64, 48, 2);
    describe("; two masks\nKeyPoint=(10,20)(30,40)\nGrayList=\"a.tpl\" \"b.tpl\"\nColorList=#FF0000 #00FF00\n");
    AFM_MODEL model;
    COLOR_ARRAY colors;
    ASSERT_EQ(LoadModelFromFile(nullptr, base().c_str(), &model, &colors), 0);
    ASSERT_EQ(model.keyPoints.lPtNum, 2);
    EXPECT_EQ(model.keyPoints.pPoints[0], (MPOINT{10, 20}));
    EXPECT_EQ(model.keyPoints.pPoints[1], (MPOINT{30, 40}));
    EXPECT_EQ(model.image.u32PixelArrayFormat, 0x12u);
    EXPECT_EQ(model.image.i32Width, 64);
    EXPECT_EQ(model.image.i32Height, 48);
    EXPECT_EQ(model.image.pi32Pitch[0], 64);
    EXPECT_EQ(model.image.pi32Pitch[1], 64);
    EXPECT_EQ(model.image.ppu8Plane[1], model.image.ppu8Plane[0] + 3072);
    EXPECT_EQ(std::memcmp(model.image.ppu8Plane[0], grayPattern(64, 48, 1).data(), 3072), 0);
    EXPECT_EQ(std::memcmp(model.image.ppu8Plane[1], grayPattern(64, 48, 2).data(), 3072), 0);
    ASSERT_EQ(colors.lNum, 2);
    EXPECT_EQ(colors.pcrBGRs[0], 0x000000FFu);
    EXPECT_EQ(colors.pcrBGRs[1], 0x0000FF00u);
    ReleaseModel(nullptr, &model);
    EXPECT_EQ(model.image.ppu8Plane[0], nullptr);
    EXPECT_EQ(model.keyPoints.pPoints, nullptr);
}

TEST_F(TemplateTest, OddWidthsArePaddedToWholeWords) {
    storeGray("a.tpl", 65, 5, 3);
    describe("GrayList=\"a.tpl\"\n");
    AFM_MODEL model;
    ASSERT_EQ(LoadModelFromFile(nullptr, base().c_str(), &model, nullptr), 0);
    EXPECT_EQ(model.image.u32PixelArrayFormat, 0x11u);
    EXPECT_EQ(model.image.pi32Pitch[0], 68);
    EXPECT_EQ(std::memcmp(model.image.ppu8Plane[0], grayPattern(65, 5, 3).data(), 68 * 5), 0);
    ReleaseModel(nullptr, &model);

    storeBgr("c.tpl", 33, 4);
    describe("KeyPoint=(10,60)(80,16)(150,60)(80,110)(80,50)(80,70)\nGrayList=\"c.tpl\" \"a.tpl\"\n");
    ASSERT_EQ(LoadModelFromFile(nullptr, base().c_str(), &model, nullptr), 0);
    EXPECT_EQ(model.image.u32PixelArrayFormat, 0x33u);
    EXPECT_EQ(model.image.pi32Pitch[0], 100);  // 33 x 3 = 99 bytes, padded
    EXPECT_EQ(model.keyPoints.lPtNum, 6);
    EXPECT_EQ(std::memcmp(model.image.ppu8Plane[0], bgrPattern(33, 4).data(), 400), 0);
    ReleaseModel(nullptr, &model);
}

TEST_F(TemplateTest, JpegBodiesDecodeToo) {
    const auto gray = grayPattern(40, 30, 0);
    storeScrambled("g.tpl", EncodeTemplateJpeg(gray.data(), 40, 30, GrayPitch(40), 8, 95));
    const auto bgr = bgrPattern(20, 10);
    storeScrambled("c.tpl", EncodeTemplateJpeg(bgr.data(), 20, 10, BGRPitch(20), 24, 95));
    MByte* px = nullptr;
    MInt32 w, h, bits;
    ASSERT_EQ(LoadBmp(nullptr, (dir_ / "g.tpl").c_str(), &px, &w, &h, &bits), 0);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
    EXPECT_EQ(bits, 8);
    EXPECT_NEAR(px[5 * 40 + 7], gray[5 * 40 + 7], 12);
    std::free(px);
    ASSERT_EQ(LoadBmp(nullptr, (dir_ / "c.tpl").c_str(), &px, &w, &h, &bits), 0);
    EXPECT_EQ(bits, 24);
    EXPECT_NEAR(px[BGRPitch(20) * 3 + 4 * 3 + 2], 200, 12);  // red stays in the third byte
    std::free(px);
}

TEST_F(TemplateTest, ListFailuresKeepWhatWasTaken) {
    storeGray("a.tpl", 16, 8);
    storeGray("small.tpl", 8, 8);
    storeBgr("c.tpl", 16, 8);
    struct Case {
        const char* what;
        const char* list;
        MRESULT result;
        MUInt32 format;
    };
    const Case cases[] = {
        {"second of another size", "GrayList=\"a.tpl\"\"small.tpl\"", 3003, 0x11},
        {"colour after a mask", "GrayList=\"a.tpl\" \"c.tpl\"", 3003, 0x11},
        {"second missing", "GrayList=\"a.tpl\" \"none.tpl\"", -1, 0x11},
        {"first missing", "GrayList=\"none.tpl\" \"a.tpl\"", 3002, 0},
        {"empty list", "GrayList=", 3002, 0},
        {"five masks keep four", "GrayList=\"a.tpl\"\"a.tpl\"\"a.tpl\"\"a.tpl\"\"a.tpl\"", 0, 0x14},
        {"unterminated name", "GrayList=\"a.tpl", 0, 0x11},
        {"a later list replaces", "GrayList=\"a.tpl\"\"a.tpl\"\nGrayList=\"c.tpl\"", 0, 0x33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        describe(std::string(c.list) + "\n");
        AFM_MODEL model;
        EXPECT_EQ(LoadModelFromFile(nullptr, base().c_str(), &model, nullptr), c.result);
        EXPECT_EQ(model.image.u32PixelArrayFormat, c.format);
        if (c.format == 0) {
            EXPECT_EQ(model.image.ppu8Plane[0], nullptr);
        }
        ReleaseModel(nullptr, &model);
    }
}

TEST_F(TemplateTest, KeyPointLines) {
    struct Case {
        const char* what;
        const char* text;
        MRESULT result;
        std::vector<MPOINT> points;
    };
    const Case cases[] = {
        {"plain", "KeyPoint=(1,2)(3,4)(5,6)", 0, {{1, 2}, {3, 4}, {5, 6}}},
        {"negative and spaced", "KeyPoint = ( -2, 7)(35,-2)", 0, {{-2, 7}, {35, -2}}},
        {"unparsable point is zero", "KeyPoint=(a,b)(3,4)(5", 0, {{0, 0}, {3, 4}, {0, 0}}},
        {"huge numbers saturate", "KeyPoint=(99999999999,-99999999999)", 0, {{INT32_MAX, INT32_MIN}}},
        {"no point", "KeyPoint=none", 3001, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        describe(std::string(c.text) + "\nGrayList=\"missing.tpl\"\n");
        AFM_MODEL model;
        const MRESULT r = LoadModelFromFile(nullptr, base().c_str(), &model, nullptr);
        // A bad KeyPoint line stops the reading before the GrayList line.
        EXPECT_EQ(r, c.result == 0 ? 3002 : c.result);
        ASSERT_EQ(model.keyPoints.lPtNum, MInt32(c.points.size()));
        for (std::size_t i = 0; i < c.points.size(); ++i) EXPECT_EQ(model.keyPoints.pPoints[i], c.points[i]);
        ReleaseModel(nullptr, &model);
    }
}

TEST_F(TemplateTest, ColoursOnlyWithoutAModel) {
    describe("KeyPoint=\nGrayList=\"none\"\nColorList=#ff0000,#00FF00;#12;#0000fF #zz0000 #111111 #222222 #333333\r\n");
    COLOR_ARRAY colors;
    std::memset(&colors, 0x5A, sizeof colors);
    EXPECT_EQ(LoadModelFromFile(nullptr, base().c_str(), nullptr, &colors), 0);
    ASSERT_EQ(colors.lNum, 4);  // the short and non-hex ones are skipped, then four at most
    EXPECT_EQ(colors.pcrBGRs[0], 0x0000FFu);
    EXPECT_EQ(colors.pcrBGRs[1], 0x00FF00u);
    EXPECT_EQ(colors.pcrBGRs[2], 0xFF0000u);
    EXPECT_EQ(colors.pcrBGRs[3], 0x111111u);
    // A missing description is no error and leaves everything cleared.
    AFM_MODEL model;
    std::memset(&colors, 0x5A, sizeof colors);
    EXPECT_EQ(LoadModelFromFile(nullptr, base("none").c_str(), &model, &colors), 0);
    EXPECT_EQ(colors.lNum, 0);
    EXPECT_EQ(model.image.u32PixelArrayFormat, 0u);
}

TEST_F(TemplateTest, FailedImageLoadsZeroTheOutputs) {
    const auto png = EncodeTemplatePng(grayPattern(8, 8, 0).data(), 8, 8, 8, 8);
    std::vector<std::uint8_t> truncated(png.begin(), png.begin() + long(png.size() / 2));
    storeScrambled("truncated.tpl", truncated);
    storeScrambled("empty.tpl", {});
    storeScrambled("text.tpl", {'h', 'e', 'l', 'l', 'o'});
    write(dir_ / "nomagic.tpl", std::string(png.begin(), png.end()));
    write(dir_ / "short.tpl", "Ko");
    // A valid PNG whose header claims 100000 x 100000 pixels (CRC fixed up).
    std::vector<std::uint8_t> huge = png;
    const std::uint8_t dims[8] = {0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0};
    std::memcpy(&huge[16], dims, 8);
    const uLong crc = crc32(0, &huge[12], 17);
    for (int i = 0; i < 4; ++i) huge[29 + i] = std::uint8_t(crc >> (24 - 8 * i));
    storeScrambled("huge.tpl", huge);
    // Gray with alpha, and 16-bit gray, are not template depths.
    auto pngOf = [](png_uint_32 format, const void* pixels) {
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        image.width = 4;
        image.height = 4;
        image.format = format;
        png_alloc_size_t size = 1 << 16;
        std::vector<std::uint8_t> out(size);
        EXPECT_NE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, nullptr), 0);
        out.resize(size);
        return out;
    };
    const std::uint16_t samples[32] = {};
    storeScrambled("ga.tpl", pngOf(PNG_FORMAT_GA, samples));
    storeScrambled("y16.tpl", pngOf(PNG_FORMAT_LINEAR_Y, samples));
    for (const char* name : {"truncated.tpl", "empty.tpl", "text.tpl", "nomagic.tpl", "short.tpl", "huge.tpl", "none.tpl",
                             "ga.tpl", "y16.tpl"}) {
        SCOPED_TRACE(name);
        MByte* px = reinterpret_cast<MByte*>(1);
        MInt32 w = 5, h = 5, bits = 5;
        EXPECT_EQ(LoadBmp(nullptr, (dir_ / name).c_str(), &px, &w, &h, &bits), -1);
        EXPECT_EQ(px, nullptr);
        EXPECT_EQ(w, 0);
        EXPECT_EQ(h, 0);
        EXPECT_EQ(bits, 0);
    }
    EXPECT_EQ(LoadBmp(nullptr, (dir_ / "empty.tpl").c_str(), nullptr, nullptr, nullptr, nullptr), -1);
}

TEST_F(TemplateTest, RandomlyDamagedFilesNeverCrash) {
    const auto px = grayPattern(24, 16, 9);
    const auto good = ScrambleTemplate(EncodeTemplatePng(px.data(), 24, 16, GrayPitch(24), 8));
    const auto bgr = bgrPattern(24, 16);
    const auto goodJpeg = ScrambleTemplate(EncodeTemplateJpeg(bgr.data(), 24, 16, BGRPitch(24), 24, 80));
    const unsigned seed = 4242;
    std::mt19937 rng(seed);
    for (int round = 0; round < 300; ++round) {
        std::vector<std::uint8_t> bad = round % 2 ? good : goodJpeg;
        const int edits = 1 + int(rng() % 6);
        for (int e = 0; e < edits; ++e) bad[3 + rng() % (bad.size() - 3)] = std::uint8_t(rng());
        if (rng() % 4 == 0) bad.resize(3 + rng() % (bad.size() - 3));
        write(dir_ / "bad.tpl", std::string(bad.begin(), bad.end()));
        MByte* out = nullptr;
        MInt32 w, h, bits;
        const MInt32 r = LoadBmp(nullptr, (dir_ / "bad.tpl").c_str(), &out, &w, &h, &bits);
        if (r == 0) {
            EXPECT_TRUE(out != nullptr && w > 0 && h > 0 && (bits == 8 || bits == 24)) << "seed " << seed << " round " << round;
            std::free(out);
        } else {
            EXPECT_TRUE(out == nullptr && w == 0 && h == 0 && bits == 0) << "seed " << seed << " round " << round;
        }
    }
}

TEST_F(TemplateTest, HostileDescriptions) {
    storeGray("a.tpl", 16, 8);
    struct Case {
        const char* what;
        std::string text;
        MRESULT result;
    };
    const Case cases[] = {
        {"empty", "", 0},
        {"binary garbage", std::string("\x00\xff\x01KeyPoint\x80\x90GrayList\"\"\n\xfe", 24), 0},
        {"1 MB line of points", "KeyPoint=" + std::string(1 << 20, '(') + "\n", 0},
        {"1 MB line without end", "ColorList=" + std::string(1 << 20, '#'), 0},
        {"1 MB name", "GrayList=\"" + std::string(1 << 20, 'n') + "\"\n", 3002},
        {"many lists", [] {
             std::string s;
             for (int i = 0; i < 200; ++i) s += "GrayList=\"a.tpl\"\"a.tpl\"\nKeyPoint=(1,1)(2,2)\n";
             return s;
         }(),
         0},
        {"nul inside", std::string("KeyPoint=(1,2)\0(3,4)\n", 21), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        describe(c.text);
        AFM_MODEL model;
        COLOR_ARRAY colors;
        EXPECT_EQ(LoadModelFromFile(nullptr, base().c_str(), &model, &colors), c.result);
        EXPECT_LE(colors.lNum, 4);
        EXPECT_LE(model.keyPoints.lPtNum, MInt32(kMaxTemplateLine));
        ReleaseModel(nullptr, &model);
    }
}

TEST_F(TemplateTest, ModelMemoryComesFromThePoolAndGoesBack) {
    storeGray("a.tpl", 64, 48, 1);
    storeBgr("c.tpl", 30, 20);
    MemPool pool(1 << 20);
    ASSERT_TRUE(pool);
    const std::size_t whole = (1 << 20) - 64;
    for (const char* list : {"GrayList=\"a.tpl\"\"a.tpl\"\"a.tpl\"", "GrayList=\"c.tpl\"", "GrayList=\"a.tpl\"\"c.tpl\""}) {
        SCOPED_TRACE(list);
        describe(std::string("KeyPoint=(1,2)(3,4)\n") + list + "\n");
        AFM_MODEL model;
        LoadModelFromFile(pool.handle(), base().c_str(), &model, nullptr);
        ASSERT_NE(model.image.ppu8Plane[0], nullptr);
        ReleaseModel(pool.handle(), &model);
        // Everything went back: the whole pool is one free block again.
        void* all = MMemAlloc(pool.handle(), whole);
        EXPECT_NE(all, nullptr);
        MMemFree(pool.handle(), all);
    }
}

TEST_F(TemplateTest, CreateFeatureTemplateCutsOnlyTheFileExtension) {
    const auto folder = dir_ / "my.apps" / "res.d";
    std::filesystem::create_directories(folder);
    const auto px = grayPattern(12, 6, 0);
    const auto stored = ScrambleTemplate(EncodeTemplatePng(px.data(), 12, 6, GrayPitch(12), 8));
    write(folder / "blush_a.tpl", std::string(stored.begin(), stored.end()));
    write(folder / "blush_a.ini", "KeyPoint=(20,80)(94,9)(108,140)\nGrayList=\"blush_a.tpl\"\n");
    // A decoy where a cut at the first dot of the path would land.
    write(dir_ / "my.ini", "KeyPoint=(1,1)\n");

    FeatureModelPtr model = CreateFeatureTemplate((folder / "blush_a.jpg").string());
    ASSERT_TRUE(model);
    EXPECT_EQ(model->keyPoints.lPtNum, 3);
    EXPECT_EQ(model->image.u32PixelArrayFormat, 0x11u);
    // Without an extension the name is taken as it stands.
    model = CreateFeatureTemplate((folder / "blush_a").string());
    EXPECT_EQ(model->keyPoints.lPtNum, 3);
    // The folder alone (an empty template name) gives an empty model, not the decoy.
    model = CreateFeatureTemplate((dir_ / "my.apps").string() + "/");
    ASSERT_TRUE(model);
    EXPECT_EQ(model->keyPoints.lPtNum, 0);
    EXPECT_FALSE(CreateFeatureTemplate("a.b"));
    AFM_MODEL* raw = model.release();
    ReleaseFeatureTemplate(raw);
    EXPECT_EQ(raw, nullptr);
    ReleaseFeatureTemplate(raw);  // a null pointer does nothing
}

TEST_F(TemplateTest, SaveBmpWritesABottomUpBitmap) {
    const MByte px[2 * 3] = {1, 2, 3, 4, 5, 6};  // 3 x 2, one byte a pixel
    ASSERT_EQ(SaveBmp(px, 3, 3, 2, 1, (dir_ / "g.bmp").c_str()), 0);
    const std::string b = read(dir_ / "g.bmp");
    ASSERT_EQ(b.size(), 1078u + 8u);
    EXPECT_EQ(b.substr(0, 2), "BM");
    EXPECT_EQ(std::uint8_t(b[10]) | std::uint8_t(b[11]) << 8, 1078);
    EXPECT_EQ(std::uint8_t(b[28]), 8);                       // bits per pixel
    EXPECT_EQ(std::uint8_t(b[54 + 4 * 200]), 200);             // gray palette
    EXPECT_EQ(b.substr(1078, 4), std::string("\4\5\6\0", 4));  // last row first, padded
    EXPECT_EQ(b.substr(1082, 4), std::string("\1\2\3\0", 4));
    EXPECT_EQ(SaveBmp(px, 3, 3, 2, 1, (dir_ / "no" / "g.bmp").c_str()), 1001);
    EXPECT_EQ(SaveBmp(nullptr, 3, 3, 2, 1, (dir_ / "g.bmp").c_str()), 1002);
}

}  // namespace
