#pragma once

// The container format: header layout, method codes, format versions and their features, chunk
// sizes, the check value and the naming rules of writer and reader. Every constant of the format
// lives here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tarnwick {

inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::size_t kChunkBufferSize = 10240;
inline constexpr uint16_t kWrittenVersion = 307; // 1.5a
inline constexpr uint16_t kWriteBackFlag = 256;
inline constexpr uint32_t kStandardCheckMask = 0x00F0BAE1;
inline constexpr const char* kPackMarker = "$$rp";
inline constexpr const char* kMultiPackMarker = "$$rm";

enum MethodCode : int {
    kMethodCodeFile = 1,
    kMethodBFish = 2,
    kMethodTDes = 3,
    kMethodVtr = 4,
    kMethodPlugin = 5,
    kMethodAes = 6,
};

// Every name a method goes by, in one place.
struct MethodNames {
    int code;
    // The command line's --method value.
    const char* option;
    // The window's choice, and the name the notices use.
    const char* caption;
    // The log lines and the container information.
    const char* display;
    // The method only keeps casual eyes out (no real cipher, or one we cannot vouch for).
    bool light;
};

inline constexpr std::array<MethodNames, 6> kMethods{{
    {kMethodCodeFile, "1st", "1st", "1", true},
    {kMethodBFish, "bfish", "BFish", "BlowFish", true},
    {kMethodTDes, "tdes", "tDES", "TripleDES", false},
    {kMethodVtr, "vtr", "VTR+", "VTR+", false},
    {kMethodPlugin, "plugin", "Plugin", "Plugin", true},
    {kMethodAes, "aes", "AES", "AES", false},
}};

// The names of a method code; nullptr for codes outside 1..6.
[[nodiscard]] const MethodNames* FindMethod(int method);

// Display names by method code ("1", "BlowFish", ...); empty for codes outside 1..6.
[[nodiscard]] std::string MethodDisplayName(int method);

struct ContainerHeader {
    std::array<uint8_t, 4> sourceExt{};
    uint16_t method = 0;
    uint16_t version = kWrittenVersion;
    uint32_t checkSum = 0;

    [[nodiscard]] std::array<uint8_t, kHeaderSize> Serialize() const;
    [[nodiscard]] static ContainerHeader Parse(std::span<const uint8_t, kHeaderSize> bytes);
    // The non-zero bytes of SourceExt, in order.
    [[nodiscard]] std::string StoredExtension() const;
    // SourceExt from an extension (without dot): its first four bytes, the rest zero.
    void SetExtension(const std::string& ext);
    // Method 260 is method 4 with write-back.
    [[nodiscard]] bool WriteBack() const { return method == kMethodVtr + kWriteBackFlag; }
    // The method code with the write-back flag taken off.
    [[nodiscard]] int MethodCode() const { return WriteBack() ? int{kMethodVtr} : int{method}; }
};

// The five features a reader derives from a format version.
struct VersionFeatures {
    int major = 0;
    int minor = 0;
    bool maskedCheck = false;
    bool externalEngine = false;
    bool engineChunk8K = false;
    bool standardCiphers = false;
    bool keyEvolution = false;
    // The VTR+ precalculation is started before a decode session.
    bool vtrPrecalc = false;
};

[[nodiscard]] VersionFeatures FeaturesOf(uint16_t version);
// What a reader makes of a container's header: every reader (decode, test, info, the fuzz targets)
// asks this one place whether and how a header is read.
struct DecodePlan {
    enum class Refusal {
        None,
        // Method 0, unknown codes, AES before the standard ciphers and plug-ins before the external
        // engine: refused before anything else is shown.
        UnsupportedCode,
        // A later major version: refused after the header's lines are shown.
        UnsupportedVersion,
    };
    VersionFeatures features;
    int method = 0;
    bool writeBack = false;
    Refusal refusal = Refusal::None;
    // The method is read through the built-in code tables rather than its own cipher.
    bool codeFilePath = false;

    // The reader's words for the refusal; empty when the header is read.
    [[nodiscard]] std::string RefusalText() const { return TextOf(refusal); }
    [[nodiscard]] static std::string TextOf(Refusal refusal);
};

[[nodiscard]] DecodePlan PlanDecode(const ContainerHeader& header);

// "1.5a", "1.10", "1.2b", ...
[[nodiscard]] std::string VersionText(uint16_t version);

// Plaintext bytes per chunk of the writer.
[[nodiscard]] std::size_t WriterChunkSize(int method);
// Bytes per piece read by the reader for a method and version.
[[nodiscard]] std::size_t ReaderChunkSize(int method, const VersionFeatures& features);

// Wrap-around sum of the bytes.
[[nodiscard]] uint32_t ByteSum(std::span<const uint8_t> bytes);
// (sum of b[h..n-1] << 10) XOR sum of b[0..h], h = n / 2; 0 for an empty chunk.
[[nodiscard]] uint32_t ChunkDigest(std::span<const uint8_t> bytes);

// The 16-byte working key of methods 2, 3 and 6 and its evolution from chunk to chunk.
struct WorkingKey {
    std::array<uint8_t, 16> bytes{};
    int slot = 0;
    // XORs the digest into the current 4-byte slot (least significant byte first) and moves to the next slot.
    void Fold(uint32_t digest);
    void Wipe();
};

// ASCII letters lowered; other bytes unchanged (extensions and "$asoutput" compare this way).
[[nodiscard]] std::string LowerAscii(std::string s);
// Last path component (after the last '/').
[[nodiscard]] std::string FileNamePart(const std::string& path);
// Everything up to and including the last '/', or empty.
[[nodiscard]] std::string FolderPart(const std::string& path);
// The extension of a file name or path: the characters after the last dot of its name, or empty.
[[nodiscard]] std::string ExtensionOf(const std::string& path);
// A folder string with a trailing '/'.
[[nodiscard]] std::string WithTrailingSeparator(const std::string& folder);

// The container name for the file actually encrypted, in the destination folder (ends in '/').
[[nodiscard]] std::string ContainerNameFor(const std::string& destFolder, const std::string& encodedFile);

// Result of the reader's naming rule.
struct RestoredName {
    std::string path;
    // Bytes of SourceExt that could change where the output lands were dropped.
    bool sanitized = false;
    // False when no usable file name is left (the container is then refused).
    bool valid = true;
};
// The restored output name for a container in the destination folder. Bytes of the stored
// extension that are separators, control characters or dots forming ".." are dropped so the
// output can never land outside destFolder.
[[nodiscard]] RestoredName RestoredNameFor(const std::string& destFolder, const std::string& containerPath,
                                           const ContainerHeader& header);

} // namespace tarnwick
