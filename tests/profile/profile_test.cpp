// The profile pass: per-cell counting, rows, the uniqueness switch, top
// values, record ratios and the profile step over real inputs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "model/field_profile.h"
#include "profile/profile_step.h"
#include "support/run_program.h"
#include "util/logger.h"

namespace quorvel::profile {
namespace {

using namespace quorvel::model;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

void Count(FieldProfile& fp, std::string_view v, int32_t row = 0) {
  int failed = 0, empty = 0;
  fp.AddToProfile(v, row, failed, empty);
}

TEST(ProfileCell, NullTokensAndWhatIsNotNull) {
  struct Case {
    const char* value;
    bool null;
  };
  const Case cases[] = {{"", true},     {"   ", true},  {" NULL ", true}, {"N/A", true},   {"na", true},
                        {"Na", true},   {"nUlL", true}, {"none", false},  {"NaN", false},  {"-", false},
                        {"0", false},   {"n a", false}, {"\t\xC2\xA0", true}};
  for (const auto& c : cases) {
    FieldProfile fp;
    int failed = 0, empty = 0;
    fp.AddToProfile(c.value, 0, failed, empty);
    EXPECT_EQ(fp.NullCount, c.null ? 1u : 0u) << "'" << c.value << "'";
    EXPECT_EQ(empty, c.null ? 1 : 0) << c.value;
    EXPECT_EQ(fp.TotalCount, 1u);
  }
}

// The dictionary keeps values trimmed and nulls out; the raw texts of both
// are kept beside it, counted and with their first rows.
TEST(ProfileCell, CellsWithBlanksAndNullSpellingsAreKeptAsWritten) {
  FieldProfile fp;
  const char* cells[] = {" Smith", "Smith", "Smith  ", " Smith", "", "N/A", "  ", "", "Jones"};
  for (int32_t row = 0; row < 9; ++row) Count(fp, cells[row], row);
  EXPECT_EQ(fp.TrimmedCount, 3u);
  EXPECT_EQ(fp.NullCount, 4u);
  EXPECT_EQ(fp.ValuesDict.References("Smith").Count, 4u);
  auto texts = [](const RawValueSample& sample) {
    std::vector<std::tuple<std::string, uint32_t, std::vector<int32_t>>> out;
    for (const auto& e : sample.Entries()) out.emplace_back(e.Raw, e.Count, e.Rows);
    return out;
  };
  using Kept = std::tuple<std::string, uint32_t, std::vector<int32_t>>;
  EXPECT_THAT(texts(fp.TrimmedValues), ElementsAre(Kept{" Smith", 2, {0, 3}}, Kept{"Smith  ", 1, {2}}));
  EXPECT_THAT(texts(fp.NullValues), ElementsAre(Kept{"", 2, {4, 7}}, Kept{"N/A", 1, {5}}, Kept{"  ", 1, {6}}));

  // Past its capacity a sample only counts.
  RawValueSample small(2);
  for (const char* raw : {"a ", " b", " c", " c", "a "}) small.Add(raw, 0);
  EXPECT_EQ(small.Entries().size(), 2u);
  EXPECT_EQ(small.Entries()[0].Count, 2u);
  EXPECT_EQ(small.Untracked(), 2u);
}

TEST(ProfileCell, LengthsMinMaxAndRowSamples) {
  FieldProfile fp;
  Count(fp, std::string(100, 'x'));
  Count(fp, " 9 ");
  Count(fp, "10");
  EXPECT_EQ(fp.LengthBins[64], 1u);
  EXPECT_EQ(fp.LengthBins[1], 1u);
  EXPECT_EQ(fp.MaxCharCount, 100);
  EXPECT_EQ(fp.MinCharCount, 1);
  // Byte-wise: "10" < "9" < "xxx...".
  EXPECT_EQ(fp.MinimumVal, "10");
  EXPECT_EQ(fp.MaximumVal, std::string(100, 'x'));
  ASSERT_TRUE(fp.ValuesDict.contains("9")) << "values are trimmed";
  // Bytes compare unsigned: a UTF-8 value sorts after every ASCII one.
  Count(fp, "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(fp.MaximumVal, "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(fp.MinimumVal, "10");
  // Values seen again leave the extremes as they are, in the dictionary,
  // written out of it and written through it alike (one cell a row).
  FieldProfile again;
  int32_t row = 0;
  for (const char* v : {"xx", " 9 ", "10", "\xC3\xA9t\xC3\xA9", "10", " 9", "\xC3\xA9t\xC3\xA9"}) {
    Count(again, v, row++);
  }
  ASSERT_TRUE(again.ValuesDict.Spill().ok());
  Count(again, "10", row++);
  Count(again, "0", row++);
  ASSERT_TRUE(again.ValuesDict.WriteThrough().ok());
  Count(again, "\xC3\xA9t\xC3\xA9", row++);
  Count(again, "~", row++);
  EXPECT_EQ(again.MinimumVal, "0");
  EXPECT_EQ(again.MaximumVal, "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(again.MinCharCount, 1);
  EXPECT_EQ(again.MaxCharCount, 5);
  ASSERT_TRUE(again.ValuesDict.Settle().ok());
  EXPECT_EQ(again.ValuesDict.References("10").Count, 3u);

  FieldProfile repeated;
  for (int32_t row : {4, 7, 9, 12, 20}) Count(repeated, "same", row);
  const ValueReferences refs = repeated.ValuesDict.References("same");
  EXPECT_EQ(refs.Count, 5u);
  ASSERT_EQ(refs.RowCount(), 3);
  EXPECT_THAT(std::vector<int32_t>(refs.Rows.begin(), refs.Rows.end()), ElementsAre(4, 7, 9));
}

TEST(ValueDictionary, AnInlineValueIsItsBytesZeroPaddedWithItsLength) {
  // Every length that fits, starting at every offset of a word, with bytes
  // that differ at every place (a key put together from overlapping loads
  // must not repeat or drop one) and the bytes around the value not zero.
  std::string buffer(64, '\xAA');
  for (size_t length = 0; length <= ValueDictionary::StoredValue::kInline; ++length) {
    for (size_t offset = 0; offset < 8; ++offset) {
      for (size_t i = 0; i < length; ++i) buffer[8 + offset + i] = static_cast<char>('a' + i);
      const std::string_view v(buffer.data() + 8 + offset, length);
      const ValueDictionary::StoredValue key = ValueDictionary::StoredValue::Inline(v);
      char expected[16] = {};
      std::memcpy(expected, v.data(), v.size());
      expected[15] = static_cast<char>(length);
      char got[16];
      std::memcpy(got, &key, sizeof got);
      EXPECT_EQ(std::string_view(got, 16), std::string_view(expected, 16)) << length << " at " << offset;
      EXPECT_EQ(key.View(), v);
      std::fill(buffer.begin(), buffer.end(), '\xAA');
    }
  }
}

TEST(ValueDictionary, KeepsFirstSeenOrderAndSurvivesCopiesAndMoves) {
  ValueDictionary dict;
  // Enough values to grow the table several times and fill many blocks.
  for (int i = 0; i < 20000; ++i) dict.Add(std::to_string(i % 5000 * 7919), i);
  ASSERT_EQ(dict.size(), 5000u);
  std::vector<std::string> order, expected;
  for (const auto& [value, refs] : dict) order.emplace_back(value);
  for (int i = 0; i < 5000; ++i) expected.push_back(std::to_string(i * 7919));
  EXPECT_EQ(order, expected);
  // Every entry is found by its value, on whichever side of a block edge.
  for (int i = 0; i < 5000; ++i) {
    auto it = dict.find(expected[i]);
    ASSERT_NE(it, dict.end()) << i;
    EXPECT_EQ(it->first(), expected[i]);
    EXPECT_EQ(it - dict.begin(), i);
  }
  EXPECT_EQ(dict.References("7919").Count, 4u);
  EXPECT_THAT(dict.References("7919").Rows, ElementsAre(1, 5001, 10001));
  EXPECT_FALSE(dict.contains("1"));
  EXPECT_EQ(dict.find("1"), dict.end());

  ValueDictionary copy = dict;
  copy.Add("new", 0);
  EXPECT_FALSE(dict.contains("new"));
  EXPECT_EQ(copy.References("7919").Rows, dict.References("7919").Rows);

  // A value is kept behind its length, of one, two or three bytes.
  ValueDictionary lengths;
  const size_t kLengths[] = {0, 1, 14, 15, 16, 127, 128, 16383, 16384, 70000};
  for (size_t length : kLengths) lengths.Add(std::string(length, 'v'), static_cast<int32_t>(length));
  ASSERT_EQ(lengths.size(), std::size(kLengths));
  for (size_t i = 0; i < std::size(kLengths); ++i) {
    const std::string value(kLengths[i], 'v');
    EXPECT_EQ((lengths.begin() + static_cast<std::ptrdiff_t>(i))->first(), value) << kLengths[i];
    EXPECT_EQ(lengths.References(value).Rows[0], static_cast<int32_t>(kLengths[i]));
  }
  // Values of up to 15 bytes sit in their entries, padded with zero bytes:
  // a value and the same with zero bytes after it are different values.
  ValueDictionary padded;
  const std::string_view kPadded[] = {std::string_view("ab"), std::string_view("ab\0", 3),
                                      std::string_view("ab\0\0\0\0\0\0\0\0\0\0\0\0\0", 15),
                                      std::string_view("ab\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16)};
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < std::size(kPadded); ++i) padded.Add(kPadded[i], static_cast<int32_t>(i));
  }
  ASSERT_EQ(padded.size(), std::size(kPadded));
  for (size_t i = 0; i < std::size(kPadded); ++i) {
    EXPECT_EQ((padded.begin() + static_cast<std::ptrdiff_t>(i))->first(), kPadded[i]) << i;
    EXPECT_EQ(padded.References(kPadded[i]).Count, 2u) << i;
  }
  // Every length up to 16 with bytes all different, and the same values
  // with one byte changed: each is its own value and reads back whole.
  ValueDictionary bytewise;
  std::vector<std::string> distinct;
  for (size_t n = 0; n <= 16; ++n) {
    std::string v;
    for (size_t k = 0; k < n; ++k) v.push_back(static_cast<char>(0xF1 - 17 * k));
    distinct.push_back(v);
    for (size_t k = 0; k < n; ++k) {
      std::string changed = v;
      changed[k] = static_cast<char>(changed[k] ^ 0x5A);
      distinct.push_back(changed);
    }
  }
  for (size_t i = 0; i < distinct.size(); ++i) bytewise.Add(distinct[i], static_cast<int32_t>(i));
  ASSERT_EQ(bytewise.size(), distinct.size());
  for (size_t i = 0; i < distinct.size(); ++i) {
    EXPECT_EQ((bytewise.begin() + static_cast<std::ptrdiff_t>(i))->first(), distinct[i]) << i;
    EXPECT_EQ(bytewise.References(distinct[i]).Rows[0], static_cast<int32_t>(i)) << i;
  }

  ValueDictionary moved = std::move(dict);
  EXPECT_EQ(moved.References("7919").Count, 4u);
  EXPECT_EQ(moved.find("7919")->first(), "7919");
  // The moved-from dictionary is empty and takes values again.
  EXPECT_TRUE(dict.empty());
  dict.Add("again", 3);
  EXPECT_EQ(dict.References("again").Count, 1u);
  EXPECT_EQ(moved.size(), 5000u);

  // Without its table, the dictionary still finds every value and walks the
  // same entries; adding builds the table again.
  moved.ReleaseIndex();
  EXPECT_EQ(moved.References("7919").Count, 4u);
  EXPECT_EQ(moved.find("7919") - moved.begin(), 1);
  EXPECT_FALSE(moved.contains("1"));
  EXPECT_EQ(moved.begin()->first(), "0");
  moved.Add("7919", 30000);
  moved.Add("brand new", 30001);
  EXPECT_EQ(moved.References("7919").Count, 5u);
  EXPECT_EQ(moved.size(), 5001u);
  EXPECT_EQ(moved.find("brand new") - moved.begin(), 5000);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(moved.find(expected[i]) - moved.begin(), i) << i;

  moved.ForgetRows();
  EXPECT_EQ(moved.References("7919").RowCount(), 0);
  EXPECT_EQ(moved.References("7919").Count, 5u);
  // From then on it counts without rows, copied or moved alike.
  moved.Add("7919", 30002);
  moved.Add("newer", 30003);
  for (const ValueDictionary& d : {moved, ValueDictionary(moved)}) {
    EXPECT_EQ(d.References("7919").Count, 6u);
    EXPECT_EQ(d.References("7919").RowCount(), 0);
    EXPECT_EQ(d.References("newer").Count, 1u);
    EXPECT_EQ(d.References("newer").RowCount(), 0);
  }
  ValueDictionary movedAgain = std::move(moved);
  EXPECT_EQ(movedAgain.References("newer").RowCount(), 0);
  // A moved-from dictionary keeps rows again.
  moved.Add("after", 5);
  EXPECT_EQ(moved.References("after").RowCount(), 1);
}

TEST(ValueDictionary, AProjectedSizeChangesNoCountEitherSideOfIt) {
  // Told to expect 200,000 values, short of the 300,000 it gets: the table
  // has to grow once, and the entries run past the stretch backed by huge
  // pages (their blocks of 2 MiB and more start at entry 131,008).
  ValueDictionary dict;
  for (int i = 0; i < 1000; ++i) dict.Add("v" + std::to_string(i), i);
  dict.ExpectSize(200000);
  for (int i = 0; i < 300000; ++i) dict.Add("v" + std::to_string(i), 1000 + i);
  ASSERT_EQ(dict.size(), 300000u);
  for (int i : {0, 999, 1000, 131007, 131008, 193750, 299999}) {
    const std::string value = "v" + std::to_string(i);
    EXPECT_EQ(dict.find(value) - dict.begin(), i) << i;
    EXPECT_EQ(dict.References(value).Count, i < 1000 ? 2u : 1u) << i;
  }
  // A projection below the size already reached changes nothing either.
  dict.ExpectSize(10);
  dict.Add("v5", 400000);
  EXPECT_EQ(dict.References("v5").Count, 3u);
}

// The dictionary's walk as text: each value with its count and rows.
std::string Walk(const ValueDictionary& dict) {
  std::string out;
  for (const auto& entry : dict) {
    const ValueReferences refs = dict.References(entry);
    out += std::string(entry.first()) + "|" + std::to_string(refs.Count);
    for (int32_t r : refs.Rows) out += "|" + std::to_string(r);
    out += "\n";
  }
  return out;
}

TEST(ValueDictionary, WrittenOutAndSettledItIsTheDictionaryNeverWrittenOut) {
  // 200,000 occurrences of about 114,000 values, short and long (past 15
  // bytes), most seen once or twice, some hundreds of times across spills;
  // a walk of more than 65,536 entries lets go of its pages along the way.
  constexpr int kOccurrences = 200000;
  std::vector<std::string> values;
  for (int i = 0; i < kOccurrences; ++i) {
    const int v = i % 7 == 0 ? i % 97 : static_cast<int>(int64_t{i} * 7919 % 120000);
    values.push_back(v % 3 == 0 ? "long value number " + std::to_string(v) : "v" + std::to_string(v));
  }
  ValueDictionary plain;
  for (int i = 0; i < kOccurrences; ++i) plain.Add(values[i], i);
  const std::string expected = Walk(plain);

  struct Case {
    const char* name;
    int spillEvery;  // occurrences between spills; 0: once, after the last
    int writeThroughAt = -1;  // the occurrence from which Add writes through
  };
  const Case cases[] = {
      {"spilled once", 0},
      {"spilled every 4,096", 4096},
      {"spilled every 97", 97},
      {"written through from the first", 0, 0},
      {"in memory, then written through", 0, 1000},
      {"spilled every 4,096, then written through", 4096, 150001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ValueDictionary dict;
    for (int i = 0; i < kOccurrences; ++i) {
      if (i == c.writeThroughAt) {
        ASSERT_TRUE(dict.WriteThrough().ok());
        EXPECT_EQ(dict.MemoryBytes(), 0u);
      }
      dict.Add(values[i], i);
      if (c.spillEvery > 0 && (i + 1) % c.spillEvery == 0) ASSERT_TRUE(dict.Spill().ok());
    }
    if (c.spillEvery == 0) ASSERT_TRUE(dict.Spill().ok());
    EXPECT_EQ(dict.WritesThrough(), c.writeThroughAt >= 0);
    EXPECT_TRUE(dict.Unsettled());
    const Status settled = dict.Settle();
    ASSERT_TRUE(settled.ok()) << settled.ToString();
    EXPECT_FALSE(dict.Unsettled());
    EXPECT_FALSE(dict.WritesThrough());
    ASSERT_EQ(dict.size(), plain.size());
    EXPECT_TRUE(Walk(dict) == expected);
    // Views into a settled dictionary outlive the walks that let go of
    // their pages; lookups, copies and moves see the same values.
    const std::string_view last = (dict.begin() + static_cast<std::ptrdiff_t>(dict.size() - 1))->first();
    EXPECT_EQ(Walk(dict), expected);
    EXPECT_EQ(last, (plain.begin() + static_cast<std::ptrdiff_t>(plain.size() - 1))->first());
    EXPECT_EQ(dict.References(values[7]).Count, plain.References(values[7]).Count);
    EXPECT_EQ(dict.find("long value number 3") - dict.begin(), plain.find("long value number 3") - plain.begin());
    EXPECT_FALSE(dict.contains("absent"));
    ValueDictionary copy = dict;
    EXPECT_TRUE(Walk(copy) == expected);
    ValueDictionary moved = std::move(dict);
    EXPECT_TRUE(Walk(moved) == expected);
    // Adding to a settled dictionary takes it back into memory first.
    moved.Add(values[7], kOccurrences);
    moved.Add("brand new", kOccurrences + 1);
    EXPECT_EQ(moved.References(values[7]).Count, plain.References(values[7]).Count + 1);
    EXPECT_EQ(moved.find("brand new") - moved.begin(), static_cast<std::ptrdiff_t>(plain.size()));
    EXPECT_FALSE(moved.Spill().ok()) << "a settled dictionary is not written out again";
  }

  // Nothing to settle: a dictionary never written out stays as it is.
  ValueDictionary never;
  never.Add("a", 0);
  EXPECT_TRUE(never.Settle().ok());
  EXPECT_EQ(never.References("a").Count, 1u);
  // A dictionary that keeps counts only has no rows to order its values by.
  never.ForgetRows();
  EXPECT_FALSE(never.Spill().ok());
  EXPECT_EQ(never.References("a").Count, 1u);
}

TEST(ValueDictionary, NumbersAreReadOnceAndDroppedWithTheEntriesTheyCover) {
  ValueDictionary dict;
  dict.Add("12", 0);
  dict.Add("x", 1);
  dict.Add("-0.5", 2);
  dict.Add("12", 3);
  dict["1e3"];  // present, counted no times
  dict[" 7"];   // blanks: not a number to the float reader
  EXPECT_TRUE(dict.Numbers().empty()) << "nothing is read before it is asked for";

  NumericMoments counted;
  dict.ReadNumbers(&counted);
  const std::span<const double> numbers = dict.Numbers();
  ASSERT_EQ(numbers.size(), dict.size());
  EXPECT_EQ(numbers[0], 12);
  EXPECT_TRUE(std::isnan(numbers[1]));
  EXPECT_EQ(numbers[2], -0.5);
  EXPECT_EQ(numbers[3], 1000);
  EXPECT_TRUE(std::isnan(numbers[4]));
  // Only counted entries, each with its count: 12 twice and -0.5.
  EXPECT_EQ(counted.Count(), 3u);
  EXPECT_EQ(counted.Min(), -0.5);
  EXPECT_EQ(counted.Max(), 12);

  // Moves carry them; copies, new entries and spills do not keep them.
  ValueDictionary moved = std::move(dict);
  EXPECT_EQ(moved.Numbers().size(), moved.size());
  ValueDictionary copy = moved;
  EXPECT_TRUE(copy.Numbers().empty());
  moved.Add("13", 4);
  EXPECT_TRUE(moved.Numbers().empty());
  EXPECT_TRUE(moved.TakeNumbers().empty());

  ValueDictionary spilled;
  for (int i = 0; i < 5; ++i) spilled.Add(std::to_string(i), i);
  spilled.ReadNumbers();
  ASSERT_TRUE(spilled.Spill().ok());
  for (int i = 0; i < 5; ++i) spilled.Add(std::to_string(i + 10), i + 5);
  EXPECT_TRUE(spilled.Numbers().empty()) << "as many entries again, but other values";
  ASSERT_TRUE(spilled.Settle().ok());
  EXPECT_TRUE(spilled.Numbers().empty());

  // The last walk takes them; the dictionary keeps none.
  ValueDictionary taken;
  taken.Add("4", 0);
  taken.ReadNumbers();
  const ValueDictionary::NumberList list = taken.TakeNumbers();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], 4);
  EXPECT_TRUE(taken.Numbers().empty());
}

ProfileSet Profiles(std::vector<std::string> header) {
  config::DataSource ds;
  ds.ID = "t";
  return FieldProfileMapInit(header, ds);
}

TEST(ProfileRow, ShortRowsCountMissingCellsAsNullAndLongRowsAreCut) {
  ProfileSet set = Profiles({"a", "b", "c"});
  std::vector<std::string_view> shortRow = {"1"};
  std::vector<std::string_view> longRow = {"1", "2", "3", "4"};
  std::vector<std::string_view> nullRow = {"", "null", "x"};
  AddEntityToProfile(shortRow, set.Fields, *set.Record, 0);
  AddEntityToProfile(longRow, set.Fields, *set.Record, 1);
  AddEntityToProfile(nullRow, set.Fields, *set.Record, 2);
  EXPECT_EQ(set.Fields[1]->NullCount, 2u);
  EXPECT_EQ(set.Fields[2]->TotalCount, 3u);
  EXPECT_EQ(set.Record->TotalCount, 3);
  EXPECT_EQ(set.Record->CompleteCount, 1);
  EXPECT_EQ(set.Record->FieldCompleteCount, 1 + 3 + 1);
  EXPECT_EQ(set.Record->PopulationDist, (std::map<int64_t, int64_t>{{1, 2}, {3, 1}}));
  set.Record->CalcStats();
  EXPECT_DOUBLE_EQ(set.Record->CompletedRatio, 1.0 / 3);
  EXPECT_DOUBLE_EQ(set.Record->AvgCompletion, 5.0 / 9);
}

TEST(ProfileRow, UniquenessSwitchFreezesNearUniqueColumnsAfterTheCheckRow) {
  // Generated CSV: an id column that never repeats and a status column that does.
  std::string text = "id,status\n";
  for (int i = 0; i < 250; ++i) text += "id" + std::to_string(i) + "," + (i % 2 ? "on" : "off") + "\n";
  ProfileSet set = Profiles({"id", "status"});
  CsvReader reader = CsvReader::FromMemory(text);
  ASSERT_TRUE(*reader.ReadRow());  // header
  ASSERT_TRUE(StreamProfileCSV(reader, set.Fields, *set.Record, /*checkUnique=*/100).ok());
  EXPECT_FALSE(set.Fields[0]->Exact);
  EXPECT_EQ(set.Fields[0]->ValuesDict.size(), 100u) << "frozen at the check row";
  EXPECT_EQ(set.Fields[0]->TotalCount, 250u) << "other counters keep counting";
  EXPECT_EQ(set.Fields[0]->MaximumVal, "id99");
  EXPECT_TRUE(set.Fields[1]->Exact);
  EXPECT_EQ(set.Fields[1]->ValuesDict.References("on").Count, 125u);
}

TEST(ProfileRow, MalformedRowsAreSkippedCountedAndTakeNoRowNumber) {
  struct Case {
    const char* name;
    std::string text;
    int64_t rows, malformed;
    std::vector<std::string> a_values;  // column a's values, in row-number order
  };
  const Case cases[] = {
      {"bare quote", "a,b\n1,x\n3,x\"y\n4,z\n", 2, 1, {"1", "4"}},
      {"text after a closing quote", "a,b\n\"1\"x,2\n3,4\n", 1, 1, {"3"}},
      {"unterminated quote at the end", "a,b\n1,2\n3,\"4\n", 1, 1, {"1"}},
      {"several", "a,b\n1\"\n2\n3\"\n4\n5,\"x\"y\n6\n", 3, 3, {"2", "4", "6"}},
      {"clean", "a,b\n1,2\n", 1, 0, {"1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProfileSet set = Profiles({"a", "b"});
    CsvReader reader = CsvReader::FromMemory(c.text);
    ASSERT_TRUE(*reader.ReadRow());
    ASSERT_TRUE(StreamProfileCSV(reader, set.Fields, *set.Record, 100).ok());
    EXPECT_EQ(set.Record->TotalCount, c.rows);
    EXPECT_EQ(set.Record->MalformedRows, c.malformed);
    for (size_t row = 0; row < c.a_values.size(); ++row) {
      const auto refs = set.Fields[0]->ValuesDict.References(c.a_values[row]);
      EXPECT_THAT(refs.Rows, ElementsAre(static_cast<int32_t>(row), -1, -1)) << c.a_values[row];
    }
  }
}

TEST(ProfileRow, AFailingInputEndsThePassKeepingEarlierRows) {
  std::string text = "a,b\n1,2\n3,4\n";
  ProfileSet set = Profiles({"a", "b"});
  // A stream that fails after the first two lines.
  std::istringstream in(text);
  CsvReader reader = CsvReader::FromStream(in, {.buffer_size = 8});
  ASSERT_TRUE(*reader.ReadRow());
  ASSERT_TRUE(*reader.ReadRow());
  in.setstate(std::ios::badbit);
  Status st = StreamProfileCSV(reader, set.Fields, *set.Record, 100);
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.ToString(), HasSubstr("read row 0: read CSV input"));
  EXPECT_EQ(set.Record->MalformedRows, 0);
}

TEST(ProfileTopK, KeepsHighestCountsWithTiesToTheSmallerValue) {
  FieldProfile fp;
  for (int i = 0; i < 3; ++i) Count(fp, "b", 10 + i);
  for (int i = 0; i < 3; ++i) Count(fp, "a", 20 + i);
  for (int i = 0; i < 5; ++i) Count(fp, "c", 30 + i);
  std::vector<KV> top = fp.TopKFromValuesDict(2, 1);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].Val, "c");
  EXPECT_EQ(top[0].Cnt, 5u);
  EXPECT_THAT(top[0].RowSample, ElementsAre(30));
  EXPECT_EQ(top[1].Val, "a");
  EXPECT_THAT(fp.TopKFromValuesDict(5, -1)[2].RowSample, ElementsAre(10, 11, 12));
  EXPECT_TRUE(fp.TopKFromValuesDict(0, 1).empty());
}

TEST(ProfileStats, LengthStatisticsUseTheValidCount) {
  FieldProfile fp;
  fp.TotalCount = 5;
  fp.NullCount = 1;
  fp.Stats.LengthArr = {{2, 2}, {4, 2}};
  fp.SingleFieldStats();
  EXPECT_DOUBLE_EQ(fp.Stats.AvgFieldLength, 3.0);
  EXPECT_DOUBLE_EQ(fp.Stats.StdevFieldLength, 1.0);
  fp.CalculateSummaries();
  EXPECT_EQ(fp.CompletedCount, 4u);
  EXPECT_DOUBLE_EQ(fp.EmptyRatio, 0.2);
  EXPECT_DOUBLE_EQ(fp.AverageLength, 3.0);
}

TEST(ProfileJson, SerialisedFormLeavesOutRunTimeState) {
  FieldProfile fp;
  fp.FieldName = "Email";
  Count(fp, "a@b.c");
  fp.Stats.MedianLength = 0;
  fp.Stats.NumericCount = 3;
  auto doc = ToJsonCompact(fp);
  ASSERT_TRUE(doc.ok());
  for (const char* absent : {"ValuesDict", "LengthBins", "LockedType", "OverrideSource", "\"Outliers\"",
                             "MedianLength", "LengthWasTrimmed"}) {
    EXPECT_THAT(*doc, Not(HasSubstr(absent)));
  }
  EXPECT_THAT(*doc, HasSubstr("\"NumericCount\":3"));
  EXPECT_THAT(*doc, HasSubstr("\"InferredDataType\":\"string\""));
  EXPECT_THAT(*doc, HasSubstr("\"Exact\":true"));
  // Declaration order.
  EXPECT_LT(doc->find("\"FieldName\""), doc->find("\"TopNValues\""));
  EXPECT_LT(doc->find("\"RuntimeValidators\""), doc->find("\"Exact\""));

  RecordProfile rp;
  rp.PopulationDist = {{10, 1}, {2, 5}};
  auto rec = ToJsonCompact(rp);
  ASSERT_TRUE(rec.ok());
  EXPECT_THAT(*rec, HasSubstr("\"PopulationDist\":{\"10\":1,\"2\":5}"));
  EXPECT_THAT(*rec, Not(HasSubstr("PrevProfileComparison")));
  // Malformed rows appear only when there were some, after the row count.
  EXPECT_THAT(*rec, Not(HasSubstr("MalformedRows")));
  rp.TotalCount = 2;
  rp.MalformedRows = 3;
  rec = ToJsonCompact(rp);
  ASSERT_TRUE(rec.ok());
  EXPECT_THAT(*rec, HasSubstr("\"TotalCount\":2,\"MalformedRows\":3,\"CompleteCount\""));
  RecordProfile recordBack;
  ASSERT_TRUE(ReadJsonInto(*rec, recordBack).ok());
  EXPECT_EQ(recordBack.MalformedRows, 3);

  // And back: what is written reads into an equal profile.
  FieldProfile back;
  ASSERT_TRUE(ReadJsonInto(*doc, back).ok());
  EXPECT_EQ(back.MinimumVal, "a@b.c");
  EXPECT_EQ(back.Stats.NumericCount, 3u);
}

class ProfileStepTest : public ::testing::Test {
 protected:
  std::shared_ptr<config::DataSource> Source(const std::string& name, const std::string& text) {
    auto ds = std::make_shared<config::DataSource>();
    ds->ID = name;
    ds->Config.Name = name;
    ds->Config.Type = "csv";
    ds->Config.ConnectionString = dir_.Write(name, text).string();
    return ds;
  }
  Status Run(std::shared_ptr<config::DataSource> ds) {
    config::FlowStep step;
    step.DataSource = ds;
    return ProfileHandler(step, ctx_);
  }
  testing_support::ScratchDir dir_;
  run::RuntimeContext ctx_;
};

TEST_F(ProfileStepTest, ProfilesAFileAndCountsRuns) {
  auto ds = Source("people.csv", "\xEF\xBB\xBFName;Name; Age \nAnn;x;30\nBob;;\n");
  ASSERT_TRUE(Run(ds).ok());
  EXPECT_EQ(ds->Config.Delimiter, ';');
  EXPECT_THAT(ds->Runtime->Fields, ElementsAre("Name", "Name_2", "Age"));
  const auto& rp = *ds->Runtime->DSProfile;
  EXPECT_EQ(rp.TotalCount, 2);
  EXPECT_EQ(rp.Delimiter, ";");
  EXPECT_EQ(rp.RunID, 1);
  EXPECT_DOUBLE_EQ(rp.CompletedRatio, 0.5);
  const auto& age = *ds->Runtime->DataProfile.at("Age");
  EXPECT_EQ(age.SourceOrder, 2);
  EXPECT_EQ(age.NullCount, 1u);
  EXPECT_EQ(age.InferredDataType, "integer");
  ASSERT_TRUE(Run(ds).ok());
  EXPECT_EQ(ds->Runtime->DSProfile->RunID, 2);
  EXPECT_EQ(ds->Runtime->DataProfile.at("Age")->RunID, 2);
}

TEST_F(ProfileStepTest, ExportStylesAndMalformedRows) {
  // Each input holds the same three rows under the same header, written as
  // some exporter writes it; every row is read.
  const std::string plain = "name,addr,phone\nAnn,\"1 Main St, Leeds\",0113\nBob,2 High St,0114\nCy,,0115\n";
  auto utf16 = [](std::string_view ascii, bool big_endian) {
    std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
    return out;
  };
  std::string lone_cr = plain;
  std::replace(lone_cr.begin(), lone_cr.end(), '\n', '\r');
  std::string mixed = "name,addr,phone\r\nAnn,\"1 Main St, Leeds\",0113\rBob,2 High St,0114\nCy,,0115\r";
  struct Case {
    const char* name;
    std::string text;
    const char* encoding_log;
  };
  const Case cases[] = {
      {"plain", plain, "utf-8, LF"},
      {"blanks before quotes", "\"name\", \"addr\", \"phone\"\n\"Ann\", \"1 Main St, Leeds\", \"0113\"\n"
                               "\"Bob\",  \"2 High St\", \"0114\"\n\"Cy\", \"\", \"0115\"\n", "utf-8, LF"},
      {"lone CR line ends", lone_cr, "utf-8, CR line ends"},
      {"mixed line ends", mixed, "utf-8, mixed"},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + plain, "utf-8 (byte-order mark), LF"},
      {"UTF-16LE", utf16(plain, false), "utf-16le, LF"},
      {"UTF-16BE with CR LF", utf16("name,addr,phone\r\nAnn,\"1 Main St, Leeds\",0113\r\nBob,2 High St,0114\r\n"
                                    "Cy,,0115\r\n", true), "utf-16be, CR LF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    auto ds = Source("export.csv", c.text);
    ASSERT_TRUE(Run(ds).ok());
    EXPECT_EQ(ds->Config.Delimiter, ',');
    EXPECT_THAT(ds->Runtime->Fields, ElementsAre("name", "addr", "phone"));
    const auto& rp = *ds->Runtime->DSProfile;
    EXPECT_EQ(rp.TotalCount, 3);
    EXPECT_EQ(rp.MalformedRows, 0);
    const auto& addr = *ds->Runtime->DataProfile.at("addr");
    EXPECT_TRUE(addr.ValuesDict.contains("1 Main St, Leeds"));
    EXPECT_EQ(addr.NullCount, 1u);
    EXPECT_TRUE(ds->Runtime->DataProfile.at("phone")->ValuesDict.contains("0115")) << "no CR kept in a value";
    EXPECT_THAT(capture.Text(), HasSubstr(c.encoding_log));
  }

  LogCapture capture;
  auto bad = Source("bad.csv", "a,b\n1,x\n3,x\"y\n4,z\n");
  ASSERT_TRUE(Run(bad).ok());
  EXPECT_EQ(bad->Runtime->DSProfile->TotalCount, 2);
  EXPECT_EQ(bad->Runtime->DSProfile->MalformedRows, 1);
  EXPECT_THAT(capture.Text(), HasSubstr("bad.csv: skipped 1 malformed row (line 3); the first: parse error on line 3, "
                                        "column 4: bare \" in non-quoted field"));
}

TEST_F(ProfileStepTest, HeaderOnlyAndUnreadableInputs) {
  auto headerOnly = Source("h.csv", "a,b\n");
  ASSERT_TRUE(Run(headerOnly).ok());
  EXPECT_EQ(headerOnly->Runtime->DSProfile->TotalCount, 0);
  EXPECT_EQ(headerOnly->Runtime->DSProfile->CompletedRatio, 0);
  EXPECT_EQ(headerOnly->Runtime->DataProfile.at("a")->TotalCount, 0u);

  auto empty = Source("e.csv", "");
  Status st = Run(empty);
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.ToString(), HasSubstr("read header: "));
  EXPECT_EQ(empty->Runtime->DSProfile, nullptr);

