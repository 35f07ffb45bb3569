/*
 * Refuses any command line that carries a password, then parses with CLI11 and runs the one
 * subcommand chosen, or handles help and --version. Each command object registers its own
 * subcommand on the app when it is constructed. After parsing, the first command whose Chosen() is
 * true runs, and its result becomes the exit status. Parse errors and a missing subcommand give
 * kExitUsage.
 */
#include "cli/CliApp.h"

#include "cli/DecodeCommand.h"
#include "cli/EncodeCommand.h"
#include "cli/ExitStatus.h"
#include "cli/InfoCommand.h"
#include "cli/MsgCommand.h"
#include "cli/TestCommand.h"
#include "engine/Methods.h"
#include "plugin/PluginHost.h"

#include <CLI/CLI.hpp>

#include <array>
#include <iostream>
#include <memory>

namespace tarnwick::cli {

namespace {

// Passwords never come from the command line, where other users and shell histories see them.
bool HasPasswordArgument(int argc, char** argv) {
    // Scans every argument, wherever it stands, even after the subcommand. "--password-file"
    // passes because it is neither "--password" nor prefixed by "--password=".
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--password" || arg.rfind("--password=", 0) == 0 || arg == "-p") {
            return true;
        }
    }
    return false;
}

} // namespace

int RunCli(int argc, char** argv) {
    if (HasPasswordArgument(argc, argv)) {
        std::cerr << "Passwords are never taken from the command line: use --password-file FILE, the "
                     "TARNWICK_PASSWORD environment variable, or the prompt."
                  << std::endl;
        return kExitUsage;
    }

    CLI::App app{"Tarnwick: encrypts files into .mox containers and restores them."};
    // Zero subcommands are allowed, so that "--version" alone parses.
    app.require_subcommand(0, 1);
    app.set_help_all_flag("--help-all", "Print the help of every command and exit");
    app.footer("Examples:\n"
               "  tarnwick-cli encode --method aes report.txt   (asks for the password twice)\n"
               "  tarnwick-cli decode report.mox\n"
               "  tarnwick-cli test *.mox\n"
               "The password is typed at the prompt, or read from --password-file FILE or the\n"
               "TARNWICK_PASSWORD environment variable; never from the command line.");
    bool showVersion = false;
    app.add_flag("--version", showVersion, "Show the program, engine and plug-in versions");

    // In the order the help lists them.
    EncodeCommand encode(app);
    DecodeCommand decode(app);
    TestCommand test(app);
    InfoCommand info(app);
    MsgCommand msg(app);
    const std::array<Command*, 5> commands{&encode, &decode, &test, &info, &msg};

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the error, but its own return code is replaced so every parse error
        // exits with kExitUsage.
        app.exit(e);
        return kExitUsage;
    }

    if (showVersion) {
        std::cout << "tarnwick-cli " << TARNWICK_VERSION << "\n"
                  << "VTR+ engine " << EngineVersionText() << "\n"
                  << "Plug-in " << PluginNameLabel() << " v" << PluginVersionLabel() << std::endl;
        return kExitCompleted;
    }
    // Tried in array order; parsing allows at most one to be chosen.
    for (Command* command : commands) {
        if (command->Chosen()) {
            return command->Run();
        }
    }
    // Reached when no subcommand was given and --version was not set.
    std::cout << app.help();
    return kExitUsage;
}

} // namespace tarnwick::cli
