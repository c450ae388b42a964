// The command tree of the quorvel executable: profile, mdm, validate, match,
// dupes, server and help. Parse errors print the parser's message and the
// usage and give exit status 1.
#pragma once

namespace quorvel::cli {

// Parses argv, runs the chosen command and returns the process exit status.
int RunCommandLine(int argc, const char* const* argv);

}  // namespace quorvel::cli
