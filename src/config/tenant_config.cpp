#include "config/tenant_config.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "util/logger.h"

namespace quorvel::config {

void ReadJson(JsonReader& r, const Json& j, DataSourceConfig& v) {
  r.Field(j, "id", v.ID);
  r.Field(j, "name", v.Name);
  r.Field(j, "type", v.Type);
  r.Field(j, "used", v.Used);
  r.Field(j, "connection_string", v.ConnectionString);
  r.Field(j, "map_template", v.MapTemplate);
  r.Field(j, "database", v.Database);
  r.Field(j, "collection", v.Collection);
  r.Field(j, "skip", v.Skip);
  r.Field(j, "recreate_on_insert", v.RecreateOnInsert);
  r.Field(j, "delimiter", v.Delimiter);
}

void WriteJson(JsonWriter& w, const DataSourceConfig& v) {
  w.BeginObject();
  WriteMember(w, "id", v.ID);
  WriteMember(w, "name", v.Name);
  WriteMember(w, "type", v.Type);
  WriteMember(w, "used", v.Used);
  WriteMember(w, "connection_string", v.ConnectionString);
  if (!v.MapTemplate.empty()) WriteMember(w, "map_template", v.MapTemplate);
  if (!v.Database.empty()) WriteMember(w, "database", v.Database);
  if (!v.Collection.empty()) WriteMember(w, "collection", v.Collection);
  if (v.Skip != 0) WriteMember(w, "skip", v.Skip);
  if (v.RecreateOnInsert) WriteMember(w, "recreate_on_insert", v.RecreateOnInsert);
  if (v.Delimiter != 0) WriteMember(w, "delimiter", v.Delimiter);
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, DataSource& v) {
  r.Field(j, "ID", v.ID);
  r.Field(j, "Config", v.Config);
}

void WriteJson(JsonWriter& w, const DataSource& v) {
  w.BeginObject();
  WriteMember(w, "ID", v.ID);
  WriteMember(w, "Config", v.Config);
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, FlowStep& v) {
  r.Field(j, "id", v.Id);
  r.Field(j, "stepType", v.StepType);
  r.Field(j, "dataSourceId", v.DataSourceID);
  r.Field(j, "outputDSIds", v.OutputDSIds);
  r.Field(j, "outputDsType", v.OutputDSType);
}

void WriteJson(JsonWriter& w, const FlowStep& v) {
  w.BeginObject();
  WriteMember(w, "id", v.Id);
  WriteMember(w, "stepType", v.StepType);
  WriteMember(w, "dataSourceId", v.DataSourceID);
  WriteMember(w, "outputDSIds", v.OutputDSIds);
  WriteMember(w, "outputDsType", v.OutputDSType);
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, FlowSteps& v) {
  r.Field(j, "flowId", v.FlowID);
  r.Field(j, "flowOrder", v.FlowOrder);
  r.Field(j, "outputDSIds", v.OutputDSIds);
  r.Field(j, "steps", v.Steps);
  r.Field(j, "dependsOn", v.DependsOn);
  r.Field(j, "combineInput", v.CombineInput);
}

void WriteJson(JsonWriter& w, const FlowSteps& v) {
  w.BeginObject();
  WriteMember(w, "flowId", v.FlowID);
  WriteMember(w, "flowOrder", v.FlowOrder);
  WriteMember(w, "outputDSIds", v.OutputDSIds);
  WriteMember(w, "steps", v.Steps);
  WriteMember(w, "dependsOn", v.DependsOn);
  WriteMember(w, "combineInput", v.CombineInput);
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, Flow& v) {
  r.Field(j, "name", v.Name);
  r.Field(j, "batchSize", v.BatchSize);
  r.Field(j, "threads", v.Threads);
  r.Field(j, "topN", v.TopN);
  r.Field(j, "useMongo", v.UseMongo);
  r.Field(j, "datasources", v.Datasources);
  r.Field(j, "targetMDMTypes", v.TargetMDMTypes);
  r.Field(j, "flowSteps", v.FlowSteps);
}

void WriteJson(JsonWriter& w, const Flow& v) {
  w.BeginObject();
  WriteMember(w, "name", v.Name);
  WriteMember(w, "batchSize", v.BatchSize);
  WriteMember(w, "threads", v.Threads);
  WriteMember(w, "topN", v.TopN);
  WriteMember(w, "useMongo", v.UseMongo);
  WriteMember(w, "datasources", v.Datasources);
  WriteMember(w, "targetMDMTypes", v.TargetMDMTypes);
  WriteMember(w, "flowSteps", v.FlowSteps);
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, Settings& v) {
  r.Field(j, "flow", v.Flow);
  r.Field(j, "bufferSize", v.BufferSize);
  r.Field(j, "OutlierDefaults", v.OutlierDefaults);
  r.Field(j, "OutlierOverrides", v.OutlierOverrides);
}

void WriteJson(JsonWriter& w, const Settings& v) {
  w.BeginObject();
  WriteMember(w, "flow", v.Flow);
  WriteMember(w, "bufferSize", v.BufferSize);
  WriteMember(w, "OutlierDefaults", v.OutlierDefaults);
  WriteMember(w, "OutlierOverrides", v.OutlierOverrides);
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, Config& v) {
  r.Field(j, "userId", v.UserID);
  r.Field(j, "connections", v.Connections);
  r.Field(j, "datasources", v.Datasources);
  r.Field(j, "mapTemplates", v.MapTemplates);
  r.Field(j, "matchTemplates", v.MatchTemplates);
  r.Field(j, "flows", v.Flows);
  r.Field(j, "settings", v.Config);
}

void WriteJson(JsonWriter& w, const Config& v) {
  w.BeginObject();
  WriteMember(w, "userId", v.UserID);
  WriteMember(w, "connections", v.Connections);
  WriteMember(w, "datasources", v.Datasources);
  WriteMember(w, "mapTemplates", v.MapTemplates);
  WriteMember(w, "matchTemplates", v.MatchTemplates);
  WriteMember(w, "flows", v.Flows);
  WriteMember(w, "settings", v.Config);
  w.EndObject();
}

void Config::MapConnections() {
  for (auto& [id, ds] : Datasources) {
    if (!ds) continue;
    auto it = Connections.find(ds->Config.ConnectionString);
    if (it != Connections.end()) ds->Config.ConnectionString = it->second;
  }
}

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
  char buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  Config cfg;
  // A damaged document still yields what could be read; callers treat a
  // missing flow as a missing configuration.
  (void)ReadJsonInto(text, cfg);
  cfg.MapConnections();
  return cfg;
}

}  // namespace quorvel::config
