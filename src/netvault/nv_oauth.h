// OAuth 1.0a request signing with HMAC-SHA1: the signed parameter set (sent in a query or body)
// or the value of an "Authorization" header.
#pragma once

#include "netvault/nv_encoders.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// HTTP method codes of the signing calls.
enum NVHttpMethod : std::int32_t { NVHttpMethodPost = 0, NVHttpMethodGet = 1, NVHttpMethodDelete = 2 };
// "POST", "GET", "DELETE"; "" for another code.
std::string_view NVHttpMethodName(std::int32_t method);

// The signature base string: method, "&", the encoded address, "&", then each parameter by
// ascending key as key (unencoded) "%3D" value (encoded twice) and "%26" between them.
std::string NVOAuthBaseString(std::string_view method, std::string_view url, const NVOrderedParams& params);
// The signing key: consumer secret "&" token secret, neither encoded.
std::string NVOAuthSigningKey(std::string_view consumerSecret, std::string_view tokenSecret);
// Base64 of the HMAC-SHA1 of the base string under the signing key.
std::string NVOAuthSignature(std::string_view method, std::string_view url, const NVOrderedParams& params,
                             std::string_view consumerSecret, std::string_view tokenSecret);

class NVOAuthProvider {
public:
    NVOAuthProvider(std::string appKey, std::string appSecret);

    const std::string& appKey() const { return appKey_; }
    const std::string& appSecret() const { return appSecret_; }

    // Seams for tests: where nonces and the time (seconds since 1970) come from.
    void setNonceSource(std::function<std::string()> source) { nonceSource_ = std::move(source); }
    void setClock(std::function<std::int64_t()> clock) { clock_ = std::move(clock); }

    std::string genTimestamp() const;  // "" when the clock reads 0
    std::string genNonce() const;      // a fresh UUID
    // Adds oauth_consumer_key, oauth_timestamp, oauth_nonce, oauth_version "1.0" and
    // oauth_signature_method "HMAC-SHA1".
    void addDefaultParam(NVOrderedParams& params) const;

    // `params` with the defaults, oauth_token and oauth_verifier (each when not empty) and
    // oauth_signature, in that order; nothing when the key, the secret or the address is empty.
    std::optional<NVOrderedParams> getOAuthDict(std::string_view token, std::string_view tokenSecret, std::string_view url,
                                                std::int32_t method, std::string_view verifier,
                                                const NVOrderedParams& params) const;
    // `OAuth [realm=..., ]key="value", ...` over the signed set's protocol parameters ("oauth_"
    // ones, oauth_callback among them) in its order, keys and values percent-encoded; the
    // request's other parameters are signed but travel in its query or body. Nothing under the
    // same conditions.
    std::optional<std::string> getOAuthHeader(std::string_view token, std::string_view tokenSecret, std::string_view url,
                                              std::int32_t method, std::string_view verifier, std::string_view realm,
                                              const NVOrderedParams& params) const;

private:
    std::string appKey_, appSecret_;
    std::function<std::string()> nonceSource_;
    std::function<std::int64_t()> clock_;
};
