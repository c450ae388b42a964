#include "util/large_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace quorvel {

namespace {

size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

constexpr size_t kSmallPageBytes = 4096;

}  // namespace

void* AllocateLarge(size_t bytes, bool hugePages) {
  if (bytes < kHugePageBytes) return ::operator new(bytes);
  const size_t length = RoundUp(bytes, kSmallPageBytes);
  // Map a huge page more than asked for, then give back the ends that fall
  // outside the aligned stretch.
  const size_t mapped = length + kHugePageBytes;
  void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = RoundUp(start, kHugePageBytes);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = aligned + length;
  const uintptr_t mappedEnd = start + mapped;
  if (mappedEnd > end) munmap(reinterpret_cast<void*>(end), mappedEnd - end);
  void* p = reinterpret_cast<void*>(aligned);
  // Advice only: a kernel without huge pages leaves the mapping as it is.
  if (hugePages) madvise(p, length, MADV_HUGEPAGE);
  return p;
}

void AdviseHugePages(void* p, size_t bytes) noexcept {
  const size_t whole = bytes / kHugePageBytes * kHugePageBytes;
  if (p != nullptr && whole > 0) madvise(p, whole, MADV_HUGEPAGE);
}

void ReleasePages(void* p, size_t bytes) noexcept {
  const auto start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t from = RoundUp(start, kSmallPageBytes);
  const uintptr_t to = (start + bytes) / kSmallPageBytes * kSmallPageBytes;
  if (p != nullptr && to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

void FreeLarge(void* p, size_t bytes) noexcept {
  if (p == nullptr) return;
  if (bytes < kHugePageBytes) {
    ::operator delete(p);
    return;
  }
  munmap(p, RoundUp(bytes, kSmallPageBytes));
}

}  // namespace quorvel
