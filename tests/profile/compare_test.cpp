// Comparing profiles: the weighted similarity of two columns, what counts as
// a difference, and the detection of columns that reappear under a new name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "profile/compare.h"

namespace quorvel::profile {
namespace {

using model::FieldProfile;
using model::FieldValueComparison;
using model::ProfileComparison;
using model::RecordProfile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A small e-mail column as the profile pass would leave it.
FieldProfile EmailColumn(const std::string& name) {
  // The tests below rely on these exact values: a change here can shift the expected similarities
  // and the lists of differing properties. ContainsNumbers and ContainsCurrency keep their
  // defaults, which the character class case needs to differ from true.
  FieldProfile fp;
  fp.FieldName = name;
  fp.DataSource = "customers.csv";
  fp.TotalCount = 100;
  fp.NullCount = 3;
  fp.DistinctCount = 97;
  fp.MinimumVal = "adam@example.com";
  fp.MaximumVal = "zoe@example.org";
  fp.MinCharCount = 13;
  fp.MaxCharCount = 28;
  fp.InferredDataType = "string";
  fp.InferredStructure = "llll@lllllll.lll";
  fp.ContainsLetters = true;
  fp.ContainsSpecial = true;
  fp.InferredMDMType = "Person";
  fp.InferredMDMField = "EmailAddress";
  // Fixed rather than read from a clock, so two columns built by separate calls do not differ in
  // RunTS; the rename test lists its differences exactly and would otherwise pick one up.
  fp.RunTS = 1700000000000;
  return fp;
}

// Keeps order and repeats, so the assertions built on it check the sequence of differences and
// notice a property reported twice.
std::vector<std::string> Properties(const std::vector<FieldValueComparison>& diffs) {
  std::vector<std::string> out;
  for (const auto& d : diffs) out.push_back(d.Property);
  return out;
}

// Each case changes a copy of the baseline and expects (30 - lost weight) / 30. The cases together
// spend the whole 30: MDM field 6, minimum, maximum and structure 5 each, data type 3, MDM type 2,
// the two lengths 2 and the four character classes 2.
TEST(CompareProfile, WeightedPropertiesLowerTheSimilarityOthersAreOnlyReported) {
  struct Case {
    const char* what;
    std::function<void(FieldProfile&)> change;
    // Expected in alphabetical order, not in the order in which the case makes its changes.
    std::vector<std::string> properties;
    double similarity;
  };
  const Case cases[] = {
      {"identical", [](FieldProfile&) {}, {}, 1},
      {"MDM field and minimum",
       [](FieldProfile& p) {
         // Losses add up: 6 for the MDM field and 5 for the minimum leave 19 of 30, about 0.633.
         p.InferredMDMField = "Phone";
         p.MinimumVal = "aaron@example.com";
       },
       {"InferredMDMField", "MinimumVal"},
       (30.0 - 6 - 5) / 30},
      {"maximum", [](FieldProfile& p) { p.MaximumVal = "zz"; }, {"MaximumVal"}, 25.0 / 30},
      {"structure", [](FieldProfile& p) { p.InferredStructure = "x"; }, {"InferredStructure"}, 25.0 / 30},
      {"data type", [](FieldProfile& p) { p.InferredDataType = "integer"; }, {"InferredDataType"}, 27.0 / 30},
      {"MDM type", [](FieldProfile& p) { p.InferredMDMType = "Company"; }, {"InferredMDMType"}, 28.0 / 30},
      {"lengths",
       [](FieldProfile& p) {
         p.MinCharCount = 1;
         p.MaxCharCount = 99;
       },
       {"MaxCharCount", "MinCharCount"},
       28.0 / 30},
      {"character classes",
       [](FieldProfile& p) {
         // Two flags go from true to false and two the other way, so a change counts in either
         // direction.
         p.ContainsLetters = false;
         p.ContainsNumbers = true;
         p.ContainsSpecial = false;
         p.ContainsCurrency = true;
       },
       {"ContainsCurrency", "ContainsLetters", "ContainsNumbers", "ContainsSpecial"},
       28.0 / 30},
      {"counts and run only reported",
       [](FieldProfile& p) {
         // Neither property carries weight: both appear in the differences while the similarity
         // stays at 1.
         p.TotalCount = 120;
         p.RunTS = 1800000000000;
       },
       {"RunTS", "TotalCount"},
       1},
      {"nested stats not compared", [](FieldProfile& p) { p.Stats.AvgFieldLength = 17.5; }, {}, 1},
  };
  for (const auto& c : cases) {
    FieldProfile previous = EmailColumn("email");
    // Copying first means that whatever differs afterwards comes from the case's own change.
    FieldProfile current = previous;
    c.change(current);
    FieldComparison diff = CompareProfile(current, previous);
    EXPECT_TRUE(diff.PrevErr.ok()) << c.what;
    EXPECT_EQ(Properties(diff.Differences), c.properties) << c.what;
    EXPECT_DOUBLE_EQ(diff.Similarity, c.similarity) << c.what;
  }
}

// The shorter minimum length must show 13 as previous and 4 as current, which would catch swapped
// arguments; the similarity alone would be the same either way round.
TEST(CompareProfile, DifferencesCarryBothValuesAndTheWeightsTotalTheMaximum) {
  FieldProfile previous = EmailColumn("email");
  FieldProfile current = previous;
  current.MinCharCount = 4;
  FieldComparison diff = CompareProfile(current, previous);
  ASSERT_EQ(diff.Differences.size(), 1u);
  EXPECT_EQ(diff.Differences[0].PreviousValue, Json(13));
  EXPECT_EQ(diff.Differences[0].CurrentValue, Json(4));

  // The weights have to add up to kMaxScore exactly. Whoever adds or changes a weight must keep
  // the two in step, or similarity no longer runs on the scale the cases above expect.
  double total = 0;
  for (const auto& [property, weight] : PropertyWeights()) total += weight;
  EXPECT_EQ(total, kMaxScore);
}

TEST(CompareMaps, OnlyScalarsOfTheSameKindPresentOnBothSidesAreCompared) {
  // Each key pairs with the map below to give one reason for no difference: null against a string
  // on either side, equal strings, 1 against 1.0, a boolean against the text "true", an object, an
  // array, and a key found on one side.
  FlatProfile previous = {{"MinimumVal", nullptr},     {"MaximumVal", "b"},  {"MinCharCount", 1},
                          {"MaxCharCount", 2.0},       {"ContainsLetters", true},
                          {"Stats", {{"x", 1}}},       {"TopNValues", Json::array({1})},
                          {"OnlyBefore", "gone"},      {"InferredDataType", "string"}};
  FlatProfile current = {{"MinimumVal", "a"},          {"MaximumVal", "b"},  {"MinCharCount", 1.0},
                         {"MaxCharCount", 2},          {"ContainsLetters", "true"},
                         {"Stats", {{"x", 2}}},        {"TopNValues", Json::array({2})},
                         {"OnlyNow", "new"},           {"InferredDataType", nullptr}};
  MapComparison diff = CompareMaps(current, previous);
  EXPECT_THAT(diff.Differences, IsEmpty());
  // Skipped properties cost nothing, even weighted ones such as MinimumVal and InferredDataType.
  EXPECT_EQ(diff.Similarity, 1);

  // With null now on both sides the data type still yields no difference, so the changed maximum
  // is the single loss: 30 - 5 = 25 of 30.
  previous["InferredDataType"] = nullptr;
  current["MaximumVal"] = "c";
  diff = CompareMaps(current, previous);
  ASSERT_EQ(diff.Differences.size(), 1u);
  EXPECT_EQ(diff.Differences[0].Property, "MaximumVal");
  EXPECT_EQ(diff.Differences[0].PreviousValue, Json("b"));
  EXPECT_EQ(diff.Differences[0].CurrentValue, Json("c"));
  EXPECT_DOUBLE_EQ(diff.Similarity, 25.0 / 30);
}

TEST(FlattenProfileToMap, NumbersAndNestedRecordsBecomeJsonValues) {
  FieldProfile fp = EmailColumn("email");
  Flattened flat = FlattenProfileToMap(fp);
  ASSERT_TRUE(flat.Err.ok()) << flat.Err.ToString();
  EXPECT_EQ(flat.Map.at("FieldName"), Json("email"));
  // Read as a double, so the check holds whether the number is stored as an integer or as floating
  // point.
  EXPECT_EQ(flat.Map.at("MaxCharCount").get<double>(), 28);
  EXPECT_TRUE(flat.Map.at("Stats").is_object());
  EXPECT_TRUE(flat.Map.at("TopNValues").is_array());

  // A number with no JSON form cannot be serialised: the map stays empty.
  fp.Stats.AvgFieldLength = std::numeric_limits<double>::quiet_NaN();
  // Has to exist before the call below, whose error message it is there to catch.
  LogCapture log;
  flat = FlattenProfileToMap(fp);
  EXPECT_FALSE(flat.Err.ok());
  EXPECT_THAT(flat.Map, IsEmpty());
  EXPECT_THAT(log.Text(), HasSubstr("Error marshalling profile"));
}

// ---- whole profiles and renamed columns -----------------------------------

struct Profiles {
  FieldProfileMap current;
  FieldProfileMap previous;
};

// Keys each profile by its own FieldName. Columns sharing a name would overwrite one another, the
// last one staying.
FieldProfileMap Columns(std::vector<FieldProfile> columns) {
  FieldProfileMap out;
  for (auto& c : columns) {
    // The name is copied out before the move, since the moved-from profile's string can no longer
    // be relied on.
    std::string name = c.FieldName;
    out[name] = std::make_shared<FieldProfile>(std::move(c));
  }
  return out;
}

// Differs from the e-mail column in minimum, maximum, structure and data type at least, losing 5 +
// 5 + 5 + 3 = 18 of 30. That leaves 0.4 at most, too little to pass for a rename.
FieldProfile OtherColumn(const std::string& name, const std::string& minimum) {
  FieldProfile fp = EmailColumn(name);
  fp.MinimumVal = minimum;
  fp.MaximumVal = "9999";
  fp.InferredStructure = "dddd";
  fp.InferredDataType = "integer";
  fp.InferredMDMField = "";
  return fp;
}

ProfileComparison CompareColumns(const FieldProfileMap& current, const FieldProfileMap& previous) {
  ProfileComparison comparison;
  CompareFieldProfiles(current, previous, comparison);
  return comparison;
}

TEST(CompareFieldProfiles, AColumnUnderANewNameIsRecognisedByItsProfile) {
  FieldProfile renamed = EmailColumn("x");
  renamed.TotalCount = 101;  // unweighted: reported, does not stop the match
  ProfileComparison cmp = CompareColumns(
      Columns({OtherColumn("a", "1"), OtherColumn("b", "2"), renamed}),
      Columns({OtherColumn("a", "1"), OtherColumn("b", "3"), EmailColumn("y")}));

  ASSERT_TRUE(cmp.ChangedFields.has_value());
  EXPECT_THAT(*cmp.ChangedFields, ElementsAre("x"));
  EXPECT_THAT(cmp.AddedFields, IsEmpty());
  EXPECT_THAT(cmp.RemovedFields, IsEmpty());
  // A column present on both sides has an entry even when nothing differs, so an empty list means
  // compared and equal.
  EXPECT_THAT(cmp.FieldComparisonMap.at("a"), IsEmpty());
  EXPECT_THAT(Properties(cmp.FieldComparisonMap.at("b")), ElementsAre("MinimumVal"));
  const auto& x = cmp.FieldComparisonMap.at("x");
  // FieldName comes twice: once in its alphabetical place from the ordinary comparison, and once
  // more at the end as the record of the rename. The last entry is therefore where the old and new
  // names are read.
  EXPECT_THAT(Properties(x), ElementsAre("FieldName", "TotalCount", "FieldName"));
  EXPECT_EQ(x.back().PreviousValue, Json("y"));
  EXPECT_EQ(x.back().CurrentValue, Json("x"));
  // The comparison is filed under the new name alone.
  EXPECT_FALSE(cmp.FieldComparisonMap.contains("y"));
}

TEST(CompareFieldProfiles, RenameNeedsASimilarityAboveSixTenths) {
  struct Case {
    const char* what;
    std::function<void(FieldProfile&)> change;
    bool renamed;
  };
  const Case cases[] = {
      // 30 - 5 - 6 = 19: 0.633
      {"two weighted changes", [](FieldProfile& p) {
         p.MinimumVal = "a";
         p.InferredMDMField = "Phone";
       }, true},
      // 30 - 5 - 6 - 1 = 18: exactly 0.6
      {"at the threshold", [](FieldProfile& p) {
         p.MinimumVal = "a";
         p.InferredMDMField = "Phone";
         // One more point lost than in the case above; landing on 0.6 itself is not enough, so the
         // test is strictly greater.
         p.MinCharCount = 1;
       }, false},
      {"a different column", [](FieldProfile& p) { p = OtherColumn(p.FieldName, "0"); }, false},
  };
  for (const auto& c : cases) {
    FieldProfile added = EmailColumn("new_email");
    c.change(added);
    ProfileComparison cmp = CompareColumns(Columns({added}), Columns({EmailColumn("old_email")}));
    if (c.renamed) {
      // Comparing the optional with a vector also fails when it holds no value.
      EXPECT_EQ(cmp.ChangedFields, std::vector<std::string>{"new_email"}) << c.what;
      EXPECT_THAT(cmp.AddedFields, IsEmpty()) << c.what;
      EXPECT_THAT(cmp.RemovedFields, IsEmpty()) << c.what;
    } else {
      // Without a rename the list is unset rather than empty, which the JSON form shows as null.
      EXPECT_FALSE(cmp.ChangedFields.has_value()) << c.what;
      EXPECT_THAT(cmp.AddedFields, ElementsAre("new_email")) << c.what;
      EXPECT_THAT(cmp.RemovedFields, ElementsAre("old_email")) << c.what;
      EXPECT_FALSE(cmp.FieldComparisonMap.contains("new_email")) << c.what;
    }
  }
}

// Both old columns lie above 0.6, so passing the threshold does not settle the match: the higher
// similarity does. A matched old column stays available to further new ones.
TEST(CompareFieldProfiles, TheMostSimilarOldColumnWinsAndMayServeTwoNewOnes) {
  FieldProfile closer = EmailColumn("old_a");
  FieldProfile further = EmailColumn("old_b");
  further.MinimumVal = "a";  // 25/30 from the new columns, against 30/30
  FieldProfile second = EmailColumn("new_2");
  ProfileComparison cmp =
      CompareColumns(Columns({EmailColumn("new_1"), second}), Columns({further, closer}));
  ASSERT_TRUE(cmp.ChangedFields.has_value());
  EXPECT_THAT(*cmp.ChangedFields, ElementsAre("new_1", "new_2"));
  EXPECT_EQ(cmp.FieldComparisonMap.at("new_1").back().PreviousValue, Json("old_a"));
  EXPECT_EQ(cmp.FieldComparisonMap.at("new_2").back().PreviousValue, Json("old_a"));
  // Similar enough to match, yet chosen by neither new column, so it counts as removed.
  EXPECT_THAT(cmp.RemovedFields, ElementsAre("old_b"));
  EXPECT_THAT(cmp.AddedFields, IsEmpty());
}

// A column whose profile cannot be read compares as an empty map, which has
// no differences from anything; it must not be taken for a renamed column.
TEST(CompareFieldProfiles, AnUnreadableColumnIsNeverTakenForARenamedOne) {
  FieldProfile broken = EmailColumn("new_email");
  broken.Stats.AvgFieldLength = std::numeric_limits<double>::infinity();
  FieldProfileMap current = Columns({broken});
  // A null profile pointer takes the same route as an unreadable profile: the column is listed as
  // added.
  current["no_profile"] = nullptr;
  LogCapture log;
  ProfileComparison cmp = CompareColumns(current, Columns({EmailColumn("old_email")}));
  EXPECT_FALSE(cmp.ChangedFields.has_value());
  EXPECT_THAT(cmp.AddedFields, ElementsAre("new_email", "no_profile"));
  EXPECT_THAT(cmp.RemovedFields, ElementsAre("old_email"));
  EXPECT_THAT(log.Text(), HasSubstr("Error while flattening current map for new_email"));
}

TEST(CompareProfiles, RecordDifferencesAndTheJsonForm) {
  RecordProfile current;
  current.DataSource = "customers_2024.csv";
  current.TotalCount = 120;
  current.RunTS = 1700000000500;
  RecordProfile previous = current;
  previous.DataSource = "customers_2023.csv";
  previous.TotalCount = 100;
  previous.RunTS = 1600000000000;
  // The same map serves as both sides, so the columns are equal and the similarity of 1 below
  // shows that differences between the records do not lower it.
  FieldProfileMap columns = Columns({EmailColumn("email")});

  ProfilesComparison result = CompareProfiles(current, previous, columns, columns);
  const ProfileComparison& cmp = result.Comparison;
  EXPECT_EQ(result.Similarity, 1);
  EXPECT_EQ(cmp.CurrDataSourceID, "customers_2024.csv");
  EXPECT_EQ(cmp.PrevDataSourceID, "customers_2023.csv");
  EXPECT_EQ(cmp.CurrProfileTS, 1700000000500);
  EXPECT_EQ(cmp.PrevProfileTS, 1600000000000);
  // The test supplies no value for this timestamp, so it can check no more than a lower bound.
  EXPECT_GT(cmp.ComparisonTimestamp, 1700000000000);
  EXPECT_THAT(Properties(cmp.RecordComparison), ElementsAre("DataSource", "RunTS", "TotalCount"));

  Result<std::string> json = ToJsonCompact(cmp);
  ASSERT_TRUE(json.ok());
  // Pins the key order and the empty forms: a compared column without differences stays as an
  // empty array, and empty added and removed lists are arrays, while unset changed fields become
  // null.
  EXPECT_THAT(*json, HasSubstr(R"("FieldComparisonMap":{"email":[]},"AddedFields":[],"RemovedFields":[],)"
                               R"("ChangedFields":null})"));
  EXPECT_THAT(*json, HasSubstr(R"({"Property":"TotalCount","PreviousValue":100,"CurrentValue":120})"));
}

}  // namespace
}  // namespace quorvel::profile
