// One error record for the HTTP client and the web framework: a domain, a code in that domain, a
// text the user can read and, optionally, the error underneath (for example OpenSSL's reason
// below a connection failure).
#pragma once

#include <memory>
#include <string>

struct ErrorRecord;
using ErrorPtr = std::shared_ptr<const ErrorRecord>;

struct ErrorRecord {
    std::string domain;
    int code = 0;
    std::string description;
    std::string failureReason;
    ErrorPtr underlying;

    static ErrorPtr make(std::string domain, int code, std::string description, ErrorPtr underlying = {}) {
        return std::make_shared<ErrorRecord>(ErrorRecord{std::move(domain), code, std::move(description), {},
                                                         std::move(underlying)});
    }
};

// Domains of the errors the platform layer raises.
inline constexpr const char* kPosixErrorDomain = "NSPOSIXErrorDomain";
inline constexpr const char* kTlsErrorDomain = "TLSErrorDomain";       // OpenSSL's reason as text
inline constexpr const char* kNameLookupErrorDomain = "NameLookupErrorDomain";  // getaddrinfo codes
inline constexpr const char* kHttpParseErrorDomain = "HttpParseErrorDomain";    // malformed answers
inline constexpr const char* kProxyErrorDomain = "ProxyErrorDomain";  // a proxy refused; its answer as text
