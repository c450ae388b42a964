// Data-quality rule inference: catalogue rules for recognised fields, and the
// rules inferred from a profile otherwise.
#include "validate/dq_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "util/logger.h"
#include "validate/fixtures.h"

namespace quorvel::validate {
namespace {

using namespace quorvel::model;

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using model::FieldProfile;
using testing::Definition;
using testing::Register;
using testing::Rule;

std::vector<std::string> Types(const std::vector<DQRule>& rules) {
  std::vector<std::string> out;
  for (const DQRule& r : rules) out.push_back(r.RuleType);
  return out;
}

const DQRule* Find(const std::vector<DQRule>& rules, const std::string& type) {
  for (const DQRule& r : rules) {
    if (r.RuleType == type) return &r;
  }
  return nullptr;
}

FieldProfile Profile(const std::string& dataType, uint32_t total, uint32_t nulls, uint32_t distinct) {
  FieldProfile fp;
  fp.FieldName = "f";
  fp.InferredDataType = dataType;
  fp.TotalCount = total;
  fp.NullCount = nulls;
  fp.DistinctCount = distinct;
  return fp;
}

class DQRuleInference : public ::testing::Test {
 protected:
  LogCapture quiet_;
  run::RuntimeContext ctx_;
};

TEST_F(DQRuleInference, RecognisedCatalogueFieldGetsExactlyItsRules) {
  DQRule notNull = Rule("NotNull");
  DQRule pattern = Rule("Pattern");
  pattern.ExpectedValues = std::vector<std::string>{"^[^@]+@[^@]+$"};
  DQRule chars = Rule("AllowedCharacters");
  chars.ExpectedValues = std::vector<std::string>{"letters", "digits", "@"};
  Register(ctx_, Definition("Person", "EmailAddress", {notNull, pattern, chars}));
  Register(ctx_, Definition("Location", "Address2"));

  // Nulls and a tiny value set would otherwise infer rules of their own.
  FieldProfile email = Profile("string", 1000, 5, 3);
  email.InferredMDMType = "Person";
  email.InferredMDMField = "EmailAddress";
  email.TopNValues = {{"a@x.com", 500}, {"b@x.com", 300}, {"c@x.com", 195}};
  email.MaxCharCount = 7;
  const std::vector<DQRule> rules = InferDQRules(email, ctx_);
  EXPECT_THAT(Types(rules), ElementsAre("NotNull", "Pattern", "AllowedCharacters"));
  EXPECT_EQ(rules[1].ExpectedValues, pattern.ExpectedValues);

  FieldProfile address = Profile("string", 10, 0, 10);
  address.InferredMDMType = "Location";
  address.InferredMDMField = "Address2";
  address.MaxCharCount = 30;
  EXPECT_THAT(InferDQRules(address, ctx_), IsEmpty());

  // The type must match as stored; a lower-cased type is not recognised.
  address.InferredMDMType = "location";
  EXPECT_THAT(Types(InferDQRules(address, ctx_)), ElementsAre("NotNull", "MaxLength"));
}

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
    EXPECT_EQ(Find(InferDQRules(fp, ctx_), "Range"), nullptr) << c.min << ".." << c.max;
  }
  // Nor from a complete dictionary holding one.
  FieldProfile fp = Profile("float", 3, 0, 3);
  fp.MinimumVal = "1";
  fp.MaximumVal = "2";
  for (const char* v : {"1", "inf", "2"}) fp.ValuesDict[v].Add(0);
  const DQRule* range = Find(InferDQRules(fp, ctx_), "Range");
  ASSERT_NE(range, nullptr) << "the byte-wise bounds still hold";
  EXPECT_EQ(range->Min, 1);
  EXPECT_EQ(range->Max, 2);
}

TEST_F(DQRuleInference, WholeNumbersGetTheirNumericRangeNotTheByteWiseOne) {
  // Byte-wise, "10" sorts before "9": the profile's extremes contradict each
  // other. A complete dictionary of numbers gives the real bounds.
  FieldProfile fp = Profile("integer", 4, 0, 3);
  fp.MinimumVal = "10";
  fp.MaximumVal = "9";
  const DQRule* range = Find(InferDQRules(fp, ctx_), "Range");
  EXPECT_EQ(range, nullptr);

  fp.ValuesDict["9"].Add(0);
  fp.ValuesDict["10"].Add(1);
  fp.ValuesDict["250"].Add(2);
  fp.ValuesDict["250"].Add(3);
  const std::vector<DQRule> rules = InferDQRules(fp, ctx_);
  range = Find(rules, "Range");
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(range->Min, 9);
  EXPECT_EQ(range->Max, 250);
  EXPECT_EQ(range->Description, "Expected to be between 9.00 and 250.00");
}

TEST_F(DQRuleInference, SmallStringDomainGetsNotNullMaxLengthAndAllowedValuesInOrder) {
  FieldProfile fp = Profile("String", 1000, 0, 4);
  fp.MaxCharCount = 12;
  fp.TopNValues = {{"Active", 700}, {"Dormant", 200}, {"Closed", 90}, {"Under review", 10}};
  const std::vector<DQRule> rules = InferDQRules(fp, ctx_);
  ASSERT_THAT(Types(rules), ElementsAre("NotNull", "MaxLength", "AllowedValues"));
  EXPECT_EQ(rules[0].Description, "No nulls found; field is expected to always be populated.");
  EXPECT_EQ(rules[1].MaxLength, 12);
  EXPECT_EQ(rules[1].Description, "Maximum length observed: 12 characters");
  EXPECT_EQ(rules[2].ExpectedValues, (std::vector<std::string>{"Active", "Dormant", "Closed", "Under review"}));
}

TEST_F(DQRuleInference, EnumerationNeedsFewValuesMakingUpUnderATenth) {
  struct Case {
    uint32_t total;
    uint32_t distinct;
    bool allowed;
  };
  for (const Case& c : {Case{100, 10, false}, Case{101, 10, true}, Case{1000, 11, false}, Case{0, 0, false}}) {
    FieldProfile fp = Profile("integer", c.total, 1, c.distinct);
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

}  // namespace
}  // namespace quorvel::validate
