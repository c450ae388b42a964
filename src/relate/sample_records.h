// Loading the rows the relate step samples, and no others.
//
// The evaluator reads at most kSampleRowsPerValue rows for each of the first
// kSampledBaseValues top values of a base column, so of a large file it
// needs a few hundred rows. They are found in one pass over the source,
// which stops once the last of them is read, and kept as a sparse record set
// (each row under its row number), instead of holding every record for the
// step.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/strings/string_view.h>

#include "config/tenant_config.h"
#include "model/record_set.h"
#include "relate/relate_types.h"
#include "util/error.h"

namespace quorvel::relate {

// Decides, row by row, whether a row is one the evaluator may sample: it
// holds, in a column that can take part in a relationship, one of the
// column's sampled top values that still wants rows.
class SampleRowFilter {
 private:
  // What is still wanted: rows by value number, and the columns that want
  // any.
  struct Wants {
    std::vector<uint32_t> rows;
    std::vector<size_t> columnMissing;
    // Only the columns that still want rows: the frequent values of most
    // columns have their rows within the first few thousand.
    std::vector<size_t> active;
    size_t missing = 0;
  };

 public:
  // `fields`: the records' field names in column order. The filter views the
  // profiles' strings; they must outlive it.
  SampleRowFilter(const ProfileMap& profiles, const std::vector<std::string>& fields);

  // True when the row is wanted; counts it against the values it holds.
  bool Keep(std::span<const std::string_view> values);
  // No value wants more rows.
  bool Done() const { return wants_.missing == 0; }

  // Rows read apart from the rows before them (a stretch of the input read
  // beside others). A Stretch starts from what the filter wants when it is
  // made, and finds in each row the values it still wants, so of each value
  // it finds at most as many rows as the filter wanted then; those are the
  // only rows of the stretch the filter can still want, whatever the
  // stretches before it hold.
  class Stretch {
   public:
    explicit Stretch(const SampleRowFilter& filter) : filter_(filter), wants_(filter.wants_) {}
    // Appends to `found` the numbers of the values in `values` that the
    // stretch still wants, and counts them; true when there was one.
    bool Find(std::span<const std::string_view> values, std::vector<uint32_t>& found) {
      return filter_.Count(wants_, values, &found);
    }
    bool Done() const { return wants_.missing == 0; }

   private:
    const SampleRowFilter& filter_;
    Wants wants_;
  };
  // Counts a row whose values a Stretch found, stretches and rows taken in
  // row order: answers what Keep would have answered for the row after
  // every row before it.
  bool Take(std::span<const uint32_t> found);

 private:
  struct Column {
    size_t field = 0;
    // Value -> its number.
    absl::flat_hash_map<absl::string_view, uint32_t> values;
  };
  // Counts the row against `wants`; the numbers of the values it takes go to
  // `taken` when given.
  bool Count(Wants& wants, std::span<const std::string_view> values, std::vector<uint32_t>* taken) const;
  bool TakeValue(Wants& wants, uint32_t value) const;
  static void DropSatisfied(Wants& wants);

  std::vector<Column> columns_;
  // By value number: the column (index into columns_) it belongs to.
  std::vector<uint32_t> columnOf_;
  Wants wants_;
};

// Input read at a time by each thread that reads the sample rows.
inline constexpr uint64_t kSampleStretchBytes = uint64_t{8} << 20;

// The rows of a profiled "csv" or "text" source that the relate step may
// sample, read once from its input (see ingest::ForEachProfiledRecord) into
// a sparse record set keyed by the profile's field names. With `threads`
// above one and the checkpoints of the profile pass, the input is read in
// stretches of about `stretchBytes`, `threads` at a time; the rows kept are
// the same.
Result<std::shared_ptr<model::RecordSet>> LoadSampleRecords(const config::DataSource& ds, int threads = 1,
                                                            uint64_t stretchBytes = kSampleStretchBytes);

}  // namespace quorvel::relate
