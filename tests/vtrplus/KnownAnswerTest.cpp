/*
 * Checks the engine against the frozen answers in the KnownAnswers tables, then rebuilds one
 * session by hand from libargon2, OpenSSL's HMAC and AES, and Hctr2, and compares the two.
 * Sessions are stacked: each test starts by asserting that VTR_EndLastSession returns 0 (none
 * open), and ends every session it starts, so the counts it checks stay exact. Buffer and chain
 * answers hold full hex for short outputs and a SHA-256 digest for long ones. The session test
 * with no threads runs in a forked child and reports through its exit status.
 */
#include "tests/support/Process.h"
#include "tests/vtrplus/KnownAnswers.h"
#include "tests/vtrplus/VtrTestSupport.h"

#include "vtrplus/Crc32c.h"
#include "vtrplus/Hctr2.h"

#include <argon2.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

namespace vtrtest {
namespace {

// Hashes the whole buffer into a 32-byte digest and returns it as hex; the length written back is
// not used.
std::string Sha256Hex(const Buffer& data) {
    Buffer md(32);
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), md.data(), &length, EVP_sha256(), nullptr);
    return Hex(md);
}

// Keeps the answer tables short: up to 64 bytes the output is compared as full hex, and beyond
// that as "sha256:" and its digest, so an 8192-byte output becomes "sha256:" followed by 64 hex
// digits.
std::string Answer(const Buffer& output) {
    return output.size() <= 64 ? Hex(output) : "sha256:" + Sha256Hex(output);
}

// Every container of method 4 and every encrypted message depends on these answers: a change in the
// engine that breaks one breaks the files and texts users already have.
TEST(KnownAnswers, EngineGivesTheFrozenAnswers) {
    // The two sessions below must be the only ones open, or the counts checked at the end would be
    // off.
    ASSERT_EQ(VTR_EndLastSession(), 0);
    int32_t sessions[2];
    for (int i = 0; i < 2; ++i) {
        const Buffer password = FromHex(kat::kPasswords[i].hex);
        sessions[i] = VTR_StartSession(password.data(), High(password), Count(password));
        ASSERT_GT(sessions[i], 0);
        // The table holds unsigned values while the engine returns int32_t, so the CRC is compared
        // as uint32_t.
        EXPECT_EQ(static_cast<uint32_t>(VTR_GetSessionCRC(sessions[i])), kat::kPasswords[i].crc) << "password " << i;
    }

    for (const kat::BufferVector& v : kat::kBuffers) {
        // The seed is length * 100 + times (length 16, times 3 gives seed 1603), so each vector
        // has its own input; changing this formula changes every frozen output.
        const Buffer input =
            Pattern(v.length, static_cast<uint32_t>(v.length * 100 + static_cast<std::size_t>(v.times)));
        const Buffer output = Encrypted(input, v.times, sessions[0]);
        EXPECT_EQ(Answer(output), v.output) << "length " << v.length << " times " << v.times;
        EXPECT_EQ(Decrypted(output, v.times, sessions[0]), input) << "length " << v.length << " times " << v.times;
    }
    // Ending returns how many sessions are still open: 1 after the first end, 0 after the second.
    EXPECT_EQ(VTR_EndLastSession(), 1);
    EXPECT_EQ(VTR_EndLastSession(), 0);

    const Buffer password = FromHex(kat::kPasswords[1].hex);
    int32_t encoder = -1;
    int32_t decoder = -1;
    std::size_t index = 0;
    // Steps come in groups of eight: at index 0 a fresh encoder and decoder start, and after the
    // eighth step both end, so each group starts from a new session state.
    for (const kat::ChainStep& step : kat::kChain) {
        if (index == 0) {
            encoder = VTR_StartSession(password.data(), High(password), Count(password));
            decoder = VTR_StartSession(password.data(), High(password), Count(password));
            ASSERT_GT(decoder, 0);
        }
        SCOPED_TRACE("times " + std::to_string(step.times) + " write-back " + std::to_string(step.writeBack) +
                     " length " + std::to_string(step.length));
        const Buffer input = Pattern(step.length, static_cast<uint32_t>(500 + index));
        EXPECT_EQ(WriteBackKey(input), step.writeBackKey);
        const Buffer output = Encrypted(input, step.times, encoder);
        EXPECT_EQ(Answer(output), step.output);
        // The decoder is a session of its own and must follow the encoder step by step; it only
        // keeps the same state if it gets the same restructure and write-back, which holds because
        // opened equals input.
        const Buffer opened = Decrypted(output, step.times, decoder);
        EXPECT_EQ(opened, input);
        for (int32_t session : {encoder, decoder}) {
            VTR_ReStructSession(session, 8192);
        }
        if (step.writeBack) {
            VTR_SessionWriteBack(encoder, 1, WriteBackKey(input));
            VTR_SessionWriteBack(decoder, 1, WriteBackKey(opened));
        }
        // After the eighth step both sessions end, in reverse order, and index goes back to 0 so
        // the next step starts a new pair.
        if (++index == 8) {
            index = 0;
            EXPECT_EQ(VTR_EndLastSession(), 1);
            EXPECT_EQ(VTR_EndLastSession(), 0);
        }
    }
}

