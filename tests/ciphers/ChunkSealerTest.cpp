#include "base/Format.h"
#include "ciphers/BlockCiphers.h"
#include "tests/ciphers/Reference.h"
#include "tests/support/Bytes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

using testing::RawCbc;

constexpr int kMethods[] = {2, 3, 6};

std::vector<uint8_t> FromHex(std::string_view hex) {
    std::vector<uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

std::array<uint8_t, 16> KeyFromHex(std::string_view hex) {
    const std::vector<uint8_t> bytes = FromHex(hex);
    std::array<uint8_t, 16> key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

using testing::RandomBytes;

// A random source that starts every fill with `head` and fills the rest with `rest`.
RandomFill Scripted(std::vector<uint8_t> head, uint8_t rest = 0) {
    return [head = std::move(head), rest](std::span<uint8_t> out) {
        std::fill(out.begin(), out.end(), rest);
        std::copy(head.begin(), head.end(), out.begin());
    };
}

std::vector<uint8_t> Seal(ChunkSealer& sealer, const std::array<uint8_t, 16>& key, const std::vector<uint8_t>& plain) {
    std::vector<uint8_t> buffer(kChunkBufferSize, 0xCD);
    std::copy(plain.begin(), plain.end(), buffer.begin());
    const std::size_t sealed = sealer.SealChunk(key, buffer.data(), plain.size());
    buffer.resize(sealed);
    return buffer;
}

std::optional<std::vector<uint8_t>> Open(ChunkSealer& sealer, const std::array<uint8_t, 16>& key,
                                         const std::vector<uint8_t>& sealed,
                                         ChunkVariant variant = ChunkVariant::Current) {
    std::vector<uint8_t> buffer(kChunkBufferSize, 0xCD);
    std::copy(sealed.begin(), sealed.end(), buffer.begin());
    const auto length = sealer.OpenChunk(key, variant, buffer.data(), sealed.size());
    if (!length) {
        return std::nullopt;
    }
    buffer.resize(*length);
    return buffer;
}

// The plaintext of every block after the start block, by plain CBC with the sealed start block as IV.
std::vector<uint8_t> RawOpen(int method, const std::array<uint8_t, 16>& key, const std::vector<uint8_t>& sealed,
                             std::size_t b) {
    return RawCbc(method, key, sealed.data(), {sealed.begin() + b, sealed.end()}, false);
}

// Published block vectors, checked through the sealer: the start block it draws first is encrypted
// alone, and a piece made of a zero start block and one sealed block opens to the block's decryption.
TEST(ChunkSealer, PublishedBlockVectors) {
    struct Vector {
        int method;
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Vector vectors[] = {
        // FIPS-197 appendices B and C.1.
        {6, "2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
        {6, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        // Two-key EDE with K1 = bytes 0..7 and K2 = bytes 8..15 (SSLeay/OpenSSL destest ecb2 vectors).
        {3, "0000000000000000ffffffffffffffff", "0000000000000000", "9295b59bb384736e"},
        {3, "ffffffffffffffff0000000000000000", "ffffffffffffffff", "6d6a4a644c7b8c91"},
        // K1 = K2 reduces to single DES (the classic 133457799BBCDFF1 worked example).
        {3, "133457799bbcdff1133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.cipher);
        const auto key = KeyFromHex(v.key);
        const std::vector<uint8_t> plain = FromHex(v.plain);
        const std::vector<uint8_t> cipher = FromHex(v.cipher);
        const std::size_t b = plain.size();

        ChunkSealer sealer(v.method, Scripted(plain));
        ASSERT_EQ(sealer.BlockSize(), b);
        const std::vector<uint8_t> sealed = Seal(sealer, key, {});
        ASSERT_EQ(sealed.size(), 2 * b);
        EXPECT_EQ(std::vector<uint8_t>(sealed.begin(), sealed.begin() + b), cipher);

        std::vector<uint8_t> piece(b, 0);
        piece.insert(piece.end(), cipher.begin(), cipher.end());
        std::vector<uint8_t> buffer(kChunkBufferSize);
        std::copy(piece.begin(), piece.end(), buffer.begin());
        ASSERT_TRUE(sealer.OpenChunk(key, ChunkVariant::Current, buffer.data(), piece.size()));
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + b), plain);
    }
}

// RFC 1321, appendix A.5.
TEST(DeriveKey, Md5OfThePasswordForAes) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [password, digest] : vectors) {
        EXPECT_EQ(DeriveKey(6, password), KeyFromHex(digest)) << password;
    }
}

// A sealed chunk is plain CBC: the sealed start block is the IV of the data blocks and of the closing
// block, which holds the remaining bytes and the marker. Methods 3 and 6 are opened by OpenSSL on its
// own, method 2 by the full round structure.
TEST(ChunkSealer, SealedChunksAreStandardCbc) {
    std::mt19937 rng(11);
    for (int method : kMethods) {
        ChunkSealer sealer(method);
        const std::size_t b = sealer.BlockSize();
        std::vector<std::size_t> sizes;
        for (std::size_t n = 1; n <= 2 * b + 1; ++n) {
            sizes.push_back(n);
        }
        for (std::size_t n : {100u, 1000u, 8175u, 8176u}) {
            sizes.push_back(std::min<std::size_t>(n, sealer.PlainChunkSize()));
        }
        for (std::size_t n : sizes) {
            SCOPED_TRACE("method " + std::to_string(method) + ", n " + std::to_string(n));
            const auto key = std::array<uint8_t, 16>{
                static_cast<uint8_t>(n), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, static_cast<uint8_t>(method)};
            const std::vector<uint8_t> plain = RandomBytes(n, rng);
            const std::size_t r = n % b;
            const std::vector<uint8_t> sealed = Seal(sealer, key, plain);
            ASSERT_EQ(sealed.size(), n - r + 2 * b);

            const std::vector<uint8_t> raw = RawOpen(method, key, sealed, b);
            ASSERT_EQ(raw.size(), n - r + b);
            EXPECT_TRUE(std::equal(plain.begin(), plain.end(), raw.begin()));
            const uint8_t marker = raw.back();
            EXPECT_EQ(marker & 1, r != 0 ? 1 : 0);
            if (r != 0) {
                EXPECT_EQ((marker >> 1) & (b - 1), r);
            }

            EXPECT_EQ(Open(sealer, key, sealed), plain);
        }
    }
}

TEST(ChunkSealer, SealedLengths) {
    struct Case {
        int method;
        std::size_t n;
        std::size_t sealed;
    };
    const Case cases[] = {
        {2, 8176, 8192}, {3, 8176, 8192}, {6, 8160, 8192}, {2, 100, 112}, {3, 100, 112},   {6, 100, 128},
        {6, 1, 32},      {2, 1, 16},      {3, 8, 24},      {6, 16, 48},   {6, 8159, 8176},
    };
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        ChunkSealer sealer(c.method);
        const std::vector<uint8_t> plain = RandomBytes(c.n, rng);
        const std::vector<uint8_t> sealed = Seal(sealer, DeriveKey(c.method, "length"), plain);
        EXPECT_EQ(sealed.size(), c.sealed) << c.method << " " << c.n;
        EXPECT_EQ(Open(sealer, DeriveKey(c.method, "length"), sealed), plain) << c.method << " " << c.n;
    }
}

// The marker keeps its random bits random and never lets them reach the flag or the count field; the
// filler comes from the generator; the start block is the generator's block encrypted alone.
TEST(ChunkSealer, TailMarkerAndFillerLayout) {
    for (int method : kMethods) {
        for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0xA5}}) {
            ChunkSealer sealer(method, Scripted({}, fill));
            const std::size_t b = sealer.BlockSize();
            const auto key = DeriveKey(method, "marker");
            for (std::size_t r = 0; r < b; ++r) {
                SCOPED_TRACE("method " + std::to_string(method) + ", fill " + std::to_string(fill) + ", r " +
                             std::to_string(r));
                const std::vector<uint8_t> plain(b + r, 0x3C);
                const std::vector<uint8_t> sealed = Seal(sealer, key, plain);
                static constexpr uint8_t kZero[16] = {};
                const std::vector<uint8_t> start =
                    RawCbc(method, key, kZero, {sealed.begin(), sealed.begin() + b}, false);
                EXPECT_EQ(start, std::vector<uint8_t>(b, fill));

                const std::vector<uint8_t> raw = RawOpen(method, key, sealed, b);
                const std::vector<uint8_t> closing(raw.end() - b, raw.end());
                for (std::size_t i = 0; i < r; ++i) {
                    EXPECT_EQ(closing[i], 0x3C);
                }
                for (std::size_t i = r; i + 1 < b; ++i) {
                    EXPECT_EQ(closing[i], fill) << "filler byte " << i;
                }
                const uint8_t randomBits = r == 0 ? 0xFE : (b == 8 ? 0xF0 : 0xE0);
                const uint8_t expected = static_cast<uint8_t>((fill & randomBits) | (r == 0 ? 0 : (r << 1) | 1));
                EXPECT_EQ(closing[b - 1], expected);
                EXPECT_EQ(Open(sealer, key, sealed), plain);
            }
        }
    }
}

