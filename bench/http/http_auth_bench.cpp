// Authentication's cost: NTLM's three legs (challenge, negotiate, authenticate on one kept
// connection) against the loopback NTLMv2 checker, beside a Basic request with the same settings
// (challenge, then the credentials: two legs) and beside Basic sent before any challenge (one leg);
// curl's --ntlm and Basic figures on the same servers beside them. In turns,
// medians of many rounds. Run the Release build on one core, e.g.
// `taskset -c 0 build/bench/bench/http/http_auth_bench`.
#include "http/http_ntlm.h"
#include "http/http_request.h"
#include "http/http_test_server.h"
#include "http/ntlm_server.h"
#include "platform/base64.h"
#include "platform/main_thread.h"
#include "platform/run_loop.h"
#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using lumelle::bench::adoptMainLoop;

using lumelle::test::Answer;
using lumelle::test::HttpTestConnection;
using lumelle::test::HttpTestServer;
using lumelle::test::NtlmAccount;
using lumelle::test::NtlmChecker;
using lumelle::test::RecordedRequest;
using Clock = std::chrono::steady_clock;
using lumelle::bench::median;

const std::string kBody(512, 'x');

NtlmChecker& checker() {
    static NtlmChecker c({{"ann", "EXAMPLE", "s3cret"}}, [](const RecordedRequest&) { return kBody; });
    return c;
}
HttpTestServer& ntlmServer() {
    static HttpTestServer server(checker().handler());
    return server;
}
HttpTestServer& basicServer() {
    static HttpTestServer server([](const RecordedRequest& q, HttpTestConnection& c) {
        if (q.header("Authorization") == "Basic " + Base64Encode("ann:s3cret")) c.write(Answer(200, "OK", {}, kBody));
        else c.write(Answer(401, "Unauthorized", {{"WWW-Authenticate", "Basic realm=\"bench\""}}, "who?"));
    });
    return server;
}

// One request from its challenge to its answer, without session credentials from before.
// `scheme` set: the credentials go out with the first request.
double clientSeconds(const std::string& url, const char* user, bool& ok, const char* scheme = "") {
    HttpRequest::clearSession();
    const auto start = Clock::now();
    auto r = HttpRequest::requestWithURL(*Url::parse(url));
    r->setAuthenticationScheme(scheme);
    r->setUsername(user);
    r->setPassword("s3cret");
    r->startSynchronous();
    const double t = std::chrono::duration<double>(Clock::now() - start).count();
    ok = !r->error() && r->responseData() && r->responseData()->size() == kBody.size();
    return t;
}

void BM_NtlmOverBasicInTurns(benchmark::State& state) {
    adoptMainLoop();
    const std::string ntlmUrl = ntlmServer().url("/n"), basicUrl = basicServer().url("/b");
    std::vector<double> ntlm, basic, preemptive, ratios, ratiosPreemptive, curlNtlm, curlBasic;
    for (auto _ : state) {
        for (int round = 0; round < 201; ++round) {
            bool okN = false, okB = false, okP = false;
            const double b = clientSeconds(basicUrl, "ann", okB);
            const double p = clientSeconds(basicUrl, "ann", okP, "Basic");
            const double n = clientSeconds(ntlmUrl, "EXAMPLE\\ann", okN);
            if (!okN || !okB || !okP) return state.SkipWithError("a request failed");
            ntlm.push_back(n);
            basic.push_back(b);
            preemptive.push_back(p);
            ratios.push_back(n / b);
            ratiosPreemptive.push_back(n / p);
        }
        // curl, one process a request: --ntlm's two legs, and Basic after its challenge (--anyauth).
        for (int round = 0; round < 21; ++round) {
            const double cn = lumelle::bench::curlSeconds("--ntlm -u 'EXAMPLE\\ann:s3cret' '" + ntlmUrl + "'");
            const double cb = lumelle::bench::curlSeconds("--anyauth -u 'ann:s3cret' '" + basicUrl + "'");
            if (cn <= 0 || cb <= 0) return state.SkipWithError("curl failed");
            curlNtlm.push_back(cn);
            curlBasic.push_back(cb);
        }
    }
    state.counters["ntlm_us"] = median(ntlm) * 1e6;
    state.counters["basic_us"] = median(basic) * 1e6;
    state.counters["basic_1leg_us"] = median(preemptive) * 1e6;
    state.counters["ratio"] = median(ratios);
    state.counters["ratio_1leg"] = median(ratiosPreemptive);
    state.counters["curl_ntlm_us"] = median(curlNtlm) * 1e6;
    state.counters["curl_basic_us"] = median(curlBasic) * 1e6;
}
BENCHMARK(BM_NtlmOverBasicInTurns)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace



namespace {

// The client's side of the third leg alone: NTOWFv2 (MD4, HMAC-MD5) and the message.
void BM_NtlmAuthenticateMessage(benchmark::State& state) {
    ntlm::Challenge challenge;
    challenge.flags = ntlm::kNegotiateUnicode | ntlm::kNegotiateNtlm | ntlm::kNegotiateTargetInfo;
    challenge.targetInfo = std::string(64, '\x01') + std::string(4, '\0');
    challenge.timestamp = 133000000000000000ULL;
    std::string why;
    for (auto _ : state) {
        auto m = ntlm::AuthenticateMessage(challenge, {"ann", "s3cret", "EXAMPLE"}, why);
        if (!m) return state.SkipWithError(why.c_str());
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_NtlmAuthenticateMessage)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// Each kind alone, request after request.
void BM_NtlmRequest(benchmark::State& state) {
    adoptMainLoop();
    const std::string url = ntlmServer().url("/n");
    for (auto _ : state) {
        bool ok = false;
        clientSeconds(url, "EXAMPLE\\ann", ok);
        if (!ok) return state.SkipWithError("the request failed");
    }
}
BENCHMARK(BM_NtlmRequest)->Unit(benchmark::kMicrosecond);

void BM_BasicRequest(benchmark::State& state) {
    adoptMainLoop();
    const std::string url = basicServer().url("/b");
    for (auto _ : state) {
        bool ok = false;
        clientSeconds(url, "ann", ok);
        if (!ok) return state.SkipWithError("the request failed");
    }
}
BENCHMARK(BM_BasicRequest)->Unit(benchmark::kMicrosecond);

}  // namespace
