// Rule fit: the share of a field's own values a rule holds for, the run's
// threshold, and the why-trail entry of a rule left out.
#include "validate/rule_fit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/profiler_config.h"
#include "support/run_program.h"
#include "validate/fixtures.h"

namespace quorvel::validate {
namespace {

using model::DQRule;
using testing::Entry;
using testing::Field;

// Starts from the plain fixture rule and replaces its list of expected values. The list is taken
// by value so that it can be moved into the rule.
DQRule WithValues(const std::string& type, std::vector<std::string> values) {
  DQRule r = testing::Rule(type);
  r.ExpectedValues = std::move(values);
  return r;
}

// A side given as nullopt leaves the range open there. With both sides empty there is nothing to
// measure against.
DQRule Bounded(std::optional<double> min, std::optional<double> max) {
  DQRule r = testing::Rule("Range");
  r.Min = min;
  r.Max = max;
  return r;
}

// One rule measured against one field. Both results are needed because a share of 0 is ambiguous
// alone: the measured count tells a rule that no value meets from one that cannot be judged.
struct FitCase {
  const char* name;
  DQRule rule;
  std::vector<Entry> entries;
  uint32_t nulls;
  double share;
  uint64_t measured;  // 0: not measurable
};

TEST(RuleFit, ShareOfTheFieldsOwnOccurrences) {
  // Nulls count under NotNull: 8 filled cells of 8 + 2 give 0.8. For the two patterns 5 + 2 + 1
  // occurrences match out of 10, since "NSW" fails both and the 7 blanks stay out of the count.
  // Under a range "x" counts as a miss, so 1, 10 and 5.5 make 6 of 10, with both bounds included.
  const FitCase cases[] = {
      {"not null counts cells", testing::Rule("NotNull"), {{"a", 6}, {"b", 2}}, 2, 0.8, 10},
      {"not null of a field without cells", testing::Rule("NotNull"), {}, 0, 0, 0},
      // Values are trimmed, weighted by their counts; blanks are no values.
      {"pattern, any of several",
       WithValues("Pattern", {"^[0-9]{4}$", "^[A-Z]{2}$"}),
       {{"2000", 5}, {" 3000 ", 2}, {"NSW", 2}, {"AB", 1}, {"   ", 7}},
       0,
       0.8,
       10},
      {"pattern matches anywhere unless anchored", WithValues("Pattern", {"@"}), {{"a@b", 3}, {"ab", 1}}, 0, 0.75, 4},
      {"allowed values ignore letter case",
       WithValues("AllowedValues", {"Active", " Closed "}),
       {{"active", 6}, {"CLOSED", 2}, {"Dormant", 2}},
       3,
       0.8,
       10},
      {"letters of any script, apostrophes and hyphens",
       WithValues("AllowedCharacters", {"letters", "Hyphens", "apostrophe", "spaces"}),
       {{"Zoë", 2}, {"O’Brien", 1}, {"Smith-Jones", 1}, {"van Dyke", 1}, {"R2D2", 1}, {"a@b.com", 4}},
       0,
       0.5,
       10},
      {"max length in bytes", [] {
         // Three "abcd" and one "é", two bytes in UTF-8, fit the limit of 4 and "abcde" does not,
         // so the share is 4 of 5.
         DQRule r = testing::Rule("MaxLength", 4);
         return r;
       }(),
       {{"abcd", 3}, {"abcde", 1}, {"é", 1}},
       0,
       0.8,
       5},
      {"range needs numbers inside it", Bounded(1, 10), {{"1", 2}, {"10", 2}, {"11", 2}, {"x", 2}, {"5.5", 2}}, 0, 0.6,
       10},
      {"range with one bound", Bounded(std::nullopt, 0), {{"-3", 1}, {"4", 3}}, 0, 0.25, 4},
      // Not measurable: the rule is kept whatever the data says.
      {"unknown rule type", WithValues("Format", {"x"}), {{"a", 1}}, 0, 0, 0},
      {"pattern without a text", testing::Rule("Pattern"), {{"a", 1}}, 0, 0, 0},
      {"pattern that does not compile", WithValues("Pattern", {"(["}), {{"a", 1}}, 0, 0, 0},
      {"unknown character class", WithValues("AllowedCharacters", {"letters", "emoji"}), {{"a", 1}}, 0, 0, 0},
      {"range without bounds", Bounded(std::nullopt, std::nullopt), {{"1", 1}}, 0, 0, 0},
      {"only nulls and blanks", WithValues("Pattern", {"^x$"}), {{"  ", 4}}, 5, 0, 0},
  };
  for (const FitCase& c : cases) {
    auto fp = Field("f", "string", c.entries, c.nulls);
    const RuleFit fit = MeasureRuleFit(c.rule, *fp);
    EXPECT_EQ(fit.Measured, c.measured) << c.name;
    EXPECT_DOUBLE_EQ(fit.Share, c.share) << c.name;
  }
}

TEST(RuleFit, CompiledPatternsMeasureLikeValidationMatches) {
  auto fp = Field("zip", "string", {{"2000", 9}, {"SW1A 1AA", 1}});
  EXPECT_DOUBLE_EQ(MeasureRegexFit(re2::RE2("^[0-9]{4}$"), *fp).Share, 0.9);
  // The unanchored text is found inside "SW1A 1AA", which is one occurrence of ten.
  EXPECT_DOUBLE_EQ(MeasureRegexFit(re2::RE2("1A"), *fp).Share, 0.1);
  // RE2::Quiet keeps RE2 from logging the parse error of the open bracket. An expression that did
  // not compile gives a fit that is not measurable, not a measured share of zero.
  EXPECT_FALSE(MeasureRegexFit(re2::RE2("(", re2::RE2::Quiet), *fp).Measurable());
}

// The bar is inclusive: a share equal to it passes and 0.899 fails even with 1000 values behind
// it. A fit with nothing measured keeps the rule although its share is 0.
TEST(RuleFit, KeptFromTheThresholdUpOrWhenNotMeasurable) {
  EXPECT_TRUE(RuleFitsData({0.9, 10}, 0.9));
  EXPECT_FALSE(RuleFitsData({0.899, 1000}, 0.9));
  EXPECT_TRUE(RuleFitsData({0, 0}, 0.9));
}

TEST(RuleFit, ThresholdComesFromTheSettingsAndDefaultsToNinetyPercent) {
  run::RuntimeContext ctx;
  EXPECT_DOUBLE_EQ(MinRuleFit(ctx), 0.9);  // settings never loaded
  // The lookup must also cope with a null settings pointer, not just with settings left at their
  // initial state.
  ctx.UserConfig.reset();
  EXPECT_DOUBLE_EQ(MinRuleFit(ctx), 0.9);

  testing_support::ScratchDir dir;
  struct Case {
    const char* document;
    double expected;
  };
  const Case cases[] = {
      {"{}", 0.9},
      {R"({"validation": {"minRuleFit": 0.75}})", 0.75},
      {R"({"validation": {"minRuleFit": 60}})", 0.6},  // written in percent
      {R"({"validation": {"minRuleFit": 0}})", 0.9},   // zero: not given
  };
  for (const Case& c : cases) {
    // Each document gets a fresh context, so a case that expects the default cannot pick up the
    // value loaded by the case before it.
    run::RuntimeContext loaded;
    ASSERT_TRUE(config::Load(dir.Write("settings.json", c.document).string(), config::DefaultProfilerConfigJSON(),
                             loaded.UserConfig->ProfileConfig)
                    .ok())
        << c.document;
    EXPECT_DOUBLE_EQ(MinRuleFit(loaded), c.expected) << c.document;
  }
  config::ProfilerConfig out;
  // A negative threshold is refused at load time, and the message gives the dotted path of the
  // setting so that the user can find it in the document.
  const Status bad = config::Load(dir.Write("bad.json", R"({"validation": {"minRuleFit": -0.5}})").string(),
                                  config::DefaultProfilerConfigJSON(), out);
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.ToString(), ::testing::HasSubstr("validation.minRuleFit must be in [0,1]"));
}

TEST(RuleFit, DroppedRuleEntryNamesTheRuleItsShareAndTheBar) {
  // The share is printed with one decimal, the count with thousands separators and the bar as a
  // whole percent, so 0.12, 4210 and 0.9 read "12.0%", "4,210" and "90%". Evidence keeps the count
  // as a plain number.
  const model::WhyTrail why = DroppedRuleWhy(
      "Pattern", RuleLabel(WithValues("Pattern", {"^[A-Z]{1,2}[0-9][0-9A-Z]?\\s?[0-9][A-Z]{2}$"})), {0.12, 4210}, 0.9);
  EXPECT_EQ(why.Signal, "rule_dropped");
  EXPECT_EQ(why.Weight, 0);
  EXPECT_EQ(why.Detail, "Pattern ^[A-Z]{1,2}[0-9][0-9A-Z]?\\s?[0-9][A-Z]{2}$ matched 12.0% of 4,210 values (needs 90%)");
  EXPECT_EQ(why.Evidence.at("ruleType"), "Pattern");
  EXPECT_EQ(why.Evidence.at("measured"), 4210);

  // NotNull has its own wording: it "held for" a number of cells, because nulls are part of its
  // count, where a pattern "matched" a number of values.
  EXPECT_EQ(DroppedRuleWhy("NotNull", "NotNull", {0.3, 1000000}, 0.95).Detail,
            "NotNull held for 30.0% of 1,000,000 cells (needs 95%)");
  // Long lists are cut.
  std::vector<std::string> many;
  for (int i = 0; i < 30; ++i) many.push_back("value" + std::to_string(i));
  const std::string label = RuleLabel(WithValues("AllowedValues", many));
  EXPECT_THAT(label, ::testing::StartsWith("AllowedValues [value0, value1, "));
  EXPECT_THAT(label, ::testing::EndsWith("…"));
  // size() counts bytes, and the closing ellipsis takes three of them in UTF-8, so the limit is on
  // bytes and not on visible characters.
  EXPECT_LT(label.size(), 90u);
  EXPECT_EQ(RuleLabel(testing::Rule("MaxLength", 12)), "MaxLength 12");
  // A whole bound prints without decimals while 2.5 keeps its fraction.
  EXPECT_EQ(RuleLabel(Bounded(1, 2.5)), "Range 1..2.5");
}

}  // namespace
}  // namespace quorvel::validate