TEST(ChunkSealer, SealingTwiceDiffersAndOpensTheSame) {
    std::mt19937 rng(3);
    for (int method : kMethods) {
        ChunkSealer sealer(method);
        const auto key = DeriveKey(method, "twice");
        for (std::size_t n : {std::size_t{1}, std::size_t{16}, sealer.PlainChunkSize()}) {
            const std::vector<uint8_t> plain = RandomBytes(n, rng);
            const std::vector<uint8_t> first = Seal(sealer, key, plain);
            const std::vector<uint8_t> second = Seal(sealer, key, plain);
            ASSERT_EQ(first.size(), second.size());
            // A fresh start block changes every sealed block.
            const std::size_t b = sealer.BlockSize();
            for (std::size_t at = 0; at < first.size(); at += b) {
                EXPECT_FALSE(std::equal(first.begin() + at, first.begin() + at + b, second.begin() + at))
                    << "method " << method << ", block at " << at;
            }
            EXPECT_EQ(Open(sealer, key, first), plain);
            EXPECT_EQ(Open(sealer, key, second), plain);
        }
    }
}

// One sealer serves a whole run: every chunk is sealed and opened under the key passed with it, also
// when sealing and opening alternate on the same context.
TEST(ChunkSealer, EveryChunkUsesTheKeyPassedIn) {
    std::mt19937 rng(9);
    for (int method : kMethods) {
        ChunkSealer sealer(method);
        const auto key1 = DeriveKey(method, "first key");
        const auto key2 = DeriveKey(method, "second key");
        const std::vector<uint8_t> plain1 = RandomBytes(500, rng);
        const std::vector<uint8_t> plain2 = RandomBytes(500, rng);
        const std::vector<uint8_t> sealed1 = Seal(sealer, key1, plain1);
        EXPECT_EQ(Open(sealer, key1, sealed1), plain1);
        const std::vector<uint8_t> sealed2 = Seal(sealer, key2, plain2);

        ChunkSealer reader(method);
        EXPECT_EQ(Open(reader, key1, sealed1), plain1);
        EXPECT_EQ(Open(reader, key2, sealed2), plain2);
        const auto wrong = Open(reader, key1, sealed2);
        EXPECT_TRUE(!wrong || *wrong != plain2) << "method " << method;
    }
}

