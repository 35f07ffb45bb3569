#include "ciphers/BlockCiphers.h"
#include "ciphers/PiTables.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

namespace tarnwick {
namespace {

std::vector<uint8_t> Bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

std::string Hex(std::span<const uint8_t> data) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : data) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Containers of methods 2 and 3 depend on these exact tables (the P-array, then the four S-boxes,
// each word most significant byte first): the first 4168 bytes of pi's fraction.
TEST(PiTables, PublishedValuesAndPinnedDigest) {
    EXPECT_EQ(kPiP[0], 0x243F6A88u);
    EXPECT_EQ(kPiP[1], 0x85A308D3u);
    EXPECT_EQ(kPiP[17], 0x8979FB1Bu);
    EXPECT_EQ(kPiS[0][0], 0xD1310BA6u);
    EXPECT_EQ(kPiS[1][0], 0x4B7A70E9u);
    EXPECT_EQ(kPiS[2][0], 0xE93D5A68u);
    EXPECT_EQ(kPiS[3][0], 0x3A39CE37u);
    EXPECT_EQ(kPiS[3][255], 0x3AC372E6u);

    std::vector<uint8_t> bytes;
    auto append = [&bytes](uint32_t w) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<uint8_t>(w >> shift));
        }
    };
    for (uint32_t w : kPiP) {
        append(w);
    }
    for (const auto& box : kPiS) {
        for (uint32_t w : box) {
            append(w);
        }
    }
    unsigned char md[32];
    unsigned int length = 0;
    ASSERT_EQ(EVP_Digest(bytes.data(), bytes.size(), md, &length, EVP_sha256(), nullptr), 1);
    EXPECT_EQ(Hex({md, length}), "b5643208907b11b20e499a42187dc921f9579d28dadfccbe69a5ce232a55952f");
}

TEST(PiDigest, PublishedAbcValue) {
    const std::vector<uint8_t> expected = {0x2a, 0xa1, 0x7b, 0xaa, 0x76, 0xa4, 0xc4, 0xcd,
                                           0x4b, 0x73, 0xa5, 0xf9, 0x34, 0xb4, 0xcc, 0x1a};
    EXPECT_EQ(PiDigest(Bytes("abc"), 16), expected);
    const std::array<uint8_t, 16> key = DeriveKey(2, "abc");
    EXPECT_TRUE(std::equal(key.begin(), key.end(), expected.begin()));
    EXPECT_EQ(DeriveKey(3, "abc"), key);
}

// Pinned values, checked once against a separate implementation: the empty input (padding alone), a
// password of exactly eight bytes (padding is a whole further group) and 300 bytes (the ring wraps).
TEST(PiDigest, PinnedValues) {
    EXPECT_EQ(Hex(PiDigest({}, 16)), "0bd132aa831c56ac1f92e61084a342d2");
    EXPECT_EQ(Hex(DeriveKey(2, "password")), "e6d00ec7c951e166154bbdfcc708ce29");
    std::vector<uint8_t> wrapping(300);
    for (std::size_t i = 0; i < wrapping.size(); ++i) {
        wrapping[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    EXPECT_EQ(Hex(PiDigest(wrapping, 16)), "41167e7af3de33038af94a27210fdf13");
}

TEST(PiDigest, SizeIsCappedAtTheRing) {
    const std::vector<uint8_t> data = Bytes("some password");
    const std::vector<uint8_t> full = PiDigest(data, 256);
    ASSERT_EQ(full.size(), 256u);
    EXPECT_EQ(PiDigest(data, 1000), full);
    EXPECT_TRUE(PiDigest(data, 0).empty());
    const std::vector<uint8_t> prefix = PiDigest(data, 16);
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), full.begin()));
}

// Every input byte reaches the result, also those folded into the ring after it wrapped.
TEST(PiDigest, EveryInputByteCounts) {
    std::vector<uint8_t> data(300, 0x41);
    const std::vector<uint8_t> base = PiDigest(data, 16);
    for (std::size_t i : {0u, 7u, 8u, 255u, 256u, 299u}) {
        auto changed = data;
        changed[i] ^= 0x80;
        EXPECT_NE(PiDigest(changed, 16), base) << "byte " << i;
    }
}

TEST(DeriveKey, OtherMethodsAreRefused) {
    for (int method : {0, 1, 4, 5, 7}) {
        EXPECT_THROW((void)DeriveKey(method, "password"), std::invalid_argument) << method;
    }
}

} // namespace
} // namespace tarnwick
