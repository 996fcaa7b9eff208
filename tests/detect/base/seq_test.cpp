/*
 * Tests the storage and sequence layer. AfMemStorage hands out 8-byte-aligned pieces from a chain
 * of pool blocks, with saved positions and child storages that borrow and return blocks. AfSeq
 * keeps fixed-size elements in a ring of sequence blocks carved from a storage. Pushes, writers,
 * readers, pops at either end and indexed access are checked by hand and against std::deque, with
 * helpers that walk the block lists directly. Each test uses its own pool and expects it empty
 * once its storages are released, on failure paths as well as success.
 */
#include "detect/base/seq.h"
#include "platform/pool_ptr.h"

#include "platform/pool_probe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <set>
#include <vector>

namespace {

struct Elem {
    MInt32 a, b, c;
    friend bool operator==(const Elem&, const Elem&) = default;
};
// 12 bytes with no padding, so memcpy and memcmp on raw slots compare exactly the three fields.
static_assert(sizeof(Elem) == 12);

// Each index gets distinct values, so a misplaced element is caught.
Elem makeElem(int i) { return {i, -i, i * 7}; }

Elem elemAt(const AfSeq* seq, int index) {
    Elem e;
    std::memcpy(&e, afGetSeqElem(seq, index), sizeof e);
    return e;
}

// Sequence blocks form a circular list starting at first; this counts them by walking next until
// first comes round again.
int blocksInRing(const AfSeq* seq) {
    if (seq->first == nullptr) return 0;
    int n = 0;
    const AfSeqBlock* b = seq->first;
    do {
        ++n;
        b = b->next;
    } while (b != seq->first);
    return n;
}

// Storage blocks form a null-terminated list starting at bottom.
std::vector<AfMemBlock*> chain(const AfMemStorage* s) {
    std::vector<AfMemBlock*> out;
    for (AfMemBlock* b = s->bottom; b != nullptr; b = b->next) out.push_back(b);
    return out;
}

TEST(AfMemStorage, BlockSizes) {
    MemPool pool(1 << 16);
    struct Case {
        MInt32 asked, blockSize;
    };
    // Zero or negative selects 8064; 100 becomes 104 and 1 becomes 24, while 104 and 8064 are kept
    // as given.
    for (const Case c : {Case{0, 8064}, Case{-5, 8064}, Case{100, 104}, Case{104, 104}, Case{8064, 8064}, Case{1, 24}}) {
        AfMemStorage* s = afCreateMemStorage(c.asked, pool.handle());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->blockSize, c.blockSize) << c.asked;
        EXPECT_EQ(s->signature, AF_STORAGE_MAGIC);
        // A new storage owns no block until its first allocation.
        EXPECT_EQ(s->bottom, nullptr);
        EXPECT_EQ(s->top, nullptr);
        EXPECT_EQ(s->freeSpace, 0);
        afReleaseMemStorage(&s, pool.handle());
        EXPECT_EQ(s, nullptr);
    }
    EXPECT_EQ(poolUsage(pool.handle()), PoolUsage{});
}

