/*
 * Checks IsValidUtf8 against a table of byte strings, each named for the rule it exercises. The
 * accepted strings run up to U+10FFFF. The rejected ones cover code points past it, five- and
 * six-byte forms, overlong encodings, a surrogate, and stray, missing or wrong continuation bytes.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8, WellFormedOnly) {
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"empty", "", true},
        {"ASCII past the eight-byte step", "abcdefghijklmnopq", true},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
        {"U+10FFFF after eight ASCII bytes", "abcdefgh\xF4\x8F\xBF\xBF", true},
        {"U+110000", "\xF4\x90\x80\x80", false},
        {"F5 lead", "\xF5\x80\x80\x80", false},
        {"five bytes", "\xF8\x88\x80\x80\x80", false},
        {"six bytes", "\xFC\x84\x80\x80\x80\x80", false},
        {"overlong two bytes", "\xC1\xBF", false},
        {"overlong three bytes", "\xE0\x9F\xBF", false},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", false},
        {"surrogate", "\xED\xB0\x80", false},
        {"lone continuation", "abc\x80", false},
        {"cut short at the end", "abcdefgh\xE2\x82", false},
        {"ASCII where a continuation goes", "\xE2\x41\x41", false},
    };
    // The case name goes into each failure message, so a mismatch names the rule that broke.
    // EXPECT_EQ does not stop the loop, so every case is checked even after one fails.
    for (const Case& c : cases) EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.name;
}

}  // namespace
