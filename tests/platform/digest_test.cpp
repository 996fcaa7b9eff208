#include "platform/digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Vector {
    const char* input;
    const char* md5;
    const char* sha1;
    const char* sha256;
};

// Published test vectors (RFC 1321, FIPS 180-2).
const Vector kVectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "8215ef0796a20bcaaae116d3876c664a",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1", "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
};

TEST(DigestTest, PublishedVectors) {
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.input);
        EXPECT_EQ(digest::md5Hex(v.input), v.md5);
        EXPECT_EQ(digest::sha1Hex(v.input), v.sha1);
        EXPECT_EQ(digest::sha256Hex(v.input), v.sha256);
    }
}

TEST(DigestTest, MillionAsCrossBlockBoundaries) {
    const std::string a(1000000, 'a');
    EXPECT_EQ(digest::sha1Hex(a), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    EXPECT_EQ(digest::md5Hex(a), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(DigestTest, HmacVectors) {
    // RFC 2202 case 2 and RFC 4231 case 2 share key and data.
    const auto key = digest::bytes("Jefe");
    const auto data = digest::bytes("what do ya want for nothing?");
    EXPECT_EQ(digest::hex(digest::hmacSha1(key, data)), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    EXPECT_EQ(digest::hex(digest::hmacSha256(key, data)),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // A key longer than the block is hashed first (RFC 2202 case 6).
    const std::vector<std::uint8_t> longKey(80, 0xaa);
    EXPECT_EQ(digest::hex(digest::hmacSha1(longKey, digest::bytes("Test Using Larger Than Block-Size Key - Hash Key First"))),
              "aa4ae5e15272d00e95705637ce8a3b55ed402112");
    // An empty key is allowed (OAuth signs with "consumer&" and may have an empty secret).
    EXPECT_EQ(digest::hex(digest::hmacSha1({}, digest::bytes(""))), "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d");
}

TEST(DigestTest, Md4Vectors) {
    // RFC 1320's suite; MD4 comes from OpenSSL's legacy provider.
    ASSERT_EQ(digest::md4Unavailable(), "");
    const std::pair<const char*, const char*> vectors[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
    };
    for (const auto& [input, want] : vectors) {
        SCOPED_TRACE(input);
        const auto got = digest::md4(digest::bytes(input));
        ASSERT_TRUE(got);
        EXPECT_EQ(digest::hex(*got), want);
    }
}

TEST(DigestTest, HmacMd5Vectors) {
    // RFC 2202 cases 1, 2 and 6 (a key longer than the block is hashed first), and empty key and data.
    const std::vector<std::uint8_t> key1(16, 0x0b), longKey(80, 0xaa);
    EXPECT_EQ(digest::hex(digest::hmacMd5(key1, digest::bytes("Hi There"))), "9294727a3638bb1c13f48ef8158bfc9d");
    EXPECT_EQ(digest::hex(digest::hmacMd5(digest::bytes("Jefe"), digest::bytes("what do ya want for nothing?"))),
              "750c783e6ab0b503eaa86e310a5db738");
    EXPECT_EQ(digest::hex(digest::hmacMd5(longKey, digest::bytes("Test Using Larger Than Block-Size Key - Hash Key First"))),
              "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd");
    EXPECT_EQ(digest::hex(digest::hmacMd5({}, digest::bytes(""))), "74e6f7298a9c2d168935f58c001bad88");
}

}  // namespace
