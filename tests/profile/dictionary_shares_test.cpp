#include "profile/dictionary_shares.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace quorvel::profile {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

// After 100,000 rows, with an earlier look after 50,000.
DictionaryGrowth Column(size_t bytes, size_t entries, size_t earlierEntries) {
  return {.growing = true,
          .bytes = bytes,
          .entries = entries,
          .rows = 100000,
          .earlierEntries = earlierEntries,
          .earlierRows = 50000};
}

TEST(DictionaryShares, ExpectedBytesGrowAsTheEntriesDid) {
  struct Case {
    const char* name;
    DictionaryGrowth growth;
    uint64_t expectedRows;
    double want;
  };
  const Case cases[] = {
      {"identifiers: with every row", Column(3 * kMiB, 98000, 49000), 1000000, 30.0 * kMiB},
      {"a closed set: not at all", Column(kMiB, 780, 780), 1000000, 1.0 * kMiB},
      {"slowing down: as rows^0.585", Column(kMiB, 75000, 50000), 400000,
       kMiB * std::pow(4.0, std::log(1.5) / std::log(2.0))},
      {"no earlier look: with every row", {.growing = true, .bytes = kMiB, .entries = 10, .rows = 100000}, 300000,
       3.0 * kMiB},
      {"rows to come unknown", Column(kMiB, 98000, 49000), 0, 1.0 * kMiB},
      {"fewer rows expected than read", Column(kMiB, 98000, 49000), 90000, 1.0 * kMiB},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(ExpectedDictionaryBytes(c.growth, c.expectedRows), c.want, 1.0) << c.name;
  }
}

TEST(DictionaryShares, WhatFitsIsNeverWrittenOutAndWhatDoesNotIsSharedEqually) {
  // Identifiers (30 MiB by the end of a million rows), dates (about 8 MiB),
  // a closed set, and a column that stopped growing at the switch.
  std::vector<DictionaryGrowth> columns = {Column(3 * kMiB, 98000, 49000), Column(2 * kMiB, 60000, 40000),
                                           Column(64 * 1024, 12, 12), Column(5 * kMiB, 100000, 50000)};
  columns[3].growing = false;
  const uint64_t rows = 1000000;

  // 64 MiB: everything fits, and each share holds at least what its column
  // is expected to need.
  std::vector<size_t> shares = DictionaryShares(columns, rows, 64 * kMiB);
  for (size_t c = 0; c < 3; ++c) {
    EXPECT_GE(static_cast<double>(shares[c]), ExpectedDictionaryBytes(columns[c], rows)) << c;
  }
  EXPECT_EQ(shares[3], 0u);
  EXPECT_LE(std::accumulate(shares.begin(), shares.end(), size_t{0}), 64 * kMiB);

  // 16 MiB: it does not fit, and the growing columns share it equally.
  shares = DictionaryShares(columns, rows, 16 * kMiB);
  EXPECT_EQ(shares, (std::vector<size_t>{16 * kMiB / 3, 16 * kMiB / 3, 16 * kMiB / 3, 0}));

  // Rows to come unknown: what fits is shared after the dictionaries as they
  // are (3 MiB, 2 MiB and 64 KiB; a floor of 2 MiB each, the rest of the
  // 96 MiB in proportion).
  shares = DictionaryShares(columns, 0, 96 * kMiB);
  EXPECT_NEAR(static_cast<double>(shares[0]) / kMiB, 2 + 90 * 3 / 5.0625, 0.01);
  EXPECT_NEAR(static_cast<double>(shares[1]) / kMiB, 2 + 90 * 2 / 5.0625, 0.01);

  // Nothing held by any growing column: equal shares.
  for (DictionaryGrowth& g : columns) g.bytes = 0;
  shares = DictionaryShares(columns, rows, 3 * kMiB);
  EXPECT_EQ(shares[0], shares[1]);
  EXPECT_EQ(shares[1], shares[2]);
  EXPECT_EQ(shares[3], 0u);

  // No growing column: no shares.
  for (DictionaryGrowth& g : columns) g.growing = false;
  EXPECT_EQ(DictionaryShares(columns, rows, 3 * kMiB), std::vector<size_t>(4, 0));
}

}  // namespace
}  // namespace quorvel::profile
