// The HTTP client against Debian's nginx on loopback, next to the curl command-line tool for the
// same URLs in the same run; gzip inflation next to zlib's own; and the memory a download takes.
// Run the Release build on one core, e.g. `taskset -c 0 build/release/bench/http/http_bench`.
#include "http/http_data_compressor.h"
#include "http/http_proxy.h"
#include "http/http_request.h"
#include "http/nginx_server.h"
#include "http/test_certificates.h"
#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using lumelle::test::NginxServer;
using lumelle::test::TestCertificates;

constexpr std::size_t kBody = 10 * 1000 * 1000;

std::string textBytes(std::size_t n) {
    std::mt19937 rng(11);
    std::string s(n, '\0');
    for (auto& c : s) c = char(rng() % 64 + ' ');
    return s;
}

NginxServer& nginx() {
    static const std::unique_ptr<NginxServer> server = [] {
        const auto& certs = TestCertificates::get();
        auto s = std::make_unique<NginxServer>(certs.good.certificatePem, certs.good.keyPem);
        s->addFile("ten.bin", textBytes(kBody));
        s->addFile("one.bin", "1");
        s->addFile("kilo.bin", textBytes(1024));
        std::string hundred = textBytes(kBody);
        std::string big;
        big.reserve(10 * kBody);
        for (int i = 0; i < 10; ++i) big += hundred;
        s->addFile("hundred.bin", big);
        return s;
    }();
    return *server;
}

std::string urlFor(int kind) {
    switch (kind) {
        case 0: return nginx().url("/files/ten.bin");
        case 1: return nginx().url("/ssi/ten.bin");  // chunked
        default: return nginx().secureUrl("/files/ten.bin");
    }
}
const char* kKindNames[] = {"plain", "chunked", "https"};

void BM_ClientDownload(benchmark::State& state) {
    const std::string url = urlFor(int(state.range(0)));
    for (auto _ : state) {
        auto r = HttpRequest::requestWithURL(*Url::parse(url));
        r->startSynchronous();
        if (r->error() || r->rawResponseData().size() != kBody) state.SkipWithError("download failed");
        benchmark::DoNotOptimize(r->rawResponseData().data());
    }
    state.SetLabel(kKindNames[state.range(0)]);
    state.SetBytesProcessed(std::int64_t(state.iterations() * kBody));
}
BENCHMARK(BM_ClientDownload)->DenseRange(0, 2)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly()->UseRealTime()->Unit(benchmark::kMillisecond);

// The same, with every chunk handed to a callback and dropped, as curl drops it into /dev/null:
// what the client costs without keeping the body.
void BM_ClientDownloadPassedOn(benchmark::State& state) {
    const std::string url = urlFor(int(state.range(0)));
    auto delegate = std::make_shared<HttpRequestDelegate>();
    std::size_t got = 0;
    delegate->didReceiveData = [&](HttpRequest&, const std::string& d) { got += d.size(); };
    for (auto _ : state) {
        got = 0;
        auto r = HttpRequest::requestWithURL(*Url::parse(url));
        r->setDelegate(delegate);
        r->startSynchronous();
        if (r->error() || got != kBody) state.SkipWithError("download failed");
    }
    state.SetLabel(kKindNames[state.range(0)]);
    state.SetBytesProcessed(std::int64_t(state.iterations() * kBody));
}
BENCHMARK(BM_ClientDownloadPassedOn)->DenseRange(0, 2)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly()->UseRealTime()->Unit(benchmark::kMillisecond);

// curl's own measure of the whole transfer (time_total), in seconds; negative when it failed.
double curlSeconds(const std::string& url) {
    return lumelle::bench::curlSeconds("--cacert " + TestCertificates::get().caFile + " '" + url + "'");
}

// curl's time_total as the iteration's time.
void BM_CurlDownload(benchmark::State& state) {
    const std::string url = urlFor(int(state.range(0)));
    for (auto _ : state) {
        const double seconds = curlSeconds(url);
        if (seconds < 0) state.SkipWithError("curl failed");
        state.SetIterationTime(seconds);
    }
    state.SetLabel(kKindNames[state.range(0)]);
    state.SetBytesProcessed(std::int64_t(state.iterations() * kBody));
}
BENCHMARK(BM_CurlDownload)->DenseRange(0, 2)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly()->UseManualTime()->Unit(benchmark::kMillisecond);

// CPU seconds used so far by this process, or by its children that have ended (curl, not nginx).
double cpuSeconds(int who) {
    rusage u{};
    ::getrusage(who, &u);
    const auto sec = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return sec(u.ru_utime) + sec(u.ru_stime);
}

