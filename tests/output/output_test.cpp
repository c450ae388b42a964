// Output writers, CSV flatteners of the aggregate, the profile store (`repo`
// step) and output data-source writing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/record_set.h"
#include "output/flatten.h"
#include "output/profile_store.h"
#include "output/writers.h"
#include "support/run_program.h"
#include "util/logger.h"

namespace quorvel::output {
namespace {

using namespace quorvel::model;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::ScratchDir;
using Rows = std::vector<std::vector<std::string>>;

// Binary mode keeps line ends as they are in the file. A file that cannot be opened reads as an
// empty string, so tests that care about absence check for existence instead.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------------------
// WriteJSON

TEST(OutputWriteJSON, SortsMapKeysEscapesMarkupAndEndsWithLineFeed) {
  ScratchDir dir;
  const auto path = dir.path() / "out.json";
  std::map<std::string, std::string> value = {{"b", "<x & y>"}, {"a", "1"}, {"B", "upper"}};
  ASSERT_TRUE(WriteJSON(path.string(), value).ok());
  EXPECT_EQ(ReadFile(path),
            "{\n"
            "  \"B\": \"upper\",\n"
            "  \"a\": \"1\",\n"
            "  \"b\": \"\\u003cx \\u0026 y\\u003e\"\n"
            "}\n");
}

TEST(OutputWriteJSON, TruncatesAnExistingFileAndCreatesWithMode0666BeforeUmask) {
  ScratchDir dir;
  // The old content is 200 bytes and the new document 13, so anything left over from the old file
  // would show up in the comparison.
  const auto existing = dir.Write("old.json", std::string(200, 'x'));
  ASSERT_TRUE(WriteJSON(existing.string(), std::vector<int>{1, 2}).ok());
  EXPECT_EQ(ReadFile(existing), "[\n  1,\n  2\n]\n");

  // The umask belongs to the whole process. It is cleared so that no permission bit is masked off,
  // and put back before the first ASSERT, which could otherwise leave the test with it still
  // changed.
  const mode_t old = ::umask(0);
  const auto fresh = dir.path() / "fresh.json";
  Status st = WriteJSON(fresh.string(), 1);
  ::umask(old);
  ASSERT_TRUE(st.ok()) << st.ToString();
  struct stat info {};
  ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
  // The mask drops the file type bits, which stat returns in the same field as the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0666u);
}

TEST(OutputWriteJSON, LargeDocumentsAreWrittenAsTheyAreMade) {
  ScratchDir dir;
  std::map<std::string, std::vector<std::string>> big;
  // The entries mix a character that gets escaped, a multi-byte one and numbers of varying length,
  // so pieces of the output do not line up at regular offsets.
  for (int i = 0; i < 3000; ++i) big["k" + std::to_string(i)] = {"a<b", "é", std::to_string(i * 7)};
  ASSERT_TRUE(WriteJSON((dir.path() / "big.json").string(), big).ok());
  Result<std::string> whole = ToJsonDocument(big);
  ASSERT_TRUE(whole.ok());
  // Guards the test's own premise: the document must exceed 131072 bytes, or the comparison below
  // would cover only a small write. Keep this true when changing the data.
  EXPECT_GT(whole->size(), size_t{1} << 17);
  EXPECT_EQ(dir.Read("big.json"), *whole);
}

TEST(OutputWriteJSON, ReportsFailures) {
  ScratchDir dir;
  // Missing parent directories are not created, and the error has to name the file so that a user
  // can tell which output failed.
  Status missingDir = WriteJSON((dir.path() / "no" / "such" / "x.json").string(), 1);
  ASSERT_FALSE(missingDir.ok());
  EXPECT_THAT(missingDir.ToString(), HasSubstr("x.json"));

  // A full device: the write itself fails and must not pass for success.
  EXPECT_FALSE(WriteJSON("/dev/full", std::vector<int>{1, 2, 3}).ok());
}

TEST(OutputWriteJSON, AFailedDocumentLeavesThePathAsItWas) {
  // A bad number found after much of a large document has been written out.
  std::vector<std::vector<double>> late(2000, std::vector<double>(50, 1.5));
  // The bad value is the last of 2000 * 50 = 100000 numbers, so the error comes as late as it can.
  late.back().back() = std::numeric_limits<double>::infinity();
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "over an existing file" : "into a fresh path");
    ScratchDir dir;
    const auto path = dir.path() / "out.json";
    if (existed) ASSERT_TRUE(WriteJSON(path.string(), std::vector<int>{7}).ok());
    // Both writes run while the list is being built, before the first check. The state checked
    // after the loop is therefore what two failures in a row leave behind: one late in a large
    // document and one on the very first value.
    for (const Status& st : {WriteJSON(path.string(), late),
                             WriteJSON(path.string(), std::numeric_limits<double>::quiet_NaN())}) {
      ASSERT_FALSE(st.ok());
      EXPECT_THAT(st.ToString(), HasSubstr(path.string()));
    }
    if (existed) {
      EXPECT_EQ(ReadFile(path), "[\n  7\n]\n");
    } else {
      EXPECT_FALSE(std::filesystem::exists(path));
    }
    // No temporary file is left beside it.
    const auto entries = std::distance(std::filesystem::directory_iterator(dir.path()), {});
    // Counting entries catches a leftover under whatever name: 1 is the earlier file that must
    // survive, 0 means that the directory stayed empty.
    EXPECT_EQ(entries, existed ? 1 : 0);
  }
}

