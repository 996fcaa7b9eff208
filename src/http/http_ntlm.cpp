#include "http/http_ntlm.h"

#include "platform/unique_id.h"
#include "platform/digest.h"


#include <chrono>
#include <cwctype>
#include <locale.h>
#include <vector>

namespace ntlm {
namespace {

// Offsets of the fixed parts of the messages.
constexpr std::size_t kChallengeHeader = 32;      // through the server challenge
constexpr std::size_t kChallengeWithInfo = 48;    // through the target-info buffer
constexpr std::size_t kAuthenticateHeader = 64;   // through the flags; no version, no MIC
constexpr std::uint16_t kAvEol = 0, kAvTimestamp = 7;
// FILETIME of the Unix epoch.
constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ULL;

// What Lumelle offers and answers with: no signing, sealing or key exchange, since the messages
// only ever authenticate an HTTP connection.
constexpr std::uint32_t kOffered = kNegotiateUnicode | kNegotiateOem | kRequestTarget | kNegotiateNtlm |
                                   kNegotiateAlwaysSign | kNegotiateExtendedSessionSecurity | kNegotiate128 | kNegotiate56;
constexpr std::uint32_t kAnswered = kOffered | kNegotiateTargetInfo;

std::uint16_t get16(std::string_view b, std::size_t at) {
    return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8);
}
std::uint32_t get32(std::string_view b, std::size_t at) {
    return std::uint32_t(get16(b, at)) | std::uint32_t(get16(b, at + 2)) << 16;
}
void put16(std::string& b, std::size_t at, std::uint32_t v) {
    b[at] = char(v & 0xff);
    b[at + 1] = char((v >> 8) & 0xff);
}
void put32(std::string& b, std::size_t at, std::uint32_t v) {
    put16(b, at, v & 0xffff);
    put16(b, at + 2, v >> 16);
}
void append64(std::string& b, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b += char((v >> (8 * i)) & 0xff);
}

// A security buffer's bytes (length, allocated length, offset), or nothing when it points past
// the message.
std::optional<std::string_view> buffer(std::string_view message, std::size_t at) {
    const std::size_t length = get16(message, at);
    const std::size_t offset = get32(message, at + 4);
    if (length == 0) return std::string_view();
    if (offset > message.size() || length > message.size() - offset) return std::nullopt;
    return message.substr(offset, length);
}

// Strict UTF-8 (no overlong forms, surrogates or values past U+10FFFF) to code points.
std::optional<std::vector<char32_t>> codePoints(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto b0 = std::uint8_t(s[i]);
        std::size_t n = 0;
        char32_t c = 0, min = 0;
        if (b0 < 0x80) n = 1, c = b0;
        else if ((b0 & 0xe0) == 0xc0) n = 2, c = b0 & 0x1f, min = 0x80;
        else if ((b0 & 0xf0) == 0xe0) n = 3, c = b0 & 0x0f, min = 0x800;
        else if ((b0 & 0xf8) == 0xf0) n = 4, c = b0 & 0x07, min = 0x10000;
        else return std::nullopt;
        if (n > s.size() - i) return std::nullopt;
        for (std::size_t k = 1; k < n; ++k) {
            const auto b = std::uint8_t(s[i + k]);
            if ((b & 0xc0) != 0x80) return std::nullopt;
            c = (c << 6) | (b & 0x3f);
        }
        if (n > 1 && c < min) return std::nullopt;
        if (c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return std::nullopt;
        out.push_back(c);
        i += n;
    }
    return out;
}

// Unicode upper case from the C library's UTF-8 locale (every character, not only ASCII);
// ASCII alone where that locale is missing.
char32_t upper(char32_t c) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    if (utf8 != locale_t(0)) return char32_t(towupper_l(wint_t(c), utf8));
    return c >= 'a' && c <= 'z' ? c - 32 : c;
}

std::uint64_t fileTimeNow() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return kUnixEpochTicks + std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100);
}

std::string bytesOf(std::span<const std::uint8_t> b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

}  // namespace

std::optional<std::string> Utf16Le(std::string_view utf8, bool toUpper) {
    const auto points = codePoints(utf8);
    if (!points) return std::nullopt;
    std::string out;
    out.reserve(2 * points->size());
    const auto unit = [&out](char32_t u) {
        out += char(u & 0xff);
        out += char((u >> 8) & 0xff);
    };
    for (char32_t c : *points) {
        if (toUpper) c = upper(c);
        if (c < 0x10000) {
            unit(c);
        } else {
            c -= 0x10000;
            unit(0xd800 | (c >> 10));
            unit(0xdc00 | (c & 0x3ff));
        }
    }
    return out;
}

std::string NegotiateMessage() {
    std::string m(kSignature);
    m.resize(32, '\0');
    put32(m, 8, 1);
    put32(m, 12, kOffered);
    // Domain and workstation buffers stay empty (offsets at the end of the message).
    put32(m, 20, 32);
    put32(m, 28, 32);
    return m;
}

