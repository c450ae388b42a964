/*
 * Converts the tenant configuration to and from JSON and loads it from text or a file. Each record
 * type has one member list, a template that passes names and fields to a callback: ReadJson hands
 * it a MemberReader, WriteJson a MemberWriter, so a change to the list changes both directions.
 * ParseTenantConfig fails on a read error, whereas GetConfig keeps what was read and then runs
 * MapConnections.
 */
#include "config/tenant_config.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "util/json_members.h"
#include "util/logger.h"

namespace quorvel::config {

namespace {

// A data source's optional settings are left out of the document while
// they hold their defaults.
template <class Record, class Fn>
void ForEachSourceConfigMember(Record& v, Fn&& fn) {
  // HasDynamicTemplate has no entry, which is what keeps it out of documents; a new field needs a
  // line here to be stored.
  fn("id", v.ID);
  fn("name", v.Name);
  fn("type", v.Type);
  fn("used", v.Used);
  fn("connection_string", v.ConnectionString);
  fn("map_template", v.MapTemplate, OmitEmpty{});
  fn("database", v.Database, OmitEmpty{});
  fn("collection", v.Collection, OmitEmpty{});
  fn("skip", v.Skip, OmitZero{});
  fn("recreate_on_insert", v.RecreateOnInsert, OmitZero{});
  fn("delimiter", v.Delimiter, OmitZero{});
}

// Runtime and Stream are left out, so a read does not touch them and a write drops them.
template <class Record, class Fn>
void ForEachSourceMember(Record& v, Fn&& fn) {
  fn("ID", v.ID);
  fn("Config", v.Config);
}

// The data source and subflow pointers and Err have no entry: a step fresh from a document names
// its sources by identifier alone.
template <class Record, class Fn>
void ForEachStepMember(Record& v, Fn&& fn) {
  fn("id", v.Id);
  fn("stepType", v.StepType);
  fn("dataSourceId", v.DataSourceID);
  fn("outputDSIds", v.OutputDSIds);
  fn("outputDsType", v.OutputDSType);
}

template <class Record, class Fn>
void ForEachStepsMember(Record& v, Fn&& fn) {
  fn("flowId", v.FlowID);
  fn("flowOrder", v.FlowOrder);
  fn("outputDSIds", v.OutputDSIds);
  fn("steps", v.Steps);
  fn("dependsOn", v.DependsOn);
  fn("combineInput", v.CombineInput);
}

template <class Record, class Fn>
void ForEachFlowMember(Record& v, Fn&& fn) {
  fn("name", v.Name);
  fn("batchSize", v.BatchSize);
  fn("threads", v.Threads);
  fn("topN", v.TopN);
  fn("useMongo", v.UseMongo);
  fn("datasources", v.Datasources);
  fn("targetMDMTypes", v.TargetMDMTypes);
  fn("flowSteps", v.FlowSteps);
}

template <class Record, class Fn>
void ForEachSettingsMember(Record& v, Fn&& fn) {
  fn("flow", v.Flow);
  fn("bufferSize", v.BufferSize);
  fn("OutlierDefaults", v.OutlierDefaults);
  fn("OutlierOverrides", v.OutlierOverrides);
}

template <class Record, class Fn>
void ForEachConfigMember(Record& v, Fn&& fn) {
  fn("userId", v.UserID);
  fn("connections", v.Connections);
  fn("datasources", v.Datasources);
  fn("mapTemplates", v.MapTemplates);
  fn("matchTemplates", v.MatchTemplates);
  fn("flows", v.Flows);
  fn("settings", v.Config);
}

}  // namespace

// Record is deduced as a mutable type here and as a const one in WriteJson, so one list serves
// both.
void ReadJson(JsonReader& r, const Json& j, DataSourceConfig& v) { ForEachSourceConfigMember(v, MemberReader(r, j)); }

void WriteJson(JsonWriter& w, const DataSourceConfig& v) {
  w.BeginObject();
  ForEachSourceConfigMember(v, MemberWriter(w));
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, DataSource& v) { ForEachSourceMember(v, MemberReader(r, j)); }

void WriteJson(JsonWriter& w, const DataSource& v) {
  w.BeginObject();
  ForEachSourceMember(v, MemberWriter(w));
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, FlowStep& v) { ForEachStepMember(v, MemberReader(r, j)); }

void WriteJson(JsonWriter& w, const FlowStep& v) {
  w.BeginObject();
  ForEachStepMember(v, MemberWriter(w));
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, FlowSteps& v) { ForEachStepsMember(v, MemberReader(r, j)); }

void WriteJson(JsonWriter& w, const FlowSteps& v) {
  w.BeginObject();
  ForEachStepsMember(v, MemberWriter(w));
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, Flow& v) { ForEachFlowMember(v, MemberReader(r, j)); }

void WriteJson(JsonWriter& w, const Flow& v) {
  w.BeginObject();
  ForEachFlowMember(v, MemberWriter(w));
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, Settings& v) { ForEachSettingsMember(v, MemberReader(r, j)); }

void WriteJson(JsonWriter& w, const Settings& v) {
  w.BeginObject();
  ForEachSettingsMember(v, MemberWriter(w));
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, Config& v) { ForEachConfigMember(v, MemberReader(r, j)); }

void WriteJson(JsonWriter& w, const Config& v) {
  w.BeginObject();
  ForEachConfigMember(v, MemberWriter(w));
  w.EndObject();
}

// Looks each connection string up once; one that is no key, such as a plain path, stays. Values
// are not followed further: with a -> b and b -> c, a source holding a ends with b, but a second
// call would turn it into c.
void Config::MapConnections() {
  for (auto& [id, ds] : Datasources) {
    // The map holds shared pointers, and a null one has no Config to change.
    if (!ds) continue;
    auto it = Connections.find(ds->Config.ConnectionString);
    if (it != Connections.end()) ds->Config.ConnectionString = it->second;
  }
}

// Does not run MapConnections, so connection names come back as written and replacing them is left
// to the caller.
Result<Config> ParseTenantConfig(std::string_view text) {
  Config cfg;
  Status st = ReadJsonInto(text, cfg);
  if (!st.ok()) return st.error();
  return cfg;
}

std::optional<Config> GetConfig(const std::string& fileName) {
  // Plain stdio: a file stream's buffer throws when a read fails (a folder
  // opens and then cannot be read), and a read error here is to be ignored.
  std::FILE* f = std::fopen(fileName.c_str(), "rb");
  if (f == nullptr) {
    Log("Error opening JSON file:", "open " + fileName + ": " + std::strerror(errno));
    return std::nullopt;
  }
  std::string text;
  // Reads up to 65536 bytes at a time: a file of 150000 bytes arrives as 65536, 65536 and 18928. A
  // count of 0 ends the loop, at the end of the file and on a read error alike.
  char buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  Config cfg;
  // A damaged document still yields what could be read; callers treat a
  // missing flow as a missing configuration.
  (void)ReadJsonInto(text, cfg);
  // Must follow the read, since it works on the sources and connections that the read filled in.
  cfg.MapConnections();
  return cfg;
}

}  // namespace quorvel::config
