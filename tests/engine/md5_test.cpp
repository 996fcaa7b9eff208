/*
 * Checks MD5String, MD5Check and MD5Digest on a fixed suite of strings and their digests, and
 * against OpenSSL's EVP MD5 for random inputs. It also pins down that MD5String hands back one
 * shared buffer and that MD5Check accepts only lowercase hex.
 */
#include "engine/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>

namespace {

TEST(MD5, Rfc1321TestSuite) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, digest] : cases) {
        EXPECT_STREQ(MD5String(text), digest) << '"' << text << '"';
        EXPECT_EQ(MD5Check(digest, text), 1);
    }
}

TEST(MD5, SharedResultBufferAndStrictCheck) {
    const char* first = MD5String("a");
    const char* second = MD5String("abc");
    // Both calls return the same buffer, so the first result now holds the digest of "abc".
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(MD5Check("900150983CD24FB0D6963F7D28E17F72", "abc"), 0);
    // A null digest gives 0 rather than a crash.
    EXPECT_EQ(MD5Check(nullptr, "abc"), 0);
}

// Every length around the padding boundaries, against OpenSSL.
TEST(MD5, MatchesOpenSslAcrossBlockBoundaries) {
    std::mt19937 rng(1321);
    // Lengths 0 to 300 cross the 56-byte padding edge and the 64-byte block edge several times.
    for (std::size_t len = 0; len <= 300; ++len) {
        std::string text(len, '\0');
        for (char& c : text) c = static_cast<char>(rng());
        unsigned char ref[EVP_MAX_MD_SIZE];
        unsigned refLen = 0;
        ASSERT_EQ(EVP_Digest(text.data(), text.size(), ref, &refLen, EVP_md5(), nullptr), 1);
        const auto ours = MD5Digest({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        ASSERT_EQ(refLen, 16u);
        EXPECT_TRUE(std::equal(ours.begin(), ours.end(), ref)) << "length " << len;
    }
}

}  // namespace
