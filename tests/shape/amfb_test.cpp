// Tests of the feature detector: argument checks, outputs per mode and format, progress reports,
// the crops and their back-mapping, the cascade search on cascades made here, the fallbacks of
// the nose, mouth, eye corner and face border steps, and hostile input.
#include "shape/amfb.h"
#include "shape/amfb_internal.h"
#include "shape/face_frame.h"

#include "platform/pool_ptr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <climits>
#include <cstring>
#include <random>
#include <tuple>
#include <vector>

namespace lumelle::amfb {
namespace {

constexpr MInt32 kW = 320, kH = 320;
const MRECT kFaceBox{95, 60, 225, 220};

// A drawn face: skin ellipse, dark eyes and brows, nostrils, a dark mouth band.
std::vector<MUInt8> drawn_face(MInt32 w = kW, MInt32 h = kH) {
    std::vector<MUInt8> g(static_cast<std::size_t>(w) * h, 90);
    auto ellipse = [&](double cx, double cy, double rx, double ry, MUInt8 v) {
        for (MInt32 y = 0; y < h; ++y)
            for (MInt32 x = 0; x < w; ++x) {
                const double a = (x - cx) / rx, b = (y - cy) / ry;
                if (a * a + b * b <= 1.0) g[static_cast<std::size_t>(y) * w + x] = v;
            }
    };
    const double sx = w / 320.0, sy = h / 320.0;
    ellipse(160 * sx, 150 * sy, 70 * sx, 95 * sy, 190);
    ellipse(130 * sx, 122 * sy, 11 * sx, 6 * sy, 40);
    ellipse(190 * sx, 122 * sy, 11 * sx, 6 * sy, 40);
    ellipse(130 * sx, 105 * sy, 16 * sx, 3 * sy, 80);
    ellipse(190 * sx, 105 * sy, 16 * sx, 3 * sy, 80);
    ellipse(152 * sx, 168 * sy, 4 * sx, 3 * sy, 90);
    ellipse(168 * sx, 168 * sy, 4 * sx, 3 * sy, 90);
    ellipse(160 * sx, 200 * sy, 26 * sx, 5 * sy, 60);
    return g;
}

// The gray picture in one of the detector's formats (gray g gives luma g where the format allows).
struct FormatImage {
    std::vector<MUInt8> bytes;
    AMFB_IMAGE image;
};

FormatImage in_format(const std::vector<MUInt8>& g, MInt32 w, MInt32 h, MUInt32 fmt) {
    FormatImage f;
    const MInt32 bpp = format_bits(fmt) / 8;
    const MInt32 pitch = (w * bpp + 3) & ~3;
    f.bytes.assign(static_cast<std::size_t>(pitch) * h, 0);
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x) {
            const MUInt8 v = g[static_cast<std::size_t>(y) * w + x];
            MUInt8* p = f.bytes.data() + static_cast<std::size_t>(y) * pitch;
            switch (fmt) {
            case 0x201:
            case 0x204:
                p[3 * x] = p[3 * x + 1] = p[3 * x + 2] = v;
                break;
            case 0x101:
            case 0x105: {
                const MUInt32 word = (v & 0xF8u) << 8 | (v & 0xFCu) << 3 | v >> 3;
                p[2 * x] = static_cast<MUInt8>(word);
                p[2 * x + 1] = static_cast<MUInt8>(word >> 8);
                break;
            }
            case 0x501:
                p[2 * x] = v, p[2 * x + 1] = 128;
                break;
            case 0x502:  // second pixel's luma first
                p[2 * (x ^ 1)] = v, p[2 * x + 1] = 128;
                break;
            default:
                p[x] = v;
            }
        }
    f.image = AMFB_IMAGE{w, h, fmt, pitch, f.bytes.data()};
    return f;
}

// An 8-bit image record over `g` (w × h, rows w bytes apart).
AfImage gray_view(std::vector<MUInt8>& g, MInt32 w, MInt32 h) {
    AfImage img;
    img.sizeTag = kAfImageTag;
    img.width = w, img.height = h, img.depth = AF_DEPTH_8U, img.channels = 1, img.pitch = w;
    img.data = g.data();
    return img;
}

// A 24-bit image record over `bytes` (w × h, three bytes a pixel, rows 3·w bytes apart).
AfImage colour_view(std::vector<MUInt8>& bytes, MInt32 w, MInt32 h) {
    AfImage img;
    img.sizeTag = kAfImageTag;
    img.width = w, img.height = h, img.depth = AF_DEPTH_8U, img.channels = 3, img.pitch = 3 * w;
    img.data = bytes.data();
    return img;
}

const MUInt32 kFormats[] = {0x201, 0x204, 0x101, 0x105, 0x501, 0x502, 0x601,
                            0x602, 0x603, 0x701, 0x801, 0x802, 0x803};

const MPOINT kSentinel{-7777, -7777};

struct Detection {
    MRESULT rc = 0;
    MPOINT points[AMFB_MAX_POINTS + 1];
};

Detection detect(MHandle mem, const AMFB_IMAGE& image, MRECT box, MInt32 mode, MInt32 orientation = 1,
                 AMFB_FNPROGRESS cb = nullptr, MVoid* param = nullptr) {
    Detection d;
    std::fill(std::begin(d.points), std::end(d.points), kSentinel);
    AMFB_FACEINFO face{box.left, box.top, box.right, box.bottom, orientation, d.points, mode};
    d.rc = AMFB_FeatureDetect(mem, &image, &face, cb, param);
    return d;
}

TEST(AmfbFeatureDetect, RefusesBadArgumentsBeforeAnything) {
    MemPool pool(32 << 20);
    const std::vector<MUInt8> g = drawn_face();
    FormatImage f = in_format(g, kW, kH, 0x501);
    struct Case {
        const char* what;
        MRECT box;
        MInt32 mode;
        MUInt32 format;
        MInt32 pitch;
        bool nullData;
        MRESULT rc;
    };
    const MRECT b = kFaceBox;
    const Case cases[] = {
        {"box 19 wide", {100, 60, 119, 220}, 8, 0x501, f.image.pitch, false, AMFB_ERR_ARGUMENT},
        {"box 19 high", {100, 60, 220, 79}, 8, 0x501, f.image.pitch, false, AMFB_ERR_ARGUMENT},
        {"box 20 x 20", {100, 60, 120, 80}, 8, 0x501, f.image.pitch, false, AMFB_OK},
        {"right = width", {b.left, b.top, kW, b.bottom}, 8, 0x501, f.image.pitch, false, AMFB_ERR_ARGUMENT},
        {"bottom = height", {b.left, b.top, b.right, kH}, 8, 0x501, f.image.pitch, false, AMFB_ERR_ARGUMENT},
        {"negative left", {-1, b.top, b.right, b.bottom}, 8, 0x501, f.image.pitch, false, AMFB_ERR_ARGUMENT},
        {"mode 0", b, 0, 0x501, f.image.pitch, false, AMFB_ERR_ARGUMENT},
        {"mode 9", b, 9, 0x501, f.image.pitch, false, AMFB_ERR_ARGUMENT},
        {"format 0x301", b, 8, 0x301, f.image.pitch, false, AMFB_ERR_ARGUMENT},
        {"no data", b, 8, 0x501, f.image.pitch, true, AMFB_ERR_ARGUMENT},
        {"pitch short of a row", b, 8, 0x501, 2 * kW - 1, false, AMFB_ERR_ARGUMENT},
    };
    for (const Case& c : cases) {
        AMFB_IMAGE image = f.image;
        image.format = c.format;
        image.pitch = c.pitch;
        if (c.nullData) image.data = nullptr;
        const Detection d = detect(pool.handle(), image, c.box, c.mode);
        EXPECT_EQ(d.rc, c.rc) << c.what;
        if (c.rc != AMFB_OK) {
            EXPECT_EQ(d.points[0], kSentinel) << c.what;
        }
    }
    MPOINT pts[16];
    AMFB_FACEINFO face{b.left, b.top, b.right, b.bottom, 1, pts, 8};
    EXPECT_EQ(AMFB_FeatureDetect(pool.handle(), nullptr, &face, nullptr, nullptr), AMFB_ERR_ARGUMENT);
    EXPECT_EQ(AMFB_FeatureDetect(pool.handle(), &f.image, nullptr, nullptr, nullptr), AMFB_ERR_ARGUMENT);
    face.points = nullptr;
    EXPECT_EQ(AMFB_FeatureDetect(pool.handle(), &f.image, &face, nullptr, nullptr), AMFB_ERR_ARGUMENT);
}

TEST(AmfbFeatureDetect, EveryModeWritesItsSlotsInsideTheImageForEveryFormat) {
    MemPool pool(32 << 20);
    const std::vector<MUInt8> g = drawn_face();
    for (MUInt32 fmt : kFormats) {
        FormatImage f = in_format(g, kW, kH, fmt);
        const Detection all = detect(pool.handle(), f.image, kFaceBox, 8);
        ASSERT_EQ(all.rc, AMFB_OK) << std::hex << fmt;
        // Mode 8's points are slots 0..15. The others: the eyes and mouth corners (0, 7, 8, 10) or
        // slots 0..11 from mode 5 on; the border modes add 12..14, the even modes the nose (15).
        auto slotsOf = [](MInt32 mode) {
            std::vector<MInt32> v = mode >= 5 ? std::vector<MInt32>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}
                                              : std::vector<MInt32>{0, 7, 8, 10};
            if (mode == 3 || mode == 4 || mode == 7 || mode == 8) v.insert(v.end(), {12, 13, 14});
            if (mode % 2 == 0) v.push_back(15);
            return v;
        };
        for (MInt32 mode = 1; mode <= 8; ++mode) {
            const Detection d = mode == 8 ? all : detect(pool.handle(), f.image, kFaceBox, mode);
            ASSERT_EQ(d.rc, AMFB_OK) << std::hex << fmt << " mode " << mode;
            const MInt32 n = AMFB_PointCount(mode);
            ASSERT_EQ(static_cast<std::size_t>(n), slotsOf(mode).size()) << "mode " << mode;
            EXPECT_EQ(d.points[n], kSentinel) << "mode " << mode << " wrote past its points";
            for (MInt32 i = 0; i < n; ++i) {
                EXPECT_TRUE(d.points[i].x >= 0 && d.points[i].x < kW && d.points[i].y >= 0 && d.points[i].y < kH)
                    << std::hex << fmt << std::dec << " mode " << mode << " point " << i;
                if (mode < 8) {
                    EXPECT_EQ(d.points[i], all.points[slotsOf(mode)[static_cast<std::size_t>(i)]]) << "mode " << mode << " point " << i;
                }
            }
        }
        // The drawn eyes are found where they were drawn (image-left eye first).
        EXPECT_LT(all.points[0].x, all.points[7].x);
        EXPECT_NEAR((all.points[0].x + all.points[3].x) / 2.0, 130, 12) << std::hex << fmt;
        EXPECT_NEAR((all.points[4].x + all.points[7].x) / 2.0, 190, 12) << std::hex << fmt;
        EXPECT_NEAR(all.points[0].y, 122, 12) << std::hex << fmt;
    }
}

