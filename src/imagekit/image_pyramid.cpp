/*
 * Moves a window of an image between its pixels and the level-0 Gaussian blocks of a per-plane
 * pyramid set, and creates, places, analyses and releases that set. IPB_Create frames one pyramid
 * per plane and sizes chroma planes by the format's top bits. IPB_SetPosEx or IPB_SetPos then
 * places every plane's blocks, dividing coordinates for subsampled planes. IPB_UpdateBlock picks
 * the luma form or the all-planes form and dispatches on the layout to plane, accessor or Y8C44
 * helpers. On load each helper copies only the part of the block footprint inside the image and
 * mirror-fills the rest; on store only the valid area goes back, and only when the window origin
 * lies inside the image.
 */
#include "imagekit/image_pyramid.h"

#include "imagekit/block.h"
#include "imagekit/block_pyramid.h"
#include "imagekit/channel.h"
#include "imagekit/image.h"
#include "imagekit/memory.h"

#include <algorithm>
#include <cstddef>

namespace {

// Address of the first valid sample. Pitch and border are counted in samples, so the whole sample
// offset is scaled by the kind's byte size. Example: border left 8 and top 8, pitch 96, 1-byte
// kind gives data + 776.
inline MUInt8* ValidPtr(const ChunkBlock& b) {
    return b.data + (static_cast<std::ptrdiff_t>(b.border.top) * b.pitch + b.border.left) * KindBytes(b.kind);
}
// Valid width and height leave out both borders; this is the area a store writes back.
inline MInt32 ValidW(const ChunkBlock& b) { return b.width - b.border.left - b.border.right; }
inline MInt32 ValidH(const ChunkBlock& b) { return b.height - b.border.top - b.border.bottom; }

// A copy of P whose valid area starts at the first column and row of P's footprint inside the
// plane (the footprint origin does not move; the copy's data are P's).
ChunkBlock ValidCopy(const ChunkBlock& P) {
    ChunkBlock L = P;
    // The footprint begins border.left and border.top before the position, and clamping at 0 drops
    // what lies left of or above the plane. Example: posX 0 with border.left 8 puts the footprint
    // at -8 and the copy's valid area at column 0.
    CB_OffSetValidRect(&L, std::max(0, P.posX - P.border.left), std::max(0, P.posY - P.border.top));
    return L;
}
// Columns and rows of P's footprint inside the plane, from the valid copy's position.
MInt32 LoadCols(const ChunkBlock& P, const ChunkBlock& L) {
    // Footprint right edge clipped to the image width, minus the clamped start. Example: posX 0,
    // border.left 8, width 80, imageWidth 64 gives footprint -8..72, L.posX 0 and min(72, 64) - 0
    // = 64 columns. A footprint wholly past the edge gives zero or less, which callers skip.
    return std::min(P.posX - P.border.left + P.width, P.imageWidth) - L.posX;
}
MInt32 LoadRows(const ChunkBlock& P, const ChunkBlock& L) {
    return std::min(P.posY - P.border.top + P.height, P.imageHeight) - L.posY;
}

void PlaneTransfer(ChunkBlock& P, MUInt8* base, MInt32 pitch, MUInt32 kind, MInt32 step, MInt32 offset, MInt32 load) {
    // A block with no data moves nothing in either direction.
    if (P.data == nullptr) return;
    if (!load) {
        // Store passes the block's own valid area with flag 0; step and offset go through
        // unchanged.
        CB_UpdateValid(&P, 0, base, pitch, kind, step, offset);
        return;
    }
    ChunkBlock L = ValidCopy(P);
    // On load the copy's right and bottom borders become the footprint's overhang past the image,
    // so only in-image samples are read. Example: a footprint ending at 72 in a 64-wide image
    // gives border.right 8.
    L.border.right = std::max(0, P.posX - P.border.left + P.width - P.imageWidth);
    L.border.bottom = std::max(0, P.posY - P.border.top + P.height - P.imageHeight);
    CB_UpdateValid(&L, 1, base, pitch, kind, step, offset);
    // The copy shares P's data, so its mirror fill fills the clipped columns and rows of P's block
    // from the loaded ones.
    CB_AutoMirrorFill(&L, 0, 0);
}

using LumaAccessor = MVoid (*)(MUInt8*, MInt32, MUInt8*, MInt32, MInt32, MInt32, MInt32);
using PlanesAccessor = MVoid (*)(MUInt8*, MInt32, MUInt8*, MInt32, MUInt8*, MInt32, MUInt8*, MInt32, MInt32, MInt32,
                                 MInt32);

// Byte address of pixel (x, y) of a packed image with `pixelBytes` bytes a pixel.
inline MUInt8* PixelAddr(const InteriorImage& img, MInt32 x, MInt32 y, MInt32 pixelBytes) {
    return img.data + static_cast<std::ptrdiff_t>(y) * img.pitch[0] + static_cast<std::ptrdiff_t>(x) * pixelBytes;
}

// fn moves a cols x rows rectangle between the image address and the block address; its last
// argument is 1 to read the image and 0 to write it.
void LumaAccessorTransfer(ChunkBlock& P0, const InteriorImage& img, MInt32 pixelBytes, LumaAccessor fn, MInt32 load) {
    if (P0.data == nullptr) return;
    if (load) {
        ChunkBlock L = ValidCopy(P0);
        const MInt32 cols = LoadCols(P0, L), rows = LoadRows(P0, L);
        if (cols > 0 && rows > 0)
            fn(PixelAddr(img, L.posX, L.posY, pixelBytes), img.pitch[0], ValidPtr(L), L.pitch, cols, rows, 1);
        CB_AutoMirrorFill(&P0, 0, 0);
    } else if (P0.posX < P0.imageWidth && P0.posY < P0.imageHeight) {
        fn(PixelAddr(img, P0.posX, P0.posY, pixelBytes), img.pitch[0], ValidPtr(P0), P0.pitch, ValidW(P0), ValidH(P0), 0);
    }
}

void PlanesAccessorTransfer(ChunkBlock* P[3], const InteriorImage& img, MInt32 pixelBytes, PlanesAccessor fn,
                            MInt32 load) {
    // All three blocks must have data, or nothing moves.
    for (int k = 0; k < 3; ++k)
        if (P[k] == nullptr || P[k]->data == nullptr) return;
    if (load) {
        ChunkBlock L[3] = {ValidCopy(*P[0]), ValidCopy(*P[1]), ValidCopy(*P[2])};
        // Plane 0's column and row counts are the only sizes handed to the accessor for all three
        // planes.
        const MInt32 cols = LoadCols(*P[0], L[0]), rows = LoadRows(*P[0], L[0]);
        if (cols > 0 && rows > 0)
            fn(PixelAddr(img, L[0].posX, L[0].posY, pixelBytes), img.pitch[0], ValidPtr(L[0]), L[0].pitch, ValidPtr(L[1]),
               L[1].pitch, ValidPtr(L[2]), L[2].pitch, cols, rows, 1);
        // Each copy shares its plane's data, so each plane's clipped border is filled.
        for (auto& l : L) CB_AutoMirrorFill(&l, 0, 0);
    } else if (P[0]->posX < P[0]->imageWidth && P[0]->posY < P[0]->imageHeight) {
        fn(PixelAddr(img, P[0]->posX, P[0]->posY, pixelBytes), img.pitch[0], ValidPtr(*P[0]), P[0]->pitch,
           ValidPtr(*P[1]), P[1]->pitch, ValidPtr(*P[2]), P[2]->pitch, ValidW(*P[0]), ValidH(*P[0]), 0);
    }
}

// Y8C44 keeps 8 pixels in 16 bytes (8 Y, 4 U, 4 V), so a window that starts inside a group cannot
// be handed to the group accessors by address: move its samples by absolute position instead.
// Luma columns x0 .. x0 + cols; chroma samples cx0 .. cx0 + ccols (none when u is null).
void Y8C44Transfer(const InteriorImage& img, MInt32 x0, MInt32 y0, MInt32 cols, MInt32 rows, MUInt8* y, MInt32 yPitch,
                   MInt32 cx0, MInt32 ccols, MUInt8* u, MInt32 uPitch, MUInt8* v, MInt32 vPitch, MInt32 load) {
    // Luma and, when u is given, chroma are taken from the same image row, so the chroma blocks
    // here have the luma's row count.
    for (MInt32 r = 0; r < rows; ++r) {
        MUInt8* row = img.data + static_cast<std::ptrdiff_t>(y0 + r) * img.pitch[0];
        MUInt8* py = y + static_cast<std::ptrdiff_t>(r) * yPitch;
        for (MInt32 i = 0; i < cols; ++i) {
            const MInt32 x = x0 + i;
            // Luma x lies in the first 8 bytes of group x / 8. Example: x = 10 maps to byte 16 + 2
            // = 18.
            MUInt8& s = row[16 * (x / 8) + x % 8];
            // One byte reference serves both directions; only the load flag picks which side is
            // written.
            if (load) py[i] = s;
            else s = py[i];
        }
        if (u == nullptr) continue;
        MUInt8* pu = u + static_cast<std::ptrdiff_t>(r) * uPitch;
        MUInt8* pv = v + static_cast<std::ptrdiff_t>(r) * vPitch;
        for (MInt32 i = 0; i < ccols; ++i) {
            const MInt32 c = cx0 + i;
            // Chroma c lies in group c / 4, with U at byte 8 + c % 4 and V at byte 12 + c % 4.
            // Example: c = 5 maps to U byte 25 and V byte 29.
            MUInt8& su = row[16 * (c / 4) + 8 + c % 4];
            MUInt8& sv = row[16 * (c / 4) + 12 + c % 4];
            if (load) {
                pu[i] = su;
                pv[i] = sv;
            } else {
                su = pu[i];
                sv = pv[i];
            }
        }
    }
}

void Y8C44Blocks(ChunkBlock* P0, ChunkBlock* P1, ChunkBlock* P2, const InteriorImage& img, MInt32 load) {
    if (P0 == nullptr || P0->data == nullptr) return;
    // Chroma moves only when both chroma blocks exist and have data; otherwise luma moves alone.
    const bool chroma = P1 != nullptr && P2 != nullptr && P1->data != nullptr && P2->data != nullptr;
    if (load) {
        ChunkBlock L0 = ValidCopy(*P0);
        const MInt32 cols = LoadCols(*P0, L0), rows = LoadRows(*P0, L0);
        ChunkBlock L1, L2;
        MInt32 ccols = 0;
        if (chroma) {
            L1 = ValidCopy(*P1);
            L2 = ValidCopy(*P2);
            // The chroma column count comes from plane 1's own footprint, not from the luma count.
            ccols = LoadCols(*P1, L1);
        }
        if (cols > 0 && rows > 0)
            Y8C44Transfer(img, L0.posX, L0.posY, cols, rows, ValidPtr(L0), L0.pitch, chroma ? L1.posX : 0, ccols,
                          chroma ? ValidPtr(L1) : nullptr, L1.pitch, chroma ? ValidPtr(L2) : nullptr, L2.pitch, 1);
        // Luma is mirror-filled on P0 and chroma on the clipped copies, which share the chroma
        // blocks' data.
        CB_AutoMirrorFill(P0, 0, 0);
        if (chroma) {
            CB_AutoMirrorFill(&L1, 0, 0);
            CB_AutoMirrorFill(&L2, 0, 0);
        }
    } else if (P0->posX < P0->imageWidth && P0->posY < P0->imageHeight) {
        // Store writes each plane's full valid width; with no chroma, zero columns and null planes
        // are passed.
        Y8C44Transfer(img, P0->posX, P0->posY, ValidW(*P0), ValidH(*P0), ValidPtr(*P0), P0->pitch,
                      chroma ? P1->posX : 0, chroma ? ValidW(*P1) : 0, chroma ? ValidPtr(*P1) : nullptr,
                      chroma ? P1->pitch : 0, chroma ? ValidPtr(*P2) : nullptr, chroma ? P2->pitch : 0, 0);
    }
}

// Level-0 Gaussian block of plane k. It is null when k is past the frame, the plane has no levels
// or its Gaussian array is unset, and every caller checks for null.
ChunkBlock* Level0(ImagePyramidBlock& ipb, MInt32 k) {
    if (k >= ipb.planes || ipb.pyramids[k].levels < 1 || ipb.pyramids[k].gauss == nullptr) return nullptr;
    return &ipb.pyramids[k].gauss[0];
}

void LumaForm(ImagePyramidBlock& ipb, const InteriorImage& img, MInt32 load) {
    ChunkBlock* P0 = Level0(ipb, 0);
    if (P0 == nullptr) return;
    const MUInt32 f = img.format;
    // Bits 4 to 15 of the format are the sample kind handed to plane transfers.
    const MUInt32 kind = f & 0xFFF0;
    if (FmtPlanar(f)) {
        // Planar formats are converted on a local copy, so the caller's record is unchanged; if
        // the conversion fails, nothing moves. Only plane 0 is used here.
        InteriorImage pf = img;
        if (ImgChunky2Plannar(&pf) != kIkOk) return;
        PlaneTransfer(*P0, pf.plane[0], pf.pitch[0], kind, 1, 0, load);
        return;
    }
    switch (f) {  // colour layouts: luma computed from R, G and B
    case kFmtRGB888: LumaAccessorTransfer(*P0, img, 3, AccessLuminChannel_RGB888, load); return;
    case kFmtBGR888: LumaAccessorTransfer(*P0, img, 3, AccessLuminChannel_BGR888, load); return;
    case kFmtRGB565: LumaAccessorTransfer(*P0, img, 2, AccessLuminChannel_RGB565, load); return;
    default: break;
    }
    // The remaining packed layouts go by family: plane transfers with step 2 and offset 0 or 1, or
    // with the channel count as step, Y8C44 groups without chroma, or an accessor. An unknown
    // family moves nothing.
    switch (FmtFamily(f)) {
    case 0x20000000u: PlaneTransfer(*P0, img.data, img.pitch[0], kind, 2, 0, load); return;
    case 0x21000000u: PlaneTransfer(*P0, img.data, img.pitch[0], kind, 2, 1, load); return;
    case 0x00000000u: PlaneTransfer(*P0, img.data, img.pitch[0], kind, FmtChannels(f), 0, load); return;
    case 0x22000000u: Y8C44Blocks(P0, nullptr, nullptr, img, load); return;
    case 0x23000000u: LumaAccessorTransfer(*P0, img, 2, AccessLuminChannel_Y2C11, load); return;
    case 0x24000000u: LumaAccessorTransfer(*P0, img, 2, AccessLuminChannel_Y1VY0U, load); return;
    default: return;
    }
}

void AllPlanesForm(ImagePyramidBlock& ipb, const InteriorImage& img, MInt32 load) {
    const MUInt32 f = img.format;
    // Chroma planes that are absent stay null here; each branch checks the planes it needs.
    ChunkBlock* P[3] = {Level0(ipb, 0), Level0(ipb, 1), Level0(ipb, 2)};
    if (P[0] == nullptr) return;
    const MUInt32 fam = FmtFamily(f);
    if (FmtPlanar(f)) {
        InteriorImage pf = img;
        if (ImgChunky2Plannar(&pf) != kIkOk) return;
        // For planar formats the kind comes from the plane-0 block, not from the image format.
        const MUInt32 kind = P[0]->kind & 0xFF0;
        // In these families plane 1 holds two chroma samples a position, so it is addressed at x *
        // 2 bytes and split into blocks 1 and 2.
        if (fam == 0x41000000u || fam == 0x42000000u || fam == 0x25000000u) {
            PlaneTransfer(*P[0], pf.plane[0], pf.pitch[0], kind, 1, 0, load);
            if (P[1] == nullptr || P[2] == nullptr || P[1]->data == nullptr || P[2]->data == nullptr) return;
            // Interleaved chroma: the first sample of each pair to plane 1, the second to plane 2.
            const auto addr = [&](MInt32 x, MInt32 y) {
                return pf.plane[1] + static_cast<std::ptrdiff_t>(y) * pf.pitch[1] + static_cast<std::ptrdiff_t>(x) * 2;
            };
            if (load) {
                ChunkBlock L1 = ValidCopy(*P[1]), L2 = ValidCopy(*P[2]);
                // Counts come from plane 1's footprint; block 2 is given the same rectangle.
                const MInt32 cols = LoadCols(*P[1], L1), rows = LoadRows(*P[1], L1);
                if (cols > 0 && rows > 0)
                    AccessChannel_C1C2(addr(L1.posX, L1.posY), pf.pitch[1], ValidPtr(L1), L1.pitch, ValidPtr(L2),
                                       L2.pitch, cols, rows, 1);
                CB_AutoMirrorFill(&L1, 0, 0);
                CB_AutoMirrorFill(&L2, 0, 0);
            } else if (P[1]->posX < P[1]->imageWidth && P[1]->posY < P[1]->imageHeight) {
                AccessChannel_C1C2(addr(P[1]->posX, P[1]->posY), pf.pitch[1], ValidPtr(*P[1]), P[1]->pitch,
                                   ValidPtr(*P[2]), P[2]->pitch, ValidW(*P[1]), ValidH(*P[1]), 0);
            }
            return;
        }
        // Other planar layouts move each of the first min(channels, planes) planes one to one,
        // skipping null blocks or planes.
        const MInt32 n = std::min(FmtChannels(f), ipb.planes);
        for (MInt32 k = 0; k < n; ++k)
            if (P[k] != nullptr && pf.plane[k] != nullptr) PlaneTransfer(*P[k], pf.plane[k], pf.pitch[k], kind, 1, 0, load);
        return;
    }
    if (FmtChannels(f) == 1) {  // a packed one-channel image is a plane of its own
        PlaneTransfer(*P[0], img.data, img.pitch[0], f & 0xFFF0, 1, 0, load);
        return;
    }
    switch (fam) {
    case 0x20000000u: PlanesAccessorTransfer(P, img, 2, AccessChannel_YC1YC2, load); return;
    case 0x21000000u: PlanesAccessorTransfer(P, img, 2, AccessChannel_C1YC2Y, load); return;
    case 0x22000000u: Y8C44Blocks(P[0], P[1], P[2], img, load); return;
    case 0x24000000u: PlanesAccessorTransfer(P, img, 2, AccessChannel_Y1VY0U, load); return;
    // Packed three-sample pixels need all three blocks; otherwise nothing moves.
    case 0x00000000u: {
        for (int k = 0; k < 3; ++k)
            if (P[k] == nullptr || P[k]->data == nullptr) return;
        const MUInt32 imgKind = f & 0xFFF0;
        // The address is scaled by the sample bytes, so x and pitch count samples; sb is at least
        // 1, so the offset never collapses to zero. Example: sb 1, pitch 1920, pixel (2, 1) is at
        // byte 6 + 1920 = 1926.
        const MInt32 sb = std::max(KindBytes(imgKind), 1);
        const auto addr = [&](MInt32 x, MInt32 y) {
            return img.data + (static_cast<std::ptrdiff_t>(x) * 3 + static_cast<std::ptrdiff_t>(y) * img.pitch[0]) * sb;
        };
        if (load) {
            ChunkBlock L[3] = {ValidCopy(*P[0]), ValidCopy(*P[1]), ValidCopy(*P[2])};
            const MInt32 cols = LoadCols(*P[0], L[0]), rows = LoadRows(*P[0], L[0]);
            if (cols > 0 && rows > 0)
                AccessChannel_YC1C2(addr(L[0].posX, L[0].posY), img.pitch[0], imgKind, ValidPtr(L[0]), L[0].pitch,
                                    ValidPtr(L[1]), L[1].pitch, ValidPtr(L[2]), L[2].pitch, P[0]->kind, cols, rows, 1);
            for (auto& l : L) CB_AutoMirrorFill(&l, 0, 0);
        } else if (P[0]->posX < P[0]->imageWidth && P[0]->posY < P[0]->imageHeight) {
            AccessChannel_YC1C2(addr(P[0]->posX, P[0]->posY), img.pitch[0], imgKind, ValidPtr(*P[0]), P[0]->pitch,
                                ValidPtr(*P[1]), P[1]->pitch, ValidPtr(*P[2]), P[2]->pitch, P[0]->kind, ValidW(*P[0]),
                                ValidH(*P[0]), 0);
        }
        return;
    }
    default: return;
    }
}

}  // namespace

