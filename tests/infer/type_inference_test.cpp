// Value typing, structure masks and the column pass that fills a profile's
// type record, top values, masks and distinct/unique counts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "infer/char_maps.h"
#include "infer/type_inference.h"
#include "model/field_profile.h"

namespace quorvel::infer {
namespace {

using namespace quorvel::model;

using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using model::FieldProfile;
using model::FieldStructure;
using model::KeyValuePair;

// The cast lets callers pass plain int literals against the unsigned Count. Frequencies are
// quotients such as 2/3, hence a tolerance instead of equality; the mask must match exactly.
MATCHER_P3(IsStructure, mask, count, frequency, "") {
  return arg.Structure == mask && arg.Count == static_cast<uint32_t>(count) &&
         ::testing::Value(arg.Frequency, ::testing::DoubleNear(frequency, 1e-12));
}

// ---------------------------------------------------------------------------
// Typing single values

TEST(InferValueType, TypesByCharacterClassesAndParses) {
  struct Case {
    std::string value;
    std::string_view type;
  };
  // Near neighbours show where a type ends. 9223372036854775807 is the largest signed 64-bit
  // value, and one more turns the column type to string. A sign rules out integer even for whole
  // numbers, so -12 is a float. "$1,000" is a currency through its comma, but the sign has to
  // lead, so "1,000$" is not. Booleans accept the single letter f and the spellings TRUE and
  // False, but not tRUE, and "1" stays an integer.
  const Case cases[] = {
      {"12345", kTypeInteger},
      {"1", kTypeInteger},
      {"9223372036854775807", kTypeInteger},
      // Does not fit 64 bits.
      {"9223372036854775808", kTypeString},
      {"12345678901234567890", kTypeString},
      // A leading zero makes a phone number only beyond 9 bytes.
      {"0123456789", kTypePhoneNumber},
      {"012345678", kTypeInteger},
      {"-12", kTypeFloat},
      {"+5", kTypeFloat},
      {"3.5", kTypeFloat},
      {"1e5", kTypeString},
      {"2020-01-31", kTypeDate},
      {"31/01/2020", kTypeDate},
      {"2020-01-31 10:22:00", kTypeDateTime},
      {"+44 20 7946 0958", kTypePhoneNumber},
      {"0-800-123", kTypePhoneNumber},
      {"4111-1111-1111-1111", kTypeCreditCard},
      {"$1,000", kTypeCurrency},
      {"£12.50", kTypeCurrency},
      // A currency sign is not special, so nothing but the integer parse
      // could claim it, and that fails.
      {"$100", kTypeString},
      {"1,000$", kTypeString},
      {"1.2.3", kTypeString},
      {"john@example.com", kTypeEmail},
      {"John Doe <john@example.com>", kTypeEmail},
      {"john@", kTypeString},
      {"a@b@c.com", kTypeString},
      {"TRUE", kTypeBoolean},
      {"f", kTypeBoolean},
      {"False", kTypeBoolean},
      {"yes", kTypeString},
      {"tRUE", kTypeString},
      {"hello world", kTypeString},
  };
  const RuneMap map = BuildRuneMap();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(InferTypeFromValue(c.value, map).Type, c.type);
  }
}

TEST(InferValueType, EmptyValueHasNoType) {
  ValueType vt = InferTypeFromValue("", BuildRuneMap());
  EXPECT_TRUE(vt.Type.empty());
  EXPECT_TRUE(vt.Mask.empty());
  // One check covers the four flags: it fails if any of them is set, without telling which.
  EXPECT_FALSE(vt.Letters || vt.Numbers || vt.Special || vt.Currency);
}

TEST(InferValueType, MaskHasOneSymbolPerCharacter) {
  struct Case {
    std::string value;
    std::string mask;
  };
  // Space and underscore both become '_', so a mask cannot tell them apart. The s suffix on the
  // expected masks keeps embedded zero bytes, where a plain literal would end at the first one.
  // The broken UTF-8 inputs are written as two adjacent literals because a hex escape swallows
  // following hex digits: \xfe directly before 1 would be read as a single escape. The euro sign
  // is three bytes but one symbol, while the cut-off sequence \xe2\x82 gives two.
  const Case cases[] = {
      {"AB 12", "LL_dd"},
      {"a_b", "l_l"},
      {"a\tb", "ltl"},
      {"{[<x>]}", "bbblbbb"},
      {"$£5", "ccd"},
      {"\\'\"*=~;?!|%^&", "sssssssssssss"},
      {"/:.,()+-@#", "/:.,()+-@#"},
      {"john.doe@ex.com", "llll.lll@ll.lll"},
      // Unmapped characters, multi-byte or not, are one byte 0 each.
      {"café", "lll\0"s},
      {"€5", "\0d"s},
      {"x`", "l\0"s},
      {"a\x01", "l\0"s},
      // Each byte of broken UTF-8 counts as one character.
      {"\xff\xfe" "1", "\0\0d"s},
      {"\xe2\x82" "1", "\0\0d"s},
  };
  const RuneMap map = BuildRuneMap();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Comparing as std::string includes the length, so a missing or extra zero byte fails here.
    EXPECT_EQ(InferTypeFromValue(c.value, map).Mask, c.mask);
  }
}

