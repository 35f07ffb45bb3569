// The unpacker over an archive in memory: the whole-archive extraction of a packed single file, then
// the directory read and the entry-by-entry extraction of a multi-file set, into a scratch folder.

#include "FuzzSupport.h"

#include "pack/Packer.h"

using namespace tarnwick;

namespace {

std::string g_scratch;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_scratch = fuzz::MakeScratchFolder("tarnwick-fuzz-unpack");
    std::atexit([] { std::filesystem::remove_all(g_scratch); });
    fuzz::LimitFileSize(16 << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::QuietWindow ops;
    Unpacker unzip;
    unzip.OpenUnpackStream();
    if (!unzip.WriteUnpackStream(data, size)) {
        std::abort();
    }
    (void)unzip.UnpackAll(std::string(), g_scratch, true, ops);
    fuzz::EmptyFolder(g_scratch);

    unzip.SetArchiveName(std::string());
    if (unzip.ReadDirectory()) {
        for (int i = 0; i < static_cast<int>(unzip.Directory().size()); ++i) {
            (void)unzip.ExtractEntry(i, g_scratch, ops);
        }
    }
    unzip.CloseArchive();
    unzip.CloseUnpackStream();
    fuzz::EmptyFolder(g_scratch);
    return 0;
}
