// Outlier settings, tuning and the four scorers.
#include "validate/outliers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "config/profiler_config.h"
#include "util/logger.h"
#include "validate/fixtures.h"

namespace quorvel::validate {
namespace {

using namespace quorvel::model;

using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using model::FieldProfile;
using testing::Definition;
using testing::Entry;
using testing::Field;
using testing::Register;

// (value, count, reasons) of every item, in the order added.
struct Flag {
  std::string value;
  uint32_t count;
  std::vector<std::string> reasons;
  // Compares value, count and reasons together. The reasons are a vector, so their order counts
  // too: rare_category before unexpected_value is not equal to the reverse.
  bool operator==(const Flag&) const = default;
};
// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of Flag.
// Without it a failed matcher would print the bytes of the struct instead of, say, "D x1" and the
// reasons.
void PrintTo(const Flag& f, std::ostream* os) { *os << f.value << " x" << f.count << " " << ::testing::PrintToString(f.reasons); }

// Drops Percent on purpose of comparison: the tests that care about a percentage read it from the
// item itself.
std::vector<Flag> Flags(const std::vector<OutlierItem>& items) {
  std::vector<Flag> out;
  for (const OutlierItem& item : items) out.push_back({item.Value, item.Count, item.Reasons});
  return out;
}
// A profile without a summary and one whose summary has no items both give an empty list. Where
// the difference matters, a test checks fp.Outliers separately.
std::vector<Flag> Flags(const FieldProfile& fp) { return fp.Outliers ? Flags(fp.Outliers->Items) : std::vector<Flag>{}; }

// Each literal becomes its own entry with count 1. A literal given twice is therefore two entries,
// and Field raises DistinctCount and UniqueCount once for each of them.
std::vector<Entry> Numbers(std::initializer_list<const char*> values) {
  std::vector<Entry> out;
  for (const char* v : values) out.push_back({v, 1});
  return out;
}

// googletest builds a new fixture object for each test, so settings put into ctx_ do not reach the
// next test. Members are constructed in the order declared and destroyed in reverse, so quiet_ is
// in place for the whole life of ctx_.
class OutlierScoring : public ::testing::Test {
 protected:
  // With an empty type and no definition there is no overlay to apply, so this gives the run's
  // base settings, among them a cap of 1 % and a fence factor of 1.5. It returns by value, so a
  // test can change its copy without touching ctx_.
  ResolvedOutlierConfig Base() const { return ResolveOutlierConfig(ctx_, "", nullptr); }

  LogCapture quiet_;
  run::RuntimeContext ctx_;
};

// ---- Numeric ------------------------------------------------------------

TEST_F(OutlierScoring, NumericFencesFlagTheValueOutsideThem) {
  // The quartiles are members of the data, not interpolated: the first number whose running count
  // reaches the fraction of the total. Of 6 values, 1.5 is reached at the second (11), 3 at the
  // third (12) and 4.5 at the fifth (14).
  auto fp = Field("amount", "float", Numbers({"10", "11", "12", "13", "14", "100"}));
  fp->ValuesDict.Add("n/k", 9);  // not a number: counted apart
  ScoreNumericOutliers(ctx_, *fp, Base());

  const model::FieldStats& s = fp->Stats;
  EXPECT_EQ(s.NumericQ1, 11);
  EXPECT_EQ(s.NumericMedian, 12);
  EXPECT_EQ(s.NumericQ3, 14);
  EXPECT_EQ(s.NumericIQR, 3);
  // Positive numbers: the plain fences (6.5, 18.5) widened by those of the
  // logarithms, 3 spreads of ln(14/11) beyond ln 11 and ln 14.
  const double ratio = std::pow(14.0 / 11.0, 3);
  // The cube of 14/11 is about 2.06, so the logarithmic fences lie near 5.34 and 28.86. Both are
  // wider than 6.5 and 18.5, and 100 is still outside.
  EXPECT_NEAR(s.NumericLowerFence, std::min(6.5, 11 / ratio), 1e-9);
  EXPECT_NEAR(s.NumericUpperFence, 14 * ratio, 1e-9);
  // Adding "n/k" straight to the dictionary left fp->TotalCount at 6. The scorer's own counts come
  // from the dictionary and see seven values, six read and one not.
  EXPECT_EQ(s.NumericCount, 6u);
  EXPECT_EQ(s.NumericFailedCount, 1u);
  // A cap of 1 % of 6 values is below one occurrence: nothing may be flagged.
  EXPECT_THAT(Flags(*fp), IsEmpty());
  // The dereference relies on the scorer leaving a summary even when it flags nothing. The length
  // scorer differs: with equal lengths it creates none.
  EXPECT_EQ(fp->Outliers->Total, 0);
  EXPECT_EQ(fp->Outliers->Severity, "");

  ResolvedOutlierConfig uncapped = Base();
  // Zero means no cap, not a cap of nothing.
  uncapped.MaxFlaggedPercent = 0;
  // A new profile, because the first run has already written statistics and a summary into the
  // other one.
  auto again = Field("amount", "float", Numbers({"10", "11", "12", "13", "14", "100"}));
  ScoreNumericOutliers(ctx_, *again, uncapped);
  ASSERT_THAT(Flags(*again), ElementsAre(Flag{"100", 1, {"numeric_high"}}));
  // One of six is 16.666... %. The tolerance accepts that figure as well as one rounded to 16.67.
  EXPECT_THAT(again->Outliers->Items[0].Percent, DoubleNear(16.67, 0.005));
  EXPECT_EQ(again->Outliers->Severity, "Notable");
}

TEST_F(OutlierScoring, NumericCandidatesAreAddedRarestAndFarthestFirstUnderTheCap) {
  // Numbers on both sides of zero keep the plain fences.
  auto fp = Field("balance", "integer",
                  {{"-10", 300}, {"0", 300}, {"10", 300}, {"80", 4}, {"180", 4}, {"-120", 1}, {"980", 1}, {"50", 1}});
  // With 911 occurrences the quartiles are -10 and 10, so the fences are 1.5 times 20 beyond them.
  // Single occurrences come first, by distance past the fence: 980 by 940, -120 by 80, 50 by 10.
  // Then 180 precedes 80 at count 4. The running sum goes 1, 2, 3, 7, and 11 would pass the cap.
  ScoreNumericOutliers(ctx_, *fp, Base());
  // Fences -40 and 40; the cap is 9 of 911 occurrences, so "80" (4 more)
  // no longer fits.
  EXPECT_THAT(Flags(*fp), ElementsAre(Flag{"980", 1, {"numeric_high"}}, Flag{"-120", 1, {"numeric_low"}},
                                      Flag{"50", 1, {"numeric_high"}}, Flag{"180", 4, {"numeric_high"}}));
}

TEST_F(OutlierScoring, TooFewNumbersOrNoSpreadFlagNothing) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    uint32_t numericCount;
    // Expected value of both fences, which coincide in each of these cases.
    double fence;
  };
  const Case cases[] = {
      {"four numbers", {{"1", 1}, {"2", 1}, {"3", 1}, {"4", 1}, {"x", 5}}, 0, 0},
      {"zero IQR", {{"5", 5}, {"6", 1}}, 6, 5},
  };
  // Four numbers are too few for quartiles, although the column has nine occurrences, so the
  // statistics stay at zero. In the second case both quartiles are 5: the count and the fences are
  // written, both fences fall on 5, and the 6 above them is not flagged.
  for (const Case& c : cases) {
    auto fp = Field("n", "integer", c.entries);
    ScoreNumericOutliers(ctx_, *fp, Base());
    EXPECT_EQ(fp->Stats.NumericCount, c.numericCount) << c.name;
    EXPECT_EQ(fp->Stats.NumericLowerFence, c.fence) << c.name;
    EXPECT_EQ(fp->Stats.NumericUpperFence, c.fence) << c.name;
    EXPECT_THAT(Flags(*fp), IsEmpty()) << c.name;
  }
}

