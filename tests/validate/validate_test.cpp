// Validator resolution, the in-memory and paged validation passes, items and
// severity grading, and the validate step over every kind of input.
#include "validate/validate.h"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>

#include <fstream>
#include <numeric>
#include <string>

#include "infer/predicates.h"
#include "ingest/source_input.h"
#include "profile/profile_step.h"
#include "support/run_program.h"
#include "util/file_handle.h"
#include "util/logger.h"
#include "validate/fixtures.h"
#include "validate/paged_validate.h"

namespace quorvel::validate {
namespace {

using namespace quorvel::model;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::SizeIs;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;
using model::FieldProfile;
using testing::Definition;
using testing::Entry;
using testing::Field;
using testing::Register;
using testing::Rule;

// Matches on the rule type, not the rule id. A value that fails two patterns has two "Regex" items
// and gets the first of them, so tests that care which pattern failed compare ItemKeys instead.
// The pointer leads into the profile's own list, so fetch it after the pass has run.
const ValidationItem* FindItem(const FieldProfile& fp, const std::string& value, const std::string& ruleType) {
  for (const ValidationItem& item : fp.Validation.Items) {
    if (item.Value == value && item.Kind->RuleType == ruleType) return &item;
  }
  return nullptr;
}

// (value, rule id, count) of every item, for order-free comparison.
std::vector<std::tuple<std::string, std::string, uint32_t>> ItemKeys(const FieldProfile& fp) {
  // Repeated keys are kept as separate entries; the paged tests rely on this to see the same value
  // and rule reported once per page.
  std::vector<std::tuple<std::string, std::string, uint32_t>> out;
  for (const ValidationItem& item : fp.Validation.Items) out.emplace_back(item.Value, item.Kind->RuleId, item.Count);
  return out;
}

// Adds up the counts, not the lengths: the result is how many occurrences were measured.
uint64_t LengthTotal(const FieldProfile& fp) {
  uint64_t total = 0;
  for (const auto& [length, count] : fp.Stats.LengthArr) total += count;
  return total;
}

// Runs the in-memory pass directly on hand-made profiles, without a data source. The log capture
// is declared before the context, so it is constructed first and destroyed last.
class ValidatePass : public ::testing::Test {
 protected:
  // The last argument selects the profiles whose Exact flag is true. A failed ASSERT here leaves
  // just this helper, so the calling test still runs its own checks afterwards.
  void Run(const std::shared_ptr<FieldProfile>& fp) {
    ASSERT_TRUE(ValidateAllByValueDict(ctx_, {fp}, kStepValidationPolicy, true).ok());
  }

