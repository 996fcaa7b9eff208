/*
 * Parses JSON text into JsonValue trees and writes trees back to text, with a facade that owns one
 * parser and one writer. Both sides walk nesting with an explicit stack of frames instead of
 * recursion. Both count depth against a limit that setMaxDepth gives to each. Failures are
 * recorded as a chain of error records, each newer record wrapping the one before it, and the
 * facade copies that trace from whichever side failed. Numbers are kept as their source text after
 * a grammar and range check.
 */
#include "netvault/qk_json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Byte classes for the scanners.
enum : std::uint8_t { kPlain = 0, kSpace = 1, kStringStop = 2 };

// Every byte at or above 0x80 stays kPlain, so UTF-8 sequences pass through the string scanner
// untouched; the space class also takes vertical tab and form feed.
constexpr std::array<std::uint8_t, 256> makeClasses() {
    std::array<std::uint8_t, 256> t{};
    for (int c : {' ', '\t', '\n', '\v', '\f', '\r'}) t[std::size_t(c)] |= kSpace;
    for (int c = 0; c < 0x20; ++c) t[std::size_t(c)] |= kStringStop;
    t['"'] |= kStringStop;
    t['\\'] |= kStringStop;
    return t;
}
constexpr std::array<std::uint8_t, 256> kClass = makeClasses();

inline bool isSpace(char c) { return kClass[std::uint8_t(c)] & kSpace; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

inline void skipSpace(const char*& p, const char* end) {
    while (p < end && isSpace(*p)) ++p;
}

// The first byte from `p` that ends a run of plain string bytes (a quote, a backslash or a
// control character), or `end`. Eight bytes at a time where it can.
inline const char* stringRunEnd(const char* p, const char* end) {
    // Each test is the byte-wise "has a byte below n" trick: subtracting n from every byte sets a
    // byte's high bit when that byte was below n and had no high bit of its own. XOR with the
    // repeated quote or backslash turns a matching byte into zero, which the same test with n = 1
    // then finds. A flagged word is left for the byte loop below to place exactly.
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    while (end - p >= 8) {
        std::uint64_t w;
        // memcpy reads the eight bytes with no alignment requirement on p.
        std::memcpy(&w, p, 8);
        const std::uint64_t quote = w ^ (kOnes * '"'), slash = w ^ (kOnes * '\\');
        const std::uint64_t hit = ((w - kOnes * 0x20) & ~w) | ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash);
        if (hit & kHighs) break;
        p += 8;
    }
    while (p < end && !(kClass[std::uint8_t(*p)] & kStringStop)) ++p;
    return p;
}

// Formats one byte into a message; the callers' formats fit well within the 64-byte buffer.
std::string hexByte(const char* format, unsigned byte) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, byte);
    return buf;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

}  // namespace

// ---------------------------------------------------------------- base

void QKJsonBase::addErrorWithCode(int code, std::string description) {
    // Each new record wraps the latest one, so back() of the trace is the newest, outermost
    // message and its chain reaches back to the first cause.
    ErrorPtr previous = errorTrace_.empty() ? nullptr : errorTrace_.back();
    errorTrace_.push_back(ErrorRecord::make(QKJsonErrorDomain, code, std::move(description), std::move(previous)));
}

// ---------------------------------------------------------------- parser

struct QKJsonParser::Frame {
    // Marks a container that is the whole document, whose finished value goes into parse()'s top
    // instead of a scratch slot.
    static constexpr std::size_t kTop = SIZE_MAX;
    bool isObject = false;
    bool parentIsObject = false;
    std::size_t slot = kTop;  // the container's own place in its parent's scratch (kTop: the result)
    std::size_t start = 0;    // where its elements begin in the scratch
    std::string key;          // of the value being read, in an object
};

// Accepts only an array or object at the top; a scalar document parses but is then rejected with a
// fragment error.
std::optional<JsonValue> QKJsonParser::objectWithString(std::optional<std::string_view> text) {
    auto value = fragmentWithString(text);
    if (!value) return std::nullopt;
    if (!value->isContainer()) {
        addErrorWithCode(QKJsonErrorFragment, "Valid fragment, but not JSON");
        return std::nullopt;
    }
    return value;
}

