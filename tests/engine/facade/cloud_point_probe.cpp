// Makes one cloud point call in a process of its own and says what it cost:
//     cloud_point_probe WARM_PORT PORT TOTAL_MS
// First a call to a well-behaved service on WARM_PORT (so that everything made once per process
// is made), then the measured call to PORT on 127.0.0.1 with the default limits and a whole-call
// deadline of TOTAL_MS. Prints one line:
//     result=R seconds=S growth_kib=G reset=1
// R is the call's result, S how long it took, G how far the resident memory rose above what it
// was just before the call; reset is 1 when the high-water mark could be set back before it.
#include "engine/facade/cloud_points.h"
#include "http/http_request_transport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

long statusKib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
    return -1;
}

MUInt32 call(int port, long totalMs) {
    static HttpRequestTransport transport;
    CloudPointService service;
    service.host = "127.0.0.1";
    service.port = port;
    service.transport = &transport;
    service.limits.total = std::chrono::milliseconds(totalMs);
    std::vector<MByte> request(kCloudBlockBytes, 0), answer(kCloudBlockBytes, 0);
    return NetTransform(request.data(), answer.data(), kCloudBlockBytes, service);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: cloud_point_probe WARM_PORT PORT TOTAL_MS\n");
        return 2;
    }
    const int warmPort = std::atoi(argv[1]), port = std::atoi(argv[2]);
    const long totalMs = std::atol(argv[3]);
    if (call(warmPort, totalMs) != 1) {
        std::fprintf(stderr, "the warm-up call failed\n");
        return 1;
    }
    const long before = statusKib("VmRSS");
    bool reset = false;
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";  // sets the high-water mark back to the current resident size
        clear.flush();
        reset = bool(clear);
    }
    const auto start = std::chrono::steady_clock::now();
    const MUInt32 result = call(port, totalMs);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak = statusKib("VmHWM");
    std::printf("result=%u seconds=%.3f growth_kib=%ld reset=%d\n", result, seconds, peak - before, reset ? 1 : 0);
    return 0;
}
