#include "cli/run_flow_command.h"

#include <cstdio>

#include "aggregate/aggregator.h"
#include "cli/flow_presets.h"
#include "output/flatten.h"
#include "output/writers.h"
#include "util/csv_writer.h"
#include "flow/tenant_loader.h"
#include "flow/engine.h"
#include "ingest/data_sources.h"
#include "ingest/file_names.h"
#include "output/match_results.h"
#include "util/logger.h"
#include "util/wait_group.h"

namespace quorvel::cli {

namespace {

// Prints the rows as CSV on standard output under a title naming the
// command; a row that cannot be written is reported and the preview goes on.
void PrintCsvPreview(const std::string& command, const std::vector<std::vector<std::string>>& rows) {
  std::string title = command;
  if (!title.empty() && title[0] >= 'a' && title[0] <= 'z') title[0] = static_cast<char>(title[0] - 'a' + 'A');
  std::printf("\n📊 %s CSV Output Preview:\n", title.c_str());
  std::fflush(stdout);
  CsvWriter writer(stdout, CsvWriterOptions{',', 4096});
  for (const auto& row : rows) {
    Status st = writer.WriteRow(row);
    if (!st.ok()) {
      std::printf("error writing record to stdout: %s\n", st.ToString().c_str());
    }
  }
  (void)writer.Flush();
}

}  // namespace

Status RunFlowCommand(const std::string& command, const std::vector<std::string>& inputPaths,
                      const std::string& outputPath, const std::string& format,
                      const std::vector<std::string>& fields, const std::string& flowMode,
                      const std::string& configPath) {
  auto preset = FlowPresets().find(command);
  if (preset == FlowPresets().end()) return Error("unrecognized command: " + command);

  auto ctx = flow::GetTenantConfig("", configPath);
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

  std::shared_ptr<run::RuntimeContext> run = *ctx;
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

  // A run in which no file could be profiled has nothing to report; saying
  // so beats writing an empty summary and exiting as if all went well.
  if (!run->Aggregator || run->Aggregator->GroupResult.empty()) {
    return Error("no results generated for command: " + command);
  }
  aggregate::Cleanup(*run->Aggregator, *run);
  if (matching) {
    // A failed match save is reported but does not cost the run its main
    // output.
    Status st = output::ProcessMatchResults(*run, format, outputPath);
    if (!st.ok()) Log("ERROR:", st.error());
  }

  const auto& groups = run->Aggregator->GroupResult;
  if (format == "json") return output::WriteJSON(outputPath, groups);
  if (format != "csv") return Error("unsupported format: " + format);

  std::vector<std::vector<std::string>> rows;
  const std::string& outputType = preset->second.OutputType;
  if (outputType == "field") {
    rows = output::FlattenGroupResultToCSV(groups, columns);
  } else if (outputType == "dq") {
    rows = output::FlattenDQResultsToCSV(groups, columns);
  } else if (outputType == "match") {
    rows.push_back({"Field Name", "Total", "Distinct", "Null", "Completion", "Inferred", "Min", "Max", "Avg Length",
                    "Max Length", "Format Example"});
  } else {
    return Error("unsupported output type: " + outputType);
  }
  PrintCsvPreview(command, rows);
  return output::WriteCSV(outputPath, rows);
}

}  // namespace quorvel::cli
