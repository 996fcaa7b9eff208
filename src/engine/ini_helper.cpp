/*
 * Reads, searches and edits INI text held as one string. LoadIniContent reads a file once into a
 * fixed-size buffer and ends the text at the first 0xFF or NUL byte. FindIniKey walks the section
 * headers, which are "[" at the start of a line, and then that section's "key=value" lines;
 * IniValue, IniHasSection and EditIniContent are built on it. EditIniContent builds an edited copy
 * and keeps it only if the key reads back with the new value. CIniHelper and the private-profile
 * functions wrap all this for C strings: each call loads the file again, and each write replaces
 * the whole file.
 */
#include "engine/ini_helper.h"

#include "engine/app_paths.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

bool isLineEnd(char c) { return c == '\n' || c == '\r'; }
// White space in the C locale's sense.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool hasLineEnd(std::string_view s) { return s.find_first_of("\n\r") != std::string_view::npos; }

// Index of the next section header's "[" at or after `from`, or npos.
std::size_t nextHeader(std::string_view c, std::size_t from) {
    // A "[" counts as a header only at the very start of the content or right after "\n" or "\r",
    // so a "[" in the middle of a line is plain text.
    for (std::size_t i = from; i < c.size(); ++i) {
        if (c[i] == '[' && (i == 0 || isLineEnd(c[i - 1]))) return i;
    }
    return std::string_view::npos;
}

bool hasStopByte(std::string_view s) { return s.find('\xFF') != std::string_view::npos; }

// Counts headers by the same rule the reader uses, which lets EditIniContent check that an edit
// neither made nor lost a header.
std::size_t headerCount(std::string_view c) {
    std::size_t count = 0;
    for (std::size_t h = nextHeader(c, 0); h != std::string_view::npos; h = nextHeader(c, h + 1)) ++count;
    return count;
}

// Callers make sure `size` is at least 1. At most size - 1 bytes are copied and the rest of `dest`
// is zeroed, so the result always ends in a NUL: size 4 with "hello" gives "hel".
void copyCut(char* dest, int size, std::string_view text) {
    const std::size_t n = std::min(text.size(), std::size_t(size - 1));
    std::memset(dest, 0, std::size_t(size));
    std::memcpy(dest, text.data(), n);
}

bool validNames(const char* section, const char* key) {
    return section != nullptr && key != nullptr && section[0] != '\0' && key[0] != '\0';
}

}  // namespace

IniFileContent LoadIniContent(const fs::path& path) {
    IniFileContent out;
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) {
        // Only a file that does not exist counts as Missing; any other open failure counts as
        // Unreadable, and write_profile_string refuses to touch such a file.
        out.status = errno == ENOENT ? IniLoadStatus::Missing : IniLoadStatus::Unreadable;
        return out;
    }
    // One byte more than fits tells a full buffer from a larger file.
    std::string bytes(kIniBufferSize, '\0');
    const std::size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        out.status = IniLoadStatus::Unreadable;
        return out;
    }
    bytes.resize(n);
    // The text ends at the first 0xFF or NUL byte, as a reader of the raw bytes would see it. A
    // file cut this way is reported Ok with `cut` set, whatever its size.
    const std::size_t end = bytes.find_first_of(std::string_view("\xFF\0", 2));
    if (end == std::string::npos) {
        // The size limit is applied only to text that has no stop byte.
        if (n > kIniMaxContent) {
            out.status = IniLoadStatus::TooLarge;
            return out;
        }
        out.content = std::move(bytes);
    } else {
        out.content = bytes.substr(0, end);
        out.cut = true;
    }
    out.status = IniLoadStatus::Ok;
    return out;
}

namespace {

// Whether the header whose name starts at `s` and runs to `close` (the content's size when the
// header has no "]") is one of `section`.
bool headerMatches(std::string_view c, std::size_t s, std::size_t close, std::string_view section, IniSectionMatch match) {
    // With Prefix, header "[Face2]" matches section "Face". An exact match also needs the "]" and
    // a name of the same length, so "[Face2]" and an unclosed "[Face" both fail it.
    if (c.substr(s, section.size()) != section) return false;  // a prefix test on the header's name
    return match == IniSectionMatch::Prefix || (close < c.size() && close - s == section.size());
}

}  // namespace

