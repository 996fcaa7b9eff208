// What every skin engine shares: the image descriptor the facade hands in, the face records, the
// caller's format codes and how each engine maps them onto the toolkit's, the short point
// layouts, and the engine handle's life in the caller's pool.
//
// Engines: foundation (AFD_, retouch/afd.h), shine removal (AAS_, retouch/aas.h), softening
// (ASS_, retouch/ass.h), tone brightening (ASTB_, retouch/astb.h), pouch removal (ADP_,
// retouch/adp.h), eye brightening (AEB_), teeth whitening (ATW_) and deblemish (ADB_). Every one
// follows Init -> setters -> [SetFeaturePts] -> one main call -> UnInit with a fresh handle.
#pragma once

#include "imagekit/memory.h"
#include "imagekit/types.h"
#include "platform/mtypes.h"

#include <span>
#include <utility>

// The caller's image: external format code (below), four plane pointers and pitches in bytes.
// Packed layouts use plane 0 only. The engines never write the descriptor itself; they write
// pixels only into the destination's buffers.
struct AKFW_OFFSCREEN {
    MInt32 i32Width = 0;
    MInt32 i32Height = 0;
    MUInt32 u32PixelArrayFormat = 0;
    MInt32 pi32Pitch[4] = {0, 0, 0, 0};
    MUInt8* ppu8Plane[4] = {nullptr, nullptr, nullptr, nullptr};
};

// External format codes.
inline constexpr MUInt32 AKFW_FMT_GRAY = 0;
inline constexpr MUInt32 AKFW_FMT_Y1VY0U = 1;
inline constexpr MUInt32 AKFW_FMT_YUYV = 2;   // the facade's working image, pitch 2 x width
inline constexpr MUInt32 AKFW_FMT_NV12 = 3;
inline constexpr MUInt32 AKFW_FMT_NV21 = 4;
inline constexpr MUInt32 AKFW_FMT_I420 = 5;
inline constexpr MUInt32 AKFW_FMT_YUV422P = 6;
inline constexpr MUInt32 AKFW_FMT_YYUV = 7;
inline constexpr MUInt32 AKFW_FMT_UYVY = 8;
inline constexpr MUInt32 AKFW_FMT_YUV422SP = 9;
inline constexpr MUInt32 AKFW_FMT_YUV444P = 10;
inline constexpr MUInt32 AKFW_FMT_NONE = 11;
inline constexpr MUInt32 AKFW_FMT_PACKED3 = 12;
inline constexpr MUInt32 AKFW_FMT_Y8U4V4 = 13;
inline constexpr MUInt32 AKFW_FMT_BGR = 14;
inline constexpr MUInt32 AKFW_FMT_RGB = 15;

// Face records, the third argument of every main call. The field order is each engine's own.
// Foundation, shine removal, softening, pouch removal, tone brightening:
struct AKFW_FACEINFO {
    MRECT* prtFaces = nullptr;
    MInt32 i32FaceCount = 0;
};
// Deblemish, eye brightening:
struct AKFW_FACEINFO_ORIENT {
    MRECT* prtFaces = nullptr;
    MInt32* pi32Orient = nullptr;
    MInt32 i32FaceCount = 0;
};
// Teeth whitening:
struct AKFW_FACEINFO_TEETH {
    MRECT* prtFaces = nullptr;
    MInt32 i32FaceCount = 0;
    MInt32* pi32Orient = nullptr;
};

// Result codes the skin engines share (the toolkit's codes, imagekit/types.h, pass through).
inline constexpr MRESULT AKFW_OK = 0;
inline constexpr MRESULT AKFW_ERR_SETTER = -1;       // level or model setter with a null handle
inline constexpr MRESULT AKFW_ERR_ARGUMENT = -2;     // null handle or image, bad points, ...
inline constexpr MRESULT AKFW_ERR_FORMAT = kIkErrFormat;
inline constexpr MRESULT AKFW_ERR_SIZE = kIkErrSize;
inline constexpr MRESULT AKFW_ERR_NULL_HANDLE = -200;  // tone brightening's null handle
inline constexpr MRESULT AKFW_ERR_MEMORY = kIkErrMemory;
inline constexpr MRESULT AKFW_ERR_SMALL_MASK = -1000;  // softening: reduced mask too small