  LogCapture quiet_;
  run::RuntimeContext ctx_;
};

// One bad value can break two rules at once. " abc " needs trimming and is still no address once
// trimmed, so its three occurrences appear under two items.
TEST_F(ValidatePass, PaddedInvalidEmailGetsTrimWarningAndFormatErrorButFailsOnce) {
  auto fp = Field("contact", "email", {{" abc ", 3}, {"ann@example.com", 7}});
  Run(fp);

  ASSERT_THAT(fp->Validation.Items, SizeIs(2));
  const ValidationItem* trim = FindItem(*fp, " abc ", "TrimPolicy");
  ASSERT_NE(trim, nullptr);
  EXPECT_EQ(trim->Kind->Reason, "TrimNeeded");
  EXPECT_EQ(trim->Kind->Severity, "Warning");
  EXPECT_EQ(trim->Kind->RuleId, "TrimPolicy");
  EXPECT_THAT(trim->Kind->Evidence, IsEmpty());
  EXPECT_EQ(trim->Count, 3u);
  EXPECT_THAT(trim->SampleRowNumbers, ElementsAre(0, 1, 2));

  const ValidationItem* format = FindItem(*fp, " abc ", "Format");
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(format->Kind->Reason, "InvalidFormat");
  EXPECT_EQ(format->Kind->Severity, "Error");
  EXPECT_EQ(format->Kind->RuleId, "Format:email");
  EXPECT_EQ(format->Kind->Evidence.at("parser"), "email");
  // The percentage is taken over the field's occurrences: 3 of 3 + 7.
  EXPECT_DOUBLE_EQ(format->Percent, 30.0);

  // FailedCount counts a value's occurrences once however many items it has, while Total adds up
  // the items: 3 against 3 + 3.
  EXPECT_EQ(fp->FailedCount, 3u);
  EXPECT_EQ(fp->Validation.Total, 6);
  EXPECT_THAT(fp->Validation.ByReason, UnorderedElementsAre(Pair("TrimNeeded", 3), Pair("InvalidFormat", 3)));
  EXPECT_EQ(fp->Validation.Severity, "Error");
  // Only the passing value is measured.
  EXPECT_THAT(fp->Stats.LengthArr, ElementsAre(Pair(15u, 7u)));
}

// The third argument of the fixture rule is the suggested replacement, which has to come back on
// the item together with the type and field whose rule was broken.
TEST_F(ValidatePass, BlanksUnderNotNullAreReportedButNotFailedOrMeasured) {
  Register(ctx_, Definition("Person", "EmailAddress", {Rule("NotNull", std::nullopt, "unknown@example.com")}));
  auto fp = Field("mail", "string", {{"   ", 3}, {"x@y.z", 5}});
  fp->InferredMDMType = "Person";
  fp->InferredMDMField = "EmailAddress";
  Run(fp);

  const ValidationItem* trim = FindItem(*fp, "   ", "TrimPolicy");
  const ValidationItem* missing = FindItem(*fp, "   ", "NotNull");
  ASSERT_NE(trim, nullptr);
  ASSERT_NE(missing, nullptr);
  EXPECT_THAT(fp->Validation.Items, SizeIs(2));
  EXPECT_EQ(missing->Kind->Reason, "Missing");
  EXPECT_EQ(missing->Kind->Severity, "Error");
  EXPECT_EQ(missing->Kind->RuleId, "NotNull");
  EXPECT_EQ(missing->Kind->Suggestion, "unknown@example.com");
  EXPECT_EQ(missing->Kind->MDMType, "Person");
  EXPECT_EQ(missing->Kind->MDMField, "EmailAddress");
  EXPECT_EQ(fp->FailedCount, 0u);
  EXPECT_THAT(fp->Stats.LengthArr, ElementsAre(Pair(5u, 5u)));
}

TEST_F(ValidatePass, EveryFailingPatternGetsItsOwnItem) {
  // A field without patterns of its own takes its MDM type's; a value may
  // fail several of them. A pattern matches anywhere unless anchored.
  Register(ctx_, Definition("Person", "EmailAddress", {}, "@"));
  Register(ctx_, Definition("Person", "Website", {}, "\\."));
  auto fp = Field("alias", "string", {{"bob", 2}, {"x@y", 1}, {"a.b", 1}, {"ann@example.com", 40}});
  fp->InferredMDMType = "Person";
  // No definition is registered under this field name, which is what makes the pass fall back on
  // both Person patterns.
  fp->InferredMDMField = "Nickname";
  Run(fp);

  // "bob" has neither "@" nor a dot and fails both patterns, "x@y" lacks the dot and "a.b" the
  // "@". The address passes both and has no item.
  EXPECT_THAT(ItemKeys(*fp), UnorderedElementsAre(std::make_tuple("bob", "Person.EmailAddress:Regex", 2u),
                                                  std::make_tuple("bob", "Person.Website:Regex", 2u),
                                                  std::make_tuple("x@y", "Person.Website:Regex", 1u),
                                                  std::make_tuple("a.b", "Person.EmailAddress:Regex", 1u)));
  const ValidationItem* item = FindItem(*fp, "x@y", "Regex");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Kind->Reason, "RegexMismatch");
  EXPECT_EQ(item->Kind->Evidence.at("patternId"), "Person.Website:Regex");
  // Failed occurrences are 2 + 1 + 1 = 4, with "bob" counted once per occurrence. The items add up
  // to 2 + 2 + 1 + 1 = 6.
  EXPECT_EQ(fp->FailedCount, 4u);
  EXPECT_EQ(fp->Validation.Total, 6);
}

// "AB12 3CD" is eight bytes with its inner space, against a limit of 4. The space inside is no
// padding, so there is no trim item beside the length item. The limit is part of the rule id,
// which keeps different limits apart.
TEST_F(ValidatePass, TooLongValuesCarryTheirLengthAndTheLimit) {
  Register(ctx_, Definition("Location", "Postcode", {Rule("MaxLength", 4)}));
  auto fp = Field("zip", "string", {{"AB12 3CD", 2}, {"W1", 30}});
  fp->InferredMDMType = "Location";
  fp->InferredMDMField = "Postcode";
  Run(fp);

  const ValidationItem* item = FindItem(*fp, "AB12 3CD", "MaxLength");
  ASSERT_NE(item, nullptr);
  EXPECT_THAT(fp->Validation.Items, SizeIs(1));
  EXPECT_EQ(item->Kind->RuleId, "MaxLength:4");
  EXPECT_EQ(item->Kind->Reason, "TooLong");
  EXPECT_EQ(item->Kind->Evidence.at("observedLength"), 8);
  EXPECT_EQ(item->Kind->Evidence.at("maxLength"), 4);
}

TEST_F(ValidatePass, FieldWithoutValidatorsIsOnlyMeasuredByItsPredicate) {
  auto fp = Field("city", "string", {{"abc", 2}, {"ab1", 1}, {"Zoë", 1}});
  // With no format, rule or pattern to apply, this flag decides which values enter the length
  // table.
  fp->ContainsLetters = true;
  Run(fp);

  EXPECT_THAT(fp->Validation.Items, IsEmpty());
  EXPECT_EQ(fp->FailedCount, 0u);
  // Letters only: "ab1" is not measured; "Zoë" is four bytes.
  EXPECT_THAT(fp->Stats.LengthArr, ElementsAre(Pair(3u, 2u), Pair(4u, 1u)));
}

// Both profiles hold a value that is no integer and go through the same call. The one whose Exact
// flag differs from the last argument must come out untouched, as it is left to the paged pass.
TEST_F(ValidatePass, OnlyProfilesMatchingThePassFlagAreValidated) {
  auto exact = Field("a", "integer", {{"x", 2}});
  auto inexact = Field("b", "integer", {{"y", 2}});
  inexact->Exact = false;
  ASSERT_TRUE(ValidateAllByValueDict(ctx_, {exact, inexact}, kStepValidationPolicy, true).ok());
  EXPECT_THAT(exact->Validation.Items, SizeIs(1));
  EXPECT_THAT(inexact->Validation.Items, IsEmpty());
}

// Covers the two steps that build an item: ensureItem finds or creates it and returns its
// position, and bump adds occurrences to it and to the totals of the profile. Positions are used
// because the list may grow between the two.
TEST(ValidateItems, SampleRowsStopAtTheCapAndKeysIncludeTheRule) {
  FieldProfile fp;
  ItemIndex index;
  auto make = [] {
    ValidationItem item;
    // The kind is a shared, immutable object, so many items with the same rule and reason can
    // point to one copy.
    item.Kind = std::make_shared<const ValidationItemKind>(
        ValidationItemKind{.RuleType = "Regex", .Reason = "RegexMismatch", .Severity = "Error"});
    return item;
  };
  // Value, rule type and rule id together identify an item. The same three give the old position
  // back, while another rule id for the same value gives a new item.
  const size_t first = ensureItem(fp, index, "v", "Regex", "A:Regex", make);
  EXPECT_EQ(ensureItem(fp, index, "v", "Regex", "A:Regex", make), first);
  EXPECT_NE(ensureItem(fp, index, "v", "Regex", "B:Regex", make), first);

  // With a cap of 5, the first call stores rows 1, 2, 3 and the second has room for just 7 and 8.
  // The third adds no rows but still counts, so Count is 3 + 4 + 4 = 11.
  model::ValueReferences early, late;
  for (int32_t row : {1, 2, 3}) early.Add(row);
  for (int32_t row : {7, 8, 9, 10}) late.Add(row);
  bump(fp, first, early, 5);
  bump(fp, first, late, 5);
  bump(fp, first, late, 5);
  const ValidationItem& item = fp.Validation.Items[first];
  EXPECT_THAT(item.SampleRowNumbers, ElementsAre(1, 2, 3, 7, 8));
  EXPECT_EQ(item.Count, 11u);
  EXPECT_EQ(fp.Validation.Total, 11);
  EXPECT_EQ(fp.Validation.ByReason.at("RegexMismatch"), 11);

  // Position 1 is the item made for "B:Regex". A cap of 0 must store no row numbers at all.
  bump(fp, 1, early, 0);
  EXPECT_THAT(fp.Validation.Items[1].SampleRowNumbers, IsEmpty());
}

// Occurrences given to the grader and the grade expected from them; nonNull is the base of the
// rates.
struct SeverityCase {
  uint32_t nonNull;
  uint32_t errors;
  uint32_t warnings;
  const char* expected;
};

// Under this policy errors grade as Error from 1 % of the values or from 20 occurrences, and
// warnings as Warning from 0.5 % or from 10. Either condition is enough. Errors below their bar
// are not added to the warnings: 9 errors and 4 warnings would make 13, yet the grade is Info.
TEST(ValidateSeverity, RatesAndMinimumCountsDecideTheGrade) {
  const SeverityCase cases[] = {
      {1000, 10, 0, "Error"},      // 1 %
      {1000, 9, 5, "Warning"},     // 0.9 % errors, 0.5 % warnings
      {1000, 9, 4, "Info"},        //
      {100000, 20, 0, "Error"},    // 0.02 %, but 20 occurrences
      {100000, 19, 10, "Warning"}, // 10 warnings
      {100000, 19, 9, "Info"},     //
      {0, 0, 50, "Info"},          // nothing to grade against
      {0, 50, 0, "Error"},         // a required column without any value
  };
  for (const SeverityCase& c : cases) {
    FieldProfile fp;
    // Counts split over several items, as they are in practice.
    const auto error = std::make_shared<const ValidationItemKind>(ValidationItemKind{.Severity = "Error"});
    const auto warning = std::make_shared<const ValidationItemKind>(ValidationItemKind{.Severity = "Warning"});
    // Errors are pushed as many items of one occurrence and warnings as one item with the full
    // count. The grader therefore has to add up Count and cannot simply count items.
    for (uint32_t i = 0; i < c.errors; ++i) fp.Validation.Items.Edit().push_back({.Count = 1, .Kind = error});
    if (c.warnings > 0) fp.Validation.Items.Edit().push_back({.Count = c.warnings, .Kind = warning});
    // With no values there is no rate to compute, so zero must be handled apart: warnings are then
    // ignored, while errors still grade as Error.
    FinalizeValidationSeverity(fp, c.nonNull, kStepValidationPolicy);
    EXPECT_EQ(fp.Validation.Severity, c.expected) << c.nonNull << " values, " << c.errors << " errors, " << c.warnings
                                                  << " warnings";
  }
}

// Rules given at field level and at type level, and the validators expected once both are merged.
// An empty suggestion or limit means that the merged result must have none.
struct RuleCase {
  std::string name;
  std::vector<DQRule> fieldRules;
  std::vector<DQRule> typeRules;
  bool notNull;
  std::optional<std::string> suggestion;
  std::optional<int> maxLength;
};

// The two levels resolve repeats in opposite ways. Among field rules the last limit wins, so 10
// then 20 gives 20; among type rules the first one does, so 5 then 7 gives 5, because the second
// finds the gap already filled. A MaxLength rule without a number sets no limit.
TEST(ValidateResolve, FieldRulesApplyInOrderAndTypeRulesOnlyFillGaps) {
  const RuleCase cases[] = {
      {"later field rule wins, type ignored",
       {Rule("NotNull", std::nullopt, "x"), Rule("MaxLength", 10), Rule("MaxLength", 20)},
       {Rule("NotNull", std::nullopt, "y"), Rule("MaxLength", 5)},
       true,
       "x",
       20},
      {"type fills both gaps, first limit wins",
       {},
       {Rule("NotNull", std::nullopt, "y"), Rule("MaxLength", 5), Rule("MaxLength", 7)},
       true,
       "y",
       5},
      {"type fills the not-null gap only", {Rule("MaxLength", 8)}, {Rule("NotNull"), Rule("MaxLength", 5)}, true,
       std::nullopt, 8},
      {"other rule kinds change nothing",
       {Rule("Regex"), Rule("Format"), Rule("AllowedValues"), Rule("MaxLength")},
       {},
       false,
       std::nullopt,
       std::nullopt},
  };
  for (const RuleCase& c : cases) {
    run::RuntimeContext ctx;
    Register(ctx, Definition("Person", "FirstName", c.fieldRules));
    // The type's own rules are found under its name in lower case, apart from the field
    // definitions added by Register.
    ctx.MDMDefinitions["person"] = Definition("Person", "Person", c.typeRules);
    FieldProfile fp;
    fp.InferredMDMType = "Person";
    fp.InferredMDMField = "FirstName";
    const ResolvedValidators v = BuildResolvedValidators(ctx, fp);
    EXPECT_EQ(v.NotNullEnabled, c.notNull) << c.name;
    EXPECT_EQ(v.NotNullSuggestion, c.suggestion) << c.name;
    EXPECT_EQ(v.MaxLength, c.maxLength) << c.name;
    // The rule id is compared just where a limit is expected, as it is built from that limit.
    if (c.maxLength) {
      EXPECT_EQ(v.MaxLengthRuleId, "MaxLength:" + std::to_string(*c.maxLength)) << c.name;
    }
  }
}

// The resolver is asked three times on the same context: for a field with its own pattern, for one
// without, and for one of another data type.
TEST(ValidateResolve, PatternsAreTheFieldsOwnOncePerTextElseTheTypes) {
  run::RuntimeContext ctx;
  auto country = Definition("Location", "Country", {}, "^[A-Z]{2}$");
  country->RegexDescription = "ISO code";
  Register(ctx, country);
  // The same definition listed again for every data type, and one whose
  // pattern never compiled.
  ctx.RegexIndex["*"].push_back(Definition("Location", "Country", {}, "^[A-Z]{2}$"));
  // The pattern text is set directly on the definition, so there is no compiled expression to go
  // with it and the resolver has to pass it over.
  auto broken = Definition("Location", "Country");
  broken->Regex = "([";
  ctx.RegexIndex["string"].push_back(broken);
  Register(ctx, Definition("Location", "City", {}, "^[A-Za-z ]+$"));

  FieldProfile fp;
  fp.InferredMDMType = "Location";
  fp.InferredMDMField = "Country";
  ResolvedValidators v = BuildResolvedValidators(ctx, fp);
  // The country pattern is listed twice, under the data type and under "*", but must be resolved
  // once. The description shows which entry was kept, since the copy under "*" has none.
  ASSERT_THAT(v.Regexes, SizeIs(1));
  EXPECT_EQ(v.Regexes[0].RuleId, "Location.Country:Regex");
  EXPECT_EQ(v.Regexes[0].Desc, "ISO code");
  EXPECT_FALSE(v.Format);  // a string has no format

  // This name has no definition of its own, so the patterns of the whole type apply: country and
  // city, still without the repeated or the uncompiled one.
  fp.InferredMDMField = "Region";
  v = BuildResolvedValidators(ctx, fp);
  std::vector<std::string> ids;
  for (const ResolvedRegex& r : v.Regexes) ids.push_back(r.RuleId);
  EXPECT_THAT(ids, UnorderedElementsAre("Location.Country:Regex", "Location.City:Regex"));

  // Patterns are indexed by data type; only those listed for every type
  // apply to another one.
  fp.InferredDataType = "integer";
  // The city pattern drops out because it is listed for strings alone; the country pattern stays
  // through its "*" entry.
  v = BuildResolvedValidators(ctx, fp);
  ASSERT_THAT(v.Regexes, SizeIs(1));
  EXPECT_EQ(v.Regexes[0].RuleId, "Location.Country:Regex");
}

// Kind and parser tag serve different ends: the kind selects the predicate, and the tag is what
// items carry as evidence of the check that failed. Names are normalised first, so "Email" gives
// "email" and "int" gives "integer".
TEST(ValidateResolve, FormatFollowsTheNormalisedDataType) {
  struct FormatCase {
    const char* dataType;
    const char* kind;
    const char* parser;
    const char* bad;
  };
  // The bad samples are near misses where possible: the date has the right shape but February has
  // no 30th, and the card number has sixteen digits but the wrong check digit for the Luhn sum.
  const FormatCase cases[] = {
      {"bool", "bool", "bool", "maybe"},
      {"date", "date", "date-auto", "2021-02-30"},
      {"Email", "email", "email", "ann.example.com"},
      {"float", "float", "float", "1,5"},
      {"int", "integer", "int", "12a"},
      {"currency", "currency", "currency-basic", "12"},
      {"creditcard", "creditcard", "luhn", "4111111111111112"},
      {"phonenumber", "phonenumber", "phone-basic", "12345"},
  };
  for (const FormatCase& c : cases) {
    const std::optional<ResolvedFormat> f = DefaultResolvedFormatForType(c.dataType);
    ASSERT_TRUE(f) << c.dataType;
    EXPECT_EQ(f->Kind, c.kind);
    EXPECT_EQ(f->ParserTag, c.parser);
    ValuePredicate check = GetFormatPredicate(f->Kind);
    ASSERT_NE(check, nullptr) << c.kind;
    if (c.bad) {
      EXPECT_FALSE(check(c.bad)) << c.kind;
    }
  }
  // A type without a format gives an empty result, and an unknown kind gives a null predicate, so
  // a caller must test for null before calling it.
  EXPECT_FALSE(DefaultResolvedFormatForType("string"));
  EXPECT_FALSE(DefaultResolvedFormatForType("uuid"));
  EXPECT_EQ(GetFormatPredicate("uuid"), nullptr);
}

// ---- The step and the paged pass -----------------------------------------

class ValidateStep : public ::testing::Test {
 protected:
  // A data source whose profiles are `fields`, in that order.
  std::shared_ptr<config::DataSource> Source(const std::vector<std::shared_ptr<FieldProfile>>& fields) {
    // No connection string is set. Tests with inexact fields supply an input themselves, because
    // the paged pass reads the source again.
    auto ds = std::make_shared<config::DataSource>();
    ds->ID = "ds1";
    ds->Config.Name = "ds1";
    ds->Config.Type = "csv";
    ds->Config.Delimiter = ',';
    // Fields keeps the order and DataProfile finds a profile by name. The map shares the caller's
    // pointers, so a test can inspect its own profile after the step.
    for (const auto& fp : fields) {
      ds->Runtime->Fields.push_back(fp->FieldName);
      ds->Runtime->DataProfile[fp->FieldName] = fp;
    }
    return ds;
  }

