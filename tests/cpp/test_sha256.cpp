// SHA-256 and HMAC-SHA256 against the published test vectors, and the processor's SHA
// instructions against the portable rounds on every length around the block boundaries.

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "incremental/sha256.h"

namespace tessaron {
namespace {

// Each byte becomes two lowercase hex digits, high nibble first. For 0xBA, 0xBA >> 4 is 11 giving
// 'b' and 0xBA & 15 is 10 giving 'a', so digests compare with the published strings directly.
std::string hex(const Sha256Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char byte : digest) out += {kDigits[byte >> 4], kDigits[byte & 15]};
    return out;
}

// Turns each pair of hex digits into one byte, so "0a0b" gives bytes 10 and 11. The i + 1 < size
// test drops an unpaired last character, and std::stoi throws on a pair that is not hex.
std::string unhex(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

TEST(Sha256, PublishedVectors) {
    struct Case {
        std::string message;
        const char* digest;
    };
    // The 56-byte message leaves too little room in its first 64-byte block for the padding byte
    // and the 8-byte length, so padding runs into a second block. The million-byte message runs
    // many blocks through the rounds.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
         "nopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        // Failures print the message length rather than the message, since one message is a
        // million characters.
        EXPECT_EQ(hex(sha256(c.message)), c.digest) << c.message.size();
        EXPECT_EQ(hex(sha256_portable(c.message)), c.digest) << c.message.size();
        // Fed in pieces of every size the buffering meets.
        for (const std::size_t piece : {1, 3, 63, 64, 65, 1000}) {
            // A fresh hasher for each piece size. Pieces of 63, 64 and 65 end just before, on and
            // just after a block boundary, while pieces of 1 and 3 leave odd remainders buffered
            // between updates.
            Sha256 hash;
            // substr clamps the last piece to what is left, so a 3-byte message in pieces of 1000
            // is one update. The empty message gets no update at all, and finish must still give
            // the empty-input digest.
            for (std::size_t at = 0; at < c.message.size(); at += piece)
                hash.update(std::string_view(c.message).substr(at, piece));
            EXPECT_EQ(hex(hash.finish()), c.digest) << c.message.size() << " in pieces of " << piece;
        }
    }
}

// Each comparison runs before the push, so lengths 0 through 299 are each checked once, crossing
// the 55/56 padding split and the boundaries of the first four blocks. The fixed seed repeats the
// same bytes on every run.
TEST(Sha256, ProcessorInstructionsAgreeWithThePortableRounds) {
    std::mt19937_64 random(7);
    std::string message;
    for (std::size_t length = 0; length < 300; ++length) {
        EXPECT_EQ(hex(sha256(message)), hex(sha256_portable(message))) << length;
        // The cast keeps the low 8 bits of each 64-bit draw, so any byte value can appear.
        message.push_back(static_cast<char>(random()));
    }
}

// RFC 4231, cases 1 to 4, 6 and 7 (case 5 truncates the tag).
TEST(HmacSha256, PublishedVectors) {
    struct Case {
        std::string key, data;
        const char* tag;
    };
    // The 20-, 4- and 25-byte keys fit inside one block, while the 131-byte key is longer than a
    // block and must be hashed down first. unhex builds the 25-byte key.
    const Case cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {std::string(131, '\xaa'),
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
         "hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Case& c : cases) EXPECT_EQ(hex(hmac_sha256(c.key, c.data)), c.tag) << c.data;
}

// same_digest must report equal only for the same bytes at the same length. Flipping the lowest
// bit of the last byte makes the tags differ only at the very end, and a 31-byte prefix of the
// 32-byte tag differs only in length.
TEST(HmacSha256, DigestsCompareWhole) {
    const Sha256Digest tag = hmac_sha256("key", "data");
    // Views the raw tag bytes as chars without copying, so each string built from it starts
    // byte-for-byte equal.
    const std::string_view whole(reinterpret_cast<const char*>(tag.data()), tag.size());
    EXPECT_TRUE(same_digest(whole, std::string(whole)));
    std::string last_bit = std::string(whole);
    last_bit.back() = static_cast<char>(last_bit.back() ^ 1);
    EXPECT_FALSE(same_digest(whole, last_bit));
    EXPECT_FALSE(same_digest(whole, whole.substr(0, 31)));
}

}  // namespace
}  // namespace tessaron