namespace retouch {

// The engines, one column each of the format map.
enum class SkinEngine { Foundation, Shine, Soften, Pouch, ToneBright, EyeBright, Teeth, Deblemish };

// The toolkit's format code for an external one, by the engine's column; codes the engine does
// not map (and codes outside the table) come back unchanged, so that the toolkit refuses them.
MUInt32 InteriorFormat(SkinEngine engine, MUInt32 external);

// A copy of the caller's descriptor as a toolkit record with the interior format code: packed
// layouts in single-buffer form over plane 0; planar layouts in plane form when the caller gave
// plane 1, else in single-buffer form for ImgChunky2Plannar to split.
InteriorImage ToInterior(SkinEngine engine, const AKFW_OFFSCREEN& image);
// The same with the interior code given (interfaces with a format table of their own).
InteriorImage DescriptorAs(const AKFW_OFFSCREEN& image, MUInt32 format);

// kIkErrFormat for a code that is no interior layout of the toolkit (an external code the engine
// does not map), else 0: the main calls refuse such images before any work.
MRESULT CheckInteriorFormat(const InteriorImage& img);

// Every main call's first step: both descriptors as toolkit records of the engine's column,
// unknown formats refused (kIkErrFormat), planar records split into planes.
MRESULT PrepareImages(SkinEngine engine, const AKFW_OFFSCREEN& src, const AKFW_OFFSCREEN& dst, InteriorImage& in,
                      InteriorImage& out);

// Every main call reports "nothing to do" from the toolkit as success.
constexpr MRESULT NoSeedsIsOk(MRESULT r) { return r == kIkErrNoSeeds ? AKFW_OK : r; }

// The 16-point skin layout: slots from points 39, 19, 24, 45, 51, 29, 34, 57, 75, 78, 81, 84, 3,
// 15, 9 of the 95-point face and the midpoint of 67 and 70, each coordinate (a + b + 1) / 2.
inline constexpr int kSkinPoints = 16;
inline constexpr int kFacePoints = 95;
void ReduceTo16(std::span<const MPOINT, kFacePoints> face, std::span<MPOINT, kSkinPoints> out);

// Handles are allocated from the caller's pool and zeroed; the memory manager is their first
// field. Returns null when the pool is out of room.
void* AllocHandle(MHandle mem, std::size_t bytes);

// Every engine's init call: a handle from `mem` holding `defaults` with `mem` as its manager.
// Returns 0; -201 with *out null; -2 for a null out-parameter.
template <typename Handle>
MRESULT InitHandle(MHandle mem, MHandle* out, Handle defaults) {
    if (out == nullptr) return AKFW_ERR_ARGUMENT;
    auto* h = static_cast<Handle*>(AllocHandle(mem, sizeof(Handle)));
    *out = h;
    if (h == nullptr) return AKFW_ERR_MEMORY;
    defaults.mem = mem;
    *h = defaults;
    return AKFW_OK;
}

// Every engine's release call for a handle whose only other allocation is its point list
// (`points`); a null handle is ignored.
template <typename Handle>
void ReleaseHandleWithPoints(MHandle handle) {
    auto* h = static_cast<Handle*>(handle);
    if (h == nullptr) return;
    JMemFree(h->mem, h->points);
    JMemFree(h->mem, h);
}

// A setter: stores `value` in the handle's field and returns the previous value, or `nullCode`
// for a null handle.
template <typename Handle, typename T>
MInt32 SetField(MHandle handle, T Handle::*field, T value, MInt32 nullCode) {
    auto* h = static_cast<Handle*>(handle);
    if (h == nullptr) return nullCode;
    return static_cast<MInt32>(std::exchange(h->*field, value));
}

// The face rectangles of a face record as a span (empty for a null array or a count below 1).
inline std::span<const MRECT> FacesOf(const AKFW_FACEINFO* info) {
    if (info == nullptr || info->prtFaces == nullptr || info->i32FaceCount < 1) return {};
    return {info->prtFaces, static_cast<std::size_t>(info->i32FaceCount)};
}

}  // namespace retouch