// A list written element by element is the same file as the whole list
// written at once; an empty one touches nothing, and a failing element
// leaves the path as it was.
TEST(OutputJsonArrayFile, SameBytesAsTheWholeListAndNothingWhenEmptyOrFailed) {
  struct Case {
    const char* name;
    std::vector<std::vector<double>> elements;
    bool fails;
  };
  // The infinity sits in the middle of three elements, so one good element comes before it and
  // another is added after the failure.
  std::vector<std::vector<double>> bad(3, std::vector<double>{1.5});
  bad[1][0] = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {"many elements past the flush size", std::vector<std::vector<double>>(4000, {0.5, 2, -3e-7}), false},
      {"one element", {{1}}, false},
      {"no element", {}, false},
      {"a number without a JSON form", bad, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const auto path = dir.path() / "list.json";
    JsonArrayFile file(path.string());
    for (const auto& e : c.elements) file.Add(e);
    // The size counts the elements handed in, failed ones included: the bad list still reports 3.
    // The error itself is read from Finish, so callers must not skip that call.
    EXPECT_EQ(file.size(), c.elements.size());
    const Status st = file.Finish();
    EXPECT_EQ(st.ok(), !c.fails) << st.ToString();
    // An empty list and a failed one leave the same empty directory, but only the failed one has a
    // bad status. A caller that needs to know whether a file exists must look at the size as well
    // as the status.
    if (c.fails || c.elements.empty()) {
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0);
      continue;
    }
    // The reference file is written only now, because the branch above needs the directory to hold
    // nothing but what JsonArrayFile left there.
    ASSERT_TRUE(WriteJSON((dir.path() / "whole.json").string(), c.elements).ok());
    EXPECT_EQ(dir.Read("list.json"), dir.Read("whole.json"));
  }
}

// ---------------------------------------------------------------------------
// WriteCSV / WriteToCSV

TEST(OutputWriteCSV, QuotesOnlyCellsThatNeedIt) {
  struct Case {
    std::string cell;
    std::string written;
  };
  // Leading blanks force quotes but trailing ones do not. A cell that is exactly \. is quoted,
  // while \.x stays bare. Quotes inside a cell are doubled, and an empty cell is written as
  // nothing at all.
  const std::vector<Case> cases = {
      {"plain", "plain"},           {"a,b", "\"a,b\""},     {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {" lead", "\" lead\""},       {"\tlead", "\"\tlead\""}, {"\\.", "\"\\.\""},
      {"\\.x", "\\.x"},             {"trail ", "trail "},   {"two\nlines", "\"two\nlines\""},
      {"", ""},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    const auto path = dir.path() / "cell.csv";
    // The second cell puts a comma after the tested one, so the end of the cell is visible, as
    // with "trail ". The same path is reused, so each case also replaces the file of the one
    // before.
    ASSERT_TRUE(WriteCSV(path.string(), {{c.cell, "z"}}).ok()) << c.cell;
    EXPECT_EQ(ReadFile(path), c.written + ",z\n") << "cell [" << c.cell << "]";
  }
}

TEST(OutputWriteCSV, WritesRowsInOrderPastTheBufferSize) {
  ScratchDir dir;
  const auto path = dir.path() / "big.csv";
  // The rows take 7 to 10 bytes each, 18890 in total. The row number makes a lost, repeated or
  // swapped block visible at the point where it happens.
  Rows rows;
  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    rows.push_back({"row" + std::to_string(i), "v"});
    expected += "row" + std::to_string(i) + ",v\n";
  }
  ASSERT_TRUE(WriteCSV(path.string(), rows).ok());
  EXPECT_EQ(ReadFile(path), expected);
}

