/*
 * Tests the image pyramid blocks. IPB_Create builds a Gaussian and detail pyramid for each plane,
 * and IPB_SetPosEx places a chunk window on the image. IPB_UpdateBlock loads the window's samples
 * into the blocks (last argument 1) or stores them back (0), and IPB_Analysis and PB_Synthesis run
 * the pyramid between the two. The cases cover chroma plane geometry, mirrored borders at the
 * image edge, windows cut at or beyond the edges, refused images and a creation that runs out of
 * memory. They also check a byte-exact round trip for every format, and that a chunked walk gives
 * the same pyramid and output as one whole-image block.
 */
#include "imagekit/block.h"
#include "imagekit/block_pyramid.h"
#include "imagekit/image.h"
#include "imagekit/image_pyramid.h"
#include "platform/pool_ptr.h"

#include "formats.h"
#include "guarded.h"
#include "poison.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// The valid samples are the block size less both borders.
int ValidW(const ChunkBlock& b) { return b.width - b.border.left - b.border.right; }
int ValidH(const ChunkBlock& b) { return b.height - b.border.top - b.border.bottom; }
// Maps image-plane coordinates to a block sample. The block's first stored column is posX -
// border.left, so (posX, posY) lands at (border.left, border.top). The point must lie within the
// block's footprint.
MUInt8 At(const ChunkBlock& b, int px, int py) {
    return b.data[(py - (b.posY - b.border.top)) * b.pitch + (px - (b.posX - b.border.left))];
}

// Releases the pyramid when a test ends, including after a failed ASSERT returns early.
struct Ipb {
    ImagePyramidBlock ipb;
    ~Ipb() { IPB_Release(nullptr, &ipb); }
    PyramidBlock& plane(int k) { return ipb.pyramids[k]; }
};

// An image of format f in a guarded buffer laid out as ImgCreate lays it out.
struct TestImage {
    std::unique_ptr<Guarded> buf;
    InteriorImage img;
    // ImgCreate supplies the format's pitches and other fields, and its own buffer is then
    // released. data is pointed at a Guarded buffer sized from the layout table, so any access
    // beyond the layout's bytes is caught.
    TestImage(MUInt32 f, int w, int h, std::size_t align) {
        InteriorImage made;
        EXPECT_EQ(ImgCreate(nullptr, &made, f, w, h), kIkOk);
        img = made;
        ImgRelease(nullptr, &made);
        buf = std::make_unique<Guarded>(ExpectedBytes(f, w, h), align);
        img.data = buf->data();
    }
};

TEST(ImagePyramid, ChromaPlanesOfYuyv) {
    Ipb p;
    const MInt32 chunk[2] = {8, 8};
    const ExtRect g = SetRectExt(4);
    // Two levels with chroma 1: the YUYV image yields 3 planes.
    ASSERT_EQ(IPB_Create(nullptr, &p.ipb, kFmtYUYV, 13, 9, chunk, &g, nullptr, 2, 1, 1), kIkOk);
    ASSERT_EQ(p.ipb.planes, 3);
    for (int k = 1; k < 3; ++k) {
        // Each chroma plane is half as wide. The 13 columns give 6 samples and the 9 rows stay 9,
        // so the 8 x 8 chunk becomes a 4 x 8 valid area. The border of 4 becomes 2 at the sides
        // and stays 4 above and below.
        const ChunkBlock& c = p.plane(k).gauss[0];
        EXPECT_EQ(c.imageWidth, 6);
        EXPECT_EQ(c.imageHeight, 9);
        EXPECT_EQ(ValidW(c), 4);
        EXPECT_EQ(ValidH(c), 8);
        EXPECT_EQ(c.border, (ExtRect{2, 4, 2, 4}));
    }
    Ipb luma;
    // With chroma 0 only the luma plane is built.
    ASSERT_EQ(IPB_Create(nullptr, &luma.ipb, kFmtYUYV, 13, 9, chunk, &g, nullptr, 2, 0, 1), kIkOk);
    EXPECT_EQ(luma.ipb.planes, 1);
}

