/*
 * Checks the image and matrix header routines: row pitch, image creation with pixels from a pool
 * or an arena, headers over caller pixels, matrix headers, matrix views of images, size queries
 * and the type tables. Memory comes from a MemPool whose blocks and usage are read through its
 * handle. Each allocating test ends by requiring usage to be back at empty or at its starting
 * level, which catches leaks on both success and failure paths. Release calls take a pointer to
 * the image pointer and must null it.
 */
#include "detect/base/image.h"
#include "platform/pool_ptr.h"

#include "platform/pool_probe.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(AfImagePitch, RowBitsRoundedToWords) {
    struct Case {
        MInt32 width;
        MUInt32 depth;
        MInt32 channels;
        MInt32 pitch;
    };
    // Pitch is the row's bits rounded up to whole 32-bit words, given in bytes. For example, 10
    // pixels of 3 bytes are 240 bits, which round to 256 bits, giving 32. Likewise 3 pixels of 16
    // bits are 48 bits, giving 8. Width 0 gives 0. A negative width, zero channels, a bare
    // AF_DEPTH_SIGN depth or a row size that overflows gives -1.
    const Case cases[] = {
        {10, AF_DEPTH_8U, 3, 32},    {51, AF_DEPTH_32S, 1, 204}, {1, AF_DEPTH_8U, 1, 4},
        {4, AF_DEPTH_8U, 1, 4},      {5, AF_DEPTH_8U, 1, 8},     {3, AF_DEPTH_16S, 1, 8},
        {7, AF_DEPTH_64F, 1, 56},    {0, AF_DEPTH_8U, 1, 0},     {640, AF_DEPTH_32F, 1, 2560},
        {-1, AF_DEPTH_8U, 1, -1},    {4, AF_DEPTH_8U, 0, -1},    {4, AF_DEPTH_SIGN, 1, -1},
        {INT_MAX, AF_DEPTH_32F, 4, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(afImagePitch(c.width, c.depth, c.channels), c.pitch)
            << c.width << " x " << c.channels << " of depth " << std::hex << c.depth;
    }
}

TEST(AfCreateImage, HeaderAndPixelsInOneBlock) {
    MemPool pool(1 << 16);
    // The expected pitch of 32 for 10 pixels of 3 bytes follows the rule checked above.
    AfImage* image = afCreateImage(10, 7, AF_DEPTH_8U, 3, pool.handle());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->sizeTag, kAfImageTag);
    EXPECT_EQ(image->width, 10);
    EXPECT_EQ(image->height, 7);
    EXPECT_EQ(image->depth, AF_DEPTH_8U);
    EXPECT_EQ(image->channels, 3);
    EXPECT_EQ(image->pitch, 32);
    // Pixels start right after the header in the same allocation. The pool holds one used block,
    // and it must reach at least to the end of the last of the 7 rows of 32 bytes.
    EXPECT_EQ(image->data, reinterpret_cast<MUInt8*>(image) + sizeof(AfImage));
    const auto blocks = usedBlocks(pool.handle());
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_LE(image->data + 7 * 32, blocks[0].payload + blocks[0].size);
    // Release frees the whole block and nulls the pointer. Releasing the now null pointer again,
    // or passing a null pointer-to-pointer, must do nothing.
    afReleaseImage(&image, pool.handle());
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(poolUsage(pool.handle()), PoolUsage{});
    afReleaseImage(&image, pool.handle());
    afReleaseImage(nullptr, pool.handle());
}

