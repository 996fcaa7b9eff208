/*
 * Routes the four public conversions through two local helpers that call the platform Base64
 * functions with an alphabet and a padding flag. Both helpers turn empty input into nothing, and
 * decode also treats a result with no bytes as a failure. The standard pair always pads and
 * requires padding. The URL-safe pair pads on request and decodes without requiring padding.
 */
#include "netvault/base64_codec.h"

#include "platform/base64.h"

namespace {

std::optional<std::string> encode(std::string_view bytes, Base64Alphabet alphabet, bool padded) {
    if (bytes.empty()) return std::nullopt;
    return Base64Encode(bytes, alphabet, padded);
}

std::optional<std::string> decode(std::string_view text, Base64Alphabet alphabet, bool requirePadding) {
    if (text.empty()) return std::nullopt;
    auto bytes = Base64Decode(text, alphabet, requirePadding);
    if (!bytes || bytes->empty()) return std::nullopt;  // nothing decoded counts as a failure
    return bytes;
}

}  // namespace

std::optional<std::string> Base64Codec::encodeData(std::string_view bytes) {
    return encode(bytes, Base64Alphabet::Standard, true);
}

std::optional<std::string> Base64Codec::decodeData(std::string_view text) {
    return decode(text, Base64Alphabet::Standard, true);
}

std::optional<std::string> Base64Codec::webSafeEncodeData(std::string_view bytes, bool padded) {
    return encode(bytes, Base64Alphabet::UrlSafe, padded);
}

std::optional<std::string> Base64Codec::webSafeDecodeData(std::string_view text) {
    return decode(text, Base64Alphabet::UrlSafe, false);
}
