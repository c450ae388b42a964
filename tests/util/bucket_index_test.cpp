// The bucket index over entries held elsewhere: every entry is found under
// its hash whatever the hashes share (home bucket, tag, a tag of 0), across
// growth, reservation, wrap-around at the table's end and a move; lookups
// compare only the entries whose tag matches.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "util/bucket_index.h"

namespace quorvel {
namespace {

// Entries are keys with the hash each was added under; `compared` counts the
// entries a lookup compares.
struct Table {
  std::vector<std::pair<std::string, size_t>> entries;
  BucketIndex index;
  mutable size_t compared = 0;

  auto Rehash() const {
    return [this](uint32_t e) { return entries[e].second; };
  }
  uint32_t Find(const std::string& key, size_t hash) const {
    return index.Find(hash, [&](uint32_t e) {
      ++compared;
      return entries[e].first == key;
    });
  }
  uint32_t FindOrAdd(const std::string& key, size_t hash) {
    return index.FindOrAdd(
        hash,
        [&](uint32_t e) {
          ++compared;
          return entries[e].first == key;
        },
        [&] {
          entries.emplace_back(key, hash);
          return static_cast<uint32_t>(entries.size() - 1);
        },
        Rehash());
  }
};

// Bits 0-7 of a hash are its tag; the bits above, scaled to the number of
// buckets, pick the home bucket: small homes all land in the first bucket,
// the largest in the last.
size_t HashOf(size_t home, uint8_t tag) { return (home << 8) | tag; }

TEST(BucketIndex, EveryEntryIsFoundUnderItsHashHoweverTheHashesCollide) {
  struct Case {
    const char* name;
    size_t count;
    size_t (*hash)(size_t i);
  };
  const Case cases[] = {
      {"spread", 5000, [](size_t i) { return static_cast<size_t>(i * 0x9e3779b97f4a7c15ULL); }},
      {"one home bucket, tags differ", 300, [](size_t i) { return HashOf(7, static_cast<uint8_t>(i)); }},
      {"one home bucket, one tag", 300, [](size_t) { return HashOf(7, 42); }},
      {"tag 0 (taken as 1) beside tag 1", 200, [](size_t i) { return HashOf(i % 3, static_cast<uint8_t>(i % 2)); }},
      {"homes at the table's end wrap round", 400,
       [](size_t i) { return HashOf(~size_t{0} >> 8, static_cast<uint8_t>(i)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table t;
    for (size_t i = 0; i < c.count; ++i) {
      const std::string key = "k" + std::to_string(i);
      ASSERT_EQ(t.FindOrAdd(key, c.hash(i)), i);
      // Adding it again finds the first.
      ASSERT_EQ(t.FindOrAdd(key, c.hash(i)), i);
    }
    EXPECT_EQ(t.index.size(), c.count);
    EXPECT_LE(t.index.size(), t.index.capacity());
    for (size_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(t.Find("k" + std::to_string(i), c.hash(i)), i) << i;
    }
    EXPECT_EQ(t.Find("absent", c.hash(0)), BucketIndex::kNone);
  }
}

TEST(BucketIndex, LookupsCompareOnlyEntriesWithTheirTag) {
  Table t;
  // Twenty entries in one home bucket and the next, all tags but one
  // different from the looked-up hash's.
  for (size_t i = 0; i < 20; ++i) t.FindOrAdd("k" + std::to_string(i), HashOf(3, static_cast<uint8_t>(10 + i)));
  t.compared = 0;
  EXPECT_EQ(t.Find("k15", HashOf(3, 25)), 15u);
  EXPECT_EQ(t.compared, 1u);
  t.compared = 0;
  EXPECT_EQ(t.Find("other", HashOf(3, 200)), BucketIndex::kNone);
  EXPECT_EQ(t.compared, 0u);

  // The candidates are those a lookup would compare, in its order.
  t.FindOrAdd("twin", HashOf(3, 25));
  std::vector<uint32_t> seen;
  t.index.ForEachCandidate(HashOf(3, 25), [&](uint32_t e) { seen.push_back(e); });
  EXPECT_EQ(seen, (std::vector<uint32_t>{15, 20}));
}

TEST(BucketIndex, ReservedRoomTakesItsEntriesWithoutGrowingAndMovesLeaveTheSourceEmpty) {
  Table t;
  t.index.Reserve(1000, t.Rehash());
  const size_t capacity = t.index.capacity();
  // Just the buckets 1000 entries need (96 of 12 slots at seven eighths),
  // not the next power of two.
  EXPECT_GE(capacity, 1000u);
  EXPECT_LT(capacity, 1000u + 11u);
  for (size_t i = 0; i < 1000; ++i) t.FindOrAdd("k" + std::to_string(i), i * 0x9e3779b97f4a7c15ULL);
  EXPECT_EQ(t.index.capacity(), capacity);
  // Reserving less than there is room for changes nothing.
  t.index.Reserve(10, t.Rehash());
  EXPECT_EQ(t.index.capacity(), capacity);
  // Past the reservation the table grows from its own count of buckets, and
  // finds every entry, old and new.
  for (size_t i = 1000; i < 3000; ++i) t.FindOrAdd("k" + std::to_string(i), i * 0x9e3779b97f4a7c15ULL);
  EXPECT_GT(t.index.capacity(), capacity);
  for (size_t i = 0; i < 3000; ++i) {
    ASSERT_EQ(t.Find("k" + std::to_string(i), i * 0x9e3779b97f4a7c15ULL), i) << i;
  }

  BucketIndex moved = std::move(t.index);
  EXPECT_EQ(moved.size(), 3000u);
  EXPECT_EQ(t.index.size(), 0u);
  EXPECT_EQ(t.Find("k1", 0x9e3779b97f4a7c15ULL), BucketIndex::kNone);
  // The emptied index takes entries again.
  t.entries.clear();
  EXPECT_EQ(t.FindOrAdd("again", 5), 0u);
  EXPECT_EQ(t.Find("again", 5), 0u);
  moved.Clear();
  EXPECT_EQ(moved.size(), 0u);
  EXPECT_EQ(moved.capacity(), 0u);
}

TEST(BucketIndex, EmptiedForEachSetItTakesJustTheBucketsThatSetNeedsAndGrowsPastThem) {
  // Sets of different sizes, one after the other, in one table: each finds
  // all its entries and none of the set before, small ones in few buckets of
  // the memory a large one had, and a set past its size grows the table.
  Table t;
  const std::pair<size_t, size_t> sets[] = {{5000, 5000}, {40, 40}, {40, 900}, {0, 10}, {6000, 6000}};
  for (const auto& [sizedFor, count] : sets) {
    SCOPED_TRACE(std::to_string(sizedFor) + " for " + std::to_string(count));
    t.entries.clear();
    t.index.EmptyFor(sizedFor);
    EXPECT_EQ(t.index.size(), 0u);
    EXPECT_GE(t.index.capacity(), sizedFor);
    EXPECT_LT(t.index.capacity(), sizedFor + 11u) << "just the buckets the set needs";
    EXPECT_EQ(t.Find("k1", 0x9e3779b97f4a7c15ULL), BucketIndex::kNone);
    for (size_t i = 0; i < count; ++i) {
      ASSERT_EQ(t.FindOrAdd("k" + std::to_string(i), i * 0x9e3779b97f4a7c15ULL), i);
    }
    if (count > sizedFor) EXPECT_GE(t.index.capacity(), count);
    for (size_t i = 0; i < count; ++i) {
      ASSERT_EQ(t.Find("k" + std::to_string(i), i * 0x9e3779b97f4a7c15ULL), i) << i;
    }
  }
  BucketIndex moved = std::move(t.index);
  EXPECT_EQ(moved.size(), 6000u);
  moved.EmptyFor(100);
  EXPECT_EQ(moved.size(), 0u);
}

}  // namespace
}  // namespace quorvel
