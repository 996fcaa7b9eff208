/*
 * Gzip-compresses and inflates data with zlib, in memory or file to file. Each coder owns one
 * z_stream tracked by ready_: setupStream initializes it, closeStream frees it, each does nothing
 * when the stream is already in that state, and the destructor closes it. The static whole-data
 * and file entry points each build a fresh coder. The file ones go through codeFile, which feeds
 * the source in chunks to a step lambda and writes what it returns.
 */
#include "http/http_data_compressor.h"

#include "http/http_errors.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

// Source files are read 262144 bytes (256 KiB) at a time.
constexpr std::size_t kFileChunk = 262144;

ErrorPtr fileError(const std::string& text, ErrorPtr underlying = {}) {
    return ErrorRecord::make(HttpRequestErrorDomain, HttpCompressionError, text, std::move(underlying));
}

std::string zcode(const char* what, int code) {
    char text[96];
    std::snprintf(text, sizeof text, "%s of data failed with code %hi", what, static_cast<short>(code));
    return text;
}

// File to file through one of the two wrappers; `verb` names it in the messages.
template <typename Coder, typename Step>
bool codeFile(const char* verb, const std::string& source, const std::string& destination, ErrorPtr& error, Step step) {
    {
        // The destination is created or truncated first, before the source is checked, so a
        // missing source still leaves an empty destination file behind.
        std::ofstream create(destination, std::ios::binary | std::ios::trunc);
        if (!create) {
            error = fileError(std::string(verb) + " of " + source + " failed because we were to create a file at " + destination);
            return false;
        }
    }
    if (!std::filesystem::exists(source)) {
        error = fileError(std::string(verb) + " of " + source + " failed the file does not exist");
        return false;
    }
    Coder coder;
    std::ifstream in(source, std::ios::binary);
    std::ofstream out(destination, std::ios::binary | std::ios::trunc);
    std::vector<char> buffer(kFileChunk);
    while (coder.streamReady()) {
        in.read(buffer.data(), std::streamsize(buffer.size()));
        const std::size_t got = std::size_t(in.gcount());
        // A read error ends the work; a short read at end of file sets only eof and fail, not
        // bad().
        if (in.bad()) {
            error = fileError(std::string(verb) + " of " + source + " failed because we were unable to read from the source data file");
            coder.closeStream();
            return false;
        }
        // Only an empty source gets here, since every other run leaves through `last`; the stream
        // is then closed with nothing written.
        if (got == 0) break;
        // A short read is the last; after a full one, peek whether anything follows, so the
        // stream is always finished before the file ends.
        const bool last = got < buffer.size() || in.peek() == std::char_traits<char>::eof();
        ErrorPtr stepError;
        std::string produced;
        // The step gets a view of the chunk and `last`, puts its output in `produced`, and reports
        // failure through its own error.
        if (!step(coder, std::string_view(buffer.data(), got), last, produced, stepError)) {
            error = stepError;
            coder.closeStream();
            return false;
        }
        out.write(produced.data(), std::streamsize(produced.size()));
        if (!out) {
            error = fileError(std::string(verb) + " of " + source + " failed because we were unable to write to the destination data file at " + destination);
            coder.closeStream();
            return false;
        }
        if (last) break;
    }
    out.close();
    // Closing can still fail after all output is written; that error is returned and the file
    // stays as written.
    if (ErrorPtr e = coder.closeStream()) {
        error = e;
        return false;
    }
    return true;
}

}  // namespace

// ---- Compressor

HttpDataCompressor::HttpDataCompressor() { setupStream(); }
HttpDataCompressor::~HttpDataCompressor() { closeStream(); }

ErrorPtr HttpDataCompressor::deflateErrorWithCode(int code) {
    return ErrorRecord::make(HttpRequestErrorDomain, HttpCompressionError, zcode("Compression", code));
}

ErrorPtr HttpDataCompressor::setupStream() {
    if (ready_) return nullptr;
    stream_ = z_stream{};
    // Window bits 31 are zlib's 15-bit window plus 16 for a gzip wrapper; memory level 8, the
    // default level and the default strategy complete the setup.
    const int rc = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) return deflateErrorWithCode(rc);
    ready_ = true;
    return nullptr;
}

