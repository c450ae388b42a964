/*
 * Checks JSON writing and reading, the text forms of numbers, member lists, error chains and log
 * lines, by comparing exact texts and field values. A record takes part through two free
 * functions, ReadJson and WriteJson, overloaded for its type; ToJsonCompact, ToJsonDocument and
 * ReadJsonInto reach them, and a nested record goes the same way. Sample spells out its members
 * once per direction, while Listed names them in one template that both directions walk. Tests
 * build their own records, so the state to watch is the log sink, which one test replaces and must
 * put back.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"
#include "util/json_members.h"
#include "util/json_reader.h"
#include "util/json_writer.h"
#include "util/logger.h"
#include "util/text_format.h"

namespace quorvel {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A small record exercising the binder: scalars, containers, an optional and
// a nested record, written in declaration order.
struct Inner {
  int Level = 0;
  std::string Label;
};

// The initial values take part in the tests: a member that is missing or refused keeps them, so a
// refused document is checked by Count still being 0.
struct Sample {
  std::string Name;
  int32_t Count = 0;
  // Unsigned next to the signed Count so that the range checks differ: -1 suits Count but not
  // Size, and 4294967295 is the highest value Size takes.
  uint32_t Size = 0;
  double Ratio = 0;
  bool Flag = false;
  std::vector<std::string> Tags;
  std::map<std::string, int> Scores;
  std::optional<std::string> Note;
  Inner Nested;
};

// A mismatch is kept in r instead of being returned, so the calls run to the end: label is still
// filled when level had the wrong type.
void ReadJson(JsonReader& r, const Json& j, Inner& v) {
  r.Field(j, "level", v.Level);
  r.Field(j, "label", v.Label);
}
// Members must stand between BeginObject and EndObject, and they appear in the document in the
// order of these calls.
void WriteJson(JsonWriter& w, const Inner& v) {
  w.BeginObject();
  WriteMember(w, "level", v.Level);
  WriteMember(w, "label", v.Label);
  w.EndObject();
}

// The first mismatch is the one reported, so the order of these calls matters when several members
// are wrong: name is met before nested.level.
void ReadJson(JsonReader& r, const Json& j, Sample& v) {
  r.Field(j, "name", v.Name);
  r.Field(j, "count", v.Count);
  r.Field(j, "size", v.Size);
  r.Field(j, "ratio", v.Ratio);
  r.Field(j, "flag", v.Flag);
  r.Field(j, "tags", v.Tags);
  r.Field(j, "scores", v.Scores);
  r.Field(j, "note", v.Note);
  r.Field(j, "nested", v.Nested);
}
// The layout test compares the whole text, so moving a line here changes its result. No entry has
// an omit rule, which is why an absent Note comes out as null.
void WriteJson(JsonWriter& w, const Sample& v) {
  w.BeginObject();
  WriteMember(w, "name", v.Name);
  WriteMember(w, "count", v.Count);
  WriteMember(w, "size", v.Size);
  WriteMember(w, "ratio", v.Ratio);
  WriteMember(w, "flag", v.Flag);
  WriteMember(w, "tags", v.Tags);
  WriteMember(w, "scores", v.Scores);
  WriteMember(w, "note", v.Note);
  WriteMember(w, "nested", v.Nested);
  w.EndObject();
}

// Uses EXPECT because ASSERT returns without a value and cannot stand in a function that returns a
// string. A failed write is recorded and gives an empty text, so the result is dereferenced only
// when there is one.
std::string Compact(const auto& value) {
  Result<std::string> out = ToJsonCompact(value);
  EXPECT_TRUE(out.ok()) << out.error().ToString();
  return out.ok() ? *out : std::string();
}

// ---- writer ---------------------------------------------------------------

TEST(JsonWriterTest, EscapesStrings) {
  struct Case {
    const char* name;
    // A std::string and not a char pointer, because one case holds a zero byte, where a pointer's
    // text would end.
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"html characters", "<a href=x>&amp;</a>", R"("\u003ca href=x\u003e\u0026amp;\u003c/a\u003e")"},
      {"quote and backslash", "say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"line feed, return, tab", "a\nb\rc\td", R"("a\nb\rc\td")"},
      {"other control characters", std::string("\x01\x1f", 2) + std::string(1, '\0'), R"("\u0001\u001f\u0000")"},
      {"delete kept", "\x7f", "\"\x7f\""},
      {"valid multi-byte kept", "caf\xc3\xa9 \xf0\x9f\x93\xa6", "\"caf\xc3\xa9 \xf0\x9f\x93\xa6\""},
      {"lone invalid byte", "a\xff" "b", R"("a\ufffdb")"},
      {"truncated sequence, one per byte", "x\xe2\x82", R"("x\ufffd\ufffd")"},
      {"overlong encoding", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"encoded surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"line separator", "a\xe2\x80\xa8" "b", R"("a\u2028b")"},
      {"paragraph separator", "\xe2\x80\xa9", R"("\u2029")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // AppendJsonString adds to the string it is given, quotes included, so each case starts with
    // an empty one. The same text must also come out of the full writer.
    std::string direct;
    AppendJsonString(direct, c.in);
    EXPECT_EQ(direct, c.want);
    EXPECT_EQ(Compact(c.in), c.want);
  }
}

TEST(JsonWriterTest, EscapesMapKeysLikeValues) {
  std::map<std::string, int> m{{"a<b", 1}};
  EXPECT_EQ(Compact(m), R"({"a\u003cb":1})");
}

TEST(JsonWriterTest, WritesNumbersInShortestExactForm) {
  struct Case {
    double in;
    const char* want;
  };
  // The cases stand on both sides of the change to exponent form: 1e20 is written out in digits
  // and 1e21 is not, 1e-6 is written out and 9.99e-7 is not. The sum 0.1 + 0.2 needs all 17
  // digits, since 0.3 would read back as a different double.
  const Case cases[] = {
      {1.0, "1"},
      {0.0, "0"},
      {0.05, "0.05"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456789.0, "123456789"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-6, "0.000001"},
      {9.99e-7, "9.99e-7"},
      {1e-7, "1e-7"},
      {-1.25e-8, "-1.25e-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatJsonNumber(c.in), c.want);
    EXPECT_EQ(Compact(c.in), c.want);
  }
  // 64-bit integers must not pass through a double, which holds 53 bits of precision: the highest
  // uint64_t would become 18446744073709551616.
  EXPECT_EQ(Compact(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(Compact(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
}

TEST(JsonWriterTest, NonFiniteNumberFailsTheDocument) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    Sample s;
    s.Ratio = bad;
    Result<std::string> doc = ToJsonDocument(s);
    ASSERT_FALSE(doc.ok());
    EXPECT_THAT(doc.error().ToString(), StartsWith("json: unsupported value: "));
    // The bad number comes second, after a good one has been handled, and must still fail the
    // whole text.
    EXPECT_FALSE(ToJsonCompact(std::vector<double>{1, bad}).ok());
  }
}

TEST(JsonWriterTest, IndentedDocumentLayout) {
  Sample s;
  s.Name = "n";
  s.Count = 2;
  s.Ratio = 0.5;
  s.Tags = {"x", "y"};
  s.Nested.Level = 3;
  // Scores stays empty and Note absent.
  Result<std::string> doc = ToJsonDocument(s);
  ASSERT_TRUE(doc.ok());
  // Each level indents by two blanks, an empty map stays on one line as {}, and a line break ends
  // the document. The compact form below has none of these breaks.
  EXPECT_EQ(*doc,
            "{\n"
            "  \"name\": \"n\",\n"
            "  \"count\": 2,\n"
            "  \"size\": 0,\n"
            "  \"ratio\": 0.5,\n"
            "  \"flag\": false,\n"
            "  \"tags\": [\n"
            "    \"x\",\n"
            "    \"y\"\n"
            "  ],\n"
            "  \"scores\": {},\n"
            "  \"note\": null,\n"
            "  \"nested\": {\n"
            "    \"level\": 3,\n"
            "    \"label\": \"\"\n"
            "  }\n"
            "}\n");
  EXPECT_EQ(*ToJsonDocument(std::vector<int>{}), "[]\n");
  EXPECT_EQ(Compact(s),
            R"({"name":"n","count":2,"size":0,"ratio":0.5,"flag":false,"tags":["x","y"],)"
            R"("scores":{},"note":null,"nested":{"level":3,"label":""}})");
}

TEST(JsonWriterTest, MapsInAscendingKeyText) {
  std::map<std::string, int> text{{"b", 2}, {"B", 1}, {"a", 3}};
  EXPECT_EQ(Compact(text), R"({"B":1,"a":3,"b":2})");

  // Integer keys are written as decimal texts and ordered as those texts.
  std::map<int, std::string> ints{{2, "two"}, {10, "ten"}, {1, "one"}, {-3, "minus"}};
  // The map itself runs -3, 1, 2, 10, so the writer has to reorder: as text "10" comes before "2"
  // because '1' is below '2', and '-' is below the digits.
  EXPECT_EQ(Compact(ints), R"({"-3":"minus","1":"one","10":"ten","2":"two"})");

  // A text map with its own ordering is still written in byte order.
  std::map<std::string, int, std::greater<>> reversed{{"a", 1}, {"c", 3}, {"b", 2}};
  EXPECT_EQ(Compact(reversed), R"({"a":1,"b":2,"c":3})");
}

// ---- text forms of reals --------------------------------------------------

TEST(FormatRealTest, ShortestFormWithExponentOutsideTheUsualRange) {
  struct Case {
    double in;
    const char* want;
  };
  // These forms differ from the JSON ones: the exponent has at least two digits (1e-05), 123456789
  // already takes an exponent, and values that are not finite get a name where the JSON writer
  // fails.
  const Case cases[] = {
      {1.5, "1.5"},
      {0, "0"},
      {-0.25, "-0.25"},
      {0.001, "0.001"},
      {0.0001, "0.0001"},
      {1e-5, "1e-05"},
      {100000, "100000"},
      {999999, "999999"},
      {1.5e6, "1.5e+06"},
      {123456789, "1.23456789e+08"},
      {1e21, "1e+21"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const Case& c : cases) {
    // Compares texts, so the NaN case works although NaN is not equal to itself.
    EXPECT_EQ(FormatReal(c.in), c.want) << "for " << c.want;
  }
}

// ---- reader ---------------------------------------------------------------

TEST(JsonReaderTest, ReadsEveryKindOfField) {
  Sample s;
  Status st = ReadJsonInto(R"({"name":"n","count":-4,"size":7,"ratio":0.25,"flag":true,
      "tags":["a","b"],"scores":{"x":1,"y":2},"note":"hi","nested":{"level":9,"label":"l"}})",
                           s);
  ASSERT_TRUE(st.ok()) << st.ToString();
  EXPECT_EQ(s.Name, "n");
  EXPECT_EQ(s.Count, -4);
  EXPECT_EQ(s.Size, 7u);
  EXPECT_EQ(s.Ratio, 0.25);
  EXPECT_TRUE(s.Flag);
  EXPECT_EQ(s.Tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(s.Scores, (std::map<std::string, int>{{"x", 1}, {"y", 2}}));
  // An empty optional is unequal to any text, so this also checks that Note has a value.
  EXPECT_EQ(s.Note, "hi");
  EXPECT_EQ(s.Nested.Level, 9);
  EXPECT_EQ(s.Nested.Label, "l");
}

TEST(JsonReaderTest, MatchesMemberNamesIgnoringCase) {
  Sample s;
  ASSERT_TRUE(ReadJsonInto(R"({"NAME":"upper","Count":3,"NESTED":{"Level":2}})", s).ok());
  EXPECT_EQ(s.Name, "upper");
  EXPECT_EQ(s.Count, 3);
  EXPECT_EQ(s.Nested.Level, 2);

  // When both spellings occur the exact one wins, wherever it stands.
  for (const char* doc : {R"({"NAME":"upper","name":"exact"})", R"({"name":"exact","NAME":"upper"})"}) {
    Sample t;
    ASSERT_TRUE(ReadJsonInto(doc, t).ok());
    // With both orders tried, a reader that simply took the first or the last match would fail one
    // of them.
    EXPECT_EQ(t.Name, "exact") << doc;
  }
}

TEST(JsonReaderTest, UnknownMembersIgnoredAndMissingOnesLeaveFieldsAlone) {
  Sample s;
  // The preset values differ from the defaults, so a field that was reset can be told from one
  // left alone.
  s.Name = "kept";
  s.Count = 11;
  s.Tags = {"t"};
  s.Note = "note";
  ASSERT_TRUE(ReadJsonInto(R"({"unknown":[1,2,{"x":null}],"other":"x","flag":true})", s).ok());
  EXPECT_EQ(s.Name, "kept");
  EXPECT_EQ(s.Count, 11);
  EXPECT_EQ(s.Tags, std::vector<std::string>{"t"});
  EXPECT_EQ(s.Note, "note");
  EXPECT_TRUE(s.Flag);
}

TEST(JsonReaderTest, NullLeavesScalarsAndEmptiesContainersAndOptionals) {
  Sample s;
  s.Name = "kept";
  s.Count = 5;
  s.Tags = {"t"};
  s.Note = "note";
  // Null is not the same as a missing member: both leave Name and Count alone, but null empties
  // Tags and Note, which a missing member would keep.
  ASSERT_TRUE(ReadJsonInto(R"({"name":null,"count":null,"tags":null,"note":null})", s).ok());
  EXPECT_EQ(s.Name, "kept");
  EXPECT_EQ(s.Count, 5);
  EXPECT_TRUE(s.Tags.empty());
  EXPECT_FALSE(s.Note.has_value());
}

TEST(JsonReaderTest, TypeMismatchReportedAfterTheRestIsRead) {
  Sample s;
  // Two members have the wrong type, name and nested.level; the others are right and must be
  // filled all the same.
  Status st = ReadJsonInto(R"({"name":5,"count":7,"tags":["a"],"nested":{"level":"x","label":"l"},"flag":true})", s);
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.ToString(), StartsWith("json: cannot read "));
  // The first mismatch is the one reported, and names its field.
  EXPECT_THAT(st.ToString(), HasSubstr("field name of type string"));
  EXPECT_EQ(s.Name, "");
  EXPECT_EQ(s.Count, 7);
  EXPECT_EQ(s.Tags, std::vector<std::string>{"a"});
  EXPECT_EQ(s.Nested.Label, "l");
  EXPECT_TRUE(s.Flag);

  // Needs a document of its own, because in the one above the mismatch in name is reported and
  // hides the nested one. The path joins the names with a dot.
  Sample t;
  Status nested = ReadJsonInto(R"({"nested":{"level":"x"}})", t);
  ASSERT_FALSE(nested.ok());
  EXPECT_THAT(nested.ToString(), HasSubstr("nested.level"));
}

TEST(JsonReaderTest, IntegerAndKindChecks) {
  struct Case {
    const char* doc;
    bool ok;
  };
  // Integers are judged by spelling as well as value: 5.0 and 1e2 are whole but refused for count,
  // while 3 is fine for a double. The bounds are those of 32 bits: 2147483648 is one above the
  // highest int32_t.
  const Case cases[] = {
      {R"({"count":7})", true},
      {R"({"count":-2147483648})", true},
      {R"({"count":5.5})", false},
      {R"({"count":5.0})", false},
      {R"({"count":1e2})", false},
      {R"({"count":"7"})", false},
      {R"({"count":2147483648})", false},
      {R"({"size":-1})", false},
      {R"({"size":4294967295})", true},
      {R"({"ratio":3})", true},
      {R"({"ratio":"0.5"})", false},
      {R"({"flag":1})", false},
      {R"({"tags":"a"})", false},
      {R"({"tags":[1]})", false},
      {R"({"scores":[]})", false},
      {R"({"nested":[]})", false},
      {R"([1,2])", false},
  };
  for (const Case& c : cases) {
    Sample s;
    Status st = ReadJsonInto(c.doc, s);
    EXPECT_EQ(st.ok(), c.ok) << c.doc << " -> " << st.ToString();
    if (!c.ok) EXPECT_EQ(s.Count, 0) << c.doc;
  }
}

TEST(JsonReaderTest, SyntaxErrorsFail) {
  // A number beyond a double's range threw out of the parser and ended the
  // program; it is a refused document like any other.
  for (const char* doc : {"", "{", R"({"name":})", "[1,]", "{} x", "{'name':'n'}", R"({"name":"n",})",
                          R"({"name":"n","size":1e400})", "-1e99999"}) {
    Sample s;
    Status st = ReadJsonInto(doc, s);
    ASSERT_FALSE(st.ok()) << doc;
    EXPECT_THAT(st.ToString(), StartsWith("invalid JSON")) << doc;
    // Holds even for the documents where a good name stands before the error, so no field is set
    // until the whole text has parsed.
    EXPECT_EQ(s.Name, "");
  }
  EXPECT_FALSE(ParseJsonText("nul").ok());
  // Blanks around the value are accepted, and a bare number is a complete document.
  EXPECT_TRUE(ParseJsonText(" 42 ").ok());
}

TEST(JsonRoundTripTest, WrittenRecordReadsBackEqual) {
  Sample s;
  s.Name = "<&>\"\xe2\x80\xa8";
  s.Count = -1;
  // Above the int32_t maximum of 2147483647, so a signed step on the way would spoil it.
  s.Size = 4000000000u;
  s.Ratio = 1e-7;
  s.Tags = {"", "b"};
  s.Scores = {{"10", 1}, {"2", 2}};
  s.Note = "n";
  s.Nested = {4, "x"};
  Result<std::string> doc = ToJsonDocument(s);
  ASSERT_TRUE(doc.ok());
  Sample back;
  ASSERT_TRUE(ReadJsonInto(*doc, back).ok());
  // Sample has no equality operator, so the written texts are compared. Name and Ratio are also
  // compared directly, since equal texts could hide a loss that the writer makes both times.
  EXPECT_EQ(Compact(back), Compact(s));
  EXPECT_EQ(back.Name, s.Name);
  EXPECT_EQ(back.Ratio, s.Ratio);
}

// ---- member lists ---------------------------------------------------------

// A record bound from one member list, with every way a member can be left
// out of the document or out of reading.
struct Listed {
  // The tests fill this record by position, as in Listed{"a", "l", "h", ...}, so the order of the
  // fields must stay in step with them.
  std::string Id;
  std::string Label;
  std::optional<std::string> Hint;
  double Weight = 0;
  bool Flag = false;
  std::optional<int> Limit;
  std::vector<int> Shown;
};

// Record is deduced as const Listed for writing and as Listed for reading, so one list serves
// both. The type of the third argument says when a member is left out; id has none and is written
// even when empty. fn is called repeatedly, so it is not forwarded.
template <class Record, class Fn>
void ForEachListedMember(Record& v, Fn&& fn) {
  fn("id", v.Id);
  fn("label", v.Label, OmitEmpty{});
  fn("hint", v.Hint, OmitEmpty{});
  fn("weight", v.Weight, OmitZero{});
  fn("flag", v.Flag, OmitZero{});
  fn("limit", v.Limit, OmitAbsent{});
  fn("shown", v.Shown, WriteOnly{});
}

void ReadJson(JsonReader& r, const Json& j, Listed& v) { ForEachListedMember(v, MemberReader(r, j)); }
// The list visits members and nothing else, so the braces are written here.
void WriteJson(JsonWriter& w, const Listed& v) {
  w.BeginObject();
  ForEachListedMember(v, MemberWriter(w));
  w.EndObject();
}

TEST(JsonMemberListTest, WritesEachMemberAsItsEntrySays) {
  Listed emptyHint;
  emptyHint.Hint = "";
  Listed zeroLimit;
  // -0.0 compares equal to 0, so OmitZero drops it. Limit is 0 too but is kept, because OmitAbsent
  // asks whether the optional has a value.
  zeroLimit.Weight = -0.0;
  zeroLimit.Limit = 0;
  Listed full{"a", "l", "h", -0.5, true, 7, {1}};
  const struct {
    const char* name;
    Listed value;
    const char* json;
  } cases[] = {
      {"defaults", Listed{}, R"({"id":"","shown":[]})"},
      {"present but empty optional", emptyHint, R"({"id":"","shown":[]})"},
      {"zero limit is present, negative zero is zero", zeroLimit, R"({"id":"","limit":0,"shown":[]})"},
      {"everything set", full, R"({"id":"a","label":"l","hint":"h","weight":-0.5,"flag":true,"limit":7,"shown":[1]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Compact(c.value), c.json) << c.name;
}

TEST(JsonMemberListTest, ReadsEveryMemberButTheWriteOnlyOnes) {
  Listed back;
  // Neither empty nor the document's [1], so both clearing and reading the member would show.
  back.Shown = {5};
  ASSERT_TRUE(ReadJsonInto(R"({"id":"a","label":"l","hint":"h","weight":-0.5,"flag":true,"limit":7,"shown":[1]})", back)
                  .ok());
  EXPECT_EQ(back.Shown, std::vector<int>{5});
  // Set to match the full record, so that the comparison of texts covers the members that were
  // read.
  back.Shown = {1};
  EXPECT_EQ(Compact(back), Compact(Listed{"a", "l", "h", -0.5, true, 7, {1}}));
}

// ---- errors and logging ---------------------------------------------------

TEST(ErrorTest, PrintsMessageThenCauseChain) {
  Error root("disk full");
  Error mid = Wrap("write profile", root);
  Error outer = Wrap("outer", mid);
  EXPECT_EQ(Wrap("outer", Error("cause")).ToString(), "outer: cause");
  EXPECT_EQ(outer.ToString(), "outer: write profile: disk full");
  EXPECT_EQ(outer.Message(), "outer");
  // Must be an ASSERT, as the next line dereferences the pointer.
  ASSERT_NE(outer.Cause(), nullptr);
  EXPECT_EQ(outer.Cause()->ToString(), "write profile: disk full");
  // Root follows the causes to the innermost error: outer, then "write profile", then "disk full".
  EXPECT_EQ(outer.Root().Message(), "disk full");
  EXPECT_EQ(root.Cause(), nullptr);

  Status st = Wrap("load", Error("bad"));
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(st.ToString(), "load: bad");
  EXPECT_EQ(Status::Ok().ToString(), "");
}

TEST(LoggerTest, JoinsOperandsWithSingleBlanks) {
  LogCapture capture;
  Log("count", 3, "ratio", 0.5, "err", Wrap("outer", Error("cause")), true);
  Log("second");
  // Captured lines are joined by a line break with none at the end, and carry no date prefix.
  EXPECT_EQ(capture.Text(), "count 3 ratio 0.5 err outer: cause true\nsecond");
}

TEST(LoggerTest, LinesCarryLocalDateAndTimePrefix) {
  std::vector<std::string> lines;
  // The line is a view, so it is copied into a string that can be kept after the call.
  SetLogSink([&](std::string_view line) { lines.emplace_back(line); });
  Log("hello", "world");
  // The sink refers to the local vector, so it is removed before the ASSERT below, which may leave
  // the test early and would otherwise leave a dangling reference behind.
  SetLogSink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::MatchesRegex(
                            "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} hello world"));
}

}  // namespace
}  // namespace quorvel
