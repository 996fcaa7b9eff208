// The web framework's string and data helpers: digests, Base64, percent-encoding, query-string
// parsing, fresh identifiers and the services' date formats.
#pragma once

#include "platform/digest.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// String parameters in insertion order; setting a key again replaces its value in place.
class NVOrderedParams {
public:
    using Entry = std::pair<std::string, std::string>;
    NVOrderedParams() = default;
    NVOrderedParams(std::initializer_list<Entry> entries);

    void set(std::string key, std::string value);
    const std::string* find(std::string_view key) const;
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    friend bool operator==(const NVOrderedParams&, const NVOrderedParams&) = default;

private:
    std::vector<Entry> entries_;
};

// 32 upper-case hex digits of the MD5 digest of `bytes`.
std::string NVMD5EncodedString(std::string_view bytes);
// HMAC-SHA1 of `bytes` keyed with `key`'s UTF-8 bytes.
digest::Sha1 NVHMACSHA1EncodedData(std::string_view bytes, std::string_view key);
// Standard Base64 with padding ("" for no bytes).
std::string NVBase64EncodedString(std::string_view bytes);

// Percent-encodes the UTF-8 bytes of `text`: everything but letters, digits and "-._~" becomes
// %XX (upper-case hex), so a second pass encodes the escapes of the first.
std::string NVURLEncodedString(std::string_view text);
// Decodes every %XX escape; nothing when an escape is malformed or the result is not UTF-8.
std::optional<std::string> NVURLDecodedString(std::string_view text);

// Splits a query string at "&" and each piece at its first "=": key, then value (percent-decoded
// by the first form; a value that does not decode is kept as written). A piece without "=" is a
// key with an empty value; empty pieces are skipped; a later equal key replaces an earlier one.
NVOrderedParams NVParseURLParams(std::string_view query);
NVOrderedParams NVParseURLParamsNoDecode(std::string_view query);

// A fresh UUID string.
std::string NVGUIDString();

// An instant, to the millisecond.
using NVDate = std::chrono::sys_time<std::chrono::milliseconds>;
// Reads the services' date forms, in GMT with English names: RFC 3339 date-times (with "Z", an
// offset, fractional seconds or no zone) first, then RFC 822 forms ("Tue, 10 Jun 2003 04:00:00
// GMT" and shorter). Nothing when no form fits. Safe on any thread.
std::optional<NVDate> NVConvertInternetDate(std::string_view text);
