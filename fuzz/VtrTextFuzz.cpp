// The VTR+ text codec through the engine's exported operations: charset loading (generated sets plus
// added characters), text to buffer on arbitrary text, and buffer to text and back, whose result must
// be the data it started from.

#include "vtrplus/VTRplus.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

// Layout: 2 bytes charset code (bits 1, 2, 4, 256), 1 byte n, n bytes added to the charset, the rest
// is both the text read back and the data written as text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) {
        return -1;
    }
    const int32_t code = data[0] | (data[1] << 8);
    std::size_t added = data[2];
    data += 3;
    size -= 3;
    added = std::min(added, size);

    int32_t charsetSize = VTR_GenerateCharset(code);
    if (added > 0) {
        charsetSize = VTR_AddCharset(data, static_cast<int32_t>(added) - 1, static_cast<int32_t>(added));
    }
    Require(charsetSize >= 0 && charsetSize <= 253);
    data += added;
    size -= added;
    const auto length = static_cast<int32_t>(size);

    // Arbitrary text: either refused, or exactly as many bytes as the length stands for.
    const int32_t expected = VTR_GetBfStringSize(length);
    std::vector<uint8_t> text(data, data + size);
    std::vector<uint8_t> decoded(size + 16);
    const int32_t got = VTR_StringToBuffer(text.empty() ? nullptr : text.data(), length - 1, length, decoded.data(),
                                           static_cast<int32_t>(decoded.size()) - 1);
    Require(got == -1 || got == expected);

    // The data as text and back.
    const int32_t textLength = VTR_GetStringBfSize(length);
    if (charsetSize < 2) {
        Require(textLength == -1);
        return 0;
    }
    Require(textLength >= 0);
    std::vector<uint8_t> written(static_cast<std::size_t>(textLength) + 1);
    const int32_t wrote = VTR_BufferToString(text.empty() ? nullptr : text.data(), length - 1, length, written.data(),
                                             static_cast<int32_t>(written.size()) - 1);
    Require(wrote == textLength);
    std::vector<uint8_t> back(size + 1);
    const int32_t read =
        VTR_StringToBuffer(written.data(), wrote - 1, wrote, back.data(), static_cast<int32_t>(back.size()) - 1);
    Require(read == length);
    Require(std::memcmp(back.data(), data, size) == 0);
    Require(VTR_GetBfStringSize(textLength) == length);
    return 0;
}