TEST(OutputWriteCSV, UnwritablePathIsAnError) {
  ScratchDir dir;
  const std::string path = (dir.path() / "missing" / "out.csv").string();
  Status st = WriteCSV(path, {{"a"}});
  ASSERT_FALSE(st.ok());
  // The message must carry the full path, not just the system's reason.
  EXPECT_THAT(st.ToString(), HasSubstr(path));
}

// Both CSV writers must report a failed write, whether it happens while rows
// are written (more than the buffer) or only at the final flush.
TEST(OutputWriteCSV, WriteFailuresAreReported) {
  // One row is 4 bytes and can wait in a buffer until the end, so its failure surfaces only at the
  // flush. The 1000 rows come to 13890 bytes.
  const Rows small = {{"a", "b"}};
  const Rows large = [] {
    Rows rows;
    for (int i = 0; i < 1000; ++i) rows.push_back({"some text", std::to_string(i)});
    return rows;
  }();
  // /dev/full can be opened like a normal file, but writes to it fail for lack of space. Note that
  // the two writers take path and rows in opposite order.
  for (const Rows* rows : {&small, &large}) {
    EXPECT_FALSE(WriteCSV("/dev/full", *rows).ok()) << rows->size() << " rows";
    EXPECT_FALSE(WriteToCSV(*rows, "/dev/full").ok()) << rows->size() << " rows";
  }
}

TEST(OutputWriteToCSV, OpenFailureIsLoggedAndReturned) {
  ScratchDir dir;
  const std::string path = (dir.path() / "missing" / "out.csv").string();
  LogCapture logs;
  Status st = WriteToCSV({{"a"}}, path);
  ASSERT_FALSE(st.ok());
  // The logged text embeds the returned status, so log and caller get the same wording.
  EXPECT_THAT(logs.Text(), HasSubstr("failed to open file " + st.ToString()));
}

// ---------------------------------------------------------------------------
// Flatteners

model::FieldProfile Field(int sourceOrder, uint32_t total, uint32_t distinct, uint32_t nulls,
                            std::string type = "string", std::string mdmField = "") {
  // FieldName is left unset on purpose of no one but the caller: the flatteners' rows still show
  // names, which come from the map keys. Tests that need the member set it themselves.
  model::FieldProfile fp;
  fp.SourceOrder = sourceOrder;
  fp.TotalCount = total;
  fp.DistinctCount = distinct;
  fp.NullCount = nulls;
  fp.InferredDataType = std::move(type);
  fp.InferredMDMField = std::move(mdmField);
  return fp;
}

model::DQRule Rule(std::string type, std::string description) {
  model::DQRule r;
  r.RuleType = std::move(type);
  r.Description = std::move(description);
  r.Min = 1;  // never shown: the Min and Max cells stay empty
  r.Max = 9;
  return r;
}

// Two groups: one whose column order differs from its name order, one whose
// equal column orders fall back to names. Fields are added out of name order.
std::map<std::string, aggregate::AggregateResult> TwoGroups() {
  std::map<std::string, aggregate::AggregateResult> groups;
  // The map iterates by key, so "alpha|group" comes out first although it is added second.
  auto& z = groups["zeta|group"];
  z.FieldNameProfile["zeta_b"] = Field(1, 4, 4, 0);
  // Both fields have order 1, so the name decides and zeta_a comes before zeta_b.
  z.FieldNameProfile["zeta_a"] = Field(1, 4, 3, 1);

  auto& a = groups["alpha|group"];
  // The column orders 0, 1, 2 give id, email, age, which differs from the order by name (age,
  // email, id). A sort by name alone would therefore be noticed.
  a.FieldNameProfile["email"] = Field(1, 10, 9, 1, "string", "EmailAddress");
  a.FieldNameProfile["id"] = Field(0, 10, 10, 0, "int");
  a.FieldNameProfile["age"] = Field(2, 10, 7, 2, "int");
  // The rules of one field keep the order of this list in the output.
  a.FieldDQRules["email"] = {Rule("format", "valid e-mail"), Rule("not_null", "required"),
                             Rule("unique", "no repeats")};
  a.FieldDQRules["age"] = {Rule("range", "0..120")};
  a.FieldDQRules["legacy"] = {Rule("pattern", "no profile")};  // no combined profile
  return groups;
}

