/*
 * Checks the container-format helpers against hand-worked numbers: digests and sums, the 12-byte
 * header layout, per-version feature flags and chunk sizes, the key fold, and the naming rules in
 * both directions. Each test builds its own inputs, so none depends on another; the only shared
 * helper is Bytes, which turns text into its byte values.
 */
#include "base/Format.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnwick {
namespace {

std::vector<uint8_t> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

TEST(ChunkDigest, WorkedExamples) {
    // "abc" is 97, 98, 99: (98 + 99) << 10 = 201728, and 97 + 98 = 195; the shift leaves the low
    // ten bits clear, so the XOR gives 201728 + 195 = 201923.
    EXPECT_EQ(ChunkDigest(Bytes("abc")), 201923u);
    const std::vector<uint8_t> one{200};
    EXPECT_EQ(ChunkDigest(one), (200u << 10) ^ 200u);
    EXPECT_EQ(ChunkDigest({}), 0u);
    // The middle byte counts in both halves.
    const std::vector<uint8_t> four{1, 2, 3, 4};
    EXPECT_EQ(ChunkDigest(four), ((3u + 4u) << 10) ^ (1u + 2u + 3u));
}

// Every length up to a few blocks of the wide loop, so that each part of the sum (wide blocks,
// 16-byte steps, single bytes) and each of their starting offsets is counted once.
TEST(ByteSum, EveryLengthAndOffset) {
    // Byte values run from 1 upward; the loop below keeps every index under 255, so no value wraps
    // to 0.
    std::vector<uint8_t> bytes(300);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i + 1);
    }
    for (std::size_t offset = 0; offset < 3; ++offset) {
        for (std::size_t n = 0; n + offset < 256; ++n) {
            // Bytes offset+1 .. offset+n, all below 256: an arithmetic series.
            const uint32_t expected = static_cast<uint32_t>(n * (2 * offset + n + 1) / 2);
            ASSERT_EQ(ByteSum({bytes.data() + offset, n}), expected) << "offset " << offset << ", length " << n;
        }
    }
}

TEST(ByteSum, WrapsAround) {
    // 20,000,000 * 255 = 5,100,000,000, which is over 2^32; the sum is expected to wrap to
    // 805,032,704.
    std::vector<uint8_t> big(20'000'000, 0xFF);
    EXPECT_EQ(ByteSum(big), static_cast<uint32_t>(20'000'000ull * 255ull));
}

