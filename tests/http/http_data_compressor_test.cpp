/*
 * Tests gzip compression and decompression with HttpDataCompressor and HttpDataDecompressor:
 * whole-buffer round trips, streaming in chunks through one object in each direction, empty input,
 * zlib input, corrupt and truncated input, an output size cap, and round trips from file to file.
 * Failures come back through an ErrorPtr out-parameter, and the tests fix its domain, its code 11
 * and the start of its description.
 */
#include "http/http_data_compressor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;

// Builds n pseudo-random letters from the 16 letters 'a' to 'p'. The text is seeded, so each size
// gives the same text on every run, and four bits of choice per byte let deflate shrink it without
// collapsing it.
std::string noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char(rng() % 16 + 'a');  // compressible but not trivial
    return s;
}

TEST(HttpDataCompressor, RoundTripsInOneCallOrInChunks) {
    for (const std::size_t size : {std::size_t(1), std::size_t(2), std::size_t(1000), std::size_t(300000)}) {
        SCOPED_TRACE(size);
        const std::string text = noise(size, unsigned(size));
        ErrorPtr e;
        const auto gz = HttpDataCompressor::compressData(text, e);
        ASSERT_TRUE(gz) << e->description;
        // A 10-byte gzip header plus an 8-byte trailer already make 18 bytes, so a shorter result
        // cannot be a complete stream.
        ASSERT_GE(gz->size(), 18u);
        EXPECT_EQ(std::uint8_t((*gz)[0]), 0x1f);  // gzip magic
        EXPECT_EQ(std::uint8_t((*gz)[1]), 0x8b);
        EXPECT_EQ(HttpDataDecompressor::uncompressData(*gz, e), text);

        // Chunks of 7 bytes through one decompressor.
        HttpDataDecompressor d;
        std::string out;
        // Seven-byte chunks split the header and trailer across calls, so the decompressor has to
        // carry partial input between calls. substr clamps the last chunk: a 25-byte stream goes
        // in as 7, 7, 7 and 4.
        for (std::size_t i = 0; i < gz->size(); i += 7) ASSERT_TRUE(d.uncompressBytes(std::string_view(*gz).substr(i, 7), out, e));
        EXPECT_EQ(out, text);

        // Chunks through one compressor, finished by the last.
        HttpDataCompressor c;
        std::string joined;
        // For size 1000 the step is 333, giving chunks of 333, 333, 333 and 1, and only the fourth
        // call passes finish as true. max keeps the step at 1 for sizes 1 and 2, where size / 3 is
        // 0.
        const std::size_t step = std::max<std::size_t>(size / 3, 1);
        for (std::size_t i = 0; i < size; i += step) {
            auto part = c.compressBytes(std::string_view(text).substr(i, step), e, i + step >= size);
            // A call may return nothing without failing, so an empty result counts as a failure
            // only when e is set.
            ASSERT_TRUE(part || !e);
            if (part) joined += *part;
        }
        EXPECT_EQ(HttpDataDecompressor::uncompressData(joined, e), text);
    }
}

TEST(HttpDataCompressor, EmptyInputGivesNothingAndNoError) {
    HttpDataCompressor c;
    ErrorPtr e;
    // An empty finishing call gives nullopt rather than an empty gzip stream, and it leaves e
    // null.
    EXPECT_EQ(c.compressBytes("", e, true), std::nullopt);
    EXPECT_EQ(e, nullptr);
    HttpDataDecompressor d;
    EXPECT_EQ(d.uncompressBytes("", e), std::nullopt);
    EXPECT_EQ(e, nullptr);
}

