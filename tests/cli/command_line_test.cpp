// The command line seen from outside: exit statuses, messages and where they
// are printed.
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/run_program.h"
#include "util/json_reader.h"

namespace quorvel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::RunQuorvel;
using testing_support::ScratchDir;

// Help is a success, not a usage error: each of the three ways to ask for it must exit with 0 and
// print to standard output, where a pipe or pager finds it.
TEST(CommandLine, RootAloneAndHelpDescribeEveryCommandWithoutPlaceholders) {
  ScratchDir dir;
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"help"}, {"--help"}}) {
    auto run = RunQuorvel(dir, args);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_THAT(run.out, HasSubstr("profiles, checks and de-duplicates tabular data"));
    EXPECT_THAT(run.out, HasSubstr("QUORVEL_LOG_LEVEL=debug"));
    for (const char* sub : {"profile", "mdm", "validate", "match", "dupes", "server", "--verbose"}) {
      EXPECT_THAT(run.out, HasSubstr(sub));
    }
  }
  // Every command's help: its real options, none of the scaffolding the
  // parser's templates leave behind, and no choice that would then fail.
  for (const char* command : {"", "profile", "mdm", "validate", "match", "dupes", "server"}) {
    // The empty entry stands for the root command, which is asked with --help because an empty
    // name after help would be an argument of its own.
    auto run = *command ? RunQuorvel(dir, {"help", command}) : RunQuorvel(dir, {"--help"});
    EXPECT_EQ(run.exitCode, 0) << command;
    // The list mixes template leftovers with choices the program refuses: html as a format and the
    // preset option are both rejected in FlowCommandsRefuseBadOptionsBeforeStarting, so help must
    // not offer them.
    for (const char* placeholder : {"A brief description", "A longer description", "toggle", "Help message for",
                                    "kestrel", "html", "output-level"}) {
      EXPECT_THAT(run.out, Not(HasSubstr(placeholder))) << command;
    }
  }
  auto match = RunQuorvel(dir, {"help", "match"});
  for (const char* text : {"--input", "--output", "Output format: json, csv", "dedupe", "er (entity clusters",
                           "--config", "--verbose"}) {
    EXPECT_THAT(match.out, HasSubstr(text));
  }
}

TEST(CommandLine, DupesIsAPlaceholder) {
  ScratchDir dir;
  auto run = RunQuorvel(dir, {"dupes"});
  EXPECT_EQ(run.exitCode, 0);
  // The whole output is compared, so any extra line on standard output breaks this test.
  EXPECT_EQ(run.out, "dupes called\n");
}

