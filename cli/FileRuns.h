#pragma once

// Encode and decode run the engine's driver over each file named on the command line, each run as
// it would run alone in the window.

#include "base/WindowOps.h"
#include "cli/CliWindow.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::cli {

// What the command does with each file.
struct EachRun {
    bool encode;
    const RunSettings& settings;
    std::string destination;
    Answer answer;
    std::optional<MultiFileSelection> multiSet;
    bool extractAll;
};

// Runs the driver over each file in turn; a name that is no file, or a failed run, fails the
// command but not the other files; Ctrl-C stops the whole command. Exit 0 only when every run
// completed.
[[nodiscard]] int RunEach(const EachRun& each, const std::vector<std::string>& files);

// Encodes up to jobs files at once, each in a process of its own (the engine keeps one state per
// process). Lines of different files never interleave: a file's lines appear whole when its run has
// ended, in the order the runs end. The exit status follows the rules of RunEach; Ctrl-C (or a
// SIGTERM to this process, handed on) cancels the runs under way and starts no more.
[[nodiscard]] int RunAtOnce(const EachRun& each, const std::vector<std::string>& files, std::size_t jobs);

} // namespace tarnwick::cli
