// The byte arena and the huge-page allocations under it: every run keeps its
// bytes while blocks grow, across a move and after a reset, and large
// allocations are usable to their last byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/arena.h"
#include "util/large_pages.h"

namespace quorvel {
namespace {

TEST(LargePages, EverySizeIsWritableToItsLastByteAndBigOnesSitOnAHugePage) {
  const size_t sizes[] = {1, 4096, kHugePageBytes - 1, kHugePageBytes, kHugePageBytes + 1,
                          3 * kHugePageBytes + 4095};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    auto* p = static_cast<unsigned char*>(AllocateLarge(size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
    if (size >= kHugePageBytes) EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kHugePageBytes, 0u);
    std::memset(p, 0xAB, size);
    EXPECT_EQ(p[0], 0xAB);
    EXPECT_EQ(p[size - 1], 0xAB);
    FreeLarge(p, size);
  }
  FreeLarge(nullptr, kHugePageBytes);

  std::vector<uint64_t, LargePageAllocator<uint64_t>> numbers;
  for (uint64_t i = 0; i < 1'000'000; ++i) numbers.push_back(i);
  EXPECT_EQ(numbers[999'999], 999'999u);
}

// Runs of every length up to past the outsize limit, filled with a pattern
// that tells them apart.
std::vector<std::string> Runs() {
  std::vector<std::string> runs;
  for (size_t i = 0; i < 20'000; ++i) {
    const size_t length = 1 + (i * 7919) % (i % 97 == 0 ? 40'000 : 300);
    runs.push_back(std::string(length, static_cast<char>('a' + i % 26)) + std::to_string(i));
  }
  return runs;
}

TEST(ByteArena, RunsKeepTheirBytesAsBlocksGrowAcrossAMoveAndAfterAReset) {
  const std::vector<std::string> runs = Runs();
  for (const size_t maxBlock : {size_t{0}, size_t{4} << 20}) {
    SCOPED_TRACE(maxBlock);
    ByteArena arena(64 * 1024, maxBlock);
    for (int round = 0; round < 2; ++round) {
      std::vector<std::string_view> copies;
      for (const std::string& run : runs) copies.push_back(arena.Copy(run));
      ByteArena moved = std::move(arena);
      for (size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(copies[i], runs[i]) << "run " << i;
      // Refilled after a reset, the arena reuses its blocks.
      moved.Reset();
      arena = std::move(moved);
    }
  }
}

}  // namespace
}  // namespace quorvel