TEST(ImagePyramid, PlacementOf420Chroma) {
    Ipb p;
    const MInt32 chunk[2] = {16, 16};
    ASSERT_EQ(IPB_Create(nullptr, &p.ipb, kFmtI420, 64, 48, chunk, nullptr, nullptr, 1, 1, 1), kIkOk);
    // For 4:2:0 chroma both coordinates halve. The 16 x 16 window at (8, 6) sits at (4, 3) with an
    // 8 x 8 valid area in a 32 x 24 plane.
    EXPECT_EQ(IPB_SetPosEx(&p.ipb, 8, 6, 16, 16, 64, 48), 1);
    for (int k = 1; k < 3; ++k) {
        const ChunkBlock& c = p.plane(k).gauss[0];
        EXPECT_EQ(c.posX, 4);
        EXPECT_EQ(c.posY, 3);
        EXPECT_EQ(ValidW(c), 8);
        EXPECT_EQ(ValidH(c), 8);
        EXPECT_EQ(c.imageWidth, 32);
        EXPECT_EQ(c.imageHeight, 24);
    }
    // IPB_SetPos moves the window, and its chroma position halves the same way, so (16, 8) gives
    // (8, 4).
    IPB_SetPos(&p.ipb, 16, 8);
    EXPECT_EQ(p.plane(0).gauss[0].posX, 16);
    EXPECT_EQ(p.plane(1).gauss[0].posX, 8);
    EXPECT_EQ(p.plane(1).gauss[0].posY, 4);
}

TEST(ImagePyramid, CornerChunkMirrorsAndLumaFormLeavesChroma) {
    const int W = 16, H = 12;
    InteriorImage img;
    ASSERT_EQ(ImgCreate(nullptr, &img, kFmtYUYV, W, H), kIkOk);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Luma is 10 * row + column and every chroma byte is 200, so a store that touched
            // chroma would show.
            img.data[y * img.pitch[0] + 2 * x] = static_cast<MUInt8>(10 * y + x);
            img.data[y * img.pitch[0] + 2 * x + 1] = 200;
        }
    Ipb p;
    const MInt32 chunk[2] = {8, 8};
    const ExtRect g = SetRectExt(4);
    ASSERT_EQ(IPB_Create(nullptr, &p.ipb, kFmtYUYV, W, H, chunk, &g, nullptr, 1, 0, 1), kIkOk);
    // The window at the top-left corner has a 4-sample border lying wholly outside the image, so
    // that border must be filled by mirroring.
    IPB_SetPosEx(&p.ipb, 0, 0, 8, 8, W, H);
    ASSERT_EQ(IPB_UpdateBlock(&p.ipb, &img, 1), kIkOk);
    const ChunkBlock& b = p.plane(0).gauss[0];
    // Block row 4 is image row 0. Its left border holds image columns 4 down to 1, mirrored about
    // column 0 without repeating it, and the next line checks the same for rows above block column
    // 4.
    for (int c = 0; c < 4; ++c) EXPECT_EQ(b.data[4 * b.pitch + c], 4 - c);          // columns 4, 3, 2, 1
    for (int r = 0; r < 4; ++r) EXPECT_EQ(b.data[r * b.pitch + 4], 10 * (4 - r));   // rows 4, 3, 2, 1
    // Block column 12 is image column 8, which lies inside the image, so it is copied rather than
    // mirrored.
    EXPECT_EQ(b.data[4 * b.pitch + 12], 8);  // the right border comes from the image
    // Store after a change: only luma bytes are written, only inside the window.
    for (int r = 0; r < b.height; ++r)
        for (int c = 0; c < b.width; ++c) b.data[r * b.pitch + c] = 7;
    // Every block sample, borders included, is now 7. The store must write only the luma of the 8
    // x 8 valid window.
    ASSERT_EQ(IPB_UpdateBlock(&p.ipb, &img, 0), kIkOk);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            EXPECT_EQ(img.data[y * img.pitch[0] + 2 * x], (x < 8 && y < 8) ? 7 : 10 * y + x);
            EXPECT_EQ(img.data[y * img.pitch[0] + 2 * x + 1], 200);
        }
    ImgRelease(nullptr, &img);
}

