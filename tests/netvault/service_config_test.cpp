/*
 * Tests how an INI-style services file is parsed into per-service settings, which host values
 * survive, which sign-in settings are reported missing, and how the installed configuration limits
 * what an engine may start. A configuration from NVParseServicesConfig is installed with
 * NVSetServices, and NVServices, NVServiceLogin and NVEngine::engineWithWebType then read it, so
 * every test that installs one resets it with NVSetServices({}) for the tests after it. The last
 * test writes a real file in a per-process temporary directory and makes it the file in force.
 */
#include "netvault/nv_facebook.h"
#include "netvault/nv_service_config.h"

#include "engine/app_paths.h"
#include "engine/ini_helper.h"
#include "platform/url.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace {

// kFile mixes LF and CRLF line ends between sections and gives most services one host that must be
// dropped, so a single parse checks kept values, dropped values and line-end handling together.
const char* kFile =
    "[FaceBook]\n"
    "AppKey=918273645501928\n"
    "AppSecret=fb-secret\n"
    "WebHost=web.fb.test\n"
    "GraphHost=graph.fb.test:8443\n"
    "GraphVideoHost=http://video.fb.test\n"  // not a host: reads as missing
    "[Twitter]\r\n"
    "AppKey=tw-key\r\n"
    "AppSecret=tw-secret\r\n"
    "ResponseUrl=https://lumelle.test/twitter\r\n"
    "ApiHost=api.tw.test\r\n"
    "UploadHost=upload.tw.test:0\r\n"  // port out of range
    "[Flickr]\n"
    "AppKey=fl-key\n"
    "StaticHost=farm{farm}.static.fl.test\n"
    "[YouTube]\n"
    "DevelopKey=dev\n"
    "AccountsHost=accounts.yt.test:443\n"
    "DataHost=data.yt.test/feeds\n";  // a path: missing

TEST(NVServiceConfig, ReadsEverySectionWithItsHostsAndCallbacks) {
    const NVServicesConfig c = NVParseServicesConfig(kFile);
    EXPECT_TRUE(c.facebook.configured);
    EXPECT_EQ(c.facebook.appKey, "918273645501928");
    EXPECT_EQ(c.facebook.appSecret, "fb-secret");
    EXPECT_EQ(c.facebook.responseUrl, "fb918273645501928://authorize");
    EXPECT_EQ(c.facebook.webHost, "web.fb.test");
    EXPECT_EQ(c.facebook.graphHost, "graph.fb.test:8443");
    // A value with a scheme is not kept in part; the whole host reads as empty.
    EXPECT_EQ(c.facebook.graphVideoHost, "");
    EXPECT_EQ(c.twitter.appKey, "tw-key");  // CR line ends
    EXPECT_EQ(c.twitter.responseUrl, "https://lumelle.test/twitter");
    EXPECT_EQ(c.twitter.apiHost, "api.tw.test");
    // Port 0 lies outside 1..65535, so the host is dropped, not kept without its port.
    EXPECT_EQ(c.twitter.uploadHost, "");
    // Flickr answers on Facebook's scheme.
    EXPECT_EQ(c.flickr.responseUrl, "fb918273645501928://authorize");
    // staticHost puts its argument in place of "{farm}": "7" gives "farm7.static.fl.test", while
    // an argument that would add a domain or path, or an empty one, gives "".
    EXPECT_EQ(c.flickr.staticHost("7"), "farm7.static.fl.test");
    EXPECT_EQ(c.flickr.staticHost("7.evil.test/"), "");
    EXPECT_EQ(c.flickr.staticHost(""), "");
    EXPECT_EQ(c.youtube.developKey, "dev");
    EXPECT_EQ(c.youtube.accountsHost, "accounts.yt.test:443");
    EXPECT_EQ(c.youtube.dataHost, "");
    EXPECT_EQ(NVServiceConfig::https("h.test:1", "/p"), "https://h.test:1/p");
    EXPECT_EQ(NVServiceConfig::https("", "/p"), "");
}

