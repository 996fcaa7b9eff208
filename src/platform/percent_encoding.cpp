/*
 * Builds 256-entry tables of bytes to keep and percent-encodes every other byte of a string with
 * upper-case hex digits.
 */
#include "platform/percent_encoding.h"

PercentEncodeSet PercentEncodeSet::alphanumericsAnd(std::string_view extra) {
    PercentEncodeSet set;
    // keep_ starts all false, so only letters, digits and the extras end up kept.
    for (int c = 0; c < 256; ++c)
        set.keep_[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    for (char c : extra) set.keep_[static_cast<unsigned char>(c)] = true;
    return set;
}

PercentEncodeSet PercentEncodeSet::allExcept(std::string_view encoded) {
    PercentEncodeSet set;
    set.keep_.fill(true);
    for (char c : encoded) set.keep_[static_cast<unsigned char>(c)] = false;
    return set;
}

std::string PercentEncode(std::string_view bytes, const PercentEncodeSet& set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    for (char ch : bytes) {
        // Unsigned, so bytes from 0x80 up index the upper half of the table; a space, 0x20,
        // becomes %20 from its high and low four bits.
        const auto c = static_cast<unsigned char>(ch);
        if (set.keeps(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}
