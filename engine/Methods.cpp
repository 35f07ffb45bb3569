#include "engine/Methods.h"

#include "engine/Drivers.h"
#include "engine/Files.h"

namespace tarnwick {

struct MethodResources::Parts {};

MethodResources::MethodResources() : parts(std::make_unique<Parts>()) {}
MethodResources::~MethodResources() = default;

std::string EncodeRefusal(int method, const RunSettings& settings) {
    if (method < 1 || method > 6) {
        return "Unknown method used!";
    }
    if (method != kMethodCodeFile) {
        return "Method " + MethodDisplayName(method) + " is not available in this build.";
    }
    if (settings.pack || settings.multi) {
        return "Packing is not available in this build.";
    }
    return {};
}

std::string DecodeRefusal(int method, const VersionFeatures& features, const RunSettings& settings) {
    const bool codeFilePath = !(method == kMethodPlugin || (method == kMethodVtr && features.externalEngine) ||
                                ((method == kMethodBFish || method == kMethodTDes || method == kMethodAes) &&
                                 features.standardCiphers));
    if (!codeFilePath) {
        return "Method " + MethodDisplayName(method) + " is not available in this build.";
    }
    if (!settings.onDisk) {
        return "Memory mode is not available in this build.";
    }
    return {};
}

std::string EngineVersionText() { return {}; }

void EndEnginePrecalc() {}

std::string PluginModeText(const std::string& nameLabel, const std::string& versionLabel) {
    return "External plugin " + nameLabel + " v" + versionLabel;
}

EncodeSetup SetUpEncodeMethod(WindowOperations&, MethodResources&, int, const RunSettings&) { return {}; }

DecodeSetup SetUpDecodeMethod(WindowOperations&, MethodResources&, int, const VersionFeatures&, const RunSettings&,
                              bool) {
    return {};
}

PackStep::PackStep(WindowOperations& ops, MethodResources& resources, const RunSettings& settings,
                   std::string swapFolder)
    : m_ops(ops), m_resources(resources), m_settings(settings), m_swapFolder(std::move(swapFolder)) {}

PackStep::~PackStep() = default;

bool PackStep::Pack(const std::string&, const std::optional<MultiFileSelection>&) { return false; }
std::size_t PackStep::ReadStream(uint8_t*, std::size_t) { return 0; }
void PackStep::CloseStream() {}
void PackStep::AbortCleanup() {}
void PackStep::RemovePackFile() {}
void PackStep::DeleteMultiSources(const MultiFileSelection&) {}

UnpackStep::UnpackStep(WindowOperations& ops, MethodResources& resources, bool onDisk)
    : m_ops(ops), m_resources(resources), m_onDisk(onDisk) {}
UnpackStep::~UnpackStep() = default;
void UnpackStep::OpenStream() {}
bool UnpackStep::WriteStream(const uint8_t*, std::size_t) { return false; }
void UnpackStep::CloseStream() {}
bool UnpackStep::Finish(const std::string&, const std::string&, int, EngineContext&) { return true; }

} // namespace tarnwick
