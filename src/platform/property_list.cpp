/*
 * Reads and writes XML property lists holding one flat dictionary. ParsePlistDict runs expat with
 * three callbacks that share a ParseState: onStart checks each element against its depth, onText
 * gathers character data, and onEnd pairs each key with the value after it in the map. The first
 * error found is kept and turns the result into nothing. FormatPlistDict writes the map back as
 * XML, and PlistValue keeps each value as its text, converting to a number only when asked.
 */
#include "platform/property_list.h"

#include <expat.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace {

struct ParseState {
    PlistDict dict;
    // Names of the open elements: size 1 inside plist, 2 inside dict, 3 inside a key or value.
    std::vector<std::string> path;  // open elements
    // Character data of the open element; cleared at each start and end tag, so whitespace between
    // elements is dropped.
    std::string text;
    // A key that has been read but not yet paired with a value.
    std::optional<std::string> pendingKey;
    std::string error;
    bool sawDict = false;

    void fail(std::string why) {
        // Only the first error is kept, since expat goes on parsing and calling the handlers after
        // it.
        if (error.empty()) error = std::move(why);
    }
};

// Gives nothing for names such as dict, array or data, which makes them unsupported inside the
// dictionary.
std::optional<PlistValue::Type> valueType(const std::string& name) {
    using T = PlistValue::Type;
    if (name == "string") return T::String;
    if (name == "integer") return T::Integer;
    if (name == "real") return T::Real;
    if (name == "true") return T::True;
    if (name == "false") return T::False;
    if (name == "date") return T::Date;
    return std::nullopt;
}

void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char**) {
    auto& s = *static_cast<ParseState*>(user);
    const std::string n = name;
    const std::size_t depth = s.path.size();
    // Depth is checked before the push: the root must be plist, its child a single dict, the
    // dict's children keys or plain values, and nothing may sit deeper.
    if (depth == 0 && n != "plist") s.fail("the file is not a property list");
    else if (depth == 1 && n != "dict") s.fail("the property list does not hold a dictionary");
    else if (depth == 1 && s.sawDict) s.fail("the property list holds more than one dictionary");
    else if (depth == 2 && n != "key" && !valueType(n)) s.fail("unsupported value <" + n + ">");
    else if (depth >= 3) s.fail("nested values are not supported");
    if (depth == 1) s.sawDict = true;
    s.path.push_back(n);
    s.text.clear();
}

void XMLCALL onEnd(void* user, const XML_Char*) {
    auto& s = *static_cast<ParseState*>(user);
    // Size 3 means a key or value inside the dict is closing. A repeated key overwrites the
    // earlier value, so the last one wins.
    if (s.path.size() == 3) {
        const std::string& n = s.path.back();
        if (n == "key") {
            if (s.pendingKey) s.fail("key \"" + *s.pendingKey + "\" has no value");
            s.pendingKey = s.text;
        } else if (const auto type = valueType(n)) {
            if (!s.pendingKey) s.fail("a value without a key");
            else s.dict[*s.pendingKey] = PlistValue{*type, s.text};
            s.pendingKey.reset();
        }
    }
    // The dict is closing while a key is still unpaired.
    if (s.path.size() == 2 && s.pendingKey) s.fail("key \"" + *s.pendingKey + "\" has no value");
    s.path.pop_back();
    s.text.clear();
}

void XMLCALL onText(void* user, const XML_Char* text, int len) {
    auto& s = *static_cast<ParseState*>(user);
    s.text.append(text, std::size_t(len));
}

void appendEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            // A reader folds a bare carriage return into a line feed: written as a reference it
            // reads back as itself.
            case '\r': out += "&#13;"; break;
            default: out += c;
        }
    }
}

// Strips space, tab, line feed and carriage return from both ends.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

const char* elementName(PlistValue::Type type) {
    switch (type) {
        case PlistValue::Type::String: return "string";
        case PlistValue::Type::Integer: return "integer";
        case PlistValue::Type::Real: return "real";
        case PlistValue::Type::True: return "true";
        case PlistValue::Type::False: return "false";
        case PlistValue::Type::Date: return "date";
    }
    // Reached only for a value outside the enumerators.
    return "string";
}

}  // namespace

PlistValue PlistValue::integer(std::int64_t value) { return {Type::Integer, std::to_string(value)}; }

