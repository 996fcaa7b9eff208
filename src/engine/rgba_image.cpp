/*
 * Rotates RGBA images about their centre and converts them to the YUYV and I420 forms. ImageRotate
 * keeps the source size: quarter turns copy whole 4-byte pixels, and any other angle samples
 * bilinearly through sampleBilinear, which reads anything outside the source as transparent black.
 * ImageRotateOnCanvas gets its canvas size from RotatedCanvasSize and maps each output pixel back
 * through the matrix from DoOffsetResizeRotateCropBack, so the canvas and the point mapping use
 * the same geometry. One template does the conversion for both output buffer types.
 */
#include "engine/rgba_image.h"

#include "engine/convert.h"
#include "engine/pe_matrix.h"


#include <cmath>
#include <cstring>

namespace {

// Exact quarter turns: `turns` counter-clockwise quarter turns, 1..3.
RgbaImage quarterTurn(const RgbaImage& src, int turns) {
    // Odd turns swap the sides, so a 4x2 source turned once gives a 2x4 output.
    const bool swap = turns % 2 == 1;
    auto out = RgbaImage::Uninitialised(swap ? src.height : src.width, swap ? src.width : src.height);
    for (MInt32 y = 0; y < out.height; ++y) {
        for (MInt32 x = 0; x < out.width; ++x) {
            MInt32 sx, sy;
            switch (turns) {
                // For a 4x2 source, output (0,0) reads source (3,0). The top-right pixel becomes
                // the top-left one, which is a counter-clockwise quarter turn.
                case 1: sx = src.width - 1 - y; sy = x; break;                      // 90
                case 2: sx = src.width - 1 - x; sy = src.height - 1 - y; break;     // 180
                // Output (0,0) reads source (0, height-1). The bottom-left pixel moves to the
                // top-left, which is three counter-clockwise turns.
                default: sx = y; sy = src.height - 1 - x; break;                    // 270
            }
            // Every output pixel is written here, which is why the output may start uninitialised.
            std::memcpy(out.pixel(x, y), src.pixel(sx, sy), 4);
        }
    }
    return out;
}

// Bilinear sample of `src` at (sx, sy); outside the source is transparent black, so a turned
// image's edges blend out.
void sampleBilinear(const RgbaImage& src, double sx, double sy, MByte* d) {
    // Floor rather than truncation keeps the weights within 0..1 for negative positions. For
    // example, sx = -0.25 gives x0 = -1 and wx = 0.75.
    const double fx = std::floor(sx), fy = std::floor(sy);
    const double wx = sx - fx, wy = sy - fy;
    const MInt32 x0 = static_cast<MInt32>(fx), y0 = static_cast<MInt32>(fy);
    double acc[4] = {0, 0, 0, 0};
    // Bit 0 of k steps right and bit 1 steps down, and the four weights sum to 1. For sx = 2.25
    // and sy = 1.5 they are 0.375, 0.125, 0.375 and 0.125.
    const double weight[4] = {(1 - wx) * (1 - wy), wx * (1 - wy), (1 - wx) * wy, wx * wy};
    for (int k = 0; k < 4; ++k) {
        const MInt32 ix = x0 + (k & 1), iy = y0 + (k >> 1);
        // A neighbour outside the source adds nothing, so samples near the border fade towards
        // transparent black.
        if (ix < 0 || iy < 0 || ix >= src.width || iy >= src.height) continue;
        const MByte* p = src.pixel(ix, iy);
        for (int ch = 0; ch < 4; ++ch) acc[ch] += weight[k] * p[ch];
    }
    // The sum cannot be negative, and fmin keeps rounding drift from going past 255.
    for (int ch = 0; ch < 4; ++ch) d[ch] = static_cast<MByte>(std::lround(std::fmin(acc[ch], 255.0)));
}

RgbaImage bilinearTurn(const RgbaImage& src, double degrees) {
    auto out = RgbaImage::Uninitialised(src.width, src.height);  // every pixel is sampled
    // The angle is the caller's unnormalised degrees. Since sine and cosine repeat every full
    // turn, 400 and 40 give the same result.
    const double a = degrees * 3.14159265358 / 180;
    const double c = std::cos(a), s = std::sin(a);
    const double cx = src.width / 2.0, cy = src.height / 2.0;
    for (MInt32 y = 0; y < out.height; ++y) {
        for (MInt32 x = 0; x < out.width; ++x) {
            // Inverse of a counter-clockwise turn in y-down pixel space, at pixel centres.
            const double px = x + 0.5 - cx, py = y + 0.5 - cy;
            // The centre output pixel (px = py = 0) reads source (cx-0.5, cy-0.5), the pixel whose
            // centre is the image centre. Every other pixel rotates back around that point.
            sampleBilinear(src, px * c - py * s + cx - 0.5, px * s + py * c + cy - 0.5, out.pixel(x, y));
        }
    }
    return out;
}

}  // namespace

