#include "engine/Methods.h"

#include "engine/Drivers.h"
#include "engine/Files.h"
#include "engine/MethodParts.h"
#include "plugin/PluginHost.h"

namespace tarnwick {

struct MethodResources::Parts {};

MethodResources::MethodResources() : parts(std::make_unique<Parts>()) {}
MethodResources::~MethodResources() = default;

std::string EncodeRefusal(int method, const RunSettings& settings) {
    if (method < 1 || method > 6) {
        return "Unknown method used!";
    }
    if (settings.pack || settings.multi) {
        return "Packing is not available in this build.";
    }
    return {};
}

std::string DecodeRefusal(int, const VersionFeatures&, const RunSettings& settings) {
    if (!settings.onDisk) {
        return "Memory mode is not available in this build.";
    }
    return {};
}

namespace {

// Method 5: the plug-in's block functions, pieces of at most 10240 bytes in the host's buffer.
class PluginCodec final : public ChunkCodec {
public:
    std::size_t Encode(uint8_t* buffer, std::size_t count) override {
        PluginEncodeBlock(buffer, static_cast<int32_t>(count));
        return count;
    }
    std::optional<std::size_t> Decode(uint8_t* buffer, std::size_t count, std::string&) override {
        PluginDecodeBlock(buffer, static_cast<int32_t>(count));
        return count;
    }
};

} // namespace

EncodeSetup SetUpEncodeMethod(WindowOperations& ops, MethodResources&, int method, const RunSettings& settings) {
    if (method == kMethodVtr) {
        return SetUpVtrEncode(ops, settings);
    }
    if (method == kMethodBFish || method == kMethodTDes || method == kMethodAes) {
        return SetUpBlockEncode(method, settings);
    }
    EncodeSetup setup;
    if (method == kMethodPlugin) {
        PluginGivePassword(settings.password);
        setup.codec = std::make_unique<PluginCodec>();
        setup.checkMask = 0;
    }
    return setup;
}

DecodeSetup SetUpDecodeMethod(WindowOperations& ops, MethodResources&, int method, const VersionFeatures& features,
                              const RunSettings& settings, bool writeBack) {
    if (method == kMethodVtr) {
        return SetUpVtrDecode(ops, features, settings, writeBack);
    }
    if (method == kMethodBFish || method == kMethodTDes || method == kMethodAes) {
        return SetUpBlockDecode(method, features, settings);
    }
    DecodeSetup setup;
    if (method == kMethodPlugin) {
        PluginGivePassword(settings.password);
        setup.codec = std::make_unique<PluginCodec>();
        setup.checkMask = 0;
    }
    return setup;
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
