// The server side of NTLMv2, written apart from the client (it shares only the MD4 and HMAC-MD5
// primitives): an HttpTestServer handler that challenges with "NTLM", answers a negotiate message
// with a challenge bound to that connection, and checks the authenticate message that follows on
// the same connection against its accounts. As a proxy it speaks 407 and the Proxy- fields.
#pragma once

#include "http/http_test_server.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace lumelle::test {

struct NtlmAccount {
    std::string user, domain, password;  // UTF-8; the user and domain match without regard to ASCII case
};

class NtlmChecker {
public:
    struct Options {
        bool proxy = false;
        bool sendTimestamp = true;  // the server's time among the AV pairs
        // Answers every message with a fresh challenge, never accepting (for the cap on retries).
        bool challengeForever = false;
        // Closes the connection after sending its challenge.
        bool closeAfterChallenge = false;
        // Sent instead of a proper challenge message (Base64 text), when not empty.
        const char* challengeOverride = "";
    };
    using Body = std::function<std::string(const RecordedRequest&)>;

    NtlmChecker(std::vector<NtlmAccount> accounts, Options options, Body body);
    NtlmChecker(std::vector<NtlmAccount> accounts, Body body) : NtlmChecker(std::move(accounts), Options{}, std::move(body)) {}

    HttpTestServer::Handler handler();

    struct Counts {
        int bare = 0;           // requests without NTLM credentials
        int negotiates = 0;
        int authenticates = 0;  // authenticate messages received
        int accepted = 0;
        int wrongConnection = 0;  // authenticate messages with no challenge on their connection
    };
    Counts counts() const;
    // "DOMAIN\user" of each authenticate message, as the server decoded it.
    std::vector<std::string> identities() const;

private:
    void serve(const RecordedRequest& request, HttpTestConnection& connection);
    std::string challengeMessage(const std::string& serverChallenge) const;

    std::vector<NtlmAccount> accounts_;
    Options options_;
    Body body_;
    mutable std::mutex mutex_;
    std::map<int, std::string> challenges_;  // by connection index: the server challenge sent
    mutable std::string challengeTemplate_;  // made on first use, under mutex_
    Counts counts_;
    std::vector<std::string> identities_;
};

}  // namespace lumelle::test