struct CallLog {
    std::vector<MInt32> values;
    MInt32 stopAt = -1;     // answer non-zero to this value
    bool alwaysStop = false;
};

MInt32 record(MInt32 value, MInt32, MVoid* param) {
    auto* log = static_cast<CallLog*>(param);
    log->values.push_back(value);
    return log->alwaysStop || value == log->stopAt;
}

TEST(AmfbFeatureDetect, ProgressReportsAndStops) {
    MemPool pool(32 << 20);
    FormatImage f = in_format(drawn_face(), kW, kH, 0x501);
    {  // A full run reports T/2, 3T/4 and T, then the border step up to 100.
        CallLog log;
        const Detection d = detect(pool.handle(), f.image, kFaceBox, 8, 1, record, &log);
        EXPECT_EQ(d.rc, AMFB_OK);
        const std::vector<MInt32> expected{42, 63, 85, 91, 95, 100};
        EXPECT_EQ(log.values, expected);
        CallLog log1;
        detect(pool.handle(), f.image, kFaceBox, 1, 1, record, &log1);
        EXPECT_EQ(log1.values, (std::vector<MInt32>{50, 75, 100}));
    }
    {  // Stop at T/2: 6, nothing written, told T once more.
        CallLog log;
        log.stopAt = 50;
        const Detection d = detect(pool.handle(), f.image, kFaceBox, 6, 1, record, &log);
        EXPECT_EQ(d.rc, AMFB_ERR_STOPPED);
        EXPECT_EQ(d.points[0], kSentinel);
        EXPECT_EQ(log.values, (std::vector<MInt32>{50, 100}));
    }
    {  // A host that always says stop is told T once, not forever.
        CallLog log;
        log.alwaysStop = true;
        const Detection d = detect(pool.handle(), f.image, kFaceBox, 8, 1, record, &log);
        EXPECT_EQ(d.rc, AMFB_ERR_STOPPED);
        EXPECT_EQ(log.values, (std::vector<MInt32>{42, 85}));
    }
    {  // A stop from the border step still writes the points and returns 6.
        CallLog log;
        log.stopAt = 91;
        const Detection d = detect(pool.handle(), f.image, kFaceBox, 8, 1, record, &log);
        EXPECT_EQ(d.rc, AMFB_ERR_STOPPED);
        EXPECT_NE(d.points[0], kSentinel);
        EXPECT_EQ(d.points[15 + 1], kSentinel);
    }
}

