#include "tests/vtrplus/KnownAnswers.h"
#include "tests/vtrplus/VtrTestSupport.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace vtrtest {
namespace {

std::string Sha256Hex(const Buffer& data) {
    Buffer md(32);
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), md.data(), &length, EVP_sha256(), nullptr);
    return Hex(md);
}

// Every container of method 4 and every encrypted message depends on these answers: a change in the
// engine that breaks one breaks the files and texts users already have.
TEST(KnownAnswers, EngineGivesTheFrozenAnswers) {
    ASSERT_EQ(VTR_EndLastSession(), 0);
    int32_t sessions[2];
    for (int i = 0; i < 2; ++i) {
        const Buffer password = FromHex(kat::kPasswords[i].hex);
        sessions[i] = VTR_StartSession(password.data(), High(password), Count(password));
        ASSERT_GT(sessions[i], 0);
        EXPECT_EQ(static_cast<uint32_t>(VTR_GetSessionCRC(sessions[i])), kat::kPasswords[i].crc) << "password " << i;
    }

    for (const kat::BufferVector& v : kat::kBuffers) {
        const Buffer input = FromHex(v.input);
        const Buffer output = FromHex(v.output);
        const int32_t session = sessions[v.password];
        EXPECT_EQ(Hex(Encrypted(input, v.times, session)), v.output) << "length " << input.size();
        EXPECT_EQ(Decrypted(output, v.times, session), input) << "length " << input.size();
    }

    Buffer large(kat::kLargeLength);
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    const Buffer largeOut = Encrypted(large, 3, sessions[0]);
    EXPECT_EQ(Sha256Hex(largeOut), kat::kLargeOutputSha256);
    EXPECT_EQ(Decrypted(largeOut, 3, sessions[0]), large);

    for (const kat::ChainStep& step : kat::kChain) {
        const Buffer input = FromHex(step.input);
        EXPECT_EQ(WriteBackKey(input), step.writeBackKey);
        EXPECT_EQ(Hex(Encrypted(input, 2, sessions[1])), step.output);
        EXPECT_EQ(Decrypted(FromHex(step.output), 2, sessions[1]), input);
        VTR_ReStructSession(sessions[1], 8192);
        if (step.writeBack) {
            VTR_SessionWriteBack(sessions[1], 1, step.writeBackKey);
        }
    }
    EXPECT_EQ(VTR_EndLastSession(), 1);
    EXPECT_EQ(VTR_EndLastSession(), 0);
}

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

} // namespace
} // namespace vtrtest
