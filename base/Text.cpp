/*
 * Escapes control bytes for printing: each byte below 0x20, and DEL (0x7F), becomes a
 * four-character \x escape, while bytes from 0x80 up pass unchanged.
 */
#include "base/Text.h"

#include <cstdio>

namespace tarnwick {

std::string PrintableText(const std::string& raw) {
    std::string text;
    for (const char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            // Holds four characters, as \x1B for byte 0x1B, plus the terminating null.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        } else {
            text += c;
        }
    }
    return text;
}

} // namespace tarnwick