std::optional<JsonValue> QKJsonParser::fragmentWithString(std::optional<std::string_view> text) {
    clearErrorTrace();
    // Invalid UTF-8 is reported with the same missing-input code and message as an absent text.
    if (!text || !IsValidUtf8(*text)) {
        addErrorWithCode(QKJsonErrorInputMissing, "Input was 'nil'");
        return std::nullopt;
    }
    depth_ = 0;
    const char* p = text->data();
    // The text ends at its first zero byte.
    const void* zero = std::memchr(p, 0, text->size());
    // Example: the bytes "[1]\0xyz" parse as "[1]" and the rest is never seen.
    const char* end = zero ? static_cast<const char*>(zero) : p + text->size();
    auto value = parse(p, end);
    if (!value) return std::nullopt;
    // parse() leaves p just after the top value; only whitespace may follow it.
    skipSpace(p, end);
    if (p != end) {
        addErrorWithCode(QKJsonErrorGarbage, "Garbage after JSON");
        return std::nullopt;
    }
    return value;
}

// Runs one state machine over the text: Value reads any value, ArrayNext and ObjectNext choose
// between closing and the next element or key, Have handles what follows a finished value, and
// Fail writes the enclosing frames' messages. An opened container pushes a frame and returns to
// the loop, so deep nesting costs heap memory, not call stack.
std::optional<JsonValue> QKJsonParser::parse(const char*& p, const char* end) {
    std::vector<Frame> stack;
    // Elements and members of the open containers, innermost last. Each value is read straight
    // into its slot here; a closing container takes its own elements, sized exactly, into the
    // slot its parent gave it, so no container grows by doubling.
    std::vector<JsonValue> items;
    // Arrays and objects keep separate scratch vectors, so the elements of the innermost open
    // array are always the tail of items from its frame's start, whatever objects lie between, and
    // likewise for members.
    std::vector<JsonMember> members;
    JsonValue top;
    // Example: in {"a":[1,} the '}' fails in Value with this flag false, giving "Unrecognised
    // leading character", then "Expected value while parsing array", then "Object value expected
    // for key: a".
    bool ownFailure = false;  // the innermost frame failed in its own syntax (not in a value)

    enum class Step { Value, ArrayNext, ObjectNext, Have, Fail };
    Step step = Step::Value;

    // Where the value being read goes.
    const auto slot = [&]() -> JsonValue& {
        // At the top level the value goes into top and nothing is pushed.
        if (stack.empty()) return top;
        Frame& f = stack.back();
        // Each member copies the frame's key now, while the frame keeps its own copy for Fail's
        // message.
        if (f.isObject) return members.emplace_back(JsonMember{f.key, JsonValue()}).value;  // the key stays for messages
        return items.emplace_back();
    };
    // The slot of the innermost container, once its parent's scratch has moved on.
    const auto containerSlot = [&](const Frame& f) -> JsonValue& {
        if (f.slot == Frame::kTop) return top;
        // The slot is found by index, not kept as a reference, because pushes into items or
        // members while the container was open may have moved the vectors.
        return f.parentIsObject ? members[f.slot].value : items[f.slot];
    };

    // At the closing bracket or brace: the innermost container takes its elements off the
    // scratch and goes into its slot.
    const auto closeContainer = [&](auto& scratch, auto make) {
        // Consumes the closing bracket or brace and ends this level of depth.
        ++p;
        --depth_;
        const Frame& f = stack.back();
        const auto first = scratch.begin() + std::ptrdiff_t(f.start);
        using Elements = std::decay_t<decltype(scratch)>;
        // make wraps the moved elements, as JsonValue::array or JsonValue::object, in one vector
        // sized to exactly this container's count.
        JsonValue container = make(Elements(std::make_move_iterator(first), std::make_move_iterator(scratch.end())));
        // The parent's own slot lies before f.start, so erasing the tail leaves it in place for
        // containerSlot.
        scratch.erase(first, scratch.end());
        containerSlot(f) = std::move(container);
        stack.pop_back();
    };

    const auto openContainer = [&](bool isObject) {
        ++depth_;
        // A limit of zero means no limit. Example: with a limit of 2, "[[[" fails at the third
        // bracket. depth_ is not restored on failure; the next fragmentWithString resets it.
        if (maxDepth_ != 0 && depth_ > maxDepth_) {
            addErrorWithCode(QKJsonErrorDepth, "Nested too deep");
            return false;
        }
        Frame f;
        f.isObject = isObject;
        if (stack.empty()) {
            f.slot = Frame::kTop;
        } else {
            f.parentIsObject = stack.back().isObject;
            // Reserves the container's place in its parent before its start is taken, so the new
            // frame's elements begin after that place and never include it.
            slot();
            f.slot = f.parentIsObject ? members.size() - 1 : items.size() - 1;
        }
        f.start = isObject ? members.size() : items.size();
        stack.push_back(std::move(f));
        return true;
    };

    for (;;) {
        switch (step) {
        case Step::Value: {
            skipSpace(p, end);
            if (p == end) {
                addErrorWithCode(QKJsonErrorEndOfInput, "Unexpected end of string");
                step = Step::Fail;
                break;
            }
            // c is consumed here; the number branch steps back to read it again.
            const char c = *p++;
            switch (c) {
            case '{':
                step = openContainer(true) ? Step::ObjectNext : Step::Fail;
                break;
            case '[':
                step = openContainer(false) ? Step::ArrayNext : Step::Fail;
                break;
            case '"': {
                std::string s;
                if (scanString(p, end, s)) {
                    slot().assignString(std::move(s));
                    step = Step::Have;
                } else {
                    step = Step::Fail;
                }
                break;
            }
            case 't':
            case 'f':
            case 'n': {
                // The first letter is already consumed; only the rest of the literal is compared,
                // and only if enough bytes remain.
                const std::string_view rest = c == 't' ? "rue" : c == 'f' ? "alse" : "ull";
                if (std::size_t(end - p) >= rest.size() && std::string_view(p, rest.size()) == rest) {
                    p += rest.size();
                    JsonValue& v = slot();
                    // null leaves the slot as it was constructed.
                    if (c != 'n') v.assignBool(c == 't');
                    step = Step::Have;
                } else {
                    addErrorWithCode(QKJsonErrorParse, c == 't' ? "Expected 'true'" : c == 'f' ? "Expected 'false'" : "Expected 'null'");
                    step = Step::Fail;
                }
                break;
            }
            case '+':
                addErrorWithCode(QKJsonErrorBadNumber, "Leading + disallowed in number");
                step = Step::Fail;
                break;
            default:
                if (c == '-' || isDigit(c)) {
                    // scanNumber needs p on the sign or first digit; the value keeps the exact
                    // source text between start and where the scan stopped.
                    --p;
                    const char* start = p;
                    if (scanNumber(p, end)) {
                        slot().assignNumber(std::string(start, p));
                        step = Step::Have;
                    } else {
                        step = Step::Fail;
                    }
                } else {
                    addErrorWithCode(QKJsonErrorParse, "Unrecognised leading character");
                    step = Step::Fail;
                }
            }
            break;
        }
        case Step::ArrayNext: {
            skipSpace(p, end);
            if (p == end) {
                addErrorWithCode(QKJsonErrorEndOfInput, "End of input while parsing array");
                ownFailure = true;
                step = Step::Fail;
            } else if (*p == ']') {
                // After closing, the finished container counts as a value of its parent, or ends
                // the parse when it was the top.
                closeContainer(items, [](JsonArray a) { return JsonValue::array(std::move(a)); });
                step = Step::Have;
            } else {
                step = Step::Value;
            }
            break;
        }
        case Step::ObjectNext: {
            skipSpace(p, end);
            if (p == end) {
                addErrorWithCode(QKJsonErrorEndOfInput, "End of input while parsing object");
                ownFailure = true;
                step = Step::Fail;
                break;
            }
            if (*p == '}') {
                closeContainer(members, [](JsonObject o) { return JsonValue::object(std::move(o)); });
                step = Step::Have;
                break;
            }
            Frame& f = stack.back();
            f.key.clear();
            // The key is read into the frame, not a scratch slot; its member is created only when
            // the value's slot is taken.
            if (*p != '"' || !scanString(++p, end, f.key)) {
                addErrorWithCode(QKJsonErrorParse, "Object key string expected");
                ownFailure = true;
                step = Step::Fail;
                break;
            }
            skipSpace(p, end);
            if (p == end || *p != ':') {
                addErrorWithCode(QKJsonErrorParse, "Expected ':' separating key and value");
                ownFailure = true;
                step = Step::Fail;
                break;
            }
            ++p;
            step = Step::Value;
            break;
        }
        case Step::Have: {
            // At the top the value is complete; fragmentWithString checks what follows it.
            if (stack.empty()) return top;
            const Frame& f = stack.back();
            const char close = f.isObject ? '}' : ']';
            skipSpace(p, end);
            if (p < end && *p == ',') {
                ++p;
                skipSpace(p, end);
                // Example: "[1,]" consumes the comma and then finds ']' here.
                if (p < end && *p == close) {
                    addErrorWithCode(QKJsonErrorTrailingComma, f.isObject ? "Trailing comma disallowed in object"
                                                                         : "Trailing comma disallowed in array");
                    ownFailure = true;
                    step = Step::Fail;
                    break;
                }
            }
            step = f.isObject ? Step::ObjectNext : Step::ArrayNext;
            break;
        }
        case Step::Fail: {
            // Every enclosing container that was reading a value says so, innermost first.
            std::size_t n = stack.size();
            // The innermost frame already gave its own message when ownFailure is set.
            if (ownFailure && n > 0) --n;
            while (n > 0) {
                const Frame& f = stack[--n];
                if (f.isObject) addErrorWithCode(QKJsonErrorParse, "Object value expected for key: " + f.key);
                else addErrorWithCode(QKJsonErrorParse, "Expected value while parsing array");
            }
            return std::nullopt;
        }
        }
    }
}