TEST_F(OutlierScoring, NumbersReadWithTheColumnsFiguresScoreAsParsedOnes) {
  // A column typed as numbers has its values read once (FinishNumericStats)
  // and scored from those; values the float reader does not take (grouped,
  // continental, blank-edged, text) are parsed again. Either way the same.
  const std::vector<Entry> entries = {
      {"10", 40}, {"11", 30}, {"12", 30}, {"-0", 2},     {"1,234.5", 3}, {"1.234,5", 1}, {" 13 ", 4},
      {"x", 5},   {"1e3", 1}, {"0x10", 2}, {"14.5", 20}, {"2.5E1", 6},   {"1.2.3", 1},   {"-9", 1},
  };
  // Without the cap, all candidates reach the summary, so the comparison of the two runs covers
  // each value outside the fences.
  ResolvedOutlierConfig uncapped = Base();
  uncapped.MaxFlaggedPercent = 0;
  auto parsed = Field("n", "float", entries);
  ScoreNumericOutliers(ctx_, *parsed, uncapped);
  // The same entries again in a separate profile, since scoring writes into the profile it is
  // given.
  auto read = Field("n", "float", entries);
  read->FinishNumericStats();
  // Makes sure the second run really starts from numbers already read. If the list were empty,
  // both runs would parse the text and their agreement would show nothing.
  ASSERT_FALSE(read->ValuesDict.Numbers().empty());
  ScoreNumericOutliers(ctx_, *read, uncapped);
  EXPECT_TRUE(read->ValuesDict.Numbers().empty()) << "the scoring is the last walk to need them";

  const model::FieldStats& a = parsed->Stats;
  const model::FieldStats& b = read->Stats;
  EXPECT_EQ(a.NumericCount, b.NumericCount);
  EXPECT_EQ(a.NumericFailedCount, b.NumericFailedCount);
  EXPECT_EQ(a.NumericQ1, b.NumericQ1);
  EXPECT_EQ(a.NumericMedian, b.NumericMedian);
  EXPECT_EQ(a.NumericQ3, b.NumericQ3);
  EXPECT_EQ(a.NumericLowerFence, b.NumericLowerFence);
  EXPECT_EQ(a.NumericUpperFence, b.NumericUpperFence);
  // Flags carry the dictionary's text, so a value such as "1,234.5" must be reported in its
  // original spelling on both paths, and in the same order.
  EXPECT_EQ(Flags(*parsed), Flags(*read));
  // Two empty lists would also be equal. Here the quartiles are 10 and 13, and the -9 keeps the
  // plain fences, 5.5 and 17.5, so "2.5E1", "1,234.5" and others lie outside.
  EXPECT_FALSE(Flags(*read).empty());
  EXPECT_EQ(b.NumericFailedCount, 5u) << "x alone: 1.2.3 reads continentally, as 123";
}

TEST(OutlierNumbers, ParseTheCommonThousandsAndDecimalMarks) {
  struct Case {
    const char* text;
    bool trim;
    // Empty means the text must be refused, which is different from reading as zero.
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"1,234.5", true, 1234.5},
      {"1.234,5", true, 1.2345},  // the first reading already succeeds
      {"1.234.567,89", true, 1234567.89},
      {"1.234.567", true, 1234567},  // no ",": the second reading drops the "."
      {"12.5", true, 12.5},
      {" -42 ", true, -42},
      {" -42 ", false, std::nullopt},
      {"12abc", true, std::nullopt},
      {"", true, std::nullopt},
      // A sign inside the value only after an exponent's letter.
      {"1949-03-12", true, std::nullopt},
      {"020-7946", true, std::nullopt},
      {"--5", true, std::nullopt},
      {"1,5e-3", true, 15e-3},
      {"1e,-5", true, 1e-5},  // the first reading drops the ","
      {"0x1p-3", true, 0.125},
      {"-1.5E+2", true, -150},
  };
  for (const Case& c : cases) {
    std::optional<double> got = parseNumberFlexible(c.text, c.trim);
    // Stops the test on a mismatch, so the dereference of c.expected below happens only when both
    // sides hold a number.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << '"' << c.text << '"';
    if (got) {
      // Allows for a few units in the last place. The next test compares exactly.
      EXPECT_DOUBLE_EQ(*got, *c.expected) << c.text;
    }
  }
}

// Underflow and overflow are treated differently: "1e-400" is accepted as 0, while "1e400" is
// refused. The words for infinity and NaN are refused in any of the spellings listed, so a caller
// gets a finite number or nothing.
TEST(OutlierNumbers, ParseKeepsEveryFormTheFloatReaderAccepts) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"+7", 7},         {"0x10", 16},          {"1e-400", 0},       {"1e400", std::nullopt},
      {".5", 0.5},       {"5.", 5},             {"1e", std::nullopt}, {"-", std::nullopt},
      {"2.5E3", 2500},   {"0.1", 0.1},          {"Infinity", std::nullopt}, {"-inf", std::nullopt},
      {"+INF", std::nullopt}, {"nan", std::nullopt}, {"-NaN", std::nullopt}, {"nan(1)", std::nullopt},
      // Whole numbers, read digit by digit up to 15 digits and in general past.
      {"000123", 123},   {"-42", -42},          {"999999999999999", 999999999999999.0},
      {"-999999999999999", -999999999999999.0}, {"9007199254740993", 9007199254740992.0},
      {"12345678901234567", 12345678901234568.0}, {"12a", std::nullopt}, {"--1", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    std::optional<double> got = parseNumberFlexible(text, false);
    ASSERT_EQ(got.has_value(), expected.has_value()) << text;
    if (got) {
      // Exact equality, because each expected literal is the double nearest to the text.
      // 9007199254740993 is 2^53 + 1, which a double cannot hold, and it must round to ...992 as a
      // general conversion does.
      EXPECT_EQ(*got, *expected) << text;
    }
  }
  // Negative zero equals zero under ==, so only the sign bit can tell them apart. Reading digits
  // into an integer and negating it would lose the sign, as an integer has no negative zero.
  EXPECT_TRUE(std::signbit(*parseNumberFlexible("-0", false)));
  EXPECT_FALSE(std::signbit(*parseNumberFlexible("0", false)));
}

