// Cross-file aggregation: grouping by layout, combined counts, MDM votes,
// aliases, clean-up and the outlier-file test.
#include "aggregate/aggregator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "util/logger.h"

namespace quorvel::aggregate {
namespace {

using namespace quorvel::model;

using ::testing::HasSubstr;

// Stands for one profiled file: the record totals and the field profiles that AddProfile takes
// together. By default the file is complete and has all its rows under key 2 of PopulationDist, so
// a test changes just what it is about, such as a ratio of 0.4 for an incomplete file.
struct FileFixture {
  model::RecordProfile record;
  std::map<std::string, std::shared_ptr<model::FieldProfile>> fields;

  FileFixture(const std::string& id, int64_t rows) {
    record.DataSource = id;
    record.TotalCount = rows;
    record.CompletedRatio = 1;
    record.AdjustedCompletionRatio = 1;
    record.PopulationDist = {{2, rows}};
  }
  // Creates the profile on first use and returns the same one afterwards. The lookup has already
  // inserted the empty entry when SourceOrder is set, hence the minus one: the first field gets 0,
  // the second 1.
  model::FieldProfile& Field(const std::string& name) {
    auto& fp = fields[name];
    if (!fp) {
      fp = std::make_shared<model::FieldProfile>();
      fp->FieldName = name;
      fp->SourceOrder = static_cast<int>(fields.size()) - 1;
    }
    return *fp;
  }
};

TEST(AggregateGroupKey, NormalisedSortedNames) {
  EXPECT_EQ(NormalizeGroupKey({"First_Name", "Last Name"}), NormalizeGroupKey({"lastname", "FIRST-NAME"}));
  EXPECT_EQ(NormalizeGroupKey({"ID", "First_Name"}), "firstname|id");
  // Repeated names stay in the key, so a layout with two such columns does not fall into the group
  // of a layout with one.
  EXPECT_EQ(NormalizeGroupKey({"b", "a", "a"}), "a|a|b");
}

TEST(AggregateAddProfile, SameLayoutFilesFormOneGroup) {
  Aggregator agg;
  run::RuntimeContext ctx;
  FileFixture a("a", 100), b("b", 250);
  a.Field("ID").DistinctCount = 40;
  a.Field("First_Name").InferredMDMType = "Person";
  a.Field("First_Name").TopNValues.assign(30, {"x", 1});
  b.Field("id").DistinctCount = 60;
  b.Field("first name").InferredMDMType = "Person";
  b.Field("first name").MinimumVal = "Al";
  b.record.CompletedRatio = 0.4;  // an incomplete file is listed
  AddProfileResult ra = AddProfile(agg, a.record, a.fields, ctx);
  AddProfileResult rb = AddProfile(agg, b.record, b.fields, ctx);
  EXPECT_EQ(ra.GroupKey, "firstname|id");
  EXPECT_EQ(rb.GroupKey, ra.GroupKey);
  // The result answers for the file just added and uses that file's spelling, so the first file's
  // First_Name is not in the list.
  EXPECT_EQ(rb.InferredMDMTypes.at("Person"), std::vector<std::string>{"first name"});
  const AggregateResult& g = agg.GroupResult.at("firstname|id");
  EXPECT_EQ(g.TotalFiles, 2);
  EXPECT_EQ(g.TotalRecords, 350);
  EXPECT_EQ(g.PopulationDist.at(2), 350);
  // Names are kept as each file writes them: four combined profiles.
  EXPECT_EQ(g.FieldNameProfile.size(), 4u);
  // Still 40, not 100: ID and id share a group key but are combined as separate profiles.
  EXPECT_EQ(g.FieldNameProfile.at("ID").DistinctCount, 40u);
  ASSERT_EQ(g.OutlierFiles.size(), 1u);
  EXPECT_EQ(g.OutlierFiles.at("b").Ref, "b");
  // Adding a profile does not shorten the list; Cleanup does that, as the next test shows.
  EXPECT_EQ(g.FieldNameProfile.at("First_Name").TopNValues.size(), 30u);
}

TEST(AggregateCleanup, VotesAliasesTopValuesAndLengthBins) {
  Aggregator agg;
  run::RuntimeContext ctx;
  // The name field gets two Person votes and one Location vote, so Person wins the field. With
  // three more Location votes from city the group counts Location 4 and Person 2, which sets the
  // order in the alias.
  for (int i = 0; i < 3; ++i) {
    FileFixture f("f" + std::to_string(i), 10);
    auto& name = f.Field("name");
    name.InferredMDMType = i < 2 ? "Person" : "Location";
    name.TopNValues.assign(30, {"v", 1});
    name.TopNStructures = {{"Llll", 6, 0.6}, {"Lll", 4, 0.4}};
    name.Stats.LengthArr = {{300, 1}, {4, 6}};
    name.TotalCount = 10;
    auto& city = f.Field("city");
    city.InferredMDMType = "Location";
    AddProfile(agg, f.record, f.fields, ctx);
  }
  LogCapture capture;
  Cleanup(agg, ctx);
  AggregateResult& g = agg.GroupResult.begin()->second;
  const auto& name = g.FieldNameProfile.at("name");
  EXPECT_EQ(name.InferredMDMType, "Person");
  // Three files bring 30 entries each; the 90 are cut to 50.
  EXPECT_EQ(name.TopNValues.size(), 50u);
  ASSERT_EQ(name.LengthBins.size(), 257u);
  // Bins run from 0 to 256 and the last one also takes longer values: length 300, seen once per
  // file, gives 3 here.
  EXPECT_EQ(name.LengthBins[256], 3u);
  ASSERT_EQ(name.TopNStructures.size(), 2u);
  EXPECT_EQ(name.TopNStructures[0].Structure, "Llll");
  // The counts add up to 18 of 30 values, so the share stays 0.6 instead of being summed over the
  // files.
  EXPECT_DOUBLE_EQ(name.TopNStructures[0].Frequency, 0.6);
  EXPECT_EQ(g.GroupAlias, "Location + Person");  // Location 4 votes, Person 2
  EXPECT_THAT(capture.Text(), HasSubstr("Post Aggregation Cleanup"));
}

// After clean-up nothing reads a dictionary: releasing them all (the one
// handed to the combined profile and the one the second file keeps) leaves
// the written report as it was.
TEST(AggregateCleanup, ReleasingTheDictionariesLeavesTheReportAsItWas) {
  Aggregator agg;
  run::RuntimeContext ctx;
  std::vector<FileFixture> files;
  for (int i = 0; i < 2; ++i) {
    files.emplace_back("f" + std::to_string(i), 4);
    auto& code = files.back().Field("code");
    code.InferredDataType = "integer";
    int failed = 0, empty = 0;
    // The files overlap without being equal: the first holds 0, 1, 2, 0 and the second 1, 2, 3, 1.
    for (int row = 0; row < 4; ++row) code.AddToProfile(std::to_string(row % 3 + i), row, failed, empty);
    auto runtime = std::make_shared<DataSourceRuntime>();
    // The runtime shares the profile objects with the fixture, which is how a release through ctx
    // shows up in files[1] below.
    runtime->DataProfile = files.back().fields;
    ctx.Datasources["f" + std::to_string(i)] = runtime;
  }
  for (FileFixture& f : files) AddProfile(agg, f.record, f.fields, ctx);
  // Without this check the emptiness expected after the release could hold for a dictionary that
  // was never filled.
  ASSERT_FALSE(files[1].fields.at("code")->ValuesDict.empty());
  Cleanup(agg, ctx);
  const Result<std::string> before = ToJsonCompact(agg.GroupResult);
  ASSERT_TRUE(before.ok());

  ReleaseValueDictionaries(agg, ctx);
  EXPECT_TRUE(agg.GroupResult.begin()->second.FieldNameProfile.at("code").ValuesDict.empty());
  EXPECT_TRUE(files[1].fields.at("code")->ValuesDict.empty());
  const Result<std::string> after = ToJsonCompact(agg.GroupResult);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(*after, *before);
  EXPECT_THAT(*after, HasSubstr("\"DistinctCount\""));
}

TEST(AggregateCleanup, GroupAliasCases) {
  struct Case {
    std::map<std::string, int> votes;
    std::string alias;
  };
  // Unknown is passed over although it has the second most votes, and at most three types are
  // named; Organisation and Product tie at 1 and Organisation gets the last place. Votes for No
  // Match alone give a different text from no votes at all.
  const Case cases[] = {
      {{{"Person", 5}, {"Unknown", 4}, {"Location", 2}, {"Product", 1}, {"Organisation", 1}},
       "Person + Location + Organisation"},
      {{{"No Match", 3}}, "Mixed or Unknown"},
      {{}, "Unknown"},
  };
  for (const auto& c : cases) {
    AggregateResult g;
    int i = 0;
    // Each type is voted for by a field of its own, so the alias has to add up votes across
    // fields.
    for (const auto& [type, n] : c.votes) g.MDMTypeTally["f" + std::to_string(i++)][type] = n;
    EXPECT_EQ(g.SuggestGroupAlias(), c.alias);
    EXPECT_EQ(g.GroupAlias, c.alias);
  }
}

TEST(AggregateJson, GroupResultLayout) {
  AggregateResult g;
  g.GroupKey = "a|b";
  g.PopulationDist = {{2, 5}};
  auto doc = ToJsonCompact(g);
  ASSERT_TRUE(doc.ok());
  // Matching across several keys pins their order too, and shows that an empty alias is written,
  // not left out.
  EXPECT_THAT(*doc, HasSubstr("\"GroupKey\":\"a|b\",\"GroupAlias\":\"\",\"TotalFiles\":0"));
  EXPECT_THAT(*doc, ::testing::Not(HasSubstr("FieldDQRules")));
  EXPECT_THAT(*doc, HasSubstr("\"PopulationDist\":{\"2\":5},\"DuplicateCount\":0,\"PIIFieldCount\":0}"));
}

}  // namespace
}  // namespace quorvel::aggregate
