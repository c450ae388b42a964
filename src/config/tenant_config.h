// The tenant configuration: connection strings, data sources, column
// templates, flows of processing steps and the settings block that names the
// flow the server runs. Documents are JSON and are read with the program's
// case-insensitive reader; fields marked "not in documents" are run-time
// state that is never read from nor written to a document.
#pragma once

#include <cstdint>
#include <functional>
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

// The match-flow block of a flow. It is built in memory only: documents may
// carry one, but nothing reads it from them and no step consults it.
struct Comparison {
  std::string ComparisonType;
  bool CaseSensitive = false;
  std::string ExactValue;
  std::map<std::string, std::string> MapValues;
  double Min = 0;
  double Max = 0;
};

struct ParseRule {
  std::string Name;
  std::string FieldName;
  bool UseTemp = false;
  std::string Operator;
  std::function<bool(const std::string&, const Comparison&)> OperatorFunc;
  Comparison CompareTo;
  std::string Then;
  std::string Else;
  std::function<std::string(const std::string&)> ThenFunc;
  std::function<std::string(const std::string&)> ElseFunc;
  std::map<std::string, Json> SubValueMap;
  std::string DefaultValue;
  bool ExitOnMatch = false;
};

struct EmptyFieldMap {
  bool TakeAction = false;
  std::string DefaultValue;
  std::vector<ParseRule> RuleSet;
};

struct FieldMap {
  std::vector<std::string> SourceFields;
  std::string TargetMDMType;
  std::string Action;
  std::string TargetType;
  bool IsMandatory = false;
  EmptyFieldMap EmptyValue;
  bool HasRules = false;
  std::vector<ParseRule> RuleSet;
};

struct Composite {
  std::string Name;
  std::string KeyFormat;
  std::string KeyStrategy;
  std::map<std::string, std::string> InsertStrategy;
};

struct MDMTypes {
  std::string InitialStaging;
  std::string MatchStaging;
  std::string Duplicates;
  std::string Exceptions;
};

struct FieldMatchStrategy {
  std::string Strategy;
  double Weight = 0;
};

struct DuplicateMatch {
  bool ExactMatch = false;
  std::string ExactKeyMatch;
  bool SameDS = false;
  bool HasMinScore = false;
  double MinScore = 0;
};

struct FlowMatchStrategy {
  std::map<std::string, FieldMatchStrategy> FieldStrategies;
  DuplicateMatch DuplicateCandidates;
};

struct MatchFlow {
  std::vector<Composite> Composites;
  std::string DefaultTrimStrategy;
  bool DynamicTargetFields = false;
  bool KeepStaticIfExists = false;
  std::string DefaultTargetMDMType;
  std::function<std::string(const std::string&)> DefaultTrimFunc;
  std::map<std::string, FieldMap> CleanseStrategies;
  std::vector<std::string> MatchKeys;
  std::map<std::string, MDMTypes> TargetMDMTypes;
  FlowMatchStrategy MatchStrategies;
  std::string TargetDS;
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
  // Not in documents.
  config::MatchFlow MatchFlow;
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