// The scorer selects its quartiles instead of sorting; on any table the
// selection must give what the walk over the sorted pairs gives.
TEST(OutlierNumbers, WeightedSelectionAgreesWithTheSortedWalk) {
  // The fixed seed makes a failing round repeatable. Numbers are taken from the generator with %
  // and not through a standard distribution, whose results differ between libraries.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    // Some tables long enough that the selection partitions before it sorts.
    const size_t n = 1 + random() % (round % 5 ? 300 : 5000);
    std::vector<NumberCount> pairs;
    // Must equal the sum of the counts in the pairs: both functions turn a fraction into a target
    // weight with it.
    uint64_t total = 0;
    for (size_t i = 0; i < n; ++i) {
      // Few distinct numbers in some rounds, so ties and heavy counts occur.
      const double number = static_cast<double>(random() % (round % 2 ? 7 : 100000)) - 50;
      // Two rounds in three give each number weight 1; the others use weights from 1 to 1000,
      // where one pair can span a whole quartile.
      const uint32_t count = round % 3 ? 1 : 1 + random() % 1000;
      pairs.push_back({number, count, {}});
      total += count;
    }
    // The sorted walk needs ascending numbers, while the selection is to be tried on unordered
    // ones, so a copy is sorted. Equal numbers may end up in any order among themselves, since the
    // result is a number and not a particular pair.
    std::vector<NumberCount> sorted = pairs;
    std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.Number < b.Number; });
    // The fractions 0 and 1 test the two ends of the table, where an off-by-one in the target
    // weight would show. All five calls use the same vector, so each must cope with whatever order
    // it finds.
    for (double fraction : {0.0, 0.25, 0.5, 0.75, 1.0}) {
      EXPECT_EQ(weightedQuantileBySelection(pairs, total, fraction),
                weightedQuantileFromPairs(sorted, total, fraction))
          << "round " << round << " fraction " << fraction;
    }
    // The three together, from the median's split.
    std::shuffle(pairs.begin(), pairs.end(), random);
    // Shuffled first, so that this call does not profit from any order left by the single
    // selections above.
    const Quartiles quartiles = weightedQuartilesBySelection(pairs, total);
    EXPECT_EQ(quartiles.Q1, weightedQuantileFromPairs(sorted, total, 0.25)) << "round " << round;
    EXPECT_EQ(quartiles.Median, weightedQuantileFromPairs(sorted, total, 0.5)) << "round " << round;
    EXPECT_EQ(quartiles.Q3, weightedQuantileFromPairs(sorted, total, 0.75)) << "round " << round;
  }
}

// Past some tens of thousands of numbers the quartiles are placed by a
// sample first: skewed weights, heavy ties, sorted or reversed input and a
// few numbers carrying most of the weight must all come out as the sorted
// walk gives them.
TEST(OutlierNumbers, SampledQuartilesAgreeWithTheSortedWalk) {
  // A seed of its own, so these tables do not depend on how many numbers the previous test draws.
  std::mt19937 random(11);
  // 24 is the least common multiple of 4, 3 and 8, so each number shape meets each weighting
  // twice, and the case with two heavy ends occurs in rounds 7, 15 and 23. Those three all have
  // the reversed shape, once with each weighting.
  for (int round = 0; round < 24; ++round) {
    // From 40,000 to 99,999 numbers, enough to reach the sampling step. The tables of the previous
    // test, 5,000 at most, are too short for it.
    const size_t n = 40000 + random() % 60000;
    std::vector<NumberCount> pairs;
    uint64_t total = 0;
    for (size_t i = 0; i < n; ++i) {
      double number = 0;
      switch (round % 4) {
        case 0: number = static_cast<double>(random() % 1000000); break;  // spread out
        case 1: number = static_cast<double>(random() % 5); break;        // heavy ties
        case 2: number = static_cast<double>(i); break;                   // in order
        case 3: number = -static_cast<double>(i) * 0.5; break;            // reversed
      }
      // The weight follows round % 3: all ones, then 1 to 50, then a few huge ones. In the last
      // case a table of 40,000 has five such numbers with 25,000,000 between them, against less
      // than 40,000 for all the rest, so the quartiles fall on those five.
      uint32_t count = 1;
      if (round % 3 == 1) count = 1 + random() % 50;
      // A handful of numbers with most of the weight, which a sample of the
      // items (not of the weight) cannot see coming.
      if (round % 3 == 2 && i % 9973 == 0) count = 5000000;
      // Half the weight on each of the two ends: the median's window spans
      // every number in between, more than a window may gather.
      if (round % 8 == 7 && (i == 0 || i == n - 1)) count = 1u << 30;
      pairs.push_back({number, count, {}});
      total += count;
    }
    // The reference answer comes from a full sort of a copy; pairs keeps the shape made above,
    // because sorted and reversed input are cases to be tested.
    std::vector<NumberCount> sorted = pairs;
    std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.Number < b.Number; });
    const Quartiles quartiles = weightedQuartilesBySelection(pairs, total);
    EXPECT_EQ(quartiles.Q1, weightedQuantileFromPairs(sorted, total, 0.25)) << "round " << round;
    EXPECT_EQ(quartiles.Median, weightedQuantileFromPairs(sorted, total, 0.5)) << "round " << round;
    EXPECT_EQ(quartiles.Q3, weightedQuantileFromPairs(sorted, total, 0.75)) << "round " << round;
  }
}

TEST_F(OutlierScoring, NonNumbersAreCountedAsTextNotPlacedBetweenTheFences) {
  auto fp = Field("n", "float", Numbers({"1", "2", "3", "4", "5", "nan", "NaN", "inf", "-Infinity", "100"}));
  ResolvedOutlierConfig uncapped = Base();
  uncapped.MaxFlaggedPercent = 0;  // ten values: any cap would be below one
  // Six of the ten values are numbers, with quartiles 2 and 5. The upper fence is the wider of 9.5
  // and 5 times 2.5 cubed, about 78, so 100 is outside. NaN has no place in an ordering, and an
  // infinity as a quartile would make the fences useless, so both must be set aside before the
  // quartiles are taken.
  ScoreNumericOutliers(ctx_, *fp, uncapped);
  EXPECT_EQ(fp->Stats.NumericCount, 6u);
  EXPECT_EQ(fp->Stats.NumericFailedCount, 4u);
  EXPECT_THAT(Flags(*fp), ElementsAre(Flag{"100", 1, {"numeric_high"}}));
}

