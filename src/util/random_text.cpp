/*
 * Draws each character by index from one clock-seeded generator shared by all callers; the mutex
 * is held for the whole string, because drawing changes the generator's state.
 */
#include "util/random_text.h"

#include <chrono>
#include <mutex>
#include <random>

namespace quorvel {

std::string StringWithCharset(size_t length, std::string_view charset) {
  static std::mt19937_64 generator(
      static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  static std::mutex mu;
  std::string out(length, '\0');
  if (charset.empty()) return std::string();
  std::uniform_int_distribution<size_t> pick(0, charset.size() - 1);
  std::lock_guard<std::mutex> lock(mu);
  for (char& c : out) c = charset[pick(generator)];
  return out;
}

}  // namespace quorvel