TEST(InferValueType, CharacterClassesFollowMaskSymbols) {
  struct Case {
    std::string value;
    bool letters, numbers, special, currency;
  };
  // Special means neither letter, digit nor currency sign. That is why a lone pound sign sets one
  // flag only, while an underscore counts as special.
  const Case cases[] = {
      {"AB 12", true, true, true, false},  // the space is special
      {"$5", false, true, false, true},    // currency is not special
      {"£", false, false, false, true},
      {"café", true, false, true, false},  // é is unmapped, hence special
      {"abc", true, false, false, false},
      {"a_b", true, false, true, false},
  };
  const RuneMap map = BuildRuneMap();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ValueType vt = InferTypeFromValue(c.value, map);
    EXPECT_EQ(vt.Letters, c.letters);
    EXPECT_EQ(vt.Numbers, c.numbers);
    EXPECT_EQ(vt.Special, c.special);
    EXPECT_EQ(vt.Currency, c.currency);
  }
}

TEST(InferCharMaps, ValidationMapFoldsCaseAndSeparators) {
  const RuneMap typing = BuildRuneMap();
  // The validation map is taken by reference because it is a shared instance, while the typing map
  // above is a local value.
  const RuneMap& validation = BuildValidationRuneMap();
  struct Case {
    char32_t cp;
    char typing, validation;
  };
  // Validation folds what typing keeps apart: capitals join the small letters, and space,
  // underscore and hyphen all become 'w'. The pound sign (0xA3) is mapped in both, the euro sign
  // (0x20AC) in neither, and unmapped code points yield 0.
  const Case cases[] = {
      {'A', 'L', 'l'}, {'z', 'l', 'l'}, {'7', 'd', 'd'},  {' ', '_', 'w'},    {'_', '_', 'w'},
      {'-', '-', 'w'}, {'$', 'c', 'c'}, {0xA3, 'c', 'c'}, {0x20AC, 0, 0},     {0xE9, 0, 0},
      {'`', 0, 0},     {'#', '#', '#'}, {'\t', 't', 't'}, {kInvalidRune, 0, 0},
  };
  for (const Case& c : cases) {
    // The cast makes the trace show the code point as a number.
    SCOPED_TRACE(static_cast<uint32_t>(c.cp));
    EXPECT_EQ(typing.Symbol(c.cp), c.typing);
    EXPECT_EQ(validation.Symbol(c.cp), c.validation);
  }
}

TEST(InferCharMaps, ValidationMapIsBuiltOnceForAllThreads) {
  // The slots exist before any thread starts and each thread writes its own, so the vector needs
  // no lock and never reallocates under a writer.
  std::vector<const RuneMap*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    // The index is captured by value, since the loop variable moves on while the thread may not
    // have run yet.
    threads.emplace_back([&seen, i] { seen[i] = &BuildValidationRuneMap(); });
  }
  // Joining comes before the reads below; without it they would race with the writes.
  for (auto& t : threads) t.join();
  // Equal addresses prove one shared instance, and the lookup shows that it is filled in.
  for (const RuneMap* m : seen) {
    EXPECT_EQ(m, seen[0]);
    EXPECT_EQ(m->Symbol('Q'), 'l');
  }
}

