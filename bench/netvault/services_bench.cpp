// The photo services against their loopback fakes, each fake in a child process of its own so
// that this process holds only the client: a 20 MB photo uploaded to Facebook and Flickr beside a
// plain HttpRequest POST of the same bytes to the same server (in turns, median ratio), the
// client's resident growth during such an upload, the longest turn of the interface thread's event
// loop while a 200 MB file is uploaded from its path, a Flickr sign-in, and Facebook's paging over
// 20 pages of 50 photos.
#include "netvault/facebook_fake.h"
#include "netvault/flickr_fake.h"

#include "http/http_request.h"
#include "http/test_certificates.h"
#include "platform/main_thread.h"
#include "platform/run_loop.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

namespace {

constexpr std::size_t kPhotoBytes = 20u << 20;

// A fake served by a child process until this process ends.
struct Child {
    pid_t pid = -1;
    std::string host;
    std::string section;  // of the services file
};

template <typename Fake>
Child spawn(const std::function<void(Fake&)>& setUp) {
    int toParent[2], fromParent[2];
    if (pipe(toParent) != 0 || pipe(fromParent) != 0) std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        close(toParent[0]);
        close(fromParent[1]);
        {
            Fake fake;
            fake.route("/plain", [](const nvfake::RecordedRequest&) { return nvfake::Reply(200, "{}"); });
            setUp(fake);
            // The host, then the services section, each ended by a NUL.
            const std::string hello = fake.host() + '\0' + fake.servicesSection() + '\0';
            if (write(toParent[1], hello.data(), hello.size()) < 0) _exit(1);
            char c;
            while (read(fromParent[0], &c, 1) > 0) {
            }  // the parent went away
        }
        _exit(0);
    }
    close(toParent[1]);
    close(fromParent[0]);  // the write end stays open for the life of this process
    Child child{pid, {}, {}};
    char c;
    while (read(toParent[0], &c, 1) == 1 && c != '\0') child.host += c;
    while (read(toParent[0], &c, 1) == 1 && c != '\0') child.section += c;
    close(toParent[0]);
    return child;
}

Child gFacebook, gFlickr;

void pumpUntil(const std::function<bool()>& done) {
    while (!done()) RunLoop::current()->runOnce(RunLoop::kDefaultMode, 0.01);
}

// Runs a session to its one report; true on success.
bool runSession(const std::shared_ptr<NVRequestSession>& session, NVObject* result = nullptr) {
    bool finished = false, succeeded = false;
    auto delegate = std::make_shared<NVEngineDelegate>();
    delegate->didRequestSucceedWithObj = [&](const NVObject& r) {
        finished = succeeded = true;
        if (result) *result = r;
    };
    delegate->didRequestFailedWithError = [&](const ErrorPtr&) { finished = true; };
    session->setDelegate(delegate);
    if (!session->start()) return false;
    pumpUntil([&] { return finished; });
    return succeeded;
}

bool plainPost(const std::string& host, const std::shared_ptr<const std::string>& bytes) {
    auto request = HttpRequest::requestWithURL(*Url::parse("https://" + host + "/plain"));
    request->setRequestMethod("POST");
    request->appendPostData(*bytes);
    bool finished = false;
    auto delegate = std::make_shared<HttpRequestDelegate>();
    delegate->requestFinished = [&](HttpRequest&) { finished = true; };
    delegate->requestFailed = [&](HttpRequest&) { finished = true; };
    request->setDelegate(delegate);
    request->startAsynchronous();
    pumpUntil([&] { return finished; });
    return request->responseStatusCode() == 200;
}

void useServices() {
    NVSetServices(NVParseServicesConfig(gFacebook.section + gFlickr.section));
}

std::shared_ptr<NVEngine> facebookEngine() {
    NVLogin login = NVServiceLogin(NVWebTypeFacebook);
    login.accessToken = nvfake::facebook::kLongToken;
    return NVEngine::engineWithWebType(NVWebTypeFacebook, login);
}

// Flickr signed in: request token, the browser, access token.
std::shared_ptr<NVEngine> flickrSignedIn(benchmark::State* state = nullptr) {
    auto engine = NVEngine::engineWithWebType(NVWebTypeFlickr, NVServiceLogin(NVWebTypeFlickr));
    NVObject address;
    if (!runSession(engine->getRequestUrl(), &address)) return nullptr;
    if (state) state->PauseTiming();  // the browser is not the client
    const auto callback = nvfake::followRedirect(std::any_cast<std::string>(address));
    if (state) state->ResumeTiming();
    if (!callback || !runSession(engine->getAccessTokenWithResponse(*callback))) return nullptr;
    return engine;
}

