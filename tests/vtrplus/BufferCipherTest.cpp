/*
 * Exercises the session-keyed buffer cipher of the VTR_ functions. Each test encrypts and decrypts
 * byte buffers, through the Encrypted and Decrypted helpers or the raw VTR_EncryptBuffer and
 * VTR_DecryptBuffer calls. The tests check round trips, diffusion, sensitivity to the password and
 * the times value, refusal of bad arguments, and the optional 8k precalculation. All fixture tests
 * share the two sessions opened once in SetUpTestSuite, whose passwords differ only in the last
 * character, so no test may end a session before TearDownTestSuite. A separate test checks the
 * reported engine version.
 */
#include "tests/vtrplus/VtrTestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace vtrtest {
namespace {

// Two sessions for the whole suite: each start costs an Argon2 run.
class BufferCipher : public ::testing::Test {
protected:
    // Requiring 0 from VTR_EndLastSession first means the suite starts with no open session, so
    // the values expected at teardown refer only to s_a and s_b.
    static void SetUpTestSuite() {
        ASSERT_EQ(VTR_EndLastSession(), 0);
        s_a = Start("correct horse battery");
        s_b = Start("correct horse batterz");
        ASSERT_GT(s_a, 0);
        ASSERT_GT(s_b, 0);
    }
    // With both suite sessions open, the first call is expected to return 1 and the second 0, the
    // same 0 that setup saw when no session was left.
    static void TearDownTestSuite() {
        EXPECT_EQ(VTR_EndLastSession(), 1);
        EXPECT_EQ(VTR_EndLastSession(), 0);
    }

    // Session handles stay -1 until setup runs, and setup requires both to be positive before any
    // test uses them.
    static inline int32_t s_a = -1;
    static inline int32_t s_b = -1;
};

TEST_F(BufferCipher, RoundTripsEveryLengthAndTimesBothWays) {
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 300; ++n) {
        lengths.push_back(n);
    }
    // Besides every length from 0 to 300, 8192 and 10240 match the count and the array size used
    // in TouchesOnlyTheCountedBytes.
    lengths.insert(lengths.end(), {1000, 8192, 10240});
    for (std::size_t n : lengths) {
        const Buffer plain = Pattern(n, static_cast<uint32_t>(n));
        for (int32_t times = 1; times <= 10; ++times) {
            const Buffer sealed = Encrypted(plain, times, s_a);
            ASSERT_EQ(Decrypted(sealed, times, s_a), plain) << "length " << n << " times " << times;
            // Decrypting first and then encrypting must also restore the input, so for every times
            // value each direction is the exact inverse of the other.
            ASSERT_EQ(Encrypted(Decrypted(plain, times, s_a), times, s_a), plain)
                << "length " << n << " times " << times;
            // Only from 4 bytes on must the output differ from the input; shorter buffers are
            // checked for the round trips alone.
            if (n >= 4) {
                ASSERT_NE(sealed, plain) << "length " << n << " times " << times;
            }
        }
    }
}

TEST_F(BufferCipher, TouchesOnlyTheCountedBytes) {
    // The drivers pass the 10240-byte chunk buffer with a shorter count.
    Buffer block = Pattern(10240, 7);
    const Buffer original = block;
    // High(block) is passed as the array bound and 8192 as the count, so bytes 8192 to 10239 must
    // stay as they were while the first 8192 must change.
    VTR_EncryptBuffer(block.data(), High(block), 8192, 3, s_a);
    EXPECT_TRUE(std::equal(block.begin() + 8192, block.end(), original.begin() + 8192));
    EXPECT_FALSE(std::equal(block.begin(), block.begin() + 8192, original.begin()));
    VTR_DecryptBuffer(block.data(), High(block), 8192, 3, s_a);
    EXPECT_EQ(block, original);
}

TEST_F(BufferCipher, RefusesCountsThatDoNotFitAndUnknownSessions) {
    Buffer data = Pattern(64, 3);
    const Buffer original = data;
    // None of these three calls is well formed: a bound of 62 cannot hold a count of 64, the count
    // is negative, and the pointer is null.
    VTR_EncryptBuffer(data.data(), 62, 64, 1, s_a);
    VTR_EncryptBuffer(data.data(), High(data), -1, 1, s_a);
    VTR_EncryptBuffer(nullptr, 63, 64, 1, s_a);
    // Sessions 0 and -1 and an unused handle are all unknown, so both directions must leave data
    // as it is and VTR_GetSessionCRC must report 0.
    for (int32_t session : {0, -1, 9999}) {
        VTR_EncryptBuffer(data.data(), High(data), Count(data), 1, session);
        VTR_DecryptBuffer(data.data(), High(data), Count(data), 1, session);
        EXPECT_EQ(VTR_GetSessionCRC(session), 0);
    }
    EXPECT_EQ(data, original);
    // A null array with count 0 has no expectation attached; the test only requires that the call
    // returns.
    VTR_EncryptBuffer(nullptr, -1, 0, 1, s_a);
}

