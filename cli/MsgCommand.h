#pragma once

// `msg encrypt|decrypt`: the messaging page on the command line. The message comes from standard
// input, the result goes to standard output, the page's messages to standard error.

#include "cli/Command.h"

#include <memory>

namespace tarnwick::cli {

class MsgCommand final : public Command {
public:
    explicit MsgCommand(CLI::App& app);
    ~MsgCommand() override;

    // Runs the chosen action: 0 when it completed, 1 when it was refused or the text is not engine
    // output, 2 for a usage error.
    [[nodiscard]] int Run() override;

private:
    struct Options;
    std::unique_ptr<Options> m_options;
};

} // namespace tarnwick::cli