TEST_F(OutlierScoring, NumbersAtTheEndsOfTheDoubleRangeGiveFiniteStatistics) {
  // The spread of these quartiles, and fences 1.5 spreads out, overflow a
  // double.
  auto fp = Field("n", "float", Numbers({"-1.7e308", "-1.7e308", "0", "1.7e308", "1.7e308", "1.7e308"}));
  // The quartiles are -1.7e308 and 1.7e308. Their difference, 3.4e308, is past the largest double
  // of about 1.8e308.
  ScoreNumericOutliers(ctx_, *fp, Base());
  const model::FieldStats& s = fp->Stats;
  // Asks only for finite results and not for particular ones, so a limited value is acceptable
  // where the true one cannot be represented.
  for (double v : {s.NumericQ1, s.NumericQ3, s.NumericIQR, s.NumericLowerFence, s.NumericUpperFence}) {
    EXPECT_TRUE(std::isfinite(v)) << v;
  }
  EXPECT_THAT(Flags(*fp), IsEmpty());
}

// ---- Categorical ----------------------------------------------------------

TEST_F(OutlierScoring, RareAndNearConstantCategoriesWithAndWithoutAllowedValues) {
  struct Case {
    const char* name;
    std::vector<std::string> allowed;
    // Maps a spelling to the allowed value it stands for. Keys and values are in lower case here,
    // like the allowed list, while the column holds capitals, so these cases also depend on case
    // folding.
    std::map<std::string, std::string> aliases;
    std::vector<std::string> reasonsOfD;
    const char* severity;
  };
  const Case cases[] = {
      {"no list", {}, {}, {"rare_category"}, "Investigate"},
      {"D not allowed", {"a", "b", "c"}, {}, {"rare_category", "unexpected_value"}, "Severe"},
      {"D an alias of c", {"a", "b", "c"}, {{"d", "c"}}, {"rare_category"}, "Investigate"},
  };
  for (const Case& c : cases) {
    auto fp = Field("grade", "string", {{"A", 960}, {"B", 35}, {"C", 4}, {"D", 1}});
    ResolvedOutlierConfig cfg = Base();
    cfg.AllowedValues = c.allowed;
    cfg.Aliases = c.aliases;
    // "A" makes up 96 % of the column, above the 95 % limit for near-constant, and its 960
    // occurrences are not held against the cap of 10. "B" at 35 is not rare. An alias of an
    // allowed value counts as allowed, so in the third case "D" stays rare without being
    // unexpected.
    ScoreCategoricalOutliers(ctx_, *fp, cfg);
    // Cap: 1 % of 1,000 = 10 occurrences; D and C make 5.
    EXPECT_THAT(Flags(*fp), ElementsAre(Flag{"A", 960, {"near_constant"}}, Flag{"D", 1, c.reasonsOfD},
                                        Flag{"C", 4, {"rare_category"}}))
        << c.name;
    // An unexpected value raises the grade to Severe. Without one, the near-constant and rare
    // items together grade as Investigate.
    EXPECT_EQ(fp->Outliers->Severity, c.severity) << c.name;
    EXPECT_EQ(fp->Outliers->Total, 965) << c.name;  // the items' counts
    // 4 for "C" and 1 for "D". "A" is under its own reason, and "D" counts here in full even when
    // it has a second reason.
    EXPECT_EQ(fp->Outliers->ByReason.at("rare_category"), 5) << c.name;
    EXPECT_DOUBLE_EQ(fp->Outliers->Items[0].Percent, 96.0) << c.name;
  }
}

// A near-unique column offers far more rare values than the cap admits; the
// scorer keeps only the least of them as it goes, and must end with exactly
// the items a full sort would pick.
TEST_F(OutlierScoring, ManyRareValuesYieldTheLeastUnderTheCap) {
  std::vector<Entry> entries = {{"common", 1000}};
  std::vector<std::string> values;
  // 7919 shares no factor with 3000, so the remainders run through 0 to 2999 once each in
  // scrambled order. The scorer thus cannot succeed by keeping the first values it meets.
  for (int i = 0; i < 3000; ++i) values.push_back("v" + std::to_string((i * 7919) % 3000));
  for (const std::string& v : values) entries.push_back({v, 1});
  auto fp = Field("code", "string", entries);
  ScoreCategoricalOutliers(ctx_, *fp, Base());
  // Cap: 1 % of 4,000 = 40 occurrences of count 1.
  std::sort(values.begin(), values.end());
  // All candidates have count 1, so the text breaks the tie. The order is that of strings, not of
  // numbers: v0, v1, v10, v100, v1000 and so on.
  std::vector<Flag> expected;
  for (int i = 0; i < 40; ++i) expected.push_back({values[i], 1, {"rare_category"}});
  EXPECT_EQ(Flags(*fp), expected);
}

TEST_F(OutlierScoring, ExactlyMinRareCountOccurrencesIsNotRare) {
  auto fp = Field("grade", "string", {{"A", 500}, {"B", 491}, {"C", 5}, {"D", 4}});
  // The limit is exclusive: with MinRareCount 5, "C" at 5 is left alone and "D" at 4 is flagged.
  // The cap of 10 occurrences has room for both, so it does not decide the result.
  ScoreCategoricalOutliers(ctx_, *fp, Base());
  EXPECT_THAT(Flags(*fp), ElementsAre(Flag{"D", 4, {"rare_category"}}));
  EXPECT_EQ(fp->Outliers->Severity, "Notable");
}

// ---- Length -------------------------------------------------------------

TEST_F(OutlierScoring, LengthFarFromTheMedianIsFlagged) {
  std::vector<Entry> entries;
  // Adds n different values of the given length: a three-digit number padded with x, such as
  // "007xx" for length 5. The length must be at least 3, or the subtraction would wrap to a huge
  // size, and n at most 1000, or the number would need a fourth digit.
  auto add = [&](int n, int length) {
    for (int i = 0; i < n; ++i) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%03d", i);
      entries.push_back({std::string(buf) + std::string(static_cast<size_t>(length - 3), 'x'), 1});
    }
  };
  add(25, 4);
  add(50, 5);
  add(25, 6);
  const std::string essay(40, 'e');
  entries.push_back({essay, 1});
  auto fp = Field("code", "string", entries);
  // Of 101 values, 50 have the median length 5, another 50 differ from it by 1, and one by 35, so
  // the median deviation is 1. The default factor of 7 gives the bounds 5 - 7 and 5 + 7. The cap
  // of 1 % allows exactly one occurrence, which the essay takes.
  ScoreLengthOutliers(ctx_, *fp, Base());

  const model::FieldStats& s = fp->Stats;
  EXPECT_EQ(s.MedianLength, 5);
  EXPECT_EQ(s.MADLength, 1);
  EXPECT_EQ(s.LengthLowerBound, -2);
  EXPECT_EQ(s.LengthUpperBound, 12);
  EXPECT_TRUE(s.LengthWasTrimmed);
  // The total still covers all 101 values, including the long one, although the histogram is
  // marked as trimmed.
  EXPECT_EQ(s.LengthHistTotal, 101u);
  EXPECT_THAT(Flags(*fp), ElementsAre(Flag{essay, 1, {"length_long"}}));
}

