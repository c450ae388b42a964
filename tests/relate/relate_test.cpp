// Relationship discovery: which columns are related at all, the pair gates,
// the evaluator's labels on sample rows, the scheduler's merging and
// direction reconciliation, the per-column view, and the step on a
// generated file with known relationships.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/tenant_config.h"
#include "profile/profile_step.h"
#include "relate/bucketing.h"
#include "relate/evaluate.h"
#include "relate/mdm_map.h"
#include "relate/relate_manager.h"
#include "relate/relate_step.h"
#include "relate/relations_helper.h"
#include "relate/sample_records.h"
#include "relate/fixtures.h"
#include "run/runtime_context.h"
#include "support/related_columns.h"
#include "support/run_program.h"
#include "util/logger.h"

namespace quorvel::relate {
namespace {

using ::testing::ElementsAre;
using testing::ParseTable;
using testing::ProfilesOf;
using testing::RecordsOf;
using testing::Table;

// Sets just the type and the four counts and leaves TopNValues empty, so it serves checks that
// read counts only, such as shouldConsider and reconcileDirections. The evaluator needs top
// values; its tests build their profiles with ProfilesOf instead.
model::FieldProfile Column(const std::string& type, uint32_t total, uint32_t nulls, uint32_t distinct,
                           uint32_t unique) {
  model::FieldProfile fp;
  fp.InferredDataType = type;
  fp.TotalCount = total;
  fp.NullCount = nulls;
  fp.DistinctCount = distinct;
  fp.UniqueCount = unique;
  return fp;
}

TEST(RelateColumns, OnlyColumnsThatCanDependOnOthersAreConsidered) {
  struct Case {
    const char* name;
    model::FieldProfile fp;
    bool considered;
  };
  // Uniqueness is UniqueCount over non-null cells: 480 of 500 gives 0.96 and rules the column out,
  // whereas 480 of all 1,000 rows would give 0.48. The all-null rows have no non-null cell to
  // divide by, and the outcome then depends on the type: the string column stays in, the integer
  // column does not.
  const Case cases[] = {
      {"identifier, uniqueness 0.97", Column("string", 1000, 0, 985, 970), false},
      {"uniqueness measured on non-null cells", Column("string", 1000, 500, 490, 480), false},
      {"code column, uniqueness 0.1", Column("string", 1000, 0, 120, 100), true},
      {"all null string", Column("string", 1000, 1000, 0, 0), true},
      {"float", Column("float", 1000, 0, 40, 0), false},
      {"Decimal, any case", Column("Decimal", 1000, 0, 40, 0), false},
      {"integer, 500 distinct over 1,000 rows", Column("integer", 1000, 0, 500, 100), false},
      {"integer, 12 distinct", Column("integer", 1000, 0, 12, 0), true},
      {"integer, 60 distinct of 1,000 (ratio 0.06)", Column("int", 1000, 0, 60, 0), true},
      {"integer, all null", Column("integer", 10, 10, 0, 0), false},
  };
  for (const Case& c : cases) EXPECT_EQ(shouldConsider(c.fp), c.considered) << c.name;
}

TEST(RelateColumns, BucketsPairOnlyColumnsOfOneKind) {
  Table t = ParseTable(
      "name,city,joined,segment,region,town\n"
      "Ann,Leeds,2020-01-01,Gold,North,Hull\nBob,York,2020-01-02,Gold,North,Bath\n"
      "Ann,Leeds,2020-01-01,Silver,South,Hull\nBob,York,2020-01-02,Silver,South,Bath\n");
  // Columns not named in the first map keep the default type "string", so segment, region and town
  // have a data type as well as an MDM type. The keys below show that the MDM type wins when both
  // are present.
  ProfileMap profiles =
      ProfilesOf(t, {{"joined", "date"}}, {{"segment", "Customer"}, {"region", "Customer"}, {"town", "Location"}});
  EXPECT_EQ(bucketKey(*profiles["name"]), "type:string");
  EXPECT_EQ(bucketKey(*profiles["joined"]), "type:date");
  EXPECT_EQ(bucketKey(*profiles["segment"]), "mdm:Customer");
  auto buckets = buildBuckets(profiles);
  EXPECT_THAT(buckets["type:string"], ElementsAre("city", "name"));
  EXPECT_THAT(buckets["type:date"], ElementsAre("joined"));
  EXPECT_THAT(buckets["mdm:Customer"], ElementsAre("region", "segment"));
  EXPECT_THAT(buckets["mdm:Location"], ElementsAre("town"));

  // Columns of one kind pair, and an untyped column pairs with typed ones;
  // a string column and a date column, or two MDM types, never pair.
  JobList jobs = BuildJobs(buckets, profiles, {}, {});
  std::set<std::string> kept;
  for (const Job& j : jobs.Kept) kept.insert(j.Base + ">" + j.Target);
  for (const char* pair : {"city>name", "segment>region", "name>segment", "segment>name", "joined>town", "town>city"}) {
    EXPECT_TRUE(kept.contains(pair)) << pair;
  }
  for (const char* pair : {"name>joined", "joined>city", "town>segment", "region>town"}) {
    EXPECT_FALSE(kept.contains(pair)) << pair;
  }
  // Four ordered pairs come from within the buckets (city with name, region with segment, both
  // ways). The other 18 pair the three columns without an MDM type (name, city, joined) with the
  // three that have one, in both directions. Of the 30 possible ordered pairs, the eight left out
  // are joined with name or city, and town with segment or region.
  EXPECT_EQ(kept.size(), 4u + 3 * 3 * 2);
}

TEST(RelateJobs, GatesSkipPairsBeforeAnyRowIsRead) {
  // flag is 95 % one value; wide has 150 times code's distinct values.
  Table t;
  // Distinct counts are code 2, flag 2, wide 300 and group 7. N falls on every twentieth row, 100
  // of 2,000, which leaves Y with 1,900. The counts are chosen so that group to wide, a ratio of
  // about 43, still passes while 150 does not.
  t.fields = {"code", "flag", "wide", "group"};
  for (int r = 0; r < 2000; ++r) {
    t.rows.push_back({"K" + std::to_string(r % 2), r % 20 == 0 ? "N" : "Y", "W" + std::to_string(r % 300),
                      "G" + std::to_string(r % 7)});
  }
  ProfileMap profiles = ProfilesOf(t);
  JobList jobs = BuildJobs(buildBuckets(profiles), profiles, {}, GateConfig{});
  std::map<std::pair<std::string, std::string>, std::string> reason;
  for (const auto* list : {&jobs.Kept, &jobs.Skipped}) {
    // emplace reports false for a key already present, so a pair listed twice, or both kept and
    // skipped, fails here. The count of 12 below (4 columns times 3 targets) then shows that no
    // pair is missing either.
    for (const Job& j : *list) EXPECT_TRUE(reason.emplace(std::make_pair(j.Base, j.Target), j.Reason).second);
  }
  EXPECT_EQ(reason.size(), 12u) << "every ordered pair once";
  for (const char* base : {"code", "wide", "group"}) {
    EXPECT_EQ(reason[std::make_pair(std::string(base), std::string("flag"))], "skip(low-info)") << base;
  }
  EXPECT_EQ(reason[std::make_pair(std::string("code"), std::string("wide"))], "skip(format-mismatch)");
  // The distinct-count gate looks at one direction only: 2 base values against 300 targets is
  // refused, 300 base values against 2 targets is not. In the same way flag is refused as a target
  // for its dominant value but remains usable as a base.
  EXPECT_EQ(reason[std::make_pair(std::string("wide"), std::string("code"))], "candidate");
  EXPECT_EQ(reason[std::make_pair(std::string("flag"), std::string("group"))], "candidate");
  EXPECT_EQ(reason[std::make_pair(std::string("flag"), std::string("wide"))], "skip(format-mismatch)");

  // Kept jobs run from the base with the fewest distinct values up.
  SortJobs(jobs.Kept, profiles);
  // Seven of the twelve pairs are left after three low-info and two format-mismatch skips. code
  // and flag tie at 2 distinct values and come out in name order, as do the targets under one
  // base; group (7) and wide (300) follow.
  std::vector<std::string> order;
  for (const Job& j : jobs.Kept) order.push_back(j.Base + ">" + j.Target);
  EXPECT_THAT(order, ElementsAre("code>group", "flag>code", "flag>group", "group>code", "group>wide", "wide>code",
                                 "wide>group"));
}

TEST(RelateJobs, CuratedPairsAreSeededAndNotEvaluatedAgain) {
  const std::string rows = "UK,Leeds,High St\nUK,York,Low St\nFR,Paris,Rue A\nFR,Lyon,Rue B\n";
  // The four rows are used twice so that every value occurs at least two times. With single rows,
  // each city and street would be unique and the columns would look like identifiers, which are
  // not considered.
  Table t = ParseTable("country,city,street\n" + rows + rows);
  ProfileMap profiles = ProfilesOf(t, {}, {{"country", "Address"}, {"city", "Address"}, {"street", "Address"}});
  profiles["country"]->InferredMDMField = "Country";
  profiles["city"]->InferredMDMField = "City";
  profiles["street"]->InferredMDMField = "Street";
  // The map goes from MDM type to parent field to child fields. City is listed twice on purpose:
  // the repeat must not add a second seed or a second skip. Street is in no list, so it gets no
  // entry in the seeded graph.
  const KnownMDM known = {{"Address", {{"Country", {"City", "City"}}}}};
  RelationshipGraph graph;
  SeedKnownMDM(profiles, known, graph);
  ASSERT_EQ(graph["country"]["city"].Relationship, "1:N");
  EXPECT_EQ(graph["city"]["country"].Relationship, "N:1");
  EXPECT_EQ(graph["city"]["country"].Notes, "Curated MDM");
  EXPECT_EQ(graph["city"]["country"].AvgConsistency, 1);
  EXPECT_FALSE(graph.contains("street"));

  int evaluated = 0;
  Discovery d = DiscoverRelationships(profiles, &known, [&](const std::string&, const std::string&) {
    ++evaluated;
    return std::optional<model::FieldRelationship>();
  });
  int curatedSkips = 0;
  for (const Job& j : d.Audit.Skipped) curatedSkips += j.Reason == "skip(curated-known)";
  EXPECT_EQ(curatedSkips, 2);
  EXPECT_EQ(d.Audit.BuildPairs, 6);
  EXPECT_EQ(evaluated, 4);
  EXPECT_EQ(d.Graph["country"]["city"].Notes, "Curated MDM");
}

TEST(RelateEvaluate, PlaceholdersCountAsMissing) {
  struct Case {
    const char* value;
    const char* normalized;
  };
  // The kept values mark the edges of the rules: "contest" contains "test" but does not start with
  // it, and "xy" is not made of x alone. Any single character counts as missing here, including a
  // digit and the three-byte em dash, so length has to be measured in characters, not bytes.
  // Lower-casing must also reach beyond ASCII, as the Ü shows.
  const Case cases[] = {
      {"N/A", ""},       {"-", ""},        {"x", ""},          {"xxx", ""},         {"XXXX", ""},
      {"Testing", ""},   {"test123", ""},  {"Q", ""},          {"7", ""},           {"\u2014", ""},
      {".", ""},         {" none ", ""},   {"Not Set", ""},    {"UNK", ""},         {"", ""},
      {"GB", "gb"},      {" Leeds ", "leeds"}, {"xy", "xy"},   {"Ünïcode", "ünïcode"}, {"contest", "contest"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize(c.value), c.normalized) << '"' << c.value << '"';
}

// A base column "b" whose values b00, b01, ... each take the listed target
// values, one row per entry, in this order.
Table Groups(const std::vector<std::vector<std::string>>& targets) {
  Table t;
  t.fields = {"b", "t"};
  for (size_t g = 0; g < targets.size(); ++g) {
    // The padding makes name order equal to group order up to b99. ProfilesOf counts in a sorted
    // map and then sorts stably by count, so groups of equal size stay in the listed order, and
    // the cases that depend on which groups are sampled first rely on that.
    const std::string base = (g < 10 ? "b0" : "b") + std::to_string(g);
    for (const std::string& target : targets[g]) t.rows.push_back({base, target});
  }
  return t;
}

std::vector<std::string> Repeat(const std::string& v, int n) { return std::vector<std::string>(n, v); }

TEST(RelateEvaluate, LabelsFollowTheSampledEvidence) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> groups;
    const char* label;
    const char* notes;
    int sampledBaseValues;
    int sampledPairs;
  };
  // Each list holds one entry per base value. Ten base values with ten rows each fill the sample
  // exactly, which is where the 100 pairs in the expectations come from.
  std::vector<std::vector<std::string>> consistent, diverging, thin, collapsing, twoModes, placeholders, extraRows;
  for (int g = 0; g < 10; ++g) consistent.push_back(Repeat("T" + std::to_string(g), 10));
  diverging = consistent;
  // b02 gets five rows of T2 and five of Other, so after three groups 5 of 30 pairs disagree,
  // about 17 % against a limit of 2 %. Evaluation ends there with only 30 pairs, below the 50
  // needed for evidence, so the divergence verdict has to come before the low-evidence one.
  diverging[2] = Repeat("T2", 5);
  for (int i = 0; i < 5; ++i) diverging[2].push_back("Other");
  for (int g = 0; g < 4; ++g) thin.push_back(Repeat("T" + std::to_string(g), 10));
  // Each group agrees with itself, so consistency alone would give 1:1. But eight of the ten
  // groups share the value Standard, which says more about the target's default than about the
  // base. b00 ends up with eleven rows, of which ten are sampled, so the pair count stays at 100.
  for (int g = 0; g < 10; ++g) collapsing.push_back(Repeat(g < 8 ? "Standard" : "T" + std::to_string(g), 10));
  collapsing[0].push_back("Standard");  // Standard is the target's top value
  for (int g = 0; g < 10; ++g) twoModes.push_back(Repeat(g % 2 ? "Even" : "Odd", 10));
  // All nine targets normalize to empty, so no pair is formed. A base value that yields no pair is
  // not counted as sampled, hence 0 and 0 in the expectation.
  for (int g = 0; g < 10; ++g) placeholders.push_back({"N/A", "-", "x", "xxx", "Testing", "Q", "null", "", "unknown"});
  // Values seen often: only the first ten rows of each are sampled.
  for (int g = 0; g < 10; ++g) {
    // The late rows are three quarters of each group and would make it diverge if they were read.
    // The 1:1 label therefore depends on taking rows in file order and stopping after ten.
    extraRows.push_back(Repeat("T" + std::to_string(g), 10));
    for (int i = 0; i < 30; ++i) extraRows.back().push_back("Late" + std::to_string(i));
  }
  const Case cases[] = {
      {"consistent groups over many modes", consistent, "1:1", "", 10, 100},
      {"third group diverges: stop there", diverging, "N:N", "Divergent pairs above 2 %", 3, 30},
      {"fewer than 50 pairs", thin, "Unknown", "Low evidence", 4, 40},
      {"groups collapse onto the target's top value", collapsing, "N:N",
       "Pairs collapse to target\u2019s global default", 10, 100},
      {"two modes only", twoModes, "Unknown", "Insufficient mode diversity across base groups", 10, 100},
      {"placeholder targets are no pairs", placeholders, "Unknown", "Low evidence", 0, 0},
      {"ten sample rows per base value", extraRows, "1:1", "", 10, 100},
  };
  for (const Case& c : cases) {
    Table t = Groups(c.groups);
    ProfileMap profiles = ProfilesOf(t);
    EvaluatePairFn evaluate = MakeTopNEvaluator(profiles, RecordsOf(t));
    std::optional<model::FieldRelationship> rel = evaluate("b", "t");
    ASSERT_TRUE(rel) << c.name;
    EXPECT_EQ(rel->Relationship, c.label) << c.name;
    EXPECT_EQ(rel->Notes, c.notes) << c.name;
    EXPECT_EQ(rel->SampledBaseValues, c.sampledBaseValues) << c.name;
    EXPECT_EQ(rel->SampledPairs, c.sampledPairs) << c.name;
    EXPECT_LE(rel->EvidenceTopExamples.size(), 5u) << c.name;
  }
}

TEST(RelateEvaluate, FiguresDescribeTheSample) {
  std::vector<std::vector<std::string>> groups;
  // Halving g gives two neighbouring base values the same target: b00 and b01 take T0, b02 and b03
  // take T1, up to T4. That makes the mean of base values per target 2, while each base value
  // still has a single target.
  for (int g = 0; g < 10; ++g) groups.push_back(Repeat("T" + std::to_string(g / 2), 10));
  groups.push_back({"T9", "T9"});  // an eleventh value is never sampled
  Table t = Groups(groups);
  ProfileMap profiles = ProfilesOf(t);
  std::optional<model::FieldRelationship> rel = MakeTopNEvaluator(profiles, RecordsOf(t))("b", "t");
  ASSERT_TRUE(rel);
  // The evaluator judges one direction: each base value has one target, so the label is 1:1 even
  // though two base values share each target. Turning this into N:1 is left to
  // reconcileDirections, which sees the reverse direction or the distinct counts.
  EXPECT_EQ(rel->Relationship, "1:1");
  EXPECT_DOUBLE_EQ(rel->AvgConsistency, 1);
  EXPECT_DOUBLE_EQ(rel->DivergentRatio, 0);
  // The ten sampled values cover 100 of the 102 rows; the two rows of b10 are the rest. With only
  // two rows b10 sorts last among the top values, so it is the one left out.
  EXPECT_DOUBLE_EQ(rel->Coverage, 100.0 / 102.0);
  EXPECT_DOUBLE_EQ(rel->DistinctTPerBMean, 1);
  EXPECT_DOUBLE_EQ(rel->DistinctBPerTMean, 2);
  ASSERT_EQ(rel->EvidenceTopExamples.size(), 5u);
  // Examples follow the sampling order, so index 2 is b02, whose target is T1 (2 / 2 = 1). The
  // value is the normalized form, hence the lower case.
  EXPECT_EQ(rel->EvidenceTopExamples[2].Key, "b02");
  EXPECT_EQ(rel->EvidenceTopExamples[2].Value, "t1");

  // No records, no profile or no top values: nothing or no evidence.
  EXPECT_EQ(MakeTopNEvaluator(profiles, nullptr)("b", "t")->Notes, "Low evidence");
  // A missing profile gives an empty optional, unlike missing records, which give a relationship
  // marked as low evidence. A base without top values also gives an empty optional, as there is
  // nothing to group by. The map holds shared pointers, so clearing the list below changes the
  // profile the next evaluator reads.
  EXPECT_FALSE(MakeTopNEvaluator(profiles, RecordsOf(t))("b", "missing"));
  profiles["b"]->TopNValues.clear();
  EXPECT_FALSE(MakeTopNEvaluator(profiles, RecordsOf(t))("b", "t"));
}

// Sets only the names and the label; sample figures and notes keep their defaults. Tests that use
// it can therefore check that a note was added by the code under test.
model::FieldRelationship Rel(const std::string& base, const std::string& target, const std::string& label) {
  model::FieldRelationship r;
  r.BaseFieldName = base;
  r.TargetFieldName = target;
  r.Relationship = label;
  return r;
}

TEST(RelateScheduler, DirectionsAreReconciled) {
  struct Case {
    const char* added;
    const char* reverse;  // empty: none
    bool withProfiles;
    uint32_t baseDistinct, targetDistinct;
    const char* addedAfter;
    const char* reverseAfter;
  };
  // With both directions known, a 1:1 facing an N:N becomes N:1 and its counterpart 1:N: one
  // target per base, several bases per target. Without a reverse, distinct counts decide: 100
  // bases against 10 targets cannot be one-to-one, while 100 against 51 is left alone, and a count
  // of 0 is no evidence. The heuristic touches 1:1 labels only.
  const Case cases[] = {
      {"1:1", "N:N", false, 0, 0, "N:1", "1:N"},
      {"N:N", "1:1", false, 0, 0, "1:N", "N:1"},
      {"1:1", "1:1", false, 0, 0, "1:1", "1:1"},
      {"N:N", "Unknown", false, 0, 0, "N:N", "Unknown"},
      {"1:1", "", false, 100, 10, "1:1", ""},
      {"1:1", "", true, 100, 10, "N:1", ""},
      {"1:1", "", true, 100, 51, "1:1", ""},
      {"1:1", "", true, 100, 0, "1:1", ""},
      {"N:N", "", true, 100, 10, "N:N", ""},
  };
  for (const Case& c : cases) {
    RelationshipGraph graph;
    graph["a"]["b"] = Rel("a", "b", c.added);
    if (*c.reverse) graph["b"]["a"] = Rel("b", "a", c.reverse);
    ProfileMap profiles;
    profiles["a"] = std::make_shared<model::FieldProfile>(Column("string", 1000, 0, c.baseDistinct, 0));
    profiles["b"] = std::make_shared<model::FieldProfile>(Column("string", 1000, 0, c.targetDistinct, 0));
    // Passing no profiles switches the distinct-count heuristic off, so the same 100 against 10
    // stays 1:1 in one case and becomes N:1 in another.
    reconcileDirections(graph, "a", "b", c.withProfiles ? &profiles : nullptr);
    const std::string name = std::string(c.added) + " vs " + c.reverse;
    EXPECT_EQ(graph["a"]["b"].Relationship, c.addedAfter) << name;
    if (*c.reverse) EXPECT_EQ(graph["b"]["a"].Relationship, c.reverseAfter) << name;
    // The heuristic note must be present exactly when the label changed without a reverse
    // direction to explain it; a change based on the reverse must not carry it.
    EXPECT_EQ(graph["a"]["b"].Notes == "heuristic:distincts", std::string(c.addedAfter) != c.added && !*c.reverse)
        << name;
  }
}

// The filter keeps a row when, in some column that can be related, it holds
// a top value that has not yet had its first kSampleRowsPerValue rows (or
// all its rows, when it has fewer). Columns fill at different rows here:
// Size's two values within a few rows, Colour's within about thirty, and
// Batch, whose values come back only far apart, at the end; Code is unique
// and wants none.
TEST(RelateSampleRows, EachTopValueKeepsItsFirstRowsAndTheFilterIsDoneWhenAllHaveThem) {
  std::string csv = "Size,Colour,Batch,Code\n";
  for (int i = 0; i < 60; ++i) {
    static const char* const kColours[] = {"red", "green", "blue", "red", "grey"};
    // Batch has 25 values over 60 rows, so b0 to b9 occur three times and the others twice. The
    // top values are thus b0 to b9, each wanting all three of its rows, and the last of those is
    // row 59.
    csv += std::string(i % 2 ? "S" : "L") + "," + kColours[i % 5] + ",b" + std::to_string(i % 25) + ",c" +
           std::to_string(i) + "\n";
  }
  const Table table = ParseTable(csv);
  const ProfileMap profiles = ProfilesOf(table);
  SampleRowFilter filter(profiles, table.fields);

  // What the filter must do, counted plainly: rows left per top value.
  std::vector<std::map<std::string, size_t>> wanted(table.fields.size());
  for (size_t f = 0; f < table.fields.size(); ++f) {
    const model::FieldProfile& fp = *profiles.at(table.fields[f]);
    for (size_t i = 0; i < std::min(fp.TopNValues.size(), kSampledBaseValues); ++i) {
      const model::KeyValuePair& top = fp.TopNValues[i];
      // A value seen once is not wanted, which is why Code, with 60 such values, asks for nothing.
      // A value with fewer rows than the limit wants just the rows it has; otherwise the filter
      // could never be done.
      if (top.Value > 1) wanted[f][top.Key] = std::min<size_t>(top.Value, kSampleRowsPerValue);
    }
  }
  ASSERT_TRUE(wanted[3].empty()) << "Code is unique";
  size_t lastKept = 0;
  for (size_t r = 0; r < table.rows.size(); ++r) {
    bool expected = false;
    // The loop goes on after a match because one row can serve several columns, and each of them
    // must count it. Stopping at the first match would leave the later columns wanting rows they
    // have already received.
    for (size_t f = 0; f < table.fields.size(); ++f) {
      auto it = wanted[f].find(table.rows[r][f]);
      if (it != wanted[f].end() && it->second > 0) {
        --it->second;
        expected = true;
      }
    }
    if (expected) lastKept = r;
    std::vector<std::string_view> values(table.rows[r].begin(), table.rows[r].end());
    EXPECT_EQ(filter.Keep(values), expected) << "row " << r;
  }
  EXPECT_TRUE(filter.Done());
  EXPECT_GT(lastKept, 40u) << "Batch wants rows to near the end";
}

// Read in stretches side by side from the checkpoints the profile pass
// left, the input gives the sample the rows one reading from its start
// keeps. The stretches start among quoted line ends and delimiters, CR LF,
// blank lines, malformed and ragged rows, behind a byte-order mark. The
// values of `batch` come back every 2,400 rows, so rows are wanted until
// three quarters into the file; `edge` wants the rows on either side of
// every batch of the pass (4,096 rows), where the stretches meet.
TEST(RelateSampleRows, StretchesReadSideBySideKeepTheRowsOfOneReading) {
  // The literal is split after the byte-order mark because a hex escape takes in every hex digit
  // that follows, and the c of "colour" is one.
  std::string text = "\xEF\xBB\xBF" "colour,batch,edge,note,id\r\n";
  static const char* const kColours[] = {"red", "green", "blue", "grey", "teal", "red"};
  for (int i = 0; i < 30000; ++i) {
    // The condition holds for 500, 1497 and so on up to 29413, which makes the 30 malformed rows
    // expected in the message below. Neither these nor the blank lines count as rows, so i remains
    // the row number the later checks use.
    if (i % 997 == 500) text += "bad\"quote,x\n";
    if (i % 1201 == 7) text += "\n";
    // 7 and 2,400 have no common factor, so the product runs through all 2,400 values before
    // repeating. Each value occurs 12 or 13 times, and its tenth row comes no earlier than row
    // 21,600.
    text += std::string(kColours[i % 6]) + ",b" + std::to_string((i * 7) % 2400) + ",";
    // E and F occur seven times each in 30,000 rows, fewer than the ten wanted per value, so all
    // their rows are kept. Row 0 is excluded because no stretch ends before it.
    text += i % 4096 == 0 && i > 0 ? "E," : i % 4096 == 4095 ? "F," : "v" + std::to_string(i % 4) + ",";
    text += i % 5 == 0 ? "\"line one,\nline \"\"two\"\"\"" : "n" + std::to_string(i % 40);
    if (i % 11 != 3) text += ",id" + std::to_string(i);
    text += i % 3 == 0 ? "\r\n" : "\n";
  }
  testing_support::ScratchDir dir;
  auto ds = std::make_shared<config::DataSource>();
  ds->ID = "stretches";
  ds->Config.Type = "csv";
  ds->Config.ConnectionString = dir.Write("stretches.csv", text).string();
  run::RuntimeContext ctx;
  config::FlowStep step;
  step.DataSource = ds;
  SetLogSink([](std::string_view) {});
  ::testing::internal::CaptureStdout();
  // The captured output is fetched before the status is asserted, because a failed ASSERT leaves
  // the test at once and capturing would stay on.
  const Status profiled = profile::ProfileHandler(step, ctx);
  EXPECT_THAT(::testing::internal::GetCapturedStdout(), ::testing::HasSubstr("skipped 30 malformed rows"));
  ASSERT_TRUE(profiled.ok());
  // Without enough checkpoints there would be nothing to split at, and the comparison below could
  // pass without testing where stretches meet.
  ASSERT_GE(ds->Runtime->RowCheckpoints.size(), 5u);

  Result<std::shared_ptr<model::RecordSet>> one = LoadSampleRecords(*ds, 1);
  ASSERT_TRUE(one.ok());
  std::vector<uint32_t> kept;
  // Position takes a row number of the input and gives the row's place among the kept ones, or
  // nothing when it was not kept. Asking for every row recovers the list of kept rows in input
  // order.
  for (uint32_t row = 0; row < 30000; ++row) {
    if ((*one)->Position(row)) kept.push_back(row);
  }
  ASSERT_FALSE(kept.empty());
  EXPECT_GT(kept.back(), 20000u);
  for (const uint32_t edge : {4095u, 4096u, 8191u, 8192u}) EXPECT_TRUE((*one)->Position(edge)) << edge;
  struct Case {
    int threads;
    uint64_t stretchBytes;
  };
  // Thread counts and stretch sizes vary so that the meeting points fall differently. The result
  // must match the single-threaded reading in every case, so neither setting may influence which
  // rows are sampled.
  for (const Case c : {Case{2, 1}, Case{3, 100000}, Case{2, kSampleStretchBytes}, Case{4, 1}}) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, stretches of " + std::to_string(c.stretchBytes));
    Result<std::shared_ptr<model::RecordSet>> got = LoadSampleRecords(*ds, c.threads, c.stretchBytes);
    ASSERT_TRUE(got.ok());
    ASSERT_EQ((*got)->size(), (*one)->size());
    for (size_t i = 0; i < kept.size(); ++i) {
      // Equal sizes together with position i for the i-th kept row show that no row was lost,
      // doubled or reordered when the stretches were joined.
      ASSERT_EQ((*got)->Position(kept[i]), i) << "row " << kept[i];
      for (size_t f = 0; f < 5; ++f) EXPECT_EQ((*got)->Value(i, f), (*one)->Value(i, f));
    }
  }
  SetLogSink(nullptr);
}

