#include "base/Files.h"
#include "base/SecureMemory.h"
#include "cli/CliApp.h"
#include "engine/SelfTest.h"
#include "plugin/PluginHost.h"

#include <iostream>

int main(int argc, char** argv) {
    // Before any password or key exists: no core dump and no ptrace attach by the same user.
    tarnwick::KeepSecretsOutOfDumps();
    tarnwick::ReadLocalTimeZoneOnce();
    // The plug-in is initialised before anything else and closed at exit, as in the main program.
    tarnwick::PluginInit();
    int status = 1;
    if (const std::string failed = tarnwick::RunSelfTests(); !failed.empty()) {
        std::cerr << "Self-test failed (" << failed << "); refusing to run." << std::endl;
    } else {
        status = tarnwick::cli::RunCli(argc, argv);
    }
    tarnwick::PluginShutdown();
    return status;
}
