// Small count records shared by profiling, inference and the configuration
// helpers: a distinct value's occurrences with its first row numbers, and a
// (value, count) pair.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "util/json_writer.h"

namespace quorvel::model {

// One distinct value of a column: how often it occurs and the 0-based data
// rows of its first (at most three) occurrences, as a value dictionary gives
// them to its readers (it keeps them more compactly, see ValueTally).
struct ValueReferences {
  static constexpr int kMaxRows = 3;

  uint32_t Count = 0;
  // The first rows the value was seen on; unused places hold -1.
  std::array<int32_t, kMaxRows> Rows{-1, -1, -1};

  int RowCount() const {
    int n = 0;
    while (n < kMaxRows && Rows[n] >= 0) ++n;
    return n;
  }
  // Counts one more occurrence at `row` (from 0), remembering it among the
  // first three.
  void Add(int32_t row) {
    ++Count;
    int n = RowCount();
    if (n < kMaxRows) Rows[n] = row;
  }
};

// How a value dictionary keeps a value's occurrences: their count and where
// their first rows are. A value seen once keeps its row here; the rows of a
// value seen more than once are kept beside the entries
// (ValueDictionary::References gives them), so that an entry stays small:
// most values of a large dictionary occur once.
struct ValueTally {
  uint32_t Count = 0;
  // Read by the dictionary only: -1 for no rows, the row when there is one,
  // otherwise -2 - the place of the value's rows in the dictionary's list.
  int32_t Rows = -1;
};

struct KeyValuePair {
  std::string Key;
  uint32_t Value = 0;

  bool operator==(const KeyValuePair&) const = default;
};

inline void WriteJson(JsonWriter& w, const KeyValuePair& v) {
  w.BeginObject();
  WriteMember(w, "Key", v.Key);
  WriteMember(w, "Value", v.Value);
  w.EndObject();
}

}  // namespace quorvel::model