// Entered just after the opening quote; on success p is just past the closing quote and out holds
// the decoded bytes. Each failure adds at least one record and leaves out partly filled.
bool QKJsonParser::scanString(const char*& p, const char* end, std::string& out) {
    // Fast road: no escape before the closing quote.
    const char* run = stringRunEnd(p, end);
    // A stop that is a quote ends the string; a backslash or control byte sends it to the slow
    // loop.
    if (run < end && *run == '"') {
        out.assign(p, run);
        p = run + 1;
        return true;
    }
    // Escapes only shrink the text, so the bytes up to the next quote bound the string's length
    // up to there: one allocation for most escaped strings.
    if (const void* quote = std::memchr(run, '"', std::size_t(end - run)))
        out.reserve(std::size_t(static_cast<const char*>(quote) - p));
    // Keeps the plain prefix already scanned; the loop resumes at the stop byte.
    out.assign(p, run);
    p = run;
    for (;;) {
        if (p == end) {
            addErrorWithCode(QKJsonErrorEndOfInput, "Unexpected EOF while parsing string");
            return false;
        }
        const char c = *p;
        if (c == '"') {
            ++p;
            return true;
        }
        if (c == '\\') {
            if (++p == end) {
                addErrorWithCode(QKJsonErrorEndOfInput, "Unexpected EOF while parsing string");
                return false;
            }
            const char e = *p++;
            switch (e) {
            case '"':
            case '\\':
            // The escaped solidus decodes to '/'; the writer never escapes it.
            case '/': out += e; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::uint32_t cp = 0;
                if (!scanUnicode(p, end, cp)) {
                    addErrorWithCode(QKJsonErrorUnicode, "Broken unicode character");
                    return false;
                }
                // Surrogate pairs are already joined by scanUnicode, so each call appends one
                // whole character.
                appendUtf8(out, cp);
                break;
            }
            default:
                addErrorWithCode(QKJsonErrorEscape, hexByte("Illegal escape sequence '0x%x'", std::uint8_t(e)));
                return false;
            }
        } else if (std::uint8_t(c) < 0x20) {
            addErrorWithCode(QKJsonErrorControl, hexByte("Unescaped control character '0x%x'", std::uint8_t(c)));
            return false;
        }
        // After an escape, the next plain run is copied in one append.
        run = stringRunEnd(p, end);
        out.append(p, run);
        p = run;
    }
}