  auto missing = Source("m.csv", "");
  missing->Config.ConnectionString = dir_.path() / "nope.csv";
  EXPECT_FALSE(Run(missing).ok());
}

TEST_F(ProfileStepTest, TextSourcesAndSparseColumns) {
  auto ds = std::make_shared<config::DataSource>();
  ds->ID = "text";
  ds->Config.Type = "text";
  // Column c is sparse (1 of 5 rows); rows missing only c count as complete
  // once c is ignored, the row missing b does not.
  ds->Config.ConnectionString = "a|b|c\n1|2|\n3|4|\n5|6|x\n7||\n9|10|\n";
  ASSERT_TRUE(Run(ds).ok());
  const auto& rp = *ds->Runtime->DSProfile;
  EXPECT_EQ(rp.Delimiter, "|");
  EXPECT_EQ(rp.SparseColumnsCount, 1);
  EXPECT_DOUBLE_EQ(rp.CompletedRatio, 0.2);
  EXPECT_DOUBLE_EQ(rp.AdjustedCompletionRatio, 0.8);
  EXPECT_GT(rp.StdDevCompletion, 0.0);
}

TEST_F(ProfileStepTest, HardOverridesLockTypeAndStructure) {
  ctx_.RerunEnabled = true;
  ctx_.OverrideRigidity = "hard";
  auto ds = Source("o.csv", "code,qty\nAB1,5\nCD2,6\n");
  ctx_.GlobalOverrides["code"].DataType = "string";
  ctx_.GlobalOverrides["qty"].DataType = "float";
  ctx_.OverrideIndex["o.csv"]["code"].Structure = "LLd";  // replaces the global entry for code
  LogCapture capture;
  ASSERT_TRUE(Run(ds).ok());
  const auto& code = *ds->Runtime->DataProfile.at("code");
  const auto& qty = *ds->Runtime->DataProfile.at("qty");
  EXPECT_TRUE(code.LockedStructure);
  EXPECT_FALSE(code.LockedType);
  EXPECT_EQ(code.InferredStructure, "LLd");
  EXPECT_TRUE(qty.LockedType);
  EXPECT_EQ(qty.InferredDataType, "float") << "the lock survives inference";
  EXPECT_EQ(qty.OverrideSource, "client");
  EXPECT_THAT(capture.Text(), HasSubstr("[rerun=true][rigidity=hard] applied overrides: 2 fields for o.csv"));
}

}  // namespace
}  // namespace quorvel::profile

