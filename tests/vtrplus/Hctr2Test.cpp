// HCTR2, POLYVAL and CRC-32C against published vectors (the HCTR2 authors' AES-256 vectors, RFC 8452's
// POLYVAL values, the CRC-32C check value), on every multiplication path this processor offers.

#include "vtrplus/Hctr2.h"
#include "vtrplus/Crc32c.h"
#include "vtrplus/Polyval.h"

#include "tests/vtrplus/VtrTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vtrplus {
namespace {

using vtrtest::Buffer;
using vtrtest::FromHex;
using vtrtest::Hex;
using vtrtest::Pattern;

std::vector<ClmulPath> AvailablePaths() {
    std::vector<ClmulPath> paths;
    for (ClmulPath p : {ClmulPath::Portable, ClmulPath::Pclmul, ClmulPath::Vpclmul}) {
        if (ClmulPathAvailable(p)) {
            paths.push_back(p);
        }
    }
    return paths;
}

std::string Name(ClmulPath p) {
    return p == ClmulPath::Portable ? "portable" : p == ClmulPath::Pclmul ? "pclmul" : "vpclmul";
}

Block ToBlock(const std::string& hex) {
    const Buffer b = FromHex(hex);
    Block out{};
    std::copy(b.begin(), b.end(), out.begin());
    return out;
}

struct PolyvalVector {
    const char* h;
    const char* input;
    const char* result;
};

// RFC 8452: Appendix A and the POLYVAL inputs and results of Appendix C.
const PolyvalVector kPolyvalVectors[] = {
    {"25629347589242761d31f826ba4b757b", "4f4f95668c83dfb6401762bb2d01a262d1a24ddd2721d006bbe45f20d3c9f362",
     "f7a3b47b846119fae5b7866cf5e5b77e"},
    {"310728d9911f1f3837b24316c3fab9a0",
     "6578616d706c6500000000000000000048656c6c6f20776f726c64000000000038000000000000005800000000000000",
     "ad7fcf0b5169851662672f3c5f95138f"},
    {"d9b360279694941ac5dbc6987ada7377", "0100000000000000000000000000000000000000000000004000000000000000",
     "eb93b7740962c5e49d2a90a7dc5cec74"},
    {"d9b360279694941ac5dbc6987ada7377",
     "01000000000000000000000000000000020000000000000000000000000000000300000000000000000000000000000004000000"
     "00000000000000000000000000000000000000000002000000000000",
     "1e39b6d3344d348f6044f89935d1cf78"},
    {"d9b360279694941ac5dbc6987ada7377",
     "01000000000000000000000000000000020000000000000000000000000000000300000000000000000000000000000004000000"
     "000000000000000000000000050000000000000000000000000000000800000000000000000200000000000000",
     "ffcd05d5770f34ad9267f0a59994b15a"},
};

TEST(Polyval, GivesThePublishedResultsOnEveryPath) {
    for (ClmulPath path : AvailablePaths()) {
        for (const PolyvalVector& v : kPolyvalVectors) {
            const Buffer input = FromHex(v.input);
            const Block result = Polyval(ToBlock(v.h), input.data(), input.size() / 16, path);
            EXPECT_EQ(Hex(Buffer(result.begin(), result.end())), v.result) << Name(path);
        }
    }
}

TEST(Polyval, PathsAgreeOnEveryLengthAndSplit) {
    // Lengths around the eight- and thirty-two-block folds and what is left after them (a chunk of the
    // engine's is 639 blocks after its first), continued over split updates.
    const Block h = ToBlock("0badc0ffee0ddf00d1ce5eed5ca1ab1e");
    const Buffer data = Pattern(16 * 640, 77);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 40; ++n) {
        lengths.push_back(n);
    }
    lengths.insert(lengths.end(), {63, 64, 65, 95, 96, 97, 255, 256, 257, 511, 600, 639});
    for (std::size_t blocks : lengths) {
        const Block expected = Polyval(h, data.data(), blocks, ClmulPath::Portable);
        for (ClmulPath path : AvailablePaths()) {
            EXPECT_EQ(Polyval(h, data.data(), blocks, path), expected) << Name(path) << " blocks " << blocks;
            PolyvalKey key;
            key.SetKey(h, path);
            Block state{};
            const std::size_t cut = blocks / 3;
            key.Update(state, data.data(), cut);
            key.Update(state, data.data() + 16 * cut, blocks - cut);
            EXPECT_EQ(state, expected) << Name(path) << " split, blocks " << blocks;
        }
    }
}