// Reads exactly four hex digits of either case into v; example "00e9" goes 0, 0, 14, 233, giving
// 0xE9.
bool QKJsonParser::scanHexQuad(const char*& p, const char* end, std::uint32_t& v) {
    v = 0;
    for (int i = 0; i < 4; ++i) {
        const int c = p < end ? std::uint8_t(*p) : -1;
        ++p;
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) {
            // Keeps p from resting beyond end when the digits ran out.
            if (p > end) p = end;
            addErrorWithCode(QKJsonErrorUnicode, "Missing hex digit in quad");
            return false;
        }
        v = v * 16 + std::uint32_t(d);
    }
    return true;
}

// On failure the records chain: the missing digit, then the missing quad, then scanString's
// broken-character record.
bool QKJsonParser::scanUnicode(const char*& p, const char* end, std::uint32_t& cp) {
    std::uint32_t hi = 0, lo = 0;
    if (!scanHexQuad(p, end, hi)) {
        addErrorWithCode(QKJsonErrorUnicode, "Missing hex quad");
        return false;
    }
    if (hi >= 0xD800 && hi < 0xDC00) {
        if (!(end - p >= 2 && p[0] == '\\' && p[1] == 'u' && (p += 2, scanHexQuad(p, end, lo)))) {
            addErrorWithCode(QKJsonErrorUnicode, "Missing low character in surrogate pair");
            return false;
        }
        if (lo < 0xDC00 || lo > 0xDFFF) {
            addErrorWithCode(QKJsonErrorUnicode, "Invalid low surrogate char");
            return false;
        }
        cp = 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00);
        return true;
    }
    // A low surrogate on its own is rejected.
    if (hi >= 0xDC00 && hi < 0xE000) {
        addErrorWithCode(QKJsonErrorUnicode, "Invalid high character in surrogate pair");
        return false;
    }
    cp = hi;
    return true;
}

