#pragma once

// `encode`: each file into its own container, or the named files and folders as one multi-file set.

#include "cli/Command.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tarnwick::cli {

class EncodeCommand final : public Command {
public:
    explicit EncodeCommand(CLI::App& app);
    [[nodiscard]] int Run() override;

private:
    std::string m_method = "vtr";
    int m_times = 1;
    bool m_noWriteBack = false;
    bool m_pack = false;
    std::string m_level = "max";
    bool m_inMemory = false;
    std::string m_swap = "$asoutput";
    bool m_deleteAfter = false;
    std::string m_dest;
    std::string m_passwordFile;
    bool m_generatePassword = false;
    bool m_yes = false;
    bool m_no = false;
    std::string m_multiName;
    std::string m_root;
    std::size_t m_jobs = 1;
    std::vector<std::string> m_paths;
};

} // namespace tarnwick::cli
