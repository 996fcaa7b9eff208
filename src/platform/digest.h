// Message digests and keyed hashes over OpenSSL's EVP interface: MD4, MD5, SHA-1, SHA-256 and
// HMAC-MD5/HMAC-SHA1/HMAC-SHA256. The one home of these in Lumelle; the engine's md5.h forwards here.
// Every call is thread-safe and allocates nothing beyond its result.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <optional>
#include <string>
#include <string_view>

namespace digest {

using Md4 = std::array<std::uint8_t, 16>;
using Md5 = std::array<std::uint8_t, 16>;
using Sha1 = std::array<std::uint8_t, 20>;
using Sha256 = std::array<std::uint8_t, 32>;

Md5 md5(std::span<const std::uint8_t> data);
Sha1 sha1(std::span<const std::uint8_t> data);
Sha256 sha256(std::span<const std::uint8_t> data);

// MD4 lives in OpenSSL 3's legacy provider, loaded on first use into a library context of its
// own (the default one is left as it is). Nothing when the provider cannot be loaded; then
// md4Unavailable() says why (it is empty while MD4 works).
std::optional<Md4> md4(std::span<const std::uint8_t> data);
const std::string& md4Unavailable();

Md5 hmacMd5(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
Sha1 hmacSha1(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
Sha256 hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// Byte views of text, for the calls above.
inline std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Lowercase hexadecimal text of a digest (two digits a byte).
std::string hex(std::span<const std::uint8_t> digest);

// Shorthands: lowercase hex of the digest of `text`'s bytes.
inline std::string md5Hex(std::string_view text) { return hex(md5(bytes(text))); }
inline std::string sha1Hex(std::string_view text) { return hex(sha1(bytes(text))); }
inline std::string sha256Hex(std::string_view text) { return hex(sha256(bytes(text))); }

}  // namespace digest
