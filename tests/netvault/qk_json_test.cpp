/*
 * Tests the JSON reader and writer. One block feeds valid text and checks the value written back
 * compactly. Another feeds invalid text and checks the exact chain of errors, where each error
 * links to the one before it. Depth limits, a million-level nesting without a limit, the writer's
 * layout options and the foreign values it can or cannot write are covered next. A randomized test
 * damages generated documents and checks that the parser either returns a value that survives a
 * write-and-reread, or returns an error, and that it agrees with RapidJSON wherever RapidJSON
 * accepts the text.
 */
#include "netvault/qk_json.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Trace = std::vector<std::pair<int, std::string>>;

// Flattens the error chain into (code, description) pairs in the trace's own order, which lets a
// whole trace be compared with one EXPECT_EQ.
Trace traceOf(const QKJsonBase& part) {
    Trace t;
    for (const auto& e : part.errorTrace()) t.emplace_back(e->code, e->description);
    return t;
}

std::string compact(const JsonValue& v) {
    QKJsonWriter w;
    // 0 removes the depth limit, so values of any nesting depth can be written back for
    // comparison.
    w.setMaxDepth(0);
    auto s = w.stringWithFragment(v);
    // A failed write turns into a marker string, so the comparison fails with a readable value
    // instead of crashing.
    return s ? *s : "<unwritable>";
}

// ---------------------------------------------------------------- grammar

struct GoodCase {
    std::string text;
    // Written compactly, with no spaces, so formatting differences between inputs disappear.
    std::string written;  // the value written back compactly
};

// Covers whitespace, every number shape, escapes, surrogate pairs, raw UTF-8, duplicate keys,
// missing commas and a zero byte in the input.
TEST(QKJsonParser, ReadsEveryProduction) {
    const GoodCase cases[] = {
        {"[]", "[]"},
        {" \t\n\r[ ]\v\f", "[]"},  // the C locale's white space all round
        {"{}", "{}"},
        {"[null,true,false]", "[null,true,false]"},
        {"[0,-0,7,-12,1.5,-0.25,1e3,1E-3,2e+8,12.50e01]", "[0,-0,7,-12,1.5,-0.25,1e3,1E-3,2e+8,12.50e01]"},
        {"[123456789012345678901234567890]", "[123456789012345678901234567890]"},
        {"[1\v,\f2]", "[1,2]"},
        {"[1 2 \"x\"]", "[1,2,\"x\"]"},  // commas may be left out
        {"{\"a\":1,\"b\":[{}],\"c\":{\"d\":\"e\"}}", "{\"a\":1,\"b\":[{}],\"c\":{\"d\":\"e\"}}"},
        {"{\"k\":1,\"j\":2,\"k\":3}", "{\"k\":3,\"j\":2}"},  // a later key replaces in place
        {R"(["\"\\\/\b\f\n\r\t"])", R"(["\"\\/\b\f\n\r\t"])"},
        {R"(["\u0041\u00e9\u20AC"])", "[\"A\xc3\xa9\xe2\x82\xac\"]"},
        {R"(["\ud83d\ude00"])", "[\"\xf0\x9f\x98\x80\"]"},
        {R"(["\u0001"])", R"(["\u0001"])"},
        {"[\"caf\xc3\xa9 \xe4\xb8\xad\"]", "[\"caf\xc3\xa9 \xe4\xb8\xad\"]"},
        {std::string("[1]\0garbage", 11), "[1]"},  // a zero byte ends the text
    };
    for (const auto& c : cases) {
        QKJsonParser p;
        auto v = p.objectWithString(c.text);
        // On failure, the description of the last error in the trace is shown.
        ASSERT_TRUE(v) << c.text << " -> " << (p.errorTrace().empty() ? "" : p.errorTrace().back()->description);
        EXPECT_EQ(compact(*v), c.written) << c.text;
        // A successful parse leaves no errors behind.
        EXPECT_TRUE(p.errorTrace().empty());
    }
}

