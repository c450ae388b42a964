// Relationship discovery over one data source's columns: the pair
// evaluator, the ordered scheduler that merges one-to-one columns, the
// reconciliation of a pair's two directions, and the whole discovery.
//
// Labels read from base to target: "N:1" says many base values go with one
// target value (postcode -> city), "1:N" the reverse, "1:1" that each value
// of either column goes with one value of the other, "N:N" that base values
// scatter over target values, "Unknown" that the sample was too small or too
// uniform to tell.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/record_set.h"
#include "relate/mdm_map.h"
#include "relate/relate_types.h"
#include "relate/relations.h"

namespace quorvel::relate {

// Values treated as missing when comparing, once lower-cased and trimmed:
// empty, "n/a", "na", "null", "none", "unknown", "unk", "placeholder",
// "default", "not set", "-", "—", ".", anything shorter than 2 bytes,
// anything starting with "test", and runs of the letter x.
bool isPlaceholder(std::string_view normalized);

// The value lower-cased and trimmed; empty when it is a placeholder.
std::string normalize(std::string_view value);

// Share of divergent pairs above which a pair is "N:N", and the sampled
// pairs below which the evidence is too thin for a label.
inline constexpr double kMaxDivergentRatio = 0.02;
inline constexpr int kMinEvidencePairs = 50;

// Evaluates base -> target on sample rows: for each of the base's first 10
// top values, the target values of up to 10 rows holding it (placeholders
// left out) and their mode. Many groups agreeing with their modes, over
// more than two distinct modes, make "1:1"; groups that disagree make
// "N:N"; groups that mostly collapse onto the target's own most frequent
// value make "N:N" too; too few pairs make "Unknown". Besides the label the
// relationship carries the sampled base values and pairs, the coverage (the
// share of the base's non-null cells whose value was sampled), the mean
// consistency, the mean distinct target values per base value and base
// values per target value, the divergent ratio and up to five examples.
// Nothing when either column has no profile or the base has no top values.
std::optional<model::FieldRelationship> EvaluatePairTopN(const std::string& base, const std::string& target,
                                                         const ProfileMap& profiles, SampleRowIndex& samples);

// EvaluatePairTopN bound to the profiles and the records (which may be
// null). The evaluator refers to `profiles`, which must outlive it, and
// shares ownership of the records; it reads each base column's sample rows
// once, however many targets the column is paired with.
EvaluatePairFn MakeTopNEvaluator(const ProfileMap& profiles, std::shared_ptr<const model::RecordSet> data);

// Makes the relationship just stored at graph[base][target] agree with its
// reverse: "1:1" against a reverse "N:N" becomes "N:1" (reverse "1:N"), and
// "N:N" against a reverse "1:1" becomes "1:N" (reverse "N:1"). Without a
// reverse and given profiles, a "1:1" whose base has at least twice the
// target's distinct values becomes "N:1" (Notes gain "heuristic:distincts").
void reconcileDirections(RelationshipGraph& graph, const std::string& base, const std::string& target,
                         const ProfileMap* profiles = nullptr);

// Evaluates the jobs in order, storing each relationship found and
// reconciling its directions. Columns found one-to-one are merged: a later
// job between merged columns, or for a pair already in the graph, is pruned.
RunResult RunScheduler(const std::vector<Job>& jobs, RelationshipGraph& graph, const EvaluatePairFn& evaluate);

struct DiscoveryAudit {
  std::vector<Job> Kept;
  std::vector<Job> Skipped;
  int BuildPairs = 0;
  RunResult Run;
};

struct Discovery {
  RelationshipGraph Graph;
  DiscoveryAudit Audit;
};

// The relationships between the columns of one data source: curated pairs
// from `known` (when given), then the candidate pairs of each bucket,
// ordered by the base's distinct count and run through the scheduler.
Discovery DiscoverRelationships(const ProfileMap& profiles, const KnownMDM* known, const EvaluatePairFn& evaluate,
                                const GateConfig& gates = {});

}  // namespace quorvel::relate