TEST(AmfbCrop, SizeRuleAtTheLimitAndLumaParity) {
    MemPool pool(64 << 20);
    AfMemManager* arena = afCreateMemManager(1 << 20, pool.handle());
    // Gray value = column index mod 251 + row mod 3, so every pixel's source shows.
    const MInt32 w = 900, h = 900;
    std::vector<MUInt8> g(static_cast<std::size_t>(w) * h);
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x) g[static_cast<std::size_t>(y) * w + x] = static_cast<MUInt8>(x % 251 + y % 3);
    struct Case {
        MRECT box;
        MUInt32 fmt;
        MInt32 pw, ph;
        float scale;
    };
    const Case cases[] = {
        {{10, 10, 410, 343}, 0x701, 400, 399, 1.0f},  // 12 · 333 / 10 = 399: area 159600, copied
        {{10, 10, 410, 344}, 0x701, 400, 400, 1.0f},  // 400 × 400: scaled by 1.0, same size
        {{11, 10, 411, 344}, 0x502, 400, 400, 1.0f},  // odd left on the swapped-luma format
        {{0, 0, 800, 667}, 0x501, 400, 400, 2.0f},    // 800 × 800 halved
    };
    for (const Case& c : cases) {
        FormatImage f = in_format(g, w, h, c.fmt);
        AfImage* header = afCreateImageHeader(w, h, AF_DEPTH_8U, format_bits(c.fmt) / 8, f.bytes.data(), arena);
        header->pitch = f.image.pitch;
        MInt32 sizeValue = 0;
        MFloat s = 0;
        AfImage* patch = CropToGray(arena, header, c.box, 1, c.fmt, &sizeValue, &s);
        ASSERT_NE(patch, nullptr);
        EXPECT_EQ(patch->width, c.pw);
        EXPECT_EQ(patch->height, c.ph);
        EXPECT_FLOAT_EQ(s, c.scale);
        EXPECT_EQ(sizeValue, c.ph - c.pw);
        const MInt32 step = static_cast<MInt32>(1024.0f * s);
        for (MInt32 r = 0; r < patch->height; r += 7)
            for (MInt32 col = 0; col < patch->width; col += 3) {
                const MInt32 sx = c.box.left + ((512 + col * step) >> 10), sy = c.box.top + ((512 + r * step) >> 10);
                ASSERT_EQ(patch->data[r * patch->pitch + col], g[static_cast<std::size_t>(sy) * w + sx])
                    << std::hex << c.fmt << std::dec << " at " << col << "," << r;
            }
        afRewindMemManager(arena);
    }
    afDestroyMemManager(&arena);
}

TEST(AmfbCrop, GrayValuePerFormat) {
    // One row of three pixels per format; odd width, so the swapped-luma format's last pixel has
    // no partner and must read its own byte, not the byte past the row.
    struct Case {
        MUInt32 fmt;
        std::vector<MUInt8> row;
        MInt32 gray[3];
    };
    const MUInt32 p565 = 0xF800 | 31 << 5;  // high field 31, green 31 of 63, low field 0
    const MUInt8 lo = static_cast<MUInt8>(p565), hi = static_cast<MUInt8>(p565 >> 8);
    const Case cases[] = {
        {0x201, {10, 20, 30, 255, 0, 0, 0, 0, 255}, {(74 * 10 + 732 * 20 + 218 * 30 + 512) >> 10, (74 * 255 + 512) >> 10, (218 * 255 + 512) >> 10}},
        {0x204, {10, 20, 30, 255, 0, 0, 0, 0, 255}, {(218 * 10 + 732 * 20 + 74 * 30 + 512) >> 10, (218 * 255 + 512) >> 10, (74 * 255 + 512) >> 10}},
        {0x101, {lo, hi, 0, 0, 0xFF, 0xFF}, {(74 * 0xF8 + 732 * 0x7C + 512) >> 10, 0, (74 * 0xF8 + 732 * 0xFC + 218 * 0xF8 + 512) >> 10}},
        {0x105, {lo, hi, 0, 0, 0xFF, 0xFF}, {(218 * 0xF8 + 732 * 0x7C + 512) >> 10, 0, (218 * 0xF8 + 732 * 0xFC + 74 * 0xF8 + 512) >> 10}},
        {0x501, {11, 128, 22, 128, 33, 128}, {11, 22, 33}},
        {0x502, {22, 128, 11, 128, 33, 128}, {11, 22, 33}},
        {0x701, {5, 6, 7}, {5, 6, 7}},
    };
    for (const Case& c : cases) {
        std::vector<MUInt8> row = c.row;
        AfImage image = gray_view(row, 3, 1);
        image.pitch = static_cast<MInt32>(row.size());
        for (MInt32 x = 0; x < 3; ++x) EXPECT_EQ(gray_at(&image, c.fmt, x, 0), c.gray[x]) << std::hex << c.fmt << " x " << x;
    }
}

TEST(AmfbCrop, QuarterTurnsMapBackToTheSampledPixel) {
    MemPool pool(16 << 20);
    AfMemManager* arena = afCreateMemManager(1 << 20, pool.handle());
    const MInt32 w = 300, h = 260;
    std::vector<MUInt8> g(static_cast<std::size_t>(w) * h);
    std::mt19937 rng(5);
    for (auto& v : g) v = static_cast<MUInt8>(rng());
    // Odd crop corners: the swapped-luma format must pick each column's own luma in every turn.
    const MRECT box{41, 30, 201, 201};
    for (MUInt32 fmt : {0x701u, 0x502u, 0x501u}) {
        FormatImage f = in_format(g, w, h, fmt);
        AfImage image = gray_view(f.bytes, w, h);
        image.channels = format_bits(fmt) / 8;
        image.pitch = f.image.pitch;
        for (MInt32 orientation : {1, 2, 3}) {
            MInt32 sizeValue = 0;
            MFloat s = 0;
            AfImage* patch = CropToGray(arena, &image, box, orientation, fmt, &sizeValue, &s);
            ASSERT_NE(patch, nullptr);
            ASSERT_EQ(s, 1.0f);
            for (MInt32 r = 0; r < patch->height; r += 3)
                for (MInt32 c = 0; c < patch->width; c += 3) {
                    const MPOINT at = crop_to_image(box, orientation, {c, r});
                    ASSERT_EQ(image_to_crop(box, orientation, at), (MPOINT{c, r}));
                    ASSERT_EQ(patch->data[r * patch->pitch + c], g[static_cast<std::size_t>(at.y) * w + at.x])
                        << std::hex << fmt << std::dec << " turn " << orientation << ": " << c << "," << r;
                    const MPOINT back = patch_to_image({c, r}, box, orientation, s, patch->width, w, h);
                    ASSERT_EQ(back, at) << orientation << ": " << c << "," << r;
                }
            afRewindMemManager(arena);
        }
    }
    afDestroyMemManager(&arena);
}

// A cascade stream built here: stages of one two-rectangle stump each, on an 18 × 13 window,
// whose feature is twice the window's top half balanced by its whole: well above zero where the
// top is bright and the bottom dark.
std::vector<MUInt8> stump_stream(MInt32 stages, MInt32 impossibleFrom = 99) {
    std::vector<MUInt8> s;
    auto put = [&s](MUInt64 v, int n) {
        for (int i = 0; i < n; ++i) s.push_back(static_cast<MUInt8>(v >> (8 * i)));
    };
    put(amfb_cascade_bytes(static_cast<std::size_t>(stages), static_cast<std::size_t>(stages)), 4);
    put(static_cast<MUInt64>(stages), 1);
    put(18, 1);
    put(13, 1);
    for (MInt32 i = 0; i < stages; ++i) {
        put(1, 4);
        put(static_cast<MUInt64>(i >= impossibleFrom ? (3LL << 40) : (1LL << 39)), 8);  // 0.5, or 3 (never)
        put(0, 8);                                   // left: feature below threshold
        put(static_cast<MUInt64>(1LL << 40), 8);     // right: 1.0
        put(0, 1);
        put(0xFF, 1);
        put(static_cast<MUInt32>(static_cast<MInt32>(0.6 * 2147483648.0)), 4);
        put(0, 1);
        put(2, 1);
        const MUInt8 rects[10] = {0xFF, 0, 0, 18, 13, 2, 0, 0, 18, 6};  // whole (−1), top half (2)
        s.insert(s.end(), rects, rects + 10);
    }
    return s;
}

