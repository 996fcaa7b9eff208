// The committed LUT-Haar tables: their source stages are exactly what the converter makes of their
// sources (a table may end in stages boosted on the cascade's own mistakes), the detector's loader
// takes them (the mirror blobs with their twins), and the detector's own evaluator agrees with the
// float evaluation of the source cascades on real photos.
#include "cascade_xml.h"
#include "float_cascade.h"
#include "haar_convert.h"
#include "lut_model.h"
#include "photo_ops.h"
#include "sparse_model.h"

#include "detect/integral.h"
#include "detect/lut_haar.h"
#include "detect/sparse.h"
#include "detect/tables/face_tables.h"
#include "platform/ammem.h"

#include "support/test_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace lumelle::tools {
namespace {

namespace dt = lumelle::detect::tables;
using lumelle::detect::LutCascade;

struct Pair {
    const char* source;
    const dt::Blob* table;
    const dt::Blob* mirror;  // null when the table has no mirror twin
    int extraStages;         // boosted stages after the source's (lumelle_lut_stage_train)
};

const Pair kPairs[] = {
    {"haarcascade_frontalface_alt.xml.gz", &dt::afFaceModelTable_smallface, nullptr, 1},
    {"haarcascade_profileface.xml.gz", &dt::afFaceModelTable_YAW_90_smallface,
     &dt::afFaceModelTable_YAW_90_Mirror_smallface, 0},
};

std::uint32_t word(const dt::Blob& b, std::size_t i) {
    std::uint32_t w = 0;
    for (int k = 0; k < 4; ++k) w |= std::uint32_t(b.data[4 * i + std::size_t(k)]) << (8 * k);
    return w;
}

HaarConversion convert(const char* source, HaarCascade& src) {
    std::string error;
    EXPECT_TRUE(read_haar_cascade(std::string(LUMELLE_CASCADE_DIR) + "/" + source, src, error)) << error;
    HaarConversion conv;
    EXPECT_TRUE(convert_haar_cascade(src, conv, error)) << error;
    return conv;
}

TEST(FaceTables, AreWhatTheConverterMakesOfTheirSources) {
    for (const Pair& p : kPairs) {
        SCOPED_TRACE(p.source);
        HaarCascade src;
        const HaarConversion conv = convert(p.source, src);
        const auto plain = write_lut_blob(conv.cascade, false, 0);
        const auto blob = write_lut_blob(conv.cascade, false, std::uint32_t(plain.size()));
        if (p.extraStages > 0) {
            // Same window and source stages, byte for byte; the size and stage count words
            // cover the extra stages too.
            ASSERT_GT(p.table->size, blob.size());
            EXPECT_EQ(word(*p.table, 0), p.table->size);
            EXPECT_EQ(word(*p.table, 1), src.stages.size() + std::size_t(p.extraStages));
            EXPECT_TRUE(std::equal(blob.begin() + 8, blob.end(), p.table->data + 8));
            continue;
        }
        ASSERT_EQ(p.table->size, blob.size());
        EXPECT_TRUE(std::equal(blob.begin(), blob.end(), p.table->data));
        if (p.mirror) {
            const auto mblob = write_lut_blob(mirror_lut_cascade(conv.cascade), true, std::uint32_t(plain.size()));
            ASSERT_EQ(p.mirror->size, mblob.size());
            EXPECT_TRUE(std::equal(mblob.begin(), mblob.end(), p.mirror->data));
        }
    }
}

// A photo with the detector's 32-bit integral and squared-sum images.
struct Bound {
    GrayImage gray;
    int pitch = 0;
    std::vector<MInt32> sum;
    std::vector<MUInt32> sq;
    explicit Bound(GrayImage g) : gray(std::move(g)), pitch(gray.width + 1) {
        sum.assign(std::size_t(pitch) * std::size_t(gray.height + 1), 0);
        sq.assign(sum.size(), 0);
        detect::integral32({gray.pixels.data(), gray.width, gray.height, gray.width}, sum.data(), pitch, sq.data(), pitch);
    }
};

TEST(FaceTables, DetectorEvaluatorAgreesWithTheFloatSource) {
    std::string error;
    for (const Pair& p : kPairs) {
        SCOPED_TRACE(p.source);
        HaarCascade src;
        const HaarConversion conv = convert(p.source, src);
        LutCascade* table = detect::fpaf_LoadLUTHidCascade(nullptr, nullptr, p.table->data, p.table->size, 5);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->stageCount, MInt32(src.stages.size()) + p.extraStages);
        // The source's stages only: the extra ones reject windows the source accepts.
        table->stageCount = MInt32(src.stages.size());
        LutCascade* mirror =
            p.mirror ? detect::fpaf_LoadLUTHidCascade(nullptr, table, p.mirror->data, p.mirror->size, 5) : nullptr;
        if (p.mirror) {
            ASSERT_NE(mirror, nullptr);
        }
        long windows = 0, decision = 0, exitStage = 0, sameAsModel = 0, mirrorSame = 0, faces = 0, facesKept = 0;
        const unsigned seed = 21;
        std::mt19937 rng(seed);
        for (const auto& [file, faceSize] : {std::pair{"grace_hopper.jpg", 181}, {"astronaut.jpg", 75},
                                             {"mona_lisa.jpg", 120}, {"charles_barkla.jpg", 183}, {"none_rocket.jpg", 0}}) {
            RgbImage rgb;
            ASSERT_TRUE(read_rgb(test::testDataDir() + "/faces/" + file, rgb, error)) << error;
            const GrayImage gray = to_gray(rgb);
            const double scale = faceSize ? 22.0 / faceSize : 0.25;
            for (const GrayImage& g : {gray, resize(gray, int(gray.width * scale), int(gray.height * scale))}) {
                const Bound b(g), m(::lumelle::tools::mirror(g));
                const Integrals ii = make_integrals(g);
                detect::fpaf_afInitialCascade(table, b.sum.data(), b.pitch, b.sq.data(), b.pitch);
                detect::afSetImagesForHaarClassifierCascade(table, 1.0);
                if (mirror) {
                    detect::fpaf_afInitialCascade(mirror, m.sum.data(), m.pitch, m.sq.data(), m.pitch);
                    detect::afSetImagesForHaarClassifierCascade(mirror, 1.0);
                }
                auto run = [](const LutCascade* c, int x, int y) {
                    MInt32 score = 0;
                    const MInt32 r = detect::afRunLUTHaarClassifierCascade(c, x, y, 1, 4, &score);
                    return r;
                };
                for (int i = 0; i < 3000; ++i) {
                    const int x = int(rng() % unsigned(g.width - 19)), y = int(rng() % unsigned(g.height - 19));
                    const int want = run_float_cascade(src, ii, x, y);
                    const int got = run(table, x, y);
                    ++windows;
                    decision += (want == 1) == (got == 1);
                    exitStage += want == got;
                    sameAsModel += got == run_lut_cascade(conv.cascade, ii, x, y);
                    if (mirror) mirrorSame += run(mirror, g.width - 20 - x, y) == got;
                }
                for (int y = 0; y + 20 <= g.height; ++y)
                    for (int x = 0; x + 20 <= g.width; ++x)
                        if (run_float_cascade(src, ii, x, y) == 1) {
                            ++faces;
                            facesKept += run(table, x, y) == 1;
                        }
            }
        }
        std::printf("%s through the detector (seed %u): %ld windows, decision agrees %.4f%%, exit stage %.4f%%, "
                    "source-accepted windows %ld kept %ld\n",
                    p.source, seed, windows, 100.0 * double(decision) / double(windows),
                    100.0 * double(exitStage) / double(windows), faces, facesKept);
        EXPECT_GE(double(decision) / double(windows), 0.999);
        EXPECT_GE(double(exitStage) / double(windows), 0.995);
        EXPECT_GE(double(facesKept), 0.95 * double(faces));
        // The detector computes exactly what the converter's own fixed-point model computes, and
        // the mirror blob on the mirrored photo exactly what its twin computes on the photo.
        EXPECT_EQ(sameAsModel, windows);
        if (mirror) {
            EXPECT_EQ(mirrorSame, windows);
        }
        detect::fpaf_ReleaseLUTHidCascade(nullptr, &mirror);
        detect::fpaf_ReleaseLUTHidCascade(nullptr, &table);
    }
}