// Sealing a run of chunks at once gives the bytes of sealing them one by one from the same random
// stream, each under its own key: eight-chunk groups of full chunks, the groups broken by a short chunk,
// and a short tail. Every sealed chunk also opens through OpenSSL's CBC to its plaintext.
TEST(ChunkSealer, SeveralChunksAtOnceAsOneByOne) {
    auto stream = [](uint32_t seed) {
        return [rng = std::mt19937(seed)](std::span<uint8_t> out) mutable {
            for (auto& b : out) {
                b = static_cast<uint8_t>(rng());
            }
        };
    };
    std::mt19937 rng(17);
    for (int method : kMethods) {
        SCOPED_TRACE("method " + std::to_string(method));
        ChunkSealer together(method, stream(5));
        ChunkSealer alone(method, stream(5));
        const std::size_t full = together.PlainChunkSize();
        std::vector<std::size_t> sizes(19, full);
        sizes[9] = 100;
        sizes.back() = full - 1;
        std::vector<std::vector<uint8_t>> plains;
        std::vector<std::vector<uint8_t>> buffers;
        std::vector<std::array<uint8_t, 16>> keys;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            plains.push_back(RandomBytes(sizes[i], rng));
            buffers.emplace_back(kChunkBufferSize, 0xCD);
            std::copy(plains[i].begin(), plains[i].end(), buffers[i].begin());
            keys.push_back(DeriveKey(method, "chunk key " + std::to_string(i)));
        }
        std::vector<uint8_t*> pointers;
        for (auto& buffer : buffers) {
            pointers.push_back(buffer.data());
        }
        std::vector<std::size_t> counts = sizes;
        together.SealChunks(keys, pointers, counts);
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            SCOPED_TRACE("chunk " + std::to_string(i));
            const std::vector<uint8_t> expected = Seal(alone, keys[i], plains[i]);
            ASSERT_EQ(counts[i], expected.size());
            const std::vector<uint8_t> sealed(buffers[i].begin(), buffers[i].begin() + counts[i]);
            EXPECT_EQ(sealed, expected);
            const std::size_t b = together.BlockSize();
            const std::vector<uint8_t> raw = RawOpen(method, keys[i], sealed, b);
            EXPECT_TRUE(std::equal(plains[i].begin(), plains[i].end(), raw.begin()));
        }
    }
}

