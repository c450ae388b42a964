// The settings a user chooses for one run: what matching produces and the
// profiler settings.
#pragma once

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

// The matchers: "exact" compares key fields for equality, "fuzzy" is the
// probabilistic matcher.
inline constexpr std::string_view kMatcherExact = "exact";
inline constexpr std::string_view kMatcherFuzzy = "fuzzy";

// Lower-cases `text` and accepts "exact" and "fuzzy"; anything else fails
// with "invalid matcher: <text>".
Result<std::string> ParseMatcher(std::string_view text);

struct UserConfig {
  config::FlowMode FlowMode;
  // The run's matcher ("exact" or "fuzzy"); empty leaves the choice to the
  // settings (matching.matcher), else "exact".
  std::string Matcher;
  // The run's fuzzy comparison fields; empty leaves them to the settings,
  // else to the profiles.
  std::vector<std::string> MatchFields;
  ProfilerConfig ProfileConfig;
};

}  // namespace quorvel::config
