// The pair jobs of relationship discovery, and the seeding of curated
// parent/child relationships between columns of known MDM meaning.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "relate/relate_types.h"

namespace quorvel::relate {

// Stores parent -> child as "1:N" and child -> parent as "N:1" (consistency
// 1, divergence 0, Notes "Curated MDM") for every pair of columns of one MDM
// type whose MDM fields `known` lists as parent and child. Columns without
// both an MDM type and an MDM field take no part.
void SeedKnownMDM(const ProfileMap& profiles, const KnownMDM& known, RelationshipGraph& graph);

struct JobList {
  std::vector<Job> Kept;
  std::vector<Job> Skipped;
};

// Every ordered pair of different columns within each bucket, and every
// pair of a column without an MDM type (from a data-type bucket) with a
// column of an MDM bucket, once, with the first rule that applies: a curated
// pair already in the graph is skipped ("skip(curated-known)"); a
// near-constant target (its top value fills LowInfoCutoff of its non-null
// cells) is skipped ("skip(low-info)"); columns of compatible MDM types
// (either has none, or both are equal) are kept ("candidate") unless the
// target has more than MaxCardinalityRatio times the base's distinct values
// ("skip(format-mismatch)"); other pairs are skipped
// ("skip(bucket-mismatch)"). Two columns of different MDM types, and two
// untyped columns of different data types, are never paired.
JobList BuildJobs(const std::map<std::string, std::vector<std::string>>& buckets, const ProfileMap& profiles,
                  const RelationshipGraph& graph, const GateConfig& gates);

// Orders kept jobs for the scheduler, stably: by the base column's distinct
// count ascending (a base without a profile last), then by target name for
// the same base, otherwise by base name.
void SortJobs(std::vector<Job>& jobs, const ProfileMap& profiles);

}  // namespace quorvel::relate
