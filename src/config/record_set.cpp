/*
 * Appends rows to one byte arena and a flat row-by-row cell list, and finds columns by a linear
 * search over the field names.
 */
#include "config/record_set.h"

namespace quorvel::config {

RecordSet::RecordSet(std::vector<std::string> fields) : fields_(std::move(fields)) {}

void RecordSet::Reserve(size_t rows, size_t bytes) {
  cells_.reserve(rows * fields_.size());
  arena_.reserve(bytes);
}

void RecordSet::AddRow(std::span<const std::string_view> values) {
  for (size_t i = 0; i < fields_.size(); ++i) {
    std::string_view v = i < values.size() ? values[i] : std::string_view();
    // The offset is taken before the append: "ab" then "cde" give cells (0,2) and (2,3). Offsets
    // survive arena growth; views from Value may not.
    cells_.push_back(Cell{arena_.size(), static_cast<uint32_t>(v.size())});
    arena_.append(v);
  }
  ++rows_;
}

std::optional<size_t> RecordSet::FieldIndex(std::string_view fieldName) const {
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i] == fieldName) return i;
  }
  return std::nullopt;
}

// An unknown name and an empty value look alike here; FieldIndex tells them apart.
std::string_view RecordSet::Value(size_t row, std::string_view fieldName) const {
  auto i = FieldIndex(fieldName);
  return i ? Value(row, *i) : std::string_view();
}

DataRecord RecordSet::Record(size_t row) const {
  DataRecord out;
  for (size_t i = 0; i < fields_.size(); ++i) out.emplace(fields_[i], std::string(Value(row, i)));
  return out;
}

}  // namespace quorvel::config
