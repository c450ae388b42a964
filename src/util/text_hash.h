// HashText: a 64-bit hash of a text, for the tables that count the values of
// a column (one hash for every cell of a file).
//
// Every bit of the result depends on every byte of the text, so a table may
// take any bits of it: its high bits for a bucket, its low byte for a tag,
// bits between for a part. A text of up to 16 bytes, which most cells are,
// is read as two overlapping loads and mixed by two multiplications, inline;
// a longer one goes through a loop over 16 bytes at a time.
//
// Mixing is the folded 128-bit product of two words (the high half XORed
// into the low), the construction of the well-known "wy" family of hashes.
// The seed is the address of a variable of this program, which address
// layout randomisation moves from one run to the next, as the general
// purpose hash of the C++ libraries we use does: hashes are not stable
// between runs, so nothing may store them, and a file cannot be made to
// collide on purpose without knowing the run's addresses.
//
// Thread-safe; nothing allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quorvel {

namespace text_hash {

inline constexpr uint64_t kP0 = 0xa0761d6478bd642full;
inline constexpr uint64_t kP1 = 0xe7037ed1a0b428dbull;
inline constexpr uint64_t kP2 = 0x8ebc6af09c88c6e3ull;
inline constexpr uint64_t kP3 = 0x589965cc75374cc3ull;

inline uint64_t Mix(uint64_t a, uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}
inline uint64_t Load8(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline uint64_t Load4(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The run's seed (see the header).
inline const void* const kSeedAnchor = &kSeedAnchor;
inline uint64_t Seed() { return reinterpret_cast<uintptr_t>(kSeedAnchor) ^ kP0; }

// Texts of more than 16 bytes.
uint64_t HashLong(const char* p, size_t n);

}  // namespace text_hash

inline size_t HashText(std::string_view text) {
  using namespace text_hash;
  const char* const p = text.data();
  const size_t n = text.size();
  if (n > 16) return HashLong(p, n);
  uint64_t a = 0, b = 0;
  if (n >= 4) {
    // Two words of the first and the last bytes, overlapping when n < 16.
    const size_t step = (n >> 3) << 2;
    a = (Load4(p) << 32) | Load4(p + step);
    b = (Load4(p + n - 4) << 32) | Load4(p + n - 4 - step);
  } else if (n > 0) {
    a = (uint64_t{static_cast<unsigned char>(p[0])} << 16) | (uint64_t{static_cast<unsigned char>(p[n >> 1])} << 8) |
        static_cast<unsigned char>(p[n - 1]);
  }
  return Mix(kP1 ^ n, Mix(a ^ kP1, b ^ Seed()));
}

}  // namespace quorvel
