// An absolute or relative URL after RFC 3986: parsing into its parts, the text form, and the
// resolution of a reference against a base (section 5.2).
#pragma once

#include <optional>
#include <string>
#include <string_view>

class Url {
public:
    Url() = default;
    // Nothing when `text` is not a URL reference (spaces, control bytes, a bad port, an
    // unclosed IPv6 bracket, or a host with ":", "[" or "]" outside the brackets). Every URL
    // that parses reads back from its own text: parse(u.str()) == u.
    static std::optional<Url> parse(std::string_view text);

    // `reference` resolved against this (absolute) URL; nothing when the reference does not parse.
    std::optional<Url> resolve(std::string_view reference) const;

    const std::string& scheme() const { return scheme_; }  // lower case
    const std::string& userInfo() const { return userInfo_; }
    const std::string& host() const { return host_; }  // lower case, IPv6 without brackets
    int port() const { return port_; }                 // -1: none given
    int effectivePort() const;                         // the port, or the scheme's default
    const std::string& path() const { return path_; }
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }
    bool hasAuthority() const { return hasAuthority_; }
    bool isAbsolute() const { return !scheme_.empty(); }

    // The path and query as sent in a request line ("/" when the path is empty).
    std::string requestTarget() const;
    // "host" or "host:port" (brackets around IPv6), the port only when it is not the default.
    std::string hostHeader() const;
    // Same scheme, host and effective port.
    bool sameOrigin(const Url& other) const;

    std::string str() const;
    friend bool operator==(const Url& a, const Url& b) { return a.str() == b.str(); }

private:
    std::string scheme_, userInfo_, host_, path_;
    std::optional<std::string> query_, fragment_;
    int port_ = -1;
    bool hasAuthority_ = false;
};

// RFC 3986 section 5.2.4.
std::string RemoveDotSegments(std::string_view path);
