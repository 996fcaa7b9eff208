/*
 * Parses HTTP dates into UTC time points, works out when a response expires, and names a file's
 * MIME type from the shared MIME database's globs2 patterns. Date parsing walks a string_view with
 * small helpers that each consume a prefix and report success, and ExpiryDateForResponse falls
 * back to that parser for Expires. The pattern table is read from the XDG data folders once, on
 * the first lookup, and every lookup scans all of it to keep the best match.
 */
#include "http/http_utilities.h"

#include "http/http_text.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- dates

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads `count` digits (exactly) into `value`.
bool readDigits(std::string_view& s, int minCount, int maxCount, int& value) {
    // Consumes between minCount and maxCount leading digits; with fewer than minCount it fails and
    // leaves `s` unchanged. Example: "6 Nov" with 1 to 2 digits gives 6 and leaves " Nov".
    int n = 0;
    value = 0;
    while (n < maxCount && n < int(s.size()) && isDigit(s[std::size_t(n)])) value = value * 10 + (s[std::size_t(n++)] - '0');
    if (n < minCount) return false;
    s.remove_prefix(std::size_t(n));
    return true;
}

// Only ' ' counts; the result tells whether anything was skipped, so callers use it to require a
// separator.
bool skipSpaces(std::string_view& s) {
    const std::size_t before = s.size();
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return s.size() != before;
}

bool readWord(std::string_view& s, std::string& word) {
    word.clear();
    while (!s.empty() && ((s.front() >= 'A' && s.front() <= 'Z') || (s.front() >= 'a' && s.front() <= 'z'))) {
        word += s.front();
        s.remove_prefix(1);
    }
    return !word.empty();
}

bool equalsNoCase(std::string_view a, std::string_view b) { return AsciiLower(a) == AsciiLower(b); }

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March so the leap day falls last. Check: 1970-01-01 gives y 1969, era
    // 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + std::int64_t(doe) - 719468;
}

