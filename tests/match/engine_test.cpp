// The match engine: the exact strategy, pair scoring, bin comparison,
// MatchAll over the context's groups and the matchall step.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "aggregate/aggregator.h"
#include "match/bins.h"
#include "match/cluster.h"
#include "match/engine.h"
#include "match/match_fixture.h"
#include "support/run_program.h"
#include "util/logger.h"

namespace quorvel::match {
namespace {

using namespace quorvel::model;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace quorvel::match::testing;
using testing_support::ScratchDir;

TEST(MatchExactStrategy, ComparesUnderSimpleCaseFolding) {
  struct Case {
    std::string a, b;
    double score;
  };
  // Two empty strings score 1 here. The strategy knows nothing of missing values; the engine has
  // to rule them out itself, as the pair cases in the next test show.
  const std::vector<Case> cases = {
      {"Smith", "SMITH", 1},
      {"école", "ÉCOLE", 1},
      {"k", "\u212a", 1},            // Kelvin sign folds to k
      {"\u03c3", "\u03c2", 1},       // sigma and final sigma
      {"Straße", "STRASSE", 0},      // simple folding does not expand ß
      {"\u0130", "i", 0},            // dotted capital I has no simple folding
      {"ab-12", "AB12", 0},          // raw values: hyphens count
      {"ab", "ab ", 0},
      {"", "", 1},
      {"\xff", "\xfe", 0},           // invalid bytes equal only themselves
      {"a\xff", "A\xff", 1},
  };
  ExactMatch exact;
  EXPECT_EQ(exact.Name(), "exact");
  for (const auto& c : cases) EXPECT_EQ(exact.Compare(c.a, c.b), c.score) << c.a << " / " << c.b;
}

// ---------------------------------------------------------------------------
// Scoring pairs

TEST(MatchEngineCompare, ScoresTheRawValuesOfEveryKeyField) {
  struct Case {
    std::vector<std::string> keyFields;
    std::vector<std::string> a, b;  // values of fields x, y
    double score;
    bool accepted;
  };
  // The score is the mean over the distinct key fields. With AB-12/ab12 and York/YORK, x scores 0
  // and y scores 1, so the pair gets 0.5 and is kept. Placeholders such as "NULL", "n/a" and "-"
  // count as missing even when both sides hold the same text.
  const std::vector<Case> cases = {
      // Same bin (normalised values agree) but raw values differ by a hyphen.
      {{"x"}, {"AB-12", ""}, {"ab12", ""}, 0.0, false},
      {{"x", "y"}, {"AB-12", "York"}, {"ab12", "YORK"}, 0.5, true},
      // A value missing on either side is no agreement.
      {{"x", "y"}, {"", ""}, {"", " "}, 0.0, false},
      {{"x", "y"}, {"", ""}, {"", ""}, 0.0, false},
      {{"x", "y"}, {"NULL", "York"}, {"NULL", "york"}, 0.5, true},
      {{"x", "y"}, {"n/a", "-"}, {"N/A", "-"}, 0.0, false},
      {{"x"}, {"na", ""}, {"", ""}, 0.0, false},
      // A duplicated key field is compared once.
      {{"x", "x"}, {"a", ""}, {"A", ""}, 1.0, true},
  };
  for (const auto& c : cases) {
    auto src = MakeRefSource("f", "g", MakeRecords({"x", "y"}, {c.a, c.b}), c.keyFields);
    RecordRef a = MakeRef(src, 0), b = MakeRef(src, 1);
    MatchEngine engine = NewMatchEngine(kMatchThreshold, {}, c.keyFields);
    MatchRecord m = engine.CompareRecords(a, b);
    EXPECT_EQ(m.Score, c.score) << c.a[0];
    // Gives 2 for {x, y} and 1 for {x} or {x, x}. The reason text counts the fields compared, not
    // those that agreed, so a pair scoring 0 still reads "Matched 2 fields".
    const size_t distinct = c.keyFields.size() == 2 && c.keyFields[0] != c.keyFields[1] ? 2 : 1;
    EXPECT_EQ(m.Reason, "Matched " + std::to_string(distinct) + " fields");
    EXPECT_EQ(m.MatchFields.size(), distinct);

    // CompareBin records the pairs it keeps in this structure, so each case starts with an empty
    // one.
    UnionFind clusters("g");
    auto kept = engine.CompareBin({&a, &b}, clusters);
    EXPECT_EQ(kept.size(), c.accepted ? 1u : 0u) << c.a[0];
  }
}

TEST(MatchEngineCompare, RecordCarriesKeysRowsAndFieldScores) {
  // The key fields are given as y, x. The record IDs follow that order ("york:ab12"), while the
  // field scores come out with x before y.
  auto src = MakeRefSource("file.csv", "g", MakeRecords({"x", "y"}, {{"AB-12", "York"}, {"ab 12", "york"}}), {"y", "x"});
  MatchEngine engine = NewMatchEngine(kMatchThreshold, {}, {"y", "x"});
  MatchRecord m = engine.CompareRecords(MakeRef(src, 0), MakeRef(src, 1));
  EXPECT_EQ(m.RecordAID, "york:ab12");
  EXPECT_EQ(m.RecordBID, "york:ab12");
  EXPECT_EQ(m.RecordARowID, "file.csv|0");
  EXPECT_EQ(m.RecordBRowID, "file.csv|1");
  // Comparing two records does not assign a cluster, so the field is still empty at this point.
  EXPECT_EQ(m.ClusterID, "");
  ASSERT_EQ(m.MatchFields.size(), 2u);
  EXPECT_EQ(m.MatchFields[0].FieldName, "x");
  // Both values normalise to "ab12", which puts the records under one key, but scoring uses the
  // raw "AB-12" and "ab 12", which differ.
  EXPECT_EQ(m.MatchFields[0].Score, 0);
  EXPECT_EQ(m.MatchFields[0].Strategy, "exact");
  EXPECT_EQ(m.MatchFields[1].FieldName, "y");
  EXPECT_EQ(m.MatchFields[1].Score, 1);

  // Without fields the mean is undefined and never reaches the threshold.
  MatchEngine empty = NewMatchEngine(kMatchThreshold, {}, {});
  RecordRef a = MakeRef(src, 0), b = MakeRef(src, 1);
  // A comparison with NaN is false, so the pair is dropped only as long as the engine asks whether
  // the score reaches the threshold. Rewriting that as a rejection of scores below it would let
  // the pair through.
  EXPECT_TRUE(std::isnan(empty.CompareRecords(a, b).Score));
  UnionFind clusters("g");
  EXPECT_TRUE(empty.CompareBin({&a, &b}, clusters).empty());
}

TEST(MatchEngineCompare, ChainedPairsFormOneClusterWhateverTheEnds) {
  // All three normalise to "ab:cd"; A-B and B-C agree on one field each,
  // A-C on none.
  auto src = MakeRefSource("f", "g", MakeRecords({"x", "y"}, {{"a-b", "c-d"}, {"a-b", "cd"}, {"ab", "cd"}}), {"x", "y"});
  RecordRef a = MakeRef(src, 0), b = MakeRef(src, 1), c = MakeRef(src, 2);
  // Equal fingerprints put all three records in one bin, so A and C do get compared although they
  // agree on no raw value.
  ASSERT_EQ(a.Fingerprint(), c.Fingerprint());
  MatchEngine engine = NewMatchEngine(kMatchThreshold, {}, {"x", "y"});
  EXPECT_EQ(engine.CompareRecords(a, c).Score, 0);

  UnionFind clusters("g");
  LogCapture logs;
  // The pairs run A-B, A-C, B-C. A-B agrees on x and B-C on y, each scoring 0.5; A-C scores 0 and
  // is dropped, which leaves B as the second record of the first kept pair and the first record of
  // the second.
  auto kept = engine.CompareBin({&a, &b, &c}, clusters);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].RecordBRowID, "f|1");
  EXPECT_EQ(kept[1].RecordARowID, "f|1");
  EXPECT_THAT(logs.Text(), HasSubstr("matching records in bin 3"));
  EXPECT_THAT(logs.Text(), HasSubstr("🔁 Comparing " + a.Hash() + " and " + b.Hash()));

