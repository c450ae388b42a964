/*
 * Turns the clusters and accepted pairs of a finished matching run into a self-contained snapshot
 * and keeps it in a process-wide store. Clusters are copied into entities first, which builds an
 * index from member key to entity; the pairs are then filed through that index, so the two passes
 * cannot be swapped. Names come from a caller-supplied namer, here one that reads the
 * column-to-MDM-field mapping of each member's datasource, with the matcher's own labels as
 * fallback. Once stored, a run is reached through shared pointers to const, and the store's mutex
 * guards just the list of runs.
 */
#include "server/er_runs.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <shared_mutex>
#include <string_view>

#include "util/logger.h"
#include "util/text.h"

namespace quorvel::server {
namespace {

// Takes the text after the last colon, so "a:b:Person" gives "Person". With no colon, or with
// nothing after it, the input comes back whole, so a non-empty group type never turns into an
// empty one.
std::string BareType(const std::string& groupType) {
  size_t colon = groupType.rfind(':');
  return colon == std::string::npos || colon + 1 == groupType.size() ? groupType : groupType.substr(colon + 1);
}

// An unset namer and one that returns empty text are treated alike: both fall back to
// CanonicalLabel.
std::string NameOf(const match::ERCluster& cluster, const std::string& mdmType, const ERNamer& namer) {
  std::string name = namer ? namer(cluster) : std::string();
  return name.empty() ? match::CanonicalLabel(cluster, mdmType) : name;
}

ERMember SnapshotMember(const match::RecordRef& ref, const std::string& groupType, const std::string& mdmType,
                        const ERNamer& namer) {
  ERMember m;
  m.EntityKey = ref.EntityKey();
  m.RecordID = ref.UniqueID();
  m.FileID = ref.FileID();
  const std::vector<std::string>& names = ref.FieldNames();
  m.Values.reserve(names.size());
  for (const std::string& name : names) m.Values.emplace_back(name, std::string(ref.Value(name)));
  // The record is wrapped in a one-member cluster so that members and whole clusters are named by
  // the same namer. It carries the full group type, which the namer strips itself.
  match::ERCluster alone;
  alone.EntityKey = m.EntityKey;
  alone.MDMType = groupType;
  alone.Records.push_back(ref);
  m.Name = NameOf(alone, mdmType, namer);
  return m;
}

// The name parts of each type, as MDM fields: the first list whose fields
// are present gives the name, its values joined with ", " (a first and a
// last name with a space).
const std::vector<std::vector<std::string>>& NameRecipe(const std::string& mdmType) {
  static const std::map<std::string, std::vector<std::vector<std::string>>> recipes = {
      {"Person", {{"FirstName", "LastName"}, {"LastName"}, {"FirstName"}, {"EmailAddress"}}},
      {"Organisation", {{"OrganisationName"}}},
      {"Location", {{"Address", "City", "Postcode"}, {"Address Line 1", "City", "Postcode"},
                    {"Street", "City", "Postcode"}, {"Address"}, {"Address Line 1"}, {"Street"}, {"City", "Postcode"},
                    {"Postcode"}}},
      {"Product", {{"Product Name"}}},
  };
  // Static because the function returns a reference, which must outlive the call for unknown types
  // too.
  static const std::vector<std::vector<std::string>> none;
  auto it = recipes.find(mdmType);
  return it == recipes.end() ? none : it->second;
}

// Names a cluster from the columns the MDM step gave the fields of its type
// (in each member's own file), using the first member that has every part
// of some recipe; parts left empty are skipped.
std::string NameFromMDMFields(const run::RuntimeContext& ctx, const match::ERCluster& cluster) {
  const std::string type = BareType(cluster.MDMType);
  const auto& recipe = NameRecipe(type);
  if (recipe.empty()) return "";
  // Recipe order outranks member order: a later member with both FirstName and LastName wins over
  // an earlier one that has a LastName alone.
  for (const std::vector<std::string>& parts : recipe) {
    for (const match::RecordRef& member : cluster.Records) {
      auto ds = ctx.Datasources.find(member.FileID());
      if (ds == ctx.Datasources.end() || !ds->second) continue;
      // Held while this member's profile is read, and released before the next member's datasource
      // is locked.
      std::shared_lock<std::shared_mutex> lock(ds->second->Lock);
      std::string name;
      bool complete = true;
      for (const std::string& part : parts) {
        std::string_view value;
        bool found = false;
        for (const auto& [column, profile] : ds->second->DataProfile) {
          // The first column mapped to the part is used, even if its value is blank and another
          // column maps to the same field.
          if (profile && profile->InferredMDMField == part) {
            value = TrimSpace(member.Value(column));
            found = true;
            break;
          }
        }
        if (!found) {
          complete = false;
          break;
        }
        // A mapped but blank part does not rule the recipe out: a blank Address with City "Leeds"
        // and Postcode "LS1" gives "Leeds, LS1". If every part is blank, the search moves on to
        // the next member.
        if (value.empty()) continue;
        if (!name.empty()) name += (type == "Person" ? " " : ", ");
        name += value;
      }
      if (complete && !name.empty()) return name;
    }
  }
  return "";
}

}  // namespace

// The pointer refers into this run, so the caller must hold the run's shared pointer while using
// it.
const EREntity* ERRun::Find(const std::string& entityKey) const {
  auto it = ByKey.find(absl::string_view(entityKey));
  return it == ByKey.end() ? nullptr : &Entities[it->second];
}

std::shared_ptr<const ERRun> SnapshotERRun(std::string runId, const match::ClustersByGroup& clusters,
                                           const std::vector<std::shared_ptr<match::MatchRecord>>& pairs,
                                           const std::vector<std::pair<std::string, size_t>>& spans,
                                           const ERNamer& namer) {
  auto run = std::make_shared<ERRun>();
  run->RunID = std::move(runId);
  std::vector<match::ClusterHeader> headers = match::SummarizeClusters(clusters);

  // Member EntityKey ("<record ID>:<group>") -> entity, to file the pairs
  // under their cluster.
  absl::flat_hash_map<std::string, size_t> memberOf;
  size_t next = 0;
  for (const auto& [group, list] : clusters) {
    for (const auto& cluster : list) {
      if (!cluster) continue;
      EREntity e;
      // Headers are matched to clusters by position, and null clusters use none up. This relies on
      // SummarizeClusters giving one header per non-null cluster in this same order.
      e.Header = std::move(headers[next++]);
      e.EntityKey = cluster->EntityKey;
      e.MDMType = e.Header.MDMType.empty() ? BareType(cluster->MDMType) : e.Header.MDMType;
      e.CanonicalName = NameOf(*cluster, e.MDMType, namer);
      e.Header.Properties["CanonicalName"] = e.CanonicalName;
      // Counts all records, not just the kept ones: a cluster of 120 has RecordCount 120 but 50
      // Members.
      e.RecordCount = static_cast<int64_t>(cluster->Records.size());
      if (auto it = e.Header.Properties.find("SourceFiles"); it != e.Header.Properties.end() && it->second.is_array()) {
        for (const Json& f : it->second) {
          if (f.is_string()) e.SourceFiles.push_back(f.get<std::string>());
        }
      }
      for (size_t i = 0; i < cluster->Records.size() && i < kMaxMembersKept; ++i) {
        e.Members.push_back(SnapshotMember(cluster->Records[i], cluster->MDMType, e.MDMType, namer));
        // The entity is not in the vector yet; its current size is the index the entity gets when
        // pushed below. Indices are stored because growing the vector would invalidate pointers.
        memberOf[e.Members.back().EntityKey] = run->Entities.size();
      }
      for (const match::EntityLink& link : cluster->LinkedEntities) {
        match::EntityLink copy = link;
        copy.MDMType = BareType(copy.MDMType);
        if (copy.Relation.empty()) copy.Relation = "relatedTo";
        e.Links.push_back(std::move(copy));
      }
      // The cluster list shows how many entities each one links to.
      e.Header.Properties["LinkedCount"] = static_cast<int64_t>(e.Links.size());
      run->ByKey[e.EntityKey] = run->Entities.size();
      run->Entities.push_back(std::move(e));
    }
  }
  // Spans cut the pair list into consecutive slices, one per group: counts 3 and 2 give pairs 0-2
  // to the first group and 3-4 to the second. Null pairs still take up their place.
  size_t at = 0;
  for (const auto& [group, count] : spans) {
    for (size_t i = at; i < at + count && i < pairs.size(); ++i) {
      const match::MatchRecord* pair = pairs[i].get();
      if (pair == nullptr) continue;
      // Must be built exactly as the members' EntityKey is, or the lookups below find nothing.
      std::string a = pair->RecordARowID + ":" + group;
      std::string b = pair->RecordBRowID + ":" + group;
      auto ea = memberOf.find(absl::string_view(a));
      auto eb = memberOf.find(absl::string_view(b));
      // Drops pairs with a member beyond the kept limit, and pairs whose records ended up in
      // different clusters.
      if (ea == memberOf.end() || eb == memberOf.end() || ea->second != eb->second) continue;
      run->Entities[ea->second].Pairs.push_back({std::move(a), std::move(b), pair->Score, pair->MatchFields});
    }
    at += count;
  }
  return run;
}

std::shared_ptr<const ERRun> KeepERRun(const run::RuntimeContext& ctx, std::string runId) {
  std::shared_ptr<const ERRun> run =
      SnapshotERRun(std::move(runId), ctx.ClusterResults, ctx.MatchResults, ctx.MatchResultSpans,
                    [&ctx](const match::ERCluster& c) {
                      std::string name = NameFromMDMFields(ctx, c);
                      return name.empty() ? match::CanonicalNameForCluster(ctx, c) : name;
                    });
  Log("ER run", run->RunID, "kept:", run->Entities.size(), "entities");
  ServerERRuns().Add(run);
  return run;
}

std::shared_ptr<const ERRun> ResolveAndKeepERRun(run::RuntimeContext& ctx, std::string runId) {
  (void)match::MatchAll(ctx);
  // Must follow the matching, since the snapshot is read from the results held in the context.
  return KeepERRun(ctx, std::move(runId));
}

std::string NewRunID() {
  const auto now = std::chrono::system_clock::now();
  const auto since = now.time_since_epoch();
  const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  long nanos = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1000000000);
  if (nanos < 0) nanos += 1000000000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  std::string out = stamp;
  if (nanos != 0) {
    char frac[16];
    // Padding to nine digits keeps leading zeros: 5000000 ns becomes ".005000000", then ".005".
    // The trimming loop always stops at a digit, as zero was excluded above.
    std::snprintf(frac, sizeof frac, ".%09ld", nanos);
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  const long offset = local.tm_gmtoff;
  if (offset == 0) return out + "Z";
  char zone[8];
  // The sign is written separately, so hours and minutes come from the absolute offset: -12600
  // seconds gives "-03:30".
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', std::labs(offset) / 3600,
                (std::labs(offset) % 3600) / 60);
  return out + zone;
}

void ERRunStore::Add(std::shared_ptr<const ERRun> run) {
  std::lock_guard<std::mutex> lock(mu_);
  // The run must not be null, because Find dereferences each stored pointer. Readers still holding
  // a dropped run keep it alive.
  runs_.push_back(std::move(run));
  while (runs_.size() > kMaxRunsKept) runs_.pop_front();
}

std::shared_ptr<const ERRun> ERRunStore::Find(const std::string& runId) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (runs_.empty()) return nullptr;
  if (runId.empty()) return runs_.back();
  // Searches from the newest back, so if two runs share an identifier the later one is found.
  for (auto it = runs_.rbegin(); it != runs_.rend(); ++it) {
    if ((*it)->RunID == runId) return *it;
  }
  return nullptr;
}

void ERRunStore::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  runs_.clear();
}

ERRunStore& ServerERRuns() {
  static ERRunStore store;
  return store;
}

}  // namespace quorvel::server
