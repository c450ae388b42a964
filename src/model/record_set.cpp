/*
 * Appends records to shared byte storage and finds them again by row and field. AddRow copies a
 * row's values end to end and records one start pointer plus a running end per field, from which
 * Value cuts each value out. AddRowAt also notes the source row, which Position later searches
 * for.
 */
#include "model/record_set.h"

#include <algorithm>
#include <cstring>

namespace quorvel::model {

RecordSet::RecordSet(std::vector<std::string> fields) : fields_(std::move(fields)) {}

void RecordSet::Reserve(size_t rows) {
  rows_.reserve(rows);
  ends_.reserve(rows * fields_.size());
}

void RecordSet::AddRow(std::span<const std::string_view> values) {
  const size_t width = fields_.size();
  size_t total = 0;
  for (size_t i = 0; i < width && i < values.size(); ++i) total += values[i].size();
  // A row of empty values stores a null start; its ends are all 0, so its values come out as empty
  // views.
  char* out = total ? bytes_.Allocate(total) : nullptr;
  rows_.push_back(out);
  uint32_t end = 0;
  for (size_t i = 0; i < width; ++i) {
    if (i < values.size() && !values[i].empty()) {
      std::memcpy(out + end, values[i].data(), values[i].size());
      end += static_cast<uint32_t>(values[i].size());
    }
    // Missing values get an end too, since Value indexes by row times field count: "ab", "", "cde"
    // give 2, 2, 5.
    ends_.push_back(end);
  }
}

void RecordSet::AddRowAt(uint32_t sourceRow, std::span<const std::string_view> values) {
  source_rows_.push_back(sourceRow);
  AddRow(values);
}

std::optional<size_t> RecordSet::Position(uint32_t sourceRow) const {
  if (source_rows_.empty()) {
    if (sourceRow < rows_.size()) return sourceRow;
    return std::nullopt;
  }
  // Relies on increasing source rows: with 3, 7, 9, row 7 gives 1, while 8 lands on 9 and gives
  // nothing.
  auto it = std::lower_bound(source_rows_.begin(), source_rows_.end(), sourceRow);
  if (it == source_rows_.end() || *it != sourceRow) return std::nullopt;
  return static_cast<size_t>(it - source_rows_.begin());
}

std::optional<size_t> RecordSet::FieldIndex(std::string_view fieldName) const {
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i] == fieldName) return i;
  }
  return std::nullopt;
}

std::string_view RecordSet::Value(size_t row, std::string_view fieldName) const {
  auto i = FieldIndex(fieldName);
  return i ? Value(row, *i) : std::string_view();
}

DataRecord RecordSet::Record(size_t row) const {
  DataRecord out;
  for (size_t i = 0; i < fields_.size(); ++i) out.emplace(fields_[i], std::string(Value(row, i)));
  return out;
}

}  // namespace quorvel::model
