/*
 * Tests the charset-based text encoding of the VTR_ functions. A charset is built with
 * VTR_GenerateCharset from a code, or with VTR_AddCharset from user bytes. VTR_BufferToString and
 * VTR_StringToBuffer then convert data to text and back, while VTR_GetStringBfSize and
 * VTR_GetBfStringSize give the matching lengths. The charset is shared state, so each test sets it
 * up before converting, and most close it with VTR_CloseCharset. ToText and FromText size their
 * output from the length functions and check the returned counts; FromText fills its buffer with
 * 0xAA so a refused conversion can be shown to have written nothing.
 */
#include "tests/vtrplus/VtrTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>

namespace vtrtest {
namespace {

// Adds the bytes of chars to the current charset and returns the charset size that the call
// reports.
int32_t Add(const Buffer& chars) {
    return VTR_AddCharset(chars.data(), High(chars), Count(chars));
}

// Code 0 gives an empty charset of size 0, so afterwards the charset holds only the distinct
// allowed bytes of chars; the function returns that size.
int32_t UseUserCharset(const Buffer& chars) {
    EXPECT_EQ(VTR_GenerateCharset(0), 0);
    return Add(chars);
}

Buffer ToText(const Buffer& data) {
    // The text length depends only on the data count; the buffer is sized from it, and
    // BufferToString must return exactly that length.
    const int32_t length = VTR_GetStringBfSize(Count(data));
    EXPECT_GE(length, 0);
    Buffer text(static_cast<std::size_t>(std::max(length, 0)));
    EXPECT_EQ(VTR_BufferToString(data.data(), High(data), Count(data), text.data(), High(text)), length);
    return text;
}

std::optional<Buffer> FromText(const Buffer& text) {
    const int32_t size = VTR_GetBfStringSize(Count(text));
    // The 0xAA fill lets a refusal be checked for stray writes; a negative size gives an empty
    // buffer.
    Buffer data(static_cast<std::size_t>(std::max(size, 0)), 0xAA);
    const int32_t read = VTR_StringToBuffer(text.data(), High(text), Count(text), data.data(), High(data));
    if (read < 0) {
        EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0xAA; }))
            << "refused text wrote into the buffer";
        return std::nullopt;
    }
    // On success, the number of bytes read must equal the size predicted from the text length.
    EXPECT_EQ(read, size);
    return data;
}

// The range includes both ends, so Range(0, 127) gives 128 bytes, NUL among them, which AddCharset
// skips.
Buffer Range(char first, char last) {
    Buffer out;
    for (int c = first; c <= last; ++c) {
        out.push_back(static_cast<uint8_t>(c));
    }
    return out;
}

