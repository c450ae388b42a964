/*
 * Checks flow mode names against the three known ones, and gathers source field names per MDM type
 * under the map's lock, so concurrent calls are safe.
 */
#include "config/runtime_context.h"

#include "util/text_format.h"

namespace quorvel::config {

Result<FlowMode> ParseFlowMode(std::string_view text) {
  std::string lower = AsciiLower(text);
  if (lower == kFlowModeDedupe || lower == kFlowModeProfile || lower == kFlowModeER) return lower;
  return Error("invalid FlowMode: " + lower);
}

void RuntimeContext::AddFieldToMDM(const std::string& mdmType, const std::string& field) {
  std::lock_guard<std::mutex> lock(MDMFieldMapMu);
  MDMFieldMap[mdmType].insert(field);
}

}  // namespace quorvel::config
