#include "aggregate/aggregator.h"

#include <algorithm>

namespace quorvel::aggregate {

std::string normalizeFieldName(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '_' || c == ' ' || c == '-') continue;
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

std::string NormalizeGroupKey(const std::vector<std::string>& names) {
  std::vector<std::string> normalized;
  normalized.reserve(names.size());
  for (const auto& n : names) normalized.push_back(normalizeFieldName(n));
  std::sort(normalized.begin(), normalized.end());
  std::string key;
  for (size_t i = 0; i < normalized.size(); ++i) {
    if (i) key.push_back('|');
    key += normalized[i];
  }
  return key;
}

AddProfileResult AddProfile(Aggregator& agg, const config::DataSourceRuntime& source, config::RuntimeContext& ctx) {
  AddProfileResult result;
  result.GroupKey = NormalizeGroupKey(source.Fields);
  std::lock_guard<std::mutex> lock(agg.Mu);
  AggregateResult& group = agg.GroupResult[result.GroupKey];
  group.GroupKey = result.GroupKey;
  ++group.TotalFiles;
  return result;
}

}  // namespace quorvel::aggregate