TEST_F(BufferCipher, OneFlippedBitChangesAboutHalfTheOutput) {
    std::mt19937 random(12345);
    for (std::size_t n : {1, 2, 17, 32, 33, 63, 64, 65, 8192}) {
        // Many trials near the 64-byte switch of construction: a weak spot there shows up only in a
        // small share of changes.
        const int trials = n < 8 ? 256 : n <= 128 ? 2000 : 64;
        // changed and total add up the differing bits and the compared bits over all trials of one
        // length, for the average checked after the loop.
        long long changed = 0;
        long long total = 0;
        for (int trial = 0; trial < trials; ++trial) {
            Buffer plain(n);
            for (auto& b : plain) {
                b = static_cast<uint8_t>(random());
            }
            Buffer flipped = plain;
            // bit picks one of the n*8 input bits; for example, bit 13 flips byte 1 with mask 0x20
            // (1 << 5).
            const std::size_t bit = random() % (n * 8);
            flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            // Odd trials run the same comparison through decryption, so both directions must
            // spread a single change.
            const bool decrypt = trial % 2 == 1;
            const Buffer x = decrypt ? Decrypted(plain, 1, s_a) : Encrypted(plain, 1, s_a);
            const Buffer y = decrypt ? Decrypted(flipped, 1, s_a) : Encrypted(flipped, 1, s_a);
            const int bits = BitDifference(x, y);
            ASSERT_GT(bits, 0);
            // For n = 17 there are 136 bits, so each trial must change more than 40 and fewer than
            // 95 of them; shorter buffers are held only to the average.
            if (n >= 17) {
                // Large enough for every single trial to stay near one half.
                EXPECT_GT(bits, static_cast<int>(n * 8 * 3 / 10)) << "length " << n;
                EXPECT_LT(bits, static_cast<int>(n * 8 * 7 / 10)) << "length " << n;
            }
            changed += bits;
            total += static_cast<long long>(n) * 8;
        }
        // The average over trials has the narrower 45 to 55 percent window, which also binds the
        // lengths below 17 that escape the per-trial bounds.
        const double share = static_cast<double>(changed) / static_cast<double>(total);
        EXPECT_GT(share, 0.45) << "length " << n;
        EXPECT_LT(share, 0.55) << "length " << n;
    }
}

TEST_F(BufferCipher, FirstAndLastBytesReachTheWholeBuffer) {
    // A change at either end must reach the other end (the cipher is one block over the whole buffer).
    const Buffer plain = Pattern(8192, 9);
    // base is the ciphertext of the unchanged pattern and the reference for both single-byte
    // changes.
    const Buffer base = Encrypted(plain, 1, s_a);
    for (std::size_t at : {std::size_t{0}, std::size_t{8191}}) {
        Buffer changed = plain;
        changed[at] ^= 1;
        const Buffer out = Encrypted(changed, 1, s_a);
        // Unrelated random bytes would agree at about 8192 / 256 = 32 places, so a limit of 100
        // leaves margin yet fails if large spans stay unchanged.
        std::size_t sameBytes = 0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            sameBytes += out[i] == base[i];
        }
        EXPECT_LT(sameBytes, 100u) << "changed byte " << at;
        // The first and last 32 bytes are compared on their own, so neither end can stay fixed
        // while the middle changes.
        EXPECT_NE(Buffer(out.begin(), out.begin() + 32), Buffer(base.begin(), base.begin() + 32));
        EXPECT_NE(Buffer(out.end() - 32, out.end()), Buffer(base.end() - 32, base.end()));
    }
}

TEST_F(BufferCipher, WrongPasswordNeverDecodes) {
    for (std::size_t n : {4, 16, 32, 33, 100, 8192}) {
        const Buffer plain = Pattern(n, 11);
        for (int32_t times : {1, 4, 10}) {
            const Buffer sealed = Encrypted(plain, times, s_a);
            // The passwords differ in one character, yet the two sessions must give different
            // ciphertext, and decrypting with s_b must not restore the plaintext.
            EXPECT_NE(sealed, Encrypted(plain, times, s_b)) << "length " << n;
            EXPECT_NE(Decrypted(sealed, times, s_b), plain) << "length " << n << " times " << times;
        }
    }
}