// A patch with the pattern (bright top over dark bottom, 18 × 13) at (x, y), noise elsewhere.
std::vector<MUInt8> pattern_patch(MInt32 w, MInt32 h, MInt32 px, MInt32 py, bool noise) {
    std::vector<MUInt8> g(static_cast<std::size_t>(w) * h, 128);
    std::mt19937 rng(9);
    if (noise)
        for (auto& v : g) v = static_cast<MUInt8>(118 + rng() % 21);
    for (MInt32 y = 0; y < 13; ++y)
        for (MInt32 x = 0; x < 18; ++x)
            if (px >= 0) g[static_cast<std::size_t>(py + y) * w + px + x] = y < 6 ? 220 : 30;
    return g;
}

AfImage* gray_header(AfMemManager* arena, std::vector<MUInt8>& g, MInt32 w, MInt32 h) {
    AfImage* img = afCreateImageHeader(w, h, AF_DEPTH_8U, 1, g.data(), arena);
    img->pitch = w;
    return img;
}

TEST(AmfbHaar, SearchFindsThePatternAndNothingOnFlatOrSmallPatches) {
    MemPool pool(16 << 20);
    AfMemManager* arena = afCreateMemManager(1 << 16, pool.handle());
    const std::vector<MUInt8> stream = stump_stream(3);
    HaarCascade* c = amfb_LoadHidCascade(pool.handle(), stream);
    ASSERT_NE(c, nullptr);
    struct Case {
        const char* what;
        MInt32 w, h, px, py;
        bool noise;
        MInt32 mode;
        bool found;
    };
    const Case cases[] = {
        {"pattern on noise, mode 2", 60, 40, 21, 15, true, 2, true},
        {"pattern on noise, mode 3", 60, 40, 21, 15, true, 3, true},
        {"uniform patch", 60, 40, -1, 0, false, 2, false},
        {"patch one short of window + 2", 19, 40, 0, 10, false, 2, false},
        {"patch exactly window + 2 wide", 20, 20, 1, 1, false, 2, true},
        {"patch one short of window + 2 high", 40, 14, 1, 0, false, 2, false},
    };
    for (const Case& t : cases) {
        std::vector<MUInt8> g = pattern_patch(t.w, t.h, t.px, t.py, t.noise);
        MRECT boxes[2];
        const MInt32 n = DetectObject(pool.handle(), gray_header(arena, g, t.w, t.h), nullptr, c, boxes, t.mode,
                                      nullptr, Progress{});
        ASSERT_EQ(n > 0, t.found) << t.what << ": " << n;
        if (n > 0) {
            EXPECT_NEAR(boxes[0].left, t.px, 2) << t.what;
            EXPECT_NEAR(boxes[0].top, t.py, 2) << t.what;
        }
    }
    amfb_afReleaseHidHaarClassifierCascade(&c, pool.handle());
    afDestroyMemManager(&arena);
}

TEST(AmfbHaar, DeepestWindowsStandInOnlyForTheNoseSearch) {
    MemPool pool(16 << 20);
    AfMemManager* arena = afCreateMemManager(1 << 16, pool.handle());
    // Stages 2 and 3 can never pass: the pattern reaches stage 2 and fails there.
    const std::vector<MUInt8> stream = stump_stream(4, 2);
    HaarCascade* c = amfb_LoadHidCascade(pool.handle(), stream);
    ASSERT_NE(c, nullptr);
    std::vector<MUInt8> g = pattern_patch(60, 40, 21, 15, true);
    MRECT boxes[2];
    const MInt32 nose = DetectObject(pool.handle(), gray_header(arena, g, 60, 40), nullptr, c, boxes, 2, nullptr, Progress{});
    ASSERT_GE(nose, 1);
    EXPECT_NEAR(boxes[0].left, 21, 2);
    EXPECT_NEAR(boxes[0].top, 15, 2);
    EXPECT_EQ(DetectObject(pool.handle(), gray_header(arena, g, 60, 40), nullptr, c, boxes, 3, nullptr, Progress{}), 0);
    // A uniform patch: flat windows reach no stage and stand in for nothing.
    std::vector<MUInt8> flat(60 * 40, 77);
    EXPECT_EQ(DetectObject(pool.handle(), gray_header(arena, flat, 60, 40), nullptr, c, boxes, 2, nullptr, Progress{}), 0);
    amfb_afReleaseHidHaarClassifierCascade(&c, pool.handle());
    afDestroyMemManager(&arena);
}

TEST(AmfbNoseMouth, FallbacksWithoutModelsStayOnThePatch) {
    MemPool pool(16 << 20);
    AfMemManager* arena = afCreateMemManager(1 << 16, pool.handle());
    struct Case {
        MPOINT L, R;
        MInt32 w, h;
    };
    const Case cases[] = {
        {{40, 50}, {100, 50}, 140, 168},   // level eyes
        {{40, 50}, {100, 62}, 140, 168},   // tilted
        {{60, 150}, {64, 150}, 140, 168},  // eyes 4 apart near the bottom
        {{5, 160}, {135, 166}, 140, 168},  // nose and mouth would fall below the patch
        {{70, 80}, {70, 80}, 140, 168},    // eyes on one pixel: empty regions
    };
    for (const Case& t : cases) {
        std::vector<MUInt8> g(static_cast<std::size_t>(t.w) * t.h, 150);
        AfImage* patch = gray_header(arena, g, t.w, t.h);
        MPOINT slots[AMFB_SLOTS] = {};
        slots[0] = t.L, slots[7] = t.R;
        ASSERT_EQ(DetectEyeNoseMouth(pool.handle(), NoseMouthModels{}, patch, slots, t.h - t.w, Progress{}), AMFB_OK);
        const MInt32 dx = t.R.x - t.L.x;
        const MPOINT M{(t.L.x + t.R.x) / 2, (t.L.y + t.R.y) / 2};
        const MPOINT nose{std::clamp(M.x, 0, t.w - 1), std::clamp(M.y + 8 * dx / 10, 0, t.h - 1)};
        EXPECT_EQ(slots[15], nose);
        EXPECT_EQ(slots[16].x, std::clamp(M.x - dx / 10, 0, t.w - 1));
        EXPECT_EQ(slots[17].x, std::clamp(M.x + dx / 10, 0, t.w - 1));
        for (MInt32 i : {8, 10, 15, 16, 17, 18}) {
            EXPECT_TRUE(slots[i].x >= 0 && slots[i].x < t.w && slots[i].y >= 0 && slots[i].y < t.h) << i;
        }
    }
    afDestroyMemManager(&arena);
}

TEST(AmfbNoseMouth, MouthBoxMustOverlapTheExpectedAreaByFortyPercent) {
    std::vector<MUInt8> g(200 * 200, 0);
    AfImage patch = gray_view(g, 200, 200);
    MPOINT slots[AMFB_SLOTS] = {};
    slots[15] = {100, 100}, slots[16] = {80, 100}, slots[17] = {119, 100};  // n = 40, s = 68
    // Expected area: x 73..127, y 112..146 (55 × 35).
    EXPECT_EQ(isValidMouth({73, 112, 127, 146}, 1, slots, &patch), 1);
    EXPECT_EQ(isValidMouth({73, 112, 94, 146}, 1, slots, &patch), 1);   // 22 of 55 columns: 40 %
    EXPECT_EQ(isValidMouth({73, 112, 93, 146}, 1, slots, &patch), 0);   // 21 columns
    EXPECT_EQ(isValidMouth({0, 0, 10, 10}, 1, slots, &patch), 0);
    EXPECT_EQ(isValidMouth({0, 0, 10, 10}, 0, slots, &patch), 1);       // no nose: accepted
}