TEST(QKJsonParser, NumbersReadAsIntegersOrDoubles) {
    QKJsonParser p;
    auto v = p.objectWithString("[9223372036854775807, -9223372036854775808, 9223372036854775808, 2.5, 1e308, 1e-400]");
    ASSERT_TRUE(v);
    const auto& a = v->items();
    EXPECT_EQ(a[0].asInt64(), INT64_MAX);
    EXPECT_EQ(a[1].asInt64(), INT64_MIN);
    // An integer one past INT64_MAX has no int64 reading, but its exact text is kept.
    EXPECT_EQ(a[2].asInt64(), std::nullopt);
    EXPECT_EQ(a[2].text(), "9223372036854775808");
    // A value with a fractional part never reads as an integer, even one that fits.
    EXPECT_EQ(a[3].asInt64(), std::nullopt);
    EXPECT_EQ(a[3].asDouble(), 2.5);
    EXPECT_EQ(a[4].asDouble(), 1e308);
    EXPECT_EQ(a[5].asDouble(), 0.0);  // too small to represent reads as zero
}

// Invalid input and its complete expected error trace, innermost cause first.
struct BadCase {
    std::string text;
    Trace trace;
};

// Codes as used below: 2 number, 3 value expected inside a container, 4 fragment at top level, 5
// control character, 6 unicode escape, 8 escape, 9 trailing comma, 10 trailing garbage, 11 end of
// input, 12 input refused as a whole.
TEST(QKJsonParser, RefusesWithExactTrace) {
    // Each array enclosing a failed value adds this entry with code 3 after the inner cause.
    const std::string arr = "Expected value while parsing array";
    const BadCase cases[] = {
        {"", {{11, "Unexpected end of string"}}},
        {"   ", {{11, "Unexpected end of string"}}},
        {"[1,]", {{9, "Trailing comma disallowed in array"}}},
        {"{\"a\":1 , }", {{9, "Trailing comma disallowed in object"}}},
        {"[01]", {{2, "Leading 0 disallowed in number"}, {3, arr}}},
        {"[-]", {{2, "No digits after initial minus"}, {3, arr}}},
        {"[1.e5]", {{2, "No digits after decimal point"}, {3, arr}}},
        {"[1e]", {{2, "No digits after exponent"}, {3, arr}}},
        {"[1e+]", {{2, "No digits after exponent"}, {3, arr}}},
        {"[+1]", {{2, "Leading + disallowed in number"}, {3, arr}}},
        {"[1e400]", {{2, "Failed creating decimal instance"}, {3, arr}}},
        {"[-2e308]", {{2, "Failed creating decimal instance"}, {3, arr}}},
        {"[tru]", {{3, "Expected 'true'"}, {3, arr}}},
        {"[fals]", {{3, "Expected 'false'"}, {3, arr}}},
        {"[nul]", {{3, "Expected 'null'"}, {3, arr}}},
        {"[x]", {{3, "Unrecognised leading character"}, {3, arr}}},
        {"{1:2}", {{3, "Object key string expected"}}},
        {"{\"a\" 2}", {{3, "Expected ':' separating key and value"}}},
        {"{\"a\":}", {{3, "Unrecognised leading character"}, {3, "Object value expected for key: a"}}},
        {"{\"a\":[1.]}", {{2, "No digits after decimal point"}, {3, arr}, {3, "Object value expected for key: a"}}},
        {"[\"a\x01\"]", {{5, "Unescaped control character '0x1'"}, {3, arr}}},
        {"[\"a", {{11, "Unexpected EOF while parsing string"}, {3, arr}}},
        {"[\"\\x\"]", {{8, "Illegal escape sequence '0x78'"}, {3, arr}}},
        {"[\"\\u12G4\"]",
         {{6, "Missing hex digit in quad"}, {6, "Missing hex quad"}, {6, "Broken unicode character"}, {3, arr}}},
        {"[\"\\ud83dx\"]", {{6, "Missing low character in surrogate pair"}, {6, "Broken unicode character"}, {3, arr}}},
        {"[\"\\ud83d\\u0041\"]", {{6, "Invalid low surrogate char"}, {6, "Broken unicode character"}, {3, arr}}},
        {"[\"\\ude00\"]", {{6, "Invalid high character in surrogate pair"}, {6, "Broken unicode character"}, {3, arr}}},
        {"[1", {{11, "End of input while parsing array"}}},
        {"{\"a\":1", {{11, "End of input while parsing object"}}},
        {"{\"a", {{11, "Unexpected EOF while parsing string"}, {3, "Object key string expected"}}},
        {"[1] x", {{10, "Garbage after JSON"}}},
        {"true", {{4, "Valid fragment, but not JSON"}}},
        {"\"s\"", {{4, "Valid fragment, but not JSON"}}},
        {"[\"\xc0\xaf\"]", {{12, "Input was 'nil'"}}},          // overlong
        {"[\"\xed\xa0\x80\"]", {{12, "Input was 'nil'"}}},      // encoded surrogate
        {"[\"\xe4\xb8\"]", {{12, "Input was 'nil'"}}},          // truncated
        {"[\"\xf5\x80\x80\x80\"]", {{12, "Input was 'nil'"}}},  // past U+10FFFF
        {"[\"\xff\"]", {{12, "Input was 'nil'"}}},
    };
    for (const auto& c : cases) {
        QKJsonParser p;
        EXPECT_FALSE(p.objectWithString(c.text)) << c.text;
        // The full trace must match, including the order of entries and how many there are.
        EXPECT_EQ(traceOf(p), c.trace) << c.text;
        // Each error names the one before it.
        for (std::size_t i = 1; i < p.errorTrace().size(); ++i)
            EXPECT_EQ(p.errorTrace()[i]->underlying, p.errorTrace()[i - 1]) << c.text;
        // Every error, inner or outer, carries the parser's domain.
        for (const auto& e : p.errorTrace()) EXPECT_EQ(e->domain, QKJsonErrorDomain);
    }
    QKJsonParser p;
    // An absent string is refused with the code 12 error, like malformed UTF-8.
    EXPECT_FALSE(p.objectWithString(std::nullopt));
    EXPECT_EQ(traceOf(p), (Trace{{12, "Input was 'nil'"}}));
}