TEST(OutputFlatten, GroupResultsGiveOneRowPerFieldInStableOrder) {
  // An empty column list selects the default columns, which also form the header row.
  const Rows rows = FlattenGroupResultToCSV(TwoGroups(), {});
  EXPECT_THAT(rows, ElementsAre(DefaultFieldColumns(),                                   //
                                ElementsAre("id", "10", "10", "0", "int", ""),           //
                                ElementsAre("email", "10", "9", "1", "string", "EmailAddress"),
                                ElementsAre("age", "10", "7", "2", "int", ""),           //
                                ElementsAre("zeta_a", "4", "3", "1", "string", ""),      //
                                ElementsAre("zeta_b", "4", "4", "0", "string", "")));
  EXPECT_THAT(DefaultFieldColumns(), ElementsAre("FieldName", "TotalCount", "DistinctCount", "NullCount",
                                                 "InferredDataType", "InferredMDMField"));
}

TEST(OutputFlatten, GivenColumnsAreFollowedAndUnknownOnesLeftEmpty) {
  const Rows rows = FlattenGroupResultToCSV(TwoGroups(), {"NullCount", "Bogus", "FieldName"});
  // One header plus three alpha and two zeta fields make six rows, so index 3 is "age", the third
  // field of the first group.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_THAT(rows[0], ElementsAre("NullCount", "Bogus", "FieldName"));
  EXPECT_THAT(rows[3], ElementsAre("2", "", "age"));

  // Without groups the header is still written, so the result is never an empty table.
  EXPECT_THAT(FlattenGroupResultToCSV({}, {}), ElementsAre(DefaultFieldColumns()));
}

TEST(OutputFlatten, DQRulesGiveOneRowPerRuleWithEmptyMinAndMax) {
  // Rule rows follow the column order of their fields, so "email" precedes "age". "legacy" has
  // rules but no profile to take an order from and comes last. The zeta group has no rules and
  // adds no row.
  const Rows rows = FlattenDQResultsToCSV(TwoGroups(), {});
  EXPECT_THAT(rows, ElementsAre(ElementsAre("FieldName", "RuleType", "Description", "Min", "Max"),
                                ElementsAre("email", "format", "valid e-mail", "", ""),
                                ElementsAre("email", "not_null", "required", "", ""),
                                ElementsAre("email", "unique", "no repeats", "", ""),
                                ElementsAre("age", "range", "0..120", "", ""),
                                ElementsAre("legacy", "pattern", "no profile", "", "")));

  const Rows picked = FlattenDQResultsToCSV(TwoGroups(), {"Description", "Other"});
  // Row 1 is the first rule of "email". A column the flattener does not know keeps its place as an
  // empty cell, so the rows stay as wide as the header.
  EXPECT_THAT(picked[1], ElementsAre("valid e-mail", ""));
}

// ---------------------------------------------------------------------------
// StoreProfiles (`repo` step)

std::shared_ptr<config::DataSource> Source(const std::string& id, const std::string& name) {
  // Runtime is not set here, yet the output fixture writes through it straight away, so a new
  // DataSource has to bring its own.
  auto ds = std::make_shared<config::DataSource>();
  ds->ID = id;
  ds->Config.ID = id;
  ds->Config.Name = name;
  return ds;
}

// A null source is allowed: it stands for a step that was set up without one.
config::FlowStep RepoStep(std::shared_ptr<config::DataSource> ds) {
  config::FlowStep step;
  step.Id = "repo";
  step.StepType = "repo";
  step.DataSource = std::move(ds);
  return step;
}

