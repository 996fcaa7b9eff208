// Deblemish, one face: the working maps at a face width of about 300, the skin and structure
// maps, the mole match and its candidate passes, and the fill of every blemish with a clean
// neighbouring patch through the smart clone.
#include "retouch/adb.h"

#include "imagekit/image.h"
#include "imagekit/seeds.h"
#include "platform/fixed.h"
#include "platform/pool_ptr.h"
#include "retouch/blemish_maps.h"
#include "retouch/mole_match.h"
#include "retouch/plane_ops.h"
#include "retouch/polygon.h"
#include "retouch/scoped.h"
#include "retouch/smart_clone.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace retouch {
namespace {

constexpr MInt32 kWorkSide = 300;       // detection runs on the face normalised to this width
constexpr MInt32 kMinFaceSide = 151;    // faces narrower and lower than this are left alone
constexpr MInt32 kMaxBlemishes = 1024;  // seed list of the candidate filter
constexpr MInt32 kFillStack = 65536;    // blob walk of the fill

// Candidate labels.
constexpr MUInt8 kCandidate = 90;
// Final mark of a blob to fill. FillBlemishes turns it into kFilled once walked, so each blob is
// filled at most once.
constexpr MUInt8 kBlemish = 100;
constexpr MUInt8 kFilled = 80;
constexpr MUInt8 kKeep = 255;

// Clears the low two bits, so 13 becomes 12 and -1 becomes -4.
constexpr MInt32 Down4(MInt32 v) { return v & ~3; }

// An 8-bit w x h working map from the pool.
struct Map8 {
    PoolPtr<MUInt8> px;
    MInt32 w = 0, h = 0;
    bool make(MHandle mem, MInt32 width, MInt32 height) {
        w = width, h = height;
        px = PoolPtr<MUInt8>(mem, std::size_t(w) * std::size_t(h));
        return bool(px);
    }
    // Rows are packed tightly: pitch equals width.
    MUInt8& at(MInt32 x, MInt32 y) const { return px[std::size_t(y) * std::size_t(w) + std::size_t(x)]; }
    MapView view() const { return {px.get(), w, w, h}; }
};

MRECT Intersect(MRECT a, MInt32 w, MInt32 h) {
    // Clamps the rectangle's left and top to 0 and its right and bottom to w and h.
    return {std::max(a.left, 0), std::max(a.top, 0), std::min(a.right, w), std::min(a.bottom, h)};
}

// The face's valid region (step "valid rect"): the toolkit mask over the face rectangle becomes
// 0 inside large holes and beyond the skin from the row ends (1), 255 on skin and small holes;
// the box of the skin, united with the face, rounded down to multiples of 4, is the region.
MRESULT AdjustValidRect(MHandle mem, const InteriorImage& img, MASK& mask, const MRECT& face, MRECT* region) {
    // Integer ratio of image size to mask size, used to map face coordinates to mask cells.
    const MInt32 fx = img.width / mask.width, fy = img.height / mask.height;
    const MRECT cut = Intersect({face.left / fx, face.top / fy, face.right / fx, face.bottom / fy}, mask.width,
                                mask.height);
    MRECT united = face;
    if (cut.right > cut.left && cut.bottom > cut.top) {
        Map8 m;
        const MInt32 cw = cut.right - cut.left, ch = cut.bottom - cut.top;
        if (!m.make(mem, cw, ch)) return kIkErrMemory;
        PoolPtr<MUInt32> queue(mem, std::size_t(cw) * std::size_t(ch) + 8);
        if (!queue) return kIkErrMemory;
        for (MInt32 y = 0; y < ch; ++y) {
            const MUInt8* row = mask.data + std::size_t(cut.top + y) * std::size_t(mask.pitch) + std::size_t(cut.left);
            // Cells at 51 or above count as skin (255). The next two loops turn the zeros
            // reachable from either row end into 1.
            for (MInt32 x = 0; x < cw; ++x) m.at(x, y) = row[x] < 51 ? 0 : 255;
            for (MInt32 x = 0; x < cw && m.at(x, y) == 0; ++x) m.at(x, y) = 1;
            for (MInt32 x = cw - 1; x >= 0 && m.at(x, y) == 0; --x) m.at(x, y) = 1;
        }
        // Holes are measured against the face's area in mask cells divided by 256. A 600 x 600
        // face at fx = 4 gives 150 * 150 / 256 = 87. Smaller holes become skin and larger ones
        // become 1.
        const MInt32 small = ((face.right - face.left) / fx) * ((face.bottom - face.top) / fy) / 256;
        for (MInt32 y = 0; y < ch; ++y) {
            for (MInt32 x = 0; x < cw; ++x) {
                if (m.at(x, y) != 0) continue;
                MRECT box{};
                // The queue holds the whole cut, so no hole walk is truncated. After this loop the
                // cut holds only 1 and 255.
                const MInt32 n = ExtractBlob4(m.view(), x, y, 0, 2, queue.span(), &box);
                RelabelBox(m.view(), box, 2, n < small ? 255 : 1);
            }
        }
        MRECT skin{cw, ch, -1, -1};
        for (MInt32 y = 0; y < ch; ++y) {
            MUInt8* row = mask.data + std::size_t(cut.top + y) * std::size_t(mask.pitch) + std::size_t(cut.left);
            for (MInt32 x = 0; x < cw; ++x) {
                // Writes the cleaned labels back into the caller's mask, which FaceDefreckle later
                // resizes into the skin map.
                row[x] = m.at(x, y);
                if (row[x] != 255) continue;
                skin = {std::min(skin.left, x), std::min(skin.top, y), std::max(skin.right, x), std::max(skin.bottom, y)};
            }
        }
        if (skin.right >= 0) {
            united.left = std::min(united.left, (cut.left + skin.left) * fx);
            united.top = std::min(united.top, (cut.top + skin.top) * fy);
            // Uses +1 because the skin box is inclusive in cells while the face rectangle's right
            // and bottom are exclusive.
            united.right = std::max(united.right, (cut.left + skin.right + 1) * fx);
            united.bottom = std::max(united.bottom, (cut.top + skin.bottom + 1) * fy);
        }
    }
    united = Intersect(united, img.width, img.height);
    *region = {Down4(united.left), Down4(united.top), Down4(united.right), Down4(united.bottom)};
    return kIkOk;
}

// The luma of the region, nearest neighbour with 16.16 steps from 0.
MRESULT ReduceToLuma(const InteriorImage& img, const MRECT& r, const Map8& luma) {
    const MInt32 rw = r.right - r.left, rh = r.bottom - r.top;
    // Uses a 16.16 source step per output cell. With rw = 600 and 300 cells the step is 2.0, so
    // cell 10 reads column r.left + 20. Rounding towards 0 means there is no half-step offset.
    const MInt64 sx = (MInt64{rw} << 16) / luma.w, sy = (MInt64{rh} << 16) / luma.h;
    const bool planar = FmtPlanar(img.format) && img.plane[0] != nullptr;
    if (img.format != kFmtYUYV && img.format != kFmtY1VY0U && !planar) return kIkErrFormat;
    for (MInt32 y = 0; y < luma.h; ++y) {
        const MInt32 iy = r.top + MInt32((y * sy) >> 16);
        for (MInt32 x = 0; x < luma.w; ++x) {
            const MInt32 ix = r.left + MInt32((x * sx) >> 16);
            MUInt8 v;
            if (img.format == kFmtYUYV) {
                // In YUYV the luma sits at even byte offsets of the row.
                v = img.data[std::size_t(iy) * std::size_t(img.pitch[0]) + 2 * std::size_t(ix)];
            } else if (img.format == kFmtY1VY0U) {
                // Takes bits 16..23 of the value ImgGetPixel returns as the luma.
                v = MUInt8(ImgGetPixel(&img, ix, iy) >> 16);
            } else {
                v = img.plane[0][std::size_t(iy) * std::size_t(img.pitch[0]) + std::size_t(ix)];
            }
            luma.at(x, y) = v;
        }
    }
    return kIkOk;
}

// The eye quadrilaterals and the mouth into the skin map (0), and the band around the eyes.
MRESULT FeaturePolygons(const Map8& skin, std::span<const MPOINT, kSkinPoints> p, MInt32 band[4]) {
    std::array<MPOINT, 4> perp{};
    MInt32 widen[2] = {0, 0};
    for (int e = 0; e < 2; ++e) {
        const MPOINT a = p[std::size_t(2 * e)], b = p[std::size_t(2 * e + 1)];
        const MInt32 d = (std::abs(a.x - b.x) + std::abs(a.y - b.y)) / 2;
        const auto [p1, p2] = PerpendPoints(a, b, d);
        for (const MPOINT q : {p1, p2})
            if (q.x < 0 || q.y < 0 || q.x >= skin.w || q.y >= skin.h) return ADB_ERR_POINTS;
        perp[std::size_t(2 * e)] = p1, perp[std::size_t(2 * e + 1)] = p2;
        widen[e] = (std::abs(p1.y - p2.y) + std::abs(p1.x - p2.x)) / 2;
        const std::array<MPOINT, 4> quad = {a, p1, b, p2};
        FillPolygon(skin.px.get(), skin.w, skin.w, skin.h, quad, 0);
    }
    const std::array<MPOINT, 4> mouth = {p[8], p[9], p[10], p[11]};
    FillPolygon(skin.px.get(), skin.w, skin.w, skin.h, mouth, 0);
    // The box starts inverted, so the four perpendicular points alone define it.
    MRECT box{skin.w, skin.h, 0, 0};
    for (const MPOINT q : perp)
        box = {std::min(box.left, q.x), std::min(box.top, q.y), std::max(box.right, q.x), std::max(box.bottom, q.y)};
    // The band reaches left by the left-hand eye's spread and right by the other's.
    const bool firstLeft = perp[0].x + perp[1].x <= perp[2].x + perp[3].x;
    band[0] = std::max(box.left - widen[firstLeft ? 0 : 1], 0);
    band[1] = box.top;
    band[2] = std::min(box.right + widen[firstLeft ? 1 : 0], skin.w);
    band[3] = box.bottom;
    return kIkOk;
}

// Candidates near the nose bridge, between the inner eye corners, are dropped.
void NoseZone(const Map8& cand, std::span<const MPOINT, kSkinPoints> p) {
    const MPOINT a = p[1], b = p[2], nose = p[12];
    const MInt64 dx = MInt64{b.x} - a.x, dy = MInt64{b.y} - a.y;
    const MInt64 ab2 = dx * dx + dy * dy;
    const MInt64 len = MInt64(lumelle::isqrt(MUInt64(ab2)));
    const MInt64 k = len < 6 ? (len + 1) / 2 : 6;
    // This is the cross product of (b - a) with the point, so line / len is the signed distance
    // from the inner-eye-corner line.
    const auto line = [&](MInt64 x, MInt64 y) { return dy * x - dx * y + (MInt64{b.x} * a.y - MInt64{a.x} * b.y); };
    const MInt64 reach = line(nose.x, nose.y) - k * len;
    for (MInt32 y = 0; y < cand.h; ++y) {
        for (MInt32 x = 0; x < cand.w; ++x) {
            const MInt64 ex = x - MInt64{nose.x}, ey = y - MInt64{nose.y};
            const MInt64 f = line(x, y);
            // With a = (100, 100), b = (140, 100) and the nose at (120, 140): len = 40, k = 6,
            // f(nose) = -1600 and reach = -1840. The test |f| <= 1840 keeps rows 54..146, and the
            // disc of radius 20 around the nose limits this to rows 120..146. Cells there become
            // 128, which later passes ignore.
            if (ab2 >= 4 * (ex * ex + ey * ey) && f * f <= reach * reach) cand.at(x, y) = 128;
        }
    }
}

// Each blob of candidates becomes a blemish unless more than half of it lies on the eyes or the
// mouth.
MRESULT ConnectToMask(MHandle mem, const Map8& cand, const Map8& skin) {
    PoolPtr<MUInt32> queue(mem, std::max<std::size_t>(std::size_t(cand.w) * std::size_t(cand.h) / 64, 8));
    if (!queue) return kIkErrMemory;
    // Differs from kBlemish, so relabelling inside the box leaves blobs already turned into
    // blemishes alone.
    constexpr MUInt8 kWalked = 101;
    for (MInt32 y = 0; y < cand.h; ++y) {
        for (MInt32 x = 0; x < cand.w; ++x) {
            if (cand.at(x, y) != kCandidate) continue;
            MRECT box{};
            const MInt32 n = ExtractBlob4(cand.view(), x, y, kCandidate, kWalked, queue.span(), &box);
            MInt32 onFeatures = 0;
            for (MInt32 by = box.top; by <= box.bottom; ++by)
                for (MInt32 bx = box.left; bx <= box.right; ++bx)
                    onFeatures += cand.at(bx, by) == kWalked && skin.at(bx, by) == 0;
            // A blob of 10 pixels with 6 on the eyes or mouth gives 12 > 10, so it is kept as skin
            // rather than filled.
            RelabelBox(cand.view(), box, kWalked, onFeatures * 2 > n ? kKeep : kBlemish);
        }
    }
    return kIkOk;
}

// The descriptor the smart clone takes for a toolkit record.
MUInt32 CloneCode(MUInt32 format) {
    // A zero result marks a layout this pass refuses. DeblemishLayout uses the same rule.
    switch (format) {
    case kFmtYUV422P: return 9;
    case kFmtI420: return 10;
    case kFmtYUV422SP: return 11;
    case kFmtNV12: return 12;
    case kFmtYUYV: return 6;
    case kFmtY1VY0U: return 13;
    case kFmtYUV444P: return 14;
    default: return 0;
    }
}

AKFW_OFFSCREEN CloneDescriptor(const InteriorImage& img, MUInt32 code) {
    AKFW_OFFSCREEN d{};
    d.i32Width = img.width, d.i32Height = img.height, d.u32PixelArrayFormat = code;
    for (int k = 0; k < 4; ++k) {
        d.pi32Pitch[k] = img.pitch[k];
        d.ppu8Plane[k] = img.plane[k];
    }
    // Layouts with no planes fall back to the chunky data pointer.
    if (d.ppu8Plane[0] == nullptr) d.ppu8Plane[0] = img.data;
    return d;
}

// A view of `img`'s window at (x, y) of w x h.
InteriorImage Window(const InteriorImage& img, MInt32 x, MInt32 y, MInt32 w, MInt32 h) {
    InteriorImage v = img;
    ImgOffset(&v, x, y);
    v.width = w, v.height = h;
    return v;
}

struct ScopedClone {
    ASMC_HANDLE h = nullptr;
    // Releases the clone handle on every return path of FillOne.
    ~ScopedClone() { ASMC_Release(h); }
};

// A copy of a window in its own buffer (plane form).
MRESULT CopyWindow(MHandle mem, const InteriorImage& view, ScopedImage& out) {
    // The copy is created in the window's format, converted to plane form, then filled from the
    // view.
    if (MRESULT r = ImgCreate(mem, &out.img, view.format, view.width, view.height); r != kIkOk) return r;
    if (MRESULT r = ImgChunky2Plannar(&out.img); r != kIkOk) return r;
    return ImgCpy(&view, &out.img);
}

struct FillContext {
    MHandle mem;
    const InteriorImage& region;  // the destination moved to the face region
    MInt32 imgRight, imgBottom;   // room left in the whole image past the region's origin
    const MapView& cand;
    const Map8& dilated;
    const Map8& patch;
    const MUInt16* gradient;  // pitch: the map's width
    // Full-resolution pixels per working cell, in 16.16.
    MInt64 sx, sy;
};

// Clones a clean neighbour over one blemish box (working units, inclusive). Returns 0 also when
// the blemish is left as it is, or the clone's failure.
MRESULT FillOne(const FillContext& c, const MRECT& box, bool* tried) {
    const MapView& cand = c.cand;
    // Rounds to nearest. With sx = 2.0 and box.left = 10, x0 = 20. With box.right = 13, W =
    // Down4(26 + 3 - 20) = 8.
    const auto full = [](MInt64 s, MInt32 v) { return MInt32((s * v + 32768) >> 16); };
    const MInt32 x0 = Down4(full(c.sx, box.left)), y0 = Down4(full(c.sy, box.top));
    const MInt32 W = Down4(full(c.sx, box.right) + 3 - x0), H = Down4(full(c.sy, box.bottom) + 3 - y0);
    if (W < 1 || H < 1 || 3 * W > c.patch.w || 3 * H > c.patch.h) return kIkOk;
    const MInt32 rw = c.region.width, rh = c.region.height;
    // The one-box ring on every side must lie in the region, with a one-pixel margin on the right
    // and bottom.
    if (x0 - W < 0 || x0 + W > rw - 1 || y0 - H < 0 || y0 + H > rh - 1) return kIkOk;
    // The neighbourhood's far side must lie in the image (rounding can push it past).
    if (x0 + 2 * W > c.imgRight || y0 + 2 * H > c.imgBottom) return kIkOk;
    // Converts W back into working cells, rounded. W = 8 with sx = 2.0 gives 589824 / 131072 = 4.
    const MInt32 ww = MInt32(((MInt64{W} << 16) + c.sx / 2) / c.sx), hh = MInt32(((MInt64{H} << 16) + c.sy / 2) / c.sy);
    if (ww < 1 || hh < 1) return kIkOk;
    if (box.left - ww < 0 || box.right + ww > cand.width - 1 || box.top - hh < 0 || box.bottom + hh > cand.height - 1)
        return kIkOk;

    // The full-resolution boxes were aligned on their own, so the working map's cells are taken
    // where those boxes fall on it, not from the working box: otherwise the patch mask and the
    // neighbours drift from the blemish by up to the alignment (a few pixels on a 10-pixel mole).
    const Map8& dil = c.dilated;
    const auto toWork = [](MInt32 v, MInt64 s) { return MInt32(((MInt64{v} << 16) + s / 2) / s); };
    const MInt32 cx = toWork(x0, c.sx), cy = toWork(y0, c.sy);
    const MInt32 nx = std::max(cx - ww, 0), ny = std::max(cy - hh, 0);
    const MInt32 nw = std::min(3 * ww, dil.w - nx), nh = std::min(3 * hh, dil.h - ny);
    // The patch is preset to kKeep, so cells the resize leaves unwritten never count as blemish.
    std::fill_n(c.patch.px.get(), c.patch.px.size(), kKeep);
    Resize(&dil.at(nx, ny), dil.w, nw, nh, c.patch.px.get(), c.patch.w, 3 * W, 3 * H, 0);

    // Source: the cheapest clean neighbour, up, left, right, down.
    static constexpr std::array<std::array<MInt32, 2>, 4> kSides = {{{0, -1}, {-1, 0}, {1, 0}, {0, 1}}};
    // Costs are summed gradient magnitudes over ww x hh cells. A side costing 65536 or more is
    // never chosen, and on equal costs the earlier side wins.
    MInt64 best = 65536;
    int winner = -1;
    for (int s = 0; s < 4; ++s) {
        const MInt32 ox = std::max(cx + kSides[std::size_t(s)][0] * ww, 0);
        const MInt32 oy = std::max(cy + kSides[std::size_t(s)][1] * hh, 0);
        MInt64 cost = 0;
        bool clean = true;
        for (MInt32 y = oy; y < std::min(oy + hh, dil.h) && clean; ++y) {
            for (MInt32 x = ox; x < std::min(ox + ww, dil.w); ++x) {
                const MUInt8 v = dil.at(x, y);
                // Any off-skin or structure cell (0), or any blemish cell, in a side rejects that
                // side.
                if (v == 0 || v == kBlemish) {
                    clean = false;
                    break;
                }
                cost += c.gradient[std::size_t(y) * std::size_t(dil.w) + std::size_t(x)];
            }
        }
        if (clean && cost < best) best = cost, winner = s;
    }
    *tried = true;
    if (winner < 0) return kIkOk;

    const MHandle mem = c.mem;
    const MUInt32 code = CloneCode(c.region.format);
    ScopedImage tpl(mem), target(mem);
    const MInt32 tx = x0 + kSides[std::size_t(winner)][0] * W, ty = y0 + kSides[std::size_t(winner)][1] * H;
    if (MRESULT r = CopyWindow(mem, Window(c.region, tx, ty, W, H), tpl); r != kIkOk) return r;
    const InteriorImage hood = Window(c.region, x0 - W, y0 - H, 3 * W, 3 * H);
    if (MRESULT r = CopyWindow(mem, hood, target); r != kIkOk) return r;
    PoolPtr<MUInt8> maskPx(mem, std::size_t(W) * std::size_t(H));
    if (!maskPx) return kIkErrMemory;
    // Only the central third of the patch, where the box sits, is read. A blemish there gives mask
    // value 128, anything else 0.
    for (MInt32 y = 0; y < H; ++y)
        for (MInt32 x = 0; x < W; ++x)
            maskPx[std::size_t(y) * std::size_t(W) + std::size_t(x)] =
                c.patch.at(W + x, H + y) == kBlemish ? 128 : 0;

    ScopedClone clone;
    if (MRESULT r = ASMC_Create(mem, 1, &clone.h); r != kIkOk) return r;
    AKFW_OFFSCREEN tplDesc = CloneDescriptor(tpl.img, code), targetDesc = CloneDescriptor(target.img, code);
    AKFW_OFFSCREEN maskDesc{};
    maskDesc.i32Width = W, maskDesc.i32Height = H, maskDesc.u32PixelArrayFormat = 1;
    maskDesc.pi32Pitch[0] = W, maskDesc.ppu8Plane[0] = maskPx.get();
    ASMC_SetImgTemplate(clone.h, &tplDesc);
    ASMC_SetMskTemplate(clone.h, &maskDesc);
    // Clones into the target's centre at (W, H), with the target serving as both source and
    // destination.
    if (MRESULT r = ASMC_Clone(clone.h, &targetDesc, W, H, &targetDesc, 0, 0); r != kIkOk) return r;
    InteriorImage back = hood;
    // Copies the repaired neighbourhood back into the image through the same window.
    return ImgCpy(&target.img, &back);
}

}  // namespace