TEST(ImagePyramid, WindowPastTheRightEdgeStoresOnlyInside) {
    const int W = 20, H = 6;
    TestImage t(kFmtGray, W, H, 1);
    std::fill(t.buf->data(), t.buf->data() + t.buf->size(), 3);
    Ipb p;
    const MInt32 chunk[2] = {8, 6};
    const ExtRect g = SetRectExt(2);
    ASSERT_EQ(IPB_Create(nullptr, &p.ipb, kFmtGray, W, H, chunk, &g, nullptr, 1, 1, 1), kIkOk);
    // An 8-wide window at column 16 of a 20-wide image is cut to 4 valid columns.
    IPB_SetPosEx(&p.ipb, 16, 0, 8, 6, W, H);
    ASSERT_EQ(IPB_UpdateBlock(&p.ipb, &t.img, 1), kIkOk);
    const ChunkBlock& b = p.plane(0).gauss[0];
    EXPECT_EQ(ValidW(b), 4);
    for (int r = 0; r < b.height; ++r) std::fill(b.data + r * b.pitch, b.data + r * b.pitch + b.width, 9);
    // The 9s must reach only columns 16 to 19, and the Guarded check shows that nothing past the
    // buffer was written.
    ASSERT_EQ(IPB_UpdateBlock(&p.ipb, &t.img, 0), kIkOk);
    const int pitch = t.img.pitch[0];
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < pitch; ++x) EXPECT_EQ(t.buf->data()[y * pitch + x], (x >= 16 && x < 20) ? 9 : 3);
    EXPECT_TRUE(t.buf->guards_intact());
}

// Windows the blocks cannot hold are cut: to the chunk size, at the image's near edges, to nothing
// past its far edges. A store then writes exactly the cut window, and nothing outside the image
// is touched.
TEST(ImagePyramid, OversizedAndOutsideWindowsAreCut) {
    const int W = 64, H = 48;
    Ipb p;
    const MInt32 chunk[2] = {32, 32};
    const ExtRect g = SetRectExt(8);
    // Three levels, with borders of 8 for both the Gaussian and the detail blocks, and a 32 x 32
    // chunk.
    ASSERT_EQ(IPB_Create(nullptr, &p.ipb, kFmtGray, W, H, chunk, &g, &g, 3, 1, 1), kIkOk);
    struct Case {
        int x, y, w, h;
        MRECT stored;  // right and bottom exclusive; empty when nothing is stored
    };
    // A window larger than the chunk is cut to 32 x 32, and one starting at (-8, -4) keeps only
    // its inside part of 24 x 28. A window over the far corner stops at the image edge. Windows
    // wholly outside the image, or with negative width, store nothing.
    for (const Case& c : {Case{0, 0, 64, 48, {0, 0, 32, 32}}, Case{-8, -4, 32, 32, {0, 0, 24, 28}},
                          Case{60, 40, 32, 32, {60, 40, 64, 48}}, Case{-40, -40, 32, 32, {0, 0, 0, 0}},
                          Case{100, 100, 32, 32, {0, 0, 0, 0}}, Case{8, 8, -4, 16, {0, 0, 0, 0}}}) {
        TestImage src(kFmtGray, W, H, 1), dst(kFmtGray, W, H, 3);
        std::fill(src.buf->data(), src.buf->data() + src.buf->size(), 7);
        std::fill(dst.buf->data(), dst.buf->data() + dst.buf->size(), 3);
        IPB_SetPosEx(&p.ipb, c.x, c.y, c.w, c.h, W, H);
        // A uniform image of 7 must come back as 7 through analysis and synthesis, so every stored
        // byte reads 7 and every other byte keeps its 3.
        ASSERT_EQ(IPB_UpdateBlock(&p.ipb, &src.img, 1), kIkOk);
        ASSERT_EQ(IPB_Analysis(nullptr, &p.ipb), kIkOk);
        ASSERT_EQ(PB_Synthesis(nullptr, &p.ipb.pyramids[0]), kIkOk);
        ASSERT_EQ(IPB_UpdateBlock(&p.ipb, &dst.img, 0), kIkOk);
        const int pitch = dst.img.pitch[0];
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < pitch; ++x) {
                const bool in = x >= c.stored.left && x < c.stored.right && y >= c.stored.top && y < c.stored.bottom;
                ASSERT_EQ(dst.buf->data()[y * pitch + x], in ? 7 : 3) << c.x << "," << c.y << " at " << x << "," << y;
            }
        EXPECT_TRUE(src.buf->guards_intact() && dst.buf->guards_intact());
    }
}