TEST(OutputStoreProfiles, WithoutCloudStorageRegistersALocalReference) {
  run::RuntimeContext ctx;
  config::FlowStep step = RepoStep(Source("sales", "Sales Q1"));
  LogCapture logs;
  ASSERT_TRUE(StoreProfiles(step, ctx).ok());

  // Checked before indexing, because indexing a missing key would insert a null pointer and the
  // next line would dereference it.
  ASSERT_EQ(ctx.ProfileRefs.count("sales"), 1u);
  // The base name comes from the configured name, not the ID: "Sales Q1" is lower-cased and its
  // space becomes an underscore.
  EXPECT_EQ(ctx.ProfileRefs["sales"]->CleanBaseName, "sales_q1");
  EXPECT_EQ(ctx.ProfileRefs["sales"]->CombinedPath, "");
  // The whole log is compared, so an added message breaks this test. The empty brackets are the
  // empty CombinedPath checked above.
  EXPECT_EQ(logs.Text(),
            "📦 Starting to store combined profile\n"
            "✅ Stored combined profile for sales at []");
}

TEST(OutputStoreProfiles, StepWithoutSourceRegistersNothing) {
  run::RuntimeContext ctx;
  config::FlowStep orphan = RepoStep(nullptr);
  EXPECT_FALSE(StoreProfiles(orphan, ctx).ok());
  // The step must be refused before it touches the map, or a failed step would leave an entry
  // behind.
  EXPECT_TRUE(ctx.ProfileRefs.empty());
}

TEST(OutputStoreProfiles, ConcurrentStepsAllRegister) {
  run::RuntimeContext ctx;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 50;
  // Collects the messages of the 800 calls (8 threads, 50 rounds, 2 sources each) instead of
  // letting them flood the test output.
  LogCapture quiet;
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    // The context is shared by reference, while t is copied because the loop changes it while the
    // threads run.
    workers.emplace_back([&ctx, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Every thread also re-stores a shared source, which must be replaced,
        // not duplicated.
        for (const std::string id : {"t" + std::to_string(t) + "_" + std::to_string(i), std::string("shared")}) {
          config::FlowStep step = RepoStep(Source(id, "File " + id));
          EXPECT_TRUE(StoreProfiles(step, ctx).ok());
        }
      }
    });
  }
  // The map is read below without a lock, which is correct only once every worker has ended.
  for (auto& w : workers) w.join();
  // 8 * 50 = 400 sources of their own plus the shared one make 401. A lost insertion would lower
  // the count, and a duplicated shared entry would raise it.
  ASSERT_EQ(ctx.ProfileRefs.size(), static_cast<size_t>(kThreads * kPerThread + 1));
  EXPECT_EQ(ctx.ProfileRefs["t3_7"]->CleanBaseName, "file_t3_7");
  EXPECT_EQ(ctx.ProfileRefs["shared"]->CleanBaseName, "file_shared");
}

TEST(OutputCombinedProfile, RoundTripsUnderItsDocumentKeys) {
  CombinedProfile in;
  in.FieldProfile["email"] = std::make_shared<model::FieldProfile>(Field(3, 5, 4, 1));
  // The Field helper does not fill in the name, so it is set here before the profile is written
  // out.
  in.FieldProfile["email"]->FieldName = "email";
  in.RecordProfile = std::make_shared<model::RecordProfile>();
  in.RecordProfile->TotalCount = 5;

  Result<std::string> json = ToJsonCompact(in);
  ASSERT_TRUE(json.ok());
  // The key names are checked in the text because a round trip alone would also pass if writer and
  // reader agreed on a different spelling.
  EXPECT_THAT(*json, HasSubstr("{\"fieldProfile\":{\"email\":{"));
  EXPECT_THAT(*json, HasSubstr(",\"recordProfile\":{"));

  CombinedProfile out;
  ASSERT_TRUE(ReadJsonInto(*json, out).ok());
  // The count check keeps the indexing below from inserting a null pointer when the field was not
  // read back.
  ASSERT_EQ(out.FieldProfile.count("email"), 1u);
  EXPECT_EQ(out.FieldProfile["email"]->SourceOrder, 3);
  EXPECT_EQ(out.FieldProfile["email"]->NullCount, 1u);
  ASSERT_NE(out.RecordProfile, nullptr);
  EXPECT_EQ(out.RecordProfile->TotalCount, 5);
}

