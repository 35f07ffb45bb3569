/*
 * Registers `test`, which checks containers without writing anything. Run sets up RunSettings with
 * kMethodCodeFile, obtains the password once without confirmation, and then checks each container
 * in order with one shared EngineContext, printing one line each. The exit status is 0 only when
 * every verdict is OK. An interrupted check stops the command at once with status 1.
 */
#include "cli/TestCommand.h"

#include "base/Files.h"
#include "base/Format.h"
#include "base/Text.h"
#include "cli/CliWindow.h"
#include "cli/ExitStatus.h"
#include "cli/RunOptions.h"
#include "engine/Drivers.h"

#include <iostream>

namespace tarnwick::cli {

namespace {

struct Verdict {
    // "OK", or why the container failed.
    std::string text;
    bool interrupted = false;
};

// Each container gets a fresh CheckWindow rooted at the current directory. Success is read from
// the shared context's LastRunOutcome, not from the window.
Verdict CheckOne(const RunSettings& settings, const std::string& container, EngineContext& context) {
    CheckWindow window(settings, CurrentDirectory());
    window.SetChosenFile(container);
    CheckRun(window, context);
    Verdict verdict;
    if (LastRunOutcome(context) == RunOutcome::Completed) {
        verdict.text = "OK";
    } else {
        // A run that did not complete and left no reason in the window is reported as "failed".
        verdict.text = window.Reason().empty() ? std::string("failed") : window.Reason();
    }
    verdict.interrupted = window.Interrupted();
    return verdict;
}

} // namespace

TestCommand::TestCommand(CLI::App& app)
    : Command(app.add_subcommand("test", "Check each CONTAINER completely without writing anything")) {
    CLI::App& test = Subcommand();
    AddTimesOption(test, m_times);
    AddPasswordFileOption(test, m_passwordFile);
    test.add_option("CONTAINER", m_containers, "Containers to check")->required();
    test.footer("Prints one line per container: its name and OK or the reason; exit status 0 only when every\n"
                "container passed. Packed containers are checked in memory, every archive entry included.\n"
                "Example:\n"
                "  tarnwick-cli test *.mox");
}

int TestCommand::Run() {
    RunSettings settings;
    settings.method = kMethodCodeFile;
    settings.vtrTimes = m_times;
    // A check writes nowhere: it needs no destination.
    if (const std::optional<int> refused = ArmRun(settings, m_passwordFile, /*confirm=*/false)) {
        return *refused;
    }
    EngineContext context;
    bool allPassed = true;
    for (const std::string& container : m_containers) {
        const Verdict verdict = CheckOne(settings, container, context);
        // The name and the verdict pass through PrintableText together, so no control byte in
        // either reaches the terminal.
        std::cout << PrintableText(container + ": " + verdict.text) << std::endl;
        // Passing means the exact text "OK", which CheckOne sets only for a completed run.
        allPassed = allPassed && verdict.text == "OK";
        // An interrupted check returns right after printing its own line, and later containers are
        // never checked.
        if (verdict.interrupted) {
            return kExitFailed;
        }
    }
    return allPassed ? kExitCompleted : kExitFailed;
}

} // namespace tarnwick::cli
