// The HTTP client's cache, form uploads, network queue and throttling, against Debian's nginx and
// the loopback test server; the multipart upload next to `curl -F` to the same server, in turns.
// Run the Release build on one core, e.g. `taskset -c 0 build/release/bench/http/http_features_bench`.
#include "http/http_download_cache.h"
#include "http/http_form_data_request.h"
#include "http/http_network_queue.h"
#include "http/http_request.h"
#include "http/http_test_server.h"
#include "http/nginx_server.h"
#include "http/test_certificates.h"
#include "platform/main_thread.h"
#include "platform/run_loop.h"
#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using lumelle::bench::adoptMainLoop;

namespace fs = std::filesystem;
using lumelle::test::Answer;
using lumelle::test::HttpTestConnection;
using lumelle::test::HttpTestServer;
using lumelle::test::NginxServer;
using lumelle::test::RecordedRequest;
using lumelle::test::TestCertificates;
using Clock = std::chrono::steady_clock;
using lumelle::bench::median;

std::string randomBytes(std::size_t n) {
    std::mt19937 rng(3);
    std::string s(n, '\0');
    for (auto& c : s) c = char(rng());
    return s;
}

NginxServer& nginx() {
    static const std::unique_ptr<NginxServer> server = [] {
        const auto& certs = TestCertificates::get();
        auto s = std::make_unique<NginxServer>(certs.good.certificatePem, certs.good.keyPem);
        s->addFile("mega.bin", randomBytes(1000000));
        s->addFile("ten-kilo.bin", randomBytes(10000));
        s->addFile("eight-mega.bin", randomBytes(8 << 20));
        return s;
    }();
    return *server;
}

fs::path scratch() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("lumelle-http-bench-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

void pumpUntil(const std::function<bool()>& done, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done() && Clock::now() < end) RunLoop::current()->runOnce(RunLoop::kDefaultMode, 0.01);
}

// A 1 MB answer from the cache: the lookup, the header file and the body into memory.
void BM_CachedAnswer(benchmark::State& state) {
    auto cache = std::make_shared<HttpDownloadCache>();
    if (cache->setStoragePath(scratch() / "cache")) return state.SkipWithError("no cache folder");
    const Url url = *Url::parse(nginx().url("/expiring/mega.bin"));
    auto first = HttpRequest::requestWithURL(url, cache);
    first->startSynchronous();
    if (first->error() || !cache->cachedResponseHeadersForURL(url)) return state.SkipWithError("not stored");
    for (auto _ : state) {
        auto r = HttpRequest::requestWithURL(url, cache);
        r->startSynchronous();
        if (!r->didUseCachedResponse() || r->rawResponseData().size() != 1000000) state.SkipWithError("not from the cache");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 1000000);
}
BENCHMARK(BM_CachedAnswer)->Unit(benchmark::kMillisecond);

// The loopback test server, reading each upload whole and answering with its size.
HttpTestServer& uploadServer() {
    static HttpTestServer server([](const RecordedRequest& r, HttpTestConnection& c) {
        c.write(Answer(200, "OK", {}, std::to_string(r.body.size())));
    });
    return server;
}

double curlUploadSeconds(const std::string& file, const std::string& url) {
    // No "Expect: 100-continue" wait: the client does not ask for one either.
    return lumelle::bench::curlSeconds("-H 'Expect:' -F 'upload=@" + file + "' '" + url + "'");
}

// A 10 MB file as a multipart part, body building included, next to curl -F, in turns; nine
// rounds, the median of the per-round ratios.
void BM_MultipartUploadOverCurlInTurns(benchmark::State& state) {
    const std::string file = (scratch() / "upload.bin").string();
    {
        const std::string bytes = randomBytes(10 * 1000 * 1000);
        std::ofstream(file, std::ios::binary) << bytes;
    }
    const std::string url = uploadServer().url("/upload");
    std::vector<double> ratios, client, curl;
    for (auto _ : state) {
        for (int round = 0; round < 9; ++round) {
            double c = 0;
            if (round % 2 == 0) c = curlUploadSeconds(file, url);
            const auto start = Clock::now();
            auto form = HttpFormDataRequest::requestWithURL(*Url::parse(url));
            form->addFile(file, "upload");
            form->setTimeOutSeconds(30);
            form->startSynchronous();
            const double t = std::chrono::duration<double>(Clock::now() - start).count();
            if (round % 2 == 1) c = curlUploadSeconds(file, url);
            if (c <= 0 || form->error() || std::stoull(*form->responseData()) < 10000000) {
                state.SkipWithError("upload failed");
                return;
            }
            client.push_back(t);
            curl.push_back(c);
            ratios.push_back(t / c);
        }
    }
    state.counters["client_ms"] = median(client) * 1e3;
    state.counters["curl_ms"] = median(curl) * 1e3;
    state.counters["ratio"] = median(ratios);
}
BENCHMARK(BM_MultipartUploadOverCurlInTurns)->Iterations(1)->Unit(benchmark::kMillisecond);

