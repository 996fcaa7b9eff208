// Hints to the kernel for buffers that hold a whole photo. Touching tens of megabytes of fresh
// memory a page at a time can cost more than the work done in it (each 4 KB page is one fault);
// in huge pages, where the kernel offers them on request, it is a few hundred faults instead.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace huge_pages {

inline constexpr std::size_t kWorthIt = std::size_t(4) << 20;  // smaller buffers gain nothing
inline constexpr std::size_t kHugePage = std::size_t(2) << 20;
// Blocks from this size on are Allocate's own and kept by Free: the buffers of a photo of a
// megapixel (a web-sized picture, a group photo) take one to four megabytes each, and the next
// photo of that size finds them mapped.
inline constexpr std::size_t kKeepFrom = std::size_t(1) << 20;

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

// A C-heap block of at least `bytes` bytes, freed with Free (or std::free); null when memory runs
// out. A block of kKeepFrom bytes or more starts on a huge-page boundary and spans whole huge
// pages, and from kWorthIt on has the hint given, so the kernel can map all of it 2 MB at a
// time. The boundary matters: a plain malloc block starts just past one, and there the hint
// covers only the pages inside. On a virtual machine that charges 20-50 microseconds per fresh
// 4 KB page, a first touch of 350 MB in such blocks took 1.0-1.6 s with the hint and 2.3-3.8 s
// without; on huge-page boundaries, 60-80 ms (memory the host had backed already) to 0.8-1.8 s
// (memory it had not). A block that Free kept and that serves the request is handed out again.
// The bytes are not cleared.
void* Allocate(std::size_t bytes);

// Frees a block of the C heap. A block of kKeepFrom bytes or more that Allocate gave is kept
// instead, up to kKeepAtMost bytes in all, for the next Allocate it serves: the next photo's
// buffers of the same size then take memory already mapped rather than fresh pages, which the
// kernel must clear first. A kept block counts as the whole huge pages Allocate gave it, not as
// what the heap says it holds (up to a huge page more). Kept blocks are marked free to the
// kernel (MADV_FREE), so under memory pressure it takes their pages back instead of swapping
// them. A null pointer does nothing.
void Free(void* p);

// Hands every kept block back to the C heap (and so to the kernel).
void Trim();

// Under the address sanitizer, marks [p, p + bytes) out of bounds to every access, or in bounds
// again; nothing in other builds. Memory kept for reuse is poisoned while no one holds it, so
// that a late access through an old pointer still reports.
void Poison(void* p, std::size_t bytes);
void Unpoison(void* p, std::size_t bytes);

// How many blocks of kKeepFrom bytes or more Allocate (or Prepare) has taken from the C heap
// rather than from the kept ones, since the process started: fresh memory the kernel clears
// page by page when it is first touched.
std::size_t FreshBlocks();

// Whether a kept block of `blockBytes` bytes serves an Allocate of `bytes`: it holds the request
// and is not half as large again (a 24-megapixel photo's 96 MB frame is not tied up for a 48 MB
// copy that fits elsewhere).
bool Serves(std::size_t blockBytes, std::size_t bytes);

// Maps in a block of `bytes` bytes and keeps it, as Free does, for the Allocate that comes for it:
// a buffer the caller will need shortly has its fresh pages cleared by the kernel now, on the
// calling thread (a helper), instead of later on the thread that then needs it. Does nothing
// when a kept block would serve that Allocate already, or for a small size.
void Prepare(std::size_t bytes);

// The most bytes Free keeps, and the most blocks: the buffers of two 24-megapixel photos, with
// room for the face crops of a group photo.
inline constexpr std::size_t kKeepAtMost = std::size_t(640) << 20;
inline constexpr std::size_t kKeepBlocks = 24;

// Fresh zeroed memory of `bytes` bytes, mapped from the kernel (not the C heap) on a huge-page
// boundary, with the hint given; no page is touched, so what is never used costs nothing.
// Released with Unmap(p, bytes); null when the kernel has no memory to give.
inline void* MapZeroed(std::size_t bytes) {
    if (bytes == 0 || bytes > SIZE_MAX - 2 * kHugePage) return nullptr;
    const std::size_t whole = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    // Mapped a huge page longer, then trimmed to the boundary on both sides.
    void* raw = ::mmap(nullptr, whole + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(std::uintptr_t(kHugePage) - 1);
    if (aligned > start) ::munmap(raw, aligned - start);
    const std::size_t tail = kHugePage - (aligned - start);
    if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + whole), tail);
    void* p = reinterpret_cast<void*>(aligned);
    if (bytes >= kWorthIt) ::madvise(p, whole, MADV_HUGEPAGE);
    return p;
}

inline void Unmap(void* p, std::size_t bytes) {
    if (p == nullptr) return;
    ::munmap(p, (bytes + kHugePage - 1) & ~(kHugePage - 1));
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
