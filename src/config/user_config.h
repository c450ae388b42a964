// The settings a user chooses for one run: what matching produces, the
// output format, match thresholds, the MDM types to include, cluster options
// and the profiler settings.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/profiler_config.h"
#include "util/error.h"

namespace quorvel::config {

// What matching produces: "dedupe", "profile" or "er".
using FlowMode = std::string;
inline constexpr std::string_view kFlowModeDedupe = "dedupe";
inline constexpr std::string_view kFlowModeProfile = "profile";
inline constexpr std::string_view kFlowModeER = "er";

// Lower-cases `text` and accepts "dedupe", "profile" and "er"; anything else
// (the empty text included) fails with "invalid FlowMode: <lower-cased>".
Result<FlowMode> ParseFlowMode(std::string_view text);

struct ClusterOpts {
  bool IncludeProperties = false;
  int MaxClusterSize = 0;
};

struct UserConfig {
  config::FlowMode FlowMode;
  std::string OutputFormat;
  std::map<std::string, double> MatchThresholds;
  std::vector<std::string> IncludedMDMTypes;
  ClusterOpts ClusterOptions;
  ProfilerConfig ProfileConfig;
};

}  // namespace quorvel::config
