/*
 * Checks the property-list layer in three ways: a dictionary of typed values is formatted to text
 * and parsed back, integers and reals are read out of value text with syntax and range checks, and
 * a file written elsewhere with date and self-closing boolean elements is parsed. It also checks
 * that the app's cache directory follows XDG_CACHE_HOME, and puts the variable back afterwards so
 * later tests see the environment they started with.
 */
#include "platform/app_dirs.h"
#include "platform/property_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

TEST(PropertyList, TypedValuesRoundTrip) {
    const PlistDict dict = {
        {"name", PlistValue::string("a & <b>\r\n")},
        {"count", PlistValue::integer(-9007199254740993)},
        {"expires", PlistValue::real(1781234567.125)},
        {"tiny", PlistValue::real(0.1)},
        {"yes", PlistValue::boolean(true)},
        {"no", PlistValue::boolean(false)},
    };
    // The formatted text must parse back to a dictionary equal to the original, so escaping of &,
    // <, > and line ends, and the digits written for reals, must lose nothing.
    const auto back = ParsePlistDict(FormatPlistDict(dict));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, dict);
    EXPECT_EQ(back->at("count").asInteger(), -9007199254740993);
    EXPECT_EQ(back->at("expires").asReal(), 1781234567.125);
    EXPECT_EQ(back->at("tiny").asReal(), 0.1);  // exactly, not to a few digits
    // A boolean answers to the text and number readers too: true reads as the text "1", and false
    // as the integer 0.
    EXPECT_EQ(back->at("yes").asText(), "1");
    EXPECT_EQ(back->at("no").asInteger(), 0);
}

TEST(PropertyList, NumbersFromTextAreChecked) {
    struct Case {
        PlistValue value;
        std::optional<std::int64_t> integer;
        std::optional<double> real;
    };
    // Each case pairs a value with what asInteger and asReal should give. Padding and a plus sign
    // pass, and trailing junk fails both. An integer too large for int64 fails asInteger but still
    // reads as a real. Reals become integers toward zero, so 2.75 gives 2 and -2.75 gives -2.
    // 1e300 is out of integer range, nan and empty text fail, and a string value yields neither.
    const Case cases[] = {
        {{PlistValue::Type::Integer, " 42\n"}, 42, 42.0},
        {{PlistValue::Type::Integer, "+7"}, 7, 7.0},
        {{PlistValue::Type::Integer, "4x"}, std::nullopt, std::nullopt},
        {{PlistValue::Type::Integer, "99999999999999999999"}, std::nullopt, 1e20},
        {{PlistValue::Type::Real, "2.75"}, 2, 2.75},
        {{PlistValue::Type::Real, "-2.75"}, -2, -2.75},
        {{PlistValue::Type::Real, "1e300"}, std::nullopt, 1e300},
        {{PlistValue::Type::Real, "nan"}, std::nullopt, std::nullopt},
        {{PlistValue::Type::Real, ""}, std::nullopt, std::nullopt},
        {PlistValue::string("5"), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.asInteger(), c.integer) << c.value.text;
        EXPECT_EQ(c.value.asReal(), c.real) << c.value.text;
    }
}

TEST(PropertyList, ForeignFileWithDatesAndSelfClosingBooleans) {
    const auto dict = ParsePlistDict(
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>d</key><date>2026-12-13T10:00:00Z</date>"
        "<key>t</key><true/><key>i</key><integer>3</integer></dict></plist>");
    ASSERT_TRUE(dict.has_value());
    EXPECT_EQ(dict->at("d").type, PlistValue::Type::Date);
    EXPECT_EQ(dict->at("d").text, "2026-12-13T10:00:00Z");
    EXPECT_EQ(dict->at("t").type, PlistValue::Type::True);
    EXPECT_EQ(dict->at("i").asInteger(), 3);
    std::string error;
    // A data element makes the whole parse fail, and the error text names the element.
    EXPECT_FALSE(ParsePlistDict("<plist><dict><key>a</key><data>AA==</data></dict></plist>", &error));
    EXPECT_NE(error.find("data"), std::string::npos);
}

TEST(AppDirs, FollowTheXdgVariables) {
    const char* oldCache = std::getenv("XDG_CACHE_HOME");
    const std::string saved = oldCache ? oldCache : "";
    setenv("XDG_CACHE_HOME", "/somewhere/cache", 1);
    EXPECT_EQ(AppCacheDir(), std::filesystem::path("/somewhere/cache/Lumelle"));
    // A relative value is ignored, so the directory falls back to .cache under the home directory;
    // it is checked by its last two names.
    setenv("XDG_CACHE_HOME", "relative", 1);  // not absolute: ignored, as the XDG rules say
    EXPECT_EQ(AppCacheDir().filename(), "Lumelle");
    EXPECT_EQ(AppCacheDir().parent_path().filename(), ".cache");
    // Restore or remove the variable, depending on whether it was set on entry.
    if (oldCache) setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    else unsetenv("XDG_CACHE_HOME");
}