MRESULT FillBlemishes(MHandle mem, const InteriorImage& img, const MRECT& r, const MapView& cand,
                      const MUInt16* gradient, std::span<const MPOINT> seeds) {
    if (CloneCode(img.format) == 0) return kIkErrFormat;
    // Working-to-full 16.16 scales. Their integer parts size the patch buffer and choose the
    // kernels.
    const MInt64 sx = (MInt64{r.right - r.left} << 16) / cand.width, sy = (MInt64{r.bottom - r.top} << 16) / cand.height;
    const MInt32 ix = MInt32(sx >> 16), iy = MInt32(sy >> 16);
    Map8 dilated, patch;
    // The patch holds 60 (ix + 1) by 60 (iy + 1) samples, so FillOne refuses boxes wider than a
    // third of that.
    if (!dilated.make(mem, cand.width, cand.height) || !patch.make(mem, 60 * (ix + 1), 60 * (iy + 1))) return kIkErrMemory;
    for (MInt32 y = 0; y < cand.height; ++y) std::copy_n(&cand.at(0, y), cand.width, &dilated.at(0, y));
    // Small scales (4 or less on either axis) use the larger kernel of 5.
    const MInt32 k = ix > 4 && iy > 4 ? 3 : 5;
    if (MRESULT e = DilateKeepOthers(mem, dilated.px.get(), dilated.w, dilated.w, dilated.h, k, k, kBlemish); e != kIkOk)
        return e;
    PoolPtr<MUInt32> stack(mem, kFillStack);
    if (!stack) return kIkErrMemory;
    InteriorImage region = Window(img, r.left, r.top, r.right - r.left, r.bottom - r.top);
    const FillContext ctx{mem, region, img.width - r.left, img.height - r.top, cand, dilated, patch, gradient, sx, sy};
    const MInt32 grow = ix < 5 || iy < 5 ? 2 : 1;
    for (const MPOINT s : seeds) {
        // Skips seeds near the border or no longer kBlemish, such as rejected blobs, the nose
        // zone, features or blobs already walked through another seed.
        if (s.x < 1 || s.x > cand.width - 1 || s.y < 1 || s.y > cand.height - 1 || cand.at(s.x, s.y) != kBlemish) continue;
        MRECT box{};
        const MInt32 n = ExtractBlob4(cand, s.x, s.y, kBlemish, kFilled, stack.span(), &box);
        // A blob that filled the stack was walked only in part and is not filled.
        if (n > kFillStack - 4) continue;
        // Widens the box by `grow` cells and aligns its corners outwards to multiples of 4 working
        // cells.
        box = {Down4(box.left - grow), Down4(box.top - grow), (box.right + grow + 3) & ~3, (box.bottom + grow + 3) & ~3};
        if (box.right < box.left || box.bottom < box.top || box.left <= 0 || box.top <= 0 || box.right > cand.width - 1 ||
            box.bottom > cand.height - 1)
            continue;
        bool tried = false;
        if (MRESULT e = FillOne(ctx, box, &tried); e != kIkOk) return e;
        if (tried) {
            // A box that was tried becomes clean in the dilated map, so later blemishes may use it
            // as a source.
            for (MInt32 y = box.top; y <= box.bottom; ++y) std::fill_n(&dilated.at(box.left, y), box.right - box.left + 1, kKeep);
        }
    }
    return kIkOk;
}


