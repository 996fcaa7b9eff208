/*
 * Splits a URL reference from the outside in. The fragment goes at the first '#', then the query
 * at the first '?', then a scheme if a valid name comes before the first ':' and ahead of any '/'.
 * Then the authority after "//", and what is left is the path. str() joins the parts again in the
 * same order, and equality compares those texts. resolve merges a reference with this base after
 * RFC 3986 section 5.2, with RemoveDotSegments on the path. The accessors derive the request
 * target, the Host header and the origin.
 */
#include "platform/url.h"

#include <algorithm>
#include <cctype>

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char keeps bytes at or above 0x80 out of tolower's negative range.
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool validScheme(std::string_view s) {
    // A scheme is a letter followed by letters, digits, '+', '-' or '.'.
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

}  // namespace

std::string RemoveDotSegments(std::string_view in) {
    std::string input(in), output;
    // Traced example: "/a/b/../c/./d" copies "/a" and "/b". Then "/../" drops "/b" from the
    // output, "/./" is skipped, and the result is "/a/c/d".
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.erase(0, 3);
        } else if (input.starts_with("./")) {
            input.erase(0, 2);
        } else if (input.starts_with("/./")) {
            input.erase(0, 2);
        } else if (input == "/.") {
            input.erase(1);  // leaves "/"
        } else if (input.starts_with("/../") || input == "/..") {
            if (input == "/..") input.erase(1);  // leaves "/"
            else input.erase(0, 3);              // leaves the rest from its slash
            const auto slash = output.rfind('/');
            // Removes the output's last segment with its slash, or everything when the output has
            // no slash.
            output.erase(slash == std::string::npos ? 0 : slash);
        } else if (input == "." || input == "..") {
            input.clear();
        } else {
            // Moves one segment, with its leading slash, up to the next slash.
            const auto next = input.find('/', input[0] == '/' ? 1 : 0);
            output += input.substr(0, next);
            input.erase(0, next == std::string::npos ? input.size() : next);
        }
    }
    return output;
}

std::optional<Url> Url::parse(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
    Url u;
    std::string_view rest = text;
    // The fragment is cut first, so a '?' inside the fragment stays there.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        u.fragment_ = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (const auto q = rest.find('?'); q != std::string_view::npos) {
        u.query_ = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
        const auto slash = rest.find('/');
        // A colon after a slash belongs to the path, as in "a/b:c". An invalid name such as "1x"
        // leaves "1x:y" whole as the path.
        if ((slash == std::string_view::npos || colon < slash) && validScheme(rest.substr(0, colon))) {
            u.scheme_ = lower(rest.substr(0, colon));
            rest = rest.substr(colon + 1);
        }
    }
    if (rest.starts_with("//")) {
        u.hasAuthority_ = true;
        rest = rest.substr(2);
        const auto end = rest.find('/');
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        // The last '@' splits, so the user info may itself hold '@'.
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            u.userInfo_ = std::string(authority.substr(0, at));
            authority = authority.substr(at + 1);
        }
        std::string_view portText;
        if (authority.starts_with("[")) {
            const auto close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            // The host is kept without its brackets, and a second '[' inside is refused.
            u.host_ = lower(authority.substr(1, close - 1));
            if (u.host_.find('[') != std::string::npos) return std::nullopt;
            authority = authority.substr(close + 1);
            if (!authority.empty()) {
                if (authority[0] != ':') return std::nullopt;
                portText = authority.substr(1);
            }
        } else {
            // The port follows the last colon. "h:" gives an empty port text, so port_ stays -1.
            const auto colon = authority.rfind(':');
            u.host_ = lower(authority.substr(0, colon));
            // Colons and brackets belong in an IPv6 literal only: a bare host with them would
            // not read back from its own text.
            if (u.host_.find_first_of(":[]") != std::string::npos) return std::nullopt;
            if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
        }
        if (!portText.empty()) {
            // Five digits at most keeps stoi in range. "65536" passes here and is refused below.
            if (portText.size() > 5 || !std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return std::nullopt;
            const int port = std::stoi(std::string(portText));
            if (port > 65535) return std::nullopt;
            u.port_ = port;
        }
    }
    // The path is kept as written; dot segments are removed only by resolve.
    u.path_ = std::string(rest);
    return u;
}

