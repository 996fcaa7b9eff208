// The engine's image library: layouts, pixel access, copies, resizing, drawing, bounding boxes and
// the box mean.
#include "makeup/afm_internal.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

struct Image {
    // Each fixture image is created by the library and released when it leaves scope, so the tests
    // below never free planes themselves; a failed create is reported through EXPECT_EQ, not
    // thrown.
    AFM_OFFSCREEN img{};
    explicit Image(MUInt32 code, MInt32 w, MInt32 h) { EXPECT_EQ(afmImgCreate(nullptr, &img, code, w, h), AFM_OK); }
    ~Image() { afmImgRelease(nullptr, &img); }
};

TEST(MakeupImage, CreateLaysOutPlanesAndPitches) {
    struct Case {
        MUInt32 code;
        MInt32 w, h;
        MInt32 pitch0, pitchC, rowsC, planes;
    };
    // The expected pitches show each row rounded up to a multiple of four bytes: YUYV at 5 pixels
    // takes 10 bytes and gets pitch 12, BGR at 5 takes 15 and gets 16, and I420 chroma of 5
    // columns halves to 3 bytes, pitch 4, over (5 + 1) / 2 = 3 rows.
    const Case cases[] = {
        {kAfmYUYV, 5, 3, 12, 0, 0, 1},   {kAfmI420, 5, 5, 8, 4, 3, 3},   {kAfmNV12, 5, 5, 8, 8, 3, 2},
        {kAfmBGR, 5, 2, 16, 0, 0, 1},    {kAfmYUV422P, 5, 2, 8, 4, 2, 3}, {kAfmYUV422SP, 7, 2, 8, 8, 2, 2},
        {kAfmGray, 5, 2, 8, 0, 0, 1},    {0x10100013, 3, 2, 4, 4, 2, 3},  {kAfmYUV444P, 6, 2, 8, 8, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        Image im(c.code, c.w, c.h);
        EXPECT_EQ(im.img.pi32Pitch[0], c.pitch0);
        for (int p = 1; p < 4; ++p) {
            // Only the first `planes` pointers may be set; unused plane slots must stay null.
            EXPECT_EQ(im.img.ppu8Plane[p] != nullptr, p < c.planes);
            if (p >= c.planes) continue;
            EXPECT_EQ(im.img.pi32Pitch[p], c.pitchC);
            // The first chroma plane begins pitch0 times the luma row count past plane 0; for
            // codes whose top byte is at least 0x50 that count is rounded up to even, so pitch 8
            // and h = 5 gives 48 bytes rather than 40. Later planes follow pitchC times rowsC past
            // the previous one.
            EXPECT_EQ(im.img.ppu8Plane[p] - im.img.ppu8Plane[p - 1], (p == 1 ? c.pitch0 * ((c.code >> 24) >= 0x50 ? (c.h + 1) & ~1 : c.h) : c.pitchC * c.rowsC));
        }
    }
    AFM_OFFSCREEN bad{};
    EXPECT_EQ(afmImgCreate(nullptr, &bad, 0x05200013, 4, 4), AFM_ERR_FORMAT);
    MemPool tiny(64);
    // A 400 by 400 YUYV image needs at least 320000 bytes, far beyond a 64-byte pool, so creation
    // fails with a memory error.
    EXPECT_EQ(afmImgCreate(tiny.handle(), &bad, kAfmYUYV, 400, 400), AFM_ERR_MEMORY);
}

TEST(MakeupImage, PixelAccessFindsEachLayoutsBytes) {
    Image grey(kAfmGray, 4, 2);
    grey.img.ppu8Plane[0][1] = 200;
    // A grey pixel reads back packed as Y in bits 16 to 23 with both chroma bytes at 0x80; 200 is
    // 0xC8.
    EXPECT_EQ(afmImgGetPixel(&grey.img, 1, 0), 0x00C88080u);
    Image yuyv(kAfmYUYV, 4, 2);
    afmImgSet(&yuyv.img, 0);
    afmImgSetPixel(&yuyv.img, 1, 0, 0x00102030);
    const MByte* b = yuyv.img.ppu8Plane[0];
    // Pixel 1 of a YUYV pair keeps its Y at byte 2 and shares U at byte 1 and V at byte 3 with
    // pixel 0. Pixel 0's Y at byte 0 stays 0.
    EXPECT_EQ(b[2], 0x10);
    EXPECT_EQ(b[1], 0x20);
    EXPECT_EQ(b[3], 0x30);
    EXPECT_EQ(b[0], 0);
    // Round trip on every layout: a written pixel reads back; its pair or block shares chroma.
    const MUInt32 codes[] = {kAfmYUYV, kAfmUYVY, kAfmY8U4V4, kAfmYYUV, kAfmY1VY0U, kAfmYUV,     kAfmBGR,
                             kAfmRGB,  kAfmYUV444P, kAfmYUV422P, kAfmYUV422SP, kAfmI420, kAfmNV12, kAfmNV21};
    for (MUInt32 code : codes) {
        SCOPED_TRACE(testing::Message() << std::hex << code);
        Image im(code, 16, 4);
        afmImgSet(&im.img, 7);
        afmImgSetPixel(&im.img, 5, 3, 0x00A1B2C3);
        EXPECT_EQ(afmImgGetPixel(&im.img, 5, 3), 0x00A1B2C3u);
        // afmImgGetY gives the luma only for format family 2 and gives 0 for every other layout.
        EXPECT_EQ(afmImgGetY(&im.img, 5, 3), afmFmtFamily(code) == 2 ? 0xA1 : 0);
        EXPECT_EQ(afmImgGetPixel(&im.img, 6, 3) >> 16, 7u);  // another pixel's luma is untouched
        // Outside the image: reads give 0, writes change nothing.
        std::vector<MByte> before(im.img.ppu8Plane[0], im.img.ppu8Plane[0] + im.img.pi32Pitch[0] * 4);
        // Each point lies one step past a different edge of the 16 by 4 image.
        for (MPOINT p : {MPOINT{-1, 0}, MPOINT{16, 0}, MPOINT{0, 4}, MPOINT{0, -1}}) {
            EXPECT_EQ(afmImgGetPixel(&im.img, p.x, p.y), 0u);
            afmImgSetPixel(&im.img, p.x, p.y, 0x00FFFFFF);
        }
        EXPECT_EQ(std::vector<MByte>(im.img.ppu8Plane[0], im.img.ppu8Plane[0] + im.img.pi32Pitch[0] * 4), before);
    }
}

TEST(MakeupImage, WindowCopyClipsToBothImages) {
    Image src(kAfmYUYV, 8, 4), dst(kAfmYUYV, 8, 4);
    // With pitch 16, every byte of the 8 by 4 YUYV source holds its own index, so a copied luma
    // reveals its source position.
    for (int i = 0; i < 16 * 4; ++i) src.img.ppu8Plane[0][i] = static_cast<MByte>(i);
    afmImgSet(&dst.img, 0);
    // The requested 8 by 8 window is cut to what fits in both images, which at destination (6, 3)
    // is 2 pixels by 1 row.
    EXPECT_EQ(afmImgCpyEx(&src.img, 4, 2, &dst.img, 6, 3, 8, 8), AFM_OK);  // reaches past both
    // Destination (6, 3) takes source (4, 2), whose Y sits at byte 2 * 16 + 8 = 40.
    EXPECT_EQ(afmImgGetPixel(&dst.img, 6, 3) >> 16, MUInt32{src.img.ppu8Plane[0][2 * 16 + 8]});
    EXPECT_EQ(afmImgGetPixel(&dst.img, 5, 3), 0u);
    Image bgr(kAfmBGR, 8, 4);
    // Copying between different formats is refused, not converted.
    EXPECT_EQ(afmImgCpyEx(&src.img, 0, 0, &bgr.img, 0, 0, 2, 2), AFM_ERR_FORMAT);
    EXPECT_EQ(afmImgCpy(&src.img, &src.img), AFM_OK);
    ASSERT_EQ(afmImgCpy(&src.img, &dst.img), AFM_OK);
    EXPECT_EQ(std::vector<MByte>(src.img.ppu8Plane[0], src.img.ppu8Plane[0] + 64),
              std::vector<MByte>(dst.img.ppu8Plane[0], dst.img.ppu8Plane[0] + 64));
}

TEST(MakeupImage, BoxMeanCountsPixelsOutsideAsZero) {
    std::vector<MByte> plane(8 * 6, 90);
    // The 3 by 3 mean runs in place on a flat plane of 90; pixels outside count as zero and each
    // result is rounded with + 4 before dividing by 9.
    ASSERT_EQ(afmSmoothBlock(nullptr, plane.data(), 8, 0x10, plane.data(), 8, 0x10, 8, 6, 3), AFM_OK);
    EXPECT_EQ(plane[2 * 8 + 3], 90);
    EXPECT_EQ(plane[2 * 8 + 0], 60);  // (540 + 4) / 9
    EXPECT_EQ(plane[0], 40);          // (360 + 4) / 9
    std::vector<MByte> small(4 * 4, 90);
    ASSERT_EQ(afmSmoothBlock(nullptr, small.data(), 4, 0x10, small.data(), 4, 0x10, 4, 4, 5), AFM_OK);
    EXPECT_EQ(small, std::vector<MByte>(16, 90));
}

TEST(MakeupImage, BoundingBoxes) {
    std::vector<MByte> m(6 * 4, 3);
    AFM_MASK mask{m.data(), 6, 6, 4};
    MRECT r;
    // With no value above 3 nothing is found, and the box comes back with left and top set to the
    // mask's width and height.
    afmMaskValid(&r, &mask, 3);
    EXPECT_EQ(r, (MRECT{6, 4, 1, 4}));
    m[1 * 6 + 4] = 9, m[2 * 6 + 1] = 9;
    afmMaskValid(&r, &mask, 3);
    // Values of 9 at (4, 1) and (1, 2) give a box whose right and bottom lie one past the found
    // pixels.
    EXPECT_EQ(r, (MRECT{1, 1, 5, 3}));
    AFM_AREAMASK area{m.data(), 6, {10, 20, 16, 24}};
    afmAreaMaskValid(&r, &area, afmfunIsMore, 200);
    // An area mask reports in image coordinates: the same empty result, now shifted by the
    // rectangle's origin (10, 20).
    EXPECT_EQ(r, (MRECT{16, 24, 11, 21}));
    afmAreaMaskValid(&r, &area, afmfunIsMore, 5);
    EXPECT_EQ(r, (MRECT{11, 21, 15, 23}));
    MRECT a{0, 0, 4, 4}, b{10, 10, 12, 12}, o;
    // Disjoint rectangles give the larger lefts and tops and the smaller rights and bottoms, which
    // is an empty box.
    afmRectIntersect(&o, &a, &b);
    EXPECT_EQ(o, (MRECT{10, 10, 4, 4}));
}

TEST(MakeupImage, GreyResizeMethods) {
    std::vector<MByte> src(10 * 10);
    // Each source value is column * 20 + row, so every block average differs and a misplaced block
    // shows.
    for (int i = 0; i < 100; ++i) src[static_cast<std::size_t>(i)] = static_cast<MByte>(i % 10 * 20 + i / 10);
    std::vector<MByte> dst(3 * 3, 1);
    // Method 3 reduces 10 to 3 by truncated means of 3 by 3 blocks.
    afmGrayResize(src.data(), 10, 10, 10, dst.data(), 3, 3, 3, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            int sum = 0;
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 3; ++i) sum += src[static_cast<std::size_t>((3 * y + j) * 10 + 3 * x + i)];
            EXPECT_EQ(dst[static_cast<std::size_t>(y * 3 + x)], sum / 9) << x << "," << y;  // column 9 and row 9 unused
        }
    std::vector<MByte> big(20 * 20, 1);
    for (int method : {1, 3}) {
        // Enlarging with method 1 or 3 leaves the destination untouched.
        afmGrayResize(src.data(), 10, 10, 10, big.data(), 20, 20, 20, method);
        EXPECT_EQ(big, std::vector<MByte>(400, 1)) << method;
    }
}