// The slots after the corner step on a 160 × 160 patch of bright skin whose eyes are dark 25 × 7
// bars centred on (lx, 60) and (rx, 60), turned by the given angles; mouth corners 50 rows lower.
std::array<MPOINT, AMFB_SLOTS> corners_of_bars(MInt32 lx, double leftDegrees, MInt32 rx, double rightDegrees) {
    MemPool pool(16 << 20);
    const MInt32 w = 160, h = 160;
    std::vector<MUInt8> g(static_cast<std::size_t>(w) * h, 200);
    for (const auto& [cx, degrees] : {std::pair{lx, leftDegrees}, std::pair{rx, rightDegrees}}) {
        const double a = degrees * 3.14159265358979 / 180, c = std::cos(a), s = std::sin(a);
        for (MInt32 y = 0; y < h; ++y)
            for (MInt32 x = 0; x < w; ++x) {
                const double u = (x - cx) * c + (y - 60) * s, v = -(x - cx) * s + (y - 60) * c;
                if (std::abs(u) <= 12 && std::abs(v) <= 3) g[static_cast<std::size_t>(y) * w + x] = 30;
            }
    }
    AfImage patch = gray_view(g, w, h);
    std::array<MPOINT, AMFB_SLOTS> slots{};
    slots[0] = {lx, 60}, slots[7] = {rx, 60};
    slots[8] = {lx + 10, 110}, slots[10] = {rx - 10, 110};
    Add8Point(pool.handle(), slots.data(), &patch);
    return slots;
}

TEST(AmfbCorners, CloseEyesGetTheFallbackCornersAndEverythingStaysOnThePatch) {
    MemPool pool(16 << 20);
    std::vector<MUInt8> g = drawn_face(140, 168);
    AfImage patch = gray_view(g, 140, 168);
    struct Case {
        MPOINT L, R;
        bool fallback;
    };
    const Case cases[] = {
        {{60, 60}, {63, 60}, true},    // closer than 4: no eye boxes
        {{2, 1}, {3, 2}, true},        // at the corner
        {{57, 64}, {83, 64}, false},   // the drawn eyes
        {{130, 160}, {139, 167}, false},  // boxes past the patch edge
    };
    for (const Case& t : cases) {
        MPOINT slots[AMFB_SLOTS] = {};
        slots[0] = t.L, slots[7] = t.R;
        slots[8] = {55, 110}, slots[10] = {85, 110};
        Add8Point(pool.handle(), slots, &patch);
        const MInt32 dx = t.R.x - t.L.x, dy = t.R.y - t.L.y;
        const MPOINT A{t.L.x - (dx + 2) / 4, t.L.y - (dy + 2) / 4}, B{t.R.x + (dx + 2) / 4, t.R.y + (dy + 2) / 4};
        auto clamp = [](MPOINT p) { return MPOINT{std::clamp(p.x, 0, 139), std::clamp(p.y, 0, 167)}; };
        if (t.fallback) {
            EXPECT_EQ(slots[0], clamp(A));
            EXPECT_EQ(slots[7], clamp(B));
            EXPECT_EQ(slots[3], clamp({A.x + 3 * (B.x - A.x) / 10, (A.y + B.y) / 2}));
            EXPECT_EQ(slots[4], clamp({A.x + 7 * (B.x - A.x) / 10, (A.y + B.y) / 2}));
        }
        for (MInt32 i = 0; i <= 11; ++i)
            EXPECT_TRUE(slots[i].x >= 0 && slots[i].x < 140 && slots[i].y >= 0 && slots[i].y < 168) << i;
    }
}

TEST(AmfbCorners, ATiltedEyeGetsTheFallbackCornersTheOtherKeepsItsOwn) {
    // Bright skin; the image-left eye a dark bar tilted 50 degrees, the right eye level.
    const auto slots = corners_of_bars(50, 50, 110, 0);
    const MPOINT A{50 - 62 / 4, 60 - 2 / 4}, B{110 + 62 / 4, 60 + 2 / 4};
    EXPECT_EQ(slots[0], A);
    EXPECT_EQ(slots[3], (MPOINT{A.x + 3 * (B.x - A.x) / 10, (A.y + B.y) / 2}));
    // The level eye keeps corners of its own, near the bar's ends and not the fallback's.
    EXPECT_NE(slots[7], B);
    EXPECT_NEAR(slots[4].y, 60, 4);
    EXPECT_NEAR(slots[7].y, 60, 4);
    EXPECT_LT(slots[4].x, slots[7].x);
}

TEST(AmfbCorners, ATiltedRightEyeGetsTheRightEyesFallbackCorners) {
    // The mirror image of the case above: the image-right eye tilted, the left one level.
    const auto slots = corners_of_bars(49, 0, 109, -50);
    const MPOINT A{49 - 62 / 4, 60 - 2 / 4}, B{109 + 62 / 4, 60 + 2 / 4};
    EXPECT_EQ(slots[7], B);
    EXPECT_EQ(slots[4], (MPOINT{A.x + 7 * (B.x - A.x) / 10, (A.y + B.y) / 2}));
    EXPECT_NE(slots[0], A);
    EXPECT_NEAR(slots[0].y, 60, 4);
    EXPECT_NEAR(slots[3].y, 60, 4);
    EXPECT_LT(slots[0].x, slots[3].x);
}

TEST(AmfbCorners, AMirroredFaceGetsMirroredCornersAndBrowEnds) {
    // The right eye's box, windows and slots against the left eye's: a face and its mirror image
    // must give mirrored points, up to the pixel or two the truncations lean to the left.
    MemPool pool(16 << 20);
    const MInt32 w = 160, h = 190;
    std::vector<MUInt8> g(static_cast<std::size_t>(w) * h);
    std::mt19937 rng(16);
    std::uniform_int_distribution<int> grain(-12, 12);
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x) {
            // Almond eyes with dark irises and a lash line, unequal so that no eye is its own mirror.
            double v = 185;
            for (const auto& [cx, cy, rx, iris] : {std::tuple{49.0, 70.0, 15.0, 47.0}, std::tuple{107.0, 72.0, 13.0, 104.0}}) {
                const double a = (x - cx) / rx, b = (y - cy) / 5.5;
                if (a * a + b * b <= 1.0) v = 215;
                if (std::hypot(x - iris, y - cy) <= 5.0) v = 45;
                if (std::abs(b + 1.0) < 0.25 && std::abs(a) <= 1.0) v = 60;
            }
            g[static_cast<std::size_t>(y) * w + x] = static_cast<MUInt8>(std::clamp(v + grain(rng), 0.0, 255.0));
        }
    std::vector<MUInt8> m(g.size());
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x) m[static_cast<std::size_t>(y) * w + x] = g[static_cast<std::size_t>(y) * w + (w - 1 - x)];
    AfImage patch = gray_view(g, w, h), mirror = gray_view(m, w, h);
    auto flip = [&](MPOINT p) { return MPOINT{w - 1 - p.x, p.y}; };
    MPOINT a[AMFB_SLOTS] = {}, b[AMFB_SLOTS] = {};
    a[0] = {48, 70}, a[7] = {106, 72}, a[8] = {55, 140}, a[10] = {103, 140};
    b[0] = flip(a[7]), b[7] = flip(a[0]), b[8] = flip(a[10]), b[10] = flip(a[8]);
    Add8Point(pool.handle(), a, &patch);
    Add8Point(pool.handle(), b, &mirror);
    // Both eyes keep corners of their own (the fallback's outer corners lie 15 pixels out).
    for (const auto& [s, outerL, outerR] : {std::tuple{a, MPOINT{33, 69}, MPOINT{121, 73}},
                                             std::tuple{b, MPOINT{38, 72}, MPOINT{126, 70}}}) {
        EXPECT_NE(s[0], outerL);
        EXPECT_NE(s[7], outerR);
        EXPECT_LE(s[0].x, s[3].x);
        EXPECT_LE(s[4].x, s[7].x);
    }
    // Slot pairs that trade places in the mirror: eye corners, brow ends.
    const std::pair<int, int> partners[] = {{0, 7}, {3, 4}, {1, 6}, {2, 5}};
    for (const auto& [i, j] : partners)
        for (const auto& [p, q] : {std::pair{i, j}, std::pair{j, i}}) {
            EXPECT_NEAR(b[p].x, flip(a[q]).x, 2) << "slot " << p << " against slot " << q;
            EXPECT_NEAR(b[p].y, a[q].y, 1) << "slot " << p << " against slot " << q;
        }
}

