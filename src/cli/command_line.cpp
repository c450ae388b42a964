/*
 * Builds the command-line parser, turns its result into option structs and hands them to the code
 * that does the work. RunCommandLine binds every option to a local variable, parses, settles the
 * log level and then runs the one sub-command that was reached. The flow commands go through
 * RunFlowAction, which refuses bad option values before RunFlowCommand starts any work; the server
 * command passes its port and settings file on through environment variables. The kFlowCommands
 * table drives both the registration and the dispatch of the flow commands, so one index must mean
 * the same command in both loops.
 */
#include "cli/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/run_flow_command.h"
#include "server/http_server.h"
#include "config/user_config.h"
#include "util/logger.h"

namespace quorvel::cli {
namespace {

constexpr const char* kRootDescription =
    "Quorvel profiles, checks and de-duplicates tabular data in delimited text files (CSV, TSV, ';' or '|'\n"
    "separated). Files with the same columns are reported together as one group.";

constexpr const char* kRootFooter =
    "Examples:\n"
    "  quorvel profile -i customers.csv,orders.csv\n"
    "  quorvel validate -i customers.csv -f csv -o dq.csv\n"
    "  quorvel match -i customers.csv --mode er\n"
    "\n"
    "Log lines go to standard error: start, warnings and errors by default; -v/--verbose or the\n"
    "environment variable QUORVEL_LOG_LEVEL=debug adds per-record and per-field detail. Any failure,\n"
    "including an input that could not be read, ends with exit status 1.";

constexpr const char* kDupesDescription =
    "Reserved for a duplicate report; it only prints \"dupes called\" (use match to find duplicates)";

// These three lists are only message and help text. The tests themselves are in RunFlowAction,
// config::ParseFlowMode and config::ParseMatcher, so a newly accepted value has to be added there
// as well as here.
constexpr const char* kValidFormats = "json, csv";
constexpr const char* kValidModes = "dedupe, er, profile";
constexpr const char* kValidMatchers = "exact, fuzzy";

// Receives the parsed options of one flow command. The defaults matter even where an option is not
// offered: only match registers the mode and matcher options, and the other commands keep these
// values, which pass RunFlowAction's checks.
struct FlowCommandOptions {
  std::vector<std::string> input;
  std::string output;
  std::string format = "json";
  // Raw comma-separated text, split in RunFlowAction. Empty leaves the choice of columns to the
  // command's preset.
  std::string fields;
  std::string mode = "dedupe";
  // Empty: the settings' matcher (matching.matcher), else exact.
  std::string matcher;
  std::string matchFields;
  // 0 means not given: RunFlowCommand overrides the settings' probability only for a value above
  // 0.
  double matchProbability = 0;
  std::string config;
};

struct ServerOptions {
  std::string host = "127.0.0.1";
  // 0: not given, so PORT (else 8080) decides.
  int port = 0;
  bool open = true;
  bool devui = false;
  std::string config;
};

// The fixed texts of one flow command. The name is also the key that RunFlowCommand looks up in
// FlowPresets. Since startLine is itself the printf format, it must hold exactly one %d and no
// other conversion.
struct FlowCommandText {
  const char* name;
  const char* description;
  const char* defaultOutput;
  const char* startLine;    // printf format with the file count
  const char* failureLine;  // followed by the error
};

// RunCommandLine keeps its options and parser pointers in arrays with the same order as this
// table. A new entry needs a preset of the same name, or its run ends with "unrecognized command".
const FlowCommandText kFlowCommands[] = {
    {"profile",
     "Profile every column of the input file(s): counts, nulls, distinct values, lengths, formats, inferred type "
     "and MDM meaning",
     "profile_summary.json", "🧪 Profiling %d file(s)...\n", "❌ Profiling failed:"},
    {"mdm",
     "Profile the input file(s) and tag each column with its master-data (MDM) meaning, such as "
     "Person/EmailAddress",
     "mdm_summary.json", "🧬 Running MDM inference on %d file(s)...\n", "❌ MDM inference failed:"},
    {"validate",
     "Profile the input file(s), infer each column's data-quality rules, check every value against them and "
     "report the failures",
     "dq_summary.json", "🔎 Validating %d file(s)...\n", "❌ Validation failed:"},
    {"match", "Find records that describe the same thing: matched pairs (dedupe) or entity clusters (er)",
     "match_summary.json", "🤝 Matching %d file(s)...\n", "❌ Matching failed:"},
};

// Adds the verbosity flag, which every command accepts.
void AddVerboseFlag(CLI::App& app, bool& verbose) {
  app.add_flag("-v,--verbose", verbose,
               "Also log per-record and per-field detail (same as QUORVEL_LOG_LEVEL=debug)");
}

// The input list as the user meant it: `--input ""` is an empty list, and
// items stay as written otherwise.
std::vector<std::string> InputList(const std::vector<std::string>& raw) {
  // One non-empty item is enough to keep the whole list, blanks included: {"", "a.csv"} comes back
  // as two items, while {"", ""} comes back empty.
  for (const auto& v : raw) {
    if (!v.empty()) return raw;
  }
  return {};
}

// Splits without trimming or dropping anything: "a,,b" gives "a", "" and "b". Empty text gives one
// empty item, not none, so callers test for empty text before calling.
std::vector<std::string> SplitOnComma(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    // After the last comma find returns npos, and substr cuts the huge count down to the rest of
    // the text. For "a,b" the first pass takes 1 character from 0, the second starts at 2 and
    // takes "b".
    out.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// Checks the options from cheapest to dearest, runs the flow and turns its report into an exit
// status. The checks come before the start line is printed, so a refused option never looks like a
// run that began.
int RunFlowAction(const FlowCommandText& text, const FlowCommandOptions& opts) {
  std::vector<std::string> inputs = InputList(opts.input);
  if (inputs.empty()) {
    std::printf("❌ No input files specified. Use --input to provide at least one.\n");
    return 1;
  }
  if (opts.format != "json" && opts.format != "csv") {
    Log("Unsupported format: " + opts.format + ". Use one of: " + kValidFormats + ".");
    return 1;
  }
  // Other commands have no --mode option and later send an empty mode, which RunFlowCommand reads
  // as dedupe.
  if (std::string(text.name) == "match" && !config::ParseFlowMode(opts.mode).ok()) {
    Log("Unsupported mode: " + opts.mode + ". Use one of: " + kValidModes + ".");
    return 1;
  }
  if (std::string(text.name) == "match" && !opts.matcher.empty() && !config::ParseMatcher(opts.matcher).ok()) {
    Log("Unsupported matcher: " + opts.matcher + ". Use one of: " + kValidMatchers + ".");
    return 1;
  }
  // 0 is allowed because it stands for "not given"; 1 is refused, so 0.99 passes and 1.0 does not.
  if (opts.matchProbability < 0 || opts.matchProbability >= 1) {
    Log("Unsupported match probability: " + std::to_string(opts.matchProbability) +
        ". Give a number from 0 up to (not including) 1.");
    return 1;
  }
  if (Status writable = CheckOutputPath(opts.output); !writable.ok()) {
    Log(text.failureLine, writable.error());
    return 1;
  }
  std::vector<std::string> fields;
  if (!opts.fields.empty()) fields = SplitOnComma(opts.fields);

  std::printf(text.startLine, static_cast<int>(inputs.size()));
  // Pushes the start line out before the long work; when standard output is a pipe or a file it
  // would otherwise sit in the buffer until much later.
  std::fflush(stdout);

  std::string command = text.name;
  std::string mode = command == "match" ? opts.mode : std::string();
  // Stays at its defaults for commands other than match, which leaves the matcher, its fields and
  // its probability to the settings.
  MatcherChoice matcher;
  if (command == "match") {
    // Dereferencing the result relies on the ParseMatcher check above, which has already returned
    // for an unknown name.
    if (!opts.matcher.empty()) matcher.Matcher = *config::ParseMatcher(opts.matcher);
    if (!opts.matchFields.empty()) matcher.Fields = SplitOnComma(opts.matchFields);
    matcher.Probability = opts.matchProbability;
  }
  Result<FlowRunReport> report =
      RunFlowCommand(command, inputs, opts.output, opts.format, fields, mode, opts.config, matcher);
  if (!report.ok()) {
    Log(text.failureLine, report.error());
    return 1;
  }
  // A report can be ok and still list failed inputs: the others were read and their results
  // written.
  for (const FailedInput& failed : report->Failed) {
    std::printf("⚠️ Not read: %s (%s)\n", failed.Path.c_str(), failed.Reason.c_str());
  }
  std::printf("%s\n", report->Written.c_str());
  if (!report->Failed.empty()) {
    std::printf("❌ %d of %d input(s) could not be read; their results are missing\n",
                static_cast<int>(report->Failed.size()), static_cast<int>(inputs.size()));
  }
  std::fflush(stdout);
  // A partial result counts as a failure for scripts: with 1 of 3 inputs unread the output file
  // exists, yet the status is 1.
  return report->Failed.empty() ? 0 : 1;
}

int RunServerAction(const ServerOptions& opts) {
  // The last argument makes setenv replace a PORT already in the environment, so the option wins
  // over it. Both variables are set before Start is called, so that they are in place when the
  // server runs.
  if (opts.port > 0) setenv("PORT", std::to_string(opts.port).c_str(), 1);
  if (!opts.config.empty()) setenv("QUORVEL_CONFIG", opts.config.c_str(), 1);
  server::Start(opts.host);
}

// The deepest sub-command the parser reached, for the usage on errors.
const CLI::App* DeepestParsed(const CLI::App& app) {
  // Without an argument get_subcommands lists only the sub-commands that were parsed. The loop
  // returns on its first pass, which is enough because the root accepts at most one.
  for (const CLI::App* sub : app.get_subcommands()) return DeepestParsed(*sub);
  return &app;
}

// The root's own help; App::help() would describe the parsed sub-command.
std::string RootHelp(const CLI::App& app) {
  return app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
}

}  // namespace

int RunCommandLine(int argc, const char* const* argv) {
  CLI::App app(kRootDescription, "quorvel");
  // None is allowed, so a bare call reaches the help at the end. The limit of one also lets "help
  // profile" read "profile" as the topic and not as a second command.
  app.require_subcommand(0, 1);
  app.footer(kRootFooter);

  // One variable serves the root and every sub-command, so the flag works on either side of the
  // command name.
  bool verbose = false;
  AddVerboseFlag(app, verbose);

  // The parser keeps references to these members and writes to them during parse, so the array
  // must stay in place and outlive that call.
  FlowCommandOptions flowOpts[std::size(kFlowCommands)];
  std::vector<CLI::App*> flowApps;
  for (size_t i = 0; i < std::size(kFlowCommands); ++i) {
    const FlowCommandText& text = kFlowCommands[i];
    FlowCommandOptions& opts = flowOpts[i];
    // Must come before the option is added, because capture_default_str copies the value held at
    // that moment into the help text.
    opts.output = text.defaultOutput;
    CLI::App* sub = app.add_subcommand(text.name, text.description);
    sub->add_option("-i,--input", opts.input,
                    "Input file(s): repeat the option or separate paths with commas (required)")
        ->delimiter(',');
    sub->add_option("-o,--output", opts.output, "Output file; its folder must exist")->capture_default_str();
    sub->add_option("-f,--format", opts.format, std::string("Output format: ") + kValidFormats)
        ->capture_default_str();
    sub->add_option("--fields", opts.fields,
                    "Comma-separated columns of the CSV output (default: the command's own set)");
    if (std::string(text.name) == "match") {
      sub->add_option("--mode", opts.mode,
                      "Matching mode: dedupe (matched pairs to <output>_matches.json), er (entity clusters to "
                      "<output>_entities.json) or profile (no match file)")
          ->capture_default_str();
      sub->add_option("--matcher", opts.matcher,
                      "Matcher: exact (records whose key fields are equal) or fuzzy (probabilistic: names, "
                      "addresses, dates, phones and e-mails that nearly agree; each pair gets a match "
                      "probability and a per-field explanation); default: the setting matching.matcher, else exact");
      sub->add_option("--match-fields", opts.matchFields,
                      "Fuzzy matcher: comma-separated columns to compare, each column or column:kind "
                      "(kinds: first_name, last_name, full_name, org_name, address, city, postcode, date, "
                      "phone, email, identifier, category, text); default: chosen from the profiles");
      sub->add_option("--match-probability", opts.matchProbability,
                      "Fuzzy matcher: least match probability of an accepted pair (default 0.9, or the "
                      "setting matching.matchProbability)");
    }
    sub->add_option("--config", opts.config, "Profiler settings file (JSON) replacing the built-in settings");
    AddVerboseFlag(*sub, verbose);
    sub->footer("");
    flowApps.push_back(sub);
  }

  CLI::App* dupes = app.add_subcommand("dupes", kDupesDescription);
  AddVerboseFlag(*dupes, verbose);
  dupes->footer("");

  ServerOptions serverOpts;
  CLI::App* server = app.add_subcommand("server", "Run Quorvel as an HTTP server with its web UI");
  server->add_option("--host", serverOpts.host, "Bind address (0.0.0.0 for all interfaces)")->capture_default_str();
  server->add_option("--port", serverOpts.port, "HTTP port (default: $PORT, else 8080)");
  server->add_flag("--open", serverOpts.open, "Open browser on start (unused in current server)")
      ->capture_default_str();
  server->add_flag("--devui", serverOpts.devui, "Serve UI from disk instead of embedded (unused in current server)");
  server->add_option("--config", serverOpts.config, "Path to config.json overrides (exported as QUORVEL_CONFIG)");
  AddVerboseFlag(*server, verbose);
  server->footer("");

  std::vector<std::string> helpTopic;
  CLI::App* help = app.add_subcommand("help", "Describe the program, or one command");
  help->add_option("command", helpTopic, "Command to describe");
  help->footer("");

  try {
    app.parse(argc, argv);
    for (size_t i = 0; i < flowApps.size(); ++i) {
      // Tested by hand inside the try block so that a missing input takes the same route as a
      // parse error, with the command's usage. An input given as empty text has a count above 0
      // and is refused later, in RunFlowAction.
      if (flowApps[i]->parsed() && flowApps[i]->get_option("--input")->count() == 0) {
        throw CLI::RequiredError("required flag(s) \"input\" not set", CLI::ExitCodes::RequiredError);
      }
    }
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Returns 1 instead of calling app.exit, which would give the library's own error codes as the
    // exit status.
    std::cerr << "Error: " << e.what() << "\n" << DeepestParsed(app)->help();
    return 1;
  }

  const char* level = std::getenv("QUORVEL_LOG_LEVEL");
  // Set after parsing, since the flag must be known, and before any command runs. The flag wins
  // over the environment variable, and the null test covers a variable that is not set.
  SetLogLevel(verbose ? LogLevel::kDebug : ParseLogLevel(level != nullptr ? level : ""));

  for (size_t i = 0; i < flowApps.size(); ++i) {
    if (flowApps[i]->parsed()) return RunFlowAction(kFlowCommands[i], flowOpts[i]);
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
      // The empty filter asks for all registered sub-commands; the call without arguments would
      // list only the parsed one, which here is help itself.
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
    // The root needs RootHelp because the help command was parsed and app.help() would describe
    // that. Any other topic was not parsed further and describes itself.
    std::cout << (topic == &app ? RootHelp(app) : topic->help());
    return 0;
  }
  // No sub-command was parsed on this path, so app.help() does describe the root.
  std::cout << app.help();
  return 0;
}

}  // namespace quorvel::cli