TEST(QKJSON, FragmentsAndErrorVariants) {
    QKJSON json;
    ErrorPtr error;
    // Surrounding whitespace around a fragment is accepted.
    auto b = json.fragmentWithString("  true ", &error);
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->isBool() && b->boolValue());
    // The error out-parameter receives the trace's last error: code 4 for a scalar passed to
    // objectWithString.
    EXPECT_FALSE(json.objectWithString("true", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 4);
    // Each call replaces the earlier trace, so only this call's one error is present.
    EXPECT_EQ(json.errorTrace().size(), 1u);

    // The boolean argument false keeps fragments refused.
    EXPECT_FALSE(json.objectWithString("[[1,]]", false, &error));
    // The inner array's code 9 comes first; the outer array wraps it with code 3.
    EXPECT_EQ(error->code, 3);  // the last error: the outer array's
    ASSERT_TRUE(error->underlying);
    EXPECT_EQ(error->underlying->code, 9);
    // The out-parameter points to the same error object that ends the trace.
    EXPECT_EQ(json.errorTrace().back(), error);
    // With true, a bare number is accepted.
    EXPECT_TRUE(json.objectWithString("7", true, &error));
}

TEST(QKJsonParser, DepthLimit) {
    const auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
    QKJsonParser p;
    // 512 levels are accepted by default; the next level is refused.
    EXPECT_TRUE(p.objectWithString(nested(512)));
    EXPECT_FALSE(p.objectWithString(nested(513)));
    ASSERT_FALSE(p.errorTrace().empty());
    EXPECT_EQ(p.errorTrace().front()->code, 7);
    EXPECT_EQ(p.errorTrace().front()->description, "Nested too deep");
    // Of the 513 entries, the first is the code 7 cause and each of the 512 arrays that did open
    // adds one more.
    EXPECT_EQ(p.errorTrace().size(), 513u);  // the cause, then one line per enclosing array
}

TEST(QKJsonParser, MillionNestedArraysWithoutLimit) {
    constexpr std::size_t n = 1000000;
    std::string text = std::string(n, '[') + "{\"k\":[1]}" + std::string(n, ']');
    QKJSON json;
    // 0 lifts the limit; this JSON object's own parse and write both run with it.
    json.setMaxDepth(0);
    auto v = json.objectWithString(text);
    ASSERT_TRUE(v);
    // Walk down without recursion: every level holds one array, the last an object.
    const JsonValue* at = &*v;
    std::size_t depth = 0;
    // The loop stops at the innermost object, so depth counts exactly the n wrapping arrays.
    while (at->isArray() && at->items().size() == 1) {
        at = &at->items()[0];
        ++depth;
    }
    EXPECT_EQ(depth, n);
    ASSERT_TRUE(at->isObject());
    // Writing a million levels must also avoid overflowing the stack.
    auto written = json.stringWithObject(*v);
    ASSERT_TRUE(written);
    // The generated text has no spaces, so compact output reproduces it byte for byte.
    EXPECT_EQ(*written, text);
    v.reset();  // freed without recursion
}

