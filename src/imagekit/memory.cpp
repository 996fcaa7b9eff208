#include "imagekit/memory.h"

#include "platform/ammem.h"

MInt32 JMemLength(MInt32 n) {
    // Unsigned so that a length near the top of the range wraps instead of overflowing.
    return static_cast<MInt32>((static_cast<MUInt32>(n) + 3u) & ~3u);
}

MVoid* JMemAlloc(MHandle mem, std::size_t size) { return MMemAlloc(mem, size); }

MVoid JMemFree(MHandle mem, MVoid* p) { MMemFree(mem, p); }

MVoid JMemSet(MVoid* p, MUInt8 value, std::size_t n) {
    if (n != 0) MMemSet(p, value, n);
}

MVoid JMemCpy(MVoid* dst, const MVoid* src, std::size_t n) {
    if (n != 0) MMemCpy(dst, src, n);
}

MVoid JImgMemCpy(MVoid* dst, MInt32 dstPitch, const MVoid* src, MInt32 srcPitch, MInt32 rowBytes,
                 MInt32 rows) {
    if (dst == src || rowBytes <= 0 || rows <= 0) return;
    auto* d = static_cast<MUInt8*>(dst);
    const auto* s = static_cast<const MUInt8*>(src);
    for (MInt32 r = 0; r < rows; ++r) {
        MMemCpy(d, s, static_cast<std::size_t>(rowBytes));
        if (r + 1 < rows) {  // no step past the last row: the pointer may not point beyond it
            d += dstPitch;
            s += srcPitch;
        }
    }
}

MHandle JMemMgrCreate(MVoid* block, std::size_t size) { return MMemMgrCreate(block, size); }

MVoid JMemMgrDestroy(MHandle mem) { MMemMgrDestroy(mem); }