TEST(HttpDataDecompressor, ReadsZlibAsWellAsGzipAndRejectsGarbage) {
    const std::string text = noise(5000, 3);
    // Builds the input with zlib itself, at level 6. deflateInit's default window gives a zlib
    // wrapper rather than gzip, so this checks that the decompressor accepts both formats.
    // deflateBound makes the buffer big enough for one Z_FINISH call to finish the stream, and
    // total_out trims the buffer to it.
    z_stream z{};
    deflateInit(&z, 6);
    std::string zlib(deflateBound(&z, uLong(text.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = uInt(text.size());
    z.next_out = reinterpret_cast<Bytef*>(zlib.data());
    z.avail_out = uInt(zlib.size());
    deflate(&z, Z_FINISH);
    zlib.resize(z.total_out);
    deflateEnd(&z);
    ErrorPtr e;
    EXPECT_EQ(HttpDataDecompressor::uncompressData(zlib, e), text);

    // Plain text has no valid header, and the first half of a real stream lacks its end; both must
    // fail the same way.
    for (const std::string& bad : {std::string("definitely not compressed"), zlib.substr(0, zlib.size() / 2)}) {
        // Resetting e on each pass means the checks see only this call's error.
        e.reset();
        EXPECT_EQ(HttpDataDecompressor::uncompressData(bad, e), std::nullopt);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->domain, "HttpRequestErrorDomain");
        EXPECT_EQ(e->code, 11);
        EXPECT_EQ(e->description.rfind("Decompression of data failed with code ", 0), 0u) << e->description;
    }
}

TEST(HttpDataDecompressor, StopsAtItsLimit) {
    ErrorPtr e;
    // A 1 MiB run of one letter compresses to a small stream that expands far past the cap below.
    const auto bomb = HttpDataCompressor::compressData(std::string(1 << 20, 'z'), e);
    ASSERT_TRUE(bomb);
    // With a cap of 100000 bytes the call fails with code 11; the later call with a cap of exactly
    // 1 << 20 succeeds, so output equal to the cap is allowed.
    EXPECT_EQ(HttpDataDecompressor::uncompressData(*bomb, e, 100000), std::nullopt);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 11);
    e.reset();
    EXPECT_EQ(HttpDataDecompressor::uncompressData(*bomb, e, 1 << 20)->size(), std::size_t(1) << 20);
}

class HttpDataCompressorFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep parallel runs and sibling tests out of each
        // other's folders.
        dir_ = fs::temp_directory_path() / ("lumelle-gz-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    fs::path dir_;
};

TEST_F(HttpDataCompressorFiles, FileRoundTripEndsTheStreamAtAnyLength) {
    // Inputs of exactly 262144 bytes, one byte more, twice that, and 10 bytes make the input end
    // both on and off a multiple of 262144.
    for (const std::size_t size : {std::size_t(262144), std::size_t(262145), std::size_t(2 * 262144), std::size_t(10)}) {
        SCOPED_TRACE(size);
        const std::string text = noise(size, 9);
        std::ofstream(dir_ / "in", std::ios::binary) << text;
        ErrorPtr e;
        ASSERT_TRUE(HttpDataCompressor::compressDataFromFile((dir_ / "in").string(), (dir_ / "in.gz").string(), e));
        // Decoding the file in memory shows that it holds a complete stream, trailer included.
        EXPECT_EQ(HttpDataDecompressor::uncompressData(read(dir_ / "in.gz"), e), text);  // trailer present
        ASSERT_TRUE(HttpDataDecompressor::uncompressDataFromFile((dir_ / "in.gz").string(), (dir_ / "out").string(), e));
        EXPECT_EQ(read(dir_ / "out"), text);
    }
}

TEST_F(HttpDataCompressorFiles, MissingSourceFailsAfterMakingTheDestination) {
    ErrorPtr e;
    const auto missing = (dir_ / "missing").string(), dest = (dir_ / "dest").string();
    EXPECT_FALSE(HttpDataCompressor::compressDataFromFile(missing, dest, e));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 11);
    EXPECT_EQ(e->description, "Compression of " + missing + " failed the file does not exist");
    // The destination is created before the missing source is found, and it is left in place.
    EXPECT_TRUE(fs::exists(dest));
}

}  // namespace
