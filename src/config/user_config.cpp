/*
 * Checks the flow mode and matcher names chosen for a run, ignoring ASCII case; a rejected matcher
 * is quoted as typed, a rejected flow mode in lower case.
 */
#include "config/user_config.h"

#include "util/text_format.h"

namespace quorvel::config {

Result<FlowMode> ParseFlowMode(std::string_view text) {
  std::string lower = AsciiLower(text);
  if (lower == kFlowModeDedupe || lower == kFlowModeProfile || lower == kFlowModeER) return lower;
  return Error("invalid FlowMode: " + lower);
}

Result<std::string> ParseMatcher(std::string_view text) {
  std::string lower = AsciiLower(text);
  if (lower == kMatcherExact || lower == kMatcherFuzzy) return lower;
  return Error("invalid matcher: " + std::string(text));
}

}  // namespace quorvel::config
