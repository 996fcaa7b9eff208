// Base64 for the web framework over the one codec in platform/base64.h: the standard alphabet
// (padded output, padding required on input) and the URL-safe one (padding chosen on output, not
// required on input). Empty input, and any input the decoding rules refuse, give nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

class Base64Codec {
public:
    static std::optional<std::string> encodeData(std::string_view bytes);
    static std::optional<std::string> stringByEncodingData(std::string_view bytes) { return encodeData(bytes); }
    static std::optional<std::string> decodeData(std::string_view text);
    static std::optional<std::string> decodeString(std::string_view text) { return decodeData(text); }

    static std::optional<std::string> webSafeEncodeData(std::string_view bytes, bool padded);
    static std::optional<std::string> stringByWebSafeEncodingData(std::string_view bytes, bool padded) {
        return webSafeEncodeData(bytes, padded);
    }
    static std::optional<std::string> webSafeDecodeData(std::string_view text);
    static std::optional<std::string> webSafeDecodeString(std::string_view text) { return webSafeDecodeData(text); }
};
