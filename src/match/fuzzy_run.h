// The probabilistic matcher inside a run. When the run's matcher is
// "fuzzy", a matching flow files its data source here instead of into bins
// (same groups: in "er" mode each group and MDM type with that type's
// fields, in "dedupe" mode the group with all of the source's fields); once
// every flow has ended, MatchAllFuzzy reads each group's sources again,
// matches them (fuzzy_matcher.h) and leaves the same results the exact
// engine does: accepted pairs in the context's MatchResults (each with its
// match probability, a per-field explanation and its cluster), clusters in
// ClusterResults in "er" mode, duplicate counts per group in "dedupe" mode.
//
// Groups are matched one after another (each on all cores), in key order,
// so that a run's output never depends on timing.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <absl/base/thread_annotations.h>

#include "config/tenant_config.h"
#include "match/engine.h"
#include "match/fuzzy_fields.h"
#include "match/fuzzy_matcher.h"
#include "model/mdm_types.h"
#include "run/runtime_context.h"
#include "util/error.h"

namespace quorvel::match {

struct FuzzyGroup {
  // Fixed by the group's first source.
  std::vector<fuzzy::ComparisonField> Fields;
  // The sources filed, in filing order.
  std::vector<config::DataSource> Sources;
};

struct FuzzyFilings {
  std::mutex Mu;
  std::map<std::string, FuzzyGroup> Groups ABSL_GUARDED_BY(Mu);
};

// The run's matcher: the user's choice, else the settings', else "exact".
std::string ChosenMatcher(const run::RuntimeContext& ctx);
bool FuzzyMatcherChosen(const run::RuntimeContext& ctx);

// The fuzzy matcher's options from the run's settings.
fuzzy::FuzzyOptions FuzzyOptionsOf(const run::RuntimeContext& ctx);

// The engine's filing hook for the fuzzy matcher (AddMatchKeys' signature).
// A group whose first source has no field to compare is not made (a later
// source tries again); the error names the group.
Status FileForFuzzyMatching(const std::string& groupKey, config::FlowSteps& flow, run::RuntimeContext& ctx,
                            const model::MDMFieldsByType& mdmTypes);

// Matches every filed group; see the file comment. A source that cannot be
// read again is reported and leaves its records out. `options.KeepERPairs`
// as for MatchAll: false leaves an "er" run's pairs out (spans count 0).
MatchOutcome MatchAllFuzzy(run::RuntimeContext& ctx, const MatchOptions& options = {});

}  // namespace quorvel::match
