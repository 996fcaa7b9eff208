/*
 * Keeps GrowableBytes' storage in one malloc-family block. reserve grows it by realloc to
 * page-rounded sizes, resize and append go through reserve, and clear frees the block and zeroes
 * both counts; the destructor and move assignment rely on clear.
 */
#include "platform/growable_bytes.h"

#include "platform/huge_pages.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {
constexpr std::size_t kPage = 4096;
}

GrowableBytes::~GrowableBytes() { clear(); }

// The source is left empty, so its destructor frees nothing.
GrowableBytes::GrowableBytes(GrowableBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)), capacity_(std::exchange(other.capacity_, 0)) {}

GrowableBytes& GrowableBytes::operator=(GrowableBytes&& other) noexcept {
    if (this != &other) {
        clear();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void GrowableBytes::reserve(std::size_t bytes) {
    if (bytes <= capacity_) return;
    // At least doubles, then rounds up to a whole page: from capacity 4096, reserve(5000) asks for
    // max(5000, 8192) = 8192.
    const std::size_t wanted = (std::max(bytes, 2 * capacity_) + kPage - 1) & ~(kPage - 1);
    // glibc grows a large block with mremap (no copy) and hands out warm heap memory again
    // after a block of that size was freed.
    void* p = std::realloc(data_, wanted);
    // A failed realloc leaves the old block alone, so data_ and capacity_ still describe it.
    if (p == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(p);
    capacity_ = wanted;
    huge_pages::Request(data_, capacity_);
}

void GrowableBytes::resize(std::size_t bytes) {
    reserve(bytes);
    size_ = bytes;
}

void GrowableBytes::append(std::string_view bytes) {
    if (bytes.empty()) return;
    const std::size_t at = size_;
    resize(at + bytes.size());
    std::memcpy(data_ + at, bytes.data(), bytes.size());
}

void GrowableBytes::clear() {
    std::free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}
