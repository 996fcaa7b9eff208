/*
 * Checks the smile pass end to end on a synthetic 48 by 38 patch. First it pins the scale tables'
 * geometry and the verdict rule, then runs whole state and yaw passes through the Pass fixture.
 * The fixture builds one-weak-classifier cascades whose score is a chosen constant and binds each
 * to the same integral images. It counts every poll of the stop callback, and each test reads the
 * grouped mouths and the verdict the pass wrote. Several tests loop over cases in one fixture, so
 * each round clears the storage and resets the poll count and result first.
 */
#include "cascade_fixture.h"

#include "detect/base/image.h"
#include "smile/grouping.h"
#include "smile/passes.h"

#include <gtest/gtest.h>

#include <random>

using namespace lumelle::smile;
using namespace smiletest;

namespace {

TEST(ScaleTables, GiveThePassGeometry) {
    struct Row {
        MInt32 k, w, h, reducer, winW, winH, rows, cols;
    };
    // Row k = 0 is the identity: a 48 x 38 patch, reducer 1024 and the base 20 x 14 window. Higher
    // k shrink the patch and grow the window.
    const Row rows[] = {{4, 27, 22, 1791, 35, 24, 7, 5},     {3, 32, 25, 1557, 30, 21, 10, 10},
                        {2, 36, 29, 1354, 26, 19, 14, 14},   {1, 42, 33, 1178, 23, 16, 18, 20},
                        {0, 48, 38, 1024, 20, 14, 23, 26}};
    for (const Row& r : rows) {
        // Q24 products rounded half up by adding 1 << 23 before the shift. For k = 4 this gives 27
        // x 22, which leaves 22 - 15 = 7 rows and 27 - 22 = 5 columns of window positions.
        const MInt32 w = (negfactorTable115[r.k] * 48 + (1 << 23)) >> 24;
        const MInt32 h = (negfactorTable115[r.k] * 38 + (1 << 23)) >> 24;
        const MInt32 f = factorTable115[r.k];
        EXPECT_EQ(w, r.w) << r.k;
        EXPECT_EQ(h, r.h) << r.k;
        EXPECT_EQ(static_cast<MInt32>(scale115[r.k] * 1024 + 0.5), r.reducer) << r.k;
        EXPECT_EQ((f * 20 + (1 << 23)) >> 24, r.winW) << r.k;
        EXPECT_EQ((f * 14 + (1 << 23)) >> 24, r.winH) << r.k;
        EXPECT_EQ(h - 14 - 1, r.rows) << r.k;
        EXPECT_EQ(w - 20 - 2, r.cols) << r.k;
    }
}

TEST(Verdict, StrongScoresAndTheMeanDecide) {
    struct Case {
        MInt64 sum;
        MInt32 hits;
        bool allStrong;
        MInt32 want;
    };
    // A mean of exactly 45000000 still counts as a smile and one more does not, so the mean bound
    // is inclusive. Once every hit is strong, the mean is not consulted.
    const Case cases[] = {
        {5 * 10, 5, true, ASSD_NO_SMILE},                    // every hit at or above 30000000
        {29999999 + 4 * 40000000LL, 5, false, ASSD_SMILE},   // mean 37999999.8
        {5 * 45000000LL, 5, false, ASSD_SMILE},              // mean exactly 45000000
        {5 * 45000001LL, 5, false, ASSD_NO_SMILE},           // mean 45000001
        {0, 3, false, ASSD_SMILE},
    };
    for (const Case& c : cases) EXPECT_EQ(smile_verdict(c.sum, c.hits, c.allStrong), c.want) << c.sum;
}

// A pass over fixture cascades on a random patch, with a callback that counts its polls.
class Pass : public ::testing::Test {
protected:
    void SetUp() override {
        // The same random bytes on every run (seed 11) keep the hit positions in the tests below
        // reproducible.
        images_.patchA = afCreateImage(48, 38, AF_DEPTH_8U, 1, nullptr);
        images_.patchB = afCreateImage(48, 38, AF_DEPTH_8U, 1, nullptr);
        images_.sum16 = afCreateImage(64, 41, AF_DEPTH_16S, 1, nullptr);
        images_.sqsum = afCreateImage(49, 39, AF_DEPTH_32S, 1, nullptr);
        std::mt19937 rng(11);
        for (MInt32 y = 0; y < 38; ++y)
            for (MInt32 x = 0; x < 48; ++x) images_.patchA->data[y * images_.patchA->pitch + x] = static_cast<MUInt8>(rng());
        storage_ = afCreateMemStorage(0, nullptr);
        // One stage per cascade, so the constant cascades below decide every window with their
        // single weak classifier.
        config_.smileStages = config_.kidStages = config_.mixStages = config_.yawStages = 1;
        config_.smileMinGroup = 3;
        config_.kidMinGroup = 4;
        config_.yawMinGroup = 3;
    }
    void TearDown() override {
        for (AfScaledHaarCascade* c : haar_) afReleaseHaarCascade(&c, nullptr);
        afReleaseMixFeatureCascade(&mix_, nullptr);
        afReleaseMemStorage(&storage_, nullptr);
        afReleaseImage(&images_.patchA, nullptr);
        afReleaseImage(&images_.patchB, nullptr);
        afReleaseImage(&images_.sum16, nullptr);
        afReleaseImage(&images_.sqsum, nullptr);
    }
    // A one-stage cascade whose every bin holds `value`: it passes every textured window when
    // `value` is above `threshold`, with the score value - threshold.
    AfScaledHaarCascade* constant_cascade(std::int32_t value, std::int32_t threshold) {
        const auto words = one_weak_haar(1, {2, 2, 0, 0, 0, 0, 8, 4}, 0, 1000, filled(value), threshold);
        AfScaledHaarCascade* c = afLoadHidScaledHaarCascade_SAVEMEM(bytes(words), words.size() * 4, 5, nullptr);
        // Every cascade shares images_, and its one-time setup runs before the per-image setup.
        c->images = integral_binding(images_);
        afOneTimeForSetImages_SaveMem_ResizeImage(c);
        afSetImagesForHaarClassifierCascade_SaveMem_ResizeImage(c);
        // Recorded so TearDown releases every cascade a test made.
        haar_.push_back(c);
        return c;
    }
    AfMixFeatureCascade* accept_all_mix() {
        // Built once and reused by every pass in the test, whose table of ones against threshold 0
        // accepts all windows.
        if (mix_ != nullptr) return mix_;
        smiletools::MixCascadeDesc d;
        d.stages.resize(1);
        d.stages[0].threshold = 0;
        smiletools::MixWeak w;
        w.kind = 1;
        w.rects = {{0, 0, 4, 4, 1}};
        w.table = filled(1);
        d.stages[0].weak.push_back(w);
        const auto words = smiletools::write_mix_table(d);
        mix_ = afLoadMixFeatureCascade(bytes(words), words.size() * 4, nullptr);
        mix_->images = integral_binding(images_);
        afOneTimeForSetImages_MixFeature_SaveMem_ResizeImage(mix_);
        return mix_;
    }
    static MInt32 poll(MInt32, MVoid* p) {
        auto* self = static_cast<Pass*>(p);
        ++self->polls_;
        // A zero stopAt_ never stops; otherwise the pass is asked to stop from the stopAt_-th poll
        // on.
        return self->stopAt_ != 0 && self->polls_ >= self->stopAt_ ? 1 : 0;
    }
    std::vector<SmileHit> mouths(AfSeq* out) {
        std::vector<SmileHit> r;
        // A null sequence yields an empty list, so tests can read mouths before checking out_.
        for (MInt32 i = 0; out != nullptr && i < out->total; ++i) r.push_back(*static_cast<SmileHit*>(afGetSeqElem(out, i)));
        return r;
    }
    MInt32 state_pass(AfScaledHaarCascade* smile, AfScaledHaarCascade* kid, AfScaledHaarCascade* state) {
        // The smile, kid and state cascades go in that order, and the verdict lands in result_ and
        // the grouped mouths in out_.
        return afSmileDetect_State_StaticImg_SaveMem(&out_, images_, smile, kid, state, accept_all_mix(), &result_, storage_,
                                                    nullptr, &config_, poll, this);
    }