  ClusterList list = clusters.Clusters();
  ASSERT_EQ(list.size(), 1u);
  // A and C end up together only through B: a cluster may hold pairs that do not match directly.
  EXPECT_EQ(list[0]->Records.size(), 3u);
  EXPECT_EQ(list[0]->EntityKey, "f|0:g");
  EXPECT_EQ(list[0]->MDMType, "g");
}

// ---------------------------------------------------------------------------
// MatchAll

// Files `rows` (one key field "id") of source `file` under `group`.
void File(run::RuntimeContext& ctx, const std::string& file, const std::string& group, const Rows& rows) {
  // A failed ASSERT in this helper returns from the helper only; the calling test carries on.
  // Repeated calls on one context add up, so a test can file several sources before MatchAll.
  auto ds = MakeSource(file, {"id"}, rows);
  AddProfile(*ds, "id", 10, 0, 7);
  ASSERT_TRUE(GenerateMatchKeys(*ds, ctx, group, {"id"}).ok());
}

TEST(MatchAllTest, DedupeCountsEachGroupsOwnPairs) {
  auto ctx = MakeContext("dedupe");
  // Starts at 1 so that adding can be told from overwriting: g1 finds one pair and must end at 2.
  // The next line only creates the entry for g2, and "unaggregated" deliberately gets none.
  ctx->Aggregator->GroupResult["g1"].DuplicateCount = 1;
  ctx->Aggregator->GroupResult["g2"];
  // Case is ignored, so "a" and "A" make one pair. The three equal values of g2 make 3 pairs and
  // the last group makes 1, five in all.
  File(*ctx, "one", "g1", {{"a"}, {"A"}, {"b"}});
  File(*ctx, "two", "g2", {{"x"}, {"x"}, {"x"}});
  File(*ctx, "three", "unaggregated", {{"q"}, {"q"}});

  LogCapture logs;
  MatchOutcome outcome = MatchAll(*ctx);
  const auto& all = outcome.Pairs;
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(outcome.PairsByGroup, (std::map<std::string, int>{{"g1", 1}, {"g2", 3}, {"unaggregated", 1}}));
  // MatchAll only reports the pairs per group; adding them to the aggregator is this separate
  // step.
  aggregate::AddDuplicateCounts(*ctx->Aggregator, outcome.PairsByGroup);
  EXPECT_EQ(ctx->Aggregator->GroupResult["g1"].DuplicateCount, 2);
  EXPECT_EQ(ctx->Aggregator->GroupResult["g2"].DuplicateCount, 3);
  // A group without an aggregation result is passed over rather than given a new entry.
  EXPECT_EQ(ctx->Aggregator->GroupResult.count("unaggregated"), 0u);
  EXPECT_EQ(ctx->MatchResults, all);
  // Clusters are stored in "er" mode; a dedupe run leaves this map empty.
  EXPECT_TRUE(ctx->ClusterResults.empty());
  // Groups in key order, pairs in the order found.
  EXPECT_EQ(all[0]->RecordARowID, "one|0");
  EXPECT_EQ(all[0]->RecordBRowID, "one|1");
  EXPECT_EQ(all[1]->RecordARowID, "two|0");
  // Index 0 belongs to g1, 1 to 3 to g2, and 4 to the last group.
  EXPECT_EQ(all[4]->RecordARowID, "three|0");
  // The single-record bin of "b" is never compared.
  EXPECT_THAT(logs.Text(), Not(HasSubstr("matching records in bin 1")));
}