TEST(RelateScheduler, ColumnsFoundOneToOneAreMergedAndPruned) {
  // a, b and c are one-to-one with each other; d is not.
  const std::map<std::pair<std::string, std::string>, std::string> labels = {
      {{"a", "b"}, "1:1"}, {{"b", "c"}, "1:1"}, {{"a", "d"}, "N:N"}, {{"d", "a"}, "1:1"}};
  std::vector<std::string> asked;
  EvaluatePairFn evaluate = [&](const std::string& base, const std::string& target) {
    asked.push_back(base + ">" + target);
    auto it = labels.find({base, target});
    return it == labels.end() ? std::optional<model::FieldRelationship>() : Rel(base, target, it->second);
  };
  // a>b and b>c come out 1:1 and put a, b and c in one group, so b>a, a>c and c>a are pruned, a>c
  // without ever having been asked. The second a>d is the fourth pruned job. d>a is also answered
  // 1:1, but facing the N:N of a>d it becomes N:1 and must not merge d; otherwise c>d would be
  // pruned instead of asked.
  const std::vector<Job> jobs = {{"a", "b", "candidate"}, {"b", "a", "candidate"}, {"b", "c", "candidate"},
                                 {"a", "c", "candidate"}, {"c", "a", "candidate"}, {"a", "d", "candidate"},
                                 {"d", "a", "candidate"}, {"a", "d", "candidate"}, {"c", "d", "candidate"}};
  RelationshipGraph graph;
  RunResult run = RunScheduler(jobs, graph, evaluate);
  EXPECT_THAT(asked, ElementsAre("a>b", "b>c", "a>d", "d>a", "c>d"));
  EXPECT_EQ(run.Evaluated, 5);
  EXPECT_EQ(run.Pruned, 4);
  EXPECT_EQ(graph["a"]["d"].Relationship, "1:N");
  EXPECT_EQ(graph["d"]["a"].Relationship, "N:1");
  EXPECT_FALSE(graph["c"].contains("d")) << "the evaluator found nothing";
}