    PassImages images_;
    AfMemStorage* storage_ = nullptr;
    ASSD_SEARCHCONFIG config_;
    std::vector<AfScaledHaarCascade*> haar_;
    AfMixFeatureCascade* mix_ = nullptr;
    AfSeq* out_ = nullptr;
    MInt32 result_ = 0;
    int polls_ = 0;
    int stopAt_ = 0;
};

TEST_F(Pass, FiveHitsAtTheFirstScaleDecideAtOnce) {
    // 50000000 makes every hit strong, so the verdict is no smile. 29999999 is below the strong
    // mark and its mean is under the bound, so the verdict is smile.
    for (auto [score, want] : {std::pair{50000000, ASSD_NO_SMILE}, {29999999, ASSD_SMILE}}) {
        polls_ = 0;
        result_ = 0;
        // Each round makes new cascades and a new output in the same storage, so the previous
        // round's sequence is dropped first.
        afClearMemStorage(storage_, nullptr);
        ASSERT_EQ(state_pass(constant_cascade(1, 0), constant_cascade(1, 0), constant_cascade(score, 0)), 0);
        EXPECT_EQ(result_, want);
        // Hits at scale 4 (f = 1.749): left 1, 3, 4, 6, 8, top 1, 35 x 24; the mean rounds half up.
        const auto m = mouths(out_);
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].x, 4);
        EXPECT_EQ(m[0].y, 1);
        EXPECT_EQ(m[0].width, 35);
        EXPECT_EQ(m[0].height, 24);
        EXPECT_EQ(polls_, 1);  // only after the reduction of scale 4: no further scale was scanned
    }
}

