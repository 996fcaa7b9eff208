/*
 * Converts the caller's image descriptors into toolkit records for each skin engine and provides
 * the shared helpers the engines call. A 16-row table, indexed by external format code, gives each
 * code's toolkit format and, one column per engine, whether that engine maps it; unmapped codes
 * pass through unchanged. PrepareImages chains these steps: both descriptors are converted, the
 * input's format is checked against the table, then both records are split into planes. The file
 * also reduces the 95-point face layout to the 16-point skin one and allocates zeroed handles.
 */
#include "retouch/skin_frame.h"

#include "imagekit/image.h"
#include "imagekit/memory.h"

#include <array>

namespace retouch {
namespace {

// 0 in a column: the code passes through unchanged.
struct FormatRow {
    MUInt32 interior;
    // Indexed by static_cast of SkinEngine, so the column order must match the enum's order.
    std::array<bool, 8> mapped;  // in SkinEngine order
};

//                                        AFD    AAS    ASS    ADP    ASTB   AEB    ATW    ADB
constexpr std::array<FormatRow, 16> kFormatMap = {{
    {kFmtGray,     {true,  true,  true,  true,  true,  true,  true,  false}},  // 0
    {kFmtY1VY0U,   {true,  true,  true,  true,  true,  true,  true,  true}},   // 1
    {kFmtYUYV,     {true,  true,  true,  true,  true,  true,  true,  true}},   // 2
    {kFmtNV12,     {true,  true,  true,  true,  true,  true,  true,  true}},   // 3
    {kFmtNV21,     {true,  true,  true,  true,  true,  true,  true,  false}},  // 4
    {kFmtI420,     {true,  true,  true,  true,  true,  true,  true,  true}},   // 5
    {kFmtYUV422P,  {true,  true,  true,  true,  true,  true,  true,  true}},   // 6
    {kFmtY2C11,    {true,  true,  true,  true,  true,  true,  false, false}},  // 7
    {kFmtUYVY,     {true,  true,  true,  true,  true,  true,  false, false}},  // 8
    {kFmtYUV422SP, {false, false, true,  true,  true,  true,  true,  true}},   // 9
    {kFmtYUV444P,  {false, false, true,  true,  true,  true,  true,  true}},   // 10
    {0,            {false, false, false, false, false, false, false, false}},  // 11
    {kFmtPacked3,  {true,  true,  true,  true,  true,  true,  true,  false}},  // 12
    {kFmtY8C44,    {true,  true,  true,  true,  true,  true,  false, false}},  // 13
    {kFmtBGR888,   {true,  false, false, false, false, false, false, false}},  // 14
    {kFmtRGB888,   {true,  false, false, false, false, false, false, false}},  // 15
}};

}  // namespace

MUInt32 InteriorFormat(SkinEngine engine, MUInt32 external) {
    // Codes of 16 and above skip the table and come back unchanged.
    if (external >= kFormatMap.size()) return external;
    const FormatRow& row = kFormatMap[external];
    // Example: code 14 maps to kFmtBGR888 for Foundation but stays 14 for Shine.
    return row.mapped[static_cast<std::size_t>(engine)] ? row.interior : external;
}

InteriorImage ToInterior(SkinEngine engine, const AKFW_OFFSCREEN& image) {
    return DescriptorAs(image, InteriorFormat(engine, image.u32PixelArrayFormat));
}

InteriorImage DescriptorAs(const AKFW_OFFSCREEN& image, MUInt32 format) {
    InteriorImage img;
    img.width = image.i32Width;
    img.height = image.i32Height;
    img.format = format;
    for (int k = 0; k < 4; ++k) img.pitch[k] = image.pi32Pitch[k];
    img.data = image.ppu8Plane[0];
    // Plane pointers are copied only for 3-channel planar layouts with plane 1 set; otherwise only
    // data is set and the record stays single-buffer.
    if (FmtPlanar(img.format) && FmtChannels(img.format) == 3 && image.ppu8Plane[1] != nullptr) {
        for (int k = 0; k < 4; ++k) img.plane[k] = image.ppu8Plane[k];
    }
    return img;
}

MRESULT CheckInteriorFormat(const InteriorImage& img) {
    for (const FormatRow& row : kFormatMap) {
        // A zero interior code never matches through the table, so the unused row 11 cannot accept
        // a record.
        if (row.interior == img.format && row.interior != 0) return kIkOk;
    }
    return img.format == kFmtPacked3 ? kIkOk : kIkErrFormat;
}

MRESULT PrepareImages(SkinEngine engine, const AKFW_OFFSCREEN& src, const AKFW_OFFSCREEN& dst, InteriorImage& in,
                      InteriorImage& out) {
    in = ToInterior(engine, src);
    out = ToInterior(engine, dst);
    // Only the input's format is checked, and before either split, so a refused code never reaches
    // ImgChunky2Plannar.
    if (MRESULT r = CheckInteriorFormat(in); r != 0) return r;
    if (MRESULT r = ImgChunky2Plannar(&in); r != 0) return r;
    return ImgChunky2Plannar(&out);
}

void ReduceTo16(std::span<const MPOINT, kFacePoints> face, std::span<MPOINT, kSkinPoints> out) {
    static constexpr std::array<int, 15> kSlots = {39, 19, 24, 45, 51, 29, 34, 57, 75, 78, 81, 84, 3, 15, 9};
    // The 15 table slots fill out[0..14]; out[15] is the midpoint below.
    for (std::size_t i = 0; i < kSlots.size(); ++i) out[i] = face[static_cast<std::size_t>(kSlots[i])];
    // Signed halves truncating toward zero, in 64 bits so that no coordinate can overflow.
    const auto mid = [](MInt32 a, MInt32 b) { return static_cast<MInt32>((MInt64{a} + b + 1) / 2); };
    // Example: midpoints of 3 and 4 give 4, of -3 and -4 give -3.
    out[15] = {mid(face[67].x, face[70].x), mid(face[67].y, face[70].y)};
}

void* AllocHandle(MHandle mem, std::size_t bytes) {
    void* p = JMemAlloc(mem, bytes);
    // The memory is zeroed only when the allocation succeeded; a null result goes straight back to
    // the caller.
    if (p != nullptr) JMemSet(p, 0, bytes);
    return p;
}

}  // namespace retouch