std::shared_ptr<NVPhotoInfo> photo(std::shared_ptr<const std::string> bytes) {
    auto p = std::make_shared<NVPhotoInfo>();
    p->objUrl = "/tmp/share.jpg";
    p->photoTitle = "Benchmark";
    p->photoPrivacy = 1;
    p->fileData = std::move(bytes);
    return p;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double seconds(const std::function<bool()>& work) {
    const auto start = std::chrono::steady_clock::now();
    if (!work()) std::fprintf(stderr, "a request failed\n");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long statusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

// Resident growth of this process (the client alone) while a 20 MB photo is made and uploaded.
void BM_UploadResidentGrowth(benchmark::State& state) {
    useServices();
    // 0 Facebook, 1 Flickr, 2 a plain HttpRequest POST of the same bytes.
    const int kind = int(state.range(0));
    auto engine = kind == 1 ? flickrSignedIn() : facebookEngine();
    for (auto _ : state) {
        const long before = statusKb("VmRSS:");
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
        auto bytes = std::make_shared<const std::string>(kPhotoBytes, 'p');
        const bool ok = kind == 2 ? plainPost(gFacebook.host, bytes) : engine && runSession(engine->uploadMedia(photo(bytes)));
        state.counters["ok"] = ok;
        state.counters["growth_MB"] = double(statusKb("VmHWM:") - before) / 1024.0;
    }
}
BENCHMARK(BM_UploadResidentGrowth)->Arg(2)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// A 20 MB photo to Facebook and Flickr beside plain POSTs of the same bytes to the same servers,
// in turns; the counters are the median ratios.
void BM_Upload20MBInTurns(benchmark::State& state) {
    useServices();
    auto facebook = facebookEngine();
    auto flickr = flickrSignedIn();
    auto bytes = std::make_shared<const std::string>(kPhotoBytes, 'p');
    std::vector<double> fbRatio, flRatio, fbSeconds, flSeconds, plainSeconds;
    for (auto _ : state) {
        const double plainFb = seconds([&] { return plainPost(gFacebook.host, bytes); });
        const double fb = seconds([&] { return runSession(facebook->uploadMedia(photo(bytes))); });
        const double plainFl = seconds([&] { return plainPost(gFlickr.host, bytes); });
        const double fl = seconds([&] { return flickr && runSession(flickr->uploadMedia(photo(bytes))); });
        fbRatio.push_back(fb / plainFb);
        flRatio.push_back(fl / plainFl);
        fbSeconds.push_back(fb);
        flSeconds.push_back(fl);
        plainSeconds.push_back((plainFb + plainFl) / 2);
    }
    state.counters["facebook_ratio"] = median(fbRatio);
    state.counters["flickr_ratio"] = median(flRatio);
    state.counters["facebook_ms"] = median(fbSeconds) * 1000;
    state.counters["flickr_ms"] = median(flSeconds) * 1000;
    state.counters["plain_ms"] = median(plainSeconds) * 1000;
}
BENCHMARK(BM_Upload20MBInTurns)->Iterations(15)->Unit(benchmark::kMillisecond);

// A 200 MB video file uploaded to Facebook from its path, as the window uploads: the longest turn
// of this (the interface) thread's event loop while it runs, start() included. The loop waits at
// most 5 ms a turn for work, so an idle turn counts up to 5 ms.
void BM_Upload200MBFileEventLoopTurn(benchmark::State& state) {
    useServices();
    auto engine = facebookEngine();
    const std::string path = "/tmp/lumelle-bench-upload-" + std::to_string(getpid()) + ".mov";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        const std::string block(1u << 20, 'v');
        for (int i = 0; i < 200; ++i) out << block;
    }
    for (auto _ : state) {
        auto video = std::make_shared<NVVideoInfo>();
        video->objUrl = path;
        video->photoTitle = "Benchmark";
        auto session = engine->uploadMedia(video);
        bool finished = false, succeeded = false;
        auto delegate = std::make_shared<NVEngineDelegate>();
        delegate->didRequestSucceedWithObj = [&](const NVObject&) { finished = succeeded = true; };
        delegate->didRequestFailedWithError = [&](const ErrorPtr&) { finished = true; };
        session->setDelegate(delegate);
        using Clock = std::chrono::steady_clock;
        auto longest = Clock::duration::zero();
        auto t = Clock::now();
        const bool started = session->start();
        longest = std::max(longest, Clock::now() - t);
        std::int64_t turns = 0;
        while (started && !finished) {
            t = Clock::now();
            RunLoop::current()->runOnce(RunLoop::kDefaultMode, 0.005);
            longest = std::max(longest, Clock::now() - t);
            ++turns;
        }
        state.counters["ok"] = succeeded;
        state.counters["longest_turn_ms"] = std::chrono::duration<double, std::milli>(longest).count();
        state.counters["turns"] = double(turns);
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_Upload200MBFileEventLoopTurn)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

// Request token, access token and user information (the browser's hop not counted).
void BM_FlickrSignIn(benchmark::State& state) {
    useServices();
    for (auto _ : state) {
        auto engine = flickrSignedIn(&state);
        if (!engine || !runSession(engine->getUserInfoWithUserId(nvfake::flickr::kNsid))) state.SkipWithError("sign-in failed");
    }
}
BENCHMARK(BM_FlickrSignIn)->Unit(benchmark::kMillisecond);

// 20 pages of 50 photos.
void BM_FacebookPaging(benchmark::State& state) {
    useServices();
    auto engine = facebookEngine();
    for (auto _ : state) {
        NVObject result;
        if (!runSession(engine->getPhotosInAlbums("album-1"), &result) ||
            std::any_cast<std::vector<std::shared_ptr<NVPhotoInfo>>>(result).size() != 1000)
            state.SkipWithError("paging failed");
    }
}
BENCHMARK(BM_FacebookPaging)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The CA and the fakes first, while this process has one thread to fork from.
    lumelle::test::TestCertificates::get();
    gFacebook = spawn<nvfake::facebook::FacebookFake>([](nvfake::facebook::FacebookFake& fake) {
        fake.pageSizes.assign(20, 50);
        fake.servePages();
    });
    gFlickr = spawn<nvfake::flickr::FlickrFake>([](nvfake::flickr::FlickrFake&) {});
    SetMainThreadDispatcher({});
    RunLoop::adoptCurrentAsMain();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const Child& c : {gFacebook, gFlickr}) {
        kill(c.pid, SIGTERM);
        waitpid(c.pid, nullptr, 0);
    }
    return 0;
}