// Checks number grammar and range only; the caller keeps the text. It needs p < end with *p a '-'
// or a digit, since the first byte is read unchecked.
bool QKJsonParser::scanNumber(const char*& p, const char* end) {
    const char* start = p;
    if (*p == '-') ++p;
    const char* intStart = p;
    // A lone 0 may be followed only by a fraction or an exponent: "01" is rejected, but "0.1" and
    // "0e5" are not.
    if (p < end && *p == '0') {
        ++p;
        if (p < end && isDigit(*p)) {
            addErrorWithCode(QKJsonErrorBadNumber, "Leading 0 disallowed in number");
            return false;
        }
    } else if (p == end || !isDigit(*p)) {
        addErrorWithCode(QKJsonErrorBadNumber, "No digits after initial minus");
        return false;
    } else {
        while (p < end && isDigit(*p)) ++p;
    }
    const char* intEnd = p;
    const char* fracStart = p;
    const char* fracEnd = p;
    if (p < end && *p == '.') {
        ++p;
        if (p == end || !isDigit(*p)) {
            addErrorWithCode(QKJsonErrorBadNumber, "No digits after decimal point");
            return false;
        }
        fracStart = p;
        while (p < end && isDigit(*p)) ++p;
        fracEnd = p;
    }
    long exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negative = false;
        if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
        if (p == end || !isDigit(*p)) {
            addErrorWithCode(QKJsonErrorBadNumber, "No digits after exponent");
            return false;
        }
        for (; p < end && isDigit(*p); ++p)
            if (exponent < 1000000) exponent = exponent * 10 + (*p - '0');
        if (negative) exponent = -exponent;
    }
    // Beyond a double's range there is no value to keep. The decimal exponent of the leading
    // digit decides at once unless it sits at the edge.
    if (exponent != 0 || intEnd - intStart > 300) {
        long lead;
        const char* q = intStart;
        while (q < intEnd && *q == '0') ++q;
        if (q < intEnd) {
            // lead is the power of ten of the first significant digit: "12.5e3" has two integer
            // digits, so lead = 1 + 3 = 4, as 12500 is 1.25e4.
            lead = long(intEnd - q) - 1 + exponent;
        } else {
            q = fracStart;
            while (q < fracEnd && *q == '0') ++q;
            // With a zero integer part, leading fraction zeros lower it: "0.00123e2" gives -2 - 1
            // + 2 = -1, as 0.123 is 1.23e-1. An all-zero number takes LONG_MIN and can never
            // overflow.
            lead = q < fracEnd ? -long(q - fracStart) - 1 + exponent : LONG_MIN;  // zero
        }
        // Values that shrink toward zero pass; only too-large magnitudes fail.
        bool overflow = lead > 308;
        if (lead == 308) {
            // At lead 308 the digits decide (1.7e308 fits, 1.8e308 does not), so the standard
            // conversion settles it.
            double d = 0;
            const auto r = std::from_chars(start, p, d);
            overflow = r.ec == std::errc::result_out_of_range || !std::isfinite(d);
        }
        if (overflow) {
            addErrorWithCode(QKJsonErrorBadNumber, "Failed creating decimal instance");
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------- writer

namespace {

// Same set as the parser's string stops: control bytes, quote and backslash.
constexpr std::array<bool, 256> makeEscapeSet() {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[std::size_t(c)] = true;
    t['"'] = t['\\'] = true;
    return t;
}
constexpr std::array<bool, 256> kNeedsEscape = makeEscapeSet();

// Writes s in quotes, copying runs of plain bytes in one append; bytes at or above 0x80 and '/'
// pass unchanged.
void appendString(std::string& out, std::string_view s) {
    out += '"';
    const char* p = s.data();
    const char* end = p + s.size();
    while (p < end) {
        const char* run = p;
        while (run < end && !kNeedsEscape[std::uint8_t(*run)]) ++run;
        out.append(p, run);
        if (run == end) break;
        const char c = *run;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default: {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(std::uint8_t(c)));
            out += buf;
        }
        }
        p = run + 1;
    }
    out += '"';
}

// One line break, then two spaces per depth; at depth 0 just the break.
void appendIndent(std::string& out, unsigned depth) {
    out += '\n';
    out.append(std::size_t(depth) * 2, ' ');
}

// The compact text's length, give or take escapes and indents: one allocation for the text
// instead of a series of growing copies.
std::size_t estimatedLength(const JsonValue& root) {
    // n counts bytes as the compact writer spends them; each container adds one byte per element,
    // enough for its commas, and each member adds its key's quotes and a colon.
    std::size_t n = 0;
    std::vector<const JsonValue*> pending{&root};
    while (!pending.empty()) {
        const JsonValue* v = pending.back();
        pending.pop_back();
        switch (v->kind()) {
        case JsonValue::Kind::Null:
        // Five covers "false"; "null" and "true" take four.
        case JsonValue::Kind::Bool: n += 5; break;
        case JsonValue::Kind::Number: n += v->text().size(); break;
        case JsonValue::Kind::String: n += v->text().size() + 2; break;
        case JsonValue::Kind::Array:
            n += 2 + v->items().size();
            for (const auto& c : v->items()) pending.push_back(&c);
            break;
        case JsonValue::Kind::Object:
            n += 2 + v->members().size();
            for (const auto& m : v->members()) {
                n += m.key.size() + 3;
                pending.push_back(&m.value);
            }
            break;
        // A fixed guess, since a proxy's real length is unknown until written.
        case JsonValue::Kind::Foreign: n += 16; break;
        }
    }
    // A thirty-second more leaves room for escapes and indents; for example n = 320 reserves 330.
    return n + n / 32;
}

}  // namespace