MRESULT IPB_CreateFrame(MHandle mem, ImagePyramidBlock* ipb, MInt32 planes, MInt32 lumaLevels, MInt32 chromaLevels) {
    // A frame that is already set is kept whatever its plane count; IPB_ReleaseFrame clears
    // pyramids so a new frame can be made.
    if (ipb->pyramids != nullptr) return kIkOk;
    if (planes < 1) return kIkErrFormat;
    auto* p = static_cast<PyramidBlock*>(JMemAlloc(mem, static_cast<std::size_t>(planes) * sizeof(PyramidBlock)));
    if (p == nullptr) return kIkErrMemory;
    // Records are zeroed and planes is stored before any framing, so after a failure part-way
    // IPB_Release can still walk every plane.
    for (MInt32 k = 0; k < planes; ++k) p[k] = PyramidBlock{};
    ipb->pyramids = p;
    ipb->planes = planes;
    for (MInt32 k = 0; k < planes; ++k) {
        const MRESULT r = PB_CreateFrame(mem, &p[k], k == 0 ? lumaLevels : chromaLevels);
        if (r != kIkOk) return r;
    }
    return kIkOk;
}

MRESULT IPB_Create(MHandle mem, ImagePyramidBlock* ipb, MUInt32 format, MInt32 W, MInt32 H, const MInt32 chunk[2],
                   const ExtRect* gaussBorder, const ExtRect* detailBorder, MInt32 lumaLevels, MInt32 chromaLevels,
                   MInt32 share) {
    const MInt32 channels = FmtChannels(format);
    if (channels != 1 && channels != 3) return kIkErrFormat;
    // With chromaLevels below 1 only the luma pyramid is built, which selects the luma form later.
    const MInt32 planes = chromaLevels < 1 ? 1 : channels;
    MRESULT r = IPB_CreateFrame(mem, ipb, planes, lumaLevels, chromaLevels);
    if (r != kIkOk) return r;
    ipb->format = format;
    ipb->imageWidth = W;
    ipb->imageHeight = H;
    const MUInt32 kind = format & 0xFFF0;
    r = PB_Create(mem, &ipb->pyramids[0], kind, W, H, chunk, gaussBorder, detailBorder, lumaLevels, share);
    if (r != kIkOk) return r;
    for (MInt32 k = 1; k < ipb->planes; ++k) {
        // Defaults for top bits not listed below: width halved, while height, chunk and border are
        // kept.
        MInt32 cw = W / 2, ch = H;
        MInt32 cchunk[2] = {0, 0};
        ExtRect cborder;
        // Comma operator: both chunk sides are copied, and only when chunk is given.
        if (chunk != nullptr) cchunk[0] = chunk[0], cchunk[1] = chunk[1];
        if (gaussBorder != nullptr) cborder = *gaussBorder;
        switch (format & 0xE0000000u) {
        case 0x00000000u: cw = W; break;
        case 0x20000000u:
            cchunk[0] /= 2;
            cborder.left /= 2;
            cborder.right /= 2;
            break;
        case 0x40000000u:
            ch = H / 2;
            cchunk[0] /= 2;
            cchunk[1] /= 2;
            // Example for 0x40000000: W 641 x H 481 with chunk {128, 64} gives a 320 x 240 plane
            // with chunk {64, 32}; the halving rounds down.
            cborder = {cborder.left / 2, cborder.top / 2, cborder.right / 2, cborder.bottom / 2};
            break;
        default: break;
        }
        // The detail border and share flag reach every plane unchanged.
        r = PB_Create(mem, &ipb->pyramids[k], kind, cw, ch, chunk != nullptr ? cchunk : nullptr,
                      gaussBorder != nullptr ? &cborder : nullptr, detailBorder, chromaLevels, share);
        if (r != kIkOk) return r;
    }
    return kIkOk;
}

