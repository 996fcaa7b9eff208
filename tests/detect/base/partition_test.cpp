/*
 * Tests afPartitionSeq and the similarity rules used as its callbacks. afPartitionSeq labels the
 * elements of an AfSeq of Hit records with class numbers, joining elements that a comparison
 * callback calls similar. The Partition fixture gives each test one storage on a private pool.
 * seqOf pushes hits into a sequence in that storage, run partitions it, and labelsOf reads the
 * labels back. TearDown releases the storage and expects the pool to be empty, so everything a
 * partition allocates must end up in that storage. A table-driven callback and a brute-force
 * union-find supply the expected labels and class counts.
 */
#include "detect/base/partition.h"
#include "platform/pool_ptr.h"

#include "platform/pool_probe.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

namespace {

// A detector-like hit: a leading word (negative marks a free slot), then a square.
struct Hit {
    MInt32 tag, x, y, size;
};

// Adapts afSimilarFaceWindows to the partition's comparison signature; the tag and the user
// pointer are ignored.
MInt32 faceRule(const MVoid* a, const MVoid* b, MVoid*) {
    const auto* p = static_cast<const Hit*>(a);
    const auto* q = static_cast<const Hit*>(b);
    return afSimilarFaceWindows(p->x, p->y, p->size, q->x, q->y, q->size);
}

// Same adapter for afSimilarPatterns, whose tolerance comes from the first window, so this rule is
// not symmetric.
MInt32 patternRule(const MVoid* a, const MVoid* b, MVoid*) {
    const auto* p = static_cast<const Hit*>(a);
    const auto* q = static_cast<const Hit*>(b);
    return afSimilarPatterns(p->x, p->y, p->size, q->x, q->y, q->size);
}

// Similar when the user data's table says so (by tag), and never for a free slot.
MInt32 tableRule(const MVoid* a, const MVoid* b, MVoid* user) {
    const auto* p = static_cast<const Hit*>(a);
    const auto* q = static_cast<const Hit*>(b);
    // These fail the test if the partition ever hands the rule a slot with a negative tag, or
    // compares an element with itself.
    EXPECT_GE(p->tag, 0);
    EXPECT_GE(q->tag, 0);
    EXPECT_NE(p, q);
    // The user pointer must be a vector of tag pairs; order within a pair does not matter, since
    // the check below tries both orders.
    const auto& pairs = *static_cast<std::vector<std::pair<int, int>>*>(user);
    for (const auto& [i, j] : pairs) {
        if ((p->tag == i && q->tag == j) || (p->tag == j && q->tag == i)) return 1;
    }
    return 0;
}

std::vector<MInt32> labelsOf(const AfSeq* labels) {
    std::vector<MInt32> out;
    // Copies each label out through afGetSeqElem, one MInt32 per hit in sequence order.
    for (MInt32 i = 0; i < labels->total; ++i) out.push_back(*static_cast<MInt32*>(afGetSeqElem(labels, i)));
    return out;
}

class Partition : public testing::Test {
protected:
    // One megabyte pool per test; a storage block size of 0 selects the default size.
    MemPool pool{1 << 20};
    AfMemStorage* storage = afCreateMemStorage(0, pool.handle());
    void TearDown() override {
        afReleaseMemStorage(&storage, pool.handle());
        // Releasing the storage must return every byte to the pool, so anything a partition
        // allocated outside the storage, or left behind, shows up here.
        EXPECT_EQ(poolUsage(pool.handle()), PoolUsage{});
    }
    AfSeq* seqOf(const std::vector<Hit>& hits) {
        // The header size is exactly sizeof(AfSeq) and each element is one Hit, pushed in order so
        // that hit i has index i.
        AfSeq* seq = afCreateSeq(0, sizeof(AfSeq), sizeof(Hit), storage, pool.handle());
        for (const Hit& h : hits) afSeqPush(seq, &h, pool.handle());
        return seq;
    }
    // Returns the labels, or fails the test.
    std::vector<MInt32> run(const std::vector<Hit>& hits, AfCmpFunc rule, void* user, MInt32 isSet, MInt32* classes) {
        AfSeq* labels = nullptr;
        *classes = afPartitionSeq(pool.handle(), seqOf(hits), nullptr, &labels, rule, user, isSet);
        EXPECT_NE(labels, nullptr);
        // An empty vector on failure keeps the caller's comparison well defined after the EXPECT
        // above has recorded the failure.
        return labels != nullptr ? labelsOf(labels) : std::vector<MInt32>{};
    }
};

TEST_F(Partition, SmallCases) {
    using Pairs = std::vector<std::pair<int, int>>;
    struct Case {
        const char* name;
        std::vector<int> tags;  // negative: a free slot
        Pairs similar;
        MInt32 isSet;
        std::vector<MInt32> labels;
        MInt32 classes;
    };
    // Classes are numbered from 0 in the order their first member appears. In "free slot", tag -1
    // keeps label -1, tags 0 and 3 join as class 0, and tag 2 becomes class 1, giving 2 classes.
    const Case cases[] = {
        {"empty", {}, {}, 0, {}, 0},
        {"first and third", {0, 1, 2}, {{0, 2}}, 0, {0, 1, 0}, 2},
        {"chain", {0, 1, 2}, {{0, 1}, {1, 2}}, 0, {0, 0, 0}, 1},
        {"all apart", {0, 1, 2, 3}, {}, 0, {0, 1, 2, 3}, 4},
        {"free slot", {0, -1, 2, 3}, {{0, 3}}, 1, {0, -1, 1, 0}, 2},
        {"negative tag without the set flag takes part", {5, 6}, {{5, 6}}, 0, {0, 0}, 1},
        {"two chains joined late", {0, 1, 2, 3, 4}, {{0, 2}, {1, 3}, {3, 4}, {4, 2}}, 0, {0, 0, 0, 0, 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Hit> hits;
        // Only the tag matters to tableRule, so the coordinates stay zero.
        for (int t : c.tags) hits.push_back({t, 0, 0, 0});
        Pairs similar = c.similar;
        MInt32 classes = -1;
        EXPECT_EQ(run(hits, tableRule, &similar, c.isSet, &classes), c.labels);
        EXPECT_EQ(classes, c.classes);
    }
}

TEST_F(Partition, MissingArgumentsGiveNoLabels) {
    AfSeq* seq = seqOf({{0, 0, 0, 10}});
    AfSeq* labels = reinterpret_cast<AfSeq*>(this);  // must be overwritten with null
    // A null sequence gives zero classes and resets the labels pointer to null; a null rule or a
    // null labels pointer also gives zero.
    EXPECT_EQ(afPartitionSeq(pool.handle(), nullptr, storage, &labels, faceRule, nullptr, 0), 0);
    EXPECT_EQ(labels, nullptr);
    EXPECT_EQ(afPartitionSeq(pool.handle(), seq, storage, &labels, nullptr, nullptr, 0), 0);
    EXPECT_EQ(afPartitionSeq(pool.handle(), seq, storage, nullptr, faceRule, nullptr, 0), 0);
    AfSeq orphan{};
    orphan.total = 0;
    // A sequence with no storage of its own, with no storage passed either, also gives zero and
    // null labels.
    EXPECT_EQ(afPartitionSeq(pool.handle(), &orphan, nullptr, &labels, faceRule, nullptr, 0), 0);
    EXPECT_EQ(labels, nullptr);
    // With a storage given, the labels go there.
    AfMemStorage* other = afCreateMemStorage(0, pool.handle());
    // A single hit forms one class, labelled 0.
    EXPECT_EQ(afPartitionSeq(pool.handle(), seq, other, &labels, faceRule, nullptr, 0), 1);
    ASSERT_NE(labels, nullptr);
    EXPECT_EQ(labels->storage, other);
    EXPECT_EQ(labelsOf(labels), std::vector<MInt32>{0});
    afReleaseMemStorage(&other, pool.handle());
}

TEST_F(Partition, WorkMemoryGoesBackToTheStorage) {
    std::vector<Hit> hits;
    // This is a 30 by 20 grid with spacing 7 and window size 20. The face rule allows centre
    // offsets of at most 20 / 4 = 5, so no two hits are similar and every hit is its own class.
    for (int i = 0; i < 600; ++i) hits.push_back({i, (i % 30) * 7, (i / 30) * 7, 20});
    AfSeq* seq = seqOf(hits);
    AfSeq* labels = nullptr;
    ASSERT_GT(afPartitionSeq(pool.handle(), seq, nullptr, &labels, faceRule, nullptr, 0), 0);
    // Taken after the first run, once the storage has grown to what one partition needs.
    const PoolUsage after = poolUsage(pool.handle());
    // The nodes' blocks came back to the storage: the same partition again needs no new memory
    // beyond its labels, which fit the returned blocks.
    ASSERT_GT(afPartitionSeq(pool.handle(), seq, nullptr, &labels, faceRule, nullptr, 0), 0);
    EXPECT_EQ(poolUsage(pool.handle()), after);
}

TEST(PartitionMemory, RunningOutGivesZeroAndNoLabels) {
    MemPool pool(8192);
    // A 1024-byte block size in an 8 KB pool: the push loop stops when the pool can give no
    // further block, leaving nothing for the partition's work memory.
    AfMemStorage* storage = afCreateMemStorage(1024, pool.handle());
    AfSeq* seq = afCreateSeq(0, sizeof(AfSeq), sizeof(Hit), storage, pool.handle());
    int n = 0;
    for (;; ++n) {
        const Hit h{n, n, n, 10};
        if (afSeqPush(seq, &h, pool.handle()) == nullptr) break;
    }
    // Enough hits that the partition has real work to allocate for.
    ASSERT_GT(n, 10);
    AfSeq* labels = nullptr;
    // Running out must give zero classes and null labels, and the release below must still bring
    // the pool back to empty.
    EXPECT_EQ(afPartitionSeq(pool.handle(), seq, nullptr, &labels, faceRule, nullptr, 0), 0);
    EXPECT_EQ(labels, nullptr);
    afReleaseMemStorage(&storage, pool.handle());
    EXPECT_EQ(poolUsage(pool.handle()), PoolUsage{});
}

// Brute force: union of every ordered pair the rule joins, classes numbered by first element.
std::vector<MInt32> bruteForce(const std::vector<Hit>& hits, AfCmpFunc rule, MInt32 isSet, MInt32* classes) {
    // Every ordered pair is tried, so a pair joins when the rule holds in either direction. The
    // test expects afPartitionSeq to agree, including for the asymmetric pattern rule.
    const std::size_t n = hits.size();
    std::vector<std::size_t> parent(n);
    std::iota(parent.begin(), parent.end(), std::size_t{0});
    // A plain root search without path compression, which is enough for these few hundred
    // elements.
    auto find = [&](std::size_t i) {
        while (parent[i] != i) i = parent[i];
        return i;
    };
    // With isSet 0 every hit takes part; with isSet 1 a negative tag marks a free slot that is
    // never compared and keeps label -1.
    auto takesPart = [&](std::size_t i) { return isSet == 0 || hits[i].tag >= 0; };
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            if (i != j && takesPart(i) && takesPart(j) && rule(&hits[i], &hits[j], nullptr) != 0) {
                parent[find(i)] = find(j);
            }
        }
    }
    std::vector<MInt32> labels(n, -1), classOfRoot(n, -1);
    *classes = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!takesPart(i)) continue;
        const std::size_t r = find(i);
        // The first member met in index order gives its root the next class number, which is the
        // numbering the partition is expected to produce.
        if (classOfRoot[r] < 0) classOfRoot[r] = (*classes)++;
        labels[i] = classOfRoot[r];
    }
    return labels;
}