TEST(AfCreateImage, BadOrOverflowingSizesGiveNull) {
    MemPool pool(1 << 16);
    struct Case {
        MInt32 width, height;
        MUInt32 depth;
        MInt32 channels;
    };
    // Each case must give null both with the pool and with a null allocator handle.
    const Case cases[] = {
        {-1, 10, AF_DEPTH_8U, 1},         {10, -1, AF_DEPTH_8U, 1},
        {10, 10, AF_DEPTH_8U, 0},         {10, 10, 0, 1},
        {0x7FFFFFF0, 2, AF_DEPTH_8U, 1},  // pitch fits, pixels exceed the allocation limit
        {INT_MAX, 1, AF_DEPTH_32F, 4},    // pitch itself overflows
        {65536, 65536, AF_DEPTH_8U, 1},   // 4 GiB: wraps to 0 in 32-bit arithmetic
        {46341, 46341, AF_DEPTH_8U, 1},   // just past 2^31 bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " ch " << c.channels);
        EXPECT_EQ(afCreateImage(c.width, c.height, c.depth, c.channels, pool.handle()), nullptr);
        EXPECT_EQ(afCreateImage(c.width, c.height, c.depth, c.channels, nullptr), nullptr);
    }
    // Header-only creation refuses bad sizes and pitch overflow. As the next lines show, it does
    // not limit the pixel total, since it allocates no pixels.
    EXPECT_EQ(afCreateImageHeader(-1, 2, AF_DEPTH_8U, 1, nullptr, pool.handle()), nullptr);
    EXPECT_EQ(afCreateImageHeader(2, 2, AF_DEPTH_8U, 0, nullptr, pool.handle()), nullptr);
    EXPECT_EQ(afCreateImageHeader(INT_MAX, 1, AF_DEPTH_32F, 4, nullptr, pool.handle()), nullptr);
    // Headers alone for huge but representable images are fine (the caller owns the pixels).
    AfImage* header = afCreateImageHeader(0x7FFFFFF0, 2, AF_DEPTH_8U, 1, nullptr, pool.handle());
    ASSERT_NE(header, nullptr);
    afReleaseImageHeader(&header, pool.handle());
    EXPECT_EQ(poolUsage(pool.handle()), PoolUsage{});
}

TEST(AfCreateImage, ArenaImagesStayWithTheirArena) {
    MemPool pool(1 << 16);
    // The arena is carved from the pool. Later usage is compared with withArena, so only
    // allocations outside the arena show up.
    AfMemManager* arena = afCreateMemManager(4096, pool.handle());
    ASSERT_NE(arena, nullptr);
    const auto withArena = poolUsage(pool.handle());
    AfImage* a = afCreateImage(16, 16, AF_DEPTH_8U, 1, arena);
    ASSERT_NE(a, nullptr);
    // The first arena image sits at the arena base, with the header followed by its pixels.
    EXPECT_EQ(reinterpret_cast<MUInt8*>(a), arena->base);
    EXPECT_EQ(a->data, arena->base + sizeof(AfImage));
    MUInt8 pixels[64] = {};
    AfImage* h = afCreateImageHeader(8, 8, AF_DEPTH_8U, 1, pixels, arena);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->data, pixels);
    // Too big for the arena: served from the pool, freed by the release.
    AfImage* big = afCreateImage(100, 100, AF_DEPTH_8U, 1, arena);
    // 100 x 100 pixel bytes cannot fit in the 4096-byte arena, so the count of used pool blocks
    // grows by exactly one.
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(poolUsage(pool.handle()).usedBlocks, withArena.usedBlocks + 1);
    // Every release passes the pool handle, arena images included. Afterwards usage equals
    // withArena: the arena-held image and header never counted as pool blocks, and the big image's
    // block is returned.
    afReleaseImage(&big, pool.handle());
    afReleaseImage(&a, pool.handle());
    afReleaseImageHeader(&h, pool.handle());
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(poolUsage(pool.handle()), withArena);
    afDestroyMemManager(&arena);
    EXPECT_EQ(poolUsage(pool.handle()), PoolUsage{});
}

TEST(AfInitMatHeader, StepsAndContinuity) {
    MUInt8 data[64];
    AfMat m;
    struct Case {
        MInt32 rows, cols, type, step;
        bool ok;
        MInt32 storedStep;
        bool continuous;
    };
    // A step of 0 or AF_AUTOSTEP means the packed row, 3 bytes here. A larger step is kept but
    // clears the continuity flag, and a smaller step is refused. Two cols of three 16-bit channels
    // give 2 x 3 x 2 = 12. Zero rows or cols, or an unknown type, give null.
    const Case cases[] = {
        {2, 3, AF_8UC1, 0, true, 3, true},
        {2, 3, AF_8UC1, AF_AUTOSTEP, true, 3, true},
        {2, 3, AF_8UC1, 4, true, 4, false},
        {2, 3, AF_8UC1, 3, true, 3, true},
        {2, 3, AF_8UC1, 2, false, 0, false},
        {1, 3, AF_8UC1, 100, true, 0, true},  // one row: step 0 whatever was given
        {1, 3, AF_32FC1, 1, true, 0, true},
        {2, 2, AF_MAKETYPE(AF_16S, 3), 0, true, 12, true},
        {2, 3, AF_DEPTH_NONE, 0, false, 0, false},
        {0, 3, AF_8UC1, 0, false, 0, false},
        {3, 0, AF_8UC1, 0, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols << " type " << c.type << " step " << c.step);
        AfMat* r = afInitMatHeader(&m, c.rows, c.cols, c.type, data, c.step);
        if (!c.ok) {
            EXPECT_EQ(r, nullptr);
            continue;
        }
        ASSERT_EQ(r, &m);
        EXPECT_EQ(m.step, c.storedStep);
        // The type word holds the continuity flag, the magic bits and the element type under
        // separate masks. The header keeps the given data and no reference count.
        EXPECT_EQ((m.type & AF_MAT_CONT_FLAG) != 0, c.continuous);
        EXPECT_EQ(m.type & AF_MAT_MAGIC_MASK, AF_MAT_MAGIC);
        EXPECT_EQ(m.type & AF_MAT_TYPE_MASK, c.type);
        EXPECT_EQ(m.data, data);
        EXPECT_EQ(m.refcount, nullptr);
    }
    EXPECT_EQ(afInitMatHeader(nullptr, 2, 2, AF_8UC1, data, 0), nullptr);
}