MInt32 IPB_SetPosEx(ImagePyramidBlock* ipb, MInt32 x, MInt32 y, MInt32 w, MInt32 h, MInt32 W, MInt32 H) {
    const ChunkBlock* g0 = Level0(*ipb, 0);
    if (g0 == nullptr) return 1;
    for (MInt32 k = 0; k < ipb->planes; ++k) {
        const ChunkBlock* gk = Level0(*ipb, k);
        // Planes with no level or no positive size are left where they are; plane 0 compares with
        // itself and gets factors 1.
        if (gk == nullptr || gk->imageWidth <= 0 || gk->imageHeight <= 0) continue;
        // A subsampled direction halves; comparing the sizes (rather than dividing them) keeps odd
        // image sizes right: a 3-row luma plane over a 1-row chroma plane is still subsampled by 2.
        const MInt32 sx = gk->imageWidth < g0->imageWidth ? 2 : 1;
        const MInt32 sy = gk->imageHeight < g0->imageHeight ? 2 : 1;
        // Example: luma 640 wide and chroma 320 give sx 2, so x 100 and w 129 become 50 and 64.
        PB_SetPosEx(&ipb->pyramids[k], x / sx, y / sy, w / sx, h / sy, W / sx, H / sy);
    }
    return 1;
}

MVoid IPB_SetPos(ImagePyramidBlock* ipb, MInt32 x, MInt32 y) {
    const ChunkBlock* g0 = Level0(*ipb, 0);
    if (g0 == nullptr) return;
    PB_SetPos(&ipb->pyramids[0], x, y);
    for (MInt32 k = 1; k < ipb->planes; ++k) {
        const ChunkBlock* gk = Level0(*ipb, k);
        if (gk == nullptr) continue;
        // Here a direction counts as halved only when the plane's size equals the luma size
        // divided by 2; 641 and 320 match, since 641 / 2 is 320.
        PB_SetPos(&ipb->pyramids[k], gk->imageWidth == g0->imageWidth / 2 ? x / 2 : x,
                  gk->imageHeight == g0->imageHeight / 2 ? y / 2 : y);
    }
}

