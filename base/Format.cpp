/*
 * Implements the container format's pure helpers: the 12-byte header layout, method lookup, the
 * features and decode plan derived from a format version, chunk sizes, byte sums and chunk
 * digests, working-key evolution, and the naming rules of writer and reader. The header is always
 * stored little-endian. PlanDecode builds on FeaturesOf, and ReaderChunkSize takes the features it
 * produces. ChunkDigest results are folded into a WorkingKey one chunk at a time. The naming
 * functions work on '/'-separated strings alone and never touch the file system.
 */
#include "base/Format.h"

#include <openssl/crypto.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tarnwick {

// A linear scan of kMethods; nullptr when no entry carries the code.
const MethodNames* FindMethod(int method) {
    for (const MethodNames& names : kMethods) {
        if (names.code == method) {
            return &names;
        }
    }
    return nullptr;
}

std::string MethodDisplayName(int method) {
    const MethodNames* names = FindMethod(method);
    return names != nullptr ? names->display : std::string();
}

// Bytes 0-3 hold the extension, 4-5 the method, 6-7 the version and 8-11 the check sum, each least
// significant byte first: version 307 (0x0133) gives out[6] = 0x33 and out[7] = 0x01.
std::array<uint8_t, kHeaderSize> ContainerHeader::Serialize() const {
    std::array<uint8_t, kHeaderSize> out{};
    for (std::size_t i = 0; i < 4; ++i) {
        out[i] = sourceExt[i];
    }
    out[4] = static_cast<uint8_t>(method & 0xFF);
    out[5] = static_cast<uint8_t>(method >> 8);
    out[6] = static_cast<uint8_t>(version & 0xFF);
    out[7] = static_cast<uint8_t>(version >> 8);
    for (std::size_t i = 0; i < 4; ++i) {
        out[8 + i] = static_cast<uint8_t>(checkSum >> (8 * i));
    }
    return out;
}

// The mirror of Serialize with no checks: any 12 bytes give a header, and judging it is left to
// PlanDecode.
ContainerHeader ContainerHeader::Parse(std::span<const uint8_t, kHeaderSize> bytes) {
    ContainerHeader h;
    for (std::size_t i = 0; i < 4; ++i) {
        h.sourceExt[i] = bytes[i];
    }
    h.method = static_cast<uint16_t>(bytes[4] | (bytes[5] << 8));
    h.version = static_cast<uint16_t>(bytes[6] | (bytes[7] << 8));
    h.checkSum = static_cast<uint32_t>(bytes[8]) | (static_cast<uint32_t>(bytes[9]) << 8) |
                 (static_cast<uint32_t>(bytes[10]) << 16) | (static_cast<uint32_t>(bytes[11]) << 24);
    return h;
}

std::string ContainerHeader::StoredExtension() const {
    std::string ext;
    // Zero bytes are skipped wherever they stand, not only at the end.
    for (uint8_t b : sourceExt) {
        if (b != 0) {
            ext.push_back(static_cast<char>(b));
        }
    }
    return ext;
}

void ContainerHeader::SetExtension(const std::string& ext) {
    // Cleared first so a shorter extension leaves zeros behind it; a longer one is cut to its
    // first four bytes.
    sourceExt.fill(0);
    for (std::size_t i = 0; i < 4 && i < ext.size(); ++i) {
        sourceExt[i] = static_cast<uint8_t>(ext[i]);
    }
}

// The high byte is the major version and the low byte the minor. 307 gives 1.51, where every
// feature is on. 276 (1.20) keeps maskedCheck but has no external engine, 8K engine chunks,
// standard ciphers or key evolution. For a major other than 1, the negated tests switch their
// features on.
VersionFeatures FeaturesOf(uint16_t version) {
    VersionFeatures f;
    f.major = version >> 8;
    f.minor = version & 0xFF;
    const bool one = f.major == 1;
    const int n = f.minor;
    f.maskedCheck = !(one && (n == 0 || n == 10));
    f.externalEngine = !(one && (n == 0 || n == 10 || n == 20));
    f.engineChunk8K = f.externalEngine && n != 21;
    f.standardCiphers = one && n >= 50;
    f.keyEvolution = !(one && n <= 50);
    f.vtrPrecalc = (one && n >= 41) || f.major > 1;
    return f;
}

