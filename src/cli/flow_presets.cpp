/*
 * Holds two fixed tables that RunFlowCommand reads in turn: a command name gives its steps and
 * output type, and that type gives the default CSV columns.
 */
#include "cli/flow_presets.h"

namespace quorvel::cli {

const std::map<std::string, FlowPreset>& FlowPresets() {
  // Built on the first call and kept until exit, so the returned reference stays valid.
  static const std::map<std::string, FlowPreset> presets = {
      {"profile",
       {{"profile", "mdm", "relate", "repo"}, "field", "Profiles fields and infers MDM types"}},
      {"mdm",
       {{"profile", "mdm", "repo"}, "field", "Runs MDM inference only (focuses output on MDM-relevant metadata)"}},
      {"validate", {{"profile", "mdm", "validate", "repo"}, "dq", "Runs data quality rules and validation metrics"}},
      {"match", {{"profile", "mdm", "validate", "match"}, "match", "Performs deduplication and fuzzy matching"}},
  };
  return presets;
}

const std::map<std::string, std::vector<std::string>>& OutputSchemas() {
  // An output type used by a preset needs an entry here, or a run without chosen columns fails.
  static const std::map<std::string, std::vector<std::string>> schemas = {
      {"field", {"FieldName", "TotalCount", "DistinctCount", "NullCount", "InferredDataType", "InferredMDMField"}},
      {"record", {"RecordID", "DQScore", "Valid"}},
      {"dq", {"FieldName", "RuleType", "Description", "Min", "Max"}},
      {"match", {"Record1", "Record2", "Score", "MatchReason", "ClusterID"}},
  };
  return schemas;
}

}  // namespace quorvel::cli
