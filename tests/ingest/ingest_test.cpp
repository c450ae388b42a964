// Turning delimited text into data sources, headers and records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
  EXPECT_EQ(SafeFileName("Data/Sales Q1.csv"), "data_sales_q1_csv");
  EXPECT_EQ(SafeFileName("C:\\In\\x.CSV"), "c:_in_x_csv");
}

TEST(IngestDelimiter, FirstCandidateInTheFirstLineWins) {
  struct Case {
    std::string text;
    char want;
  };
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

TEST(IngestDelimiter, FileSampleSkipsTheByteOrderMarkAndRewinds) {
  std::istringstream in("\xEF\xBB\xBFid|name\r\n1|Ann\r\n");
  EXPECT_EQ(InferDelimiterFromFile(in), '|');
  EXPECT_EQ(in.tellg(), 0);
  EXPECT_EQ(DelimiterSample("\xEF\xBB\xBF" "a\n\nb\r\nc\nd\ne\nf\n"), "a\n\nb\r\nc\nd\n");
}

TEST(IngestHeader, NormalisesAndDeduplicatesTheHeader) {
  struct Case {
    std::string text;
    std::vector<std::string> header;
  };
  const Case cases[] = {
      {"id,id,id\n", {"id", "id_2", "id_3"}},
      {"a,a,a_2\n", {"a", "a_2", "a_2"}},
      {"name,,name\n", {"name", "col_2", "name_2"}},
      {"\xEF\xBB\xBF" "First , Last\n", {"First", "Last"}},
  };
  for (const auto& c : cases) {
    auto prepared = PrepareCSV(std::string_view(c.text), ',');
    ASSERT_TRUE(prepared.ok()) << c.text;
    EXPECT_EQ(prepared->Header, c.header) << c.text;
  }
  auto empty = PrepareCSV(std::string_view(""), ',');
  ASSERT_FALSE(empty.ok());
  EXPECT_THAT(empty.error().ToString(), HasSubstr("read header: "));
}

TEST(IngestHeader, DynamicFieldNamesKeepOnlyWordCharacters) {
  LogCapture capture;
  EXPECT_THAT(CreateDynamicFieldNames({" First Name ", "e-mail", "Größe", "[id]", "'a.b'", ""}),
              ElementsAre("First_Name", "e_mail", "Gr__e", "id", "a_b", ""));
  EXPECT_THAT(capture.Text(), HasSubstr("fields: 6 6 First_Name"));
}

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
  EXPECT_EQ(ds.Config.Delimiter, ';');
  EXPECT_THAT(ds.Runtime->Fields, ElementsAre("First_Name", "e_mail", "First_Name"));
  const model::RecordSet& records = *loaded->Records;
  ASSERT_EQ(records.size(), 2u);
  // Blanks trimmed; the later column of a repeated name wins.
  EXPECT_EQ(records.Record(0), (model::DataRecord{{"First_Name", "Annie"}, {"e_mail", "ann@x.io"}}));
  EXPECT_EQ(records.Value(1, "e_mail"), "");
}

TEST(IngestRecords, OneColumnFilesKeepEveryRow) {
  ScratchDir dir;
  run::RuntimeContext ctx;
  config::DataSource single = FileSource(dir.Write("one.csv", "name\nAnn\n\"\"\nBob\n").string());
  auto one = ProcessCSVFile(single, ctx);
  ASSERT_TRUE(one.ok()) << one.error().ToString();
  EXPECT_THAT(single.Runtime->Fields, ElementsAre("name"));
  ASSERT_EQ(one->Records->size(), 3u);
  EXPECT_EQ(one->Records->Value(0, "name"), "Ann");
  EXPECT_EQ(one->Records->Value(1, "name"), "");
  EXPECT_EQ(one->Records->Value(2, "name"), "Bob");
}

