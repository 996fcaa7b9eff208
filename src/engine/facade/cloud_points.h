// The cloud point call: one signed POST of a 760-byte block (the face rectangle) to the point
// service, whose answer is 95 initial points for the whole-face search.
//
// Request block, signed 32-bit little-endian: left, top, width, height of the face rectangle,
// then zeros to 760 bytes. Answer: 95 (x, y) pairs in the search's scaled form, 760 bytes.
// The query is "corekey/?appkey=KEY&appsig=SIG": KEY is "p" and the MD5 hex digest of a fresh
// UUID, made anew for every call; SIG is the MD5 hex digest of "tov_gleam_keeper&appkey=KEY".
#pragma once

#include "http/post_transport.h"
#include "platform/mtypes.h"

#include <optional>
#include <string>

inline constexpr MUInt32 kCloudBlockBytes = 760;
inline constexpr const char* kCloudSigningString = "tov_gleam_keeper";
// Profile key holding the service's address: "host" or "host:port" (port 80 when none).
inline constexpr const char* kPointServiceHostKey = "PointServiceHost";

// Where and how the call is made. An empty host means no service: no call.
struct CloudPointService {
    std::string host;
    int port = 80;
    PostTransport* transport = nullptr;  // null: no call
    PostLimits limits;                   // connect within 1 s, whole call within 3 s
};

// "p" followed by the 32 lowercase hex digits of the MD5 digest of a fresh UUID string.
std::string GetAppKey();
// MD5 hex digest of "tov_gleam_keeper&appkey=" followed by the key.
std::string CloudAppSig(const std::string& appKey);
// "corekey/?appkey=KEY&appsig=SIG".
std::string CloudQuery(const std::string& appKey);

// Splits a "host", "host:port" or "[IPv6 address]:port" setting; nothing for an empty host or
// a bad port.
std::optional<CloudPointService> ParsePointServiceHost(const std::string& setting);
// The service named by the profile key PointServiceHost, read now; nothing when none is set.
std::optional<CloudPointService> PointServiceFromProfile();

// Posts the first `n` bytes of `request` and copies the answer into `answer`. Returns 1 only for
// an answer with status 200 and a body of exactly `n` bytes; 0 otherwise (no service, transport
// error, time-out, another status, a body of another size), with `answer` untouched.
MUInt32 NetTransform(const MByte* request, MByte* answer, MUInt32 n, const CloudPointService& service);
