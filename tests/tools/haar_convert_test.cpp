// Tests of the cascade converter: the source reader, the mapping of source features onto our
// kinds, the exact bin edge of a stump, the blob layout, and the differential check of a whole
// converted cascade against the float evaluation of its source on real photos.
#include "cascade_xml.h"
#include "diff_check.h"
#include "float_cascade.h"
#include "haar_convert.h"
#include "lut_model.h"
#include "lut_stump.h"
#include "photo_ops.h"

#include "support/test_data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

namespace lumelle::tools {
namespace {

std::string cascade_path(const std::string& name) { return std::string(LUMELLE_CASCADE_DIR) + "/" + name; }

std::string write_temp(const std::string& text) {
    char name[] = "/tmp/lumelle_cascade_XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    std::ofstream(name) << text;
    return name;
}

std::string one_stump_xml(const std::string& rects, const std::string& node = "0 -1 0 0.5",
                          const std::string& extra = "") {
    return "<?xml version=\"1.0\"?>\n<opencv_storage><cascade type_id=\"opencv-cascade-classifier\">"
           "<stageType>BOOST</stageType><featureType>HAAR</featureType><height>20</height><width>20</width>"
           "<stageNum>1</stageNum><stages><_><maxWeakCount>1</maxWeakCount><stageThreshold>0.1</stageThreshold>"
           "<weakClassifiers><_><internalNodes>" + node + "</internalNodes><leafValues>-1. 1.</leafValues></_>"
           "</weakClassifiers></_></stages><features><_><rects>" + rects + "</rects>" + extra +
           "</_></features></cascade></opencv_storage>\n";
}

TEST(CascadeXml, ReadsAStumpCascade) {
    const std::string path = write_temp(one_stump_xml("<_>2 3 8 4 -1.</_><_>2 3 4 4 2.</_>"));
    HaarCascade c;
    std::string error;
    ASSERT_TRUE(read_haar_cascade(path, c, error)) << error;
    std::remove(path.c_str());
    EXPECT_EQ(c.width, 20);
    ASSERT_EQ(c.stages.size(), 1u);
    EXPECT_DOUBLE_EQ(c.stages[0].threshold, 0.1);
    ASSERT_EQ(c.stages[0].stumps.size(), 1u);
    EXPECT_DOUBLE_EQ(c.stages[0].stumps[0].threshold, 0.5);
    EXPECT_DOUBLE_EQ(c.stages[0].stumps[0].right, 1.0);
    ASSERT_EQ(c.features.size(), 1u);
    EXPECT_EQ(c.features[0].rects[1].w, 4);
    EXPECT_DOUBLE_EQ(c.features[0].rects[1].weight, 2.0);
}

TEST(CascadeXml, RejectsWhatItCannotConvert) {
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"tilted feature", one_stump_xml("<_>2 3 8 4 -1.</_><_>2 3 4 4 2.</_>", "0 -1 0 0.5", "<tilted>1</tilted>")},
        {"tree weak classifier", one_stump_xml("<_>2 3 8 4 -1.</_><_>2 3 4 4 2.</_>", "1 -1 0 0.5")},
        {"feature index past the list", one_stump_xml("<_>2 3 8 4 -1.</_><_>2 3 4 4 2.</_>", "0 -1 3 0.5")},
        {"one rectangle", one_stump_xml("<_>2 3 8 4 -1.</_>")},
        {"short rectangle", one_stump_xml("<_>2 3 8 -1.</_><_>2 3 4 4 2.</_>")},
        {"truncated", one_stump_xml("<_>2 3 8 4 -1.</_><_>2 3 4 4 2.</_>").substr(0, 300)},
        {"not XML", "hello"},
    };
    for (const auto& c : cases) {
        const std::string path = write_temp(c.text);
        HaarCascade out;
        std::string error;
        EXPECT_FALSE(read_haar_cascade(path, out, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        std::remove(path.c_str());
    }
    HaarCascade out;
    std::string error;
    EXPECT_FALSE(read_haar_cascade("/nonexistent/cascade.xml", out, error));
}

TEST(HaarConvert, MapsEachSourceFormOntoItsKindAndSign) {
    const struct {
        std::vector<HaarRect> rects;
        bool maps;
        int kind, sign;
    } cases[] = {
        {{{2, 3, 8, 4, -1}, {2, 3, 4, 4, 2}}, true, 0, 1},    // left half
        {{{2, 3, 8, 4, -1}, {6, 3, 4, 4, 2}}, true, 0, -1},   // right half
        {{{2, 3, 8, 4, -1}, {2, 3, 8, 2, 2}}, true, 1, 1},    // top half
        {{{2, 3, 8, 4, -1}, {2, 5, 8, 2, 2}}, true, 1, -1},   // bottom half
        {{{1, 1, 9, 4, -1}, {4, 1, 3, 4, 3}}, true, 2, 1},    // middle third, left to right
        {{{1, 1, 4, 9, -1}, {1, 4, 4, 3, 3}}, true, 3, 1},    // middle third, top to bottom
        {{{1, 1, 9, 4, -1}, {7, 1, 3, 4, 3}}, true, 7, 1},    // end third
        {{{1, 1, 4, 9, -1}, {1, 1, 4, 3, 3}}, true, 8, 1},
        {{{0, 0, 8, 6, -1}, {0, 0, 4, 3, 2}, {4, 3, 4, 3, 2}}, true, 4, 1},   // TL + BR
        {{{0, 0, 8, 6, -1}, {4, 0, 4, 3, 2}, {0, 3, 4, 3, 2}}, true, 4, -1},  // TR + BL
        {{{2, 3, 8, 4, -1}, {3, 3, 4, 4, 2}}, false, 0, 0},   // a half that is not at an end
        {{{2, 3, 8, 4, 1}, {2, 3, 4, 4, 2}}, false, 0, 0},    // whole not of weight -1
        {{{0, 0, 8, 6, -1}, {0, 0, 4, 3, 2}, {4, 0, 4, 3, 2}}, false, 0, 0},  // two top quarters
        {{{1, 1, 8, 4, -1}, {3, 1, 2, 4, 4}}, false, 0, 0},   // weight without a kind
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        LutFeature f;
        int sign = 0;
        HaarFeature h{cases[i].rects};
        ASSERT_EQ(map_haar_feature(h, f, sign), cases[i].maps) << "case " << i;
        if (!cases[i].maps) continue;
        EXPECT_EQ(f.kind, cases[i].kind) << "case " << i;
        EXPECT_EQ(sign, cases[i].sign) << "case " << i;
        LutCascade one;
        one.stages.push_back({0, {f}});
        EXPECT_EQ(validate_lut_cascade(one), "") << "case " << i;
        // The kind's value times the sign is the source's weighted sum, on a random image.
        GrayImage g{20, 20, std::vector<std::uint8_t>(400)};
        std::mt19937 rng{unsigned(i)};
        for (auto& p : g.pixels) p = std::uint8_t(rng());
        const Integrals ii = make_integrals(g);
        double src = 0;
        for (const HaarRect& r : h.rects) src += r.weight * double(ii.rect(ii.sum, r.x, r.y, r.w, r.h));
        EXPECT_EQ(double(sign * lut_feature_value(f, ii, 0, 0)), src) << "case " << i;
    }
}

TEST(LutStump, BinEdgeFallsExactlyOnTheThreshold) {
    const std::int64_t edges[] = {0, 1, -1, 12345678, -98765432, 1 << 28, -(1 << 28)};
    for (std::int64_t T : edges) {
        LutFeature f;
        ASSERT_TRUE(set_stump_bins(f, T, -7, 9)) << T;
        EXPECT_EQ(stump_edge(f), T);
        // inv = 1 makes u the value itself.
        for (std::int64_t d = -70000; d <= 70000; d += (d > -3 && d < 3) ? 1 : 997) {
            const std::int64_t u = T + d;
            const int bin = lut_bin(std::int32_t(u), 1, f.x0, f.k);
            EXPECT_EQ(f.table[std::size_t(bin)], u < T ? -7 : 9) << "T " << T << " u " << u;
        }
        // Far values clamp to the end bins without wrapping into the other side.
        EXPECT_EQ(lut_bin(std::int32_t(std::min<std::int64_t>(T + (1LL << 30), INT32_MAX)), 1, f.x0, f.k), 47);
        EXPECT_EQ(lut_bin(std::int32_t(std::max<std::int64_t>(T - (1LL << 30), INT32_MIN + 1)), 1, f.x0, f.k), 0);
        // Mirrored: the value −u reads what u read.
        LutFeature m = f;
        mirror_stump_bins(m);
        for (std::int64_t d = -3; d <= 3; ++d) {
            const std::int64_t u = T + d;
            EXPECT_EQ(m.table[std::size_t(lut_bin(std::int32_t(-u), 1, m.x0, m.k))],
                      f.table[std::size_t(lut_bin(std::int32_t(u), 1, f.x0, f.k))])
                << "T " << T << " u " << u;
        }
    }
    LutFeature f;
    EXPECT_FALSE(set_stump_bins(f, std::int64_t(1) << 40, 0, 1));
}

std::uint32_t word(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

TEST(LutBlob, LaysOutStagesRecordsAndTablesInKindOrder) {
    LutCascade c;
    LutFeature third{2, {LutRect{1, 2, 9, 4}, LutRect{4, 2, 3, 4}}, 100, 200, {}};
    third.table.fill(3);
    LutFeature half{0, {LutRect{0, 0, 8, 4}, LutRect{0, 0, 4, 4}}, 300, 400, {}};
    half.table.fill(5);
    LutFeature quad{4, {LutRect{0, 0, 8, 6}, LutRect{0, 0, 4, 3}, LutRect{4, 3, 4, 3}}, 500, 600, {}};
    quad.table.fill(-6);
    c.stages.push_back({-1234, {third, half, quad}});
    ASSERT_EQ(validate_lut_cascade(c), "");

    const auto b = write_lut_blob(c, false, 0xABCD);
    // Header, 52-byte stage header, records 16 + 16 + 20, then three tables of 96 bytes.
    ASSERT_EQ(b.size(), 16u + 52u + 52u + 3u * 96u);
    EXPECT_EQ(word(b, 0), 0xABCDu);
    EXPECT_EQ(word(b, 4), 1u);
    EXPECT_EQ(word(b, 8), 20u);
    EXPECT_EQ(word(b, 16), 3u);                            // weak count
    EXPECT_EQ(word(b, 20), 1u);                            // kind 0
    EXPECT_EQ(word(b, 28), 1u);                            // kind 2
    EXPECT_EQ(word(b, 36), 1u);                            // kind 4
    EXPECT_EQ(std::int32_t(word(b, 64)), -1234);           // threshold
    EXPECT_EQ(word(b, 68), 0x04080000u);                   // kind 0 whole: x 0, y 0, w 8, h 4
    EXPECT_EQ(word(b, 76), 300u);                          // its x0
    EXPECT_EQ(word(b, 84), 0x04090201u);                   // kind 2 whole: 1, 2, 9, 4
    EXPECT_EQ(word(b, 100 + 8), 0x03040304u);              // kind 4 third rectangle: 4, 3, 4, 3
    EXPECT_EQ(word(b, 100 + 12), 500u);
    const std::size_t tables = 16 + 52 + 52;
    EXPECT_EQ(std::int16_t(b[tables] | b[tables + 1] << 8), 5);          // kind 0 table first
    EXPECT_EQ(std::int16_t(b[tables + 96] | b[tables + 97] << 8), -6);   // then kind 4
    EXPECT_EQ(std::int16_t(b[tables + 192] | b[tables + 193] << 8), 3);  // then the others

    // The mirror blob keeps only the kind-0 and kind-4 tables; its rectangles are mirrored with
    // the part still the left (or top-left) piece.
    const LutCascade m = mirror_lut_cascade(c);
    const auto mb = write_lut_blob(m, true, 0xABCD);
    ASSERT_EQ(mb.size(), 16u + 52u + 52u + 2u * 96u);
    EXPECT_EQ(word(mb, 68), 0x0408000cu);   // whole at x 20 - 0 - 8 = 12
    EXPECT_EQ(word(mb, 72), 0x0404000cu);   // left half at 12
    EXPECT_EQ(word(mb, 84), 0x0409020au);   // kind 2 at x 20 - 1 - 9 = 10
    EXPECT_EQ(word(mb, 88), 0x0403020du);   // its middle third at 13
    EXPECT_EQ(validate_lut_cascade(m), "");
}

// Random windows of the check-set photos at their own size and scaled so that their faces are
// about one window wide (there the full scan meets the windows the source accepts as faces).
TEST(HaarConvert, FixedPointAgreesWithTheFloatSourceOnRealPhotos) {
    const struct {
        const char* file;
        double faceSize;
    } photos[] = {{"grace_hopper.jpg", 181}, {"marie_curie.jpg", 126}, {"astronaut.jpg", 75},
                  {"mona_lisa.jpg", 120},    {"henry_moseley.jpg", 175}, {"none_coffee.jpg", 0}};
    auto add = [](DiffReport& t, const DiffReport& r) {
        t.windows += r.windows, t.agree += r.agree, t.decisionAgree += r.decisionAgree;
        t.sourcePass += r.sourcePass, t.ourPass += r.ourPass;
        t.stumpTotal += r.stumpTotal, t.stumpAgree += r.stumpAgree;
        t.faceWindows += r.faceWindows, t.faceAgree += r.faceAgree;
    };
    // The check set holds frontal portraits: the profile cascade accepts few of their windows.
    const struct {
        const char* name;
        long minFaceWindows;
    } cascades[] = {{"haarcascade_frontalface_alt.xml.gz", 30}, {"haarcascade_profileface.xml.gz", 2}};
    for (const auto& [name, minFaceWindows] : cascades) {
        SCOPED_TRACE(name);
        HaarCascade src;
        std::string error;
        ASSERT_TRUE(read_haar_cascade(cascade_path(name), src, error)) << error;
        HaarConversion conv;
        ASSERT_TRUE(convert_haar_cascade(src, conv, error)) << error;
        const LutCascade mirror = mirror_lut_cascade(conv.cascade);
        DiffReport total, mirrored;
        const unsigned seed = 11;
        for (const auto& p : photos) {
            RgbImage rgb;
            ASSERT_TRUE(read_rgb(test::testDataDir() + "/faces/" + p.file, rgb, error)) << error;
            const GrayImage gray = to_gray(rgb);
            const double scale = p.faceSize > 0 ? 22.0 / p.faceSize : 0.2;
            const GrayImage small = resize(gray, int(gray.width * scale), int(gray.height * scale));
            for (const GrayImage* g : {&gray, &small}) {
                add(total, diff_check(src, conv.cascade, conv.leafScale, *g, 3000, seed, false, 100));
                add(mirrored, diff_check(src, mirror, conv.leafScale, *g, 1000, seed + 1, true, 20));
            }
        }
        print_diff_report(std::string(name) + " (seed 11)", total);
        print_diff_report(std::string(name) + " mirror blob (seed 12)", mirrored);
        for (const DiffReport* r : {&total, &mirrored}) {
            // The face / no-face decision agrees on 99.9% of random windows.
            EXPECT_GE(double(r->decisionAgree) / double(r->windows), 0.999);
            // The detector's table square root reads deviations up to ~1.3% off, so a window whose
            // stage sum lies that close to a threshold may leave one stage earlier or later.
            EXPECT_GE(double(r->agree) / double(r->windows), 0.995);
            EXPECT_GE(double(r->stumpAgree) / double(r->stumpTotal), 0.999);
            // Windows the source accepts (the faces): ours accepts all but a rare one.
            EXPECT_GE(r->faceWindows, minFaceWindows);
            EXPECT_GE(double(r->faceAgree), 0.95 * double(r->faceWindows));
        }
    }
}

}  // namespace
}  // namespace lumelle::tools