TEST(RelateView, DisplayLinesNameBothColumns) {
  ProfileMap profiles;
  profiles["cust_no"] = std::make_shared<model::FieldProfile>();
  // The friendly name is used first, trimmed of its blanks, then the MDM field, then the column
  // name itself. cust_no, ctry and note each exercise one of these steps.
  profiles["cust_no"]->InferredMDMFieldFriendly = " Customer ";
  profiles["cust_no"]->InferredMDMField = "CustomerNumber";
  profiles["ctry"] = std::make_shared<model::FieldProfile>();
  profiles["ctry"]->InferredMDMField = "Country";
  profiles["note"] = std::make_shared<model::FieldProfile>();
  RelationshipGraph graph;
  graph["cust_no"]["ctry"] = Rel("cust_no", "ctry", "N:N");
  graph["note"]["ctry"] = Rel("note", "ctry", "Unknown");

  auto arrows = BuildPerFieldView(graph, profiles, true);
  EXPECT_THAT(arrows["cust_no"].DisplayLines, ElementsAre("Customer \u2192 Country: N:N"));
  EXPECT_THAT(arrows["ctry"].DisplayLines,
              ElementsAre("Country \u2190 Customer: N:N", "Country \u2190 note: Unknown"));
  EXPECT_EQ(arrows["ctry"].Field, "ctry");
  EXPECT_EQ(arrows["ctry"].Incoming.size(), 2u);
  EXPECT_TRUE(arrows["ctry"].Outgoing.empty());
  EXPECT_EQ(arrows["cust_no"].Outgoing.at("ctry").Relationship, "N:N");

  // With arrows a line starts with the column being viewed; without them it always reads base
  // first, so the incoming lines of ctry start with the other column.
  auto plain = BuildPerFieldView(graph, profiles, false);
  EXPECT_THAT(plain["ctry"].DisplayLines, ElementsAre("Customer - Country: N:N", "note - Country: Unknown"));
}

