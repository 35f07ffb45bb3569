// The engine's hash and cipher primitives against OpenSSL's own one-shot functions: they keep state
// between calls (key states, a live cipher context), so these tests mix keys, lengths and part splits
// on one object to catch state that leaks from one call into the next.

#include "vtrplus/Polyval.h"
#include "vtrplus/Primitives.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace vtrplus {
namespace {

using Buffer = std::vector<uint8_t>;

Buffer Pattern(std::size_t size, uint8_t seed) {
    Buffer out(size);
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<uint8_t>(i * 31 + seed * 7 + 3);
    }
    return out;
}

Digest ReferenceHmac(const Buffer& key, const Buffer& message) {
    Digest out{};
    unsigned int length = 0;
    static const uint8_t kEmpty = 0;
    HMAC(EVP_sha256(), key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()), message.data(), message.size(),
         out.data(), &length);
    EXPECT_EQ(length, out.size());
    return out;
}

TEST(HmacSha256, MatchesOpenSslForEveryKeyLengthAndPartSplit) {
    HmacSha256 hmac;
    ASSERT_TRUE(hmac.Ready());
    // Keys around the block size (longer keys are hashed first), messages around the padding edges.
    for (std::size_t keyLength : {0, 1, 31, 32, 33, 63, 64, 65, 100, 200}) {
        const Buffer key = Pattern(keyLength, static_cast<uint8_t>(keyLength));
        for (std::size_t messageLength : {0, 1, 55, 56, 63, 64, 65, 119, 8160}) {
            const Buffer message = Pattern(messageLength, static_cast<uint8_t>(messageLength + 1));
            const Digest expected = ReferenceHmac(key, message);
            const Bytes all(message);
            const std::size_t cut = messageLength / 3;
            const std::size_t nextCut = std::min(messageLength, cut + 1);
            Digest whole{};
            Digest split{};
            ASSERT_TRUE(hmac.Compute(Bytes(key), {all}, whole));
            // The same key again without re-keying: the kept states must not have been consumed.
            ASSERT_TRUE(
                hmac.Compute({all.first(cut), Bytes(), all.subspan(cut, nextCut - cut), all.subspan(nextCut)}, split));
            EXPECT_EQ(whole, expected) << "key " << keyLength << " message " << messageLength;
            EXPECT_EQ(split, expected) << "key " << keyLength << " message " << messageLength;
        }
    }
}

TEST(HmacSha256, GivesThePublishedAnswerAndNeedsAKey) {
    HmacSha256 hmac;
    Digest out{};
    EXPECT_FALSE(hmac.Compute({}, out));
    // RFC 4231, test case 2.
    const std::string_view key = "Jefe";
    const std::string_view data = "what do ya want for nothing?";
    ASSERT_TRUE(hmac.Compute(Bytes(reinterpret_cast<const uint8_t*>(key.data()), key.size()),
                             {Bytes(reinterpret_cast<const uint8_t*>(data.data()), data.size())}, out));
    const Digest expected = {0x5b, 0xdc, 0xc1, 0x46, 0xbf, 0x60, 0x75, 0x4e, 0x6a, 0x04, 0x24,
                             0x26, 0x08, 0x95, 0x75, 0xc7, 0x5a, 0x00, 0x3f, 0x08, 0x9d, 0x27,
                             0x39, 0x83, 0x9d, 0xec, 0x58, 0xb9, 0x64, 0xec, 0x38, 0x43};
    EXPECT_EQ(out, expected);
}

TEST(Sha256, MatchesOpenSslAcrossRestartsAndPieces) {
    Sha256 sha;
    ASSERT_TRUE(sha.Ready());
    for (std::size_t length : {0, 3, 55, 56, 64, 100, 8222}) {
        const Buffer data = Pattern(length, 9);
        Digest expected{};
        unsigned int size = 0;
        ASSERT_EQ(EVP_Digest(data.data(), data.size(), expected.data(), &size, EVP_sha256(), nullptr), 1);
        const Bytes all(data);
        const std::size_t cut = length / 2;
        Digest out{};
        ASSERT_TRUE(sha.Start() && sha.Update(all.first(cut)) && sha.Update(all.subspan(cut)) && sha.Finish(out));
        EXPECT_EQ(out, expected) << "length " << length;
    }
}

// Secrets of every shape the engine wipes, filled with non-zero bytes and watched by one wiper that
// goes out of scope by the way out named.
struct Secrets {
    Block block;
    uint8_t buffer[300];
    uint64_t word;
    uint8_t byte;
};

void Fill(Secrets& secrets) {
    std::fill(secrets.block.begin(), secrets.block.end(), uint8_t{0xAB});
    std::fill(std::begin(secrets.buffer), std::end(secrets.buffer), uint8_t{0xCD});
    secrets.word = 0x0123456789ABCDEFu;
    secrets.byte = 0x5A;
}

bool AllZero(const Secrets& secrets) {
    auto zero = [](uint8_t b) { return b == 0; };
    return std::all_of(secrets.block.begin(), secrets.block.end(), zero) &&
           std::all_of(std::begin(secrets.buffer), std::end(secrets.buffer), zero) && secrets.word == 0 &&
           secrets.byte == 0;
}

// Returns early, as a failed library call does, unless told to run through.
bool WorkThatReturnsEarly(Secrets& secrets, bool fail) {
    const ScopedWipe wipe(secrets.block, secrets.buffer, secrets.word, secrets.byte);
    if (fail) {
        return false;
    }
    secrets.byte ^= 1;
    return true;
}

void WorkThatThrows(Secrets& secrets) {
    const ScopedWipe wipe(secrets.block, secrets.buffer, secrets.word, secrets.byte);
    throw std::runtime_error("a failing step");
}

TEST(ScopedWipe, WipesEverythingItHoldsOnEveryWayOut) {
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "early return" : "end of scope");
        Secrets secrets{};
        Fill(secrets);
        EXPECT_EQ(WorkThatReturnsEarly(secrets, fail), !fail);
        EXPECT_TRUE(AllZero(secrets));
    }
    Secrets secrets{};
    Fill(secrets);
    EXPECT_THROW(WorkThatThrows(secrets), std::runtime_error);
    EXPECT_TRUE(AllZero(secrets));
}

// Only what it is given: the bytes next to a wiped one stay.
TEST(ScopedWipe, LeavesTheNeighboursOfWhatItWipes) {
    Secrets secrets{};
    Fill(secrets);
    { const ScopedWipe wipe(secrets.word); }
    EXPECT_EQ(secrets.word, 0u);
    EXPECT_EQ(secrets.byte, 0x5A);
    EXPECT_EQ(secrets.buffer[299], 0xCD);
}

} // namespace
} // namespace vtrplus
