/*
 * Groups matched records into clusters, then names, links and summarises them. UnionFind joins
 * records pair by pair, and its Clusters() turns each joined set into a cluster keyed by the set's
 * root record. EnrichClusters fills in one list's properties and merges its members' links;
 * ResolveClusterLinks then works across the groups and turns links to records into links to
 * clusters. That order matters, because EnrichClusters rebuilds LinkedEntities from the members
 * and would discard resolved links. SummarizeClusters and the JSON writers only read the result.
 */
#include "match/cluster.h"

#include <algorithm>
#include <initializer_list>
#include <set>
#include <utility>

#include <absl/container/flat_hash_set.h>

#include "match/match_key.h"
#include "util/logger.h"
#include "util/text.h"
#include "util/text_format.h"

namespace quorvel::match {
namespace {

// The text after the last ':' (all of it when there is none).
std::string AfterLastColon(const std::string& s) {
  size_t colon = s.rfind(':');
  return colon == std::string::npos ? s : s.substr(colon + 1);
}

using LinkId = std::pair<std::string, std::string>;  // (model::MDMType, EntityKey)

// The first value among `names`: members in order, names in order within a
// member; a value counts when it is not blank and is returned as it stands.
std::string FirstValue(const ERCluster& cluster, std::initializer_list<const char*> names) {
  for (const RecordRef& member : cluster.Records) {
    for (const char* name : names) {
      std::string_view v = member.Value(name);
      if (!TrimSpace(v).empty()) return std::string(v);
    }
  }
  return {};
}

}  // namespace

// ---- UnionFind --------------------------------------------------------------

std::shared_ptr<UnionFind> NewUnionFind(std::string mdmType) { return std::make_shared<UnionFind>(std::move(mdmType)); }

// The caller must hold mu_. An id is the record's index in parent_, rank_ and records_, so the
// three grow together; a key seen before keeps its first reference and id.
uint32_t UnionFind::Ensure(const RecordRef& ref) {
  std::string key = ref.EntityKey();
  auto [it, added] = ids_.try_emplace(key, static_cast<uint32_t>(records_.size()));
  if (added) {
    parent_.push_back(it->second);
    rank_.push_back(0);
    records_.push_back(ref);
    LogDebug("🟢 [ensure] Adding new ID to parent map:", key);
  }
  LogDebug("🟢 [ensure] Storing recordRef for ID:", key);
  return it->second;
}

uint32_t UnionFind::FindRoot(uint32_t id) {
  uint32_t root = id;
  while (parent_[root] != root) root = parent_[root];
  // Point every record on the way straight at the root.
  while (parent_[id] != root) {
    // The old parent is saved before it is overwritten, or the walk could not go on. With parents
    // {0, 0, 1, 2}, FindRoot(3) finds root 0 and leaves {0, 0, 0, 0}.
    uint32_t up = parent_[id];
    parent_[id] = root;
    id = up;
  }
  return root;
}

void UnionFind::Union(const RecordRef& a, const RecordRef& b) {
  std::lock_guard<std::mutex> lock(mu_);
  const uint32_t ra = FindRoot(Ensure(a));
  const uint32_t rb = FindRoot(Ensure(b));
  if (ra == rb) return;
  // The lower-ranked root goes under the other, which keeps paths short. Two single records have
  // rank 0, so b goes under a and a's rank becomes 1; joining a third single record leaves it at
  // 1.
  if (rank_[ra] < rank_[rb]) {
    parent_[ra] = rb;
  } else if (rank_[ra] > rank_[rb]) {
    parent_[rb] = ra;
  } else {
    parent_[rb] = ra;
    rank_[ra] += 1;
  }
}

// Takes the exclusive lock even for a lookup, because FindRoot rewrites parent_. A key that was
// never added is returned as its own root.
std::string UnionFind::Find(const std::string& entityKey) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = ids_.find(entityKey);
  return it == ids_.end() ? entityKey : records_[FindRoot(it->second)].EntityKey();
}

