#include "cli/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/run_flow_command.h"
#include "util/logger.h"

namespace quorvel::cli {
namespace {

constexpr const char* kRootLong =
    "A longer description that spans multiple lines and likely contains\n"
    "examples and usage of using your application.";
constexpr const char* kDupesLong =
    "A longer description that spans multiple lines and likely contains examples\n"
    "and usage of using your command.";

// Options of the root command. All but `toggle` are accepted by every
// sub-command too (unless it defines an option of the same name); no command
// reads them.
struct RootOptions {
  bool toggle = false;
  std::vector<std::string> input;
  std::string format = "json";
  std::string outputLevel = "summary";
  std::vector<std::string> fields;
  std::string preset;
  std::string config;
};

struct FlowCommandOptions {
  std::vector<std::string> input;
  std::string output;
  std::string format = "json";
  std::string fields;
  std::string mode = "dedupe";
};

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 8080;
  bool open = true;
  bool devui = false;
  std::string config;
};

struct FlowCommandText {
  const char* name;
  const char* description;
  const char* defaultOutput;
  const char* startLine;    // printf format with the file count
  const char* failureLine;  // followed by the error
};

const FlowCommandText kFlowCommands[] = {
    {"profile", "Generate record and field-level profiles from input file(s)", "profile_summary.json",
     "🧪 Profiling %d file(s)...\n", "❌ Profiling failed:"},
    {"mdm", "Run MDM type inference and tagging on input files", "mdm_summary.json",
     "🧬 Running MDM inference on %d file(s)...\n", "❌ MDM inference failed:"},
    {"validate", "Run data quality validation based on DQ rules", "dq_summary.json", "🔎 Validating %d file(s)...\n",
     "❌ Validation failed:"},
    {"match", "Perform fuzzy matching and deduplication across records", "match_summary.json",
     "🤝 Matching %d file(s)...\n", "❌ Matching failed:"},
};

// Adds the root's persistent options to `sub`, skipping names it defines.
void AddPersistentOptions(CLI::App& sub, RootOptions& root) {
  auto has = [&](const std::string& name) { return sub.get_option_no_throw("--" + name) != nullptr; };
  if (!has("input")) {
    sub.add_option("-i,--input", root.input, "Input file(s) or folder")->delimiter(',')->group("Global Options");
  }
  if (!has("format")) {
    sub.add_option("-f,--format", root.format, "Output format: json, csv, html")
        ->capture_default_str()
        ->group("Global Options");
  }
  if (!has("output-level")) {
    sub.add_option("-l,--output-level", root.outputLevel, "Verbosity level: summary, detailed, dqonly")
        ->capture_default_str()
        ->group("Global Options");
  }
  if (!has("fields")) {
    sub.add_option("--fields", root.fields, "Comma-separated list of fields to include")
        ->delimiter(',')
        ->group("Global Options");
  }
  if (!has("preset")) {
    sub.add_option("--preset", root.preset, "Optional preset (kestrel, plover, avocet)")->group("Global Options");
  }
  if (!has("config")) {
    sub.add_option("--config", root.config, "Path to config.json overrides")->group("Global Options");
  }
}

// The input list as the user meant it: `--input ""` is an empty list, and
// items stay as written otherwise.
std::vector<std::string> InputList(const std::vector<std::string>& raw) {
  for (const auto& v : raw) {
    if (!v.empty()) return raw;
  }
  return {};
}

std::vector<std::string> SplitOnComma(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    out.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

int RunFlowAction(const FlowCommandText& text, const FlowCommandOptions& opts, const std::string& configPath) {
  std::vector<std::string> inputs = InputList(opts.input);
  if (inputs.empty()) {
    std::printf("❌ No input files specified. Use --input to provide at least one.\n");
    return 1;
  }
  if (opts.format != "json" && opts.format != "csv") {
    Log("Unsupported format: " + opts.format + ". Use json or csv.");
    return 1;
  }
  std::vector<std::string> fields;
  if (!opts.fields.empty()) fields = SplitOnComma(opts.fields);

  std::printf(text.startLine, static_cast<int>(inputs.size()));
  std::fflush(stdout);

  std::string command = text.name;
  // Only `match` passes its mode; `mdm` passes no settings path either.
  std::string mode = command == "match" ? opts.mode : std::string();
  std::string settings = command == "mdm" ? std::string() : configPath;
  Status st = RunFlowCommand(command, inputs, opts.output, opts.format, fields, mode, settings);
  if (!st.ok()) {
    Log(text.failureLine, st.error());
    return 1;
  }
  return 0;
}

int RunServerAction(const ServerOptions& opts) {
  if (opts.port > 0) setenv("PORT", std::to_string(opts.port).c_str(), 1);
  if (!opts.config.empty()) setenv("QUORVEL_CONFIG", opts.config.c_str(), 1);
  Log("❌ Server failed: the HTTP server is not available in this build");
  return 1;
}

// The deepest sub-command the parser reached, for the usage on errors.
const CLI::App* DeepestParsed(const CLI::App& app) {
  for (const CLI::App* sub : app.get_subcommands()) return DeepestParsed(*sub);
  return &app;
}

// The root's own help; App::help() would describe the parsed sub-command.
std::string RootHelp(const CLI::App& app) {
  return app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
}

}  // namespace

int RunCommandLine(int argc, const char* const* argv) {
  CLI::App app("A brief description of your application", "quorvel");
  app.require_subcommand(0, 1);

  RootOptions root;
  app.add_flag("-t,--toggle", root.toggle, "Help message for toggle");
  app.add_option("-i,--input", root.input, "Input file(s) or folder")->delimiter(',');
  app.add_option("-f,--format", root.format, "Output format: json, csv, html")->capture_default_str();
  app.add_option("-l,--output-level", root.outputLevel, "Verbosity level: summary, detailed, dqonly")
      ->capture_default_str();
  app.add_option("--fields", root.fields, "Comma-separated list of fields to include")->delimiter(',');
  app.add_option("--preset", root.preset, "Optional preset (kestrel, plover, avocet)");
  app.add_option("--config", root.config, "Path to config.json overrides");

  // Never bound to an option, so always empty: flow commands run with the
  // built-in profiler settings.
  std::string configPath;

  FlowCommandOptions flowOpts[std::size(kFlowCommands)];
  std::vector<CLI::App*> flowApps;
  for (size_t i = 0; i < std::size(kFlowCommands); ++i) {
    const FlowCommandText& text = kFlowCommands[i];
    FlowCommandOptions& opts = flowOpts[i];
    opts.output = text.defaultOutput;
    CLI::App* sub = app.add_subcommand(text.name, text.description);
    sub->add_option("-i,--input", opts.input, "Path(s) to input CSV file(s)")->delimiter(',');
    sub->add_option("-o,--output", opts.output, "Output file path")->capture_default_str();
    sub->add_option("-f,--format", opts.format, "Output format: json, csv")->capture_default_str();
    sub->add_option("--fields", opts.fields, "Comma-separated list of output fields");
    if (std::string(text.name) == "match") {
      sub->add_option("--mode", opts.mode, "Set matching mode: 'dedupe' or 'er'")->capture_default_str();
    }
    AddPersistentOptions(*sub, root);
    flowApps.push_back(sub);
  }

  CLI::App* dupes = app.add_subcommand("dupes", "A brief description of your command");
  dupes->footer(kDupesLong);
  AddPersistentOptions(*dupes, root);

  ServerOptions serverOpts;
  CLI::App* server = app.add_subcommand("server", "Run Quorvel as an HTTP server");
  server->add_option("--host", serverOpts.host, "Bind address (unused in current server)")->capture_default_str();
  server->add_option("--port", serverOpts.port, "HTTP port")->capture_default_str();
  server->add_flag("--open", serverOpts.open, "Open browser on start (unused in current server)")
      ->capture_default_str();
  server->add_flag("--devui", serverOpts.devui, "Serve UI from disk instead of embedded (unused in current server)");
  server->add_option("--config", serverOpts.config, "Path to config.json overrides (exported as QUORVEL_CONFIG)");
  AddPersistentOptions(*server, root);

  std::vector<std::string> helpTopic;
  CLI::App* help = app.add_subcommand("help", "Help about any command");
  help->add_option("command", helpTopic, "Command to describe");

  // Set last: sub-commands inherit the footer of their parent at creation.
  app.footer(kRootLong);

  try {
    app.parse(argc, argv);
    for (size_t i = 0; i < flowApps.size(); ++i) {
      if (flowApps[i]->parsed() && flowApps[i]->get_option("--input")->count() == 0) {
        throw CLI::RequiredError("required flag(s) \"input\" not set", CLI::ExitCodes::RequiredError);
      }
    }
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "Error: " << e.what() << "\n" << DeepestParsed(app)->help();
    return 1;
  }

  for (size_t i = 0; i < flowApps.size(); ++i) {
    if (flowApps[i]->parsed()) return RunFlowAction(kFlowCommands[i], flowOpts[i], configPath);
  }
  if (dupes->parsed()) {
    std::printf("dupes called\n");
    return 0;
  }
  if (server->parsed()) return RunServerAction(serverOpts);
  if (help->parsed()) {
    const CLI::App* topic = &app;
    if (!helpTopic.empty()) {
      const CLI::App* found = nullptr;
      for (const CLI::App* sub : app.get_subcommands({})) {
        if (sub->get_name() == helpTopic.front()) found = sub;
      }
      if (found == nullptr) {
        std::cerr << "Unknown help topic \"" << helpTopic.front() << "\".\n";
        std::cout << RootHelp(app);
        return 0;
      }
      topic = found;
    }
    std::cout << (topic == &app ? RootHelp(app) : topic->help());
    return 0;
  }
  std::cout << app.help();
  return 0;
}

}  // namespace quorvel::cli
