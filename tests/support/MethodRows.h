#pragma once

// What each method shows and writes, as literals: its caption in the method choice, its name in the
// log, the Processing page's mode text, and the header of a container of kSmallPlain. Driver tests
// and window tests share these rows.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace tarnwick::testing {

struct MethodRow {
    int code;
    const char* caption;
    // "Encrypting with <logName> method", "Encrypted by <logName> method".
    const char* logName;
    // The mode text; the plug-in's carries the labels of the delivered plug-in, Kandor.
    const char* mode;
    // The header's method field with the window's default options (write-back on for VTR+).
    uint16_t headerMethod;
    // A password whose check mask is known, and the header's check value for kSmallPlain under it.
    const char* password;
    uint32_t smallCheck;
};

// Test output names a row by its caption.
inline void PrintTo(const MethodRow& row, std::ostream* out) {
    *out << row.caption;
}

// Ten bytes whose byte sum is 295.
inline const std::vector<uint8_t> kSmallPlain{1, 2, 3, 4, 5, 6, 7, 8, 9, 250};

inline const char* const kKandorName = "\"Simple replacement\"";
inline const char* const kKandorVersion = "1.0";

// The check values: 295 XOR the method's mask. Table 1 mixed with "correct horse" sums to 1048209
// (frozen from a separate implementation); the VTR+ session of "Tarnwick" has the check value
// 0x8346CA8C (the engine's known answers); the sealed methods mask with 0x00F0BAE1; the plug-in
// does not mask.
inline const MethodRow kMethodRows[] = {
    {1, "1st", "1", "Internal 1", 1, "correct horse", 1048502u},
    {2, "BFish", "BlowFish", "Internal BlowFish", 2, "correct horse", 0x00F0BBC6u},
    {3, "tDES", "TripleDES", "Internal TripleDES", 3, "correct horse", 0x00F0BBC6u},
    {4, "VTR+", "VTR+", "External VTR+", 260, "Tarnwick", 0x8346CBABu},
    {5, "Plugin", "Plugin", "External plugin \"Simple replacement\" v1.0", 5, "correct horse", 295u},
    {6, "AES", "AES", "Internal AES", 6, "correct horse", 0x00F0BBC6u},
};

} // namespace tarnwick::testing