// ---------------------------------------------------------------------------
// SaveAsCSV and WriteToOutput

TEST(OutputSaveAsCSV, WritesRecordsUnderTheFieldList) {
  ScratchDir dir;
  const auto path = dir.path() / "matches.csv";
  // The records cover the cell rules: "extra" is not in the field list and is dropped, a missing
  // member and a null both become empty cells, and false is written out rather than left empty.
  // The list becomes compact JSON, whose commas and quotes then need CSV quoting.
  const Json records = Json::parse(R"([
    {"name": "Ann", "age": 31, "city": "Oslo", "extra": "ignored"},
    {"name": "Bo, Jr", "age": null, "vip": true},
    {"name": "Cy", "age": 2.5, "city": ["a", "b"], "vip": false}
  ])");
  LogCapture logs;
  ASSERT_TRUE(SaveAsCSV(records, {"name", "age", "city", "vip"}, path.string()).ok());
  EXPECT_EQ(ReadFile(path),
            "name,age,city,vip\n"
            "Ann,31,Oslo,\n"
            "\"Bo, Jr\",,,true\n"
            "Cy,2.5,\"[\"\"a\"\",\"\"b\"\"]\",false\n");
  EXPECT_THAT(logs.Text(), HasSubstr("datamap 3 4 4"));
  EXPECT_THAT(logs.Text(), HasSubstr("csvmap 4"));
}

TEST(OutputSaveAsCSV, RejectsRecordsItCannotMatchWithoutTouchingTheFile) {
  struct Case {
    const char* name;
    const char* records;
    std::vector<std::string> fields;
    const char* error;
  };
  // Only the first record's first field is decisive: in the first case the second record does have
  // "a", but that does not help. Later fields may be missing, as the test above shows. Record
  // numbers in messages count from zero, so "record 1" is the second element.
  const std::vector<Case> cases = {
      {"first record lacks first field", R"([{"b": "x"}, {"a": "y"}])", {"a", "b"},
       "could not find or match datamap fields, when saving file"},
      {"first field is null", R"([{"a": null, "b": "x"}])", {"a", "b"},
       "could not find or match datamap fields, when saving file"},
      {"no fields", R"([{"a": "x"}])", {}, "could not find or match datamap fields, when saving file"},
      {"not a list", R"({"a": "x"})", {"a"}, "must be a list of objects"},
      {"element not an object", R"([{"a": "x"}, "y"])", {"a"}, "record 1 "},
  };
  ScratchDir dir;
  const auto path = dir.path() / "out.csv";
  for (const auto& c : cases) {
    Status st = SaveAsCSV(Json::parse(c.records), c.fields, path.string());
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_THAT(st.ToString(), HasSubstr(c.error)) << c.name;
    // One path serves all the cases, so a file left by any of them would fail the check. The
    // records have to be refused before the output is opened.
    EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
  }
}

TEST(OutputSaveAsCSV, NothingToSaveSucceedsWithoutAFile) {
  ScratchDir dir;
  const auto path = dir.path() / "out.csv";
  // Null and an empty list both mean that there is nothing to save, unlike an object, which the
  // test above expects to be refused.
  for (const char* records : {"null", "[]"}) {
    EXPECT_TRUE(SaveAsCSV(Json::parse(records), {"a"}, path.string()).ok()) << records;
    EXPECT_FALSE(std::filesystem::exists(path)) << records;
  }
}

// Sets up a source with a small profile and a CSV output with two matches. The step refers to the
// source only, and the output is passed to WriteToOutput separately. Each test gets a fresh
// fixture, so it may change any member.
class OutputWriteToOutput : public ::testing::Test {
 protected:
  OutputWriteToOutput() {
    source_ = Source("orders", "Orders 2024");
    source_->Runtime->Data = std::make_shared<model::RecordSet>(std::vector<std::string>{"id"});
    source_->Runtime->DataProfile["id"] = std::make_shared<model::FieldProfile>(Field(0, 2, 2, 0));
    source_->Runtime->DSProfile = std::make_shared<model::RecordProfile>();

    output_ = Source("out", "csv out");
    output_->Config.Type = "csv";
    // The connection string is the path of the file to write, placed in the scratch directory so
    // that the tests can look for it there.
    output_->Config.ConnectionString = (dir_.path() / "out.csv").string();
    output_->Runtime->Fields = {"id", "score"};
    // The matches belong to the output, not to the step's source, and Fields above gives their
    // columns and the order of these.
    output_->Runtime->Matches = Json::parse(R"([{"id": "1", "score": 0.9}, {"id": "2", "score": 0.4}])");

    step_.Id = "out-step";
    step_.StepType = "output";
    step_.DataSource = source_;
    step_.OutputDSType = "matches";
  }

