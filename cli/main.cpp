#include "cli/CliApp.h"
#include "plugin/PluginHost.h"

int main(int argc, char** argv) {
    // The plug-in is initialised before anything else and closed at exit, as in the main program.
    tarnwick::PluginInit();
    const int status = tarnwick::cli::RunCli(argc, argv);
    tarnwick::PluginShutdown();
    return status;
}
