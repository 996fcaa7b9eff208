/*
 * Tests the text formats for shape models and shapes. SaveASM and LoadASM must round-trip bit for
 * bit and rebuild ±3·√eigenvalue limits. A refused model file must leave its pool fully free, and
 * LoadShape2 must return a status code for each fault. The tests also cover the other shape
 * loaders, SaveShape's failure results, the tab-separated annotation reader and the line
 * look-ahead helper. ScratchFile supplies the temporary paths.
 */
#include "shape/shape_io.h"

#include "platform/pool_ptr.h"
#include "shape/gutil.h"
#include "shape_fixtures.h"
#include "test_files.h"
#include "engine/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// A pool whose whole capacity must be free again after a refused read.
void expectPoolEmpty(MHandle mem, std::size_t bytes) {
    // Asking for nearly the whole capacity succeeds only if no block from the reader is still
    // held.
    void* all = MMemAlloc(mem, bytes - 16);
    EXPECT_NE(all, nullptr) << "the reader left memory allocated";
    MMemFree(mem, all);
}

TEST(ShapeModelText, SaveAndLoadRoundTrip) {
    const int n = 5, m = 3;
    ShapeModel* model = makeShapeModel(nullptr, n, m, 0.95f);
    ASSERT_NE(model, nullptr);
    // Values that "%f" writes exactly, so the round trip is bit for bit.
    for (int i = 0; i < n; ++i) {
        model->mean->points[i] = {50.25f + 10 * i, 99.5f - 3 * i};
        model->pointWeights[i] = 0.125f * (i + 1);
    }
    // The eigenvalues 64, 16 and 4 make the limits 3·8, 3·4 and 3·2.
    for (int j = 0; j < m; ++j) model->eigenValues[j] = 64.0f / float(1 << (2 * j));  // 64, 16, 4
    for (int k = 0; k < 2 * n * m; ++k) model->eigenVectors[k] = float(k % 7 - 3) * 0.0625f;

    ScratchFile file("model");
    ASSERT_EQ(SaveASM(model, file.c_str()), 0);
    const std::string text = file.read();
    // The file begins with the point count, the mode count and the ratio, then the mean's x y
    // pairs.
    EXPECT_EQ(text.rfind("5\n3\n0.950000\n50.250000 99.500000 60.250000 96.500000 ", 0), 0u) << text;

    MemPool pool(1 << 16);
    ShapeModel* back = LoadASM(pool.handle(), file.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->pointCount, n);
    EXPECT_EQ(back->modeCount, m);
    EXPECT_EQ(back->ratio, 0.95f);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(back->mean->points[i].x, model->mean->points[i].x);
        EXPECT_EQ(back->mean->points[i].y, model->mean->points[i].y);
        EXPECT_EQ(back->pointWeights[i], model->pointWeights[i]);
    }
    for (int j = 0; j < m; ++j) {
        EXPECT_EQ(back->eigenValues[j], model->eigenValues[j]);
        EXPECT_EQ(back->upperLimits[j], 3.0f * FastSqrt(model->eigenValues[j]));
        EXPECT_EQ(back->lowerLimits[j], -back->upperLimits[j]);
        EXPECT_NEAR(back->upperLimits[j], 3.0f * 8.0f / float(1 << j), 1e-4f);
    }
    for (int k = 0; k < 2 * n * m; ++k) EXPECT_EQ(back->eigenVectors[k], model->eigenVectors[k]) << k;
    // Saved again, the text is the same.
    ScratchFile again("again");
    ASSERT_EQ(SaveASM(back, again.c_str()), 0);
    EXPECT_EQ(again.read(), text);
    freeShapeModel(pool.handle(), &back);
    EXPECT_EQ(back, nullptr);
    freeShapeModel(nullptr, &model);
    // Freeing the loaded model must return every pool block.
    expectPoolEmpty(pool.handle(), 1 << 16);
}

