// Test buffers whose bytes outside [data, data + size) are poisoned under AddressSanitizer, so any
// read or write outside them fails the test, whatever the alignment of `data`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define IK_POISON(p, n) __asan_poison_memory_region((p), (n))
#define IK_UNPOISON(p, n) __asan_unpoison_memory_region((p), (n))
#else
#define IK_POISON(p, n) ((void)(p), (void)(n))
#define IK_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

class Guarded {
public:
    // `size` usable bytes starting at an address that is `align` (0..15) past a 16-byte boundary.
    Guarded(std::size_t size, std::size_t align = 0) : size_(size) {
        total_ = size + 64 + 32;
        base_ = static_cast<std::uint8_t*>(std::aligned_alloc(16, (total_ + 15) & ~std::size_t{15}));
        data_ = base_ + 32 + (align & 15);
        std::memset(base_, 0xCD, total_);
        IK_POISON(base_, static_cast<std::size_t>(data_ - base_));
        IK_POISON(data_ + size_, total_ - static_cast<std::size_t>(data_ - base_) - size_);
    }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;
    ~Guarded() {
        IK_UNPOISON(base_, total_);
        std::free(base_);
    }
    // Bytes outside the usable range still hold the fill pattern: nothing wrote there (ASan cannot
    // poison the few bytes that share an 8-byte granule with an unaligned `data`).
    bool guards_intact() const {
        IK_UNPOISON(base_, total_);
        bool ok = true;
        const std::size_t lead = static_cast<std::size_t>(data_ - base_);
        for (std::size_t i = 0; i < lead; ++i) ok = ok && base_[i] == 0xCD;
        for (std::size_t i = lead + size_; i < total_; ++i) ok = ok && base_[i] == 0xCD;
        IK_POISON(base_, lead);
        IK_POISON(data_ + size_, total_ - lead - size_);
        return ok;
    }
    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::vector<std::uint8_t> copy() const { return {data_, data_ + size_}; }
    void fill_random(std::mt19937& rng, int lo = 0, int hi = 255) {
        std::uniform_int_distribution<int> d(lo, hi);
        for (std::size_t i = 0; i < size_; ++i) data_[i] = static_cast<std::uint8_t>(d(rng));
    }

private:
    std::uint8_t* base_ = nullptr;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t total_ = 0;
};