TEST_F(BufferCipher, WrongTimesNeverDecodes) {
    for (std::size_t n : {8, 40, 8192}) {
        const Buffer plain = Pattern(n, 13);
        for (int32_t encodeTimes = 1; encodeTimes <= 10; ++encodeTimes) {
            const Buffer sealed = Encrypted(plain, encodeTimes, s_a);
            for (int32_t decodeTimes = 1; decodeTimes <= 10; ++decodeTimes) {
                // Every ordered pair of distinct times values from 1 to 10 is tried, which is 90
                // pairs for each length.
                if (decodeTimes != encodeTimes) {
                    EXPECT_NE(Decrypted(sealed, decodeTimes, s_a), plain)
                        << "length " << n << " sealed " << encodeTimes << " opened " << decodeTimes;
                }
            }
        }
    }
}

TEST_F(BufferCipher, TimesOutsideOneToTenCountAsTheNearestEnd) {
    const Buffer plain = Pattern(50, 17);
    const Buffer once = Encrypted(plain, 1, s_a);
    const Buffer tenTimes = Encrypted(plain, 10, s_a);
    // Times 0 and -7 must act as 1, and 11 and 100000 as 10; for the same reason, decrypting with
    // 42 undoes the ten-times encryption.
    EXPECT_EQ(Encrypted(plain, 0, s_a), once);
    EXPECT_EQ(Encrypted(plain, -7, s_a), once);
    EXPECT_EQ(Encrypted(plain, 11, s_a), tenTimes);
    EXPECT_EQ(Encrypted(plain, 100000, s_a), tenTimes);
    EXPECT_EQ(Decrypted(tenTimes, 42, s_a), plain);
}

TEST_F(BufferCipher, PrecalcChangesNoResult) {
    const Buffer small = Pattern(20, 19);
    const Buffer large = Pattern(8192, 19);
    const Buffer smallOut = Encrypted(small, 3, s_a);
    const Buffer largeOut = Encrypted(large, 3, s_a);
    // smallOut and largeOut were taken before any precalculation, so the comparisons below show
    // that it leaves the output unchanged.
    EXPECT_EQ(VTR_EndPrecalc8k(), 0) << "harmless without a precalculation";
    // Begin returns 0 on success and nonzero while one is already active; End returns 0 even when
    // called twice in a row.
    ASSERT_EQ(VTR_BeginPrecalc8k(), 0);
    EXPECT_NE(VTR_BeginPrecalc8k(), 0) << "already active";
    EXPECT_EQ(Encrypted(small, 3, s_a), smallOut);
    EXPECT_EQ(Encrypted(large, 3, s_a), largeOut);
    EXPECT_EQ(Decrypted(largeOut, 3, s_a), large);
    EXPECT_EQ(VTR_EndPrecalc8k(), 0);
    EXPECT_EQ(VTR_EndPrecalc8k(), 0);
    EXPECT_EQ(Encrypted(large, 3, s_a), largeOut);
    EXPECT_EQ(VTR_BeginPrecalc8k(), 0) << "a new one starts after the end";
    EXPECT_EQ(VTR_EndPrecalc8k(), 0);
}

TEST_F(BufferCipher, OneFlippedCiphertextBitChangesEverySixteenBytesOfThePlaintext) {
    // The byte-sum check of the containers relies on this: a damaged chunk decrypts to noise throughout.
    const Buffer plain = Pattern(8192, 23);
    for (int32_t times : {1, 3}) {
        const Buffer sealed = Encrypted(plain, times, s_a);
        // The flipped bits lie in the first byte (bits 0 and 7), at byte 16 bit 0, at byte 4000
        // bit 3, and in the last bit of byte 8191.
        for (std::size_t bit : {std::size_t{0}, std::size_t{7}, std::size_t{8 * 16}, std::size_t{8 * 4000 + 3},
                                std::size_t{8 * 8191 + 7}}) {
            Buffer damaged = sealed;
            damaged[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            const Buffer opened = Decrypted(damaged, times, s_a);
            // Every 16-byte block of the decrypted result must differ from the plaintext, so a
            // one-bit change anywhere in the ciphertext leaves no block intact.
            for (std::size_t block = 0; block < plain.size(); block += 16) {
                ASSERT_FALSE(std::equal(opened.begin() + static_cast<std::ptrdiff_t>(block),
                                        opened.begin() + static_cast<std::ptrdiff_t>(block + 16),
                                        plain.begin() + static_cast<std::ptrdiff_t>(block)))
                    << "bit " << bit << " times " << times << " left block " << block / 16 << " intact";
            }
        }
    }
}

// The engine reports its version as separate high and low parts, here 2 and 0.
TEST(EngineVersion, IsTwoPointZero) {
    EXPECT_EQ(GetDLLVersionHigh(), 2);
    EXPECT_EQ(GetDLLVersionLo(), 0);
}

} // namespace
} // namespace vtrtest
