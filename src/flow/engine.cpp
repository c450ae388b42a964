#include "flow/engine.h"

#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>

#include "ingest/records.h"
#include "match/bins.h"
#include "match/engine.h"
#include "match/fuzzy_run.h"
#include "mdm/scoring.h"
#include "relate/relate_step.h"
#include "relate/sample_records.h"
#include "validate/validate.h"
#include "output/profile_store.h"
#include "profile/parallel_pass.h"
#include "profile/profile_step.h"
#include "util/logger.h"

namespace quorvel::flow {
namespace {

std::shared_ptr<const EngineHooks> DefaultHooksPtr() {
  static const auto hooks = std::make_shared<const EngineHooks>(DefaultEngineHooks());
  return hooks;
}

// What a "datasource" output takes over from the step that writes it.
struct TakenOverResults {
  std::shared_ptr<model::RecordSet> Data;
  std::map<std::string, std::shared_ptr<model::FieldProfile>> DataProfile;
  std::shared_ptr<model::RecordProfile> DSProfile;
  std::string ConnectionString;
};

std::string JoinIds(const std::vector<std::string>& ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ' ';
    out += ids[i];
  }
  return out + "]";
}

// Loads the rows the relate step samples from the flow's own source, when
// it is a profiled "csv" or "text" source without records (a few hundred
// rows, kept under their row numbers). True when it loaded them (the caller
// releases them after the step). A load failure is logged; the step then
// runs without records.
bool LoadRecordsForStep(config::FlowStep& step, const std::shared_ptr<config::DataSource>& ds) {
  if (!step.DataSource) step.DataSource = ds;
  if (step.DataSource != ds) return false;
  model::DataSourceRuntime& runtime = *ds->Runtime;
  if (runtime.Data || !runtime.DSProfile || (ds->Config.Type != "csv" && ds->Config.Type != "text")) return false;
  Result<std::shared_ptr<model::RecordSet>> records = relate::LoadSampleRecords(*ds, profile::ProfileThreads());
  if (!records.ok()) {
    ErrorFlowHandler(records.error());
    return false;
  }
  runtime.Data = *records;
  LogDebug("Got data...", ds->ID, static_cast<int>((*records)->size()), static_cast<int>(runtime.Fields.size()));
  return true;
}

}  // namespace

const EngineHooks& DefaultEngineHooks() {
  static const EngineHooks hooks = [] {
    EngineHooks h;
    h.Steps["profile"] = {"Start profiling", profile::ProfileHandler};
    h.Steps["mdm"] = {"Start MDM inference", mdm::MDMInferType};
    h.Steps["validate"] = {"Start Validation", validate::ValidateDataSource};
    h.Steps["relate"] = {"Start Relating Columns", relate::RelationshipsHandler};
    h.Steps["repo"] = {"Start Saving Results", output::StoreProfiles};
    h.Steps["match"] = {"Start Matching", nullptr};
    h.Steps["matchall"] = {"", match::MatchAllFlowHandler};
    h.Steps["output"] = {"", nullptr};
    h.WriteOutput = output::WriteToOutput;
    // The run's matcher decides how a matching flow's records are filed.
    h.AddMatchKeys = [](const std::string& groupKey, config::FlowSteps& flow, run::RuntimeContext& ctx,
                        const model::MDMFieldsByType& mdmTypes) {
      return match::FuzzyMatcherChosen(ctx) ? match::FileForFuzzyMatching(groupKey, flow, ctx, mdmTypes)
                                            : match::AddMatchKeys(groupKey, flow, ctx, mdmTypes);
    };
    return h;
  }();
  return hooks;
}

void ErrorFlowHandler(const Error& error) { Log("ERROR:", error); }

std::shared_ptr<config::FlowSteps> NewFlowOver(std::shared_ptr<config::DataSource> ds,
                                               const std::vector<std::string>& stepTypes) {
  auto instance = std::make_shared<config::FlowSteps>();
  instance->DataSource = ds;
  for (const std::string& type : stepTypes) {
    config::FlowStep step;
    step.StepType = type;
    step.DataSource = ds;
    instance->Steps.push_back(std::move(step));
  }
  return instance;
}

