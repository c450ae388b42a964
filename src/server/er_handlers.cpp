// The entity-resolution views: the cluster list, search, the graph around
// an entity, rollups by a field value, and entity and edge properties. All
// answer from the runs kept in ServerERRuns(); with no run yet each answers
// its empty shape, and a key unknown to the run asked about is answered 404.
#include "server/er_handlers.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <absl/strings/str_split.h>

#include "match/text_case.h"
#include "server/er_runs.h"
#include "server/responses.h"
#include "util/logger.h"
#include "util/text.h"

namespace quorvel::server {
namespace {

// A node is either an entity or a member, identified by its key, or a rollup group, identified by
// its AggregateID. An empty name and a zero count mean "not known here" and are left out of the
// JSON.
struct GraphNode {
  std::string ID;
  std::string MDM;
  std::string Name;
  int64_t Count = 0;
};

// Carries three kinds of relation: "sameAs" between members of one entity, the relation of a
// stored link, and "sharesLink" between entities that meet at a common one. Only "sameAs" edges
// are given a weight, the pair's score.
struct GraphEdge {
  std::string Src;
  std::string Dst;
  std::string Rel;
  bool Confirmed = false;
  double W = 0;
  std::vector<std::string> Explain;
};

struct GraphPayload {
  std::vector<GraphNode> Nodes;
  std::vector<GraphEdge> Edges;
  std::map<std::string, Json> Meta;
};

void WriteJson(JsonWriter& w, const GraphNode& v) {
  w.BeginObject();
  WriteMember(w, "id", v.ID);
  WriteMember(w, "mdm", v.MDM);
  if (!v.Name.empty()) WriteMember(w, "name", v.Name);
  if (v.Count != 0) WriteMember(w, "count", v.Count);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const GraphEdge& v) {
  w.BeginObject();
  WriteMember(w, "src", v.Src);
  WriteMember(w, "dst", v.Dst);
  WriteMember(w, "rel", v.Rel);
  if (v.Confirmed) WriteMember(w, "confirmed", v.Confirmed);
  if (v.W != 0) WriteMember(w, "w", v.W);
  if (!v.Explain.empty()) WriteMember(w, "explain", v.Explain);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const GraphPayload& v) {
  w.BeginObject();
  WriteMember(w, "nodes", v.Nodes);
  WriteMember(w, "edges", v.Edges);
  // Without a run the handlers set no metadata, so the answer is just the nodes and edges.
  if (!v.Meta.empty()) WriteMember(w, "meta", v.Meta);
  w.EndObject();
}

struct ERResults {
  std::string RunID;
  std::vector<match::ClusterHeader> Clusters;
  bool HasMore = false;
};

// Hits written as null when there are none.
struct SearchResults {
  std::vector<match::ClusterHeader> Hits;
};

struct PropertyBag {
  std::string EntityKey;
  std::string MDMType;
  std::map<std::string, Json> Properties;
};

struct EdgeProperties {
  std::string Src;
  std::string Dst;
  std::string Rel;
  std::map<std::string, Json> Properties;
};

void WriteJson(JsonWriter& w, const ERResults& v) {
  w.BeginObject();
  WriteMember(w, "run_id", v.RunID);
  WriteMember(w, "clusters", v.Clusters);
  WriteMember(w, "hasMore", v.HasMore);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const SearchResults& v) {
  w.BeginObject();
  w.Key("hits");
  if (v.Hits.empty()) {
    w.Null();
  } else {
    WriteValue(w, v.Hits);
  }
  w.EndObject();
}

void WriteJson(JsonWriter& w, const PropertyBag& v) {
  w.BeginObject();
  WriteMember(w, "EntityKey", v.EntityKey);
  WriteMember(w, "MDMType", v.MDMType);
  WriteMember(w, "Properties", v.Properties);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const EdgeProperties& v) {
  w.BeginObject();
  WriteMember(w, "src", v.Src);
  WriteMember(w, "dst", v.Dst);
  WriteMember(w, "rel", v.Rel);
  WriteMember(w, "properties", v.Properties);
  w.EndObject();
}

std::string Param(const httplib::Request& req, const char* name) {
  return req.has_param(name) ? req.get_param_value(name) : std::string();
}

std::string Lower(std::string_view text) { return match::UnicodeLower(text); }

// Letters and digits only, lower-cased: "BUS_Postal_Code" -> "buspostalcode".
std::string FieldKey(std::string_view name) {
  std::string out;
  for (char c : name) {
    // The casts matter: a negative char, as bytes of non-ASCII text can be, is not a valid
    // argument for the character functions.
    if (std::isalnum(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// "0s", "12s", "1m5s", "2h0m3s".
std::string ShortDuration(std::chrono::steady_clock::duration d) {
  long long s = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // Rounds to the nearest second: 1499 ms gives 1 and 1500 ms gives 2.
  s = (s + 500) / 1000;
  const long long h = s / 3600, m = (s % 3600) / 60, sec = s % 60;
  // Once there are hours, the minutes are written even when zero. 3725 s splits into 1, 2 and 5
  // and gives "1h2m5s".
  if (h > 0) return std::to_string(h) + "h" + std::to_string(m) + "m" + std::to_string(sec) + "s";
  if (m > 0) return std::to_string(m) + "m" + std::to_string(sec) + "s";
  return std::to_string(sec) + "s";
}

// The run a request asks about: "runId", else the latest.
std::shared_ptr<const ERRun> RequestedRun(const httplib::Request& req) {
  return ServerERRuns().Find(Param(req, "runId"));
}

// The {entityKey} path segment, unescaped (keys hold "|" and ":", which a
// client sends escaped).
std::string EntityKeyParam(const PathParams& params) {
  auto it = params.find("entityKey");
  // The false keeps a "+" in the key as it is instead of turning it into a space, which is right
  // for a path segment.
  return it == params.end() ? std::string() : httplib::detail::decode_url(it->second, false);
}

GraphNode EntityNode(const EREntity& e) { return {e.EntityKey, e.MDMType, e.CanonicalName, e.RecordCount}; }

// "Email:exact(1.00)" for each compared field.
std::vector<std::string> Explain(const std::vector<match::MatchedField>& fields) {
  std::vector<std::string> out;
  for (const match::MatchedField& f : fields) {
    char score[32];
    std::snprintf(score, sizeof score, "%.2f", f.Score);
    out.push_back(f.FieldName.str() + ":" + f.Strategy.str() + "(" + score + ")");
  }
  return out;
}

void UnknownEntity(httplib::Response& res, const std::string& key) {
  WriteText(res, 404, "unknown entity: " + key);
}

// The value of the field that `level` names in the entity's first member
// that has one: field names are compared on letters and digits without
// case, and a field containing the level's name counts ("postcode" finds
// "Postcode" and "BUS_Postcode").
std::string LevelValue(const EREntity& e, const std::string& level) {
  const std::string want = FieldKey(level);
  // An empty search text is found in every string, so a level without letters or digits would
  // otherwise match whichever field came first.
  if (want.empty()) return "";
  for (const ERMember& m : e.Members) {
    for (const auto& [name, value] : m.Values) {
      const std::string key = FieldKey(name);
      if (key.find(want) == std::string::npos) continue;
      std::string_view v = TrimSpace(value);
      // A blank value does not end the search: the remaining fields and then the later members are
      // still tried.
      if (!v.empty()) return std::string(v);
    }
  }
  return "";
}

// The type and level can be lower-cased because Rollup compares them without case when the ID
// comes back. The value must stay exact, since GetGraphDrilldown uses it as a map key. "Location",
// "Postcode" and "N1 5" give "agg:location:postcode:N1 5".
std::string AggregateID(const std::string& mdm, const std::string& level, const std::string& value) {
  return "agg:" + Lower(mdm) + ":" + Lower(level) + ":" + value;
}

// Entities of `mdm` grouped by their `level` value, in value order.
std::map<std::string, std::vector<const EREntity*>> Rollup(const ERRun& run, const std::string& mdm,
                                                           const std::string& level) {
  std::map<std::string, std::vector<const EREntity*>> groups;
  for (const EREntity& e : run.Entities) {
    if (!match::EqualFold(e.MDMType, mdm)) continue;
    std::string value = LevelValue(e, level);
    // The groups point into the run's entities, so the caller must hold the run while it uses
    // them. An entity with no value at this level is in no group.
    if (!value.empty()) groups[value].push_back(&e);
  }
  return groups;
}

}  // namespace

// Reads a whole decimal number with an optional sign, or gives the fallback: "+12" is 12 and "-5"
// is -5, while "12x", "+" and a number too large for the type give the fallback. Negative results
// do reach the callers, which have to cope with them.
int64_t qint(const httplib::Request& req, const char* name, int64_t fallback) {
  const std::string text = Param(req, name);
  if (text.empty()) return fallback;
  size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (i == text.size()) return fallback;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return fallback;
    const int digit = text[i] - '0';
    // Tested before multiplying, so the sum below cannot pass INT64_MAX. The magnitude is
    // therefore always one that can be negated.
    if (value > (INT64_MAX - digit) / 10) return fallback;
    value = value * 10 + digit;
  }
  return text[0] == '-' ? -value : value;
}

void GetERResults(const httplib::Request& req, httplib::Response& res, const PathParams&) {
  if (req.method != "GET" && req.method != "HEAD") {
    WriteText(res, 405, "Only GET allowed");
    return;
  }
  const int64_t limit = qint(req, "limit", 50);
  const int64_t page = qint(req, "page", 1);
  const std::string mdm = Param(req, "mdm");
  const std::string runId = Param(req, "runId");

  std::shared_ptr<run::RuntimeContext> ctx = LoadTenantOrAnswer(res);
  // With no context the response has already been filled in, so nothing more is written.
  if (!ctx) return;
  const auto started = std::chrono::steady_clock::now();

  // A freshly loaded context registers no data sources, so there is
  // nothing to resolve here: the list comes from the runs that resolved
  // entities (/processlocal with runER, /cloudprofile with runER).
  std::shared_ptr<const ERRun> run = ServerERRuns().Find(runId);
  (void)ctx;

  std::vector<match::ClusterHeader> headers;
  if (run) {
    for (const EREntity& e : run->Entities) {
      if (mdm.empty() || match::EqualFold(e.Header.MDMType, mdm)) headers.push_back(e.Header);
    }
  }
  const int64_t total = static_cast<int64_t>(headers.size());
  // With 120 headers and a limit of 50, page 3 covers 100 up to 120 and hasMore is false. Page 0
  // is treated like page 1, and a page past the end has start at or beyond end, which leaves the
  // list empty.
  int64_t start = std::max<int64_t>(0, (page - 1) * limit);
  int64_t end = std::min<int64_t>(total, start + limit);
  std::vector<match::ClusterHeader> shown;
  if (start < end) shown.assign(headers.begin() + start, headers.begin() + end);
  const bool hasMore = end < total;
  // The ID asked for is echoed even if no such run was found. Without one the latest run's ID is
  // used, or a new ID when there is no run.
  const std::string id = !runId.empty() ? runId : run ? run->RunID : NewRunID();

  // Must come before the answer is written, because shown is moved away there.
  Log("✅ ER run " + id + " completed in " + ShortDuration(std::chrono::steady_clock::now() - started) +
      " (returned " + std::to_string(shown.size()) + " of " + std::to_string(total) + ")");
  WriteJson(res, 200, ERResults{id, std::move(shown), hasMore});
}

void SearchClusters(const httplib::Request& req, httplib::Response& res, const PathParams&) {
  const std::string q = std::string(TrimSpace(Param(req, "q")));
  const std::string scope = Param(req, "scope");
  const int64_t limit = qint(req, "limit", 50);
  std::shared_ptr<const ERRun> run = RequestedRun(req);

  // Entity points into the run, which the handler holds until it returns. Rank orders the hits
  // from 4 for an exact name down to 1 for a match in a value only, and 0 is no match.
  struct Hit {
    const EREntity* Entity;
    int Rank;
    std::string Explainer;
    std::vector<std::string> Fields;
  };
  std::vector<Hit> hits;
  // An empty query finds nothing. Searched for, it would count as a prefix of every name.
  if (!q.empty() && run) {
    const std::string needle = Lower(q);
    for (const EREntity& e : run->Entities) {
      if (!scope.empty() && !match::EqualFold(e.MDMType, scope)) continue;
      Hit hit{&e, 0, "", {}};
      const std::string name = Lower(e.CanonicalName);
      // Tested from strongest to weakest, since an exact name is also a prefix and a prefix is
      // also contained. For "acme", the name "Acme" ranks 4, "Acme Ltd" 3 and "New Acme" 2.
      if (name == needle) {
        hit.Rank = 4, hit.Explainer = "name:exact";
      } else if (name.rfind(needle, 0) == 0) {
        hit.Rank = 3, hit.Explainer = "name:prefix";
      } else if (name.find(needle) != std::string::npos) {
        hit.Rank = 2, hit.Explainer = "name:contains";
      }
      // Collected even when the name matched, so name hits report their matching fields too. The
      // set lists a field once however many members match in it.
      std::set<std::string> fields;
      for (const ERMember& m : e.Members) {
        for (const auto& [field, value] : m.Values) {
          if (Lower(value).find(needle) != std::string::npos) fields.insert(field);
        }
      }
      if (hit.Rank == 0 && !fields.empty()) {
        hit.Rank = 1;
        hit.Explainer = "value:contains";
      }
      if (hit.Rank == 0) continue;
      hit.Fields.assign(fields.begin(), fields.end());
      hits.push_back(std::move(hit));
    }
    // Best first: how the name matched, then the larger entity; ties keep
    // the cluster list's order.
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
      if (a.Rank != b.Rank) return a.Rank > b.Rank;
      return a.Entity->RecordCount > b.Entity->RecordCount;
    });
    // Cut after sorting, so the best hits remain. A limit of 0 leaves none, and a negative one
    // leaves the list whole.
    if (limit >= 0 && static_cast<int64_t>(hits.size()) > limit) hits.resize(static_cast<size_t>(limit));
  }

  SearchResults found;
  for (const Hit& hit : hits) {
    // A copy, because the run is shared and read-only, and the two properties belong to this
    // search alone.
    match::ClusterHeader h = hit.Entity->Header;
    h.Properties["MatchedFields"] = hit.Fields;
    h.Properties["MatchExplainer"] = hit.Explainer;
    found.Hits.push_back(std::move(h));
  }
  WriteJson(res, 200, found);
}

void GetClusterGraph(const httplib::Request& req, httplib::Response& res, const PathParams& params) {
  const std::string key = EntityKeyParam(params);
  std::shared_ptr<const ERRun> run = RequestedRun(req);
  GraphPayload g;
  if (run) {
    const EREntity* e = run->Find(key);
    if (e == nullptr) return UnknownEntity(res, key);
    for (const ERMember& m : e->Members) g.Nodes.push_back({m.EntityKey, e->MDMType, m.Name, 0});
    // Pairs join members, not entities, so these edges run between the member nodes added above.
    for (const ERPair& p : e->Pairs) g.Edges.push_back({p.A, p.B, "sameAs", true, p.Score, Explain(p.Fields)});
    std::set<std::string> linked;
    for (const match::EntityLink& link : e->Links) {
      if (link.EntityKey == e->EntityKey) continue;
      // A target gets one node but an edge for each link to it: two relations to the same address
      // give one node and two edges.
      if (linked.insert(link.EntityKey).second) {
        const EREntity* other = run->Find(link.EntityKey);
        // A target the run holds no entity for still gets a node, with the key and type from the
        // link, so that no edge points at a missing node.
        g.Nodes.push_back(other ? EntityNode(*other) : GraphNode{link.EntityKey, link.MDMType, "", 0});
      }
      g.Edges.push_back({e->EntityKey, link.EntityKey, link.Relation, link.Confirmed, 0, {}});
    }
    g.Meta["entityKey"] = e->EntityKey;
    g.Meta["mdm"] = e->MDMType;
    g.Meta["name"] = e->CanonicalName;
    g.Meta["recordCount"] = e->RecordCount;
    // True when the entity keeps fewer members than it has records, for example 100 members for
    // 250 records, so the graph is known to be partial.
    g.Meta["degreeLimited"] = static_cast<int64_t>(e->Members.size()) < e->RecordCount;
  }
  WriteJson(res, 200, g);
}

void GetNeighbors(const httplib::Request& req, httplib::Response& res, const PathParams&) {
  const std::string key = Param(req, "entityKey");
  std::set<std::string> types;
  // The splitter takes over the temporary string, so the pieces stay valid throughout the loop. An
  // absent parameter yields one empty piece, which is dropped, and an empty set then admits every
  // type.
  for (absl::string_view piece : absl::StrSplit(std::string(TrimSpace(Param(req, "types"))), ',')) {
    std::string_view t = TrimSpace(std::string_view(piece.data(), piece.size()));
    if (!t.empty()) types.insert(Lower(t));
  }
  const int64_t limit = qint(req, "limit", 25);
  std::shared_ptr<const ERRun> run = RequestedRun(req);
  GraphPayload g;
  if (run) {
    const EREntity* e = run->Find(key);
    if (e == nullptr) return UnknownEntity(res, key);
    g.Nodes.push_back(EntityNode(*e));
    auto wanted = [&](const EREntity& other) { return types.empty() || types.count(Lower(other.MDMType)) > 0; };
    // Starting with the entity itself keeps it from being listed as its own neighbour.
    std::set<std::string> seen{e->EntityKey};
    int64_t returned = 0;
    auto add = [&](const EREntity& other, GraphEdge edge) {
      // Each neighbour is added once, with the edge that reached it first. Since direct links are
      // walked before shared ones, a direct relation wins over "sharesLink" and also has first
      // claim on the limit.
      if (returned >= limit || !wanted(other) || !seen.insert(other.EntityKey).second) return;
      g.Nodes.push_back(EntityNode(other));
      g.Edges.push_back(std::move(edge));
      ++returned;
    };
    // Entities it links to, then entities that link to the same ones (two
    // people at one address).
    for (const match::EntityLink& link : e->Links) {
      // Unlike in the cluster graph, a link whose target is not an entity of the run is passed
      // over.
      if (const EREntity* other = run->Find(link.EntityKey)) {
        add(*other, {e->EntityKey, other->EntityKey, link.Relation, link.Confirmed, 0, {}});
      }
    }
    for (const match::EntityLink& link : e->Links) {
      const EREntity* shared = run->Find(link.EntityKey);
      if (shared == nullptr) continue;
      // Goes out along one link and on through the target's own links. If A links to address X,
      // and X's links name A and B, then B becomes a neighbour of A.
      for (const match::EntityLink& back : shared->Links) {
        const EREntity* other = run->Find(back.EntityKey);
        if (other == nullptr || other == e) continue;
        add(*other, {e->EntityKey, other->EntityKey, "sharesLink", false, 0,
                     {"both linked to " + (shared->CanonicalName.empty() ? shared->EntityKey : shared->CanonicalName)}});
      }
    }
    // Counts the neighbours only, so it is one less than the number of nodes.
    g.Meta["returned"] = returned;
  }
  WriteJson(res, 200, g);
}

void GetGraphRollup(const httplib::Request& req, httplib::Response& res, const PathParams&) {
  std::string mdm = Param(req, "mdm");
  std::string level = Param(req, "level");
  if (mdm.empty()) mdm = "Location";
  if (level.empty()) level = "postcode";
  const std::string seed = Param(req, "seed");
  const int64_t limit = qint(req, "limit", 200);
  std::shared_ptr<const ERRun> run = RequestedRun(req);
  GraphPayload g;
  if (run) {
    auto groups = Rollup(*run, mdm, level);
    std::vector<std::pair<std::string, const std::vector<const EREntity*>*>> ordered;
    for (const auto& [value, members] : groups) {
      // The seed may be a group's value, compared without case, or the exact key of an entity,
      // which selects the group that entity is in.
      if (!seed.empty() && !match::EqualFold(value, seed) &&
          std::none_of(members.begin(), members.end(), [&](const EREntity* m) { return m->EntityKey == seed; })) {
        continue;
      }
      // Points into groups, which must stay alive and unchanged while ordered is in use.
      ordered.emplace_back(value, &members);
    }
    // Largest groups first. Groups of equal size stay in value order, as the map delivered them.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.second->size() > b.second->size(); });
    std::string levelName = level;
    // There is always a first character, because an empty level was replaced by the default.
    levelName[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(levelName[0])));
    for (const auto& [value, members] : ordered) {
      if (static_cast<int64_t>(g.Nodes.size()) >= limit) break;
      g.Nodes.push_back({AggregateID(mdm, level, value), mdm + "Agg", levelName + " " + value,
                         static_cast<int64_t>(members->size())});
    }
    // Counts the groups before the limit, so a client can tell that some are not shown.
    g.Meta["groups"] = static_cast<int64_t>(ordered.size());
  }
  WriteJson(res, 200, g);
}

void GetGraphDrilldown(const httplib::Request& req, httplib::Response& res, const PathParams&) {
  const std::string id = Param(req, "aggregateId");
  std::shared_ptr<const ERRun> run = RequestedRun(req);
  GraphPayload g;
  if (run) {
    // "agg:<mdm>:<level>:<value>"; the value may hold colons itself.
    std::vector<std::string> parts = absl::StrSplit(id, absl::MaxSplits(':', 3));
    if (parts.size() != 4 || parts[0] != "agg") {
      WriteText(res, 404, "unknown aggregate: " + id);
      return;
    }
    // The ID does not say which run it came from, so the groups are built again from the run this
    // request selects. An ID from an older run needs that run's "runId".
    auto groups = Rollup(*run, parts[1], parts[2]);
    auto it = groups.find(parts[3]);
    if (it == groups.end()) {
      WriteText(res, 404, "unknown aggregate: " + id);
      return;
    }
    for (const EREntity* e : it->second) g.Nodes.push_back(EntityNode(*e));
  }
  WriteJson(res, 200, g);
}

void GetEntityProperties(const httplib::Request& req, httplib::Response& res, const PathParams& params) {
  const std::string key = EntityKeyParam(params);
  std::shared_ptr<const ERRun> run = RequestedRun(req);
  std::string mdm;
  std::map<std::string, Json> props;
  if (run) {
    const EREntity* e = run->Find(key);
    if (e == nullptr) return UnknownEntity(res, key);
    mdm = e->MDMType;
    std::vector<std::string> aliases;
    // Seeded with the canonical name, so a spelling that differs only in case is no alias. For
    // "Acme Ltd", members named "ACME LTD", "Acme" and "acme" leave just "Acme".
    std::set<std::string> seen{Lower(e->CanonicalName)};
    for (const ERMember& m : e->Members) {
      if (!m.Name.empty() && seen.insert(Lower(m.Name)).second) aliases.push_back(m.Name);
    }
    props["CanonicalName"] = e->CanonicalName;
    props["Aliases"] = aliases;
    props["SourceFiles"] = e->SourceFiles;
    props["RecordCount"] = e->RecordCount;
    props["LinkCount"] = static_cast<int64_t>(e->Links.size());
    std::vector<std::string> records;
    for (const ERMember& m : e->Members) records.push_back(m.RecordID);
    props["Records"] = records;
  }
  // Without a run the key is still echoed, with an empty type and no properties.
  WriteJson(res, 200, PropertyBag{key, mdm, std::move(props)});
}

void GetEdgeProperties(const httplib::Request& req, httplib::Response& res, const PathParams&) {
  const std::string src = Param(req, "src"), dst = Param(req, "dst"), rel = Param(req, "rel");
  std::shared_ptr<const ERRun> run = RequestedRun(req);
  std::map<std::string, Json> props;
  if (run) {
    bool found = false;
    for (const EREntity& e : run->Entities) {
      // The break further down leaves only the loop over pairs, so this one ends the walk over
      // entities.
      if (found) break;
      for (const ERPair& p : e.Pairs) {
        // A pair has no direction, so src and dst may be given either way round. The links
        // searched later are followed from src to dst only.
        if (!((p.A == src && p.B == dst) || (p.A == dst && p.B == src))) continue;
        if (!rel.empty() && rel != "sameAs") continue;
        props["Relation"] = std::string("sameAs");
        props["Confirmed"] = true;
        props["Score"] = p.Score;
        props["Evidence"] = Explain(p.Fields);
        props["Entity"] = e.EntityKey;
        found = true;
        break;
      }
    }
    // Pairs are tried first and a link is the second choice. Here src has to be the key of an
    // entity, as links are stored on entities.
    if (!found) {
      if (const EREntity* e = run->Find(src)) {
        for (const match::EntityLink& link : e->Links) {
          // An empty rel accepts the first link to dst, whatever its relation.
          if (link.EntityKey != dst || (!rel.empty() && !match::EqualFold(link.Relation, rel))) continue;
          props["Relation"] = link.Relation;
          props["Confirmed"] = link.Confirmed;
          props["TargetMDMType"] = link.MDMType;
          found = true;
          break;
        }
      }
    }
    // Reached only with a run. Without one, the edge is answered with empty properties instead of
    // a 404.
    if (!found) {
      WriteText(res, 404, "unknown edge: " + src + " -> " + dst + (rel.empty() ? "" : " (" + rel + ")"));
      return;
    }
  }
  WriteJson(res, 200, EdgeProperties{src, dst, rel, std::move(props)});
}

}  // namespace quorvel::server
