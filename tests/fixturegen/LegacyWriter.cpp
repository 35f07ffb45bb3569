/*
 * Builds the byte images of the test fixtures. WriteCodeFileContainer serializes a ContainerHeader
 * and then runs the fixed plaintext through one CodeFileCipher chunk by chunk, adding
 * ChunkScramble for the VTR method on the side of the cipher that the version's features choose.
 * WritePluginContainer feeds the plug-in pieces of a chosen size. WriteWithDriver runs the
 * program's own encode through a scripted window. Fixtures ties each fixture file name to the
 * method, version and VTR times a reader must use, and to a maker without arguments built from
 * these writers.
 */
#include "tests/fixturegen/LegacyWriter.h"

#include "ciphers/CodeFile.h"
#include "engine/Drivers.h"
#include "engine/Format.h"
#include "plugin/PluginHost.h"
#include "tests/support/ScriptedWindow.h"
#include "tests/support/TempDir.h"

namespace tarnwick::testing {

// Appends numbered copies of the line ("0: The quick…", "1: The quick…", …) until at least 12345
// bytes are gathered, then cuts to exactly 12345. The result is the same on every call, and the
// cut can end the last line mid-way.
std::vector<uint8_t> FixturePlaintext() {
    const std::string line = "The quick brown fox jumps over the lazy dog. 0123456789\n";
    std::vector<uint8_t> out;
    uint32_t n = 0;
    while (out.size() < 12345) {
        const std::string numbered = std::to_string(n++) + ": " + line;
        out.insert(out.end(), numbered.begin(), numbered.end());
    }
    out.resize(12345);
    return out;
}

// Each round makes n-1 passes, each one step shorter than the last, and each step rewrites an
// adjacent pair (x, y) as (y ^ low byte of i, x ^ y). With b = {1, 2}, one round gives {2, 3}. A
// round costs about n*n/2 steps. Fewer than two bytes, or rounds <= 0, leave b unchanged.
void ChunkScramble(std::vector<uint8_t>& b, int rounds) {
    const std::size_t n = b.size();
    for (int r = 0; r < rounds && n > 1; ++r) {
        for (std::size_t e = 0; e + 1 < n; ++e) {
            for (std::size_t i = 0; i + 1 < n - e; ++i) {
                const uint8_t x = b[i];
                const uint8_t y = b[i + 1];
                b[i] = static_cast<uint8_t>(y ^ static_cast<uint8_t>(i));
                b[i + 1] = static_cast<uint8_t>(x ^ y);
            }
        }
    }
}

std::vector<uint8_t> WriteCodeFileContainer(int method, uint16_t version, const std::vector<uint8_t>& plain,
                                            const std::string& password, int legacyRounds, const std::string& ext) {
    // maskedCheck decides two things: whether the stored checksum is masked with the cipher's
    // table sum, and on which side of the cipher the VTR scramble runs.
    const VersionFeatures f = FeaturesOf(version);
    CodeFileCipher cipher;
    (void)cipher.Load(method, password);
    // The table sum is read after Load and before Begin; in this function it serves only to mask
    // the checksum.
    const uint32_t tableSum = cipher.TableSum();
    cipher.Begin(f.maskedCheck);

    ContainerHeader header;
    header.SetExtension(ext);
    header.method = static_cast<uint16_t>(method);
    header.version = version;
    const uint32_t sum = ByteSum(plain);
    // The checksum is the sum of the plaintext bytes, XORed with the table sum for versions whose
    // features mask it.
    header.checkSum = f.maskedCheck ? sum ^ tableSum : sum;
    const auto headerBytes = header.Serialize();
    std::vector<uint8_t> out(headerBytes.begin(), headerBytes.end());

    // Each chunk holds kChunkBufferSize bytes except the last, which holds the remainder. One
    // cipher object, begun once, is applied to the chunks in order.
    for (std::size_t off = 0; off < plain.size(); off += kChunkBufferSize) {
        std::vector<uint8_t> chunk(plain.begin() + static_cast<std::ptrdiff_t>(off),
                                   plain.begin() + static_cast<std::ptrdiff_t>(std::min(plain.size(), off + kChunkBufferSize)));
        const bool legacyVtr = method == kMethodVtr;
        // With masked checks the scramble works on plaintext before the cipher; otherwise it works
        // on ciphertext after the cipher. A reader must therefore undo the two steps in the
        // mirrored order for each version.
        if (legacyVtr && f.maskedCheck) {
            ChunkScramble(chunk, legacyRounds);
        }
        cipher.Apply(chunk.data(), chunk.size());
        if (legacyVtr && !f.maskedCheck) {
            ChunkScramble(chunk, legacyRounds);
        }
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
}

// Runs the real encode of a scripted window on fixture.txt in a fresh temporary folder, with that
// folder as destination, and returns the container written there as fixture.mox.
std::vector<uint8_t> WriteWithDriver(int method, int vtrTimes, bool writeBack) {
    TempDir dir;
    WriteFile(dir / "fixture.txt", FixturePlaintext());
    EngineContext context;
    ScriptedWindow window;
    window.SetPassword(kFixturePassword);
    window.settings.method = method;
    window.settings.vtrTimes = vtrTimes;
    window.settings.writeBack = writeBack;
    window.destination = dir.Folder();
    window.filesToEncode = {dir / "fixture.txt"};
    Button2Click(window, context);
    return ReadFile(dir / "fixture.mox");
}

std::vector<uint8_t> WritePluginContainer(uint16_t version, std::size_t piece) {
    const auto plain = FixturePlaintext();
    ContainerHeader header;
    header.SetExtension("txt");
    header.method = kMethodPlugin;
    header.version = version;
    // Unlike the code-file path, this checksum is never masked.
    header.checkSum = ByteSum(plain);
    const auto headerBytes = header.Serialize();
    std::vector<uint8_t> out(headerBytes.begin(), headerBytes.end());
    // The password goes to the plug-in before the first block is encoded.
    PluginGivePassword(kFixturePassword);
    std::vector<uint8_t> buffer(kChunkBufferSize);
    // piece must not exceed kChunkBufferSize, because each piece is copied into a buffer of that
    // size. With 12345 bytes and pieces of 10240, the plug-in sees 10240 and then 2105 bytes,
    // encodes them in place, and only those n bytes are appended.
    for (std::size_t off = 0; off < plain.size(); off += piece) {
        const std::size_t n = std::min(piece, plain.size() - off);
        std::copy_n(plain.begin() + static_cast<std::ptrdiff_t>(off), n, buffer.begin());
        PluginEncodeBlock(buffer.data(), static_cast<int32_t>(n));
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return out;
}

namespace {

// Binds the arguments at compile time, so each maker is a plain function without parameters, as
// FixtureSpec::make requires.
template <int Method, int Times, bool WriteBack>
std::vector<uint8_t> ViaDriver() {
    return WriteWithDriver(Method, Times, WriteBack);
}

// Version 0x0115 written in 10240-byte pieces.
std::vector<uint8_t> Plugin12b() { return WritePluginContainer(0x0115, 10240); }

template <int Method, uint16_t Version, int Rounds>
std::vector<uint8_t> CodeFile() {
    return WriteCodeFileContainer(Method, Version, FixturePlaintext(), kFixturePassword, Rounds, "txt");
}

} // namespace

// Built on the first call and kept afterwards. For the method-4 entries, the Rounds template
// argument equals the listed vtrTimes, so the reader's VTR times match the scramble the writer
// applied.
const std::vector<FixtureSpec>& Fixtures() {
    static const std::vector<FixtureSpec> fixtures = {
        {"method1-v10.mox", 1, 0x0100, 1, &CodeFile<1, 0x0100, 0>},
        {"method1-v110.mox", 1, 0x010A, 1, &CodeFile<1, 0x010A, 0>},
        {"method1-v120.mox", 1, 0x0114, 1, &CodeFile<1, 0x0114, 0>},
        {"method1-v12b.mox", 1, 0x0115, 1, &CodeFile<1, 0x0115, 0>},
        {"method1-v130.mox", 1, 0x011E, 1, &CodeFile<1, 0x011E, 0>},
        {"method1-v14b.mox", 1, 0x012A, 1, &CodeFile<1, 0x012A, 0>},
        {"method1-v150.mox", 1, 0x0132, 1, &CodeFile<1, 0x0132, 0>},
        {"method1-v15a.mox", 1, 0x0133, 1, &CodeFile<1, 0x0133, 0>},
        {"method2-v10-outdated.mox", 2, 0x0100, 1, &CodeFile<2, 0x0100, 0>},
        {"method2-v14b-outdated.mox", 2, 0x012A, 1, &CodeFile<2, 0x012A, 0>},
        {"method3-v110-outdated.mox", 3, 0x010A, 1, &CodeFile<3, 0x010A, 0>},
        {"method3-v14a-outdated.mox", 3, 0x0129, 1, &CodeFile<3, 0x0129, 0>},
        {"method4-v10-legacy.mox", 4, 0x0100, 1, &CodeFile<4, 0x0100, 1>},
        {"method4-v110-legacy-times2.mox", 4, 0x010A, 2, &CodeFile<4, 0x010A, 2>},
        {"method4-v120-legacy.mox", 4, 0x0114, 1, &CodeFile<4, 0x0114, 1>},
        {"method4-v120-legacy-times3.mox", 4, 0x0114, 3, &CodeFile<4, 0x0114, 3>},
        {"method5-v15a.mox", 5, 0x0133, 1, &ViaDriver<5, 1, false>},
        {"method5-v12b.mox", 5, 0x0115, 1, &Plugin12b},
    };
    return fixtures;
}

} // namespace tarnwick::testing
