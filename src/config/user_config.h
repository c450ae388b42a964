// The settings a user chooses for one run: what matching produces and the
// profiler settings.
#pragma once

#include <string>
#include <string_view>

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

struct UserConfig {
  config::FlowMode FlowMode;
  ProfilerConfig ProfileConfig;
};

}  // namespace quorvel::config
