#pragma once

// `decode`: each container back into the file it holds, a set's files on request.

#include "cli/Command.h"

#include <string>
#include <vector>

namespace tarnwick::cli {

class DecodeCommand final : public Command {
public:
    explicit DecodeCommand(CLI::App& app);
    [[nodiscard]] int Run() override;

private:
    int m_times = 1;
    bool m_inMemory = false;
    std::string m_dest;
    std::string m_passwordFile;
    bool m_extractAll = false;
    bool m_yes = false;
    bool m_no = false;
    std::vector<std::string> m_containers;
};

} // namespace tarnwick::cli
