// The command line seen from outside: exit statuses, messages and where they
// are printed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/run_program.h"
#include "util/json_reader.h"

namespace quorvel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::RunQuorvel;
using testing_support::ScratchDir;

TEST(CommandLine, RootAloneAndHelpPrintUsage) {
  ScratchDir dir;
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"help"}, {"--help"}}) {
    auto run = RunQuorvel(dir, args);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_THAT(run.out, HasSubstr("A brief description of your application"));
    for (const char* sub : {"profile", "mdm", "validate", "match", "dupes", "server"}) {
      EXPECT_THAT(run.out, HasSubstr(sub));
    }
  }
  auto sub = RunQuorvel(dir, {"help", "match"});
  EXPECT_EQ(sub.exitCode, 0);
  EXPECT_THAT(sub.out, HasSubstr("Set matching mode: 'dedupe' or 'er'"));
}

TEST(CommandLine, DupesIsAPlaceholder) {
  ScratchDir dir;
  auto run = RunQuorvel(dir, {"dupes"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "dupes called\n");
}

TEST(CommandLine, ParserErrorsExitOneWithUsage) {
  ScratchDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"profile"}, "required flag(s) \"input\" not set"},
      {{"validate", "-o", "x.json"}, "required flag(s) \"input\" not set"},
      {{"profile", "-i", "a.csv", "--nosuch"}, "--nosuch"},
      {{"nosuch"}, "nosuch"},
      {{"match", "-i", "a.csv", "--mode"}, "--mode"},
  };
  for (const auto& c : cases) {
    auto run = RunQuorvel(dir, c.args);
    EXPECT_EQ(run.exitCode, 1) << c.args[0];
    EXPECT_THAT(run.err, HasSubstr(c.message)) << c.args[0];
    EXPECT_THAT(run.err, HasSubstr("Usage:")) << c.args[0];
  }
}

TEST(CommandLine, FlowCommandsCheckOptionsBeforeStarting) {
  ScratchDir dir;
  auto empty = RunQuorvel(dir, {"profile", "--input", ""});
  EXPECT_EQ(empty.exitCode, 1);
  EXPECT_EQ(empty.out, "❌ No input files specified. Use --input to provide at least one.\n");

  // Formats are case-sensitive and limited to json and csv; nothing starts.
  for (const char* format : {"xml", "JSON", "html"}) {
    auto run = RunQuorvel(dir, {"mdm", "-i", "a.csv", "-f", format});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, HasSubstr(std::string("Unsupported format: ") + format + ". Use json or csv."));
    EXPECT_THAT(run.out, Not(HasSubstr("Running MDM inference")));
  }
}

TEST(CommandLine, FlowCommandsPrintStartLineAndFailureLine) {
  ScratchDir dir;
  struct Case {
    const char* command;
    const char* start;
    const char* failure;
  };
  const Case cases[] = {
      {"profile", "🧪 Profiling 3 file(s)...\n", "❌ Profiling failed: "},
      {"mdm", "🧬 Running MDM inference on 3 file(s)...\n", "❌ MDM inference failed: "},
      {"validate", "🔎 Validating 3 file(s)...\n", "❌ Validation failed: "},
      {"match", "🤝 Matching 3 file(s)...\n", "❌ Matching failed: "},
  };
  for (const auto& c : cases) {
    // Three paths from a repeated option and a comma-separated value; the
    // persistent --config is accepted and ignored.
    auto run = RunQuorvel(dir, {c.command, "-i", "a.csv,b.csv", "-i", "c.csv", "--config", "nosuch.json"});
    EXPECT_EQ(run.out, c.start) << c.command;
    EXPECT_THAT(run.err, HasSubstr(c.failure)) << c.command;
    EXPECT_EQ(run.exitCode, 1) << c.command;
  }
}

TEST(CommandLine, ServerParsesItsOptionsAndEndsHonestly) {
  ScratchDir dir;
  auto run = RunQuorvel(dir, {"server", "--port", "9090", "--config", "x.json", "--open=false"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_THAT(run.err, HasSubstr("HTTP server is not available"));
  auto bad = RunQuorvel(dir, {"server", "--port", "eighty"});
  EXPECT_EQ(bad.exitCode, 1);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

using ::testing::HasSubstr;
using testing_support::RunQuorvel;
using testing_support::ScratchDir;

std::string Example(const std::string& name) { return std::string(QUORVEL_SOURCE_DIR) + "/examples/" + name; }

TEST(CommandLineProfile, WritesTheGroupsAsJson) {
  ScratchDir dir;
  auto run = RunQuorvel(dir, {"profile", "-i", Example("customers_north.csv"), "-i",
                              Example("customers_south.csv") + "," + Example("products.csv")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "🧪 Profiling 3 file(s)...\n");
  Result<Json> doc = ParseJsonText(dir.Read("profile_summary.json"));
  ASSERT_TRUE(doc.ok());
  // The two customer files share a layout written differently.
  ASSERT_EQ(doc->size(), 2u);
  const Json& customers = (*doc)["address|balance|city|customerid|dateofbirth|email|firstname|lastname|phone|postcode|status"];
  EXPECT_EQ(customers["TotalFiles"], 2);
  EXPECT_EQ(customers["TotalRecords"], 79);
  EXPECT_TRUE(customers["FieldNameProfile"].contains("customer_id"));
  EXPECT_TRUE(customers["FieldNameProfile"].contains("CustomerID"));
  EXPECT_EQ(dir.Read("profile_summary.json").back(), '\n');
}

TEST(CommandLineProfile, CsvPreviewAndOutputAgree) {
  ScratchDir dir;
  auto run = RunQuorvel(dir, {"mdm", "-i", Example("products.csv"), "-f", "csv", "--fields", "FieldName,nosuch",
                              "-o", "out.csv"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string rows = "FieldName,nosuch\nSKU,\nProduct Name,\nCategory,\nUnit Price,\nStock,\nSupplier,\nNotes,\n";
  EXPECT_EQ(run.out, "🧬 Running MDM inference on 1 file(s)...\n\n📊 Mdm CSV Output Preview:\n" + rows);
  EXPECT_EQ(dir.Read("out.csv"), rows);

  // The default output name does not follow the format.
  auto defaults = RunQuorvel(dir, {"profile", "-i", Example("products.csv"), "-f", "csv"});
  ASSERT_EQ(defaults.exitCode, 0);
  EXPECT_THAT(dir.Read("profile_summary.json"),
              HasSubstr("FieldName,TotalCount,DistinctCount,NullCount,InferredDataType,InferredMDMField\n"));
}

TEST(CommandLineProfile, FailuresExitOne) {
  ScratchDir dir;
  auto unwritable = RunQuorvel(dir, {"profile", "-i", Example("products.csv"), "-o", "/nonexistent/dir/x.json"});
  EXPECT_EQ(unwritable.exitCode, 1);
  EXPECT_THAT(unwritable.err, HasSubstr("❌ Profiling failed: "));

  dir.Write("empty.csv", "");
  auto nothing = RunQuorvel(dir, {"validate", "-i", "empty.csv"});
  EXPECT_EQ(nothing.exitCode, 1);
  EXPECT_THAT(nothing.err, HasSubstr("❌ Validation failed: no results generated for command: validate"));
}

}  // namespace
}  // namespace quorvel
