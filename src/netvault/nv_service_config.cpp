#include "netvault/nv_service_config.h"

#include "engine/app_paths.h"
#include "engine/ini_helper.h"
#include "http/http_text.h"
#include "platform/url.h"

#include <mutex>

namespace {

// Longest application id taken for the URL scheme (ids are 15 digits today).
constexpr std::size_t kMaxAppIdDigits = 32;
constexpr std::string_view kFarm = "{farm}";

bool isHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// "host" or "host:port" by the rules of the header; `pattern` also allows "{farm}" in the name.
bool isHostPort(std::string_view text, bool pattern) {
    const std::size_t colon = text.find(':');
    std::string_view name = text.substr(0, colon);
    if (name.empty()) return false;
    if (pattern) {
        const std::size_t at = name.find(kFarm);
        if (at == std::string_view::npos) return false;
        std::string joined(name.substr(0, at));
        joined += "0";
        joined += name.substr(at + kFarm.size());
        return isHostPort(joined + std::string(colon == std::string_view::npos ? "" : text.substr(colon)), false);
    }
    for (char c : name)
        if (!isHostChar(c)) return false;
    if (name.front() == '.' || name.front() == '-') return false;
    if (colon == std::string_view::npos) return true;
    const std::string_view port = text.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    long value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 65535;
}

// A section is its own headers alone: "[FaceBookOld]" lends no keys to "FaceBook".
std::string value(std::string_view content, std::string_view section, std::string_view key) {
    const auto v = IniValue(content, section, key, IniSectionMatch::Exact);
    return v ? std::string(*v) : std::string();
}

std::string host(std::string_view content, std::string_view section, std::string_view key, bool pattern = false) {
    std::string h = value(content, section, key);
    return isHostPort(h, pattern) ? h : std::string();
}

// RFC 3986's characters: anything else a browser or Qt would escape, and the escaped answer
// would no longer begin with the address as written.
bool isUriChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

// An address the service's answer can be recognised by: absolute, URI characters only, and in
// the form the answer comes back in but for the case of its scheme and host, which answers are
// matched without (the port a plain number, the rest as it stands). Url writes every part but
// the scheme and host as it read them, so a text of the same letters in some case differs from
// Url's form only there.
bool isResponseUrl(std::string_view text) {
    for (char c : text)
        if (!isUriChar(c)) return false;
    const auto url = Url::parse(text);
    return url && url->isAbsolute() && AsciiLower(url->str()) == AsciiLower(text);
}

std::string responseUrl(std::string_view content, std::string_view section) {
    std::string url = value(content, section, "ResponseUrl");
    return isResponseUrl(url) ? url : std::string();
}

NVServiceConfig section(std::string_view content, std::string_view name) {
    NVServiceConfig c;
    c.configured = IniHasSection(content, name, IniSectionMatch::Exact);
    c.appKey = value(content, name, "AppKey");
    c.appSecret = value(content, name, "AppSecret");
    return c;
}

struct Current {
    std::mutex mutex;
    std::shared_ptr<const NVServicesConfig> config;
    std::filesystem::path file;  // given to NVUseServicesFile; empty: the resources' file
};

Current& current() {
    static Current c;
    return c;
}

}  // namespace

std::string NVServiceConfig::https(std::string_view host, std::string_view path) {
    if (host.empty()) return {};
    std::string out = "https://";
    out += host;
    out += path;
    return out;
}

std::string NVServiceConfig::staticHost(std::string_view farm) const {
    const std::size_t at = staticHostPattern.find(kFarm);
    if (at == std::string::npos) return {};
    // A farm is a number: anything else would change the host name's shape.
    if (farm.empty() || farm.size() > 9) return {};
    for (char c : farm)
        if (c < '0' || c > '9') return {};
    std::string out = staticHostPattern;
    out.replace(at, kFarm.size(), farm);
    return out;
}

const NVServiceConfig& NVServicesConfig::forWebType(std::int32_t webType) const {
    static const NVServiceConfig none;
    switch (webType) {
    case NVWebTypeFacebook: return facebook;
    case NVWebTypeTwitter: return twitter;
    case NVWebTypeFlickr: return flickr;
    case NVWebTypeYoutube: return youtube;
    }
    return none;
}

std::string NVCallbackScheme(std::string_view facebookAppKey) {
    if (facebookAppKey.empty() || facebookAppKey.size() > kMaxAppIdDigits) return {};
    for (char c : facebookAppKey)
        if (c < '0' || c > '9') return {};
    return "fb" + std::string(facebookAppKey);
}

