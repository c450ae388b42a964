/*
 * Adds field names to the run's shared MDM map under its lock.
 */
#include "run/runtime_context.h"

namespace quorvel::run {

void RuntimeContext::AddFieldToMDM(const std::string& mdmType, const std::string& field) {
  std::lock_guard<std::mutex> lock(MDMFieldMapMu);
  MDMFieldMap[mdmType].insert(field);
}

}  // namespace quorvel::run
