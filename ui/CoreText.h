#pragma once

// Text between the core (8-bit strings) and the widgets (QString).

#include "base/Text.h"

#include <QFile>
#include <QString>

#include <string>

namespace tarnwick {

inline QString FromCore(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// What the engine tells the user, file names in it included, with control characters shown escaped.
inline QString Shown(const std::string& text) {
    return FromCore(PrintableText(text));
}

inline std::string ToCore(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

} // namespace tarnwick
