// The container reader: the decode run over a container held in memory (an anonymous memory file),
// in memory mode, with the password of the test fixtures so that seeds reach the end of the chunk
// loop, the check value and the unpack step of packed containers.

#include "FuzzSupport.h"

#include "base/Format.h"
#include "engine/Drivers.h"
#include "pack/Packer.h"
#include "plugin/PluginHost.h"

#include <span>
#include <sys/mman.h>
#include <unistd.h>

using namespace tarnwick;

namespace {

// Which containers a target takes: every method but 4, method 4 with a session of the external engine,
// or method 4's code-file variant.
enum class Inputs { AllButMethod4, Method4Session, Method4CodeFile };

#if defined(TARNWICK_FUZZ_METHOD4_CODE_FILE)
constexpr Inputs kTaken = Inputs::Method4CodeFile;
#elif defined(TARNWICK_FUZZ_METHOD4)
constexpr Inputs kTaken = Inputs::Method4Session;
#else
constexpr Inputs kTaken = Inputs::AllButMethod4;
#endif

std::string g_scratch;
EngineContext* g_context = nullptr;

void ExtractEverything(Unpacker& unzip, const std::string& destination) {
    if (!unzip.ReadDirectory()) {
        return;
    }
    fuzz::QuietWindow ops;
    for (int i = 0; i < static_cast<int>(unzip.Directory().size()); ++i) {
        (void)unzip.ExtractEntry(i, destination, ops);
    }
}

// Method 4 gets targets of its own. A session of the external engine derives its key with Argon2,
// which the fuzz build's engine runs at a token cost; the code-file variant prepares its table and
// undoes each chunk's scramble, work of its own that would take a share of every other input's time.
// Inputs too short for a header only ever reach the first target.
Inputs KindOf(const uint8_t* data, size_t size) {
    if (size < kHeaderSize) {
        return Inputs::AllButMethod4;
    }
    const DecodePlan plan =
        PlanDecode(ContainerHeader::Parse(std::span<const uint8_t, kHeaderSize>(data, kHeaderSize)));
    if (plan.method != kMethodVtr || plan.refusal != DecodePlan::Refusal::None) {
        return Inputs::AllButMethod4;
    }
    return plan.codeFilePath ? Inputs::Method4CodeFile : Inputs::Method4Session;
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
    if (KindOf(data, size) != kTaken) {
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
    DecodeRun(ops, *g_context);
    ::close(fd);
    fuzz::EmptyFolder(g_scratch);
    return 0;
}
