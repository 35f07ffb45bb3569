/*
 * Registers the decode subcommand and its options when constructed. Run turns the parsed options
 * into run settings, resolves the destination folder, obtains the password, and then decodes the
 * containers one after another through RunEach. Decode has no --jobs option, so containers never
 * run at once.
 */
#include "cli/DecodeCommand.h"

#include "base/Format.h"
#include "cli/ExitStatus.h"
#include "cli/FileRuns.h"
#include "cli/RunOptions.h"

namespace tarnwick::cli {

DecodeCommand::DecodeCommand(CLI::App& app) : Command(app.add_subcommand("decode", "Decrypt each CONTAINER")) {
    CLI::App& decode = Subcommand();
    AddTimesOption(decode, m_times);
    decode.add_flag("--in-memory", m_inMemory, "Decode through memory instead of writing the output directly");
    AddDestOption(decode, m_dest);
    AddPasswordFileOption(decode, m_passwordFile);
    decode.add_flag("--extract-all", m_extractAll, "Extract every file of a multi-file set");
    AddAnswerFlags(decode, m_yes, m_no);
    decode.add_option("CONTAINER", m_containers, "Containers to decrypt")->required();
    decode.footer("Example:\n"
                  "  tarnwick-cli decode --dest restored report.mox notes.mox");
}

int DecodeCommand::Run() {
    RunSettings settings;
    // The method comes from each container's header.
    settings.method = kMethodCodeFile;
    settings.vtrTimes = m_times;
    settings.onDisk = !m_inMemory;

    const std::optional<std::string> destination = DestinationFolder(m_dest);
    if (!destination) {
        return kExitFailed;
    }
    // confirm is false, so the password is not asked for twice as it is for encode. A returned
    // value is the exit status to end the command with.
    if (const std::optional<int> refused = ArmRun(settings, m_passwordFile, /*confirm=*/false)) {
        return *refused;
    }
    // The leading false marks a decode run. No multi-file set is passed in, because a set is found
    // inside the container, and --extract-all decides whether such a set is listed or extracted.
    const EachRun each{false, settings, *destination, AnswerFrom(m_yes, m_no), std::nullopt, m_extractAll};
    return RunEach(each, m_containers);
}

} // namespace tarnwick::cli
