// Helpers of the HTTP client that need no request: HTTP dates, the expiry of a response, and the
// MIME type of a file by its name.
#pragma once

#include "http/http_request.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

using HttpDate = std::chrono::system_clock::time_point;

// An HTTP date, read in the C locale whatever the user's: "Sun, 06 Nov 1994 08:49:37 GMT", with
// or without the weekday (and its comma) and with or without the seconds. The zone is GMT, UT,
// UTC, Z, a North American zone (EST, EDT, CST, CDT, MST, MDT, PST, PDT) or +hhmm / -hhmm; the
// result is in UTC. Nothing for anything else, or for a day, hour or minute out of range.
std::optional<HttpDate> DateFromRFC1123String(std::string_view text);

// When a response stops being current: `now` + `maxAge` seconds when `maxAge` is not 0; else
// `now` + the "max-age" of "Cache-Control" when that is a non-zero number; else the "Expires"
// date; else nothing.
std::optional<HttpDate> ExpiryDateForResponse(const HttpHeaders& responseHeaders, double maxAge, HttpDate now);

// The MIME type of the file at `path` by its name, from the shared MIME database's "globs2"
// files under $XDG_DATA_HOME and $XDG_DATA_DIRS (read once; the first folder to name a pattern
// wins): the heaviest matching pattern, the longest of equal weight; patterns without the "cs"
// flag match without regard to case. Nothing when no file exists at `path`;
// "application/octet-stream" when no pattern matches.
std::optional<std::string> MimeTypeForFileAtPath(const std::string& path);
// The same by name alone, for tests and callers that have no file.
std::string MimeTypeForFileName(std::string_view fileName);
