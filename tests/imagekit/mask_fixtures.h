// Small fixtures shared by the face and skin mask tests: a three-byte Y U V image painted with
// rectangles of colour, and masks over vectors.
#pragma once

#include "imagekit/image.h"
#include "imagekit/mask.h"
#include "platform/pool_ptr.h"

#include <gtest/gtest.h>

#include <vector>

// Each colour packs three 8-bit values, top byte first: 150, 110, 150.
inline constexpr MUInt32 kSkinYuv = (150u << 16) | (110u << 8) | 150u;
// Differs from kSkinYuv by -10, +2 and +2 in its three bytes.
inline constexpr MUInt32 kWallYuv = (140u << 16) | (112u << 8) | 152u;  // skin-like, a little off
inline constexpr MUInt32 kSkyYuv = (150u << 16) | (170u << 8) | 100u;

struct PaintedImage {
    MHandle mem;
    InteriorImage img{};
    // A failed ImgCreate is only an EXPECT, so construction still goes on to paint.
    PaintedImage(MHandle h, MInt32 w, MInt32 hgt, MUInt32 fill) : mem(h) {
        EXPECT_EQ(ImgCreate(h, &img, kFmtPacked3, w, hgt), kIkOk);
        paint({0, 0, w, hgt}, fill);
    }
    ~PaintedImage() { ImgRelease(mem, &img); }
    // Rectangles are half-open: the right column and bottom row are not painted.
    void paint(MRECT r, MUInt32 colour) {
        for (MInt32 y = r.top; y < r.bottom; ++y)
            for (MInt32 x = r.left; x < r.right; ++x) ImgSetPixel(&img, x, y, colour);
    }
};

struct OwnMask {
    std::vector<MUInt8> pixels;
    MASK m{};
    // Rows are padded to a multiple of 4 bytes, so width 5 gives pitch 8; pixels start at 0 and
    // the rect, zeroed by m{}, starts empty.
    OwnMask(MInt32 w, MInt32 h) : pixels(static_cast<std::size_t>((w + 3) & ~3) * h, 0) {
        m.data = pixels.data();
        m.width = w;
        m.height = h;
        m.pitch = (w + 3) & ~3;
    }
    MUInt8& at(MInt32 x, MInt32 y) { return pixels[static_cast<std::size_t>(y) * m.pitch + x]; }
    // Counts values in [lo, hi], both inclusive, reading only the width columns, so pitch padding
    // is never counted.
    MInt32 count(MUInt8 lo, MUInt8 hi = 255) const {
        MInt32 n = 0;
        for (MInt32 y = 0; y < m.height; ++y)
            for (MInt32 x = 0; x < m.width; ++x) {
                const MUInt8 v = pixels[static_cast<std::size_t>(y) * m.pitch + x];
                n += v >= lo && v <= hi;
            }
        return n;
    }
};