// Where no thread can be started, a session still starts, on one thread, with the same key: a
// child whose user may run no further process (the limit does not bind root, so it acts as nobody).
TEST(KnownAnswers, SessionKeyIsTheSameWithoutThreads) {
    const Buffer password = FromHex(kat::kPasswords[0].hex);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A nonzero result from TakeAwayThreads becomes the exit status, so the parent can tell
        // this failure apart from codes 13 and 14.
        if (const int failed = tarnwick::testing::TakeAwayThreads(); failed != 0) {
            ::_exit(failed);
        }
        const int32_t session = VTR_StartSession(password.data(), High(password), Count(password));
        if (session <= 0) {
            ::_exit(13);
        }
        ::_exit(static_cast<uint32_t>(VTR_GetSessionCRC(session)) == kat::kPasswords[0].crc ? 0 : 14);
    }
    // WIFEXITED must hold first: a child killed by a signal has no exit status to read.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 10-12: the child could not take away its threads; 13: no session; 14: another key.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// For each vector the charset is built from its code plus the user characters; converting the data
// must return the text's count and write exactly its bytes, and converting back must restore the
// data.
TEST(KnownAnswers, TextsKeepTheirFrozenForm) {
    for (const kat::TextVector& v : kat::kTexts) {
        VTR_GenerateCharset(v.code);
        const Buffer user = FromHex(v.userChars);
        VTR_AddCharset(user.data(), High(user), Count(user));
        const Buffer data = FromHex(v.data);
        const Buffer text = FromHex(v.text);
        Buffer written(text.size());
        EXPECT_EQ(VTR_BufferToString(data.data(), High(data), Count(data), written.data(), High(written)), Count(text));
        EXPECT_EQ(Hex(written), v.text) << "code " << v.code;
        Buffer read(data.size());
        EXPECT_EQ(VTR_StringToBuffer(text.data(), High(text), Count(text), read.data(), High(read)), Count(data));
        EXPECT_EQ(read, data) << "code " << v.code;
    }
    VTR_CloseCharset();
}

// The engine rebuilt from its documented parts outside the library: Argon2id straight from libargon2,
// the labelled HMACs from OpenSSL, the state changes from OpenSSL's AES, and each pass from the HCTR2
// that the published vectors check. Two chunks of a session must come out alike.
Buffer Hmac(const Buffer& key, std::string_view label, const Buffer& suffix = {}) {
    // The HMAC message is the label's bytes followed by the optional suffix; the SHA-256 result is
    // 32 bytes.
    Buffer message(label.begin(), label.end());
    message.insert(message.end(), suffix.begin(), suffix.end());
    Buffer out(32);
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message.data(), message.size(), out.data(), &length);
    return out;
}

// Encrypts exactly one 16-byte block with AES-256 in ECB with padding off; out starts at 32 bytes,
// more than the update writes, and is cut to 16. The key must be 32 bytes, as the HMAC-derived
// state key is.
Buffer AesBlock(const Buffer& key, const Buffer& block) {
    Buffer out(32);
    int written = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &written, block.data(), 16);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(16);
    return out;
}

