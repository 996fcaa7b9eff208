/*
 * Helpers for request encoding: an insertion-ordered string map, digests and Base64 over platform
 * libraries, percent encoding and decoding, query parsing into that map, and Internet date
 * parsing. Date parsing goes through parseWith, which walks a date-format pattern, reads each
 * field into DateFields with a forward-only scanner, then checks ranges and converts to UTC.
 * NVConvertInternetDate upper-cases the input once. It tries RFC 3339 patterns on a rewritten
 * copy, then RFC 822-style patterns, and returns the first match.
 */
#include "netvault/nv_encoders.h"

#include "netvault/qk_json.h"
#include "platform/base64.h"
#include "platform/percent_encoding.h"
#include "platform/unique_id.h"

#include <cctype>

// Entries go through set(), so a key repeated in the list keeps its first position and its last
// value.
NVOrderedParams::NVOrderedParams(std::initializer_list<Entry> entries) {
    for (const auto& [k, v] : entries) set(k, v);
}

// An existing key is overwritten in place and a new key is appended, so order is first-insertion
// order.
void NVOrderedParams::set(std::string key, std::string value) {
    for (auto& e : entries_)
        if (e.first == key) {
            e.second = std::move(value);
            return;
        }
    entries_.emplace_back(std::move(key), std::move(value));
}

const std::string* NVOrderedParams::find(std::string_view key) const {
    for (const auto& e : entries_)
        if (e.first == key) return &e.second;
    return nullptr;
}

// The digest's hex text is raised to upper case letter by letter.
std::string NVMD5EncodedString(std::string_view bytes) {
    std::string hex = digest::hex(digest::md5(digest::bytes(bytes)));
    for (auto& c : hex) c = char(std::toupper(static_cast<unsigned char>(c)));
    return hex;
}

// The key goes first and the message second, the reverse of this function's parameter order.
digest::Sha1 NVHMACSHA1EncodedData(std::string_view bytes, std::string_view key) {
    return digest::hmacSha1(digest::bytes(key), digest::bytes(bytes));
}

std::string NVBase64EncodedString(std::string_view bytes) { return Base64Encode(bytes); }

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Splits on '&', then at the first '='. Empty pieces are skipped, so "a=1&&b" gives a=1 and b with
// an empty value. Only values are decoded, and a value that fails decoding is stored raw.
NVOrderedParams parseParams(std::string_view query, bool decode) {
    NVOrderedParams out;
    std::size_t start = 0;
    // The <= lets the piece after the last '&' be read; start then passes the end and the loop
    // stops.
    while (start <= query.size()) {
        std::size_t amp = query.find('&', start);
        if (amp == std::string_view::npos) amp = query.size();
        const std::string_view piece = query.substr(start, amp - start);
        start = amp + 1;
        if (piece.empty()) continue;
        const std::size_t eq = piece.find('=');
        const std::string_view key = piece.substr(0, eq);
        // A piece with no '=' gets an empty value, and "k=a=b" gives the value "a=b".
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        std::optional<std::string> decoded;
        if (decode) decoded = NVURLDecodedString(value);
        out.set(std::string(key), decoded ? std::move(*decoded) : std::string(value));
    }
    return out;
}

}  // namespace

std::string NVURLEncodedString(std::string_view text) {
    static const PercentEncodeSet kUnreserved = PercentEncodeSet::alphanumericsAnd("-._~");
    return PercentEncode(text, kUnreserved);
}

// Each "%hh" becomes one byte, so "%41" gives 4*16+1 = 65. A '%' with fewer than two characters
// after it, a non-hex digit, or output that is not UTF-8 gives nothing: a lone "%E9" fails, while
// "%C3%A9" passes.
std::optional<std::string> NVURLDecodedString(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (text.size() - i < 3) return std::nullopt;
        const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += char(hi * 16 + lo);
        i += 2;
    }
    if (!IsValidUtf8(out)) return std::nullopt;
    return out;
}

NVOrderedParams NVParseURLParams(std::string_view query) { return parseParams(query, true); }
NVOrderedParams NVParseURLParamsNoDecode(std::string_view query) { return parseParams(query, false); }

std::string NVGUIDString() { return NewUniqueId(); }

// ---------------------------------------------------------------- dates

namespace {

// Fields a pattern does not read keep these defaults, so a pattern without seconds leaves second
// at 0.
struct DateFields {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, millis = 0;
    int offsetSeconds = 0;  // east of GMT
};

// Each read consumes what it matched and nothing rewinds, so a failed read has still moved past
// the digits or letters it saw.
class DateScanner {
public:
    explicit DateScanner(std::string_view text) : t_(text) {}

