// The profile pass on several threads gives exactly what the single pass
// gives: every serialised figure, every dictionary entry in first-seen order
// with its rows, the raw null and trimmed texts, the streamed numbers to the
// last bit, and the whole command's output files.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "model/field_profile.h"
#include "profile/parallel_pass.h"
#include "profile/profile_step.h"
#include "support/run_program.h"
#include "util/csv_reader.h"
#include "util/json_writer.h"

namespace quorvel::profile {
namespace {

struct StressShape {
  const char* name;
  int rows;
  int checkUnique;
  bool bom = false;
  bool crlf = false;
};

// A file built to trip a row-batching pass: quoted cells holding line ends,
// CRLF pairs and delimiters (and CR line ends on some rows even where the file
// uses LF), rows shorter and longer than the header, malformed rows, null
// spellings and padded values, a column that stops collecting at the check
// row and whose numbers are streamed after it, and floats whose running sums
// depend on their order.
std::string StressCsv(const StressShape& shape) {
  std::mt19937 rng(20261216);
  const char* eol = shape.crlf ? "\r\n" : "\n";
  std::string out = shape.bom ? "\xEF\xBB\xBF" : "";
  out += std::string("id,name,amount,code,note,city") + eol;
  const char* nulls[] = {"", "N/A", " null ", "na", "  "};
  const char* cities[] = {"Leeds", " Leeds", "York ", "Hull", "Bath", "Ely"};
  for (int i = 0; i < shape.rows; ++i) {
    std::string row = "ID" + std::to_string(i * 7919 % 1000003) + ",";
    switch (rng() % 6) {
      case 0: row += "\"Smith,\nJohn\""; break;
      case 1: row += "\"O\"\"Neil\r\nPat\""; break;
      case 2: row += "\"" + std::string(rng() % 5, ',') + "\n\""; break;
      default: row += "name" + std::to_string(rng() % 50); break;
    }
    row += ",";
    // Unique floats whose sum is order-sensitive.
    row += std::to_string(i) + "." + std::to_string(rng() % 1000) + "7,";
    row += "C" + std::to_string(rng() % 700) + ",";
    row += rng() % 3 == 0 ? nulls[rng() % 5] : ("n" + std::to_string(rng() % 40));
    row += ",";
    row += cities[rng() % 6];
    const unsigned shapeDraw = rng() % 100;
    if (shapeDraw == 0) {
      row = "ID" + std::to_string(i) + ",short";  // ragged: missing cells
    } else if (shapeDraw == 1) {
      row += ",extra,cells";  // ragged: cells beyond the header
    } else if (shapeDraw == 2) {
      row = "ID" + std::to_string(i) + ",bad\"quote,1,2,3,4";  // malformed, skipped
    }
    out += row;
    out += shapeDraw == 3 ? "\r" : eol;
  }
  return out;
}

// Everything the pass leaves behind, as text.
std::string Snapshot(ProfileSet& set, RowCompletionTracker& tracker, DuplicateRowCounter& duplicates, int threads) {
  set.Record->DuplicateRows = duplicates.CountDuplicates(threads);
  tracker.Finish(set.Fields, *set.Record);
  set.Record->CalcStats();
  JsonWriter w;
  model::WriteJson(w, *set.Record);
  std::string out = w.Take();
  char buf[128];
  for (const auto& fp : set.Fields) {
    JsonWriter fw;
    model::WriteJson(fw, *fp);
    out += fw.Take();
    out += fp->Exact ? "\nexact\n" : "\nswitched off\n";
    for (const auto& entry : fp->ValuesDict) {
      const model::ValueReferences refs = fp->ValuesDict.References(entry);
      out += std::string(entry.first()) + "|" + std::to_string(refs.Count);
      for (int32_t r : refs.Rows) out += "|" + std::to_string(r);
      out += "\n";
    }
    for (const model::RawValueSample* sample : {&fp->NullValues, &fp->TrimmedValues}) {
      for (const auto& e : sample->Entries()) {
        out += "raw[" + e.Raw + "]" + std::to_string(e.Count);
        for (int32_t r : e.Rows) out += "," + std::to_string(r);
        out += "\n";
      }
      out += "untracked " + std::to_string(sample->Untracked()) + "\n";
    }
    fp->InferredDataType = "float";
    fp->FinishNumericStats();
    std::snprintf(buf, sizeof buf, "n=%llu mean=%a sd=%a min=%a max=%a\n",
                  static_cast<unsigned long long>(fp->Numbers.Count()), fp->Numbers.Mean(), fp->Numbers.StdDev(),
                  fp->Numbers.Min(), fp->Numbers.Max());
    out += buf;
  }
  return out;
}

// `dictionaryBytes` > 0 bounds the dictionaries (which then write
// themselves out) and settles them after the pass.
std::string ProfileWith(const std::string& text, int checkUnique, int threads, Status* status,
                        size_t dictionaryBytes = 0) {
  config::DataSource ds;
  ds.ID = "stress";
  CsvReader reader = CsvReader::FromMemory(text);
  Result<bool> header = reader.ReadRow();
  EXPECT_TRUE(header.ok() && *header);
  ProfileSet set = FieldProfileMapInit({"id", "name", "amount", "code", "note", "city"}, ds);
  // The run's clock is not the pass's business.
  set.Record->RunTS = 0;
  for (auto& fp : set.Fields) fp->RunTS = 0;
  RowCompletionTracker tracker(set.Fields.size());
  DuplicateRowCounter duplicates(set.Fields.size());
  *status = threads == 0 ? StreamProfileCSV(reader, set.Fields, *set.Record, checkUnique, &tracker, nullptr, &duplicates)
                         : StreamProfileCSVParallel(reader, set.Fields, *set.Record, checkUnique, threads, &tracker,
                                                    nullptr, &duplicates, 0, nullptr, dictionaryBytes);
  for (auto& fp : set.Fields) {
    if (dictionaryBytes > 0 && fp->ValuesDict.Unsettled()) {
      const Status settled = fp->ValuesDict.Settle();
      EXPECT_TRUE(settled.ok()) << settled.ToString();
    }
  }
  return Snapshot(set, tracker, duplicates, threads);
}

TEST(ParallelProfile, EqualsTheSinglePassOnFilesThatStressBatching) {
  // Batches end every 8,192 rows and at the check row, so these put the
  // switch inside, at and beyond a batch, and cover a file of one batch.
  const StressShape shapes[] = {
      {"switch inside the second batch", 30000, 10001},
      {"switch on a batch edge", 20000, 8192},
      {"switch at row 0", 9000, 0},
      {"switch after the last row", 12000, 50000},
      {"BOM and CRLF", 20000, 12345, true, true},
      {"shorter than one batch", 100, 10},
      {"header only", 0, 10},
  };
  for (const StressShape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const std::string text = StressCsv(shape);
    Status single;
    const std::string expected = ProfileWith(text, shape.checkUnique, 0, &single);
    ASSERT_TRUE(single.ok()) << single.ToString();
    for (int threads : {1, 2, 3, 8}) {
      Status parallel;
      const std::string got = ProfileWith(text, shape.checkUnique, threads, &parallel);
      ASSERT_TRUE(parallel.ok()) << parallel.ToString();
      ASSERT_EQ(got.size(), expected.size()) << threads << " threads";
      EXPECT_TRUE(got == expected) << threads << " threads: the snapshots differ";
    }
    // Dictionaries bounded to a few kilobytes are written out after nearly
    // every batch past the switch, and merged back the same.
    for (int threads : {1, 2}) {
      Status bounded;
      const std::string got = ProfileWith(text, shape.checkUnique, threads, &bounded, 4096);
      ASSERT_TRUE(bounded.ok()) << bounded.ToString();
      EXPECT_TRUE(got == expected) << threads << " threads, bounded dictionaries: the snapshots differ";
    }
  }
}

TEST(ParallelProfile, AFailingInputEndsThePassAsTheSinglePassDoes) {
  const std::string text = "a,b\n1,2\n3,4\n";
  for (int threads : {0, 2}) {
    std::istringstream in(text);
    CsvReader reader = CsvReader::FromStream(in, {.buffer_size = 8});
    ASSERT_TRUE(*reader.ReadRow());
    ASSERT_TRUE(*reader.ReadRow());
    in.setstate(std::ios::badbit);
    config::DataSource ds;
    ProfileSet set = FieldProfileMapInit({"a", "b"}, ds);
    Status st = threads == 0 ? StreamProfileCSV(reader, set.Fields, *set.Record, 100)
                             : StreamProfileCSVParallel(reader, set.Fields, *set.Record, 100, threads);
    ASSERT_FALSE(st.ok()) << threads;
    EXPECT_NE(st.ToString().find("read row 0: read CSV input"), std::string::npos) << st.ToString();
  }
}

// The whole commands, where the real check row (100,000) falls inside the
// file: every output file is the same on one thread and on several.
TEST(ParallelProfile, CommandOutputsDoNotDependOnThreads) {
  using testing_support::RunQuorvel;
  testing_support::ScratchDir dir;
  dir.Write("stress.csv", StressCsv({"commands", 120000, kUniquenessCheckRows, false, false}));
  for (const char* command : {"profile", "validate"}) {
    SCOPED_TRACE(command);
    std::string outputs[3];
    const int threads[] = {1, 2, 3};
    for (int i = 0; i < 3; ++i) {
      const std::string out = std::string(command) + "_" + std::to_string(threads[i]) + ".json";
      auto run = RunQuorvel(dir, {command, "-i", "stress.csv", "-o", out},
                            "QUORVEL_THREADS=" + std::to_string(threads[i]));
      ASSERT_EQ(run.exitCode, 0) << run.err;
      outputs[i] = dir.Read(out);
      ASSERT_FALSE(outputs[i].empty());
    }
    EXPECT_TRUE(outputs[0] == outputs[1]) << "1 vs 2 threads";
    EXPECT_TRUE(outputs[0] == outputs[2]) << "1 vs 3 threads";
  }
}

// The budget bounds the dictionaries together, not each an equal slice:
// a near-unique column that needs more than half of it, beside a column of
// four values, is not written out while the two fit. When they do not, it
// writes its values through as they come: from the switch when the input's
// size tells it will not fit, else once it outgrows its share. Settled, it
// is the dictionary of an unbounded pass.
TEST(ParallelProfile, DictionariesThatFitTheBudgetTogetherStayInMemory) {
  std::string csv = "ref,status\n";
  std::set<int> refs;
  for (int i = 0; i < 60000; ++i) {
    // One value in fifty repeats an earlier one, so the column stays exact.
    const int ref = i % 50 == 0 ? i / 50 : i;
    refs.insert(ref);
    csv += "R" + std::to_string(ref) + "," + (i % 4 ? "open" : "closed") + "\n";
  }
  struct Case {
    const char* name;
    size_t budget;
    uint64_t inputBytes;  // 0: the rows to come are unknown
    bool writtenOut;
  };
  const Case cases[] = {
      {"fits, size known", 3u << 20, csv.size(), false},
      {"fits, size unknown", 3u << 20, 0, false},
      {"does not fit, size known", 1u << 20, csv.size(), true},
      {"does not fit, size unknown", 1u << 20, 0, true},
  };
  // The unbounded pass's dictionary: each value with its count and rows.
  auto walk = [](const model::ValueDictionary& dict) {
    std::string out;
    for (const auto& entry : dict) {
      const model::ValueReferences r = dict.References(entry);
      out += std::string(entry.first()) + " " + std::to_string(r.Count) + " " + std::to_string(r.Rows[0]) + " " +
             std::to_string(r.Rows[1]) + " " + std::to_string(r.Rows[2]) + "\n";
    }
    return out;
  };
  std::string unbounded;
  {
    config::DataSource ds;
    ProfileSet set = FieldProfileMapInit({"ref", "status"}, ds);
    CsvReader reader = CsvReader::FromMemory(csv);
    ASSERT_TRUE(*reader.ReadRow());
    ASSERT_TRUE(StreamProfileCSVParallel(reader, set.Fields, *set.Record, 10000, 2, nullptr, nullptr, nullptr, 0,
                                         nullptr, 0)
                    .ok());
    unbounded = walk(set.Fields[0]->ValuesDict);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::DataSource ds;
    ProfileSet set = FieldProfileMapInit({"ref", "status"}, ds);
    CsvReader reader = CsvReader::FromMemory(csv);
    ASSERT_TRUE(*reader.ReadRow());
    const Status st = StreamProfileCSVParallel(reader, set.Fields, *set.Record, 10000, 2, nullptr, nullptr, nullptr,
                                               c.inputBytes, nullptr, c.budget);
    ASSERT_TRUE(st.ok()) << st.ToString();
    ASSERT_TRUE(set.Fields[0]->Exact);
    EXPECT_EQ(set.Fields[0]->ValuesDict.Unsettled(), c.writtenOut);
    EXPECT_EQ(set.Fields[0]->ValuesDict.WritesThrough(), c.writtenOut);
    EXPECT_FALSE(set.Fields[1]->ValuesDict.Unsettled());
    const Status settled = set.Fields[0]->ValuesDict.Settle();
    ASSERT_TRUE(settled.ok()) << settled.ToString();
    EXPECT_EQ(set.Fields[0]->ValuesDict.size(), refs.size());
    EXPECT_TRUE(walk(set.Fields[0]->ValuesDict) == unbounded);
  }
}

// A column that keeps growing past the switch (a third of its values new)
// outgrows a dictionary budget of 1 MiB and is written out and merged back:
// every command's output is the one an unbounded run gives. Where no scratch
// file can be made, the column stays in memory, with a warning, and the
// output is the same again.
TEST(ParallelProfile, DictionariesWrittenOutLeaveEveryOutputAsItWas) {
  using testing_support::RunQuorvel;
  testing_support::ScratchDir dir;
  std::string csv = "ref,txn,amount,status\n";
  for (int i = 0; i < 160000; ++i) {
    csv += "R" + std::to_string(i % 3 == 0 ? i % 1000 : i) + "-" + std::string(i % 11, 'x') + ",";
    // Nearly unique, so written through from the switch on.
    const int txn = i % 40 == 0 ? i / 40 : i;
    csv += "T" + std::to_string(txn) + std::string(txn % 23, 'y') + ",";
    csv += std::to_string(i % 5000) + "." + std::to_string(i % 7) + "," + (i % 4 ? "open" : "closed") + "\n";
  }
  dir.Write("growing.csv", csv);
  struct Run {
    const char* env;
    const char* log;  // expected on standard error
  };
  const Run runs[] = {
      {"QUORVEL_DICTIONARY_MB=0", nullptr},
      {"QUORVEL_DICTIONARY_MB=1 QUORVEL_LOG_LEVEL=debug", "values of ref written out during the pass and merged back"},
      {"QUORVEL_DICTIONARY_MB=1 QUORVEL_LOG_LEVEL=debug", "values of txn are written out as they come"},
      {"QUORVEL_DICTIONARY_MB=1 TMPDIR=/nonexistent/scratch", "cannot write the values of ref out"},
  };
  for (const char* command : {"profile", "validate"}) {
    SCOPED_TRACE(command);
    std::string expected;
    for (const Run& r : runs) {
      SCOPED_TRACE(r.env);
      const std::string out = std::string(command) + ".json";
      auto run = RunQuorvel(dir, {command, "-i", "growing.csv", "-o", out}, r.env);
      ASSERT_EQ(run.exitCode, 0) << run.err;
      if (r.log) EXPECT_NE(run.err.find(r.log), std::string::npos) << run.err.substr(0, 2000);
      const std::string output = dir.Read(out);
      ASSERT_FALSE(output.empty());
      if (expected.empty()) {
        expected = output;
      } else {
        EXPECT_TRUE(output == expected) << "the output differs from the unbounded run's";
      }
    }
  }
}

}  // namespace
}  // namespace quorvel::profile