bool DeblemishLayout(MUInt32 format) { return CloneCode(format) != 0; }

MInt32 DeblemishScale(MInt32 width, MInt32 height) {
    MInt32 f = 2;
    while ((height / f) * (width / f) >= 154113) f *= 2;
    return f;
}

MRECT ExtendFaceRect(MRECT face, MInt32 width, MInt32 height) {
    const MInt32 w = face.right - face.left;
    // The factor 92668 / 65536 is about 1.414. For w = 200: (282 / 2 - 100) / 2 = 20 pixels per
    // side, then clamped and aligned to 4.
    const MInt32 e = (MInt32((MInt64{w} * 92668) >> 16) / 2 - w / 2) / 2;
    MRECT out;
    out.left = Down4(std::max(face.left - e, 0));
    out.right = out.left + Down4(std::min(face.right + e, width - 1) - out.left);
    out.top = Down4(std::max(face.top - e, 0));
    out.bottom = out.top + Down4(std::min(face.bottom + e, height - 1) - out.top);
    return out;
}

MInt32 OrientationFromEyes(std::span<const MPOINT> points, MInt32 orient) {
    if (points.empty()) return orient;
    // A non-empty set shorter than kSkinPoints gives orientation 1.
    if (points.size() < std::size_t(kSkinPoints)) return 1;
    const MInt32 c1x = (points[0].x + points[1].x) / 2, c1y = (points[0].y + points[1].y) / 2;
    const MInt32 c2x = (points[2].x + points[3].x) / 2, c2y = (points[2].y + points[3].y) / 2;
    // Compares the centres of the two eye pairs. Centres (100, 100) and (140, 102) differ more in
    // x, and c1x < c2x, so the result is 1.
    if (std::abs(c2y - c1y) > std::abs(c2x - c1x)) return c1y < c2y ? 2 : 3;
    return c1x < c2x ? 1 : 4;
}

