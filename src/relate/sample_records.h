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
 public:
  // `fields`: the records' field names in column order. The filter views the
  // profiles' strings; they must outlive it.
  SampleRowFilter(const ProfileMap& profiles, const std::vector<std::string>& fields);

  // True when the row is wanted; counts it against the values it holds.
  bool Keep(std::span<const std::string_view> values);
  // No value wants more rows.
  bool Done() const { return missing_ == 0; }

 private:
  struct Column {
    size_t field = 0;
    // Value -> rows it still wants.
    absl::flat_hash_map<absl::string_view, size_t> wanted;
    // The rows all its values still want.
    size_t missing = 0;
  };
  // Only the columns that still want rows: the frequent values of most
  // columns have their rows within the first few thousand.
  std::vector<Column> columns_;
  size_t missing_ = 0;
};

// The rows of a profiled "csv" or "text" source that the relate step may
// sample, read once from its input (see ingest::ForEachProfiledRecord) into
// a sparse record set keyed by the profile's field names.
Result<std::shared_ptr<model::RecordSet>> LoadSampleRecords(const config::DataSource& ds);

}  // namespace quorvel::relate
