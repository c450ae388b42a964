// Purity bands of a column's type tally and the value family of its record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "infer/purity.h"

namespace quorvel::infer {
namespace {

using namespace quorvel::model;

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The name serves both as key and as FieldType. A count of 0 still leaves a record behind, so the
// zero-count cases below hand scorePurity a tally that has entries but no samples.
std::map<std::string, FieldTypeProp> Tally(const std::map<std::string, uint32_t>& counts) {
  std::map<std::string, FieldTypeProp> types;
  for (const auto& [name, count] : counts) {
    types[name].FieldType = name;
    types[name].Count = count;
  }
  return types;
}

TEST(PurityBand, GradesTheTypeTally) {
  struct Case {
    const char* why;
    std::map<std::string, uint32_t> counts;
    std::string winner, runnerUp, band;
    double share;
  };
  // The rows sit around the default cutoffs. 600 + 300 of 1000 is exactly 90% and counts as Mixed,
  // although 0.6 + 0.3 in doubles lands just under 0.9. The long tail covers 85 + 4 = 89% at about
  // 0.91 bits and still expects Irregular, so low entropy alone does not earn Ambiguous. Below 50
  // samples, 29 of 30 (96.7%) drops to Ambiguous while 48 of 49 (98.0%) stays Pure. Ties go by
  // name, which makes date the runner-up of the long tail.
  const Case cases[] = {
      {"dominant winner", {{"integer", 95}, {"string", 5}}, "integer", "string", "Pure", 0.95},
      {"two types cover 95%", {{"integer", 60}, {"float", 35}, {"string", 5}}, "integer", "float", "Mixed", 0.60},
      {"two types cover exactly 90%", {{"integer", 600}, {"float", 300}, {"string", 100}}, "integer", "float", "Mixed", 0.60},
      {"entropy 1.34 bits", {{"integer", 62}, {"string", 20}, {"float", 18}}, "integer", "string", "Ambiguous", 0.62},
      {"long tail, low entropy",
       {{"integer", 85}, {"string", 4}, {"float", 4}, {"date", 4}, {"boolean", 3}},
       "integer", "date", "Irregular", 0.85},
      {"ambiguous but entropy 1.77 bits",
       {{"integer", 60}, {"string", 10}, {"float", 10}, {"date", 10}, {"boolean", 10}},
       "integer", "boolean", "Irregular", 0.60},
      {"winner below the floor", {{"integer", 50}, {"string", 20}, {"float", 15}, {"date", 15}},
       "integer", "string", "Irregular", 0.50},
      {"small sample demoted", {{"integer", 29}, {"string", 1}}, "integer", "string", "Ambiguous", 29.0 / 30},
      {"small sample, all agree", {{"integer", 30}}, "integer", "", "Pure", 1.0},
      {"small mixed sample demoted", {{"integer", 20}, {"float", 19}}, "integer", "float", "Ambiguous", 20.0 / 39},
      {"small sample at 98%", {{"integer", 48}, {"string", 1}}, "integer", "string", "Pure", 48.0 / 49},
      {"single value", {{"string", 1}}, "string", "", "Pure", 1.0},
      {"zero counts are ignored", {{"integer", 10}, {"string", 0}}, "integer", "", "Pure", 1.0},
      {"equal counts: smaller name wins", {{"string", 50}, {"integer", 50}}, "integer", "string", "Mixed", 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    PurityScore s = scorePurity(Tally(c.counts));
    EXPECT_EQ(s.Winner, c.winner);
    EXPECT_EQ(s.RunnerUp, c.runnerUp);
    EXPECT_EQ(s.Band, c.band);
    EXPECT_DOUBLE_EQ(s.WinnerShare, c.share);
  }
}

TEST(PurityBand, NoCountsMeanNoWinner) {
  // Spelling out the map type on the first element fixes the list's element type, and the nested
  // braces convert to it. A tally without records and one holding nothing but zeros must end the
  // same way.
  for (const auto& counts : {std::map<std::string, uint32_t>{}, {{"integer", 0}, {"string", 0}}}) {
    PurityScore s = scorePurity(Tally(counts));
    EXPECT_TRUE(s.Winner.empty());
    EXPECT_TRUE(s.RunnerUp.empty());
    EXPECT_EQ(s.Band, "Irregular");
    EXPECT_EQ(s.SampleSize, 0u);
    // Dividing by a sum of zero would give NaN, which compares unequal to 0, so this line demands
    // a defined share.
    EXPECT_EQ(s.WinnerShare, 0);
  }
}

TEST(PurityBand, SampleSizeSumsCountsBeyond32Bits) {
  // Both counts fit in 32 bits but their sum does not: wrapped, it would be 3705032704 and the
  // share about 1.08.
  PurityScore s = scorePurity(Tally({{"integer", 4000000000u}, {"string", 4000000000u}}));
  EXPECT_EQ(s.SampleSize, 8000000000u);
  EXPECT_DOUBLE_EQ(s.WinnerShare, 0.5);
}

TEST(PurityBand, ThresholdsComeFromTheGivenSettings) {
  const auto tally = Tally({{"integer", 30}, {"string", 10}});  // p1 0.75, N 40
  EXPECT_EQ(scorePurity(tally).Band, "Ambiguous");               // small sample
  // The two changes to this copy add up. With LowSampleN at 10 the 40 samples are no longer few,
  // and two types covering 100% give Mixed; a PureCutoff of 0.7 then lies below the 0.75 share and
  // gives Pure.
  config::PurityConfig loose = DefaultPurityThresholds();
  loose.LowSampleN = 10;
  EXPECT_EQ(scorePurity(tally, &loose).Band, "Mixed");
  loose.PureCutoff = 0.7;
  EXPECT_EQ(scorePurity(tally, &loose).Band, "Pure");

  const auto spread = Tally({{"integer", 60}, {"string", 20}, {"float", 20}});  // H 1.37
  EXPECT_EQ(scorePurity(spread).Band, "Ambiguous");
  config::PurityConfig low_entropy = DefaultPurityThresholds();
  // The top two types cover just 80%, so entropy decides: 1.37 bits pass under the default 1.5 but
  // not under 1.2.
  low_entropy.EntropyAmbiguous = 1.2;
  EXPECT_EQ(scorePurity(spread, &low_entropy).Band, "Irregular");
}

TEST(PurityBand, DefaultThresholdsMatchTheSettingsDefaults) {
  config::PurityConfig d = DefaultPurityThresholds();
  EXPECT_EQ(d.PureCutoff, 0.90);
  EXPECT_EQ(d.MixedCutoff, 0.90);
  EXPECT_EQ(d.AmbiguousFloor, 0.60);
  EXPECT_EQ(d.LowSampleN, 50);
  EXPECT_EQ(d.EntropyAmbiguous, 1.5);
}

TEST(PurityLog2, IsNaturalLogOverLn2) {
  // The comparison tolerates a few units in the last place, so a quotient of two rounded
  // logarithms still passes.
  EXPECT_DOUBLE_EQ(log2(8), 3);
  EXPECT_DOUBLE_EQ(log2(1), 0);
  EXPECT_DOUBLE_EQ(log2(0.25), -2);
}

// ---------------------------------------------------------------------------
// Families

TEST(FamilyClassify, LabelsFromTypeAndMask) {
  struct Case {
    std::string type, mask, family, note;
  };
  const std::string d10(10, 'd'), d11(11, 'd'), d15(15, 'd'), d16(16, 'd'), d19(19, 'd'), d20(20, 'd');
  // The numeric rows mark the edges of the digit ranges: 3, 9 and 25 digits fall outside them and
  // stay Plain, and 15 digits, which both notes would cover, count as a phone. Punctuation is not
  // a digit, so dd.dd has four. For strings the postcode patterns come before free text, since
  // dddd_LL also contains a space.
  const Case cases[] = {
      {"email", "llll@lll.lll", "String:Email", ""},
      {"integer", d11, "NumericLike:Phone", "Many values appear ~10–15 digits (phone-like)."},
      {"float", d10, "NumericLike:Phone", "Many values appear ~10–15 digits (phone-like)."},
      {"integer", d15, "NumericLike:Phone", "Many values appear ~10–15 digits (phone-like)."},
      {"integer", d16, "NumericLike:CreditCard", "Many values appear 13–19 digits (credit-card-like)."},
      {"integer", d19, "NumericLike:CreditCard", "Many values appear 13–19 digits (credit-card-like)."},
      {"integer", "ddddd", "NumericLike:Zip", "Many values appear 4–8 digits (zip-like)."},
      {"float", "dd.dd", "NumericLike:Zip", "Many values appear 4–8 digits (zip-like)."},
      {"integer", "dddddddd", "NumericLike:Zip", "Many values appear 4–8 digits (zip-like)."},
      {"integer", "ddd", "NumericLike:Plain", ""},
      {"integer", "ddddddddd", "NumericLike:Plain", ""},
      {"integer", d20 + "ddddd", "NumericLike:Plain", ""},
      {"integer", "Irregular", "NumericLike:Plain", ""},
      // Numeric types never reach the postcode tests.
      {"integer", "dddd_LL", "NumericLike:Zip", "Many values appear 4–8 digits (zip-like)."},
      {"string", "LLdL_dLL", "AlphaNum:UKPostcode", "Mask resembles UK postcode patterns."},
      {"string", "dddd_LL", "AlphaNum:NLPostcode", "Mask resembles NL postcode pattern."},
      {"string", "ddddLL", "AlphaNum:NLPostcode", "Mask resembles NL postcode pattern."},
      {"string", "LLLddd", "AlphaNum:Code", "Alpha-numeric without spaces (code-like)."},
      {"string", "Llll_Llllll", "String:FreeText", "Text with spaces (free text)."},
      {"string", "Lllll", "AlphaNum:Mixed", ""},
      {"string", "Lll_dd_Llll", "AlphaNum:Mixed", ""},
      {"date", "dddd-dd-dd", "AlphaNum:Mixed", ""},
      {"phonenumber", "Irregular", "AlphaNum:Mixed", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.mask);
    FieldTypeProp r;
    r.FieldType = c.type;
    r.Structure = c.mask;
    // The old note must be gone afterwards, which shows that classifyFamily replaces the notes
    // instead of appending to them.
    r.Notes = {"left over"};
    classifyFamily(r);
    EXPECT_EQ(r.Family, c.family);
    if (c.note.empty()) {
      EXPECT_THAT(r.Notes, IsEmpty());
    } else {
      EXPECT_THAT(r.Notes, ElementsAre(c.note));
    }
  }
}

TEST(FamilyPostcodeMask, UKTest) {
  struct Case {
    const char* mask;
    bool uk;
  };
  // The accepted masks have a letter first, a digit before the separator and digit, letter, letter
  // at the end, in either case. Ld_ldLL shows that the closing group may follow another symbol and
  // need not touch the separator.
  const Case cases[] = {
      {"LLdL_dLL", true}, {"Ld_dLL", true},  {"LLd_dLL", true},   {"ld_dll", true},
      {"Ld_ldLL", true},  {"_dLL", false},   {"Ld_LL", false},    {"Ld_dL", false},
      {"Ld_dLd", false},  {"dd_dLL", false}, {"LL_dLL", false},   {"LddLL", false},
      {"", false},        {"Ld_dL_", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(looksLikeUKPostcodeMask(c.mask), c.uk) << c.mask;
  }
}

TEST(FamilyPostcodeMask, DutchTest) {
  struct Case {
    const char* mask;
    bool nl;
  };
  // Stricter than the UK table: four digits, at most one underscore and exactly two letters, so a
  // hyphen, a second underscore or a third letter fails.
  const Case cases[] = {
      {"dddd_LL", true},   {"ddddLL", true},    {"dddd_ll", true},  {"ddd_LL", false},
      {"dddd_LLL", false}, {"dddd__LL", false}, {"dddd_dLL", false}, {"dddd-LL", false},
      {"LL_dddd", false},  {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(looksLikeNLPostcodeMask(c.mask), c.nl) << c.mask;
  }
}

}  // namespace
}  // namespace quorvel::infer
