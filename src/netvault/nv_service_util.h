// Small pieces the four services' sessions share: reading answers, redirect checks, forms.
#pragma once

#include "netvault/json_value.h"
#include "netvault/nv_encoders.h"
#include "netvault/nv_engine.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace nvutil {

// True when `haystack` holds `needle`, ASCII letters compared without case.
bool containsNoCase(std::string_view haystack, std::string_view needle);
// The text after the first `key` (found without case) up to the next "&" or the end; nothing
// when `key` is not there.
std::optional<std::string> valueAfter(std::string_view text, std::string_view key, char end = '&');

// The redirect check of every service: `url` parses and has the scheme and host (either in any
// case), port and path of `responseUrl`, the path exactly.
bool isResponseAddress(std::string_view url, std::string_view responseUrl);
// The parameters of the address's query and fragment (percent-decoded), the fragment's winning.
NVOrderedParams addressParams(std::string_view url);
// The query's parameters alone, decoded.
NVOrderedParams queryParams(std::string_view url);
// A random value for an OAuth 2 dialog's "state": 256 bits from the system, in hex.
std::string newState();

// An answer that is an HTML page (it opens with a doctype or an html element) rather than the
// form, JSON or XML the service sends. The Content-Type is not asked: services send form answers
// as text/html.
bool looksLikeHtml(std::string_view body);
// An answer body that a text parser must refuse (not UTF-8, or an HTML page).
bool unreadableText(std::string_view body);

// The last path component of a local path or address.
std::string lastPathComponent(std::string_view path);

// A JSON member's text (a string's or a number's); empty for other kinds or when absent.
std::string jsonText(const JsonValue& object, std::string_view key);
// A mapped XML element's attribute or child text: the attribute's string, or the child's
// "_text"; empty when absent.
std::string xmlAttr(const JsonValue& element, std::string_view key);
std::string xmlText(const JsonValue& element, std::string_view key);
// A signed integer read from text (decimal, optional sign); nothing when it is not one or does
// not fit.
std::optional<std::int64_t> toInt64(std::string_view text);
std::int32_t clampInt32(std::int64_t v);

// The text escaped for XML character data and attribute values.
std::string xmlEscape(std::string_view text);

// The photo's media as a request parameter: its bytes, or the file at objUrl.
NVParamValue mediaValue(const NVPhotoInfo& media);

// The requestInfo as a media object, when it is one.
std::shared_ptr<NVPhotoInfo> mediaInfo(const NVObject& info);
bool isVideo(const NVPhotoInfo& media);

// OAuth 1.0a sign-in steps of Twitter and Flickr.
// The callback check: 100 for the login's response address (same scheme, host, port and path)
// carrying "oauth_verifier=", 101 for it carrying "error=" or a "denied" query value that is the
// login's (request) token, else 102.
std::int32_t checkOAuth1Callback(std::string_view url, const NVLogin& login);
// The request-token answer ("oauth_token=", "oauth_token_secret=", found without case): the login
// takes the token (even without a secret) and the secret (or none); the token when both are there.
std::optional<std::string> takeRequestToken(std::string_view body, NVLogin& login);
// The verifier of a sign-in callback address (its query's "oauth_verifier"), when the callback's
// "oauth_token" is the request token the login holds.
std::optional<std::string> callbackVerifier(const NVObject& callback, const NVLogin& login);
// The access-token answer's parameters: the login takes "oauth_token", "oauth_token_secret" and
// the user id under `userKey`; false when the token or its secret is missing.
bool takeAccessToken(const NVOrderedParams& answer, std::string_view userKey, NVLogin& login);

}  // namespace nvutil
