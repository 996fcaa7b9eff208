// RAII over the memory layer.
//
// PoolPtr<T> owns an array of T allocated from a memory-manager handle (or the C heap for a null
// handle) and gives it back on destruction. Elements are value-initialised only when asked:
// engines that rely on fresh memory being zero say so with PoolPtr<T>::zeroed.
//
// MemPool owns a caller block from the C heap and the pool laid over it, for the facade's
// per-call pools and for tests.
#pragma once

#include "platform/ammem.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

template <typename T>
class PoolPtr {
    static_assert(std::is_trivially_destructible_v<T>, "pool memory holds plain records only");

public:
    PoolPtr() = default;
    PoolPtr(MHandle mem, std::size_t count) : mem_(mem), count_(count) {
        if (count != 0 && count <= SIZE_MAX / sizeof(T)) p_ = static_cast<T*>(MMemAlloc(mem, count * sizeof(T)));
        if (p_ == nullptr) count_ = 0;
    }
    static PoolPtr zeroed(MHandle mem, std::size_t count) {
        PoolPtr r(mem, count);
        if (r.p_ != nullptr) MMemSet(r.p_, 0, count * sizeof(T));
        return r;
    }
    PoolPtr(PoolPtr&& o) noexcept
        : mem_(o.mem_), p_(std::exchange(o.p_, nullptr)), count_(std::exchange(o.count_, 0)) {}
    PoolPtr& operator=(PoolPtr&& o) noexcept {
        if (this != &o) {
            reset();
            mem_ = o.mem_;
            p_ = std::exchange(o.p_, nullptr);
            count_ = std::exchange(o.count_, 0);
        }
        return *this;
    }
    PoolPtr(const PoolPtr&) = delete;
    PoolPtr& operator=(const PoolPtr&) = delete;
    ~PoolPtr() { reset(); }

    void reset() {
        if (p_ != nullptr) MMemFree(mem_, p_);
        p_ = nullptr;
        count_ = 0;
    }
    // Gives up ownership; the caller frees with MMemFree(handle, p).
    T* release() {
        count_ = 0;
        return std::exchange(p_, nullptr);
    }

    T* get() const { return p_; }
    std::size_t size() const { return count_; }
    std::span<T> span() const { return {p_, count_}; }
    explicit operator bool() const { return p_ != nullptr; }
    T& operator[](std::size_t i) const { return p_[i]; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    MHandle handle() const { return mem_; }

private:
    MHandle mem_ = nullptr;
    T* p_ = nullptr;
    std::size_t count_ = 0;
};

class MemPool {
public:
    // Allocates `bytes` from the C heap (cleared when `zero` is set) and lays a pool over them.
    // handle() is null when the allocation or the pool failed.
    explicit MemPool(std::size_t bytes, bool zero = false)
        : block_(zero ? std::calloc(bytes, 1) : std::malloc(bytes)) {
        if (block_ != nullptr) handle_ = MMemMgrCreate(block_, bytes);
    }
    MemPool(const MemPool&) = delete;
    MemPool& operator=(const MemPool&) = delete;
    ~MemPool() {
        if (handle_ != nullptr) MMemMgrDestroy(handle_);
        std::free(block_);
    }
    MHandle handle() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    void* block_ = nullptr;
    MHandle handle_ = nullptr;
};