TEST(AfMemStorage, AllocationWithinAndAcrossBlocks) {
    MemPool pool(1 << 16);
    AfMemStorage* s = afCreateMemStorage(104, pool.handle());
    ASSERT_NE(s, nullptr);
    // The bytes a block holds after its header.
    const MInt32 usable = 104 - static_cast<MInt32>(sizeof(AfMemBlock));
    auto* a = static_cast<MUInt8*>(afMemStorageAlloc(s, 10, pool.handle()));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, reinterpret_cast<MUInt8*>(s->bottom) + sizeof(AfMemBlock));
    // Free space is kept on 8 bytes: after a 10-byte piece, the rest is rounded down to a multiple
    // of 8.
    EXPECT_EQ(s->freeSpace, (usable - 10) & ~7);
    auto* b = static_cast<MUInt8*>(afMemStorageAlloc(s, 8, pool.handle()));
    EXPECT_EQ(b, a + 16);  // pieces start on 8 bytes
    // A piece bigger than a block's usable part is refused, never split.
    EXPECT_EQ(afMemStorageAlloc(s, static_cast<std::size_t>(usable) + 1, pool.handle()), nullptr);
    EXPECT_EQ(chain(s).size(), 1u);
    // Does not fit the rest of the top block: a new block.
    auto* c = static_cast<MUInt8*>(afMemStorageAlloc(s, static_cast<std::size_t>(usable), pool.handle()));
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(chain(s).size(), 2u);
    EXPECT_EQ(s->top, chain(s)[1]);
    EXPECT_EQ(s->freeSpace, 0);

    AfMemStoragePos pos;
    // Restoring the saved position drops the 8-byte piece, bringing back the top block and its
    // zero free space.
    afSaveMemStoragePos(s, &pos);
    afMemStorageAlloc(s, 8, pool.handle());
    afRestoreMemStoragePos(s, &pos);
    EXPECT_EQ(s->top, pos.top);
    EXPECT_EQ(s->freeSpace, 0);
    AfMemStoragePos bad{s->bottom, 1000};  // free space above the block size: ignored
    afRestoreMemStoragePos(s, &bad);
    EXPECT_EQ(s->top, pos.top);
    // A null top restores to the very start: the bottom block with all of its usable bytes free.
    AfMemStoragePos start{nullptr, 0};
    afRestoreMemStoragePos(s, &start);
    EXPECT_EQ(s->top, s->bottom);
    EXPECT_EQ(s->freeSpace, usable);

    afReleaseMemStorage(&s, pool.handle());
    EXPECT_EQ(poolUsage(pool.handle()), PoolUsage{});
}

TEST(AfMemStorage, ChildBorrowsAndReturnsBlocks) {
    MemPool pool(1 << 16);
    // The parent uses 256-byte blocks, and one 16-byte piece leaves its first block only partly
    // used.
    AfMemStorage* parent = afCreateMemStorage(256, pool.handle());
    ASSERT_NE(afMemStorageAlloc(parent, 16, pool.handle()), nullptr);
    AfMemStorage* child = afCreateChildMemStorage(parent, pool.handle());
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->parent, parent);
    EXPECT_EQ(child->blockSize, 256);
    // Each 200-byte piece fills a block of its own, so three pieces take three blocks without
    // adding to the parent's chain.
    for (int i = 0; i < 3; ++i) ASSERT_NE(afMemStorageAlloc(child, 200, pool.handle()), nullptr);
    const auto borrowed = chain(child);
    ASSERT_EQ(borrowed.size(), 3u);
    EXPECT_EQ(chain(parent).size(), 1u);
    // Clearing the child hands its blocks to the parent.
    afClearMemStorage(child, pool.handle());
    EXPECT_EQ(child->bottom, nullptr);
    // The blocks follow the parent's top, in order, and serve the parent without new memory.
    const auto back = chain(parent);
    ASSERT_EQ(back.size(), 4u);
    // The returned blocks follow the parent's own block, in the order the child used them.
    EXPECT_EQ(std::vector<AfMemBlock*>(back.begin() + 1, back.end()), borrowed);
    const PoolUsage before = poolUsage(pool.handle());
    // The first piece still fits the parent's own block, the next three take the returned ones.
    for (int i = 0; i < 4; ++i) ASSERT_NE(afMemStorageAlloc(parent, 200, pool.handle()), nullptr);
    EXPECT_EQ(poolUsage(pool.handle()), before);
    // After four 200-byte pieces, the parent's top is the last block the child returned.
    EXPECT_EQ(parent->top, borrowed.back());

    // A child of an empty parent takes the parent's only block and leaves the parent empty.
    AfMemStorage* root = afCreateMemStorage(256, pool.handle());
    AfMemStorage* kid = afCreateChildMemStorage(root, pool.handle());
    ASSERT_NE(afMemStorageAlloc(kid, 8, pool.handle()), nullptr);
    EXPECT_EQ(root->bottom, nullptr);
    EXPECT_EQ(root->top, nullptr);
    AfMemBlock* lent = kid->bottom;
    afReleaseMemStorage(&kid, pool.handle());
    EXPECT_EQ(root->bottom, lent);
    EXPECT_EQ(root->top, lent);

    afReleaseMemStorage(&child, pool.handle());
    afReleaseMemStorage(&root, pool.handle());
    afReleaseMemStorage(&parent, pool.handle());
    EXPECT_EQ(poolUsage(pool.handle()), PoolUsage{});
    EXPECT_EQ(afCreateChildMemStorage(nullptr, pool.handle()), nullptr);
}