// ---------------------------------------------------------------------------
// Structure choice and top structures

std::shared_ptr<std::map<std::string, uint32_t>> Masks(std::map<std::string, uint32_t> m) {
  // Wraps a literal tally in the shared pointer that a record's structure_ holds, so masks can be
  // set without typing any values.
  return std::make_shared<std::map<std::string, uint32_t>>(std::move(m));
}

TEST(InferStructure, ChoosesOneTwoOrIrregular) {
  struct Case {
    std::map<std::string, uint32_t> masks;
    std::string structure, structure2;
    double confidence;
  };
  // One mask suffices from 90%. Otherwise two are named if the leader is large enough, passing at
  // 55% and failing at 54%, and the pair reaches 90%: 54 + 40 fails on the leader, 60 + 25 on the
  // pair. With 105 samples, 85 + 10 gives 90.5% and passes. The confidence stays the leader's
  // share even when the structure is Irregular, and is 0 without any counts.
  const Case cases[] = {
      {{{"ddddd", 60}, {"ddd", 35}, {"d", 5}}, "ddddd", "ddd", 0.60},
      {{{"ddddd", 50}, {"ddd", 45}, {"d", 5}}, "Irregular", "", 0.50},
      {{{"ddddd", 95}, {"ddd", 5}}, "ddddd", "", 0.95},
      {{{"ddddd", 90}, {"ddd", 10}}, "ddddd", "", 0.90},
      {{{"ddddd", 55}, {"ddd", 35}, {"d", 10}}, "ddddd", "ddd", 0.55},
      // 60 % + 30 % reach 90 % exactly (summed as shares they fall short).
      {{{"ddddd", 60}, {"ddd", 30}, {"d", 10}}, "ddddd", "ddd", 0.60},
      {{{"ddddd", 54}, {"ddd", 40}, {"d", 6}}, "Irregular", "", 0.54},
      {{{"ddddd", 60}, {"ddd", 25}, {"d", 15}}, "Irregular", "", 0.60},
      {{{"ddddd", 7}}, "ddddd", "", 1.0},
      // Zero counts are not masks at all.
      {{{"ddddd", 0}, {"ddd", 3}}, "ddd", "", 1.0},
      {{{"ddddd", 0}}, "Irregular", "", 0.0},
      {{}, "Irregular", "", 0.0},
      {{{"b", 60}, {"a", 60}}, "Irregular", "", 0.5},
      // Equal counts for second place: the smaller mask is taken.
      {{{"x", 85}, {"b", 10}, {"a", 10}}, "x", "a", 85.0 / 105},
  };
  for (const Case& c : cases) {
    FieldTypeProp record;
    record.structure_ = Masks(c.masks);
    // Rows that expect an empty second structure need this old value to be cleared, not just left
    // unset.
    record.Structure2 = "stale";
    refineStructure(record);
    SCOPED_TRACE(c.structure + "/" + c.structure2);
    EXPECT_EQ(record.Structure, c.structure);
    EXPECT_EQ(record.Structure2, c.structure2);
    EXPECT_DOUBLE_EQ(record.StructureConfidence, c.confidence);
  }
}

TEST(InferStructure, SetStructuresKeepsTenMostFrequent) {
  std::map<std::string, uint32_t> masks;
  // The mask of i digits occurs i times. With L added there are 13 masks for ten places, so counts
  // 1 to 3 drop out and four digits come last.
  for (int i = 1; i <= 12; ++i) masks[std::string(static_cast<size_t>(i), 'd')] = static_cast<uint32_t>(i);
  masks["L"] = 12;  // ties with dddddddddddd and sorts first
  // Frequencies divide by the 200 passed in, not by the sum of the counts, which is 90: 12/200 =
  // 0.06 and 4/200 = 0.02.
  auto top = SetStructures(masks, 200);
  ASSERT_EQ(top.size(), 10u);
  EXPECT_THAT(top[0], IsStructure("L", 12, 0.06));
  EXPECT_THAT(top[1], IsStructure(std::string(12, 'd'), 12, 0.06));
  EXPECT_THAT(top[9], IsStructure(std::string(4, 'd'), 4, 0.02));

  // A total of 0 must give frequency 0, not a division by zero, and the mask itself is still
  // listed.
  EXPECT_THAT(SetStructures({{"d", 3}}, 0), ElementsAre(IsStructure("d", 3, 0.0)));
  EXPECT_THAT(SetStructures({}, 10), IsEmpty());
}