bool FindIniKey(std::string_view c, std::string_view section, std::string_view key, IniLocation& out, IniSectionMatch match) {
    out = IniLocation{};
    if (section.empty() || key.empty()) return false;
    const std::size_t n = c.size();
    std::size_t from = 0;
    while (true) {
        const std::size_t h = nextHeader(c, from);
        if (h == std::string_view::npos) return false;
        const std::size_t s = h + 1;
        // The "]" is searched for without regard to line ends. A header with no "]" takes the rest
        // of the content as its name.
        std::size_t close = c.find(']', s);
        if (close == std::string_view::npos) close = n;
        if (!headerMatches(c, s, close, section, match)) {
            // Goes on from the end of this header's name; when the header has no "]", this is the
            // end of the content and the next search finds nothing.
            from = close;
            continue;
        }
        // The blanks skipped here include line ends, so blank lines after the header are not part
        // of sectionBody.
        std::size_t body = std::min(close + 1, n);
        while (body < n && isBlank(c[body])) ++body;
        out.sectionStart = long(s);
        out.sectionBody = long(body);
        // Key fields of -1 with sectionStart set mean the section was found but the key was not.
        // EditIniContent tells the two cases apart by a negative sectionStart.
        out.keyStart = out.keyEnd = out.valueStart = out.valueEnd = -1;

        std::size_t p = body;
        bool ended = false;
        while (p < n) {
            // A line that starts with "[" ends the section, even right at sectionBody, which makes
            // the section empty.
            if (p > 0 && isLineEnd(c[p - 1]) && c[p] == '[') {
                ended = true;  // the section ends at the next header; look for more headers from here
                break;
            }
            std::size_t e = p;
            while (e < n && !isLineEnd(c[e])) ++e;
            // Lines starting with ";" are comments. The key must equal the text before "="
            // exactly, with no trimming, so "key =v" does not match "key".
            if (c[p] != ';') {
                const std::string_view line = c.substr(p, e - p);
                const std::size_t eq = line.find('=');
                if (eq != std::string_view::npos && line.substr(0, eq) == key) {
                    out.keyStart = long(p);
                    // keyEnd is the key's last character and is inclusive. valueEnd is exclusive
                    // and stops at the first "\r" or "\n", so the "\r" of a CRLF pair is never
                    // part of the value.
                    out.keyEnd = long(p + eq) - 1;
                    out.valueStart = long(p + eq + 1);
                    out.valueEnd = long(e);
                    return true;
                }
            }
            // Steps over one line-end byte only. The "\n" of a CRLF pair is then read as an empty
            // line, which matches nothing.
            p = e + 1;
        }
        // When the section ran to the end of the content there is nothing left to search.
        // Otherwise later headers are tried, so a key in a later section of the same name, or of a
        // matching prefix, can still be found.
        if (!ended) return false;
        from = p;
    }
}

std::optional<std::string_view> IniValue(std::string_view content, std::string_view section, std::string_view key,
                                         IniSectionMatch match) {
    IniLocation loc;
    if (!FindIniKey(content, section, key, loc, match)) return std::nullopt;
    // The view points into `content` and is valid only while that string is.
    return content.substr(std::size_t(loc.valueStart), std::size_t(loc.valueEnd - loc.valueStart));
}

bool IniHasSection(std::string_view c, std::string_view section, IniSectionMatch match) {
    if (section.empty()) return false;
    for (std::size_t h = nextHeader(c, 0); h != std::string_view::npos; h = nextHeader(c, h + 1)) {
        std::size_t close = c.find(']', h + 1);
        if (close == std::string_view::npos) close = c.size();
        if (headerMatches(c, h + 1, close, section, match)) return true;
    }
    return false;
}

bool EditIniContent(std::string& content, std::string_view section, std::string_view key, std::string_view value) {
    if (section.empty() || key.empty()) return false;
    // Readers stop at the first 0xFF byte: a name or value holding one would hide itself and
    // every entry after it.
    if (hasStopByte(section) || hasStopByte(key) || hasStopByte(value)) return false;
    // A "]" would end the header name early, and a line end would split the header line.
    if (hasLineEnd(section) || section.find(']') != std::string_view::npos) return false;
    // An "=" would split the key from its value, a leading ";" would make a comment line, and a
    // leading "[" would make a header line.
    if (hasLineEnd(key) || key.find('=') != std::string_view::npos || key[0] == ';' || key[0] == '[') return false;
    if (hasLineEnd(value)) return false;

    IniLocation loc;
    const bool found = FindIniKey(content, section, key, loc);
    std::string out;
    // The new section goes at the end of the content. A "\n" is put before it even when the
    // content already ends with one, which leaves a blank line.
    if (loc.sectionStart < 0) {
        out.reserve(content.size() + section.size() + key.size() + value.size() + 8);
        if (!content.empty()) out.append(content).append("\n");
        out.append("[").append(section).append("]\n").append(key).append("=").append(value).append("\n");
    } else if (!found) {
        // The new line goes at the start of the section's first line. When the header line
        // carries more text after "]" (as in "[S][T]"), that is the line after it: a line
        // break placed inside the header line would turn the rest of it into a header.
        std::size_t body = std::size_t(loc.sectionBody);
        const bool lineStart = body == 0 || isLineEnd(content[body - 1]);
        if (!lineStart) {
            while (body < content.size() && !isLineEnd(content[body])) ++body;
            if (body < content.size()) {
                // A "\r\n" pair is stepped over as a single line break.
                body += content[body] == '\r' && body + 1 < content.size() && content[body + 1] == '\n' ? 2 : 1;
                out.append(content, 0, body);
            } else {
                // The header is the last line and has no break, so one is added before the new
                // key.
                out.append(content).append("\n");
            }
        } else {
            out.append(content, 0, body);
        }
        // The key line is put before the section's existing lines. The min covers a body position
        // equal to the content's size.
        out.append(key).append("=").append(value).append("\n").append(content, std::min(body, content.size()));
    } else {
        // Only the value between "=" and the line end is replaced; the key, the other lines and
        // the line break stay as they were.
        out.append(content, 0, std::size_t(loc.valueStart)).append(value).append(content, std::size_t(loc.valueEnd));
    }
    if (out.size() > kIniMaxContent) return false;
    // Some broken files cannot take the key where the rules put it (a header without "]" runs to
    // the end of the content and swallows the new line): refuse rather than report a write that
    // would not read back.
    const auto written = IniValue(out, section, key);
    if (!written || *written != value) return false;
    // Every header the reader saw before is still a header, and no new one appeared but the
    // section this write added.
    if (headerCount(out) != headerCount(content) + (loc.sectionStart < 0 ? 1 : 0)) return false;
    // On every refusal above, `content` is left exactly as it was given.
    content = std::move(out);
    return true;
}

