/*
 * Turns the top values of the relatable columns into numbered countdowns of wanted rows, then
 * reads the source until the countdowns reach zero. A single pass asks Keep about each row. With
 * several stretches, each thread searches with its own copy of the countdowns, and the results are
 * replayed through Take in row order, so both ways draw down the same wants_ and keep the same
 * rows.
 */
#include "relate/sample_records.h"

#include <algorithm>
#include <memory>

#include "ingest/records.h"
#include "relate/relations.h"
#include "relate/relations_helper.h"
#include "util/parallel_for.h"

namespace quorvel::relate {

SampleRowFilter::SampleRowFilter(const ProfileMap& profiles, const std::vector<std::string>& fields) {
  for (size_t f = 0; f < fields.size(); ++f) {
    auto it = profiles.find(fields[f]);
    if (it == profiles.end() || !it->second || !shouldConsider(*it->second)) continue;
    const model::FieldProfile& fp = *it->second;
    Column column;
    column.field = f;
    size_t missing = 0;
    const size_t values = std::min(fp.TopNValues.size(), kSampledBaseValues);
    for (size_t i = 0; i < values; ++i) {
      const model::KeyValuePair& top = fp.TopNValues[i];
      // Top counts of 25, 4 and 1 want 10, 4 and no rows, so the column misses 14. A skipped value
      // still uses up one of the positions looked at.
      if (top.Value <= 1) continue;
      const auto number = static_cast<uint32_t>(wants_.rows.size());
      // A repeated key is passed over before anything is pushed, so its number goes to the next
      // value and the numbers stay equal to the indexes in rows and columnOf_.
      if (!column.values.try_emplace(absl::string_view(top.Key), number).second) continue;
      const auto want = static_cast<uint32_t>(std::min<size_t>(top.Value, kSampleRowsPerValue));
      wants_.rows.push_back(want);
      // The index this column will have once it is pushed below. A column that reaches this line
      // wants at least two rows, so it is never dropped by the check after the loop.
      columnOf_.push_back(static_cast<uint32_t>(columns_.size()));
      missing += want;
    }
    if (missing == 0) continue;
    wants_.active.push_back(columns_.size());
    wants_.columnMissing.push_back(missing);
    wants_.missing += missing;
    columns_.push_back(std::move(column));
  }
}

bool SampleRowFilter::TakeValue(Wants& wants, uint32_t value) const {
  // Stops the unsigned counters from wrapping. The three counters below must move together, since
  // missing is the sum of either list.
  if (wants.rows[value] == 0) return false;
  --wants.rows[value];
  --wants.columnMissing[columnOf_[value]];
  --wants.missing;
  return true;
}

void SampleRowFilter::DropSatisfied(Wants& wants) {
  // Which columns want a row does not depend on their order.
  for (size_t a = 0; a < wants.active.size();) {
    if (wants.columnMissing[wants.active[a]] > 0) {
      ++a;
    } else {
      wants.active[a] = wants.active.back();
      wants.active.pop_back();
    }
  }
}

bool SampleRowFilter::Count(Wants& wants, std::span<const std::string_view> values,
                            std::vector<uint32_t>* taken) const {
  bool keep = false;
  bool satisfied = false;
  for (const size_t c : wants.active) {
    const Column& column = columns_[c];
    // A row too short to reach this column simply holds no value for it.
    if (column.field >= values.size()) continue;
    const std::string_view v = values[column.field];
    auto it = column.values.find(absl::string_view(v.data(), v.size()));
    if (it == column.values.end() || !TakeValue(wants, it->second)) continue;
    keep = true;
    if (taken) taken->push_back(it->second);
    // Only noted here, because DropSatisfied reorders and shrinks the list this loop is walking.
    satisfied |= wants.columnMissing[c] == 0;
  }
  if (satisfied) DropSatisfied(wants);
  return keep;
}

bool SampleRowFilter::Keep(std::span<const std::string_view> values) { return Count(wants_, values, nullptr); }

bool SampleRowFilter::Take(std::span<const uint32_t> found) {
  bool keep = false;
  // Each number is counted even after one has been taken, as one row can serve values in several
  // columns. A number whose rows were filled by earlier stretches takes nothing.
  for (const uint32_t value : found) keep |= TakeValue(wants_, value);
  DropSatisfied(wants_);
  return keep;
}

namespace {

// The rows of one stretch that its Stretch found, with what it found.
struct StretchRows {
  explicit StretchRows(const std::vector<std::string>& fields) : rows(fields) {}
  model::RecordSet rows;
  std::vector<uint32_t> rowNumbers;
  std::vector<uint32_t> found;
  std::vector<size_t> foundEnds;  // by row: end of its numbers in `found`
  CsvMalformedRows malformed;
  Status status = Status::Ok();
};

}  // namespace

Result<std::shared_ptr<model::RecordSet>> LoadSampleRecords(const config::DataSource& ds, int threads,
                                                            uint64_t stretchBytes) {
  const std::vector<std::string>& fields = ds.Runtime->Fields;
  auto records = std::make_shared<model::RecordSet>(fields);
  SampleRowFilter filter(ds.Runtime->DataProfile, fields);
  if (filter.Done()) return records;
  const std::vector<ingest::RecordStretch> stretches =
      threads > 1 ? ingest::RecordStretches(ds, stretchBytes) : std::vector<ingest::RecordStretch>();
  // One thread, or an input that does not divide, is read in a single pass.
  if (stretches.size() < 2) {
    // Reading stops once every sampled value has its rows.
    Status st = ingest::ForEachProfiledRecord(
        ds,
        [&](uint32_t row, std::span<const std::string_view> values) {
          if (filter.Keep(values)) records->AddRowAt(row, values);
        },
        nullptr, [&] { return filter.Done(); });
    if (!st.ok()) return st.error();
    return records;
  }

  // Stretches are read `threads` at a time, each keeping the rows it may
  // want; the filter then takes them in row order. Reading stops after the
  // round in which the filter is done.
  const size_t perRound = static_cast<size_t>(threads);
  CsvMalformedRows malformed;
  std::vector<std::string_view> values(fields.size());
  for (size_t begin = 0; begin < stretches.size(); begin += perRound) {
    // Ten stretches on four threads make rounds of 4, 4 and 2.
    const size_t count = std::min(perRound, stretches.size() - begin);
    std::vector<std::unique_ptr<StretchRows>> read;
    for (size_t i = 0; i < count; ++i) read.push_back(std::make_unique<StretchRows>(fields));
    ParallelFor(count, perRound, [&](size_t i) {
      StretchRows& out = *read[i];
      // Copies the shared filter, which no task changes during the round. Later rounds start from
      // what the merge below left wanted, so they look for less.
      SampleRowFilter::Stretch wants(filter);
      out.status = ingest::ForEachProfiledRecordIn(
          ds, stretches[begin + i],
          [&](uint32_t row, std::span<const std::string_view> rowValues) {
            if (!wants.Find(rowValues, out.found)) return;
            out.rows.AddRowAt(row, rowValues);
            out.rowNumbers.push_back(row);
            // Rows that found {3} and {1, 7} leave found as 3, 1, 7 and foundEnds as 1, 3.
            out.foundEnds.push_back(out.found.size());
          },
          &out.malformed, [&] { return wants.Done(); });
    });
    for (const std::unique_ptr<StretchRows>& stretch : read) {
      const StretchRows& out = *stretch;
      size_t from = 0;
      for (size_t r = 0; r < out.rowNumbers.size(); ++r) {
        const std::span<const uint32_t> found(out.found.data() + from, out.foundEnds[r] - from);
        from = out.foundEnds[r];
        if (!filter.Take(found)) continue;
        for (size_t f = 0; f < fields.size(); ++f) values[f] = out.rows.Value(r, f);
        records->AddRowAt(out.rowNumbers[r], values);
      }
      // Tested before the status, so an error in a stretch does not fail the load once the sample
      // is complete.
      if (filter.Done()) return records;
      malformed.Append(out.malformed);
      if (!out.status.ok()) return out.status.error();
    }
  }
  ingest::LogSkippedRecords(ds, malformed);
  return records;
}

}  // namespace quorvel::relate