// The step over a generated orders file: profiles as the profile step would
// count them, the records as the engine loads them.
class RelateStepOnOrders : public ::testing::Test {
 protected:
  // Runs before each test, so every test gets freshly computed relationships. The handler writes
  // its result into the profiles of the source, where Of and Pair read it.
  void SetUp() override {
    Table t = ParseTable(testing_support::RelatedColumnsCsv(4000));
    source_ = std::make_shared<config::DataSource>();
    source_->Runtime->DataProfile = ProfilesOf(t);
    source_->Runtime->Data = RecordsOf(t);
    step_.StepType = "relate";
    step_.DataSource = source_;
    ASSERT_TRUE(RelationshipsHandler(step_, ctx_).ok());
  }
  const model::PerFieldRelationships& Of(const std::string& column) {
    return source_->Runtime->DataProfile.at(column)->Relationships;
  }
  // at throws for an absent pair, so a missing relationship fails the test instead of being added
  // as an empty one.
  const model::FieldRelationship& Pair(const std::string& base, const std::string& target) {
    return Of(base).Outgoing.at(target);
  }

  std::shared_ptr<config::DataSource> source_;
  config::FlowStep step_;
  run::RuntimeContext ctx_;
};

TEST_F(RelateStepOnOrders, FunctionalDependenciesAreManyToOne) {
  // The first element spells out the pair type because the list's type is deduced from it; the
  // second can then use plain braces.
  for (const auto& [base, target] : {std::pair<std::string, std::string>{"sku", "product_name"}, {"postcode", "city"}}) {
    const model::FieldRelationship& forward = Pair(base, target);
    EXPECT_EQ(forward.Relationship, "N:1") << base;
    EXPECT_EQ(forward.SampledPairs, 100) << base;
    EXPECT_DOUBLE_EQ(forward.AvgConsistency, 1) << base;
    EXPECT_DOUBLE_EQ(forward.DivergentRatio, 0) << base;
    EXPECT_GT(forward.Coverage, 0.05) << base;
    EXPECT_EQ(Pair(target, base).Relationship, "1:N") << base;
  }
  EXPECT_THAT(Of("city").DisplayLines, ::testing::Contains("city \u2190 postcode: N:1"));
  EXPECT_THAT(Of("postcode").DisplayLines, ::testing::Contains("postcode \u2192 city: N:1"));
}

