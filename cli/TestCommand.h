#pragma once

// `test`: each container decoded completely without writing anything, one line per container.

#include "cli/Command.h"

#include <string>
#include <vector>

namespace tarnwick::cli {

class TestCommand final : public Command {
public:
    explicit TestCommand(CLI::App& app);
    [[nodiscard]] int Run() override;

private:
    int m_times = 1;
    std::string m_passwordFile;
    std::vector<std::string> m_containers;
};

} // namespace tarnwick::cli
