#pragma once

// `info`: a container's header, shown without decrypting anything.

#include "cli/Command.h"

#include <string>

namespace tarnwick::cli {

class InfoCommand final : public Command {
public:
    explicit InfoCommand(CLI::App& app);
    [[nodiscard]] int Run() override;

private:
    std::string m_container;
};

} // namespace tarnwick::cli
