/*
 * Builds and inspects JSON values held in one variant whose alternative index matches Kind, so the
 * factories emplace by index and kind() reads the index back. Numbers keep their checked text and
 * are converted only on request by asInt64 and asDouble. The destructor and move assignment go
 * through release(), which moves nested containers into a heap list and frees them in a loop.
 * Const accessors fall back to shared empty statics for the wrong kind, while the mutable ones
 * replace the value with an empty container. object() and removeDuplicateKeys collapse repeated
 * object keys.
 */
#include "netvault/json_value.h"

#include <algorithm>
#include <charconv>
#include <cmath>

bool JsonForeign::proxyForJson(JsonValue&) const { return false; }

namespace {
// Shared empty values let the const accessors return a reference for any kind.
const std::string kNoText;
const JsonArray kNoItems;
const JsonObject kNoMembers;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

JsonValue JsonValue::boolean(bool b) {
    JsonValue v;
    v.v_.emplace<1>(b);
    return v;
}

JsonValue JsonValue::numberText(std::string text) {
    if (!IsJsonNumberText(text)) return JsonValue();
    return trustedNumber(std::move(text));
}

JsonValue JsonValue::trustedNumber(std::string text) {
    JsonValue v;
    v.v_.emplace<2>(std::move(text));
    return v;
}

JsonValue JsonValue::number(std::int64_t n) {
    // 24 bytes hold the longest 64-bit integer text, which is 20 characters including a minus
    // sign.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    return trustedNumber(std::string(buf, r.ptr));
}

JsonValue JsonValue::number(std::uint64_t n) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    return trustedNumber(std::string(buf, r.ptr));
}

JsonValue JsonValue::number(double d) {
    if (!std::isfinite(d)) return JsonValue();
    char buf[32];
    // to_chars with no format writes the shortest text that reads back exactly, so 0.1 gives
    // "0.1"; 32 bytes cover the longest such text.
    const auto r = std::to_chars(buf, buf + sizeof buf, d);
    return trustedNumber(std::string(buf, r.ptr));
}

JsonValue JsonValue::string(std::string s) {
    JsonValue v;
    v.v_.emplace<3>(std::move(s));
    return v;
}

JsonValue JsonValue::array() { return array(JsonArray()); }

JsonValue JsonValue::object() { return object(JsonObject()); }

JsonValue JsonValue::array(JsonArray items) {
    JsonValue v;
    v.v_.emplace<4>(std::move(items));
    return v;
}

JsonValue JsonValue::object(JsonObject members) {
    JsonValue v;
    v.v_.emplace<5>(std::move(members));
    // Keys repeated in the input collapse to one, which keeps its first place and its last value.
    v.removeDuplicateKeys();
    return v;
}

JsonValue JsonValue::foreign(std::shared_ptr<const JsonForeign> object) {
    JsonValue v;
    v.v_.emplace<6>(std::move(object));
    return v;
}

JsonValue::JsonValue(JsonValue&& other) noexcept : v_(std::move(other.v_)) {}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
    if (this != &other) {
        // Freeing the old tree through release() keeps a deeply nested value from being torn down
        // by recursive vector destructors.
        release();
        v_ = std::move(other.v_);
    }
    return *this;
}

JsonValue::~JsonValue() { release(); }

// Only non-empty containers are moved out, leaving their slots empty; scalars and empty containers
// stay, since destroying them recurses no further.
void JsonValue::detachNested(std::vector<JsonValue>& pending) noexcept {
    const auto nested = [](const JsonValue& c) {
        return (c.isArray() && !c.items().empty()) || (c.isObject() && !c.members().empty());
    };
    if (auto* a = std::get_if<4>(&v_)) {
        for (auto& c : *a)
            if (nested(c)) pending.push_back(std::move(c));
    } else if (auto* o = std::get_if<5>(&v_)) {
        for (auto& m : *o)
            if (nested(m.value)) pending.push_back(std::move(m.value));
    }
}

void JsonValue::release() noexcept {
    if (!isContainer()) return;
    // Children that hold children are freed from a flat list: depth costs heap, never stack.
    std::vector<JsonValue> pending;
    detachNested(pending);
    // Each popped value hands its own nested children to the list before it is destroyed, so its
    // destructor finds nothing deep; the loop ends once every level has been flattened.
    while (!pending.empty()) {
        JsonValue v = std::move(pending.back());
        pending.pop_back();
        v.detachNested(pending);
    }
}

JsonValue JsonValue::clone() const {
    switch (kind()) {
    case Kind::Null: return JsonValue();
    case Kind::Bool: return boolean(boolValue());
    case Kind::Number: return trustedNumber(text());
    case Kind::String: return string(text());
    case Kind::Array: {
        JsonArray a;
        a.reserve(items().size());
        for (const auto& c : items()) a.push_back(c.clone());
        return array(std::move(a));
    }
    case Kind::Object: {
        JsonObject o;
        o.reserve(members().size());
        // Members are copied as they stand, without the duplicate-key pass that object() would
        // run.
        for (const auto& m : members()) o.push_back({m.key, m.value.clone()});
        JsonValue v;
        v.v_.emplace<5>(std::move(o));
        return v;
    }
    // The clone shares the same foreign object rather than copying it, and operator== compares
    // these pointers.
    case Kind::Foreign: return foreign(std::get<6>(v_));
    }
    return JsonValue();
}

const std::string& JsonValue::text() const {
    if (auto* s = std::get_if<2>(&v_)) return *s;
    if (auto* s = std::get_if<3>(&v_)) return *s;
    return kNoText;
}

const JsonArray& JsonValue::items() const {
    auto* a = std::get_if<4>(&v_);
    return a ? *a : kNoItems;
}

