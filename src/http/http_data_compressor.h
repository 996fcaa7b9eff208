// gzip for request and response bodies, over zlib: the compressor writes the gzip wrapper
// (window bits 31); the decompressor reads gzip or zlib, telling them apart by their header
// (window bits 47). Failures are errors of "HttpRequestErrorDomain" with code 11.
#pragma once

#include "platform/error_record.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <zlib.h>

class HttpDataCompressor {
public:
    HttpDataCompressor();  // the stream is set up; a set-up error shows in the first call
    ~HttpDataCompressor();
    HttpDataCompressor(const HttpDataCompressor&) = delete;
    HttpDataCompressor& operator=(const HttpDataCompressor&) = delete;

    ErrorPtr setupStream();
    ErrorPtr closeStream();
    bool streamReady() const { return ready_; }

    // Compresses one chunk; `finish` ends the gzip stream. An empty chunk gives nothing and no
    // error; a zlib error gives nothing and sets `error`.
    std::optional<std::string> compressBytes(std::string_view bytes, ErrorPtr& error, bool finish);

    static std::optional<std::string> compressData(std::string_view bytes, ErrorPtr& error);
    // Streams `source` into `destination` in 256 KiB chunks.
    static bool compressDataFromFile(const std::string& source, const std::string& destination, ErrorPtr& error);
    static ErrorPtr deflateErrorWithCode(int code);

private:
    z_stream stream_{};
    bool ready_ = false;
};

class HttpDataDecompressor {
public:
    // `limit`: most bytes one decompressor may produce in all (0: no limit); beyond it the call
    // fails with code 11, so a small bomb cannot fill memory.
    explicit HttpDataDecompressor(std::uint64_t limit = 0);
    ~HttpDataDecompressor();
    HttpDataDecompressor(const HttpDataDecompressor&) = delete;
    HttpDataDecompressor& operator=(const HttpDataDecompressor&) = delete;

    ErrorPtr setupStream();
    ErrorPtr closeStream();
    bool streamReady() const { return ready_; }
    bool streamEnded() const { return ended_; }  // the compressed stream's end was read

    std::optional<std::string> uncompressBytes(std::string_view bytes, ErrorPtr& error);
    // Appends instead of returning: no copy of a large result.
    bool uncompressBytes(std::string_view bytes, std::string& out, ErrorPtr& error);

    static std::optional<std::string> uncompressData(std::string_view bytes, ErrorPtr& error, std::uint64_t limit = 0);
    static bool uncompressDataFromFile(const std::string& source, const std::string& destination, ErrorPtr& error);
    static ErrorPtr inflateErrorWithCode(int code);

private:
    z_stream stream_{};
    bool ready_ = false;
    bool ended_ = false;  // the stream's end was seen
    std::uint64_t limit_ = 0;
};