TEST(AmfbBorder, RadialTestHoldsForLargeGradientsAndDistances) {
    struct Case {
        MInt32 gx, gy, rx, ry;
        bool directed;
        MInt32 value;
    };
    const Case cases[] = {
        {300, 0, 300, 0, true, 300},     // 32-bit products would overflow here
        {-300, 0, 300, 0, true, 0},      // pointing away: directed form refuses
        {-300, 0, 300, 0, false, 300},
        {0, 200, 250, 0, false, 0},      // perpendicular
        {100, 36, 400, 0, false, 0},     // 20 degrees off: outside 15
        {100, 17, 400, 0, false, 100},   // under 10 degrees: counts, |g·r| / |r| = 100
        {5, 5, 0, 0, false, 0},          // at the centre
    };
    for (const Case& c : cases) {
        const MInt32 v = radial_value(c.gx, c.gy, c.rx, c.ry, c.directed);
        EXPECT_EQ(v, c.value) << c.gx << "," << c.gy << " towards " << c.rx << "," << c.ry;
    }
}

MPOINT* border_slots(MPOINT* s, MInt32 mouthY, MInt32 mouthLeft, MInt32 mouthRight) {
    std::fill(s, s + AMFB_SLOTS, MPOINT{});
    s[0] = {40, 60}, s[3] = {70, 60}, s[4] = {110, 60}, s[7] = {140, 60};
    s[2] = {70, 50}, s[6] = {140, 50};
    s[8] = {mouthLeft, mouthY}, s[10] = {mouthRight, mouthY};
    return s;
}

// The chin the border step finds on a kChinPatchW × kChinPatchH 24-bit patch `rgb` with the mouth
// corners at (60, 100) and (120, 100) and face scale 55: its chin region spans rows 125 .. 147.
constexpr MInt32 kChinPatchW = 180, kChinPatchH = 200;
MPOINT chin_on(MHandle mem, std::vector<MUInt8>& rgb) {
    AfImage colour = colour_view(rgb, kChinPatchW, kChinPatchH);
    MPOINT s[AMFB_SLOTS];
    border_slots(s, 100, 60, 120);
    EXPECT_EQ(afLocateFaceBorderGradientFast(mem, &colour, 24, 0x201, s, Progress{}), AMFB_OK);
    return s[14];
}

TEST(AmfbBorder, ShortChinRegionNarrowSidesAndStops) {
    MemPool pool(16 << 20);
    const MInt32 w = 180, h = 200;
    std::vector<MUInt8> rgb(static_cast<std::size_t>(w) * 3 * h);
    std::mt19937 rng(4);
    for (auto& v : rgb) v = static_cast<MUInt8>(100 + rng() % 50);
    AfImage colour = colour_view(rgb, w, h);
    MPOINT s[AMFB_SLOTS];
    // Face scale 55: the chin region spans rows trunc(m.y + 25.25) .. min(h − 1, m.y + 47), two
    // rows when m.y = 173.
    border_slots(s, 173, 60, 120);
    ASSERT_EQ(afLocateFaceBorderGradientFast(pool.handle(), &colour, 24, 0x201, s, Progress{}), AMFB_OK);
    EXPECT_EQ(s[14], (MPOINT{90, 198}));  // (198 + 199) / 2
    // Mouth corners at the patch edges: the side regions have under 5 columns.
    border_slots(s, 120, 2, 177);
    ASSERT_EQ(afLocateFaceBorderGradientFast(pool.handle(), &colour, 24, 0x201, s, Progress{}), AMFB_OK);
    const MInt32 ys = (9 * 120 + 120 / 2 + 5) / 10;
    EXPECT_EQ(s[12].y, ys);
    EXPECT_EQ(s[13].y, ys);
    EXPECT_GT(s[12].x, 0);   // the middle of the left region, not the patch corner
    EXPECT_LT(s[13].x, w - 1);
    // A stop after the chin: 6, no side point placed.
    border_slots(s, 120, 60, 120);
    CallLog log;
    log.stopAt = 85 + 4 * 15 / 10;
    EXPECT_EQ(afLocateFaceBorderGradientFast(pool.handle(), &colour, 24, 0x201, s, Progress{record, &log, 85}),
              AMFB_ERR_STOPPED);
    EXPECT_EQ(s[12], (MPOINT{}));
    EXPECT_EQ(s[13], (MPOINT{}));
}

TEST(AmfbBorder, ChinOfAColourlessPhotoFollowsTheLumaEdge) {
    // A black-and-white face: light skin above the chin, a dark neck below it. Its chroma is flat,
    // so the chin must come from the luma edge, not from the region's first row.
    MemPool pool(16 << 20);
    std::vector<MUInt8> rgb(static_cast<std::size_t>(kChinPatchW) * 3 * kChinPatchH);
    for (const MInt32 edge : {134, 140, 145}) {
        std::mt19937 rng(edge);
        for (MInt32 y = 0; y < kChinPatchH; ++y)
            for (MInt32 x = 0; x < kChinPatchW; ++x) {
                const MUInt8 v = static_cast<MUInt8>((y < edge ? 170 : 70) + rng() % 9);
                std::fill_n(&rgb[(static_cast<std::size_t>(y) * kChinPatchW + x) * 3], 3, v);
            }
        const MPOINT chin = chin_on(pool.handle(), rgb);
        EXPECT_EQ(chin.x, 90);
        EXPECT_NEAR(chin.y, edge, 3) << "edge at row " << edge;
    }
}

TEST(AmfbBorder, ChinRowIsCountedInTheGradientMapOfTheInnerPixels) {
    // A flat grey face with one dark one-row crease at row L. Only the row above the crease
    // holds a gradient that points up towards the mouth, so every seven-row window that holds
    // it scores alike and the first of them wins: the chin is its middle row. The gradient map
    // starts at the region's second row, so that middle row is L − 4 of the patch; read as if
    // the map started at the region's first row, it came out one row lower.
    MemPool pool(16 << 20);
    std::vector<MUInt8> rgb(static_cast<std::size_t>(kChinPatchW) * 3 * kChinPatchH);
    for (const MInt32 crease : {135, 140, 146}) {
        for (MInt32 y = 0; y < kChinPatchH; ++y)
            std::fill_n(&rgb[static_cast<std::size_t>(y) * kChinPatchW * 3], 3 * kChinPatchW,
                        static_cast<MUInt8>(y == crease ? 60 : 150));
        EXPECT_EQ(chin_on(pool.handle(), rgb), (MPOINT{90, crease - 4})) << "crease at row " << crease;
    }
}

