// Comparing a profile with an earlier one of the same data source.
//
// Profiles are compared property by property in their JSON form: each record
// is flattened to a map property -> JSON value (FlattenProfileToMap), and two
// such maps give the list of properties whose scalar values differ
// (CompareMaps). Nested values (maps and lists) and values of different kinds
// (a null on one side, say) are not compared; properties present on one side
// only are ignored.
//
// Similarity is a weighted score over a fixed set of column properties
// (PropertyWeights, summing to kMaxScore): every differing weighted property
// takes its weight off kMaxScore, and the similarity is what is left divided
// by kMaxScore, a number in [0, 1]. Unweighted properties (counts, ratios,
// DataSource, RunTS, FieldName ...) are reported but do not lower the score,
// so two record profiles always have similarity 1.
//
// CompareProfiles compares two record profiles and their columns. Columns of
// the current profile that the previous one lacks and that look like one of
// its missing columns (similarity above kRenameThreshold) are reported as
// renamed (ChangedFields) with their differences from the old column and a
// final "FieldName" entry from the old name to the new one.
//
// Comparisons touch only their inputs and may run on any thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/field_profile.h"
#include "model/profile_comparison.h"
#include "util/error.h"
#include "util/json_reader.h"
#include "util/json_writer.h"
#include "util/logger.h"

namespace quorvel::profile {

// A profile in flattened form: its top-level JSON members by key.
using FlatProfile = std::map<std::string, Json>;
// Column name -> column profile, as a data source's runtime record holds them.
using FieldProfileMap = std::map<std::string, std::shared_ptr<model::FieldProfile>>;

// The sum of all property weights.
inline constexpr double kMaxScore = 30;
// A new column is taken for an old one under a new name only when their
// similarity is above this.
inline constexpr double kRenameThreshold = 0.6;

// The weighted properties and their weights.
const std::map<std::string, double, std::less<>>& PropertyWeights();
// The weight of `property`; 0 for a property outside the table.
double PropertyWeight(std::string_view property);

// A flattened profile and the failure of flattening it, if any. On failure
// the map holds what could be read (empty when serialising failed).
struct Flattened {
  FlatProfile Map;
  Status Err;
};

// Parses the JSON text of a record into its flattened form; text that is not
// a JSON object is an error.
Flattened FlattenJsonText(std::string_view text);

// Flattens any record with a JSON layout. A serialisation failure (a number
// with no JSON form) is logged as "Error marshalling profile" and returned
// with an empty map.
template <class T>
Flattened FlattenProfileToMap(const T& profile) {
  Result<std::string> text = ToJsonCompact(profile);
  if (!text.ok()) {
    Log("Error marshalling profile", text.error());
    return {FlatProfile{}, text.error()};
  }
  return FlattenJsonText(*text);
}

struct MapComparison {
  // The differing properties in ascending property order.
  std::vector<model::FieldValueComparison> Differences;
  // In [0, 1]; 1 when no weighted property differs.
  double Similarity = 1;
};

// The properties of `current` that `previous` also has and whose comparable
// values differ, and the weighted similarity of the two.
MapComparison CompareMaps(const FlatProfile& current, const FlatProfile& previous);

struct FieldComparison {
  std::vector<model::FieldValueComparison> Differences;
  // The failure of flattening the previous profile (a failure with the
  // current one is logged only).
  Status PrevErr;
  double Similarity = 1;
};

// Compares two column profiles. A profile that cannot be flattened is
// compared as an empty map, so it yields no differences.
FieldComparison CompareProfile(const model::FieldProfile& current, const model::FieldProfile& previous);

struct ProfilesComparison {
  model::ProfileComparison Comparison;
  // Similarity of the two record profiles.
  double Similarity = 1;
};

// Compares two record profiles and their columns; `previous` is the earlier
// profile. The comparison carries the current time as its time stamp.
ProfilesComparison CompareProfiles(const model::RecordProfile& current, const model::RecordProfile& previous,
                                   const FieldProfileMap& currentFields, const FieldProfileMap& previousFields);

// Fills the field part of `comparison` (FieldComparisonMap, AddedFields,
// RemovedFields, ChangedFields) from the two column maps. A null column
// pointer counts as a column whose profile cannot be read: it is compared as
// an empty profile and never taken for a renamed column.
void CompareFieldProfiles(const FieldProfileMap& currentFields, const FieldProfileMap& previousFields,
                          model::ProfileComparison& comparison);

}  // namespace quorvel::profile
