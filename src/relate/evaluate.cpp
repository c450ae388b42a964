/*
 * Samples rows to label how a base column's values map to a target's, and drives that test over
 * the candidate pairs. DiscoverRelationships seeds the graph, builds and sorts the jobs, then
 * hands them to RunScheduler, which calls the evaluator and stores its results in the graph.
 * EvaluatePairTopN alone says only "1:1", "N:N" or "Unknown"; reconcileDirections derives "N:1"
 * and "1:N" by comparing both directions of a pair. The graph is shared by seeding, job building
 * and scheduling, so these steps must keep their order.
 */
#include "relate/evaluate.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <utility>

#include "relate/bucketing.h"
#include "relate/relations_helper.h"
#include "util/logger.h"
#include "util/text.h"

namespace quorvel::relate {
namespace {

constexpr std::array<std::string_view, 12> kPlaceholders = {
    "n/a", "na", "null", "none", "unknown", "unk", "placeholder", "default", "not set", "-", "\u2014", "."};

const model::FieldProfile* Find(const ProfileMap& profiles, const std::string& name) {
  auto it = profiles.find(name);
  return it == profiles.end() ? nullptr : it->second.get();
}

// Inconsistent counts, with more nulls than cells, give 0 instead of wrapping round in the
// unsigned subtraction.
uint32_t NonNull(const model::FieldProfile& fp) { return fp.TotalCount >= fp.NullCount ? fp.TotalCount - fp.NullCount : 0; }

// The target values of one base value's sample rows, with their counts.
// Groups hold at most kSampleRowsPerValue values, so a list beats a table.
struct Group {
  std::vector<std::pair<std::string, int>> tally;
  int pairs = 0;