// ---------------------------------------------------------------- writer

struct Proxy : JsonForeign {
    std::string typeName() const override { return "Proxy"; }
    // Stands in for the foreign value by filling out with an object, which the writer then writes.
    bool proxyForJson(JsonValue& out) const override {
        out = JsonValue::object();
        out.set("proxied", JsonValue::boolean(true));
        return true;
    }
};
// Overrides only typeName, so the writer has no way to write it and must report it by that name.
struct Opaque : JsonForeign {
    std::string typeName() const override { return "Opaque"; }
};

// Key order, pretty-printing, escaping, scalar fragments, foreign values and their error traces.
TEST(QKJsonWriter, WritesThePartsCases) {
    JsonValue dict = JsonValue::object();
    dict.set("b", JsonValue::array({}));
    dict.set("a", JsonValue::array());
    dict.find("a")->items().push_back(JsonValue::number(1));
    dict.find("a")->items().push_back(JsonValue::string("x\x01y\"\\/\t\xc3\xa9"));

    QKJsonWriter w;
    // Without sorting, keys keep insertion order: "b" before "a".
    EXPECT_EQ(w.stringWithObject(dict), "{\"b\":[],\"a\":[1,\"x\\u0001y\\\"\\\\/\\t\xc3\xa9\"]}");
    w.setSortKeys(true);
    w.setHumanReadable(true);
    // Pretty mode indents by two spaces and separates a key from its value with " : "; an empty
    // array stays "[]".
    EXPECT_EQ(w.stringWithObject(dict), "{\n  \"a\" : [\n    1,\n    \"x\\u0001y\\\"\\\\/\\t\xc3\xa9\"\n  ],\n  \"b\" : []\n}");
    // Without a depth limit the indents still follow the depth.
    QKJsonWriter unlimited;
    // The indentation depends only on nesting depth, so an unlimited writer must give
    // byte-identical output.
    unlimited.setMaxDepth(0);
    unlimited.setSortKeys(true);
    unlimited.setHumanReadable(true);
    EXPECT_EQ(unlimited.stringWithObject(dict), w.stringWithObject(dict));

    QKJsonWriter plain;
    EXPECT_EQ(plain.stringWithFragment(JsonValue::string(std::string("\x1f\b\f\r\n", 5))), "\"\\u001f\\b\\f\\r\\n\"");
    EXPECT_EQ(plain.stringWithFragment(JsonValue()), "null");
    EXPECT_EQ(plain.stringWithFragment(JsonValue::boolean(false)), "false");
    EXPECT_EQ(plain.stringWithFragment(JsonValue::number(2.5)), "2.5");
    EXPECT_EQ(plain.stringWithFragment(JsonValue::number(-3)), "-3");
    EXPECT_TRUE(JsonValue::numberText("1,\"x\":2").isNull());  // number text is checked

    // stringWithObject writes only arrays or objects at the top level; a number gives a code 4
    // error.
    EXPECT_FALSE(plain.stringWithObject(JsonValue::number(1)));
    EXPECT_EQ(traceOf(plain), (Trace{{4, "Not valid type for JSON"}}));

    // A proxy at the top level counts as the object it stands for.
    EXPECT_EQ(plain.stringWithObject(JsonValue::foreign(std::make_shared<Proxy>())), "{\"proxied\":true}");
    JsonValue holder = JsonValue::object();
    holder.set("p", JsonValue::foreign(std::make_shared<Proxy>()));
    holder.set("o", JsonValue::array());
    holder.find("o")->items().push_back(JsonValue::foreign(std::make_shared<Opaque>()));
    // One unwritable value nested deep fails the whole document.
    EXPECT_FALSE(plain.stringWithObject(holder));
    // The cause names the foreign type. Only the object key on the path adds an entry; the array
    // in between adds none.
    EXPECT_EQ(traceOf(plain), (Trace{{1, "JSON serialisation not supported for Opaque"},
                                     {1, "Unsupported value for key o in object"}}));
}

