// A bounds-checked reader of FlatBuffers tables, enough to walk a TFLite model file by field
// numbers: tables, vectors of scalars and tables, strings and byte blobs. Every access checks
// that it stays inside the buffer; a fault throws FlatError with the place it happened.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace flat {

struct FlatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Table;

// A vector of 32-bit offsets to tables, or of scalars, inside the buffer.
class Vector {
 public:
    Vector() = default;
    Vector(std::span<const std::uint8_t> buf, std::size_t pos, std::size_t count) : buf_(buf), pos_(pos), count_(count) {}
    std::size_t size() const { return count_; }
    Table table(std::size_t i) const;
    template <typename T>
    T scalar(std::size_t i) const;
    // The elements of a byte vector.
    std::span<const std::uint8_t> bytes() const { return buf_.subspan(pos_, count_); }

 private:
    std::span<const std::uint8_t> buf_;
    std::size_t pos_ = 0;
    std::size_t count_ = 0;
};

class Table {
 public:
    Table() = default;
    // The root table of a buffer.
    static Table root(std::span<const std::uint8_t> buf) { return at(buf, readOffset(buf, 0)); }

    bool present(int field) const { return fieldPos(field) != 0; }
    template <typename T>
    T scalar(int field, T fallback) const {
        const std::size_t p = fieldPos(field);
        return p == 0 ? fallback : read<T>(buf_, p);
    }
    Table table(int field) const {
        const std::size_t p = fieldPos(field);
        if (p == 0) throw FlatError("missing table field " + std::to_string(field));
        return at(buf_, readOffset(buf_, p));
    }
    // A vector's element count and first element; `elementSize` bytes each. Absent: empty.
    Vector vector(int field, std::size_t elementSize) const {
        const std::size_t p = fieldPos(field);
        if (p == 0) return {};
        const std::size_t v = readOffset(buf_, p);
        const std::size_t n = read<std::uint32_t>(buf_, v);
        if (n > (buf_.size() - v - 4) / elementSize) throw FlatError("vector past the end of the buffer");
        return Vector(buf_, v + 4, n);
    }
    std::string string(int field) const {
        const Vector v = vector(field, 1);
        const auto b = v.bytes();
        return std::string(b.begin(), b.end());
    }

    template <typename T>
    static T read(std::span<const std::uint8_t> buf, std::size_t pos) {
        if (pos > buf.size() || buf.size() - pos < sizeof(T)) throw FlatError("read past the end of the buffer");
        T value;
        std::memcpy(&value, buf.data() + pos, sizeof(T));
        return value;
    }
    static std::size_t readOffset(std::span<const std::uint8_t> buf, std::size_t pos) {
        const std::size_t target = pos + read<std::uint32_t>(buf, pos);
        if (target >= buf.size()) throw FlatError("offset past the end of the buffer");
        return target;
    }
    static Table at(std::span<const std::uint8_t> buf, std::size_t pos) {
        Table t;
        t.buf_ = buf;
        t.pos_ = pos;
        const std::int64_t vt = static_cast<std::int64_t>(pos) - read<std::int32_t>(buf, pos);
        if (vt < 0 || static_cast<std::size_t>(vt) >= buf.size()) throw FlatError("vtable outside the buffer");
        t.vtable_ = static_cast<std::size_t>(vt);
        t.vtableSize_ = read<std::uint16_t>(buf, t.vtable_);
        return t;
    }

 private:
    std::size_t fieldPos(int field) const {
        const std::size_t slot = 4 + 2 * static_cast<std::size_t>(field);
        if (slot + 2 > vtableSize_) return 0;
        const std::uint16_t off = read<std::uint16_t>(buf_, vtable_ + slot);
        return off == 0 ? 0 : pos_ + off;
    }

    std::span<const std::uint8_t> buf_;
    std::size_t pos_ = 0;
    std::size_t vtable_ = 0;
    std::size_t vtableSize_ = 0;
};

inline Table Vector::table(std::size_t i) const {
    if (i >= count_) throw FlatError("vector index out of range");
    return Table::at(buf_, Table::readOffset(buf_, pos_ + 4 * i));
}

template <typename T>
T Vector::scalar(std::size_t i) const {
    if (i >= count_) throw FlatError("vector index out of range");
    return Table::read<T>(buf_, pos_ + sizeof(T) * i);
}

}  // namespace flat
