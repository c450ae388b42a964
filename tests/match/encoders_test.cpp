// Key encoders and Double Metaphone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "match/double_metaphone.h"
#include "match/encoders.h"

namespace quorvel::match {
namespace {

using namespace quorvel::model;

// ---------------------------------------------------------------------------
// Encoders

TEST(EncoderRegistryTest, HoldsTheThreeEncodersByName) {
  for (const std::string name : {"exact", "normalized", "metaphone"}) {
    const KeyEncoder* e = FindEncoder(name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_EQ(e->Name(), name);
  }
  EXPECT_EQ(FindEncoder("soundex"), nullptr);
  EXPECT_EQ(EncoderRegistry().size(), 3u);
}

TEST(EncoderEncode, EachEncoderOverTheSameRecords) {
  struct Case {
    model::DataRecord record;
    std::vector<std::string> fields;
    std::string exact, normalized, metaphone;
  };
  const std::vector<Case> cases = {
      {{{"a", "Mary Ann"}, {"b", "O'Neil"}}, {"a", "b"}, "mary ann|o'neil", "maryann_oneil", "MRN-ANL"},
      // Field order is part of the key.
      {{{"a", "Mary Ann"}, {"b", "O'Neil"}}, {"b", "a"}, "o'neil|mary ann", "oneil_maryann", "ANL-MRN"},
      // Accented letters are dropped by the normalized encoder, not folded.
      {{{"a", " Café Été "}}, {"a"}, "café été", "caft", "KFT"},
      {{{"a", "Smith"}, {"b", "Jeffrey"}}, {"a", "b"}, "smith|jeffrey", "smith_jeffrey", "SM0-JFR"},
      // Blank and missing fields are skipped by every encoder.
      {{{"a", "  "}, {"b", ""}}, {"a", "b", "missing"}, "", "", ""},
      {{{"a", "Smith"}, {"b", " "}, {"c", "Jones"}}, {"a", "b", "c"}, "smith|jones", "smith_jones", "SM0-JNS"},
      // Punctuation only: exact keeps it, normalized skips it, metaphone
      // keeps an empty code between separators.
      {{{"a", "Smith"}, {"b", "?!"}, {"c", "Jones"}}, {"a", "b", "c"}, "smith|?!|jones", "smith_jones", "SM0--JNS"},
      // The metaphone key keeps 4 characters of the primary code.
      {{{"a", "Christopherson"}}, {"a"}, "christopherson", "christopherson", "KRST"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindEncoder("exact")->Encode(c.record, c.fields), c.exact) << c.exact;
    EXPECT_EQ(FindEncoder("normalized")->Encode(c.record, c.fields), c.normalized) << c.exact;
    EXPECT_EQ(FindEncoder("metaphone")->Encode(c.record, c.fields), c.metaphone) << c.exact;
  }
}

// ---------------------------------------------------------------------------
// Double Metaphone

TEST(MetaphoneCodesTest, PublishedExamples) {
  struct Case {
    std::string word, primary, alternate;
  };
  const std::vector<Case> cases = {
      {"Smith", "SM0", "XMT"},
      {"Schmidt", "XMT", "SMT"},
      {"Jeffrey", "JFR", "AFR"},
      {"Xavier", "SF", "SFR"},
      {"Campbell", "KMPL", "KMPL"},
      {"Thumb", "0M", "TM"},
      {"Knight", "NT", "NT"},
      {"Wright", "RT", "RT"},
      {"Psychology", "SXLJ", "SKLK"},
      {"Michael", "MKL", "MXL"},
      {"Caesar", "SSR", "SSR"},
      {"Edge", "AJ", "AJ"},
      {"Laugh", "LF", "LF"},
      {"Wasserman", "ASRMN", "FSRMN"},
      {"Zhao", "J", "J"},
      {"Filipowicz", "FLPTS", "FLPFX"},
      {"Breaux", "PR", "PR"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    MetaphoneCodes codes = DoubleMetaphone(c.word);
    EXPECT_EQ(codes.Primary, c.primary) << c.word;
    EXPECT_EQ(codes.Alternate, c.alternate) << c.word;
  }
}

TEST(MetaphoneCodesTest, UnicodeUpperCasingCedillaTildeAndDoubledLetters) {
  struct Case {
    std::string word, primary;
  };
  const std::vector<Case> cases = {
      {"smith", "SM0"},       // lower-case input is upper-cased first
      {"façade", "FST"},      // ç upper-cases to Ç, which codes S
      {"Peña", "PN"},         // Ñ codes N and is consumed whole
      {"PEÑA", "PN"},
      {"Poppy", "PP"},        // PP codes once
      {"Jeffrey", "JFR"},     // FF codes once
      {"Makkay", "MK"},       // KK codes once
      {"Muqqa", "MK"},        // QQ codes once
      {"Biggs", "PKS"},       // GG codes once
      {"Raspberry", "RSPR"},  // P before B codes once
      {"Ab1-c", "APK"},       // digits and punctuation code nothing
  };
  for (const auto& c : cases) EXPECT_EQ(DoubleMetaphone(c.word).Primary, c.primary) << c.word;
}

TEST(MetaphoneCodesTest, LongWordsAreCutAt32Characters) {
  std::string word;
  for (int i = 0; i < 40; ++i) word += "BA";
  MetaphoneCodes codes = DoubleMetaphone(word);
  EXPECT_EQ(codes.Primary, std::string(32, 'P'));
  EXPECT_EQ(codes.Alternate, std::string(32, 'P'));

  // Codes longer than the published 4 characters are kept up to 32.
  EXPECT_EQ(DoubleMetaphone("Christopherson").Primary, "KRSTFRSN");
}

TEST(MetaphoneCodesTest, SlavoGermanicWords) {
  struct Case {
    std::string upper;
    bool slavo;
  };
  const std::vector<Case> cases = {
      {"WAGNER", true}, {"KAFKA", true}, {"CZERNY", true}, {"HOROWITZ", true}, {"SMITH", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isSlavoGermanic(c.upper), c.slavo) << c.upper;
  // Slavo-Germanic words lose the "N"/"KN" alternative of -GN-.
  EXPECT_EQ(DoubleMetaphone("Agnes").Alternate, "ANS");
  EXPECT_EQ(DoubleMetaphone("Agnew").Alternate, "AKNF");
}

}  // namespace
}  // namespace quorvel::match
