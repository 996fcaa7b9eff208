#include "platform/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <memory>

namespace digest {
namespace {

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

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

}  // namespace

Md5 md5(std::span<const std::uint8_t> data) { return run<16>(EVP_md5(), data); }
Sha1 sha1(std::span<const std::uint8_t> data) { return run<20>(EVP_sha1(), data); }
Sha256 sha256(std::span<const std::uint8_t> data) { return run<32>(EVP_sha256(), data); }

Sha1 hmacSha1(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    return runHmac<20>(EVP_sha1(), key, data);
}
Sha256 hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    return runHmac<32>(EVP_sha256(), key, data);
}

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