// Ids are walked in ascending order, so clusters follow their earliest added record and members
// the order they were added. The root that gives the key need not be the first member: it depends
// on the unions.
ClusterList UnionFind::Clusters() {
  std::lock_guard<std::mutex> lock(mu_);
  ClusterList out;
  absl::flat_hash_map<uint32_t, size_t> byRoot;
  for (uint32_t id = 0; id < records_.size(); ++id) {
    const uint32_t root = FindRoot(id);
    auto [it, created] = byRoot.try_emplace(root, out.size());
    if (created) {
      auto cluster = std::make_shared<ERCluster>();
      cluster->EntityKey = records_[root].EntityKey();
      cluster->MDMType = mdmType_;
      out.push_back(std::move(cluster));
    }
    out[it->second]->Records.push_back(records_[id]);
  }
  for (auto& cluster : out) {
    std::set<std::string> seen;
    for (const RecordRef& member : cluster->Records) {
      for (const EntityLink& link : member.LinkedEntities()) {
        // Links that name the cluster's own key are dropped. Of links with equal type and key the
        // first is kept as it is, without merging Confirmed as AggregateClusterLinks does.
        if (link.EntityKey == cluster->EntityKey) continue;
        if (seen.insert(link.MDMType + ":" + link.EntityKey).second) cluster->LinkedEntities.push_back(link);
      }
    }
  }
  return out;
}

// ---- enrichment -------------------------------------------------------------

std::vector<EntityLink> AggregateClusterLinks(const std::vector<RecordRef>& members) {
  std::vector<EntityLink> out;
  // Maps a link's identity to its position in `out`, so a later confirmed duplicate can raise the
  // stored link's flag. The first link's Relation and place in the list stay.
  absl::flat_hash_map<LinkId, size_t> index;
  for (const RecordRef& member : members) {
    for (const EntityLink& link : member.LinkedEntities()) {
      if (link.EntityKey.empty()) continue;
      auto [it, created] = index.try_emplace(LinkId(link.MDMType, link.EntityKey), out.size());
      if (created) {
        out.push_back(link);
      } else if (link.Confirmed) {
        out[it->second].Confirmed = true;
      }
    }
  }
  return out;
}

// Letter case does not matter. The mapping does not run backwards: "soldBy" gives "sells", but
// "sells" gives "relatedTo", as does an empty relation.
std::string InverseRelation(const std::string& relation) {
  if (EqualsIgnoreCase(relation, "soldby")) return "sells";
  if (EqualsIgnoreCase(relation, "belongsto")) return "owns";
  if (EqualsIgnoreCase(relation, "hasaddress")) return "addressof";
  return "relatedTo";
}

std::string CanonicalNameForCluster(const run::RuntimeContext& ctx, const ERCluster& cluster) {
  if (!ctx.MDMTypes) return {};
  const std::string typeName = AfterLastColon(cluster.MDMType);
  const model::MDMType* type = nullptr;
  if (auto it = ctx.MDMTypes->find(typeName); it != ctx.MDMTypes->end()) {
    type = &it->second;
  } else {
    for (const auto& [key, candidate] : *ctx.MDMTypes) {
      if (candidate.TypeName == typeName) type = &candidate;
    }
  }
  if (type == nullptr) return {};

  // Normalised field name -> trimmed value; later records win.
  std::map<std::string, std::string> values;
  for (const RecordRef& member : cluster.Records) {
    for (const std::string& field : member.FieldNames()) {
      std::string_view v = TrimSpace(member.Value(field));
      if (!v.empty()) values[Normalize(field)] = std::string(v);
    }
  }
  for (const std::string& name : type->CanonicalFields) {
    if (auto it = values.find(Normalize(name)); it != values.end()) return it->second;
  }
  for (const std::vector<std::string>& names : type->CanonicalComposites) {
    if (names.empty()) continue;
    std::string joined;
    bool complete = true;
    // A composite counts only when each part has a value: "Leeds" and "LS1" give "Leeds, LS1",
    // while a missing second part drops the whole composite and the next is tried.
    for (const std::string& name : names) {
      auto it = values.find(Normalize(name));
      if (it == values.end()) {
        complete = false;
        break;
      }
      // Compares addresses, not text, to tell whether this is the first element.
      if (&name != &names.front()) joined += ", ";
      joined += it->second;
    }
    if (complete) return joined;
  }
  return {};
}