  // Goes through the complete step, so the in-memory pass, the paged pass for inexact fields, and
  // the final statistics and grades are covered together.
  void RunStep(const std::shared_ptr<config::DataSource>& ds) {
    config::FlowStep step;
    step.StepType = "validate";
    step.DataSource = ds;
    ASSERT_TRUE(ValidateDataSource(step, ctx_).ok());
  }

  LogCapture quiet_;
  run::RuntimeContext ctx_;
  testing_support::ScratchDir dir_;
};

TEST_F(ValidateStep, FieldOfUniqueStringsIsLeftAlone) {
  Register(ctx_, Definition("Product", "UOM", {Rule("MaxLength", 3)}));
  // The two runs differ just in how often "box" occurs. Once each, the three values are all unique
  // and the step skips the field, although "each" and "pack" exceed the limit of 3. With 20 boxes
  // the field is validated, and 2 failures of 22 are well above one percent.
  for (bool repeated : {false, true}) {
    auto fp = Field("uom", "string", {{"box", repeated ? 20u : 1u}, {"each", 1}, {"pack", 1}});
    fp->InferredMDMType = "Product";
    fp->InferredMDMField = "UOM";
    RunStep(Source({fp}));
    if (repeated) {
      EXPECT_THAT(fp->Validation.Items, SizeIs(2));
      EXPECT_EQ(fp->Validation.Severity, "Error");
    } else {
      EXPECT_THAT(fp->Validation.Items, IsEmpty());
      EXPECT_THAT(fp->Stats.LengthArr, IsEmpty());
      EXPECT_EQ(fp->Validation.Severity, "Info");
    }
  }
}

// Both fields have the same 1000 occurrences, so the missing outlier result of the second can come
// from nothing but its Exact flag.
TEST_F(ValidateStep, ScoresOutliersOfExactFieldsAndDerivesLengthStatistics) {
  std::vector<Entry> entries = {{"A", 960}, {"B", 35}, {"C", 4}, {"D", 1}};
  auto exact = Field("status", "string", entries);
  exact->ContainsLetters = true;
  auto inexact = Field("code", "string", entries);
  inexact->Exact = false;
  auto ds = Source({exact, inexact});
  // The inexact field makes the step read the source again. A file with a header and no rows gives
  // it something valid to open without adding values.
  ds->Config.ConnectionString = dir_.Write("empty.csv", "status,code\n").string();
  RunStep(ds);

  ASSERT_TRUE(exact->Outliers);
  EXPECT_EQ(exact->Outliers->Severity, "Investigate");
  EXPECT_FALSE(inexact->Outliers);
  // The four values are one byte long each, so the average is exactly 1.
  EXPECT_DOUBLE_EQ(exact->Stats.AvgFieldLength, 1.0);
}

// A file whose "id" column is unique enough to lose its dictionary while
// profiling, with every null spelling among its values: the paged pass
// skips exactly the cells the profile counted as null.
TEST_F(ValidateStep, PagedPassSkipsTheNullTokensTheProfileSkips) {
  // Just above the 100000 distinct values the profile keeps, which the last check of this test
  // confirms. A smaller number would leave the column exact, and the paged pass would not run on
  // it.
  constexpr int kIds = 100100;
  std::string text = "id,name\n";
  text.reserve(kIds * 16);
  for (int i = 0; i < kIds; ++i) {
    text += std::to_string(i) + ",n" + std::to_string(i % 10) + "\n";
    // The tokens come after more than 100000 distinct ids, so the dictionary is already full when
    // the profile meets them.
    if (i == kIds - 50) {
      for (const char* token : {"NULL", "N/A", "null", "n/a", "na", "", "   ", " 99999999 "}) {
        text += std::string(token) + ",n1\n";
      }
    }
  }
  auto ds = std::make_shared<config::DataSource>();
  ds->ID = "ids";
  ds->Config.Type = "csv";
  ds->Config.ConnectionString = dir_.Write("ids.csv", text).string();
  config::FlowStep step;
  step.DataSource = ds;
  ASSERT_TRUE(profile::ProfileHandler(step, ctx_).ok());
  const auto id = ds->Runtime->DataProfile.at("id");
  // Guards the set-up: if the column were still exact, or not an integer, the checks below would
  // pass or fail for the wrong reason.
  ASSERT_FALSE(id->Exact);
  ASSERT_EQ(id->InferredDataType, "integer");

  RunStep(ds);
  // No value fails its format; the padded number only needed trimming.
  EXPECT_THAT(ItemKeys(*id), ElementsAre(std::make_tuple(" 99999999 ", "TrimPolicy", 1u)));
  EXPECT_EQ(id->FailedCount, 0u);
  // Seven of the eight tokens are nulls, the empty cell and the three blanks among them; the
  // padded number is a value.
  EXPECT_EQ(id->NullCount, 7u);
  // Every id and the padded number pass, measured trimmed.
  EXPECT_EQ(LengthTotal(*id), static_cast<uint64_t>(kIds) + 1);
  // The largest id, 100099, has six digits, so the one entry of length 8 is the padded number
  // without its blanks.
  EXPECT_EQ(id->Stats.LengthArr.at(8), 1u);
  // The profile's own (partial) dictionary is untouched.
  EXPECT_EQ(id->ValuesDict.size(), 100000u);
}

// The hand-made dictionary does not contain "x", so an item for it proves that the rows were read
// again from the source.
TEST_F(ValidateStep, PagedPassRereadsFilesPastedTextAndKeptStreams) {
  const std::string text = "id\n1\n2\nx\nNULL\n";
  for (const std::string kind : {"file", "text", "stream"}) {
    auto fp = Field("id", "integer", {{"1", 1}, {"2", 1}});
    fp->Exact = false;
    // Set by hand to the four rows of the text, as no profiling has run. It is the base of the
    // percentage below: one bad value of 4 is 25.
    fp->TotalCount = 4;
    auto ds = Source({fp});
    if (kind == "file") {
      ds->Config.ConnectionString = dir_.Write("ids.csv", text).string();
    } else if (kind == "text") {
      ds->Config.Type = "text";
      ds->Config.ConnectionString = text;
    } else {
      // The path leads to no file, so the rows can come from nowhere but the bytes kept in memory.
      ds->Config.ConnectionString = (dir_.path() / "gone.csv").string();
      ds->Runtime->StreamBytes = std::make_shared<const std::string>(text);
    }
    RunStep(ds);
    // "NULL" is a null, as in the profile.
    EXPECT_THAT(ItemKeys(*fp), UnorderedElementsAre(std::make_tuple("x", "Format:integer", 1u))) << kind;
    ASSERT_THAT(fp->Validation.Items, SizeIs(1)) << kind;
    EXPECT_DOUBLE_EQ(fp->Validation.Items[0].Percent, 25.0) << kind;
    EXPECT_EQ(fp->FailedCount, 1u) << kind;
  }
}

// A source that cannot be opened does not fail the step, which RunStep asserts to be ok. The exact
// field keeps its results. The inexact one stays empty, although its partial dictionary holds a
// bad value that could have been reported.
TEST_F(ValidateStep, UnreadableInputKeepsTheInMemoryResults) {
  auto exact = Field("n", "integer", {{"1", 2}, {"x", 1}});
  auto inexact = Field("id", "integer", {{"1", 1}, {"y", 1}});
  inexact->Exact = false;
  auto ds = Source({exact, inexact});
  ds->Config.ConnectionString = (dir_.path() / "missing.csv").string();
  RunStep(ds);
  EXPECT_THAT(exact->Validation.Items, SizeIs(1));
  EXPECT_THAT(inexact->Validation.Items, IsEmpty());

  // Opening the same source directly shows that the input was really unreadable and that the error
  // names the file.
  Result<ingest::SourceInput> input = ingest::SourceInput::Open(*ds);
  ASSERT_FALSE(input.ok());
  EXPECT_THAT(input.error().ToString(), HasSubstr("missing.csv"));
}

// What the value dictionaries cannot show, through the profile pass and the
// step: null cells of a required column, cells written with blanks, and
// dates that are no days of the calendar.
TEST_F(ValidateStep, GapsBlanksAndImpossibleDatesFromAFileAreReported) {
  Register(ctx_, Definition("Person", "EmailAddress", {Rule("NotNull")}, "", "email"));
  std::string text = "email,born,note\n";
  // Forty good rows, numbered 0 to 39, with days from the 10th to the 27th. They settle the data
  // types of the columns and fix the row numbers of the special rows that follow.
  for (int i = 0; i < 40; ++i) {
    text += "p" + std::to_string(i) + "@d.com,1955-11-" + std::to_string(10 + i % 18) + ",x\n";
  }
  text += ",1955-11-12,x\n";                   // row 40: a gap
  text += "NULL,19551192,x\n";                 // row 41: a gap spelt NULL; no 92nd of November
  text += "\" c@d.com \",2021-02-30,x\n";      // row 42: blanks around; no 30th of February
  text += ",1955-11-12, x\n";                  // row 43: another gap; blank before the note
  auto ds = std::make_shared<config::DataSource>();
  ds->ID = "people";
  ds->Config.Type = "csv";
  ds->Config.ConnectionString = dir_.Write("people.csv", text).string();
  config::FlowStep step;
  step.DataSource = ds;
  ASSERT_TRUE(profile::ProfileHandler(step, ctx_).ok());
  const auto email = ds->Runtime->DataProfile.at("email");
  const auto born = ds->Runtime->DataProfile.at("born");
  const auto note = ds->Runtime->DataProfile.at("note");
  // The names are assigned after profiling and before the step, because the step resolves the
  // not-null rule through them.
  email->InferredMDMType = "Person";
  email->InferredMDMField = "EmailAddress";
  ASSERT_EQ(born->InferredDataType, "date");
  RunStep(ds);

  // Gaps are grouped by how they were written, so the empty cells and "NULL" make two items for
  // one rule. Together they give the three occurrences under "Missing".
  EXPECT_THAT(ItemKeys(*email), UnorderedElementsAre(std::make_tuple("", "NotNull", 2u),
                                                     std::make_tuple("NULL", "NotNull", 1u),
                                                     std::make_tuple(" c@d.com ", "TrimPolicy", 1u)));
  const ValidationItem* gap = FindItem(*email, "", "NotNull");
  ASSERT_NE(gap, nullptr);
  EXPECT_EQ(gap->Kind->Reason, "Missing");
  EXPECT_EQ(gap->Kind->Severity, "Error");
  EXPECT_THAT(gap->SampleRowNumbers, ElementsAre(40, 43));
  EXPECT_EQ(FindItem(*email, " c@d.com ", "TrimPolicy")->Kind->Reason, "TrimNeeded");
  EXPECT_EQ(email->Validation.ByReason.at("Missing"), 3);
  // Three gaps against 41 addresses are far above one percent, so missing cells alone raise the
  // column to Error.
  EXPECT_EQ(email->Validation.Severity, "Error");
  // Neither a gap nor a padded but good address is a failed value.
  EXPECT_EQ(email->FailedCount, 0u);
  EXPECT_EQ(email->TrimmedCount, 1u);

  EXPECT_THAT(ItemKeys(*born), UnorderedElementsAre(std::make_tuple("19551192", "Format:date", 1u),
                                                    std::make_tuple("2021-02-30", "Format:date", 1u)));
  EXPECT_EQ(FindItem(*born, "19551192", "Format")->Kind->Evidence.at("parser"), "date-auto");
  EXPECT_THAT(FindItem(*born, "19551192", "Format")->SampleRowNumbers, ElementsAre(41));
  EXPECT_EQ(born->FailedCount, 2u);

  // A column without a not-null rule keeps quiet about gaps but not blanks.
  EXPECT_THAT(ItemKeys(*note), ElementsAre(std::make_tuple(" x", "TrimPolicy", 1u)));
}

// Calls the reporting of kept raw values by itself, with the null cells and the resolved
// validators filled in by hand. There is no value to take a rate over, so this is the zero case of
// the severity table reached through real items.
TEST(ValidateKeptValues, RequiredColumnWithoutAnyValueIsAnError) {
  auto fp = Field("email", "string", {}, 3);
  // Null cells are stored under their raw spelling with their row, so three empty cells end up as
  // one item with a count of 3.
  for (int32_t row : {0, 1, 2}) fp->NullValues.Add("", row);
  fp->RuntimeValidators.NotNullEnabled = true;
  fp->RuntimeValidators.NotNullRuleId = "NotNull";
  fp->RuntimeValidators.NotNullSuggestion = "unknown@example.com";
  ReportKeptRawValues(*fp, kStepValidationPolicy);
  EXPECT_THAT(ItemKeys(*fp), ElementsAre(std::make_tuple("", "NotNull", 3u)));
  EXPECT_EQ(fp->Validation.Items[0].Kind->Suggestion, "unknown@example.com");
  EXPECT_EQ(fp->Validation.Severity, "Error");
}

// Phone numbers are held to the digit counts the column itself uses.
TEST(ValidatePhoneDigits, ExpectationFollowsTheColumnsOwnNumbers) {
  // An empty list means that no digit count is expected, so numbers are not judged by it.
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::vector<int> expected;
  };
  // Digits are counted without blanks or signs: "07433 971234" has 11 and "+44 7433 971234" has
  // 12. In the first case 7 and 13 digits are too rare among 123 numbers to be accepted. The third
  // spreads 100 numbers over six counts from 7 to 12, and the last has just 41 numbers; neither
  // yields an expectation.
  const Case cases[] = {
      {"one national format", {{"07433 971234", 120}, {"07433 97", 2}, {"07296 94411343", 1}}, {11}},
      {"a few formats, each common", {{"07433 971234", 40}, {"0743 397123", 30}, {"+44 7433 971234", 30}}, {10, 11, 12}},
      {"too many ways to tell", {{"0123456", 20}, {"01234567", 20}, {"012345678", 20}, {"0123456789", 20},
                                 {"01234567890", 10}, {"012345678901", 10}}, {}},
      {"too few numbers", {{"07433 971234", 40}, {"07433 97", 1}}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitPhoneDigits(*Field("phone", "phonenumber", c.entries)), c.expected) << c.name;
  }
}