  // The output's lock must be free again however the writer returned.
  void ExpectOutputUnlocked() {
    // An exclusive lock fails on a leftover shared lock as well as an exclusive one, and
    // try_to_lock reports that at once instead of hanging the test.
    std::unique_lock<std::shared_mutex> lock(output_->Runtime->Lock, std::try_to_lock);
    EXPECT_TRUE(lock.owns_lock());
  }

  ScratchDir dir_;
  std::shared_ptr<config::DataSource> source_;
  std::shared_ptr<config::DataSource> output_;
  config::FlowStep step_;
  run::RuntimeContext ctx_;
};

TEST_F(OutputWriteToOutput, CsvOutputWritesItsMatches) {
  LogCapture logs;
  WriteToOutput(output_, step_, ctx_);
  EXPECT_EQ(ReadFile(output_->Config.ConnectionString), "id,score\n1,0.9\n2,0.4\n");
  EXPECT_THAT(logs.Text(), HasSubstr("in writeToOutput: matches orders 0 1"));
  ExpectOutputUnlocked();
}

TEST_F(OutputWriteToOutput, CsvErrorsAreLoggedAndNothingIsWritten) {
  // The record lacks "id", the first field, which is the case SaveAsCSV refuses. Here the error
  // ends up in the log, so that is where the test looks for it.
  output_->Runtime->Matches = Json::parse(R"([{"score": 1}])");
  LogCapture logs;
  WriteToOutput(output_, step_, ctx_);
  EXPECT_THAT(logs.Text(), HasSubstr("ERROR: could not find or match datamap fields, when saving file"));
  EXPECT_FALSE(std::filesystem::exists(output_->Config.ConnectionString));
  ExpectOutputUnlocked();
}

TEST_F(OutputWriteToOutput, ProfileThatCannotBeCopiedStopsTheWrite) {
  step_.OutputDSType = "profile";
  // The NaN makes copying the profile fail, and that must stop the write even though the matches
  // themselves could be saved.
  source_->Runtime->DataProfile["id"]->CompletedRatio = std::numeric_limits<double>::quiet_NaN();
  WriteToOutput(output_, step_, ctx_);
  EXPECT_FALSE(std::filesystem::exists(output_->Config.ConnectionString));
  ExpectOutputUnlocked();

  // Only the ratio changes before the second call, so the file that now appears shows that the NaN
  // alone blocked the first. It also shows that the failed call left nothing behind that stops a
  // later one.
  source_->Runtime->DataProfile["id"]->CompletedRatio = 1;
  WriteToOutput(output_, step_, ctx_);
  EXPECT_TRUE(std::filesystem::exists(output_->Config.ConnectionString));
}

TEST_F(OutputWriteToOutput, RepoOutputStoresTheStepProfileAndOtherTypesWriteNothing) {
  output_->Config.Type = "gcprepo";
  WriteToOutput(output_, step_, ctx_);
  // The entry is filed under the step's source, "orders", not under the output's ID, "out".
  ASSERT_EQ(ctx_.ProfileRefs.count("orders"), 1u);
  EXPECT_EQ(ctx_.ProfileRefs["orders"]->CleanBaseName, "orders_2024");

  // The connection string still names the CSV path, so a type that fell through to the CSV writer
  // would leave a file there.
  for (const char* type : {"http", "parquet", "mongodb", "rdbms", "unknown"}) {
    output_->Config.Type = type;
    WriteToOutput(output_, step_, ctx_);
    EXPECT_FALSE(std::filesystem::exists(output_->Config.ConnectionString)) << type;
  }
  ExpectOutputUnlocked();
}

}  // namespace
}  // namespace quorvel::output