void EnrichClusters(const run::RuntimeContext& ctx, ClusterList& clusters) {
  absl::flat_hash_map<std::string, ERCluster*> byKey;
  for (auto& c : clusters) {
    // Indexed by cluster key alone, so a link to a member that is not the root finds no target
    // below; ResolveClusterLinks handles those by member key.
    if (c) byKey[c->EntityKey] = c.get();
  }
  for (auto& c : clusters) {
    if (!c) continue;
    c->Properties["RecordCount"] = static_cast<int64_t>(c->Records.size());
    std::vector<std::string> files;
    for (const RecordRef& member : c->Records) {
      if (std::find(files.begin(), files.end(), member.FileID()) == files.end()) files.push_back(member.FileID());
    }
    c->Properties["SourceFiles"] = files;
    std::string name = CanonicalNameForCluster(ctx, *c);
    if (!name.empty()) c->Properties["CanonicalName"] = name;
    c->LinkedEntities = AggregateClusterLinks(c->Records);
  }

  absl::flat_hash_map<const ERCluster*, absl::flat_hash_set<LinkId>> linked;
  for (auto& c : clusters) {
    if (!c) continue;
    auto& set = linked[c.get()];
    for (const EntityLink& link : c->LinkedEntities) set.insert(LinkId(link.MDMType, link.EntityKey));
  }

  for (auto& source : clusters) {
    if (!source) continue;
    // Links added to this cluster during its own turn are not followed.
    const size_t count = source->LinkedEntities.size();
    for (size_t i = 0; i < count; ++i) {
      // A copy, since a link may lead back to this same cluster, and the push_back below could
      // then move the list's storage.
      const EntityLink link = source->LinkedEntities[i];
      auto target = byKey.find(link.EntityKey);
      if (target == byKey.end()) continue;
      ERCluster* dest = target->second;
      LinkId back(source->MDMType, source->EntityKey);
      if (!linked[dest].insert(back).second) continue;
      dest->LinkedEntities.push_back(
          EntityLink{source->EntityKey, source->MDMType, InverseRelation(link.Relation), link.Confirmed});
    }
  }
}

void ResolveClusterLinks(ClustersByGroup& clusters) {
  // Member entity key -> its cluster; a cluster's own key is its root's.
  absl::flat_hash_map<std::string, ERCluster*> clusterOf;
  for (auto& [group, list] : clusters) {
    for (auto& c : list) {
      if (!c) continue;
      // If a key occurs in several clusters, the first one visited keeps it.
      for (const RecordRef& member : c->Records) clusterOf.try_emplace(member.EntityKey(), c.get());
    }
  }

  absl::flat_hash_map<const ERCluster*, absl::flat_hash_map<LinkId, size_t>> linked;
  for (auto& [group, list] : clusters) {
    for (auto& c : list) {
      if (!c) continue;
      std::vector<EntityLink> resolved;
      auto& index = linked[c.get()];
      for (const EntityLink& link : c->LinkedEntities) {
        auto target = clusterOf.find(link.EntityKey);
        if (target == clusterOf.end()) continue;
        EntityLink named = link;
        named.EntityKey = target->second->EntityKey;
        named.MDMType = target->second->MDMType;
        // Several record links can end at one cluster: links to r1 and r2, both in the cluster
        // keyed r1, become a single link to r1, confirmed if either was.
        auto [it, created] = index.try_emplace(LinkId(named.MDMType, named.EntityKey), resolved.size());
        if (created) {
          resolved.push_back(std::move(named));
        } else if (named.Confirmed) {
          resolved[it->second].Confirmed = true;
        }
      }
      c->LinkedEntities = std::move(resolved);
    }
  }

  // Record links come in pairs, so their clusters normally answer each other
  // already; a link without its answer gets one.
  for (auto& [group, list] : clusters) {
    for (auto& source : list) {
      if (!source) continue;
      const size_t count = source->LinkedEntities.size();
      for (size_t i = 0; i < count; ++i) {
        const EntityLink link = source->LinkedEntities[i];
        // Links now carry cluster keys. at() would throw on an absent one, so a cluster's key has
        // to be the key of one of its members, as UnionFind::Clusters() makes it.
        ERCluster* dest = clusterOf.at(link.EntityKey);
        auto& index = linked[dest];
        if (!index.try_emplace(LinkId(source->MDMType, source->EntityKey), dest->LinkedEntities.size()).second) continue;
        dest->LinkedEntities.push_back(
            EntityLink{source->EntityKey, source->MDMType, InverseRelation(link.Relation), link.Confirmed});
      }
    }
  }
}

// ---- summaries --------------------------------------------------------------

