#include "util/cache_lines.h"

#include <cstdint>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace quorvel {

#if defined(__x86_64__)

namespace {

constexpr uintptr_t kLineBytes = 64;

bool HasFlushOpt() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  return ((b >> 23) & 1) != 0;
}

[[gnu::target("clflushopt")]] void FlushOpt(uintptr_t from, uintptr_t to) {
  for (uintptr_t line = from; line < to; line += kLineBytes) _mm_clflushopt(reinterpret_cast<void*>(line));
}

}  // namespace

void EvictLines(const void* p, size_t bytes) noexcept {
  // The plain flush (CLFLUSH) is ordered against every other flush and
  // would cost more than the stalls it saves.
  static const bool kFlushOpt = HasFlushOpt();
  if (!kFlushOpt || p == nullptr || bytes == 0) return;
  const auto start = reinterpret_cast<uintptr_t>(p);
  FlushOpt(start & ~(kLineBytes - 1), start + bytes);
}

#else

void EvictLines(const void*, size_t) noexcept {}

#endif

}  // namespace quorvel