ErrorPtr HttpDataCompressor::closeStream() {
    if (!ready_) return nullptr;
    // ready_ is cleared before deflateEnd, so the destructor does not try a failed end again.
    ready_ = false;
    const int rc = deflateEnd(&stream_);
    // Z_DATA_ERROR only says the stream was freed before its end: nothing was lost for us.
    return rc != Z_OK && rc != Z_DATA_ERROR ? deflateErrorWithCode(rc) : nullptr;
}

std::optional<std::string> HttpDataCompressor::compressBytes(std::string_view bytes, ErrorPtr& error, bool finish) {
    // Empty input returns nothing and sets no error; no flush or finish happens for it.
    if (bytes.empty()) return std::nullopt;
    if (!ready_) {
        error = deflateErrorWithCode(Z_STREAM_ERROR);
        return std::nullopt;
    }
    // Output grows in steps of half the input, at least 64 bytes: 1000 input bytes start with a
    // 500-byte buffer, which grows by 500 each time it fills.
    const std::size_t step = std::max<std::size_t>(bytes.size() / 2, 64);
    std::string out(step, '\0');
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream_.avail_in = uInt(bytes.size());
    const uLong start = stream_.total_out;
    for (;;) {
        std::size_t produced = stream_.total_out - start;
        if (produced >= out.size()) out.resize(out.size() + step);
        stream_.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        stream_.avail_out = uInt(out.size() - produced);
        const int rc = deflate(&stream_, finish ? Z_FINISH : Z_NO_FLUSH);
        if (rc == Z_STREAM_END) break;
        // Z_BUF_ERROR only means no progress was possible this round and is not fatal; the loop
        // gives deflate more room.
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            error = deflateErrorWithCode(rc);
            return std::nullopt;
        }
        // Without finish, the call ends once all input is taken and deflate left output room
        // unused; with finish it runs until Z_STREAM_END.
        if (stream_.avail_out != 0 && stream_.avail_in == 0 && !finish) break;
    }
    out.resize(stream_.total_out - start);
    return out;
}

std::optional<std::string> HttpDataCompressor::compressData(std::string_view bytes, ErrorPtr& error) {
    HttpDataCompressor c;
    if (ErrorPtr e = c.setupStream()) {
        error = e;
        return std::nullopt;
    }
    return c.compressBytes(bytes, error, true);
}

bool HttpDataCompressor::compressDataFromFile(const std::string& source, const std::string& destination, ErrorPtr& error) {
    return codeFile<HttpDataCompressor>("Compression", source, destination, error,
                                        [](HttpDataCompressor& c, std::string_view in, bool last, std::string& out, ErrorPtr& e) {
                                            auto r = c.compressBytes(in, e, last);
                                            if (!r) return e == nullptr;
                                            out = std::move(*r);
                                            return true;
                                        });
}

// ---- Decompressor

HttpDataDecompressor::HttpDataDecompressor(std::uint64_t limit) : limit_(limit) { setupStream(); }
HttpDataDecompressor::~HttpDataDecompressor() { closeStream(); }

ErrorPtr HttpDataDecompressor::inflateErrorWithCode(int code) {
    return ErrorRecord::make(HttpRequestErrorDomain, HttpCompressionError, zcode("Decompression", code));
}

ErrorPtr HttpDataDecompressor::setupStream() {
    if (ready_) return nullptr;
    stream_ = z_stream{};
    // Window bits 47 are 15 plus 32, which has zlib detect a zlib or gzip header by itself.
    const int rc = inflateInit2(&stream_, 47);
    if (rc != Z_OK) return inflateErrorWithCode(rc);
    ready_ = true;
    ended_ = false;
    return nullptr;
}

ErrorPtr HttpDataDecompressor::closeStream() {
    if (!ready_) return nullptr;
    ready_ = false;
    const int rc = inflateEnd(&stream_);
    return rc != Z_OK ? inflateErrorWithCode(rc) : nullptr;
}