DecodePlan PlanDecode(const ContainerHeader& header) {
    DecodePlan plan;
    plan.features = FeaturesOf(header.version);
    plan.method = header.MethodCode();
    plan.writeBack = header.WriteBack();
    const VersionFeatures& f = plan.features;
    const int m = plan.method;
    const bool known = m >= kMethodCodeFile && m <= kMethodAes;
    // Later major versions are judged by their version alone, whatever their method field says.
    const bool undefined =
        f.major < 2 && (m == 0 || (m == kMethodAes && !f.standardCiphers) || (m == kMethodPlugin && !f.externalEngine));
    if ((!known && m != 0) || undefined) {
        plan.refusal = DecodePlan::Refusal::UnsupportedCode;
    } else if (f.major >= 2) {
        plan.refusal = DecodePlan::Refusal::UnsupportedVersion;
    }
    // Method 1 always takes the code-file path and the plug-in never does. VTR+ takes it only
    // before the external engine, so method 4 in version 1.10 gives true.
    plan.codeFilePath = !(m == kMethodPlugin || (m == kMethodVtr && f.externalEngine) ||
                          ((m == kMethodBFish || m == kMethodTDes || m == kMethodAes) && f.standardCiphers));
    return plan;
}

std::string DecodePlan::TextOf(Refusal refusal) {
    switch (refusal) {
    case Refusal::UnsupportedCode:
        return "Unsupported code in file!";
    case Refusal::UnsupportedVersion:
        return "This version of file is unsupported";
    case Refusal::None:
        break;
    }
    return {};
}

// The low byte picks the minor text: 307 has minor 51 and reads "1.5a", while minor 10 stays
// "1.10".
std::string VersionText(uint16_t version) {
    const int major = version >> 8;
    const int minor = version & 0xFF;
    std::string minorText;
    switch (minor) {
    case 21:
        minorText = "2b";
        break;
    case 22:
        minorText = "2c";
        break;
    case 41:
        minorText = "4a";
        break;
    case 42:
        minorText = "4b";
        break;
    case 51:
        minorText = "5a";
        break;
    default:
        minorText = std::to_string(minor);
    }
    return std::to_string(major) + "." + minorText;
}

// The default of 8192 covers VTR+, the plug-in and any code outside 1..6.
std::size_t WriterChunkSize(int method) {
    switch (method) {
    case kMethodCodeFile:
        return 10240;
    case kMethodBFish:
    case kMethodTDes:
        return 8176;
    case kMethodAes:
        return 8160;
    default:
        return 8192;
    }
}

// 10240 is left for method 1 and for methods read in versions older than their own engine or
// ciphers.
std::size_t ReaderChunkSize(int method, const VersionFeatures& features) {
    if ((method == kMethodVtr || method == kMethodPlugin) && features.engineChunk8K) {
        return 8192;
    }
    if ((method == kMethodBFish || method == kMethodTDes || method == kMethodAes) && features.standardCiphers) {
        return 8192;
    }
    return 10240;
}

// Adds modulo 2^32. Without SSE2, the loop at the end adds every byte; with it, that loop takes
// only the last 0 to 15 bytes.
uint32_t ByteSum(std::span<const uint8_t> bytes) {
    uint32_t sum = 0;
    std::size_t i = 0;
#ifdef __SSE2__
    // Sums of absolute differences against zero add 16 bytes at a time; four independent sums keep
    // the additions from waiting on each other.
    const __m128i zero = _mm_setzero_si128();
    const auto sad = [&](std::size_t at) {
        return _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + at)), zero);
    };
    __m128i acc = _mm_setzero_si128();
    __m128i acc1 = acc;
    __m128i acc2 = acc;
    __m128i acc3 = acc;
    for (; i + 64 <= bytes.size(); i += 64) {
        acc = _mm_add_epi64(acc, sad(i));
        acc1 = _mm_add_epi64(acc1, sad(i + 16));
        acc2 = _mm_add_epi64(acc2, sad(i + 32));
        acc3 = _mm_add_epi64(acc3, sad(i + 48));
    }
    acc = _mm_add_epi64(_mm_add_epi64(acc, acc1), _mm_add_epi64(acc2, acc3));
    for (; i + 16 <= bytes.size(); i += 16) {
        acc = _mm_add_epi64(acc, sad(i));
    }
    // The two 64-bit lanes are added and cut to 32 bits, which gives the same value as adding byte
    // by byte with wrap-around.
    sum = static_cast<uint32_t>(_mm_cvtsi128_si64(acc) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
#endif
    for (; i < bytes.size(); ++i) {
        sum += bytes[i];
    }
    return sum;
}