TEST(AmfbBorder, CurveTestLooksAtMostFiftyRows) {
    // Grey rising by two levels a row: a copy for the side search's curve test keeps its rows
    // up to 50 and is scaled down to 50 rows beyond, each row then holding the grey of the
    // patch row it stands for.
    MemPool pool(16 << 20);
    const MInt32 w = 80, h = 120;
    std::vector<MUInt8> bgr(static_cast<std::size_t>(w) * 3 * h);
    for (MInt32 y = 0; y < h; ++y) std::fill_n(&bgr[static_cast<std::size_t>(y) * w * 3], 3 * w, static_cast<MUInt8>(10 + 2 * y));
    AfImage colour = colour_view(bgr, w, h);
    for (const MInt32 rows : {40, 50, 90, 115}) {
        const MRECT area{10, 5, 69, 5 + rows - 1};
        double f = 0;
        AfImage* copy = curve_copy(pool.handle(), &colour, 24, 0x201, area, f);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->height, std::min(rows, 50)) << rows << " rows";
        EXPECT_DOUBLE_EQ(f, rows > 50 ? 50.0 / rows : 1.0) << rows << " rows";
        EXPECT_EQ(copy->width, static_cast<MInt32>(60 * f)) << rows << " rows";
        for (MInt32 r = 0; r < copy->height; ++r) {
            const double patchRow = area.top + (r + 0.5) / f - 0.5;
            EXPECT_NEAR(copy->data[static_cast<std::ptrdiff_t>(r) * copy->pitch + 3 * (copy->width / 2)], 10 + 2 * patchRow, 3.5)
                << rows << " rows, copy row " << r;
        }
        afReleaseImage(&copy, pool.handle());
    }
}

// A colour patch of `rgb` (w × h, R G B per pixel) as 24-bit B, G, R and as packed YUYV
// (Y0 U Y1 V, the pair's chroma from its first pixel), the layouts the border step reads.
struct ColourPatches {
    std::vector<MUInt8> bgr, yuyv;
    AfImage bgrImage{}, yuyvImage{};
};

ColourPatches colour_patches(const std::vector<MUInt8>& rgb, MInt32 w, MInt32 h) {
    ColourPatches p;
    const MInt32 bgrPitch = (3 * w + 3) & ~3, yuyvPitch = (2 * w + 3) & ~3;
    p.bgr.assign(static_cast<std::size_t>(bgrPitch) * h, 0);
    p.yuyv.assign(static_cast<std::size_t>(yuyvPitch) * h, 0);
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x) {
            const MUInt8* c = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
            MUInt8* b = &p.bgr[static_cast<std::size_t>(y) * bgrPitch + 3 * x];
            b[0] = c[2], b[1] = c[1], b[2] = c[0];
            const MInt32 Y = (117 * c[2] + 601 * c[1] + 306 * c[0] + 512) >> 10;
            MUInt8* q = &p.yuyv[static_cast<std::size_t>(y) * yuyvPitch + 2 * x];
            q[0] = static_cast<MUInt8>(Y);
            if ((x & 1) == 0) {
                q[1] = static_cast<MUInt8>(std::clamp(((c[2] - Y) * 578 + 131584) >> 10, 0, 255));
                q[3] = static_cast<MUInt8>(std::clamp(((c[0] - Y) * 730 + 131584) >> 10, 0, 255));
            }
        }
    for (auto [img, pitch, data] : {std::tuple{&p.bgrImage, bgrPitch, p.bgr.data()},
                                    std::tuple{&p.yuyvImage, yuyvPitch, p.yuyv.data()}}) {
        img->sizeTag = kAfImageTag;
        img->width = w, img->height = h, img->depth = AF_DEPTH_8U, img->channels = 3, img->pitch = pitch;
        img->data = data;
    }
    return p;
}

TEST(AmfbBorder, PackedAndRgbPatchesGiveTheSameChromaAndChin) {
    // Skin above the chin, a blue-grey collar below it. A packed photo must give the chroma
    // (Cr − Cb) of the same colours in RGB: skin well above zero, the collar below. Were its U
    // and V bytes taken the other way round, the chin search would follow the opposite edge.
    MemPool pool(16 << 20);
    const MInt32 w = 180, h = 200;
    const MUInt8 skin[3] = {205, 150, 120}, collar[3] = {95, 105, 140};
    for (const MInt32 edge : {134, 141}) {
        std::vector<MUInt8> rgb(static_cast<std::size_t>(w) * 3 * h);
        std::mt19937 rng(edge);
        for (MInt32 y = 0; y < h; ++y)
            for (MInt32 x = 0; x < w; ++x)
                for (MInt32 k = 0; k < 3; ++k)
                    rgb[(static_cast<std::size_t>(y) * w + x) * 3 + k] =
                        static_cast<MUInt8>((y < edge ? skin[k] : collar[k]) + rng() % 5);
        ColourPatches p = colour_patches(rgb, w, h);
        const MRECT r{60, 120, 120, 150};
        AfImage* fromBgr = to_ycbcr(pool.handle(), &p.bgrImage, 24, 0x201, r);
        AfImage* fromYuyv = to_ycbcr(pool.handle(), &p.yuyvImage, 16, 0x501, r);
        ASSERT_NE(fromBgr, nullptr);
        ASSERT_NE(fromYuyv, nullptr);
        for (const MInt32 row : {0, 30}) {  // skin, collar
            const MUInt8* a = fromBgr->data + static_cast<std::ptrdiff_t>(row) * fromBgr->pitch;
            const MUInt8* b = fromYuyv->data + static_cast<std::ptrdiff_t>(row) * fromYuyv->pitch;
            const MInt32 chromaA = a[1] - a[2], chromaB = b[1] - b[2];
            EXPECT_NEAR(chromaB, chromaA, 8) << "row " << r.top + row;
            EXPECT_EQ(chromaA > 0, row == 0) << "row " << r.top + row;
        }
        afReleaseImage(&fromBgr, pool.handle());
        afReleaseImage(&fromYuyv, pool.handle());
        // Face scale 55, mouth at row 100: the chin region spans rows 125 .. 147.
        MPOINT a[AMFB_SLOTS], b[AMFB_SLOTS];
        border_slots(a, 100, 60, 120);
        border_slots(b, 100, 60, 120);
        ASSERT_EQ(afLocateFaceBorderGradientFast(pool.handle(), &p.bgrImage, 24, 0x201, a, Progress{}), AMFB_OK);
        ASSERT_EQ(afLocateFaceBorderGradientFast(pool.handle(), &p.yuyvImage, 16, 0x501, b, Progress{}), AMFB_OK);
        EXPECT_NEAR(b[14].y, a[14].y, 2) << "edge at row " << edge;
        EXPECT_GE(a[14].y, edge - 3) << "edge at row " << edge;
    }
}

