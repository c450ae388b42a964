// The loaded records of a data source, stored compactly: every value lives
// in one arena and a record is a row of (offset, length) cells, one per field
// name. Records are held until the run ends (matching reads them after all
// flows), so a map per row would cost several times the file's size.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::config {

// One record as a map from field name to value.
using DataRecord = std::map<std::string, std::string>;

class RecordSet {
 public:
  // `fields`: distinct field names, in column order.
  explicit RecordSet(std::vector<std::string> fields = {});

  const std::vector<std::string>& Fields() const { return fields_; }
  size_t size() const { return rows_; }
  bool empty() const { return rows_ == 0; }

  // Appends a record; `values[i]` belongs to Fields()[i]. Fewer values than
  // fields leave the rest empty; extra values are ignored.
  void AddRow(std::span<const std::string_view> values);
  void Reserve(size_t rows, size_t bytes);

  // The value of `field` (an index into Fields()) in `row`.
  std::string_view Value(size_t row, size_t field) const {
    const Cell& c = cells_[row * fields_.size() + field];
    return std::string_view(arena_.data() + c.offset, c.length);
  }
  // The value of the named field in `row`; empty when the name is unknown.
  std::string_view Value(size_t row, std::string_view fieldName) const;
  // Index of a field name, if present.
  std::optional<size_t> FieldIndex(std::string_view fieldName) const;

  // The record as a map (for callers that want one; costs allocations).
  DataRecord Record(size_t row) const;

 private:
  struct Cell {
    uint64_t offset;
    uint32_t length;
  };
  std::vector<std::string> fields_;
  std::vector<Cell> cells_;
  std::string arena_;
  size_t rows_ = 0;
};

}  // namespace quorvel::config
