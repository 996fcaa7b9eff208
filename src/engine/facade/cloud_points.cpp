/*
 * Builds the signed query for the cloud point service, reads the service address from the profile,
 * and makes the POST. NetTransform gets a new app key on each call through GetAppKey, which
 * CloudQuery signs with CloudAppSig. It then posts the request block through the service's
 * transport. The address comes from ParsePointServiceHost, which PointServiceFromProfile feeds
 * with the profile setting.
 */
#include "engine/facade/cloud_points.h"

#include "engine/md5.h"
#include "engine/profile.h"
#include "engine/system_info.h"
#include "platform/url.h"

#include <cstring>

std::string GetAppKey() { return std::string("p").append(MD5Hex(GetIID())); }

std::string CloudAppSig(const std::string& appKey) {
    return MD5Hex(std::string(kCloudSigningString) + "&appkey=" + appKey);
}

std::string CloudQuery(const std::string& appKey) {
    return "corekey/?appkey=" + appKey + "&appsig=" + CloudAppSig(appKey);
}

std::optional<CloudPointService> ParsePointServiceHost(const std::string& setting) {
    // A host and an optional port, nothing else: no scheme, path, query or user.
    if (setting.find_first_of("/ ?#@") != std::string::npos) return std::nullopt;
    // A trailing colon means an empty port, as in "host:".
    if (setting.empty() || setting.back() == ':') return std::nullopt;
    const auto url = Url::parse("http://" + setting);
    if (!url || url->host().empty() || url->port() == 0) return std::nullopt;
    CloudPointService service;
    service.host = url->host();
    service.port = url->effectivePort();
    return service;
}

std::optional<CloudPointService> PointServiceFromProfile() {
    const auto setting = loadAppProfile(kPointServiceHostKey);
    if (!setting) return std::nullopt;
    return ParsePointServiceHost(*setting);
}

MUInt32 NetTransform(const MByte* request, MByte* answer, MUInt32 n, const CloudPointService& service) {
    if (request == nullptr || answer == nullptr || service.transport == nullptr || service.host.empty()) return 0;
    const std::string key = GetAppKey();
    // An IPv6 address goes in brackets.
    const std::string host = service.host.find(':') == std::string::npos ? service.host : "[" + service.host + "]";
    const std::string url = "http://" + host + ":" + std::to_string(service.port) + "/" + CloudQuery(key);
    const PostResponse response = service.transport->post(url, {request, n}, service.limits);
    // An error page is not a set of points: only a whole answer of the right size counts.
    if (!response.ok() || response.status != 200 || response.body.size() != n) return 0;
    std::memcpy(answer, response.body.data(), n);
    return 1;
}
