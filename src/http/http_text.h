// Text helpers of the HTTP client: the default user agent, the charsets of Content-Type and
// decoding a body to UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// String-encoding numbers the client hands out (the same numbers callers store).
enum HttpStringEncoding : std::uint32_t {
    HttpASCIIStringEncoding = 1,
    HttpUTF8StringEncoding = 4,
    HttpISOLatin1StringEncoding = 5,
    HttpShiftJISStringEncoding = 8,
    HttpISOLatin2StringEncoding = 9,
    HttpUnicodeStringEncoding = 10,
    HttpWindowsCP1251StringEncoding = 11,
    HttpWindowsCP1252StringEncoding = 12,
    HttpWindowsCP1253StringEncoding = 13,
    HttpWindowsCP1254StringEncoding = 14,
    HttpWindowsCP1250StringEncoding = 15,
    HttpISO2022JPStringEncoding = 21,
    HttpUTF16BigEndianStringEncoding = 0x90000100,
    HttpUTF16LittleEndianStringEncoding = 0x94000100,
};

// "Name version (Linux; Linux release; locale)" from the given parts; nothing without a name.
std::optional<std::string> FormatUserAgent(std::string_view name, std::string_view version, std::string_view release,
                                           std::string_view locale);
// The same from this program's name and version, the kernel release (uname) and the locale.
std::optional<std::string> BuildDefaultUserAgent();

// The encoding number of an IANA charset name (case-insensitive), or nothing when unknown.
// Names without a number of their own but known to iconv keep working through decodeToUtf8.
std::optional<std::uint32_t> EncodingForCharset(std::string_view ianaName);

// Splits a Content-Type value: the MIME type (trimmed), and the encoding named by "charset="
// when it is known; `encoding` stays as it was otherwise.
void ParseMimeType(std::string_view contentType, std::string& mimeType, std::uint32_t& encoding);

// `bytes` in `encoding`, as UTF-8; nothing when they are not valid in it.
std::optional<std::string> DecodeToUtf8(std::string_view bytes, std::uint32_t encoding);
// UTF-8 text in `encoding`; nothing when the encoding is unknown or cannot hold the text.
std::optional<std::string> EncodeFromUtf8(std::string_view utf8, std::uint32_t encoding);
// The IANA name of an encoding number, lower case ("utf-8"); nothing when unknown.
std::optional<std::string> CharsetForEncoding(std::uint32_t encoding);

// ASCII lower case, and text without leading and trailing white space.
std::string AsciiLower(std::string_view s);
std::string_view TrimWhitespace(std::string_view s);
