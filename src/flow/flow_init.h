// Configured flows: instantiating a flow's step groups into stages of
// instances, and running the stages one after another.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "run/runtime_context.h"
#include "config/tenant_config.h"
#include "flow/engine.h"
#include "util/error.h"

namespace quorvel::flow {

// Stage k holds the instances whose FlowOrder is k.
using Stages = std::vector<std::vector<std::shared_ptr<config::FlowSteps>>>;

// Instantiates `flow` over `dataSources` (the configuration's data-source
// map): a plain group gives one instance per data source of the flow, a
// combine group one instance over a new in-memory source fed by the
// instances of the stages it depends on. A flow whose stage indexes are out
// of range, whose combine group has no steps, or that names an unknown data
// source is rejected with an error naming the entry.
Result<Stages> Init(const config::Flow& flow,
                    const std::map<std::string, std::shared_ptr<config::DataSource>>& dataSources);

// Runs the stages in order: the instances of one stage concurrently, a stage
// starting only when every instance (and sub-flow) of the previous one ended.
void ExecuteFlows(const Stages& stages, std::shared_ptr<run::RuntimeContext> ctx,
                  std::shared_ptr<const EngineHooks> hooks = nullptr);

}  // namespace quorvel::flow