TEST_F(OutlierScoring, EqualLengthsHaveNoDeviationAndWriteNothing) {
  auto fp = Field("code", "string", {{"AB12", 40}, {"CD34", 30}, {"EF56", 1}});
  ScoreLengthOutliers(ctx_, *fp, Base());
  // The real median is 4. Zero shows that the scorer returned before writing any statistics,
  // because a deviation of 0 would put both bounds on the median and flag any other length.
  EXPECT_EQ(fp->Stats.MedianLength, 0);
  EXPECT_EQ(fp->Stats.LengthHistTotal, 0u);
  EXPECT_FALSE(fp->Outliers);
}

// ---- Duplicates -----------------------------------------------------------

TEST(OutlierDuplicates, RunningSumStopsAtTheCap) {
  std::vector<Entry> entries = {{"x", 3}, {"y", 2}, {"z", 2}};
  for (int i = 0; i < 93; ++i) entries.push_back({"u" + std::to_string(i), 1});
  auto fp = Field("customer_id", "string", entries);
  // The caps below are percentages of this total, so with 100 occurrences 5.0 means five of them
  // and 1.0 means one.
  ASSERT_EQ(fp->TotalCount, 100u);

  OutlierSummary summary;
  AppendDuplicateOutliers(*fp, summary, 5, 5.0);  // cap 5: 3, then 5, then 7 stops
  EXPECT_THAT(Flags(summary.Items),
              ElementsAre(Flag{"x", 3, {"unexpected_duplicate"}}, Flag{"y", 2, {"unexpected_duplicate"}}));
  EXPECT_DOUBLE_EQ(summary.Items[0].Percent, 3.0);
  EXPECT_EQ(summary.Total, 5);
  EXPECT_THAT(summary.ByReason, ElementsAre(Pair("unexpected_duplicate", 5)));
  // The call grades the summary itself; no separate finalizeSeverity is needed after it.
  EXPECT_EQ(summary.Severity, "Notable");
  EXPECT_FALSE(fp->Outliers);  // only the summary given is touched

  OutlierSummary capped;
  AppendDuplicateOutliers(*fp, capped, 5, 1.0);  // cap 1: even the first exceeds it
  EXPECT_THAT(capped.Items, IsEmpty());
  EXPECT_EQ(capped.Severity, "");
  // The summary can be used again because the capped call added nothing to it. Now x, y and z all
  // enter, with 3 + 2 + 2 = 7 occurrences.
  AppendDuplicateOutliers(*fp, capped, 5, 0);  // no cap
  EXPECT_EQ(capped.Items.size(), 3u);
  EXPECT_EQ(capped.Total, 7);
}

// ---- Settings and tuning -------------------------------------------------

std::string Describe(const OutlierDefaults& d) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%d %d %d %d %g %d %g %d %g %g %g %d %d %g %d %d", d.Enabled, d.IgnoreFreeText,
                d.FreeTextAvgLenThreshold, d.MinRareCount, d.MinRarePercent, d.UseMADForLength, d.LengthMADK,
                d.UseIQRForNumeric, d.IQRFenceK, d.MinStructurePercent, d.NearConstantDominance, d.MinYear,
                d.MaxYearOffset, d.MaxFlaggedPercent, d.CaseFold, d.TrimWhitespace);
  return buf;
}

TEST(OutlierSettings, RunBaseIsTheFixedTableOrTheLoadedSettingsInPercent) {
  run::RuntimeContext ctx;
  const std::string table = "1 1 200 5 0.1 1 7 1 1.5 0.5 95 1900 1 1 1 1";
  EXPECT_EQ(Describe(BaseOutlierDefaults()), table);
  EXPECT_EQ(Describe(RunOutlierBase(ctx)), table);  // settings never loaded

  // Loading the default JSON must give the same figures as the fixed table, so it makes no
  // difference whether a run has loaded its settings.
  ASSERT_TRUE(config::Load("", config::DefaultProfilerConfigJSON(), ctx.UserConfig->ProfileConfig).ok());
  EXPECT_EQ(Describe(RunOutlierBase(ctx)), table);

  // Loaded shares are fractions and the scorers work in percent: 0.05 has to come out as 5.
  // MinRareCount is a number of occurrences and passes unchanged.
  ctx.UserConfig->ProfileConfig.Outliers.MaxFlaggedPercent = 0.05;
  ctx.UserConfig->ProfileConfig.Outliers.MinRareCount = 3;
  const OutlierDefaults custom = RunOutlierBase(ctx);
  EXPECT_DOUBLE_EQ(custom.MaxFlaggedPercent, 5);
  EXPECT_EQ(custom.MinRareCount, 3);
}

TEST(OutlierSettings, FieldOverlayWinsOverTypeOverlayAndBringsItsOwnLists) {
  run::RuntimeContext ctx;
  // Registering creates the "Person" entry that receives the type overlay below. Register stores a
  // copy of the definition in the type's Fields, so the overlay set on def later is seen through
  // the pointer handed to ResolveOutlierConfig.
  auto def = Definition("Person", "Gender");
  Register(ctx, def);
  OutlierConfig typeOverlay;
  typeOverlay.MinRareCount = 2;
  typeOverlay.LengthMADK = 9;
  typeOverlay.AllowedValues = std::vector<std::string>{"from type"};
  (*ctx.MDMTypes)["Person"].Outlier = typeOverlay;

  // The definition has no overlay yet, so both the number and the list come from the type.
  ResolvedOutlierConfig cfg = ResolveOutlierConfig(ctx, "Person", def.get());
  EXPECT_EQ(cfg.MinRareCount, 2);
  EXPECT_THAT(cfg.AllowedValues, ElementsAre("from type"));

  OutlierConfig fieldOverlay;
  fieldOverlay.MinRareCount = 3;
  fieldOverlay.Aliases = std::map<std::string, std::string>{{"f", "female"}};
  def->Outlier = fieldOverlay;
  // Single settings fall through layer by layer: 3 from the field, 9 from the type, 1.5 from the
  // base. Lists do not: once the field has an overlay, the type's allowed values no longer apply,
  // even though the field gives none.
  cfg = ResolveOutlierConfig(ctx, "Person", def.get());
  EXPECT_EQ(cfg.MinRareCount, 3);
  EXPECT_EQ(cfg.LengthMADK, 9);             // the type's, not overlaid again
  EXPECT_EQ(cfg.IQRFenceK, 1.5);            // the base's
  EXPECT_THAT(cfg.AllowedValues, IsEmpty());  // lists come from one overlay
  EXPECT_THAT(cfg.Aliases, ElementsAre(Pair("f", "female")));

  // No overlay was set for this type, so the base value of 5 applies and nothing leaks over from
  // "Person".
  EXPECT_EQ(ResolveOutlierConfig(ctx, "Location", nullptr).MinRareCount, 5);
}

