#include "relate/sample_records.h"

#include <algorithm>

#include "ingest/records.h"
#include "relate/relations.h"
#include "relate/relations_helper.h"

namespace quorvel::relate {

SampleRowFilter::SampleRowFilter(const ProfileMap& profiles, const std::vector<std::string>& fields) {
  for (size_t f = 0; f < fields.size(); ++f) {
    auto it = profiles.find(fields[f]);
    if (it == profiles.end() || !it->second || !shouldConsider(*it->second)) continue;
    const model::FieldProfile& fp = *it->second;
    Column column;
    column.field = f;
    const size_t values = std::min(fp.TopNValues.size(), kSampledBaseValues);
    for (size_t i = 0; i < values; ++i) {
      const model::KeyValuePair& top = fp.TopNValues[i];
      if (top.Value <= 1) continue;
      const size_t want = std::min<size_t>(top.Value, kSampleRowsPerValue);
      if (column.wanted.try_emplace(absl::string_view(top.Key), want).second) column.missing += want;
    }
    missing_ += column.missing;
    if (column.missing > 0) columns_.push_back(std::move(column));
  }
}

bool SampleRowFilter::Keep(std::span<const std::string_view> values) {
  bool keep = false;
  for (size_t c = 0; c < columns_.size();) {
    Column& column = columns_[c];
    if (column.field < values.size()) {
      const std::string_view v = values[column.field];
      auto it = column.wanted.find(absl::string_view(v.data(), v.size()));
      if (it != column.wanted.end() && it->second > 0) {
        --it->second;
        --column.missing;
        --missing_;
        keep = true;
      }
    }
    if (column.missing > 0) {
      ++c;
    } else {
      // Which columns want a row does not depend on their order.
      if (c + 1 < columns_.size()) column = std::move(columns_.back());
      columns_.pop_back();
    }
  }
  return keep;
}

Result<std::shared_ptr<model::RecordSet>> LoadSampleRecords(const config::DataSource& ds) {
  auto records = std::make_shared<model::RecordSet>(ds.Runtime->Fields);
  SampleRowFilter filter(ds.Runtime->DataProfile, ds.Runtime->Fields);
  if (filter.Done()) return records;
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

}  // namespace quorvel::relate