TEST(MakeupImage, ColourResizes) {
    // YUYV reduction, method 0: each output pair takes Y0 at 16.16 position a = 2k step and Y1,
    // U, V at a + step (the source pair that holds that pixel).
    Image src(kAfmYUYV, 12, 6), dst(kAfmYUYV, 8, 4);
    for (int y = 0; y < 6; ++y)
        for (int i = 0; i < 24; ++i) src.img.ppu8Plane[0][y * src.img.pi32Pitch[0] + i] = static_cast<MByte>(y * 40 + i);
    afmImgResize(&src.img, &dst.img, 0);
    // Both steps are 1.5 in 16.16, which is 98304, so output rows r = 0 to 3 read source rows 0,
    // 1, 3 and 4.
    const MInt32 xstep = (12 << 16) / 8, ystep = (6 << 16) / 4;
    for (int r = 0; r < 4; ++r) {
        const MByte* s = src.img.ppu8Plane[0] + ((r * ystep) >> 16) * src.img.pi32Pitch[0];
        const MByte* d = dst.img.ppu8Plane[0] + r * dst.img.pi32Pitch[0];
        for (int k = 0; k < 4; ++k) {
            // For k = 1, a = 196608 >> 16 = 3 and b = 294912 >> 16 = 4. The output pair takes Y
            // from source pixels 3 and 4, and U and V from the pair holding pixel 4, at bytes 9
            // and 11.
            const int a = (2 * k * xstep) >> 16, b = (2 * k * xstep + xstep) >> 16;
            EXPECT_EQ(d[4 * k], s[2 * a]);
            EXPECT_EQ(d[4 * k + 2], s[2 * b]);
            EXPECT_EQ(d[4 * k + 1], s[4 * (b / 2) + 1]);
            EXPECT_EQ(d[4 * k + 3], s[4 * (b / 2) + 3]);
        }
    }
    // Enlargement: each source cell fills its block bilinearly; corners keep the source values.
    Image small(kAfmYUV, 2, 2), big(kAfmYUV, 4, 4);
    afmImgSetPixel(&small.img, 0, 0, 0x000000);
    afmImgSetPixel(&small.img, 1, 0, 0x808080);
    afmImgSetPixel(&small.img, 0, 1, 0x404040);
    afmImgSetPixel(&small.img, 1, 1, 0xC0C0C0);
    afmImgResize(&small.img, &big.img, 0);
    EXPECT_EQ(afmImgGetPixel(&big.img, 0, 0), 0x000000u);
    EXPECT_EQ(afmImgGetPixel(&big.img, 1, 0), 0x404040u);  // half way to the right neighbour
    EXPECT_EQ(afmImgGetPixel(&big.img, 0, 1), 0x202020u);  // half way to the lower one
    EXPECT_EQ(afmImgGetPixel(&big.img, 1, 1), 0x606060u);
    EXPECT_EQ(afmImgGetPixel(&big.img, 2, 0), 0x808080u);
    // A BGR reduction with method 3 leaves the destination as it was.
    Image bgr(kAfmBGR, 8, 8), out(kAfmBGR, 4, 4);
    afmImgSet(&bgr.img, 9);
    afmImgSet(&out.img, 1);
    // The destination keeps its fill of 1, so the check below reads 0x010101.
    afmImgResize(&bgr.img, &out.img, 3);
    EXPECT_EQ(afmImgGetPixel(&out.img, 2, 2), 0x010101u);
}

