// Strict JSON reading and writing for the web framework.
//
// The parser takes UTF-8 text (bytes that are not UTF-8 count as no input, code 12). It refuses
// trailing commas, a leading "+" or leading zeros in numbers, unescaped control characters and
// numbers beyond a double's range; white space is the C locale's space class (vertical tab and
// form feed included); a zero byte ends the text. Commas between values may be left out.
// Nesting deeper than `maxDepth` fails (0: no limit; neither part ever recurses).
//
// Every failure leaves an error trace: each error names the one before it as `underlying`, so
// the last error (the one the `error` variants return) leads back to the first cause. For example
// a bad number inside an array gives [2 "No digits after decimal point", 3 "Expected value while
// parsing array"].
#pragma once

#include "netvault/json_value.h"
#include "platform/error_record.h"
#include "platform/utf8.h"  // IsValidUtf8, which the JSON reader applies

#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* QKJsonErrorDomain = "org.morvalend.JSON.ErrorDomain";

enum QKJsonErrorCode {
    QKJsonErrorUnsupported = 1,    // value not supported (writer)
    QKJsonErrorBadNumber = 2,
    QKJsonErrorParse = 3,
    QKJsonErrorFragment = 4,       // valid fragment but not a collection
    QKJsonErrorControl = 5,        // control character in a string
    QKJsonErrorUnicode = 6,        // bad unicode escape
    QKJsonErrorDepth = 7,          // nested too deep
    QKJsonErrorEscape = 8,         // bad escape
    QKJsonErrorTrailingComma = 9,
    QKJsonErrorGarbage = 10,       // text after the value
    QKJsonErrorEndOfInput = 11,
    QKJsonErrorInputMissing = 12,  // no input, or bytes that are not UTF-8
};

class QKJsonBase {
public:
    static constexpr unsigned kDefaultMaxDepth = 512;

    void addErrorWithCode(int code, std::string description);
    void clearErrorTrace() { errorTrace_.clear(); }
    const std::vector<ErrorPtr>& errorTrace() const { return errorTrace_; }
    unsigned maxDepth() const { return maxDepth_; }
    void setMaxDepth(unsigned depth) { maxDepth_ = depth; }

protected:
    std::vector<ErrorPtr> errorTrace_;
    unsigned depth_ = 0;
    unsigned maxDepth_ = kDefaultMaxDepth;
};

class QKJsonParser : public QKJsonBase {
public:
    // A dictionary or an array; nothing on failure (see errorTrace()).
    std::optional<JsonValue> objectWithString(std::optional<std::string_view> text);
    // Any value, a bare one at top level included.
    std::optional<JsonValue> fragmentWithString(std::optional<std::string_view> text);

private:
    struct Frame;
    std::optional<JsonValue> parse(const char*& p, const char* end);
    bool scanString(const char*& p, const char* end, std::string& out);
    bool scanUnicode(const char*& p, const char* end, std::uint32_t& cp);
    bool scanHexQuad(const char*& p, const char* end, std::uint32_t& v);
    bool scanNumber(const char*& p, const char* end);  // checks and skips one number
};

class QKJsonWriter : public QKJsonBase {
public:
    // Text of a dictionary or an array (or a foreign object with a proxy); nothing on failure.
    std::optional<std::string> stringWithObject(const JsonValue& value);
    // Text of any value.
    std::optional<std::string> stringWithFragment(const JsonValue& value);

    bool sortKeys() const { return sortKeys_; }
    void setSortKeys(bool v) { sortKeys_ = v; }
    bool humanReadable() const { return humanReadable_; }
    void setHumanReadable(bool v) { humanReadable_ = v; }

private:
    bool sortKeys_ = false, humanReadable_ = false;
};

// The parser and the writer behind one front: after a failure its errorTrace() is a copy of the
// failing part's, and the `error` variants hand back that trace's last error.
class QKJSON : public QKJsonBase {
public:
    QKJSON();

    std::optional<JsonValue> objectWithString(std::optional<std::string_view> text);
    std::optional<JsonValue> objectWithString(std::optional<std::string_view> text, ErrorPtr* error);
    std::optional<JsonValue> fragmentWithString(std::optional<std::string_view> text, ErrorPtr* error);
    std::optional<JsonValue> objectWithString(std::optional<std::string_view> text, bool allowScalar, ErrorPtr* error);

    std::optional<std::string> stringWithObject(const JsonValue& value);
    std::optional<std::string> stringWithObject(const JsonValue& value, ErrorPtr* error);
    std::optional<std::string> stringWithFragment(const JsonValue& value, ErrorPtr* error);
    std::optional<std::string> stringWithObject(const JsonValue& value, bool allowScalar, ErrorPtr* error);

    void setMaxDepth(unsigned depth);  // both parts
    bool humanReadable() const { return writer_.humanReadable(); }
    void setHumanReadable(bool v) { writer_.setHumanReadable(v); }
    bool sortKeys() const { return writer_.sortKeys(); }
    void setSortKeys(bool v) { writer_.setSortKeys(v); }

private:
    template <typename T>
    std::optional<T> finish(std::optional<T> result, const QKJsonBase& part, ErrorPtr* error);

    QKJsonParser parser_;
    QKJsonWriter writer_;
};
