// The flow engine: runs one flow instance (a group of steps over one data
// source) on its own worker, dispatching each step by type to its handler,
// loading the step's inputs first and handing its outputs to writers after.
// When the steps are done the instance's profiles go to the run's aggregate
// and, for matching flows, its records go to the match bins.
//
// Locks: an instance holds its data source's write lock from before its
// first step until it has signalled its counter; handlers therefore run with
// exclusive access to their data source and take no lock of it. Loaders and
// writers hold the lock of the source they load or write. A worker never
// waits on work that can only start after it: sub-flows are counted on the
// caller's counter, not awaited, and loaders run on workers of their own.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "aggregate/aggregator.h"
#include "run/runtime_context.h"
#include "config/tenant_config.h"
#include "util/error.h"
#include "util/wait_group.h"

namespace quorvel::flow {

// A step handler: works on step.DataSource and the shared context.
using StepHandler = std::function<Status(config::FlowStep&, run::RuntimeContext&)>;

// What a step type does: the stage mark recorded before it (empty: none) and
// its handler (empty: nothing to do during the step loop).
struct StepKind {
  std::string StageMark;
  StepHandler Handler;
};

// The pieces the engine plugs together. Tests and callers may replace any of
// them; DefaultEngineHooks() wires the program's handlers.
struct EngineHooks {
  // Step type -> kind. Types not listed do nothing and succeed.
  std::map<std::string, StepKind> Steps;
  // Writes one output data source of a step (runs on its own worker).
  std::function<void(std::shared_ptr<config::DataSource>, config::FlowStep&, run::RuntimeContext&)> WriteOutput;
  // Files the records of a matching flow into blocking bins.
  std::function<Status(const std::string& groupKey, config::FlowSteps&, run::RuntimeContext&,
                       const model::MDMFieldsByType&)>
      AddMatchKeys;
};

const EngineHooks& DefaultEngineHooks();

// Runs `instance` to its end on the calling thread. Sub-flows forked by its
// steps and writers of its outputs run as workers counted on `counter`, which
// the caller waits on. Step failures are kept in the steps' Err and logged as
// "ERROR: <step type> step of <source ID>: <error>"; nothing is returned.
// With `turn`, the flow adds its profile to the run's aggregate and files
// its records for matching only in its turn (run/flow_turns.h), and passes
// it then.
void ProcessFlow(std::shared_ptr<config::FlowSteps> instance, std::shared_ptr<run::RuntimeContext> ctx,
                 WaitGroup& counter, std::shared_ptr<const EngineHooks> hooks = nullptr,
                 run::FlowTurn* turn = nullptr);

// A flow over `ds` with one step of each of `stepTypes`, in order, each
// carrying only its type and the data source.
std::shared_ptr<config::FlowSteps> NewFlowOver(std::shared_ptr<config::DataSource> ds,
                                               const std::vector<std::string>& stepTypes);

// Starts ProcessFlow on a new worker counted on `counter`; the count drops
// when the instance has ended and released its data source. The flow takes
// its turn among the run's flows here, in the order of the calls, so
// sources given together join the aggregate and the match bins in the
// order they were given, however their profiles race.
void StartFlow(std::shared_ptr<config::FlowSteps> instance, std::shared_ptr<run::RuntimeContext> ctx,
               WaitGroup& counter, std::shared_ptr<const EngineHooks> hooks = nullptr);

// Starts one loader worker per input data source of `step`, each counted on
// `counter`.
void InputFlowHandler(config::FlowStep& step, std::shared_ptr<run::RuntimeContext> ctx, WaitGroup& counter);

// Loads one input data source's records under its write lock. A load error
// is logged as "ERROR:" and returned.
Status GetInputData(std::shared_ptr<config::DataSource> ds, run::RuntimeContext& ctx);

// Adds the instance's profiles to the run's aggregator, creating it on first
// use (exactly one per context).
aggregate::AddProfileResult AggregateReportHandler(config::FlowSteps& instance, run::RuntimeContext& ctx);

// Logs "ERROR:" with the error.
void ErrorFlowHandler(const Error& error);

// Hands the step's output data sources to writer workers counted on
// `counter`, so a run ends only when its outputs are written. An output
// whose map template is "datasource" takes over the step's records and
// profiles (shared, not copied) and points its connection at
// "./downloads/<source name>.parquet"; its writer worker installs them under
// the output's lock before writing, so the calling worker never waits for
// another source's lock while holding its own. An output that is the step's
// own source is left as it is.
void OutputFlowHandler(config::FlowStep& step, std::shared_ptr<run::RuntimeContext> ctx,
                       std::shared_ptr<const EngineHooks> hooks, WaitGroup& counter);

}  // namespace quorvel::flow
