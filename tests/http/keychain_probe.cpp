// Saves and looks up credentials in the desktop's keychain, for the keychain test to run in fresh
// processes:
//     http_keychain_probe URL [USER PASSWORD [DOMAIN]]
//         One synchronous request that may save and look up credentials; prints
//         "status=<HTTP status> error=<error code>" and exits 0 when the request succeeded.
//     http_keychain_probe save REALM USER PASSWORD DOMAIN [REALM USER PASSWORD DOMAIN ...]
//         Saves each credential for its realm of https://keychain.test:443; every value in Base64,
//         DOMAIN "-" for a credential without one.
//     http_keychain_probe find REALM [REALM ...]
//         Prints one line a realm (in Base64): "user=<u> password=<p> domain=<d or ->", or "none".
#include "http/http_request.h"
#include "platform/base64.h"
#include "platform/main_thread.h"
#include "platform/run_loop.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kHost = "keychain.test";
constexpr int kPort = 443;
constexpr const char* kProtocol = "https";

std::string decoded(const char* text) {
    const auto bytes = Base64Decode(text);
    if (!bytes) {
        std::fprintf(stderr, "not Base64: %s\n", text);
        std::exit(2);
    }
    return *bytes;
}

int save(int count, char** values) {
    if (count == 0 || count % 4 != 0) return 2;
    for (int i = 0; i < count; i += 4) {
        const std::optional<std::string> domain = std::strcmp(values[i + 3], "-") == 0 ? std::nullopt : std::optional(decoded(values[i + 3]));
        HttpRequest::saveCredentials(HttpCredentials::make(decoded(values[i + 1]), decoded(values[i + 2]), domain), kHost, kPort,
                                     kProtocol, decoded(values[i]));
    }
    return 0;
}

int find(int count, char** realms) {
    for (int i = 0; i < count; ++i) {
        const auto found = HttpRequest::savedCredentials(kHost, kPort, kProtocol, decoded(realms[i]));
        if (!found) {
            std::printf("none\n");
            continue;
        }
        std::printf("user=%s password=%s domain=%s\n", Base64Encode(found->username).c_str(), Base64Encode(found->password).c_str(),
                    found->accountDomain ? Base64Encode(*found->accountDomain).c_str() : "-");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "save") == 0) return save(argc - 2, argv + 2);
    if (argc >= 2 && std::strcmp(argv[1], "find") == 0) return find(argc - 2, argv + 2);
    if (argc != 2 && argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s URL [USER PASSWORD [DOMAIN]]\n", argv[0]);
        return 2;
    }
    SetMainThreadDispatcher({});
    RunLoop::adoptCurrentAsMain();
    const auto url = Url::parse(argv[1]);
    if (!url) return 2;
    auto request = HttpRequest::requestWithURL(*url);
    request->setUseKeychainPersistence(true);
    request->setUseSessionPersistence(false);
    if (argc >= 4) {
        request->setUsername(argv[2]);
        request->setPassword(argv[3]);
    }
    if (argc == 5) request->setDomain(argv[4]);
    request->startSynchronous();
    const int code = request->error() ? request->error()->code : 0;
    std::printf("status=%d error=%d\n", request->responseStatusCode(), code);
    RunLoop::releaseMain();
    return code == 0 ? 0 : 1;
}