// ---------------------------------------------------------------------------
// Winner selection

TEST(InferProbableType, NoTypedValuesGiveTheDefaultRecord) {
  std::map<std::string, FieldTypeProp> zero;
  zero["integer"].FieldType = "integer";  // a record whose Count stayed 0
  for (const auto& types : {std::map<std::string, FieldTypeProp>{}, zero}) {
    FieldTypeProp r = GetProbableType(types);
    EXPECT_EQ(r.FieldType, "string");
    EXPECT_EQ(r.Structure, "Irregular");
    EXPECT_EQ(r.Count, 0u);
    EXPECT_EQ(r.PurityBand, "Irregular");
    EXPECT_EQ(r.Family, "AlphaNum:Mixed");
    EXPECT_THAT(r.Notes, ElementsAre("No sample values available."));
    EXPECT_TRUE(r.AltType.empty());
    EXPECT_EQ(r.TypeConfidence, 0);
    // A record without masks still answers StructureMap() with an empty map, so readers need no
    // check of their own.
    EXPECT_THAT(r.StructureMap(), IsEmpty());
  }
}

TEST(InferProbableType, CompletesACopyThatSharesTheWinnersMasks) {
  std::map<std::string, FieldTypeProp> types;
  // References into a std::map survive later insertions, so this one is still valid after the
  // string record is added and when the pointers are compared below.
  FieldTypeProp& integer = types["integer"];
  integer.FieldType = "integer";
  integer.Count = 95;
  integer.Add("ddddd", 95);
  FieldTypeProp& str = types["string"];
  str.FieldType = "string";
  str.Count = 5;
  str.Add("lll", 5);

  FieldTypeProp r = GetProbableType(types);
  EXPECT_EQ(r.FieldType, "integer");
  EXPECT_EQ(r.AltType, "string");
  EXPECT_DOUBLE_EQ(r.TypeConfidence, 0.95);
  EXPECT_EQ(r.PurityBand, "Pure");
  EXPECT_EQ(r.Structure, "ddddd");
  EXPECT_EQ(r.Family, "NumericLike:Zip");
  // This compares the pointers, not the contents: the result and the candidate share one mask map,
  // so a change made through either shows in both.
  EXPECT_EQ(r.structure_, integer.structure_);
  // The candidate itself is left as it was.
  EXPECT_TRUE(types["integer"].PurityBand.empty());
}

// ---------------------------------------------------------------------------
// The column pass

// A profile holding `values` (value -> count) and `nulls` null cells.
FieldProfile MakeField(const std::map<std::string, uint32_t>& values, uint32_t nulls = 0) {
  // Rows are numbered in one run across the values in map order, so equal values lie side by side.
  // TotalCount includes the null cells, which leaves TotalCount minus NullCount as the populated
  // cells.
  FieldProfile f;
  f.FieldName = "col";
  int32_t row = 0;
  for (const auto& [value, count] : values) {
    for (uint32_t i = 0; i < count; ++i) f.ValuesDict.Add(value, row++);
    f.TotalCount += count;
  }
  f.TotalCount += nulls;
  f.NullCount = nulls;
  return f;
}

// Runs the column pass on one profile and writes the results into it. A null purity pointer
// selects the default thresholds.
void Infer(FieldProfile& f, int topN = kDefaultTopN, int batchSize = kDefaultBatchSize,
           const config::PurityConfig* purity = nullptr) {
  InferTypeFromCollection({&f}, topN, batchSize, purity);
}

