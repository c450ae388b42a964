#include "util/cache_lines.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace quorvel {
namespace {

TEST(EvictLines, LeavesTheBytesAsTheyWereFromAnyStartAndLength) {
  std::vector<unsigned char> bytes(4096 + 64);
  std::iota(bytes.begin(), bytes.end(), 0);
  const std::vector<unsigned char> before = bytes;
  // Starts inside a line, lengths that end inside one, a single byte, none.
  for (const auto& [from, length] : {std::pair<size_t, size_t>{0, 4096}, {3, 61}, {63, 2}, {100, 1}, {7, 0}}) {
    EvictLines(bytes.data() + from, length);
    EXPECT_EQ(bytes, before) << from << "+" << length;
    bytes[from] ^= 0xFF;  // written right after: the line is still the program's
    EXPECT_EQ(bytes[from], static_cast<unsigned char>(before[from] ^ 0xFF));
    bytes[from] = before[from];
  }
  EvictLines(nullptr, 0);
}

}  // namespace
}  // namespace quorvel