RgbaImage ImageRotate(const RgbaImage& image, MInt32 degrees) {
    // An empty image comes back unchanged.
    if (image.empty()) return image;
    // Folds any angle into 0..359, so -90 becomes 270 and 450 becomes 90.
    const MInt32 turn = ((degrees % 360) + 360) % 360;
    if (turn == 0) return image;
    if (turn % 90 == 0) return quarterTurn(image, turn / 90);
    return bilinearTurn(image, degrees);
}

// Gives the axis-aligned bounding box of the turned rectangle, with each side rounded up to an
// even number.
void RotatedCanvasSize(MInt32 width, MInt32 height, MInt32 degrees, MInt32& outWidth, MInt32& outHeight) {
    const MInt32 turn = ((degrees % 360) + 360) % 360;
    if (turn % 180 == 0) {
        outWidth = width, outHeight = height;
    } else if (turn % 90 == 0) {
        outWidth = height, outHeight = width;
    } else {
        // For 100x50 at 45 degrees, both sides come to 150 x 0.7071 = 106.07, which rounds up to
        // 107.
        const double a = turn * PEMatrix::kPi / 180, c = std::fabs(std::cos(a)), s = std::fabs(std::sin(a));
        // A hair of slack so that an exact bound is not rounded up by floating-point noise.
        outWidth = static_cast<MInt32>(std::ceil(width * c + height * s - 1e-9));
        outHeight = static_cast<MInt32>(std::ceil(width * s + height * c - 1e-9));
    }
    // Rounds odd sides up to even, so 107 becomes 108 and 108 stays 108.
    outWidth += outWidth & 1;
    outHeight += outHeight & 1;
}

RgbaImage ImageRotateOnCanvas(const RgbaImage& image, MInt32 degrees) {
    if (image.empty()) return image;
    MInt32 w = 0, h = 0;
    RotatedCanvasSize(image.width, image.height, degrees, w, h);
    RgbaImage out(w, h);  // cleared: exact turns leave the uncovered corners transparent
    // Output pixel -> source pixel: the same map the facade uses to carry points back.
    PEMatrix3 m;
    // The matrix is applied to the row vector (x, y, 1); see the next two lines.
    DoOffsetResizeRotateCropBack(POINT{image.width / 2, image.height / 2}, 1, 1, degrees, RECT{0, 0, w, h}, m);
    // C++ keeps the remainder's sign, so -90 % 90 is 0 and negative quarter turns also take the
    // exact copy.
    const bool exact = degrees % 90 == 0;
    for (MInt32 y = 0; y < h; ++y) {
        for (MInt32 x = 0; x < w; ++x) {
            // Pixel centres map onto pixel centres, so that quarter turns move every pixel.
            const double cx = x + 0.5, cy = y + 0.5;
            const double sx = m.m[0][0] * cx + m.m[1][0] * cy + m.m[2][0] - 0.5;
            const double sy = m.m[0][1] * cx + m.m[1][1] * cy + m.m[2][1] - 0.5;
            MByte* d = out.pixel(x, y);
            if (exact) {
                // Rounding absorbs the small error in sine and cosine, so a quarter turn lands on
                // whole pixels. Positions outside the source leave the cleared pixel as it is.
                const auto ix = static_cast<MInt32>(std::lround(sx)), iy = static_cast<MInt32>(std::lround(sy));
                if (ix >= 0 && iy >= 0 && ix < image.width && iy < image.height) std::memcpy(d, image.pixel(ix, iy), 4);
                continue;
            }
            sampleBilinear(image, sx, sy, d);
        }
    }
    return out;
}

namespace {

// Builds both buffers in locals and moves them out only after both conversions have run. An empty
// image returns false before either output is touched.
template <typename Bytes>
bool toYuyvAndI420(const RgbaImage& image, Bytes& yuyv, Bytes& i420) {
    if (image.empty()) return false;
    Bytes y(YuyvSize(image.width, image.height), MByte{0});
    // Size is the I420 size from the header: for width 10 the pitch is ((240+31)>>5)x4 = 32, so
    // height 6 gives 96 bytes.
    Bytes planar(std::size_t(BGRPitch(image.width)) * std::size_t(image.height) / 2, MByte{0});
    RGBAToYUYV(image.pixels.data(), y.data(), image.width, image.height, image.pitch());
    RGBAToYUV420(image.pixels.data(), planar.data(), image.width, image.height, image.pitch());
    yuyv = std::move(y);
    i420 = std::move(planar);
    return true;
}

}  // namespace

// Both overloads share the template and differ only in buffer type.
bool ImageToYuyvData(const RgbaImage& image, std::vector<MByte>& yuyv, std::vector<MByte>& i420) {
    return toYuyvAndI420(image, yuyv, i420);
}

bool ImageToYuyvData(const RgbaImage& image, PixelBuffer& yuyv, PixelBuffer& i420) {
    return toYuyvAndI420(image, yuyv, i420);
}