TEST(MakeupImage, Drawing) {
    Image im(kAfmYUYV, 10, 8);
    afmImgSet(&im.img, 0);
    // x = 10 is outside a 10-pixel-wide image, so the line is refused.
    EXPECT_EQ(afmDrawLineInImage(&im.img, {0, 0}, {10, 3}, 0xFF8080, 0), AFM_ERR_POINT_COUNT);
    EXPECT_EQ(afmDrawLineInImage(&im.img, {0, 0}, {9, 3}, 0xFF8080, 0), AFM_OK);
    EXPECT_EQ(afmImgGetPixel(&im.img, 9, 3) >> 16, 0xFFu);
    EXPECT_EQ(afmImgGetPixel(&im.img, 4, 1) >> 16, 0xFFu);  // y = 3 * 4 / 9 = 1
    Image dot(kAfmGray, 7, 7);
    afmImgSet(&dot.img, 0);
    afmDrawPointInImage(&dot.img, {3, 3}, 0xFF0000, 1);
    int lit = 0;
    // The scan covers 7 rows of pitch 8, padding included, so a stray write into the padding also
    // counts.
    for (int i = 0; i < 7 * 8; ++i) lit += dot.img.ppu8Plane[0][i] != 0;
    EXPECT_EQ(lit, 1);
    EXPECT_EQ(dot.img.ppu8Plane[0][3 * 8 + 3], 0xFF);
    Image box(kAfmGray, 8, 8);
    afmImgSet(&box.img, 0);
    const MRECT r{1, 1, 6, 5};
    // The rectangle's right and bottom are exclusive, so its outline is drawn on columns 1 to 5
    // and rows 1 to 4 with Y 0x80.
    afmDrawRectInImage(&box.img, &r, 0x800000, 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool edge = (x >= 1 && x < 6 && (y == 1 || y == 4)) || (y >= 1 && y < 5 && (x == 1 || x == 5));
            EXPECT_EQ(box.img.ppu8Plane[0][y * 8 + x], edge ? 0x80 : 0) << x << "," << y;
        }
}

}  // namespace