TEST(OutlierSettings, DisabledSettingsPrepareNoSummary) {
  LogCapture quiet;
  run::RuntimeContext ctx;
  Register(ctx, Definition("Person", "Gender"));
  FieldProfile fp;
  PreparedOutliers prepared = PrepareOutlierSummary(ctx, fp, "Person", nullptr);
  ASSERT_NE(prepared.Summary, nullptr);
  // The returned pointer leads into the profile's own summary and not to a copy, so items added
  // through it land in fp. It holds only as long as that summary is neither replaced nor
  // destroyed.
  EXPECT_EQ(prepared.Summary, &*fp.Outliers);

  FieldProfile off;
  OutlierConfig disable;
  disable.Enabled = false;
  (*ctx.MDMTypes)["Person"].Outlier = disable;
  // A null Summary tells the caller to score nothing. The profile must also stay without a
  // summary, so that switched off can be told apart from scored with no findings.
  EXPECT_EQ(PrepareOutlierSummary(ctx, off, "Person", nullptr).Summary, nullptr);
  EXPECT_FALSE(off.Outliers);
}

struct TuningCase {
  const char* name;
  std::string fieldName;
  std::string mdmField;
  std::string dataType;
  // Valid values only; the loop adds nulls and failures on top of this.
  uint32_t total;
  uint32_t distinct;
  uint32_t topCount;
  // Expected.
  const char* mode;
  int threshold;
  bool rare;
  bool duplicates;
  // Expected value of the setting UseMADForLength. It can be on while scoredLengths is false, as
  // in the numeric cases, where the setting remains but lengths are not scored.
  bool lengths;
  bool scoredLengths;
  double madK;
  double maxFlagged;
  std::vector<std::string> notes;
};

// Type and name come first, then the distinct share of the valid values: 95 % is HighUnique, 50 %
// MidUnique, 10 % LowUnique and 98.5 % ExpectedUnique. An e-mail field is ExpectedUnique by name
// at 70 % already. Amounts of type float stay Numeric though all differ, and dates that all differ
// are HighUnique, not keys.
TEST(OutlierTuning, ModeFollowsTypeNameAndUniqueness) {
  // The dictionaries hold the one top value: no rare tail, one width.
  const std::string noTail = "Rarity off: no rare values set apart from the common ones";
  const TuningCase cases[] = {
      {"high", "comment", "", "string", 1000, 950, 2, "HighUnique", 0, false, false, true, true, 6, 1,
       {"High-unique: length anomalies; rarity and duplicates off"}},
      {"mid", "colour", "", "string", 10000, 5000, 3, "MidUnique", 50, false, false, true, true, 7, 1,
       {"Mid-unique: rare <= 50 occurrences", noTail}},
      {"low", "colour", "", "string", 10000, 1000, 30, "LowUnique", 100, false, false, true, true, 8, 1,
       {"Low-unique: rare <= 100 occurrences; cap 1.0%", noTail}},
      {"near-constant", "colour", "", "string", 10000, 40, 9700, "LowUnique", 100, false, false, true, true, 8, 1,
       {"Low-unique: rare <= 100 occurrences; cap 1.0%", noTail, "Near-constant: top share 97.0%"}},
      {"postcode", "zip", "Postcode", "string", 10000, 1000, 30, "LowUnique", 100, false, false, false, false, 8, 1,
       {"Low-unique: rare <= 100 occurrences; cap 1.0%", noTail, "Role tweak: prefer structure/regex over length"}},
      {"mobile by its catalogue name", "mob", "Mobile", "string", 10000, 1000, 30, "LowUnique", 100, false, false,
       false, false, 8, 1,
       {"Low-unique: rare <= 100 occurrences; cap 1.0%", noTail, "Role tweak: prefer structure/regex over length"}},
      {"first names", "given", "FirstName", "string", 10000, 5000, 3, "MidUnique", 50, false, false, true, true, 7, 1,
       {"Mid-unique: rare <= 50 occurrences", noTail}},
      {"small numeric", "amount", "", "integer", 50, 45, 2, "Numeric", 0, false, false, true, false, 7, 1,
       {"Numeric: IQR fences, rarity off"}},
      {"amounts all distinct stay numeric", "amount", "", "float", 1000, 1000, 1, "Numeric", 0, false, false, true,
       false, 7, 1, {"Numeric: IQR fences, rarity off"}},
      {"iban", "account", "IBAN", "string", 1000, 1000, 1, "ExpectedUnique", 2, false, true, false, false, 7, 5,
       {"Expected-unique: duplicates + structure; rarity off"}},
      {"e-mail by its catalogue name", "contact", "EmailAddress", "string", 1000, 700, 3, "ExpectedUnique", 2, false,
       true, false, false, 7, 5, {"Expected-unique: duplicates + structure; rarity off"}},
      {"id by name", "customer_id", "", "integer", 1000, 1000, 1, "ExpectedUnique", 2, false, true, false, false, 7, 5,
       {"Expected-unique: duplicates + structure; rarity off"}},
      {"nearly all distinct by data", "reference", "", "string", 1000, 985, 2, "ExpectedUnique", 2, false, true, false,
       false, 7, 5, {"Expected-unique: duplicates + structure; rarity off"}},
      {"dates all distinct are not keys", "shipped", "", "date", 1000, 1000, 1, "HighUnique", 0, false, false, true,
       true, 6, 1, {"High-unique: length anomalies; rarity and duplicates off"}},
  };
  for (const TuningCase& c : cases) {
    FieldProfile fp;
    fp.FieldName = c.fieldName;
    fp.InferredMDMField = c.mdmField;
    fp.InferredDataType = c.dataType;
    // The 20 extra cells are the 10 nulls and 10 failures below. Counting them would alter the
    // shares: 985 of 1,000 is 98.5 %, but of 1,020 it is only 96.6 %.
    fp.TotalCount = c.total + 20;
    fp.NullCount = 10;
    fp.FailedCount = 10;  // neither counts as a valid value
    fp.DistinctCount = c.distinct;
    // The index operator creates the entry. The dictionary then holds one value while
    // DistinctCount claims many, which is enough for the top share: 9,700 of 10,000 gives the 97.0
    // % in the note.
    fp.ValuesDict["top"].Count = c.topCount;
    const OutlierTuning t = TuneOutlierDefaults(BaseOutlierDefaults(), fp);
    EXPECT_EQ(t.Mode, c.mode) << c.name;
    EXPECT_EQ(t.RareCountThreshold, c.threshold) << c.name;
    EXPECT_EQ(t.ShouldScoreRare, c.rare) << c.name;
    EXPECT_EQ(t.ShouldScoreDuplicates, c.duplicates) << c.name;
    EXPECT_EQ(t.Effective.UseMADForLength, c.lengths) << c.name;
    EXPECT_EQ(t.ShouldScoreLengths, c.scoredLengths) << c.name;
    EXPECT_EQ(t.Effective.LengthMADK, c.madK) << c.name;
    EXPECT_EQ(t.Effective.MaxFlaggedPercent, c.maxFlagged) << c.name;
    // Compares the wording and the order of the notes, so a change to either in the tuner has to
    // be repeated in the table.
    EXPECT_EQ(t.Notes, c.notes) << c.name;
  }
}