TEST_F(Pass, StopsWhenTheCallbackAsks) {
    stopAt_ = 1;
    // Stopping at the first poll ends the scan before any hit is grouped: the output sequence
    // exists but is empty, and result_ keeps its 0.
    EXPECT_EQ(state_pass(constant_cascade(1, 0), constant_cascade(1, 0), constant_cascade(1, 0)), ASSD_STOPPED);
    EXPECT_EQ(polls_, 1);
    EXPECT_EQ(result_, 0);
    ASSERT_NE(out_, nullptr);
    EXPECT_EQ(out_->total, 0);
}

TEST_F(Pass, NoHitsLeaveTheResultAlone) {
    // A bin value of 0 is not above threshold 0, so no window passes and every scale is scanned
    // without a decision.
    EXPECT_EQ(state_pass(constant_cascade(0, 0), constant_cascade(0, 0), constant_cascade(1, 0)), 0);
    EXPECT_EQ(result_, 0);
    ASSERT_NE(out_, nullptr);
    EXPECT_EQ(out_->total, 0);
    EXPECT_EQ(polls_, 4 + 5);  // after each of four reductions and after each of five scales
}

TEST_F(Pass, FewHitsGroupOnlyAtTheEnd) {
    // A flat patch but for one pixel at (1, 1): only the window at (0, 0) of scales 3 to 0 has any
    // deviation inside its normalisation window (at scale 4 the reduction moves the pixel out of
    // it), so an accept-all cascade makes four hits, too few for the grouping during the scan.
    for (MInt32 y = 0; y < 38; ++y)
        for (MInt32 x = 0; x < 48; ++x) images_.patchA->data[y * images_.patchA->pitch + x] = 50;
    images_.patchA->data[images_.patchA->pitch + 1] = 150;
    // With four hits, a minimum group of 3 forms one mouth when grouping at the end, and a minimum
    // of 5 forms none and leaves the result unset.
    for (auto [minGroup, wantMouths] : {std::pair{3, 1}, {5, 0}}) {
        config_.smileMinGroup = minGroup;
        polls_ = 0;
        result_ = 0;
        afClearMemStorage(storage_, nullptr);
        ASSERT_EQ(state_pass(constant_cascade(1, 0), constant_cascade(1, 0), constant_cascade(10, 0)), 0);
        EXPECT_EQ(polls_, 4 + 5);  // every scale scanned
        const auto m = mouths(out_);
        ASSERT_EQ(static_cast<int>(m.size()), wantMouths) << minGroup;
        if (wantMouths == 1) {
            // Hits at (1, 1) of sizes 30 x 21, 26 x 19, 23 x 16 and 20 x 14.
            EXPECT_EQ(m[0].x, 1);
            EXPECT_EQ(m[0].y, 1);
            // Widths 30 + 26 + 23 + 20 = 99, and 99 / 4 = 24.75 rounds to 25. Heights total 70,
            // and 17.5 rounds half up to 18.
            EXPECT_EQ(m[0].width, 25);
            EXPECT_EQ(m[0].height, 18);
            EXPECT_EQ(result_, ASSD_SMILE);
        } else {
            EXPECT_EQ(result_, 0);
        }
    }
}

TEST_F(Pass, KidHitsGroupWithTheirOwnSize) {
    // With the kid flag set, kid-cascade hits stand in for the smile hits, and only four scales of
    // lefts reach the group here.
    config_.kidFlag = 1;
    // The smile cascade rejects everything at its first stage; the kid cascade accepts all.
    EXPECT_EQ(state_pass(constant_cascade(0, 0), constant_cascade(1, 0), constant_cascade(10, 0)), 0);
    EXPECT_EQ(result_, ASSD_SMILE);
    const auto m = mouths(out_);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].x, 4);  // lefts 1, 3, 4, 6: (4 + 28) / 8
}

TEST_F(Pass, YawPassDecidesLikeTheStatePass) {
    // The yaw cascade score of 60000000 is above the strong mark on every hit, so five hits at the
    // first scale decide no smile after a single poll.
    ASSERT_EQ(afYawSmileDetect_StaticImg_SaveMem(&out_, images_, constant_cascade(1, 0), constant_cascade(60000000, 0),
                                                 &result_, storage_, nullptr, &config_, poll, this),
              0);
    EXPECT_EQ(result_, ASSD_NO_SMILE);
    EXPECT_EQ(mouths(out_).size(), 1u);
    EXPECT_EQ(polls_, 1);
}

}  // namespace
