// Small tables for the relate tests: profiles counted from the rows as the
// profile step counts them (empty cells are null), and the rows as records.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "model/record_set.h"
#include "relate/relate_types.h"

namespace quorvel::relate::testing {

struct Table {
  std::vector<std::string> fields;
  std::vector<std::vector<std::string>> rows;
};

// Rows of a simple comma-separated text (no quoting), header first.
inline Table ParseTable(const std::string& csv) {
  Table t;
  std::istringstream in(csv);
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream cellsIn(line);
    while (std::getline(cellsIn, cell, ',')) cells.push_back(cell);
    if (!line.empty() && line.back() == ',') cells.emplace_back();
    if (header) {
      t.fields = cells;
      header = false;
    } else {
      cells.resize(t.fields.size());
      t.rows.push_back(cells);
    }
  }
  return t;
}

// One profile per column; `types` gives data types (default "string") and
// `mdmTypes` MDM types (default none).
inline ProfileMap ProfilesOf(const Table& t, const std::map<std::string, std::string>& types = {},
                             const std::map<std::string, std::string>& mdmTypes = {}) {
  ProfileMap profiles;
  for (size_t f = 0; f < t.fields.size(); ++f) {
    auto fp = std::make_shared<model::FieldProfile>();
    fp->FieldName = t.fields[f];
    if (auto it = types.find(fp->FieldName); it != types.end()) fp->InferredDataType = it->second;
    if (auto it = mdmTypes.find(fp->FieldName); it != mdmTypes.end()) fp->InferredMDMType = it->second;
    std::map<std::string, uint32_t> counts;
    for (const auto& row : t.rows) {
      ++fp->TotalCount;
      if (row[f].empty()) {
        ++fp->NullCount;
      } else {
        ++counts[row[f]];
      }
    }
    fp->DistinctCount = static_cast<uint32_t>(counts.size());
    for (const auto& [value, n] : counts) {
      if (n == 1) ++fp->UniqueCount;
      fp->TopNValues.push_back({value, n});
    }
    std::stable_sort(fp->TopNValues.begin(), fp->TopNValues.end(),
                     [](const model::KeyValuePair& a, const model::KeyValuePair& b) { return a.Value > b.Value; });
    if (fp->TopNValues.size() > 20) fp->TopNValues.resize(20);
    profiles[fp->FieldName] = fp;
  }
  return profiles;
}

inline std::shared_ptr<model::RecordSet> RecordsOf(const Table& t) {
  auto records = std::make_shared<model::RecordSet>(t.fields);
  std::vector<std::string_view> values;
  for (const auto& row : t.rows) {
    values.assign(row.begin(), row.end());
    records->AddRow(values);
  }
  return records;
}

}  // namespace quorvel::relate::testing