TEST(MatchAllTest, ErStoresEnrichedClustersPerGroup) {
  auto ctx = MakeContext("er");
  File(*ctx, "one", "g:Person", {{"a"}, {"a"}, {"b"}});
  // No two values agree, so this group forms no cluster. It must still have an entry with an empty
  // list, since the lookup with at() below would throw on a missing group.
  File(*ctx, "two", "g:Location", {{"x"}, {"y"}});

  auto all = MatchAll(*ctx).Pairs;
  ASSERT_EQ(all.size(), 1u);
  ASSERT_EQ(ctx->ClusterResults.size(), 2u);
  EXPECT_TRUE(ctx->ClusterResults.at("g:Location").empty());
  const ClusterList& people = ctx->ClusterResults.at("g:Person");
  ASSERT_EQ(people.size(), 1u);
  EXPECT_EQ(people[0]->EntityKey, "one|0:g:Person");
  EXPECT_EQ(people[0]->Properties.at("RecordCount"), 2);
  EXPECT_EQ(people[0]->Properties.at("SourceFiles"), Json::array({"one"}));
}

// A run that wants only the clusters keeps no pairs and gets the same
// clusters, links and properties.
TEST(MatchAllTest, ErWithoutPairsGivesTheSameClusters) {
  // Runs the same input in a context of its own and returns the clusters as text, so that two runs
  // can be compared with one string check. The pair count adds up both places that hold pairs, so
  // a zero means that neither kept any.
  auto run = [](bool keepPairs, size_t* pairs) {
    auto ctx = MakeContext("er");
    auto ds = MakeSource("src", {"name", "city"},
                         {{"Ann", "York"}, {"Bob", "Leeds"}, {"ann", "York"}, {"Cy", "Leeds"}, {"Dee", "Hull"}});
    ProfileAllAsKeys(*ds);
    config::FlowSteps flow;
    flow.DataSource = ds;
    // EXPECT is used because the lambda returns a string; an ASSERT would expand to a plain return
    // and not compile here.
    EXPECT_TRUE(AddMatchKeys("g", flow, *ctx, {{"Location", {"city"}}, {"Person", {"name"}}}).ok());
    MatchOutcome outcome = MatchAll(*ctx, {.KeepERPairs = keepPairs});
    *pairs = outcome.Pairs.size() + ctx->MatchResults.size();
    std::string clusters;
    for (const auto& [group, list] : ctx->ClusterResults) {
      clusters += group + ":";
      for (const auto& c : list) {
        clusters += " " + c->EntityKey + " " + c->Properties.at("RecordCount").dump();
        for (const EntityLink& link : c->LinkedEntities) clusters += " ->" + link.EntityKey;
      }
      clusters += "\n";
    }
    return clusters;
  };
  size_t kept = 0, none = 0;
  const std::string withPairs = run(true, &kept);
  const std::string withoutPairs = run(false, &none);
  // Together with the "->" check below, this keeps the final comparison meaningful: the first run
  // did find pairs, and the text does contain links.
  EXPECT_GT(kept, 0u);
  EXPECT_EQ(none, 0u);
  EXPECT_THAT(withPairs, HasSubstr("->"));
  EXPECT_EQ(withoutPairs, withPairs);
}

