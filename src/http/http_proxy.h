// Choosing a proxy: the environment's settings (http_proxy, https_proxy, all_proxy, no_proxy)
// and proxy auto-configuration scripts, run by the evaluator program lumelle-pac.
#pragma once

#include "platform/url.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct HttpProxyChoice {
    std::string type;  // "HTTP" or "SOCKS"; empty: go direct
    std::string host;
    int port = 0;
};

// Reads one environment variable (getenv by default).
using EnvironmentReader = std::function<const char*(const char* name)>;

// The proxies the environment gives for `url`: an empty list to go direct, or nothing at all when
// a setting does not parse (a host holding white space, control bytes or stray brackets does
// not) or names a scheme Lumelle does not speak. "http_proxy" is read in lower case only (a CGI
// server puts a request's "Proxy:" header into HTTP_PROXY); the others in either case, lower
// case first.
std::optional<std::vector<HttpProxyChoice>> EnvironmentProxiesForURL(const Url& url, const EnvironmentReader& env = {});

// A "no_proxy" list: comma-separated; a domain matches itself and its subdomains (a leading dot
// too), "*" matches every host, IP literals and "host:port" entries match as given.
bool NoProxyMatches(std::string_view list, const Url& url);

// The first entry of a PAC script's answer: "PROXY h:p", "SOCKS h:p", "SOCKS5 h:p" or "DIRECT".
// Anything else goes direct (an empty type), and so does a host no setting could give either
// (white space, control bytes, stray brackets).
HttpProxyChoice ParsePacResult(std::string_view result);

// The time a PAC script (or the read of a local PAC file) is given: the request's time-out, or
// kPacDefaultTimeOutSeconds when the request has none (0): a script that never returns must not
// hold a request for ever, nor may a request without a time-out skip its script.
inline constexpr double kPacDefaultTimeOutSeconds = 10.0;
double PacTimeOutSeconds(double requestTimeOutSeconds);

// Runs `script`'s FindProxyForURL for `url` in a fresh evaluator process, which is killed after
// PacTimeOutSeconds(`timeoutSeconds`). Nothing when the script fails, throws, or runs out of
// time.
std::optional<std::string> EvaluatePacScript(const std::string& evaluator, const std::string& script, const Url& url,
                                             double timeoutSeconds);

// PAC bytes as text: UTF-8 when they are valid UTF-8, else ISO Latin 1.
std::string DecodePacText(std::string_view bytes);