// The writer of version 1.50 put the whole count byte in the closing block; the reader accepts it only
// with the outdated rule, and a count above B - 1 cannot come from a valid container.
TEST(ChunkSealer, OutdatedVariantReadsTheWholeCountByte) {
    std::mt19937 rng(13);
    for (int method : {2, 3}) {
        ChunkSealer reader(method);
        const auto key = DeriveKey(method, "old format");
        auto sealOutdated = [&](const std::vector<uint8_t>& plain, uint8_t countByte) {
            const std::size_t q = plain.size() / 8;
            std::vector<uint8_t> blocks = RandomBytes(8, rng);
            blocks.insert(blocks.end(), plain.begin(), plain.begin() + 8 * q);
            std::vector<uint8_t> closing = RandomBytes(8, rng);
            std::copy(plain.begin() + 8 * q, plain.end(), closing.begin());
            closing[7] = countByte;
            blocks.insert(blocks.end(), closing.begin(), closing.end());
            static constexpr uint8_t kZero[8] = {};
            return RawCbc(method, key, kZero, blocks, true);
        };
        for (std::size_t r = 0; r < 8; ++r) {
            const std::vector<uint8_t> plain = RandomBytes(24 + r, rng);
            const std::vector<uint8_t> sealed = sealOutdated(plain, static_cast<uint8_t>(r));
            EXPECT_EQ(Open(reader, key, sealed, ChunkVariant::Outdated), plain) << method << " " << r;
            if (r != 0) {
                EXPECT_NE(Open(reader, key, sealed, ChunkVariant::Current), plain) << method << " " << r;
            }
        }
        for (uint8_t countByte : {uint8_t{8}, uint8_t{9}, uint8_t{0x80}, uint8_t{0xFF}}) {
            const std::vector<uint8_t> sealed = sealOutdated(RandomBytes(20, rng), countByte);
            // Such a byte only comes from a wrong password or damage: the piece opens with B - 1 bytes
            // in its closing block and the check value reports the run.
            const auto opened = Open(reader, key, sealed, ChunkVariant::Outdated);
            ASSERT_TRUE(opened.has_value()) << int{countByte};
            EXPECT_EQ(opened->size(), 16u + 7u) << int{countByte};
            // The current rule reads only the count field, so any byte gives a length.
            EXPECT_TRUE(Open(reader, key, sealed, ChunkVariant::Current).has_value());
        }
    }
}

