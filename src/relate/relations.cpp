/*
 * Finds and caches the rows holding a column's most frequent values, so that evaluating one base
 * against many targets scans the records once.
 */
#include "relate/relations.h"

#include <algorithm>

namespace quorvel::relate {

SampleRowIndex::SampleRowIndex(std::shared_ptr<const model::RecordSet> data) : data_(std::move(data)) {}

const SampleRowIndex::ValueRows& SampleRowIndex::Column(const model::FieldProfile& fp) {
  auto [slot, created] = columns_.try_emplace(fp.FieldName);
  ValueRows& rows = slot->second;
  // An existing slot is returned even when it is empty, so a missing field is looked up once;
  // later changes to the profile's top values are not seen.
  if (!created || !data_) return rows;
  const std::optional<size_t> field = data_->FieldIndex(fp.FieldName);
  if (!field) return rows;

  // The rows each wanted value can still take; the scan ends when none can.
  // The table's keys view the profile's strings, which outlive the scan.
  absl::flat_hash_map<absl::string_view, std::pair<std::vector<uint32_t>, size_t>> wanted;
  size_t missing = 0;
  const size_t values = std::min(fp.TopNValues.size(), kSampledBaseValues);
  for (size_t i = 0; i < values; ++i) {
    const model::KeyValuePair& top = fp.TopNValues[i];
    // A value held by one row says nothing about consistency. A column of unique values thus has
    // no sample rows, and its pairs as a base come out "Unknown".
    if (top.Value <= 1) continue;
    const size_t want = std::min<size_t>(top.Value, kSampleRowsPerValue);
    // A duplicate key must not raise missing, or the count could never reach 0 and the scan would
    // run to the last record.
    if (wanted.try_emplace(absl::string_view(top.Key), std::vector<uint32_t>(), want).second) missing += want;
  }
  for (size_t r = 0; r < data_->size() && missing > 0; ++r) {
    const std::string_view v = data_->Value(r, *field);
    auto it = wanted.find(absl::string_view(v.data(), v.size()));
    if (it == wanted.end()) continue;
    auto& [list, want] = it->second;
    if (list.size() >= want) continue;
    list.push_back(static_cast<uint32_t>(r));
    --missing;
  }
  for (auto& [value, found] : wanted) rows.emplace(std::string(value), std::move(found.first));
  return rows;
}

std::span<const uint32_t> SampleRowIndex::Rows(const model::FieldProfile& fp, std::string_view value, size_t n) {
  const ValueRows& rows = Column(fp);
  auto it = rows.find(absl::string_view(value.data(), value.size()));
  if (it == rows.end()) return {};
  // The span views the cached list and is shorter than n when fewer rows were stored.
  return std::span<const uint32_t>(it->second).first(std::min(n, it->second.size()));
}

std::span<const uint32_t> FindFirstNRecordsFromRefs(SampleRowIndex& index, const model::FieldProfile& fp,
                                                     std::string_view value, size_t n) {
  return index.Rows(fp, value, n);
}

}  // namespace quorvel::relate