  void Add(std::string value) {
    ++pairs;
    for (auto& [v, n] : tally) {
      if (v == value) {
        ++n;
        return;
      }
    }
    tally.emplace_back(std::move(value), 1);
  }
  // The most frequent value; the first seen among equals.
  const std::pair<std::string, int>& Mode() const {
    // There must be at least one entry, so the caller checks that pairs is above 0 first.
    const std::pair<std::string, int>* best = &tally.front();
    for (const auto& entry : tally) {
      // Strictly greater keeps the earlier entry on a tie: for the values a, b, b, a the mode is a
      // with 2.
      if (entry.second > best->second) best = &entry;
    }
    return *best;
  }
};

}  // namespace

bool isPlaceholder(std::string_view v) {
  // Besides the empty string this drops one-byte values such as "5" or "y", so a target column of
  // single digits or one-letter flags yields no pairs.
  if (v.size() < 2) return true;
  if (std::find(kPlaceholders.begin(), kPlaceholders.end(), v) != kPlaceholders.end()) return true;
  if (v.starts_with("test")) return true;
  return v.find_first_not_of('x') == std::string_view::npos;
}

std::string normalize(std::string_view value) {
  std::string out = LowerText(TrimSpace(value));
  if (isPlaceholder(out)) out.clear();
  return out;
}

std::optional<model::FieldRelationship> EvaluatePairTopN(const std::string& base, const std::string& target,
                                                         const ProfileMap& profiles, SampleRowIndex& samples) {
  const model::FieldProfile* fb = Find(profiles, base);
  const model::FieldProfile* ft = Find(profiles, target);
  if (!fb || !ft || fb->TopNValues.empty()) return std::nullopt;

  model::FieldRelationship rel;
  rel.BaseFieldName = base;
  rel.TargetFieldName = target;
  std::string globalTop;
  // When the target's top value is itself a placeholder, globalTop stays empty and no group counts
  // as dominated.
  if (!ft->TopNValues.empty() && NonNull(*ft) > 0) globalTop = normalize(ft->TopNValues.front().Key);

  const model::RecordSet* data = samples.Data();
  // Without records, or without this field in them, no group fills, sampled stays 0 and the pair
  // ends as "Low evidence".
  const std::optional<size_t> targetField = data ? data->FieldIndex(target) : std::nullopt;

  int sampled = 0;
  int divergent = 0;
  int dominated = 0;
  uint64_t coveredCells = 0;
  std::vector<double> consistencies;
  double distinctTargets = 0;
  std::set<std::string> modes;
  // Target value -> base values (by index) it was seen with.
  std::map<std::string, std::set<size_t>> basesPerTarget;

  const size_t values = std::min(fb->TopNValues.size(), kSampledBaseValues);
  for (size_t i = 0; i < values; ++i) {
    const model::KeyValuePair& top = fb->TopNValues[i];
    Group group;
    if (targetField) {
      for (uint32_t row : FindFirstNRecordsFromRefs(samples, *fb, top.Key, kSampleRowsPerValue)) {
        std::string value = normalize(data->Value(row, *targetField));
        if (value.empty()) continue;
        // The index is filled before the value is moved into the group; the reverse order would
        // use a moved-from string as the key.
        basesPerTarget[value].insert(i);
        group.Add(std::move(value));
      }
    }
    if (group.pairs > 0) {
      const auto& [mode, modeCount] = group.Mode();
      consistencies.push_back(static_cast<double>(modeCount) / group.pairs);
      distinctTargets += static_cast<double>(group.tally.size());
      modes.insert(mode);
      if (!globalTop.empty() && mode == globalTop) ++dominated;
      if (rel.EvidenceTopExamples.size() < 5) rel.EvidenceTopExamples.push_back({top.Key, mode});
      sampled += group.pairs;
      divergent += group.pairs - modeCount;
      // The value's full count is added, not the number of rows sampled: a value filling 400 of
      // 1,000 non-null cells adds 0.4 to the coverage.
      coveredCells += top.Value;
    }
    // Tested after every base value, so a scattered pair stops early and can be "N:N" on fewer
    // than kMinEvidencePairs: 1 divergent pair in a first group of 10 is 0.1 and ends the loop,
    // while 1 in 50 is exactly 0.02 and goes on. After a break the figures below cover only the
    // groups read so far.
    if (sampled > 0 && static_cast<double>(divergent) / sampled > kMaxDivergentRatio) {
      rel.Relationship = kManyToMany;
      rel.Notes = "Divergent pairs above 2 %";
      break;
    }
  }

  const size_t groups = consistencies.size();
  rel.SampledBaseValues = static_cast<int>(groups);
  rel.SampledPairs = sampled;
  rel.DivergentRatio = sampled > 0 ? static_cast<double>(divergent) / sampled : 0;
  if (groups > 0) {
    double sum = 0;
    for (double c : consistencies) sum += c;
    rel.AvgConsistency = sum / groups;
    rel.DistinctTPerBMean = distinctTargets / groups;
  }
  if (!basesPerTarget.empty()) {
    double sum = 0;
    for (const auto& [value, bases] : basesPerTarget) sum += static_cast<double>(bases.size());
    rel.DistinctBPerTMean = sum / basesPerTarget.size();
  }
  const uint32_t baseCells = NonNull(*fb);
  rel.Coverage = baseCells > 0 ? std::min(1.0, static_cast<double>(coveredCells) / baseCells) : 0;

  if (rel.Relationship.empty()) {
    if (sampled < kMinEvidencePairs) {
      rel.Relationship = kUnknown;
      rel.Notes = "Low evidence";
    } else {
      LogDebug("Default Dominance Guard", base, target);
      // Groups whose mode is the target's overall favourite say little about the base: with 8
      // groups, 6 such modes pass the limit of 5.6 and give "N:N", 5 do not.
      if (static_cast<double>(dominated) >= 0.7 * static_cast<double>(groups)) {
        rel.Relationship = kManyToMany;
        rel.Notes = "Pairs collapse to target\u2019s global default";
      } else if (modes.size() > 2) {
        // The loop has already ruled out a higher divergent ratio, so the mean decides here. It
        // weighs groups equally whatever their size: five uniform groups of 10 and one group of 2
        // split evenly give a ratio of 1/52, about 0.019, but a mean of 5.5/6, about 0.917, hence
        // "N:N".
        const bool consistent = rel.AvgConsistency >= 0.98 && rel.DivergentRatio <= kMaxDivergentRatio;
        rel.Relationship = consistent ? kOneToOne : kManyToMany;
      } else {
        rel.Relationship = kUnknown;
        rel.Notes = "Insufficient mode diversity across base groups";
      }
    }
  }
  return rel;
}

EvaluatePairFn MakeTopNEvaluator(const ProfileMap& profiles, std::shared_ptr<const model::RecordSet> data) {
  // Copies of the returned function share this one index and so its cached rows.
  auto samples = std::make_shared<SampleRowIndex>(std::move(data));
  return [&profiles, samples](const std::string& base, const std::string& target) {
    return EvaluatePairTopN(base, target, profiles, *samples);
  };
}

void reconcileDirections(RelationshipGraph& graph, const std::string& base, const std::string& target,
                         const ProfileMap* profiles) {
  auto from = graph.find(base);
  if (from == graph.end()) return;
  auto found = from->second.find(target);
  if (found == from->second.end()) return;
  model::FieldRelationship& rel = found->second;

  model::FieldRelationship* reverse = nullptr;
  if (auto back = graph.find(target); back != graph.end()) {
    if (auto it = back->second.find(base); it != back->second.end()) reverse = &it->second;
  }
  if (reverse) {
    if (rel.Relationship == kOneToOne && reverse->Relationship == kManyToMany) {
      rel.Relationship = kManyToOne;
      reverse->Relationship = kOneToMany;
    } else if (rel.Relationship == kManyToMany && reverse->Relationship == kOneToOne) {
      rel.Relationship = kOneToMany;
      reverse->Relationship = kManyToOne;
    }
    return;
  }
  if (!profiles || rel.Relationship != kOneToOne) return;
  const model::FieldProfile* fb = Find(*profiles, base);
  const model::FieldProfile* ft = Find(*profiles, target);
  // A target count of 0 would let every base pass the comparison that follows.
  if (!fb || !ft || ft->DistinctCount == 0) return;
  // Widened to 64 bits so that doubling cannot overflow. A base with 200 distinct values against
  // 100 becomes "N:1"; with 199 it stays "1:1".
  if (static_cast<uint64_t>(fb->DistinctCount) >= 2 * static_cast<uint64_t>(ft->DistinctCount)) {
    rel.Relationship = kManyToOne;
    if (!rel.Notes.empty()) rel.Notes += "; ";
    rel.Notes += "heuristic:distincts";
  }
}

RunResult RunScheduler(const std::vector<Job>& jobs, RelationshipGraph& graph, const EvaluatePairFn& evaluate) {
  Log("Ready to run jobs", jobs.size());
  RunResult result;
  UnionFind merged;
  for (const Job& job : jobs) {
    bool known = false;
    if (auto it = graph.find(job.Base); it != graph.end()) known = it->second.contains(job.Target);
    // Merging is transitive: after A-B and B-C are found "1:1", A-C is pruned and gets no graph
    // entry. The reverse of a merged pair is pruned the same way.
    if (known || merged.Connected(job.Base, job.Target)) {
      ++result.Pruned;
      continue;
    }
    ++result.Evaluated;
    std::optional<model::FieldRelationship> rel = evaluate(job.Base, job.Target);
    if (!rel) continue;
    graph[job.Base][job.Target] = std::move(*rel);
    reconcileDirections(graph, job.Base, job.Target);
    // Only a pair still one-to-one once its directions agree is merged.
    if (graph[job.Base][job.Target].Relationship == kOneToOne) merged.Union(job.Base, job.Target);
  }
  return result;
}

Discovery DiscoverRelationships(const ProfileMap& profiles, const KnownMDM* known, const EvaluatePairFn& evaluate,
                                const GateConfig& gates) {
  Discovery out;
  // Seeding comes first because BuildJobs skips the pairs it finds curated in the graph.
  if (known) SeedKnownMDM(profiles, *known, out.Graph);
  JobList jobs = BuildJobs(buildBuckets(profiles), profiles, out.Graph, gates);
  SortJobs(jobs.Kept, profiles);
  out.Audit.Run = RunScheduler(jobs.Kept, out.Graph, evaluate);
  // The sizes are read before the lists are moved out below.
  out.Audit.BuildPairs = static_cast<int>(jobs.Kept.size() + jobs.Skipped.size());
  out.Audit.Kept = std::move(jobs.Kept);
  out.Audit.Skipped = std::move(jobs.Skipped);
  return out;
}

}  // namespace quorvel::relate
