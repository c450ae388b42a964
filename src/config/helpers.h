// Small shared utilities: counts sorted by frequency, deep copies through
// JSON, and random identifiers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "profile/value_counts.h"
#include "util/error.h"
#include "util/json_reader.h"
#include "util/json_writer.h"
#include "util/logger.h"

namespace quorvel::config {

namespace helpers_detail {
inline void SortByCountDesc(std::vector<profile::KeyValuePair>& pairs) {
  // Equal counts in ascending key order, so two runs over the same data
  // list values identically.
  std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    if (a.Value != b.Value) return a.Value > b.Value;
    return a.Key < b.Key;
  });
}
}  // namespace helpers_detail

// One pair per entry of a value -> count map, highest count first.
template <class Map>
std::vector<profile::KeyValuePair> SortMap(const Map& counts) {
  std::vector<profile::KeyValuePair> out;
  out.reserve(counts.size());
  for (const auto& [key, count] : counts) out.push_back({std::string(key), static_cast<uint32_t>(count)});
  helpers_detail::SortByCountDesc(out);
  return out;
}

// The same over a value dictionary, using each value's Count.
template <class Map>
std::vector<profile::KeyValuePair> SortMapByKey(const Map& dictionary) {
  std::vector<profile::KeyValuePair> out;
  out.reserve(dictionary.size());
  for (const auto& [key, refs] : dictionary) out.push_back({std::string(key), refs.Count});
  helpers_detail::SortByCountDesc(out);
  return out;
}

// A copy that shares nothing with `value`, made by writing it as JSON and
// reading that back; members that documents do not carry are empty in the
// copy. Fails when the value has no JSON form (a NaN or infinite number).
template <class T>
Result<T> DeepCopyInstance(const T& value) {
  Result<std::string> json = ToJsonCompact(value);
  if (!json.ok()) {
    Log("Marshalling error while copying:", json.error());
    return json.error();
  }
  T copy{};
  if (Status st = ReadJsonInto(*json, copy); !st.ok()) return st.error();
  return copy;
}

// `length` bytes drawn uniformly from `charset` with the process-wide
// generator (seeded from the clock at start-up). Not for secrets.
std::string StringWithCharset(size_t length, std::string_view charset);

}  // namespace quorvel::config