// The sparse tables: loaded by the detector (mirrors with their twins), evaluated by it exactly as
// by the tools' model, on windows of a real photo at several scales.
TEST(FaceTables, SparseTablesLoadAndEvaluateAsModelled) {
    using detect::SparseCascade;
    struct SparsePair {
        const dt::Blob* table;
        const dt::Blob* mirror;
    };
    const SparsePair pairs[] = {
        {&dt::afSmallFaceSparseModelTable, nullptr},
        {&dt::afSmallFaceSparseModelTableRoll30, &dt::afSmallFaceSparseModelTableRolln30},
    };
    std::string error;
    RgbImage rgb;
    ASSERT_TRUE(read_rgb(test::testDataDir() + "/faces/astronaut.jpg", rgb, error)) << error;
    const GrayImage gray = to_gray(rgb);
    constexpr int kSide = 120, kPitch = 1024;  // the detector's rows of 1024 entries
    for (const SparsePair& p : pairs) {
        SparseCascade* c = detect::fpaf_LoadLUTHidSparseCascade(nullptr, nullptr, p.table->data, p.table->size, 5);
        ASSERT_NE(c, nullptr);
        SparseCascade* m = p.mirror ? detect::fpaf_LoadLUTHidSparseCascade(nullptr, c, p.mirror->data, p.mirror->size, 5) : nullptr;
        if (p.mirror) {
            ASSERT_NE(m, nullptr);
        }
        tools::SparseCascade model;
        ASSERT_TRUE(read_sparse_blob(p.table->data, p.table->size, nullptr, model));
        if (p.mirror) {
            // The mirror blob reads back as the mirror of its twin.
            tools::SparseCascade mirrorModel;
            ASSERT_TRUE(read_sparse_blob(p.mirror->data, p.mirror->size, &model, mirrorModel));
            const auto again = write_sparse_blob(mirror_sparse_cascade(model), true, std::uint32_t(p.table->size));
            EXPECT_TRUE(std::equal(again.begin(), again.end(), p.mirror->data, p.mirror->data + p.mirror->size));
        }
        long windows = 0, same = 0, mirrorSame = 0, pass = 0;
        for (int width : {kSide, 200, 400}) {
            // A kSide × kSide crop of the photo scaled to `width`: its top-left part.
            const GrayImage scaled = resize(gray, width, width);
            GrayImage img{kSide, kSide, std::vector<std::uint8_t>(kSide * kSide)};
            for (int y = 0; y < kSide; ++y)
                for (int x = 0; x < kSide; ++x) img.at(x, y) = scaled.at(x + (width - kSide) / 2, y);
            std::vector<MUInt8> planes(4 * kSide * kSide, 0), mplanes(planes.size(), 0);
            std::vector<MUInt16> sum((kSide + 3) * kPitch), msum(sum.size());
            std::vector<MUInt32> sq((kSide + 3) * kPitch), msq(sq.size());
            auto build = [&](const GrayImage& g, std::vector<MUInt8>& pl, std::vector<MUInt16>& s16, std::vector<MUInt32>& s32) {
                std::copy(g.pixels.begin(), g.pixels.end(), pl.begin());
                detect::integral16(pl.data(), kSide, s16.data(), kPitch, s32.data(), kPitch, kSide, kSide);
                for (int s = 1; s <= 3; ++s)
                    detect::box_means({pl.data() + s * kSide * kSide, kSide - (1 << s) + 1, kSide - (1 << s) + 1, kSide},
                                      s16.data(), kPitch, s);
            };
            const GrayImage flippedImg = ::lumelle::tools::mirror(img);
            build(img, planes, sum, sq);
            build(flippedImg, mplanes, msum, msq);
            detect::afInitialSparseCascade_32shift(c, sum.data(), kPitch, sq.data(), kPitch, planes.data(), kSide, kSide * kSide);
            detect::afSetImagesForSparseClassifierCascade(c, 1.0);
            if (m) {
                detect::afInitialSparseCascade_32shift(m, msum.data(), kPitch, msq.data(), kPitch, mplanes.data(), kSide,
                                                       kSide * kSide);
                detect::afSetImagesForSparseClassifierCascade(m, 1.0);
            }
            for (int y = 0; y + 20 <= kSide; y += 2)
                for (int x = 0; x + 20 <= kSide; x += 2) {
                    detect::SparseWindow w{(y << 10) | x, 0};
                    detect::fpaf_ComputeSparseInvVar_32shift(c, 4, &w, 1);
                    MInt32 score = 0;
                    const MInt32 got = detect::runSparseClassifier_32shift(c, w, 1, &score, 0, c->stageCount);
                    ++windows;
                    same += got == run_sparse_cascade(model, make_sparse_sample(img, x, y));
                    pass += got == 1;
                    if (m) {
                        detect::SparseWindow mw{(y << 10) | (kSide - 20 - x), 0};
                        detect::fpaf_ComputeSparseInvVar_32shift(m, 4, &mw, 1);
                        MInt32 ms = 0;
                        mirrorSame += detect::runSparseClassifier_32shift(m, mw, 1, &ms, 0, m->stageCount) == got;
                    }
                }
        }
        std::printf("sparse table of %zu stages: %ld windows, %ld pass\n", model.stages.size(), windows, pass);
        EXPECT_EQ(same, windows);
        if (m) {
            EXPECT_EQ(mirrorSame, windows);
        }
        detect::fpaf_ReleaseLUTHidSparseCascade(nullptr, &m);
        detect::fpaf_ReleaseLUTHidSparseCascade(nullptr, &c);
    }
}

