/*
 * Provides the storage and raw insertion beneath the header's lookup templates. Growing takes a
 * zeroed array from Allocate and feeds the old entries back through Place, which counts them again
 * from zero. The limit stays below the slot count, so probing reaches a free slot.
 */
#include "util/bucket_index.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "util/large_pages.h"

namespace quorvel {

BucketIndex& BucketIndex::operator=(BucketIndex&& other) noexcept {
  if (this == &other) return *this;
  Release();
  buckets_ = std::exchange(other.buckets_, nullptr);
  count_ = std::exchange(other.count_, 0);
  allocated_ = std::exchange(other.allocated_, 0);
  size_ = std::exchange(other.size_, 0);
  limit_ = std::exchange(other.limit_, 0);
  return *this;
}

void BucketIndex::Place(size_t hash, uint32_t entry) {
  const uint8_t tag = Tag(hash);
  for (size_t b = Home(hash);; b = Next(b)) {
    Bucket& bucket = buckets_[b];
    const unsigned empty = Empties(bucket);
    if (empty == 0) continue;
    // The lowest free slot keeps taken slots in front: with ten taken, the mask is 0xC00 and the
    // slot is 10.
    const int slot = __builtin_ctz(empty);
    bucket.tag[slot] = tag;
    bucket.entry[slot] = entry;
    ++size_;
    return;
  }
}

BucketIndex::Bucket* BucketIndex::Allocate(size_t buckets) {
  const size_t bytes = buckets * sizeof(Bucket);
  // Big tables come from fresh mappings, which are zero and aligned to a
  // huge page; small ones from the heap, cleared here.
  if (bytes >= kHugePageBytes) return static_cast<Bucket*>(AllocateLarge(bytes));
  void* p = ::operator new(bytes, std::align_val_t{alignof(Bucket)});
  std::memset(p, 0, bytes);
  return static_cast<Bucket*>(p);
}

// `count` must be the allocated count, not a smaller one in use, because its byte size selects the
// release matching Allocate.
void BucketIndex::Free(Bucket* buckets, size_t count) noexcept {
  if (buckets == nullptr) return;
  const size_t bytes = count * sizeof(Bucket);
  if (bytes >= kHugePageBytes) {
    FreeLarge(buckets, bytes);
  } else {
    ::operator delete(buckets, std::align_val_t{alignof(Bucket)});
  }
}

void BucketIndex::EmptyFor(size_t n) {
  // Eleven entries need (88 + 83) / 84 = 2 buckets; zero still gets one.
  const size_t buckets = std::max<size_t>(BucketsFor(n), 1);
  if (buckets > allocated_) {
    Release();
    buckets_ = Allocate(buckets);
    allocated_ = buckets;
  } else {
    // Buckets past the new count keep old contents, but probes wrap before them.
    std::memset(static_cast<void*>(buckets_), 0, buckets * sizeof(Bucket));
  }
  count_ = buckets;
  limit_ = LimitOf(buckets);
  size_ = 0;
}

void BucketIndex::Release() noexcept {
  Free(buckets_, allocated_);
  buckets_ = nullptr;
  count_ = 0;
  allocated_ = 0;
  size_ = 0;
  limit_ = 0;
}

}  // namespace quorvel
