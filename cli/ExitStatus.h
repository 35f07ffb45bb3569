#pragma once

// The exit statuses of every command of the command line.

#include "cli/Password.h"

namespace tarnwick::cli {

inline constexpr int kExitCompleted = 0;
// The run failed, was refused or cancelled.
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// The exit status for a password that could not be had: an unreadable password file is a usage
// error; a file whose first line is too long to be a password, or two typed answers that differ,
// end the run.
[[nodiscard]] inline int PasswordFailureStatus(PasswordStatus status) {
    return status == PasswordStatus::FileUnreadable ? kExitUsage : kExitFailed;
}

} // namespace tarnwick::cli