// A bin larger than the setting is skipped whole, with a warning naming its
// group, key and size; a bin at the limit is compared.
TEST(MatchAllTest, BinsAboveTheLimitAreSkippedWithAWarning) {
  struct Case {
    int64_t setting;  // 0: none, the built-in limit applies
    size_t placeholders;
    bool compared;
  };
  // Covers a bin exactly at the limit, one above it, and a setting of 0 with a small bin and with
  // a bin just over the built-in limit.
  const std::vector<Case> cases = {
      {4, 4, true},
      {4, 5, false},
      {0, 3, true},
      {0, kDefaultMaxBinSize + 1, false},
  };
  for (const auto& c : cases) {
    auto ctx = MakeContext("dedupe");
    ctx->UserConfig->ProfileConfig.Matching.MaxBinSize = c.setting;
    // All these rows share one bin. The two "ann" rows form a second, small bin that must be
    // compared in every case, which shows that skipping one bin does not stop the rest.
    Rows rows(c.placeholders, std::vector<std::string>{"Unknown"});
    rows.push_back({"ann"});
    rows.push_back({"ANN"});
    File(*ctx, "one", "g", rows);

    ::testing::internal::CaptureStdout();
    auto all = MatchAll(*ctx).Pairs;
    // This also ends the capture, which must happen before the next case starts one, as GoogleTest
    // allows a single stdout capture at a time.
    const std::string printed = ::testing::internal::GetCapturedStdout();
    // A bin of n records has n(n-1)/2 pairs. Four placeholders give 6, plus the "ann" pair makes
    // 7; when the bin is skipped only that 1 remains.
    const size_t placeholderPairs = c.placeholders * (c.placeholders - 1) / 2;
    const std::string context = std::to_string(c.setting) + "/" + std::to_string(c.placeholders);
    EXPECT_EQ(all.size(), (c.compared ? placeholderPairs : 0) + 1) << context;
    if (c.compared) {
      EXPECT_EQ(printed, "") << context;
    } else {
      // The setting is signed, so it is converted only once known to be positive; otherwise the
      // built-in limit applies.
      const size_t limit = c.setting > 0 ? static_cast<size_t>(c.setting) : kDefaultMaxBinSize;
      EXPECT_EQ(printed, "⚠️ Skipped a bin of " + std::to_string(c.placeholders) +
                             " records in group g (key \"unknown\" over id): more than " + std::to_string(limit) +
                             " records share it, too many to compare pairwise (setting matching.maxBinSize)\n")
          << context;
    }
  }

  // The built-in settings and a context without settings agree on the limit.
  run::RuntimeContext loaded;
  // Ties the limit in the built-in settings document to the constant in the code, so that changing
  // only one of them fails here.
  ASSERT_TRUE(config::Load("", config::DefaultProfilerConfigJSON(), loaded.UserConfig->ProfileConfig).ok());
  EXPECT_EQ(MaxBinSize(loaded), kDefaultMaxBinSize);
  loaded.UserConfig = nullptr;
  EXPECT_EQ(MaxBinSize(loaded), kDefaultMaxBinSize);
}

