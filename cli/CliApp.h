#pragma once

namespace tarnwick::cli {

// Runs the command line: 0 when the run completed, 1 when it failed, was refused or cancelled,
// 2 for a usage error.
int RunCli(int argc, char** argv);

} // namespace tarnwick::cli
