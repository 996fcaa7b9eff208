// MD5 message digest (RFC 1321), given as lowercase hexadecimal text, in the forms the cloud
// point call signs with. The digest itself comes from platform/digest.h.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The 16 digest bytes of `data`.
std::array<std::uint8_t, 16> MD5Digest(std::span<const std::uint8_t> data);

// 32 lowercase hex digits of the digest of `text`'s bytes.
std::string MD5Hex(std::string_view text);

// The digest of the zero-terminated `text` as 32 lowercase hex digits, in a buffer owned by this
// module (one per thread) that the next call overwrites: copy it before calling again.
const char* MD5String(const char* text);

// 1 when the hex digest of `input` equals `expected` byte for byte (uppercase never matches).
int MD5Check(const char* expected, const char* input);
