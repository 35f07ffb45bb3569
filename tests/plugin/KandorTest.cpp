/*
 * Checks the Kandor block plug-in through its C entry points against a reference encoder written
 * here from the scheme's definition. The reference draws 1000 positions from a generator seeded
 * with the block length. At each position it swaps a byte with its mirror, adding one key byte to
 * one side and subtracting another from the other. The plug-in keeps the last password given to
 * pg_GetPassword across calls and tests, so every test sets its own password before it encodes.
 * Blocks always sit at the front of a full-capacity buffer, and kHigh is passed as the last usable
 * index.
 */
#include "plugin/PluginAbi.h"
#include "tests/support/Bytes.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Index of the buffer's last byte. Every call here passes it as high with a PG_BLOCK_CAPACITY
// buffer, whatever the block length.
constexpr int32_t kHigh = PG_BLOCK_CAPACITY - 1;

// The 1000 positions of a block of n bytes, written out from the definition of the generator.
std::vector<uint32_t> ReferencePositions(uint32_t n) {
    std::vector<uint32_t> positions;
    // The seed comes from the length alone, so the positions of a block never depend on blocks
    // handled before it.
    uint64_t seed = n;
    for (int k = 0; k < 1000; ++k) {
        // One linear congruential step modulo 2^32. The 64-bit type holds the product before the
        // reduction. Example for n = 1: 1 * 134775813 + 1 = 134775814.
        seed = (seed * 134775813ull + 1ull) % (1ull << 32);
        // The state is below 2^32, so (seed * n) >> 32 always lands in [0, n). For n = 1 every
        // draw is 0.
        positions.push_back(static_cast<uint32_t>((seed * n) >> 32));
    }
    return positions;
}

// Iteration k uses a(k) = K[2k mod L] for the first position and b(k) = K[(2k + 1) mod L] for its mirror.
std::vector<uint8_t> ReferenceEncode(std::vector<uint8_t> block, const std::string& key) {
    const uint32_t n = static_cast<uint32_t>(block.size());
    const std::vector<uint32_t> positions = ReferencePositions(n);
    for (std::size_t k = 0; k < positions.size(); ++k) {
        const uint32_t r = positions[k];
        // For odd n, a draw of (n - 1) / 2 gives s == r, and both writes below then hit the same
        // byte.
        const uint32_t s = n - 1 - r;
        const auto a = static_cast<uint8_t>(key[(2 * k) % key.size()]);
        const auto b = static_cast<uint8_t>(key[(2 * k + 1) % key.size()]);
        // The old block[r] is saved because the next line overwrites it before the mirror is
        // written. When r == s, the byte ends as t - b, since the second write wins.
        const uint8_t t = block[r];
        block[r] = static_cast<uint8_t>(block[s] + a);
        block[s] = static_cast<uint8_t>(t - b);
    }
    return block;
}

using tarnwick::testing::RandomBytes;

// A password of count non-zero bytes (it travels as a NUL-terminated string).
std::string RandomPassword(std::size_t count, std::mt19937& rng) {
    // Zero is excluded because pg_GetPassword receives the password through c_str(), and a zero
    // byte would end it early.
    std::uniform_int_distribution<int> byte(1, 255);
    std::string out(count, '\0');
    for (auto& c : out) {
        c = static_cast<char>(byte(rng));
    }
    return out;
}

// Encodes or decodes block inside a full-size buffer whose scratch tail is filled with a marker.
std::vector<uint8_t> RunBlock(void (*transform)(uint8_t*, int32_t, int32_t) noexcept, const std::vector<uint8_t>& block,
                              bool* tailUntouched = nullptr) {
    // Bytes past the block keep the 0xA5 marker, so any write beyond count shows up in
    // tailUntouched.
    std::vector<uint8_t> buffer(PG_BLOCK_CAPACITY, 0xA5);
    std::copy(block.begin(), block.end(), buffer.begin());
    transform(buffer.data(), kHigh, static_cast<int32_t>(block.size()));
    if (tailUntouched != nullptr) {
        *tailUntouched = std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(block.size()), buffer.end(),
                                     [](uint8_t b) { return b == 0xA5; });
    }
    // Only the first count bytes come back; the scratch tail is dropped.
    return {buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(block.size())};
}

std::vector<uint8_t> Encode(const std::vector<uint8_t>& block, bool* tailUntouched = nullptr) {
    return RunBlock(&pg_EncodeBlock, block, tailUntouched);
}

std::vector<uint8_t> Decode(const std::vector<uint8_t>& block) {
    return RunBlock(&pg_DecodeBlock, block);
}