namespace quorvel::profile {
namespace {

// Exact duplicate rows are counted after the same trimming as the cells;
// numeric columns carry numeric figures beside their lexical extremes.
TEST_F(ProfileStepTest, DuplicateRowsAndNumericFigures) {
  auto ds = Source("orders.csv",
                   "id,qty,note\n"
                   "1,10,a\n"
                   "2,20,b c\n"
                   " 1 ,10 ,a\n"   // the first row again, with blanks
                   "2,20,b c\n"     // the second row again
                   "2,20,b c\n"     // and again
                   "3,30,\n"
                   "3,30\n"         // a missing cell is an empty one
                   "4,40,bc\n");
  ASSERT_TRUE(Run(ds).ok());
  EXPECT_EQ(ds->Runtime->DSProfile->DuplicateRows, 4);

  const FieldStats& qty = ds->Runtime->DataProfile.at("qty")->Stats;
  ASSERT_EQ(ds->Runtime->DataProfile.at("qty")->InferredDataType, "integer");
  EXPECT_EQ(qty.NumericMin, 10.0);
  EXPECT_EQ(qty.NumericMax, 40.0);
  // 10, 20, 10, 20, 20, 30, 30, 40.
  EXPECT_DOUBLE_EQ(*qty.NumericMean, 22.5);
  EXPECT_NEAR(*qty.NumericStdDev, 10.3510, 1e-4);
  // Lexical extremes stay as they were.
  EXPECT_EQ(ds->Runtime->DataProfile.at("qty")->MaximumVal, "40");
  EXPECT_FALSE(ds->Runtime->DataProfile.at("note")->Stats.NumericMean);

  auto rec = ToJsonCompact(*ds->Runtime->DSProfile);
  ASSERT_TRUE(rec.ok());
  EXPECT_THAT(*rec, HasSubstr("\"DuplicateRows\":4"));
  auto field = ToJsonCompact(*ds->Runtime->DataProfile.at("qty"));
  ASSERT_TRUE(field.ok());
  EXPECT_THAT(*field, HasSubstr("\"NumericMean\":22.5"));
  EXPECT_THAT(*field, HasSubstr("\"TrimmedCount\":1"));
}

TEST(ProfileStepLarge, NearUniqueColumnCountsAreExtrapolatedAfterTheSwitch) {
  std::string text = "id,flag\n";
  text.reserve(250000 * 12);
  text = "id,flag,amount\n";
  for (int i = 0; i < 250000; ++i) {
    text += "k" + std::to_string(i) + (i % 2 ? ",y," : ",n,") + std::to_string(i) + "\n";
  }
  auto ds = std::make_shared<config::DataSource>();
  ds->ID = "big";
  ds->Config.Type = "text";
  ds->Config.ConnectionString = std::move(text);
  run::RuntimeContext ctx;
  config::FlowStep step;
  step.DataSource = ds;
  SetLogSink([](std::string_view) {});
  Status st = ProfileHandler(step, ctx);
  SetLogSink(nullptr);
  ASSERT_TRUE(st.ok());
  const auto& id = *ds->Runtime->DataProfile.at("id");
  EXPECT_FALSE(id.Exact);
  EXPECT_EQ(id.ValuesDict.size(), 100000u);
  EXPECT_EQ(id.DistinctCount, 250000u);
  EXPECT_EQ(id.UniqueCount, 250000u);
  const auto& flag = *ds->Runtime->DataProfile.at("flag");
  EXPECT_TRUE(flag.Exact);
  EXPECT_EQ(flag.DistinctCount, 2u);
  // Numbers of the frozen dictionary and of the cells after it, together.
  const auto& amount = *ds->Runtime->DataProfile.at("amount");
  ASSERT_FALSE(amount.Exact);
  EXPECT_EQ(amount.Stats.NumericMin, 0.0);
  EXPECT_EQ(amount.Stats.NumericMax, 249999.0);
  EXPECT_DOUBLE_EQ(*amount.Stats.NumericMean, 124999.5);
  EXPECT_NEAR(*amount.Stats.NumericStdDev, std::sqrt(250000.0 * 250001.0 / 12), 1e-6);
}

}  // namespace
}  // namespace quorvel::profile