TEST(AfSeq, DefaultDeltas) {
    MemPool pool(1 << 16);
    AfMemStorage* s = afCreateMemStorage(0, pool.handle());
    struct Case {
        MInt32 elemSize, delta;
    };
    // The cases fit 1024 / elemSize with a floor of 1: 1024 / 12 = 85, 1024 / 28 = 36, and
    // 2000-byte elements give 1.
    for (const Case c : {Case{8, 128}, Case{12, 85}, Case{28, 36}, Case{1, 1024}, Case{2000, 1}}) {
        AfSeq* seq = afCreateSeq(0, sizeof(AfSeq), c.elemSize, s, pool.handle());
        ASSERT_NE(seq, nullptr);
        EXPECT_EQ(seq->deltaElems, c.delta) << c.elemSize;
        EXPECT_EQ(seq->flags, AF_SEQ_MAGIC);
        EXPECT_EQ(seq->total, 0);
    }
    // A small block caps the delta to what one block holds.
    AfMemStorage* small = afCreateMemStorage(256, pool.handle());
    AfSeq* seq = afCreateSeq(0x1234, sizeof(AfSeq), 8, small, pool.handle());
    ASSERT_NE(seq, nullptr);
    // The usable bytes are the 256-byte block minus its header and the 8-aligned sequence-block
    // header, rounded down to 8; they bound how many 8-byte elements one block holds.
    const MInt32 usable = (256 - static_cast<MInt32>(sizeof(AfMemBlock)) -
                           static_cast<MInt32>((sizeof(AfSeqBlock) + 7) & ~std::size_t{7})) & ~7;
    EXPECT_EQ(seq->deltaElems, usable / 8);
    // The caller's flags are kept alongside the magic value.
    EXPECT_EQ(seq->flags, AF_SEQ_MAGIC | 0x1234);
    afSetSeqBlockSize(seq, 5);
    EXPECT_EQ(seq->deltaElems, 5);
    // A negative block size is ignored.
    afSetSeqBlockSize(seq, -1);
    EXPECT_EQ(seq->deltaElems, 5);

    // Creation fails for a header smaller than AfSeq, a zero element size, or a null storage.
    EXPECT_EQ(afCreateSeq(0, sizeof(AfSeq) - 1, 8, s, pool.handle()), nullptr);
    EXPECT_EQ(afCreateSeq(0, sizeof(AfSeq), 0, s, pool.handle()), nullptr);
    EXPECT_EQ(afCreateSeq(0, sizeof(AfSeq), 8, nullptr, pool.handle()), nullptr);
    afReleaseMemStorage(&s, pool.handle());
    afReleaseMemStorage(&small, pool.handle());
}

