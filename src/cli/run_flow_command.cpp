#include "cli/run_flow_command.h"

#include "cli/flow_presets.h"
#include "config/tenant_loader.h"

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

  // The context is complete; running flows over the inputs needs the flow
  // engine, which this build does not contain yet. Say so rather than
  // pretend the files were processed.
  return Error("flow engine not available in this build: " + std::to_string(inputPaths.size()) +
               " file(s) not processed");
}

}  // namespace quorvel::cli