std::string CanonicalLabel(const ERCluster& cluster, const std::string& mdmType) {
  static constexpr std::initializer_list<const char*> kStreet = {"Address", "BUS_Street_Name", "Street", "Address1",
                                                                 "Address Line 1"};
  std::string label;
  if (mdmType == "Person") {
    std::string first = FirstValue(cluster, {"FirstName", "FName", "GivenName"});
    std::string last = FirstValue(cluster, {"LastName", "Surname", "LName", "FamilyName"});
    // Trimming removes the joining space when a part is missing: no first name and "Lee" give
    // "Lee", and two missing names give an empty label, which leads to the fallbacks at the end.
    label = std::string(TrimSpace(first + " " + last));
  } else if (mdmType == "Product") {
    label = FirstValue(cluster, {"Product Name", "ProductName", "Item", "SKU"});
  } else if (mdmType == "Location") {
    label = FirstValue(cluster, kStreet);
    if (label.empty()) {
      for (const std::string& part : {FirstValue(cluster, kStreet), FirstValue(cluster, {"City", "BUS_City_Name", "Town"}),
                                      FirstValue(cluster, {"Postcode", "BUS_Postal_Code", "ZIP", "ZipCode"})}) {
        // A blank part adds no separator: town "Leeds" and postcode "LS1" give "Leeds, LS1", and
        // the town alone gives "Leeds".
        if (part.empty()) continue;
        if (!label.empty()) label += ", ";
        label += part;
      }
    }
  } else if (mdmType == "Organisation") {
    label = FirstValue(cluster, {"_BUS_Name", "BUS_Name", "OrganisationName", "CompanyName", "OrgName"});
    if (label.empty()) label = FirstValue(cluster, {"BUS_Code", "CompanyCode"});
  }
  if (label.empty()) label = FirstValue(cluster, {"Name"});
  if (label.empty()) label = cluster.EntityKey;
  return label;
}

std::vector<ClusterHeader> SummarizeClusters(const ClustersByGroup& clusters) {
  std::vector<ClusterHeader> out;
  for (const auto& [group, list] : clusters) {
    for (const auto& c : list) {
      if (!c) continue;
      ClusterHeader h;
      h.EntityKey = c->EntityKey;
      size_t colon = c->MDMType.rfind(':');
      // Unlike AfterLastColon, this keeps the whole text when nothing follows the colon, so "g1:"
      // stays "g1:" rather than becoming empty.
      h.MDMType = (colon == std::string::npos || colon + 1 == c->MDMType.size()) ? c->MDMType
                                                                                 : c->MDMType.substr(colon + 1);
      h.Properties["CanonicalName"] = CanonicalLabel(*c, h.MDMType);
      h.Properties["RecordCount"] = static_cast<int64_t>(c->Records.size());
      // A set, so the files come out sorted and without duplicates, whereas EnrichClusters lists
      // them in first-seen order.
      std::set<std::string> files;
      for (const RecordRef& member : c->Records) {
        if (!member.FileID().empty()) files.insert(member.FileID());
      }
      h.Properties["SourceFiles"] = std::vector<std::string>(files.begin(), files.end());
      // Copied only when present. CanonicalName, RecordCount and SourceFiles are worked out afresh
      // above, so the values EnrichClusters stored are not used.
      for (const char* key : {"Confidence", "MatchedFields"}) {
        if (auto it = c->Properties.find(key); it != c->Properties.end()) h.Properties[key] = it->second;
      }
      out.push_back(std::move(h));
    }
  }
  return out;
}

// The member names are part of the output and differ in case from those of ClusterHeader:
// "entityKey" here, "EntityKey" there.
void WriteJson(JsonWriter& w, const ERCluster& v) {
  w.BeginObject();
  WriteMember(w, "entityKey", v.EntityKey);
  WriteMember(w, "mdmType", v.MDMType);
  WriteMember(w, "records", v.Records);
  WriteMember(w, "properties", v.Properties);
  WriteMember(w, "LinkedEntities", v.LinkedEntities);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const ClusterHeader& v) {
  w.BeginObject();
  WriteMember(w, "EntityKey", v.EntityKey);
  WriteMember(w, "MDMType", v.MDMType);
  if (!v.Properties.empty()) WriteMember(w, "Properties", v.Properties);
  w.EndObject();
}

}  // namespace quorvel::match