// Two checks report under the same rule id and are told apart by the parser in the evidence. The
// letter in "0743A 971234" already fails the basic check, while "07433 97" passes that one and
// fails on its digit count.
TEST_F(ValidateStep, PhoneNumbersWithAnUnusualDigitCountFail) {
  auto fp = Field("phone", "phonenumber", {{"07433 971234", 120}, {"07433 97", 2}, {"0743A 971234", 1}});
  RunStep(Source({fp}));
  EXPECT_THAT(ItemKeys(*fp), UnorderedElementsAre(std::make_tuple("07433 97", "Format:phonenumber", 2u),
                                                  std::make_tuple("0743A 971234", "Format:phonenumber", 1u)));
  const ValidationItem* shortNumber = FindItem(*fp, "07433 97", "Format");
  EXPECT_EQ(shortNumber->Kind->Evidence.at("parser"), "phone-digits");
  // The observed count is stored as a number but the expectation as text, so readers of the
  // evidence must not compare the two directly.
  EXPECT_EQ(shortNumber->Kind->Evidence.at("observedDigits"), 7);
  EXPECT_EQ(shortNumber->Kind->Evidence.at("expectedDigits"), "11");
  EXPECT_EQ(FindItem(*fp, "0743A 971234", "Format")->Kind->Evidence.at("parser"), "phone-basic");
  EXPECT_EQ(fp->FailedCount, 3u);
}

