// A byte arena: many small byte runs (dictionary keys, record values) carved
// out of large blocks, freed all at once. Handing out a run costs a pointer
// bump; a new block is taken only when the current one is full. A run longer
// than a quarter block gets a block of its own, so the current block is not
// abandoned half used. Blocks may grow, doubling from the first block's size
// up to a largest one, so that a small arena stays small and a big one is
// made of few blocks; blocks of 2 MiB and more are backed by huge pages
// (util/large_pages.h).
//
// Runs stay where they are until Reset, Clear or destruction; moving an
// arena keeps them valid (the blocks move, not the bytes). Not thread-safe.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "util/large_pages.h"

namespace quorvel {

class ByteArena {
 public:
  // Blocks of `blockSize` bytes, or growing from it to `maxBlockSize` when
  // that is larger.
  explicit ByteArena(size_t blockSize = 64 * 1024, size_t maxBlockSize = 0)
      : block_size_(blockSize), max_block_size_(std::max(blockSize, maxBlockSize)) {}
  ByteArena(ByteArena&& other) noexcept { *this = std::move(other); }
  ByteArena& operator=(ByteArena&& other) noexcept;
  ByteArena(const ByteArena&) = delete;
  ByteArena& operator=(const ByteArena&) = delete;

  // Room for `bytes` contiguous bytes (`bytes` > 0).
  char* Allocate(size_t bytes) {
    if (bytes > left_) return AllocateSlow(bytes);
    char* out = next_;
    next_ += bytes;
    left_ -= bytes;
    return out;
  }

  // A copy of `v` in the arena; the empty view for an empty `v`.
  std::string_view Copy(std::string_view v) {
    if (v.empty()) return std::string_view();
    char* at = Allocate(v.size());
    std::memcpy(at, v.data(), v.size());
    return std::string_view(at, v.size());
  }

  // Forgets every run but keeps the standard blocks for reuse, so an arena
  // refilled after Reset allocates nothing until it outgrows its past.
  void Reset();
  // Forgets every run and releases every block.
  void Clear();

 private:
  // One block of bytes, owned.
  struct Block {
    char* bytes = nullptr;
    size_t size = 0;
    explicit Block(size_t n) : bytes(static_cast<char*>(AllocateLarge(n))), size(n) {}
    Block(Block&& other) noexcept
        : bytes(std::exchange(other.bytes, nullptr)), size(std::exchange(other.size, 0)) {}
    Block& operator=(Block&& other) noexcept {
      std::swap(bytes, other.bytes);
      std::swap(size, other.size);
      return *this;
    }
    ~Block() { FreeLarge(bytes, size); }
  };

  char* AllocateSlow(size_t bytes);

  size_t block_size_ = 64 * 1024;
  size_t max_block_size_ = 64 * 1024;
  // Standard blocks; those before `used_` hold runs.
  std::vector<Block> blocks_;
  size_t used_ = 0;
  // Blocks of one outsize run each.
  std::vector<Block> outsize_;
  char* next_ = nullptr;
  size_t left_ = 0;
};

}  // namespace quorvel