// The two halves share byte h. For n = 5, h = 2, so s1 = b0+b1+b2 and s2 = b2+b3+b4; for n = 1
// both sums are b0. The shift drops the top 10 bits of s2.
uint32_t ChunkDigest(std::span<const uint8_t> bytes) {
    const std::size_t n = bytes.size();
    if (n == 0) {
        return 0;
    }
    const std::size_t h = n / 2;
    const uint32_t s1 = ByteSum(bytes.subspan(0, h + 1));
    const uint32_t s2 = ByteSum(bytes.subspan(h));
    return (s2 << 10) ^ s1;
}

// Slot k covers bytes 4k to 4k+3, so four folds touch all 16 bytes. Folding 0x11223344 at slot 1
// XORs 0x44 into byte 4 and 0x11 into byte 7.
void WorkingKey::Fold(uint32_t digest) {
    for (int i = 0; i < 4; ++i) {
        bytes[static_cast<std::size_t>(4 * slot + i)] ^= static_cast<uint8_t>(digest >> (8 * i));
    }
    slot = (slot + 1) % 4;
}

void WorkingKey::Wipe() {
    // OPENSSL_cleanse is used so the clearing of the key bytes is not optimized away.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    slot = 0;
}

// A path ending in '/' gives an empty name.
std::string FileNamePart(const std::string& path) {
    const auto pos = path.rfind('/');
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string FolderPart(const std::string& path) {
    const auto pos = path.rfind('/');
    return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

// Only the last component is searched, so for "a.b/c" the result is empty.
std::string ExtensionOf(const std::string& path) {
    const std::string name = FileNamePart(path);
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string WithTrailingSeparator(const std::string& folder) {
    if (folder.empty() || folder.back() != '/') {
        return folder + "/";
    }
    return folder;
}

namespace {

bool HasDot(const std::string& name) {
    return name.find('.') != std::string::npos;
}

// The name without its extension characters; the last dot stays.
std::string StripExtensionChars(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot + 1);
}

} // namespace

std::string LowerAscii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

// "report.txt" becomes "report.mox", "notes" becomes "notes.mox", and "x.MOX" becomes "x.mo1"
// because the comparison is done on lowered letters.
std::string ContainerNameFor(const std::string& destFolder, const std::string& encodedFile) {
    const std::string name = FileNamePart(encodedFile);
    if (!HasDot(name)) {
        return destFolder + name + ".mox";
    }
    const std::string ext = LowerAscii(ExtensionOf(name));
    return destFolder + StripExtensionChars(name) + (ext == "mox" ? "mo1" : "mox");
}

RestoredName RestoredNameFor(const std::string& destFolder, const std::string& containerPath,
                             const ContainerHeader& header) {
    RestoredName result;
    std::string ext;
    for (uint8_t b : header.sourceExt) {
        // Zero bytes are padding and are skipped without setting sanitized.
        if (b == 0) {
            continue;
        }
        if (b < 0x20 || b == 0x7F || b == '/' || b == '\\') {
            result.sanitized = true;
            continue;
        }
        ext.push_back(static_cast<char>(b));
    }
    const std::string name = FileNamePart(containerPath);
    std::string restored;
    // With no stored extension, the container's last extension is cut together with its dot:
    // "report.mox" gives "report".
    if (ext.empty()) {
        const auto dot = name.rfind('.');
        restored = dot == std::string::npos ? name : name.substr(0, dot);
    } else if (!HasDot(name)) {
        restored = name + "." + ext;
    } else {
        restored = StripExtensionChars(name) + ext;
    }
    // A name that is empty or made of dots would be the folder itself or its parent.
    result.valid = !(restored.empty() || restored == "." || restored == "..");
    result.path = destFolder + restored;
    return result;
}

} // namespace tarnwick