TEST_F(RelateStepOnOrders, IdAndEmailAreOneToOneAndMergedOnce) {
  // Equal distinct counts: customer_email comes first by name, and the
  // merge prunes the reverse job.
  const model::FieldRelationship& pair = Pair("customer_email", "customer_id");
  EXPECT_EQ(pair.Relationship, "1:1");
  EXPECT_GE(pair.SampledPairs, 50);
  EXPECT_DOUBLE_EQ(pair.AvgConsistency, 1);
  // Only the evaluated direction is stored as outgoing. The other column still shows the
  // relationship through its incoming side, which the display line below confirms.
  EXPECT_FALSE(Of("customer_id").Outgoing.contains("customer_email"));
  EXPECT_THAT(Of("customer_id").DisplayLines, ::testing::Contains("customer_id \u2190 customer_email: 1:1"));
}

TEST_F(RelateStepOnOrders, UnrelatedColumnsAreManyToManyAndIdsStayOut) {
  for (const auto& [base, target] : {std::pair<std::string, std::string>{"status", "channel"}, {"channel", "status"}}) {
    const model::FieldRelationship& pair = Pair(base, target);
    EXPECT_EQ(pair.Relationship, "N:N") << base;
    // Only a lower bound is checked, the 2 % limit itself, because sampling ends once the limit is
    // passed and the exact ratio depends on where that happens.
    EXPECT_GT(pair.DivergentRatio, 0.02) << base;
  }
  // order_id is unique on every row: no relationship, an empty record.
  const model::PerFieldRelationships& id = Of("order_id");
  // BuildPerFieldView fills Field for the columns it covers, so an empty name shows that order_id
  // was left out altogether, not merely left without relations.
  EXPECT_TRUE(id.Field.empty());
  EXPECT_TRUE(id.Outgoing.empty() && id.Incoming.empty() && id.DisplayLines.empty());
}

}  // namespace
}  // namespace quorvel::relate