struct Hctr2Vector {
    const char* key;
    const char* tweak;
    const char* plaintext;
    const char* ciphertext;
};

// From the HCTR2 authors' AES-256 vectors: one block, one block and one byte, a partial second block,
// a 16-byte tweak, and two long messages with a one-byte and a 47-byte tweak.
const Hctr2Vector kHctr2Vectors[] = {
    {"7fc7152ae1f5fda4176769aec92bba82a314e7cfadfd8540da7b7d24bdf17d07", "", "9be382c65ac19fad4659b80bacc857a0",
     "596a76ff906fbe9b792767778fed2361"},
    {"93ea527d3af227fc39a45851f4e0fda3d790112f8bd7ecaf583d93980800decd", "", "84ece276218ef95b3909227107a9d89192",
     "8e6816ce7b66973882fcb55200bb784fdb"},
    {"4260244fcf1dc13d3132cb3fb7a49c7b88e575bd726d052a6a5cd7264ad24a7a", "",
     "7912c8f77406549a2d23df49a163046a3f7990b3da30b94395043a8a8fba19",
     "d51f77959d19eae5ef71a43c0fa16667d833c31f642c5ec9ebeaa046a5325e"},
    {"13cd426fd1f80836c157d7208d9d707b5c8d88d798e7eeb664db95b6ee297dfe", "45a33b963b04e712e22b4fee46cab89f",
     "1556ed18b7179ef1be0705f6422deee9", "18b6af2b48316940892d985fa2bf8fa6"},
    {"998cb772d4319e64ddbf8381eb13a4c276aa9c193d8d54ff7e618488f1345fed", "29",
     "e3393b3de7ab3739d0e7874defd82a2e22e668959533ac00454692435d120bf8391896c57c64ef045366efd4c2779e692605e2300f62b9"
     "c9d0a888e339dd56b693b1a9eb7ec558a2f7aa012e5554a31d4464ba699535fdc24b768d624da63e3ce99e69869508b24c6a45bcd513d6"
     "a603612aa7156c57c1e9499f19d41470773d15f5d1487f237d34011971827c0b468c9503e59e5dc9d58df5248c5335d08723a08ece420d"
     "120470485e460bfe3c813cb5ee8b9d9b0a7fc08621b6b80318bd328ebdf3fb6c1e8550d75f42875678097e15e2b80228c0255484d6b165"
     "67eca5461da2fea33c44da9fd780a5d1c86aff90eb257ecf3b0e14b2830298b2368b79a9f9184fbf14fdc682876ecf18268f70b537f924"
     "4d88552a250b5952961cd4ce0a754d0b7da46cbf593065f7b014e03b716c8cb0cedad8826fbf8823a73c598c8d347167cb14b9fe5a1a12"
     "91a37e341f21362cab86e0c6dd0193d1b2baae320e885ac4f10661d89ec180d138631342f0b2d261c68c6f9df9316dfb8bc8b2b6765264"
     "3e7d855a24b85a9fa000c673737cd49f5dc8e11cd1e267755837d8608e30cb61cca7eded60f88d555ec70420b9862b9f82905fa08fbfeb"
     "58060c665c1ed9efb92c5c5834af79bf805f34dc0402f1282c848fff98012a75cd6006dd48f77da1fb1045cd707256f072ba453e019834"
     "7df596d3d5125aec519a3c3e8dae29066a",
     "26686959c634adf25bc4fe63056bec1038b8212fe1e6c5f34382931a1a89bf6f125246fb2edffe4f9c71416595c9bfc2526d1c5ca7f1fc"
     "db6d22c178dff8ee14f2e0d30cc8bd0c9061bdd22a7b6143b660e27e0f71887e472ddfb26a354013b6fb1244bdd576e27ba950d256b415"
     "8af64d235ce465aebabdc7738f2884be4a5e6f6adec4661614f69adfc03725e67c6e53f0ec709b93b74d53dfd326dcebcf72969ab0983d"
     "08a234222285e0b68ee90e58bc0dbd8a290dfec5d1fdc70ff6a5d1ce27aed12dcec7d3180391fcb678f1c42a9dbd782e230c850b3f0562"
     "e4341d84acd7bab5ed3cb4113e100bbdb927d6cca70e8378c52e03786b848286c25fe0fa33f4ebc2cf31f46109ef1888223667116d03e2"
     "1ce4b8268269910a421b712b0c57c71c43c467e9a5df7ead85122ce9db6ab6689793ca6927110e08052c4b8c512e2e7ee7d7c60ba11b3b"
     "9541115f2ee850e953ff3c68983e622e895a3a2a56ec2af750065f6b059220888da4d2990bff223b4cb3f45c3fa083df95c30e46fec26b"
     "4a848e8bcf8c3d7d701e3004228a105d26183205a4136134d9905b9e196826b3c8da01246f631b6a84e081428d498984e53609d0152c26"
     "6817e65fbc61acaf048190f57a31b8d15a98e70082acc2f50a3bb3ec3f12608f8314a1fc9cba5e48fac64ae1a02c7806d557d5e307e8de"
     "90240ba0d157b60cd4ef9d7dfe09585459"},
    {"5b0a95746ef69af3457e0f9ae50c8cf116a5637490b3807f533b4b60fd44831d",
     "8fdbe28e496af3fb89211be3c32d374e6c5234bf34db16f3f76e586c1813691b58274eee2218e8a78c239ff9a569c9",
     "cce777a351a7c7bfeea91a39186f524155a0accfe6fa38185059246442ed0eab324f17a9ff5ac34f4f3589e0abb2deefe50ec496c7da0e"
     "a75c098bc4205c4d3c859f28ba7792a0f768f3ff48bc95a40589df9f1d2c462072f1331b7327c7fc2e9c65e086ef9d60c4d916c5b2e1cd"
     "76ae2cd7c0e68538bb2fb985ee807602cb1b6a98c6a11c5af585a7c687b5941b9961181f2d4ce83bc104e8a87494546162b1901fe03cb5"
     "9de66fb1b086d50c21827ba6a089ecfaa2916e5d2fc064ff308c165fb00b30ec9c2908ea36855eb4ba8039f889c1444c3f208ed0d5470d"
     "e9291dcbde5e34a36a9748a93acb03c5e0139a8acbc9b2b02fd282443fa2a3d64baa92f8e90de025adba20574da8c8c3dd1cb02b81a9da"
     "832d93bbfc0376b56e2b9c4d21e574bdae050bee85766c89dfd7a7e34ca6905d95116f4d358c10fd59add08b96cb8ef9e0c437d4fa8548"
     "c91757d571d865fa69b90cfc52e20a404a9d932c3f910dd9f1e906e413d45c620d03738c3bd4a7d0d9182b89c184138da3871ae7032595"
     "61d1c26b9c828bbaedcb00a2df82f9a232125e9850e713e0c5f886283d8d43d80e983708848564ca24c54bed9efe4712fa9ec190d4e2d6"
     "409273a2d60ccfffd805a4f96a8a89ea570910777b88bdecd81f114826560fcf61d359576371f3fbdbb41a090cba91f031d52803cfe8cc"
     "b4cb2971f4049996fedadf344fd614b059",
     "3e5bebf7cb2a1b2498f6c9233a7335358b2e22187bbfde9ab2dac5b1107472840dce5709d5e668f2b3a9615f99a28afe42dcacd93773a8"
     "f2ebafcb16397565fec5a412f75a93b123bb2351352ee92e88479c3e5f117e7f819af2eae287ea79a42d6c70bf60ca125b103d48a1ea08"
     "917e1ddf6f73156d5b4ec247a7aca383fa3e72f2428f3e16d25a35ae0f7c7149ff81b5b4c0b15b6946c7365a1791647f160e93dc916134"
     "c5a5c5427abe71cc58d1dc6123696ecaced0b9ecd1704d23f1a7be2231ae7ffb13e800d0764f33156f74c6b73dee2132e79235ad81eae6"
     "2dc302373bfa6ebcb02779d6853a1232acade0063f7790e84d0bfe98f12d8a201c4ccf3cf44451e9b906eade1967e235a6e9f47b1a38e0"
     "9e6ab8b66f6a030626064340ce079145661629314584a26538f7350976b9abbef4917b14a8ba3f704fb5a69591222868df802d4ba34bfc"
     "dcc455802d110c67bb0395a5e84ca358840d651287f22779ab14d988b7bf29788d402837724106f395e32ea883394637b296baddf6c308"
     "7d2fa3750f24e791dcd69ba53fc40a9fe984febf42107db357c5588497a5dfd7c42d3dbcb895314d7203a2766e8cd32143696a63ca75c9"
     "097255502f3ed993cb44e02ba46358d0526cd7ed0fbf1a35a28194fa132ead26e526df1b16a6474614aa0b315bf0cc033113b3428d91f4"
     "2597543b417954fa24040d86c78dbfb40b"},
};