TEST(ImagePyramid, UnsupportedLayoutMovesNothing) {
    Ipb p;
    ASSERT_EQ(IPB_Create(nullptr, &p.ipb, kFmtY2C11, 8, 4, nullptr, nullptr, nullptr, 1, 1, 1), kIkOk);
    IPB_SetPosEx(&p.ipb, 0, 0, 8, 4, 8, 4);
    const ChunkBlock& b = p.plane(0).gauss[0];
    std::fill(b.data, b.data + b.pitch * b.height, 66);
    InteriorImage img;
    ASSERT_EQ(ImgCreate(nullptr, &img, kFmtY2C11, 8, 4), kIkOk);
    std::memset(img.data, 1, img.pitch[0] * 4);
    EXPECT_EQ(IPB_UpdateBlock(&p.ipb, &img, 1), kIkOk);  // Y2C11 has no all-planes transfer
    // The block keeps its 66s, so the load moved nothing.
    EXPECT_EQ(b.data[0], 66);
    ImgRelease(nullptr, &img);
}

// An image of another size or format than the pyramid was made for is refused and nothing moves,
// in either direction: the transfer would otherwise run past the smaller image's buffer.
TEST(ImagePyramid, OtherImagesAreRefused) {
    Ipb p;
    const MInt32 chunk[2] = {32, 32};
    const ExtRect g = SetRectExt(8);
    ASSERT_EQ(IPB_Create(nullptr, &p.ipb, kFmtYUYV, 64, 48, chunk, &g, &g, 3, 1, 1), kIkOk);
    IPB_SetPosEx(&p.ipb, 32, 16, 32, 32, 64, 48);
    const ChunkBlock& b = p.plane(0).gauss[0];
    // The block is filled with 66 so that any load from a refused image would show.
    std::fill(b.data, b.data + b.pitch * b.height, 66);
    struct Case {
        MUInt32 format;
        int w, h;
        MRESULT want;
    };
    // The cases are a smaller image, an image one row short, the same size in another 4:2:2 order,
    // and a 4:2:0 format.
    for (const Case& c : {Case{kFmtYUYV, 16, 8, kIkErrSize}, Case{kFmtYUYV, 64, 47, kIkErrSize},
                          Case{kFmtUYVY, 64, 48, kIkErrFormat}, Case{kFmtI420, 64, 48, kIkErrFormat}}) {
        TestImage t(c.format, c.w, c.h, 3);
        std::fill(t.buf->data(), t.buf->data() + t.buf->size(), 5);
        // The load and the store both return the error. The block keeps its 66, and the image
        // keeps all its 5s.
        for (MInt32 load : {1, 0}) EXPECT_EQ(IPB_UpdateBlock(&p.ipb, &t.img, load), c.want) << std::hex << c.format;
        EXPECT_EQ(b.data[0], 66);
        EXPECT_EQ(std::count(t.buf->data(), t.buf->data() + t.buf->size(), 5), static_cast<std::ptrdiff_t>(t.buf->size()));
        EXPECT_TRUE(t.buf->guards_intact());
    }
    // A null image is refused as a format error.
    EXPECT_EQ(IPB_UpdateBlock(&p.ipb, nullptr, 1), kIkErrFormat);
}

TEST(ImagePyramid, CreationFailureIsReleasable) {
    MemPool pool(4096);
    ImagePyramidBlock ipb;
    const ExtRect g = SetRectExt(8);
    // A 4096-byte pool cannot hold this pyramid, so creation fails with kIkErrMemory.
    EXPECT_EQ(IPB_Create(pool.handle(), &ipb, kFmtYUYV, 64, 64, nullptr, &g, &g, 3, 2, 1), kIkErrMemory);
    // Release must still accept the pyramid after a failed creation, and it leaves pyramids null.
    IPB_Release(pool.handle(), &ipb);
    EXPECT_EQ(ipb.pyramids, nullptr);
    // Allocating nearly the whole pool shows that the failed creation gave back everything it had
    // taken.
    void* big = MMemAlloc(pool.handle(), 4096 - 64);
    EXPECT_NE(big, nullptr);
    MMemFree(pool.handle(), big);
    ImagePyramidBlock bad;
    // A format code that IPB_Create does not accept gives kIkErrFormat, and the result can still
    // be released.
    EXPECT_EQ(IPB_Create(nullptr, &bad, 0x20000014, 8, 8, nullptr, nullptr, nullptr, 1, 1, 1), kIkErrFormat);
    IPB_Release(nullptr, &bad);
}

