#include "detect/base/alloc.h"

#include "detect/base/alloc_detail.h"
#include "platform/ammem.h"

#include <cstdint>
#include <cstring>
#include <new>

// Layout in front of the caller's pointer p (32-byte aligned):
//   p - 16: check word = raw ^ handle ^ kind key
//   p -  8: raw address of the memory-layer block
// A fallback block of an arena also has an AfArenaFallback node at p - 40.
// afFree trusts a pointer only when both words agree, so an arena piece (whose preceding bytes
// are someone else's data) is never mistaken for a block of its own.
namespace {

constexpr std::uintptr_t kPlainKey = 0x9E3779B97F4A7C15u;
constexpr std::uintptr_t kFallbackKey = 0xC2B2AE3D27D4EB4Fu;
constexpr std::size_t kCheckBytes = 16;
constexpr std::size_t kFallbackHead = kCheckBytes + sizeof(AfArenaFallback);  // 40
constexpr std::size_t kFallbackPad = 72;

std::uintptr_t addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

std::uintptr_t loadWord(const MUInt8* p) {
    std::uintptr_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}
void storeWord(MUInt8* p, std::uintptr_t w) { std::memcpy(p, &w, sizeof w); }

// Raw block of size + pad bytes; returns the aligned user pointer at least `head` bytes in, with
// the check words written, or null.
MUInt8* allocTagged(std::size_t size, std::size_t pad, std::size_t lead, std::size_t head,
                    std::uintptr_t key, MHandle mem) {
    if (size > SIZE_MAX - pad) return nullptr;
    auto* raw = static_cast<MUInt8*>(MMemAlloc(mem, size + pad));
    if (raw == nullptr) return nullptr;
    // The memory layer hands out 8-byte aligned payloads; anything else would leave too little
    // room in front of the aligned pointer.
    const std::uintptr_t p = (addr(raw) + lead) & ~std::uintptr_t{kAfAlign - 1};
    if (addr(raw) % 8 != 0 || p - addr(raw) < head) {
        MMemFree(mem, raw);
        return nullptr;
    }
    auto* user = raw + (p - addr(raw));
    storeWord(user - 8, addr(raw));
    storeWord(user - 16, addr(raw) ^ addr(mem) ^ key);
    return user;
}

enum class Kind { None, Plain, Fallback };

// What p is, judged by the words in front of it; `raw` receives the block address.
Kind classify(const MUInt8* p, MHandle mem, MUInt8** raw) {
    if (addr(p) % kAfAlign != 0) return Kind::None;
    const std::uintptr_t r = loadWord(p - 8);
    const std::uintptr_t check = loadWord(p - 16);
    if (r >= addr(p)) return Kind::None;
    const std::uintptr_t lead = addr(p) - r;
    *raw = reinterpret_cast<MUInt8*>(r);
    if (check == (r ^ addr(mem) ^ kPlainKey) && lead >= kCheckBytes && lead <= 40) return Kind::Plain;
    if (check == (r ^ addr(mem) ^ kFallbackKey) && lead >= kFallbackHead && lead <= kFallbackPad)
        return Kind::Fallback;
    return Kind::None;
}

AfArenaFallback* nodeOf(MUInt8* user) {
    return std::launder(reinterpret_cast<AfArenaFallback*>(user - kFallbackHead));
}

void unlink(AfArenaFallback* node) {
    if (node->prev != nullptr) node->prev->next = node->next;
    else if (node->owner != nullptr) node->owner->fallbacks = node->next;
    if (node->next != nullptr) node->next->prev = node->prev;
    node->prev = node->next = nullptr;
    node->owner = nullptr;
}

// Frees p when it is one of ours; true when freed.
bool freeTagged(MUInt8* p, MHandle mem) {
    MUInt8* raw = nullptr;
    const Kind kind = classify(p, mem, &raw);
    if (kind == Kind::None) return false;
    if (kind == Kind::Fallback) unlink(nodeOf(p));
    storeWord(p - 16, 0);  // a stale copy of the pointer no longer passes the check
    MMemFree(mem, raw);
    return true;
}

}  // namespace

MVoid* icvDefaultAlloc(std::size_t size, MHandle mem) {
    const std::size_t pad = size < 4096 ? 40 : 72;
    return allocTagged(size, pad, 40, kCheckBytes, kPlainKey, mem);
}

MVoid* icvAllocEx(std::size_t size, MHandle mem) { return icvDefaultAlloc(size, mem); }

MVoid* afAlloc(std::size_t size, MHandle mem) {
    if (size > kAfAllocLimit) return nullptr;
    return icvDefaultAlloc(size, mem);
}

MVoid afFree(MVoid** ptr, MHandle mem) {
    if (ptr == nullptr || *ptr == nullptr) return;
    if (freeTagged(static_cast<MUInt8*>(*ptr), mem)) *ptr = nullptr;
}

MInt32 icvDefaultFree(MVoid** ptr, MHandle mem) {
    if (ptr == nullptr || *ptr == nullptr) return 0;
    if (!freeTagged(static_cast<MUInt8*>(*ptr), mem)) return -1;
    *ptr = nullptr;
    return 0;
}

MInt32 icvFreeEx(MVoid** ptr, MHandle mem) { return icvDefaultFree(ptr, mem); }

MVoid* SramAlloc(std::size_t size, MHandle fallback, MHandle preferred) {
    if (size >= kAfAllocLimit) return nullptr;
    if (auto* p = static_cast<MUInt8*>(icvDefaultAlloc(size + 1, preferred))) {
        p[0] = 1;
        return p;
    }
    if (auto* p = static_cast<MUInt8*>(icvDefaultAlloc(size + 1, fallback))) {
        p[0] = 0;
        return p;
    }
    return nullptr;
}

MVoid* afAllocFallback(std::size_t size, AfMemManager* arena) {
    if (size > kAfAllocLimit) return nullptr;
    MUInt8* user = allocTagged(size, kFallbackPad, kFallbackPad, kFallbackHead, kFallbackKey, arena->mem);
    if (user == nullptr) return nullptr;
    auto* node = new (user - kFallbackHead) AfArenaFallback{arena, nullptr, arena->fallbacks};
    if (arena->fallbacks != nullptr) arena->fallbacks->prev = node;
    arena->fallbacks = node;
    return user;
}

MVoid afFreeFallbacks(AfMemManager* arena) {
    while (arena->fallbacks != nullptr) {
        auto* user = reinterpret_cast<MUInt8*>(arena->fallbacks) + kFallbackHead;
        if (!freeTagged(user, arena->mem)) {
            // A node whose words were overwritten: drop it from the list rather than loop.
            unlink(arena->fallbacks);
        }
    }
}
