/*
 * Computes MD4, MD5, SHA-1, SHA-256 and their HMACs through OpenSSL's EVP calls, each returning a
 * fixed-size byte array. Plain digests go through run, which drives one freshly allocated digest
 * context and aborts on any failure or on a length other than N. HMAC-SHA1 and HMAC-SHA256 go
 * through runHmac's one-shot HMAC call. MD4 comes from a process-wide LegacyMd4, built on first
 * use, which keeps its own library context, the loaded legacy provider and the fetched digest, or
 * else the reason the first of these failed. hmacMd5 builds the HMAC by hand over a fetched MD5
 * and falls back to runHmac only when that fetch fails.
 */
#include "platform/digest.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace digest {
namespace {

// Deleter so a unique_ptr frees the digest context on every return path.
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Hashes data with md in a single pass. N must equal the digest's output size, for example 16 for
// MD5 and 32 for SHA-256, or the len check aborts.
template <std::size_t N>
std::array<std::uint8_t, N> run(const EVP_MD* md, std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, N> out{};
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    unsigned int len = 0;
    // These fail only when OpenSSL cannot allocate a context; a digest that silently came out
    // as zeros would sign requests wrongly, so stop instead.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1 || len != N)
        std::abort();
    return out;
}

// One-shot HMAC of data under key. As in run, a result length other than N stops the process. The
// key length is cast to int because that is the type the HMAC call takes.
template <std::size_t N>
std::array<std::uint8_t, N> runHmac(const EVP_MD* md, std::span<const std::uint8_t> key,
                                    std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, N> out{};
    unsigned int len = 0;
    static const std::uint8_t kEmpty = 0;  // HMAC wants a non-null key pointer even when empty
    if (HMAC(md, key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()), data.data(), data.size(),
             out.data(), &len) == nullptr ||
        len != N)
        std::abort();
    return out;
}

// The legacy provider's MD4, fetched once for the process.
struct LegacyMd4 {
    struct CtxFree {
        void operator()(OSSL_LIB_CTX* c) const { OSSL_LIB_CTX_free(c); }
    };
    struct ProviderUnload {
        void operator()(OSSL_PROVIDER* p) const { OSSL_PROVIDER_unload(p); }
    };
    struct MdFree {
        void operator()(EVP_MD* m) const { EVP_MD_free(m); }
    };
    // Declared in this order so that destruction runs in reverse: the digest is freed first, then
    // the provider is unloaded, then the context is freed, each only after what depends on it is
    // gone.
    std::unique_ptr<OSSL_LIB_CTX, CtxFree> context;
    std::unique_ptr<OSSL_PROVIDER, ProviderUnload> provider;
    std::unique_ptr<EVP_MD, MdFree> md;
    // Empty while MD4 works; otherwise it names the first step that failed, since the constructor
    // stops there.
    std::string why;

    LegacyMd4() {
        // Reads the earliest queued OpenSSL error, then empties the error queue so that stale
        // entries do not turn up in a later message.
        const auto openSslSays = [] {
            const unsigned long e = ERR_get_error();
            ERR_clear_error();
            if (e == 0) return std::string("no reason given");
            char text[256];
            ERR_error_string_n(e, text, sizeof text);
            return std::string(text);
        };
        context.reset(OSSL_LIB_CTX_new());
        if (!context) {
            why = "OpenSSL could not make a library context for MD4";
            return;
        }
        // Loaded into the private context only, so the process's default context keeps the
        // providers it already had.
        provider.reset(OSSL_PROVIDER_load(context.get(), "legacy"));
        if (!provider) {
            why = "OpenSSL's legacy provider, which holds MD4, could not be loaded (" + openSslSays() + ")";
            return;
        }
        md.reset(EVP_MD_fetch(context.get(), "MD4", nullptr));
        if (!md) why = "OpenSSL's legacy provider gives no MD4 (" + openSslSays() + ")";
    }

    // A function-local static, built once on the first call; C++ runs its initialisation once even
    // when threads race. The instance, failure included, lasts for the life of the process.
    static const LegacyMd4& get() {
        static const LegacyMd4 instance;
        return instance;
    }
};

}  // namespace

std::optional<Md4> md4(std::span<const std::uint8_t> data) {
    const LegacyMd4& legacy = LegacyMd4::get();
    // A failed load is never retried; md4Unavailable gives the saved reason.
    if (!legacy.md) return std::nullopt;
    return run<16>(legacy.md.get(), data);
}

// Also builds the instance on first call, so it can be asked before md4 has ever run.
const std::string& md4Unavailable() { return LegacyMd4::get().why; }

Md5 hmacMd5(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    // HMAC over MD5 fetched once: OpenSSL's one-shot HMAC() looks the MAC and the digest up again
    // on every call, which costs more than the hashing of NTLM's short inputs.
    static const struct Md5Method {
        // Null when the default context offers no MD5; the one-shot path below is then used
        // instead.
        EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
        ~Md5Method() { EVP_MD_free(md); }
    } method;
    if (!method.md) return runHmac<16>(EVP_md5(), key, data);
    // MD5's block size; HMAC pads or hashes the key to exactly this length.
    constexpr std::size_t kBlock = 64;
    std::array<std::uint8_t, kBlock> pad{};
    // A key longer than a block is replaced by its 16-byte MD5, so a 100-byte key becomes its
    // digest followed by 48 zero bytes. A shorter key is copied as it is, and the rest of pad
    // stays zero.
    if (key.size() > kBlock) {
        const Md5 shortened = run<16>(method.md, key);
        std::copy(shortened.begin(), shortened.end(), pad.begin());
    } else {
        std::copy(key.begin(), key.end(), pad.begin());
    }
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    std::array<std::uint8_t, kBlock> inner, outer;
    // 0x36 and 0x5c are HMAC's inner and outer pad bytes, each XORed into every byte of the padded
    // key.
    for (std::size_t i = 0; i < kBlock; ++i) {
        inner[i] = pad[i] ^ 0x36;
        outer[i] = pad[i] ^ 0x5c;
    }
    Md5 innerHash{}, out{};
    unsigned int len = 0;
    // Computes MD5(outer || MD5(inner || data)) with one context; the second EVP_DigestInit_ex
    // resets it between the two hashes.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), method.md, nullptr) != 1 || EVP_DigestUpdate(ctx.get(), inner.data(), kBlock) != 1 ||
        EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 || EVP_DigestFinal_ex(ctx.get(), innerHash.data(), &len) != 1 ||
        EVP_DigestInit_ex(ctx.get(), method.md, nullptr) != 1 || EVP_DigestUpdate(ctx.get(), outer.data(), kBlock) != 1 ||
        EVP_DigestUpdate(ctx.get(), innerHash.data(), innerHash.size()) != 1 || EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1)
        std::abort();
    return out;
}

Md5 md5(std::span<const std::uint8_t> data) { return run<16>(EVP_md5(), data); }
Sha1 sha1(std::span<const std::uint8_t> data) { return run<20>(EVP_sha1(), data); }
Sha256 sha256(std::span<const std::uint8_t> data) { return run<32>(EVP_sha256(), data); }

Sha1 hmacSha1(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    return runHmac<20>(EVP_sha1(), key, data);
}
Sha256 hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    return runHmac<32>(EVP_sha256(), key, data);
}

// Each byte becomes two characters, high nibble first; for example 0xA5 gives "a5".
std::string hex(std::span<const std::uint8_t> digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(2 * digest.size(), '0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    return out;
}

}  // namespace digest