TEST(ContainerHeader, LittleEndianLayout) {
    ContainerHeader h;
    h.SetExtension("torrent");
    h.method = 260;
    h.version = 307;
    h.checkSum = 0x11223344;
    const auto bytes = h.Serialize();
    // Only four extension bytes are kept. Method 260 = 0x0104 and version 307 = 0x0133 are stored
    // low byte first, as is the check sum.
    const std::array<uint8_t, 12> expected{'t', 'o', 'r', 'r', 0x04, 0x01, 0x33, 0x01, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(bytes, expected);
    const ContainerHeader back = ContainerHeader::Parse(bytes);
    EXPECT_EQ(back.method, 260);
    EXPECT_EQ(back.version, 307);
    EXPECT_EQ(back.checkSum, 0x11223344u);
    EXPECT_EQ(back.StoredExtension(), "torr");
}

TEST(VersionFeatures, TableOfKnownVersions) {
    struct Row {
        uint16_t version;
        const char* text;
        bool masked, external, chunk8k, standard, evolution, precalc;
    };
    // The last two rows show the flags do not follow numeric order: 0x0005 has key evolution, but
    // 0x0132 does not.
    const Row rows[] = {
        {0x0100, "1.0", false, false, false, false, false, false},
        {0x010A, "1.10", false, false, false, false, false, false},
        {0x0114, "1.20", true, false, false, false, false, false},
        {0x0115, "1.2b", true, true, false, false, false, false},
        {0x0116, "1.2c", true, true, true, false, false, false},
        {0x011E, "1.30", true, true, true, false, false, false},
        {0x0129, "1.4a", true, true, true, false, false, true},
        {0x012A, "1.4b", true, true, true, false, false, true},
        {0x0132, "1.50", true, true, true, true, false, true},
        {0x0133, "1.5a", true, true, true, true, true, true},
        {0x0005, "0.5", true, true, true, false, true, false},
        {0x0200, "2.0", true, true, true, false, true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        const VersionFeatures f = FeaturesOf(r.version);
        EXPECT_EQ(VersionText(r.version), r.text);
        EXPECT_EQ(f.maskedCheck, r.masked);
        EXPECT_EQ(f.externalEngine, r.external);
        EXPECT_EQ(f.engineChunk8K, r.chunk8k);
        EXPECT_EQ(f.standardCiphers, r.standard);
        EXPECT_EQ(f.keyEvolution, r.evolution);
        EXPECT_EQ(f.vtrPrecalc, r.precalc);
    }
}

// The reader pairs straddle the table rows where engineChunk8K (0x0115 to 0x0116) and
// standardCiphers (0x012A to 0x0132) turn on.
TEST(ChunkSizes, WriterAndReader) {
    EXPECT_EQ(WriterChunkSize(1), 10240u);
    EXPECT_EQ(WriterChunkSize(2), 8176u);
    EXPECT_EQ(WriterChunkSize(3), 8176u);
    EXPECT_EQ(WriterChunkSize(4), 8192u);
    EXPECT_EQ(WriterChunkSize(5), 8192u);
    EXPECT_EQ(WriterChunkSize(6), 8160u);
    EXPECT_EQ(ReaderChunkSize(4, FeaturesOf(0x0115)), 10240u);
    EXPECT_EQ(ReaderChunkSize(4, FeaturesOf(0x0116)), 8192u);
    EXPECT_EQ(ReaderChunkSize(5, FeaturesOf(0x0115)), 10240u);
    EXPECT_EQ(ReaderChunkSize(2, FeaturesOf(0x012A)), 10240u);
    EXPECT_EQ(ReaderChunkSize(2, FeaturesOf(0x0132)), 8192u);
    EXPECT_EQ(ReaderChunkSize(1, FeaturesOf(0x0133)), 10240u);
}

TEST(WorkingKey, FoldWalksTheFourSlots) {
    WorkingKey key;
    for (int i = 0; i < 5; ++i) {
        // Each fold puts the little-endian bytes 1, 2, 3, 4 into the current four-byte slot and
        // moves on, wrapping after slot 3, so five folds leave slot at 5 mod 4 = 1.
        key.Fold(0x04030201);
    }
    // Slot 0 was folded twice (cancels), slots 1..3 once.
    const std::array<uint8_t, 16> expected{0, 0, 0, 0, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4};
    EXPECT_EQ(key.bytes, expected);
    EXPECT_EQ(key.slot, 1);
}

TEST(Naming, WriterRule) {
    const struct {
        const char* source;
        const char* container;
    } cases[] = {
        {"/src/report.torrent", "/out/report.mox"},
        {"/src/notes.mox", "/out/notes.mo1"},
        {"/src/notes.MOX", "/out/notes.mo1"},
        {"/src/README", "/out/README.mox"},
        {"/src/a.b.c", "/out/a.b.mox"},
        {"/src/.hidden", "/out/.mox"},
        {"/src/x.$$rp", "/out/x.mox"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ContainerNameFor("/out/", c.source), c.container) << c.source;
    }
}

TEST(Naming, ReaderRule) {
    const struct {
        const char* container;
        const char* ext;
        const char* restored;
    } cases[] = {
        {"/in/report.mox", "torr", "/out/report.torr"}, {"/in/notes.mo1", "mox", "/out/notes.mox"},
        {"/in/README.mox", "", "/out/README"},          {"/in/README", "txt", "/out/README.txt"},
        {"/in/x.mox", "$$rp", "/out/x.$$rp"},
    };
    for (const auto& c : cases) {
        ContainerHeader h;
        h.SetExtension(c.ext);
        const RestoredName r = RestoredNameFor("/out/", c.container, h);
        EXPECT_EQ(r.path, c.restored) << c.container;
        EXPECT_TRUE(r.valid);
        EXPECT_FALSE(r.sanitized);
    }
}

TEST(Naming, ReaderNeverLeavesTheDestination) {
    // Stored extensions are outside input: separators, control bytes and NULs never survive.
    ContainerHeader h;
    h.sourceExt = {'.', '/', '.', '/'};
    RestoredName r = RestoredNameFor("/out/", "/in/x.mox", h);
    // The slashes are dropped and the dots kept, so x gets "." plus "..", and the folder part
    // stays /out/.
    EXPECT_EQ(r.path, "/out/x...");
    EXPECT_TRUE(r.sanitized);
    EXPECT_EQ(FolderPart(r.path), "/out/");

    h.sourceExt = {'a', 0, 'b', '\n'};
    r = RestoredNameFor("/out/", "/in/x.mox", h);
    // The NUL and the newline are dropped; a and b survive.
    EXPECT_EQ(r.path, "/out/x.ab");
    EXPECT_TRUE(r.sanitized);

    // Nothing usable left: ".mox" without an extension would name the folder itself.
    h.sourceExt = {0, 0, 0, 0};
    r = RestoredNameFor("/out/", "/in/.mox", h);
    EXPECT_FALSE(r.valid);
    // A lone dot is all that is left of both the extension and the container name, so no usable
    // file name results.
    h.sourceExt = {'.', 0, 0, 0};
    r = RestoredNameFor("/out/", "/in/.", h);
    EXPECT_FALSE(r.valid);
}

} // namespace
} // namespace tarnwick