TEST(IngestRecords, MalformedInputIsAnErrorNamingTheSource) {
  struct Case {
    std::string name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a row wider than the header", "a,b\n1,2\n3,4,5\n6,7\n"},
      {"a bare quote", "a,b\n1,2\n3,x\"y\n4,z\n"},
      {"text after a closing quote", "a,b\n1,\"x\"y\n2,z\n"},
      {"an unterminated quote", "a,b\n1,2\n3,\"open\n"},
  };
  ScratchDir dir;
  run::RuntimeContext ctx;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config::DataSource file = FileSource(dir.Write("bad.csv", c.text).string());
    file.ID = "bad_file";
    auto fromFile = ProcessCSVFile(file, ctx);
    ASSERT_FALSE(fromFile.ok());
    EXPECT_THAT(fromFile.error().ToString(), HasSubstr("bad_file"));
    EXPECT_THAT(fromFile.error().ToString(), HasSubstr("line"));

    config::DataSource text;
    text.ID = "bad_text";
    text.Config.Type = "text";
    text.Config.ConnectionString = c.text;
    text.Config.HasDynamicTemplate = true;
    text.Config.Skip = 1;
    auto fromText = ProcessCSVFile(text, ctx);
    ASSERT_FALSE(fromText.ok());
    EXPECT_THAT(fromText.error().ToString(), HasSubstr("bad_text"));
  }
  // The profile path, by contrast, accepts rows of any width.
  std::string text = "a,b\n1,2\n3,4,5\n";
  auto prepared = PrepareCSV(std::string_view(text), ',');
  ASSERT_TRUE(prepared.ok());
  int rows = 0;
  while (*prepared->Reader.ReadRow()) ++rows;
  EXPECT_EQ(rows, 2);
}

TEST(IngestRecords, SkipDecidesWhetherTheHeaderIsARecord) {
  ScratchDir dir;
  run::RuntimeContext ctx;
  config::DataSource noSkip = FileSource(dir.Write("h.csv", "a,b\n1,2\n").string());
  noSkip.Config.Skip = 0;
  auto withHeader = ProcessCSVFile(noSkip, ctx);
  ASSERT_TRUE(withHeader.ok());
  ASSERT_EQ(withHeader->Records->size(), 2u);
  EXPECT_EQ(withHeader->Records->Value(0, "a"), "a");
}

TEST(IngestRecords, MissingFileAndStaticTemplates) {
  run::RuntimeContext ctx;
  config::DataSource missing = FileSource("/nonexistent/x.csv");
  LogCapture capture;
  auto failed = ProcessCSVFile(missing, ctx);
  EXPECT_FALSE(failed.ok());
  EXPECT_THAT(capture.Text(), HasSubstr("Error opening CSV file:"));

  ctx.TenantConfig = std::make_shared<config::Config>();
  ctx.TenantConfig->MapTemplates["vendor"] = {{"1", "Name"}, {"0", "No"}};
  config::DataSource text;
  text.Config.Type = "text";
  text.Config.ConnectionString = "x|y\n1|2\n";
  text.Config.MapTemplate = "vendor";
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
  EXPECT_EQ(ctx.TenantConfig->Datasources["sales"], ds);

  ctx.TenantConfig->Config.Flow = "DynamicFlow";
  ctx.TenantConfig->Flows["DynamicFlow"].UseMongo = true;
  auto text = CreateTextDataSource("a,b\n1,2\n", ctx);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ((*text)->ID, "text");
  EXPECT_EQ((*text)->Config.Name, "Dynamic Text");
  EXPECT_THAT(ctx.TenantConfig->Flows["DynamicFlow"].Datasources, ElementsAre("text"));
  EXPECT_FALSE(ctx.TenantConfig->Flows["DynamicFlow"].UseMongo);

  ctx.TenantConfig->Config.Flow = "nosuch";
  EXPECT_FALSE(CreateTextDataSource("x", ctx).ok());
}

}  // namespace
}  // namespace quorvel::ingest

namespace quorvel::ingest {
namespace {

TEST(IngestRecords, ProfiledRecordsKeepRaggedRowsUnderTheProfileNames) {
  config::DataSource ds;
  ds.ID = "t";
  ds.Config.Type = "text";
  ds.Config.Delimiter = ';';
  ds.Config.ConnectionString = "First Name;id\n Ann ;1\nBob\n3;4;5\n";
  ds.Runtime->Fields = {"First Name", "id"};  // as the profile step names them
  auto records = LoadProfiledRecords(ds);
  ASSERT_TRUE(records.ok());
  ASSERT_EQ((*records)->size(), 3u) << "no row is dropped for its width";
  EXPECT_EQ((*records)->Value(0, "First Name"), "Ann");
  EXPECT_EQ((*records)->Value(1, "id"), "");
  EXPECT_EQ((*records)->Value(2, "id"), "4");

  auto bytes = std::make_shared<const std::string>("a;b\n1;2\n");
  ds.Runtime->StreamBytes = bytes;
  ds.Runtime->Fields = {"a", "b"};
  auto fromStream = LoadProfiledRecords(ds);
  ASSERT_TRUE(fromStream.ok());
  EXPECT_EQ((*fromStream)->Value(0, "b"), "2");
}

}  // namespace
}  // namespace quorvel::ingest
