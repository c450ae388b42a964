// The tenant configuration: connection strings, data sources, column
// templates, flows of processing steps and the settings block that names the
// flow the server runs. Documents are JSON and are read with the program's
// case-insensitive reader; fields marked "not in documents" are run-time
// state that is never read from nor written to a document.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/data_source_runtime.h"
#include "util/error.h"
#include "util/json_reader.h"
#include "util/json_writer.h"
#include "model/outlier_types.h"

namespace quorvel::config {

// Settings of one data source.
struct DataSourceConfig {
  std::string ID;
  std::string Name;
  // "csv", "text", "inmemory"; as outputs also "gcprepo", "http", "rdbms",
  // "mongodb", "parquet".
  std::string Type;
  bool Used = false;
  // A file path, inline text (type "text") or a connection name that the
  // configuration's Connections map replaces.
  std::string ConnectionString;
  std::string MapTemplate;
  std::string Database;
  std::string Collection;
  int Skip = 0;
  bool RecreateOnInsert = false;
  // Field delimiter as a character code; set when a file is read.
  int32_t Delimiter = 0;
  // Not in documents: field names come from the header row (true) or from
  // MapTemplate (false).
  bool HasDynamicTemplate = false;
};

struct DataSource {
  std::string ID;
  DataSourceConfig Config;
  // Not in documents.
  std::shared_ptr<model::DataSourceRuntime> Runtime = std::make_shared<model::DataSourceRuntime>();
  // Not in documents: an open input stream for sources read from cloud
  // storage; null otherwise.
  std::shared_ptr<std::istream> Stream;
};

struct FlowSteps;

// One step of a flow.
struct FlowStep {
  std::string Id;
  // "profile", "mdm", "validate", "relate", "repo", "match", "matchall",
  // "output".
  std::string StepType;
  std::string DataSourceID;
  std::vector<std::string> OutputDSIds;
  // "dataArr", "matches" or "profile".
  std::string OutputDSType;
  // Not in documents.
  std::shared_ptr<config::DataSource> DataSource;
  std::vector<std::shared_ptr<config::DataSource>> InputDS;
  std::vector<std::shared_ptr<config::DataSource>> OutputDS;
  std::vector<std::shared_ptr<config::FlowSteps>> SubFlows;
  Status Err;

  bool HasFork() const { return !SubFlows.empty(); }
};

// A group of steps run in order over one data source.
struct FlowSteps {
  std::string FlowID;
  int FlowOrder = 0;
  std::vector<std::string> OutputDSIds;
  std::vector<FlowStep> Steps;
  std::vector<int> DependsOn;
  bool CombineInput = false;
  // Not in documents.
  std::shared_ptr<config::DataSource> DataSource;
  std::vector<std::shared_ptr<config::DataSource>> OutputDS;
  std::vector<Error> err;
  int CurrentStep = 0;
};

// A named chain of step groups.
struct Flow {
  std::string Name;
  int BatchSize = 0;
  int Threads = 0;
  int TopN = 0;
  bool UseMongo = false;
  // Identifiers of the data sources the flow runs over.
  std::vector<std::string> Datasources;
  std::map<std::string, std::string> TargetMDMTypes;
  // The step groups (templates; instances are made per run).
  std::vector<config::FlowSteps> FlowSteps;
};

struct Settings {
  // Name of the flow the server's processing endpoints run.
  std::string Flow;
  int BufferSize = 0;
  model::OutlierDefaults OutlierDefaults;
  std::map<std::string, model::OutlierConfig> OutlierOverrides;
};

// The tenant configuration document.
struct Config {
  std::string UserID;
  std::map<std::string, std::string> Connections;
  std::map<std::string, std::shared_ptr<DataSource>> Datasources;
  std::map<std::string, std::map<std::string, std::string>> MapTemplates;
  std::map<std::string, std::map<std::string, std::string>> MatchTemplates;
  std::map<std::string, config::Flow> Flows;
  // The "settings" block.
  Settings Config;

  // Replaces every data source's connection string that names an entry of
  // Connections by that entry's value.
  void MapConnections();
};

void ReadJson(JsonReader& r, const Json& j, DataSourceConfig& v);
void WriteJson(JsonWriter& w, const DataSourceConfig& v);
void ReadJson(JsonReader& r, const Json& j, DataSource& v);
void WriteJson(JsonWriter& w, const DataSource& v);
void ReadJson(JsonReader& r, const Json& j, FlowStep& v);
void WriteJson(JsonWriter& w, const FlowStep& v);
void ReadJson(JsonReader& r, const Json& j, FlowSteps& v);
void WriteJson(JsonWriter& w, const FlowSteps& v);
void ReadJson(JsonReader& r, const Json& j, Flow& v);
void WriteJson(JsonWriter& w, const Flow& v);
void ReadJson(JsonReader& r, const Json& j, Settings& v);
void WriteJson(JsonWriter& w, const Settings& v);
void ReadJson(JsonReader& r, const Json& j, Config& v);
void WriteJson(JsonWriter& w, const Config& v);

// Parses a tenant configuration document. On a type mismatch the returned
// configuration is absent, but `partial` (when given) holds what was read.
Result<Config> ParseTenantConfig(std::string_view text);

// Reads a tenant configuration document from a file and maps connection
// names. When the file cannot be opened, logs "Error opening JSON file:" with
// the reason and returns nullopt; read and parse errors are ignored and the
// configuration holds what was parsed.
std::optional<Config> GetConfig(const std::string& fileName);

}  // namespace quorvel::config
