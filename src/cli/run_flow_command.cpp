#include "cli/run_flow_command.h"

#include "cli/flow_presets.h"
#include "config/tenant_loader.h"
#include "flow/engine.h"
#include "ingest/data_sources.h"
#include "ingest/file_names.h"
#include "util/wait_group.h"

namespace quorvel::cli {

Status RunFlowCommand(const std::string& command, const std::vector<std::string>& inputPaths,
                      const std::string& outputPath, const std::string& format,
                      const std::vector<std::string>& fields, const std::string& flowMode,
                      const std::string& configPath) {
  auto preset = FlowPresets().find(command);
  if (preset == FlowPresets().end()) return Error("unrecognized command: " + command);

  auto ctx = config::GetTenantConfig("", configPath);
  if (!ctx.ok()) return Wrap("failed to load tenant config", ctx.error());

  Result<config::FlowMode> mode = config::ParseFlowMode(flowMode);
  (*ctx)->UserConfig->FlowMode = mode.ok() ? *mode : std::string(config::kFlowModeDedupe);

  std::vector<std::string> columns = fields;
  if (columns.empty()) {
    auto schema = OutputSchemas().find(preset->second.OutputType);
    if (schema == OutputSchemas().end()) {
      return Error("no default field set for output type: " + preset->second.OutputType);
    }
    columns = schema->second;
  }

  std::shared_ptr<config::RuntimeContext> run = *ctx;
  bool matching = false;
  std::vector<std::shared_ptr<config::FlowSteps>> instances;
  for (const std::string& path : inputPaths) {
    std::shared_ptr<config::DataSource> ds = ingest::CreateDSFromFile(path, true, *run);
    // The command line keys its sources by the whole path, so files whose
    // names differ only in their last part stay apart.
    ds->Config.Name = path;
    ds->ID = ingest::SafeFileName(path);
    run->Datasources[ds->ID] = ds->Runtime;

    auto instance = std::make_shared<config::FlowSteps>();
    instance->DataSource = ds;
    for (const std::string& type : preset->second.Steps) {
      config::FlowStep step;
      step.StepType = type;
      step.DataSource = ds;
      if (type == "match") matching = true;
      instance->Steps.push_back(std::move(step));
    }
    instances.push_back(std::move(instance));
  }

  WaitGroup counter;
  for (auto& instance : instances) flow::StartFlow(instance, run, counter);
  counter.Wait();

  if (!run->Aggregator) return Error("no results generated for command: " + command);
  (void)matching;
  (void)format;
  (void)outputPath;
  return Error("writing " + format + " results is not available in this build");
}

}  // namespace quorvel::cli
