// The shared runner of the flow commands (profile, mdm, validate, match):
// builds the run's context from the command's preset, runs one flow per
// input file and writes the result.
#pragma once

#include <string>
#include <vector>

#include "util/error.h"

namespace quorvel::cli {

// An input that gave nothing: its path and why.
struct FailedInput {
  std::string Path;
  std::string Reason;
};

// What a run that wrote its output did.
struct FlowRunReport {
  // Inputs that could not be read, could not be profiled or gave no rows;
  // their results are missing from the output. Empty when all were read.
  std::vector<FailedInput> Failed;
  // One line saying what was written where (file, groups, fields).
  std::string Written;
};

// The output path can be written: it is not a folder and its folder exists
// and is writable. Checked before any work starts.
Status CheckOutputPath(const std::string& outputPath);

// The matcher a "match" run uses, as chosen on the command line; empty or 0
// members leave the choice to the settings.
struct MatcherChoice {
  // "exact" or "fuzzy".
  std::string Matcher;
  // Fuzzy comparison fields, each "column" or "column:kind".
  std::vector<std::string> Fields;
  // Fuzzy: least match probability of an accepted pair.
  double Probability = 0;
};

// `command` is the preset key; `fields` the CSV columns (empty: the preset's
// defaults); `flowMode` the mode text (empty: "dedupe"; the caller has
// refused any other text that is no flow mode); `configPath` an optional
// profiler-settings file.
//
// Fails, writing nothing, when the output path cannot be written (checked
// first) or when no input gave a row; the error then names every input and
// why it gave nothing. When some inputs fail and others are read, the
// results of those read are written and the failed ones are listed in the
// report.
Result<FlowRunReport> RunFlowCommand(const std::string& command, const std::vector<std::string>& inputPaths,
                                     const std::string& outputPath, const std::string& format,
                                     const std::vector<std::string>& fields, const std::string& flowMode,
                                     const std::string& configPath, const MatcherChoice& matcher = {});

}  // namespace quorvel::cli