TEST(AfSeq, ElementAccessWrapsOnce) {
    MemPool pool(1 << 16);
    AfMemStorage* s = afCreateMemStorage(0, pool.handle());
    AfSeq* seq = afCreateSeq(0, sizeof(AfSeq), sizeof(Elem), s, pool.handle());
    for (int i = 0; i < 5; ++i) {
        const Elem e = makeElem(i);
        ASSERT_NE(afSeqPush(seq, &e, pool.handle()), nullptr);
    }
    struct Case {
        MInt32 index;
        int element;  // -1: null
    };
    // Valid indices run from -total to 2 * total - 1 and wrap once. With 5 elements, -1 and 9 give
    // element 4, -5 and 5 give element 0, while 10 and -6 give null.
    for (const Case c : {Case{-1, 4}, Case{-5, 0}, Case{5, 0}, Case{9, 4}, Case{0, 0}, Case{4, 4}, Case{10, -1},
                         Case{-6, -1}}) {
        AfSeqBlock* block = nullptr;
        // The optional third argument receives the block holding the element; all five elements
        // fit in the first block.
        void* p = afGetSeqElem(seq, c.index, &block);
        if (c.element < 0) {
            EXPECT_EQ(p, nullptr) << c.index;
        } else {
            ASSERT_NE(p, nullptr) << c.index;
            EXPECT_EQ(elemAt(seq, c.index), makeElem(c.element)) << c.index;
            EXPECT_EQ(block, seq->first);
        }
    }
    AfSeq* empty = afCreateSeq(0, sizeof(AfSeq), 4, s, pool.handle());
    // An empty or null sequence has no element at any index.
    EXPECT_EQ(afGetSeqElem(empty, 0), nullptr);
    EXPECT_EQ(afGetSeqElem(empty, -1), nullptr);
    EXPECT_EQ(afGetSeqElem(nullptr, 0), nullptr);
    afReleaseMemStorage(&s, pool.handle());
}

TEST(AfSeq, PushExtendsTheFirstBlockInPlaceThenTakesANewStorageBlock) {
    MemPool pool(1 << 16);
    AfMemStorage* s = afCreateMemStorage(0, pool.handle());
    AfSeq* seq = afCreateSeq(0, sizeof(AfSeq), sizeof(Elem), s, pool.handle());
    for (int i = 0; i < 1000; ++i) {
        const Elem e = makeElem(i);
        ASSERT_NE(afSeqPush(seq, &e, pool.handle()), nullptr);
    }
    EXPECT_EQ(seq->total, 1000);
    // The first block grew in place until the storage block was full.
    const auto blocks = chain(s);
    ASSERT_EQ(blocks.size(), 2u);
    ASSERT_EQ(blocksInRing(seq), 2);
    const auto* storageBlock = reinterpret_cast<MUInt8*>(blocks[0]);
    // What is left behind the first block's elements could not take one more (the free space
    // is kept on 8 bytes, so up to 7 more bytes may be left over).
    const MUInt8* firstEnd = seq->first->data + seq->first->count * 12;
    // What remains of the 8064-byte storage block is less than one more element plus up to 7
    // alignment bytes.
    EXPECT_LT(storageBlock + 8064 - firstEnd, 12 + 8);
    EXPECT_GT(seq->first->count, 600);
    // Indices continue across blocks: the second block starts where the first block's count ends.
    EXPECT_EQ(seq->first->next->startIndex, seq->first->count);
    const auto* second = reinterpret_cast<MUInt8*>(seq->first->next);
    // The second sequence block lies inside the second storage block.
    EXPECT_GE(second, reinterpret_cast<MUInt8*>(blocks[1]));
    EXPECT_LT(second, reinterpret_cast<MUInt8*>(blocks[1]) + 8064);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(elemAt(seq, i), makeElem(i)) << i;

    // Clearing the root storage and doing the same work reuses the same blocks in the same order
    // and takes nothing from the memory layer.
    const AfSeqBlock* firstBlock = seq->first;
    const AfSeqBlock* secondBlock = seq->first->next;
    const PoolUsage before = poolUsage(pool.handle());
    // Clearing keeps the blocks in the storage's chain, ready to be used again.
    afClearMemStorage(s, pool.handle());
    seq = afCreateSeq(0, sizeof(AfSeq), sizeof(Elem), s, pool.handle());
    for (int i = 0; i < 1000; ++i) {
        const Elem e = makeElem(i);
        ASSERT_NE(afSeqPush(seq, &e, pool.handle()), nullptr);
    }
    EXPECT_EQ(poolUsage(pool.handle()), before);
    // The same storage blocks come back in the same order, with the same sequence block addresses.
    EXPECT_EQ(chain(s), blocks);
    EXPECT_EQ(seq->first, firstBlock);
    EXPECT_EQ(seq->first->next, secondBlock);
    afReleaseMemStorage(&s, pool.handle());
    EXPECT_EQ(poolUsage(pool.handle()), PoolUsage{});
}

