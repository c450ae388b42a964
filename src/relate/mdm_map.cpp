/*
 * Decides which column pairs are worth evaluating and in what order, and writes curated
 * parent/child pairs straight into the graph. SeedKnownMDM must run before BuildJobs, which
 * recognises curated pairs by their Notes. BuildJobs works from the profiles and the graph without
 * reading records, and gives a reason for each pair it keeps or skips. SortJobs then sets the
 * order on which the scheduler's merging depends.
 */
#include "relate/mdm_map.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>

namespace quorvel::relate {
namespace {

const model::FieldProfile* Find(const ProfileMap& profiles, const std::string& name) {
  auto it = profiles.find(name);
  return it == profiles.end() ? nullptr : it->second.get();
}

model::FieldRelationship Curated(const std::string& base, const std::string& target, const char* label) {
  model::FieldRelationship r;
  r.BaseFieldName = base;
  r.TargetFieldName = target;
  r.Relationship = label;
  r.AvgConsistency = 1;
  r.DivergentRatio = 0;
  r.Notes = kCuratedNote;
  return r;
}

bool NearConstant(const model::FieldProfile& fp, double cutoff) {
  const uint32_t nonNull = fp.TotalCount >= fp.NullCount ? fp.TotalCount - fp.NullCount : 0;
  // Without top values or non-null cells there is no share to compute, so the column passes. With
  // 120 cells, 20 of them null, and a top value held by 95, the share is 0.95.
  if (fp.TopNValues.empty() || nonNull == 0) return false;
  return static_cast<double>(fp.TopNValues.front().Value) / nonNull >= cutoff;
}

}  // namespace

void SeedKnownMDM(const ProfileMap& profiles, const KnownMDM& known, RelationshipGraph& graph) {
  struct Indexed {
    std::string name;
    const model::FieldProfile* fp;
  };
  std::vector<Indexed> indexed;
  for (const auto& [name, fp] : profiles) {
    if (fp && !fp->InferredMDMType.empty() && !fp->InferredMDMField.empty()) indexed.push_back({name, fp.get()});
  }
  for (const Indexed& parent : indexed) {
    auto type = known.find(parent.fp->InferredMDMType);
    if (type == known.end()) continue;
    auto children = type->second.find(parent.fp->InferredMDMField);
    if (children == type->second.end()) continue;
    const std::set<std::string> childFields(children->second.begin(), children->second.end());
    for (const Indexed& child : indexed) {
      if (child.name == parent.name || child.fp->InferredMDMType != parent.fp->InferredMDMType) continue;
      if (!childFields.contains(child.fp->InferredMDMField)) continue;
      // Both directions are stored, so BuildJobs skips both. If the table lists two fields as each
      // other's parent, the labels written for the later parent column remain.
      graph[parent.name][child.name] = Curated(parent.name, child.name, kOneToMany);
      graph[child.name][parent.name] = Curated(child.name, parent.name, kManyToOne);
    }
  }
}

JobList BuildJobs(const std::map<std::string, std::vector<std::string>>& buckets, const ProfileMap& profiles,
                  const RelationshipGraph& graph, const GateConfig& gates) {
  JobList jobs;
  std::set<std::pair<std::string, std::string>> seen;
  auto consider = [&](const std::string& a, const std::string& b) {
    // The pair is ordered, so (a, b) and (b, a) are two jobs. A repeat returns before it reaches
    // either list.
    if (a == b || !seen.emplace(a, b).second) return;
    Job job{a, b, ""};
    const model::FieldProfile* fa = Find(profiles, a);
    const model::FieldProfile* fb = Find(profiles, b);
    if (auto base = graph.find(a); base != graph.end()) {
      auto rel = base->second.find(b);
      if (rel != base->second.end() && rel->second.Notes == kCuratedNote) {
        job.Reason = "skip(curated-known)";
        jobs.Skipped.push_back(std::move(job));
        return;
      }
    }
    // Only the target is tested, so the same two columns can be kept in one direction and skipped
    // in the other.
    if (fb && NearConstant(*fb, gates.LowInfoCutoff)) {
      job.Reason = "skip(low-info)";
      jobs.Skipped.push_back(std::move(job));
      return;
    }
    const std::string noType;
    const std::string& ta = fa ? fa->InferredMDMType : noType;
    const std::string& tb = fb ? fb->InferredMDMType : noType;
    if (!ta.empty() && !tb.empty() && ta != tb) {
      job.Reason = "skip(bucket-mismatch)";
      jobs.Skipped.push_back(std::move(job));
      return;
    }
    const uint32_t da = fa ? fa->DistinctCount : 0;
    const uint32_t db = fb ? fb->DistinctCount : 0;
    // A distinct count of 0, or a missing profile, leaves the ratio untested. At the default limit
    // a base with 5 distinct values keeps a target with 500 (ratio 100) and skips one with 501
    // (ratio 100.2).
    job.Reason = da != 0 && db != 0 && static_cast<double>(db) / da > gates.MaxCardinalityRatio
                     ? "skip(format-mismatch)"
                     : "candidate";
    (job.Reason == "candidate" ? jobs.Kept : jobs.Skipped).push_back(std::move(job));
  };

  for (const auto& [key, names] : buckets) {
    for (const std::string& a : names) {
      for (const std::string& b : names) consider(a, b);
    }
  }
  // A column without an MDM type is compatible with every MDM type: a
  // customer number (no type) with the customer's e-mail (Person), a SKU with
  // the product's name (Product). Such columns are paired with the members
  // of every MDM bucket too; two untyped columns pair only within their data
  // type's bucket.
  std::vector<std::string> untyped;
  for (const auto& [key, names] : buckets) {
    if (key.starts_with("mdm:")) continue;
    untyped.insert(untyped.end(), names.begin(), names.end());
  }
  for (const auto& [key, names] : buckets) {
    if (!key.starts_with("mdm:")) continue;
    for (const std::string& u : untyped) {
      for (const std::string& t : names) {
        consider(u, t);
        consider(t, u);
      }
    }
  }
  return jobs;
}

void SortJobs(std::vector<Job>& jobs, const ProfileMap& profiles) {
  auto distinct = [&profiles](const std::string& name) -> int64_t {
    const model::FieldProfile* fp = Find(profiles, name);
    return fp ? static_cast<int64_t>(fp->DistinctCount) : int64_t{2147483647};
  };
  // The scheduler depends on the ascending count. With 100 cities and 1,000 postcodes, city to
  // postcode runs first and comes out "N:N", then postcode to city comes out "1:1", and the two
  // reconcile to "1:N" and "N:1". In the other order the "1:1" would merge the columns and the
  // city job would be pruned.
  std::stable_sort(jobs.begin(), jobs.end(), [&](const Job& x, const Job& y) {
    const int64_t dx = distinct(x.Base);
    const int64_t dy = distinct(y.Base);
    if (dx != dy) return dx < dy;
    if (x.Base == y.Base) return x.Target < y.Target;
    return x.Base < y.Base;
  });
}

}  // namespace quorvel::relate