bool StoreIniContent(const fs::path& path, std::string_view content) {
    // The whole file is replaced by `content`.
    return ReplaceUserFile(path, content.data(), content.size());
}

// Parsed like atoi: leading blanks, an optional sign, then digits up to the first non-digit. "
// 42x" gives 42. `*clean` is true only with no leading blank, at least one digit and nothing after
// the digits; "-" alone gives 0 and not clean.
MInt32 IniAtoi(std::string_view t, bool* clean) {
    std::size_t i = 0;
    while (i < t.size() && isBlank(t[i])) ++i;
    const std::size_t start = i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    const std::size_t digits = i;
    long long v = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
        // Capping at 2^40 keeps the long long from overflowing on long digit runs. The clamp below
        // then gives "99999999999" as 2147483647.
        v = std::min<long long>(v * 10 + (t[i] - '0'), 1LL << 40);  // saturate well past INT32
    }
    if (clean != nullptr) *clean = start == 0 && i > digits && i == t.size();
    if (negative) v = -v;
    return MInt32(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

// ---- CIniHelper

CIniHelper::CIniHelper(const char* fileName)
    : fileName_(fileName != nullptr ? std::string(fileName).substr(0, kIniNameSize - 1) : std::string()) {}

// `buffer` must hold kIniBufferSize bytes: all of them are zeroed before the content is copied in.
// Returns 1 when the file was read, 0 otherwise.
int CIniHelper::load_ini_file(const char* path, char* buffer, int* size) {
    if (size != nullptr) *size = 0;
    if (path == nullptr || buffer == nullptr) return 0;
    std::memset(buffer, 0, kIniBufferSize);
    const IniFileContent file = LoadIniContent(path);
    if (file.status != IniLoadStatus::Ok) return 0;
    std::memcpy(buffer, file.content.data(), file.content.size());
    if (size != nullptr) *size = int(file.content.size());
    return 1;
}

int CIniHelper::parse_file(const char* section, const char* key, const char* content, int* sectionStart,
                           int* sectionBody, int* keyStart, int* keyEnd, int* valueStart, int* valueEnd) {
    IniLocation loc;
    // `content` is read as a C string, so the search stops at its first NUL. The out-fields are
    // filled even when nothing is found.
    const bool found = section != nullptr && key != nullptr && content != nullptr &&
                       FindIniKey(content, section, key, loc);
    if (sectionStart != nullptr) *sectionStart = int(loc.sectionStart);
    if (sectionBody != nullptr) *sectionBody = int(loc.sectionBody);
    if (keyStart != nullptr) *keyStart = int(loc.keyStart);
    if (keyEnd != nullptr) *keyEnd = int(loc.keyEnd);
    if (valueStart != nullptr) *valueStart = int(loc.valueStart);
    if (valueEnd != nullptr) *valueEnd = int(loc.valueEnd);
    return found ? 1 : 0;
}

int CIniHelper::read_profile_string(const char* section, const char* key, char* dest, int size, const char* def,
                                    const char* path) {
    // A `size` below 1 is refused, because copyCut needs room for the terminating NUL.
    if (!validNames(section, key) || dest == nullptr || size < 1 || path == nullptr) return 0;
    const IniFileContent file = LoadIniContent(path);
    if (file.status == IniLoadStatus::Ok) {
        if (const auto value = IniValue(file.content, section, key)) {
            copyCut(dest, size, *value);
            return 1;
        }
    }
    // The default is copied in when the file or the key is absent, but the return is still 0.
    if (def != nullptr) copyCut(dest, size, def);
    return 0;
}

int CIniHelper::read_profile_int(const char* section, const char* key, int def, const char* path) {
    // A value longer than 31 characters is cut before it is parsed.
    char value[32];
    if (read_profile_string(section, key, value, sizeof value, nullptr, path) == 0) return def;
    return IniAtoi(value);
}

int CIniHelper::write_profile_string(const char* section, const char* key, const char* value, const char* path) {
    if (!validNames(section, key) || value == nullptr || path == nullptr) return 0;
    IniFileContent file = LoadIniContent(path);
    // Only a file that is absent or read whole may be rewritten: anything else would lose the
    // part of the user's file that was not read.
    if (file.status == IniLoadStatus::Missing) file.content.clear();
    else if (file.status != IniLoadStatus::Ok || file.cut) return 0;
    // When the edit is refused, the file is not written at all.
    if (!EditIniContent(file.content, section, key, value)) return 0;
    return StoreIniContent(path, file.content) ? 1 : 0;
}

const char* CIniHelper::setSection(const char* name) {
    // The stored name is cut to kIniNameSize - 1 characters. The returned pointer stays valid
    // until the next setSection.
    section_ = name != nullptr ? std::string(name).substr(0, kIniNameSize - 1) : std::string();
    return section_.c_str();
}

int CIniHelper::write(const char* key, const char* text) {
    // Before setSection is called, the section is empty, and validNames then makes every write
    // return 0.
    return write_profile_string(section_.c_str(), key, text, fileName_.c_str());
}

int CIniHelper::write(const char* key, int value) {
    char text[16];
    // 16 bytes hold the longest int, "-2147483648", which is 11 characters plus the NUL.
    std::snprintf(text, sizeof text, "%d", value);
    return write(key, text);
}

int CIniHelper::readStr(const char* key, const char* def, char* out) {
    if (out == nullptr) return 0;
    // Values are cut to 4095 characters. `out` must have room for the string copied into it.
    char value[4096];
    const int found = read_profile_string(section_.c_str(), key, value, sizeof value, def, fileName_.c_str());
    // When the key is missing and there is no default, `out` is left untouched.
    if (found != 0 || def != nullptr) std::memcpy(out, value, std::strlen(value) + 1);
    return found;
}

int CIniHelper::readInt(const char* key, int def) {
    return read_profile_int(section_.c_str(), key, def, fileName_.c_str());
}

// Counts every header, but keeps only the first kMaxSections names, each cut to kIniNameSize - 1
// characters.
int CIniHelper::getTotalSection() {
    sectionNames_.clear();
    const IniFileContent file = LoadIniContent(fileName_);
    if (file.status != IniLoadStatus::Ok) return 0;
    const std::string_view c = file.content;
    int count = 0;
    for (std::size_t h = nextHeader(c, 0); h != std::string_view::npos; h = nextHeader(c, h + 1)) {
        ++count;
        if (sectionNames_.size() < kMaxSections) {
            // A header with no "]" has its name run to the end of the content.
            const std::size_t close = std::min(c.find(']', h + 1), c.size());
            sectionNames_.emplace_back(c.substr(h + 1, std::min(close - h - 1, kIniNameSize - 1)));
        }
    }
    return count;
}

// ---- Private-profile functions

int GetPrivateProfileInt(const char* section, const char* key, int def, const char* path) {
    return CIniHelper::read_profile_int(section, key, def, path);
}

int GetPrivateProfileString(const char* section, const char* key, const char* def, char* dest, int size,
                            const char* path) {
    if (dest == nullptr || size < 1) return 0;
    // A scratch buffer is used so that `dest` always ends as a NUL-terminated string: the value,
    // `def`, or an empty string when `def` is null.
    std::string value(std::size_t(size), '\0');
    if (CIniHelper::read_profile_string(section, key, value.data(), size, nullptr, path) != 0) {
        std::memcpy(dest, value.data(), std::size_t(size));
        return 1;
    }
    copyCut(dest, size, def != nullptr ? def : "");
    return 0;
}

int WritePrivateProfileInt(const char* section, const char* key, int value, const char* path) {
    char text[16];
    // Writes the decimal text of `value`, which always fits in 16 bytes.
    std::snprintf(text, sizeof text, "%d", value);
    return CIniHelper::write_profile_string(section, key, text, path);
}

int WritePrivateProfileString(const char* section, const char* key, const char* value, const char* path) {
    return CIniHelper::write_profile_string(section, key, value, path);
}