// The writer's default limit allows 512 nested arrays, and this value has 513.
TEST(QKJsonWriter, DepthLimit) {
    JsonValue v = JsonValue::array();
    JsonValue* at = &v;
    // v is level 1 and the loop adds 512 more, for 513 nested arrays in all.
    for (int i = 1; i < 513; ++i) {
        at->items().push_back(JsonValue::array());
        at = &at->items().back();
    }
    QKJsonWriter w;
    EXPECT_FALSE(w.stringWithObject(v));
    // Unlike the parser, the writer reports only the cause, with no entry per level.
    EXPECT_EQ(traceOf(w), (Trace{{7, "Nested too deep"}}));
    // Raising the limit to the value's depth lets it be written.
    w.setMaxDepth(513);
    EXPECT_TRUE(w.stringWithObject(v));
}

// ---------------------------------------------------------------- randomized

// A document with objects, escaped strings, long ids and floats, from `rng`.
std::string randomDocument(std::mt19937& rng, int depth = 0) {
    // One draw picks the kind: 0 null, 1 boolean, 2 integer, 3 float, 4–5 string, 6–7 array, 8–9
    // object.
    std::uniform_int_distribution<int> pick(0, 9);
    // Past depth 3 only kinds 0 to 5 can be picked, none of them containers, so the recursion
    // always ends.
    const int k = depth > 3 ? pick(rng) % 6 : pick(rng);
    switch (k) {
    case 0: return "null";
    case 1: return rng() % 2 ? "true" : "false";
    // rng() yields a 32-bit value, so the product reaches about 4.3e15, large ids that still fit
    // in an int64.
    case 2: return std::to_string(std::int64_t(rng()) * 1000003 - 7);
    // A mantissa in -1000..999, a fraction of up to three digits and an exponent in -20..19 always
    // stay within double range.
    case 3: return std::to_string(int(rng() % 2000) - 1000) + "." + std::to_string(rng() % 1000) + "e" + std::to_string(int(rng() % 40) - 20);
    case 4:
    case 5: {
        // Pieces are spliced into a JSON string, so escapes, a surrogate-pair escape and raw UTF-8
        // end up mixed in one value.
        static const char* pieces[] = {"a", "Z", " ", "\\n", "\\\"", "\\u00e9", "\\ud83d\\ude00", "\xc3\xa9", "\\/", "7"};
        std::string s = "\"";
        for (int i = int(rng() % 12); i > 0; --i) s += pieces[rng() % 10];
        return s + "\"";
    }
    case 6:
    case 7: {
        std::string s = "[";
        // The comma is added while more elements remain, so no trailing comma is produced; for
        // example, i = 2 gives "x," and then "y".
        for (int i = int(rng() % 5); i > 0; --i) s += randomDocument(rng, depth + 1) + (i > 1 ? "," : "");
        return s + "]";
    }
    default: {
        std::string s = "{";
        for (int i = int(rng() % 5); i > 0; --i)
            s += "\"k" + std::to_string(rng() % 8) + "\": " + randomDocument(rng, depth + 1) + (i > 1 ? ", " : "");
        return s + "}";
    }
    }
}

