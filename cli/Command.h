#pragma once

// One command of tarnwick-cli. Each command adds its subcommand, options and help to the program's
// parser when it is made, and runs when the parsed command line chose it.

#include <CLI/CLI.hpp>

namespace tarnwick::cli {

class Command {
public:
    virtual ~Command() = default;
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    // True when the parsed command line chose this command.
    [[nodiscard]] bool Chosen() const { return m_subcommand->parsed(); }
    // Runs the command: 0 when it completed, 1 when it failed, was refused or cancelled, 2 for a usage
    // error.
    [[nodiscard]] virtual int Run() = 0;

protected:
    explicit Command(CLI::App* subcommand) : m_subcommand(subcommand) {}
    [[nodiscard]] CLI::App& Subcommand() const { return *m_subcommand; }

private:
    CLI::App* m_subcommand;
};

} // namespace tarnwick::cli
