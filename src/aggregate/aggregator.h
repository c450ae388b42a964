// The run's cross-file aggregate: data sources with the same set of
// (normalised) column names form one group whose profiles are combined.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/runtime_context.h"

namespace quorvel::aggregate {

// One group of same-layout data sources.
struct AggregateResult {
  std::string GroupKey;
  int64_t TotalFiles = 0;
};

class Aggregator {
 public:
  // Guards GroupResult and the group records while profiles are added and
  // groups are finalised.
  std::mutex Mu;
  std::map<std::string, AggregateResult> GroupResult;
};

// MDM type name -> the file's fields that voted for it.
using MDMFieldsByType = std::map<std::string, std::vector<std::string>>;

// Adds one data source's profiles to its group (created on first use) and
// returns the group key and the MDM votes of this file.
struct AddProfileResult {
  std::string GroupKey;
  MDMFieldsByType InferredMDMTypes;
};
AddProfileResult AddProfile(Aggregator& agg, const config::DataSourceRuntime& source, config::RuntimeContext& ctx);

// Lower-cases a column name and removes "_", blanks and "-".
std::string normalizeFieldName(const std::string& name);

// The group key of a column layout: normalised names sorted byte-wise and
// joined with "|".
std::string NormalizeGroupKey(const std::vector<std::string>& names);

}  // namespace quorvel::aggregate
