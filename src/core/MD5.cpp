/*
 * Computes MD5 digests piece by piece. MD5Update collects input into 64-byte blocks and hands each
 * full one to transform, which mixes it into the four state words; a remainder waits in the
 * context's buffer for the next call. MD5Final sends the padding and the length through MD5Update
 * too, so the last block takes the same path. TextDigest runs the whole sequence for one string,
 * and digestHex makes the result readable.
 */
#include "MD5.h"

#include <cstring>

namespace {

// Per-round shift amounts and the sine-derived constants T[i] = floor(2^32 * |sin(i + 1)|).
constexpr std::uint32_t Shifts[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

constexpr std::uint32_t Sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// n must be 1 to 31, since a shift by 32 is undefined for a 32-bit word; the table's shifts run
// from 4 to 23.
constexpr std::uint32_t rotateLeft(std::uint32_t x, std::uint32_t n)
{
    return (x << n) | (x >> (32 - n));
}

// The words of a block are little-endian whatever the machine's byte order.
std::uint32_t littleEndianWord(const std::uint8_t *p)
{
    // Each byte is widened to 32 unsigned bits before its shift, so that a high top byte cannot
    // overflow a signed int. Bytes 01 02 03 04 give 0x04030201.
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void transform(std::uint32_t state[4], const std::uint8_t block[64])
{
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = littleEndianWord(block + 4 * i);

    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        std::uint32_t f = 0;
        int k = 0;
        // Every 16 steps use another mixing function and visit the 16 words in another order: step
        // 17 takes word (5 * 17 + 1) % 16 = 6.
        switch (i / 16) {
        case 0: f = (b & c) | (~b & d); k = i; break;
        case 1: f = (b & d) | (c & ~d); k = (5 * i + 1) % 16; break;
        case 2: f = b ^ c ^ d; k = (3 * i + 5) % 16; break;
        default: f = c ^ (b | ~d); k = (7 * i) % 16; break;
        }
        const std::uint32_t rotated = rotateLeft(a + f + Sines[i] + x[k], Shifts[i]);
        a = d;
        d = c;
        c = b;
        b = b + rotated;
    }
    // The result is added to the earlier state, modulo 2^32, so each digest depends on all blocks
    // before and on their order.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

void MD5Init(MD5Context &context)
{
    context.state[0] = 0x67452301;
    context.state[1] = 0xefcdab89;
    context.state[2] = 0x98badcfe;
    context.state[3] = 0x10325476;
    context.count = 0;
    std::memset(context.buffer, 0, sizeof context.buffer);
}

void MD5Update(MD5Context &context, const void *data, std::size_t length)
{
    if (length == 0)
        return;
    const auto *input = static_cast<const std::uint8_t *>(data);
    // Taken before count grows, since it says where the free part of the buffer starts: 24 bits
    // absorbed mean 3 bytes used.
    std::size_t used = static_cast<std::size_t>(context.count / 8 % 64);
    context.count += static_cast<std::uint64_t>(length) * 8;

    // Top up a partly filled block first, then take whole blocks straight from the input.
    if (used > 0) {
        // With 60 bytes waiting and 100 arriving, 4 complete the block, 64 go straight to
        // transform and 32 are kept.
        const std::size_t take = length < 64 - used ? length : 64 - used;
        std::memcpy(context.buffer + used, input, take);
        input += take;
        length -= take;
        used += take;
        if (used < 64)
            return;
        transform(context.state, context.buffer);
    }
    for (; length >= 64; input += 64, length -= 64)
        transform(context.state, input);
    if (length > 0)
        std::memcpy(context.buffer, input, length);
}

void MD5Final(MD5Digest &digest, MD5Context &context)
{
    // Padding: one 0x80 byte, zeros up to 56 bytes modulo 64, then the bit count.
    std::uint8_t lengthBytes[8];
    // Saved before padding, because MD5Update adds the padding to count as well.
    for (int i = 0; i < 8; ++i)
        lengthBytes[i] = static_cast<std::uint8_t>(context.count >> (8 * i));
    const std::size_t used = static_cast<std::size_t>(context.count / 8 % 64);
    // At least one byte is always added, and the length must end a block: 3 used bytes need 53, 56
    // need 64 and 60 need 60. The maximum of 64 just fits the padding array.
    const std::size_t padLength = used < 56 ? 56 - used : 120 - used;
    static constexpr std::uint8_t padding[64] = {0x80};
    MD5Update(context, padding, padLength);
    MD5Update(context, lengthBytes, 8);

    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            digest[static_cast<std::size_t>(4 * i + j)] = static_cast<std::uint8_t>(context.state[i] >> (8 * j));
    // Leave nothing of the message behind.
    std::memset(&context, 0, sizeof context);
}

MD5Digest TextDigest(std::string_view bytes)
{
    MD5Context context;
    MD5Init(context);
    MD5Update(context, bytes.data(), bytes.size());
    MD5Digest digest;
    MD5Final(digest, context);
    return digest;
}

std::string digestHex(const MD5Digest &digest)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(32);
    for (const std::uint8_t byte : digest) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0f];
    }
    return hex;
}