TEST(OutlierTuning, SmallNumericSamplesGetWiderFences) {
  FieldProfile fp;
  fp.FieldName = "amount";
  fp.InferredDataType = "float";
  // 50 values get the factor 2.5 and 5,000 the usual 1.5. Later the profile still has 5,000 cells,
  // but 60 measured numbers bring the wider fences back.
  fp.TotalCount = 50;
  EXPECT_EQ(TuneOutlierDefaults(BaseOutlierDefaults(), fp).Effective.IQRFenceK, 2.5);
  fp.TotalCount = 5000;
  EXPECT_EQ(TuneOutlierDefaults(BaseOutlierDefaults(), fp).Effective.IQRFenceK, 1.5);
  fp.Stats.NumericCount = 60;  // measured: the parsed values decide
  EXPECT_EQ(TuneOutlierDefaults(BaseOutlierDefaults(), fp).Effective.IQRFenceK, 2.5);
}

TEST(OutlierAggregate, CustomerIdGetsDuplicatesAndNumericFencesOnly) {
  LogCapture quiet;
  // A key column must be scored alike whether its values were typed as text or as integers.
  for (const std::string dataType : {"string", "integer"}) {
    run::RuntimeContext ctx;
    std::vector<Entry> entries;
    // Gives 202 occurrences, as 7 occurs three times. With 99999 and the empty string the column
    // has 204, of which 203 are numbers.
    for (int i = 1; i <= 200; ++i) entries.push_back({std::to_string(i), i == 7 ? 3u : 1u});
    entries.push_back({"99999", 1});
    entries.push_back({"", 1});  // short enough to be a length outlier
    auto fp = Field("customer_id", dataType, entries);
    fp->DistinctCount = fp->TotalCount;  // would read as high-unique
    // The name makes this an expected-unique field, whose cap is 5 %, so there is room for all 4
    // flagged occurrences. The quartiles of the numbers are 49 and 151, which leaves 99999 far
    // outside.
    ScoreAggregatedFieldOutliers(ctx, *fp, "", nullptr);

    ASSERT_TRUE(fp->Outliers) << dataType;
    EXPECT_THAT(Flags(*fp), ElementsAre(Flag{"7", 3, {"unexpected_duplicate"}}, Flag{"99999", 1, {"numeric_high"}}))
        << dataType;
    EXPECT_EQ(fp->Outliers->Total, 4) << dataType;  // every item's count
    EXPECT_THAT(fp->Outliers->ByReason, UnorderedElementsAre(Pair("unexpected_duplicate", 3), Pair("numeric_high", 1)))
        << dataType;
    EXPECT_EQ(fp->Outliers->Severity, "Notable") << dataType;
    EXPECT_EQ(fp->Stats.NumericCount, 203u) << dataType;
    // Zero shows that no lengths were scored, which is why the empty string is absent from the
    // flags.
    EXPECT_EQ(fp->Stats.LengthHistTotal, 0u) << dataType;
  }
}

TEST(OutlierAggregate, DisabledSettingsScoreNothing) {
  run::RuntimeContext ctx;
  Register(ctx, Definition("Person", "Gender"));
  OutlierConfig disable;
  disable.Enabled = false;
  (*ctx.MDMTypes)["Person"].Outlier = disable;
  auto fp = Field("gender", "string", {{"M", 500}, {"F", 499}, {"X", 1}});
  // The switch on the type is enough: no field definition is passed.
  ScoreAggregatedFieldOutliers(ctx, *fp, "Person", nullptr);
  EXPECT_FALSE(fp->Outliers);
}

// ---- What the tuned runs flag -------------------------------------------

// Total is the sum of the items' counts; ByReason adds each item's count
// under each of its reasons.
void ExpectConsistentTotals(const FieldProfile& fp, const std::string& name) {
  // No summary means there are no totals to compare.
  if (!fp.Outliers) return;
  int total = 0;
  std::map<std::string, int> byReason;
  for (const OutlierItem& item : fp.Outliers->Items) {
    total += static_cast<int>(item.Count);
    // An item with two reasons adds its count to both, so the figures in ByReason may sum to more
    // than Total.
    for (const std::string& reason : item.Reasons) byReason[reason] += static_cast<int>(item.Count);
  }
  EXPECT_EQ(fp.Outliers->Total, total) << name;
  EXPECT_EQ(fp.Outliers->ByReason, byReason) << name;
}

// Gives `values` different texts with equal counts, a column in which nothing is rarer than the
// rest.
std::vector<Entry> Repeated(int values, uint32_t count, const std::string& prefix) {
  std::vector<Entry> out;
  for (int i = 0; i < values; ++i) out.push_back({prefix + std::to_string(i), count});
  return out;
}

// Surnames as they occur: a few common ones and a long tail seen once.
std::vector<Entry> Surnames() {
  std::vector<Entry> out;
  // The division is in whole numbers: 300, 150, 100 and so on, down to 1 from the 151st name. Past
  // the 300th it would give 0, which std::max lifts to 1, leaving 450 names seen once.
  for (int k = 1; k <= 600; ++k) out.push_back({"Surname" + std::to_string(k), std::max(1u, 300u / k)});
  return out;
}

std::vector<Entry> Dates() {
  std::vector<Entry> out;
  for (int day = 0; day < 750; ++day) {
    char date[16];
    // The year advances every 12 steps and wraps after 60 years. The last 30 dates therefore
    // repeat a year and month, but with another day, so all 750 are different. Days stop at 28,
    // which is valid in any month.
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", 1950 + day / 12 % 60, 1 + day % 12, 1 + day % 28);
    out.push_back({date, 1u + day % 3});
  }
  return out;
}

std::vector<Entry> Postcodes() {
  std::vector<Entry> out;
  // 1,200 consecutive codes with counts from 1 to 7. They look like numbers but are given as text,
  // and their low counts are ordinary for this column.
  for (int zip = 2000; zip < 3200; ++zip) out.push_back({std::to_string(zip), 1u + zip % 7});
  return out;
}

struct ShapeCase {
  const char* name;
  std::string dataType;
  // Used for two profiles, one for each caller, since scoring changes the profile it works on.
  std::vector<Entry> entries;
  std::vector<Flag> flags;
};

