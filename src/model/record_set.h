// The loaded records of a data source, stored compactly: every value lives
// in large blocks, each record's values side by side, and a record is found
// by where its values start and where each one ends. Records are held until the run ends (matching reads them after all
// flows), so a map per row would cost several times the file's size.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/arena.h"

namespace quorvel::model {

// One record as a map from field name to value.
using DataRecord = std::map<std::string, std::string>;

class RecordSet {
 public:
  // `fields`: distinct field names, in column order.
  explicit RecordSet(std::vector<std::string> fields = {});
  RecordSet(const RecordSet&) = delete;
  RecordSet& operator=(const RecordSet&) = delete;

  const std::vector<std::string>& Fields() const { return fields_; }
  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }

  // Appends a record; `values[i]` belongs to Fields()[i]. Fewer values than
  // fields leave the rest empty; extra values are ignored.
  void AddRow(std::span<const std::string_view> values);
  // Makes room for `rows` records (the value bytes need no estimate).
  void Reserve(size_t rows);

  // A set may hold only some rows of its source: each added with
  // AddRowAt and its row number in the source, in increasing order. Such a
  // set is sparse; Position maps a source row to its index in the set
  // (rows of a dense set are their own index). A set takes its rows one way
  // or the other, not both.
  void AddRowAt(uint32_t sourceRow, std::span<const std::string_view> values);
  std::optional<size_t> Position(uint32_t sourceRow) const;

  // The value of `field` (an index into Fields()) in `row`.
  std::string_view Value(size_t row, size_t field) const {
    const uint32_t* ends = &ends_[row * fields_.size()];
    const uint32_t begin = field == 0 ? 0 : ends[field - 1];
    return std::string_view(rows_[row] + begin, ends[field] - begin);
  }
  // The value of the named field in `row`; empty when the name is unknown.
  std::string_view Value(size_t row, std::string_view fieldName) const;
  // Index of a field name, if present.
  std::optional<size_t> FieldIndex(std::string_view fieldName) const;

  // The record as a map (for callers that want one; costs allocations).
  DataRecord Record(size_t row) const;

 private:
  std::vector<std::string> fields_;
  // Per row: where its values start.
  std::vector<const char*> rows_;
  // Per row and field: where the value ends, from the row's start.
  std::vector<uint32_t> ends_;
  // The value bytes. A record's values are kept together so that the record
  // needs one pointer and one 4-byte end per value (a million 13-field rows
  // cost 60 MB of bookkeeping, not 200).
  ByteArena bytes_{size_t{1} << 20};
  // Sparse sets only: the source row of each record.
  std::vector<uint32_t> source_rows_;
};

}  // namespace quorvel::model
