/*
 * Checks NTLMv2 logins as an HttpTestServer handler. serve takes each request under one mutex. A
 * request without an NTLM message gets the bare "NTLM" challenge, and a negotiate (type 1) message
 * gets a challenge message carrying 8 random bytes stored under the connection's index. An
 * authenticate (type 3) message on that same connection is decoded, matched against the accounts,
 * and verified by recomputing the NTLMv2 proof from the account's password. The tallies and
 * decoded identities it keeps are read back through counts() and identities(). The helpers convert
 * text to and from UTF-16LE with iconv and read and write little-endian integers.
 */
#include "http/ntlm_server.h"

#include "platform/base64.h"
#include "platform/digest.h"

#include <iconv.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stdexcept>
#include <string_view>

namespace lumelle::test {
namespace {

// Text through iconv with a descriptor opened once (opening one costs more than a whole leg).
std::string convert(const std::string& text, const char* from, const char* to) {
    // One iconv descriptor with the mutex that serialises its use, since a descriptor carries
    // conversion state between calls.
    struct Converter {
        iconv_t cd;
        std::mutex lock;
        Converter(const char* f, const char* t) : cd(::iconv_open(t, f)) {}
        ~Converter() {
            if (cd != iconv_t(-1)) ::iconv_close(cd);
        }
    };
    // Function-local statics, made on the first call; only these two directions exist, and the one
    // used is picked by whether `from` is "UTF-8".
    static Converter toUtf16("UTF-8", "UTF-16LE"), fromUtf16("UTF-16LE", "UTF-8");
    Converter& c = std::string_view(from) == "UTF-8" ? toUtf16 : fromUtf16;
    if (c.cd == iconv_t(-1)) throw std::runtime_error("iconv_open failed");
    std::lock_guard guard(c.lock);
    ::iconv(c.cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    // Four output bytes per input byte, plus four, covers both directions: UTF-8 to UTF-16LE at
    // most doubles the size, and UTF-16LE to UTF-8 gives at most 3 bytes per 2-byte unit.
    std::string out(4 * text.size() + 4, '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char* o = out.data();
    std::size_t outLeft = out.size();
    const std::size_t rc = ::iconv(c.cd, &in, &inLeft, &o, &outLeft);
    if (rc == std::size_t(-1)) throw std::runtime_error("iconv failed");
    // Keeps only what iconv wrote, which is the buffer size less the space still free.
    out.resize(out.size() - outLeft);
    return out;
}

std::string toUtf16(const std::string& utf8) { return convert(utf8, "UTF-8", "UTF-16LE"); }
std::string fromUtf16(const std::string& utf16) { return convert(utf16, "UTF-16LE", "UTF-8"); }

std::string upperAscii(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::uint32_t le32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    // Builds from the highest byte down, so bytes 01 02 03 04 at `at` give 0x04030201.
    for (int i = 3; i >= 0; --i) v = (v << 8) | std::uint8_t(b[at + i]);
    return v;
}
// Bytes 34 12 give 0x1234.
std::uint16_t le16(const std::string& b, std::size_t at) { return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8); }
void addLe16(std::string& b, std::uint16_t v) {
    b += char(v & 0xff);
    b += char(v >> 8);
}
void addLe32(std::string& b, std::uint32_t v) {
    addLe16(b, std::uint16_t(v & 0xffff));
    addLe16(b, std::uint16_t(v >> 16));
}

// A field of a type 3 message (length at `at`, offset at `at` + 4), or nothing past its end.
bool field(const std::string& m, std::size_t at, std::string& out) {
    const std::size_t length = le16(m, at), offset = le32(m, at + 4);
    // Checking the offset first and then comparing length with size minus offset keeps the sum
    // from overflowing; for a 100-byte message with offset 90, lengths up to 10 pass.
    if (offset > m.size() || length > m.size() - offset) return false;
    out = m.substr(offset, length);
    return true;
}

std::string hmacMd5(const std::string& key, const std::string& data) {
    const auto mac = digest::hmacMd5(digest::bytes(key), digest::bytes(data));
    return std::string(reinterpret_cast<const char*>(mac.data()), mac.size());
}

bool equalsNoCase(const std::string& a, const std::string& b) { return upperAscii(a) == upperAscii(b); }

}  // namespace

NtlmChecker::NtlmChecker(std::vector<NtlmAccount> accounts, Options options, Body body)
    : accounts_(std::move(accounts)), options_(std::move(options)), body_(std::move(body)) {}

HttpTestServer::Handler NtlmChecker::handler() {
    // The handler captures `this`, so the checker must outlive every server that uses it.
    return [this](const RecordedRequest& request, HttpTestConnection& connection) { serve(request, connection); };
}

NtlmChecker::Counts NtlmChecker::counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

std::vector<std::string> NtlmChecker::identities() const {
    std::lock_guard lock(mutex_);
    return identities_;
}

// The challenge message around `serverChallenge`: all but those 8 bytes (at offset 24) is the
// same every time, so it is made once.
std::string NtlmChecker::challengeMessage(const std::string& serverChallenge) const {
    // Built on the first challenge only; this const method writes the mutable template, and serve
    // holds mutex_ whenever it calls here.
    if (challengeTemplate_.empty()) {
        const std::string target = toUtf16("LUMELLE");
        std::string info;
        // Each AV pair is a 2-byte id, a 2-byte length, then the value.
        const auto av = [&info](std::uint16_t id, const std::string& value) {
            addLe16(info, id);
            addLe16(info, std::uint16_t(value.size()));
            info += value;
        };
        av(2, target);              // NetBIOS domain name
        av(1, toUtf16("CHECKER"));  // NetBIOS computer name
        if (options_.sendTimestamp) av(7, std::string("\x00\x80\x3e\xd5\xde\xb1\x9d\x01", 8));  // a fixed FILETIME
        // An id of 0 with an empty value ends the list.
        av(0, "");
        const std::uint32_t flags = 0x00000001 | 0x00000004 | 0x00000200 | 0x00008000 | 0x00010000 /* target is a domain */ |
                                    0x00080000 | 0x00800000 | 0x20000000 | 0x80000000;
        // The header holds the signature, type 2, the target name buffer (length, max length,
        // offset), the flags, the challenge at 24, 8 reserved bytes and the target info buffer:
        // 8+4+8+4+8+8+8 = 48 bytes, so the name starts at 48 and the info follows it.
        std::string m("NTLMSSP\0", 8);
        addLe32(m, 2);
        const std::uint32_t payload = 48;
        addLe16(m, std::uint16_t(target.size()));
        addLe16(m, std::uint16_t(target.size()));
        addLe32(m, payload);
        addLe32(m, flags);
        m.append(8, '\0');  // the server challenge goes here
        m.append(8, '\0');
        addLe16(m, std::uint16_t(info.size()));
        addLe16(m, std::uint16_t(info.size()));
        addLe32(m, payload + std::uint32_t(target.size()));
        challengeTemplate_ = m + target + info;
    }
    std::string m = challengeTemplate_;
    // Only these 8 bytes differ from one challenge to the next.
    m.replace(24, 8, serverChallenge);
    return m;
}

void NtlmChecker::serve(const RecordedRequest& request, HttpTestConnection& connection) {
    // Proxy mode changes only the status, reason and field names; the checking is the same.
    const int status = options_.proxy ? 407 : 401;
    const std::string reason = options_.proxy ? "Proxy Authentication Required" : "Unauthorized";
    const std::string challengeField = options_.proxy ? "Proxy-Authenticate" : "WWW-Authenticate";
    const std::string credentials = request.header(options_.proxy ? "Proxy-Authorization" : "Authorization");
    const auto refuse = [&] { connection.write(Answer(status, reason, {{challengeField, "NTLM"}}, "who are you?")); };

    // One lock for the whole request covers challenges_, counts_, identities_ and the lazily built
    // template.
    std::lock_guard lock(mutex_);
    std::string message;
    // A header that does not start with "NTLM " or does not decode leaves message empty, and it is
    // then counted as bare below.
    if (credentials.rfind("NTLM ", 0) == 0) {
        if (auto bytes = Base64Decode(credentials.substr(5))) message = std::move(*bytes);
    }
    // At least 12 bytes are needed to read the type at offset 8.
    if (message.size() < 12 || message.compare(0, 8, std::string("NTLMSSP\0", 8)) != 0) {
        ++counts_.bare;
        return refuse();
    }
    const std::uint32_t type = le32(message, 8);
    const auto sendChallenge = [&] {
        std::string serverChallenge(8, '\0');
        RAND_bytes(reinterpret_cast<unsigned char*>(serverChallenge.data()), 8);
        // Keyed by connection index, so the authenticate message must arrive on the same
        // connection; a second negotiate replaces the earlier challenge.
        challenges_[connection.index()] = serverChallenge;
        // challengeOverride defaults to "", so its first character tells whether one was set; the
        // random challenge is stored either way.
        const std::string text = *options_.challengeOverride ? std::string(options_.challengeOverride)
                                                             : Base64Encode(challengeMessage(serverChallenge));
        std::vector<std::pair<std::string, std::string>> fields = {{challengeField, "NTLM " + text}};
        if (options_.closeAfterChallenge) fields.emplace_back("Connection", "close");
        connection.write(Answer(status, reason, fields, "go on"));
        if (options_.closeAfterChallenge) connection.close();
    };
    if (type == 1) {
        ++counts_.negotiates;
        return sendChallenge();
    }
    // Other types, and type 3 messages shorter than the 64 bytes the field reads below need, are
    // refused without counting as authenticates.
    if (type != 3 || message.size() < 64) return refuse();
    ++counts_.authenticates;
    const auto sent = challenges_.find(connection.index());
    if (sent == challenges_.end()) {
        ++counts_.wrongConnection;
        return refuse();
    }
    const std::string serverChallenge = sent->second;
    // Erased before any check, so each challenge serves at most one authenticate message; after a
    // failure the client must negotiate again.
    challenges_.erase(sent);
    // The stored challenge is used up and a new one is sent, so this mode never reaches
    // acceptance.
    if (options_.challengeForever) return sendChallenge();

    std::string nt, domainBytes, userBytes;
    // The NT response must hold the 16-byte proof followed by a blob of at least 28 bytes.
    if (!field(message, 20, nt) || !field(message, 28, domainBytes) || !field(message, 36, userBytes) || nt.size() < 16 + 28)
        return refuse();
    // Bit 0 of the flags at offset 60 marks Unicode names; otherwise the bytes are taken as they
    // are.
    const bool unicode = (le32(message, 60) & 1) != 0;
    const std::string domain = unicode ? fromUtf16(domainBytes) : domainBytes;
    const std::string user = unicode ? fromUtf16(userBytes) : userBytes;
    // Recorded before the account lookup, so refused logins are listed too.
    identities_.push_back(domain + "\\" + user);
    const auto account = std::find_if(accounts_.begin(), accounts_.end(), [&](const NtlmAccount& a) {
        return equalsNoCase(a.user, user) && equalsNoCase(a.domain, domain);
    });
    if (account == accounts_.end()) return refuse();
    // NTOWFv2 from the account's password, and the proof over the client's blob.
    const std::string passwordUtf16 = toUtf16(account->password);
    const auto hash = digest::md4(digest::bytes(passwordUtf16));
    // An empty MD4 result is refused like a wrong password.
    if (!hash) return refuse();
    // NTOWFv2 is HMAC-MD5, keyed by the MD4 of the UTF-16LE password, over the UTF-16LE of the
    // upper-cased user followed by the domain as sent.
    const std::string ntowf = hmacMd5(std::string(reinterpret_cast<const char*>(hash->data()), hash->size()),
                                      toUtf16(upperAscii(user) + domain));
    const std::string blob = nt.substr(16);
    // The proof is the first 16 bytes of the NT response, recomputed as HMAC-MD5 under NTOWFv2
    // over the server challenge followed by the blob.
    if (hmacMd5(ntowf, serverChallenge + blob) != nt.substr(0, 16)) return refuse();
    ++counts_.accepted;
    // body_ runs while mutex_ is still held.
    connection.write(Answer(200, "OK", {}, body_(request)));
}

}  // namespace lumelle::test
