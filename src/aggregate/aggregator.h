// The run's cross-file aggregate: data sources whose column names match
// (after normalising) form one group whose statistics, MDM votes and
// structures are combined. Flows add their profiles as they finish; the
// clean-up settles every group once all flows have ended.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <absl/base/thread_annotations.h>
#include <mutex>

#include "model/mdm_types.h"
#include "run/runtime_context.h"
#include "model/field_profile.h"
#include "util/json_writer.h"
#include "model/dq_rule.h"

namespace quorvel::aggregate {

// A file of a group whose completeness is low.
struct FileSummary {
  double CompleteRatio = 0;
  double FailedRatio = 0;
  int SparseCols = 0;
  // The data source ID, replaced at clean-up by its stored profile's path.
  std::string Ref;
};

// One group of same-layout data sources.
struct AggregateResult {
  std::string GroupKey;
  std::string GroupAlias;
  int64_t TotalFiles = 0;
  int64_t TotalRecords = 0;
  int64_t TotalFields = 0;
  int64_t TotalComplete = 0;
  int64_t TotalFailed = 0;
  int64_t SparseColumns = 0;
  // Rows repeating an earlier row of the same file exactly (summed over the
  // group's files; equal rows in different files are not compared).
  int64_t DuplicateRows = 0;
  std::map<std::string, FileSummary> OutlierFiles;
  std::map<std::string, model::FieldProfile> FieldNameProfile;
  std::map<std::string, std::map<std::string, int>> MDMTypeTally;
  std::map<std::string, std::map<std::string, int>> MDMFieldTally;
  std::map<std::string, std::map<std::string, uint32_t>> StructureTally;
  std::map<std::string, std::vector<model::DQRule>> FieldDQRules;
  std::map<int64_t, int64_t> PopulationDist;
  int DuplicateCount = 0;
  int PIIFieldCount = 0;

  // Settles each column's MDM type and field by the most votes.
  void MDMCleanup();
  // A readable name from the group's most voted MDM types.
  std::string SuggestGroupAlias();
  // Length statistics and completion summaries of every combined profile.
  void SummarizeFields();
};

class Aggregator {
 public:
  // Guards GroupResult and the group records while profiles are added and
  // groups are finalised.
  mutable std::mutex Mu;
  std::map<std::string, AggregateResult> GroupResult ABSL_GUARDED_BY(Mu);
};

struct AddProfileResult {
  std::string GroupKey;
  model::MDMFieldsByType InferredMDMTypes;
};

// Adds one data source's profiles to its group (created on first use) and
// returns the group key and the MDM votes of this file. Where a field is new
// to its group, the profile's value dictionary moves into the combined
// profile, leaving the data source's profile with an empty dictionary (its
// counts and everything derived from them stay as they were).
AddProfileResult AddProfile(Aggregator& agg, const model::RecordProfile& record,
                            const std::map<std::string, std::shared_ptr<model::FieldProfile>>& fieldProfiles,
                            run::RuntimeContext& ctx);

// The group key of a column layout: normalised names sorted byte-wise and
// joined with "|".
std::string NormalizeGroupKey(const std::vector<std::string>& names);

// The post-aggregation pass, once after every flow of the run has ended:
// MDM votes, group aliases, field summaries, finalisation (top values, MDM
// names, length bins, outliers), top structures, personal-data counts and
// references to stored profiles.
void Cleanup(Aggregator& agg, run::RuntimeContext& ctx);

// Drops the value dictionaries of every combined profile and of every data
// source's own profiles, keeping everything derived from them. Nothing after
// Cleanup reads a dictionary: reports carry counts, top values and outliers,
// not the values. On a large file the dictionaries are most of what the
// profiles hold, so a run frees them before matching, whose own tables need
// as much again.
void ReleaseValueDictionaries(Aggregator& agg, run::RuntimeContext& ctx);

// Settles one group (under Mu); FinalizeAllAggregates does every group.
void FinalizeAggregateGroup(Aggregator& agg, const std::string& groupKey, run::RuntimeContext& ctx);
void FinalizeAllAggregates(Aggregator& agg, run::RuntimeContext& ctx);

// Recomputes each combined profile's top structures from the group's
// structure tally, keeping n.
void UpdateTopStructures(AggregateResult& group, int n);

// Sets and returns the profile's IsPII from its MDM field's definition.
bool IsPIIField(model::FieldProfile& fp, const run::RuntimeContext& ctx);

// Adds each group's count of matched pairs to its DuplicateCount (groups the
// aggregate does not hold are skipped), under Mu.
void AddDuplicateCounts(Aggregator& agg, const std::map<std::string, int>& pairsByGroup);

void WriteJson(JsonWriter& w, const FileSummary& v);
void WriteJson(JsonWriter& w, const AggregateResult& v);

}  // namespace quorvel::aggregate
