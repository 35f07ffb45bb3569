#include "cli/CliApp.h"

int main(int argc, char** argv) { return tarnwick::cli::RunCli(argc, argv); }