Buffer Concat(std::initializer_list<Buffer> parts) {
    Buffer out;
    for (const Buffer& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Every byte a charset can hold: all but NUL, CR and LF.
Buffer LargestCharset() {
    Buffer out;
    // The 255 nonzero byte values minus CR and LF leave 253, the charset maximum checked below.
    for (int c = 1; c < 256; ++c) {
        if (c != '\r' && c != '\n') {
            out.push_back(static_cast<uint8_t>(c));
        }
    }
    return out;
}

TEST(Charset, GenerateGivesTheSizeOfEachCode) {
    struct Case {
        int32_t code;
        int32_t size;
    };
    // The sizes add as bit flags: 1 for lower case (26), 2 for upper case (26), 4 for digits (10),
    // so 7 gives 62. 256 gives the 94 characters '!' to '~' and stays 94 with 7 added, while bit 8
    // adds nothing, since 8 | 4 gives only the 10 digits.
    const Case cases[] = {{0, 0},  {1, 26}, {2, 26},   {3, 52},   {4, 10}, {5, 36},
                          {6, 36}, {7, 62}, {256, 94}, {263, 94}, {8, 0},  {8 | 4, 10}};
    for (const Case& c : cases) {
        EXPECT_EQ(VTR_GenerateCharset(c.code), c.size) << "code " << c.code;
    }
    EXPECT_EQ(VTR_GenerateCharset(7), 62);
    EXPECT_EQ(VTR_GenerateCharset(4), 10) << "replaces, does not add";
    VTR_CloseCharset();
}

TEST(Charset, TextUsesExactlyTheCharsetCharacters) {
    const Buffer data = Pattern(2000, 21);
    struct Case {
        int32_t code;
        Buffer chars;
    };
    const Case cases[] = {{1, Range('a', 'z')},
                          {2, Range('A', 'Z')},
                          {4, Range('0', '9')},
                          {7, Concat({Range('a', 'z'), Range('A', 'Z'), Range('0', '9')})},
                          {256, Range('!', '~')}};
    for (const Case& c : cases) {
        VTR_GenerateCharset(c.code);
        // With 2000 pattern bytes, the set comparison checks both that no other character appears
        // and that every charset character is used.
        const Buffer text = ToText(data);
        EXPECT_EQ(std::set<uint8_t>(text.begin(), text.end()), std::set<uint8_t>(c.chars.begin(), c.chars.end()))
            << "code " << c.code;
    }
    VTR_CloseCharset();
}

TEST(Charset, AddKeepsFirstAppearanceAndSkipsLineBreaksAndNul) {
    const Buffer raw = {'b', 'a', '\r', '\n', 'a', 'b', 0, 'c'};
    // raw yields b, a and c: CR, LF and NUL are dropped and repeats ignored, giving 3; adding "cd"
    // contributes only d, giving 4.
    EXPECT_EQ(UseUserCharset(raw), 3);
    EXPECT_EQ(Add(Bytes("cd")), 4);
    EXPECT_EQ(VTR_AddCharset(nullptr, -1, 0), 4) << "an empty user charset is passed with count 0";
    EXPECT_EQ(VTR_AddCharset(raw.data(), 2, 8), 4) << "count beyond the array adds nothing";
    // Code 3 replaces the user charset with 52 letters; "0123a" then adds 4 digits, because a is
    // already there, giving 56.
    EXPECT_EQ(VTR_GenerateCharset(3), 52);
    EXPECT_EQ(Add(Bytes("0123a")), 56);

    // The order is that of first appearance: equal charsets give equal text, another order other text.
    const Buffer data = Pattern(40, 23);
    UseUserCharset(Bytes("xyz"));
    const Buffer xyz = ToText(data);
    // The first appearances are again x, y, z, with line breaks, NUL and repeats mixed in, so the
    // text must match.
    UseUserCharset(Buffer{'x', '\n', 'y', 'x', '\r', 'z', 'y', 0});
    EXPECT_EQ(ToText(data), xyz);
    UseUserCharset(Bytes("zyx"));
    EXPECT_NE(ToText(data), xyz);
    // The generated lower-case charset is "a".."z" in that order.
    UseUserCharset(Range('a', 'z'));
    const Buffer userAlphabet = ToText(data);
    VTR_GenerateCharset(1);
    EXPECT_EQ(ToText(data), userAlphabet);
    // 253 distinct characters at most.
    EXPECT_EQ(UseUserCharset(LargestCharset()), 253);
    // Each byte from 0 to 127 is either present already or one of NUL, CR and LF, so the size
    // stays 253.
    EXPECT_EQ(Add(Range(0, 127)), 253);
    VTR_CloseCharset();
}

TEST(Charset, RoundTripsForEveryLengthAndCharsetSize) {
    // The charsets range from 2 to 253 distinct bytes; they include bytes above 127 and one
    // charset without bytes 10 to 13.
    const std::vector<Buffer> charsets = {
        Bytes("01"),
        Bytes("xyz"),
        Range('0', '9'),
        Concat({Range('a', 'z'), Range('A', 'Z')}),
        Concat({Range('a', 'z'), Range('A', 'Z'), Range('0', '9')}),
        Range('!', '~'),
        Bytes("Z \xe4\xf6\xfc\x7f-"),
        Concat({Range(1, 9), Range(14, 127)}),
        LargestCharset(),
    };
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 70; ++n) {
        lengths.push_back(n);
    }
    lengths.insert(lengths.end(), {255, 1000, 4099});
    for (const Buffer& chars : charsets) {
        const int32_t k = UseUserCharset(chars);
        // This holds only because no listed charset has repeated or skipped bytes, so the size
        // also confirms that the whole charset was taken.
        ASSERT_EQ(k, Count(chars));
        const std::set<uint8_t> allowed(chars.begin(), chars.end());
        for (std::size_t n : lengths) {
            // The seed mixes length and charset size, so each case converts different bytes.
            const Buffer data = Pattern(n, static_cast<uint32_t>(n * 31 + k));
            const Buffer text = ToText(data);
            ASSERT_EQ(Count(text), VTR_GetStringBfSize(Count(data)));
            ASSERT_TRUE(std::all_of(text.begin(), text.end(), [&](uint8_t c) { return allowed.count(c) == 1; }))
                << "charset size " << k << " length " << n;
            // The text length must map back to the original count before the text itself is
            // decoded.
            ASSERT_EQ(VTR_GetBfStringSize(Count(text)), Count(data));
            const std::optional<Buffer> back = FromText(text);
            ASSERT_TRUE(back.has_value()) << "charset size " << k << " length " << n;
            ASSERT_EQ(*back, data) << "charset size " << k << " length " << n;
        }
    }
    VTR_CloseCharset();
}

TEST(Charset, SizeFunctionsAreInverseAndTextLengthDependsOnCountAlone) {
    for (const Buffer& chars : {Bytes("01"), Range('0', '9'), Range('!', '~'), LargestCharset()}) {
        UseUserCharset(chars);
        int32_t previous = -1;
        std::set<int32_t> textLengths;
        // For each count from 0 to 400, the text length must rise strictly and map back exactly to
        // that count.
        for (int32_t n = 0; n <= 400; ++n) {
            const int32_t m = VTR_GetStringBfSize(n);
            ASSERT_GT(m, previous) << "grows strictly, so every length names one count";
            previous = m;
            textLengths.insert(m);
            ASSERT_EQ(VTR_GetBfStringSize(m), n);
            // Same count, other bytes: same length.
            EXPECT_EQ(Count(ToText(Pattern(static_cast<std::size_t>(n), 1000 + n))), m);
        }
        // VTR_GetBfStringSize must accept a text length exactly when some count produced it, and
        // give a negative result for every other length up to the largest.
        for (int32_t m = 0; m <= previous; ++m) {
            const int32_t n = VTR_GetBfStringSize(m);
            EXPECT_EQ(n >= 0, textLengths.count(m) == 1) << "text length " << m;
        }
        EXPECT_EQ(VTR_GetStringBfSize(-1), -1);
        EXPECT_EQ(VTR_GetBfStringSize(-1), -1);
        EXPECT_EQ(VTR_GetBfStringSize(0), -1) << "even no data leaves a checksum";
    }
    UseUserCharset(Bytes("01"));
    EXPECT_EQ(VTR_GetStringBfSize(0x7FFFFFFF), -1) << "text longer than a 32-bit length";
    VTR_CloseCharset();
}

TEST(Charset, ForeignTextIsRefusedAndNothingWritten) {
    VTR_GenerateCharset(7);
    const Buffer data = Pattern(20, 29);
    // With charset 7 (62 characters), the 20 data bytes must first decode correctly from their own
    // text.
    const Buffer text = ToText(data);
    ASSERT_TRUE(FromText(text).has_value());

    // Every single changed character is caught, whatever its place.
    const Buffer alphabet = Concat({Range('a', 'z'), Range('A', 'Z'), Range('0', '9')});
    for (std::size_t i = 0; i < text.size(); ++i) {
        Buffer changed = text;
        // Each character is replaced by the next one in the 62-character list, wrapping from last
        // to first, so the text stays inside the charset and only the content check can catch it.
        const auto at = std::find(alphabet.begin(), alphabet.end(), changed[i]) - alphabet.begin();
        changed[i] = alphabet[static_cast<std::size_t>(at + 1) % alphabet.size()];
        EXPECT_FALSE(FromText(changed).has_value()) << "changed character " << i;
    }

    Buffer outside = text;
    outside[3] = '!';
    EXPECT_FALSE(FromText(outside).has_value()) << "character outside the charset";

    // Cut short: to a length that stands for fewer bytes (checksum fails) or for none at all.
    const Buffer shorter(text.begin(), text.end() - 1);
    ASSERT_EQ(VTR_GetBfStringSize(Count(shorter)), 19);
    EXPECT_FALSE(FromText(shorter).has_value()) << "cut short by one character";
    Buffer impossible = text;
    // Characters are removed until the length names no byte count; this must happen before the
    // text is empty.
    while (VTR_GetBfStringSize(Count(impossible)) >= 0) {
        impossible.pop_back();
    }
    ASSERT_FALSE(impossible.empty());
    EXPECT_FALSE(FromText(impossible).has_value()) << "impossible length " << impossible.size();
    EXPECT_FALSE(FromText(Buffer{}).has_value());

    // No data: one 4-byte block of 6 digits; six times the largest digit exceeds 32 bits.
    const int32_t emptyLength = VTR_GetStringBfSize(0);
    ASSERT_EQ(emptyLength, 6);
    EXPECT_FALSE(FromText(Buffer(6, '9')).has_value()) << "block value out of range";
    // The genuine 6-character text for no data must still be accepted.
    EXPECT_TRUE(FromText(ToText(Buffer{})).has_value());

    Buffer joined = text;
    joined.insert(joined.begin() + 5, '\n');
    EXPECT_FALSE(FromText(joined).has_value()) << "line breaks are the caller's to remove";

    // Same size, other order: refused rather than read as other bytes.
    Buffer reversed = alphabet;
    std::reverse(reversed.begin(), reversed.end());
    UseUserCharset(reversed);
    EXPECT_FALSE(FromText(text).has_value());

    VTR_GenerateCharset(7);
    // The text holds 20 bytes; a buffer of 19 must make StringToBuffer return -1 and keep every
    // 0xAA.
    Buffer small(19, 0xAA);
    EXPECT_EQ(VTR_StringToBuffer(text.data(), High(text), Count(text), small.data(), High(small)), -1);
    EXPECT_EQ(small, Buffer(19, 0xAA)) << "buffer too small";
    // The text area is one byte short of the text length, so BufferToString must return -1 and
    // leave the 0x55 fill.
    Buffer area(static_cast<std::size_t>(Count(text) - 1), 0x55);
    EXPECT_EQ(VTR_BufferToString(data.data(), High(data), Count(data), area.data(), High(area)), -1);
    EXPECT_EQ(area, Buffer(area.size(), 0x55)) << "text area too small";
    VTR_CloseCharset();
}

TEST(Charset, FewerThanTwoCharactersConvertNothing) {
    const Buffer data = Pattern(10, 31);
    Buffer area(200, 0x55);
    // The text is made with the 10-digit charset before each setup empties, shrinks or closes it.
    const Buffer text = [&] {
        VTR_GenerateCharset(4);
        return ToText(data);
    }();
    // These give three ways to have fewer than two characters: the empty generated charset, "99",
    // which adds one distinct byte, and a charset closed after being generated.
    const std::vector<std::pair<const char*, std::function<void()>>> setups = {
        {"empty", [] { VTR_GenerateCharset(0); }},
        {"one character", [] { UseUserCharset(Bytes("99")); }},
        {"closed",
         [] {
             VTR_GenerateCharset(4);
             VTR_CloseCharset();
         }},
    };
    for (const auto& [name, setup] : setups) {
        SCOPED_TRACE(name);
        setup();
        EXPECT_EQ(VTR_GetStringBfSize(10), -1);
        EXPECT_EQ(VTR_GetBfStringSize(Count(text)), -1);
        EXPECT_EQ(VTR_BufferToString(data.data(), High(data), Count(data), area.data(), High(area)), -1);
        Buffer out(200, 0x55);
        EXPECT_EQ(VTR_StringToBuffer(text.data(), High(text), Count(text), out.data(), High(out)), -1);
        EXPECT_EQ(out, Buffer(200, 0x55));
    }
    // area is shared by all three setups, so this one final check shows that none of them wrote to
    // it.
    EXPECT_EQ(area, Buffer(200, 0x55));
}

} // namespace
} // namespace vtrtest
