#pragma once

// The running speed and the time left that the Processing page shows beside the progress bar,
// worked out from the file's size, the percentage done and the milliseconds since the measure began.

#include <QString>
#include <QtGlobal>

namespace tarnwick {

// A percentage that begins a new measure: none is going yet, nothing is done, or it is lower than
// the last one (a new run, or the chunk loop after packing starting over).
[[nodiscard]] bool StartsNewMeasure(int percent, int lastPercent, bool measuring);

// The bytes done per second in megabytes (10^6) with one decimal, "12.3 MB/s". percent above 0 and
// elapsedMs above 0.
[[nodiscard]] QString SpeedText(qint64 totalBytes, int percent, qint64 elapsedMs);

// The time left at the pace so far, in whole seconds rounded down: "42 s", or "3 min 05 s" from a
// minute on. percent above 0.
[[nodiscard]] QString TimeLeftText(int percent, qint64 elapsedMs);

} // namespace tarnwick
