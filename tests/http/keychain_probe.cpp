// One synchronous request that may save and look up credentials in the desktop's keychain, for
// the keychain test to run in fresh processes:
//     http_keychain_probe URL [USER PASSWORD]
// Prints "status=<HTTP status> error=<error code>" and exits 0 when the request succeeded.
#include "http/http_request.h"
#include "platform/main_thread.h"
#include "platform/run_loop.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s URL [USER PASSWORD]\n", argv[0]);
        return 2;
    }
    SetMainThreadDispatcher({});
    RunLoop::adoptCurrentAsMain();
    const auto url = Url::parse(argv[1]);
    if (!url) return 2;
    auto request = HttpRequest::requestWithURL(*url);
    request->setUseKeychainPersistence(true);
    request->setUseSessionPersistence(false);
    if (argc == 4) {
        request->setUsername(argv[2]);
        request->setPassword(argv[3]);
    }
    request->startSynchronous();
    const int code = request->error() ? request->error()->code : 0;
    std::printf("status=%d error=%d\n", request->responseStatusCode(), code);
    RunLoop::releaseMain();
    return code == 0 ? 0 : 1;
}
