#include "profile/duplicate_rows.h"

#include <algorithm>
#include <bit>

#include "util/parallel_for.h"
#include "util/text.h"

namespace quorvel::profile {
namespace {

// 64-bit finaliser (from MurmurHash3) to spread a combined hash's bits.
uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

constexpr uint64_t kSeed = 0x9e3779b97f4a7c15ULL;

// A row's fingerprint is the mix of the sum of its cells' terms: cell i's
// hash with its length folded in (so that ("ab", "c") and ("a", "bc")
// differ), times the odd factor kSeed * (2i + 1) of its place. Two rows
// whose terms differ in one place never share the sum, since an odd factor
// is invertible; and the terms do not wait on each other as a chain of
// mixes would.
class Fingerprint {
 public:
  void Add(size_t hash, size_t length) {
    sum_ += (hash ^ (length << 1)) * factor_;
    factor_ += 2 * kSeed;
  }
  uint64_t Finish() const { return Mix(sum_ ^ kSeed); }

 private:
  uint64_t sum_ = 0;
  uint64_t factor_ = kSeed;
};

}  // namespace

void DuplicateRowCounter::AddRow(std::span<const std::string_view> row) {
  Fingerprint f;
  for (size_t i = 0; i < columns_; ++i) {
    const std::string_view cell = i < row.size() ? TrimSpace(row[i]) : std::string_view();
    f.Add(model::ValueDictionary::Hash(cell), cell.size());
  }
  const uint64_t h = f.Finish();
  buckets_[h >> 56].push_back(h);
}

void DuplicateRowCounter::AddDigests(std::span<const model::CellDigest> row) {
  Fingerprint f;
  for (size_t i = 0; i < columns_; ++i) f.Add(row[i].Hash, row[i].Length);
  const uint64_t h = f.Finish();
  buckets_[h >> 56].push_back(h);
}

int64_t DuplicateRowCounter::CountDuplicates(int threads) {
  // Each bucket's fingerprints go into a table of twice their number or
  // more, open addressing on the fingerprints' low bits (the top byte is
  // the bucket's); one that is there already is a duplicate. 0 marks a free
  // place, so the fingerprint 0 is counted apart. A thread takes every
  // threads-th bucket and reuses its table.
  const size_t workers = static_cast<size_t>(std::max(1, threads));
  std::vector<int64_t> found(workers, 0);
  ParallelFor(workers, workers, [&](size_t w) {
    std::vector<uint64_t> table;
    for (size_t b = w; b < buckets_.size(); b += workers) {
      std::vector<uint64_t>& bucket = buckets_[b];
      const size_t size = std::bit_ceil(std::max<size_t>(16, 2 * bucket.size()));
      const size_t mask = size - 1;
      table.assign(size, 0);
      bool zero = false;
      for (const uint64_t h : bucket) {
        if (h == 0) {
          found[w] += zero;
          zero = true;
          continue;
        }
        size_t i = h & mask;
        while (table[i] != 0 && table[i] != h) i = (i + 1) & mask;
        if (table[i] == h) {
          ++found[w];
        } else {
          table[i] = h;
        }
      }
      std::vector<uint64_t>().swap(bucket);
    }
  });
  int64_t duplicates = 0;
  for (int64_t n : found) duplicates += n;
  return duplicates;
}

}  // namespace quorvel::profile