// Each value is parsed alone as Twitter's ApiHost: kept means it comes back unchanged, otherwise
// it reads as "". Plain names, IPv4 with a port up to 65535 and mixed case pass; port 65536, an
// empty port or host, spaces, user info, a leading hyphen, a non-digit port and a query fail.
TEST(NVServiceConfig, HostRules) {
    struct Case {
        const char* value;
        bool kept;
    } cases[] = {{"a.test", true},      {"127.0.0.1:65535", true}, {"a.test:65536", false}, {"a.test:", false},
                 {":80", false},         {"a b.test", false},       {"a.test@b", false},     {"-a.test", false},
                 {"a.test:8x", false},   {"user@a.test", false},    {"a.test?x", false},     {"A-1.Test", true}};
    for (const Case& c : cases) {
        const NVServicesConfig config = NVParseServicesConfig(std::string("[Twitter]\nApiHost=") + c.value + "\n");
        // Streaming c.value names the failing case in the output.
        EXPECT_EQ(config.twitter.apiHost, c.kept ? c.value : "") << c.value;
    }
}

// Only Twitter's section exists, so Facebook's login comes back with empty key, secret and
// response URL, and its engine must neither build a sign-in URL nor start any session.
TEST(NVServiceConfig, MissingSectionGivesAnEngineThatRefusesEverything) {
    NVSetServices(NVParseServicesConfig("[Twitter]\nAppKey=k\n"));
    EXPECT_FALSE(NVServices()->facebook.configured);
    EXPECT_TRUE(NVServices()->twitter.configured);
    const NVLogin login = NVServiceLogin(NVWebTypeFacebook);
    EXPECT_TRUE(login.appKey.empty() && login.appSecret.empty() && login.responseUrl.empty());
    auto engine = NVEngine::engineWithWebType(NVWebTypeFacebook, login);
    EXPECT_EQ(engine->directGetRequestUrl(), std::nullopt);
    // Even with a token at hand nothing starts without the service's hosts and keys.
    NVLogin withToken = login;
    withToken.accessToken = "token";
    engine->setLoginInfo(withToken);
    // These three sessions cover user info, token exchange and albums; each must exist but refuse
    // to start.
    for (auto session : {engine->getUserInfoWithUserId(std::nullopt), engine->getAccessTokenWithResponse("fb1://authorize#access_token=x"),
                         engine->getPhotosInAlbums("1")}) {
        ASSERT_TRUE(session);
        EXPECT_FALSE(session->start());
    }
    // The other services lack hosts and keys too; getRequestUrl may return no session at all, but
    // any session it does return must not start.
    for (int type : {NVWebTypeTwitter, NVWebTypeFlickr, NVWebTypeYoutube}) {
        auto other = NVEngine::engineWithWebType(type, NVServiceLogin(type));
        EXPECT_EQ(other->directGetRequestUrl(), std::nullopt) << type;
        if (auto session = other->getRequestUrl()) {
            EXPECT_FALSE(session->start()) << type;
        }
    }
    // Clears the installed configuration so later tests do not inherit this one.
    NVSetServices({});
}

