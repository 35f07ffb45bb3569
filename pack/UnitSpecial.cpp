#include "pack/UnitSpecial.h"

#include <sys/stat.h>

namespace tarnwick {

int64_t FileSizeOf(const std::string& name) {
    // stat needs no open handle, so a file we may not read still reports its size instead of
    // failing the caller.
    struct stat st {};
    if (name.empty() || ::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return 0;
    }
    return static_cast<int64_t>(st.st_size);
}

} // namespace tarnwick
