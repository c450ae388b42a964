// Memory for big tables that are read at random (value dictionaries and their
// hash indexes), backed by transparent huge pages where the kernel offers
// them.
//
// A lookup in a table of millions of values lands on a different 4 KiB page
// almost every time, so besides the cache miss it pays for a page-table walk
// (two of them under a hypervisor), and every page costs a fault when first
// touched. A 2 MiB page covers 512 of those at once. AllocateLarge maps an
// allocation of at least kHugePageBytes at a 2 MiB boundary and advises the
// kernel to back it with huge pages (MADV_HUGEPAGE); the kernel does so for
// every whole 2 MiB stretch of it as it is first touched, and keeps small
// pages for the tail, so untouched memory stays unbacked as before. Smaller
// allocations come from operator new. Where huge pages are off the advice is
// ignored and the memory behaves as any other.
//
// Thread-safe. Failure throws std::bad_alloc, as operator new does.
#pragma once

#include <cstddef>
#include <new>

namespace quorvel {

inline constexpr size_t kHugePageBytes = size_t{2} << 20;

// `bytes` bytes aligned for any type; release with FreeLarge and the same
// size. An allocation of kHugePageBytes or more is a fresh mapping, so it
// reads as zero, and is advised for huge pages unless `hugePages` is false;
// AdviseHugePages then advises the parts of it that will be used.
void* AllocateLarge(size_t bytes, bool hugePages = true);
void FreeLarge(void* p, size_t bytes) noexcept;

// Advises huge pages for the whole 2 MiB stretches of the first `bytes`
// bytes of an allocation from AllocateLarge of kHugePageBytes or more (its
// start is a huge page's). Stretches touched already keep their pages.
void AdviseHugePages(void* p, size_t bytes) noexcept;

// Gives the memory of the whole small pages within [p, p + bytes) back to
// the system; they read as zero afterwards. For a list read once in order,
// to let go of it behind the reader. Only for allocations from
// AllocateLarge of kHugePageBytes or more (smaller ones are the heap's).
void ReleasePages(void* p, size_t bytes) noexcept;

// A standard allocator over AllocateLarge, for containers whose one big
// block is their table. With `HugePages` false the block is a mapping of
// its own on small pages: for lists written once and then read in order,
// where huge pages save no page walks. Where the hypervisor has taken back
// the machine's free memory, a fresh huge page costs about five times what
// the same bytes cost in small pages.
template <class T, bool HugePages = true>
struct LargePageAllocator {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = LargePageAllocator<U, HugePages>;
  };
  LargePageAllocator() = default;
  template <class U>
  LargePageAllocator(const LargePageAllocator<U, HugePages>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(AllocateLarge(n * sizeof(T), HugePages)); }
  void deallocate(T* p, size_t n) noexcept { FreeLarge(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const LargePageAllocator<U, HugePages>&) const noexcept {
    return true;
  }
};

}  // namespace quorvel