TEST(Hctr2, GivesThePublishedVectorsOnEveryPath) {
    for (ClmulPath path : AvailablePaths()) {
        for (const Hctr2Vector& v : kHctr2Vectors) {
            const Buffer key = FromHex(v.key);
            const Buffer tweak = FromHex(v.tweak);
            const Buffer plain = FromHex(v.plaintext);
            Hctr2 cipher;
            ASSERT_TRUE(cipher.SetKey(key.data(), path));
            Buffer data = plain;
            ASSERT_TRUE(cipher.Encrypt(tweak, data.data(), data.size()));
            EXPECT_EQ(Hex(data), v.ciphertext) << Name(path) << " length " << plain.size();
            ASSERT_TRUE(cipher.Decrypt(tweak, data.data(), data.size()));
            EXPECT_EQ(data, plain) << Name(path) << " length " << plain.size();
        }
    }
}

TEST(Hctr2, PathsAgreeOnEveryLength) {
    // Around the key stream's vectors of four blocks and runs of sixteen, its pieces of 256 blocks, and
    // a whole chunk of the engine's.
    const Buffer key = Pattern(32, 9);
    const Buffer tweak = Pattern(16, 3);
    for (std::size_t length : {16,  17,  31,  32,  33,  79,  80,   81,   95,   96,   271,  272,
                               273, 287, 335, 336, 337, 600, 4111, 4112, 4113, 8192, 10240}) {
        const Buffer plain = Pattern(length, 11);
        Hctr2 portable;
        ASSERT_TRUE(portable.SetKey(key.data(), ClmulPath::Portable));
        Buffer expected = plain;
        ASSERT_TRUE(portable.Encrypt(tweak, expected.data(), expected.size()));
        for (ClmulPath path : AvailablePaths()) {
            Hctr2 cipher;
            ASSERT_TRUE(cipher.SetKey(key.data(), path));
            Buffer data = plain;
            ASSERT_TRUE(cipher.Encrypt(tweak, data.data(), data.size()));
            EXPECT_EQ(data, expected) << Name(path) << " length " << length;
            ASSERT_TRUE(cipher.Decrypt(tweak, data.data(), data.size()));
            EXPECT_EQ(data, plain) << Name(path) << " length " << length;
        }
    }
}