void StartFlow(std::shared_ptr<config::FlowSteps> instance, std::shared_ptr<run::RuntimeContext> ctx,
               WaitGroup& counter, std::shared_ptr<const EngineHooks> hooks) {
  WaitGroup* group = &counter;
  const size_t place = ctx->Turns.Join();
  counter.Spawn([instance = std::move(instance), ctx = std::move(ctx), group, hooks = std::move(hooks), place] {
    // Passes on any way out of the flow, so later flows never wait for it
    // in vain.
    run::FlowTurn turn(ctx->Turns, place);
    ProcessFlow(instance, ctx, *group, hooks, &turn);
  });
}

void InputFlowHandler(config::FlowStep& step, std::shared_ptr<run::RuntimeContext> ctx, WaitGroup& counter) {
  for (const auto& ds : step.InputDS) {
    counter.Spawn([ds, ctx] { (void)GetInputData(ds, *ctx); });
  }
}

Status GetInputData(std::shared_ptr<config::DataSource> ds, run::RuntimeContext& ctx) {
  std::unique_lock<std::shared_mutex> lock(ds->Runtime->Lock);
  const std::string& type = ds->Config.Type;
  if (type != "csv" && type != "text") return Status::Ok();

  Result<ingest::LoadedRecords> loaded = ingest::ProcessCSVFile(*ds, ctx);
  if (!loaded.ok()) {
    ErrorFlowHandler(loaded.error());
    return loaded.error();
  }
  ds->Runtime->Data = std::move(loaded->Records);
  LogDebug("Got data...", ds->ID, static_cast<int>(ds->Runtime->Data ? ds->Runtime->Data->size() : 0),
      static_cast<int>(ds->Runtime->Fields.size()));
  return Status::Ok();
}

aggregate::AddProfileResult AggregateReportHandler(config::FlowSteps& instance, run::RuntimeContext& ctx) {
  std::shared_ptr<aggregate::Aggregator> agg;
  {
    std::lock_guard<std::mutex> lock(ctx.AggregatorMu);
    if (!ctx.Aggregator) ctx.Aggregator = std::make_shared<aggregate::Aggregator>();
    agg = ctx.Aggregator;
  }
  const model::DataSourceRuntime& runtime = *instance.DataSource->Runtime;
  if (!runtime.DSProfile) {
    // Nothing was profiled (the profile step failed or did not run): there
    // is nothing to add, and an empty record would distort the group.
    Log("Skipping aggregation for", instance.DataSource->ID, "(no profile)");
    return {};
  }
  return aggregate::AddProfile(*agg, *runtime.DSProfile, runtime.DataProfile, ctx);
}

void OutputFlowHandler(config::FlowStep& step, std::shared_ptr<run::RuntimeContext> ctx,
                       std::shared_ptr<const EngineHooks> hooks, WaitGroup& counter) {
  LogDebug("output handler:", step.Id, static_cast<int>(step.OutputDS.size()), step.OutputDSType,
      JoinIds(step.OutputDSIds));
  for (const auto& output : step.OutputDS) {
    if (!output) continue;
    // A "datasource" output takes over the step's results (shared, not
    // copied). The worker holds its own source's lock for the whole flow, so
    // it never waits for an output's lock here: it takes a snapshot of the
    // results under the lock it holds, and the output's own worker installs
    // it holding only the output's lock. With no thread ever holding two
    // data-source locks, an output that is its own source, or flows that
    // output to each other, cannot deadlock. An output that is the step's
    // source already holds these results and keeps its own connection.
    std::optional<TakenOverResults> takeover;
    if (output->Config.MapTemplate == "datasource" && step.DataSource && output != step.DataSource) {
      const auto& from = *step.DataSource->Runtime;
      takeover = TakenOverResults{from.Data, from.DataProfile, from.DSProfile,
                                  "./downloads/" + step.DataSource->Config.Name + ".parquet"};
    }
    LogDebug("output handler name:", output->Config.Name, output->ID);
    if (!takeover && !hooks->WriteOutput) continue;
    // The step lives in the instance, which the worker may outlive; hand
    // the writer a copy.
    auto stepCopy = std::make_shared<config::FlowStep>(step);
    counter.Spawn([output, stepCopy, ctx, hooks, takeover = std::move(takeover)] {
      if (takeover) {
        std::unique_lock<std::shared_mutex> lock(output->Runtime->Lock);
        output->Runtime->Data = takeover->Data;
        output->Runtime->DataProfile = takeover->DataProfile;
        output->Runtime->DSProfile = takeover->DSProfile;
        output->Config.ConnectionString = takeover->ConnectionString;
      }
      if (hooks->WriteOutput) hooks->WriteOutput(output, *stepCopy, *ctx);
    });
  }
}