// A top-level foreign value is accepted when its proxyForJson succeeds; that proxy is only a test
// and is asked for again while writing.
std::optional<std::string> QKJsonWriter::stringWithObject(const JsonValue& value) {
    bool accepted = value.isContainer();
    if (!accepted && value.foreignObject()) {
        JsonValue proxy;
        accepted = value.foreignObject()->proxyForJson(proxy);
    }
    if (!accepted) {
        // stringWithFragment clears the trace itself, so only this early failure needs the clear
        // here.
        clearErrorTrace();
        addErrorWithCode(QKJsonErrorFragment, "Not valid type for JSON");
        return std::nullopt;
    }
    return stringWithFragment(value);
}

std::optional<std::string> QKJsonWriter::stringWithFragment(const JsonValue& root) {
    clearErrorTrace();
    depth_ = 0;
    std::string out;
    // At least 128 bytes, so small documents do not reallocate.
    out.reserve(std::max<std::size_t>(128, estimatedLength(root)));

    struct Frame {
        const JsonValue* container;
        std::size_t next = 0;
        std::vector<std::size_t> order;  // member order when keys are sorted
    };
    std::vector<Frame> stack;
    // Frames and child pointers may point into a proxy, so each proxy lives until the walk ends.
    std::vector<std::unique_ptr<JsonValue>> proxies;  // live until the text is done

    // Writes a scalar, or opens a container (pushing its frame); false on failure.
    const auto writeValue = [&](const JsonValue* v) {
        // A proxy may itself be foreign; after 64 hops the chain is reported as unsupported.
        for (int hops = 0; v->kind() == JsonValue::Kind::Foreign; ++hops) {
            auto proxy = std::make_unique<JsonValue>();
            if (hops == 64 || !v->foreignObject()->proxyForJson(*proxy)) {
                addErrorWithCode(QKJsonErrorUnsupported, "JSON serialisation not supported for " + v->foreignObject()->typeName());
                return false;
            }
            v = proxies.emplace_back(std::move(proxy)).get();
        }
        switch (v->kind()) {
        case JsonValue::Kind::Null: out += "null"; return true;
        case JsonValue::Kind::Bool: out += v->boolValue() ? "true" : "false"; return true;
        case JsonValue::Kind::Number: out += v->text(); return true;
        case JsonValue::Kind::String: appendString(out, v->text()); return true;
        case JsonValue::Kind::Array:
        case JsonValue::Kind::Object: {
            // Depth counts open containers as in the parser, with the same zero-means-none limit.
            ++depth_;
            if (maxDepth_ != 0 && depth_ > maxDepth_) {
                addErrorWithCode(QKJsonErrorDepth, "Nested too deep");
                return false;
            }
            Frame f{v, 0, {}};
            if (v->isObject()) {
                out += '{';
                if (sortKeys_) {
                    const JsonObject& m = v->members();
                    f.order.resize(m.size());
                    for (std::size_t i = 0; i < m.size(); ++i) f.order[i] = i;
                    // Sorts indices, not members, so the container stays untouched; stable_sort
                    // keeps duplicate keys in their stored order.
                    std::stable_sort(f.order.begin(), f.order.end(),
                                     [&](std::size_t a, std::size_t b) { return m[a].key < m[b].key; });
                }
            } else {
                out += '[';
            }
            stack.push_back(std::move(f));
            return true;
        }
        // No foreign value remains after the proxy loop; this falls through to failure.
        case JsonValue::Kind::Foreign: break;
        }
        return false;
    };

    // Human-readable output also puts spaces around the colon.
    const char* colon = humanReadable_ ? " : " : ":";
    bool ok = writeValue(&root);
    while (ok && !stack.empty()) {
        Frame& f = stack.back();
        const bool isObject = f.container->isObject();
        const std::size_t count = isObject ? f.container->members().size() : f.container->items().size();
        // Empty containers close on the same line, as "[]" and "{}", since indenting is skipped
        // when count is 0. Example: human-readable {"a":[1]} becomes "{\n  \"a\" : [\n    1\n
        // ]\n}".
        if (f.next == count) {
            --depth_;
            if (humanReadable_ && count > 0) appendIndent(out, depth_);
            out += isObject ? '}' : ']';
            stack.pop_back();
            continue;
        }
        if (f.next > 0) out += ',';
        if (humanReadable_) appendIndent(out, depth_);
        const JsonValue* child;
        if (isObject) {
            // With sorted keys, the frame's order maps each position to a member index.
            const JsonMember& m = f.container->members()[f.order.empty() ? f.next : f.order[f.next]];
            appendString(out, m.key);
            out += colon;
            child = &m.value;
        } else {
            child = &f.container->items()[f.next];
        }
        ++f.next;
        ok = writeValue(child);  // may push: `f` is not used after this
    }
    if (ok) return out;
    // Each enclosing object names the key whose value failed, innermost first.
    for (std::size_t n = stack.size(); n > 0; --n) {
        const Frame& f = stack[n - 1];
        // Arrays name nothing; next - 1 is the member whose value was being written, since next
        // advances before writeValue. depth_ is left as it stands; the next call resets it.
        if (!f.container->isObject() || f.next == 0) continue;
        const JsonMember& m = f.container->members()[f.order.empty() ? f.next - 1 : f.order[f.next - 1]];
        addErrorWithCode(QKJsonErrorUnsupported, "Unsupported value for key " + m.key + " in object");
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- facade

QKJSON::QKJSON() { setMaxDepth(kDefaultMaxDepth); }

// Both parts take the same limit, so reading and writing nest equally deep.
void QKJSON::setMaxDepth(unsigned depth) {
    maxDepth_ = depth;
    parser_.setMaxDepth(depth);
    writer_.setMaxDepth(depth);
}

template <typename T>
std::optional<T> QKJSON::finish(std::optional<T> result, const QKJsonBase& part, ErrorPtr* error) {
    if (!result) {
        errorTrace_ = part.errorTrace();
        if (error) *error = errorTrace_.empty() ? nullptr : errorTrace_.back();
    }
    return result;
}

std::optional<JsonValue> QKJSON::objectWithString(std::optional<std::string_view> text) {
    return objectWithString(text, nullptr);
}

std::optional<JsonValue> QKJSON::objectWithString(std::optional<std::string_view> text, ErrorPtr* error) {
    return finish(parser_.objectWithString(text), parser_, error);
}

std::optional<JsonValue> QKJSON::fragmentWithString(std::optional<std::string_view> text, ErrorPtr* error) {
    return finish(parser_.fragmentWithString(text), parser_, error);
}

// allowScalar picks the fragment reading, which accepts any value at the top.
std::optional<JsonValue> QKJSON::objectWithString(std::optional<std::string_view> text, bool allowScalar, ErrorPtr* error) {
    return allowScalar ? fragmentWithString(text, error) : objectWithString(text, error);
}

std::optional<std::string> QKJSON::stringWithObject(const JsonValue& value) { return stringWithObject(value, nullptr); }

std::optional<std::string> QKJSON::stringWithObject(const JsonValue& value, ErrorPtr* error) {
    return finish(writer_.stringWithObject(value), writer_, error);
}

std::optional<std::string> QKJSON::stringWithFragment(const JsonValue& value, ErrorPtr* error) {
    return finish(writer_.stringWithFragment(value), writer_, error);
}

// allowScalar picks the fragment writing, which accepts any value at the top.
std::optional<std::string> QKJSON::stringWithObject(const JsonValue& value, bool allowScalar, ErrorPtr* error) {
    return allowScalar ? stringWithFragment(value, error) : stringWithObject(value, error);
}
