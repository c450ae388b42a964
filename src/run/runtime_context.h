// The per-run context every step of every flow of one run shares: the tenant
// configuration, user and profiler settings, the MDM catalogue and its
// indexes, the cross-file aggregate, match state, overrides and the stage
// timeline. Fields set before the flow workers start are read-only while they
// run; fields written by workers carry the guard that covers them.
//
// The aggregate and the match state belong to subsystems above this one; the
// context only owns them (through forward-declared handles), so that one of
// each exists per run.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <absl/base/thread_annotations.h>
#include <mutex>

#include "config/rerun_overrides.h"
#include "config/tenant_config.h"
#include "config/user_config.h"
#include "model/mdm_types.h"
#include "run/flow_turns.h"
#include "run/profile_reference.h"
#include "util/stage_recorder.h"

namespace quorvel::aggregate {
class Aggregator;
}
namespace quorvel::match {
class BinManager;
class RecordReferenceMap;
struct MatchRecord;
struct ERCluster;
struct FuzzyFilings;
}  // namespace quorvel::match
namespace quorvel::cloud {
struct GCPBlobHandler;
}

namespace quorvel::run {

using model::MDMFieldDefinitionRef;

struct RuntimeContext {
  std::shared_ptr<config::Config> TenantConfig;
  std::shared_ptr<config::UserConfig> UserConfig = std::make_shared<config::UserConfig>();
  // Data sources of the run by identifier; registered before flows start.
  std::map<std::string, std::shared_ptr<model::DataSourceRuntime>> Datasources;

  // Cross-file aggregate; created by the first flow that reaches
  // aggregation, so that one exists per run.
  mutable std::mutex AggregatorMu;
  std::shared_ptr<aggregate::Aggregator> Aggregator ABSL_GUARDED_BY(AggregatorMu);

  // Profile references by data source identifier.
  mutable std::mutex ProfileRefsMu;
  std::map<std::string, std::shared_ptr<ProfileReference>> ProfileRefs ABSL_GUARDED_BY(ProfileRefsMu);

  // The MDM catalogue and its lookup structures; built with the context and
  // read-only afterwards. Definitions are shared with the catalogue.
  std::map<std::string, model::MDMFieldDefinitionRef> MDMDefinitions;
  std::shared_ptr<model::MDMTypeMap> MDMTypes = std::make_shared<model::MDMTypeMap>();
  std::map<std::string, std::map<std::string, model::MDMFieldDefinitionRef>> MDMFieldIndex;
  std::map<std::string, std::vector<model::MDMFieldDefinitionRef>> RegexIndex;

  // MDM type -> source field names.
  mutable std::mutex MDMFieldMapMu;
  std::map<std::string, std::set<std::string>> MDMFieldMap ABSL_GUARDED_BY(MDMFieldMapMu);

  // Match state: bins by group key and the record references (made on first
  // use; a concurrent map of its own). The match results and clusters by
  // group key are written once, by the match engine after every flow has
  // ended, and only read after.
  mutable std::mutex BinManagersMu;
  std::map<std::string, std::shared_ptr<match::BinManager>> BinManagers ABSL_GUARDED_BY(BinManagersMu);
  std::shared_ptr<match::RecordReferenceMap> RecordReferences ABSL_GUARDED_BY(BinManagersMu);
  // The sources filed for the fuzzy matcher instead of bins (made on first
  // use).
  std::shared_ptr<match::FuzzyFilings> FuzzyFilings ABSL_GUARDED_BY(BinManagersMu);
  std::vector<std::shared_ptr<match::MatchRecord>> MatchResults;
  // Each group's key and number of pairs, in the order of MatchResults.
  std::vector<std::pair<std::string, size_t>> MatchResultSpans;
  std::map<std::string, std::vector<std::shared_ptr<match::ERCluster>>> ClusterResults;

  // Rerun overrides, resolved before flows start.
  bool RerunEnabled = false;
  std::string OverrideRigidity;
  config::StagePlan StagePlan;
  // Data source display name -> field name -> override.
  std::map<std::string, std::map<std::string, config::FieldOverride>> OverrideIndex;
  std::map<std::string, config::FieldOverride> GlobalOverrides;

  std::shared_ptr<StageRecorder> Stages;

  // The flows' turns at adding their profiles to the aggregate and filing
  // their records for matching (run/flow_turns.h).
  FlowTurns Turns;

  // The cloud bucket of a tenant or cloud run; null for local runs. Set
  // before flows start; its client is safe for concurrent use.
  std::shared_ptr<cloud::GCPBlobHandler> BlobHandler;

  // Records that `field` of some source was assigned the MDM type `mdmType`.
  void AddFieldToMDM(const std::string& mdmType, const std::string& field);
};

}  // namespace quorvel::run