TEST(NVServiceConfig, SignInNamesTheSettingsItLacks) {
    // facebook.substr(10) drops exactly "[FaceBook]" and flickr.substr(8) drops "[Flickr]", so the
    // retired-section cases reuse the same keys under another section name.
    const std::string facebook = "[FaceBook]\nAppKey=918273645501928\nAppSecret=s\nWebHost=web.fb.test\nGraphHost=graph.fb.test\n";
    const std::string flickr = "[Flickr]\nAppKey=k\nAppSecret=s\nWebHost=web.fl.test\nApiHost=api.fl.test\n";
    const std::string twitter = "[Twitter]\nAppKey=k\nAppSecret=s\nResponseUrl=fb918273645501928://twitter\n"
                                "ApiHost=api.tw.test\nUploadHost=upload.tw.test\n";
    // Builds a complete Twitter section around the given ResponseUrl, so those cases differ only
    // in the answer address.
    const auto twitterAnswering = [](const std::string& responseUrl) {
        return "[Twitter]\nAppKey=k\nAppSecret=s\nResponseUrl=" + responseUrl + "\nApiHost=api.tw.test\nUploadHost=upload.tw.test\n";
    };
    const std::string youtube = "[YouTube]\nAppKey=k\nAppSecret=s\nResponseUrl=http://127.0.0.1:9/yt\n"
                                "AccountsHost=accounts.yt.test\nDataHost=data.yt.test\n";
    using Settings = std::vector<NVSetting>;
    struct Case {
        const char* name;
        std::string file;
        std::int32_t webType;
        Settings missing;
    };
    // The expected lists are ordered, and the rules they show are these: Facebook's AppKey must be
    // digits; Flickr also needs Facebook's AppKey; Twitter's ResponseUrl must be on the scheme
    // "fb" plus Facebook's AppKey; and an answer address is refused if it has control bytes,
    // trailing spaces, non-ASCII letters or a port with leading zeros.
    const Case cases[] = {
        {"Facebook complete", facebook, NVWebTypeFacebook, {}},
        {"Flickr complete", facebook + flickr, NVWebTypeFlickr, {}},
        {"Twitter complete", facebook + twitter, NVWebTypeTwitter, {}},
        {"no file", "", NVWebTypeFacebook,
         {{"FaceBook", "AppKey"}, {"FaceBook", "AppSecret"}, {"FaceBook", "WebHost"}, {"FaceBook", "GraphHost"}}},
        {"the keys left empty", "[Flickr]\nAppKey=\nAppSecret=\nWebHost=web.fl.test\nApiHost=api.fl.test\n" + facebook,
         NVWebTypeFlickr, {{"Flickr", "AppKey"}, {"Flickr", "AppSecret"}}},
        {"an application id that is not a number", "[FaceBook]\nAppKey=fb-app\nAppSecret=s\nWebHost=w.test\nGraphHost=g.test\n",
         NVWebTypeFacebook, {{"FaceBook", "AppKey"}}},
        {"a host with a scheme", "[Flickr]\nAppKey=k\nAppSecret=s\nWebHost=https://web.fl.test\nApiHost=api.fl.test\n" + facebook,
         NVWebTypeFlickr, {{"Flickr", "WebHost"}}},
        {"Flickr without Facebook's id", flickr, NVWebTypeFlickr, {{"FaceBook", "AppKey"}}},
        {"Twitter answering on a web address", facebook + "[Twitter]\nAppKey=k\nAppSecret=s\nResponseUrl=https://lumelle.test/tw\n"
                                                          "ApiHost=api.tw.test\nUploadHost=upload.tw.test\n",
         NVWebTypeTwitter, {{"Twitter", "ResponseUrl"}}},
        {"Twitter on another application's scheme", "[FaceBook]\nAppKey=111\n" + twitter, NVWebTypeTwitter,
         {{"Twitter", "ResponseUrl"}}},
        {"Twitter without its upload host", facebook + "[Twitter]\nAppKey=k\nAppSecret=s\nResponseUrl=fb918273645501928://t\n"
                                                       "ApiHost=api.tw.test\n",
         NVWebTypeTwitter, {{"Twitter", "UploadHost"}}},
        // A section of another name lends none of its keys, however it begins.
        {"Facebook's keys under a retired section", "[FaceBookOld]" + facebook.substr(10), NVWebTypeFacebook,
         {{"FaceBook", "AppKey"}, {"FaceBook", "AppSecret"}, {"FaceBook", "WebHost"}, {"FaceBook", "GraphHost"}}},
        {"Flickr's keys under a retired section", facebook + "[FlickrOld]" + flickr.substr(8), NVWebTypeFlickr,
         {{"Flickr", "AppKey"}, {"Flickr", "AppSecret"}, {"Flickr", "WebHost"}, {"Flickr", "ApiHost"}}},
        {"Facebook beside a retired section", "[FaceBookOld]\nAppKey=111\nWebHost=\n" + facebook, NVWebTypeFacebook, {}},
        {"YouTube complete", youtube, NVWebTypeYoutube, {}},
        {"YouTube without its data host", "[YouTube]\nAppKey=k\nAppSecret=s\nResponseUrl=http://127.0.0.1:9/yt\n"
                                          "AccountsHost=accounts.yt.test\n",
         NVWebTypeYoutube, {{"YouTube", "DataHost"}}},
        // Answer addresses the answer can never be recognised by.
        {"Twitter's answer address with a control byte", facebook + twitterAnswering("fb918273645501928://t\x01w"),
         NVWebTypeTwitter, {{"Twitter", "ResponseUrl"}}},
        {"Twitter's answer address with a space after it", facebook + twitterAnswering("fb918273645501928://tw "),
         NVWebTypeTwitter, {{"Twitter", "ResponseUrl"}}},
        // Scheme and host are read without regard to case, as answers are matched.
        {"Twitter's answer address with a host in capitals", facebook + twitterAnswering("fb918273645501928://Twitter"),
         NVWebTypeTwitter, {}},
        {"Twitter's answer address with a scheme in capitals", facebook + twitterAnswering("FB918273645501928://TWITTER/Back"),
         NVWebTypeTwitter, {}},
        {"Twitter's answer address in capitals on another application's scheme", facebook + twitterAnswering("FB111://Twitter"),
         NVWebTypeTwitter, {{"Twitter", "ResponseUrl"}}},
        {"Twitter's answer address with a port of leading zeros", facebook + twitterAnswering("fb918273645501928://Twitter:080"),
         NVWebTypeTwitter, {{"Twitter", "ResponseUrl"}}},
        {"YouTube's answer address with a host in capitals",
         "[YouTube]\nAppKey=k\nAppSecret=s\nResponseUrl=HTTP://LocalHost:9/yt\nAccountsHost=a.yt.test\nDataHost=d.yt.test\n",
         NVWebTypeYoutube, {}},
        {"Twitter's answer address with a letter a browser escapes", facebook + twitterAnswering("fb918273645501928://tw/\xc3\xa9"),
         NVWebTypeTwitter, {{"Twitter", "ResponseUrl"}}},
        {"Twitter's answer address with a query", facebook + twitterAnswering("fb918273645501928://tw/back?from=lumelle"),
         NVWebTypeTwitter, {}},
        {"YouTube's answer address with a control byte",
         "[YouTube]\nAppKey=k\nAppSecret=s\nResponseUrl=http://127.0.0.1:9/\x7fyt\nAccountsHost=a.yt.test\nDataHost=d.yt.test\n",
         NVWebTypeYoutube, {{"YouTube", "ResponseUrl"}}},
    };
    // Each case is first checked through NVMissingSignInSettings, then installed so the engine
    // built from it can be compared against the same expectation.
    for (const Case& c : cases) {
        const NVServicesConfig config = NVParseServicesConfig(c.file);
        EXPECT_EQ(NVMissingSignInSettings(config, c.webType), c.missing) << c.name;
        // Sign-in reads the same settings: it can start, and its answer is recognised, exactly
        // when nothing is named.
        NVSetServices(config);
        const NVLogin login = NVServiceLogin(c.webType);
        auto engine = NVEngine::engineWithWebType(c.webType, login);
        // Only Facebook and YouTube are checked through directGetRequestUrl: it yields a URL
        // exactly when no setting is missing.
        if (c.webType == NVWebTypeFacebook || c.webType == NVWebTypeYoutube) {
            EXPECT_EQ(engine->directGetRequestUrl().has_value(), c.missing.empty()) << c.name;
        }
        // Twitter is checked instead by whether its callback is recognised, both as written and as
        // Url::parse normalises it.
        if (c.webType == NVWebTypeTwitter && c.missing.empty()) {
            // The answer as written in the file, and as the desktop hands it over (scheme and host
            // in lower case).
            const auto parsed = Url::parse(login.responseUrl);
            ASSERT_TRUE(parsed) << c.name;
            for (const std::string& address : {login.responseUrl, parsed->str()}) {
                const std::string answer = address + (address.find('?') == std::string::npos ? "?" : "&") + "oauth_token=t&oauth_verifier=v";
                EXPECT_EQ(engine->checkUrl(answer), NVCheckUrlAnswer) << c.name << ": " << answer;
            }
        }
    }
    NVSetServices({});
}

