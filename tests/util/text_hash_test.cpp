#include "util/text_hash.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

namespace quorvel {
namespace {

// The loads of short and long texts read only the text's own bytes, and each
// of them counts: the same bytes hash alike wherever they sit, and changing
// any one byte, or the length, changes the hash. Lengths cover every branch
// (0, 1-3, 4-7, 8-16, the 16-byte loop and the three-lane loop past 48).
TEST(HashText, EveryByteAndTheLengthCountAndNothingElse) {
  std::string buffer(300, '\0');
  std::unordered_set<size_t> seen;
  size_t texts = 0;
  for (size_t n = 0; n <= 130; ++n) {
    std::string text(n, 'a');
    for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + (i * 7) % 26);
    const size_t hash = HashText(text);
    // The same bytes at other offsets, with other bytes around them.
    for (size_t offset : {1, 3, 8, 13}) {
      buffer.assign(300, static_cast<char>(0xA5));
      buffer.replace(offset, n, text);
      EXPECT_EQ(HashText(std::string_view(buffer.data() + offset, n)), hash) << "length " << n << " at " << offset;
    }
    seen.insert(hash);
    ++texts;
    for (size_t i = 0; i < n; ++i) {
      std::string changed = text;
      changed[i] = static_cast<char>(changed[i] ^ 0x20);
      seen.insert(HashText(changed));
      ++texts;
    }
  }
  EXPECT_EQ(seen.size(), texts);
}

// Tables take a bucket from the high bits, a tag from the low byte and a
// part from the bits above it: each must spread texts that differ only a
// little, such as numbered keys.
TEST(HashText, HighLowAndMiddleBitsSpreadNumberedKeys) {
  constexpr size_t kKeys = 8192;
  std::array<int, 64> high{}, low{}, middle{};
  for (size_t k = 0; k < kKeys; ++k) {
    const std::string key = "C" + std::to_string(1000000 + k);
    const uint64_t h = HashText(key);
    ++high[h >> 58];
    ++low[h & 63];
    ++middle[(h >> 8) & 63];
  }
  // 128 expected in each; 60 and 200 are more than five deviations off.
  for (size_t b = 0; b < 64; ++b) {
    EXPECT_GT(high[b], 60) << b;
    EXPECT_LT(high[b], 200) << b;
    EXPECT_GT(low[b], 60) << b;
    EXPECT_LT(low[b], 200) << b;
    EXPECT_GT(middle[b], 60) << b;
    EXPECT_LT(middle[b], 200) << b;
  }
}

}  // namespace
}  // namespace quorvel
