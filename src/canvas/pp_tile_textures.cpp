/*
 * Puts a PPTileImage's rows into OpenGL tile textures and draws them with the fixed-function
 * pipeline. There are three ways to draw: one linear-filtered quad per tile; several supersampling
 * passes whose texture matrices shift the same tiles by sub-pixel offsets and are blended by
 * constant alpha; or a single texture reduced on the CPU. upload() tracks, per tile, which rows
 * the texture already holds. When it sends new pixels it clears the kept supersampled frame and
 * the reduced copy. drawReduced() in turn clears the tiles' upload record when the image has new
 * pixels. Tiles must be uploaded before draw() shows them, because only tiles with storage are
 * drawn, and release() must run with the context current before destruction.
 */
#include "canvas/pp_tile_textures.h"

#include "canvas/pp_sample_set.h"

#include <QOpenGLFunctions_2_1>

#include <algorithm>
#include <cmath>

namespace {

// Strict comparisons, so a tile that only shares an edge with the bounds is skipped.
bool meets(const PPTileRect& t, const PPRect& r) {
    return float(t.x) < r.x + r.width && r.x < float(t.x + t.width) && float(t.y) < r.y + r.height &&
           r.y < float(t.y + t.height);
}

// The largest unpack alignment that divides the row stride.
GLint alignmentFor(MInt32 bytesPerRow) {
    // For a stride of 1020 bytes this gives 4, since 1020 % 8 is 4.
    for (GLint a : {8, 4, 2}) {
        if (bytesPerRow % a == 0) return a;
    }
    return 1;
}

// The taps of an area reduction from `from` samples to `to` (to <= from): output sample i is the
// mean of the input interval [i * from / to, (i + 1) * from / to), each input sample weighted by
// how much of it lies inside, in 1/4096 steps that sum to 4096.
struct Taps {
    std::vector<MInt32> first, count;
    std::vector<MUInt32> weights;  // count[i] of them per output sample, in order
    std::vector<std::size_t> at;   // where output sample i's weights start
};
constexpr MUInt32 kWeightOne = 4096;

// Worked case, 3 samples to 2: the step is 1.5; output 0 takes samples 0 and 1 with weights 2731
// and 1365, and output 1 takes samples 1 and 2 with 1365 and 2731.
Taps areaTaps(MInt32 from, MInt32 to) {
    Taps t;
    t.first.resize(std::size_t(to));
    t.count.resize(std::size_t(to));
    t.at.resize(std::size_t(to));
    const double step = double(from) / double(to);
    for (MInt32 i = 0; i < to; ++i) {
        // The end is clamped because (i + 1) * step can land just past `from` through rounding.
        const double begin = i * step, end = std::min((i + 1) * step, double(from));
        // Truncating the non-negative begin floors it; the clamp on k1 keeps a rounded-up end from
        // reaching past the last sample.
        const auto k0 = MInt32(begin), k1 = std::min(MInt32(std::ceil(end)), from);
        t.first[std::size_t(i)] = k0;
        t.count[std::size_t(i)] = k1 - k0;
        t.at[std::size_t(i)] = t.weights.size();
        // Each weight is the step of the rounded running share, so they sum to exactly one.
        MInt64 before = 0;
        for (MInt32 k = k0; k < k1; ++k) {
            // The share of the interval covered up to the end of sample k; for the last k it is
            // exactly 1, so the last weight closes the total at 4096.
            const double upTo = (std::min(double(k + 1), end) - begin) / (end - begin);
            const MInt64 now = std::llround(upTo * kWeightOne);
            t.weights.push_back(MUInt32(now - before));
            before = now;
        }
    }
    return t;
}

// One output row of the reduction: the weighted sum of `count` input rows into `acc` (n values),
// then the weighted sums along it into `dst`. Built for AVX2 too where the processor has it.
__attribute__((target_clones("avx2", "default"))) void reduceRow(const MByte* pixels, std::size_t bytesPerRow,
                                                                  MInt32 firstRow, MInt32 count, const MUInt32* wy,
                                                                  MUInt32* __restrict acc, std::size_t n, const Taps& xs,
                                                                  MInt32 toWidth, MByte* __restrict dst) {
    // Both weights are in 1/4096 steps, so the double sum is scaled by 2^24; adding half of that
    // before the shift rounds to nearest.
    constexpr MUInt32 kShift = 24, kHalf = MUInt32(1) << (kShift - 1);
    // The first row assigns rather than adds, so `acc` needs no clearing between output rows.
    for (MInt32 k = 0; k < count; ++k) {
        const MByte* __restrict src = pixels + std::size_t(firstRow + k) * bytesPerRow;
        const MUInt32 w = wy[k];
        if (k == 0) {
            for (std::size_t x = 0; x < n; ++x) acc[x] = w * src[x];
        } else {
            for (std::size_t x = 0; x < n; ++x) acc[x] += w * src[x];
        }
    }
    for (MInt32 i = 0; i < toWidth; ++i, dst += 4) {
        const MUInt32* wx = &xs.weights[xs.at[std::size_t(i)]];
        // `acc` holds the pixels' four channels interleaved, so output pixel i's taps start four
        // values per input pixel in.
        const MUInt32* a = acc + std::size_t(xs.first[std::size_t(i)]) * 4;
        MUInt32 sum[4] = {kHalf, kHalf, kHalf, kHalf};
        for (MInt32 k = 0; k < xs.count[std::size_t(i)]; ++k, a += 4)
            for (int c = 0; c < 4; ++c) sum[c] += wx[k] * a[c];
        for (int c = 0; c < 4; ++c) dst[c] = MByte(sum[c] >> kShift);
    }
}

}  // namespace

