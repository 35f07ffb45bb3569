#pragma once

// The exit statuses of every command of the command line.

namespace tarnwick::cli {

inline constexpr int kExitCompleted = 0;
// The run failed, was refused or cancelled.
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

} // namespace tarnwick::cli