TEST(CommandLine, ParserErrorsExitOneWithUsage) {
  ScratchDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // One case per kind of parser error: a required option left out, an unknown option, an unknown
  // command and an option without its value. No a.csv exists in the folder, so a message about the
  // option shows that parsing failed before any file was looked for.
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

// Options that cannot work are refused before any work starts, naming what
// was wrong and, for a choice, the valid ones.
TEST(CommandLine, FlowCommandsRefuseBadOptionsBeforeStarting) {
  ScratchDir dir;
  dir.Write("a.csv", "id,name\n1,x\n");
  std::filesystem::create_directory(dir.path() / "folder");
  // An empty value counts as given, so the parser's required-option check lets it through and the
  // command has to catch it. This message goes to standard output, unlike the refusals below,
  // which are expected on standard error.
  auto empty = RunQuorvel(dir, {"profile", "--input", ""});
  EXPECT_EQ(empty.exitCode, 1);
  EXPECT_EQ(empty.out, "❌ No input files specified. Use --input to provide at least one.\n");

  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // An empty mode is refused like an unknown one instead of falling back to the default. The three
  // output cases cover a parent folder that does not exist, a target that is itself a folder, and
  // a parent that is a plain file.
  const Case cases[] = {
      // Formats are case-sensitive and limited to json and csv.
      {{"mdm", "-i", "a.csv", "-f", "xml"}, "Unsupported format: xml. Use one of: json, csv."},
      {{"mdm", "-i", "a.csv", "-f", "JSON"}, "Unsupported format: JSON. Use one of: json, csv."},
      {{"profile", "-i", "a.csv", "-f", "html"}, "Unsupported format: html. Use one of: json, csv."},
      {{"match", "-i", "a.csv", "--mode", "fuzzy"}, "Unsupported mode: fuzzy. Use one of: dedupe, er, profile."},
      {{"match", "-i", "a.csv", "--mode", ""}, "Unsupported mode: . Use one of: dedupe, er, profile."},
      {{"profile", "-i", "a.csv", "-o", "missing/out.json"},
       "❌ Profiling failed: cannot write missing/out.json: folder missing does not exist"},
      {{"validate", "-i", "a.csv", "-o", "folder"}, "❌ Validation failed: cannot write folder: it is a folder"},
      {{"match", "-i", "a.csv", "-o", "a.csv/out.json"},
       "❌ Matching failed: cannot write a.csv/out.json: a.csv is not a folder"},
      {{"profile", "-i", "a.csv", "--preset", "kestrel"}, "--preset"},
      {{"profile", "-i", "a.csv", "-l", "detailed"}, "-l"},
  };
  for (const auto& c : cases) {
    auto run = RunQuorvel(dir, c.args);
    EXPECT_EQ(run.exitCode, 1) << c.message;
    EXPECT_THAT(run.err, HasSubstr(c.message));
    // This text ends the start line of each flow command, so its absence shows that the refusal
    // came before the work began.
    EXPECT_THAT(run.out, Not(HasSubstr("file(s)..."))) << c.message;
  }
  // These are default output names; a refused run must not leave even an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "profile_summary.json"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "match_summary.json"));
}

TEST(CommandLine, FlowCommandsPrintStartLineAndFailureLine) {
  ScratchDir dir;
  struct Case {
    const char* command;
    const char* start;
    const char* failure;
  };
  // None of the three files exists, so each command gets as far as its start line and then fails.
  // The number 3 in that line proves that both ways of listing inputs were counted.
  const Case cases[] = {
      {"profile", "🧪 Profiling 3 file(s)...\n", "❌ Profiling failed: "},
      {"mdm", "🧬 Running MDM inference on 3 file(s)...\n", "❌ MDM inference failed: "},
      {"validate", "🔎 Validating 3 file(s)...\n", "❌ Validation failed: "},
      {"match", "🤝 Matching 3 file(s)...\n", "❌ Matching failed: "},
  };
  for (const auto& c : cases) {
    // Three paths from a repeated option and a comma-separated value.
    auto run = RunQuorvel(dir, {c.command, "-i", "a.csv,b.csv", "-i", "c.csv"});
    // Equality, not a substring: on failure standard output holds the start line and nothing else,
    // and the reason goes to standard error.
    EXPECT_EQ(run.out, c.start) << c.command;
    EXPECT_THAT(run.err, HasSubstr(c.failure)) << c.command;
    EXPECT_EQ(run.exitCode, 1) << c.command;

    // A settings file that cannot be read stops the run.
    auto settings = RunQuorvel(dir, {c.command, "-i", "a.csv", "--config", "nosuch.json"});
    EXPECT_EQ(settings.exitCode, 1) << c.command;
    // The input a.csv is missing as well, yet the settings file is what the failure line must
    // name.
    EXPECT_THAT(settings.err, HasSubstr(std::string(c.failure) + "failed to load tenant config")) << c.command;
    EXPECT_THAT(settings.err, HasSubstr("nosuch.json")) << c.command;
  }
}

// A server that cannot listen says why and ends with 1.
TEST(CommandLine, ServerParsesItsOptionsAndEndsHonestly) {
  ScratchDir dir;
  // Hold a loopback port so that the server cannot bind it.
  const int held = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(held, 0);
  // The zeroed address leaves the port at 0, which asks the system for any free port, so the test
  // does not depend on a fixed number being unused.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(held, 1), 0);
  socklen_t length = sizeof addr;
  // Reads back the port the system chose. The length is both input and output here: it must hold
  // the size of the buffer before the call.
  ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&addr), &length), 0);
  const std::string port = std::to_string(ntohs(addr.sin_port));
  auto run = RunQuorvel(dir, {"server", "--port", port, "--config", "x.json", "--open=false"});
  ::close(held);
  EXPECT_EQ(run.exitCode, 1);
  // Both streams are searched, so the test fixes the message but not where it is printed.
  EXPECT_THAT(run.out + run.err, HasSubstr("cannot bind"));
  auto bad = RunQuorvel(dir, {"server", "--port", "eighty"});
  EXPECT_EQ(bad.exitCode, 1);
}


// The program runs in the scratch folder, where relative names are looked up, so the shared
// examples are passed with the path of the source tree.
std::string Example(const std::string& name) { return std::string(QUORVEL_SOURCE_DIR) + "/examples/" + name; }

