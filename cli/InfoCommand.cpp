/*
 * Opens the named container, reads a fixed-size header from its start, parses it and asks the
 * engine's decode planner what it would do with it, then prints the stored extension, method,
 * version, check value and body size without decrypting anything. The exit status is 1 when the
 * file cannot be opened, is shorter than a header, or the plan carries any refusal; otherwise it
 * is 0.
 */
#include "cli/InfoCommand.h"

#include "base/Files.h"
#include "base/Format.h"
#include "base/Text.h"
#include "cli/ExitStatus.h"
#include "engine/Codecs.h"
#include "engine/Methods.h"

#include <array>
#include <iostream>

namespace tarnwick::cli {

InfoCommand::InfoCommand(CLI::App& app)
    : Command(app.add_subcommand("info", "Show a container's header without decrypting it")) {
    CLI::App& info = Subcommand();
    // A missing container is told by the command itself, with status 1 as every missing file.
    info.add_option("CONTAINER", m_container, "Container")->required();
    info.footer("Example:\n"
                "  tarnwick-cli info report.mox");
}

int InfoCommand::Run() {
    // Like every other command, info reads regular files only: a FIFO would keep it waiting forever.
    BufferedReader in;
    if (!in.Open(m_container)) {
        // errno is taken at once, because the stream writes that follow may change it before the
        // message text is built.
        const int error = errno;
        std::cerr << "Warning: File open error!" << std::endl;
        std::cerr << PrintableText("Can't open " + m_container + ": " + OpenFailureText(error)) << std::endl;
        return kExitFailed;
    }
    std::array<uint8_t, kHeaderSize> bytes{};
    // A file shorter than kHeaderSize bytes cannot hold a header, so it is turned away before
    // Parse ever sees the zero-filled remainder.
    if (in.Read(bytes.data(), bytes.size()) < bytes.size()) {
        std::cout << "Not a DAVuve file!" << std::endl;
        return kExitFailed;
    }
    const ContainerHeader header = ContainerHeader::Parse(bytes);
    const DecodePlan plan = PlanDecode(header);
    const bool codeRefused = plan.refusal == DecodePlan::Refusal::UnsupportedCode;
    const bool versionRefused = plan.refusal == DecodePlan::Refusal::UnsupportedVersion;
    // With a refused code the method is not asked for a name; an empty name from MethodNameFor
    // also ends up as "unsupported".
    std::string name = codeRefused ? std::string() : MethodNameFor(plan.method, plan.features);
    if (name.empty()) {
        name = "unsupported";
    }
    std::cout << "Extension: " << PrintableText(header.StoredExtension()) << "\n"
              << "Method: " << header.method << " (" << name << ")" << (plan.writeBack ? ", write-back" : "") << "\n"
              << "Version: " << VersionText(header.version) << " (" << header.version << ")"
              << (versionRefused ? ", unsupported" : "") << "\n"
              << "Check value: " << header.checkSum << "\n"
              << "Body size: " << (static_cast<int64_t>(in.Identity().size) - static_cast<int64_t>(kHeaderSize))
              << std::endl;
    // The engine version is shown only for the VTR method, and only when the code was not refused.
    if (plan.method == kMethodVtr && !codeRefused) {
        std::cout << "VTR+ engine: " << EngineVersionText() << std::endl;
    }
    // The header lines are printed before the refusal, so a refused container still shows what it
    // is and why, and then exits 1.
    if (plan.refusal != DecodePlan::Refusal::None) {
        std::cout << plan.RefusalText() << std::endl;
        return kExitFailed;
    }
    return kExitCompleted;
}

} // namespace tarnwick::cli