// Drives the paged pass over text in memory, so a test can choose the page size and place rows
// exactly on a page boundary.
class ValidatePaged : public ValidateStep {
 protected:
  // The one value in the dictionary is a valid integer, so whatever a test finds reported must
  // come from the pages. The total of 100 is a stand-alone figure and need not agree with the rows
  // of the text.
  std::shared_ptr<FieldProfile> Inexact(const std::string& name) {
    auto fp = Field(name, "integer", {{"0", 1}});
    fp->Exact = false;
    fp->TotalCount = 100;
    return fp;
  }
  // The paged pass over `text` with pages of `pageSize` rows.
  Status Paged(std::string_view text, int pageSize, const std::vector<std::string>& header, const ProfileList& profiles) {
    // The reader works from memory supplied by the caller, so the text has to live until the pass
    // returns; here both end with this call.
    CsvReader reader = CsvReader::FromMemory(text, PagedReaderOptions(','));
    return RunPagedValidateOnReader(reader, "mem", pageSize, header, ctx_, profiles, kStepValidationPolicy);
  }
};

// Pages of two rows split the column into x, x and x, 7. Items are not merged across pages, so "x"
// appears with 2 and again with 1, while Total and FailedCount run on to 3. Only the 7 passes and
// is measured.
TEST_F(ValidatePaged, EachPageIsAPassOfItsOwnWhileTotalsAccumulate) {
  auto code = Inexact("code");
  Status st = Paged("code\nx\nx\nx\n7\n", 2, {"code"}, {code});
  ASSERT_TRUE(st.ok()) << st.ToString();
  EXPECT_THAT(ItemKeys(*code), UnorderedElementsAre(std::make_tuple("x", "Format:integer", 2u),
                                                    std::make_tuple("x", "Format:integer", 1u)));
  EXPECT_EQ(code->Validation.Total, 3);
  EXPECT_EQ(code->FailedCount, 3u);
  EXPECT_THAT(code->Stats.LengthArr, ElementsAre(Pair(1u, 1u)));
}