MRESULT FaceDefreckle(MHandle mem, const InteriorImage& img, MRECT face, MInt32 orient, MASK& mask,
                      std::span<const MPOINT> points, bool enlarge) {
    face = Intersect(SaneFaceRect(face, img.width, img.height), img.width, img.height);
    if (face.right <= face.left || face.bottom <= face.top) return kIkOk;
    if (enlarge) face = ExtendFaceRect(face, img.width, img.height);
    orient = OrientationFromEyes(points, orient);
    const bool withPoints = points.size() == std::size_t(kSkinPoints);

    MRECT r{};
    // Runs before the size check, so even a face too small to process has its mask cleaned.
    if (MRESULT e = AdjustValidRect(mem, img, mask, face, &r); e != kIkOk) return e;
    const MInt32 fw = face.right - face.left, fh = face.bottom - face.top;
    // Only faces under 151 on both sides are skipped.
    if (fw < kMinFaceSide && fh < kMinFaceSide) return kIkOk;
    const MInt32 rw = r.right - r.left, rh = r.bottom - r.top;
    const bool normalise = fw > kWorkSide || fh > kWorkSide;
    // Each axis is scaled by its own face side. fw = 600 with rw = 640 gives w = 320.
    const MInt32 w = normalise ? rw * kWorkSide / fw : rw, h = normalise ? rh * kWorkSide / fh : rh;
    if (w < 8 || h < 8) return kIkOk;
    std::array<MPOINT, kSkinPoints> pts{};
    if (withPoints) {
        for (std::size_t i = 0; i < pts.size(); ++i) {
            const MInt64 px = MInt64{points[i].x} - r.left, py = MInt64{points[i].y} - r.top;
            // Points are made region-relative, then scaled like the maps.
            pts[i] = normalise ? MPOINT{MInt32(px * kWorkSide / fw), MInt32(py * kWorkSide / fh)} : MPOINT{MInt32(px), MInt32(py)};
        }
    }

    // Skin seeds: a face without any is left alone.
    {
        PoolPtr<SeedPoint> seedPts(mem, kMaxSeeds);
        PoolPtr<MUInt32> seedColours(mem, kMaxSeeds);
        if (!seedPts || !seedColours) return kIkErrMemory;
        SEEDSET seeds{seedPts.get(), seedColours.get(), 0};
        if (MRESULT e = GenerateSeeds(&img, &face, &seeds, 2); e != kIkOk) return e;
        // kIkErrNoSeeds lets ADB_Deblemish move on to the next face. The seed buffers are released
        // at the end of this block.
        if (seeds.count == 0) return kIkErrNoSeeds;
    }

    const std::size_t n = std::size_t(w) * std::size_t(h);
    Map8 luma, skin, edges, strength, cand;
    PoolPtr<MInt16> gx(mem, n), gy(mem, n);
    PoolPtr<MUInt16> magnitude(mem, n);
    PoolPtr<MPOINT> seedList(mem, kMaxBlemishes);
    if (!gx || !gy || !magnitude || !seedList || !luma.make(mem, w, h) || !skin.make(mem, w, h) ||
        !edges.make(mem, w, h) || !strength.make(mem, w, h) || !cand.make(mem, w, h))
        return kIkErrMemory;
    if (MRESULT e = ReduceToLuma(img, r, luma); e != kIkOk) return e;

    // The skin map: the face mask's part in the region, the eyes and mouth cut out.
    const MInt32 fx = img.width / mask.width, fy = img.height / mask.height;
    const MRECT mr = Intersect({r.left / fx, r.top / fy, r.right / fx, r.bottom / fy}, mask.width, mask.height);
    // Cleared first, so cells outside the mask's cut count as non-skin.
    std::fill_n(skin.px.get(), n, 0);
    if (mr.right > mr.left && mr.bottom > mr.top) {
        Resize(mask.data + std::size_t(mr.top) * std::size_t(mask.pitch) + std::size_t(mr.left), mask.pitch,
               mr.right - mr.left, mr.bottom - mr.top, skin.px.get(), w, w, h, 0);
    }
    MInt32 band[4] = {0, 0, 0, 0};
    // Without points the eyes and mouth stay in the skin map, and the band stays all zero.
    if (withPoints) {
        if (MRESULT e = FeaturePolygons(skin, pts, band); e != kIkOk) return e;
    }

    // Edges and structures.
    MInt64 sum = 0;
    MInt32 maximum = 0, t = 0;
    Gradient(luma.px.get(), w, gx.get(), gy.get(), w, magnitude.get(), w, w, h, &sum, &maximum);
    if (MRESULT e = HistoAnalysis(mem, gx.get(), gy.get(), w, skin.px.get(), w, w, h, maximum, 5, &t); e != kIkOk) return e;
    t = std::clamp(t, 50, 200);
    // The low hysteresis threshold is 60 % of t. With t = 120 it is 72.
    if (MRESULT e = SobelCanny(mem, gx.get(), gy.get(), w, edges.px.get(), w, strength.px.get(), w, skin.px.get(), w, w,
                               h, band, sum, 0, t * 60 / 100, t);
        e != kIkOk)
        return e;
    if (MRESULT e = Dilate(mem, strength.px.get(), w, w, h, 3, 3, 0); e != kIkOk) return e;
    if (MRESULT e = Dilate(mem, edges.px.get(), w, w, h, 3, 3, kEdge); e != kIkOk) return e;
    // Structures are filtered on the dilated edges, and the kept ones (1) are then dilated again.
    if (MRESULT e = StructureFilter(mem, edges.view(), orient); e != kIkOk) return e;
    if (MRESULT e = Dilate(mem, edges.px.get(), w, w, h, 3, 3, 1); e != kIkOk) return e;
    // Kept structures get full strength before the mole match reads it.
    for (std::size_t i = 0; i < n; ++i)
        if (edges.px[i] == 1) strength.px[i] = 255;

    // Moles.
    const MInt64 inUse = MInt64(n) * 11 + kMaxBlemishes * MInt64(sizeof(MPOINT));
    if (MRESULT e = MoleMatch(mem, luma.px.get(), w, w, h, strength.px.get(), w, cand.px.get(), w, inUse); e != kIkOk)
        return e;
    if (MRESULT e = SoftThreshold(mem, cand.view()); e != kIkOk) return e;
    const MInt32 found = CandidateFilter(mem, cand.view(), withPoints, orient, seedList.span());
    // A negative count is an error code and is passed on.
    if (found < 0) return found;
    if (withPoints) NoseZone(cand, pts);
    if (MRESULT e = ConnectToMask(mem, cand, skin); e != kIkOk) return e;
    for (std::size_t i = 0; i < n; ++i) {
        // Non-skin and structure cells become 0, which FillOne refuses as a source. Only kBlemish
        // cells are left to fill, and every other cell is clean.
        if (skin.px[i] == 0 || edges.px[i] == 1) cand.px[i] = 0;
        else if (cand.px[i] != kBlemish) cand.px[i] = kKeep;
    }
    return FillBlemishes(mem, img, r, cand.view(), magnitude.get(), seedList.span().first(std::size_t(found)));
}

}  // namespace retouch
