/*
 * Checks MD5 in two ways: through the helper that digests a whole text in one call, and through
 * the steps init, update and final on a context that the caller holds. Both have to give the same
 * digest for the same bytes, however the updates divide them. The last test looks at the memory of
 * the context after the final step.
 */
#include "MD5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// Expected digests come from Python's hashlib (and agree with coreutils md5sum).

namespace {

std::string hexOf(std::string_view bytes)
{
    return digestHex(TextDigest(bytes));
}

// 1000 bytes covering every byte value, 0x80..0xFF included.
std::string mixedBytes()
{
    std::string bytes;
    // 7 and 256 share no factor, so the first 256 steps (3, 10, 17, ...) reach each byte value
    // once before the sequence repeats.
    for (int i = 0; i < 1000; ++i)
        bytes += static_cast<char>((i * 7 + 3) % 256);
    return bytes;
}

} // namespace

TEST(MD5, digestsOfKnownInputs)
{
    const struct {
        std::string input;
        const char *hex;
    } cases[] = {
        // The test suite of RFC 1321, appendix A.5.
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // Lengths around the padding boundary: 55 leaves room for the length in
        // the same block, 56..63 push it into an extra block, 64/65 cross one.
        {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
        {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},
        {std::string(63, 'x'), "7dc2ca208106a2f703567bdff99d8981"},
        {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
        {std::string(65, 'x'), "1bc932052302d074bdec39795fe00cf6"},
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
        {mixedBytes(), "10046f077f2082ac19676b8079f1cb1a"},
    };
    // The message shows at most 20 bytes of the input, which matters for the one of a million
    // bytes.
    for (const auto &c : cases)
        EXPECT_EQ(hexOf(c.input), c.hex) << c.input.size() << " bytes: " << c.input.substr(0, 20);
}

TEST(MD5, piecesOfAnySizeGiveTheSameDigest)
{
    const std::string input = mixedBytes();
    // The steps lie around the 64-byte block: smaller ones leave a part block to carry over, and
    // larger ones fill a block and leave a rest. With 999 the last update has a single byte.
    for (const std::size_t step : {1u, 3u, 55u, 63u, 64u, 65u, 127u, 999u}) {
        MD5Context context;
        MD5Init(context);
        for (std::size_t at = 0; at < input.size(); at += step)
            MD5Update(context, input.data() + at, std::min(step, input.size() - at));
        MD5Digest digest;
        MD5Final(digest, context);
        EXPECT_EQ(digestHex(digest), "10046f077f2082ac19676b8079f1cb1a") << "step " << step;
    }
}

TEST(MD5, emptyUpdatesChangeNothing)
{
    MD5Context context;
    MD5Init(context);
    // A null pointer is accepted when the length is 0. The empty update at the end must not
    // disturb the three bytes already buffered.
    MD5Update(context, nullptr, 0);
    MD5Update(context, "abc", 3);
    MD5Update(context, "abc", 0);
    MD5Digest digest;
    MD5Final(digest, context);
    EXPECT_EQ(digestHex(digest), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(MD5, finalClearsTheContext)
{
    MD5Context context;
    MD5Init(context);
    MD5Update(context, "secret bytes", 12);
    MD5Digest digest;
    MD5Final(digest, context);

    // Looks at the object as raw bytes, which is allowed through unsigned char, so that buffer,
    // length and digest state are covered without naming the fields.
    const auto *raw = reinterpret_cast<const unsigned char *>(&context);
    EXPECT_EQ(std::vector<unsigned char>(raw, raw + sizeof context), std::vector<unsigned char>(sizeof context, 0));
}
