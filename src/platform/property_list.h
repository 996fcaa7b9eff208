// XML property lists holding one dictionary of string keys and plain values (string, integer,
// real, true, false, date), read with expat and written by hand. The one reader and writer of
// these files in Lumelle: the application profile and the HTTP download cache's header files both
// use it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

struct PlistValue {
    enum class Type { String, Integer, Real, True, False, Date };
    Type type = Type::String;
    std::string text;  // the element's text as written (empty for true and false)

    static PlistValue string(std::string text) { return {Type::String, std::move(text)}; }
    static PlistValue integer(std::int64_t value);
    static PlistValue real(double value);
    static PlistValue boolean(bool value) { return {value ? Type::True : Type::False, {}}; }

    // The value as text: strings, dates and numbers as written, "1" and "0" for true and false.
    std::string asText() const;
    // A number from an integer, a real (integers cut toward zero) or a boolean; nothing for
    // text that is not a whole number, or one out of range.
    std::optional<std::int64_t> asInteger() const;
    std::optional<double> asReal() const;

    bool operator==(const PlistValue&) const = default;
};

using PlistDict = std::map<std::string, PlistValue>;

// Parses a property list holding one flat dictionary. Nothing, with `error` set, for anything
// else (nested values, arrays, data, a key without a value, malformed XML).
std::optional<PlistDict> ParsePlistDict(std::string_view xml, std::string* error = nullptr);
// The XML text of a dictionary, keys in order. Reals are written so they read back exactly.
std::string FormatPlistDict(const PlistDict& dict);

// Why `text` cannot be stored in a property list, or nothing when it can: it must be UTF-8 and
// hold no control character other than tab, line feed and carriage return.
std::optional<std::string> PlistUnstorableReason(std::string_view text);