    // Reads between `min` and `max` digits; -1 when fewer are there.
    int digits(int min, int max, int* count = nullptr) {
        // Stops at max digits, so reading "12345" with max 4 leaves the 5 for the next field;
        // count reports the digits read even when there are fewer than min.
        int n = 0, v = 0;
        while (n < max && i_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[i_]))) {
            v = v * 10 + (t_[i_++] - '0');
            ++n;
        }
        if (count) *count = n;
        return n >= min ? v : -1;
    }
    std::string_view letters() {
        const std::size_t s = i_;
        while (i_ < t_.size() && std::isalpha(static_cast<unsigned char>(t_[i_]))) ++i_;
        return t_.substr(s, i_ - s);
    }
    bool literal(char c) {
        if (i_ < t_.size() && t_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool done() const { return i_ == t_.size(); }
    char peek() const { return i_ < t_.size() ? t_[i_] : '\0'; }

private:
    std::string_view t_;
    std::size_t i_ = 0;
};

// Month from an English name or its three-letter form, upper case; 0 when none.
int monthNamed(std::string_view name) {
    // Matches only upper-case names, which holds because NVConvertInternetDate upper-cases its
    // input. "SEP" and "SEPTEMBER" both give 9, while "SEPT" gives 0.
    static const char* kMonths[] = {"JANUARY", "FEBRUARY", "MARCH",     "APRIL",   "MAY",      "JUNE",
                                    "JULY",    "AUGUST",   "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};
    for (int m = 0; m < 12; ++m) {
        const std::string_view full = kMonths[m];
        if (name == full || name == full.substr(0, 3)) return m + 1;
    }
    return 0;
}

// Only the name is checked; the weekday is never compared with the parsed date.
bool isDayName(std::string_view name) {
    static const char* kDays[] = {"MONDAY", "TUESDAY", "WEDNESDAY", "THURSDAY", "FRIDAY", "SATURDAY", "SUNDAY"};
    for (const char* d : kDays) {
        const std::string_view full = d;
        if (name == full || name == full.substr(0, 3)) return true;
    }
    return false;
}

// "+hhmm" or "-hhmm".
bool numericOffset(DateScanner& s, int& offset) {
    // Needs exactly four digits with minutes at most 59: "+0530" gives 5*3600 + 30*60 = 19800, and
    // "-0000" gives 0.
    const char sign = s.peek();
    if (sign != '+' && sign != '-') return false;
    s.literal(sign);
    int n = 0;
    const int v = s.digits(4, 4, &n);
    if (v < 0 || v % 100 > 59) return false;
    offset = (v / 100 * 3600 + v % 100 * 60) * (sign == '-' ? -1 : 1);
    return true;
}

// A zone name, "GMT" with an optional offset, or a numeric offset.
bool zone(DateScanner& s, int& offset) {
    // The whole letter run must equal a table name exactly, so the order of the table does not
    // matter. After GMT or UTC, a following numeric offset replaces the zero.
    if (s.peek() == '+' || s.peek() == '-') return numericOffset(s, offset);
    const std::string_view name = s.letters();
    static const std::pair<const char*, int> kZones[] = {{"GMT", 0},   {"UTC", 0},   {"UT", 0},    {"EST", -5}, {"EDT", -4},
                                                         {"CST", -6},  {"CDT", -5},  {"MST", -7},  {"MDT", -6}, {"PST", -8},
                                                         {"PDT", -7}};
    for (const auto& [zoneName, hours] : kZones)
        if (name == zoneName) {
            offset = hours * 3600;
            if ((name == "GMT" || name == "UTC") && (s.peek() == '+' || s.peek() == '-')) return numericOffset(s, offset);
            return true;
        }
    return false;
}

int currentYear() {
    // Takes the year of today's UTC day from the system clock, so the two-digit-year window moves
    // with the clock.
    const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    return int(std::chrono::year_month_day(today).year());
}

// Reads `text` by `pattern` (date-format letters; quoted text and other characters literal).
std::optional<NVDate> parseWith(std::string_view text, std::string_view pattern) {
    // Quoted text and non-letters must match the text exactly. Each run of one letter is one
    // field, and its length n picks the form (three or more M's means a month name). The whole
    // text must be consumed. The result is the local time minus the offset.
    DateScanner s(text);
    DateFields f;
    for (std::size_t i = 0; i < pattern.size();) {
        const char p = pattern[i];
        if (p == '\'') {
            const std::size_t close = pattern.find('\'', i + 1);
            for (std::size_t k = i + 1; k < close; ++k)
                if (!s.literal(pattern[k])) return std::nullopt;
            i = close + 1;
            continue;
        }
        if (!std::isalpha(static_cast<unsigned char>(p))) {
            if (!s.literal(p)) return std::nullopt;
            ++i;
            continue;
        }
        std::size_t run = i;
        while (run < pattern.size() && pattern[run] == p) ++run;
        const std::size_t n = run - i;
        i = run;
        int count = 0;
        switch (p) {
        case 'y': {
            // y reads up to four digits whatever the run length, so "yy" also takes a four-digit
            // year as written.
            const int v = s.digits(1, 4, &count);
            if (v < 0) return std::nullopt;
            f.year = v;
            // The current century is added; a result more than 20 years ahead moves back a
            // century, and one 80 or more years behind moves forward.
            if (n == 2 && count == 2) {  // two-digit year: within 80 years back and 20 ahead
                const int now = currentYear();
                f.year = now / 100 * 100 + v;
                if (f.year > now + 20) f.year -= 100;
                else if (f.year <= now - 80) f.year += 100;
            }
            break;
        }
        case 'M':
            if (n >= 3) {
                f.month = monthNamed(s.letters());
                if (f.month == 0) return std::nullopt;
            } else if ((f.month = s.digits(1, 2)) < 0) {
                return std::nullopt;
            }
            break;
        // A missing number leaves -1 here, which is rejected after the switch.
        case 'd': f.day = s.digits(1, 2); break;
        case 'H': f.hour = s.digits(1, 2); break;
        case 'm': f.minute = s.digits(1, 2); break;
        case 's': f.second = s.digits(1, 2); break;
        case 'S': {
            const int v = s.digits(1, 3, &count);
            if (v < 0) return std::nullopt;
            // The digit count scales the value to milliseconds: "5" gives 500, "05" gives 50,
            // "123" gives 123.
            f.millis = v * (count == 1 ? 100 : count == 2 ? 10 : 1);
            s.digits(0, 9);  // finer digits are dropped
            break;
        }
        case 'E':
            if (!isDayName(s.letters())) return std::nullopt;
            break;
        case 'Z':
        case 'z':
            if (!zone(s, f.offsetSeconds)) return std::nullopt;
            break;
        default: return std::nullopt;
        }
        if (f.day < 0 || f.hour < 0 || f.minute < 0 || f.second < 0) return std::nullopt;
    }
    if (!s.done()) return std::nullopt;
    using namespace std::chrono;
    const year_month_day ymd{year(f.year), month(unsigned(f.month)), day(unsigned(f.day))};
    // ymd.ok() rejects month 0 or 13 and days a month lacks, such as day 31 of month 4; second 60
    // passes.
    if (!ymd.ok() || f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
    // The offset is east of GMT and is subtracted, so 12:00 at "+0100" becomes 11:00 UTC.
    return time_point_cast<milliseconds>(sys_days(ymd)) + hours(f.hour) + minutes(f.minute) + seconds(f.second) +
           milliseconds(f.millis) - seconds(f.offsetSeconds);
}

}  // namespace

std::optional<NVDate> NVConvertInternetDate(std::string_view text) {
    std::string upper(text);
    for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));

    // RFC 3339: "Z" as an offset, and no colon inside the offset.
    std::string rfc3339;
    // Each 'Z' becomes "-0000", so a zone field reads it as offset 0.
    for (char c : upper) {
        if (c == 'Z') rfc3339 += "-0000";
        else rfc3339 += c;
    }
    // The first 20 characters run through the seconds and the character after them. Colons from
    // there on are dropped, so "+hh:mm" becomes "+hhmm" for numericOffset.
    if (rfc3339.size() >= 21) {
        std::string kept = rfc3339.substr(0, 20);
        for (std::size_t i = 20; i < rfc3339.size(); ++i)
            if (rfc3339[i] != ':') kept += rfc3339[i];
        rfc3339 = std::move(kept);
    }
    // The offset forms are tried first, with and without a fraction ('S' drops digits past three).
    // Then comes a form with no zone, which is read as UTC.
    for (const char* pattern : {"yyyy'-'MM'-'dd'T'HH':'mm':'ssZZZ", "yyyy'-'MM'-'dd'T'HH':'mm':'ss.SSSZZZ",
                                "yyyy'-'MM'-'dd'T'HH':'mm':'ss"})
        if (auto d = parseWith(rfc3339, pattern)) return d;
    // These forms are tried on the upper-cased text without the RFC 3339 rewriting, and the first
    // match wins.
    for (const char* pattern : {"EEE, d MMM yy HH:mm:ss zzz", "EEE, d MMM yyyy HH:mm:ss zzz", "EEE, d MMM yyyy HH:mm zzz",
                                "d MMM yyyy HH:mm:ss zzz", "d MMM yyyy HH:mm zzz", "d MMM yyyy HH:mm:ss", "d MMM yyyy HH:mm"})
        if (auto d = parseWith(upper, pattern)) return d;
    return std::nullopt;
}