bool HttpDataDecompressor::uncompressBytes(std::string_view bytes, std::string& out, ErrorPtr& error) {
    if (bytes.empty()) return true;
    if (!ready_) {
        error = inflateErrorWithCode(Z_STREAM_ERROR);
        return false;
    }
    if (ended_) return true;  // bytes after the end of the stream are ignored
    const std::size_t step = std::max<std::size_t>(bytes.size() / 2, 64);
    const std::size_t base = out.size();
    // The first guess for output is one and a half times the input plus one byte: 100 input bytes
    // start with 151.
    out.resize(base + bytes.size() + bytes.size() / 2 + 1);
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream_.avail_in = uInt(bytes.size());
    const uLong start = stream_.total_out;
    while (stream_.avail_in > 0) {
        std::size_t produced = stream_.total_out - start;
        // A full buffer grows by half of what this call already holds, or by the step if that is
        // more.
        if (base + produced >= out.size()) out.resize(out.size() + std::max(step, (out.size() - base) / 2));
        stream_.next_out = reinterpret_cast<Bytef*>(out.data() + base + produced);
        // avail_out is a zlib uInt, so one round offers at most 1 GiB.
        std::size_t room = std::min<std::size_t>(out.size() - base - produced, 1u << 30);
        // One byte past the limit is enough to tell a bomb: no more is made.
        if (limit_ != 0 && limit_ - stream_.total_out < room) room = std::size_t(limit_ - stream_.total_out + 1);
        stream_.avail_out = uInt(room);
        const int rc = inflate(&stream_, Z_NO_FLUSH);
        if (limit_ != 0 && stream_.total_out > limit_) {
            out.resize(base);
            error = ErrorRecord::make(HttpRequestErrorDomain, HttpCompressionError,
                                      "Decompression of data failed: the inflated body exceeds the size limit");
            return false;
        }
        if (rc == Z_STREAM_END) {
            ended_ = true;
            break;
        }
        // Z_BUF_ERROR with the output buffer full only asks for more room, and the loop grows the
        // buffer; any other code fails the call, and this call's output is cut off again.
        if (rc != Z_OK && !(rc == Z_BUF_ERROR && stream_.avail_out == 0)) {
            out.resize(base);
            error = inflateErrorWithCode(rc);
            return false;
        }
    }
    // A partial stream whose input was all consumed still returns true; only the whole-data and
    // file forms insist on the end.
    out.resize(base + (stream_.total_out - start));
    return true;
}

std::optional<std::string> HttpDataDecompressor::uncompressBytes(std::string_view bytes, ErrorPtr& error) {
    if (bytes.empty()) return std::nullopt;
    std::string out;
    if (!uncompressBytes(bytes, out, error)) return std::nullopt;
    return out;
}

std::optional<std::string> HttpDataDecompressor::uncompressData(std::string_view bytes, ErrorPtr& error, std::uint64_t limit) {
    HttpDataDecompressor d(limit);
    if (ErrorPtr e = d.setupStream()) {
        error = e;
        return std::nullopt;
    }
    std::string out;
    if (!d.uncompressBytes(bytes, out, error)) return std::nullopt;
    if (!bytes.empty() && !d.ended_) {  // a body cut short is no body
        error = d.inflateErrorWithCode(Z_BUF_ERROR);
        return std::nullopt;
    }
    return out;
}

bool HttpDataDecompressor::uncompressDataFromFile(const std::string& source, const std::string& destination, ErrorPtr& error) {
    return codeFile<HttpDataDecompressor>("Decompression", source, destination, error,
                                          [](HttpDataDecompressor& d, std::string_view in, bool last, std::string& out, ErrorPtr& e) {
                                              if (!d.uncompressBytes(in, out, e)) return false;
                                              // Checked only on the last chunk, since earlier
                                              // chunks end in the middle of the stream as a rule.
                                              if (last && !d.streamEnded()) {  // a file cut short is no body
                                                  e = inflateErrorWithCode(Z_BUF_ERROR);
                                                  return false;
                                              }
                                              return true;
                                          });
}
