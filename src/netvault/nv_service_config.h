// The services file "Services.ini": the photo services' application keys and host names. The
// resources ship it with every value empty, its head telling a deployer what to set. One section
// per service:
//
//   [FaceBook]  AppKey, AppSecret, WebHost, GraphHost, GraphVideoHost
//   [Twitter]   AppKey, AppSecret, ResponseUrl, ApiHost, UploadHost, WebHost, VideoHost
//   [Flickr]    AppKey, AppSecret, WebHost, ApiHost, StaticHost
//   [YouTube]   AppKey, AppSecret, ResponseUrl, DevelopKey, AccountsHost, DataHost, UploadsHost
//
// A section is read from the headers of exactly its name: "[FaceBookOld]" is no part of
// "[FaceBook]" (other ini files of the program match section names by prefix; this one does not).
//
// Every host is "host" or "host:port" (letters, digits, "." and "-"; a port 1-65535) and is
// reached over https only. StaticHost is a pattern holding "{farm}" where Flickr's farm number
// goes ("farm{farm}.static.example"). A host that breaks these rules reads as missing.
// A ResponseUrl is an absolute address of URI characters alone, written as answers come back
// but for the case of its scheme and host, which answers are matched without (a port as a plain
// number); any other reads as missing, since no answer would ever be recognised by it.
//
// Facebook's and Flickr's sign-in answers come back on the desktop's URL scheme "fb" + Facebook's
// AppKey (digits only), at "fb<AppKey>://authorize"; Twitter and YouTube name theirs.
//
// The file is read once, on first use; tests put a file of their own in force. A missing section
// or key leaves the field empty: an engine built from it has empty keys and refuses to start.
#pragma once

#include "netvault/nv_engine.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct NVServiceConfig {
    bool configured = false;  // the section is in the file
    std::string appKey, appSecret, responseUrl, developKey;
    // Host kinds, each "host[:port]" or empty.
    std::string webHost;         // Facebook's dialog, Twitter's profile pages, Flickr's OAuth and buddy icons
    std::string graphHost;       // Facebook Graph API
    std::string graphVideoHost;  // Facebook Graph API for videos
    std::string apiHost;         // Twitter API, Flickr REST and upload
    std::string uploadHost;      // Twitter photo posts
    std::string videoHost;       // Twitter video posts
    std::string accountsHost;    // YouTube (Google) accounts
    std::string dataHost;        // YouTube data
    std::string uploadsHost;     // YouTube uploads
    std::string staticHostPattern;  // Flickr's static content, with "{farm}"

    // "https://" + host + path; empty when the host is empty.
    static std::string https(std::string_view host, std::string_view path);
    // Flickr's static host for a farm number; empty when no pattern is configured.
    std::string staticHost(std::string_view farm) const;
};

struct NVServicesConfig {
    NVServiceConfig facebook, twitter, flickr, youtube;
    // The section of a web type; an empty one for an unknown type.
    const NVServiceConfig& forWebType(std::int32_t webType) const;
};

// The file's content read by the rules above (the ini dialect of engine/ini_helper.h).
NVServicesConfig NVParseServicesConfig(std::string_view content);
// The file read; an empty configuration when it is missing or unreadable.
NVServicesConfig NVReadServicesConfig(const std::filesystem::path& file);

// "fb" + Facebook's AppKey in lower case; empty when the key is missing, longer than 32 bytes or
// not all digits.
std::string NVCallbackScheme(std::string_view facebookAppKey);
// The scheme of a services file.
std::string NVCallbackSchemeFromFile(const std::filesystem::path& file);

// The configuration in force: the resources' "Services.ini", read on first use.
std::shared_ptr<const NVServicesConfig> NVServices();
// Puts a configuration in force (tests; a deployer's other file). Sessions started afterwards
// use it.
void NVSetServices(NVServicesConfig config);
void NVUseServicesFile(const std::filesystem::path& file);
// The file a deployer edits for the configuration in force: the one given to NVUseServicesFile,
// else the resources' "Services.ini" (whether or not it exists).
std::filesystem::path NVServicesFile();

// A setting of the services file, by section and key.
struct NVSetting {
    std::string section, key;
    friend bool operator==(const NVSetting&, const NVSetting&) = default;
};
// The settings that signing in to the service of `webType` needs and `config` lacks or holds in a
// form that cannot work, section by section; empty when sign-in can start. Flickr and Twitter answer on
// the scheme of Facebook's AppKey, so they need that key too, and Twitter's ResponseUrl must lie
// on that scheme: the desktop hands no other address to Lumelle.
std::vector<NVSetting> NVMissingSignInSettings(const NVServicesConfig& config, std::int32_t webType);

// A login holding the service's keys from the configuration in force (AppKey, AppSecret,
// ResponseUrl, DevelopKey) and no tokens; all empty for an unconfigured service.
NVLogin NVServiceLogin(std::int32_t webType);