JsonArray& JsonValue::items() {
    // Any other kind is replaced and its content is lost, so a string becomes an empty array.
    if (!isArray()) *this = array();
    return std::get<4>(v_);
}

const JsonObject& JsonValue::members() const {
    auto* o = std::get_if<5>(&v_);
    return o ? *o : kNoMembers;
}

JsonObject& JsonValue::members() {
    if (!isObject()) *this = object();
    return std::get<5>(v_);
}

const JsonForeign* JsonValue::foreignObject() const {
    auto* f = std::get_if<6>(&v_);
    return f ? f->get() : nullptr;
}

std::optional<std::int64_t> JsonValue::asInt64() const {
    if (!isNumber()) return std::nullopt;
    const std::string& t = text();
    // A fraction or exponent gives nothing, even in "1.0" or "1e2". After that, from_chars fails
    // on values beyond int64, such as "9223372036854775808".
    if (t.find_first_of(".eE") != std::string::npos) return std::nullopt;
    std::int64_t n = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), n);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
    return n;
}

std::optional<double> JsonValue::asDouble() const {
    if (!isNumber()) return std::nullopt;
    const std::string& t = text();
    double d = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), d);
    if (r.ec == std::errc::result_out_of_range) {
        // Too small to represent is zero; too large has no value.
        if (std::abs(d) == HUGE_VAL || std::abs(d) > 1.0) return std::nullopt;
        // The sign is taken from the text's leading minus.
        return t[0] == '-' ? -0.0 : 0.0;
    }
    // Any other parse failure, or a non-finite result, gives nothing.
    if (r.ec != std::errc() || !std::isfinite(d)) return std::nullopt;
    return d;
}

const JsonValue* JsonValue::find(std::string_view key) const {
    // A non-object yields the empty members list, so the result is null.
    for (const auto& m : members())
        if (m.key == key) return &m.value;
    return nullptr;
}

JsonValue* JsonValue::find(std::string_view key) {
    // This check comes first because the mutable members() would turn this value into an object.
    if (!isObject()) return nullptr;
    for (auto& m : members())
        if (m.key == key) return &m.value;
    return nullptr;
}

void JsonValue::set(std::string key, JsonValue value) {
    // On a non-object, find gives null, and members() then replaces the value with an object that
    // holds only this member.
    if (JsonValue* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    members().push_back({std::move(key), std::move(value)});
}

void JsonValue::removeDuplicateKeys() {
    auto* o = std::get_if<5>(&v_);
    if (!o || o->size() < 2) return;
    JsonObject& m = *o;
    const std::size_t n = m.size();
    std::vector<std::size_t> keep;  // for each member, where its value goes (n: it stays)
    bool any = false;
    // Small objects get a pairwise scan that stops at the first duplicate. Larger ones sort
    // indices by key and compare neighbours, leaving the members themselves in place.
    if (n <= 16) {
        for (std::size_t i = 1; i < n && !any; ++i)
            for (std::size_t j = 0; j < i; ++j)
                if (m[i].key == m[j].key) {
                    any = true;
                    break;
                }
    } else {
        std::vector<std::size_t> order(n);
        for (std::size_t i = 0; i < n; ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return m[a].key < m[b].key; });
        for (std::size_t i = 1; i < n; ++i)
            if (m[order[i]].key == m[order[i - 1]].key) any = true;
    }
    if (!any) return;
    // Rare: rebuild, each key at its first place with its last value.
    JsonObject out;
    out.reserve(n);
    // This loop is quadratic but runs only when a duplicate exists: keys a, b, a with values 1, 2,
    // 3 give a:3, b:2.
    for (auto& member : m) {
        bool replaced = false;
        for (auto& kept : out)
            if (kept.key == member.key) {
                kept.value = std::move(member.value);
                replaced = true;
                break;
            }
        if (!replaced) out.push_back(std::move(member));
    }
    m = std::move(out);
}

bool operator==(const JsonValue& a, const JsonValue& b) {
    // Numbers compare by text, so "1.0" and "1" differ. Objects compare member by member in order,
    // so the same members in another order are unequal.
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case JsonValue::Kind::Null: return true;
    case JsonValue::Kind::Bool: return a.boolValue() == b.boolValue();
    case JsonValue::Kind::Number:
    case JsonValue::Kind::String: return a.text() == b.text();
    case JsonValue::Kind::Array: return a.items() == b.items();
    case JsonValue::Kind::Object: {
        if (a.members().size() != b.members().size()) return false;
        for (std::size_t i = 0; i < a.members().size(); ++i)
            if (a.members()[i].key != b.members()[i].key || !(a.members()[i].value == b.members()[i].value)) return false;
        return true;
    }
    case JsonValue::Kind::Foreign: return a.foreignObject() == b.foreignObject();
    }
    return false;
}

bool IsJsonNumberText(std::string_view t) {
    // "-0" and "1.5e+3" pass; "01", "1.", ".5", "-" and "+1" fail. A leading '0' ends the integer
    // part, so any digit after it is left over and fails the final check.
    std::size_t i = 0;
    if (i < t.size() && t[i] == '-') ++i;
    if (i >= t.size()) return false;
    if (t[i] == '0') {
        ++i;
    } else if (isDigit(t[i])) {
        while (i < t.size() && isDigit(t[i])) ++i;
    } else {
        return false;
    }
    if (i < t.size() && t[i] == '.') {
        if (++i >= t.size() || !isDigit(t[i])) return false;
        while (i < t.size() && isDigit(t[i])) ++i;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (i >= t.size() || !isDigit(t[i])) return false;
        while (i < t.size() && isDigit(t[i])) ++i;
    }
    return i == t.size();
}
