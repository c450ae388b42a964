#include "config/user_config.h"

#include "util/text_format.h"

namespace quorvel::config {

Result<FlowMode> ParseFlowMode(std::string_view text) {
  std::string lower = AsciiLower(text);
  if (lower == kFlowModeDedupe || lower == kFlowModeProfile || lower == kFlowModeER) return lower;
  return Error("invalid FlowMode: " + lower);
}

}  // namespace quorvel::config