TEST(ShapeModelText, BadFilesAreRefused) {
    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"zero points", "0\n3\n0.95\n"},
        {"negative modes", "2\n-1\n0.95\n"},
        {"huge counts", "100000\n100000\n0.95\n"},
        {"not a number", "two\n3\n0.95\n"},
        {"truncated tables", "2\n1\n0.95\n1 2 3 4\n1 1\n5\n0.5\n"},  // one eigenvector row short
    };
    MemPool pool(1 << 16);
    for (const Case& c : cases) {
        ScratchFile file("bad");
        file.write(c.text);
        EXPECT_EQ(LoadASM(pool.handle(), file.c_str()), nullptr) << c.name;
        // Each refusal must also free whatever the reader had already allocated.
        expectPoolEmpty(pool.handle(), 1 << 16);
    }
    EXPECT_EQ(LoadASM(pool.handle(), "/nonexistent/model.txt"), nullptr);
    // The complete version of the truncated file loads.
    ScratchFile good("good");
    good.write("2\n1\n0.95\n1 2 3 4\n1 1\n5\n0.5\n0.5\n0.5\n0.5\n");
    ShapeModel* m = LoadASM(pool.handle(), good.c_str());
    ASSERT_NE(m, nullptr);
    // Index 3 is the last of the 4 eigenvector values.
    EXPECT_EQ(m->eigenVectors[3], 0.5f);
    freeShapeModel(pool.handle(), &m);
}

TEST(ShapeText, LoadShape2Codes) {
    struct Case {
        const char* name;
        const char* text;  // null: no file
        MInt32 code;
    };
    const Case cases[] = {
        {"ok", "3\n1.5 2\n3 4\n5 6.25\n", kLoadShapeOk},
        {"no file", nullptr, kLoadShapeNoFile},
        {"zero count", "0\n", kLoadShapeBadCount},
        {"negative count", "-3\n1 2\n", kLoadShapeBadCount},
        {"count beyond the limit", "99999999\n", kLoadShapeBadCount},
        {"empty file", "", kLoadShapeBadCount},
        {"count differs", "4\n1 2\n3 4\n5 6\n7 8\n", kLoadShapeWrongCount},
        {"short list", "3\n1 2\n3 4\n5\n", kLoadShapeShort},
    };
    for (const Case& c : cases) {
        ScratchFile file("shape");
        if (c.text != nullptr) file.write(c.text);
        // The −1 preset shows whether a failed load wrote anything. The 3 points here are the
        // count that "count differs" does not match.
        HeapShape s{{-1, -1}, {-1, -1}, {-1, -1}};
        EXPECT_EQ(LoadShape2(s.get(), file.c_str()), c.code) << c.name;
        if (c.code == kLoadShapeOk) {
            expectShapeNear(s.get(), HeapShape{{1.5f, 2}, {3, 4}, {5, 6.25f}}.get(), 0);
        } else {
            for (int i = 0; i < 3; ++i) EXPECT_EQ(s[i].x, -1.0f) << c.name;  // unchanged
        }
    }
}

