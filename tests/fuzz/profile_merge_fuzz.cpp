// The cross-file merge of profiles: a table cut in two at any row, each part
// profiled as a file of its own and both added to one group, must give the
// group the figures of the whole table profiled at once wherever those
// figures add up (counts, nulls, lengths, extremes, character classes, the
// numbers' moments, and the value counts while every dictionary is exact).
// The uniqueness switch may fall inside either part.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "aggregate/aggregator.h"
#include "config/tenant_config.h"
#include "fuzz/fuzz_target.h"
#include "profile/profile_step.h"
#include "run/runtime_context.h"
#include "util/csv_reader.h"

namespace {

using quorvel::fuzz::FuzzCheck;
using Rows = std::vector<std::vector<std::string>>;

constexpr size_t kMaxColumns = 6;
constexpr size_t kMaxRows = 300;

struct Profiled {
  quorvel::profile::ProfileSet set;
  std::map<std::string, std::shared_ptr<quorvel::model::FieldProfile>> byName;
};

Profiled ProfileRows(const std::vector<std::string>& header, const Rows& rows, size_t from, size_t to,
                     int checkUnique) {
  quorvel::config::DataSource ds;
  ds.ID = "part";
  Profiled p{quorvel::profile::FieldProfileMapInit(header, ds), {}};
  std::vector<std::string_view> cells;
  int32_t rowNum = 0;
  for (size_t r = from; r < to; ++r, ++rowNum) {
    if (rowNum == checkUnique) quorvel::profile::ApplyUniquenessSwitch(p.set.Fields);
    cells.assign(rows[r].begin(), rows[r].end());
    quorvel::profile::AddEntityToProfile(cells, p.set.Fields, *p.set.Record, rowNum);
  }
  for (const auto& fp : p.set.Fields) {
    // Every column is read as numbers so that the moments are merged too.
    fp->InferredDataType = "float";
    fp->FinishNumericStats();
    p.byName[fp->FieldName] = fp;
  }
  return p;
}

// Summing in another order rounds differently: the mean may move by a few
// ulps of the largest magnitude, the spread (a square root) by the root of
// that. Beyond the double range the figures are not compared.
bool Near(double a, double b, double scale, double tolerance) {
  if (a == b || !std::isfinite(a) || !std::isfinite(b) || !std::isfinite(scale)) return true;
  return std::fabs(a - b) <= tolerance * std::max(1.0, scale);
}

}  // namespace

QUORVEL_FUZZ_TARGET(profile_merge) {
  if (size < 2) return 0;
  const int checkUnique = data[1] % 16 == 15 ? 1000 : data[1] % 16;
  quorvel::CsvOptions options;
  options.field_count = quorvel::FieldCountMode::kVariable;
  quorvel::CsvReader reader = quorvel::CsvReader::FromMemory(quorvel::fuzz::Text(data + 2, size - 2), options);
  Rows rows;
  size_t columns = 0;
  while (rows.size() < kMaxRows) {
    quorvel::Result<bool> more = reader.ReadRow();
    if (!more.ok()) {
      if (reader.parse_error()) continue;
      break;
    }
    if (!*more) break;
    rows.emplace_back(reader.fields().begin(), reader.fields().end());
    if (rows.size() == 1) columns = std::min(kMaxColumns, rows[0].size());
  }
  if (rows.size() < 2 || columns == 0) return 0;
  // The header's own spelling is the header reader's business; here the
  // names only have to differ.
  std::vector<std::string> header;
  for (size_t c = 0; c < columns; ++c) header.push_back("c" + std::to_string(c));
  const size_t first = 1, end = rows.size();
  const size_t cut = first + data[0] % (end - first + 1);

  Profiled whole = ProfileRows(header, rows, first, end, checkUnique);
  Profiled a = ProfileRows(header, rows, first, cut, checkUnique);
  Profiled b = ProfileRows(header, rows, cut, end, checkUnique);
  bool exact = true;
  for (const Profiled* p : {&whole, &a, &b}) {
    for (const auto& fp : p->set.Fields) exact = exact && fp->Exact;
  }

  quorvel::aggregate::Aggregator agg;
  quorvel::run::RuntimeContext ctx;
  a.set.Record->DataSource = "a";
  b.set.Record->DataSource = "b";
  quorvel::aggregate::AddProfile(agg, *a.set.Record, a.byName, ctx);
  const quorvel::aggregate::AddProfileResult added = quorvel::aggregate::AddProfile(agg, *b.set.Record, b.byName, ctx);

  std::lock_guard<std::mutex> lock(agg.Mu);
  const quorvel::aggregate::AggregateResult& group = agg.GroupResult.at(added.GroupKey);
  const quorvel::model::RecordProfile& all = *whole.set.Record;
  FuzzCheck(group.TotalFiles == 2, "two files in the group");
  FuzzCheck(group.TotalRecords == all.TotalCount, "group rows differ from the table's");
  FuzzCheck(group.TotalComplete == all.FieldCompleteCount, "complete cells differ");
  FuzzCheck(group.TotalFailed == all.FieldFailedCount, "failed cells differ");
  FuzzCheck(group.PopulationDist == all.PopulationDist, "population distribution differs");

  for (const auto& fp : whole.set.Fields) {
    const quorvel::model::FieldProfile& w = *fp;
    const quorvel::model::FieldProfile& c = group.FieldNameProfile.at(w.FieldName);
    FuzzCheck(c.TotalCount == w.TotalCount, "cell count differs");
    FuzzCheck(c.NullCount == w.NullCount, "null count differs");
    FuzzCheck(c.TrimmedCount == w.TrimmedCount, "trimmed count differs");
    FuzzCheck(c.FailedCount == w.FailedCount, "failed count differs");
    FuzzCheck(c.MinCharCount == w.MinCharCount, "shortest length differs");
    FuzzCheck(c.MaxCharCount == w.MaxCharCount, "longest length differs");
    FuzzCheck(c.MinimumVal == w.MinimumVal, "minimum differs");
    FuzzCheck(c.MaximumVal == w.MaximumVal, "maximum differs");
    FuzzCheck(c.ContainsLetters == w.ContainsLetters && c.ContainsNumbers == w.ContainsNumbers &&
                  c.ContainsSpecial == w.ContainsSpecial && c.ContainsCurrency == w.ContainsCurrency,
              "character classes differ");
    FuzzCheck(c.Stats.LengthArr == w.Stats.LengthArr, "length bins differ");
    FuzzCheck(c.Numbers.Count() == w.Numbers.Count(), "number count differs");
    if (w.Numbers.Count() > 0) {
      FuzzCheck(c.Numbers.Min() == w.Numbers.Min() && c.Numbers.Max() == w.Numbers.Max(), "number range differs");
      const double scale = std::max(std::fabs(w.Numbers.Min()), std::fabs(w.Numbers.Max()));
      FuzzCheck(Near(c.Numbers.Mean(), w.Numbers.Mean(), scale, 1e-9), "mean differs");
      FuzzCheck(Near(c.Numbers.StdDev(), w.Numbers.StdDev(), scale, 1e-5), "spread differs");
    }
    if (!exact) continue;
    uint64_t combined = 0, table = 0;
    for (const auto& [value, refs] : c.ValuesDict) combined += refs.Count;
    for (const auto& [value, refs] : w.ValuesDict) {
      table += refs.Count;
      auto it = c.ValuesDict.find(value);
      FuzzCheck(it != c.ValuesDict.end() && it->second.Count == refs.Count, "a value's count differs");
    }
    FuzzCheck(combined == table, "the group holds values the table does not");
  }
  return 0;
}