TEST(InferCollection, TopValuesAreCountDescendingThenValue) {
  FieldProfile f = MakeField({{"b", 3}, {"a", 3}, {"c", 5}, {"d", 1}, {"e", 2}});
  // Three of the five values are kept. a and b tie at 3 and are ordered by text.
  Infer(f, 3);
  EXPECT_THAT(f.TopNValues, ElementsAre(KeyValuePair{"c", 5}, KeyValuePair{"a", 3}, KeyValuePair{"b", 3}));
  // Counts cover the whole dictionary, not just the top values.
  EXPECT_EQ(f.DistinctCount, 5u);
  // Unique means occurring exactly once, which here is d alone.
  EXPECT_EQ(f.UniqueCount, 1u);
}

TEST(InferCollection, SelectsTheHeadOfALargeDictionary) {
  std::map<std::string, uint32_t> values;
  // 7919 shares no factor with 1000, so over 3000 values each count from 1 to 1000 turns up three
  // times. The top 25 are thus eight full groups of ties, counts 1000 down to 993, and one value
  // of count 992, which makes the cut depend on the tie order.
  for (uint32_t i = 0; i < 3000; ++i) values["v" + std::to_string(i)] = 1 + (i * 7919) % 1000;
  std::vector<std::pair<std::string, uint32_t>> expected(values.begin(), values.end());
  // The map yields its entries in text order and the stable sort keeps that order among equal
  // counts, which gives the expected ranking independently of the code under test.
  std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

  FieldProfile f = MakeField(values);
  Infer(f, 25);
  ASSERT_EQ(f.TopNValues.size(), 25u);
  for (size_t i = 0; i < 25; ++i) {
    EXPECT_EQ(f.TopNValues[i], (KeyValuePair{expected[i].first, expected[i].second})) << i;
  }

  // A negative limit keeps the whole dictionary. The profile is used a second time, so the earlier
  // 25 values must be replaced, not extended.
  Infer(f, -1);
  ASSERT_EQ(f.TopNValues.size(), 3000u);
  EXPECT_EQ(f.TopNValues.back(), (KeyValuePair{expected.back().first, expected.back().second}));
}

TEST(InferCollection, OnlyTheTopValuesAreTyped) {
  FieldProfile f = MakeField({{"5", 2}, {"x", 1}});
  // With one top value the text x is never typed. That is why the integer type reaches confidence
  // 1.0 with a count of 2 and no alternative type appears.
  Infer(f, 1);
  EXPECT_EQ(f.InferredDataType, "integer");
  EXPECT_EQ(f.FieldTypeProps.Count, 2u);
  EXPECT_TRUE(f.FieldTypeProps.AltType.empty());
  EXPECT_DOUBLE_EQ(f.FieldTypeProps.TypeConfidence, 1.0);
  EXPECT_EQ(f.DistinctCount, 2u);
  // The mask's share is still taken over all three populated cells, not over the two that were
  // typed.
  EXPECT_THAT(f.AltStructures, ElementsAre(IsStructure("d", 2, 2.0 / 3)));
}

TEST(InferCollection, FrozenDictionaryCountsAreExtrapolated) {
  struct Case {
    uint32_t entries, singles;
    int batchSize;
    uint32_t totalCount;
    uint32_t distinct, unique;
  };
  // An inexact count is scaled as count / batch size * total rows: 100/1000*2500 = 250 distinct
  // and 80/1000*2500 = 200 unique.
  const Case cases[] = {
      // 100,000 distinct values in the first batch, 250,000 rows in all.
      {1000, 1000, 1000, 2500, 2500, 2500},
      {100, 80, 1000, 2500, 250, 200},
      // Truncated, not rounded: 3/7*10 = 4.29, 2/7*10 = 2.86.
      {3, 2, 7, 10, 4, 2},
  };
  for (const Case& c : cases) {
    std::map<std::string, uint32_t> values;
    // The first singles keys occur once and the rest twice, which sets the unique count apart from
    // the distinct one.
    for (uint32_t i = 0; i < c.entries; ++i) values["v" + std::to_string(i)] = i < c.singles ? 1 : 2;
    FieldProfile f = MakeField(values);
    // The total is set after MakeField and need not match the dictionary, as if later rows had
    // been counted without being stored.
    f.TotalCount = c.totalCount;
    f.Exact = false;
    Infer(f, kDefaultTopN, c.batchSize);
    SCOPED_TRACE(c.entries);
    EXPECT_EQ(f.DistinctCount, c.distinct);
    EXPECT_EQ(f.UniqueCount, c.unique);

    // The same profile marked exact must return to the real dictionary counts, so a scaled result
    // does not stick.
    f.Exact = true;
    Infer(f, kDefaultTopN, c.batchSize);
    EXPECT_EQ(f.DistinctCount, c.entries);
    EXPECT_EQ(f.UniqueCount, c.singles);
  }
}

