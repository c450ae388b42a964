/*
 * Runs one flow command from input paths to a written output file. RunFlowCommand looks up the
 * command's preset, loads one context that all flows share, puts the command-line choices into it,
 * starts a flow per input and waits for them all. Only then does it sort out the inputs that gave
 * nothing, tidy the shared aggregator and write JSON or CSV. The settings must be in the context
 * before the first flow starts, and the results may be read only after the wait.
 */
#include "cli/run_flow_command.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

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
  // Changes only a plain ASCII small letter, so "mdm" becomes "Mdm" whatever the locale.
  if (!title.empty() && title[0] >= 'a' && title[0] <= 'z') title[0] = static_cast<char>(title[0] - 'a' + 'A');
  std::printf("\n📊 %s CSV Output Preview:\n", title.c_str());
  // Gets the title out before the CSV writer starts on the same stream.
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

// Why the flow of `instance` gave no rows; empty when it gave some.
std::string NothingReadReason(const config::FlowSteps& instance) {
  // An error of the profile step is the most exact reason, so it is looked for before the row
  // counts. Errors of other steps do not make the input count as failed.
  for (const config::FlowStep& step : instance.Steps) {
    if (step.StepType == "profile" && !step.Err.ok()) return step.Err.error().ToString();
  }
  const auto& runtime = instance.DataSource->Runtime;
  // Must come before the count is read, since the profile pointer may be null.
  if (!runtime->DSProfile) return "not profiled";
  if (runtime->DSProfile->TotalCount == 0) return "no rows read";
  return "";
}

std::string JoinFailures(const std::vector<FailedInput>& failed) {
  std::string out;
  for (const FailedInput& f : failed) {
    // Puts the separator only between items, as in "a.csv (no rows read); b.csv (not profiled)".
    if (!out.empty()) out += "; ";
    out += f.Path + " (" + f.Reason + ")";
  }
  return out;
}

std::string Plural(size_t n, const char* word) {
  // Gives "1 group" but "0 groups" and "2 groups"; it suits only words whose plural just adds an
  // s.
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

}  // namespace

Status CheckOutputPath(const std::string& outputPath) {
  namespace fs = std::filesystem;
  if (outputPath.empty()) return Error("no output path given");
  // The filesystem calls take this error code so that they report failure through it instead of
  // throwing; a query that fails then counts as false.
  std::error_code ec;
  const fs::path path(outputPath);
  if (fs::is_directory(path, ec)) return Error("cannot write " + outputPath + ": it is a folder");
  // A bare name such as "out.json" has no parent part and is written to the current folder, so
  // that folder is the one tested.
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (!fs::exists(parent, ec)) {
    return Error("cannot write " + outputPath + ": folder " + parent.string() + " does not exist");
  }
  if (!fs::is_directory(parent, ec)) {
    return Error("cannot write " + outputPath + ": " + parent.string() + " is not a folder");
  }
  // The folder must be writable in any case, and the file too if it already exists. The answer
  // holds only for this moment, so the later write still checks its own result.
  if (::access(parent.c_str(), W_OK) != 0 ||
      (fs::exists(path, ec) && ::access(path.c_str(), W_OK) != 0)) {
    return Error("cannot write " + outputPath + ": permission denied");
  }
  return Status::Ok();
}

