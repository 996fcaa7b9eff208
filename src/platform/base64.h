// Base64 after RFC 4648: the standard alphabet ("+/") and the URL-safe one ("-_"), padding with
// "=" chosen on output. The one codec in Lumelle: the HTTP client calls the standard pair, the web
// framework's Base64Codec the general ones.
//
// Decoding rules (both alphabets):
//   - white space (bytes 9-13, 32, 160, 255) is skipped wherever it stands; a zero byte ends the input;
//   - any other byte outside the alphabet fails the decode;
//   - "=" may stand only after two or three characters of a group of four; after two, a second "="
//     must follow (white space between them allowed); after the padding only white space may follow;
//   - at the end without padding: with padding required an incomplete group fails, without it a
//     single leftover character fails;
//   - the unused low bits of an incomplete group must be zero.
#pragma once

#include <optional>
#include <string>
#include <string_view>

enum class Base64Alphabet { Standard, UrlSafe };

// Encoded length of `n` bytes: 4 * ceil(n / 3) padded, ceil(8n / 6) without padding.
std::size_t Base64EncodedLength(std::size_t n, bool padded);
std::string Base64Encode(std::string_view bytes, Base64Alphabet alphabet, bool padded);
// Nothing when `text` breaks a rule above; empty text (or text of white space only) gives "".
std::optional<std::string> Base64Decode(std::string_view text, Base64Alphabet alphabet, bool requirePadding);

// The standard alphabet with padding, required on input.
inline std::string Base64Encode(std::string_view bytes) { return Base64Encode(bytes, Base64Alphabet::Standard, true); }
inline std::optional<std::string> Base64Decode(std::string_view text) {
    return Base64Decode(text, Base64Alphabet::Standard, true);
}
