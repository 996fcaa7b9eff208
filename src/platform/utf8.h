// UTF-8 well-formedness, the one check for every reader of text from outside (JSON, HTTP
// bodies, PAC files).
#pragma once

#include <string_view>

// True when `bytes` are well-formed UTF-8 (no overlong forms, no encoded surrogates, nothing past
// U+10FFFF, no truncated sequence).
bool IsValidUtf8(std::string_view bytes);