// The services file the resources ship: every value empty, so that each service names what it
// lacks; filled in key by key, it holds all that sign-in needs.
TEST(NVServiceConfig, TheShippedFileIsEmptyAndNamesEverySettingSignInNeeds) {
    // The empty directory argument makes GetFullFileName locate the resources' own Services.ini.
    const std::filesystem::path shipped = GetFullFileName("", "Services.ini");
    const IniFileContent loaded = LoadIniContent(shipped);
    ASSERT_EQ(loaded.status, IniLoadStatus::Ok) << shipped;
    const NVServicesConfig empty = NVParseServicesConfig(loaded.content);
    // configured only means the section is present; the keys are still empty.
    for (const NVServiceConfig* service : {&empty.facebook, &empty.flickr, &empty.twitter}) {
        EXPECT_TRUE(service->configured);
        EXPECT_TRUE(service->appKey.empty() && service->appSecret.empty());
    }
    // Flickr reports its own four settings first and then Facebook's AppKey, which its callback
    // scheme is built from.
    EXPECT_EQ(NVMissingSignInSettings(empty, NVWebTypeFlickr),
              (std::vector<NVSetting>{{"Flickr", "AppKey"}, {"Flickr", "AppSecret"}, {"Flickr", "WebHost"},
                                      {"Flickr", "ApiHost"}, {"FaceBook", "AppKey"}}));

    // Each empty value filled in as a deployer would, line by line.
    const std::string appId = "918273645501928";
    std::istringstream lines(loaded.content);
    std::string filled, line;
    int keys = 0;
    // A line counts as an empty key when it is not a ';' comment or a section header and ends in
    // "="; each such key gets a value that passes validation.
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] != ';' && line[0] != '[' && line.ends_with("=")) {
            const std::string key = line.substr(0, line.size() - 1);
            ++keys;
            if (key == "AppKey") line += appId;  // digits serve every service's key
            else if (key == "ResponseUrl") line += "fb" + appId + "://twitter";
            else if (key == "StaticHost") line += "farm{farm}.static.test";
            else if (key.ends_with("Host")) line += key + ".test";
            else line += "value";
        }
        filled += line + "\n";
    }
    // The shipped file has 17 empty keys, so adding or removing one there changes this count.
    EXPECT_EQ(keys, 17);
    const NVServicesConfig config = NVParseServicesConfig(filled);
    for (std::int32_t webType : {NVWebTypeFacebook, NVWebTypeFlickr, NVWebTypeTwitter}) {
        EXPECT_EQ(NVMissingSignInSettings(config, webType), std::vector<NVSetting>()) << webType;
    }
    // Every other host is filled as "<Key>.test", which lets the optional hosts be checked by
    // name.
    EXPECT_EQ(config.twitter.videoHost, "VideoHost.test");
    EXPECT_EQ(config.facebook.graphVideoHost, "GraphVideoHost.test");
    EXPECT_EQ(config.flickr.staticHost("3"), "farm3.static.test");
    // The comment at its head tells the deployer the callback scheme, Twitter's rule included.
    EXPECT_NE(loaded.content.find("fb<AppKey>://authorize"), std::string::npos);
    EXPECT_NE(loaded.content.find("ResponseUrl must be an address on the same scheme"), std::string::npos);
}

