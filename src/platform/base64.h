// Standard Base64 (RFC 4648 alphabet, "=" padding): 4 * ceil(n / 3) characters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

std::string Base64Encode(std::string_view bytes);
// Nothing when `text` is not Base64 (bad character, bad length or padding). White space is
// skipped.
std::optional<std::string> Base64Decode(std::string_view text);
