// NTLM's three messages (NTLMSSP): the client's negotiate, the peer's challenge and the client's
// authenticate with an NTLMv2 answer. Byte strings in and out; Base64 and the header fields are
// the caller's. MD4 comes from OpenSSL's legacy provider (platform/digest.h): without it no
// answer can be made, and the reason says why.
//
//     std::string first = ntlm::NegotiateMessage();              // "NTLM " + Base64 of this
//     auto challenge = ntlm::ParseChallenge(bytesFromThePeer);   // nothing when malformed
//     auto third = ntlm::AuthenticateMessage(*challenge, {"ann", "pw", "DOM"}, why);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ntlm {

// Negotiate flags used here.
inline constexpr std::uint32_t kNegotiateUnicode = 0x00000001;
inline constexpr std::uint32_t kNegotiateOem = 0x00000002;
inline constexpr std::uint32_t kRequestTarget = 0x00000004;
inline constexpr std::uint32_t kNegotiateNtlm = 0x00000200;
inline constexpr std::uint32_t kNegotiateAlwaysSign = 0x00008000;
inline constexpr std::uint32_t kNegotiateExtendedSessionSecurity = 0x00080000;
inline constexpr std::uint32_t kNegotiateTargetInfo = 0x00800000;
inline constexpr std::uint32_t kNegotiate128 = 0x20000000;
inline constexpr std::uint32_t kNegotiate56 = 0x80000000;

// The 8-byte "NTLMSSP\0" that opens every message.
inline constexpr std::string_view kSignature{"NTLMSSP\0", 8};

struct Challenge {
    std::uint32_t flags = 0;
    std::array<std::uint8_t, 8> serverChallenge{};
    std::string targetName;  // as sent (UTF-16LE or OEM bytes)
    std::string targetInfo;  // AV pairs, as sent
    // The server's time (FILETIME) from the AV pairs, when it sent one.
    std::optional<std::uint64_t> timestamp;
};

struct Account {
    std::string username, password, domain;  // UTF-8
};

// What a client adds of its own; fresh random bytes and the clock unless a test fixes them.
struct ClientNonce {
    std::array<std::uint8_t, 8> challenge{};
    std::uint64_t timestamp = 0;  // FILETIME: 100 ns ticks since 1601-01-01 UTC
};

std::string NegotiateMessage();

// A type 2 message, its lengths and offsets checked; nothing when it is not one.
std::optional<Challenge> ParseChallenge(std::string_view bytes);

// The type 3 message answering `challenge`; nothing (with `why`) when MD4 is missing or the
// account's text cannot be written in UTF-16.
std::optional<std::string> AuthenticateMessage(const Challenge& challenge, const Account& account, std::string& why,
                                               const std::optional<ClientNonce>& fixed = std::nullopt);

// NTOWFv2: HMAC-MD5 keyed with MD4 of the password (UTF-16LE), over the upper-cased user name
// followed by the domain (UTF-16LE). Nothing, with `why`, as above.
std::optional<std::array<std::uint8_t, 16>> NtOwfV2(const Account& account, std::string& why);

// UTF-8 text as UTF-16LE, upper-cased first when `upper`; nothing when it is not valid UTF-8.
std::optional<std::string> Utf16Le(std::string_view utf8, bool upper);

}  // namespace ntlm