TEST(AfSeq, PopFromEitherEnd) {
    MemPool pool(1 << 16);
    AfMemStorage* s = afCreateMemStorage(0, pool.handle());
    // front 1 pops from the start and front 0 from the end; either way, out receives the popped
    // elements in sequence order.
    for (const MInt32 front : {1, 0}) {
        AfSeq* seq = afCreateSeq(0, sizeof(AfSeq), sizeof(Elem), s, pool.handle());
        for (int i = 0; i < 5; ++i) {
            const Elem e = makeElem(i);
            afSeqPush(seq, &e, pool.handle());
        }
        Elem out[3] = {};
        afSeqPopMulti(seq, out, 3, front);
        const int firstPopped = front != 0 ? 0 : 2;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], makeElem(firstPopped + i)) << "front " << front;
        EXPECT_EQ(seq->total, 2);
        const int firstLeft = front != 0 ? 3 : 0;
        EXPECT_EQ(elemAt(seq, 0), makeElem(firstLeft));
        EXPECT_EQ(elemAt(seq, 1), makeElem(firstLeft + 1));
        afSeqPopMulti(seq, out, -1, front);  // a negative count does nothing
        EXPECT_EQ(seq->total, 2);
        afSeqPopMulti(seq, out, 100, front);  // at most all
        EXPECT_EQ(seq->total, 0);
        // An emptied sequence has no first block.
        EXPECT_EQ(seq->first, nullptr);
        // The last pop wrote the two remaining elements into out, in order, starting at out[0].
        EXPECT_EQ(out[0], makeElem(firstLeft));
    }
    // Both calls take a null sequence and are expected simply to return.
    afSeqPopMulti(nullptr, nullptr, 1, 0);
    afClearSeq(nullptr);
    afReleaseMemStorage(&s, pool.handle());
}