// Both callers tune the settings to the field; a rare value is flagged only
// where it stands apart from a few common ones.
TEST(OutlierTunedRuns, RareValuesOnlyWhereTheyStandApart) {
  std::vector<Entry> statuses = {{"Active", 4000}, {"Closed", 4000}, {"Dormant", 4000}, {"Pending", 4000},
                                 {"Suspended", 4000}, {"Actve", 1}};
  const ShapeCase cases[] = {
      {"ten values seen three times each", "string", Repeated(10, 3, "v"), {}},
      {"a typo among five statuses", "string", statuses, {Flag{"Actve", 1, {"rare_category"}}}},
      {"a long tail of surnames", "string", Surnames(), {}},
      {"dates", "date", Dates(), {}},
      {"postcodes", "string", Postcodes(), {}},
      {"cities of a small file",
       "string",
       {{"London", 10}, {"Leeds", 8}, {"Bristol", 7}, {"York", 5}, {"Bath", 4}, {"Cardiff", 3}, {"Derby", 2},
        {"Glasgow", 1}},
       {}},
  };
  // The two callers take their settings differently: aggregation resolves them from the context,
  // and the validate step is handed them resolved. Each case expects the same flags from both.
  for (const ShapeCase& c : cases) {
    LogCapture quiet;
    run::RuntimeContext ctx;
    auto aggregated = Field("column", c.dataType, c.entries);
    ScoreAggregatedFieldOutliers(ctx, *aggregated, "", nullptr);
    EXPECT_EQ(Flags(*aggregated), c.flags) << "aggregation: " << c.name;
    ExpectConsistentTotals(*aggregated, c.name);

    auto validated = Field("column", c.dataType, c.entries);
    ScoreValidatedFieldOutliers(ctx, *validated, ResolveOutlierConfig(ctx, "", nullptr));
    EXPECT_EQ(Flags(*validated), c.flags) << "validate step: " << c.name;
    ExpectConsistentTotals(*validated, c.name);
  }
}

TEST(OutlierTunedRuns, LengthsOnlyWhereNearlyEveryValueHasOneWidth) {
  // Codes of six to eight characters, and one that is far longer.
  std::vector<Entry> codes;
  // Widths 6, 7 and 8 with 300, 400 and 300 occurrences, so the median length is 7 and the median
  // deviation 1.
  for (int i = 0; i < 10; ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%03d", i);
    codes.push_back({std::string("A1-") + buf, 30});
    codes.push_back({std::string("AB1-") + buf, 40});
    codes.push_back({std::string("ABC1-") + buf, 30});
  }
  const std::string garbled = "ABC1-000 see note on the account";
  // The text is 32 characters long, while even 8 deviations above the median reach only 15. Its 10
  // occurrences just fit a cap of 1 % of 1,010.
  codes.push_back({garbled, 10});
  // Names of many lengths, and a very long one seen about as rarely as the
  // rarest of them.
  std::vector<Entry> names;
  const char* const kNames[] = {"Li", "Ann", "Bela", "Chloe", "Dmitri", "Eleanor", "Fernanda", "Gwendolyn",
                                "Maximilian", "Christabella"};
  // Each of the ten names appears with 0 to 5 extra letters, giving widths from 2 to 17, and with
  // 8 to 40 occurrences.
  for (int i = 0; i < 60; ++i) {
    names.push_back({kNames[i % 10] + std::string(static_cast<size_t>(i / 10), 'e'), 8u + (i * 7) % 33});
  }
  names.push_back({"Wolfeschlegelsteinhausenbergerdorff", 3});

  const ShapeCase cases[] = {
      {"a code far longer than the rest", "string", codes, {Flag{garbled, 10, {"length_long"}}}},
      {"a long name among names", "string", names, {}},
  };
  for (const ShapeCase& c : cases) {
    LogCapture quiet;
    run::RuntimeContext ctx;
    auto aggregated = Field("column", c.dataType, c.entries);
    ScoreAggregatedFieldOutliers(ctx, *aggregated, "", nullptr);
    EXPECT_EQ(Flags(*aggregated), c.flags) << "aggregation: " << c.name;
    ExpectConsistentTotals(*aggregated, c.name);

    auto validated = Field("column", c.dataType, c.entries);
    ScoreValidatedFieldOutliers(ctx, *validated, ResolveOutlierConfig(ctx, "", nullptr));
    EXPECT_EQ(Flags(*validated), c.flags) << "validate step: " << c.name;
  }
}

TEST(OutlierTunedRuns, AnAmountFarOutsideTheRestIsStillCaught) {
  LogCapture quiet;
  run::RuntimeContext ctx;
  std::vector<Entry> amounts;
  for (int i = 0; i < 300; ++i) {
    char buf[32];
    // 7919 shares no factor with 1995, so the 300 whole parts all differ and lie between 5 and
    // 1999. No amount occurs twice, which is the point of the case.
    std::snprintf(buf, sizeof buf, "%.2f", 5 + (i * 7919 % 1995) + (i % 100) / 100.0);
    amounts.push_back({buf, 1});
  }
  amounts.push_back({"9999999.00", 1});
  auto fp = Field("amount", "float", amounts);
  // Such a column is tuned as Numeric despite being all distinct. The cap is 3 of 301 occurrences,
  // so it leaves room for the one flagged.
  ScoreAggregatedFieldOutliers(ctx, *fp, "", nullptr);
  // Amounts are all different without being keys: no duplicates, no rarity.
  EXPECT_THAT(Flags(*fp), ElementsAre(Flag{"9999999.00", 1, {"numeric_high"}}));
  ExpectConsistentTotals(*fp, "amounts");
}

TEST(OutlierSummaryGrading, SevereOverNotableOverInvestigate) {
  OutlierSummary s;
  // Grading an empty summary is allowed and gives the empty grade.
  finalizeSeverity(s);
  EXPECT_EQ(s.Severity, "");
  addOutlierItem(s, {.Value = "A", .Count = 900, .Reasons = {"near_constant"}});
  finalizeSeverity(s);
  EXPECT_EQ(s.Severity, "Investigate");
  addOutlierItem(s, {.Value = "Q", .Count = 2, .Reasons = {"rare_category", "unexpected_value"}});
  // The grade is worked out anew from what the summary now holds, so it can be finalised again
  // after more items are added.
  finalizeSeverity(s);
  EXPECT_EQ(s.Severity, "Severe");
  // 900 + 2. The reasons sum to 904, because the 2 occurrences of "Q" are entered under both of
  // its reasons.
  EXPECT_EQ(s.Total, 902);
  EXPECT_THAT(s.ByReason,
              UnorderedElementsAre(Pair("near_constant", 900), Pair("rare_category", 2), Pair("unexpected_value", 2)));
}

}  // namespace
}  // namespace quorvel::validate
