// Sample rows for pair evaluation: for a base column's most frequent values,
// the first rows of the loaded records that hold each of them.
//
// The profile keeps only a few row numbers per value, too few to tell a
// one-to-one pair from noise, so the rows are found in the records the flow
// loaded for the step: one pass over the base column collects up to
// kSampleRowsPerValue rows for each of its first kSampledBaseValues top
// values, and stops as soon as every value has all the rows it can have.
// Each base column is read at most once, however many targets it is paired
// with.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/strings/string_view.h>

#include "model/field_profile.h"
#include "model/record_set.h"

namespace quorvel::relate {

// Base values examined per pair, and sample rows per base value.
inline constexpr size_t kSampledBaseValues = 10;
inline constexpr size_t kSampleRowsPerValue = 10;

class SampleRowIndex {
 public:
  // `data` may be null (no records loaded): every lookup then finds none.
  explicit SampleRowIndex(std::shared_ptr<const model::RecordSet> data);

  const model::RecordSet* Data() const { return data_.get(); }

  // Up to `n` (at most kSampleRowsPerValue) positions in the records, in
  // file order, whose value in `fp`'s column is `value`. Only the column's
  // first kSampledBaseValues top values that occur more than once have
  // rows; other values, and a column the records do not hold, have none.
  std::span<const uint32_t> Rows(const model::FieldProfile& fp, std::string_view value, size_t n);

 private:
  using ValueRows = absl::flat_hash_map<std::string, std::vector<uint32_t>>;
  const ValueRows& Column(const model::FieldProfile& fp);

  std::shared_ptr<const model::RecordSet> data_;
  // A map, so that rows handed out stay put while other columns are added.
  std::map<std::string, ValueRows> columns_;
};

// The records' positions for `value` of `fp`'s column (see
// SampleRowIndex::Rows).
std::span<const uint32_t> FindFirstNRecordsFromRefs(SampleRowIndex& index, const model::FieldProfile& fp,
                                                     std::string_view value, size_t n);

}  // namespace quorvel::relate
