// The engines' shared frame: format map, point reduction, reductions, mask strips and expansion.
#include "retouch/mask_strips.h"
#include "retouch/skin_frame.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

using namespace retouch;

namespace {

// The order matches the column order written on FormatCase::mapped, so kAll[e] is the engine whose
// answer column e of each case checks.
constexpr SkinEngine kAll[] = {SkinEngine::Foundation, SkinEngine::Shine,     SkinEngine::Soften,
                               SkinEngine::Pouch,      SkinEngine::ToneBright, SkinEngine::EyeBright,
                               SkinEngine::Teeth,      SkinEngine::Deblemish};

// One row of the format map: an external code, the interior code it becomes, and for each engine
// whether that engine translates it. Where an engine does not, the external code is expected back
// unchanged.
struct FormatCase {
    MUInt32 external;
    MUInt32 interior;
    std::array<bool, 8> mapped;  // AFD AAS ASS ADP ASTB AEB ATW ADB
};

TEST(SkinFrame, FormatMapHasOneColumnPerEngine) {
    const FormatCase cases[] = {
        {0, 0x10000011, {1, 1, 1, 1, 1, 1, 1, 0}},  {1, 0x24000013, {1, 1, 1, 1, 1, 1, 1, 1}},
        {2, 0x20000013, {1, 1, 1, 1, 1, 1, 1, 1}},  {3, 0x51000013, {1, 1, 1, 1, 1, 1, 1, 1}},
        {4, 0x52800013, {1, 1, 1, 1, 1, 1, 1, 0}},  {5, 0x50000013, {1, 1, 1, 1, 1, 1, 1, 1}},
        {6, 0x30000013, {1, 1, 1, 1, 1, 1, 1, 1}},  {7, 0x23000013, {1, 1, 1, 1, 1, 1, 0, 0}},
        {8, 0x21000013, {1, 1, 1, 1, 1, 1, 0, 0}},  {9, 0x35000013, {0, 0, 1, 1, 1, 1, 1, 1}},
        {10, 0x10000013, {0, 0, 1, 1, 1, 1, 1, 1}}, {12, 0x00000013, {1, 1, 1, 1, 1, 1, 1, 0}},
        {13, 0x22000013, {1, 1, 1, 1, 1, 1, 0, 0}}, {14, 0x00500013, {1, 0, 0, 0, 0, 0, 0, 0}},
        {15, 0x00400013, {1, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const FormatCase& c : cases) {
        for (std::size_t e = 0; e < 8; ++e) {
            // A false column means InteriorFormat returns the external code as it is. For example,
            // code 9 stays 9 for the first two engines and becomes the row's interior code for the
            // other six.
            EXPECT_EQ(InteriorFormat(kAll[e], c.external), c.mapped[e] ? c.interior : c.external)
                << "code " << c.external << " engine column " << e;
        }
    }
    // Codes outside the table reach the toolkit as they are, and it refuses them.
    for (const MUInt32 code : {11u, 16u, 0xFFFFFFFFu}) {
        for (const SkinEngine e : kAll) EXPECT_EQ(InteriorFormat(e, code), code);
    }
}

TEST(SkinFrame, DescriptorBecomesToolkitRecordWithoutBeingWritten) {
    MUInt8 y[16], uv[8];
    AKFW_OFFSCREEN d{};
    d.i32Width = 4, d.i32Height = 4, d.u32PixelArrayFormat = AKFW_FMT_NV12;
    d.pi32Pitch[0] = 4, d.pi32Pitch[1] = 4;
    d.ppu8Plane[0] = y, d.ppu8Plane[1] = uv;
    // A byte copy of the descriptor is taken here and compared with memcmp afterwards, which shows
    // that ToInterior only reads the descriptor.
    const AKFW_OFFSCREEN before = d;
    const InteriorImage img = ToInterior(SkinEngine::Soften, d);
    EXPECT_EQ(img.format, kFmtNV12);
    EXPECT_EQ(img.plane[0], y);
    EXPECT_EQ(img.plane[1], uv);
    EXPECT_EQ(img.pitch[1], 4);
    EXPECT_EQ(std::memcmp(&before, &d, sizeof d), 0);
    // Switching the same descriptor to a packed code shows the other shape of the record: the
    // first plane pointer moves into data and plane[0] is left null.
    d.u32PixelArrayFormat = AKFW_FMT_YUYV;
    const InteriorImage packed = ToInterior(SkinEngine::Soften, d);
    EXPECT_EQ(packed.data, y);
    EXPECT_EQ(packed.plane[0], nullptr);  // packed layouts: single-buffer form
}

TEST(SkinFrame, NinetyFivePointsReduceToTheSkinLayout) {
    std::array<MPOINT, 95> face{};
    for (int i = 0; i < 95; ++i) face[std::size_t(i)] = {1000 + i, 2000 - i};
    std::array<MPOINT, 16> out{};
    // These are the indices into the 95-point face that land in out[0] to out[14], in this order.
    const int slots[15] = {39, 19, 24, 45, 51, 29, 34, 57, 75, 78, 81, 84, 3, 15, 9};
    struct Mid {
        MPOINT p67, p70, expect;
    };
    // (a + b + 1) / 2 with signed division truncating toward zero.
    const Mid mids[] = {{{3, 4}, {4, 6}, {4, 5}}, {{-3, -4}, {0, 0}, {-1, -1}}, {{-2, -7}, {-3, 2}, {-2, -2}},
                        {{2147483647, -2147483647 - 1}, {2147483647, -2147483647 - 1}, {2147483647, -2147483647}}};
    // Worked through: {3,4} and {4,6} give (3+4+1)/2 = 4 and (4+6+1)/2 = 5. {-3,-4} with the
    // origin gives -2/2 = -1 and -3/2 = -1. The last case needs the sum wider than 32 bits:
    // 2147483647 doubled plus 1 is 4294967295, halved 2147483647, and the y sum -4294967295 halves
    // to -2147483647.
    for (const Mid& m : mids) {
        face[67] = m.p67, face[70] = m.p70;
        ReduceTo16(face, out);
        for (int k = 0; k < 15; ++k) EXPECT_EQ(out[std::size_t(k)], face[std::size_t(slots[k])]) << k;
        EXPECT_EQ(out[15], m.expect);
    }
}

TEST(SkinFrame, WholeImageReductions) {
    struct Case {
        MInt32 w, h, maxCells, s;
    };
    const Case cases[] = {{512, 512, 65536, 2},   {514, 512, 65536, 4},     {1024, 1024, 0x40000, 2},
                          {1026, 1024, 0x40000, 4}, {2, 2, 65536, 2},       {3200, 3752, 65536, 16}};
    // The cases agree with taking the smallest power of two whose reduced grid fits maxCells. 512
    // x 512 at 2 is 256 x 256 = 65536, exactly the bound. 514 at 2 gives 257 x 256 = 65792, over
    // the bound, so 4. 3200 x 3752 is still 400 x 469 = 187600 at 8 but about 200 x 235 at 16. A 2
    // x 2 image still reports 2.
    for (const Case& c : cases) EXPECT_EQ(WholeImageReduction(c.w, c.h, c.maxCells), c.s) << c.w << "x" << c.h;
}

// A mask from rows of text: '#' is 255, '.' is 0.
struct TextMask {
    std::vector<MUInt8> px;
    // m.data points into px, so m is only usable while this object's px stays as it is.
    MASK m{};
    explicit TextMask(const std::vector<std::string>& rows) {
        m.width = int(rows[0].size()), m.height = int(rows.size()), m.pitch = m.width;
        for (const auto& r : rows)
            for (char c : r) px.push_back(c == '#' ? 255 : 0);
        m.data = px.data();
        m.rect = {0, 0, m.width, m.height};
    }
};

TEST(MaskStrips, StripsGrowWithinTheBoundAndCoverEveryMarkedCell) {
    TextMask t({"..............", "...##.........", "..####........", "..............", ".....###......", "......#.......",
                "#############."});
    struct Case {
        int maxCells;  // fits when columns x rows <= maxCells
        std::vector<std::array<int, 4>> strips;
    };
    // With bound 12, rows 1 and 2 span columns 2 to 5, 4 x 2 = 8 cells; reaching row 4 would need
    // columns 2 to 7 over four rows, 24. Rows 4 and 5 give 3 x 2 = 6. Row 6 has 13 marked cells,
    // over 12 even alone, so it is cut into 7 and 6 columns.
    const Case cases[] = {
        // Unbounded: one strip from the first marked row to the last, empty rows inside it.
        {1000, {{0, 1, 13, 7}}},
        // Each strip closes before the row that would pass the bound; the wide last row is cut
        // into pieces that fit.
        {12, {{2, 1, 6, 3}, {5, 4, 8, 6}, {0, 6, 7, 7}, {7, 6, 13, 7}}},
    };
    for (const Case& c : cases) {
        std::vector<std::array<int, 4>> got;
        const auto fits = [&](MInt32 cols, MInt32 rows) { return cols * rows <= c.maxCells; };
        // Strips are recorded as left, top, exclusive right, exclusive bottom. The callback
        // returns 0, so the walk runs to the end and must itself return 0.
        EXPECT_EQ(WalkMaskStrips(t.m, 0, fits,
                                 [&](const MaskStrip& s) {
                                     got.push_back({s.left, s.top, s.right, s.bottom});
                                     return MRESULT{0};
                                 }),
                  0);
        EXPECT_EQ(got, c.strips) << "bound " << c.maxCells;
        // Every marked cell lies in exactly one strip.
        for (int y = 0; y < t.m.height; ++y)
            for (int x = 0; x < t.m.width; ++x) {
                int n = 0;
                for (const auto& s : got) n += x >= s[0] && x < s[2] && y >= s[1] && y < s[3];
                if (t.px[std::size_t(y * t.m.width + x)] != 0) {
                    EXPECT_EQ(n, 1) << x << "," << y;
                }
            }
    }
}

TEST(MaskStrips, AFailingStripEndsTheWalkWithItsCode) {
    TextMask t({"##..", "....", "..##"});
    int calls = 0;
    const auto fits = [](MInt32 cols, MInt32 rows) { return rows == 1 && cols <= 4; };
    // The callback fails on its first call. The walk must return that same -201 and, since calls
    // stays 1, must not go on to the strip for row 2.
    EXPECT_EQ(WalkMaskStrips(t.m, 0, fits, [&](const MaskStrip&) { return ++calls == 1 ? MRESULT{-201} : 0; }), -201);
    EXPECT_EQ(calls, 1);
}

TEST(MaskExpander, BilinearInsideVerticalAtTheRightEdgeHorizontalAtTheBottom) {
    std::vector<MUInt8> px = {0, 100, 200, 40, 240, 80, 16, 32, 64};
    MASK m{px.data(), 3, 3, 3, {0, 0, 3, 3}};
    // This reference reader clamps both indices to 2, so reads past the last row or column repeat
    // the edge value.
    const auto M = [&](int a, int b) { return int(px[std::size_t(std::min(b, 2) * 3 + std::min(a, 2))]); };
    // Rows starting inside a cell and past the mask, ending inside a cell and past the mask.
    struct Span {
        int x0, x1;
    };
    for (const int f : {2, 3, 4, 6, 8, 16}) {
        const MaskExpander e(m, f);
        std::vector<MUInt8> row(std::size_t(3 * f + 2));
        const Span spans[] = {{0, 3 * f + 2}, {1, 3 * f + 2},     {f + 1, 3 * f + 2}, {3 * f + 1, 3 * f + 2},
                              {0, 2 * f - 1}, {1, 2 * f - 1},     {f + 1, 2 * f - 1}};
        for (int y = 0; y < 3 * f + 2; ++y) {
            for (const Span& s : spans) {
                e.row(y, s.x0, s.x1, row.data());
                for (int x = s.x0; x < s.x1; ++x) {
                    // Cell (cx, cy) and in-cell offsets i and j are clamped, so pixels beyond 3f
                    // reuse the last cell's last offset. For example, with f = 2, x = 1, y = 0:
                    // cell (0,0), i = 0, j = 1, giving (4*0 + 1*2*(100-0)) / 4 = 50.
                    const int cx = std::min(x / f, 2), cy = std::min(y / f, 2);
                    const int i = std::min(y - cy * f, f - 1), j = std::min(x - cx * f, f - 1);
                    const int m00 = M(cx, cy), m10 = cx < 2 ? M(cx + 1, cy) : m00, m01 = cy < 2 ? M(cx, cy + 1) : m00;
                    // The last column has no right neighbour, so only the vertical term remains;
                    // the last row keeps only the horizontal term, and the corner cell is flat.
                    // All weights are non-negative, so the division by f*f rounds down.
                    int expect;
                    if (cx == 2 && cy == 2) expect = m00;
                    else if (cx == 2) expect = (f * f * m00 + i * f * (m01 - m00)) / (f * f);
                    else if (cy == 2) expect = (f * f * m00 + j * f * (m10 - m00)) / (f * f);
                    else expect = (f * f * m00 + i * f * (m01 - m00) + j * f * (m10 - m00) + i * j * (M(cx + 1, cy + 1) + m00 - m10 - m01)) / (f * f);
                    EXPECT_EQ(row[std::size_t(x - s.x0)], expect) << "f " << f << " at " << x << "," << y << " from " << s.x0;
                }
            }
        }
    }
}

}  // namespace