// Walks every chunk of an image: loads from `src`, optionally runs the pyramid, stores into `dst`.
void Walk(ImagePyramidBlock& ipb, const InteriorImage& src, const InteriorImage& dst, int W, int H, int cw, int ch,
          bool process) {
    // Chunks are visited row by row from the top left. The last chunk in each row and column may
    // be cut at the image edge by IPB_SetPosEx.
    for (int y = 0; y < H; y += ch)
        for (int x = 0; x < W; x += cw) {
            IPB_SetPosEx(&ipb, x, y, cw, ch, W, H);
            ASSERT_EQ(IPB_UpdateBlock(&ipb, &src, 1), kIkOk);
            // One analysis covers all planes, then synthesis runs plane by plane.
            if (process) {
                ASSERT_EQ(IPB_Analysis(nullptr, &ipb), kIkOk);
                for (int k = 0; k < ipb.planes; ++k) ASSERT_EQ(PB_Synthesis(nullptr, &ipb.pyramids[k]), kIkOk);
            }
            ASSERT_EQ(IPB_UpdateBlock(&ipb, &dst, 0), kIkOk);
        }
}

// Every format, both forms, widths 1..67 (2.. for subsampled chroma) and every alignment: the
// chunked load and store carry exactly the samples of the layout into a second image, a store
// back into the source changes nothing, and no byte outside either buffer is touched.
TEST(ImagePyramid, LoadStoreRoundTripEveryFormatWidthAndAlignment) {
    const unsigned seed = 51;
    std::mt19937 rng(seed);
    for (MUInt32 f : kAllFormats) {
        for (int W = 1; W <= 67; ++W) {
            if (SubsampledX(f) && W < 2) continue;
            // H is between 2 and 6, drawn anew for each width from the seeded generator.
            const int H = 2 + static_cast<int>(rng() % 5);
            for (std::size_t al = 0; al < 4; ++al)
            for (int chroma = 0; chroma <= 1; ++chroma) {
                TestImage a(f, W, H, al), b(f, W, H, (al + 1) & 3);
                // a is filled with samples between 64 and 191. b is cleared so that any sample the
                // store misses stays 0 and fails the comparison.
                a.buf->fill_random(rng, 64, 191);
                std::memset(b.buf->data(), 0, b.buf->size());
                const auto before = a.buf->copy();
                // Chunks are even, 2 to 24 wide and 2 to 6 high, and the border is 0, 2 or 4.
                const int cw = 2 * (1 + static_cast<int>(rng() % 12)), ch = 2 * (1 + static_cast<int>(rng() % 3));
                const ExtRect g = SetRectExt(2 * static_cast<int>(rng() % 3));
                const MInt32 chunk[2] = {cw, ch};
                Ipb p;
                // The pyramid has one level without chroma and two with it, and analysis runs only
                // when chroma is on.
                ASSERT_EQ(IPB_Create(nullptr, &p.ipb, f, W, H, chunk, &g, nullptr, 1 + chroma, chroma, 1), kIkOk);
                for (int k = 0; k < p.ipb.planes; ++k) PoisonPyramid(p.plane(k), al & 1 ? 0xFF : 0x00);
                Walk(p.ipb, a.img, b.img, W, H, chunk[0], chunk[1], chroma == 1);
                // A luma-only store into an RGB format rewrites every colour channel, as the
                // RgbLuma test shows, and RGB565 and Y2C11 have no all-planes transfer. In those
                // cases the copy into b is not compared.
                const bool rgbLuma = chroma == 0 && (f == kFmtRGB888 || f == kFmtBGR888 || f == kFmtRGB565);
                const bool noAllPlanes = chroma == 1 && (f == kFmtRGB565 || f == kFmtY2C11);
                if (!rgbLuma && !noAllPlanes) {
                    for (int y = 0; y < H; ++y)
                        for (int x = 0; x < W; ++x) {
                            const MUInt32 pa = ImgGetPixel(&a.img, x, y), pb = ImgGetPixel(&b.img, x, y);
                            const bool partial = SubsampledX(f) && (W & 1) && x == W - 1;
                            // Only the byte under 0xFF0000 is compared for the luma-only form and
                            // for gray. The same holds for the trailing pixel of an odd-width
                            // subsampled row, whose chroma the layout does not carry.
                            const MUInt32 mask = (chroma == 0 || partial || f == kFmtGray) ? 0xFF0000u : 0xFFFFFFu;
                            ASSERT_EQ(pb & mask, pa & mask) << std::hex << f << std::dec << " W " << W << " H " << H
                                                            << " chroma " << chroma << " at " << x << "," << y
                                                            << " seed " << seed;
                        }
                }
                // Storing into the source itself must leave the whole buffer as it was, byte for
                // byte, for every form including those skipped above.
                Walk(p.ipb, a.img, a.img, W, H, chunk[0], chunk[1], chroma == 1);
                ASSERT_EQ(a.buf->copy(), before) << std::hex << f << std::dec << " W " << W << " chroma " << chroma;
                ASSERT_TRUE(a.buf->guards_intact() && b.buf->guards_intact()) << std::hex << f << std::dec << " W " << W;
            }
        }
    }
}