// Client and curl in turns on the same URL, so both see the same moment's load: the median of
// the per-round ratios (client over curl) is the figure that the load on a shared machine moves
// least. Nine rounds, each of the two first in every other one. Also the CPU time each receiver
// spends (curl's less that of fetching one byte, which is its start-up): on one core the wall
// time is about the server's CPU time plus the receiver's.
void BM_ClientOverCurlInTurns(benchmark::State& state) {
    const std::string url = urlFor(int(state.range(0)));
    std::vector<double> ratios, client, curl, clientCpu, curlCpu;
    const auto curlRun = [&](double& wall, double& cpu) {
        const double before = cpuSeconds(RUSAGE_CHILDREN);
        wall = curlSeconds(url);
        cpu = cpuSeconds(RUSAGE_CHILDREN) - before;
    };
    for (auto _ : state) {
        double startUp = 0, ignored = 0;
        for (int i = 0; i < 3; ++i) {
            const double before = cpuSeconds(RUSAGE_CHILDREN);
            ignored = curlSeconds(nginx().url("/files/one.bin"));
            startUp += (cpuSeconds(RUSAGE_CHILDREN) - before) / 3;
        }
        for (int round = 0; round < 9; ++round) {
            double c = 0, cCpu = 0;
            if (round % 2 == 0) curlRun(c, cCpu);
            const double cpuBefore = cpuSeconds(RUSAGE_SELF);
            const auto start = std::chrono::steady_clock::now();
            auto r = HttpRequest::requestWithURL(*Url::parse(url));
            r->startSynchronous();
            const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const double tCpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
            if (round % 2 == 1) curlRun(c, cCpu);
            if (c <= 0 || ignored < 0 || r->error() || r->rawResponseData().size() != kBody) {
                state.SkipWithError("download failed");
                return;
            }
            client.push_back(t);
            curl.push_back(c);
            ratios.push_back(t / c);
            clientCpu.push_back(tCpu);
            curlCpu.push_back(cCpu - startUp);
        }
    }
    using lumelle::bench::median;
    state.counters["client_ms"] = median(client) * 1e3;
    state.counters["curl_ms"] = median(curl) * 1e3;
    state.counters["ratio"] = median(ratios);
    state.counters["client_cpu_ms"] = median(clientCpu) * 1e3;
    state.counters["curl_cpu_ms"] = median(curlCpu) * 1e3;
    state.SetLabel(kKindNames[state.range(0)]);
}
BENCHMARK(BM_ClientOverCurlInTurns)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

