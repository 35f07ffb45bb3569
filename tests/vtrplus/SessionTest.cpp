/*
 * Exercises the engine's session stack through its C interface. Sessions start from password
 * bytes, end newest first and never hand out a handle twice. The write-back key covers only the
 * counted bytes. In the chunk protocol, a decoder stays in step only by making the encoder's
 * restructure and write-back calls with the same values and in the same order. All tests share one
 * stack, so each ends what it starts.
 */
#include "tests/vtrplus/VtrTestSupport.h"

#include <gtest/gtest.h>

namespace vtrtest {
namespace {

TEST(SessionStack, RefusesEmptyOrMisfittingPasswords) {
    // The return value is the number of sessions still open after ending one, which is why an
    // empty stack also gives 0.
    ASSERT_EQ(VTR_EndLastSession(), 0) << "no session left over, and 0 when there is none";
    const Buffer password = Bytes("secret");
    // Buffers are passed as pointer, highest index and count; a count of zero is refused.
    EXPECT_EQ(VTR_StartSession(password.data(), High(password), 0), -1);
    EXPECT_EQ(VTR_StartSession(nullptr, -1, 0), -1);
    EXPECT_EQ(VTR_StartSession(password.data(), High(password), -3), -1);
    // A three-byte array has highest index 2, so a count of 6 does not fit.
    EXPECT_EQ(VTR_StartSession(password.data(), 2, 6), -1) << "length beyond the array";
    EXPECT_EQ(VTR_StartSession(nullptr, 5, 6), -1);
    EXPECT_EQ(VTR_EndLastSession(), 0);
}

TEST(SessionStack, EndsNewestFirstAndNeverReusesHandles) {
    const int32_t first = Start("stack password");
    const int32_t second = Start("another password");
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_NE(first, second);
    // Two passwords give two different, nonzero check values.
    EXPECT_NE(VTR_GetSessionCRC(first), VTR_GetSessionCRC(second));
    EXPECT_NE(VTR_GetSessionCRC(first), 0);

    const Buffer plain = Pattern(100, 1);
    const Buffer sealedByFirst = Encrypted(plain, 2, first);
    EXPECT_NE(Encrypted(plain, 2, second), sealedByFirst);

    // The newest session is ended first, and one session remains.
    EXPECT_EQ(VTR_EndLastSession(), 1);
    // An ended handle reports a check value of 0.
    EXPECT_EQ(VTR_GetSessionCRC(second), 0);
    EXPECT_EQ(Encrypted(plain, 2, second), plain) << "an ended session transforms nothing";
    EXPECT_EQ(Decrypted(sealedByFirst, 2, first), plain) << "the older session lives on";
    EXPECT_EQ(VTR_EndLastSession(), 0);
    EXPECT_EQ(VTR_GetSessionCRC(first), 0);
    EXPECT_EQ(VTR_EndLastSession(), 0);

    // The stack is empty again, yet the new session gets a handle that neither earlier session
    // had.
    const int32_t again = Start("stack password");
    ASSERT_GT(again, 0);
    EXPECT_NE(again, first);
    EXPECT_NE(again, second);
    // Only the password matters, so the fresh session reproduces the first session's output.
    EXPECT_EQ(Encrypted(plain, 2, again), sealedByFirst) << "a session depends on its password alone";
    EXPECT_EQ(Encrypted(plain, 2, first), plain) << "a stale handle does not reach the new session";
    EXPECT_EQ(Encrypted(plain, 2, second), plain);
    EXPECT_EQ(VTR_EndLastSession(), 0);
}

TEST(WriteBackKey, DependsOnTheCountedBytesOnly) {
    const Buffer data = Pattern(8192, 5);
    const int32_t key = WriteBackKey(data);
    EXPECT_EQ(WriteBackKey(data), key);
    Buffer changed = data;
    // A single bit flipped at byte 4000 is enough to change the key.
    changed[4000] ^= 0x10;
    EXPECT_NE(WriteBackKey(changed), key);
    Buffer longer = data;
    longer.resize(10240, 0xEE);
    // Bytes past the count are ignored: highest index 10239 with count 8192 gives the same key as
    // the 8192-byte buffer.
    EXPECT_EQ(VTR_GetWriteBackKey(longer.data(), High(longer), 8192), key);
    EXPECT_NE(VTR_GetWriteBackKey(data.data(), High(data), 8191), key);
    // An 11-byte array (highest index 10) with count 12 gives 0.
    EXPECT_EQ(VTR_GetWriteBackKey(data.data(), 10, 12), 0) << "count beyond the array";
}

// True when both sessions encrypt a probe alike, i.e. their states are equal.
bool SameState(int32_t a, int32_t b) {
    // The same seed and a single pass on both sides mean that any difference in output comes from
    // the sessions' states.
    const Buffer probe = Pattern(64, 99);
    return Encrypted(probe, 1, a) == Encrypted(probe, 1, b);
}

// The chunk protocol of the drivers with write-back: the encoder takes w from the plaintext before
// encrypting, the decoder from the decrypted chunk; both restructure, then fold w in. Four sessions of
// one password: encoder, decoder and two that follow the encoder's state changes without encrypting.
TEST(ChunkProtocol, DecoderRepeatingTheCallsDecodesAndAnyDeviationDoesNot) {
    ASSERT_EQ(VTR_EndLastSession(), 0);
    const int32_t encoder = Start("chunk protocol");
    const int32_t decoder = Start("chunk protocol");
    const int32_t mirror1 = Start("chunk protocol");
    const int32_t mirror2 = Start("chunk protocol");
    ASSERT_GT(mirror2, 0);
    const int32_t crc = VTR_GetSessionCRC(encoder);
    EXPECT_EQ(VTR_GetSessionCRC(decoder), crc) << "equal passwords, equal check values";

    auto step = [](int32_t session, int32_t w) {
        VTR_ReStructSession(session, 8192);
        VTR_SessionWriteBack(session, 1, w);
    };
    // Chunks 1 and 2 are identical, and the last chunk is a short 77 bytes.
    const std::vector<Buffer> chunks = {Pattern(8192, 1), Pattern(8192, 2), Pattern(8192, 2), Pattern(77, 3)};
    std::vector<Buffer> sealed;
    for (const Buffer& plain : chunks) {
        // The encoder takes w from the plaintext before encrypting the chunk.
        const int32_t w = WriteBackKey(plain);
        sealed.push_back(Encrypted(plain, 3, encoder));
        for (int32_t session : {encoder, mirror1, mirror2}) {
            step(session, w);
        }
    }
    EXPECT_NE(sealed[1], sealed[2]) << "equal chunks encrypt differently along the chain";

    // No step has run yet, so the decoder's starting state opens chunk 0.
    ASSERT_EQ(Decrypted(sealed[0], 3, decoder), chunks[0]);
    VTR_ReStructSession(decoder, 8192);
    EXPECT_NE(Decrypted(sealed[1], 3, decoder), chunks[1]) << "write-back missing";
    // Decrypting changes no state: catching up with the write-back restores the match.
    VTR_SessionWriteBack(decoder, 1, WriteBackKey(chunks[0]));
    // From here the decoder has made the same calls the encoder made after chunk 0, so each chunk
    // opens and then gets its own step.
    for (std::size_t i = 1; i < chunks.size(); ++i) {
        const Buffer opened = Decrypted(sealed[i], 3, decoder);
        EXPECT_EQ(opened, chunks[i]) << "chunk " << i;
        // The decoder takes w from the decrypted chunk, which equals the encoder's plaintext.
        step(decoder, WriteBackKey(opened));
    }
    EXPECT_TRUE(SameState(encoder, decoder));
    EXPECT_EQ(VTR_GetSessionCRC(encoder), crc) << "the check value does not follow the state";

    // Only the encoder and the mirrors are restructured, which puts the decoder one call behind.
    for (int32_t session : {encoder, mirror1, mirror2}) {
        VTR_ReStructSession(session, 8192);
    }
    EXPECT_FALSE(SameState(encoder, decoder)) << "restructuring missing";
    VTR_ReStructSession(decoder, 8192);
    ASSERT_TRUE(SameState(encoder, decoder));
    ASSERT_TRUE(SameState(encoder, mirror1));
    ASSERT_TRUE(SameState(encoder, mirror2));

    // From equal states, each session now differs in one thing: call order, write-back value or
    // restructuring value.
    step(encoder, 777);
    VTR_SessionWriteBack(decoder, 1, 777);
    VTR_ReStructSession(decoder, 8192);
    EXPECT_FALSE(SameState(encoder, decoder)) << "wrong order";
    step(mirror1, 778);
    EXPECT_FALSE(SameState(encoder, mirror1)) << "other write-back value";
    VTR_ReStructSession(mirror2, 4096);
    VTR_SessionWriteBack(mirror2, 1, 777);
    EXPECT_FALSE(SameState(encoder, mirror2)) << "other restructuring value";

    // This ends every session; the call that ends the last one returns 0.
    while (VTR_EndLastSession() > 0) {
    }
}

} // namespace
} // namespace vtrtest