TEST(InferCollection, MasksOfTheWinningTypeFormTheStructure) {
  // 100 populated cells, 100 nulls: frequencies are shares of the populated.
  FieldProfile f = MakeField({{"12345", 40}, {"54321", 20}, {"123", 35}, {"1234567", 5}}, 100);
  // 12345 and 54321 share a mask, giving 40 + 20 = 60. That is too little for one structure, but
  // 60 + 35 = 95% names two.
  Infer(f);
  EXPECT_EQ(f.InferredDataType, "integer");
  EXPECT_EQ(f.InferredStructure, "ddddd");
  EXPECT_EQ(f.InferredStructure2, "ddd");
  EXPECT_EQ(f.FieldTypeProps.Structure, "ddddd");
  EXPECT_DOUBLE_EQ(f.FieldTypeProps.StructureConfidence, 0.6);
  EXPECT_EQ(f.StructureCount, 3u);
  EXPECT_THAT(f.TopNStructures, ElementsAre(IsStructure("ddddd", 60, 0.6), IsStructure("ddd", 35, 0.35),
                                            IsStructure("ddddddd", 5, 0.05)));
  EXPECT_EQ(f.FieldTypeProps.Count, 100u);
  // Purity grades types, not masks: the column is purely integer although its structure is split.
  EXPECT_EQ(f.FieldTypeProps.PurityBand, "Pure");
}

TEST(InferCollection, NinetyFivePercentIntegersWinOverStrings) {
  std::map<std::string, uint32_t> values;
  for (int i = 10; i < 29; ++i) values[std::to_string(i)] = 5;  // 19 x 5 = 95 integers
  values["abc"] = 3;
  values["Xy"] = 2;
  // The nulls must stay out of the shares. With them, 95 of 107 would be 88.8% and miss the Pure
  // cutoff.
  FieldProfile f = MakeField(values, 7);
  Infer(f);

  const FieldTypeProp& t = f.FieldTypeProps;
  EXPECT_EQ(f.InferredDataType, "integer");
  EXPECT_EQ(t.AltType, "string");
  EXPECT_DOUBLE_EQ(t.TypeConfidence, 0.95);
  EXPECT_EQ(t.PurityBand, "Pure");
  EXPECT_EQ(t.Count, 95u);
  EXPECT_EQ(t.Structure, "dd");
  EXPECT_EQ(t.Family, "NumericLike:Plain");
  // The winner's masks alone appear here, while AltStructures below also lists those of the losing
  // strings.
  EXPECT_THAT(f.TopNStructures, ElementsAre(IsStructure("dd", 95, 0.95)));
  // Every candidate's masks, the winner's first.
  EXPECT_THAT(f.AltStructures, ElementsAre(IsStructure("dd", 95, 0.95), IsStructure("lll", 3, 0.03),
                                           IsStructure("Ll", 2, 0.02)));
  // The flags describe the winning type, so the letters in abc and Xy leave no trace.
  EXPECT_TRUE(f.ContainsNumbers);
  EXPECT_FALSE(f.ContainsLetters || f.ContainsSpecial || f.ContainsCurrency);
}

TEST(InferCollection, CharacterMixComesFromTheTypesMostFrequentValue) {
  // The space in "hi there" would set the special flag and the pound sign the currency flag if the
  // values were merged, but hello leads with 5 and decides alone.
  FieldProfile f = MakeField({{"hello", 5}, {"hi there", 3}, {"£ 2", 1}});
  Infer(f);
  EXPECT_EQ(f.InferredDataType, "string");
  EXPECT_TRUE(f.ContainsLetters);
  EXPECT_FALSE(f.ContainsSpecial);
  EXPECT_FALSE(f.ContainsCurrency);
}