MRESULT IPB_UpdateBlock(ImagePyramidBlock* ipb, const InteriorImage* image, MInt32 load) {
    if (ipb->pyramids == nullptr) return kIkOk;
    if (image == nullptr) return kIkErrFormat;
    // An image other than the one the pyramid was made for would be read or written out of its
    // bounds: it is refused and nothing moves.
    if (ipb->format != 0) {
        // These checks run only when IPB_Create recorded a format; a frame made by IPB_CreateFrame
        // alone skips them.
        if (image->format != ipb->format) return kIkErrFormat;
        if (image->width != ipb->imageWidth || image->height != ipb->imageHeight) return kIkErrSize;
    }
    // Fewer planes than image channels selects the luma form. Example: a 3-channel image whose
    // pyramid was created with chromaLevels < 1 has one plane and moves luma only.
    if (ipb->planes != FmtChannels(image->format)) LumaForm(*ipb, *image, load);
    else AllPlanesForm(*ipb, *image, load);
    return kIkOk;
}

MRESULT IPB_Analysis(MHandle mem, ImagePyramidBlock* ipb) {
    for (MInt32 k = 0; k < ipb->planes; ++k) {
        // Planes run in order, and the first failure stops the rest with earlier planes already
        // analysed.
        const MRESULT r = PB_Analysis(mem, &ipb->pyramids[k], nullptr);
        if (r != kIkOk) return r;
    }
    return kIkOk;
}

MVoid IPB_ReleaseFrame(MHandle mem, ImagePyramidBlock* ipb) {
    if (ipb == nullptr) return;
    if (ipb->pyramids != nullptr) {
        for (MInt32 k = 0; k < ipb->planes; ++k) PB_ReleaseFrame(mem, &ipb->pyramids[k]);
        JMemFree(mem, ipb->pyramids);
    }
    // Fields are cleared even when nothing was allocated, so the record can be framed again.
    ipb->pyramids = nullptr;
    ipb->planes = 0;
    ipb->format = 0;
    ipb->imageWidth = ipb->imageHeight = 0;
}

MVoid IPB_Release(MHandle mem, ImagePyramidBlock* ipb) {
    if (ipb == nullptr) return;
    if (ipb->pyramids != nullptr)
        for (MInt32 k = 0; k < ipb->planes; ++k) PB_Release(mem, &ipb->pyramids[k]);
    IPB_ReleaseFrame(mem, ipb);
}