Result<FlowRunReport> RunFlowCommand(const std::string& command, const std::vector<std::string>& inputPaths,
                                     const std::string& outputPath, const std::string& format,
                                     const std::vector<std::string>& fields, const std::string& flowMode,
                                     const std::string& configPath, const MatcherChoice& matcher) {
  // Repeats the command line's own check so that the promise to fail before any work holds for
  // every caller.
  Status writable = CheckOutputPath(outputPath);
  if (!writable.ok()) return writable.error();
  auto preset = FlowPresets().find(command);
  if (preset == FlowPresets().end()) return Error("unrecognized command: " + command);

  auto ctx = flow::GetTenantConfig("", configPath);
  if (!ctx.ok()) return Wrap("failed to load tenant config", ctx.error());

  // An empty mode becomes dedupe here, which is what profile, mdm and validate send. Text that is
  // no mode ends the run before any flow starts.
  Result<config::FlowMode> mode =
      config::ParseFlowMode(flowMode.empty() ? config::kFlowModeDedupe : std::string_view(flowMode));
  if (!mode.ok()) return mode.error();
  (*ctx)->UserConfig->FlowMode = *mode;
  (*ctx)->UserConfig->Matcher = matcher.Matcher;
  (*ctx)->UserConfig->MatchFields = matcher.Fields;
  // 0 leaves the probability from the settings in force; a positive value replaces it for this
  // run's context.
  if (matcher.Probability > 0) (*ctx)->UserConfig->ProfileConfig.Matching.MatchProbability = matcher.Probability;

  // Settled before the flows start, even for JSON, so that an output type without default columns
  // fails early.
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
    // Uses the new ID, so this must follow the assignment above.
    run->Datasources[ds->ID] = ds->Runtime;

    for (const std::string& type : preset->second.Steps) matching = matching || type == "match";
    instances.push_back(flow::NewFlowOver(ds, preset->second.Steps));
  }

  // All flows are started before the wait. The step errors, profiles and groups read below are
  // complete only once Wait returns.
  WaitGroup counter;
  for (auto& instance : instances) flow::StartFlow(instance, run, counter);
  counter.Wait();

  FlowRunReport report;
  // Instances were added in input order, one per path, so the same index finds the path of a
  // failed one.
  for (size_t i = 0; i < instances.size(); ++i) {
    std::string reason = NothingReadReason(*instances[i]);
    if (!reason.empty()) report.Failed.push_back({inputPaths[i], std::move(reason)});
  }
  // A run in which no file gave a row has nothing to report; saying so
  // beats writing an empty summary and exiting as if all went well.
  if (report.Failed.size() == instances.size()) {
    // With one of two files unread the counts are 1 and 2 and the run goes on. An empty input list
    // also ends here, as 0 equals 0.
    return Error("nothing read from " + JoinFailures(report.Failed));
  }
  if (!run->Aggregator || run->Aggregator->GroupResult.empty()) {
    return Error("no results generated for command: " + command);
  }
  aggregate::Cleanup(*run->Aggregator, *run);
  aggregate::ReleaseValueDictionaries(*run->Aggregator, *run);
  if (matching) {
    // A failed match save is reported but does not cost the run its main
    // output. The command writes an "er" run's clusters, not its pairs, so
    // it does not keep them.
    Status st = output::ProcessMatchResults(*run, format, outputPath, {.KeepERPairs = false});
    if (!st.ok()) Log("ERROR:", st.error());
  }

  const auto& groups = run->Aggregator->GroupResult;
  if (format == "json") {
    Status written = output::WriteJSON(outputPath, groups);
    if (!written.ok()) return written.error();
    size_t fieldCount = 0;
    // Adds up the fields over all groups: two groups of 6 and 4 fields are reported as "2 groups,
    // 10 fields".
    for (const auto& [key, group] : groups) fieldCount += group.FieldNameProfile.size();
    report.Written = "✅ Wrote " + outputPath + ": " + Plural(groups.size(), "group") + ", " +
                     Plural(fieldCount, "field") + " (json)";
    return report;
  }
  // RunFlowAction refuses other formats up front, so this answers callers that did not check.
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
  // Comes before the file is written, so the rows are shown even if WriteCSV then fails.
  PrintCsvPreview(command, rows);
  Status written = output::WriteCSV(outputPath, rows);
  if (!written.ok()) return written.error();
  // The first row is the header and is not counted: 13 rows of 6 columns give "12 rows of 6
  // fields". The empty test matters because 0 - 1 would wrap round to a huge unsigned number.
  report.Written = "✅ Wrote " + outputPath + ": " + Plural(groups.size(), "group") + ", " +
                   Plural(rows.empty() ? 0 : rows.size() - 1, "row") + " of " +
                   Plural(rows.empty() ? 0 : rows.front().size(), "field") + " (csv)";
  return report;
}

}  // namespace quorvel::cli