TEST(AfCreateMatHeader, StepRoundedToFourBytes) {
    MemPool pool(4096);
    struct Case {
        MInt32 rows, cols;
        MInt32 step;
        bool continuous;
    };
    // Unlike afInitMatHeader, the step is rounded up to a multiple of four. So 3 bytes become 4,
    // which is not continuous, while 4 bytes stay 4 and are continuous. A single row still gets
    // step 0.
    for (const Case c : {Case{2, 3, 4, false}, Case{2, 4, 4, true}, Case{1, 3, 0, true}}) {
        AfMat* m = afCreateMatHeader(c.rows, c.cols, AF_8UC1, pool.handle());
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->step, c.step) << c.rows << "x" << c.cols;
        EXPECT_EQ((m->type & AF_MAT_CONT_FLAG) != 0, c.continuous) << c.rows << "x" << c.cols;
        EXPECT_EQ(m->data, nullptr);
        afFree(&m, pool.handle());
    }
    EXPECT_EQ(afCreateMatHeader(0, 3, AF_8UC1, pool.handle()), nullptr);
    EXPECT_EQ(afCreateMatHeader(2, 3, AF_DEPTH_NONE, pool.handle()), nullptr);
    // INT_MAX columns of 8-byte elements cannot be given a step, so no header is made.
    EXPECT_EQ(afCreateMatHeader(2, INT_MAX, AF_64FC1, pool.handle()), nullptr);
    EXPECT_EQ(poolUsage(pool.handle()), PoolUsage{});
}