TEST(AmfbFeatureDetect, HostileInputGivesCodesNotCrashes) {
    MemPool pool(32 << 20);
    const std::vector<MUInt8> face = drawn_face();
    FormatImage f = in_format(face, kW, kH, 0x501);
    // Garbage models: a cut stream and random bytes fail with 4 and write nothing.
    std::vector<MUInt8> junk(300);
    std::mt19937 rng(3);
    for (auto& v : junk) v = static_cast<MUInt8>(rng());
    const std::vector<MUInt8> good = stump_stream(3);
    const std::vector<MUInt8> cut(good.begin(), good.begin() + 40);
    for (const std::vector<MUInt8>* bytes : std::initializer_list<const std::vector<MUInt8>*>{&junk, &cut}) {
        AMFB_MODELS models;
        models.nose = AMFB_MODEL{bytes->data(), bytes->size()};
        MPOINT pts[17];
        std::fill(std::begin(pts), std::end(pts), kSentinel);
        AMFB_FACEINFO info{kFaceBox.left, kFaceBox.top, kFaceBox.right, kFaceBox.bottom, 1, pts, 8};
        EXPECT_EQ(feature_detect(pool.handle(), &f.image, &info, nullptr, nullptr, models), AMFB_ERR_MEMORY);
        EXPECT_EQ(pts[0], kSentinel);
        // The face-first road refuses a broken face model the same way.
        FormatImage rgb = in_format(face, kW, kH, 0x201);
        AMFB_MODELS faceModels = AMFB_DefaultModels();
        faceModels.face = AMFB_MODEL{bytes->data(), bytes->size()};
        AMFB_FACEINFO first{0, 0, 0, 0, 1, pts, 8};
        EXPECT_EQ(face_feature_detect(pool.handle(), &rgb.image, &first, nullptr, nullptr, faceModels), AMFB_ERR_MEMORY);
        EXPECT_EQ(pts[0], kSentinel);
    }
    // Faces at the edges, tiny, flat, in every orientation: success and points in the image.
    std::vector<MUInt8> flat(static_cast<std::size_t>(kW) * kH, 128);
    FormatImage fl = in_format(flat, kW, kH, 0x204);
    const MRECT boxes[] = {{0, 0, 20, 20}, {299, 299, 319, 319}, {0, 250, 319, 319}, {10, 10, 310, 310}};
    for (const FormatImage* img : {&f, &fl})
        for (const MRECT& b : boxes)
            for (MInt32 orientation : {1, 2, 3}) {
                const Detection d = detect(pool.handle(), img->image, b, 8, orientation);
                ASSERT_EQ(d.rc, AMFB_OK);
                for (MInt32 i = 0; i < 16; ++i)
                    ASSERT_TRUE(d.points[i].x >= 0 && d.points[i].x < kW && d.points[i].y >= 0 && d.points[i].y < kH);
            }
    // A pool too small for the work: 4, not a crash.
    MemPool tiny(64 << 10);
    EXPECT_EQ(detect(tiny.handle(), f.image, kFaceBox, 8).rc, AMFB_ERR_MEMORY);
}

TEST(AmfbFaceFirst, NoFaceGivesTheFixedPointsAndSmallImagesAreSearchedWhole) {
    MemPool pool(32 << 20);
    for (MInt32 side : {120, 400}) {
        std::vector<MUInt8> flat(static_cast<std::size_t>(side) * side, 120);
        FormatImage f = in_format(flat, side, side, 0x201);
        MPOINT pts[5];
        std::fill(std::begin(pts), std::end(pts), kSentinel);
        AMFB_FACEINFO info{1, 2, 3, 4, 1, pts, 1};
        EXPECT_EQ(AMFB_FaceFeatureDetect(pool.handle(), &f.image, &info, nullptr, nullptr), AMFB_OK);
        EXPECT_EQ(pts[0], (MPOINT{side / 4, side / 4}));
        EXPECT_EQ(pts[1], (MPOINT{side - 1 - side / 4, side / 8}));
        EXPECT_EQ(pts[2], (MPOINT{side / 4 + side / 8, side / 8 + side / 2}));
        EXPECT_EQ(pts[3], (MPOINT{side / 2 + side / 8, side / 8 + side / 2}));
        EXPECT_EQ(pts[4], kSentinel);
        EXPECT_EQ(info.left, 1);  // no face: the box is left as it was
    }
    MRECT face{};
    MPOINT four[4];
    std::vector<MUInt8> px(64 * 64 * 3);
    EXPECT_EQ(DetectFaceAndFeature(pool.handle(), nullptr, px.data(), 64, 64, 32, &face, four), AMFB_ERR_ARGUMENT);
    EXPECT_EQ(DetectFaceAndFeature(pool.handle(), nullptr, nullptr, 64, 64, 24, &face, four), AMFB_ERR_ARGUMENT);
    EXPECT_EQ(DetectFaceAndFeature(pool.handle(), nullptr, px.data(), 64, 64, 24, &face, four), AMFB_OK);
}

TEST(AmfbFaceFrame, ScaledMovedDownAndClippedToThePhoto) {
    // The face detector's box in the feature detector's framing: 0.66 × 0.64 of it, about a
    // centre 0.055 of its height lower; the face-first search's box has framing of its own.
    struct Case {
        const char* name;
        MRECT face;
        FaceFraming framing;
        MRECT frame;
    };
    const Case cases[] = {
        {"mid-photo", {100, 100, 300, 300}, kFaceDetectorFraming, {134, 147, 266, 275}},
        {"over the right and bottom edges", {500, 350, 700, 550}, kFaceDetectorFraming, {534, 397, 639, 479}},
        {"over the left and top edges", {-60, -80, 100, 80}, kFaceDetectorFraming, {0, 0, 73, 60}},
        {"the whole 32-bit range", {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, kFaceDetectorFraming, {0, 0, 639, 479}},
        {"far outside", {5000, 5000, 6000, 6000}, kFaceDetectorFraming, {639, 479, 639, 479}},
        {"face-first search", {100, 100, 300, 300}, kFaceFirstFraming, {110, 128, 286, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(feature_frame(c.face, 640, 480, c.framing), c.frame);
    }
    // Nothing to frame: returned as it came, for the caller to refuse.
    EXPECT_EQ(feature_frame({300, 100, 100, 300}, 640, 480), (MRECT{300, 100, 100, 300}));
    EXPECT_EQ(feature_frame({10, 10, 50, 50}, 0, 480), (MRECT{10, 10, 50, 50}));

    // A face at the photo's bottom-right corner: its frame is a box the feature detector takes,
    // and every point lands in the photo.
    MemPool pool(32 << 20);
    const std::vector<MUInt8> face = drawn_face();
    FormatImage f = in_format(face, kW, kH, 0x501);
    const MRECT frame = feature_frame({220, 230, kW + 20, kH + 30}, kW, kH);
    EXPECT_EQ(frame.right, kW - 1);
    EXPECT_EQ(frame.bottom, kH - 1);
    const Detection d = detect(pool.handle(), f.image, frame, 8);
    ASSERT_EQ(d.rc, AMFB_OK);
    for (MInt32 i = 0; i < 16; ++i)
        EXPECT_TRUE(d.points[i].x >= 0 && d.points[i].x < kW && d.points[i].y >= 0 && d.points[i].y < kH) << i;
}

TEST(AmfbVersion, RecordHoldsTheReleaseNumbers) {
    const AMFB_Version* v = Korvane_Funny_Base_GetVersion();
    EXPECT_EQ(v->codebase, 3);
    EXPECT_EQ(v->major, 0);
    EXPECT_EQ(v->minor, 3000);
    EXPECT_EQ(v->build, 2);
    EXPECT_STREQ(v->version, "3.0.3000.2");
    EXPECT_STREQ(v->date, "05/13/2010");
}

}  // namespace
}  // namespace lumelle::amfb
