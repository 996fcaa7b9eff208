#include "netvault/nv_facebook.h"
#include "netvault/nv_service_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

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
    EXPECT_EQ(c.facebook.graphVideoHost, "");
    EXPECT_EQ(c.twitter.appKey, "tw-key");  // CR line ends
    EXPECT_EQ(c.twitter.responseUrl, "https://lumelle.test/twitter");
    EXPECT_EQ(c.twitter.apiHost, "api.tw.test");
    EXPECT_EQ(c.twitter.uploadHost, "");
    // Flickr answers on Facebook's scheme.
    EXPECT_EQ(c.flickr.responseUrl, "fb918273645501928://authorize");
    EXPECT_EQ(c.flickr.staticHost("7"), "farm7.static.fl.test");
    EXPECT_EQ(c.flickr.staticHost("7.evil.test/"), "");
    EXPECT_EQ(c.flickr.staticHost(""), "");
    EXPECT_EQ(c.youtube.developKey, "dev");
    EXPECT_EQ(c.youtube.accountsHost, "accounts.yt.test:443");
    EXPECT_EQ(c.youtube.dataHost, "");
    EXPECT_EQ(NVServiceConfig::https("h.test:1", "/p"), "https://h.test:1/p");
    EXPECT_EQ(NVServiceConfig::https("", "/p"), "");
}

TEST(NVServiceConfig, HostRules) {
    struct Case {
        const char* value;
        bool kept;
    } cases[] = {{"a.test", true},      {"127.0.0.1:65535", true}, {"a.test:65536", false}, {"a.test:", false},
                 {":80", false},         {"a b.test", false},       {"a.test@b", false},     {"-a.test", false},
                 {"a.test:8x", false},   {"user@a.test", false},    {"a.test?x", false},     {"A-1.Test", true}};
    for (const Case& c : cases) {
        const NVServicesConfig config = NVParseServicesConfig(std::string("[Twitter]\nApiHost=") + c.value + "\n");
        EXPECT_EQ(config.twitter.apiHost, c.kept ? c.value : "") << c.value;
    }
}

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
    for (auto session : {engine->getUserInfoWithUserId(std::nullopt), engine->getAccessTokenWithResponse("fb1://authorize#access_token=x"),
                         engine->getPhotosInAlbums("1")}) {
        ASSERT_TRUE(session);
        EXPECT_FALSE(session->start());
    }
    for (int type : {NVWebTypeTwitter, NVWebTypeFlickr, NVWebTypeYoutube}) {
        auto other = NVEngine::engineWithWebType(type, NVServiceLogin(type));
        EXPECT_EQ(other->directGetRequestUrl(), std::nullopt) << type;
        if (auto session = other->getRequestUrl()) { EXPECT_FALSE(session->start()) << type; }
    }
    NVSetServices({});
}

TEST(NVServiceConfig, FileInForceAndCallbackScheme) {
    const auto dir = std::filesystem::temp_directory_path() / ("nv-config-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "Services.ini";
    EXPECT_EQ(NVCallbackSchemeFromFile(file), "");  // no file
    std::ofstream(file) << kFile;
    EXPECT_EQ(NVCallbackSchemeFromFile(file), "fb918273645501928");
    NVUseServicesFile(file);
    EXPECT_EQ(NVServices()->twitter.apiHost, "api.tw.test");
    EXPECT_EQ(NVServiceLogin(NVWebTypeYoutube).developKey, "dev");
    EXPECT_EQ(NVCallbackScheme("12a"), "");
    EXPECT_EQ(NVCallbackScheme(std::string(33, '1')), "");
    std::filesystem::remove_all(dir);
    NVSetServices({});
}

}  // namespace
