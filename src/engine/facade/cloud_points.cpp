#include "engine/facade/cloud_points.h"

#include "engine/md5.h"
#include "engine/profile.h"
#include "engine/system_info.h"

#include <charconv>
#include <cstring>

std::string GetAppKey() { return "p" + MD5Hex(GetIID()); }

std::string CloudAppSig(const std::string& appKey) {
    return MD5Hex(std::string(kCloudSigningString) + "&appkey=" + appKey);
}

std::string CloudQuery(const std::string& appKey) {
    return "corekey/?appkey=" + appKey + "&appsig=" + CloudAppSig(appKey);
}

std::optional<CloudPointService> ParsePointServiceHost(const std::string& setting) {
    CloudPointService service;
    const std::size_t colon = setting.rfind(':');
    service.host = setting.substr(0, colon);
    if (colon != std::string::npos) {
        const char* first = setting.data() + colon + 1;
        const char* last = setting.data() + setting.size();
        if (std::from_chars(first, last, service.port).ptr != last || first == last || service.port < 1 ||
            service.port > 65535)
            return std::nullopt;
    }
    if (service.host.empty() || service.host.find_first_of("/ ?#@") != std::string::npos) return std::nullopt;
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
    const std::string url = "http://" + service.host + ":" + std::to_string(service.port) + "/" + CloudQuery(key);
    const PostResponse response = service.transport->post(url, {request, n}, service.limits);
    // An error page is not a set of points: only a whole answer of the right size counts.
    if (!response.ok() || response.status != 200 || response.body.size() != n) return 0;
    std::memcpy(answer, response.body.data(), n);
    return 1;
}