// Our value against RapidJSON's: numbers compared as doubles, keys with RapidJSON's duplicates
// collapsed as ours are.
bool sameValue(const JsonValue& ours, const rapidjson::Value& theirs, std::string& why) {
    using K = JsonValue::Kind;
    switch (theirs.GetType()) {
    // Each check either succeeds or stores the reason in why and returns false, through the comma
    // operator.
    case rapidjson::kNullType: return ours.kind() == K::Null || (why = "null", false);
    case rapidjson::kFalseType: return (ours.isBool() && !ours.boolValue()) || (why = "false", false);
    case rapidjson::kTrueType: return (ours.isBool() && ours.boolValue()) || (why = "true", false);
    case rapidjson::kNumberType: {
        if (!ours.isNumber()) return why = "number kind", false;
        const auto d = ours.asDouble();
        // An integer that both parsers read as int64 is compared exactly; otherwise both are
        // compared as doubles.
        if (theirs.IsInt64() && ours.asInt64()) return *ours.asInt64() == theirs.GetInt64() || (why = "int " + ours.text(), false);
        return (d && *d == theirs.GetDouble()) || (why = "double " + ours.text(), false);
    }
    case rapidjson::kStringType:
        return (ours.isString() && ours.text() == std::string(theirs.GetString(), theirs.GetStringLength())) ||
               (why = "string", false);
    case rapidjson::kArrayType: {
        if (!ours.isArray() || ours.items().size() != theirs.Size()) return why = "array size", false;
        for (rapidjson::SizeType i = 0; i < theirs.Size(); ++i)
            if (!sameValue(ours.items()[i], theirs[i], why)) return false;
        return true;
    }
    case rapidjson::kObjectType: {
        if (!ours.isObject()) return why = "object kind", false;
        // Counts distinct keys in RapidJSON's member list, which keeps every duplicate; ours keeps
        // only one per key.
        std::size_t distinct = 0;
        for (auto m = theirs.MemberBegin(); m != theirs.MemberEnd(); ++m) {
            // The last occurrence of a key wins in ours.
            auto last = m;
            // Finds the last occurrence of this key, whose value must match ours.
            for (auto n = m + 1; n != theirs.MemberEnd(); ++n)
                if (n->name == m->name) last = n;
            bool first = true;
            // Only the first occurrence of a key is checked, so each distinct key is checked once.
            for (auto n = theirs.MemberBegin(); n != m; ++n)
                if (n->name == m->name) first = false;
            if (!first) continue;
            ++distinct;
            const JsonValue* mine = ours.find(std::string_view(m->name.GetString(), m->name.GetStringLength()));
            if (!mine || !sameValue(*mine, last->value, why)) return why += " in member", false;
        }
        // Ours must have no keys beyond those RapidJSON saw.
        return distinct == ours.members().size() || (why = "member count", false);
    }
    }
    return false;
}

TEST(QKJsonParser, DamagedDocumentsGiveValueOrErrorAndAgreeWithRapidJson) {
    // A fixed seed, so every run generates the same documents and a failure reproduces.
    std::mt19937 rng(20261213);
    // Bytes used for damage; the sizeof - 1 below excludes the terminating zero.
    static const char damage[] = "[]{}\",:\\ 0-+.eE\x01\ttfnu\xc3\xff";
    int parsed = 0, refused = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string text = randomDocument(rng);
        // One round in four is left intact, so many well-formed documents are tested.
        if (round % 4 != 0) {  // three in four damaged: replace, insert or delete bytes
            // One to three edits; the check on empty text avoids taking a modulus by zero.
            for (int edits = 1 + int(rng() % 3); edits > 0 && !text.empty(); --edits) {
                const std::size_t at = rng() % text.size();
                const char c = damage[rng() % (sizeof damage - 1)];
                switch (rng() % 3) {
                case 0: text[at] = c; break;
                case 1: text.insert(text.begin() + std::ptrdiff_t(at), c); break;
                default: text.erase(at, 1);
                }
            }
        }
        QKJsonParser p;
        // fragmentWithString is used because a generated document can be a bare scalar.
        auto ours = p.fragmentWithString(text);
        if (ours) {
            ++parsed;
            EXPECT_TRUE(p.errorTrace().empty()) << text;
            // What we read, written and read again, is the same value.
            QKJsonParser again;
            // Writing compactly and reading back must give an equal value, so no value is read
            // that cannot be written faithfully.
            auto reread = again.fragmentWithString(compact(*ours));
            ASSERT_TRUE(reread) << text;
            EXPECT_TRUE(*reread == *ours) << text;
        } else {
            ++refused;
            ASSERT_FALSE(p.errorTrace().empty()) << text;
        }
        rapidjson::Document doc;
        // Full precision keeps RapidJSON's doubles comparable with ours, and encoding validation
        // makes it refuse malformed UTF-8 as ours does.
        doc.Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
        // RapidJSON takes a lone low surrogate escape as a character of its own; we refuse it.
        const bool loneLow = !ours && p.errorTrace().front()->description == "Invalid high character in surrogate pair";
        // Only one direction is checked: ours may read what RapidJSON refuses, for example missing
        // commas or input after a zero byte.
        if (!doc.HasParseError() && !loneLow) {
            // Any other refusal of text RapidJSON accepts is a disagreement and stops the test.
            ASSERT_TRUE(ours) << "RapidJSON reads what we refuse: " << text << " -> " << p.errorTrace().back()->description;
            std::string why;
            EXPECT_TRUE(sameValue(*ours, doc, why)) << text << " (" << why << ")";
        }
    }
    // Both counts must exceed 1000 so that the accepting and refusing paths each ran often.
    EXPECT_GT(parsed, 1000);
    EXPECT_GT(refused, 1000);
}

}  // namespace