std::optional<int> zoneOffsetSeconds(std::string_view zone) {
    struct Named {
        const char* name;
        int hours;
    };
    static constexpr Named kZones[] = {{"GMT", 0},  {"UT", 0},   {"UTC", 0},  {"Z", 0},    {"EST", -5}, {"EDT", -4},
                                       {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
    for (const Named& z : kZones)
        if (equalsNoCase(zone, z.name)) return z.hours * 3600;
    // A numeric zone must be exactly five characters, the whole rest of the text: "-0130" gives
    // -(3600 + 1800) = -5400 seconds.
    if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-') && std::all_of(zone.begin() + 1, zone.end(), isDigit)) {
        const int hh = (zone[1] - '0') * 10 + (zone[2] - '0');
        const int mm = (zone[3] - '0') * 10 + (zone[4] - '0');
        if (hh > 23 || mm > 59) return std::nullopt;
        return (zone[0] == '-' ? -1 : 1) * (hh * 3600 + mm * 60);
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- MIME globs

struct Glob {
    int weight = 50;
    std::string mimeType, pattern;
    bool caseSensitive = false;
    bool literal = false;  // no wildcard at all
    bool suffix = false;   // "*.ext" with no other wildcard: `pattern` holds ".ext"
    // Ties between equal weights are broken on this, so "*.tar.gz" ranks by 8 even though its
    // suffix form is ".tar.gz".
    std::size_t length = 0;  // of the pattern as written
};

bool hasWildcard(std::string_view s) { return s.find_first_of("*?[") != std::string_view::npos; }

std::vector<fs::path> mimeDataDirs() {
    std::vector<fs::path> dirs;
    // XDG_DATA_HOME counts only when absolute, else $HOME/.local/share; it comes first so the
    // user's patterns win over system ones.
    const char* home = std::getenv("XDG_DATA_HOME");
    if (home != nullptr && home[0] == '/') dirs.emplace_back(home);
    else if (const char* h = std::getenv("HOME"); h != nullptr && h[0] != '\0') dirs.push_back(fs::path(h) / ".local/share");
    const char* list = std::getenv("XDG_DATA_DIRS");
    // Relative entries are dropped; unset or empty means /usr/local/share then /usr/share.
    std::string rest = list != nullptr && list[0] != '\0' ? list : "/usr/local/share:/usr/share";
    std::stringstream split(rest);
    for (std::string dir; std::getline(split, dir, ':');)
        if (!dir.empty() && dir[0] == '/') dirs.emplace_back(dir);
    return dirs;
}

// Every pattern of every globs2 file, the first file to name a pattern winning.
std::vector<Glob> loadGlobs() {
    std::vector<Glob> globs;
    for (const fs::path& dir : mimeDataDirs()) {
        std::ifstream in(dir / "mime" / "globs2");
        std::vector<Glob> here;
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == '#') continue;
            std::vector<std::string> fields;
            std::stringstream parts(line);
            for (std::string f; std::getline(parts, f, ':');) fields.push_back(f);
            // Lines are weight:type:pattern[:flags]; fewer than three fields or a weight that is
            // not a number skips the line.
            if (fields.size() < 3) continue;
            Glob g;
            char* end = nullptr;
            g.weight = int(std::strtol(fields[0].c_str(), &end, 10));
            if (end == fields[0].c_str()) continue;
            g.mimeType = fields[1];
            g.pattern = fields[2];
            // __NOGLOBS__ entries are skipped; they do not remove patterns already loaded.
            if (g.mimeType == "__NOGLOBS__") continue;
            for (std::size_t i = 3; i < fields.size(); ++i) {
                std::stringstream flags(fields[i]);
                for (std::string flag; std::getline(flags, flag, ',');) g.caseSensitive = g.caseSensitive || flag == "cs";
            }
            if (!g.caseSensitive) g.pattern = AsciiLower(g.pattern);
            g.length = g.pattern.size();
            g.literal = !hasWildcard(g.pattern);
            if (g.pattern.size() > 2 && g.pattern[0] == '*' && g.pattern[1] == '.' && !hasWildcard(g.pattern.substr(1))) {
                g.suffix = true;
                g.pattern.erase(0, 1);
            }
            // Duplicates are looked for only among earlier folders' patterns, not in `here`, so
            // repeats within one file are all kept.
            const bool known = std::any_of(globs.begin(), globs.end(), [&](const Glob& o) {
                return o.pattern == g.pattern && o.caseSensitive == g.caseSensitive && o.suffix == g.suffix;
            });
            if (!known) here.push_back(std::move(g));
        }
        globs.insert(globs.end(), here.begin(), here.end());
    }
    return globs;
}

const std::vector<Glob>& globs() {
    // Loaded once; later changes to the globs2 files are not seen.
    static const std::vector<Glob> all = loadGlobs();
    return all;
}

bool endsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

std::optional<HttpDate> DateFromRFC1123String(std::string_view text) {
    std::string_view s = TrimWhitespace(text);
    std::string word;
    // A comma anywhere means a leading weekday, which must be one of the seven English
    // abbreviations, in any case.
    if (s.find(',') != std::string_view::npos) {
        static constexpr const char* kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
        if (!readWord(s, word) || std::none_of(std::begin(kDays), std::end(kDays), [&](const char* d) { return equalsNoCase(word, d); }))
            return std::nullopt;
        if (s.empty() || s.front() != ',') return std::nullopt;
        s.remove_prefix(1);
        skipSpaces(s);
    }
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    // Day of one or two digits, then the month name, each followed by at least one space; the year
    // is exactly four digits.
    if (!readDigits(s, 1, 2, day) || !skipSpaces(s) || !readWord(s, word) || !skipSpaces(s)) return std::nullopt;
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int month = 0;
    for (int m = 0; m < 12; ++m)
        if (equalsNoCase(word, kMonths[m])) month = m + 1;
    if (month == 0 || !readDigits(s, 4, 4, year) || !skipSpaces(s)) return std::nullopt;
    if (!readDigits(s, 2, 2, hour) || s.empty() || s.front() != ':') return std::nullopt;
    s.remove_prefix(1);
    if (!readDigits(s, 2, 2, minute)) return std::nullopt;
    if (!s.empty() && s.front() == ':') {
        s.remove_prefix(1);
        if (!readDigits(s, 2, 2, second)) return std::nullopt;
    }
    if (!skipSpaces(s)) return std::nullopt;
    const auto offset = zoneOffsetSeconds(s);
    // The day is checked against the longest length of its month, whatever the year; a second of
    // 60 is accepted.
    static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (!offset || day < 1 || day > kMonthDays[month - 1] || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    // Subtracting the offset turns local time into UTC: 08:00 +0200 becomes 06:00.
    const std::int64_t seconds = daysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 + minute * 60 + second - *offset;
    return HttpDate(std::chrono::seconds(seconds));
}

std::optional<HttpDate> ExpiryDateForResponse(const HttpHeaders& headers, double maxAge, HttpDate now) {
    const auto after = [now](double seconds) {
        return now + std::chrono::duration_cast<HttpDate::duration>(std::chrono::duration<double>(seconds));
    };
    // Ages beyond a century are a century: no overflow of the clock.
    constexpr double kLongest = 100.0 * 365 * 86400;
    // Any non-zero maxAge wins, even a negative one, which gives a time before `now`.
    if (maxAge != 0) return after(std::clamp(maxAge, -kLongest, kLongest));
    if (const auto it = headers.find("Cache-Control"); it != headers.end()) {
        const std::string value = AsciiLower(it->second);
        const std::size_t at = value.find("max-age");
        if (at != std::string::npos) {
            // Only the first "max-age" in the lower-cased header counts; spaces around '=' are
            // allowed.
            std::string_view rest = std::string_view(value).substr(at + 7);
            skipSpaces(rest);
            if (!rest.empty() && rest.front() == '=') {
                rest.remove_prefix(1);
                skipSpaces(rest);
                double age = 0;
                // Only leading digits are read: "max-age=60.5" gives 60, while "max-age=0" or no
                // digits falls through to Expires.
                const std::string number(rest.substr(0, rest.find_first_not_of("0123456789")));
                if (!number.empty()) age = std::min(std::strtod(number.c_str(), nullptr), kLongest);
                if (age != 0) return after(age);
            }
        }
    }
    // An Expires value that does not parse gives nothing.
    if (const auto it = headers.find("Expires"); it != headers.end()) return DateFromRFC1123String(it->second);
    return std::nullopt;
}

std::string MimeTypeForFileName(std::string_view fileName) {
    const std::string name(fileName);
    const std::string lower = AsciiLower(fileName);
    const Glob* best = nullptr;
    // Case-sensitive patterns see the name as given, the rest its lower-cased form.
    for (const Glob& g : globs()) {
        const std::string& subject = g.caseSensitive ? name : lower;
        const bool match = g.literal  ? subject == g.pattern
                           : g.suffix ? endsWith(subject, g.pattern)
                                      : fnmatch(g.pattern.c_str(), subject.c_str(), 0) == 0;
        // Higher weight wins, then the longer written pattern; a full tie keeps the earlier one.
        // Example: "a.tar.gz" matching "*.gz" and "*.tar.gz", both weight 50, picks "*.tar.gz" by
        // length 8 over 4.
        if (match && (!best || g.weight > best->weight || (g.weight == best->weight && g.length > best->length))) best = &g;
    }
    return best ? best->mimeType : "application/octet-stream";
}

std::optional<std::string> MimeTypeForFileAtPath(const std::string& path) {
    std::error_code ec;
    // An error while checking counts as no file; only the last path component is used and the
    // contents are never read.
    if (!fs::exists(path, ec)) return std::nullopt;
    return MimeTypeForFileName(fs::path(path).filename().string());
}
