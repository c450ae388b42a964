#include "util/text_hash.h"

namespace quorvel::text_hash {

uint64_t HashLong(const char* p, size_t n) {
  uint64_t seed = Seed();
  size_t left = n;
  if (left > 48) {
    // Three independent lanes, so that the multiplications overlap.
    uint64_t second = seed, third = seed;
    do {
      seed = Mix(Load8(p) ^ kP1, Load8(p + 8) ^ seed);
      second = Mix(Load8(p + 16) ^ kP2, Load8(p + 24) ^ second);
      third = Mix(Load8(p + 32) ^ kP3, Load8(p + 40) ^ third);
      p += 48;
      left -= 48;
    } while (left > 48);
    seed ^= second ^ third;
  }
  while (left > 16) {
    seed = Mix(Load8(p) ^ kP1, Load8(p + 8) ^ seed);
    p += 16;
    left -= 16;
  }
  // The last 16 bytes, which may overlap those mixed already.
  const uint64_t a = Load8(p + left - 16);
  const uint64_t b = Load8(p + left - 8);
  return Mix(kP1 ^ n, Mix(a ^ kP1, b ^ seed));
}

}  // namespace quorvel::text_hash