using lumelle::bench::statusField;

// Peak resident growth while a 50 MB file part is added and the body built (a queue with
// accurate progress builds it when the request is added, to learn its size).
void BM_FilePartMemory(benchmark::State& state) {
    const std::string file = (scratch() / "fifty.bin").string();
    {
        std::ofstream out(file, std::ios::binary);
        const std::string block = randomBytes(1 << 20);
        for (int i = 0; i < 50; ++i) out << block;
    }
    double growth = 0;
    std::uint64_t built = 0;
    for (auto _ : state) {
        auto queue = HttpNetworkQueue::queue();
        queue->setShowAccurateProgress(true);
        ::malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        const std::size_t before = statusField("VmRSS:");
        auto form = HttpFormDataRequest::requestWithURL(*Url::parse("http://127.0.0.1:9/none"));
        form->addFile(file, "part");
        queue->addOperation(form);
        growth = double(statusField("VmHWM:") - before);
        built = form->postLength();
        queue->reset();
    }
    if (built < 50u << 20) state.SkipWithError("body not built");
    state.counters["peak_growth_MB"] = growth / 1e6;
    state.counters["body_MB"] = double(built) / 1e6;
}
BENCHMARK(BM_FilePartMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// A hundred 10 KB GETs from nginx through one queue (four at a time).
void BM_QueueHundredGets(benchmark::State& state) {
    adoptMainLoop();
    const Url url = *Url::parse(nginx().url("/files/ten-kilo.bin"));
    for (auto _ : state) {
        auto delegate = std::make_shared<HttpNetworkQueueDelegate>();
        bool done = false;
        int failed = 0;
        delegate->requestDidFail = [&](HttpRequest&) { ++failed; };
        delegate->queueDidFinish = [&](HttpNetworkQueue&) { done = true; };
        auto queue = HttpNetworkQueue::queue();
        queue->setDelegate(delegate);
        std::vector<HttpRequestPtr> requests;
        for (int i = 0; i < 100; ++i) {
            requests.push_back(HttpRequest::requestWithURL(url));
            queue->addOperation(requests.back());
        }
        queue->go();
        pumpUntil([&] { return done; }, 30);
        if (!done || failed != 0) state.SkipWithError("the queue did not finish");
        for (const auto& r : requests)
            if (r->rawResponseData().size() != 10000) state.SkipWithError("short answer");
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 100);
}
BENCHMARK(BM_QueueHundredGets)->Repetitions(5)->ReportAggregatesOnly()->UseRealTime()->Unit(benchmark::kMillisecond);

// A download throttled to 256 KiB/s: the bytes that arrived in the first 4 s, over 4 s.
void BM_Throttle256KiB(benchmark::State& state) {
    adoptMainLoop();
    constexpr std::uint64_t kLimit = 256 * 1024;
    double rate = 0;
    for (auto _ : state) {
        HttpRequest::resetBandwidthMeasurement();
        HttpRequest::setMaxBandwidthPerSecond(kLimit);
        std::atomic<std::uint64_t> received{0};
        std::atomic<bool> ended{false};
        auto delegate = std::make_shared<HttpRequestDelegate>();
        delegate->didReceiveData = [&](HttpRequest&, const std::string& d) { received += d.size(); };
        delegate->requestFinished = [&](HttpRequest&) { ended = true; };
        delegate->requestFailed = [&](HttpRequest&) { ended = true; };
        auto r = HttpRequest::requestWithURL(*Url::parse(nginx().url("/files/eight-mega.bin")));
        r->setDelegate(delegate);
        r->setTimeOutSeconds(30);
        r->startAsynchronous();
        pumpUntil([&] { return received > 0 || ended; }, 10);
        // Bytes delivered in the 4 s from the first one.
        pumpUntil([&] { return ended.load(); }, 4.0);
        rate = double(received.load()) / 4.0;
        r->clearDelegatesAndCancel();
        HttpRequest::setMaxBandwidthPerSecond(0);
        pumpUntil([] { return false; }, 0.2);
    }
    state.counters["limit_KiB_s"] = double(kLimit) / 1024;
    state.counters["measured_KiB_s"] = rate / 1024;
    state.counters["ratio"] = rate / double(kLimit);
}
BENCHMARK(BM_Throttle256KiB)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
