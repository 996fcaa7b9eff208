/*
 * Fills buffers with random bytes from the kernel, falling back to OpenSSL's generator, and
 * formats version 4 UUIDs from 16 of those bytes.
 */
#include "platform/unique_id.h"

#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

void FillRandomBytes(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // With flags 0 the call reads the urandom source. A short read loops for the rest, and
        // EINTR retries.
        const ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
        if (got > 0) {
            done += std::size_t(got);
        } else if (got < 0 && errno != EINTR) {
            // A kernel without the call: OpenSSL's generator, itself seeded by the system.
            const auto rest = out.subspan(done);
            // Only the bytes not yet filled are asked of OpenSSL.
            if (RAND_bytes(rest.data(), int(rest.size())) != 1) {
                std::fputs("No source of random bytes\n", stderr);
                std::abort();  // a predictable secret is worse than none
            }
            return;
        }
    }
}

std::string NewUniqueId() {
    std::uint8_t b[16];
    FillRandomBytes(b);
    b[6] = std::uint8_t((b[6] & 0x0F) | 0x40);  // version 4: random
    b[8] = std::uint8_t((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char text[37];
    // The text is 32 hex digits and 4 hyphens, 36 characters; the buffer adds one for the
    // terminator.
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}