TEST(AfGetMat, ViewsOfImagesAndMatrices) {
    MUInt8 pixels[256];
    // A 5 x 4 image of two 16-bit channels whose pitch of 24 exceeds the packed 20 bytes.
    AfImage image{kAfImageTag, 5, 4, AF_DEPTH_16S, 2, 24, pixels};
    AfMat view;
    MInt32 coi = 7;
    // Width becomes cols, height becomes rows and pitch becomes step, and because 24 is not 20 the
    // continuity flag stays clear. The channel of interest is written as 0 even though it held 7.
    AfMat* m = afGetMat(&image, &view, &coi);
    ASSERT_EQ(m, &view);
    EXPECT_EQ(coi, 0);
    EXPECT_EQ(m->rows, 4);
    EXPECT_EQ(m->cols, 5);
    EXPECT_EQ(m->step, 24);
    EXPECT_EQ(m->type & AF_MAT_TYPE_MASK, AF_MAKETYPE(AF_16S, 2));
    EXPECT_EQ(m->type & AF_MAT_CONT_FLAG, 0);
    EXPECT_EQ(m->data, pixels);

    // A matrix with data is its own view; without data it has none.
    AfMat other;
    // A matrix with data is returned itself, and the second header goes unused.
    EXPECT_EQ(afGetMat(m, &other), m);
    AfMat empty;
    afInitMatHeader(&empty, 2, 2, AF_8UC1, nullptr, 0);
    EXPECT_EQ(afGetMat(&empty, &other), nullptr);

    struct Case {
        MUInt32 depth;
        MInt32 channels;
        MInt32 type;  // -1: no view
    };
    // 16-bit unsigned depth, 0 or 5 channels and depth 12 give no view. coi is reset to 0 whether
    // or not a view is made.
    const Case cases[] = {
        {AF_DEPTH_8U, 1, AF_8UC1},   {AF_DEPTH_8S, 1, AF_8S},   {AF_DEPTH_16U, 1, -1},
        {AF_DEPTH_16S, 1, AF_16SC1}, {AF_DEPTH_32F, 1, AF_32FC1}, {AF_DEPTH_32S, 1, AF_32SC1},
        {AF_DEPTH_64F, 1, AF_64FC1}, {AF_DEPTH_8U, 4, AF_MAKETYPE(AF_8U, 4)}, {AF_DEPTH_8U, 5, -1},
        {AF_DEPTH_8U, 0, -1},        {12, 1, -1},
    };
    for (const Case& c : cases) {
        AfImage im{kAfImageTag, 2, 2, c.depth, c.channels, 64, pixels};
        coi = 3;
        AfMat* v = afGetMat(&im, &view, &coi);
        EXPECT_EQ(coi, 0);
        if (c.type < 0) {
            EXPECT_EQ(v, nullptr) << std::hex << c.depth << " x" << c.channels;
        } else {
            ASSERT_NE(v, nullptr) << std::hex << c.depth;
            EXPECT_EQ(v->type & AF_MAT_TYPE_MASK, c.type);
        }
    }
    AfImage noPixels{kAfImageTag, 2, 2, AF_DEPTH_8U, 1, 4, nullptr};
    EXPECT_EQ(afGetMat(&noPixels, &view), nullptr);
    // An array recognised as neither image nor matrix gives null and still zeroes coi. A null
    // array or a null view header also gives null.
    MInt32 garbage[8] = {5, 0, 0, 0, 0, 0, 0, 0};
    coi = 9;
    EXPECT_EQ(afGetMat(garbage, &view, &coi), nullptr);
    EXPECT_EQ(coi, 0);
    EXPECT_EQ(afGetMat(nullptr, &view, &coi), nullptr);
    EXPECT_EQ(afGetMat(&image, nullptr, &coi), nullptr);
}

TEST(AfGetSize, OfEachKindOfArray) {
    MUInt8 pixels[16];
    AfImage image{kAfImageTag, 3, 2, AF_DEPTH_8U, 1, 4, pixels};
    AfMat mat;
    afInitMatHeader(&mat, 5, 7, AF_32FC1, pixels, 0);
    // Images report width then height, matrices cols then rows. Anything unrecognised, null
    // included, gives 0 x 0.
    EXPECT_EQ(afGetSize(&image), (AfSize{3, 2}));
    EXPECT_EQ(afGetSize(&mat), (AfSize{7, 5}));
    MInt32 garbage[8] = {};
    EXPECT_EQ(afGetSize(garbage), (AfSize{0, 0}));
    EXPECT_EQ(afGetSize(nullptr), (AfSize{0, 0}));
}

TEST(AfTypeTables, ElementSizesAndDepthCodes) {
    // Element size is the per-depth byte count times the channel count. Depth code 7 has size 0 at
    // every channel count.
    const MInt32 oneChannel[8] = {1, 1, 2, 4, 4, 8, 8, 0};
    for (MInt32 cn = 1; cn <= 4; ++cn) {
        for (MInt32 d = 0; d < 8; ++d) EXPECT_EQ(afElemSize(AF_MAKETYPE(d, cn)), oneChannel[d] * cn) << d << " " << cn;
    }
    // 16-bit unsigned and unlisted codes give -1, while AF_DEPTH_SIGN with 64 bits maps to
    // AF_8BYTE.
    EXPECT_EQ(afDepthToType(AF_DEPTH_8U), AF_8U);
    EXPECT_EQ(afDepthToType(AF_DEPTH_8S), AF_8S);
    EXPECT_EQ(afDepthToType(AF_DEPTH_16U), -1);
    EXPECT_EQ(afDepthToType(AF_DEPTH_16S), AF_16S);
    EXPECT_EQ(afDepthToType(AF_DEPTH_32F), AF_32F);
    EXPECT_EQ(afDepthToType(AF_DEPTH_32S), AF_32S);
    EXPECT_EQ(afDepthToType(AF_DEPTH_64F), AF_64F);
    EXPECT_EQ(afDepthToType(AF_DEPTH_SIGN | 64), AF_8BYTE);
    EXPECT_EQ(afDepthToType(0x1008), -1);
}

}  // namespace
