/*
 * Selects the matched pairs of one group from a kept entity-resolution run and answers them as a
 * JSON download. GetGroupMatches walks each entity's pairs, tests the two entity keys as text with
 * InGroup, and looks up the member records with FindMember. The rows it gathers hold pointers into
 * the run instead of copies, so the shared_ptr to the run has to stay alive until the answer is
 * written. The WriteJson overloads nest: the result writes its pairs, a pair its two sides.
 */
#include "server/group_matches.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "server/er_runs.h"
#include "server/responses.h"
#include "util/json_writer.h"

namespace quorvel::server {
namespace {

struct PairSide {
  // Null when the entity lists no member under Key; the side is then written with its entityKey
  // alone.
  const ERMember* Member = nullptr;
  std::string Key;
};

struct GroupPair {
  PairSide A;
  PairSide B;
  double Score = 0;
  // Points into the run's ERPair. WriteJson dereferences it unchecked, so it must be set before a
  // pair is written.
  const std::vector<match::MatchedField>* Fields = nullptr;
};

struct GroupMatches {
  std::string RunID;
  std::string Group;
  std::vector<GroupPair> Pairs;
};

void WriteJson(JsonWriter& w, const PairSide& v) {
  w.BeginObject();
  WriteMember(w, "entityKey", v.Key);
  if (v.Member != nullptr) {
    WriteMember(w, "recordId", v.Member->RecordID);
    WriteMember(w, "fileId", v.Member->FileID);
    WriteMember(w, "name", v.Member->Name);
    // The std::map puts the values in key order, whatever order the member holds them in.
    std::map<std::string, std::string> values(v.Member->Values.begin(), v.Member->Values.end());
    WriteMember(w, "values", values);
  }
  w.EndObject();
}

void WriteJson(JsonWriter& w, const GroupPair& v) {
  w.BeginObject();
  WriteMember(w, "a", v.A);
  WriteMember(w, "b", v.B);
  WriteMember(w, "score", v.Score);
  WriteMember(w, "fields", *v.Fields);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const GroupMatches& v) {
  w.BeginObject();
  WriteMember(w, "run_id", v.RunID);
  WriteMember(w, "group", v.Group);
  WriteMember(w, "pairs", v.Pairs);
  w.EndObject();
}

// Member keys read "<file>|<row>:<group>", and "<file>|<row>:<group>:<MDM
// type>" when the run resolved entities per group and type. File IDs hold
// no "|" (they are made safe), so the group starts after the first
// "|<digits>:".
bool InGroup(const std::string& entityKey, const std::string& group) {
  size_t at = entityKey.find('|');
  if (at == std::string::npos) return false;
  size_t digits = at + 1;
  while (digits < entityKey.size() && entityKey[digits] >= '0' && entityKey[digits] <= '9') ++digits;
  // At least one digit must stand between the bar and the colon, so "f|:US" and "f|12" belong to
  // no group.
  if (digits == at + 1 || digits >= entityKey.size() || entityKey[digits] != ':') return false;
  std::string_view rest = std::string_view(entityKey).substr(digits + 1);
  if (rest == group) return true;
  // For "f|12:US:Person" and group "US", rest is "US:Person" and the tail "Person" holds no colon,
  // so it matches. "f|12:US:East:Person" does not match "US", because its tail still holds a
  // colon; it matches "US:East".
  return rest.size() > group.size() + 1 && rest.substr(0, group.size()) == group && rest[group.size()] == ':' &&
         rest.substr(group.size() + 1).find(':') == std::string_view::npos;
}

const ERMember* FindMember(const EREntity& e, const std::string& key) {
  for (const ERMember& m : e.Members) {
    if (m.EntityKey == key) return &m;
  }
  return nullptr;
}

// A name safe in a Content-Disposition header and on any file system.
std::string FileNamePart(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.';
    // Works byte by byte: "a/b c" becomes "a_b_c", and a two-byte UTF-8 letter becomes two
    // underscores. The result stops at 80 bytes.
    out += plain ? c : '_';
    if (out.size() >= 80) break;
  }
  return out.empty() ? "group" : out;
}

}  // namespace

void GetGroupMatches(const httplib::Request& req, httplib::Response& res, const PathParams&) {
  if (req.method != "GET" && req.method != "HEAD") {
    WriteText(res, 405, "Only GET allowed");
    return;
  }
  const std::string group = req.has_param("group") ? req.get_param_value("group") : "";
  if (group.empty()) {
    WriteText(res, 400, "Missing group");
    return;
  }
  const std::string runId = req.has_param("runId") ? req.get_param_value("runId") : "";
  // This shared ownership lasts until the function returns, which covers the final WriteJson that
  // follows the pointers in out.
  std::shared_ptr<const ERRun> run = ServerERRuns().Find(runId);
  if (!run) {
    WriteText(res, 404, "No entity-resolution run is kept; run profiling with ER first");
    return;
  }
  GroupMatches out{run->RunID, group, {}};
  for (const EREntity& e : run->Entities) {
    for (const ERPair& p : e.Pairs) {
      // One side in the group is enough, so a pair that joins two groups shows up under both.
      if (!InGroup(p.A, group) && !InGroup(p.B, group)) continue;
      out.Pairs.push_back({{FindMember(e, p.A), p.A}, {FindMember(e, p.B), p.B}, p.Score, &p.Fields});
    }
  }
  SetCORS(res);
  res.set_header("Content-Disposition", "attachment; filename=\"matches-" + FileNamePart(group) + ".json\"");
  WriteJson(res, 200, out);
}

}  // namespace quorvel::server
