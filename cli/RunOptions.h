#pragma once

// What the file commands (encode, decode, test) share: their common options and the steps before a
// run may start.

#include "base/WindowOps.h"
#include "cli/CliWindow.h"

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

namespace tarnwick::cli {

void AddTimesOption(CLI::App& command, int& times);
void AddPasswordFileOption(CLI::App& command, std::string& passwordFile);
void AddDestOption(CLI::App& command, std::string& dest);
// --yes and --no, which exclude each other.
void AddAnswerFlags(CLI::App& command, bool& yes, bool& no);

// The answer to every question the runs ask: Yes with --yes, No with --no, else ask.
[[nodiscard]] Answer AnswerFrom(bool yes, bool no);

// The folder the runs write to (dest, else the current folder), ending in "/"; nullopt after saying
// so on standard error when it does not exist.
[[nodiscard]] std::optional<std::string> DestinationFolder(const std::string& dest);

// The last steps before a run: the password into settings (asked twice at the prompt with confirm,
// before anything is read or written: a typo while encoding would lock the data away), then Ctrl-C
// and SIGTERM armed to cancel. nullopt when the run may start, else the exit status.
[[nodiscard]] std::optional<int> ArmRun(RunSettings& settings, const std::string& passwordFile, bool confirm);

} // namespace tarnwick::cli
