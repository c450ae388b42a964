/*
 * Passes the arguments to RunCommandLine and exits with its result.
 */
#include "cli/command_line.h"

int main(int argc, char** argv) { return quorvel::cli::RunCommandLine(argc, argv); }
