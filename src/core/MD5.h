#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// MD5 message digests (RFC 1321) in the shape of the RFC's reference interface:
// MD5Init starts a digest, MD5Update absorbs any number of bytes in pieces of any
// size, MD5Final pads, writes the 16 digest bytes and wipes the context. The score
// submission uses it for its check value; MD5 is no protection against forgery
// here, only the form the score server expects.

struct MD5Context {
    std::uint32_t state[4];   // A, B, C, D
    std::uint64_t count;      // bits absorbed so far, modulo 2^64
    std::uint8_t buffer[64];  // the block being filled: count / 8 % 64 bytes of it are used
};

using MD5Digest = std::array<std::uint8_t, 16>;

void MD5Init(MD5Context &context);
// data may be null when length is 0.
void MD5Update(MD5Context &context, const void *data, std::size_t length);
// Writes the digest and clears the context; it needs MD5Init before its next use.
void MD5Final(MD5Digest &digest, MD5Context &context);

// The digest of a whole byte string in one call.
MD5Digest TextDigest(std::string_view bytes);

// The digest as 32 lower-case hexadecimal digits, first byte first.
std::string digestHex(const MD5Digest &digest);