bool PP_AreaReduce(const MByte* pixels, MInt32 width, MInt32 height, MInt32 bytesPerRow, MInt32 toWidth, MInt32 toHeight,
                   std::vector<MByte>& out) {
    // Only reductions are taken: any size larger than the image, or not positive, is refused
    // before `out` is touched.
    if (pixels == nullptr || toWidth <= 0 || toHeight <= 0 || toWidth > width || toHeight > height) return false;
    out.resize(std::size_t(toWidth) * std::size_t(toHeight) * 4);
    const Taps xs = areaTaps(width, toWidth), ys = areaTaps(height, toHeight);
    // Down the rows first (whole rows, every channel alike, which vectorises), then along each
    // row. Sums stay below 2^32: 255 x 4096 after the first pass, 255 x 4096 x 4096 after both.
    std::vector<MUInt32> row(std::size_t(width) * 4);
    for (MInt32 j = 0; j < toHeight; ++j)
        reduceRow(pixels, std::size_t(bytesPerRow), ys.first[std::size_t(j)], ys.count[std::size_t(j)],
                  &ys.weights[ys.at[std::size_t(j)]], row.data(), row.size(), xs, toWidth,
                  out.data() + std::size_t(j) * std::size_t(toWidth) * 4);
    return true;
}

bool PPTileTextures::drawReduced(QOpenGLFunctions_2_1& gl, const PPRect& target, bool lowQuality) {
    const auto image = image_.lock();
    // The CPU reduction handles only 4-byte pixels, and the reduced copy has an arbitrary size,
    // which needs a rectangle texture.
    if (lowQuality || !image || tiles_.empty() || target_ != ppgl::kTextureRectangle || image->bytesPerPixel() != 4)
        return false;
    const MInt32 rawW = image->rawWidth(), rawH = image->rawHeight();
    if (image->width() != rawW || image->height() != rawH) return false;  // cropped or turned
    const PPImageMatrix toView = image->transformationMatrixInRect(target);
    // The placement must be a pure scale with no rotation, flip or shear, at most 1 on each axis
    // and below 1 on at least one.
    if (toView.b != 0 || toView.c != 0 || toView.a <= 0 || toView.d <= 0 || toView.a > 1 || toView.d > 1 ||
        (toView.a == 1 && toView.d == 1))
        return false;
    const PP_Span done = image->completed();
    if (done.start != 0 || done.length != rawH) return false;  // rows still arriving
    // E.g. a 3000-pixel-wide image at scale 0.2 gives a 600-pixel-wide copy.
    const auto w = MInt32(std::lround(double(rawW) * toView.a)), h = MInt32(std::lround(double(rawH) * toView.d));
    if (w <= 0 || h <= 0 || w > maxTextureSize_ || h > maxTextureSize_) return false;

    // The copy is remade when there is none yet, when the image has new pixels, or when the drawn
    // size has changed.
    if (!reduced_.valid || image->needsUpdate() || reduced_.width != w || reduced_.height != h) {
        if (!PP_AreaReduce(image->data(), rawW, rawH, image->bytesPerRow(), w, h, reducedPixels_)) return false;
        // glGenTextures can leave the name 0, which the next line catches.
        if (reduced_.tex == 0) gl.glGenTextures(1, &reduced_.tex);
        if (reduced_.tex == 0) return false;
        gl.glBindTexture(target_, reduced_.tex);
        gl.glTexParameteri(target_, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.glTexParameteri(target_, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl.glTexParameteri(target_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.glTexParameteri(target_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // Alignment 4 always fits here, because the reduced rows are packed 4-byte pixels.
        gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // release() zeroes the width and height along with the texture, so a size match means
        // storage of this size already exists and only its contents are replaced.
        if (reduced_.width == w && reduced_.height == h)
            gl.glTexSubImage2D(target_, 0, 0, 0, w, h, image->glFormat(), image->glType(), reducedPixels_.data());
        else
            gl.glTexImage2D(target_, 0, GLint(image->glInternalFormat()), w, h, 0, image->glFormat(), image->glType(),
                            reducedPixels_.data());
        reduced_ = {reduced_.tex, w, h, true};
        // The tiles have not seen these pixels: they take all rows again when next drawn.
        if (image->needsUpdate())
            for (PPBitmapTile& tile : tiles_) tile.uploaded = {};
        // A kept supersampled frame no longer matches once a new copy is made.
        kept_.valid = false;
        image->markUploaded();
    }
    // The copy is placed at the placement's offset, one texel per view pixel; rectangle textures
    // take coordinates in texels.
    const float x0 = toView.tx, y0 = toView.ty, x1 = x0 + float(w), y1 = y0 + float(h);
    // With blending off and GL_REPLACE, the copy overwrites what is under it.
    gl.glDisable(GL_BLEND);
    gl.glEnable(target_);
    gl.glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    gl.glBindTexture(target_, reduced_.tex);
    gl.glBegin(GL_QUADS);
    // Texture row 0, the image's first row, goes to the top edge y0.
    gl.glTexCoord2f(0, float(h));
    gl.glVertex2f(x0, y1);
    gl.glTexCoord2f(float(w), float(h));
    gl.glVertex2f(x1, y1);
    gl.glTexCoord2f(float(w), 0);
    gl.glVertex2f(x1, y0);
    gl.glTexCoord2f(0, 0);
    gl.glVertex2f(x0, y0);
    gl.glEnd();
    gl.glDisable(target_);
    return true;
}

PPTileTextures::PPTileTextures(const std::shared_ptr<PPTileImage>& image, bool rectangle, MInt32 maxTextureSize)
    : image_(image), generation_(image->bufferGeneration()), maxTextureSize_(maxTextureSize) {
    target_ = rectangle ? ppgl::kTextureRectangle : ppgl::kTexture2D;
    // Grey with alpha first has no OpenGL pixel type; such an image is not drawn.
    unsupported_ = image->glType() == ppgl::kUnsignedShort88Apple;
    // With no pixels, or an unsupported format, no tiles are laid out, so upload() and draw()
    // return at once.
    if (image->data() == nullptr || unsupported_) return;
    const auto rects = rectangle ? PP_RectangleTiles(image->rawWidth(), image->rawHeight(), maxTextureSize)
                                 : PP_PowerOfTwoTiles(image->rawWidth(), image->rawHeight(), maxTextureSize);
    tiles_.reserve(rects.size());
    // Each tile starts with no texture name, no storage and no rows uploaded.
    for (const PPTileRect& r : rects) tiles_.push_back({r, 0, false, {}});
}

PPTileTextures::~PPTileTextures() = default;

bool PPTileTextures::stale() const {
    const auto image = image_.lock();
    return !image || image->bufferGeneration() != generation_;
}

bool PPTileTextures::isFor(const PPImage* image) const {
    const auto mine = image_.lock();
    // An image that has expired never matches.
    return mine && mine.get() == image;
}

// Besides the textures, the tile list is emptied, so later upload() and draw() calls do nothing.
void PPTileTextures::release(QOpenGLFunctions_2_1& gl) {
    forgetKept(gl);
    if (reduced_.tex != 0) gl.glDeleteTextures(1, &reduced_.tex);
    reduced_ = {};
    for (PPBitmapTile& tile : tiles_) {
        if (tile.tex != 0) gl.glDeleteTextures(1, &tile.tex);
        tile.tex = 0;
        tile.created = false;
    }
    tiles_.clear();
}

MInt32 PPTileTextures::upload(QOpenGLFunctions_2_1& gl) {
    const auto image = image_.lock();
    if (!image || tiles_.empty()) return 0;
    // After an invalidate, every tile forgets its rows and takes all complete rows again.
    const bool everything = image->needsUpdate();
    const PP_Span done = image->completed();

    const MInt32 bpp = image->bytesPerPixel(), bpr = image->bytesPerRow();
    // Tiles read the whole-image buffer in place through the row length; a stride that is not a
    // whole number of pixels is uploaded one row at a time instead.
    const bool wholeStride = bpp > 0 && bpr % bpp == 0;
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, wholeStride ? bpr / bpp : 0);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, alignmentFor(bpr));
    gl.glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    gl.glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);

    MInt32 uploads = 0;
    for (PPBitmapTile& tile : tiles_) {
        if (everything) tile.uploaded = {};
        const PPTileRect& r = tile.rect;
        // A tile that already holds all its rows costs nothing.
        if (tile.uploaded.length == r.height) continue;
        // The complete image rows, moved into tile rows and clipped to the tile. E.g. a tile at y
        // 512 of height 512 with rows 0..699 complete gets tile rows 0..187.
        const PP_Span inTile = PP_SpanIntersection({done.start - r.y, done.length}, {0, r.height});
        if (inTile.length == 0) continue;
        const PP_Span fresh = PP_SpanIntersection(PP_SpanDifference(tile.uploaded, inTile), {0, r.height});
        if (tile.tex == 0) {
            gl.glGenTextures(1, &tile.tex);
            if (tile.tex == 0) continue;
            gl.glBindTexture(target_, tile.tex);
            gl.glTexParameteri(target_, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            gl.glTexParameteri(target_, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            gl.glTexParameteri(target_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            gl.glTexParameteri(target_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
        gl.glBindTexture(target_, tile.tex);
        // Storage for the whole tile is allocated once with no data; rows are then filled in as
        // they arrive.
        if (!tile.created) {
            gl.glTexImage2D(target_, 0, GLint(image->glInternalFormat()), r.width, r.height, 0, image->glFormat(),
                            image->glType(), nullptr);
            tile.created = true;
        }
        if (fresh.length > 0) {
            // The first byte of the new rows inside the whole-image buffer: image row r.y +
            // fresh.start, column r.x.
            const MByte* first = image->data() + std::size_t(r.y + fresh.start) * std::size_t(bpr) +
                                 std::size_t(r.x) * std::size_t(bpp);
            // With the row length set to the stride in pixels, one call reads the tile's
            // sub-rectangle straight out of the whole buffer.
            if (wholeStride) {
                gl.glTexSubImage2D(target_, 0, 0, fresh.start, r.width, fresh.length, image->glFormat(),
                                   image->glType(), first);
            } else {
                // With the row length left at 0, rows would be read as r.width pixels apart, so
                // each row is sent alone from its own start.
                for (MInt32 row = 0; row < fresh.length; ++row)
                    gl.glTexSubImage2D(target_, 0, 0, fresh.start + row, r.width, 1, image->glFormat(), image->glType(),
                                       first + std::size_t(row) * std::size_t(bpr));
            }
            // The count is one per tile that received rows, not one per call or per row.
            ++uploads;
        }
        // The record becomes the complete rows even when nothing new was sent.
        tile.uploaded = inTile;
    }
    // Restores the unpack defaults so that later uploads do not read with this image's stride.
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // New pixels make both the kept frame and the reduced copy out of date.
    if (uploads > 0) kept_.valid = reduced_.valid = false;
    image->markUploaded();
    return uploads;
}

void PPTileTextures::quad(QOpenGLFunctions_2_1& gl, const PPBitmapTile& tile, MInt32 units) {
    const PPTileRect& r = tile.rect;
    const bool rect = target_ == ppgl::kTextureRectangle;
    // Rectangle textures take texel coordinates, 2-D textures take 0..1.
    const float s = rect ? float(r.width) : 1.0f, t = rect ? float(r.height) : 1.0f;
    // The quad is in raw image pixels; the model-view matrix set by draw() maps it into the view.
    const float x0 = float(r.x), y0 = float(r.y), x1 = float(r.x + r.width), y1 = float(r.y + r.height);
    const auto corner = [&](float u, float v, float x, float y) {
        // With several units, each gets the same coordinates; their texture matrices apply the
        // per-sample shifts.
        if (units <= 1) gl.glTexCoord2f(u, v);
        else
            for (MInt32 i = 0; i < units; ++i) gl.glMultiTexCoord2f(GLenum(GL_TEXTURE0 + i), u, v);
        gl.glVertex2f(x, y);
    };
    gl.glBegin(GL_QUADS);
    // Texture coordinate 0 on v is the tile's first image row and goes to y0.
    corner(0, t, x0, y1);
    corner(s, t, x1, y1);
    corner(s, 0, x1, y0);
    corner(0, 0, x0, y0);
    gl.glEnd();
}

void PPTileTextures::draw(QOpenGLFunctions_2_1& gl, const PPRect& target, const PPRect& bounds,
                          const PPTileDrawOptions& options, const PPSampleSet* samples) {
    const auto image = image_.lock();
    if (!image || tiles_.empty() || image->width() <= 0 || image->height() <= 0) return;
    const PPImageMatrix toView = image->transformationMatrixInRect(target);
    PPImageMatrix toRaw;
    // A singular placement returns before the matrix is pushed, so nothing needs popping.
    if (!PP_InverseMatrixChecked(toView, toRaw)) return;
    // The view bounds mapped into raw pixels, used to skip tiles outside them.
    const PPRect rawBounds = PP_TransformRect(toRaw, bounds);

    float m[16];
    PP_GLMatrix(toView, m);
    gl.glMatrixMode(GL_MODELVIEW);
    gl.glPushMatrix();
    gl.glMultMatrixf(m);
    // The scale compares the target with the image's width and height as drawn, not its raw size.
    const float xScale = target.width / float(image->width()), yScale = target.height / float(image->height());
    const bool reduced = xScale < 1 || yScale < 1;
    const bool allUploaded = image->uploaded().length == image->rawHeight() && !image->needsUpdate();
    // Supersampling also needs rectangle textures, because the texture-matrix shifts are in
    // texels.
    const bool supersample = reduced && target_ == ppgl::kTextureRectangle && allUploaded && !options.lowQuality && samples;
    GLint viewport[4];
    gl.glGetIntegerv(GL_VIEWPORT, viewport);
    // The kept frame is reused only while the placement, the bounds and the viewport are all
    // unchanged; upload() and drawReduced() clear it when the pixels change.
    const bool keptFits = kept_.valid && kept_.toView == toView && kept_.bounds == bounds &&
                          std::equal(viewport, viewport + 4, kept_.viewport);
    if (supersample && keptFits) {
        // The kept quad is in view pixels, so the raw-to-view matrix is popped first.
        gl.glPopMatrix();
        drawKept(gl, bounds);
        return;
    }
    if (supersample) {
        drawSupersampled(gl, toView, rawBounds, *samples, std::max(options.textureUnits, 1));
        // The frame is copied right after it is drawn, while the viewport still holds it.
        keepSupersampled(gl, toView, bounds);
    } else {
        // Plain drawing is used at 1:1 and above, in low quality, before all rows are uploaded,
        // with 2-D textures, or without a sample set.
        drawPlain(gl, rawBounds);
    }
    gl.glMatrixMode(GL_MODELVIEW);
    gl.glPopMatrix();
}

void PPTileTextures::keepSupersampled(QOpenGLFunctions_2_1& gl, const PPImageMatrix& toView, const PPRect& bounds) {
    GLint vp[4];
    gl.glGetIntegerv(GL_VIEWPORT, vp);
    // The copy holds the whole viewport, including whatever else was drawn in it, not only the
    // image.
    if (vp[2] <= 0 || vp[3] <= 0) return;
    if (kept_.tex == 0) gl.glGenTextures(1, &kept_.tex);
    if (kept_.tex == 0) return;
    gl.glBindTexture(ppgl::kTextureRectangle, kept_.tex);
    // Storage is reallocated only when the viewport size changes; otherwise the copy overwrites
    // it.
    if (kept_.width != vp[2] || kept_.height != vp[3]) {
        gl.glTexParameteri(ppgl::kTextureRectangle, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.glTexParameteri(ppgl::kTextureRectangle, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl.glTexParameteri(ppgl::kTextureRectangle, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.glTexParameteri(ppgl::kTextureRectangle, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        gl.glTexImage2D(ppgl::kTextureRectangle, 0, GL_RGBA8, vp[2], vp[3], 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        kept_.width = vp[2];
        kept_.height = vp[3];
    }
    // The copy starts at the viewport's lower-left corner, vp[0] and vp[1].
    gl.glCopyTexSubImage2D(ppgl::kTextureRectangle, 0, 0, 0, vp[0], vp[1], vp[2], vp[3]);
    kept_.valid = true;
    kept_.toView = toView;
    kept_.bounds = bounds;
    std::copy(vp, vp + 4, kept_.viewport);
}

void PPTileTextures::drawKept(QOpenGLFunctions_2_1& gl, const PPRect& bounds) {
    const float w = float(kept_.width), h = float(kept_.height);
    // The bounds are the viewport in view pixels, so the copy lands back where it was taken from,
    // one texel per pixel.
    const float x0 = bounds.x, y0 = bounds.y, x1 = bounds.x + bounds.width, y1 = bounds.y + bounds.height;
    gl.glDisable(GL_BLEND);
    gl.glEnable(ppgl::kTextureRectangle);
    gl.glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    gl.glBindTexture(ppgl::kTextureRectangle, kept_.tex);
    gl.glBegin(GL_QUADS);  // the copy's first row is the viewport's bottom
    // Unlike the tile quads, texture row 0 goes to y1 here.
    gl.glTexCoord2f(0, 0);
    gl.glVertex2f(x0, y1);
    gl.glTexCoord2f(w, 0);
    gl.glVertex2f(x1, y1);
    gl.glTexCoord2f(w, h);
    gl.glVertex2f(x1, y0);
    gl.glTexCoord2f(0, h);
    gl.glVertex2f(x0, y0);
    gl.glEnd();
    gl.glDisable(ppgl::kTextureRectangle);
}

void PPTileTextures::forgetKept(QOpenGLFunctions_2_1& gl) {
    if (kept_.tex != 0) gl.glDeleteTextures(1, &kept_.tex);
    // Resetting the width and height too makes the next kept frame reallocate its storage.
    kept_ = {};
}

void PPTileTextures::drawPlain(QOpenGLFunctions_2_1& gl, const PPRect& rawBounds) {
    gl.glDisable(GL_BLEND);
    gl.glEnable(target_);
    gl.glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    for (const PPBitmapTile& tile : tiles_) {
        // Tiles with no storage yet, or outside the bounds, are skipped.
        if (!tile.created || !meets(tile.rect, rawBounds)) continue;
        gl.glBindTexture(target_, tile.tex);
        // Linear minification smooths below 1:1; nearest magnification keeps texels square above
        // it.
        gl.glTexParameteri(target_, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl.glTexParameteri(target_, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        quad(gl, tile, 1);
    }
    gl.glDisable(target_);
}

void PPTileTextures::drawSupersampled(QOpenGLFunctions_2_1& gl, const PPImageMatrix& rawToView,
                                      const PPRect& rawBounds, const PPSampleSet& samples, MInt32 units) {
    // Offsets are in view pixels; the texture matrix moves texels, so they go through the
    // inverse of the placement's linear part (which also follows the orientation).
    PPImageMatrix linear = rawToView;
    // Only the linear part is inverted, so a sample offset maps to a shift in texels. E.g. at
    // scale 0.5, an offset of 0.25 view pixel becomes 0.5 texel.
    linear.tx = linear.ty = 0;
    PPImageMatrix toTexels;
    if (!PP_InverseMatrixChecked(linear, toTexels)) return;
    const auto points = samples.samples();
    const auto passes = PP_SamplePasses(points, units);

    gl.glEnable(GL_BLEND);
    // Each pass gives alpha x pass + (1 - alpha) x frame buffer. Pass 0 normally has alpha 1 and
    // so overwrites what was there.
    gl.glBlendFunc(GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA);
    for (const PPSamplePass& pass : passes) {
        gl.glBlendColor(0, 0, 0, pass.alpha);
        for (MInt32 i = 0; i < pass.count; ++i) {
            const PP_SamplePoint& s = points[std::size_t(pass.first + i)];
            const PPPoint d = PP_TransformPoint(toTexels, {s.x, s.y});
            // Sample i of the pass uses texture unit i, with its offset in that unit's texture
            // matrix.
            gl.glActiveTexture(GLenum(GL_TEXTURE0 + i));
            gl.glMatrixMode(GL_TEXTURE);
            gl.glLoadIdentity();
            gl.glTranslatef(d.x, d.y, 0);
            gl.glEnable(target_);
            // Unit 0 starts the chain with its own texel.
            if (i == 0) {
                gl.glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
                continue;
            }
            // Mix this unit's texel into the units before it by w_i / (w_0 + .. + w_i).
            const GLfloat colour[4] = {1, 1, 1, pass.unitAlphas[std::size_t(i)]};
            gl.glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, colour);
            gl.glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
            // GL_INTERPOLATE gives texture x a + previous x (1 - a), with a the constant's alpha;
            // the constant's colour part is not read. E.g. two equal weights give a = 0.5 at unit
            // 1, their mean.
            gl.glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_INTERPOLATE);
            gl.glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_INTERPOLATE);
            gl.glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_TEXTURE);
            gl.glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
            gl.glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_PREVIOUS);
            gl.glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
            gl.glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE2_RGB, GL_CONSTANT);
            gl.glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND2_RGB, GL_SRC_ALPHA);
            gl.glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_TEXTURE);
            gl.glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
            gl.glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA, GL_PREVIOUS);
            gl.glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA, GL_SRC_ALPHA);
            gl.glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE2_ALPHA, GL_CONSTANT);
            gl.glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND2_ALPHA, GL_SRC_ALPHA);
        }
        // Every unit gets the same tile texture; only their texture matrices differ.
        for (const PPBitmapTile& tile : tiles_) {
            if (!tile.created || !meets(tile.rect, rawBounds)) continue;
            for (MInt32 i = 0; i < pass.count; ++i) {
                gl.glActiveTexture(GLenum(GL_TEXTURE0 + i));
                gl.glBindTexture(target_, tile.tex);
                // Nearest filtering makes each shifted unit read single texels, so the blend of
                // the passes does the filtering.
                gl.glTexParameteri(target_, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
                gl.glTexParameteri(target_, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            }
            quad(gl, tile, pass.count);
        }
        // Resets the units used, so the next pass, which may use fewer, and later drawing inherit
        // no offsets or combine modes; the loop ends with unit 0 active.
        for (MInt32 i = pass.count - 1; i >= 0; --i) {
            gl.glActiveTexture(GLenum(GL_TEXTURE0 + i));
            gl.glDisable(target_);
            gl.glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
            gl.glMatrixMode(GL_TEXTURE);
            gl.glLoadIdentity();
        }
    }
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glMatrixMode(GL_MODELVIEW);
    gl.glDisable(GL_BLEND);
}
