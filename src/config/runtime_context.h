// The per-run context every step of every flow of one run shares: the tenant
// configuration, user and profiler settings, the MDM catalogue and its
// indexes, the cross-file aggregate, match state, overrides and the stage
// timeline. Fields set before the flow workers start are read-only while they
// run; fields written by workers have their own guard, named beside them.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/profiler_config.h"
#include "config/rerun_overrides.h"
#include "config/stage_recorder.h"
#include "config/tenant_config.h"
#include "mdm/mdm_types.h"
#include "util/error.h"

namespace quorvel::aggregate {
class Aggregator;
}
namespace quorvel::cloud {
class GCPBlobHandler;
}
namespace quorvel::output {
struct ProfileReference;
}
namespace quorvel::match {
class BinManager;
class RecordReferenceMap;
struct MatchRecord;
struct ERCluster;
}  // namespace quorvel::match

namespace quorvel::config {

// What matching produces: "dedupe", "profile" or "er".
using FlowMode = std::string;
inline constexpr std::string_view kFlowModeDedupe = "dedupe";
inline constexpr std::string_view kFlowModeProfile = "profile";
inline constexpr std::string_view kFlowModeER = "er";

// Lower-cases `text` and accepts "dedupe", "profile" and "er"; anything else
// (the empty text included) fails with "invalid FlowMode: <lower-cased>".
Result<FlowMode> ParseFlowMode(std::string_view text);

struct ClusterOpts {
  bool IncludeProperties = false;
  int MaxClusterSize = 0;
};

struct UserConfig {
  config::FlowMode FlowMode;
  std::string OutputFormat;
  std::map<std::string, double> MatchThresholds;
  std::vector<std::string> IncludedMDMTypes;
  ClusterOpts ClusterOptions;
  ProfilerConfig ProfileConfig;
};

using MDMFieldDefinitionRef = std::shared_ptr<const mdm::MDMFieldDefinition>;

struct RuntimeContext {
  std::string ConfigFilePath;
  std::shared_ptr<config::Config> TenantConfig;
  std::shared_ptr<config::UserConfig> UserConfig = std::make_shared<config::UserConfig>();
  // Data sources of the run by identifier; registered before flows start.
  std::map<std::string, std::shared_ptr<DataSourceRuntime>> Datasources;

  // Cross-file aggregate; created by the first flow that reaches aggregation,
  // under AggregatorMu, so that one exists per run.
  std::shared_ptr<aggregate::Aggregator> Aggregator;
  std::mutex AggregatorMu;

  // Cloud storage handle; null for local runs.
  std::shared_ptr<cloud::GCPBlobHandler> BlobHandler;

  // Profile references by data source identifier, guarded by ProfileRefsMu.
  std::map<std::string, std::shared_ptr<output::ProfileReference>> ProfileRefs;
  std::mutex ProfileRefsMu;

  // The MDM catalogue and its lookup structures; built with the context and
  // read-only afterwards. Definitions are shared with the catalogue.
  std::map<std::string, MDMFieldDefinitionRef> MDMDefinitions;
  std::shared_ptr<mdm::MDMTypeMap> MDMTypes = std::make_shared<mdm::MDMTypeMap>();
  std::map<std::string, std::map<std::string, MDMFieldDefinitionRef>> MDMFieldIndex;
  std::map<std::string, std::vector<MDMFieldDefinitionRef>> RegexIndex;

  // MDM type -> source field names, guarded by MDMFieldMapMu.
  std::map<std::string, std::set<std::string>> MDMFieldMap;
  std::mutex MDMFieldMapMu;

  // Match state: bins by group key (guarded by BinManagersMu), record
  // references (a concurrent map of its own), clusters by group key.
  std::map<std::string, std::shared_ptr<match::BinManager>> BinManagers;
  std::mutex BinManagersMu;
  std::vector<std::shared_ptr<match::MatchRecord>> MatchResults;
  std::shared_ptr<match::RecordReferenceMap> RecordReferences;
  std::map<std::string, std::vector<std::shared_ptr<match::ERCluster>>> ClusterResults;

  bool IsPII = false;

  // Rerun overrides, resolved before flows start.
  bool RerunEnabled = false;
  std::string OverrideRigidity;
  config::StagePlan StagePlan;
  // Data source display name -> field name -> override.
  std::map<std::string, std::map<std::string, FieldOverride>> OverrideIndex;
  std::map<std::string, FieldOverride> GlobalOverrides;

  std::shared_ptr<StageRecorder> Stages;

  // Records that `field` of some source was assigned the MDM type `mdmType`.
  void AddFieldToMDM(const std::string& mdmType, const std::string& field);
};

}  // namespace quorvel::config
