#include "profile/duplicate_rows.h"

#include <algorithm>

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

// The fingerprint's seed and its step for cell `i`: the cell's hash and
// length both go in, so that ("ab", "c") and ("a", "bc") differ.
constexpr uint64_t kSeed = 0x9e3779b97f4a7c15ULL;
inline uint64_t Step(uint64_t h, size_t hash, size_t length, size_t i) { return Mix(h ^ hash ^ (length << 1) ^ i); }

}  // namespace

void DuplicateRowCounter::AddRow(std::span<const std::string_view> row) {
  uint64_t h = kSeed;
  for (size_t i = 0; i < columns_; ++i) {
    const std::string_view cell = i < row.size() ? TrimSpace(row[i]) : std::string_view();
    h = Step(h, model::ValueDictionary::Hash(cell), cell.size(), i);
  }
  buckets_[h >> 56].push_back(h);
}

void DuplicateRowCounter::AddDigests(std::span<const model::CellDigest> row) {
  uint64_t h = kSeed;
  for (size_t i = 0; i < columns_; ++i) h = Step(h, row[i].Hash, row[i].Length, i);
  buckets_[h >> 56].push_back(h);
}

int64_t DuplicateRowCounter::CountDuplicates(int threads) {
  std::array<int64_t, 256> found{};
  ParallelFor(buckets_.size(), static_cast<size_t>(std::max(1, threads)), [&](size_t b) {
    std::vector<uint64_t>& bucket = buckets_[b];
    std::sort(bucket.begin(), bucket.end());
    for (size_t i = 1; i < bucket.size(); ++i) {
      if (bucket[i] == bucket[i - 1]) ++found[b];
    }
    std::vector<uint64_t>().swap(bucket);
  });
  int64_t duplicates = 0;
  for (int64_t n : found) duplicates += n;
  return duplicates;
}

}  // namespace quorvel::profile
