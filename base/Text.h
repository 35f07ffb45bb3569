#pragma once

#include <string>

namespace tarnwick {

// The text with every control character (line breaks, ESC, DEL) written as \xNN. Whatever the
// program shows passes through it: a file name can neither forge a line of its own nor send
// terminal escapes. The program's own texts hold no control characters.
[[nodiscard]] std::string PrintableText(const std::string& raw);

} // namespace tarnwick