void ProcessFlow(std::shared_ptr<config::FlowSteps> instance, std::shared_ptr<run::RuntimeContext> ctx,
                 WaitGroup& counter, std::shared_ptr<const EngineHooks> hooks, run::FlowTurn* turn) {
  if (!hooks) hooks = DefaultHooksPtr();
  auto mark = [&](const std::string& name) {
    if (ctx->Stages && !name.empty()) ctx->Stages->Mark(name);
  };
  const std::shared_ptr<config::DataSource> ds = instance->DataSource;
  if (!ds) {
    ErrorFlowHandler(Error("flow instance " + instance->FlowID + " has no data source"));
    return;
  }

  LogDebug("Get input data for this worflow");
  mark("Start profiling steps");
  std::unique_lock<std::shared_mutex> lock(ds->Runtime->Lock);

  bool matching = false;
  for (size_t i = 0; i < instance->Steps.size(); ++i) {
    config::FlowStep& step = instance->Steps[i];
    instance->CurrentStep = static_cast<int>(i);

    if (!step.InputDS.empty()) {
      WaitGroup loaders;
      InputFlowHandler(step, ctx, loaders);
      loaders.Wait();
    }

    const config::DataSource* stepSource = step.DataSource ? step.DataSource.get() : ds.get();
    LogDebug("proceeding to step " + step.StepType, stepSource->ID, stepSource->Config.Name);

    if (step.StepType == "profile") step.DataSource = ds;
    if (step.StepType == "match") matching = true;
    // Relating columns reads sample rows: they are loaded for the step, once
    // the profile step has fixed the field names, and released when it ends
    // (matching reads its source again, holding only the rows it compares).
    // Records the source already holds are used as they are.
    const bool loadsRecords = step.StepType == "relate" && LoadRecordsForStep(step, ds);
    auto kind = hooks->Steps.find(step.StepType);
    if (kind != hooks->Steps.end()) {
      mark(kind->second.StageMark);
      if (kind->second.Handler) {
        Status st = kind->second.Handler(step, *ctx);
        if (!st.ok()) {
          step.Err = st;
          ErrorFlowHandler(Wrap(step.StepType + " step of " + stepSource->ID, st.error()));
        }
      }
    }

    for (const auto& sub : step.SubFlows) StartFlow(sub, ctx, counter, hooks);
    OutputFlowHandler(step, ctx, hooks, counter);
    // An output that took the records over keeps them.
    if (loadsRecords) ds->Runtime->Data.reset();
  }

  LogDebug("***Data Source End***", ds->ID);
  mark("Start Aggregation step");
  // The first profile of a group leads its aggregate (its dictionaries are
  // taken over, its types kept) and the first source keyed for a group
  // fixes the group's key fields: both in the order the flows started.
  if (turn) turn->Wait();
  aggregate::AddProfileResult aggregated = AggregateReportHandler(*instance, *ctx);
  if (matching && !aggregated.GroupKey.empty()) {
    LogDebug("Adding Matchkeys for this file", ds->ID);
    if (hooks->AddMatchKeys) (void)hooks->AddMatchKeys(aggregated.GroupKey, *instance, *ctx, aggregated.InferredMDMTypes);
  }
  if (turn) turn->Pass();
  LogDebug("***Process Done***", ds->ID);
  mark("Done Profiling File");

  // The worker's count drops once this returns, after the lock is released,
  // so whoever waits on the counter finds every data source free.
  lock.unlock();
}

}  // namespace quorvel::flow
