/*
 * Turns each usable profile into a key for its kind of column and collects the column names under
 * it, giving BuildJobs the groups it pairs within.
 */
#include "relate/bucketing.h"

#include <algorithm>

#include "relate/relations_helper.h"

namespace quorvel::relate {

std::string bucketKey(const model::FieldProfile& fp) {
  // The MDM type keeps its case, so "Person" and "person" make two buckets, while data types
  // differing only in case share one.
  if (!fp.InferredMDMType.empty()) return "mdm:" + fp.InferredMDMType;
  const std::string type = LowerText(fp.InferredDataType);
  return "type:" + (type.empty() ? std::string("string") : type);
}

std::map<std::string, std::vector<std::string>> buildBuckets(const ProfileMap& profiles) {
  std::map<std::string, std::vector<std::string>> buckets;
  for (const auto& [name, fp] : profiles) {
    if (!fp || !shouldConsider(*fp)) continue;
    buckets[bucketKey(*fp)].push_back(name);
  }
  for (auto& [key, names] : buckets) std::sort(names.begin(), names.end());
  return buckets;
}

}  // namespace quorvel::relate