int Url::effectivePort() const {
    if (port_ >= 0) return port_;
    if (scheme_ == "https") return 443;
    if (scheme_ == "http") return 80;
    return -1;
}

std::string Url::requestTarget() const {
    std::string t = path_.empty() ? "/" : path_;
    if (query_) t.append("?").append(*query_);
    return t;
}

namespace {
// IPv6 addresses go in brackets.
std::string bracketed(const std::string& host) {
    // Only an IPv6 literal can hold a colon, because parse refuses bare hosts with one.
    if (host.find(':') == std::string::npos) return host;
    std::string h = "[";
    h.append(host).append("]");
    return h;
}
}  // namespace

std::string Url::hostHeader() const {
    std::string h = bracketed(host_);
    // "https" with port 443 gives just the host, while 8443 gives "host:8443".
    const int def = scheme_ == "https" ? 443 : scheme_ == "http" ? 80 : -1;
    if (port_ >= 0 && port_ != def) h.append(":").append(std::to_string(port_));
    return h;
}

bool Url::sameOrigin(const Url& other) const {
    // Comparing effective ports makes an explicit default equal to an omitted one. Unknown schemes
    // compare as -1 on both sides.
    return scheme_ == other.scheme_ && host_ == other.host_ && effectivePort() == other.effectivePort();
}

std::string Url::str() const {
    std::string s;
    if (!scheme_.empty()) s.append(scheme_).append(":");
    if (hasAuthority_) {
        s += "//";
        if (!userInfo_.empty()) s.append(userInfo_).append("@");
        s += bracketed(host_);
        // An explicit port is written back even when it is the default, so str() keeps the text as
        // parsed.
        if (port_ >= 0) s.append(":").append(std::to_string(port_));
    }
    s += path_;
    if (query_) s.append("?").append(*query_);
    if (fragment_) s.append("#").append(*fragment_);
    return s;
}

std::optional<Url> Url::resolve(std::string_view reference) const {
    auto r = parse(reference);
    if (!r) return std::nullopt;
    Url t;
    // A reference with a scheme replaces everything; only its dot segments are removed.
    if (!r->scheme_.empty()) {
        t = *r;
        t.path_ = RemoveDotSegments(r->path_);
    } else {
        if (r->hasAuthority_) {
            t = *r;
            t.path_ = RemoveDotSegments(r->path_);
        } else {
            t.hasAuthority_ = hasAuthority_;
            t.userInfo_ = userInfo_;
            t.host_ = host_;
            t.port_ = port_;
            if (r->path_.empty()) {
                t.path_ = path_;
                // An empty reference path keeps the base path, and the base query unless the
                // reference brings its own.
                t.query_ = r->query_ ? r->query_ : query_;
            } else {
                if (r->path_[0] == '/') {
                    t.path_ = RemoveDotSegments(r->path_);
                } else {
                    std::string merged;
                    if (hasAuthority_ && path_.empty()) {
                        merged = std::string("/").append(r->path_);
                    } else {
                        const auto slash = path_.rfind('/');
                        // The last segment of the base is replaced: "/x/y" with "z" gives "/x/z".
                        merged = (slash == std::string::npos ? std::string() : path_.substr(0, slash + 1)) + r->path_;
                    }
                    t.path_ = RemoveDotSegments(merged);
                }
                t.query_ = r->query_;
            }
        }
        t.scheme_ = scheme_;
    }
    t.fragment_ = r->fragment_;
    // Without an authority, a path starting "//" would read back as one, and without a scheme a
    // colon in the first segment as a scheme: such paths get a "/." or "./" in front, which
    // means the same path (RFC 3986 sections 4.2 and 5.3).
    if (!t.hasAuthority_ && t.path_.starts_with("//")) {
        t.path_.insert(0, "/.");
    } else if (!t.hasAuthority_ && t.scheme_.empty() && !t.path_.empty() && t.path_[0] != '/') {
        const auto colon = t.path_.find(':');
        // When the path has no slash, find returns npos, so any colon counts as being in the first
        // segment.
        if (colon != std::string::npos && colon < t.path_.find('/')) t.path_.insert(0, "./");
    }
    return t;
}
