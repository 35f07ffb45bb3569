/*
 * Plain arithmetic on size, percentage and elapsed time for the Processing page's rate labels.
 */
#include "ui/ProgressRate.h"

namespace tarnwick {

bool StartsNewMeasure(int percent, int lastPercent, bool measuring) {
    return percent <= 0 || percent < lastPercent || !measuring;
}

QString SpeedText(qint64 totalBytes, int percent, qint64 elapsedMs) {
    const double doneBytes = static_cast<double>(totalBytes) * percent / 100.0;
    // For example, 200,000,000 bytes at 50% after 4,000 ms: 100,000,000 / 1e6 / 4 gives "25.0
    // MB/s".
    const double megabytesPerSecond = doneBytes / 1e6 / (static_cast<double>(elapsedMs) / 1000.0);
    return QString::number(megabytesPerSecond, 'f', 1) + QStringLiteral(" MB/s");
}

QString TimeLeftText(int percent, qint64 elapsedMs) {
    // Integer division rounds down; for example, 25% after 20,000 ms gives 20000 * 75 / 25 / 1000
    // = 60 s, shown as "1 min 00 s".
    const qint64 seconds = elapsedMs * (100 - percent) / percent / 1000;
    if (seconds < 60) {
        return QStringLiteral("%1 s").arg(seconds);
    }
    return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace tarnwick
