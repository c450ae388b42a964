// Counting rows that repeat an earlier row exactly, cell by trimmed cell, in
// one streaming pass: each row leaves a 64-bit fingerprint of its cells, and
// equal fingerprints are counted once the pass is over. Memory is 8 bytes a
// row, spread over 256 buckets by the fingerprint's top byte so that no
// single array has to grow to the whole file and each bucket is counted on
// its own, in a table that fits in cache. With 64-bit fingerprints two
// different rows are taken for equal with a chance of about n^2 / 2^65
// (below one in a million at 5 million rows).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "model/field_profile.h"

namespace quorvel::profile {

class DuplicateRowCounter {
 public:
  // `columns`: the header's width; cells beyond it are ignored and missing
  // ones count as empty, as the profile counts them.
  explicit DuplicateRowCounter(size_t columns) : columns_(columns) {}

  void AddRow(std::span<const std::string_view> row);
  // AddRow for a row whose cells were digested already, one digest a column
  // (exactly `columns`); the same fingerprint AddRow takes.
  void AddDigests(std::span<const model::CellDigest> row);

  // Rows equal to an earlier row, counted bucket by bucket on up to
  // `threads` threads; call once, at the end. Frees the fingerprints.
  int64_t CountDuplicates(int threads = 1);

 private:
  size_t columns_;
  std::array<std::vector<uint64_t>, 256> buckets_;
};

}  // namespace quorvel::profile