// The detector's search leaves the last stage of the upright small-face table unrun: that stage
// must pass every window (no trained stage silently dropped), and every stage before it is one
// that can reject.
TEST(FaceTables, SparseStagesTheSearchLeavesUnrunPassEveryWindow) {
    int tablesWithUnrunStages = 0;
    for (std::size_t i = 0; i < dt::kCompiledTableCount; ++i) {
        const dt::NamedBlob& t = dt::kCompiledTables[i];
        const auto unrun = std::size_t(dt::unrun_sparse_stages(t.name));
        if (unrun == 0) continue;
        ++tablesWithUnrunStages;
        tools::SparseCascade c;
        ASSERT_TRUE(read_sparse_blob(t.blob->data, t.blob->size, nullptr, c)) << t.name;
        ASSERT_GT(c.stages.size(), unrun) << t.name;
        const std::size_t searched = c.stages.size() - unrun;
        for (std::size_t s = 0; s < c.stages.size(); ++s)
            EXPECT_EQ(passes_every_window(c.stages[s]), s >= searched) << t.name << " stage " << s;
        EXPECT_EQ(as_searched(c, t.name).stages.size(), searched);
    }
    EXPECT_EQ(tablesWithUnrunStages, 1);  // the upright table, always generated

    // One table entry at the threshold, and a window whose feature falls in that bin fails.
    tools::SparseStage st = pass_every_window_stage();
    EXPECT_TRUE(passes_every_window(st));
    st.features[0].table[0] = std::int16_t(st.threshold);
    EXPECT_FALSE(passes_every_window(st));
}

}  // namespace
}  // namespace lumelle::tools
