// The web framework's JSON value: null, boolean, number, string, array or object. A number keeps
// the text it was read from, so integers past 64 bits and decimals keep every digit; an object
// keeps its members in document order. Values nest without limit: destroying one never recurses.
// Values move; a deep copy is explicit (clone()).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

class JsonValue;
struct JsonMember;
using JsonArray = std::vector<JsonValue>;
using JsonObject = std::vector<JsonMember>;  // members in order, keys unique

// A value of a kind the writer does not know: written through its proxy, when it offers one.
class JsonForeign {
public:
    virtual ~JsonForeign() = default;
    // The name the writer's error message shows.
    virtual std::string typeName() const = 0;
    // The value written in its place; false when it has none.
    virtual bool proxyForJson(JsonValue& proxy) const;
};

class JsonValue {
public:
    enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object, Foreign };

    JsonValue() = default;  // null
    static JsonValue boolean(bool b);
    // The number written as `text`; null when `text` is not a JSON number.
    static JsonValue numberText(std::string text);
    static JsonValue number(std::int64_t n);
    static JsonValue number(std::uint64_t n);
    static JsonValue number(int n) { return number(std::int64_t(n)); }
    // Shortest text that reads back as `d`; a value that is not finite gives null.
    static JsonValue number(double d);
    static JsonValue string(std::string s);
    static JsonValue array();  // empty
    static JsonValue array(JsonArray items);
    static JsonValue object();  // empty
    static JsonValue object(JsonObject members);
    static JsonValue foreign(std::shared_ptr<const JsonForeign> object);

    JsonValue(JsonValue&& other) noexcept;
    JsonValue& operator=(JsonValue&& other) noexcept;
    JsonValue(const JsonValue&) = delete;
    JsonValue& operator=(const JsonValue&) = delete;
    ~JsonValue();

    JsonValue clone() const;

    Kind kind() const { return Kind(v_.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isBool() const { return kind() == Kind::Bool; }
    bool isNumber() const { return kind() == Kind::Number; }
    bool isString() const { return kind() == Kind::String; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isObject() const { return kind() == Kind::Object; }
    bool isContainer() const { return isArray() || isObject(); }

    bool boolValue() const { return isBool() && std::get<1>(v_); }
    // The number's text, or the string's UTF-8 bytes (empty for other kinds).
    const std::string& text() const;
    // The string's own bytes, to append to in place; null for other kinds.
    std::string* mutableString() { return std::get_if<3>(&v_); }
    // The number as a 64-bit integer: nothing when it has a fraction or exponent or does not fit.
    std::optional<std::int64_t> asInt64() const;
    // The number as a double: nothing when it lies beyond a double's range.
    std::optional<double> asDouble() const;

    // Elements of an array, members of an object (empty for other kinds; the mutable forms make
    // the value an array or an object when it is not one).
    const JsonArray& items() const;
    JsonArray& items();
    const JsonObject& members() const;
    JsonObject& members();
    const JsonForeign* foreignObject() const;

    // The member of that key, or null (a linear search).
    const JsonValue* find(std::string_view key) const;
    JsonValue* find(std::string_view key);
    // Sets a member: an existing key keeps its place and takes the new value.
    void set(std::string key, JsonValue value);
    // Keeps the first place of each key with the value of its last occurrence.
    void removeDuplicateKeys();

    // Structural equality (numbers by text).
    friend bool operator==(const JsonValue& a, const JsonValue& b);

private:
    friend class QKJsonParser;
    static JsonValue trustedNumber(std::string text);  // text already checked
    // In-place fills of a null value, for the parser.
    void assignString(std::string s);
    void assignNumber(std::string text);
    void assignBool(bool b);
    // Moves every non-empty container child into `pending`, so that a flat loop frees them.
    void detachNested(std::vector<JsonValue>& pending) noexcept;
    void release() noexcept;

    // Alternatives in the order of Kind: number and string both hold text.
    using Storage = std::variant<std::monostate, bool, std::string, std::string, JsonArray, JsonObject,
                                 std::shared_ptr<const JsonForeign>>;
    Storage v_;
};

struct JsonMember {
    std::string key;
    JsonValue value;
};

inline void JsonValue::assignString(std::string s) { v_.emplace<3>(std::move(s)); }
inline void JsonValue::assignNumber(std::string text) { v_.emplace<2>(std::move(text)); }
inline void JsonValue::assignBool(bool b) { v_.emplace<1>(b); }

// True when `text` is a JSON number in full (optional minus, integer without leading zero,
// optional fraction and exponent).
bool IsJsonNumberText(std::string_view text);
