/*
 * Tests for the Blowfish-based block. Published Blowfish vectors confirm the shared tables and key
 * expansion. Then, for many keys, the fast BFishBlock is checked against the full reference round
 * structure. In that structure, encryption and decryption both come down to XORing the left half
 * with the XOR of the even-indexed expanded P entries and the right half with the odd-indexed
 * ones. Encrypting twice therefore restores a block, which the last test checks.
 */
#include "ciphers/BlockCiphers.h"
#include "tests/ciphers/Reference.h"

#include <gtest/gtest.h>

#include <random>

namespace tarnwick {
namespace {

using testing::PublishedBlowfish;
using testing::ReferenceBFish;

// Writes the 64-bit value big-endian into bytes 0..7 and again into bytes 8..15, so
// 0x0123456789ABCDEF gives 01 23 … EF 01 23 … EF, the cyclic form of an 8-byte Blowfish key.
std::array<uint8_t, 16> Doubled(uint64_t key8) {
    std::array<uint8_t, 16> key{};
    for (int i = 0; i < 8; ++i) {
        key[i] = key[8 + i] = static_cast<uint8_t>(key8 >> (56 - 8 * i));
    }
    return key;
}

// The tables and the key expansion shared with method 2 reproduce published Blowfish vectors (an
// 8-byte key taken cyclically is the same as that key twice).
TEST(BlowfishTables, PublishedBlowfishVectors) {
    struct Vector {
        uint64_t key, plain, cipher;
    };
    const Vector vectors[] = {
        {0x0000000000000000, 0x0000000000000000, 0x4EF997456198DD78},
        {0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 0x51866FD5B85ECB8A},
        {0x0123456789ABCDEF, 0x1111111111111111, 0x61F9C3802281B096},
        {0xFEDCBA9876543210, 0x0123456789ABCDEF, 0x0ACEAB0FC6A0A28D},
    };
    for (const Vector& v : vectors) {
        const PublishedBlowfish bf(Doubled(v.key));
        // The high word is the left half and the low word the right half, the same split used to
        // rebuild the expected cipher value below.
        uint32_t l = static_cast<uint32_t>(v.plain >> 32);
        uint32_t r = static_cast<uint32_t>(v.plain);
        bf.Encrypt(l, r);
        EXPECT_EQ((static_cast<uint64_t>(l) << 32) | r, v.cipher) << std::hex << v.key;
    }
}

std::vector<std::array<uint8_t, 16>> TestKeys() {
    std::vector<std::array<uint8_t, 16>> keys;
    // Edge keys come first: all zero, all 0xFF and one derived key. Then come 200 pseudo-random
    // keys from a fixed seed, so any failure reproduces.
    keys.push_back({});
    std::array<uint8_t, 16> ones{};
    ones.fill(0xFF);
    keys.push_back(ones);
    keys.push_back(DeriveKey(2, "password"));
    std::mt19937 rng(2024);
    for (int i = 0; i < 200; ++i) {
        std::array<uint8_t, 16> key{};
        for (auto& b : key) {
            b = static_cast<uint8_t>(rng());
        }
        keys.push_back(key);
    }
    return keys;
}

TEST(BFishBlock, ShortcutMatchesFullRoundStructure) {
    std::mt19937 rng(7);
    for (const auto& key : TestKeys()) {
        const ReferenceBFish reference(key);
        const BFishBlock fast(key);
        ASSERT_EQ(fast.ExpandedP(), reference.p);

        uint32_t even = 0;
        uint32_t odd = 0;
        // With 18 P entries, even becomes P[0]^P[2]^…^P[16] and odd becomes P[1]^P[3]^…^P[17].
        for (std::size_t i = 0; i < 18; i += 2) {
            even ^= reference.p[i];
            odd ^= reference.p[i + 1];
        }
        for (int trial = 0; trial < 20; ++trial) {
            const uint32_t l = static_cast<uint32_t>(rng());
            const uint32_t r = static_cast<uint32_t>(rng());
            // The identity the shortcut rests on, in the full round structure with the expanded S-boxes.
            uint32_t el = l;
            uint32_t er = r;
            reference.Encrypt(el, er);
            ASSERT_EQ(el, l ^ even);
            ASSERT_EQ(er, r ^ odd);
            uint32_t dl = l;
            uint32_t dr = r;
            reference.Decrypt(dl, dr);
            ASSERT_EQ(dl, l ^ even);
            ASSERT_EQ(dr, r ^ odd);

            std::array<uint8_t, 8> block{};
            // Each half is stored low byte first, so l = 0x11223344 puts 44 33 22 11 in bytes 0..3
            // and r fills bytes 4..7 the same way.
            for (int i = 0; i < 4; ++i) {
                block[i] = static_cast<uint8_t>(l >> (8 * i));
                block[4 + i] = static_cast<uint8_t>(r >> (8 * i));
            }
            const std::array<uint8_t, 8> plain = block;
            std::array<uint8_t, 8> expected = plain;
            reference.EncryptBytes(expected.data());
            fast.Encrypt(block);
            ASSERT_EQ(block, expected);
            std::array<uint8_t, 8> decrypted = expected;
            fast.Decrypt(decrypted);
            std::array<uint8_t, 8> referenceDecrypted = expected;
            reference.DecryptBytes(referenceDecrypted.data());
            ASSERT_EQ(decrypted, referenceDecrypted);
            ASSERT_EQ(decrypted, plain);
        }
    }
}

TEST(BFishBlock, EncryptingTwiceRestoresTheBlock) {
    const BFishBlock bfish(DeriveKey(2, "secret"));
    std::array<uint8_t, 8> block{1, 2, 3, 4, 5, 6, 7, 8};
    const auto original = block;
    // The block is the same XOR of P-entry words applied to the data, so a second encryption
    // undoes the first.
    bfish.Encrypt(block);
    EXPECT_NE(block, original);
    bfish.Encrypt(block);
    EXPECT_EQ(block, original);
}

} // namespace
} // namespace tarnwick
