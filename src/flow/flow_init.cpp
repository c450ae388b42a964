/*
 * Turns a configured flow into stages of runnable instances, then runs those stages in order. Init
 * has CheckFlow vet the stage indexes and data source IDs first, so the building code can index
 * the stage vector and look up sources without checks of its own. Each instance gets its own copy
 * of its template's steps, bound to one data source, while the configured sources stay shared
 * between instances. ExecuteFlows hands the instances to StartFlow and waits on one counter
 * between stages.
 */
#include "flow/flow_init.h"

#include "util/random_text.h"
#include "util/logger.h"
#include "util/wait_group.h"

namespace quorvel::flow {
namespace {

constexpr std::string_view kIdCharset = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

using DataSourceMap = std::map<std::string, std::shared_ptr<config::DataSource>>;

Status CheckFlow(const config::Flow& flow, const DataSourceMap& dataSources) {
  // There are as many stages as step groups: three groups allow indexes 0 to 2. Groups may share a
  // stage, which leaves another one empty.
  const int stages = static_cast<int>(flow.FlowSteps.size());
  auto known = [&](const std::string& id) {
    auto it = dataSources.find(id);
    // An ID mapped to a null pointer counts as unknown too, because instances dereference their
    // source.
    return it != dataSources.end() && it->second != nullptr;
  };
  for (const auto& id : flow.Datasources) {
    if (!known(id)) return Error("flow " + flow.Name + ": data source " + id + " is not configured");
  }
  for (const auto& group : flow.FlowSteps) {
    const std::string where = "flow " + flow.Name + ", step group " + group.FlowID;
    if (group.FlowOrder < 0 || group.FlowOrder >= stages) {
      return Error(where + ": flowOrder " + std::to_string(group.FlowOrder) + " is not a stage index (0 to " +
                   std::to_string(stages - 1) + ")");
    }
    for (int d : group.DependsOn) {
      if (d < 0 || d >= stages) {
        return Error(where + ": dependsOn " + std::to_string(d) + " is not a stage index (0 to " +
                     std::to_string(stages - 1) + ")");
      }
    }
    // Init attaches the combined inputs to Steps.front(), which needs a first step to exist.
    if (group.CombineInput && group.Steps.empty()) return Error(where + ": a combine group needs at least one step");
    for (const auto& step : group.Steps) {
      for (const auto& id : step.OutputDSIds) {
        if (!known(id)) return Error(where + ", step " + step.Id + ": output data source " + id + " is not configured");
      }
    }
  }
  return Status::Ok();
}

// Copies the template's steps onto `instance` for data source `ds`.
void InstantiateSteps(config::FlowSteps& instance, const config::FlowSteps& tmpl,
                      const std::shared_ptr<config::DataSource>& ds, const DataSourceMap& dataSources) {
  // The instance was copied from the template and already holds its steps; without this they would
  // appear twice.
  instance.Steps.clear();
  for (const auto& templateStep : tmpl.Steps) {
    config::FlowStep step = templateStep;
    step.DataSource = ds;
    step.OutputDS.clear();
    // at() throws on an unknown ID, so this relies on CheckFlow having accepted each output ID.
    for (const auto& id : step.OutputDSIds) step.OutputDS.push_back(dataSources.at(id));
    LogDebug("newFs ds:", ds->ID);
    instance.Steps.push_back(std::move(step));
  }
}

}  // namespace

Result<Stages> Init(const config::Flow& flow, const DataSourceMap& dataSources) {
  if (Status st = CheckFlow(flow, dataSources); !st.ok()) return st.error();

  Stages stages(flow.FlowSteps.size());
  LogDebug("flowsteps init", static_cast<int>(dataSources.size()), static_cast<int>(flow.Datasources.size()));

  auto place = [&](std::shared_ptr<config::FlowSteps> instance) {
    auto& stage = stages[static_cast<size_t>(instance->FlowOrder)];
    stage.push_back(instance);
    LogDebug("fsArr:", instance->FlowOrder, static_cast<int>(stages.size()),
        static_cast<int>(stage.front()->Steps.size()));
  };

  for (size_t p = 0; p < flow.FlowSteps.size(); ++p) {
    const config::FlowSteps& tmpl = flow.FlowSteps[p];
    if (tmpl.CombineInput) {
      auto instance = std::make_shared<config::FlowSteps>(tmpl);
      auto combined = std::make_shared<config::DataSource>();
      combined->ID = "combine" + StringWithCharset(8, kIdCharset);
      combined->Config.ID = combined->ID;
      combined->Config.Type = "inmemory";
      instance->DataSource = combined;
      InstantiateSteps(*instance, tmpl, combined, dataSources);
      // Only stages made earlier in the loop can feed a combine group.
      if (p > 0) {
        for (int d : instance->DependsOn) {
          // With dependsOn 0 and two instances in stage 0, the first step gets two inputs. The new
          // instance is placed only after this loop, so a group that depends on its own stage
          // never feeds itself.
          for (const auto& earlier : stages[static_cast<size_t>(d)]) {
            instance->Steps.front().InputDS.push_back(earlier->DataSource);
          }
        }
      }
      place(instance);
    } else {
      for (const auto& id : flow.Datasources) {
        auto instance = std::make_shared<config::FlowSteps>(tmpl);
        instance->DataSource = dataSources.at(id);
        InstantiateSteps(*instance, tmpl, instance->DataSource, dataSources);
        place(instance);
      }
    }
  }
  return stages;
}

void ExecuteFlows(const Stages& stages, std::shared_ptr<run::RuntimeContext> ctx,
                  std::shared_ptr<const EngineHooks> hooks) {
  LogDebug("Executing flows");
  WaitGroup counter;
  for (const auto& stage : stages) {
    for (const auto& instance : stage) StartFlow(instance, ctx, counter, hooks);
    LogDebug("Awaiting in Execute Flows", static_cast<int>(stage.size()));
    // Sub-flows and output writers are counted here as well, so the next stage reads its inputs
    // only after the earlier stage's outputs have been handled.
    counter.Wait();
  }
  LogDebug("Writing updates");
}

}  // namespace quorvel::flow