PlistValue PlistValue::real(double value) {
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;  // shortest exact form, no locale
    return {Type::Real, std::string(buffer, end)};
}

std::string PlistValue::asText() const {
    if (type == Type::True) return "1";
    if (type == Type::False) return "0";
    return text;
}

std::optional<double> PlistValue::asReal() const {
    if (type == Type::True) return 1.0;
    if (type == Type::False) return 0.0;
    if (type != Type::Integer && type != Type::Real) return std::nullopt;
    std::string_view t = trimmed(text);
    // from_chars takes no leading plus sign, so one is dropped here; " +2.5 " reads as 2.5.
    // Infinities and NaN read as nothing.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<std::int64_t> PlistValue::asInteger() const {
    if (type == Type::True) return 1;
    if (type == Type::False) return 0;
    if (type == Type::Integer) {
        std::string_view t = trimmed(text);
        if (!t.empty() && t.front() == '+') t.remove_prefix(1);
        std::int64_t value = 0;
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
        // The whole trimmed text must be the number; a value outside the 64-bit range fails with
        // result_out_of_range and gives nothing.
        if (ec == std::errc() && end == t.data() + t.size()) return value;
        return std::nullopt;
    }
    const auto real = asReal();
    // Only values that fit: the conversion of anything else is undefined.
    if (!real || !(*real > -9.2e18 && *real < 9.2e18)) return std::nullopt;
    // The cast cuts toward zero: 3.9 gives 3 and -3.9 gives -3.
    return std::int64_t(*real);
}

std::optional<PlistDict> ParsePlistDict(std::string_view xml, std::string* error) {
    ParseState state;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (parser == nullptr) {
        if (error) *error = "out of memory";
        return std::nullopt;
    }
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    // XML_Parse takes an int length, so longer input counts as a failed parse; XML_TRUE marks this
    // as the only chunk.
    bool parsed = xml.size() <= std::size_t(std::numeric_limits<int>::max()) &&
                  XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
    if (!parsed) {
        // If a handler has already failed, its error is kept and this one is dropped.
        state.fail(std::string("XML error at line ") + std::to_string(XML_GetCurrentLineNumber(parser)) + ": " +
                   XML_ErrorString(XML_GetErrorCode(parser)));
    }
    XML_ParserFree(parser);
    // Catches well-formed XML with a plist root but no dict, such as <plist/>.
    if (state.error.empty() && !state.sawDict) state.fail("the property list does not hold a dictionary");
    if (!state.error.empty()) {
        if (error) *error = state.error;
        return std::nullopt;
    }
    return std::move(state.dict);
}

std::string FormatPlistDict(const PlistDict& dict) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    // The map yields keys in sorted order, so the same content always gives the same text.
    for (const auto& [key, value] : dict) {
        out += "\t<key>";
        appendEscaped(out, key);
        out += "</key>\n\t<";
        out += elementName(value.type);
        // true and false are written as the empty elements <true/> and <false/>.
        if (value.type == PlistValue::Type::True || value.type == PlistValue::Type::False) {
            out += "/>\n";
            continue;
        }
        out += '>';
        appendEscaped(out, value.text);
        out += "</";
        out += elementName(value.type);
        out += ">\n";
    }
    out += "</dict>\n</plist>\n";
    return out;
}

std::optional<std::string> PlistUnstorableReason(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    // Walks the text one character at a time; 0x7F passes, and of the bytes below 0x20 only tab,
    // line feed and carriage return do.
    for (std::size_t i = 0; i < n;) {
        const unsigned c = p[i];
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return "it holds a control character";
            ++i;
            continue;
        }
        // Lead byte: the length of the sequence and the smallest code point it may carry.
        std::size_t len;
        unsigned cp, min;
        if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F, min = 0x80;
        else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F, min = 0x800;
        else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07, min = 0x10000;
        else return "it is not UTF-8 text";
        // The whole sequence must fit in what is left of the text.
        if (n - i < len) return "it is not UTF-8 text";
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return "it is not UTF-8 text";
            cp = cp << 6 | (p[i + k] & 0x3F);
        }
        // Rejects overlong forms (C0 80 decodes to 0, below its minimum 0x80), code points past
        // 0x10FFFF, UTF-16 surrogates, and U+FFFE and U+FFFF.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
            return "it is not UTF-8 text";
        i += len;
    }
    return std::nullopt;
}
