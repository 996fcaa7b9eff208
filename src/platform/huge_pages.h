// Hints to the kernel for buffers that hold a whole photo. Touching tens of megabytes of fresh
// memory a page at a time can cost more than the work done in it (each 4 KB page is one fault);
// in huge pages, where the kernel offers them on request, it is a few hundred faults instead.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace huge_pages {

inline constexpr std::size_t kWorthIt = std::size_t(4) << 20;  // smaller buffers gain nothing

// Calls madvise over the whole pages inside [p, p + bytes); does nothing when there are none.
inline void advise(void* p, std::size_t bytes, int advice) {
    constexpr std::uintptr_t kPage = 4096;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kPage - 1);
    if (p != nullptr && end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}

// Asks for huge pages for a large buffer not yet touched.
inline void Request(void* p, std::size_t bytes) {
    if (bytes >= kWorthIt) advise(p, bytes, MADV_HUGEPAGE);
}

// Sizes an empty byte vector to `bytes` bytes, in huge pages when it is large. The bytes are
// zeroed, or left uninitialised by a vector whose allocator default-initialises (PixelBuffer).
template <typename ByteVector>
void Resize(ByteVector& v, std::size_t bytes) {
    v.reserve(bytes);
    Request(v.data(), bytes);
    v.resize(bytes);
}

// Has the kernel map (and clear) the buffer's pages now without touching their contents, so it
// may run on one thread while another writes into the buffer. Nothing where the kernel cannot.
inline void Populate(void* p, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    advise(p, bytes, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)bytes;
#endif
}

}  // namespace huge_pages
