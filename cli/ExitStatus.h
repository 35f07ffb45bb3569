#pragma once

// The exit statuses of every command of the command line.

#include "cli/Password.h"

namespace tarnwick::cli {

inline constexpr int kExitCompleted = 0;
// The run failed, was refused or cancelled.
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// The exit status for a password that could not be had: a missing or unreadable password file, a
// first line too long to be a password, or two typed answers that differ, each end the run.
[[nodiscard]] inline int PasswordFailureStatus(PasswordStatus) {
    return kExitFailed;
}

} // namespace tarnwick::cli
