// Turning delimited text into data sources, headers and records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "ingest/data_sources.h"
#include "ingest/delimiter.h"
#include "ingest/file_names.h"
#include "ingest/header.h"
#include "ingest/records.h"
#include "support/run_program.h"
#include "util/logger.h"

namespace quorvel::ingest {
namespace {

using namespace quorvel::model;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing_support::ScratchDir;

TEST(IngestNames, FileNamesGiveIdentifiersAndDisplayNames) {
  struct Case {
    std::string path, id, name;
  };
  // The ID loses the folder, everything from the first dot and the part after the last underscore;
  // the display name then turns underscores into spaces. Files that differ in the last part alone,
  // such as sales_jan and sales_feb, therefore share an ID. A trailing slash is ignored, and
  // backslashes separate folders too.
  const Case cases[] = {
      {"in/customer_data_2024.csv", "customer_data", "customer data"},
      {"sales.csv", "sales", "sales"},
      {"a.b_c.csv", "a", "a"},
      {"report_v2", "report", "report"},
      {"C:\\in\\Sales_Report_Q1.csv", "Sales_Report", "Sales Report"},
      {"dir/sub/", "sub", "sub"},
  };
  for (const auto& c : cases) {
    DataSourceNames n = DeriveDataSourceNames(c.path);
    EXPECT_EQ(n.ID, c.id) << c.path;
    EXPECT_EQ(n.Name, c.name) << c.path;
  }
  EXPECT_EQ(NormalizeKeyToFilename(""), ".");
  EXPECT_EQ(NormalizeKeyToFilename("a\\b\\c.csv"), "c.csv");
  // Unlike the names above, this keeps the folders as part of the name, so equal file names in
  // different folders stay apart. Letters become lower case, while a colon is kept.
  EXPECT_EQ(SafeFileName("Data/Sales Q1.csv"), "data_sales_q1_csv");
  EXPECT_EQ(SafeFileName("C:\\In\\x.CSV"), "c:_in_x_csv");
  // A NUL would cut an upload's path short, and two names would share a file.
  EXPECT_EQ(SafeFileName(std::string("a\0/../x\tb\x7F.csv", 14)), "a_____x_b__csv");
}

TEST(IngestDelimiter, FirstCandidateInTheFirstLineWins) {
  struct Case {
    std::string text;
    char want;
  };
  // First means first in order of preference, not in the text: in "a;b,c" the semicolon comes
  // earlier but the comma wins. Later lines have no say, and a line without any candidate falls
  // back to a comma.
  const Case cases[] = {
      {"a;b,c\n1;2,3\n", ','},
      {"a|b\n1,2\n", '|'},
      {"name\tnote\nx\ty, z\n", '\t'},
      {"name\tnote, more\n1\t2\n", ','},  // a tab file whose header holds a comma
      {"a;b\n", ';'},
      {"single\nvalue\n", ','},
      {"", ','},
  };
  for (const auto& c : cases) EXPECT_EQ(InferDelimiter(c.text), c.want) << c.text;
}

// `ascii` as UTF-16 with a byte-order mark.
std::string Utf16(std::string_view ascii, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  // The braces build a two-byte string from characters, so the zero byte counts; appending it as a
  // C string would add nothing. The high byte is fixed at 0, which limits the helper to ASCII.
  for (char c : ascii) out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
  return out;
}

TEST(IngestDelimiter, FileSampleSkipsTheByteOrderMarkAndRewinds) {
  std::istringstream in("\xEF\xBB\xBFid|name\r\n1|Ann\r\n");
  EXPECT_EQ(InferDelimiterFromFile(in), '|');
  // The stream returns to the mark itself, not to the text after it, so the next reader must skip
  // the mark again.
  EXPECT_EQ(in.tellg(), 0);
  // Five lines, each ending in LF whatever its line end was.
  EXPECT_EQ(DelimiterSample("\xEF\xBB\xBF" "a\n\nb\r\nc\rd\ne\nf\n"), "a\n\nb\nc\nd\n");
  // A last line without an end is sampled as it stands, with no LF added.
  EXPECT_EQ(DelimiterSample("a\r\nb"), "a\nb");
}

TEST(IngestDelimiter, SniffingFindsEncodingLineEndsAndDelimiter) {
  struct Case {
    const char* name;
    std::string bytes;
    char delimiter;
    TextEncoding encoding;
    std::string line_ends;
  };
  // The encoding is recognised from the mark and reported with the line ends. Text without any
  // line end gives "none", and different kinds in one input give "mixed".
  const Case cases[] = {
      {"plain", "a;b\n1;2\n", ';', TextEncoding::kUtf8, "LF"},
      {"CR LF", "a|b\r\n1|2\r\n", '|', TextEncoding::kUtf8, "CR LF"},
      // The first line is the first line, not the whole file: a comma further
      // on does not win over the header's semicolon.
      {"lone CR", "a;b\r1,5;2\r3;4\r", ';', TextEncoding::kUtf8, "CR"},
      {"mixed", "a;b\r\n1;2\r3;4\n", ';', TextEncoding::kUtf8, "mixed"},
      {"single line", "a\tb", '\t', TextEncoding::kUtf8, "none"},
      {"blanks before quotes", "\"name\", \"addr; city\"\n", ',', TextEncoding::kUtf8, "LF"},
      {"UTF-8 mark", "\xEF\xBB\xBF" "a;b\n", ';', TextEncoding::kUtf8Bom, "LF"},
      {"UTF-16LE", Utf16("a;b\r\n1;2\r\n", false), ';', TextEncoding::kUtf16Le, "CR LF"},
      {"UTF-16BE lone CR", Utf16("a\tb\r1\t2\r", true), '\t', TextEncoding::kUtf16Be, "CR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InputFormat fromText = SniffInput(c.bytes);
    EXPECT_EQ(fromText.Delimiter, c.delimiter);
    EXPECT_EQ(fromText.Encoding, c.encoding);
    EXPECT_EQ(fromText.LineEnds, c.line_ends);
    std::istringstream in(c.bytes);
    in.get();  // wherever the source stands, the sample is its start
    InputFormat fromFile = SniffFile(in);
    EXPECT_EQ(fromFile.Delimiter, c.delimiter);
    EXPECT_EQ(fromFile.Encoding, c.encoding);
    EXPECT_EQ(fromFile.LineEnds, c.line_ends);
    EXPECT_EQ(in.tellg(), 0);
  }

  // A first line longer than a read chunk is still sampled whole.
  std::istringstream wide(std::string(200000, 'x') + ";y\n1;2\n");
  // If the sample stopped before the semicolon, no candidate would be found and the answer would
  // be the comma default.
  EXPECT_EQ(InferDelimiterFromFile(wide), ';');
}

TEST(IngestHeader, NormalisesAndDeduplicatesTheHeader) {
  struct Case {
    std::string text;
    std::vector<std::string> header;
  };
  // A repeated name gets the lowest free suffix from _2 up, where names anywhere in the header
  // count as taken: in "a,a,a_2" the second a becomes a_3. An empty name turns into col_ plus its
  // position, counted from 1, and then follows the same rule, so "col_2," gives col_2_2. Blanks
  // around names, quotes and the byte-order mark are removed.
  const Case cases[] = {
      {"id,id,id\n", {"id", "id_2", "id_3"}},
      // Generated names never take a name the header holds, nor each other's.
      {"a,a,a_2\n", {"a", "a_3", "a_2"}},
      {"a,a,a_2,b\n", {"a", "a_3", "a_2", "b"}},
      {"a_2,a,a\n", {"a_2", "a", "a_3"}},
      {"x,x,x_2,x_2\n", {"x", "x_3", "x_2", "x_2_2"}},
      {"col_2,\n", {"col_2", "col_2_2"}},
      {"name,,name\n", {"name", "col_2", "name_2"}},
      {"\xEF\xBB\xBF" "First , Last\n", {"First", "Last"}},
      {"\xEF\xBB\xBF\"First\", \"Last\"\n", {"First", "Last"}},
  };
  for (const auto& c : cases) {
    auto prepared = PrepareCSV(std::string_view(c.text), ',');
    ASSERT_TRUE(prepared.ok()) << c.text;
    EXPECT_EQ(prepared->Header, c.header) << c.text;
    // A set drops duplicates, so equal sizes mean that the names are distinct, whatever the
    // expected list says.
    const std::set<std::string> distinct(prepared->Header.begin(), prepared->Header.end());
    EXPECT_EQ(distinct.size(), prepared->Header.size()) << c.text;
  }
  // A UTF-16 header reads as text, not as names full of NUL bytes.
  const std::string utf16 = Utf16("Name,City\r\nAnn,Leeds\r\n", false);
  auto wide = PrepareCSV(std::string_view(utf16), ',');
  ASSERT_TRUE(wide.ok());
  EXPECT_THAT(wide->Header, ElementsAre("Name", "City"));
  auto empty = PrepareCSV(std::string_view(""), ',');
  // An empty input has no header row and must fail; the check stops the test before error() is
  // read from a success.
  ASSERT_FALSE(empty.ok());
  EXPECT_THAT(empty.error().ToString(), HasSubstr("read header: "));
}

TEST(IngestHeader, DynamicFieldNamesKeepOnlyWordCharacters) {
  LogCapture capture;
  // Blanks, brackets and quotes at the ends are dropped, and other characters outside the word set
  // become one underscore each. That goes by character, not byte: ö and ß take two bytes each in
  // UTF-8 but give Gr__e. An empty name stays empty.
  EXPECT_THAT(CreateDynamicFieldNames({" First Name ", "e-mail", "Größe", "[id]", "'a.b'", ""}),
              ElementsAre("First_Name", "e_mail", "Gr__e", "id", "a_b", ""));
  EXPECT_THAT(capture.Text(), HasSubstr("fields: 6 6 First_Name"));
}

// The source takes its field names from the header row, and Skip 1 keeps that row out of the
// records. No delimiter is set, so loading has to find it.
config::DataSource FileSource(const std::string& path) {
  config::DataSource ds;
  ds.ID = "f";
  ds.Config.Type = "csv";
  ds.Config.ConnectionString = path;
  ds.Config.HasDynamicTemplate = true;
  ds.Config.Skip = 1;
  return ds;
}

TEST(IngestRecords, BuildsRecordsFromAFile) {
  ScratchDir dir;
  auto path = dir.Write("people.csv", "First Name;e-mail;First Name\n Ann ;ann@x.io;Annie\nBob;;Bobby\n");
  config::DataSource ds = FileSource(path.string());
  run::RuntimeContext ctx;
  auto loaded = ProcessCSVFile(ds, ctx);
  ASSERT_TRUE(loaded.ok());
  // Loading writes into the source itself: the delimiter it found and the cleaned field names.
  // Names are not made unique on this path, so First_Name appears twice.
  EXPECT_EQ(ds.Config.Delimiter, ';');
  EXPECT_THAT(ds.Runtime->Fields, ElementsAre("First_Name", "e_mail", "First_Name"));
  const model::RecordSet& records = *loaded->Records;
  ASSERT_EQ(records.size(), 2u);
  // Blanks trimmed; the later column of a repeated name wins.
  EXPECT_EQ(records.Record(0), (model::DataRecord{{"First_Name", "Annie"}, {"e_mail", "ann@x.io"}}));
  // An empty cell is stored as an empty value, and the row is kept.
  EXPECT_EQ(records.Value(1, "e_mail"), "");
}

TEST(IngestRecords, OneColumnFilesAndRaggedRows) {
  ScratchDir dir;
  run::RuntimeContext ctx;
  // One column: every row is kept, an empty value too.
  config::DataSource single = FileSource(dir.Write("one.csv", "name\nAnn\n\"\"\nBob\n").string());
  auto one = ProcessCSVFile(single, ctx);
  ASSERT_TRUE(one.ok()) << one.error().ToString();
  EXPECT_THAT(single.Runtime->Fields, ElementsAre("name"));
  ASSERT_EQ(one->Records->size(), 3u);
  EXPECT_EQ(one->Records->Value(0, "name"), "Ann");
  EXPECT_EQ(one->Records->Value(1, "name"), "");
  EXPECT_EQ(one->Records->Value(2, "name"), "Bob");

  // Rows of differing width: the record builder keeps the rows of the first
  // row's width and skips and reports the others...
  auto raggedPath = dir.Write("ragged.csv", "a,b\n1,2\n3,4,5\n6,7\n");
  config::DataSource ragged = FileSource(raggedPath.string());
  LogCapture capture;
  auto kept = ProcessCSVFile(ragged, ctx);
  ASSERT_TRUE(kept.ok());
  ASSERT_EQ(kept->Records->size(), 2u);
  EXPECT_EQ(kept->Records->Value(1, "a"), "6");
  EXPECT_EQ(kept->MalformedRows, 1);
  EXPECT_THAT(capture.Text(), HasSubstr("ragged.csv: skipped 1 malformed row (line 3); the first: record on line 3: "
                                        "wrong number of fields"));
  // ...while the profile path accepts any width.
  std::string text = "a,b\n1,2\n3,4,5\n";
  auto prepared = PrepareCSV(std::string_view(text), ',');
  ASSERT_TRUE(prepared.ok());
  // PrepareCSV has already consumed the header, so the count covers the two data rows, of widths 2
  // and 3.
  int rows = 0;
  while (*prepared->Reader.ReadRow()) ++rows;
  EXPECT_EQ(rows, 2);

  // Malformed rows are skipped and counted; the rows after them are kept.
  config::DataSource bad = FileSource(dir.Write("bad.csv", "a,b\n1,x\n3,x\"y\n4,z\n").string());
  auto afterBad = ProcessCSVFile(bad, ctx);
  ASSERT_TRUE(afterBad.ok());
  ASSERT_EQ(afterBad->Records->size(), 2u);
  EXPECT_EQ(afterBad->Records->Value(1, "a"), "4");
  EXPECT_EQ(afterBad->MalformedRows, 1);
  config::DataSource badText;
  badText.Config.Type = "text";
  badText.Config.HasDynamicTemplate = true;
  badText.Config.Skip = 1;
  // For the text type this string is the data itself, not a path. Lines end in a lone CR, and the
  // x after the closing quote makes the second line malformed, which leaves 3;4 as the one record.
  badText.Config.ConnectionString = "a;b\r\"1\"x;2\r3;4\r";
  auto fromText = ProcessCSVFile(badText, ctx);
  ASSERT_TRUE(fromText.ok());
  EXPECT_EQ(badText.Config.Delimiter, ';');
  ASSERT_EQ(fromText->Records->size(), 1u);
  EXPECT_EQ(fromText->Records->Value(0, "b"), "4");
  EXPECT_EQ(fromText->MalformedRows, 1);

  // Skip 0 turns the header row into a record.
  config::DataSource noSkip = FileSource(dir.Write("h.csv", "a,b\n1,2\n").string());
  noSkip.Config.Skip = 0;
  auto withHeader = ProcessCSVFile(noSkip, ctx);
  ASSERT_TRUE(withHeader.ok());
  ASSERT_EQ(withHeader->Records->size(), 2u);
  // The names still come from the header, so the first record maps a to the text "a".
  EXPECT_EQ(withHeader->Records->Value(0, "a"), "a");
}

TEST(IngestRecords, MissingFileAndStaticTemplates) {
  run::RuntimeContext ctx;
  config::DataSource missing = FileSource("/nonexistent/x.csv");
  LogCapture capture;
  auto failed = ProcessCSVFile(missing, ctx);
  EXPECT_FALSE(failed.ok());
  // The failure is both returned and logged.
  EXPECT_THAT(capture.Text(), HasSubstr("Error opening CSV file:"));

  ctx.TenantConfig = std::make_shared<config::Config>();
  // A static template maps column indexes to names. The fields follow the index, not the order
  // written here, so No comes first and Name takes the second column.
  ctx.TenantConfig->MapTemplates["vendor"] = {{"1", "Name"}, {"0", "No"}};
  config::DataSource text;
  text.Config.Type = "text";
  text.Config.ConnectionString = "x|y\n1|2\n";
  text.Config.MapTemplate = "vendor";
  // The template supplies the names, so the header x|y is just a row to be skipped.
  text.Config.Skip = 1;
  auto loaded = ProcessCSVFile(text, ctx);
  ASSERT_TRUE(loaded.ok());
  EXPECT_THAT(text.Runtime->Fields, ElementsAre("No", "Name"));
  EXPECT_EQ(loaded->Records->Value(0, "Name"), "2");
}

TEST(IngestDataSources, RegistersSourcesInTheConfiguration) {
  run::RuntimeContext ctx;
  ctx.TenantConfig = std::make_shared<config::Config>();
  auto earlier = std::make_shared<config::DataSource>();
  // The source registered earlier under the ID that sales_jan.csv also yields has run state of its
  // own, and the new source must take that state over.
  earlier->Runtime->LastRunID = 4;
  earlier->Runtime->LastRunTS = 99;
  ctx.TenantConfig->Datasources["sales"] = earlier;

  auto ds = CreateDSFromFile("in/sales_jan.csv", true, ctx);
  EXPECT_EQ(ds->ID, "sales");
  EXPECT_EQ(ds->Config.Type, "csv");
  EXPECT_EQ(ds->Config.ConnectionString, "in/sales_jan.csv");
  EXPECT_EQ(ds->Config.Skip, 1);
  EXPECT_TRUE(ds->Config.HasDynamicTemplate);
  EXPECT_EQ(ds->Runtime->LastRunID, 4);
  EXPECT_EQ(ds->Runtime->LastRunTS, 99);
  // The returned pointer is the registered object, so later changes through either are seen by
  // both.
  EXPECT_EQ(ctx.TenantConfig->Datasources["sales"], ds);

  // A text source joins the flow named in the settings, so that flow has to be set up before the
  // call. The call also switches off the flow's UseMongo.
  ctx.TenantConfig->Config.Flow = "DynamicFlow";
  ctx.TenantConfig->Flows["DynamicFlow"].UseMongo = true;
  auto text = CreateTextDataSource("a,b\n1,2\n", ctx);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ((*text)->ID, "text");
  EXPECT_EQ((*text)->Config.Name, "Dynamic Text");
  EXPECT_THAT(ctx.TenantConfig->Flows["DynamicFlow"].Datasources, ElementsAre("text"));
  EXPECT_FALSE(ctx.TenantConfig->Flows["DynamicFlow"].UseMongo);

  ctx.TenantConfig->Config.Flow = "nosuch";
  // A flow name that is not configured gives an error instead of creating the flow.
  EXPECT_FALSE(CreateTextDataSource("x", ctx).ok());
}

}  // namespace
}  // namespace quorvel::ingest

namespace quorvel::ingest {
namespace {

// A pasted-text source of `text` (';'-delimited), profiled under `fields`.
config::DataSource ProfiledText(const std::string& text, std::vector<std::string> fields) {
  // The delimiter and the field names are set by hand, as if the profile step had already run,
  // since the loaders below read under those names instead of deriving their own.
  config::DataSource ds;
  ds.ID = "t";
  ds.Config.Type = "text";
  ds.Config.Delimiter = ';';
  ds.Config.ConnectionString = text;
  ds.Runtime->Fields = std::move(fields);
  return ds;
}

TEST(IngestRecords, ProfiledRecordsKeepRaggedRowsUnderTheProfileNames) {
  // The fields as the profile step names them.
  config::DataSource ds = ProfiledText("First Name;id\n Ann ;1\nBob\n3;4;5\n", {"First Name", "id"});
  auto records = LoadProfiledRecords(ds);
  ASSERT_TRUE(records.ok());
  ASSERT_EQ((*records)->size(), 3u) << "no row is dropped for its width";
  EXPECT_EQ((*records)->Value(0, "First Name"), "Ann");
  EXPECT_EQ((*records)->Value(1, "id"), "");
  EXPECT_EQ((*records)->Value(2, "id"), "4");

  auto bytes = std::make_shared<const std::string>("a;b\n1;2\n");
  // Stream bytes take precedence over the text still held in ConnectionString, whose first row
  // would give 1 for b instead of 2.
  ds.Runtime->StreamBytes = bytes;
  ds.Runtime->Fields = {"a", "b"};
  auto fromStream = LoadProfiledRecords(ds);
  ASSERT_TRUE(fromStream.ok());
  EXPECT_EQ((*fromStream)->Value(0, "b"), "2");
}

TEST(IngestRecords, ProfiledRecordsSkipMalformedRowsAndNumberTheRest) {
  // The same rows, numbered as the profile numbered them, from each kind of
  // input and each export style.
  const std::string plain = "id;name\n1;Ann\n2;B\"ob\n3;\"Cy\"x\n4; \"Di, D\"\n";
  std::string lone_cr = plain;
  std::replace(lone_cr.begin(), lone_cr.end(), '\n', '\r');
  // LF and lone CR are each tried as plain text and as UTF-16, with both byte orders covered.
  for (const std::string& text : {plain, lone_cr, Utf16(plain, false), Utf16(lone_cr, true)}) {
    config::DataSource ds = ProfiledText(text, {"id", "name"});
    std::vector<std::pair<uint32_t, std::string>> seen;
    CsvMalformedRows malformed;
    Status st = ForEachProfiledRecord(
        ds, [&](uint32_t row, std::span<const std::string_view> values) { seen.emplace_back(row, values[1]); },
        &malformed);
    ASSERT_TRUE(st.ok());
    EXPECT_THAT(seen, ElementsAre(std::pair<uint32_t, std::string>{0, "Ann"},
                                  std::pair<uint32_t, std::string>{1, "Di, D"}));
    EXPECT_EQ(malformed.count, 2);
    // Lines are counted from 1 with the header included. The list has five fixed places, and
    // unused ones stay 0.
    EXPECT_THAT(malformed.lines, ElementsAre(3, 4, 0, 0, 0));
  }
}

TEST(IngestRecords, ProfiledRecordsStopWhereTheCallerIsDone) {
  // The malformed row lies beyond the stop, so it is neither read nor counted.
  config::DataSource ds = ProfiledText("id;name\n1;Ann\n2;Bo\n3;\"Cy\"x\n4;Di\n", {"id", "name"});
  std::vector<std::string> seen;
  CsvMalformedRows malformed;
  // The last argument is the stop condition. It turns true once Ann and Bo have been stored, and
  // ending early in this way still counts as success.
  Status st = ForEachProfiledRecord(
      ds, [&](uint32_t, std::span<const std::string_view> values) { seen.emplace_back(values[1]); }, &malformed,
      [&] { return seen.size() == 2; });
  ASSERT_TRUE(st.ok());
  EXPECT_THAT(seen, ElementsAre("Ann", "Bo"));
  EXPECT_EQ(malformed.count, 0);
}

}  // namespace
}  // namespace quorvel::ingest
