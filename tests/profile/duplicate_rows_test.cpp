// Duplicate rows: a row counts when it repeats an earlier row cell by
// trimmed cell, whichever way the row reaches the counter (its text or the
// digests of its cells) and on any number of threads.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "model/field_profile.h"
#include "profile/duplicate_rows.h"
#include "util/text.h"

namespace quorvel::profile {
namespace {

using Row = std::vector<std::string>;

int64_t Count(const std::vector<Row>& rows, size_t columns, bool digests, int threads) {
  DuplicateRowCounter counter(columns);
  for (const Row& row : rows) {
    std::vector<std::string_view> cells(row.begin(), row.end());
    if (digests) {
      // The pass digests exactly `columns` cells, missing ones empty.
      cells.resize(columns);
      std::vector<model::CellDigest> d;
      for (std::string_view cell : cells) d.push_back(model::CellDigest::Of(TrimSpace(cell)));
      counter.AddDigests(d);
    } else {
      counter.AddRow(cells);
    }
  }
  return counter.CountDuplicates(threads);
}

TEST(DuplicateRows, RowsRepeatingAnEarlierRowCellByTrimmedCellAreCounted) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    int64_t duplicates;
  };
  const Case cases[] = {
      {"the same row three times", {{"a", "b"}, {"a", "b"}, {"a", "b"}}, 2},
      {"cells swapped", {{"a", "b"}, {"b", "a"}}, 0},
      {"a byte moved across the cell boundary", {{"ab", "c"}, {"a", "bc"}}, 0},
      {"blanks around cells", {{" a", "b "}, {"a", "b"}}, 1},
      {"null spellings differ", {{"null", "x"}, {"", "x"}}, 0},
      {"missing cells are empty", {{"a"}, {"a", ""}}, 1},
      {"cells beyond the header ignored", {{"a", "b", "c"}, {"a", "b", "d"}}, 1},
      {"one cell differs", {{"a", "b"}, {"a", "c"}, {"a", "b"}}, 1},
  };
  for (const Case& c : cases) {
    for (bool digests : {false, true}) {
      EXPECT_EQ(Count(c.rows, 2, digests, 1), c.duplicates) << c.name << (digests ? ", digests" : ", text");
    }
  }
}

TEST(DuplicateRows, ManyRowsCountTheSameOnAnyNumberOfThreads) {
  // 60,000 rows, every seventh a copy of a row 1,000 back: buckets of a
  // few hundred fingerprints each, with repeats inside and across buckets.
  std::vector<Row> rows;
  for (int i = 0; i < 60000; ++i) {
    if (i % 7 == 6 && i >= 1000) {
      rows.push_back(rows[static_cast<size_t>(i - 1000)]);
    } else {
      rows.push_back({"id" + std::to_string(i), std::to_string(i % 13), "x"});
    }
  }
  int64_t expected = 0;
  for (int i = 1000; i < 60000; ++i) expected += i % 7 == 6;
  for (int threads : {1, 2, 3}) {
    EXPECT_EQ(Count(rows, 3, false, threads), expected) << threads << " threads, text";
    EXPECT_EQ(Count(rows, 3, true, threads), expected) << threads << " threads, digests";
  }
}

}  // namespace
}  // namespace quorvel::profile