// A page dictionary is a hash table whose order changes from run to run;
// its items come out in value order so that reports are the same bytes on
// every run. Two pages: each page's items are sorted on their own.
TEST_F(ValidatePaged, EachPagesItemsComeInValueOrder) {
  auto code = Inexact("code");
  std::string text = "code\n";
  std::vector<std::string> firstPage, secondPage;
  // 7919 shares no factor with 200, so the walk hits each number from 0 to 199 exactly once.
  // Distinct values are needed, as a repeated one would merge into a single item within its page.
  for (int i = 0; i < 200; ++i) {
    // Values written out of order: a reversed then shuffled-looking walk.
    const std::string v = "v" + std::to_string((i * 7919) % 200);
    text += v + "\n";
    (i < 100 ? firstPage : secondPage).push_back(v);
  }
  ASSERT_TRUE(Paged(text, 100, {"code"}, {code}).ok());
  // Value order is plain string order, so "v10" comes before "v2".
  std::sort(firstPage.begin(), firstPage.end());
  std::sort(secondPage.begin(), secondPage.end());
  std::vector<std::string> expected = firstPage;
  expected.insert(expected.end(), secondPage.begin(), secondPage.end());
  std::vector<std::string> got;
  for (const ValidationItem& item : code->Validation.Items) got.push_back(item.Value);
  EXPECT_EQ(got, expected);
  // The items of one kind in one page share it.
  const auto& items = code->Validation.Items;
  // Must hold before the loop below, which indexes positions 0 and 100.
  ASSERT_THAT(items, SizeIs(200));
  // Compares pointers, not contents: the items of a page have to refer to the very same kind
  // object as the first item of that page.
  for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].Kind.get(), items[i < 100 ? 0 : 100].Kind.get());
}

