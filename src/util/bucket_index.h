// BucketIndex: a hash index of 32-bit entry numbers whose entries live
// elsewhere (a dictionary's entry list), laid out so that a lookup in a
// table of millions costs one cache miss before it compares a candidate.
//
// The table is a number of buckets of one cache line each: twelve slots,
// each an entry number with an 8-bit tag taken from its hash (0 marks an
// empty slot), the twelve tags first. A hash picks its home bucket by
// scaling its value to the number of buckets, so that number can be any
// count, not only a power of two; a value lives in the first bucket from
// there, in order (after the last comes the first), with a free slot when
// it was added. Nothing is ever removed, so within a bucket
// the taken slots come first, and a lookup ends at the first empty slot.
// One tag in 255 matches by chance; only those slots are compared.
//
// Compared with a table of separate control bytes and slots, a lookup reads
// one line instead of two, and a prefetch of the home bucket brings both the
// tags and the entry numbers, so the entries a lookup compares can be
// prefetched in turn before it runs (ForEachCandidate).
//
// Entries are numbered densely: the entries of an index of size n are the
// numbers 0 to n - 1, each added once (a dictionary's positions in its entry
// list). Hashes: the caller hashes; the index keeps no hashes, so growing
// asks the caller for the hash of every entry again (`rehash`), in entry
// order, which reads the caller's entries front to back rather than at
// random. The table grows to twice its buckets when an insert would fill it
// beyond seven eighths; Reserve takes just the buckets its entries need, so
// a table sized ahead for a known count ends up nearly full instead of
// anywhere from half to seven eighths full.
// Tables of 2 MiB and more sit on huge pages (util/large_pages.h).
//
// Not thread-safe. Moving leaves the source empty and usable.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvel {

class BucketIndex {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;
  static constexpr int kSlots = 12;

  BucketIndex() = default;
  ~BucketIndex() { Release(); }
  BucketIndex(BucketIndex&& other) noexcept { *this = std::move(other); }
  BucketIndex& operator=(BucketIndex&& other) noexcept;
  BucketIndex(const BucketIndex&) = delete;
  BucketIndex& operator=(const BucketIndex&) = delete;

  size_t size() const { return size_; }
  // Entries the table holds before it grows.
  size_t capacity() const { return limit_; }

  // The entry of hash `hash` for which `eq(entry)` holds; kNone when none.
  template <class Eq>
  uint32_t Find(size_t hash, const Eq& eq) const;

  // Find's entry, or, when there is none, the entry `make()` returns (the
  // number size()), which is added under `hash`. `rehash(entry)` must give
  // the hash each entry was added under, for growing.
  template <class Eq, class Make, class Rehash>
  uint32_t FindOrAdd(size_t hash, const Eq& eq, Make&& make, const Rehash& rehash);

  // Adds `entry` (the number size()) under `hash`; the caller knows no
  // entry there is equal.
  template <class Rehash>
  void Add(size_t hash, uint32_t entry, const Rehash& rehash);

  // Room for `n` entries without growing.
  template <class Rehash>
  void Reserve(size_t n, const Rehash& rehash);

  // Empties the table and gives back its memory.
  void Clear() { Release(); }
  // Empties the table but keeps its buckets for the entries to come.
  void Empty() {
    if (buckets_ != nullptr) std::memset(static_cast<void*>(buckets_), 0, count_ * sizeof(Bucket));
    size_ = 0;
  }
  // Empties the table and gives it just the buckets `n` entries need, in
  // the memory it has when that is enough (none is given back): a table
  // used again for sets of different sizes then spreads a small set over
  // few buckets, which stay in cache, rather than over all it ever had.
  // It grows as before past `n`.
  void EmptyFor(size_t n);

  // Starts loading the home bucket of `hash`.
  void Prefetch(size_t hash) const {
    if (buckets_ != nullptr) __builtin_prefetch(&buckets_[Home(hash)]);
  }

  // Calls `visit(entry)` for every entry a lookup of `hash` would compare,
  // in the order it would.
  template <class Visit>
  void ForEachCandidate(size_t hash, const Visit& visit) const;

 private:
  struct alignas(64) Bucket {
    uint8_t tag[kSlots];
    uint32_t spare;
    uint32_t entry[kSlots];
  };
  static_assert(sizeof(Bucket) == 64, "a bucket is one cache line");

  // Entries a table of `buckets` holds before it grows, and the fewest
  // buckets that hold `n`.
  static size_t LimitOf(size_t buckets) { return buckets * kSlots * 7 / 8; }
  static size_t BucketsFor(size_t n) { return (n * 8 + kSlots * 7 - 1) / (kSlots * 7); }

  static uint8_t Tag(size_t hash) {
    const auto t = static_cast<uint8_t>(hash);
    return t == 0 ? 1 : t;
  }
  // The hash's place among the buckets, from its high bits (the low byte is
  // the tag).
  size_t Home(size_t hash) const {
    return static_cast<size_t>((static_cast<unsigned __int128>(hash) * count_) >> 64);
  }
  size_t Next(size_t b) const { return b + 1 == count_ ? 0 : b + 1; }
  // Bit i set when slot i's tag is `tag`, and when slot i is empty.
  static unsigned Matches(const Bucket& b, uint8_t tag);
  static unsigned Empties(const Bucket& b);

