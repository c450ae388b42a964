/*
 * Handles the arena's less frequent work: taking blocks, moving and releasing. blocks_ is filled
 * in order, with used_ counting those in use, while next_ and left_ describe the free tail of the
 * latest one.
 */
#include "util/arena.h"

namespace quorvel {

ByteArena& ByteArena::operator=(ByteArena&& other) noexcept {
  if (this == &other) return *this;
  block_size_ = other.block_size_;
  max_block_size_ = other.max_block_size_;
  blocks_ = std::move(other.blocks_);
  used_ = other.used_;
  outsize_ = std::move(other.outsize_);
  next_ = other.next_;
  left_ = other.left_;
  other.blocks_.clear();
  other.outsize_.clear();
  other.used_ = 0;
  // Otherwise the source would hand out bytes from blocks it no longer owns.
  other.next_ = nullptr;
  other.left_ = 0;
  return *this;
}

char* ByteArena::AllocateSlow(size_t bytes) {
  if (bytes > block_size_ / 4) {
    // next_ and left_ stay untouched, so small runs continue in the current block.
    outsize_.emplace_back(bytes);
    return outsize_.back().bytes;
  }
  // After Reset, kept blocks are reused before a new one is taken.
  if (used_ == blocks_.size()) {
    // Each new block doubles the last, up to the largest size.
    size_t size = block_size_;
    for (size_t i = 0; i < blocks_.size() && size < max_block_size_; ++i) size *= 2;
    blocks_.emplace_back(std::min(size, max_block_size_));
  }
  Block& block = blocks_[used_++];
  next_ = block.bytes + bytes;
  left_ = block.size - bytes;
  return block.bytes;
}

void ByteArena::Reset() {
  outsize_.clear();
  used_ = 0;
  next_ = nullptr;
  left_ = 0;
}

void ByteArena::Clear() {
  Reset();
  blocks_.clear();
}

}  // namespace quorvel
