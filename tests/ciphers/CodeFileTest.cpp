#include "ciphers/CodeFile.h"
#include "base/Format.h"
#include "engine/SelfTest.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

// Containers of methods 1 to 4 depend on these exact tables: they must never change.
TEST(CodeTables, PinnedContents) {
    const char* pinned[] = {
        "910c2bb0c96fc27064179569f01dfccb17faeeeff9bc8d22cf4d3cdc311935e6",
        "ea43518662664e679bb73509ecff9bc657be28ffd01e334c13da216b9fc02cc6",
        "3bfe545887b00a042eabc7a540fd177a2f300acbe6e46a162bc1372375fc700c",
        "1cd75de5d7efbe51825307d81509968e6b785237f49c6c22923a6d57fc3eb3f9",
    };
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(Sha256Hex(BuiltInCodeTable(n)), pinned[n - 1]) << "BIN" << n;
    }
}

// Prepared tables (built-in table mixed with the password, table 4 then scrambled three times) and their
// byte sums, computed once by a separate implementation of the mixing rule and frozen here.
TEST(CodeFileCipher, PreparedTablesArePinned) {
    const struct {
        int table;
        const char* password;
        const char* digest;
        uint32_t sum;
    } cases[] = {
        {1, "secret", "f1bea461b049878fd6acc6ba17246b2c84aadee4ce6686b5fe73de21a4d32dbf", 1033968},
        {2, "abcd", "f2b9a046d3c55d554721a750362966e033869771dfe472ff5d46851c33e1dd9d", 1034299},
        {3, "Z", "dbb2748f6ecef932e6e3123a5ac1a2c6622ab9944f69cde0fe6601d75104b2ad", 1042802},
        {4, "abcd", "d5fff782b9e12a6f63ab52faea3aa53232f2dbe5fc0e63d18d65815426fda603", 1043593},
        {1, "correct horse", "75b760df2a75d7fb5b9b9573ce0cbc2c3bf58fc8d0d49cf94be5cab745ffafe4", 1048209},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.table) + " " + c.password);
        CodeFileCipher cipher;
        ASSERT_TRUE(cipher.Load(c.table, c.password));
        EXPECT_EQ(Sha256Hex(cipher.Table()), c.digest);
        EXPECT_EQ(cipher.TableSum(), c.sum);
    }
}

TEST(CodeFileCipher, PasswordMixAndKeyStreamExample) {
    CodeFileCipher c;
    ASSERT_TRUE(c.Load(1, "secret"));
    c.Begin(true);
    std::vector<uint8_t> zeros(8193, 0);
    c.Apply(zeros.data(), 2);
    // The first two bytes of the prepared table for "secret" (pinned above).
    const uint8_t t0 = 0x75, t1 = 0x08;
    // Key stream t0^0x64, t1^0x64; running byte 2*t0, then 2*t0 + t1.
    EXPECT_EQ(zeros[0], t0 ^ 0x64);
    EXPECT_EQ(zeros[1], t1 ^ 0x64);
    EXPECT_EQ(c.Table()[0], static_cast<uint8_t>(t0 ^ static_cast<uint8_t>(2 * t0)));
    EXPECT_EQ(c.Table()[1], static_cast<uint8_t>(t1 ^ static_cast<uint8_t>(2 * t0 + t1)));

    // Byte 8192 of a run uses the rewritten first table byte.
    CodeFileCipher d;
    ASSERT_TRUE(d.Load(1, "secret"));
    d.Begin(true);
    std::vector<uint8_t> data(8193, 0);
    d.Apply(data.data(), 5000);
    d.Apply(data.data() + 5000, 3193);
    EXPECT_EQ(data[8192], static_cast<uint8_t>(t0 ^ static_cast<uint8_t>(2 * t0) ^ 0x64));
}