TEST(ChunkSealer, PiecesShorterThanTwoBlocksAreInvalid) {
    for (int method : kMethods) {
        ChunkSealer sealer(method);
        const std::size_t b = sealer.BlockSize();
        const auto key = DeriveKey(method, "short");
        std::vector<uint8_t> buffer(kChunkBufferSize, 0x11);
        for (std::size_t m : {std::size_t{0}, std::size_t{1}, b, 2 * b - 1}) {
            for (ChunkVariant variant : {ChunkVariant::Current, ChunkVariant::Outdated}) {
                EXPECT_EQ(sealer.OpenChunk(key, variant, buffer.data(), m), std::nullopt) << method << " " << m;
            }
        }
        // Two blocks are the smallest valid piece: an empty chunk.
        const std::vector<uint8_t> sealed = Seal(sealer, key, {});
        ASSERT_EQ(sealed.size(), 2 * b);
        EXPECT_EQ(Open(sealer, key, sealed), std::vector<uint8_t>{});
    }
}

TEST(ChunkSealer, BytesBeyondTheLastWholeBlockAreIgnored) {
    std::mt19937 rng(17);
    for (int method : kMethods) {
        ChunkSealer sealer(method);
        const std::size_t b = sealer.BlockSize();
        const auto key = DeriveKey(method, "trailing");
        const std::vector<uint8_t> plain = RandomBytes(100, rng);
        const std::vector<uint8_t> sealed = Seal(sealer, key, plain);
        for (std::size_t extra = 1; extra < b; ++extra) {
            std::vector<uint8_t> longer = sealed;
            const std::vector<uint8_t> tail = RandomBytes(extra, rng);
            longer.insert(longer.end(), tail.begin(), tail.end());
            EXPECT_EQ(Open(sealer, key, longer), plain) << method << " " << extra;
        }
    }
}

TEST(ChunkSealer, SizesAndMethods) {
    for (int method : {0, 1, 4, 5, 7}) {
        EXPECT_THROW(ChunkSealer{method}, std::invalid_argument) << method;
    }
    const std::pair<int, std::size_t> shapes[] = {{2, 8}, {3, 8}, {6, 16}};
    for (const auto& [method, b] : shapes) {
        ChunkSealer sealer(method);
        EXPECT_EQ(sealer.BlockSize(), b);
        EXPECT_EQ(sealer.PlainChunkSize(), WriterChunkSize(method));
        EXPECT_EQ(sealer.PlainChunkSize() + 2 * b, 8192u);
        std::vector<uint8_t> buffer(kChunkBufferSize + 64);
        const auto key = DeriveKey(method, "sizes");
        EXPECT_THROW(sealer.SealChunk(key, buffer.data(), sealer.PlainChunkSize() + 1), std::length_error);
        EXPECT_THROW((void)sealer.OpenChunk(key, ChunkVariant::Current, buffer.data(), kChunkBufferSize + 1),
                     std::length_error);
    }
}

TEST(SelfTestBlockCiphers, PassesOnThisBuild) {
    EXPECT_TRUE(SelfTestBlockCiphers());
}

} // namespace
} // namespace tarnwick
