#pragma once

// `msg encrypt|decrypt`: the messaging page on the command line. The message comes from standard
// input, the result goes to standard output, the page's messages to standard error.

#include <memory>

namespace CLI {
class App;
}

namespace tarnwick::cli {

class MsgCommand {
public:
    // Adds the `msg` command and its options to app.
    explicit MsgCommand(CLI::App& app);
    ~MsgCommand();
    MsgCommand(const MsgCommand&) = delete;
    MsgCommand& operator=(const MsgCommand&) = delete;

    // True when the parsed command line chose `msg`.
    [[nodiscard]] bool Chosen() const;
    // Runs the chosen action: 0 when it completed, 1 when it was refused or the text is not engine
    // output, 2 for a usage error.
    [[nodiscard]] int Run();

private:
    struct Options;
    std::unique_ptr<Options> m_options;
};

} // namespace tarnwick::cli