TEST(CodeFileCipher, ChunkingDoesNotChangeTheStream) {
    std::mt19937 rng(7);
    std::vector<uint8_t> plain(30000);
    for (auto& b : plain) {
        b = static_cast<uint8_t>(rng());
    }
    CodeFileCipher whole;
    ASSERT_TRUE(whole.Load(1, "password"));
    whole.Begin(true);
    std::vector<uint8_t> a = plain;
    whole.Apply(a.data(), a.size());

    CodeFileCipher pieces;
    ASSERT_TRUE(pieces.Load(1, "password"));
    pieces.Begin(true);
    std::vector<uint8_t> b = plain;
    for (std::size_t off = 0, step = 1; off < b.size(); off += step, step = step * 3 % 10241 + 1) {
        pieces.Apply(b.data() + off, std::min(step, b.size() - off));
    }
    EXPECT_EQ(a, b);

    // A fresh run over the ciphertext gives the plaintext back.
    CodeFileCipher again;
    ASSERT_TRUE(again.Load(1, "password"));
    again.Begin(true);
    again.Apply(a.data(), a.size());
    EXPECT_EQ(a, plain);
}

TEST(CodeFileCipher, PasswordCutAtThousandCharacters) {
    const std::string base(1000, 'q');
    CodeFileCipher a, b, c;
    ASSERT_TRUE(a.Load(1, base));
    ASSERT_TRUE(b.Load(1, base + "x"));
    ASSERT_TRUE(c.Load(1, base.substr(0, 999) + "x"));
    EXPECT_EQ(a.Table(), b.Table());
    EXPECT_NE(a.Table(), c.Table());
}

TEST(CodeFileCipher, UnknownTableLeavesTableUnchanged) {
    CodeFileCipher c;
    ASSERT_TRUE(c.Load(2, "abcd"));
    const auto before = c.Table();
    EXPECT_FALSE(c.Load(0, "abcd"));
    EXPECT_FALSE(c.Load(5, "abcd"));
    EXPECT_EQ(c.Table(), before);
}

// The forward per-chunk scramble of the old writer: pair steps (a, b) -> (b ^ i, a ^ b).
void ChunkScramble(std::vector<uint8_t>& b, int rounds) {
    const std::size_t n = b.size();
    for (int r = 0; r < rounds && n > 1; ++r) {
        for (std::size_t e = 0; e + 1 < n; ++e) {
            for (std::size_t i = 0; i + 1 < n - e; ++i) {
                const uint8_t a = b[i], c = b[i + 1];
                b[i] = static_cast<uint8_t>(c ^ static_cast<uint8_t>(i));
                b[i + 1] = static_cast<uint8_t>(a ^ c);
            }
        }
    }
}

TEST(Scrambles, UnscrambleInvertsTheChunkScramble) {
    std::mt19937 rng(3);
    // Lengths on both sides of the 16-byte sweeps and of the index byte's wrap at 256.
    for (std::size_t n : {0u, 1u, 2u, 3u, 15u, 16u, 17u, 33u, 255u, 256u, 257u, 300u, 1000u}) {
        for (int rounds : {0, 1, 3}) {
            std::vector<uint8_t> plain(n);
            for (auto& b : plain) {
                b = static_cast<uint8_t>(rng());
            }
            std::vector<uint8_t> data = plain;
            ChunkScramble(data, rounds);
            if (n > 2 && rounds > 0) {
                EXPECT_NE(data, plain);
            }
            ChunkUnscramble(data, rounds);
            EXPECT_EQ(data, plain) << n << " bytes, " << rounds << " rounds";
        }
    }
}

TEST(Scrambles, TableScrambleIsTheSamePairStepWithColumnIndex) {
    // TableScramble uses c = j - 1, which is the pair's first index: it equals the chunk scramble.
    for (std::size_t n : {2u, 3u, 16u, 17u, 64u, 257u, 600u}) {
        std::vector<uint8_t> a(n), b;
        for (std::size_t i = 0; i < a.size(); ++i) {
            a[i] = static_cast<uint8_t>(i * 37 + 11);
        }
        b = a;
        TableScramble(a, 2);
        ChunkScramble(b, 2);
        EXPECT_EQ(a, b) << n << " bytes";
    }
}

} // namespace
} // namespace tarnwick
