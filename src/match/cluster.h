// Entity clusters: records joined by accepted matches form one entity. A
// union-find over record entity keys gathers them; enrichment then gives each
// cluster its summary properties and links to other entities, with every
// link answered by a reverse link on the entity it names.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <absl/base/thread_annotations.h>
#include <absl/container/flat_hash_map.h>
#include <mutex>

#include "run/runtime_context.h"
#include "match/record_ref.h"
#include "util/json_reader.h"
#include "util/json_writer.h"

namespace quorvel::match {

// One entity.
struct ERCluster {
  // The EntityKey of the cluster's root record.
  std::string EntityKey;
  // The group the cluster was found in ("<aggregation group>:<MDM type>" in
  // "er" mode).
  std::string MDMType;
  std::vector<RecordRef> Records;
  // "RecordCount", "SourceFiles", "CanonicalName" (set by EnrichClusters).
  std::map<std::string, Json> Properties;
  std::vector<EntityLink> LinkedEntities;
};

// A cluster summary.
struct ClusterHeader {
  std::string EntityKey;
  // The bare MDM type name.
  std::string MDMType;
  std::map<std::string, Json> Properties;
};

using ClusterList = std::vector<std::shared_ptr<ERCluster>>;
// Group key -> clusters, as the context's ClusterResults.
using ClustersByGroup = std::map<std::string, ClusterList>;

class Clusterer {
 public:
  virtual ~Clusterer() = default;
  virtual ClusterList Clusters() = 0;
  virtual void Union(const RecordRef& a, const RecordRef& b) = 0;
};

// Disjoint sets of records keyed by EntityKey, with union by rank and full
// path compression. All operations lock exclusively.
class UnionFind final : public Clusterer {
 public:
  explicit UnionFind(std::string mdmType) : mdmType_(std::move(mdmType)) {}

  // One cluster per set of records that took part in a Union (a record that
  // matched nothing forms none). Clusters come in the order their first
  // record was united, members in the order they were first united. Links
  // of the members that name another entity than the root are collected
  // once each.
  ClusterList Clusters() override;
  void Union(const RecordRef& a, const RecordRef& b) override;
  // The root of `entityKey` (itself when unknown).
  std::string Find(const std::string& entityKey);

 private:
  // Records are numbered as they are first seen; the sets work on numbers.
  uint32_t Ensure(const RecordRef& ref);
  uint32_t FindRoot(uint32_t id);

  std::mutex mu_;
  std::string mdmType_;
  // Entity key -> number (an index into the vectors below).
  absl::flat_hash_map<std::string, uint32_t> ids_ ABSL_GUARDED_BY(mu_);
  std::vector<uint32_t> parent_ ABSL_GUARDED_BY(mu_);
  std::vector<uint32_t> rank_ ABSL_GUARDED_BY(mu_);
  std::vector<RecordRef> records_ ABSL_GUARDED_BY(mu_);
};

std::shared_ptr<UnionFind> NewUnionFind(std::string mdmType);

// Fills each cluster's properties (RecordCount, SourceFiles in member
// order, CanonicalName when found), replaces its links by those of its
// members, then gives every linked cluster of the list a reverse link to the
// linking cluster (relation from InverseRelation) unless it links there
// already. A cluster may link to itself.
void EnrichClusters(const run::RuntimeContext& ctx, ClusterList& clusters);

// Turns the links of clusters of several groups, which EnrichClusters copied
// from their members and which name records filed under another group,
// into links between clusters: a link naming a record that is a member of a
// cluster of `clusters` names that cluster (its EntityKey and MDMType)
// instead; a link naming a record that belongs to no cluster is dropped (that
// record matched nothing, so there is no entity to name). Links that come to
// name the same cluster are merged (first kept, confirmed when any was), and
// every link is answered by a reverse link on the cluster it names, as in
// EnrichClusters, unless one is there already.
void ResolveClusterLinks(ClustersByGroup& clusters);

// The distinct links of the members, by (MDMType, EntityKey), first one kept
// and marked confirmed when any of them is; links without an EntityKey are
// left out.
std::vector<EntityLink> AggregateClusterLinks(const std::vector<RecordRef>& members);

// The relation that answers `relation`, compared without letter case:
// soldby -> "sells", belongsto -> "owns", hasaddress -> "addressof",
// anything else (empty included) -> "relatedTo".
std::string InverseRelation(const std::string& relation);

// A name from the catalogue's canonical fields (then composites) of the
// cluster's MDM type; empty when none is present or the type is unknown.
std::string CanonicalNameForCluster(const run::RuntimeContext& ctx, const ERCluster& cluster);

// A readable label for a cluster of the bare MDM type `mdmType` (Person,
// Product, Location, Organisation), from well-known field names, falling
// back to a Name field and then to the cluster's EntityKey.
std::string CanonicalLabel(const ERCluster& cluster, const std::string& mdmType);

// One header per cluster of every group: groups in key order, clusters in
// list order.
std::vector<ClusterHeader> SummarizeClusters(const ClustersByGroup& clusters);

void WriteJson(JsonWriter& w, const ERCluster& v);
void WriteJson(JsonWriter& w, const ClusterHeader& v);

}  // namespace quorvel::match