TEST(Hctr2, RefusesShortMessagesAndMissingKeys) {
    Hctr2 cipher;
    Buffer data = Pattern(32, 1);
    EXPECT_FALSE(cipher.Encrypt({}, data.data(), data.size()));
    const Buffer key = Pattern(32, 2);
    ASSERT_TRUE(cipher.SetKey(key.data()));
    EXPECT_FALSE(cipher.Encrypt({}, data.data(), 15));
    EXPECT_EQ(data, Pattern(32, 1));
}

TEST(Crc32c, GivesTheCheckValueOnBothPaths) {
    const Buffer digits = vtrtest::Bytes("123456789");
    for (bool hardware : {false, true}) {
        EXPECT_EQ(Crc32c(digits.data(), digits.size(), hardware), 0xE3069283u) << hardware;
        EXPECT_EQ(Crc32c(nullptr, 0, hardware), 0u) << hardware;
    }
    // Around the rounds of three 256-byte stripes, up to a whole chunk, and from an odd address.
    const Buffer data = Pattern(10250, 5);
    for (std::size_t n : {1, 7, 8, 9, 63, 767, 768, 769, 1536, 1543, 8191, 8192, 8200, 10240}) {
        EXPECT_EQ(Crc32c(data.data(), n, true), Crc32c(data.data(), n, false)) << n;
        EXPECT_EQ(Crc32c(data.data() + 3, n, true), Crc32c(data.data() + 3, n, false)) << n << " from 3";
    }
}

} // namespace
} // namespace vtrplus
