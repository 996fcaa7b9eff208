// The OpenGL half of a tiled image: the textures one canvas view keeps for one PPTileImage.
// The image is cut into tiles of at most 512 pixels a side (rectangle textures when the context
// has them, else power-of-two 2-D textures); complete rows are uploaded as they arrive, only the
// rows a tile has not had yet, and a tile is drawn as one textured quad in raw pixel
// coordinates. All calls need the owning view's context current.
#pragma once

#include "canvas/pp_bitmap_image.h"
#include "canvas/pp_tile_layout.h"

#include <QtGui/qopengl.h>

#include <memory>
#include <vector>

class QOpenGLFunctions_2_1;
class PPSampleSet;

namespace ppgl {
inline constexpr MUInt32 kTexture2D = 0x0DE1, kTextureRectangle = 0x84F5;
}  // namespace ppgl

// One texture: its place in the raw image and the rows of it uploaded so far.
struct PPBitmapTile {
    PPTileRect rect;
    MUInt32 tex = 0;
    bool created = false;  // storage allocated
    PP_Span uploaded;      // tile rows, from the tile's top
};

// What drawing needs from the view besides the image.
struct PPTileDrawOptions {
    bool lowQuality = false;
    MInt32 textureUnits = 1;  // fixed-function texture units for supersampling
};

// Writes `toWidth` x `toHeight` (no larger than the image) 4-byte pixels into `out`, each
// channel the mean of the image area the pixel covers, rounded; rows packed. False, `out`
// untouched, for a size out of range.
bool PP_AreaReduce(const MByte* pixels, MInt32 width, MInt32 height, MInt32 bytesPerRow, MInt32 toWidth, MInt32 toHeight,
                   std::vector<MByte>& out);

class PPTileTextures {
public:
    // Lays out (not yet creates) the tiles of `image`'s current buffer.
    PPTileTextures(const std::shared_ptr<PPTileImage>& image, bool rectangle, MInt32 maxTextureSize);
    ~PPTileTextures();  // the owner calls release() first, with the context current
    PPTileTextures(const PPTileTextures&) = delete;
    PPTileTextures& operator=(const PPTileTextures&) = delete;

    // The image these textures were made for is gone, or has a new buffer.
    bool stale() const;
    bool isFor(const PPImage* image) const;
    // Deletes the textures.
    void release(QOpenGLFunctions_2_1& gl);

    // Uploads the complete rows the tiles do not hold yet (all of them after an invalidate) and
    // tells the image. Returns the number of texture uploads made.
    MInt32 upload(QOpenGLFunctions_2_1& gl);
    // Draws the image into `target` (view pixels), only the tiles meeting `bounds` (view
    // pixels, the current viewport). Below 1:1, on rectangle textures fully uploaded and not in
    // low quality, the image is supersampled with `samples`; that frame is kept in a texture and
    // drawn again as it is while the placement, the bounds and the pixels stay the same (so
    // switching between frames at rest costs one copy). The projection maps view pixels; the
    // model-view matrix is kept. Nothing is drawn for a singular placement.
    void draw(QOpenGLFunctions_2_1& gl, const PPRect& target, const PPRect& bounds, const PPTileDrawOptions& options,
              const PPSampleSet* samples);

    // Below 1:1 at rest, on an upright, uncropped 4-byte image whose rows are all complete: draws
    // a copy reduced on the CPU to the drawn size (each pixel the mean of the image area it
    // covers, as the supersampled frame approximates it) and uploaded alone, in place of the
    // full-resolution tiles, which are then neither uploaded nor drawn. The copy is made again
    // only for new pixels or another size. False, drawing nothing, where this does not apply (at
    // 1:1 and above, in low quality, for other images): the caller uploads and draws the tiles.
    bool drawReduced(QOpenGLFunctions_2_1& gl, const PPRect& target, bool lowQuality);

    MUInt32 target() const { return target_; }
    const std::vector<PPBitmapTile>& tiles() const { return tiles_; }
    // True when the pixel format has no OpenGL counterpart (grey with alpha first).
    bool unsupported() const { return unsupported_; }

private:
    void drawPlain(QOpenGLFunctions_2_1& gl, const PPRect& rawBounds);
    void drawSupersampled(QOpenGLFunctions_2_1& gl, const PPImageMatrix& rawToView, const PPRect& rawBounds,
                          const PPSampleSet& samples, MInt32 units);
    void quad(QOpenGLFunctions_2_1& gl, const PPBitmapTile& tile, MInt32 units);
    void keepSupersampled(QOpenGLFunctions_2_1& gl, const PPImageMatrix& toView, const PPRect& bounds);
    void drawKept(QOpenGLFunctions_2_1& gl, const PPRect& bounds);
    void forgetKept(QOpenGLFunctions_2_1& gl);

    // The last supersampled frame: a rectangle texture of the viewport, bottom row first.
    struct Kept {
        MUInt32 tex = 0;
        MInt32 width = 0, height = 0;
        bool valid = false;
        PPImageMatrix toView;
        PPRect bounds;
        GLint viewport[4] = {0, 0, 0, 0};
    };

    // The reduced copy: a rectangle texture of the drawn size.
    struct Reduced {
        MUInt32 tex = 0;
        MInt32 width = 0, height = 0;
        bool valid = false;
    };

    std::weak_ptr<PPTileImage> image_;
    MUInt64 generation_ = 0;
    MInt32 maxTextureSize_ = 0;
    Reduced reduced_;
    std::vector<MByte> reducedPixels_;  // its pixels, kept for the next copy of the same size
    MUInt32 target_ = 0;
    bool unsupported_ = false;
    std::vector<PPBitmapTile> tiles_;
    Kept kept_;
};