TEST_F(Partition, AgreesWithBruteForceUnionFind) {
    for (const unsigned seed : {11u, 12u, 13u, 14u, 15u, 16u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        // 20 to 269 hits on a square of 40 to 439 pixels, so both dense clusters and isolated hits
        // occur.
        const int n = 20 + static_cast<int>(rng() % 250);
        const int span = 40 + static_cast<int>(rng() % 400);
        std::vector<Hit> hits;
        for (int i = 0; i < n; ++i) {
            // Tags run from -1 to 8 and sizes from 12 to 41, so about one hit in ten is a free
            // slot when isSet is 1.
            hits.push_back({static_cast<MInt32>(rng() % 10) - 1, static_cast<MInt32>(rng() % span),
                            static_cast<MInt32>(rng() % span), 12 + static_cast<MInt32>(rng() % 30)});
        }
        // Each hit set is checked against both rules and both settings of the set flag.
        for (const AfCmpFunc rule : {faceRule, patternRule}) {
            for (const MInt32 isSet : {0, 1}) {
                MInt32 expectedClasses = 0, classes = -1;
                const auto expected = bruteForce(hits, rule, isSet, &expectedClasses);
                EXPECT_EQ(run(hits, rule, nullptr, isSet, &classes), expected) << "set " << isSet;
                EXPECT_EQ(classes, expectedClasses);
            }
        }
    }
}

TEST(SimilarityRules, FaceWindows) {
    struct Case {
        MInt32 x1, y1, s1, x2, y2, s2;
        bool similar;
    };
    // Centres here are x + size / 2 in integers: 46 + 29 / 2 = 60 and 45 + 30 / 2 = 60.
    const Case cases[] = {
        // Same centre (60, 60): sizes 20 and 29 are similar, 20 and 30 are not (30 < 30 fails).
        {50, 50, 20, 46, 46, 29, true},
        {50, 50, 20, 45, 45, 30, false},
        // Centre offsets up to (larger size) / 4 on each axis.
        {0, 0, 20, 5, 5, 20, true},
        {0, 0, 20, 6, 0, 20, false},
        {0, 0, 20, 0, -5, 20, true},
        {0, 0, 20, 0, -6, 20, false},
        {0, 0, 21, 5, 5, 21, true},  // 21 >> 2 == 5
    };
    for (const Case& c : cases) {
        EXPECT_EQ(afSimilarFaceWindows(c.x1, c.y1, c.s1, c.x2, c.y2, c.s2) != 0, c.similar)
            << c.x1 << "," << c.y1 << "," << c.s1 << " vs " << c.x2 << "," << c.y2 << "," << c.s2;
        EXPECT_EQ(afSimilarFaceWindows(c.x2, c.y2, c.s2, c.x1, c.y1, c.s1) != 0, c.similar);  // symmetric
    }
}

TEST(SimilarityRules, EyeRectsAndPatternsTakeTheirToleranceFromTheFirst) {
    // Eye rects: dx = (w1 + 2) / 5 = 4 for w1 = 20; widths within (6 w + 2) / 5.
    EXPECT_TRUE(afSimilarEyeRects(100, 100, 20, 10, 104, 98, 24, 10));
    EXPECT_FALSE(afSimilarEyeRects(100, 100, 20, 10, 105, 100, 20, 10));
    EXPECT_FALSE(afSimilarEyeRects(100, 100, 20, 10, 100, 103, 20, 10));  // dy = (10 + 2) / 5 = 2
    EXPECT_FALSE(afSimilarEyeRects(100, 100, 20, 10, 100, 100, 25, 10));  // 25 > (120 + 2) / 5 = 24
    // Asymmetric: from the wider rect the tolerance reaches, from the narrow one it does not.
    EXPECT_TRUE(afSimilarEyeRects(100, 100, 24, 10, 95, 100, 20, 10));
    EXPECT_FALSE(afSimilarEyeRects(95, 100, 20, 10, 100, 100, 24, 10));

    // Patterns: d = round(0.2 size1), sizes within round(1.2 size).
    EXPECT_TRUE(afSimilarPatterns(0, 0, 10, 2, -2, 12));
    EXPECT_FALSE(afSimilarPatterns(0, 0, 10, 3, 0, 10));
    EXPECT_FALSE(afSimilarPatterns(0, 0, 10, 0, 0, 13));
    EXPECT_TRUE(afSimilarPatterns(0, 0, 13, 3, 0, 11));   // round(2.6) = 3 from the larger
    EXPECT_FALSE(afSimilarPatterns(3, 0, 11, 0, 0, 13));  // round(2.2) = 2 from the smaller
    EXPECT_TRUE(afSimilarPatterns(0, 0, 12, 0, 0, 14));   // round(14.4) = 14
    EXPECT_FALSE(afSimilarPatterns(0, 0, 12, 0, 0, 15));
}

}  // namespace
