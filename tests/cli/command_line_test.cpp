// The command line seen from outside: exit statuses, messages and where they
// are printed.
#include <map>
#include <set>
#include <string>
#include <vector>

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

namespace quorvel {
namespace {

using ::testing::HasSubstr;
using testing_support::RunQuorvel;
using testing_support::ScratchDir;

// Ten customers, the first repeated twice and the second once: four pairs of
// exact duplicates.
constexpr const char* kPlantedDuplicates =
    "CustomerID,First Name,Last Name,Email,Phone,Postcode\n"
    "C001,Ann,Smith,ann.smith@example.com,07700 900001,SW1A 1AA\n"
    "C002,Bob,Jones,bob.jones@example.com,07700 900002,M1 2AB\n"
    "C003,Cara,Brown,cara.brown@example.com,07700 900003,LS1 3CD\n"
    "C001,Ann,Smith,ann.smith@example.com,07700 900001,SW1A 1AA\n"
    "C004,Dan,Patel,dan.patel@example.com,07700 900004,BS1 4EF\n"
    "C005,Eve,Wood,eve.wood@example.com,07700 900005,G2 5GH\n"
    "C002,Bob,Jones,bob.jones@example.com,07700 900002,M1 2AB\n"
    "C006,Fay,Hall,fay.hall@example.com,07700 900006,CF10 6IJ\n"
    "C001,Ann,Smith,ann.smith@example.com,07700 900001,SW1A 1AA\n"
    "C007,Gus,Green,gus.green@example.com,07700 900007,B3 7KL\n";

TEST(CommandLineMatch, DedupeFindsEveryPlantedPairAndNoOther) {
  ScratchDir dir;
  dir.Write("people.csv", kPlantedDuplicates);
  auto run = RunQuorvel(dir, {"match", "-i", "people.csv"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("✅ Matching complete: 4 matches\n"));
  EXPECT_THAT(run.out, HasSubstr("📄 Match results saved to: match_summary_matches.json\n"));

  Result<Json> matches = ParseJsonText(dir.Read("match_summary_matches.json"));
  ASSERT_TRUE(matches.ok());
  std::set<std::pair<std::string, std::string>> pairs;
  for (const Json& m : *matches) {
    EXPECT_EQ(m["Score"], 1);
    pairs.emplace(m["RecordARowID"], m["RecordBRowID"]);
  }
  const std::set<std::pair<std::string, std::string>> planted = {{"people_csv|0", "people_csv|3"},
                                                                 {"people_csv|0", "people_csv|8"},
                                                                 {"people_csv|3", "people_csv|8"},
                                                                 {"people_csv|1", "people_csv|6"}};
  EXPECT_EQ(pairs, planted);
  // The run's own summary is still written.
  EXPECT_TRUE(ParseJsonText(dir.Read("match_summary.json")).ok());
}

TEST(CommandLineMatch, EntityModeWritesClustersAndIgnoresCase) {
  ScratchDir dir;
  dir.Write("people.csv", kPlantedDuplicates);
  auto run = RunQuorvel(dir, {"match", "-i", "people.csv", "--mode", "ER"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("📄 Entity clusters saved to: match_summary_entities.json\n"));
  EXPECT_EQ(dir.Read("match_summary_matches.json"), "");

  Result<Json> clusters = ParseJsonText(dir.Read("match_summary_entities.json"));
  ASSERT_TRUE(clusters.ok());
  std::map<int, std::vector<std::string>> membersByCount;
  for (const Json& c : *clusters) {
    EXPECT_EQ(c["properties"]["SourceFiles"], Json::array({"people_csv"}));
    EXPECT_TRUE(c.contains("LinkedEntities"));
    std::vector<std::string> ids;
    for (const Json& r : c["records"]) ids.push_back(r["ID"]);
    membersByCount[c["properties"]["RecordCount"]] = ids;
  }
  EXPECT_EQ(membersByCount[3], (std::vector<std::string>{"people_csv|0", "people_csv|3", "people_csv|8"}));
  EXPECT_EQ(membersByCount[2], (std::vector<std::string>{"people_csv|1", "people_csv|6"}));
}

TEST(CommandLineMatch, CsvFormatWritesTheTitleRowBesideTheMatches) {
  ScratchDir dir;
  dir.Write("people.csv", kPlantedDuplicates);
  auto run = RunQuorvel(dir, {"match", "-i", "people.csv", "-f", "csv", "-o", "out.csv"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string titles =
      "Field Name,Total,Distinct,Null,Completion,Inferred,Min,Max,Avg Length,Max Length,Format Example\n";
  EXPECT_THAT(run.out, HasSubstr("\n📊 Match CSV Output Preview:\n" + titles));
  EXPECT_EQ(dir.Read("out.csv"), titles);
  EXPECT_THAT(dir.Read("out_matches.json"), HasSubstr("people_csv|8"));
}

}  // namespace
}  // namespace quorvel