TEST(NVServiceConfig, FileInForceAndCallbackScheme) {
    // The process id in the directory name keeps parallel test processes from sharing the file.
    const auto dir = std::filesystem::temp_directory_path() / ("nv-config-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "Services.ini";
    // A file that does not exist gives an empty scheme.
    EXPECT_EQ(NVCallbackSchemeFromFile(file), "");  // no file
    // The temporary ofstream truncates, writes and closes at the end of the statement, before the
    // next read.
    std::ofstream(file) << kFile;
    EXPECT_EQ(NVCallbackSchemeFromFile(file), "fb918273645501928");
    // The scheme registered with the desktop is the one sign-in answers on, a retired section
    // before the live one notwithstanding.
    std::ofstream(file) << "[FaceBookOld]\nAppKey=111\n" << kFile;
    EXPECT_EQ(NVCallbackSchemeFromFile(file), "fb918273645501928");
    EXPECT_EQ(NVReadServicesConfig(file).facebook.responseUrl, "fb918273645501928://authorize");
    // With only the retired section left, there is no scheme and Facebook is not configured.
    std::ofstream(file) << "[FaceBookOld]\nAppKey=111\n";
    EXPECT_EQ(NVCallbackSchemeFromFile(file), "");
    EXPECT_FALSE(NVReadServicesConfig(file).facebook.configured);
    std::ofstream(file) << kFile;
    // NVUseServicesFile makes this file the one in force, and NVServices and NVServiceLogin then
    // reflect its contents.
    NVUseServicesFile(file);
    EXPECT_EQ(NVServicesFile(), file);
    EXPECT_EQ(NVServices()->twitter.apiHost, "api.tw.test");
    EXPECT_EQ(NVServiceLogin(NVWebTypeYoutube).developKey, "dev");
    // An id with a non-digit, or 33 digits, is refused and gives an empty scheme.
    EXPECT_EQ(NVCallbackScheme("12a"), "");
    EXPECT_EQ(NVCallbackScheme(std::string(33, '1')), "");
    std::filesystem::remove_all(dir);
    // A configuration set in place of a file is edited in the resources' file.
    NVSetServices({});
    EXPECT_EQ(NVServicesFile().filename(), "Services.ini");
    EXPECT_NE(NVServicesFile(), file);
}

}  // namespace