TEST(Kandor, IdentityAndInitResult) {
    EXPECT_STREQ(PlugIn_Name(), "Simple replacement");
    EXPECT_STREQ(PlugIn_Version(), "1.0");
    // Non-zero: the host must call pg_ClosePlugIn at exit.
    EXPECT_EQ(pg_InitPlugIn(), -1);
}

// Bytes (i * 7 + 3) mod 256: a block whose encoding is easy to reproduce elsewhere.
std::vector<uint8_t> Pattern(std::size_t n) {
    // Keeps the callers' sizes; each byte is set below.
    std::vector<uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The value is truncated to a byte. For example, i = 37 gives 262, which is stored as 6.
        out[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return out;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        // The high nibble comes first, so each byte becomes two lowercase hex digits.
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Short encodings in full, longer ones as their SHA-256.
std::string Fingerprint(const std::vector<uint8_t>& bytes) {
    // Up to 16 bytes are shown as at most 32 hex digits. Longer encodings are hashed, which keeps
    // the table short.
    if (bytes.size() <= 16) {
        return Hex(bytes);
    }
    std::vector<uint8_t> digest(32);
    unsigned int length = 0;
    // EVP_Digest returns 1 on success; the reported length is not compared with 32.
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr), 1);
    return Hex(digest);
}

// A password of 2700 non-zero bytes: only its first 2000 are key.
std::string LongPassword() {
    std::string out;
    for (int i = 0; i < 2700; ++i) {
        // The value always lies in 1..255, so the string has no zero byte. For example, i = 0
        // gives 2.
        out.push_back(static_cast<char>((i * 13 + 1) % 255 + 1));
    }
    return out;
}