TEST(ShapeText, LoadersAndSaver) {
    ScratchFile plain("plain"), worded("worded"), bare("bare"), bad("bad"), saved("saved");
    plain.write("2\n1.5 -2\n30 40.25\n");
    worded.write("shape 2\n1.5 -2\n30 40.25\n");
    bare.write("1.5 -2 30 40.25");
    bad.write("-2\n1 2\n");
    const HeapShape want{{1.5f, -2}, {30, 40.25f}};

    MemPool pool(1 << 14);
    // The loaders take, in order, a count line, a word before the count, and bare pairs with the
    // count passed in.
    for (Shape2D* s : {LoadShape(pool.handle(), plain.c_str()), LoadShape3(pool.handle(), worded.c_str()),
                       LoadShape4(pool.handle(), bare.c_str(), 2)}) {
        ASSERT_NE(s, nullptr);
        expectShapeNear(s, want.get(), 0);
        freeShape2D(pool.handle(), &s);
    }
    EXPECT_EQ(LoadShape(pool.handle(), bad.c_str()), nullptr);
    EXPECT_EQ(LoadShape(pool.handle(), "/nonexistent/shape.txt"), nullptr);
    EXPECT_EQ(LoadShape4(pool.handle(), bare.c_str(), 3), nullptr);  // one pair short
    EXPECT_EQ(LoadShape4(pool.handle(), bare.c_str(), 0), nullptr);
    // Both the refused loads and the freed successes must leave the pool empty.
    expectPoolEmpty(pool.handle(), 1 << 14);

    ASSERT_EQ(SaveShape(want.get(), saved.c_str()), 0);
    EXPECT_EQ(saved.read(), "2\n1 -2\n30 40\n");  // truncated toward zero
    // SaveShape returns 1 when the file cannot be opened.
    EXPECT_EQ(SaveShape(want.get(), "/nonexistent/dir/shape.txt"), 1);

    // A write that fails midway (a full disk) keeps the old file whole.
    HeapShape many(400);
    for (int i = 0; i < 400; ++i) many.get()->points[i] = {123456.f, 654321.f};
    // Under a 64-byte file limit the 400 long pairs cannot all be written, so SaveShape returns 1.
    EXPECT_EQ(withFileSizeLimit(64, [&] { return SaveShape(many.get(), saved.c_str()); }), 1);
    EXPECT_EQ(saved.read(), "2\n1 -2\n30 40\n");
}

TEST(ShapeText, AnnotationFile) {
    ScratchFile file("imm");
    file.write(
        "# a comment line\n"
        "\n"
        "3\n"
        "# the points\n"
        "0\t0\t0.25\t0.5\t0\t2\t1\n"
        "0\t0\t0.5\t0.75\t1\t0\t2\t0.1\t0.2\t0.3\n"
        "0\t1\t1.0\t0.0\t2\t1\t0   \n"
        "host image name\n");
    // The third and fourth fields are fractions of the image size, 200 × 100: 0.25·200 = 50 and
    // 0.5·100 = 50. Comment lines, blank lines, extra fields and the trailing name line are
    // skipped.
    Shape2D* s = LoadIMMShape(nullptr, file.c_str(), 200, 100);
    ASSERT_NE(s, nullptr);
    expectShapeNear(s, HeapShape{{50, 50}, {100, 75}, {200, 0}}.get(), 0);
    freeShape2D(nullptr, &s);

    ScratchFile shortFile("short");
    shortFile.write("2\n0\t0\t0.25\t0.5\t0\t2\t1\n");
    // The count says 2 points but only one row follows, so the load is refused.
    EXPECT_EQ(LoadIMMShape(nullptr, shortFile.c_str(), 10, 10), nullptr);
}

TEST(ShapeText, MoreNonWhiteSpaceOnLineKeepsThePosition) {
    ScratchFile file("ws");
    file.write("1 \t 2\n3 \t\n");
    std::FILE* f = std::fopen(file.c_str(), "r");
    ASSERT_NE(f, nullptr);
    int v = 0;
    ASSERT_EQ(std::fscanf(f, "%d", &v), 1);
    // After the check the read position is where it was, so the next scan still reads 2.
    EXPECT_TRUE(MoreNonWhiteSpaceOnLine(f));
    ASSERT_EQ(std::fscanf(f, "%d", &v), 1);
    EXPECT_EQ(v, 2);
    EXPECT_FALSE(MoreNonWhiteSpaceOnLine(f));
    ASSERT_EQ(std::fscanf(f, "%d", &v), 1);
    EXPECT_EQ(v, 3);
    EXPECT_FALSE(MoreNonWhiteSpaceOnLine(f));  // blanks, then the end of the line
    // The blanks that were looked at are still unread.
    EXPECT_EQ(std::fgetc(f), ' ');
    std::fclose(f);
}

}  // namespace