NVServicesConfig NVParseServicesConfig(std::string_view content) {
    NVServicesConfig all;
    NVServiceConfig& fb = all.facebook;
    fb = section(content, "FaceBook");
    fb.webHost = host(content, "FaceBook", "WebHost");
    fb.graphHost = host(content, "FaceBook", "GraphHost");
    fb.graphVideoHost = host(content, "FaceBook", "GraphVideoHost");
    // Facebook and Flickr answer on the desktop scheme of Facebook's application id.
    const std::string scheme = NVCallbackScheme(fb.appKey);
    const std::string callback = scheme.empty() ? std::string() : scheme + "://authorize";
    if (fb.configured) fb.responseUrl = callback;

    NVServiceConfig& tw = all.twitter;
    tw = section(content, "Twitter");
    tw.responseUrl = responseUrl(content, "Twitter");
    tw.apiHost = host(content, "Twitter", "ApiHost");
    tw.uploadHost = host(content, "Twitter", "UploadHost");
    tw.webHost = host(content, "Twitter", "WebHost");
    tw.videoHost = host(content, "Twitter", "VideoHost");

    NVServiceConfig& fl = all.flickr;
    fl = section(content, "Flickr");
    if (fl.configured) fl.responseUrl = callback;
    fl.webHost = host(content, "Flickr", "WebHost");
    fl.apiHost = host(content, "Flickr", "ApiHost");
    fl.staticHostPattern = host(content, "Flickr", "StaticHost", true);

    NVServiceConfig& yt = all.youtube;
    yt = section(content, "YouTube");
    yt.responseUrl = responseUrl(content, "YouTube");
    yt.developKey = value(content, "YouTube", "DevelopKey");
    yt.accountsHost = host(content, "YouTube", "AccountsHost");
    yt.dataHost = host(content, "YouTube", "DataHost");
    yt.uploadsHost = host(content, "YouTube", "UploadsHost");
    return all;
}

NVServicesConfig NVReadServicesConfig(const std::filesystem::path& file) {
    const IniFileContent loaded = LoadIniContent(file);
    if (loaded.status != IniLoadStatus::Ok) return {};
    return NVParseServicesConfig(loaded.content);
}

std::string NVCallbackSchemeFromFile(const std::filesystem::path& file) {
    const IniFileContent loaded = LoadIniContent(file);
    if (loaded.status != IniLoadStatus::Ok) return {};
    return NVCallbackScheme(value(loaded.content, "FaceBook", "AppKey"));
}

std::shared_ptr<const NVServicesConfig> NVServices() {
    Current& c = current();
    std::lock_guard lock(c.mutex);
    if (!c.config) {
        const std::filesystem::path file = GetFullFileName("", "Services.ini");
        c.config = std::make_shared<const NVServicesConfig>(file.empty() ? NVServicesConfig() : NVReadServicesConfig(file));
    }
    return c.config;
}

namespace {
void putInForce(NVServicesConfig config, std::filesystem::path file) {
    Current& c = current();
    auto next = std::make_shared<const NVServicesConfig>(std::move(config));
    std::lock_guard lock(c.mutex);
    c.config = std::move(next);
    c.file = std::move(file);
}
}  // namespace

void NVSetServices(NVServicesConfig config) { putInForce(std::move(config), {}); }

void NVUseServicesFile(const std::filesystem::path& file) { putInForce(NVReadServicesConfig(file), file); }

std::filesystem::path NVServicesFile() {
    {
        Current& c = current();
        std::lock_guard lock(c.mutex);
        if (!c.file.empty()) return c.file;
    }
    return GetFullFileName("", "Services.ini");
}

std::vector<NVSetting> NVMissingSignInSettings(const NVServicesConfig& config, std::int32_t webType) {
    std::vector<NVSetting> missing;
    auto need = [&](const char* section, const char* key, bool present) {
        if (!present) missing.push_back({section, key});
    };
    // The scheme every answer but YouTube's comes back on.
    const std::string scheme = NVCallbackScheme(config.facebook.appKey);
    switch (webType) {
    case NVWebTypeFacebook: {
        const NVServiceConfig& s = config.facebook;
        need("FaceBook", "AppKey", !scheme.empty());
        need("FaceBook", "AppSecret", !s.appSecret.empty());
        need("FaceBook", "WebHost", !s.webHost.empty());
        need("FaceBook", "GraphHost", !s.graphHost.empty());
        break;
    }
    case NVWebTypeFlickr: {
        const NVServiceConfig& s = config.flickr;
        need("Flickr", "AppKey", !s.appKey.empty());
        need("Flickr", "AppSecret", !s.appSecret.empty());
        need("Flickr", "WebHost", !s.webHost.empty());
        need("Flickr", "ApiHost", !s.apiHost.empty());
        need("FaceBook", "AppKey", !scheme.empty());
        break;
    }
    case NVWebTypeTwitter: {
        const NVServiceConfig& s = config.twitter;
        need("Twitter", "AppKey", !s.appKey.empty());
        need("Twitter", "AppSecret", !s.appSecret.empty());
        // On the desktop's scheme, whose name is read without regard to case.
        const auto answerAt = Url::parse(s.responseUrl);
        need("Twitter", "ResponseUrl", !scheme.empty() && answerAt && answerAt->scheme() == scheme && answerAt->hasAuthority());
        need("Twitter", "ApiHost", !s.apiHost.empty());
        need("Twitter", "UploadHost", !s.uploadHost.empty());
        need("FaceBook", "AppKey", !scheme.empty());
        break;
    }
    case NVWebTypeYoutube: {
        const NVServiceConfig& s = config.youtube;
        need("YouTube", "AppKey", !s.appKey.empty());
        need("YouTube", "AppSecret", !s.appSecret.empty());
        need("YouTube", "ResponseUrl", !s.responseUrl.empty());
        need("YouTube", "AccountsHost", !s.accountsHost.empty());
        need("YouTube", "DataHost", !s.dataHost.empty());  // the sign-in page's scope
        break;
    }
    }
    return missing;
}

NVLogin NVServiceLogin(std::int32_t webType) {
    const auto config = NVServices();
    const NVServiceConfig& s = config->forWebType(webType);
    NVLogin login;
    login.appKey = s.appKey;
    login.appSecret = s.appSecret;
    login.responseUrl = s.responseUrl;
    login.developKey = s.developKey;
    return login;
}