// Encodings of the pattern block frozen from a separate implementation of the plug-in's definition. They
// pin both the plug-in and the reference encoder the other tests compare against.
TEST(Kandor, KnownAnswers) {
    // Lengths run from one byte up to 10240. The last case pairs a 2700-byte password with a
    // 4-byte block.
    const struct {
        std::size_t n;
        std::string password;
        const char* fingerprint;
    } cases[] = {
        {1, "pass", "f3"},
        {2, "pass", "a4b5"},
        {8, "\xff\x80\x01 hi", "6c7b1a70e01d057b"},
        {13, "Q", "a8ac2cba0f2d482d4ba02eaeb2"},
        {1000, "secret!", "e4622158ec2614e9ea0c657dedc5acc7148c44d370a94b4108d045d44eb34281"},
        {8192, "password", "4b61109b60e125317eae08d10c59a1be2b61b77af82b1ec804c9d9c71ec42f33"},
        {10240, "a longer pass phrase with spaces", "89191dcb4fe1f226b547b8feee9e0045f50b542915ff52a1410de9f9a625ee3a"},
        {4, LongPassword(), "1c1333da"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("n=" + std::to_string(c.n) + " password length " + std::to_string(c.password.size()));
        const std::vector<uint8_t> plain = Pattern(c.n);
        // This replaces whatever password an earlier case or test left in the plug-in.
        pg_GetPassword(c.password.c_str());
        const std::vector<uint8_t> encoded = Encode(plain);
        EXPECT_EQ(Fingerprint(encoded), c.fingerprint);
        // The reference is given only the first 2000 bytes. For passwords shorter than that,
        // substr returns the whole string.
        EXPECT_EQ(Fingerprint(ReferenceEncode(plain, c.password.substr(0, 2000))), c.fingerprint);
        EXPECT_EQ(Decode(encoded), plain);
    }
}

TEST(Kandor, MatchesReferenceAndDecodesBack) {
    struct Case {
        std::size_t n;
        std::string password;
    };
    // The lengths straddle 1000 (the number of draws) and 8192, and include odd sizes and the
    // smallest blocks.
    const Case cases[] = {
        {1, "pass"},
        {2, "pass"},
        {3, "x"},
        {7, "abcdefg"},
        {8, "\xff\x80\x01 hi"},
        {999, "secret"},
        {1000, "secret!"},
        {2001, "odd-len"},
        {8191, "password"},
        {8192, "password"},
        {10239, "Kandor1"},
        {10240, "a longer pass phrase with spaces"},
    };
    // The fixed seed makes the random blocks the same on every run, so a failure can be repeated.
    std::mt19937 rng(1);
    for (const Case& c : cases) {
        SCOPED_TRACE("n=" + std::to_string(c.n) + " password=" + c.password);
        const std::vector<uint8_t> plain = RandomBytes(c.n, rng);
        pg_GetPassword(c.password.c_str());
        bool tailUntouched = false;
        const std::vector<uint8_t> encoded = Encode(plain, &tailUntouched);
        EXPECT_EQ(encoded, ReferenceEncode(plain, c.password));
        // The plug-in may reach kHigh, yet it must write only the first n bytes.
        EXPECT_TRUE(tailUntouched);
        EXPECT_EQ(Decode(encoded), plain);
    }
}

TEST(Kandor, SingleByteBlockLosesTheSumOfTheMirrorKeyBytes) {
    // n = 1: every draw is 0 and r = s, so each iteration leaves B[0] - b(k).
    const std::string password = "Kandor";
    // With n = 1, the first write of each step is always overwritten, so only the mirror key bytes
    // b(k) accumulate. The sum is compared modulo 256 below.
    uint32_t sum = 0;
    for (std::size_t k = 0; k < 1000; ++k) {
        sum += static_cast<uint8_t>(password[(2 * k + 1) % password.size()]);
    }
    pg_GetPassword(password.c_str());
    const std::vector<uint8_t> plain = {0x5C};
    const std::vector<uint8_t> encoded = Encode(plain);
    EXPECT_EQ(encoded[0], static_cast<uint8_t>(0x5C - sum));
    EXPECT_EQ(Decode(encoded), plain);

    // One key byte: 0x10 - 1000 * 'A' = 16 - 65000 = 40 (mod 256).
    pg_GetPassword("A");
    // The braced list builds a one-byte vector.
    EXPECT_EQ(Encode({0x10})[0], 40);
    EXPECT_EQ(Decode({40})[0], 0x10);
}

TEST(Kandor, OddBlocksWithTheMiddleDrawnDecodeBack) {
    std::mt19937 rng(2);
    pg_GetPassword("middle key");
    int checked = 0;
    for (uint32_t n = 3; n < 200; n += 2) {
        const std::vector<uint32_t> positions = ReferencePositions(n);
        // Only lengths whose draws include the middle index, where r == s, are kept.
        if (std::find(positions.begin(), positions.end(), (n - 1) / 2) == positions.end()) {
            continue;
        }
        ++checked;
        SCOPED_TRACE("n=" + std::to_string(n));
        const std::vector<uint8_t> plain = RandomBytes(n, rng);
        const std::vector<uint8_t> encoded = Encode(plain);
        EXPECT_EQ(encoded, ReferenceEncode(plain, "middle key"));
        EXPECT_EQ(Decode(encoded), plain);
    }
    // Requiring more than 10 such lengths stops the test from passing with nothing checked.
    EXPECT_GT(checked, 10);
}

TEST(Kandor, OneCharacterPasswordActsLikeItsRepetition) {
    std::mt19937 rng(3);
    // With one key byte, every index mod 1 is 0. With "QQQQQ", every index mod 5 picks 'Q'. The
    // key bytes therefore match, and so must the encodings.
    for (std::size_t n : {2u, 5u, 100u, 8192u}) {
        SCOPED_TRACE("n=" + std::to_string(n));
        const std::vector<uint8_t> plain = RandomBytes(n, rng);
        pg_GetPassword("Q");
        const std::vector<uint8_t> single = Encode(plain);
        EXPECT_EQ(single, ReferenceEncode(plain, "Q"));
        EXPECT_EQ(Decode(single), plain);
        pg_GetPassword("QQQQQ");
        EXPECT_EQ(Encode(plain), single);
    }
}

TEST(Kandor, EqualBlocksEncodeEquallyWhateverCameBefore) {
    std::mt19937 rng(4);
    pg_GetPassword("same password");
    const std::vector<uint8_t> block = RandomBytes(8192, rng);
    const std::vector<uint8_t> first = Encode(block);
    // The results are discarded. These calls only give any state the plug-in might carry a chance
    // to change before the block is encoded again.
    Encode(RandomBytes(8192, rng));
    Encode(RandomBytes(77, rng));
    Decode(RandomBytes(8192, rng));
    EXPECT_EQ(Encode(block), first);
}

TEST(Kandor, OnlyTheFirst2000PasswordBytesMatter) {
    std::mt19937 rng(5);
    const std::string head = RandomPassword(2000, rng);
    const std::string longer = head + RandomPassword(700, rng);
    // This password differs from longer only after the first 2000 bytes; it is 2001 bytes against
    // 2700.
    const std::string otherTail = head + RandomPassword(1, rng);
    std::string lastKeyByteChanged = longer;
    // Index 1999 is the last byte that counts. Choosing 'x' unless it is already 'x' guarantees a
    // real change.
    lastKeyByteChanged[1999] = static_cast<char>(lastKeyByteChanged[1999] == 'x' ? 'y' : 'x');

    for (std::size_t n : {1u, 4u, 8192u}) {
        SCOPED_TRACE("n=" + std::to_string(n));
        const std::vector<uint8_t> plain = RandomBytes(n, rng);
        pg_GetPassword(longer.c_str());
        const std::vector<uint8_t> expected = Encode(plain);
        // Passing the whole 2700-byte string to the reference works because, for k < 1000, 2k + 1
        // is at most 1999, so later bytes are never read.
        EXPECT_EQ(expected, ReferenceEncode(plain, longer));
        pg_GetPassword(otherTail.c_str());
        EXPECT_EQ(Encode(plain), expected);
        pg_GetPassword(lastKeyByteChanged.c_str());
        // Byte 1999 is b(999), used at the last step. Even at n = 1 it is subtracted from byte 0.
        EXPECT_NE(Encode(plain), expected);
    }
}

TEST(Kandor, DecodeRestoresEveryBlockLength) {
    std::mt19937 rng(6);
    // The passwords include one and four bytes, a random 37, and 3001, which is past the 2000-byte
    // limit.
    const std::string passwords[] = {"abcd", "z", RandomPassword(37, rng), RandomPassword(3001, rng)};
    std::vector<uint8_t> buffer(PG_BLOCK_CAPACITY);
    for (const std::string& password : passwords) {
        pg_GetPassword(password.c_str());
        int failures = 0;
        // Every length from 1 to capacity is tried. Reporting stops after 5 failures per password
        // to keep the log short.
        for (int32_t n = 1; n <= PG_BLOCK_CAPACITY && failures < 5; ++n) {
            const std::vector<uint8_t> plain = RandomBytes(static_cast<std::size_t>(n), rng);
            std::copy(plain.begin(), plain.end(), buffer.begin());
            pg_EncodeBlock(buffer.data(), kHigh, n);
            pg_DecodeBlock(buffer.data(), kHigh, n);
            if (!std::equal(plain.begin(), plain.end(), buffer.begin())) {
                ADD_FAILURE() << "n=" << n << " password length " << password.size();
                ++failures;
            }
        }
    }
}

TEST(Kandor, KeepsItsOwnCopyOfTheLatestPassword) {
    std::mt19937 rng(7);
    const std::vector<uint8_t> plain = RandomBytes(500, rng);

    char hostString[] = "first password";
    pg_GetPassword(hostString);
    // Everything but the terminating zero is overwritten after the call. The next check passes
    // only if the plug-in kept its own copy rather than the pointer.
    std::fill(std::begin(hostString), std::end(hostString) - 1, 'Z');
    EXPECT_EQ(Encode(plain), ReferenceEncode(plain, "first password"));

    // A shorter password replaces the longer one entirely.
    pg_GetPassword("ab");
    EXPECT_EQ(Encode(plain), ReferenceEncode(plain, "ab"));
}

TEST(Kandor, ClosingReleasesThePassword) {
    std::mt19937 rng(8);
    const std::vector<uint8_t> plain = RandomBytes(300, rng);
    pg_GetPassword("to be released");
    // If encoding left the block unchanged, the "unchanged after close" checks below would prove
    // nothing, so the test stops here.
    ASSERT_NE(Encode(plain), plain);

    pg_ClosePlugIn();
    // No key is left to apply: both directions leave the block as it is.
    EXPECT_EQ(Encode(plain), plain);
    EXPECT_EQ(Decode(plain), plain);
    // A second close with no password stored must be tolerated.
    pg_ClosePlugIn();

    // After close, a new password makes the plug-in encode normally again.
    pg_GetPassword("to be released");
    EXPECT_EQ(Encode(plain), ReferenceEncode(plain, "to be released"));
}

TEST(Kandor, LeavesTheProgramsGeneratorAlone) {
    std::srand(42);
    // The first value after srand(42) is recorded.
    const int expected = std::rand();
    std::srand(42);
    pg_GetPassword("generator");
    std::vector<uint8_t> block(8192, 7);
    pg_EncodeBlock(block.data(), kHigh, 8192);
    pg_DecodeBlock(block.data(), kHigh, 8192);
    // The same first value must come back. That happens only if the plug-in neither reseeds nor
    // draws from the C library's rand sequence.
    EXPECT_EQ(std::rand(), expected);
}

} // namespace