TEST(MatchAllTest, ASkippedBinOfAnUnloadedSourceReadsOnlyItsFirstRow) {
  ScratchDir dir;
  // Rows 0 to 5 share the key "same", rows 6 and 7 form the pair, and row 8 is alone.
  std::string text = "id,note\n";
  for (int i = 0; i < 6; ++i) text += "same,row" + std::to_string(i) + "\n";
  text += "pair,a\npair,b\nsolo,c\n";
  // Built by hand instead of with MakeSource, so the source starts with a file to read from and no
  // rows in memory. Its field names therefore have to be set below as well.
  auto ds = std::make_shared<config::DataSource>();
  ds->ID = "file";
  ds->Config.Type = "csv";
  ds->Config.ConnectionString = dir.Write("in.csv", text).string();
  ds->Runtime->Fields = {"id", "note"};
  AddProfile(*ds, "id", 10, 0, 7);
  auto ctx = MakeContext("dedupe");
  // One less than the six "same" rows, so that bin is skipped while the pair is still compared.
  ctx->UserConfig->ProfileConfig.Matching.MaxBinSize = 5;
  ASSERT_TRUE(GenerateMatchKeys(*ds, *ctx, "g", {"id"}).ok());

  ::testing::internal::CaptureStdout();
  auto all = MatchAll(*ctx).Pairs;
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]->RecordARowID, "file|6");
  EXPECT_THAT(printed, HasSubstr("Skipped a bin of 6 records in group g (key \"same\" over id)"));
  // Read in: the pair and the skipped bin's first row, nothing else.
  const RecordRef* first = ctx->RecordReferences->Load("file|0");
  ASSERT_NE(first, nullptr);
  // Rows 6 and 7 were needed for the comparison, and row 0 for the key shown in the warning.
  EXPECT_EQ(first->Source()->Data->size(), 3u);
  EXPECT_EQ(first->Value("note"), "row0");
  // The file holds "row1" here. A row that was not read in gives an empty value instead of
  // failing, so an empty value does not prove that the file's field is empty.
  EXPECT_EQ(ctx->RecordReferences->Load("file|1")->Value("note"), "");
}

TEST(MatchAllTest, RunsWithoutAnAggregator) {
  auto ctx = MakeContext("dedupe");
  // MatchAll must not rely on an aggregator being present; its pairs still reach both the outcome
  // and the context.
  ctx->Aggregator = nullptr;
  File(*ctx, "one", "g", {{"a"}, {"a"}});
  auto all = MatchAll(*ctx).Pairs;
  EXPECT_EQ(all.size(), 1u);
  EXPECT_EQ(ctx->MatchResults, all);
}