TEST(CommandLineProfile, WritesTheGroupsAsJson) {
  ScratchDir dir;
  auto run = RunQuorvel(dir, {"profile", "-i", Example("customers_north.csv"), "-i",
                              Example("customers_south.csv") + "," + Example("products.csv")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The 29 fields are 11 from each customer file and 7 from the products. The customer files share
  // one group, but their names are spelled differently and each spelling keeps its own profile.
  EXPECT_EQ(run.out, "🧪 Profiling 3 file(s)...\n✅ Wrote profile_summary.json: 2 groups, 29 fields (json)\n");
  Result<Json> doc = ParseJsonText(dir.Read("profile_summary.json"));
  ASSERT_TRUE(doc.ok());
  // The two customer files share a layout written differently.
  ASSERT_EQ(doc->size(), 2u);
  const Json& customers = (*doc)["address|balance|city|customerid|dateofbirth|email|firstname|lastname|phone|postcode|status"];
  EXPECT_EQ(customers["TotalFiles"], 2);
  EXPECT_EQ(customers["TotalRecords"], 79);
  EXPECT_TRUE(customers["FieldNameProfile"].contains("customer_id"));
  EXPECT_TRUE(customers["FieldNameProfile"].contains("CustomerID"));
  // The JSON file ends with a line break, as text tools expect.
  EXPECT_EQ(dir.Read("profile_summary.json").back(), '\n');
}

TEST(CommandLineProfile, CsvPreviewAndOutputAgree) {
  ScratchDir dir;
  auto run = RunQuorvel(dir, {"mdm", "-i", Example("products.csv"), "-f", "csv", "--fields", "FieldName,nosuch",
                              "-o", "out.csv"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // An unknown field name is no error: it keeps its column, and the cells stay empty. The rows are
  // not sorted by name.
  const std::string rows = "FieldName,nosuch\nSKU,\nProduct Name,\nCategory,\nUnit Price,\nStock,\nSupplier,\nNotes,\n";
  EXPECT_EQ(run.out, "🧬 Running MDM inference on 1 file(s)...\n\n📊 Mdm CSV Output Preview:\n" + rows +
                         "✅ Wrote out.csv: 1 group, 7 rows of 2 fields (csv)\n");
  // The preview and the file must hold the same bytes, so both are compared with the one expected
  // text.
  EXPECT_EQ(dir.Read("out.csv"), rows);

  // The default output name does not follow the format.
  auto defaults = RunQuorvel(dir, {"profile", "-i", Example("products.csv"), "-f", "csv"});
  ASSERT_EQ(defaults.exitCode, 0);
  // Without --fields these six columns are written. The content is CSV even though the file name
  // ends in json.
  EXPECT_THAT(dir.Read("profile_summary.json"),
              HasSubstr("FieldName,TotalCount,DistinctCount,NullCount,InferredDataType,InferredMDMField\n"));
}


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
  // One customer stands on rows 0, 3 and 8, which makes three pairs, and another on rows 1 and 6,
  // which makes one. The set below would hide a pair reported twice; this count would not.
  EXPECT_THAT(run.out, HasSubstr("✅ Matching complete: 4 matches\n"));
  EXPECT_THAT(run.out, HasSubstr("📄 Match results saved to: match_summary_matches.json\n"));

  Result<Json> matches = ParseJsonText(dir.Read("match_summary_matches.json"));
  ASSERT_TRUE(matches.ok());
  std::set<std::pair<std::string, std::string>> pairs;
  for (const Json& m : *matches) {
    // Exact duplicates must reach the full score of 1, not merely pass some threshold.
    EXPECT_EQ(m["Score"], 1);
    pairs.emplace(m["RecordARowID"], m["RecordBRowID"]);
  }
  // A row ID is the file name with its dot turned into an underscore, a bar, and the row number
  // counted from 0 after the header. The order inside a pair matters as well: the earlier row is
  // record A.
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
  // The mode is written in capitals on purpose: modes ignore case, while formats do not.
  auto run = RunQuorvel(dir, {"match", "-i", "people.csv", "--mode", "ER"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("📄 Entity clusters saved to: match_summary_entities.json\n"));
  // Entity mode must not leave a match list as well; the absent file reads as empty text.
  EXPECT_EQ(dir.Read("match_summary_matches.json"), "");

  Result<Json> clusters = ParseJsonText(dir.Read("match_summary_entities.json"));
  ASSERT_TRUE(clusters.ok());
  // Keyed by cluster size, which identifies the clusters here because the planted ones have
  // different sizes, 3 and 2. Planting another cluster of either size would need a different key.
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
  // In CSV form the match summary holds the title row alone. The matches themselves stay JSON, in
  // a file whose name is built from the output name without its extension: out.csv gives
  // out_matches.json.
  EXPECT_EQ(dir.Read("out.csv"), titles);
  EXPECT_THAT(dir.Read("out_matches.json"), HasSubstr("people_csv|8"));
}

using testing_support::ProgramRun;

// The pairs of a dedupe run's match file, as (row ID, row ID).
std::set<std::pair<std::string, std::string>> MatchedPairs(const ScratchDir& dir) {
  std::set<std::pair<std::string, std::string>> pairs;
  const std::string text = dir.Read("match_summary_matches.json");
  // A run without matches can leave no text to parse, so empty text means no pairs instead of a
  // parse failure.
  if (text.empty()) return pairs;
  Result<Json> matches = ParseJsonText(text);
  // The fatal ASSERT macros work only in functions that return void, so the failure is recorded
  // here and the next line leaves the function.
  EXPECT_TRUE(matches.ok());
  if (!matches.ok()) return pairs;
  for (const Json& m : *matches) pairs.emplace(m["RecordARowID"], m["RecordBRowID"]);
  return pairs;
}

std::string Repeat(const std::string& line, size_t times) {
  std::string out;
  // The cases below repeat a line up to 300,000 times; reserving once avoids regrowing the string
  // on the way.
  out.reserve(line.size() * times);
  for (size_t i = 0; i < times; ++i) out += line;
  return out;
}

// The largest resident size, in kilobytes, of any program this test ran.
long PeakChildKilobytes() {
  rusage usage{};
  // Covers only children that have ended and been waited for, and gives the largest single one,
  // not their sum. The unit is kilobytes on Linux; other systems may differ.
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss;
}

// Keys that are blank or null tokens never pair records, however many share
// them; a key shared by more records than can be compared is skipped with a
// warning; memory stays small. Only the planted real pair matches.
TEST(CommandLineMatchKeys, MissingAndOverfullKeysNeverPair) {
  struct Case {
    const char* name;
    std::string csv;
    std::set<std::pair<std::string, std::string>> pairs;
    const char* warning;  // empty: none expected
  };
  const std::string real = "ann.smith@example.com\nann.smith@example.com\n";
  // Expected pairs follow from counting data rows from 0. In the first case three blank keys, one
  // of spaces and five null spellings fill rows 0 to 8, so the real pair is 9 and 10. Its Status
  // column is equal on every row and still must not pair them. In the last case the shared key
  // fills rows 0 to 1499, over the limit of 1000, and the real pair after it must still be found.
  const std::vector<Case> cases = {
      {"blank and null e-mails",
       "Status,Email\n" + Repeat("active,\n", 3) + "active,  \nactive,NULL\nactive,null\nactive,N/A\nactive,n/a\n"
       "active,NA\nactive,x@example.com\nactive,x@example.com\n",
       {{"keys_csv|9", "keys_csv|10"}},
       ""},
      {"300,000 NULL e-mails", "Email\n" + Repeat("NULL\n", 300000), {}, ""},
      {"300,000 NULL e-mails and one real pair",
       "Email\n" + Repeat("NULL\n", 150000) + real + Repeat("NULL\n", 150000),
       {{"keys_csv|150000", "keys_csv|150001"}},
       ""},
      {"one placeholder e-mail on 1,500 rows",
       "Email\n" + Repeat("unknown@example.com\n", 1500) + real,
       {{"keys_csv|1500", "keys_csv|1501"}},
       "⚠️ Skipped a bin of 1500 records in group email (key \"unknown@example.com\" over Email): more than 1000 "
       "records share it"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    dir.Write("keys.csv", c.csv);
    ProgramRun run = RunQuorvel(dir, {"match", "-i", "keys.csv"});
    ASSERT_EQ(run.exitCode, 0) << c.name << "\n" << run.out;
    EXPECT_THAT(run.out, HasSubstr("✅ Matching complete: " + std::to_string(c.pairs.size()) + " matches\n")) << c.name;
    EXPECT_EQ(MatchedPairs(dir), c.pairs) << c.name;
    // An empty warning is checked as strictly as a full one: skipping null keys is normal and must
    // not be reported as a skipped bin.
    if (*c.warning) {
      EXPECT_THAT(run.out, HasSubstr(c.warning)) << c.name;
    } else {
      EXPECT_THAT(run.out, Not(HasSubstr("Skipped a bin"))) << c.name;
    }

    // Entity resolution makes no entity of the missing keys either.
    ProgramRun er = RunQuorvel(dir, {"match", "-i", "keys.csv", "--mode", "er"});
    ASSERT_EQ(er.exitCode, 0) << c.name;
    const std::string entities = dir.Read("match_summary_entities.json");
    // Adds up the records of all clusters. Each planted pair should form one cluster of two, so
    // the total is twice the number of pairs, and 0 when there is none.
    size_t clustered = 0;
    if (!entities.empty()) {
      Result<Json> clusters = ParseJsonText(entities);
      ASSERT_TRUE(clusters.ok()) << c.name;
      for (const Json& cluster : *clusters) clustered += cluster["records"].size();
    }
    EXPECT_EQ(clustered, 2 * c.pairs.size()) << c.name;
  }
  // Comparing 300,000 records pairwise would take gigabytes.
  EXPECT_LT(PeakChildKilobytes(), 256L * 1024);
}

// A column whose every value differs (a row id) is no key: the duplicates
// the other columns show are still found.
TEST(CommandLineMatchKeys, AnIdColumnDoesNotHideDuplicates) {
  const std::string people =
      "Ann,Smith,ann.smith@example.com,07700 900001\n"
      "Bob,Jones,bob.jones@example.com,07700 900002\n"
      "Cara,Brown,cara.brown@example.com,07700 900003\n"
      "Ann,Smith,ann.smith@example.com,07700 900001\n"
      "Dan,Patel,dan.patel@example.com,07700 900004\n"
      "Eve,Wood,eve.wood@example.com,07700 900005\n"
      "Bob,Jones,bob.jones@example.com,07700 900002\n"
      "Fay,Hall,fay.hall@example.com,07700 900006\n";
  const std::set<std::pair<std::string, std::string>> planted = {{"people_csv|0", "people_csv|3"},
                                                                 {"people_csv|1", "people_csv|6"}};
  struct Case {
    const char* name;
    std::string header;
    std::function<std::string(int)> id;  // the id cell of row `i`, placed first
  };
  // Three forms of unique id: a counter, a code with gaps (R-1000, R-1007, ...) and a UUID
  // look-alike. The last one appends the row number as its final digit, so it keeps its length
  // only up to ten rows.
  const std::vector<Case> cases = {
      {"row number", "RowID", [](int i) { return std::to_string(i + 1); }},
      {"record code", "id", [](int i) { return "R-" + std::to_string(1000 + 7 * i); }},
      {"uuid-like", "uuid", [](int i) { return "3f2c9a1e-0000-4000-8000-00000000000" + std::to_string(i); }},
  };
  for (const auto& c : cases) {
    std::string csv = c.header + ",First Name,Last Name,Email,Phone\n";
    size_t start = 0;
    // Cuts the text into lines, each with its line break, and puts the id in front. The text must
    // end with a line break: without one, find returns npos, end + 1 wraps to 0 and the loop
    // starts over for ever.
    for (int i = 0; start < people.size(); ++i) {
      const size_t end = people.find('\n', start);
      csv += c.id(i) + "," + people.substr(start, end + 1 - start);
      start = end + 1;
    }
    ScratchDir dir;
    dir.Write("people.csv", csv);
    ProgramRun run = RunQuorvel(dir, {"match", "-i", "people.csv"});
    ASSERT_EQ(run.exitCode, 0) << c.name;
    EXPECT_THAT(run.out, HasSubstr("✅ Matching complete: 2 matches\n")) << c.name;
    EXPECT_EQ(MatchedPairs(dir), planted) << c.name;
  }
}

// A record filed under two MDM types links its Location entity with its
// Person entity: each cluster's link names the other type's cluster.
TEST(CommandLineMatchKeys, EntityLinksNameTheOtherTypesCluster) {
  ScratchDir dir;
  // Bob Jones twice (rows 1, 6); his postcode also on row 0.
  dir.Write("er.csv",
            "First Name,Last Name,Email,Postcode\n"
            "Cy,Lee,cy.lee@example.com,M1 2AB\n"
            "Bob,Jones,bob.jones@example.com,M1 2AB\n"
            "Ann,Smith,ann.smith@example.com,SW1A 1AA\n"
            "Dan,Patel,dan.patel@example.com,BS1 4EF\n"
            "Eve,Wood,eve.wood@example.com,G2 5GH\n"
            "Fay,Hall,fay.hall@example.com,CF10 6IJ\n"
            "Bob,Jones,bob.jones@example.com,M1 2AB\n"
            "Gus,Green,gus.green@example.com,B3 7KL\n"
            "Hal,Moss,hal.moss@example.com,EH1 1AB\n");
  ProgramRun run = RunQuorvel(dir, {"match", "-i", "er.csv", "--mode", "er"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  Result<Json> clusters = ParseJsonText(dir.Read("match_summary_entities.json"));
  ASSERT_TRUE(clusters.ok());

  // The group key is the header in normalised form, sorted and joined with bars, and it is part of
  // every entity key.
  const std::string group = "email|firstname|lastname|postcode";
  // The pointers refer into the parsed document, so `clusters` has to outlive this map.
  std::map<std::string, const Json*> byType;  // bare type -> cluster
  for (const Json& c : *clusters) {
    const std::string type = c["mdmType"];
    // The type follows the last colon. If there is no colon, npos + 1 is 0 and the whole text is
    // kept.
    byType[type.substr(type.rfind(':') + 1)] = &c;
  }
  ASSERT_EQ(byType.size(), 2u);
  const Json& place = *byType.at("Location");
  const Json& person = *byType.at("Person");
  // An entity key starts with the cluster's first record. The shared postcode joins rows 0, 1 and
  // 6, so the place starts at row 0; the person is rows 1 and 6 and starts at row 1.
  EXPECT_EQ(place["entityKey"], "er_csv|0:" + group + ":Location");
  EXPECT_EQ(place["records"].size(), 3u);
  EXPECT_EQ(person["entityKey"], "er_csv|1:" + group + ":Person");
  EXPECT_EQ(person["records"].size(), 2u);

  // Exactly one link, although the two clusters share both row 1 and row 6: links are not repeated
  // per shared record, and a cluster does not link to itself.
  ASSERT_EQ(place["LinkedEntities"].size(), 1u);
  EXPECT_EQ(place["LinkedEntities"][0]["EntityKey"], person["entityKey"]);
  EXPECT_EQ(place["LinkedEntities"][0]["MDMType"], person["mdmType"]);
  ASSERT_EQ(person["LinkedEntities"].size(), 1u);
  EXPECT_EQ(person["LinkedEntities"][0]["EntityKey"], place["entityKey"]);
  EXPECT_EQ(person["LinkedEntities"][0]["MDMType"], place["mdmType"]);
}


// `ascii` as UTF-16 with a byte-order mark.
std::string Utf16(std::string_view ascii, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  // The braces build a string from a list of characters, so the zero byte is kept as data. One
  // zero byte per character is correct only for ASCII input.
  for (char c : ascii) out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
  return out;
}

// The one group of a profile summary.
Json OnlyGroup(const ScratchDir& dir, const std::string& file) {
  Result<Json> doc = ParseJsonText(dir.Read(file));
  // Callers test is_object() on the result, so a summary that is unreadable or has several groups
  // fails there instead of being indexed.
  if (!doc.ok() || doc->size() != 1) return Json();
  return doc->begin().value();
}

TEST(CommandLineInput, EveryRowOfCommonExportStylesIsRead) {
  // The quoted comma shows whether quoting is honoured, and the third row's empty address supplies
  // the one null expected below.
  const std::string rows = "name,addr,phone\nAnn,\"1 Main St, Leeds\",0113\nBob,2 High St,0114\nCy,,0115\n";
  std::string lone_cr = rows;
  std::replace(lone_cr.begin(), lone_cr.end(), '\n', '\r');
  std::string crlf;
  for (char c : rows) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  struct Case {
    const char* file;
    std::string text;
  };
  // Every variant holds the same three records, so one set of expectations serves them all. They
  // differ in blanks around quoted cells, line endings (also mixed within one file), byte-order
  // mark and encoding.
  const Case cases[] = {
      {"plain.csv", rows},
      {"blanks.csv",
       "\"name\", \"addr\", \"phone\"\n\"Ann\", \"1 Main St, Leeds\", \"0113\"\n\"Bob\",  \"2 High St\", \"0114\"\n"
       "\"Cy\", \"\", \"0115\"\n"},
      {"lone_cr.csv", lone_cr},
      {"mixed.csv", "name,addr,phone\r\nAnn,\"1 Main St, Leeds\",0113\rBob,2 High St,0114\nCy,,0115\r"},
      {"bom.csv", "\xEF\xBB\xBF" + rows},
      {"utf16le.csv", Utf16(crlf, false)},
      {"utf16be.csv", Utf16(rows, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ScratchDir dir;
    dir.Write(c.file, c.text);
    auto run = RunQuorvel(dir, {"profile", "-i", c.file});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.out, Not(HasSubstr("⚠️"))) << "no warning";
    const Json group = OnlyGroup(dir, "profile_summary.json");
    ASSERT_TRUE(group.is_object());
    EXPECT_EQ(group["GroupKey"], "addr|name|phone");
    EXPECT_EQ(group["TotalRecords"], 3);
    const Json& addr = group["FieldNameProfile"]["addr"];
    EXPECT_EQ(addr["TotalCount"], 3);
    EXPECT_EQ(addr["NullCount"], 1);
    EXPECT_EQ(addr["MaximumVal"], "2 High St");
    EXPECT_EQ(group["FieldNameProfile"]["phone"]["MaximumVal"], "0115") << "no CR inside a value";
    // This is how JSON writes a zero byte, which UTF-16 text read as single bytes would leave
    // between its characters.
    EXPECT_THAT(dir.Read("profile_summary.json"), Not(HasSubstr("\\u0000")));
  }
}

TEST(CommandLineInput, MalformedRowsAreSkippedCountedAndReported) {
  ScratchDir dir;
  dir.Write("bad.csv", "a,b\n1,x\n3,x\"y\n4,z\n");
  auto run = RunQuorvel(dir, {"profile", "-i", "bad.csv"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_THAT(run.out,
              HasSubstr("🧪 Profiling 1 file(s)...\n"
                        "⚠️  bad.csv: skipped 1 malformed row (line 3); the first: parse error on line 3, column 4: "
                        "bare \" in non-quoted field\n"));
  const Json group = OnlyGroup(dir, "profile_summary.json");
  ASSERT_TRUE(group.is_object());
  EXPECT_EQ(group["TotalRecords"], 2) << "the rows before and after the bad one";
  EXPECT_EQ(group["FieldNameProfile"]["a"]["MaximumVal"], "4");

  // Other faults: text after a closing quote, and an unterminated quote that
  // runs to the end of the input; many bad rows name the first five lines.
  struct Case {
    const char* text;
    int records;
    const char* warning;
  };
  const Case cases[] = {
      {"a,b\n\"x\"y,1\n2,3\n", 1, "skipped 1 malformed row (line 2)"},
      {"a,b\n1,2\n3,\"4\n5,6\n", 1, "skipped 1 malformed row (line 3)"},
      {"a\n1\"\n2\n3\"\n4\"\n5\"\n6\"\n7\"\n8\n", 2, "skipped 6 malformed rows (lines 2, 4, 5, 6, 7, ...)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScratchDir other;
    other.Write("f.csv", c.text);
    auto r = RunQuorvel(other, {"profile", "-i", "f.csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("⚠️  f.csv: " + std::string(c.warning)));
    EXPECT_EQ(OnlyGroup(other, "profile_summary.json")["TotalRecords"], c.records);
  }
}

TEST(CommandLineInput, RepeatedHeaderNamesKeepEveryColumn) {
  ScratchDir dir;
  // The second a cannot become a_2, because a later column already has that name, so it moves on
  // to a_3.
  dir.Write("dup.csv", "a,a,a_2,b\n1,2,3,4\n5,6,7,8\n");
  auto run = RunQuorvel(dir, {"profile", "-i", "dup.csv"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Json group = OnlyGroup(dir, "profile_summary.json");
  ASSERT_TRUE(group.is_object());
  EXPECT_EQ(group["TotalFields"], 4);
  const Json& fields = group["FieldNameProfile"];
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields["a"]["MaximumVal"], "5");
  EXPECT_EQ(fields["a_3"]["MaximumVal"], "6");
  EXPECT_EQ(fields["a_2"]["MaximumVal"], "7") << "the column named a_2 keeps its own values";
  EXPECT_EQ(fields["b"]["MaximumVal"], "8");
}

TEST(CommandLineInput, ValidateGoesOnPastAMalformedRow) {
  // More rows than one profile batch, so the near-unique id column is
  // validated by the paged pass, which reads the file again: the bad value
  // after the malformed row is found.
  std::string text = "id,code\n";
  for (int i = 0; i < 100010; ++i) {
    if (i == 50000) text += "5,x\"y\n";
    text += (i == 99000 ? std::string("abc") : std::to_string(1000000 + i)) + "," + std::to_string(i % 7) + "\n";
  }
  ScratchDir dir;
  dir.Write("big.csv", text);
  auto run = RunQuorvel(dir, {"validate", "-i", "big.csv"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("⚠️  big.csv: skipped 1 malformed row (line 50002)"));
  const Json group = OnlyGroup(dir, "dq_summary.json");
  ASSERT_TRUE(group.is_object());
  // The malformed row is not part of the total.
  EXPECT_EQ(group["TotalRecords"], 100010);
  const Json& id = group["FieldNameProfile"]["id"];
  // Confirms that the column really took the paged route; if it were exact, the checks below would
  // pass without testing the second read of the file.
  EXPECT_EQ(id["Exact"], false);
  EXPECT_EQ(id["FailedCount"], 1);
  ASSERT_EQ(id["Validation"]["Items"].size(), 1u);
  EXPECT_EQ(id["Validation"]["Items"][0]["Value"], "abc");
}

TEST(CommandLineInput, MatchGoesOnPastAMalformedRow) {
  // Two pairs of duplicates, one on each side of a malformed row; the rows
  // are numbered without it.
  ScratchDir dir;
  dir.Write("people.csv",
            "CustomerID,First Name,Last Name,Email\n"
            "C001,Ann,Smith,ann.smith@example.com\n"
            "C001,Ann,Smith,ann.smith@example.com\n"
            "C002,Bob,\"Jones\"x,bob.jones@example.com\n"
            "C003,Cara,Brown,cara.brown@example.com\n"
            "C004,Dan,Patel,dan.patel@example.com\n"
            "C003,Cara,Brown,cara.brown@example.com\n");
  auto run = RunQuorvel(dir, {"match", "-i", "people.csv"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("⚠️  people.csv: skipped 1 malformed row (line 4)"));
  EXPECT_THAT(run.out, HasSubstr("✅ Matching complete: 2 matches\n"));
  Result<Json> matches = ParseJsonText(dir.Read("match_summary_matches.json"));
  ASSERT_TRUE(matches.ok());
  std::set<std::pair<std::string, std::string>> pairs;
  for (const Json& m : *matches) pairs.emplace(m["RecordARowID"], m["RecordBRowID"]);
  EXPECT_EQ(pairs, (std::set<std::pair<std::string, std::string>>{{"people_csv|0", "people_csv|1"},
                                                                  {"people_csv|2", "people_csv|4"}}));
}


// 1 MB of bytes of every value, fixed by the seed.
std::string BinaryBytes() {
  // The C++ standard fixes the output of this generator for a given seed, so the bytes are the
  // same on every platform.
  std::mt19937 gen(7);
  std::string out(1 << 20, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

// A run in which no input gave a row fails, names every input and why, and
// writes nothing.
TEST(CommandLineInputs, NothingReadExitsOneNamingEveryInput) {
  struct File {
    const char* name;
    std::string text;  // written unless `missing`
    bool missing = false;
  };
  struct Case {
    const char* name;
    std::vector<File> files;
    std::vector<std::string> reasons;  // one per file, in order
  };
  // Some reasons stop at the opening bracket: they check that the file is named with a reason,
  // without fixing its wording.
  const std::vector<Case> cases = {
      {"missing file", {{"nosuch.csv", "", true}}, {"nosuch.csv ("}},
      {"empty file", {{"empty.csv", ""}}, {"empty.csv ("}},
      {"header only", {{"header.csv", "id,name\n"}}, {"header.csv (no rows read)"}},
      {"binary file", {{"blob.csv", BinaryBytes()}}, {"blob.csv (binary data, not delimited text)"}},
      {"three bad files",
       {{"nosuch.csv", "", true}, {"empty.csv", ""}, {"blob.csv", BinaryBytes()}},
       {"nosuch.csv (", "empty.csv (", "blob.csv (binary data"}},
  };
  for (const auto& c : cases) {
    for (const char* command : {"profile", "match"}) {
      ScratchDir dir;
      std::vector<std::string> args = {command};
      for (const File& f : c.files) {
        if (!f.missing) dir.Write(f.name, f.text);
        args.insert(args.end(), {"-i", f.name});
      }
      ProgramRun run = RunQuorvel(dir, args);
      EXPECT_EQ(run.exitCode, 1) << c.name << " " << command;
      EXPECT_THAT(run.err, HasSubstr("failed: nothing read from ")) << c.name << " " << command;
      for (const std::string& reason : c.reasons) EXPECT_THAT(run.err, HasSubstr(reason)) << c.name;
      // Builds the default output name from the command, which fits profile and match. It would
      // not fit validate, whose summary is dq_summary.json.
      EXPECT_FALSE(std::filesystem::exists(dir.path() / (std::string(command) + "_summary.json"))) << c.name;
    }
  }
}

// When some inputs fail, the others' results are written, the failed ones
// are named on standard output, and the run still exits 1.
TEST(CommandLineInputs, PartialFailureWritesTheGoodAndExitsOne) {
  ScratchDir dir;
  dir.Write("good.csv", "id,name,city\n1,Ann,Leeds\n2,Bob,York\n3,Cy,Hull\n");
  dir.Write("empty.csv", "");
  // The good file comes first and shares its option with a missing one, so a failure must not
  // discard results already gathered or stop the inputs after it.
  ProgramRun run = RunQuorvel(dir, {"profile", "-i", "good.csv,nosuch.csv", "-i", "empty.csv"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_THAT(run.out, HasSubstr("⚠️ Not read: nosuch.csv ("));
  EXPECT_THAT(run.out, HasSubstr("⚠️ Not read: empty.csv ("));
  EXPECT_THAT(run.out, Not(HasSubstr("Not read: good.csv")));
  EXPECT_THAT(run.out, HasSubstr("✅ Wrote profile_summary.json: 1 group, 3 fields (json)\n"));
  // The closing line counts inputs, not options: three files were given through two options.
  EXPECT_THAT(run.out, HasSubstr("❌ 2 of 3 input(s) could not be read"));
  Result<Json> doc = ParseJsonText(dir.Read("profile_summary.json"));
  ASSERT_TRUE(doc.ok());
  ASSERT_EQ(doc->size(), 1u);
  EXPECT_EQ(doc->begin().value()["TotalRecords"], 3);
}

// 10,000 customers; every third one repeats an earlier one's name, e-mail
// and postcode under a new id.
std::string Customers() {
  std::string csv = "CustomerID,First Name,Last Name,Email,Postcode\n";
  for (int i = 0; i < 10000; ++i) {
    // Row 2 repeats row 1, row 5 repeats row 4 and so on, which plants 3,333 pairs. Postcodes are
    // taken modulo 977, so unrelated customers share them too, about ten rows to each.
    const int p = i % 3 == 2 ? i - 1 : i;
    csv += "C" + std::to_string(100000 + i) + ",Fn" + std::to_string(p) + "x,Ln" + std::to_string(p) + "y,u" +
           std::to_string(p) + "@example.com,PC" + std::to_string(p % 977) + "Z\n";
  }
  return csv;
}

// The default log is short and holds no data value; per-record lines come
// back at debug level, from the flag or the environment. A log that is no
// terminal gets no progress line.
TEST(CommandLineLog, DefaultLogIsShortAndFreeOfValues) {
  ScratchDir dir;
  dir.Write("customers.csv", Customers());
  ProgramRun run = RunQuorvel(dir, {"match", "-i", "customers.csv", "--mode", "er"});
  // The log is cut to 2,000 characters in failure messages, because a failing run here may have
  // printed a line for each of the 10,000 records.
  ASSERT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
  EXPECT_LT(std::count(run.err.begin(), run.err.end(), '\n'), 200) << run.err.substr(0, 2000);
  // Short prefixes of generated cells, chosen so that each fits many customers: a log that quotes
  // even a few values is likely to contain one.
  for (const char* value : {"@example.com", "Fn1", "Ln1", "C1000", "PC1"}) {
    EXPECT_THAT(run.err, Not(HasSubstr(value))) << value;
  }
  // An escape character and a bracket begin terminal colour and cursor codes, which have no place
  // in a log that is not shown on a terminal.
  EXPECT_THAT(run.err, Not(HasSubstr("\x1b[")));
  EXPECT_THAT(run.err, Not(HasSubstr("rows/s")));
  EXPECT_THAT(run.out, HasSubstr("✅ Wrote match_summary.json: 1 group, 5 fields (json)\n"));

  // The repeated row gives the matcher something to compare, so the per-record lines exist to be
  // shown or hidden.
  dir.Write("small.csv", "Name,Email\nAnn,ann@example.com\nBob,bob@example.com\nAnn,ann@example.com\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string env;
    bool debug;
  };
  const Case cases[] = {
      {"default", {"match", "-i", "small.csv", "--mode", "er"}, "", false},
      {"--verbose", {"match", "-i", "small.csv", "--mode", "er", "--verbose"}, "", true},
      {"-v before the command", {"-v", "match", "-i", "small.csv", "--mode", "er"}, "", true},
      {"environment", {"match", "-i", "small.csv", "--mode", "er"}, "QUORVEL_LOG_LEVEL=debug", true},
      {"environment, other level", {"match", "-i", "small.csv", "--mode", "er"}, "QUORVEL_LOG_LEVEL=info", false},
  };
  for (const auto& c : cases) {
    ProgramRun small = RunQuorvel(dir, c.args, c.env);
    ASSERT_EQ(small.exitCode, 0) << c.name;
    for (const char* line : {"Storing recordRef", "Comparing", "ann@example.com"}) {
      // Comparing with c.debug checks both directions: the lines must appear at debug level and
      // must be absent otherwise.
      EXPECT_EQ(small.err.find(line) != std::string::npos, c.debug) << c.name << ": " << line;
    }
  }
}

}  // namespace
}  // namespace quorvel