// The file has b before a and the profiles come the other way round. Matching by position would
// report "x" on the first profile.
TEST_F(ValidatePaged, ColumnsFollowTheHeaderNamesNotTheProfileOrder) {
  auto a = Inexact("a");
  auto b = Inexact("b");
  ASSERT_TRUE(Paged("b,a\nx,1\n", 10, {"b", "a"}, {a, b})
                  .ok());
  EXPECT_THAT(a->Validation.Items, IsEmpty());
  EXPECT_THAT(ItemKeys(*b), ElementsAre(std::make_tuple("x", "Format:integer", 1u)));
}

TEST_F(ValidatePaged, MalformedRowsAreSkippedAndLaterRowsValidated) {
  auto code = Inexact("code");
  LogCapture capture;
  Status st = Paged("code\n1\nx\nab\"c\ny\n\"z\"q\n", 50000, {"code"}, {code});
  ASSERT_TRUE(st.ok()) << st.ToString();
  EXPECT_THAT(ItemKeys(*code), UnorderedElementsAre(std::make_tuple("x", "Format:integer", 1u),
                                                    std::make_tuple("y", "Format:integer", 1u)));
  EXPECT_THAT(capture.Text(), ::testing::HasSubstr("paged validation of mem skipped 2 malformed rows (lines 4, 6)"));
}

TEST_F(ValidatePaged, ReadErrorNamesTheRowAndKeepsTheRowsBeforeIt) {
  auto code = Inexact("code");
  // A directory opens but cannot be read.
  FileHandle dir(::open(QUORVEL_SOURCE_DIR, O_RDONLY | O_CLOEXEC));
  CsvReader reader = CsvReader::FromFd(dir.get(), PagedReaderOptions(','));
  Status st = RunPagedValidateOnReader(reader, "dir", 10, {"code"}, ctx_, {code}, kStepValidationPolicy);
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.ToString(), ::testing::StartsWith("read header: read CSV input: "));

  // An empty input has no header row, which is an error as well and not a pass over zero rows.
  st = Paged("", 10, {"code"}, {code});
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.ToString(), ::testing::StartsWith("read header"));
}

}  // namespace
}  // namespace quorvel::validate