std::optional<Challenge> ParseChallenge(std::string_view m) {
    if (m.size() < kChallengeHeader || m.substr(0, 8) != kSignature || get32(m, 8) != 2) return std::nullopt;
    Challenge c;
    // The target name only informs; some peers send a buffer pointing nowhere, which is left out.
    if (const auto name = buffer(m, 12)) c.targetName = std::string(*name);
    c.flags = get32(m, 20);
    for (std::size_t i = 0; i < 8; ++i) c.serverChallenge[i] = std::uint8_t(m[24 + i]);
    // Older peers end the header at 40 bytes and put their payload there: the target-info buffer
    // is read only when the flags announce it.
    if ((c.flags & kNegotiateTargetInfo) && m.size() >= kChallengeWithInfo) {
        const auto info = buffer(m, 40);
        if (!info) return std::nullopt;
        c.targetInfo = std::string(*info);
    }
    // The AV pairs: id, length, value; the list ends with an end-of-list pair.
    std::string_view av = c.targetInfo;
    while (av.size() >= 4) {
        const std::uint16_t id = get16(av, 0), length = get16(av, 2);
        if (length > av.size() - 4) return std::nullopt;
        if (id == kAvEol) break;
        if (id == kAvTimestamp && length == 8) {
            std::uint64_t t = 0;
            for (int i = 7; i >= 0; --i) t = (t << 8) | std::uint8_t(av[4 + i]);
            c.timestamp = t;
        }
        av.remove_prefix(4 + length);
    }
    return c;
}

std::optional<std::array<std::uint8_t, 16>> NtOwfV2(const Account& account, std::string& why) {
    const auto password = Utf16Le(account.password, false);
    const auto user = Utf16Le(account.username, true);
    const auto domain = Utf16Le(account.domain, false);
    if (!password || !user || !domain) {
        why = "The user name, password or domain is not valid UTF-8 text";
        return std::nullopt;
    }
    const auto key = digest::md4(digest::bytes(*password));
    if (!key) {
        why = "NTLM needs MD4, which is not available: " + digest::md4Unavailable();
        return std::nullopt;
    }
    return digest::hmacMd5(*key, digest::bytes(*user + *domain));
}

std::optional<std::string> AuthenticateMessage(const Challenge& challenge, const Account& account, std::string& why,
                                               const std::optional<ClientNonce>& fixed) {
    const auto ntowf = NtOwfV2(account, why);
    if (!ntowf) return std::nullopt;
    ClientNonce nonce;
    if (fixed) {
        nonce = *fixed;
    } else {
        FillRandomBytes(nonce.challenge);
        nonce.timestamp = challenge.timestamp.value_or(fileTimeNow());
    }
    const std::string serverChallenge = bytesOf(challenge.serverChallenge);
    const std::string clientChallenge = bytesOf(nonce.challenge);

    // The NTLMv2 client blob, and the proof over it.
    std::string blob("\x01\x01\0\0\0\0\0\0", 8);
    append64(blob, nonce.timestamp);
    blob += clientChallenge;
    blob.append(4, '\0');
    blob += challenge.targetInfo;
    blob.append(4, '\0');
    const auto proof = digest::hmacMd5(*ntowf, digest::bytes(serverChallenge + blob));
    const std::string nt = bytesOf(proof) + blob;
    // With the server's own time in the AV pairs, the LMv2 answer is left as zeros.
    const std::string lm = challenge.timestamp
                               ? std::string(24, '\0')
                               : bytesOf(digest::hmacMd5(*ntowf, digest::bytes(serverChallenge + clientChallenge))) + clientChallenge;

    const bool unicode = (challenge.flags & kNegotiateUnicode) != 0;
    const auto text = [unicode](const std::string& s) { return unicode ? Utf16Le(s, false) : std::optional<std::string>(s); };
    const auto domain = text(account.domain), user = text(account.username);
    if (!domain || !user) {
        why = "The user name or domain is not valid UTF-8 text";
        return std::nullopt;
    }
    if (domain->size() + user->size() + lm.size() + nt.size() > 0xffff - kAuthenticateHeader) {
        why = "The user name, domain or the server's NTLM challenge is too long";
        return std::nullopt;
    }

    std::string m(kSignature);
    m.resize(kAuthenticateHeader, '\0');
    put32(m, 8, 3);
    const auto add = [&m](std::size_t at, const std::string& bytes) {
        put16(m, at, std::uint32_t(bytes.size()));
        put16(m, at + 2, std::uint32_t(bytes.size()));
        put32(m, at + 4, std::uint32_t(m.size()));
        m += bytes;
    };
    add(12, lm);
    add(20, nt);
    add(28, *domain);
    add(36, *user);
    add(44, std::string());  // workstation: not sent
    add(52, std::string());  // no session key exchange
    std::uint32_t flags = (challenge.flags & kAnswered) | kNegotiateNtlm;
    flags &= ~(kNegotiateUnicode | kNegotiateOem);
    flags |= unicode ? kNegotiateUnicode : kNegotiateOem;
    put32(m, 60, flags);
    return m;
}

}  // namespace ntlm
