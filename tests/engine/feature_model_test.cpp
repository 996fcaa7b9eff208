/*
 * Tests LoadModelFromFile, which reads a template description, loads the masks it names into one
 * image, and fills the key points and colours the caller asks for. The description has
 * KeyPoint=(x,y)... lines, GrayList= lines with quoted file names, and ColorList= lines with
 * #RRGGBB colours. The mask planes sit one after another in a single block, and ReleaseModel frees
 * it and sets the pointers to null. TemplateTest writes the mask files and the description beside
 * base(). The tests check result codes, format values, row padding, what survives a failing list,
 * hostile text and the return of pool memory.
 */
#include "engine/feature_model.h"

#include "platform/pool_ptr.h"
#include "template_fixtures.h"

#include <cstring>

namespace {

// Two 64x48 masks of the same size load into one image whose format value is 0x12.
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
    // The second plane follows the first directly: 64 x 48 = 3072 bytes.
    EXPECT_EQ(model.image.ppu8Plane[1], model.image.ppu8Plane[0] + 3072);
    EXPECT_EQ(std::memcmp(model.image.ppu8Plane[0], grayPattern(64, 48, 1).data(), 3072), 0);
    EXPECT_EQ(std::memcmp(model.image.ppu8Plane[1], grayPattern(64, 48, 2).data(), 3072), 0);
    ASSERT_EQ(colors.lNum, 2);
    // #FF0000 becomes BGR 0x000000FF.
    EXPECT_EQ(colors.pcrBGRs[0], 0x000000FFu);
    EXPECT_EQ(colors.pcrBGRs[1], 0x0000FF00u);
    // After release the pointers are null, so a stale use shows up as a null rather than freed
    // memory.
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
    // A width of 65 bytes is padded to a pitch of 68, the next multiple of 4.
    EXPECT_EQ(model.image.pi32Pitch[0], 68);
    EXPECT_EQ(std::memcmp(model.image.ppu8Plane[0], grayPattern(65, 5, 3).data(), 68 * 5), 0);
    ReleaseModel(nullptr, &model);

    storeBgr("c.tpl", 33, 4);
    // A mask listed after the colour image still gives result 0 and the colour image's format, and
    // all six key points are read.
    describe("KeyPoint=(10,60)(80,16)(150,60)(80,110)(80,50)(80,70)\nGrayList=\"c.tpl\" \"a.tpl\"\n");
    ASSERT_EQ(LoadModelFromFile(nullptr, base().c_str(), &model, nullptr), 0);
    EXPECT_EQ(model.image.u32PixelArrayFormat, 0x33u);
    EXPECT_EQ(model.image.pi32Pitch[0], 100);  // 33 x 3 = 99 bytes, padded
    EXPECT_EQ(model.keyPoints.lPtNum, 6);
    // 400 = pitch 100 x 4 rows.
    EXPECT_EQ(std::memcmp(model.image.ppu8Plane[0], bgrPattern(33, 4).data(), 400), 0);
    ReleaseModel(nullptr, &model);
}

// After a failure, what was loaded before it stays in the model. A size or kind mismatch gives
// 3003, a missing later file -1, and a missing first file or an empty list 3002. Of five masks
// four are kept. An unterminated name still loads, and a later GrayList line replaces an earlier
// one.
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
        // When nothing was loaded the plane pointer is null.
        if (c.format == 0) {
            EXPECT_EQ(model.image.ppu8Plane[0], nullptr);
        }
        // Release is called after failures too, so it must take a partly filled or empty model.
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
    // A point that cannot be read becomes (0, 0), numbers beyond 32 bits clamp to INT32_MAX or
    // INT32_MIN, and a line without any point gives 3001.
    const Case cases[] = {
        {"plain", "KeyPoint=(1,2)(3,4)(5,6)", 0, {{1, 2}, {3, 4}, {5, 6}}},
        {"negative and spaced", "KeyPoint = ( -2, 7)(35,-2)", 0, {{-2, 7}, {35, -2}}},
        {"unparsable point is zero", "KeyPoint=(a,b)(3,4)(5", 0, {{0, 0}, {3, 4}, {0, 0}}},
        {"huge numbers saturate", "KeyPoint=(99999999999,-99999999999)", 0, {{INT32_MAX, INT32_MIN}}},
        {"no point", "KeyPoint=none", 3001, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case names a missing mask, so a KeyPoint line that reads well still ends in 3002.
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
    // The colours are split by comma, semicolon or space. "#12" and "#zz0000" are skipped,
    // mixed-case hex is read, a trailing CR is tolerated, and only the first four colours are
    // kept. No model is asked for, and the missing mask does not make the call fail.
    describe("KeyPoint=\nGrayList=\"none\"\nColorList=#ff0000,#00FF00;#12;#0000fF #zz0000 #111111 #222222 #333333\r\n");
    COLOR_ARRAY colors;
    // The array is filled with 0x5A, so any field the call leaves unset shows up.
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
    // base("none") names a description that does not exist.
    EXPECT_EQ(LoadModelFromFile(nullptr, base("none").c_str(), &model, &colors), 0);
    EXPECT_EQ(colors.lNum, 0);
    EXPECT_EQ(model.image.u32PixelArrayFormat, 0u);
}

// Broken descriptions must return the expected code and keep the counts within their bounds; an
// over-long name counts as a missing mask, 3002.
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
        // The point count cannot exceed kMaxTemplateLine, even on a 1 MB line.
        EXPECT_LE(model.keyPoints.lPtNum, MInt32(kMaxTemplateLine));
        ReleaseModel(nullptr, &model);
    }
}

// Loads three lists from a 1 MB pool and releases each. Afterwards one allocation of nearly the
// whole pool must succeed, which is only possible if every block went back.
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
        // The result is not checked; only the memory the model took from the pool matters here.
        LoadModelFromFile(pool.handle(), base().c_str(), &model, nullptr);
        ASSERT_NE(model.image.ppu8Plane[0], nullptr);
        ReleaseModel(pool.handle(), &model);
        // Everything went back: the whole pool is one free block again.
        void* all = MMemAlloc(pool.handle(), whole);
        EXPECT_NE(all, nullptr);
        MMemFree(pool.handle(), all);
    }
}

}  // namespace
