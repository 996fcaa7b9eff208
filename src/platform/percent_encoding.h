// Percent-encoding with a caller-chosen set: every byte outside the set of kept bytes becomes
// "%XX" (upper-case hex). Each caller names its own set; the sets differ on purpose (form fields,
// OAuth parameters and multipart names each follow their own rules).
#pragma once

#include <array>
#include <string>
#include <string_view>

class PercentEncodeSet {
public:
    // Keeps ASCII letters, digits and the bytes of `extra`; encodes every other byte.
    static PercentEncodeSet alphanumericsAnd(std::string_view extra);
    // Keeps every byte except those of `encoded`.
    static PercentEncodeSet allExcept(std::string_view encoded);

    bool keeps(unsigned char c) const { return keep_[c]; }

private:
    std::array<bool, 256> keep_{};
};

std::string PercentEncode(std::string_view bytes, const PercentEncodeSet& set);
