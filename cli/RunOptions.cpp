/*
 * Helpers the file commands call while building their parsers and just before running. Each Add
 * function binds an option or flag to a variable the caller owns. AnswerFrom and DestinationFolder
 * turn the parsed values into run inputs. ArmRun is the final step: it fills in the password and
 * arms cancellation.
 */
#include "cli/RunOptions.h"

#include "base/Files.h"
#include "base/Format.h"
#include "base/Text.h"
#include "cli/ExitStatus.h"
#include "cli/Password.h"

#include <filesystem>
#include <iostream>
#include <system_error>

namespace tarnwick::cli {

void AddTimesOption(CLI::App& command, int& times) {
    // The parser rejects counts outside 1 to 10.
    command.add_option("--times", times, "VTR+ repetition count")->check(CLI::Range(1, 10));
}

void AddPasswordFileOption(CLI::App& command, std::string& passwordFile) {
    command.add_option("--password-file", passwordFile, "Read the password from the first line of FILE");
}

void AddDestOption(CLI::App& command, std::string& dest) {
    command.add_option("--dest", dest, "Destination folder (default: the current folder)");
}

void AddAnswerFlags(CLI::App& command, bool& yes, bool& no) {
    auto* yesFlag = command.add_flag("--yes", yes, "Answer Yes to every question");
    // Because each flag excludes the other, giving both is a parse error.
    command.add_flag("--no", no, "Answer No to every question")->excludes(yesFlag);
}

Answer AnswerFrom(bool yes, bool no) {
    // The parser never lets both flags be true; if a caller passes both, Yes wins.
    return yes ? Answer::Yes : (no ? Answer::No : Answer::Ask);
}

std::optional<std::string> DestinationFolder(const std::string& dest) {
    // An empty dest means the current directory; the trailing separator lets file names be
    // appended directly.
    const std::string destination = WithTrailingSeparator(dest.empty() ? CurrentDirectory() : dest);
    if (DirectoryExists(destination)) {
        return destination;
    }
    // A missing destination is made, every level of it, as unzip -d and 7z x -o do (modes by the umask).
    std::error_code error;
    // This overload reports failure through error instead of throwing.
    std::filesystem::create_directories(destination, error);
    // The directory is checked again even when no error was reported; in that case the message
    // blames a file of that name standing in the way.
    if (error || !DirectoryExists(destination)) {
        std::cerr << "The destination folder " << PrintableText(destination)
                  << " cannot be made: " << (error ? error.message() : std::string("a file of that name is in the way"))
                  << std::endl;
        return std::nullopt;
    }
    return destination;
}

std::optional<int> ArmRun(RunSettings& settings, const std::string& passwordFile, bool confirm) {
    // On failure, the status comes from PasswordFailureStatus and the cancel handler is never
    // installed.
    if (const PasswordStatus got = ObtainPassword(passwordFile, confirm, settings.password);
        got != PasswordStatus::Ok) {
        return PasswordFailureStatus(got);
    }
    settings.passwordChars = CountUtf8Characters(settings.password);
    // Armed only once a password is in hand, so it is never installed for a run that cannot start.
    InstallCancelHandler();
    return std::nullopt;
}

} // namespace tarnwick::cli