TEST(InferCollection, AllNullColumnGetsTheDefaultRecord) {
  FieldProfile f = MakeField({}, 10);
  // An earlier result must be overwritten even when there is nothing to type.
  f.InferredStructure = "stale";
  Infer(f);
  EXPECT_EQ(f.InferredDataType, "string");
  EXPECT_EQ(f.InferredStructure, "Irregular");
  EXPECT_TRUE(f.InferredStructure2.empty());
  EXPECT_EQ(f.FieldTypeProps.PurityBand, "Irregular");
  EXPECT_EQ(f.FieldTypeProps.Family, "AlphaNum:Mixed");
  EXPECT_THAT(f.FieldTypeProps.Notes, ElementsAre("No sample values available."));
  EXPECT_EQ(f.StructureCount, 0u);
  EXPECT_EQ(f.DistinctCount, 0u);
  EXPECT_EQ(f.UniqueCount, 0u);
  EXPECT_THAT(f.TopNValues, IsEmpty());
  EXPECT_THAT(f.TopNStructures, IsEmpty());
  EXPECT_THAT(f.AltStructures, IsEmpty());
}

TEST(InferCollection, PurityThresholdsCanBeReplaced) {
  FieldProfile f = MakeField({{"1", 95}, {"a", 5}});
  // The braces fill the members in declaration order, so reordering PurityConfig would change what
  // these numbers set. Just the first differs from the defaults: 0.95 misses 0.99, and two types
  // covering 100% give Mixed.
  config::PurityConfig strict{0.99, 0.90, 0.60, 50, 1.5};
  Infer(f, kDefaultTopN, kDefaultBatchSize, &strict);
  EXPECT_EQ(f.FieldTypeProps.PurityBand, "Mixed");
  Infer(f);
  EXPECT_EQ(f.FieldTypeProps.PurityBand, "Pure");
}

TEST(InferCollection, EachProfileOfTheCollectionIsTypedOnAnyNumberOfThreads) {
  // Three profiles meet fewer threads than profiles and more, and the results must not differ.
  for (const int threads : {1, 2, 4}) {
    SCOPED_TRACE(threads);
    // The profiles are built afresh in each round, so no result carries over from the previous
    // thread count.
    FieldProfile emails = MakeField({{"a@example.com", 3}, {"Bob <bob@example.com>", 1}});
    // Both values are dates with different masks, two cells each, so the type is certain while the
    // structure is Irregular at 0.5.
    FieldProfile dates = MakeField({{"2020-01-31", 2}, {"31/01/2020", 2}});
    std::map<std::string, uint32_t> many;
    for (uint32_t i = 0; i < 2000; ++i) many[std::to_string(i * 37)] = 1 + i % 7;
    FieldProfile numbers = MakeField(many);
    // A null entry in the collection is skipped, and the profiles after it are still typed.
    InferTypeFromCollection({&emails, nullptr, &dates, &numbers}, 10, kDefaultBatchSize, nullptr, threads);
    EXPECT_EQ(emails.InferredDataType, "email");
    EXPECT_EQ(emails.FieldTypeProps.Family, "String:Email");
    EXPECT_EQ(dates.InferredDataType, "date");
    EXPECT_EQ(dates.InferredStructure, "Irregular");
    EXPECT_DOUBLE_EQ(dates.FieldTypeProps.StructureConfidence, 0.5);
    EXPECT_EQ(numbers.InferredDataType, "integer");
    EXPECT_EQ(numbers.DistinctCount, 2000u);
    ASSERT_EQ(numbers.TopNValues.size(), 10u);
    // Count 7 belongs to i = 6, 13, 20, ...; ties go to the lesser text.
    std::string least;
    // Texts compare character by character, not as numbers: 1258 (i = 34) sorts before 222 (i =
    // 6).
    for (uint32_t i = 6; i < 2000; i += 7) {
      const std::string text = std::to_string(i * 37);
      if (least.empty() || text < least) least = text;
    }
    EXPECT_EQ(numbers.TopNValues[0], (KeyValuePair{least, 7}));
  }
}

}  // namespace
}  // namespace quorvel::infer