// A hundred 1 KB HTTPS GETs: each on a fresh connection, all on one kept-alive connection, and
// one curl run fetching the hundred (curl keeps its connection; its start-up is left out by
// adding its per-transfer times). In turns, nine rounds; medians and the per-round ratios.
double hundredGets(bool kept, const std::string& url) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) {
        auto r = HttpRequest::requestWithURL(*Url::parse(url));
        r->setShouldAttemptPersistentConnection(kept);
        r->startSynchronous();
        if (r->error() || r->rawResponseData().size() != 1024) return -1;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double curlHundred(const std::string& url) {
    std::string command = "curl -s --cacert " + TestCertificates::get().caFile + " -w '%{time_total}\\n'";
    for (int i = 0; i < 100; ++i) command += " -o /dev/null '" + url + "'";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return -1;
    double total = 0, one = 0;
    int n = 0;
    while (std::fscanf(p, "%lf", &one) == 1) {
        total += one;
        ++n;
    }
    ::pclose(p);
    return n == 100 ? total : -1;
}

void BM_HundredHttpsGetsInTurns(benchmark::State& state) {
    const std::string url = nginx().secureUrl("/files/kilo.bin");
    std::vector<double> fresh, kept, curl, freshOverKept, keptOverCurl;
    for (auto _ : state) {
        for (int round = 0; round < 9; ++round) {
            double f = 0, k = 0, c = 0;
            if (round % 2 == 0) {
                c = curlHundred(url);
                k = hundredGets(true, url);
                f = hundredGets(false, url);
            } else {
                f = hundredGets(false, url);
                k = hundredGets(true, url);
                c = curlHundred(url);
            }
            if (f <= 0 || k <= 0 || c <= 0) {
                state.SkipWithError("a run failed");
                return;
            }
            fresh.push_back(f);
            kept.push_back(k);
            curl.push_back(c);
            freshOverKept.push_back(f / k);
            keptOverCurl.push_back(k / c);
        }
    }
    using lumelle::bench::median;
    state.counters["fresh_ms"] = median(fresh) * 1e3;
    state.counters["kept_ms"] = median(kept) * 1e3;
    state.counters["curl_ms"] = median(curl) * 1e3;
    state.counters["fresh_over_kept"] = median(freshOverKept);
    state.counters["kept_over_curl"] = median(keptOverCurl);
}
BENCHMARK(BM_HundredHttpsGetsInTurns)->Iterations(1)->Unit(benchmark::kMillisecond);

// One PAC decision: the evaluator's start and a 20-line script.
void BM_PacDecision(benchmark::State& state) {
    const std::string script =
        "function FindProxyForURL(url, host) {\n"
        "  if (isPlainHostName(host)) return 'DIRECT';\n"
        "  if (dnsDomainIs(host, '.intranet.test')) return 'DIRECT';\n"
        "  if (shExpMatch(host, '*.local')) return 'DIRECT';\n"
        "  if (isInNet(host, '10.0.0.0', '255.0.0.0')) return 'DIRECT';\n"
        "  if (isInNet(host, '192.168.0.0', '255.255.0.0')) return 'DIRECT';\n"
        "  if (shExpMatch(url, 'https://*')) return 'PROXY secure.proxy.test:3128';\n"
        "  if (shExpMatch(url, 'ftp:*')) return 'PROXY ftp.proxy.test:3128';\n"
        "  if (dnsDomainLevels(host) > 4) return 'PROXY deep.proxy.test:3128';\n"
        "  if (localHostOrDomainIs(host, 'www.example.test')) return 'DIRECT';\n"
        "  var hour = new Date().getHours();\n"
        "  if (hour < 0) return 'DIRECT';\n"
        "  var list = ['a.test', 'b.test', 'c.test'];\n"
        "  for (var i = 0; i < list.length; i++) {\n"
        "    if (dnsDomainIs(host, list[i])) return 'SOCKS socks.proxy.test:1080';\n"
        "  }\n"
        "  if (weekdayRange('MON', 'FRI')) return 'PROXY work.proxy.test:3128; DIRECT';\n"
        "  if (timeRange(0, 24)) return 'PROXY any.proxy.test:3128';\n"
        "  return 'PROXY any.proxy.test:3128; DIRECT';\n"
        "}\n";
    const Url url = *Url::parse("http://10.1.2.3/index.html");
    for (auto _ : state) {
        const auto answer = EvaluatePacScript(LUMELLE_PAC_EVALUATOR, script, url, 5.0);
        if (!answer || *answer != "DIRECT") state.SkipWithError("evaluation failed");
    }
}
BENCHMARK(BM_PacDecision)->Repetitions(9)->ReportAggregatesOnly()->Unit(benchmark::kMillisecond);

const std::string& gzipped() {
    static const std::string gz = [] {
        ErrorPtr e;
        return *HttpDataCompressor::compressData(textBytes(kBody), e);
    }();
    return gz;
}

void BM_InflateClient(benchmark::State& state) {
    const std::string& gz = gzipped();
    for (auto _ : state) {
        ErrorPtr e;
        auto out = HttpDataDecompressor::uncompressData(gz, e);
        if (!out || out->size() != kBody) state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(out->data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * kBody));
}
BENCHMARK(BM_InflateClient)->Repetitions(5)->ReportAggregatesOnly()->Unit(benchmark::kMillisecond);

// zlib alone: one inflate into a buffer of the known size.
void BM_InflateZlib(benchmark::State& state) {
    const std::string& gz = gzipped();
    std::string out;
    for (auto _ : state) {
        out.resize(kBody);
        z_stream z{};
        inflateInit2(&z, 47);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
        z.avail_in = uInt(gz.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * kBody));
}
BENCHMARK(BM_InflateZlib)->Repetitions(5)->ReportAggregatesOnly()->Unit(benchmark::kMillisecond);

// Resident memory in bytes: the current size and the peak since the last reset.
using lumelle::bench::statusField;
// Gives freed heap pages back first, so earlier benchmarks' memory does not hide the growth.
void resetPeak() {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Peak resident growth of one download, in memory (10 MB) or to a file (100 MB).
void BM_DownloadMemory(benchmark::State& state) {
    const bool toFile = state.range(0) == 1;
    const std::string url = nginx().url(toFile ? "/files/hundred.bin" : "/files/ten.bin");
    const std::string dest = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/lumelle-bench-download";
    double growth = 0;
    for (auto _ : state) {
        resetPeak();
        const std::size_t before = statusField("VmRSS:");
        auto r = HttpRequest::requestWithURL(*Url::parse(url));
        if (toFile) r->setDownloadDestinationPath(dest);
        r->startSynchronous();
        if (r->error()) state.SkipWithError("download failed");
        growth = double(statusField("VmHWM:") - before);
    }
    std::remove(dest.c_str());
    state.counters["peak_growth_MB"] = growth / 1e6;
    state.counters["body_MB"] = toFile ? 100.0 : 10.0;
    state.SetLabel(toFile ? "100 MB to a file" : "10 MB in memory");
}
BENCHMARK(BM_DownloadMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
