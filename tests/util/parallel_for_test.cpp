/*
 * Drives ParallelFor over 1000 items, over none, and over 100 where item 3 throws. The counters
 * are atomic so that overlapping calls cannot lose an increment, which would hide an item run
 * twice.
 */
#include "util/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace quorvel {
namespace {

TEST(ParallelFor, RunsEveryItemOnceAndRethrowsTheFirstFailure) {
  std::vector<std::atomic<int>> runs(1000);
  ParallelFor(runs.size(), [&](size_t i) { runs[i].fetch_add(1); });
  for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << i;

  ParallelFor(0, [](size_t) { FAIL() << "no items, no calls"; });

  EXPECT_THROW(ParallelFor(100,
                           [](size_t i) {
                             if (i == 3) throw std::runtime_error("item 3");
                           }),
               std::runtime_error);
}

}  // namespace
}  // namespace quorvel
