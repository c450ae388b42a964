// Match post-processing: ProcessMatchResults and the result files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "match/bins.h"
#include "match/match_fixture.h"
#include "output/match_results.h"
#include "support/run_program.h"

namespace quorvel::match {
namespace {

using namespace quorvel::model;

using output::MatchOutputFileName;
using output::ProcessMatchResults;
using ::testing::HasSubstr;
using namespace quorvel::match::testing;
using testing_support::ScratchDir;

// A context in `mode` whose group "g" holds `rows` of source "src" keyed by
// the field "id".
std::shared_ptr<run::RuntimeContext> Filed(const std::string& mode, const Rows& rows,
                                              const std::vector<std::string>& fields = {"id"}) {
  auto ctx = MakeContext(mode);
  // Indexing creates an empty result for the group before any key is generated, so the group
  // exists even when no row matches.
  ctx->Aggregator->GroupResult["g"];
  auto ds = MakeSource("src", fields, rows);
  AddProfile(*ds, "id", 10, 0, 7);
  // EXPECT is used because an ASSERT macro expands to a bare return, which does not compile in a
  // function that returns a value.
  EXPECT_TRUE(GenerateMatchKeys(*ds, *ctx, "g", {"id"}).ok());
  return ctx;
}

// Keeps the status beside the printed text because some failures show up only in the text while
// the status stays ok.
struct Outcome {
  Status status;
  std::string printed;
};

// Capturing starts before the call and ends when the text is fetched, so one test can call this
// several times in a row and get only the output of that run.
Outcome Process(run::RuntimeContext& ctx, const std::string& path) {
  ::testing::internal::CaptureStdout();
  Status st = ProcessMatchResults(ctx, "json", path);
  return {st, ::testing::internal::GetCapturedStdout()};
}

// Directory iteration has no fixed order, so compare the result as a set if you ever check names.
// The tests here only ask whether it is empty.
std::vector<std::string> Files(const ScratchDir& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) out.push_back(e.path().filename().string());
  return out;
}

TEST(MatchOutputFileName, ReplacesTheExtensionOfTheLastPathPart) {
  struct Case {
    std::string path, suffix, file;
  };
  // The dot must belong to the last path part: "dir.v2/out" has its only dot in the directory, so
  // nothing is cut and the suffix is appended. A backslash separates parts as well. Only the last
  // extension goes, so "a.tar.gz" keeps ".tar".
  const std::vector<Case> cases = {
      {"out/match_summary.json", "_matches.json", "out/match_summary_matches.json"},
      {"results", "_entities.json", "results_entities.json"},
      {"dir.v2/out", "_matches.json", "dir.v2/out_matches.json"},
      {"C:\\runs.1\\out", "_matches.json", "C:\\runs.1\\out_matches.json"},
      {"a.tar.gz", "_matches.json", "a.tar_matches.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchOutputFileName(c.path, c.suffix), c.file) << c.path;
}

TEST(MatchOutputDedupe, PrintsFiveSamplesAndWritesAllMatches) {
  ScratchDir dir;
  // One bin of four (6 pairs) and one of two (1 pair).
  auto ctx = Filed("dedupe", {{"a"}, {"a"}, {"a"}, {"a"}, {"b"}, {"b"}, {"c"}});
  const std::string path = (dir.path() / "summary.json").string();
  Outcome out = Process(*ctx, path);
  ASSERT_TRUE(out.status.ok()) << out.status.ToString();

  const std::string file = (dir.path() / "summary_matches.json").string();
  std::string expected = "✅ Matching complete: 7 matches\n🔍 Sample matches:\n";
  // The five samples all come from the six pairs of "a", which is why the lines are identical. The
  // sixth "a" pair and the "b" pair appear only in the total and in the file.
  for (int i = 0; i < 5; ++i) expected += "   a vs a — Score: 1.00\n";
  expected += "📄 Match results saved to: " + file + "\n";
  EXPECT_EQ(out.printed, expected);
  // The group's count agrees with the printed total and with the number of elements in the file: 6
  // + 1 + 0 pairs for "a", "b" and "c".
  EXPECT_EQ(ctx->Aggregator->GroupResult["g"].DuplicateCount, 7);

  const std::string text = dir.Read("summary_matches.json");
  // Compared as raw text because parsing would hide the key order, the two-space indent and the
  // score written as 1 rather than 1.0. The closing comma shows that another match follows.
  const std::string firstMatch =
            "[\n"
            "  {\n"
            "    \"RecordAID\": \"a\",\n"
            "    \"RecordBID\": \"a\",\n"
            "    \"RecordARowID\": \"src|0\",\n"
            "    \"RecordBRowID\": \"src|1\",\n"
            "    \"Score\": 1,\n"
            "    \"MatchFields\": [\n"
            "      {\n"
            "        \"FieldName\": \"id\",\n"
            "        \"Score\": 1,\n"
            "        \"Strategy\": \"exact\"\n"
            "      }\n"
            "    ],\n"
            "    \"Reason\": \"Matched 1 fields\",\n"
            "    \"ClusterID\": \"\"\n"
            "  },\n";
  EXPECT_EQ(text.substr(0, firstMatch.size()), firstMatch);
  auto parsed = nlohmann::json::parse(text);
  ASSERT_EQ(parsed.size(), 7u);
  // Row IDs join the source ID and a zero-based row number. Rows 0 to 3 hold "a", so the last
  // match, the "b" pair, starts at row 4.
  EXPECT_EQ(parsed[6]["RecordARowID"], "src|4");
  EXPECT_EQ(text.back(), '\n');
}

TEST(MatchOutputDedupe, NoMatchPrintsTheCountOnlyAndWritesNothing) {
  ScratchDir dir;
  auto ctx = Filed("dedupe", {{"a"}, {"b"}});
  Outcome out = Process(*ctx, (dir.path() / "summary.json").string());
  ASSERT_TRUE(out.status.ok());
  // With no match the sample heading is dropped too, and no file is created, not even one with an
  // empty list.
  EXPECT_EQ(out.printed, "✅ Matching complete: 0 matches\n");
  EXPECT_TRUE(Files(dir).empty());
}

TEST(MatchOutputDedupe, AnEmptyPathOrAFailedWriteIsReportedNotReturned) {
  auto ctx = Filed("dedupe", {{"a"}, {"a"}});
  Outcome none = Process(*ctx, "");
  ASSERT_TRUE(none.status.ok());
  EXPECT_EQ(none.printed, "✅ Matching complete: 1 matches\n🔍 Sample matches:\n   a vs a — Score: 1.00\n");
  // An empty path plus the suffix would name this file in the working directory, so its absence
  // shows that the write was skipped.
  EXPECT_FALSE(std::filesystem::exists("_matches.json"));

  ScratchDir dir;
  auto again = Filed("dedupe", {{"a"}, {"a"}});
  // The parent directory does not exist and is not created, so the write fails. Callers still get
  // an ok status and learn of the failure only from the printed line.
  Outcome failed = Process(*again, (dir.path() / "missing" / "out.json").string());
  EXPECT_TRUE(failed.status.ok());
  EXPECT_THAT(failed.printed, HasSubstr("❌ Failed to write match results: "));
}

TEST(MatchOutputEr, WritesTheClustersOfAllGroups) {
  ScratchDir dir;
  auto ctx = Filed("er", {{"1", "Ann"}, {"1", "Ann"}, {"2", "Bo"}}, {"id", "FName"});
  Outcome out = Process(*ctx, (dir.path() / "run.json").string());
  ASSERT_TRUE(out.status.ok());
  EXPECT_EQ(out.printed, "✅ ER clustering complete. Preparing to write results.\n📄 Entity clusters saved to: " +
                             (dir.path() / "run_entities.json").string() + "\n");

  // ordered_json keeps the keys as they stand in the file. The plain json type would sort them,
  // and the key order check below would then say nothing about the writer.
  auto parsed = nlohmann::ordered_json::parse(dir.Read("run_entities.json"));
  ASSERT_EQ(parsed.size(), 1u);
  const auto& cluster = parsed[0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : cluster.items()) keys.push_back(k);
  EXPECT_THAT(keys, ::testing::ElementsAre("entityKey", "mdmType", "records", "properties", "LinkedEntities"));
  // The cluster takes its key from its first record: row ID, colon, group. Its second record still
  // carries a key of its own, "src|1:g".
  EXPECT_EQ(cluster["entityKey"], "src|0:g");
  EXPECT_EQ(cluster["mdmType"], "g");
  EXPECT_EQ(cluster["properties"], nlohmann::ordered_json::parse(R"({"RecordCount":2,"SourceFiles":["src"]})"));
  EXPECT_EQ(cluster["LinkedEntities"], nlohmann::ordered_json::array());
  ASSERT_EQ(cluster["records"].size(), 2u);
  // Objects of ordered_json compare as sequences, so the key order in this literal counts: "FName"
  // precedes "id" although the source lists "id" first. The hash is computed from the composite
  // key "1" rather than spelled out.
  EXPECT_EQ(cluster["records"][1],
            nlohmann::ordered_json::parse(R"({"ID":"src|1","FileID":"src","RowNumber":1,"GroupKey":"g",
              "Record":{"FName":"Ann","id":"1"},"MatchKey":{"Composite":"1","Hash":")" +
                                          FingerprintHash("1") + R"("},"EntityKey":"src|1:g"})"));
}

TEST(MatchOutputEr, NoClusterPrintsSoAndWritesNothing) {
  ScratchDir dir;
  auto ctx = Filed("er", {{"1"}, {"2"}});
  Outcome out = Process(*ctx, (dir.path() / "run.json").string());
  ASSERT_TRUE(out.status.ok());
  // The first line is printed before it is known whether there are clusters, so it appears in this
  // case as well.
  EXPECT_EQ(out.printed, "✅ ER clustering complete. Preparing to write results.\nℹ️ No ER clusters to write.\n");
  EXPECT_TRUE(Files(dir).empty());
}

TEST(MatchOutputModes, OtherModesMatchButReportNothing) {
  ScratchDir dir;
  auto ctx = Filed("profile", {{"a"}, {"a"}});
  Outcome out = Process(*ctx, (dir.path() / "run.json").string());
  ASSERT_TRUE(out.status.ok());
  EXPECT_EQ(out.printed, "");
  EXPECT_TRUE(Files(dir).empty());
  // The silent modes still run the matching: the one pair is left in the context for later use.
  EXPECT_EQ(ctx->MatchResults.size(), 1u);
}


}  // namespace
}  // namespace quorvel::match
