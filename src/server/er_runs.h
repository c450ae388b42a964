// The results of the server's most recent entity-resolution runs, which the
// ER views (/er/results, /search, /graph/..., /entity/.../properties,
// /edge/properties) answer from.
//
// A run is kept as a snapshot that owns its data: the clusters with their
// summary properties and links to other clusters, up to kMaxMembersKept
// member records per cluster (every field value of each) and the accepted
// pairs between kept members with their per-field scores. The snapshot
// holds no reference to the run's record sets, so a finished run's files
// are released. The store keeps the last kMaxRunsKept runs; an older one is
// dropped when a newer one is added. A snapshot never changes once made, so
// readers share it without locking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <absl/base/thread_annotations.h>
#include <absl/container/flat_hash_map.h>

#include "match/cluster.h"
#include "match/engine.h"
#include "run/runtime_context.h"

namespace quorvel::server {

inline constexpr size_t kMaxRunsKept = 4;
inline constexpr size_t kMaxMembersKept = 50;

// One member record of a cluster.
struct ERMember {
  // "<file>|<row>:<group>", as the matcher keys records.
  std::string EntityKey;
  // "<file>|<row>".
  std::string RecordID;
  std::string FileID;
  // A readable label (CanonicalLabel of the record alone).
  std::string Name;
  // Field name and value, in column order.
  std::vector<std::pair<std::string, std::string>> Values;
};

// An accepted pair between two kept members of one cluster.
struct ERPair {
  // Member EntityKeys.
  std::string A;
  std::string B;
  double Score = 0;
  std::vector<match::MatchedField> Fields;
};

// One entity.
struct EREntity {
  std::string EntityKey;
  // The bare MDM type (Person, Organisation, Location, ...).
  std::string MDMType;
  std::string CanonicalName;
  int64_t RecordCount = 0;
  std::vector<std::string> SourceFiles;
  // The first kMaxMembersKept members, in cluster order.
  std::vector<ERMember> Members;
  std::vector<ERPair> Pairs;
  // Links to other entities (EntityKey and MDMType of their clusters).
  std::vector<match::EntityLink> Links;
  // The summary the cluster list shows (SummarizeClusters).
  match::ClusterHeader Header;
};

struct ERRun {
  std::string RunID;
  // Entities in SummarizeClusters order (groups by key, clusters in list
  // order).
  std::vector<EREntity> Entities;
  // EntityKey -> index into Entities.
  absl::flat_hash_map<std::string, size_t> ByKey;

  // The entity keyed `entityKey`, or null.
  const EREntity* Find(const std::string& entityKey) const;
};

// Names a cluster (or a single record made into one): the empty text lets
// the snapshot fall back to match::CanonicalLabel.
using ERNamer = std::function<std::string(const match::ERCluster&)>;

// Builds the snapshot of a finished run from its clusters (the context's
// ClusterResults) and what its matching found (the accepted pairs, filed
// under their group's clusters). Headers are those of
// SummarizeClusters, with the namer's name as "CanonicalName" when it has
// one.
std::shared_ptr<const ERRun> SnapshotERRun(std::string runId, const match::ClustersByGroup& clusters,
                                           const std::vector<std::shared_ptr<match::MatchRecord>>& pairs,
                                           const std::vector<std::pair<std::string, size_t>>& spans,
                                           const ERNamer& namer = nullptr);

// Runs entity resolution over the records the context's flows have binned
// ("er" mode: the flows' match steps must have run with the context's
// FlowMode set to "er"), keeps the snapshot in ServerERRuns() and returns
// it. Entities and members are named from the MDM catalogue's canonical
// fields of their type, matched to the columns by normalised name.
std::shared_ptr<const ERRun> ResolveAndKeepERRun(run::RuntimeContext& ctx, std::string runId);

// Keeps the snapshot of a run whose matching has already run in "er" mode
// (the context's ClusterResults, MatchResults and MatchResultSpans).
std::shared_ptr<const ERRun> KeepERRun(const run::RuntimeContext& ctx, std::string runId);

// A run identifier made from the current time: RFC 3339 with up to nine
// fractional digits (trailing zeros dropped) and the zone offset.
std::string NewRunID();

class ERRunStore {
 public:
  void Add(std::shared_ptr<const ERRun> run);
  // The run named `runId`; the latest run when `runId` is empty; null when
  // there is none.
  std::shared_ptr<const ERRun> Find(const std::string& runId) const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::deque<std::shared_ptr<const ERRun>> runs_ ABSL_GUARDED_BY(mu_);
};

// The server's store.
ERRunStore& ServerERRuns();

}  // namespace quorvel::server
