// The container reader: the decode run over a container held in memory (an anonymous memory file),
// in memory mode, with the password of the test fixtures so that seeds reach the end of the chunk
// loop, the check value and the unpack step of packed containers.

#include "FuzzSupport.h"

#include "base/Format.h"
#include "engine/Drivers.h"
#include "pack/UnitPack.h"
#include "plugin/PluginHost.h"

#include <span>
#include <sys/mman.h>
#include <unistd.h>

using namespace tarnwick;

namespace {

#ifdef TARNWICK_FUZZ_METHOD4
constexpr bool kAllButMethod4 = false;
#else
constexpr bool kAllButMethod4 = true;
#endif

std::string g_scratch;
EngineContext* g_context = nullptr;

void ExtractEverything(VUnZip& unzip, const std::string& destination) {
    if (!unzip.ReadDirectory()) {
        return;
    }
    fuzz::QuietWindow ops;
    for (int i = 0; i < static_cast<int>(unzip.Directory().size()); ++i) {
        (void)unzip.ExtractEntry(i, destination, ops);
    }
}

// Method 4 is expensive to set up on every run: a session of the external engine derives its key with
// Argon2 (64 MiB, a noticeable fraction of a second), and the code-file variant scrambles its 8 KB
// table three times (about 10^8 steps, seconds with the sanitizers). The container target therefore
// takes every other method and fuzzes at speed; the method-4 target takes only the code-file variant
// of method 4. The engine's own chunk operations are fuzzed in the VTR+ buffer target.
bool Accepted(const uint8_t* data, size_t size) {
    if (size < kHeaderSize) {
        return kAllButMethod4;
    }
    const DecodePlan plan =
        PlanDecode(ContainerHeader::Parse(std::span<const uint8_t, kHeaderSize>(data, kHeaderSize)));
    if (plan.method != kMethodVtr || plan.refusal != DecodePlan::Refusal::None) {
        return kAllButMethod4;
    }
    return !kAllButMethod4 && plan.codeFilePath;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    PluginInit();
    g_scratch = fuzz::MakeScratchFolder("tarnwick-fuzz-container");
    std::atexit([] { std::filesystem::remove_all(g_scratch); });
    fuzz::LimitFileSize(16 << 20);
    g_context = new EngineContext;
    g_context->openOutput = [](const std::string&,
                               const std::optional<FileIdentity>&) -> std::unique_ptr<OutputDevice> {
        return std::make_unique<fuzz::MemoryOutput>();
    };
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!Accepted(data, size)) {
        return -1;
    }
    const int fd = ::memfd_create("container.mox", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) {
        std::abort();
    }
    fuzz::QuietWindow ops;
    ops.settings.password = "fixture-password";
    ops.settings.passwordChars = static_cast<int>(ops.settings.password.size());
    ops.settings.onDisk = false;
    ops.destination = g_scratch;
    ops.fileToDecode = "/proc/self/fd/" + std::to_string(fd);
    ops.onMultiFileSet = ExtractEverything;
    Button1Click(ops, *g_context);
    ::close(fd);
    fuzz::EmptyFolder(g_scratch);
    return 0;
}
