// Data-quality rule inference: catalogue rules for recognised fields, and the
// rules inferred from a profile otherwise.
#include "validate/dq_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "util/logger.h"
#include "validate/fixtures.h"
#include "validate/validate.h"

namespace quorvel::validate {
namespace {

using namespace quorvel::model;

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using model::FieldProfile;
using testing::Definition;
using testing::Entry;
using testing::Field;
using testing::Register;
using testing::Rule;

// Keeps the rules' order, so an ElementsAre on the result checks which rules came back and in what
// sequence.
std::vector<std::string> Types(const std::vector<DQRule>& rules) {
  std::vector<std::string> out;
  for (const DQRule& r : rules) out.push_back(r.RuleType);
  return out;
}

// Returns the first rule of that type, or null when there is none. The pointer leads into the
// caller's vector, so a test that reads the rule through it must keep that vector in a local;
// comparing the pointer with null inside one expression can do with a temporary.
const DQRule* Find(const std::vector<DQRule>& rules, const std::string& type) {
  for (const DQRule& r : rules) {
    if (r.RuleType == type) return &r;
  }
  return nullptr;
}

// Sets the name, type and counts and leaves the bounds, top values, longest length, dictionary and
// inferred catalogue type at their defaults. A test fills in just the figures its rule depends on,
// so a rule that turns up unexpectedly points at those figures.
FieldProfile Profile(const std::string& dataType, uint32_t total, uint32_t nulls, uint32_t distinct) {
  FieldProfile fp;
  fp.FieldName = "f";
  fp.InferredDataType = dataType;
  fp.TotalCount = total;
  fp.NullCount = nulls;
  fp.DistinctCount = distinct;
  return fp;
}

// GoogleTest builds a new fixture for each test, so definitions registered in one test's context
// are not seen by the next. The log capture is declared first and therefore outlives the context.
class DQRuleInference : public ::testing::Test {
 protected:
  LogCapture quiet_;
  run::RuntimeContext ctx_;
};

// A catalogue match replaces inference instead of adding to it: the result is the definition's
// rules in the order they were registered, even when that is no rules.
TEST_F(DQRuleInference, RecognisedCatalogueFieldGetsExactlyItsRules) {
  DQRule notNull = Rule("NotNull");
  DQRule pattern = Rule("Pattern");
  pattern.ExpectedValues = std::vector<std::string>{"^[^@]+@[^@]+$"};
  DQRule chars = Rule("AllowedCharacters");
  chars.ExpectedValues = std::vector<std::string>{"letters", "digits", "@"};
  Register(ctx_, Definition("Person", "EmailAddress", {notNull, pattern, chars}));
  // Registered without rules, to tell a recognised field that has none from a field that is not
  // recognised.
  Register(ctx_, Definition("Location", "Address2"));

  // Nulls and a tiny value set would otherwise infer rules of their own.
  FieldProfile email = Profile("string", 1000, 5, 3);
  email.InferredMDMType = "Person";
  email.InferredMDMField = "EmailAddress";
  // The counts make up the 995 values that are not null. Three distinct values in 1000 rows and a
  // longest length of 7 would infer AllowedValues and MaxLength, and neither may appear. The
  // values stand in TopNValues alone, with no dictionary entries, and AllowedCharacters is kept
  // although its list has no full stop.
  email.TopNValues = {{"a@x.com", 500}, {"b@x.com", 300}, {"c@x.com", 195}};
  email.MaxCharCount = 7;
  const std::vector<DQRule> rules = InferDQRules(email, ctx_);
  EXPECT_THAT(Types(rules), ElementsAre("NotNull", "Pattern", "AllowedCharacters"));
  EXPECT_EQ(rules[1].ExpectedValues, pattern.ExpectedValues);

  // Without nulls and with a known longest length, this profile would infer NotNull and MaxLength,
  // as the last check shows once the type no longer matches.
  FieldProfile address = Profile("string", 10, 0, 10);
  address.InferredMDMType = "Location";
  address.InferredMDMField = "Address2";
  address.MaxCharCount = 30;
  EXPECT_THAT(InferDQRules(address, ctx_), IsEmpty());

  // The type must match as stored; a lower-cased type is not recognised.
  address.InferredMDMType = "location";
  EXPECT_THAT(Types(InferDQRules(address, ctx_)), ElementsAre("NotNull", "MaxLength"));
}

// The profile holds its bounds as text, and the rule holds them as numbers, with two decimals in
// the description. With 40 distinct values in 50 rows there is no AllowedValues rule to expect.
TEST_F(DQRuleInference, NumericFieldGetsARangeFromItsBounds) {
  FieldProfile fp = Profile("float", 50, 0, 40);
  fp.MinimumVal = "1.5";
  fp.MaximumVal = "9.75";
  const std::vector<DQRule> rules = InferDQRules(fp, ctx_);
  EXPECT_THAT(Types(rules), ElementsAre("NotNull", "Range"));
  const DQRule& range = rules[1];
  EXPECT_EQ(range.FieldName, "f");
  EXPECT_EQ(range.Min, 1.5);
  EXPECT_EQ(range.Max, 9.75);
  EXPECT_EQ(range.Description, "Expected to be between 1.50 and 9.75");
  EXPECT_FALSE(range.ExpectedValues);
}

TEST_F(DQRuleInference, RangeNeedsBoundsThatAreNumbers) {
  struct Case {
    const char* min;
    const char* max;
  };
  // Infinities and not-a-numbers are not numbers either: a range with such a
  // bound could not be written out.
  for (const Case& c : {Case{"abc", "9"}, Case{"1", "n/a"}, Case{"", "9"}, Case{" 1", "9"}, Case{"1", "inf"},
                        Case{"-Infinity", "9"}, Case{"1", "NaN"}, Case{"1", "1e400"}}) {
    FieldProfile fp = Profile("int64", 50, 0, 40);
    fp.MinimumVal = c.min;
    fp.MaximumVal = c.max;
    // The bounds must both parse in full. One bad side drops the whole rule, and no range open at
    // one end takes its place.
    EXPECT_EQ(Find(InferDQRules(fp, ctx_), "Range"), nullptr) << c.min << ".." << c.max;
  }
  // Nor from a complete dictionary holding one.
  FieldProfile fp = Profile("float", 3, 0, 3);
  fp.MinimumVal = "1";
  fp.MaximumVal = "2";
  for (const char* v : {"1", "inf", "2"}) fp.ValuesDict.Add(v, 0);
  // Parsed here, or read once already with the column's figures: the same.
  for (const bool read : {false, true}) {
    if (read) fp.ValuesDict.ReadNumbers();
    // Held in a local because the pointer from Find is read below.
    const std::vector<DQRule> rules = InferDQRules(fp, ctx_);
    const DQRule* range = Find(rules, "Range");
    ASSERT_NE(range, nullptr) << "the byte-wise bounds still hold";
    EXPECT_EQ(range->Min, 1);
    EXPECT_EQ(range->Max, 2);
  }
}

TEST_F(DQRuleInference, WholeNumbersGetTheirNumericRangeNotTheByteWiseOne) {
  // Byte-wise, "10" sorts before "9": the profile's extremes contradict each
  // other. A complete dictionary of numbers gives the real bounds.
  FieldProfile fp = Profile("integer", 4, 0, 3);
  fp.MinimumVal = "10";
  fp.MaximumVal = "9";
  // Read as numbers the bounds run from 10 down to 9, and with an empty dictionary there is
  // nothing better to use, so no Range is made.
  const DQRule* range = Find(InferDQRules(fp, ctx_), "Range");
  EXPECT_EQ(range, nullptr);

  fp.ValuesDict.Add("9", 0);
  fp.ValuesDict.Add("10", 1);
  fp.ValuesDict.Add("250", 2);
  fp.ValuesDict.Add("250", 3);
  // Were this entry taken as a value, the minimum below would be -7 and not 9.
  fp.ValuesDict["-7"];  // counted no times: not a bound
  for (const bool read : {false, true}) {
    if (read) fp.FinishNumericStats();
    const std::vector<DQRule> rules = InferDQRules(fp, ctx_);
    range = Find(rules, "Range");
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->Min, 9);
    EXPECT_EQ(range->Max, 250);
    EXPECT_EQ(range->Description, "Expected to be between 9.00 and 250.00");
  }
  // Shows that the second pass really ran with numbers already read, so the loop covered both ways
  // to the same bounds.
  EXPECT_FALSE(fp.ValuesDict.Numbers().empty());
}

TEST_F(DQRuleInference, SmallStringDomainGetsNotNullMaxLengthAndAllowedValuesInOrder) {
  // The capital S matters: the type name must be recognised as text in this spelling too, or
  // MaxLength would be missing.
  FieldProfile fp = Profile("String", 1000, 0, 4);
  fp.MaxCharCount = 12;
  fp.TopNValues = {{"Active", 700}, {"Dormant", 200}, {"Closed", 90}, {"Under review", 10}};
  const std::vector<DQRule> rules = InferDQRules(fp, ctx_);
  ASSERT_THAT(Types(rules), ElementsAre("NotNull", "MaxLength", "AllowedValues"));
  EXPECT_EQ(rules[0].Description, "No nulls found; field is expected to always be populated.");
  EXPECT_EQ(rules[1].MaxLength, 12);
  EXPECT_EQ(rules[1].Description, "Maximum length observed: 12 characters");
  // The allowed values follow TopNValues, most frequent first; sorted by name, Closed would come
  // before Dormant.
  EXPECT_EQ(rules[2].ExpectedValues, (std::vector<std::string>{"Active", "Dormant", "Closed", "Under review"}));
}

// Both limits must hold. 10 of 100 is exactly a tenth and is refused, 10 of 101 is about 9.9% and
// passes, 11 of 1000 is a small share but more than ten values, and 0 of 0 must be refused without
// relying on a division.
TEST_F(DQRuleInference, EnumerationNeedsFewValuesMakingUpUnderATenth) {
  struct Case {
    uint32_t total;
    uint32_t distinct;
    bool allowed;
  };
  for (const Case& c : {Case{100, 10, false}, Case{101, 10, true}, Case{1000, 11, false}, Case{0, 0, false}}) {
    FieldProfile fp = Profile("integer", c.total, 1, c.distinct);
    // Filled in for the refused cases too, so that a missing rule comes from the counts and not
    // from an empty list.
    fp.TopNValues = {{"1", 1}};
    EXPECT_EQ(Find(InferDQRules(fp, ctx_), "AllowedValues") != nullptr, c.allowed)
        << c.distinct << " of " << c.total;
  }
}

TEST_F(DQRuleInference, EmptyFieldGetsNoRules) {
  // No value was seen, so nothing says the field is always filled.
  EXPECT_THAT(InferDQRules(Profile("string", 0, 0, 0), ctx_), IsEmpty());
}

TEST_F(DQRuleInference, EmailAndPostcodeTypesGetAPatternOrFormatRule) {
  // Two nulls, no bounds and ten distinct values in ten rows keep the general rules away, leaving
  // the one that follows from the inferred type. The comparison is case-sensitive, so "Postcode"
  // further down gets nothing.
  FieldProfile fp = Profile("integer", 10, 2, 10);
  fp.InferredMDMType = "email";
  const std::vector<DQRule> email = InferDQRules(fp, ctx_);
  ASSERT_THAT(Types(email), ElementsAre("Pattern"));
  EXPECT_EQ(email[0].Description, "Should match a valid email format.");
  EXPECT_FALSE(email[0].ExpectedValues);

  fp.InferredMDMType = "postcode";
  EXPECT_THAT(Types(InferDQRules(fp, ctx_)), ElementsAre("Format"));
  fp.InferredMDMType = "Postcode";
  EXPECT_THAT(InferDQRules(fp, ctx_), IsEmpty());
}


// ---- Catalogue rules and the field's own values ---------------------------

DQRule Listing(const std::string& type, std::vector<std::string> values) {
  // ExpectedValues has a different meaning for each rule type: a regular expression for Pattern,
  // the values themselves for AllowedValues, and names of character classes for AllowedCharacters.
  DQRule r = Rule(type);
  r.ExpectedValues = std::move(values);
  return r;
}

// "SW1A 1AA" matches as SW, 1, A, space, 1, AA, and "M1 1AE" matches without the optional fourth
// character. "2000" fails at once because it starts with a digit.
const char* const kUkPostcode = "^[A-Z]{1,2}[0-9][0-9A-Z]?\\s?[0-9][A-Z]{2}$";
const char* const kEmail = "^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$";
const std::vector<std::string> kNameCharacters = {"letters", "spaces", "hyphens", "apostrophes"};

struct CatalogueCase {
  const char* name;
  std::string mdmType;
  std::string mdmField;
  std::vector<DQRule> rules;
  // The definition's own pattern, separate from any Pattern rule in the list above. Either can
  // lead to a regular expression check.
  std::string regex;
  std::vector<Entry> entries;
  uint32_t nulls;
  // Expected: the proposed rules and the resolved checks.
  std::vector<std::string> proposed;
  bool notNullCheck;
  std::optional<int> maxLengthCheck;
  size_t regexChecks;
};

// Proposed rules and resolved checks are compared for the same profile, because a rule dropped
// from one must not survive in the other.
TEST(CatalogueRuleFit, OnlyRulesTheValuesBearOutAreProposedAndChecked) {
  const DQRule ukPostcode = Listing("Pattern", {kUkPostcode});
  const DQRule postcodeSamples = Listing("AllowedValues", {"SW1A 1AA", "10001", "75001", "110001"});
  const DQRule nameCharacters = Listing("AllowedCharacters", kNameCharacters);
  // Fit is the share of values, weighted by their counts, that satisfy a rule. Queensland makes up
  // 20 of 100 states, so the sample list goes. MaxLength 4 holds for 3 of 5 postcodes and goes,
  // while 8 holds for all five and becomes the check. NotNull survives 2 nulls beside 98 values
  // but not 70 beside 30.
  const CatalogueCase cases[] = {
      {"Australian postcodes get no UK pattern and no sample list",
       "Location", "Postcode", {ukPostcode, postcodeSamples, Rule("NotNull")}, kUkPostcode,
       {{"2000", 40}, {"3000", 30}, {"4000", 20}, {"6000", 10}}, 0,
       {"NotNull"}, true, std::nullopt, 0},
      {"UK postcodes keep the pattern but not the sample list",
       "Location", "Postcode", {ukPostcode, postcodeSamples, Rule("NotNull")}, kUkPostcode,
       {{"SW1A 1AA", 5}, {"M1 1AE", 3}, {"B3 2TA", 2}}, 0,
       {"Pattern", "NotNull"}, true, std::nullopt, 1},
      {"states keep no list of sample states",
       "Location", "State",
       {nameCharacters, Listing("AllowedValues", {"California", "Texas", "New York", "Bavaria", "Queensland"}),
        Rule("NotNull")},
       "", {{"New South Wales", 40}, {"Victoria", 30}, {"Queensland", 20}, {"Western Australia", 10}}, 0,
       {"AllowedCharacters", "NotNull"}, true, std::nullopt, 0},
      {"e-mail addresses keep their pattern but no letters-only rule",
       "Person", "EmailAddress", {Listing("Pattern", {kEmail}), Rule("NotNull"), nameCharacters}, kEmail,
       {{"ann@example.com", 3}, {"bob.smith@example.co.uk", 5}, {"o'neil@mail.ie", 2}}, 0,
       {"Pattern", "NotNull"}, true, std::nullopt, 1},
      {"numeric currency codes get no three-letter pattern",
       "BankAccount", "CurrencyCode",
       {Listing("Pattern", {"^[A-Z]{3}$"}), Listing("AllowedValues", {"USD", "EUR", "GBP"}), Rule("NotNull")}, "",
       {{"840", 50}, {"978", 30}, {"826", 20}}, 0,
       {"NotNull"}, true, std::nullopt, 0},
      {"a required column with a few gaps keeps its not-null rule",
       "Person", "FirstName", {Rule("NotNull"), nameCharacters}, "",
       {{"Ann", 50}, {"Bob", 48}}, 2,
       {"NotNull", "AllowedCharacters"}, true, std::nullopt, 0},
      {"a mostly empty optional column does not",
       "Person", "MiddleName", {Rule("NotNull"), nameCharacters}, "",
       {{"Jo", 20}, {"Lee", 10}}, 70,
       {"AllowedCharacters"}, false, std::nullopt, 0},
      {"a length limit most values break is left out",
       "Location", "Postcode", {Rule("MaxLength", 4), Rule("MaxLength", 8)}, "",
       {{"AB12 3CD", 2}, {"W1", 3}}, 0,
       {"MaxLength"}, false, 8, 0},
  };
  for (const CatalogueCase& c : cases) {
    LogCapture quiet;
    // A new context for each case, since several cases register the same type and field with
    // different rules.
    run::RuntimeContext ctx;
    Register(ctx, Definition(c.mdmType, c.mdmField, c.rules, c.regex));
    auto fp = Field("column", "string", c.entries, c.nulls);
    fp->InferredMDMType = c.mdmType;
    fp->InferredMDMField = c.mdmField;

    EXPECT_EQ(Types(InferDQRules(*fp, ctx)), c.proposed) << c.name;
    const ResolvedValidators v = BuildResolvedValidators(ctx, *fp);
    EXPECT_EQ(v.NotNullEnabled, c.notNullCheck) << c.name;
    EXPECT_EQ(v.MaxLength, c.maxLengthCheck) << c.name;
    // Where a Pattern rule and the definition's own expression are the same text, one check is
    // expected, not two.
    EXPECT_EQ(v.Regexes.size(), c.regexChecks) << c.name;
  }
}

TEST(CatalogueRuleFit, TheThresholdIsASetting) {
  LogCapture quiet;
  run::RuntimeContext ctx;
  Register(ctx, Definition("Location", "Postcode", {Listing("Pattern", {"^[0-9]{4}$"})}, "^[0-9]{4}$"));
  // 85 of 100 values match: too few for the default of 90%, enough for the 0.8 set below. Counted
  // by distinct values it would be one of two, which fails both.
  auto fp = Field("zip", "string", {{"2000", 85}, {"SW1A 1AA", 15}});
  fp->InferredMDMType = "Location";
  fp->InferredMDMField = "Postcode";
  EXPECT_THAT(InferDQRules(*fp, ctx), IsEmpty());
  EXPECT_THAT(BuildResolvedValidators(ctx, *fp).Regexes, IsEmpty());

  // Changed on the context already in use, so the threshold has to be read at each call and not
  // remembered from the calls above.
  ctx.UserConfig->ProfileConfig.Validation.MinRuleFit = 0.8;
  EXPECT_THAT(Types(InferDQRules(*fp, ctx)), ElementsAre("Pattern"));
  EXPECT_EQ(BuildResolvedValidators(ctx, *fp).Regexes.size(), 1u);
}

TEST(CatalogueRuleFit, EachRuleLeftOutGetsOneWhyEntry) {
  LogCapture quiet;
  run::RuntimeContext ctx;
  // The pattern is both a rule and the definition's own check: one entry.
  Register(ctx, Definition("Location", "Postcode",
                           {Listing("Pattern", {kUkPostcode}), Listing("AllowedValues", {"SW1A 1AA"}), Rule("NotNull")},
                           kUkPostcode));
  // 210 of 4,210 values is 4.99%, shown as 5.0% in the entries. NotNull holds, so it gets no
  // entry.
  auto fp = Field("zip", "string", {{"2000", 4000}, {"SW1A 1AA", 210}});
  fp->InferredMDMType = "Location";
  fp->InferredMDMField = "Postcode";
  // An entry from earlier inference, which must stay in first place with the new ones added after
  // it.
  fp->InferenceWhy.push_back({"alias_exact", 0.4, "direct alias match", {}});

  NoteDroppedCatalogueRules(*fp, ctx);
  NoteDroppedCatalogueRules(*fp, ctx);  // a second run adds nothing
  std::vector<std::string> details;
  for (const model::WhyTrail& w : fp->InferenceWhy) details.push_back(w.Signal + ": " + w.Detail);
  EXPECT_THAT(details,
              ElementsAre("alias_exact: direct alias match",
                          std::string("rule_dropped: Pattern ") + kUkPostcode + " matched 5.0% of 4,210 values (needs 90%)",
                          "rule_dropped: AllowedValues [SW1A 1AA] held for 5.0% of 4,210 values (needs 90%)"));
  // A dropped rule is recorded for explanation and carries no weight, unlike the alias match
  // before it.
  EXPECT_EQ(fp->InferenceWhy[1].Weight, 0);

  // A pattern checked only as the definition's own is named as such.
  run::RuntimeContext regexOnly;
  // With no Pattern rule to name, the entry starts with "Regex". Of the four values, the single W1
  // matches, which gives the 25.0%.
  Register(regexOnly, Definition("Location", "Postcode", {}, "^[A-Z]"));
  auto other = Field("zip", "string", {{"2000", 3}, {"W1", 1}});
  other->InferredMDMType = "Location";
  other->InferredMDMField = "Postcode";
  NoteDroppedCatalogueRules(*other, regexOnly);
  ASSERT_EQ(other->InferenceWhy.size(), 1u);
  EXPECT_EQ(other->InferenceWhy[0].Detail, "Regex ^[A-Z] matched 25.0% of 4 values (needs 90%)");

  // Fields without catalogue rules get no entry.
  auto plain = Field("zip", "string", {{"2000", 3}});
  // The context still holds the Postcode definition, but this field has no inferred type to reach
  // it by.
  NoteDroppedCatalogueRules(*plain, ctx);
  EXPECT_THAT(plain->InferenceWhy, IsEmpty());
}

TEST(CatalogueRuleFit, TheValidateStepRecordsWhatItLeavesOut) {
  LogCapture quiet;
  run::RuntimeContext ctx;
  Register(ctx, Definition("Location", "Postcode", {Listing("Pattern", {kUkPostcode}), Rule("NotNull")}, kUkPostcode));
  auto fp = Field("zip", "string", {{"2000", 60}, {"3000", 40}});
  fp->InferredMDMType = "Location";
  fp->InferredMDMField = "Postcode";
  auto ds = std::make_shared<config::DataSource>();
  ds->ID = "ds1";
  // The field name has to appear both in this list and as the key of DataProfile. The profile is
  // shared, so what the step writes can be read through fp afterwards.
  ds->Runtime->Fields = {"zip"};
  ds->Runtime->DataProfile["zip"] = fp;
  config::FlowStep step;
  step.StepType = "validate";
  step.DataSource = ds;
  ASSERT_TRUE(ValidateDataSource(step, ctx).ok());

  // Had the UK pattern been checked, none of the 100 values would have passed. It was left out
  // beforehand, so there are no findings, just the one entry that explains why.
  EXPECT_THAT(fp->Validation.Items, IsEmpty());
  ASSERT_EQ(fp->InferenceWhy.size(), 1u);
  EXPECT_EQ(fp->InferenceWhy[0].Signal, "rule_dropped");
  EXPECT_THAT(fp->InferenceWhy[0].Detail, ::testing::StartsWith("Pattern ^[A-Z]{1,2}"));
}

}  // namespace
}  // namespace quorvel::validate