  // Where a lookup of `hash` ends: the entry for which `eq(entry)` held,
  // or kNone and the bucket and slot of the first empty place, where the
  // entry would go.
  struct Probe {
    uint32_t found;
    size_t bucket;
    int slot;
  };
  // Walks the slots a lookup of `hash` reads, calling `eq(entry)` for each
  // tag match until one returns true. The table must have buckets.
  template <class Eq>
  Probe Search(size_t hash, const Eq& eq) const;

  void Place(size_t hash, uint32_t entry);
  template <class Rehash>
  void Grow(size_t buckets, const Rehash& rehash);
  static Bucket* Allocate(size_t buckets);
  static void Free(Bucket* buckets, size_t count) noexcept;
  void Release() noexcept;

  Bucket* buckets_ = nullptr;
  size_t count_ = 0;      // buckets in use
  size_t allocated_ = 0;  // buckets allocated (at least count_)
  size_t size_ = 0;
  size_t limit_ = 0;  // entries before growing
};

inline unsigned BucketIndex::Matches(const Bucket& b, uint8_t tag) {
#if defined(__SSE2__)
  const __m128i tags = _mm_load_si128(reinterpret_cast<const __m128i*>(b.tag));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(tags, _mm_set1_epi8(static_cast<char>(tag))))) &
         ((1u << kSlots) - 1);
#else
  unsigned m = 0;
  for (int i = 0; i < kSlots; ++i) m |= static_cast<unsigned>(b.tag[i] == tag) << i;
  return m;
#endif
}

inline unsigned BucketIndex::Empties(const Bucket& b) { return Matches(b, 0); }

template <class Eq>
[[gnu::always_inline]] inline BucketIndex::Probe BucketIndex::Search(size_t hash, const Eq& eq) const {
  const uint8_t tag = Tag(hash);
  for (size_t b = Home(hash);; b = Next(b)) {
    const Bucket& bucket = buckets_[b];
    const unsigned empty = Empties(bucket);
    // Taken slots come first: only matches before the first empty one count.
    const unsigned before = empty == 0 ? (1u << kSlots) - 1 : (empty & -empty) - 1;
    for (unsigned m = Matches(bucket, tag) & before; m != 0; m &= m - 1) {
      const uint32_t entry = bucket.entry[__builtin_ctz(m)];
      if (eq(entry)) return {entry, b, 0};
    }
    if (empty != 0) return {kNone, b, __builtin_ctz(empty)};
  }
}

template <class Eq>
uint32_t BucketIndex::Find(size_t hash, const Eq& eq) const {
  return size_ == 0 ? kNone : Search(hash, eq).found;
}

template <class Visit>
void BucketIndex::ForEachCandidate(size_t hash, const Visit& visit) const {
  if (size_ == 0) return;
  Search(hash, [&](uint32_t entry) {
    visit(entry);
    return false;
  });
}

template <class Eq, class Make, class Rehash>
[[gnu::always_inline]] inline uint32_t BucketIndex::FindOrAdd(size_t hash, const Eq& eq, Make&& make, const Rehash& rehash) {
  if (size_ < limit_) {
    const Probe probe = Search(hash, eq);
    if (probe.found != kNone) return probe.found;
    const uint32_t entry = make();
    Bucket& bucket = buckets_[probe.bucket];
    bucket.tag[probe.slot] = Tag(hash);
    bucket.entry[probe.slot] = entry;
    ++size_;
    return entry;
  }
  const uint32_t found = Find(hash, eq);
  if (found != kNone) return found;
  Grow(count_ == 0 ? 1 : count_ * 2, rehash);
  const uint32_t entry = make();
  Place(hash, entry);
  return entry;
}

template <class Rehash>
void BucketIndex::Add(size_t hash, uint32_t entry, const Rehash& rehash) {
  if (size_ >= limit_) Grow(count_ == 0 ? 1 : count_ * 2, rehash);
  Place(hash, entry);
}

template <class Rehash>
void BucketIndex::Reserve(size_t n, const Rehash& rehash) {
  // More than the limit always takes more buckets than the table has.
  if (n <= limit_) return;
  Grow(BucketsFor(n), rehash);
}

template <class Rehash>
void BucketIndex::Grow(size_t buckets, const Rehash& rehash) {
  Bucket* old = buckets_;
  const size_t oldCount = allocated_;
  buckets_ = Allocate(buckets);
  count_ = buckets;
  allocated_ = buckets;
  limit_ = LimitOf(buckets);
  const auto entries = static_cast<uint32_t>(size_);
  size_ = 0;
  Free(old, oldCount);
  // Hashed a run at a time with their buckets prefetched, then placed.
  constexpr uint32_t kRun = 16;
  size_t hashes[kRun];
  for (uint32_t first = 0; first < entries; first += kRun) {
    const uint32_t n = std::min(kRun, entries - first);
    for (uint32_t i = 0; i < n; ++i) {
      hashes[i] = rehash(first + i);
      Prefetch(hashes[i]);
    }
    for (uint32_t i = 0; i < n; ++i) Place(hashes[i], first + i);
  }
}

}  // namespace quorvel