// A record filed under two types links, through its two references, the
// cluster of one type with the cluster of the other, both ways.
TEST(MatchAllTest, ErLinksEachTypesClusterToTheOtherTypesCluster) {
  auto ctx = MakeContext("er");
  auto ds = MakeSource("src", {"name", "city"},
                       {{"Ann", "York"},     // 0
                        {"Bob", "Leeds"},    // 1
                        {"ann", "York"},     // 2
                        {"Cy", "Leeds"},     // 3
                        {"Dee", "Hull"}});   // 4
  ProfileAllAsKeys(*ds);
  config::FlowSteps flow;
  flow.DataSource = ds;
  // Files every row twice, once by city under g:Location and once by name under g:Person. The two
  // references to one row are what ties the groups together.
  ASSERT_TRUE(AddMatchKeys("g", flow, *ctx, {{"Location", {"city"}}, {"Person", {"name"}}}).ok());
  MatchAll(*ctx);

  struct Linked {
    std::string key;
    std::vector<std::string> links;  // "type entity"
  };
  // Looks the group up with at(), so a missing group throws instead of passing as an empty list.
  auto clustersOf = [&](const std::string& group) {
    std::vector<Linked> out;
    for (const auto& c : ctx->ClusterResults.at(group)) {
      Linked l{c->EntityKey, {}};
      for (const EntityLink& link : c->LinkedEntities) l.links.push_back(link.MDMType + " " + link.EntityKey);
      out.push_back(l);
    }
    return out;
  };
  const std::vector<Linked> places = clustersOf("g:Location");
  const std::vector<Linked> people = clustersOf("g:Person");
  ASSERT_EQ(places.size(), 2u);
  ASSERT_EQ(people.size(), 1u);
  // York (rows 0, 2) is the place of the Ann cluster (rows 0, 2); Leeds
  // (rows 1, 3) holds no clustered person, so names none.
  EXPECT_EQ(places[0].key, "src|0:g:Location");
  // Rows 0 and 2 link to two different person records, but both belong to the Ann cluster, so only
  // one link remains after resolving.
  EXPECT_THAT(places[0].links, ElementsAre("g:Person src|0:g:Person"));
  EXPECT_EQ(places[1].key, "src|1:g:Location");
  EXPECT_TRUE(places[1].links.empty());
  EXPECT_EQ(people[0].key, "src|0:g:Person");
  EXPECT_THAT(people[0].links, ElementsAre("g:Location src|0:g:Location"));
}

TEST(MatchAllTest, MatchAllStepMergesInputRecordsIntoItsSource) {
  auto target = MakeSource("all", {"id"}, {{"0"}});
  auto first = MakeSource("a", {"id", "name"}, {{"1", "Ann"}, {"2", "Bob"}});
  // The fields come in another order than in the target, so the value of "id" must be merged by
  // name and not by column position.
  auto second = MakeSource("b", {"email", "id"}, {{"c@x", "3"}});
  config::FlowStep step;
  step.DataSource = target;
  // The null input must be skipped without failing the step.
  step.InputDS = {first, second, nullptr};
  run::RuntimeContext ctx;

  LogCapture logs;
  ASSERT_TRUE(MatchAllFlowHandler(step, ctx).ok());
  const model::RecordSet& merged = *target->Runtime->Data;
  EXPECT_THAT(merged.Fields(), ElementsAre("id", "name", "email"));
  // The target's own row stays first, followed by two rows from the first input and one from the
  // second.
  ASSERT_EQ(merged.size(), 4u);
  EXPECT_EQ(merged.Value(1, "name"), "Ann");
  EXPECT_EQ(merged.Value(3, "id"), "3");
  EXPECT_EQ(merged.Value(3, "email"), "c@x");
  // The second input has no "name" field, so its merged row reads as empty there.
  EXPECT_EQ(merged.Value(3, "name"), "");
  // The source keeps its field list apart from the record set, so the merge has to update both.
  EXPECT_THAT(target->Runtime->Fields, ElementsAre("id", "name", "email"));
  EXPECT_THAT(logs.Text(), HasSubstr("compiled ds 4"));
}

}  // namespace
}  // namespace quorvel::match
