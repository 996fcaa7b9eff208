// The cloud point call against services that answer with far too much, a gzip bomb or a trickle:
// each call ends within its deadline (and a margin a busy machine keeps) and holds no more memory
// than its answer limit and a little more. The call runs in a process of its own
// (cloud_point_probe) so that its memory is measured alone.
#include "http/http_test_server.h"
#include "http/post_transport.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

extern char** environ;

namespace lumelle::test {
namespace {

constexpr std::size_t kMiB = 1u << 20;
constexpr std::size_t kHugeBody = 600 * kMiB;
constexpr long kTotalMs = 1000;  // the call's whole deadline in these runs

struct ProbeResult {
    unsigned result = 99;
    double seconds = -1;
    long growthKib = -1;
    int reset = 0;
};

// Runs the probe against `port` and reads its one line.
ProbeResult runProbe(int warmPort, int port) {
    int out[2];
    if (::pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // The checker's quarantine keeps every freed block resident; without it the resident size
    // follows what the call really holds.
    std::vector<std::string> env;
    std::string asan = "ASAN_OPTIONS=quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0) asan = std::string(*e) + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
        else env.emplace_back(*e);
    }
    env.push_back(asan);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string probe = CLOUD_POINT_PROBE, warm = std::to_string(warmPort), target = std::to_string(port), total = std::to_string(kTotalMs);
    char* argv[] = {probe.data(), warm.data(), target.data(), total.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, probe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, std::size_t(n));
    ::close(out[0]);
    if (spawned != 0) return {};
    int status = 0;
    ::waitpid(pid, &status, 0);
    ProbeResult r;
    if (std::sscanf(text.c_str(), "result=%u seconds=%lf growth_kib=%ld reset=%d", &r.result, &r.seconds, &r.growthKib, &r.reset) != 4)
        ADD_FAILURE() << "the probe said: " << text << " (status " << status << ")";
    return r;
}

// gzip of `mebibytes` MiB of zero bytes. After a full flush the compressor starts afresh, so
// every further mebibyte of zeros compresses to the same bytes: one is made and repeated, and
// the trailer (CRC-32 and length of the whole) is written here.
std::string gzipOfZeros(std::size_t mebibytes) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    std::string zeros(kMiB, '\0');
    auto step = [&](int flush, std::size_t inBytes) {
        std::string out(2 * kMiB, '\0');
        z.next_in = reinterpret_cast<Bytef*>(zeros.data());
        z.avail_in = uInt(inBytes);
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        deflate(&z, flush);
        out.erase(out.size() - z.avail_out);
        return out;
    };
    const std::string first = step(Z_FULL_FLUSH, kMiB), next = step(Z_FULL_FLUSH, kMiB);
    std::string end = step(Z_FINISH, 0);
    deflateEnd(&z);
    if (end.size() < 8) return {};
    std::string out = first;
    for (std::size_t i = 1; i < mebibytes; ++i) out += next;
    uLong crc = crc32(0L, Z_NULL, 0);
    for (std::size_t i = 0; i < mebibytes; ++i) crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), uInt(kMiB));
    const std::uint64_t length = std::uint64_t(mebibytes) * kMiB;
    end.resize(end.size() - 8);
    for (int i = 0; i < 4; ++i) end += char((crc >> (8 * i)) & 0xFF);
    for (int i = 0; i < 4; ++i) end += char((length >> (8 * i)) & 0xFF);
    return out + end;
}

// How many bytes `gzip` inflates to, through a small buffer; 0 when it is not whole and sound.
std::size_t inflatedSize(const std::string& gzip) {
    z_stream z{};
    if (inflateInit2(&z, 31) != Z_OK) return 0;
    std::string buffer(kMiB, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzip.data()));
    z.avail_in = uInt(gzip.size());
    std::size_t total = 0;
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer.data());
        z.avail_out = uInt(buffer.size());
        rc = inflate(&z, Z_NO_FLUSH);
        total += buffer.size() - z.avail_out;
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END ? total : 0;
}

void sendHuge(HttpTestConnection& c, const std::string& head) {
    if (!c.write(head)) return;
    const std::string piece(kMiB, 'x');
    for (std::size_t sent = 0; sent < kHugeBody; sent += piece.size())
        if (!c.write(piece)) return;
}

TEST(CloudPointsHostile, EveryLoadEndsByItsDeadlineWithinItsAnswerLimit) {
    HttpTestServer warm([](const RecordedRequest&, HttpTestConnection& c) {
        c.write(Answer(200, "OK", {}, std::string(760, '\1')));
        c.close();
    });
    const std::string bomb = gzipOfZeros(kHugeBody / kMiB);
    ASSERT_LT(bomb.size(), 2 * kMiB);
    EXPECT_EQ(inflatedSize(bomb), kHugeBody);  // the bomb is sound, its trailer checked
    const std::string trickled = "HTTP/1.1 200 OK\r\nContent-Length: 760\r\n\r\n" + std::string(760, '\1');
    struct Case {
        const char* name;
        bool heldToTheDeadline;  // only the deadline can end it
        HttpTestServer::Handler serve;
    };
    const Case cases[] = {
        {"600 MiB with its length", false,
         [](const RecordedRequest&, HttpTestConnection& c) {
             sendHuge(c, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kHugeBody) + "\r\n\r\n");
             c.close();
         }},
        {"600 MiB until the connection closes", false,
         [](const RecordedRequest&, HttpTestConnection& c) {
             sendHuge(c, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
             c.close();
         }},
        {"gzip bomb of 600 MiB", false,
         [&bomb](const RecordedRequest&, HttpTestConnection& c) {
             c.write("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size()) + "\r\n\r\n" + bomb);
             c.close();
         }},
        {"one byte every 200 ms", true,
         [&trickled](const RecordedRequest&, HttpTestConnection& c) {
             for (char byte : trickled)
                 if (!c.write(std::string(1, byte)) || !c.wait(0.2)) break;
             c.close();
         }},
    };
    const std::size_t limit = PostLimits{}.maxBody;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer server(c.serve);
        const ProbeResult r = runProbe(warm.port(), server.port());
        std::printf("[ figures  ] %s: %.3f s, resident growth %ld KiB\n", c.name, r.seconds, r.growthKib);
        std::fflush(stdout);
        EXPECT_EQ(r.result, 0u);  // no points: the search goes on from its own guess
        ASSERT_EQ(r.reset, 1) << "the resident high-water mark could not be set back";
        // Deadline plus a margin that a loaded two-core machine keeps.
        if (c.heldToTheDeadline) {
            EXPECT_GE(r.seconds, kTotalMs / 1000.0 - 0.05);
        }
        EXPECT_LT(r.seconds, kTotalMs / 1000.0 + 1.5);
        EXPECT_LT(r.growthKib * 1024, long(limit + 4 * kMiB));
    }
}

}  // namespace
}  // namespace lumelle::test
