// Rerun overrides: what a user sends with an upload to re-run profiling with
// corrected field types, structures or MDM assignments, and which stages to
// run. Resolve() turns the document into a stage plan and per-file and
// global field-override indexes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/json_reader.h"
#include "util/json_writer.h"

namespace quorvel::config {

// A corrected value for one field; absent members are not overridden.
struct FieldOverride {
  std::optional<std::string> DataType;
  std::optional<std::string> Structure;
  std::optional<std::string> MDMType;
  std::optional<std::string> MDMField;
};

// Which stages a rerun asks for; absent members keep the default (on).
struct RequestedStage {
  std::optional<bool> InferType;
  std::optional<bool> InferStructure;
  std::optional<bool> InferMDM;
  std::optional<bool> ScanStats;
  std::optional<bool> DQRules;
};

struct FileOverrides {
  // The data source's display name.
  std::string FileName;
  std::map<std::string, FieldOverride> Fields;
};

struct GlobalOverrides {
  std::map<std::string, FieldOverride> Fields;
};

// Which stages run. Contexts start with every stage on.
struct StagePlan {
  bool InferType = true;
  bool InferStructure = true;
  bool InferMDM = true;
  bool ScanStats = true;
  bool DQRules = true;
};

struct ResolvedOverrides {
  bool Rerun = false;
  std::string Rigidity;
  StagePlan Plan;
  // File name -> field name -> override.
  std::map<std::string, std::map<std::string, FieldOverride>> Index;
  std::map<std::string, FieldOverride> Global;
};

struct RerunOverrides {
  bool Rerun = false;
  // "hard" (apply and lock) or "ignore"; empty resolves to "hard".
  std::string Rigidity;
  std::optional<RequestedStage> Stages;
  std::vector<FileOverrides> Profiles;
  std::optional<GlobalOverrides> Global;

  ResolvedOverrides Resolve() const;
};

void ReadJson(JsonReader& r, const Json& j, FieldOverride& v);
void WriteJson(JsonWriter& w, const FieldOverride& v);
void ReadJson(JsonReader& r, const Json& j, RequestedStage& v);
void WriteJson(JsonWriter& w, const RequestedStage& v);
void ReadJson(JsonReader& r, const Json& j, FileOverrides& v);
void WriteJson(JsonWriter& w, const FileOverrides& v);
void ReadJson(JsonReader& r, const Json& j, GlobalOverrides& v);
void WriteJson(JsonWriter& w, const GlobalOverrides& v);
void ReadJson(JsonReader& r, const Json& j, RerunOverrides& v);
void WriteJson(JsonWriter& w, const RerunOverrides& v);

}  // namespace quorvel::config