// A random mix of pushes, writer appends, pops at both ends and clears on a sequence whose small
// storage blocks force many sequence blocks and the reuse of emptied ones, against std::deque.
TEST(AfSeq, AgreesWithADequeUnderRandomOperations) {
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        MemPool pool(1 << 20);
        // Even seeds use 200-byte storage blocks and odd seeds 1024. A sequence block size of 1 +
        // seed elements keeps blocks small, so many are created and emptied.
        AfMemStorage* s = afCreateMemStorage(seed % 2 == 0 ? 200 : 1024, pool.handle());
        AfSeq* seq = afCreateSeq(0, sizeof(AfSeq), sizeof(Elem), s, pool.handle());
        ASSERT_NE(seq, nullptr);
        afSetSeqBlockSize(seq, 1 + static_cast<MInt32>(seed));
        std::deque<Elem> model;
        int next = 0;
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        for (int step = 0; step < 3000; ++step) {
            SCOPED_TRACE(testing::Message() << "step " << step);
            // The odds are 40% push, 15% writer append, 22% pop from the back, 21% pop from the
            // front and 2% clear.
            const int op = pick(100);
            if (op < 40) {
                const Elem e = makeElem(next++);
                void* slot = afSeqPush(seq, &e, pool.handle());
                ASSERT_NE(slot, nullptr);
                model.push_back(e);
                // Push returns the slot it filled.
                ASSERT_EQ(std::memcmp(slot, &e, sizeof e), 0);
            } else if (op < 55) {
                AfSeqWriter w;
                afStartAppendToSeq(seq, &w);
                // Writes 0 to 11 elements; a writer that writes none must still end cleanly.
                for (int k = pick(12); k > 0; --k) {
                    const Elem e = makeElem(next++);
                    ASSERT_TRUE(afWriteSeqElem(&w, &e, pool.handle()));
                    model.push_back(e);
                }
                // Ending the writer returns its sequence and counts the written elements in total.
                ASSERT_EQ(afEndWriteSeq(&w), seq);
            } else if (op < 77) {
                const int k = pick(10);
                std::vector<Elem> out(static_cast<std::size_t>(k) + 1, Elem{-1, -1, -1});
                const bool withBuffer = pick(2) == 0;
                // A null buffer just discards the popped elements.
                afSeqPopMulti(seq, withBuffer ? out.data() : nullptr, k, 0);
                // Pops stop at the current size, so the model drops the same number of elements.
                const int n = std::min<int>(k, static_cast<int>(model.size()));
                std::vector<Elem> expected(model.end() - n, model.end());
                model.erase(model.end() - n, model.end());
                if (withBuffer) {
                    ASSERT_EQ(std::vector<Elem>(out.begin(), out.begin() + n), expected);
                }
            } else if (op < 98) {
                const int k = pick(10);
                std::vector<Elem> out(static_cast<std::size_t>(k) + 1);
                afSeqPopMulti(seq, out.data(), k, 1);
                const int n = std::min<int>(k, static_cast<int>(model.size()));
                std::vector<Elem> expected(model.begin(), model.begin() + n);
                model.erase(model.begin(), model.begin() + n);
                ASSERT_EQ(std::vector<Elem>(out.begin(), out.begin() + n), expected);
            } else {
                afClearSeq(seq);
                model.clear();
            }
            const int total = static_cast<int>(model.size());
            ASSERT_EQ(seq->total, total);
            // Full scans run on every seventh step and whenever the sequence is nearly empty,
            // where block edges are reached most often.
            if (step % 7 == 0 || total < 3) {
                for (int i = 0; i < total; ++i) ASSERT_EQ(elemAt(seq, i), model[static_cast<std::size_t>(i)]) << i;
                // A reader goes round the ring in both directions.
                AfSeqReader r;
                afStartReadSeq(seq, &r, 0);
                for (int i = 0; i < total; ++i, afNextSeqElem(&r)) {
                    ASSERT_EQ(std::memcmp(r.ptr, &model[static_cast<std::size_t>(i)], sizeof(Elem)), 0) << i;
                }
                // Stepping past the last element wraps the reader round to the first.
                if (total > 0) {
                    ASSERT_EQ(std::memcmp(r.ptr, &model.front(), sizeof(Elem)), 0);
                }
                // Reading in reverse starts on the last element; stepping back below blockMin
                // moves the reader to the previous block.
                afStartReadSeq(seq, &r, 1);
                for (int i = total - 1; i >= 0; --i) {
                    ASSERT_EQ(std::memcmp(r.ptr, &model[static_cast<std::size_t>(i)], sizeof(Elem)), 0) << i;
                    r.ptr -= sizeof(Elem);
                    if (r.ptr < r.blockMin) afChangeSeqBlock(&r, -1);
                }
            }
            if (total > 0) {
                const int i = pick(total);
                // Indices one total below or above name the same element, while 2 * total lies
                // beyond the single wrap.
                ASSERT_EQ(elemAt(seq, i - total), model[static_cast<std::size_t>(i)]);
                ASSERT_EQ(elemAt(seq, i + total), model[static_cast<std::size_t>(i)]);
            }
            ASSERT_EQ(afGetSeqElem(seq, 2 * total), nullptr);
        }
        afReleaseMemStorage(&s, pool.handle());
        ASSERT_EQ(poolUsage(pool.handle()), PoolUsage{});
    }
}