// Writes value in little-endian order into bytes positions from at: 8192 in 4 bytes gives 00 20 00
// 00.
void PutLe(Buffer& b, std::size_t at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        b[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// chain = AES(state key, chain ^ change) ^ chain
void Advance(Buffer& chain, const Buffer& stateKey, const Buffer& change) {
    // The change is XORed into a copy, so the AES output is XORed into the chain as it was before
    // this step.
    Buffer input = chain;
    for (std::size_t i = 0; i < 16; ++i) {
        input[i] ^= change[i];
    }
    const Buffer output = AesBlock(stateKey, input);
    for (std::size_t i = 0; i < 16; ++i) {
        chain[i] ^= output[i];
    }
}

TEST(KnownAnswers, MatchesAStraightRecomputationFromItsParts) {
    const std::string_view passwordText = "Tarnwick";
    const Buffer password = Bytes(passwordText);
    Buffer master(64);
    const Buffer salt = Bytes("tarnwick vtr+ v2");
    // argon2_hash takes time cost 3, 64 * 1024 KiB of memory and parallelism 2, with no secret or
    // associated data, and derives a 64-byte master key with Argon2id version 1.3.
    ASSERT_EQ(argon2_hash(3, 64 * 1024, 2, password.data(), password.size(), salt.data(), salt.size(), master.data(),
                          master.size(), nullptr, 0, Argon2_id, ARGON2_VERSION_13),
              ARGON2_OK);
    const Buffer check = Hmac(master, "tarnwick-vtr 2 check");
    Buffer chain = Hmac(master, "tarnwick-vtr 2 chain");
    chain.resize(16);
    const Buffer stateKey = Hmac(master, "tarnwick-vtr 2 state");

    // Each repetition r builds a 32-byte tweak: the 16-byte chain, the position in 8 bytes at 16,
    // the data size in 4 bytes at 24, times at 28, r at 29, zeros at 30 and 31. For the second
    // chunk, size 8176 puts F0 1F 00 00 at 24. Each pass keys Hctr2 with an HMAC of the one byte
    // r. The chain is captured by reference, so the Advance calls below change the tweak of later
    // chunks.
    auto expectedChunk = [&](Buffer data, uint64_t position, int times) {
        for (int r = 0; r < times; ++r) {
            Buffer tweak = chain;
            tweak.resize(32, 0);
            PutLe(tweak, 16, position, 8);
            PutLe(tweak, 24, data.size(), 4);
            tweak[28] = static_cast<uint8_t>(times);
            tweak[29] = static_cast<uint8_t>(r);
            const Buffer key = Hmac(master, "tarnwick-vtr 2 wide", Buffer{static_cast<uint8_t>(r)});
            vtrplus::Hctr2 pass;
            EXPECT_TRUE(pass.SetKey(key.data()));
            EXPECT_TRUE(pass.Encrypt(tweak, data.data(), data.size()));
        }
        return data;
    };

    ASSERT_EQ(VTR_EndLastSession(), 0);
    const int32_t session = Start(passwordText);
    ASSERT_GT(session, 0);
    // The session CRC is the first four bytes of the check HMAC, read little-endian.
    EXPECT_EQ(static_cast<uint32_t>(VTR_GetSessionCRC(session)),
              static_cast<uint32_t>(check[0] | check[1] << 8 | check[2] << 16 | check[3] << 24));
    // This ties the rebuilt value to the frozen table: the first frozen password must give this
    // same CRC.
    EXPECT_EQ(VTR_GetSessionCRC(session), static_cast<int32_t>(kat::kPasswords[0].crc));

    const Buffer first = Pattern(8192, 1);
    // The first chunk is at position 0 with one repetition, under the chain as first derived.
    EXPECT_EQ(Encrypted(first, 1, session), expectedChunk(first, 0, 1));

    const int32_t w = WriteBackKey(first);
    // The write-back key is the CRC-32C of the chunk, computed here with Crc32c's default path.
    EXPECT_EQ(static_cast<uint32_t>(w), vtrplus::Crc32c(first.data(), first.size()));
    // The engine restructures and then writes back, and the rebuilt chain is advanced in that same
    // order: an 'R' block holding 8192 at byte 4 and 1 at byte 8, then a 'W' block holding mode 1
    // at byte 4 and the key at byte 8.
    VTR_ReStructSession(session, 8192);
    VTR_SessionWriteBack(session, 1, w);
    Buffer restructure(16, 0);
    restructure[0] = 'R';
    PutLe(restructure, 4, 8192, 4);
    PutLe(restructure, 8, 1, 8);
    Advance(chain, stateKey, restructure);
    Buffer writeBack(16, 0);
    writeBack[0] = 'W';
    PutLe(writeBack, 4, 1, 4);
    PutLe(writeBack, 8, static_cast<uint32_t>(w), 4);
    Advance(chain, stateKey, writeBack);

    // The second chunk, 8176 bytes at position 1 with three repetitions, only matches if both
    // advances above are right.
    const Buffer second = Pattern(8176, 2);
    EXPECT_EQ(Encrypted(second, 3, session), expectedChunk(second, 1, 3));
    // Only this session was open, so ending it leaves 0.
    EXPECT_EQ(VTR_EndLastSession(), 0);
}

} // namespace
} // namespace vtrtest
