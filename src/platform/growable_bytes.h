// A byte store grown with realloc, which for large blocks moves page tables (mremap) rather than
// bytes; only pages written take memory, and new bytes are not cleared. For bodies whose length
// is not known in advance.
#pragma once

#include <cstddef>
#include <string_view>

class GrowableBytes {
public:
    GrowableBytes() = default;
    ~GrowableBytes();
    GrowableBytes(GrowableBytes&& other) noexcept;
    GrowableBytes& operator=(GrowableBytes&& other) noexcept;
    GrowableBytes(const GrowableBytes&) = delete;
    GrowableBytes& operator=(const GrowableBytes&) = delete;

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    char* data() { return data_; }
    const char* data() const { return data_; }
    std::string_view view() const { return {data_, size_}; }

    // Capacity for at least `bytes`; throws std::bad_alloc when the system has no room.
    void reserve(std::size_t bytes);
    // New bytes are not cleared: the caller writes them.
    void resize(std::size_t bytes);
    void append(std::string_view bytes);
    void clear();  // gives the memory back

private:
    char* data_ = nullptr;
    std::size_t size_ = 0, capacity_ = 0;
};