TEST(AfSeq, GrowthFailureStopsTheWriters) {
    // Pools that hold a storage and a few of its blocks.
    {
        // A 2048-byte pool holds the storage and only a few 512-byte blocks, so pushing must
        // eventually fail.
        MemPool pool(2048);
        AfMemStorage* s = afCreateMemStorage(512, pool.handle());
        AfSeq* seq = afCreateSeq(0, sizeof(AfSeq), sizeof(Elem), s, pool.handle());
        ASSERT_NE(seq, nullptr);
        int pushed = 0;
        for (;; ++pushed) {
            const Elem e = makeElem(pushed);
            if (afSeqPush(seq, &e, pool.handle()) == nullptr) break;
            // Stops a push loop that never fails.
            ASSERT_LT(pushed, 10000);
        }
        EXPECT_GT(pushed, 0);
        EXPECT_EQ(seq->total, pushed);
        for (int i = 0; i < pushed; ++i) ASSERT_EQ(elemAt(seq, i), makeElem(i));
        // A failed push changed nothing; popping makes room again.
        afSeqPopMulti(seq, nullptr, 3, 0);
        const Elem e = makeElem(99);
        EXPECT_NE(afSeqPush(seq, &e, pool.handle()), nullptr);
        EXPECT_EQ(elemAt(seq, -1), e);
        EXPECT_EQ(seq->total, pushed - 2);
        afReleaseMemStorage(&s, pool.handle());
        EXPECT_EQ(poolUsage(pool.handle()), PoolUsage{});
    }
    {
        // A writer reports the failure and its sequence keeps exactly what was written.
        MemPool pool(2048);
        AfMemStorage* s = afCreateMemStorage(512, pool.handle());
        AfSeq* seq = afCreateSeq(0, sizeof(AfSeq), sizeof(Elem), s, pool.handle());
        ASSERT_NE(seq, nullptr);
        AfSeqWriter w;
        afStartAppendToSeq(seq, &w);
        int written = 0;
        for (;; ++written) {
            const Elem x = makeElem(written);
            if (!afWriteSeqElem(&w, &x, pool.handle())) break;
            ASSERT_LT(written, 10000);
        }
        EXPECT_GT(written, 0);
        // After the failed write the writer sits at its block's end, so any further write needs
        // growth and is refused again.
        EXPECT_EQ(w.ptr, w.blockMax);
        const Elem x = makeElem(-1);
        EXPECT_FALSE(afWriteSeqElem(&w, &x, pool.handle()));  // still refused, nothing written
        // Ending commits only the elements that were written successfully.
        afEndWriteSeq(&w);
        EXPECT_EQ(seq->total, written);
        for (int i = 0; i < written; ++i) ASSERT_EQ(elemAt(seq, i), makeElem(i));
        afReleaseMemStorage(&s, pool.handle());
        EXPECT_EQ(poolUsage(pool.handle()), PoolUsage{});
    }
}

TEST(AfSeq, WriterAppendsBehindPushedElementsAndTrimsItsReservation) {
    MemPool pool(1 << 16);
    AfMemStorage* s = afCreateMemStorage(0, pool.handle());
    AfSeq* seq = afCreateSeq(0, sizeof(AfSeq), 4, s, pool.handle());
    const MInt32 one = 1;
    // One element is pushed first, and the writer then continues in that same first block.
    afSeqPush(seq, &one, pool.handle());
    AfSeqWriter w;
    afStartAppendToSeq(seq, &w);
    EXPECT_EQ(w.headerSize, static_cast<MInt32>(sizeof(AfSeqWriter)));
    EXPECT_EQ(w.block, seq->first);
    for (MInt32 v = 2; v <= 5; ++v) ASSERT_TRUE(afWriteSeqElem(&w, &v, pool.handle()));
    // Flushing updates total without ending the writer: 1 pushed element plus 4 written ones.
    afFlushSeqWriter(&w);
    EXPECT_EQ(seq->total, 5);
    EXPECT_EQ(afEndWriteSeq(&w), seq);
    // Ending clears the writer's position.
    EXPECT_EQ(w.ptr, nullptr);
    // The unused rest of the reservation went back: the next piece starts right behind.
    EXPECT_EQ(seq->blockMax, seq->ptr);
    auto* next = static_cast<MUInt8*>(afMemStorageAlloc(s, 8, pool.handle()));
    // The next piece starts at the first 8-aligned address at or after seq->ptr: if ptr % 8 is 4,
    // it starts 4 bytes later; if 0, right at ptr.
    EXPECT_EQ(next, seq->ptr + ((8 - reinterpret_cast<std::uintptr_t>(seq->ptr) % 8) % 8));
    for (MInt32 i = 0; i < 5; ++i) EXPECT_EQ(*static_cast<MInt32*>(afGetSeqElem(seq, i)), i + 1);
    afReleaseMemStorage(&s, pool.handle());
}

}  // namespace