struct PyramidRun {
    std::vector<std::vector<MUInt8>> levels;  // per level: plane-sized detail (or coarsest Gaussian)
};

// Four-level luma pyramid of a YUYV image, walked in chunks: each chunk's detail levels and
// coarsest level (valid areas) equal the whole-image pyramid's at the same plane positions, and
// a detail change applied in every block rebuilds the same image whole or chunked.
TEST(ImagePyramid, ChunkedEqualsWholeAndRebuildsWithoutSeams) {
    const unsigned seed = 52;
    std::mt19937 rng(seed);
    const int L = 4;
    for (int iter = 0; iter < 4; ++iter) {
        // W ranges from 40 to 99 and H from 30 to 69, changing with each iteration.
        const int W = 40 + static_cast<int>(rng() % 60), H = 30 + static_cast<int>(rng() % 40);
        InteriorImage src;
        ASSERT_EQ(ImgCreate(nullptr, &src, kFmtYUYV, W, H), kIkOk);
        // A smooth picture with noise, like a photo. The row padding gets a value too: the
        // comparisons below cover whole rows, so they also show that stores leave it alone.
        std::memset(src.data, 0x5A, static_cast<std::size_t>(src.pitch[0]) * H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < 2 * W; ++x)
                src.data[y * src.pitch[0] + x] = static_cast<MUInt8>(std::clamp(
                    static_cast<int>(128 + 60 * std::sin(x * 0.05 + y * 0.07) + static_cast<int>(rng() % 41) - 20), 0, 255));
        // With L = 4 the Gaussian blocks get a border of 8 << 3 = 64, and the detail blocks get 8.
        const ExtRect g = SetRectExt(8 << (L - 1)), d = SetRectExt(8);
        // Chunks are multiples of 8: 16 to 40 wide and 16 to 32 high.
        const int cw = 8 * (2 + static_cast<int>(rng() % 4)), ch = 8 * (2 + static_cast<int>(rng() % 3));

        // Whole-image pyramid.
        Ipb whole;
        // A chunk the size of the image lets one window cover everything, which gives the
        // reference pyramid.
        const MInt32 all[2] = {W, H};
        ASSERT_EQ(IPB_Create(nullptr, &whole.ipb, kFmtYUYV, W, H, all, &g, &d, L, 0, 1), kIkOk);
        IPB_SetPosEx(&whole.ipb, 0, 0, W, H, W, H);
        ASSERT_EQ(IPB_UpdateBlock(&whole.ipb, &src, 1), kIkOk);
        ASSERT_EQ(IPB_Analysis(nullptr, &whole.ipb), kIkOk);
        PyramidBlock& wp = whole.plane(0);

        Ipb chunked;
        const MInt32 chunk[2] = {cw, ch};
        ASSERT_EQ(IPB_Create(nullptr, &chunked.ipb, kFmtYUYV, W, H, chunk, &g, &d, L, 0, 1), kIkOk);
        PyramidBlock& cp = chunked.plane(0);
        for (int y = 0; y < H; y += ch)
            for (int x = 0; x < W; x += cw) {
                IPB_SetPosEx(&chunked.ipb, x, y, cw, ch, W, H);
                ASSERT_EQ(IPB_UpdateBlock(&chunked.ipb, &src, 1), kIkOk);
                ASSERT_EQ(IPB_Analysis(nullptr, &chunked.ipb), kIkOk);
                for (int i = 0; i < L; ++i) {
                    // Levels below the top compare detail blocks, and the top level compares the
                    // coarsest Gaussian block. Each comparison covers the chunk's valid area in
                    // that level's plane coordinates.
                    const ChunkBlock& c = i < L - 1 ? cp.detail[i] : cp.gauss[i];
                    const ChunkBlock& w = i < L - 1 ? wp.detail[i] : wp.gauss[i];
                    for (int py = c.posY; py < c.posY + ValidH(c); ++py)
                        for (int px = c.posX; px < c.posX + ValidW(c); ++px)
                            ASSERT_EQ(At(c, px, py), At(w, px, py))
                                << "level " << i << " at " << px << "," << py << " chunk " << x << "," << y << " W " << W
                                << " H " << H << " seed " << seed << " iter " << iter;
                }
            }

        // Halve every detail sample of every block, then rebuild level by level and store.
        auto soften = [](PyramidBlock& pb) {
            // ImgMulti with 128 scales the detail samples in place, treating them as signed bytes.
            for (int i = 0; i < pb.levels - 1; ++i) {
                ChunkBlock& e = pb.detail[i];
                ImgMulti(e.data, e.pitch, kKindS8, e.data, e.pitch, kKindS8, e.width, e.height, 128);
            }
            // The rebuild runs from the coarsest level down, because gauss[i - 1] is made from
            // detail[i - 1] and an already rebuilt gauss[i].
            for (int i = pb.levels - 1; i >= 1; --i)
                ASSERT_EQ(CB_Synthesis(nullptr, &pb.gauss[i - 1], &pb.detail[i - 1], &pb.gauss[i]), kIkOk);
        };
        InteriorImage outWhole, outChunked;
        ASSERT_EQ(ImgCreate(nullptr, &outWhole, kFmtYUYV, W, H), kIkOk);
        ASSERT_EQ(ImgCreate(nullptr, &outChunked, kFmtYUYV, W, H), kIkOk);
        // Both outputs start as copies of the source, so only stored samples can differ.
        std::memcpy(outWhole.data, src.data, src.pitch[0] * H);
        std::memcpy(outChunked.data, src.data, src.pitch[0] * H);
        soften(wp);
        ASSERT_EQ(IPB_UpdateBlock(&whole.ipb, &outWhole, 0), kIkOk);
        for (int y = 0; y < H; y += ch)
            for (int x = 0; x < W; x += cw) {
                IPB_SetPosEx(&chunked.ipb, x, y, cw, ch, W, H);
                // Each chunk is reloaded and analysed again, because the first pass left the
                // blocks holding its last chunk.
                ASSERT_EQ(IPB_UpdateBlock(&chunked.ipb, &src, 1), kIkOk);
                ASSERT_EQ(IPB_Analysis(nullptr, &chunked.ipb), kIkOk);
                soften(cp);
                ASSERT_EQ(IPB_UpdateBlock(&chunked.ipb, &outChunked, 0), kIkOk);
            }
        // The whole and chunked rebuilds must agree byte for byte, so no seams appear at chunk
        // edges.
        EXPECT_EQ(std::memcmp(outWhole.data, outChunked.data, src.pitch[0] * H), 0) << "seed " << seed << " iter " << iter;
        // The softened output must differ from the source, so the comparison above cannot pass
        // through an empty change.
        EXPECT_NE(std::memcmp(outWhole.data, src.data, src.pitch[0] * H), 0);  // the change did something
        ImgRelease(nullptr, &outWhole);
        ImgRelease(nullptr, &outChunked);
        ImgRelease(nullptr, &src);
    }
}

}  // namespace
