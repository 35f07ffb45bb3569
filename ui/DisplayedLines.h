#pragma once

#include <QStringList>

class QPlainTextEdit;

namespace tarnwick {

// The lines of a text area as it displays them: a paragraph wrapped at the area's width is several
// lines, each keeping its characters (a space at a wrap point stays at the end of the upper line). A
// last empty line is not counted, so a text area without characters has no lines. Taken from the
// area's own text layout.
[[nodiscard]] QStringList DisplayedLines(const QPlainTextEdit& memo);

} // namespace tarnwick
