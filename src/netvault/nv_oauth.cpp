/*
 * Implements OAuth 1.0a HMAC-SHA1 signing. A base string is built from the method, the encoded
 * address and the parameters sorted by key, then keyed with the consumer secret and token secret
 * and Base64-encoded. NVOAuthProvider adds the protocol parameters, the token and the verifier to
 * a copy of the request's parameters and signs that whole set. getOAuthDict returns the signed
 * set, and getOAuthHeader renders only its "oauth_" entries as an Authorization value. An injected
 * clock or nonce source replaces the system time or GUID, which makes signatures repeatable.
 */
#include "netvault/nv_oauth.h"

#include <algorithm>
#include <chrono>
#include <vector>

std::string_view NVHttpMethodName(std::int32_t method) {
    switch (method) {
    case NVHttpMethodPost: return "POST";
    case NVHttpMethodGet: return "GET";
    case NVHttpMethodDelete: return "DELETE";
    }
    // An unknown method code yields an empty name.
    return "";
}

std::string NVOAuthBaseString(std::string_view method, std::string_view url, const NVOrderedParams& params) {
    std::vector<const NVOrderedParams::Entry*> sorted;
    sorted.reserve(params.size());
    for (const auto& e : params) sorted.push_back(&e);
    // Entries are ordered by key alone; values are never compared.
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });

    std::string base(method);
    base += '&';
    base += NVURLEncodedString(url);
    base += '&';
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i > 0) base += "%26";
        base += sorted[i]->first;
        base += "%3D";
        // Each value is encoded twice, once as a parameter and again because the joined parameter
        // string is itself encoded. For example, "a b" becomes "a%20b" and then "a%2520b". The
        // "%26" and "%3D" separators are the already-encoded "&" and "=".
        base += NVURLEncodedString(NVURLEncodedString(sorted[i]->second));
    }
    return base;
}

std::string NVOAuthSigningKey(std::string_view consumerSecret, std::string_view tokenSecret) {
    std::string key(consumerSecret);
    key += '&';
    // With no token secret, as when fetching a request token, the key is the consumer secret
    // followed by "&" alone.
    key += tokenSecret;
    return key;
}

std::string NVOAuthSignature(std::string_view method, std::string_view url, const NVOrderedParams& params,
                             std::string_view consumerSecret, std::string_view tokenSecret) {
    const auto mac = NVHMACSHA1EncodedData(NVOAuthBaseString(method, url, params), NVOAuthSigningKey(consumerSecret, tokenSecret));
    // The raw HMAC digest bytes are Base64-encoded as they are, not hex.
    return NVBase64EncodedString(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
}

NVOAuthProvider::NVOAuthProvider(std::string appKey, std::string appSecret)
    : appKey_(std::move(appKey)), appSecret_(std::move(appSecret)) {}

std::string NVOAuthProvider::genTimestamp() const {
    const std::int64_t now = clock_ ? clock_()
                                    : std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch()).count();
    // An injected clock that returns 0 gives an empty timestamp string.
    return now == 0 ? std::string() : std::to_string(now);
}

std::string NVOAuthProvider::genNonce() const { return nonceSource_ ? nonceSource_() : NVGUIDString(); }

void NVOAuthProvider::addDefaultParam(NVOrderedParams& params) const {
    params.set("oauth_consumer_key", appKey_);
    params.set("oauth_timestamp", genTimestamp());
    params.set("oauth_nonce", genNonce());
    params.set("oauth_version", "1.0");
    params.set("oauth_signature_method", "HMAC-SHA1");
}

std::optional<NVOrderedParams> NVOAuthProvider::getOAuthDict(std::string_view token, std::string_view tokenSecret,
                                                             std::string_view url, std::int32_t method,
                                                             std::string_view verifier, const NVOrderedParams& params) const {
    // Signing is refused, with no value, when the app key, the app secret or the address is empty.
    if (appKey_.empty() || appSecret_.empty() || url.empty()) return std::nullopt;
    NVOrderedParams signedSet = params;
    addDefaultParam(signedSet);
    if (!token.empty()) signedSet.set("oauth_token", std::string(token));
    if (!verifier.empty()) signedSet.set("oauth_verifier", std::string(verifier));
    // The token and verifier are set before signing so that they fall under the signature. The
    // signature itself is added afterwards, so it never enters its own base string.
    signedSet.set("oauth_signature", NVOAuthSignature(NVHttpMethodName(method), url, signedSet, appSecret_, tokenSecret));
    return signedSet;
}

std::optional<std::string> NVOAuthProvider::getOAuthHeader(std::string_view token, std::string_view tokenSecret,
                                                           std::string_view url, std::int32_t method,
                                                           std::string_view verifier, std::string_view realm,
                                                           const NVOrderedParams& params) const {
    const auto signedSet = getOAuthDict(token, tokenSecret, url, method, verifier, params);
    if (!signedSet) return std::nullopt;
    std::string header = "OAuth ";
    if (!realm.empty()) {
        header += "realm=";
        // The realm is inserted as given, neither quoted nor encoded.
        header += realm;
        header += ", ";
    }
    bool first = true;
    for (const auto& [key, value] : *signedSet) {
        // Only the protocol parameters: the request's own travel in its query or body, and a
        // server counts every parameter of the header and of the request once each.
        if (!key.starts_with("oauth_")) continue;
        if (!first) header += ", ";
        first = false;
        header += NVURLEncodedString(key);
        header += "=\"";
        header += NVURLEncodedString(value);
        header += '"';
    }
    return header;
}
