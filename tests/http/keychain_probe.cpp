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
// The modes below hold the keychain's thread (a look-up whose answer waits for a release), so
// that what they ask of it is answered only after what they do meanwhile; their values are
// plain text:
//     http_keychain_probe look-up-beside REALM save|remove HOST OTHER_REALM
//         Looks up REALM of https://keychain.test:443 and, before the keychain answers, saves
//         "ann-new" with "pw-new" for (or removes) OTHER_REALM of https://HOST:443; prints the
//         look-up's answer as "find" does.
//     http_keychain_probe together REALM URL1 URL2
//         Reads URL1's credential for REALM, then runs one synchronous request to each URL at
//         once, URL2's look-up answered only after URL1's request has ended and kept its
//         credential; prints "first: status=<s> error=<e>" and "second: ..." and exits 0 when
//         both succeeded.
//     http_keychain_probe exit-during-look-up KEPT REALM
//         Reads KEPT, starts a look-up of REALM and exits; the keychain answers only while the
//         process exits. Prints "answered during exit: " and the answer as "find" does.
#include "http/http_keychain.h"
#include "http/http_request.h"
#include "platform/base64.h"
#include "platform/main_thread.h"
#include "platform/run_loop.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string_view>
#include <thread>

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

void print(const HttpCredentialsPtr& found) {
    if (!found) {
        std::printf("none\n");
        return;
    }
    std::printf("user=%s password=%s domain=%s\n", Base64Encode(found->username).c_str(), Base64Encode(found->password).c_str(),
                found->accountDomain ? Base64Encode(*found->accountDomain).c_str() : "-");
}

int find(int count, char** realms) {
    for (int i = 0; i < count; ++i) print(HttpRequest::savedCredentials(kHost, kPort, kProtocol, decoded(realms[i])));
    return 0;
}

// Holds the keychain's thread from its start until release(): everything queued for the keychain
// meanwhile waits behind it. The hold is a look-up of a realm nothing saves, whose answer waits
// on the keychain's thread.
class KeychainHold {
public:
    void start() {
        keychain::Find({kHost, kPort, kProtocol, "the probe's hold"}, [this](std::optional<keychain::Account>) {
            std::unique_lock lock(mutex_);
            released_.wait(lock, [this] { return isReleased_; });
        });
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            isReleased_ = true;
        }
        released_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool isReleased_ = false;
};

int lookUpBeside(const char* realm, std::string_view write, const char* host, const char* otherRealm) {
    if (write != "save" && write != "remove") return 2;
    HttpSavedCredentials& saved = HttpSavedCredentials::shared();
    KeychainHold hold;
    hold.start();
    std::promise<HttpCredentialsPtr> answer;
    saved.findLater(kHost, kPort, kProtocol, realm, [&answer](HttpCredentialsPtr found) { answer.set_value(std::move(found)); });
    if (write == "save") saved.save(HttpCredentials::make("ann-new", "pw-new"), host, kPort, kProtocol, otherRealm);
    else saved.remove(host, kPort, kProtocol, otherRealm);
    hold.release();
    print(answer.get_future().get());
    return 0;
}

HttpRequestPtr keychainRequest(const Url& url) {
    auto request = HttpRequest::requestWithURL(url);
    request->setUseKeychainPersistence(true);
    request->setUseSessionPersistence(false);
    // The second request's look-up waits for the first request: no time-out may end it first.
    request->setTimeOutSeconds(120);
    return request;
}

int report(const char* name, const HttpRequest& request) {
    const int code = request.error() ? request.error()->code : 0;
    std::printf("%s: status=%d error=%d\n", name, request.responseStatusCode(), code);
    return code;
}

int together(const char* realm, const char* firstUrl, const char* secondUrl) {
    const auto first = Url::parse(firstUrl), second = Url::parse(secondUrl);
    if (!first || !second) return 2;
    // The first server's credential is known to this process from here on: its request never
    // waits for the keychain.
    if (!HttpRequest::savedCredentials(first->host(), first->effectivePort(), first->scheme(), realm)) {
        std::printf("nothing saved for %s\n", firstUrl);
        return 1;
    }
    KeychainHold hold;
    hold.start();
    const auto firstRequest = keychainRequest(*first), secondRequest = keychainRequest(*second);
    std::thread secondRun([&] { secondRequest->startSynchronous(); });
    // The second request has its challenge, so its look-up is asked (or about to be) before the
    // first request starts.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!secondRequest->haveResponseHeaders()) {
        if (std::chrono::steady_clock::now() > giveUp) {
            std::printf("the second server never answered\n");
            std::_Exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::thread firstRun([&] { firstRequest->startSynchronous(); });
    firstRun.join();
    hold.release();
    secondRun.join();
    const int firstCode = report("first", *firstRequest);
    const int secondCode = report("second", *secondRequest);
    return firstCode == 0 && secondCode == 0 ? 0 : 1;
}

// What the exit's late look-up found; made once and never destroyed, as it is read during exit.
struct LateAnswer {
    KeychainHold hold;
    std::mutex mutex;
    std::condition_variable arrived;
    bool answered = false;
    HttpCredentialsPtr found;
};
LateAnswer* const gLate = new LateAnswer;

int exitDuringLookUp(const char* kept, const char* realm) {
    // Registered before anything of the HTTP client is made, so that it runs after every static
    // object the client makes is destroyed: then the keychain is let go, and the exit waits for
    // the answer.
    std::atexit([] {
        gLate->hold.release();
        std::unique_lock lock(gLate->mutex);
        if (!gLate->arrived.wait_for(lock, std::chrono::seconds(60), [] { return gLate->answered; })) {
            std::printf("no answer during exit\n");
            std::fflush(stdout);
            std::_Exit(1);
        }
        std::printf("answered during exit: ");
        print(gLate->found);
        std::fflush(stdout);
    });
    // The store holds a credential when the process exits.
    if (!HttpRequest::savedCredentials(kHost, kPort, kProtocol, kept)) {
        std::printf("nothing saved for %s\n", kept);
        return 1;
    }
    gLate->hold.start();
    HttpSavedCredentials::shared().findLater(kHost, kPort, kProtocol, realm, [](HttpCredentialsPtr found) {
        {
            std::lock_guard lock(gLate->mutex);
            gLate->found = std::move(found);
            gLate->answered = true;
        }
        gLate->arrived.notify_all();
    });
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc >= 2 ? argv[1] : "";
    if (mode == "save") return save(argc - 2, argv + 2);
    if (mode == "find") return find(argc - 2, argv + 2);
    if (mode == "look-up-beside") return argc == 6 ? lookUpBeside(argv[2], argv[3], argv[4], argv[5]) : 2;
    if (mode == "exit-during-look-up") return argc == 4 ? exitDuringLookUp(argv[2], argv[3]) : 2;
    // Two requests on threads of their own, while this one waits: no main thread to report to,
    // so each request reports on its own thread.
    if (mode == "together") return argc == 5 ? together(argv[2], argv[3], argv[4]) : 2;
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
