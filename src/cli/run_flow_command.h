// The shared runner of the flow commands (profile, mdm, validate, match):
// builds the run's context from the command's preset, runs one flow per
// input file and writes the result.
#pragma once

#include <string>
#include <vector>

#include "util/error.h"

namespace quorvel::cli {

// `command` is the preset key; `fields` the CSV columns (empty: the preset's
// defaults); `flowMode` the raw mode text (unparsable or empty: "dedupe");
// `configPath` an optional profiler-settings file.
Status RunFlowCommand(const std::string& command, const std::vector<std::string>& inputPaths,
                      const std::string& outputPath, const std::string& format,
                      const std::vector<std::string>& fields, const std::string& flowMode,
                      const std::string& configPath);

}  // namespace quorvel::cli
