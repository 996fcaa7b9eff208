/*
 * Maps charset names to the client's encoding constants through one table, converts text to and
 * from UTF-8 with iconv, splits a Content-Type into its MIME type and charset, and builds the
 * default User-Agent string. The table serves both directions. Name to encoding takes the first
 * row with that name, while encoding to name or iconv name takes the first row with that encoding.
 * As a result, "latin1" and "ascii" are accepted but never produced.
 */
#include "http/http_text.h"

#include "platform/utf8.h"

#include <iconv.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#ifndef LUMELLE_VERSION
// Used only when the build does not define the version.
#define LUMELLE_VERSION "0.1.0"
#endif

namespace {

struct Charset {
    // Stored lower-case, because input names are lowered before the comparison.
    const char* iana;
    const char* iconvName;
    std::uint32_t encoding;
};

constexpr Charset kCharsets[] = {
    {"utf-8", "UTF-8", HttpUTF8StringEncoding},
    {"iso-8859-1", "ISO-8859-1", HttpISOLatin1StringEncoding},
    {"latin1", "ISO-8859-1", HttpISOLatin1StringEncoding},
    {"us-ascii", "ASCII", HttpASCIIStringEncoding},
    {"ascii", "ASCII", HttpASCIIStringEncoding},
    {"shift_jis", "SHIFT_JIS", HttpShiftJISStringEncoding},
    {"iso-8859-2", "ISO-8859-2", HttpISOLatin2StringEncoding},
    {"utf-16", "UTF-16", HttpUnicodeStringEncoding},
    {"utf-16be", "UTF-16BE", HttpUTF16BigEndianStringEncoding},
    {"utf-16le", "UTF-16LE", HttpUTF16LittleEndianStringEncoding},
    {"windows-1250", "CP1250", HttpWindowsCP1250StringEncoding},
    {"windows-1251", "CP1251", HttpWindowsCP1251StringEncoding},
    {"windows-1252", "CP1252", HttpWindowsCP1252StringEncoding},
    {"windows-1253", "CP1253", HttpWindowsCP1253StringEncoding},
    {"windows-1254", "CP1254", HttpWindowsCP1254StringEncoding},
    {"iso-2022-jp", "ISO-2022-JP", HttpISO2022JPStringEncoding},
};

std::string lower(std::string_view s) { return AsciiLower(s); }
std::string_view trim(std::string_view s) { return TrimWhitespace(s); }

// The locale in the form "en_US": LC_ALL, LC_MESSAGES or LANG without its codeset.
std::string currentLocale() {
    // The first variable that is set and non-empty wins. "de_DE.UTF-8@euro" becomes "de_DE", and
    // "C" or "POSIX" becomes "en_US_POSIX".
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v == nullptr || *v == '\0') continue;
        std::string s(v);
        s = s.substr(0, s.find_first_of(".@"));
        if (s == "C" || s == "POSIX") return "en_US_POSIX";
        return s;
    }
    return "en_US_POSIX";
}

}  // namespace

std::optional<std::string> FormatUserAgent(std::string_view name, std::string_view version, std::string_view release,
                                           std::string_view locale) {
    // Only an empty name refuses. For example, name "Lumelle", version "0.1.0", release "r1" and
    // locale "en_US" give "Lumelle 0.1.0 (Linux; Linux r1; en_US)".
    if (name.empty()) return std::nullopt;
    std::string ua(name);
    ua += " ";
    ua += version;
    ua += " (Linux; Linux ";
    ua += release;
    ua += "; ";
    ua += locale;
    ua += ")";
    return ua;
}

std::optional<std::string> BuildDefaultUserAgent() {
    utsname u{};
    // If `uname` fails, the release is empty but the string is still built.
    const std::string release = ::uname(&u) == 0 ? u.release : "";
    return FormatUserAgent("Lumelle", LUMELLE_VERSION, release, currentLocale());
}

std::optional<std::uint32_t> EncodingForCharset(std::string_view ianaName) {
    const std::string name = lower(trim(ianaName));
    for (const auto& c : kCharsets)
        if (name == c.iana) return c.encoding;
    return std::nullopt;
}

// `encoding` is written only for a known charset, so the caller's preset value survives when the
// charset is absent or unknown. For example, `text/html; Charset="UTF-8"` gives "text/html" and
// UTF-8.
void ParseMimeType(std::string_view contentType, std::string& mimeType, std::uint32_t& encoding) {
    const auto semi = contentType.find(';');
    mimeType = std::string(trim(contentType.substr(0, semi)));
    if (semi == std::string_view::npos) return;
    const std::string rest = lower(contentType.substr(semi + 1));
    const auto at = rest.find("charset=");
    if (at == std::string::npos) return;
    std::string_view name = std::string_view(rest).substr(at + 8);
    name = trim(name.substr(0, name.find(';')));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    if (const auto e = EncodingForCharset(name)) encoding = *e;
}

namespace {

const char* iconvNameFor(std::uint32_t encoding) {
    for (const auto& c : kCharsets)
        if (c.encoding == encoding) return c.iconvName;
    return nullptr;
}

std::optional<std::string> convert(std::string_view bytes, const char* from, const char* to) {
    if (from == nullptr || to == nullptr) return std::nullopt;
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) return std::nullopt;
    // The output buffer is four times the input plus 16 bytes. A conversion needing more space, or
    // meeting an invalid sequence, makes `iconv` return -1 and yields nothing.
    std::string out(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* o = out.data();
    std::size_t outLeft = out.size();
    const std::size_t rc = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    if (rc == std::size_t(-1)) return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace

std::optional<std::string> DecodeToUtf8(std::string_view bytes, std::uint32_t encoding) {
    // iconv takes UTF-8's old forms past U+10FFFF (five and six bytes long) as they stand.
    if (encoding == HttpUTF8StringEncoding) return IsValidUtf8(bytes) ? std::optional<std::string>(bytes) : std::nullopt;
    return convert(bytes, iconvNameFor(encoding), "UTF-8");
}

std::optional<std::string> EncodeFromUtf8(std::string_view utf8, std::uint32_t encoding) {
    // UTF-8 to UTF-8 is copied as it stands, without validation.
    if (encoding == HttpUTF8StringEncoding) return std::string(utf8);
    return convert(utf8, "UTF-8", iconvNameFor(encoding));
}

std::optional<std::string> CharsetForEncoding(std::uint32_t encoding) {
    for (const auto& c : kCharsets)
        if (c.encoding == encoding) return std::string(c.iana);
    return std::nullopt;
}

std::string AsciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view TrimWhitespace(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}
